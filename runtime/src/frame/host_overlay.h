#pragma once
// Where the things drawn or captured over the game meet the host: the
// stack of pause reasons that holds the game, the overlay-menu and HUD
// draw callbacks the presenting renderer calls once per presented frame,
// an input sink that may take events before the game sees them, the UI
// capture switch, the video-settings comparisons (what changes live, what
// needs a restart), and the registration of the game's menu provider and
// disc operations.
//
// Plain functions and file-static data. The draw callbacks may be called
// on a render or present thread while the main thread installs or removes
// them: a draw counts itself in flight before it reads the record, so a
// setter may free the old record once nothing is in flight. A callback
// that replaces itself during its own draw cannot wait for itself; its old
// record is freed by that draw once the callback has returned.
#include <cstdint>

#include "psx_menu_host.h"

extern "C" {

typedef int (*PsxHostPauseRefuseFn)(void);
typedef void (*PsxHostOverlayDrawFn)(int width, int height, void* ctx);
// Non-zero when the event (the host layer's HostSdlEvent) was consumed.
typedef int (*PsxHostInputSinkFn)(const void* event, void* ctx);

enum { PSX_HOST_PAUSE_MAX = 8 };

// 1 when pushed; 0 when the refuse probe answers non-zero or 8 reasons are
// held. Reasons are kept by pointer; null is kept as "host".
int psx_host_pause_push(const char* reason);
// Removes the innermost reason; nothing at depth 0.
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
// The innermost reason; null at depth 0.
const char* psx_host_pause_reason(void);
// Asked before every push (null removes it).
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseFn fn);

// Installs (fn non-null) or removes the overlay callback. Out of memory,
// the previous one stays. Waits until no draw is in flight, unless called
// from inside a draw on this thread.
void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void* ctx);
int psx_host_overlay_has_draw(void);
// Overlay records allocated and not yet freed (the installed one, and any a
// running draw replaced).
int psx_host_overlay_records(void);
// The presenting renderer, with the drawable size; nothing below 1 x 1.
void psx_host_overlay_draw(int width, int height);
// The HUD callback: stored under a spin lock; the setter then waits for
// draws in flight (not from inside one) so the caller may free the old ctx.
void psx_host_set_hud_draw_cb(PsxHostOverlayDrawFn fn, void* ctx);
void psx_host_hud_draw(int width, int height);

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* ctx);
// 1 when a sink is installed, the event is not null and the sink took it.
int psx_host_input_sink_dispatch(const void* event);
// While on, the game's pointer and pad input is withheld.
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);

// 0x1 fullscreen, 0x40 frame generation, 0x80 internal resolution or
// supersample, 0x100 vsync differ; 0 when either is null.
unsigned psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b);
// 1 renderer, 2 supersampling, 4 render or present thread differ.
unsigned psx_host_video_restart_bits(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* next);
// As above, plus 2 when the resolution differs and the active renderer
// cannot change it live (res_live_ok 0).
unsigned psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* next,
                                             int res_live_ok);

struct PsxMenuDiscOps {
    int (*count)(void);
    int (*mounted)(void);
    const char* (*path)(int disc);
    int (*insert)(int disc);
};
// 1 when stored; 0 (the previous one stays) for another interface
// version. Null clears.
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider(void);
void psx_menu_set_disc_ops(const PsxMenuDiscOps* ops);
const PsxMenuDiscOps* psx_menu_disc_ops(void);

// Everything back to the state at start (tests).
void psx_host_overlay_reset(void);
}
