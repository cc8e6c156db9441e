/*
 * Turns player 1's pad buttons and the turbo key into shortcut states, and works out which buttons
 * the game must not see. Button reads go through p1_host_button_down, and hotkey_shortcut_down
 * tests a binding against them. Two polls keep state between calls: direct_shortcut_claim_update
 * latches claimed buttons until release, and fast_forward_toggle_poll_buttons remembers the last
 * levels to find rising edges. Both need regular calls, since a release and new press between two
 * calls goes unnoticed.
 */
#include "frame/host_shortcuts.h"

#include <cstdio>

#include "controllers/psx_keybinds.h"
#include "frame/present_cadence.h"
#include "host/host_keymap.h"
#include "host_input.h"
#include "input/host_pad_queries.h"
#include "input/input_injection.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "player_settings.h"
#include "states/host_osd.h"
#include "states/rewind.h"

extern "C" {
int g_hotkey_pad_rewind;
int g_hotkey_pad_save_state_menu;
int g_hotkey_pad_fast_forward;
int g_hotkey_pad_fast_forward_toggle;
uint32_t g_direct_shortcut_allowed;
bool g_fast_forward_toggle_mode;
int g_manual_turbo_latched;
}

namespace {

constexpr int kBack = 4;
constexpr int kLeftStick = 7;

uint32_t g_p1_claim_latched;
int s_ff_toggle_was, s_ff_primary_was;

// The index is the shortcut number, which the code below also uses as bare 0, 2 and 3. Pointers
// are kept so that a changed binding is seen at once.
int* const kSlots[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                        &g_hotkey_pad_fast_forward_toggle};

bool keyboard_turbo_down()
{
    if (!host_hotkey_input_focused())
        return false;
    char keys[512];
    psx_keybinds_host_keys(host_input_keyboard_state(), keys);
    return host_keymap_down(HOST_KEYMAP_TURBO, reinterpret_cast<const uint8_t*>(keys), host_input_mod_state()) != 0;
}

}  // namespace

extern "C" {

int* hotkey_pad_binding_slot(int shortcut) { return shortcut >= 0 && shortcut < 4 ? kSlots[shortcut] : nullptr; }

int p1_host_button_down(void*, int code)
{
    if (code < 0 || code >= HOTKEY_PAD_BUTTONS)
        return 0;
    uint16_t word = 0xFFFF;
    uint8_t st[4], lt, rt;
    // Only the pad word is used; the sticks and triggers are fetched because the call fills them
    // as well.
    if (host_pad_layer(&word, st, &lt, &rt))
        return (host_layer_sdl_held(word) >> code) & 1;
    HostGamepad* h = g_players[0].handle;
    return h ? host_input_gamepad_button(h, code) : 0;
}

int runtime_menu_chord_down(void) { return p1_host_button_down(nullptr, kBack) && p1_host_button_down(nullptr, kLeftStick); }

int psx_hotkey_direct_active(uint32_t allowed_mask, int shortcut, int is_rewind, int rewind_enabled,
                             int rewind_blocked)
{
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    if (shortcut < 0 || shortcut > 31 || !((allowed_mask >> shortcut) & 1))
        return 0;
    if (is_rewind && (!rewind_enabled || rewind_blocked))
        return 0;
    return 1;
}

int direct_shortcut_active(int shortcut)
{
    return psx_hotkey_direct_active(g_direct_shortcut_allowed, shortcut, shortcut == 0, psx_rewind_enabled(),
                                    psx_rewind_title_blocked());
}

int psx_hotkey_pad_single_button(int binding)
{
    // A chord is stored as 1000 plus its button mask. Refusing 1000 itself keeps out an empty
    // mask, on which the bit search below would not end.
    if (binding <= 1000 || !hotkey_pad_binding_valid(binding))
        return -1;
    const uint32_t mask = (uint32_t)(binding - 1000);
    // Clearing the lowest bit leaves something only when several are set. Binding 1512 has mask
    // 512 and gives button 9; 1528 has mask 528, where 528 & 527 is 512, so the result is -1.
    if (mask & (mask - 1))
        return -1;
    int b = 0;
    while (!((mask >> b) & 1))
        ++b;
    return b;
}

uint32_t psx_hotkey_claim_update(uint32_t* latched, uint32_t claimed, uint32_t held)
{
    // Read before the latch is overwritten, as the result needs the old value. With button 4
    // claimed and held the latch becomes 0x10; if the claim ends while it is held, 0x10 is still
    // returned; once it is released both drop to 0.
    const uint32_t old = latched ? *latched : 0;
    if (latched)
        *latched = held & (claimed | old);
    return claimed | (held & old);
}

void direct_shortcut_claim_update(void)
{
    uint32_t claimed = 0;
    for (int s = 0; s < 4; ++s) {
        const int b = psx_hotkey_pad_single_button(*kSlots[s]);
        // Claimed whether or not it is pressed, so the game does not see even the first moment of
        // a press.
        if (b >= 0 && direct_shortcut_active(s))
            claimed |= 1u << b;
    }
    uint32_t held = 0;
    for (int b = 0; b < HOTKEY_PAD_BUTTONS; ++b)
        if (p1_host_button_down(nullptr, b))
            held |= 1u << b;
    g_p1_claimed_buttons = psx_hotkey_claim_update(&g_p1_claim_latched, claimed, held);
}

int hotkey_shortcut_down(int shortcut, int binding)
{
    if (binding == 0 || !p1_host_present())
        return 0;
    return psx_hotkey_pad_down(binding, direct_shortcut_active(shortcut) != 0, kBack, p1_host_button_down,
                               p1_host_axis_value, nullptr)
               ? 1
               : 0;
}

void fast_forward_toggle_poll_buttons(void)
{
    const int toggle = hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle);
    const int primary = keyboard_turbo_down() || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
    const int toggle_rise = toggle && !s_ff_toggle_was;
    const int primary_rise = primary && !s_ff_primary_was;
    // Both levels are stored before any flip, so a button kept down does not flip again on the
    // next poll.
    s_ff_toggle_was = toggle;
    s_ff_primary_was = primary;
    // At most one flip per poll: if both rise together, two flips would cancel out. The hold
    // button is also ignored while the toggle button is down.
    if (toggle_rise)
        fast_forward_toggle_flip();
    else if (g_fast_forward_toggle_mode && primary_rise && !toggle)
        fast_forward_toggle_flip();
}

void fast_forward_toggle_flip(void)
{
    g_manual_turbo_latched = !g_manual_turbo_latched;
    char msg[48];
    if (!g_manual_turbo_latched) {
        std::snprintf(msg, sizeof msg, "Fast forward: off");
    } else {
        const double mult = manual_fast_forward_multiplier();
        // A negative multiplier is shown as "max" instead of a number.
        if (mult < 0)
            std::snprintf(msg, sizeof msg, "Fast forward: max (locked)");
        else
            std::snprintf(msg, sizeof msg, "Fast forward: %.1fx (locked)", mult);
    }
    host_osd_push(msg, 900);
}

void host_shortcuts_reset(void)
{
    g_p1_claim_latched = 0;
    g_p1_claimed_buttons = 0;
    s_ff_toggle_was = s_ff_primary_was = 0;
    g_manual_turbo_latched = 0;
}
}
