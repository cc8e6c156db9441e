// The input layer's questions to the layers above it, through the hooks
// the session registers.
#include "input/input_gate.h"

#include "input/input_injection.h"

namespace {

InputGateHooks s_hooks;
HostSdlWindow* s_window;

int ask(int (*fn)(void)) { return fn ? fn() : 0; }

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. Null puts back an
// all-null table, after which the yes/no questions answer 0.
void input_gate_set_hooks(const InputGateHooks* hooks) { s_hooks = hooks ? *hooks : InputGateHooks{}; }
const InputGateHooks& input_gate_hooks() { return s_hooks; }

bool input_gate_netplay() { return ask(s_hooks.netplay_active) || ask(s_hooks.netplay_resimulating); }
bool input_gate_selfcheck() { return ask(s_hooks.selfcheck_locked) || ask(s_hooks.selfcheck_resimulating); }
bool input_gate_savestate_menu_open() { return ask(s_hooks.savestate_menu_open); }
bool input_gate_rewind_open() { return ask(s_hooks.rewind_open); }
bool input_gate_runtime_menu_open() { return ask(s_hooks.runtime_menu_open); }
bool input_gate_ui_capture() { return ask(s_hooks.ui_capture); }
bool input_gate_menus_open()
{
    return input_gate_savestate_menu_open() || input_gate_runtime_menu_open() || input_gate_rewind_open();
}

void input_gate_notice(const char* text, int ms)
{
    // Null text is dropped here, so a hook is never handed one.
    if (s_hooks.notice && text)
        s_hooks.notice(text, ms);
}

void input_gate_display_aspect(int* num, int* den)
{
    // The hook writes over locals that start at 4:3, so a value it leaves alone keeps its default,
    // and a caller may pass null for whichever half it doesn't want.
    int n = 4, d = 3;
    if (s_hooks.display_aspect)
        s_hooks.display_aspect(&n, &d);
    if (num)
        *num = n;
    if (den)
        *den = d;
}

void input_set_game_window(HostSdlWindow* window) { s_window = window; }
HostSdlWindow* input_game_window() { return s_window; }
// Reads the flag that psx_input_frame stores each frame through psx_input_set_headless.
bool input_headless() { return psx_input_headless() != 0; }
