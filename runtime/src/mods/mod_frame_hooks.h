#pragma once
// What mods ask of every host frame: functions called once per frame, and
// the disc a mod wants in the tray. Main thread only.
#include <cstddef>

extern "C" {

typedef void (*ModFrameHook)(void);

// Appends hook to the process-wide list; a null hook is ignored. The same
// function registered twice is called twice.
void mod_register_frame_hook(ModFrameHook hook);
// The list in registration order; *count gets its length.
const ModFrameHook* mod_frame_hooks(size_t* count);
// Calls every hook once, in registration order. A hook registered by a
// hook runs from the next frame on.
void mod_call_frame_hooks(void);

// The disc a mod asks for: 1-based roster number (0 none), *ready non-zero
// when the request may be served now. Null clears it.
typedef int (*ModDiscRequestProvider)(int* ready);
void psx_mod_set_disc_request_provider(ModDiscRequestProvider provider);
// The provider's answer, asked only while one is set, netplay is inactive
// and the game has started; otherwise 0 with *ready 0. A null ready gives 0.
int mod_runtime_disc_request(int* ready);

// Empties the hook list and clears the provider (tests).
void mod_frame_hooks_reset(void);
}
