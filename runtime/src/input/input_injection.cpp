// What the debug server and scripts put in front of the players' devices:
// the user's external-input switch, the injected stick, type and connected
// overrides, the virtual host pad of headless runs and synthetic host
// events. Nothing here acts until the user enables external input; the
// pad sampling reads it, the override step above it applies it.
#include "input/input_injection.h"

#include <cstdio>
#include <cstdlib>

#include "host_input.h"
#include "input/player_devices.h"

namespace {

int s_external;  // the user's switch; off by default
int s_headless;
PsxInputInjection s_inj;

// Pairs a gamepad button index with its bit in the active-low pad word. Index 5 has no entry, so
// it is neither reported as held nor released through this table.
const struct {
    int sdl;
    uint16_t bit;
} kHostLayerButtons[14] = {{0, 0x4000}, {1, 0x2000},  {2, 0x8000},  {3, 0x1000},  {4, 0x0001},
                           {6, 0x0008}, {7, 0x0002},  {8, 0x0004},  {9, 0x0400},  {10, 0x0800},
                           {11, 0x0010}, {12, 0x0040}, {13, 0x0080}, {14, 0x0020}};

// Readers go through here rather than s_inj, which is what makes the switch effective. While it is
// off they see the defaults (no overrides, centred sticks); the stored injection is kept and
// counts again once the switch is on.
const PsxInputInjection& inj()
{
    static const PsxInputInjection kNone;
    return s_external ? s_inj : kNone;
}

}  // namespace

void psx_input_set_external_enabled(int on) { s_external = on ? 1 : 0; }
int psx_input_external_enabled(void) { return s_external; }
void psx_input_set_injection(const PsxInputInjection* i) { s_inj = i ? *i : PsxInputInjection{}; }
void psx_input_set_headless(int headless) { s_headless = headless ? 1 : 0; }
int psx_input_headless(void) { return s_headless; }

// Answers only when the run is headless, external input is on and the injection carries a host
// pad. Otherwise it returns false and leaves the outputs untouched. Each output pointer may be
// null.
bool host_pad_layer(uint16_t* buttons, uint8_t st[4], uint8_t* lt, uint8_t* rt)
{
    const PsxInputInjection& i = inj();
    if (!s_headless || !i.host_pad_valid)
        return false;
    if (buttons) *buttons = i.host_buttons;
    if (st)
        for (int k = 0; k < 4; ++k)
            st[k] = i.host_st[k];
    if (lt) *lt = i.host_lt;
    if (rt) *rt = i.host_rt;
    return true;
}

bool host_pad_layer_active() { return host_pad_layer(nullptr, nullptr, nullptr, nullptr); }

// Example: word 0xBFFE has bits 0x4000 and 0x0001 clear, which are buttons 0 and 4, so the result
// is 0x11.
uint32_t host_layer_sdl_held(uint16_t word)
{
    uint32_t held = 0;
    for (const auto& k : kHostLayerButtons)
        if (!(word & k.bit))
            held |= 1u << k.sdl;
    return held;
}

// Setting a bit releases it, so claimed buttons vanish from the word and the rest stay as they
// were: 0xBFFE with claimed 0x11 becomes 0xFFFF.
uint16_t host_layer_release_claimed(uint16_t word, uint32_t claimed)
{
    for (const auto& k : kHostLayerButtons)
        if (claimed >> k.sdl & 1)
            word |= k.bit;
    return word;
}

uint16_t psx_fold_left_stick_to_dpad(uint16_t word, uint8_t lx, uint8_t ly, int dz)
{
    // Stick bytes are scaled to a signed 16-bit range, 0 giving -32768 and 255 giving 32512, and
    // dz is in those units. With lx 200 and dz 8000, x is 18432 and bit 0x20 is cleared. Bits are
    // only ever cleared, so a d-pad press already in the word survives.
    const int x = (lx - 128) * 256, y = (ly - 128) * 256;
    if (y < -dz) word &= (uint16_t)~0x10;
    if (x > dz) word &= (uint16_t)~0x20;
    if (y > dz) word &= (uint16_t)~0x40;
    if (x < -dz) word &= (uint16_t)~0x80;
    return word;
}

bool inject_full_enabled()
{
    // The environment is read on the first call and the answer kept, so a later change to the
    // variable has no effect in this process. The state is logged once, on or off.
    static int on = -1;
    if (on < 0) {
        const char* v = std::getenv("PSX_X_INPUT_INJECT_FULL");
        on = (v && v[0] == '1') ? 1 : 0;
        std::fprintf(stderr, "[inject] debug-server stick/type/connected injection %s (PSX_X_INPUT_INJECT_FULL)\n",
                     on ? "ON" : "OFF");
    }
    return on == 1;
}

int inject_pad_type_override() { return inject_full_enabled() ? inj().type_override : -1; }

int inject_pad_connected_override(int slot)
{
    // The slot is tested before it indexes the two-entry array; other slots get -1, meaning no
    // override.
    return (slot == 0 || slot == 1) && inject_full_enabled() ? inj().connected_override[slot] : -1;
}

int inject_axis_override(uint8_t st[4])
{
    // On 0 the caller's st is not written, so it must not be read then.
    if (!inject_full_enabled() || !inj().axis_valid)
        return 0;
    for (int i = 0; i < 4; ++i)
        st[i] = inj().axis[i];
    return 1;
}

int psx_debug_push_host_key(const char* name, int down, int)
{
    if (!s_external)
        return 0;
    const int sc = host_input_scancode_from_name(name ? name : "");
    return sc ? host_input_push_key(sc, down) : 0;
}

int psx_debug_push_host_button(const char* name, int down)
{
    if (!s_external)
        return 0;
    const int b = host_input_gamepad_button_from_name(name);
    // Here 0 is a valid button, so failure is a negative index, unlike the scancode lookup above
    // where 0 means unknown. The event carries player 1's gamepad instance.
    return b >= 0 ? host_input_push_gamepad_button(g_players[0].instance, b, down) : 0;
}
