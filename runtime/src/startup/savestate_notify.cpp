#include "startup/savestate_notify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/host_audio_out.h"
#include "frame/present_cadence.h"
#include "frame/post_load_probe.h"
#include "frame/present_step.h"
#include "gpu/gpu.h"
#include "gpu/gpu_depth24.h"
#include "gpu/gpu_display.h"
#include "input/host_pad_queries.h"
#include "input/local_mouse_host.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "states/host_osd.h"

extern "C" {
bool s_replay_guest_restored, s_replay_terminal_boundary;
uint64_t s_fmv_timeline_epoch = 1;
}

namespace {

SavestateNotifyHooks s_hooks;

bool display_depth24()
{
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    return di.depth24 != 0;
}

bool post_load_probe_enabled()
{
    static const bool on = [] {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        return v && v[0] == '1';
    }();
    return on;
}

}  // namespace

void savestate_notify_set_hooks(const SavestateNotifyHooks* hooks)
{
    s_hooks = hooks ? *hooks : SavestateNotifyHooks{};
}

extern "C" {

void savestate_notify_text(int is_load, int slot, int ok, char* out, size_t cap)
{
    if (!out || !cap)
        return;
    if (slot == SAVESTATE_QUICK_SLOT)
        std::snprintf(out, cap, "%s",
                      is_load ? (ok ? "Quick loaded" : "Quick load failed") : (ok ? "Quick saved" : "Quick save failed"));
    else
        std::snprintf(out, cap, is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                        : (ok ? "Saved slot %d" : "Save failed slot %d"),
                      slot + 1);
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    if (ok && !is_load && s_hooks.menu_note_slots_changed)
        s_hooks.menu_note_slots_changed();
    if (ok && is_load)
        savestate_input_guard_arm();
    char text[64];
    savestate_notify_text(is_load, slot, ok, text, sizeof text);
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* reason) { host_osd_push(reason, 3000); }

void psx_frontend_on_savestate_loaded(void)
{
    s_replay_guest_restored = true;
    s_replay_terminal_boundary = false;
    if (s_hooks.replay_on_state_restore)
        s_hooks.replay_on_state_restore();
    ++s_fmv_timeline_epoch;
    psx_local_mouse_reset();
    if (s_hooks.mod_on_savestate_loaded)
        s_hooks.mod_on_savestate_loaded();
    if (s_hooks.dynres_hold)
        s_hooks.dynres_hold(2.0);
    s_frame_pacer = FramePacer{};
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    present_step_after_restore(1, display_depth24() ? 1 : 0);
    if (s_hooks.renderers_restage_vram)
        s_hooks.renderers_restage_vram();
    if (post_load_probe_enabled())
        post_load_probe_arm();
}

void psx_frontend_on_rb_snap_loaded(void)
{
    ++s_fmv_timeline_epoch;
    const bool depth24 = display_depth24();
    const bool mdec_recent = mdec_recently_active(8) != 0;
    const bool movie = depth24 || mdec_recent || cdrom_fmv_stream_pending() || cdrom_xa_stream_active();
    g_audio_cycle_resync = 1;
    present_step_after_restore(movie ? 1 : 0, (depth24 || mdec_recent) ? 1 : 0);
    if (s_hooks.renderers_restage_vram)
        s_hooks.renderers_restage_vram();
    if (s_hooks.netplay_on_snapshot_restored)
        s_hooks.netplay_on_snapshot_restored();
}

int post_load_probe_window(void) { return post_load_probe_frames_left(); }

}  // extern "C"
