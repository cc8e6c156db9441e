// Host pad queries for hotkeys and the save-state input guard.
#include "input/host_pad_queries.h"

#include "player_settings.h"

#include <vector>

#include "controllers/psx_keybinds.h"
#include "controllers/sio_pad.h"
#include "host_input.h"
#include "input/input_injection.h"
#include "input/local_mouse_host.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "ostrel_input.h"
#include "psx_host_time.h"

namespace {

constexpr int kPadButtons = 26;  // SDL's gamepad button count
uint32_t s_guard_min, s_guard_max;

uint32_t now_ms() { return (uint32_t)psx_host_mono_ms(); }

// Gamepads opened for the any-button query stay open.
std::vector<std::pair<int32_t, HostGamepad*>> s_open;

HostGamepad* pad_at(int index)
{
    const int32_t id = host_input_joystick_id(index);
    for (PlayerInput& p : g_players)
        if (p.handle && p.instance == id)
            return p.handle;
    for (auto& [inst, h] : s_open)
        if (inst == id)
            return h;
    HostGamepad* h = host_input_gamepad_open(index);
    if (h)
        s_open.emplace_back(id, h);
    return h;
}

}  // namespace

bool psx_hotkey_pad_down(int binding, bool direct_allowed, int back, int (*button_down)(void*, int),
                         int (*axis_value)(void*, int), void* ctx)
{
    if (binding <= 0 || !button_down || !hotkey_pad_binding_valid(binding))
        return false;
    if (binding >= 1000) {
        const uint32_t mask = (uint32_t)(binding - 1000);
        if (!mask)
            return false;
        if ((mask & (mask - 1)) == 0 && !direct_allowed && !button_down(ctx, back))
            return false;
        for (int b = 0; b < HOTKEY_PAD_BUTTONS; ++b)
            if ((mask >> b & 1) && !button_down(ctx, b))
                return false;
        return true;
    }
    if (!button_down(ctx, back))
        return false;
    if (binding < 100)
        return button_down(ctx, binding - 1);
    const int v = axis_value ? axis_value(ctx, (binding - 100) / 2) : 0;
    return (binding - 100) % 2 ? v > 16000 : v < -16000;
}

void psx_pad_device_record(HostGamepad* h, oi_device* out)
{
    *out = oi_device{};
    if (!h)
        return;
    for (int b = 0; b < 32; ++b)
        if (host_input_gamepad_button(h, b))
            out->buttons |= 1u << b;
    for (int a = 0; a < OI_AXES; ++a)
        out->axes[a] = (int16_t)host_input_gamepad_axis(h, a);
}

bool psx_pad_binding_held(HostGamepad* h, uint32_t code, int32_t deadzone)
{
    if (!h)
        return false;
    oi_device d;
    psx_pad_device_record(h, &d);
    return oi_binding_held(&d, code, deadzone) != 0;
}

int p1_host_axis_value(void*, int axis)
{
    uint16_t buttons;
    uint8_t st[4], lt, rt;
    if (host_pad_layer(&buttons, st, &lt, &rt)) {
        if (axis >= 0 && axis <= 3)
            return (st[axis] - 128) * 256;
        if (axis == 4)
            return lt * 128;
        if (axis == 5)
            return rt * 128;
        return 0;
    }
    HostGamepad* h = g_players[0].handle;
    return h && axis >= 0 && axis <= 5 ? host_input_gamepad_axis(h, axis) : 0;
}

bool p1_host_present() { return host_pad_layer_active() || g_players[0].handle; }

bool p1_valve_pad_input_held(HostGamepad* h, int deadzone)
{
    if (!h)
        return false;
    for (int b = 0; b < kPadButtons; ++b)
        if (host_input_gamepad_button(h, b))
            return true;
    for (int a = 0; a < 4; ++a) {
        const int v = host_input_gamepad_axis(h, a);
        if (v > deadzone || v < -deadzone)
            return true;
    }
    return host_input_gamepad_axis(h, 4) > 4096 || host_input_gamepad_axis(h, 5) > 4096;
}

bool any_controller_button_down()
{
    for (int i = 0; i < host_input_num_joysticks(); ++i) {
        HostGamepad* h = host_input_is_gamepad(i) ? pad_at(i) : nullptr;
        for (int b = 0; h && b < kPadButtons; ++b)
            if (host_input_gamepad_button(h, b))
                return true;
    }
    return false;
}

bool netplay_sdl_start_held(int card)
{
    if (card < 0 || card > 1)
        return false;
    const PlayerInput& p = g_players[card];
    if (p.kind == PLAYER_GAMEPAD && p.handle)
        return host_input_gamepad_button(p.handle, 6) != 0;
    if (p.kind == PLAYER_KEYBOARD)
        return !(pad_from_keyboard(card + 1) & 0x0008);
    return false;
}

void savestate_input_guard_arm_at(uint32_t now)
{
    s_guard_min = now + 90;
    s_guard_max = now + 700;
    if (!s_guard_max)
        s_guard_max = 1;
}

bool savestate_input_guard_active_at(uint32_t now, bool (*held)())
{
    if (!s_guard_max)
        return false;
    if ((int32_t)(now - s_guard_max) >= 0) {
        s_guard_min = s_guard_max = 0;
        return false;
    }
    if ((int32_t)(now - s_guard_min) < 0)
        return true;
    if (held && held())
        return true;
    s_guard_min = s_guard_max = 0;
    return false;
}

void savestate_input_guard_arm()
{
    psx_local_mouse_reset();
    for (int slot = 0; slot < 2; ++slot)
        sio_mouse_clear_motion(slot);
    savestate_input_guard_arm_at(now_ms());
}

bool savestate_input_guard_active() { return savestate_input_guard_active_at(now_ms(), savestate_resume_inputs_held); }

bool savestate_resume_inputs_held()
{
    const uint8_t* keys = host_input_keyboard_state();
    if (keys && host_hotkey_input_focused()) {
        if (keys[40] || keys[88] || keys[44] || keys[15] || psx_keybinds_pad_word(keys, 1) != 0xFFFF)
            return true;
    }
    return any_controller_button_down();
}
