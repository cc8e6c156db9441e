#pragma once
// The layer between capturing a seat's host input and writing it into SIO,
// through which a mod takes over a seat (a controller source), rewrites
// the pad the game gets (a pad transform), and the local mouse folds into
// player 1's right stick. The resolve logic works on a table of hooks, so
// it is independent of the runtime's globals; pad_ext_main_hooks() is the
// runtime's table. Mod-facing records carry their size first.
#include <cstdint>

#include "input/mod_pad_records.h"
#include "input/pad_sampling.h"

struct PadExtHooks {
    void* ctx;
    int (*guard_active)(void* ctx);
    int (*capture_local)(void* ctx, int s, PsxNetPad* out, int guarded);
    int (*source_sample)(void* ctx, int s, TarnModControllerState* state, int* released);
    void (*source_release)(void* ctx, int s, PsxNetPad* pad);
    void (*source_resolve)(void* ctx, int s, const TarnModControllerState* state, int guarded, PsxNetPad* pad);
    void (*mouse_reset)(void* ctx);
    void (*mouse_fold)(void* ctx, int connected, int analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* ctx, int s, uint32_t* flags, uint32_t* lt, uint32_t* rt);
    int (*pad_transform)(void* ctx, int s, const TarnModPadFrame* frame, const TarnModPadOutput* stock,
                         TarnModPadOutput* out);
    int (*host_pad)(void* ctx, int s, uint16_t* buttons, uint8_t st[4]);
};

struct PadExtGate {
    int injected_input, headless, netplay_active, netplay_resim, selfcheck_locked, selfcheck_resim, render_pass,
        savestate_menu_open, rewind_open, input_guard, ui_capture;
};

const PadExtHooks* pad_ext_main_hooks();
// The table of headless runs: the only local pad is the host pad layer's.
const PadExtHooks* pad_ext_headless_hooks();
// 1 when out holds seat s's pad, 0 when the seat has none.
int pad_ext_resolve(const PadExtHooks* hooks, int s, PsxNetPad* out);
void pad_ext_transform(const PadExtHooks* hooks, int s, int guarded, int from_source, PsxNetPad* out);
bool pad_ext_live(const PadExtGate* gate);

// The runtime table's own operations.
void pad_ext_source_release(int s, PsxNetPad* pad);
void pad_ext_source_resolve(int s, const TarnModControllerState* state, int guarded, PsxNetPad* pad);
void pad_ext_host_extras(int s, uint32_t* flags, uint32_t* lt, uint32_t* rt);
