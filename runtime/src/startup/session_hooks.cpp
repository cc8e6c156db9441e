// The lower layers never include the upper ones; where a device must ask
// or tell something above it, it offers a hook in its own header, and this
// is the one place that fills them.
#include "startup/session_hooks.h"

#include "bus/bus_hooks.h"
#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "controllers/sio.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_video.h"
#include "debug/debug_server_ws.h"
#include "diagnostics/host_sampler.h"
#include "diagnostics/video_telemetry.h"
#include "dirty_ram_interp.h"
#include "psx_bios_dispatch.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/code_provider.h"
#include "dynamic/interp_precise.h"
#include "dynamic/ls_lockstep.h"
#include "dynamic/ls_shadow.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_history.h"
#include "dynamic/overlay_loader.h"
#include "dynamic/overlay_shadow.h"
#include "geometry/gte.h"
#include "geometry/gte_nclip.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "vk/vk_geometry.h"
#include "vk/vk_osd.h"
#include "vk/vk_present.h"
#include "vk/vk_renderer.h"
#include "vk/vk_sampler.h"
#include "vk/vk_sampler_thread.h"
#include "frame/present_cadence.h"
#include "gl/gl_display_rate.h"
#include "states/psx_capture.h"
#include "frame/dynres_host.h"
#include "frame/host_events.h"
#include "frame/host_frame.h"
#include "frame/host_overlay.h"
#include "frame/host_pause.h"
#include "frame/sw_present.h"
#include "frame/unlocked_pacer.h"
#include "frame/vk_window_present.h"
#include "frame/runtime_perf.h"
#include "frame/stack_profile.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_render_projective.h"
#include "geometry/gte_projection_ext.h"
#include "geometry/ws_projective.h"
#include "gpu/gpu_vblank.h"
#include "host/host_mouse.h"
#include "input/input_events.h"
#include "input/input_gate.h"
#include "input/start_button_trace.h"
#include "input/mouse_ports.h"
#include "input/player_devices.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_guest_cycle_profile.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_check.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_mod_state.h"
#include "machine/psx_shadow_view.h"
#include "machine/psx_vsync_query_hle.h"
#include "media/cdrom.h"
#include "media/timers.h"
#include "mods/mod_activation.h"
#include "mods/mod_commands.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_host_services.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_hooks.h"
#include "presentation/render_pass.h"
#include "psx_scheduler.h"
#include "startup/diagnostic_services.h"
#include "startup/disc_menu_session.h"
#include "startup/freeze_sources.h"
#include "startup/game_options.h"
#include "startup/launcher_mod_provider.h"
#include "startup/mod_services.h"
#include "startup/netplay_session.h"
#include "startup/replay_host_services.h"
#include "startup/live_video.h"
#include "startup/player_switches.h"
#include "startup/savestate_notify.h"
#include "startup/session_relaunch.h"
#include "startup/ingame_menu_host.h"
#include "startup/ingame_menu_session.h"
#include "startup/session_run.h"
#include "startup/video_scale.h"
#include "startup/widescreen_startup.h"
#include "host/host_keymap.h"
#include "states/boot_state.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/overlay_draw.h"
#include "states/runtime_menu.h"
#include "states/savestate_menu.h"
#include "netplay/mod_netplay_profile.h"
#include "states/psx_netplay.h"
#include "vk/vk_renderer.h"
#include "states/replay_frontend.h"
#include "states/replay_session.h"
#include "states/rewind.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "gl/gl_hd.h"
#include "texture/gpu_hd_textures.h"
#include "texture/mod_texture_banks.h"

namespace {

// The native present phase the vblank lock steers by: measured only by the
// OpenGL renderer's present thread.
int gl_native_present_phase(uint64_t* phase_ns, uint64_t* period_ns, uint64_t* seq)
{
    if (gr_backend() != GR_BACKEND_OPENGL || !g_present_thread)
        return 0;
    return gl_renderer_native_present_phase(phase_ns, period_ns, seq);
}

int rewind_drop(void) { return (int)psx_rewind_discard_history(); }

// The texture session is the render thread's while it runs: it is taken
// back before the tracking is derived again.
void hd_textures_restage(void)
{
    gl_renderer_render_thread_sync("hd_restage");
    gpu_hd_textures_restage();
}

// A loaded state replaced the whole VRAM: the GPU renderer drawing uploads
// it to its images again (OpenGL's restage derives the texture tracking
// too), so nothing drawn before the load is read back or shown over it.
void renderers_restage_vram(void)
{
    if (gr_backend() == GR_BACKEND_OPENGL) {
        gl_renderer_restage_vram_after_savestate();
        return;
    }
    if (gr_backend() == GR_BACKEND_VULKAN)
        vk_renderer_restage_vram_after_savestate();
    hd_textures_restage();
}

// Inside the sampler's signal handler: plain reads only.
void sampler_probe(uint32_t* in_pass, uint32_t* flags)
{
    *in_pass = g_psx_render_pass_active ? 1 : 0;
    *flags = psx_get_in_exception() ? 1 : 0;
}

int rewind_image(const uint32_t** px, int* w, int* h, float* slide)
{
    if (slide)
        *slide = psx_rewind_slide();
    return psx_rewind_overlay_image(px, w, h);
}

void movie_skip_config(HostMovieSkipConfig* out)
{
    const char* cfg = nullptr;
    *out = HostMovieSkipConfig{};
    debug_get_fmv_config(&out->auto_skip, &out->total_table, &out->movie_id, &out->no_xa_hold, &cfg);
    out->no_xa = g_fmv_skip_no_xa;
    out->end_total = (uint16_t)g_fmv_skip_end_total;
}

// The mouse-capture key's own label goes into the notice.
void toggle_mouse_capture(void)
{
    char label[32];
    mouse_capture_toggle(host_keymap_label(HOST_KEYMAP_MOUSE_CAPTURE, label, sizeof label));
}

int toggle_scanlines(void)
{
    float strength = 0.0f;
    const int on = psx_video_get_scanlines(&strength) ? 0 : 1;
    psx_video_set_scanlines(on, strength);
    return on;
}

// The panels' hotkey names from the key map.
const char* hotkey_label(int hotkey)
{
    static char label[64];
    const int action = hotkey == OVERLAY_HOTKEY_REWIND ? HOST_KEYMAP_REWIND : HOST_KEYMAP_SAVE_STATE_MENU;
    return host_keymap_label(action, label, sizeof label);
}

// A mod netplay session that retains texture banks keeps them on the GL
// renderer in dual-raster mode.
int mod_netplay_needs_banks(void) { return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks(); }

int savestate_menu_open(void)
{
    int open = 0;
    psx_savestate_menu_get_state(&open, nullptr, nullptr);
    return open;
}

void display_aspect(int* num, int* den)
{
    *num = g_video_aspect_num;
    *den = g_video_aspect_den;
}

int overlay_image(int slot, const uint32_t** px, int* w, int* h)
{
    switch (slot) {
    case 0:
        return host_osd_image(px, w, h);
    case 1:
        return host_osd_volume_image(px, w, h);
    case 2:
        return psx_rewind_overlay_image(px, w, h);
    default:
        return psx_host_menu_overlay_image(px, w, h);
    }
}

// The unlocked pacer's view of the Vulkan renderer while it presents the
// window: its presentation path is the geometry output, found once a
// display-rate prepare callback is registered; without one it paces
// plainly, and the refresh rate and the present target still reach the
// present thread.
int vk_presents_window(void) { return g_vk_window_present ? 1 : 0; }

const UnlockedPacerVk kPacerVk = {vk_presents_window,
                                  vk_renderer_set_refresh_hz,
                                  vk_renderer_ut_active,
                                  psx_presentation_vk_available,
                                  vk_renderer_last_present_generated,
                                  vk_renderer_geometry_output,
                                  vk_renderer_last_generated_version,
                                  psx_presentation_vk_prepare,
                                  vk_renderer_set_present_target,
                                  vk_renderer_present_geometry_extra,
                                  vk_renderer_geometry_alias,
                                  vk_renderer_geometry_wait,
                                  vk_renderer_ut_note_guest_deadline};

}  // namespace

void session_register_hooks(void)
{
    unlocked_pacer_set_vk(&kPacerVk);
    const GlPresentHooks gl_present = {overlay_image,
                                       psx_rewind_slide,
                                       psx_host_hud_draw,
                                       psx_host_overlay_draw,
                                       host_osd_present_done,
                                       host_osd_needs_present,
                                       psx_capture_active,
                                       psx_capture_wants_readback,
                                       psx_capture_store_frame,
                                       psx_present_vsync_owns_cadence,
                                       psx_present_note_slow,
                                       psx_present_vsync_disabled,
                                       psx_present_disable_vsync,
                                       psx_host_ui_capture_active};
    gl_present_set_hooks(&gl_present);
    psx_vblank_lock_set_phase_source(gl_native_present_phase);
    const VkOsdHooks vk_osd = {overlay_image, psx_rewind_slide, host_osd_present_done};
    vk_osd_set_hooks(&vk_osd);
    bus_register_hooks();
    diagnostic_services_register();
    mod_runtime_register_hooks();
    launcher_mod_provider_register();
    g_fntrace_capture_point_hook = boot_state_trigger_capture;
    const SioHooks sio = {debug_server_poll, event_ring_record_aux};
    sio_set_hooks(&sio);
    const CdromHooks cd = {event_ring_record_aux, savestate_set_disc_scope, psx_netplay_cd_bisect_active,
                           psx_netplay_sim_tick, psx_netplay_is_resimulating};
    cdrom_set_hooks(&cd);
    const DmaHooks dma = {event_ring_record_aux, psx_mod_host_output_scope, overlay_capture_before_dma,
                           overlay_capture_on_dma};
    const OverlayCaptureHooks capture = {fntrace_is_game_started, persist_history_snapshot};
    overlay_capture_set_hooks(&capture);
    dma_set_hooks(&dma);
    const MmioHooks mmio = {debug_server_trace_mmio_read, debug_server_trace_mmio_write,
                            render_pass_mmio_read_allowed, &debug_cpu_ptr};
    mmio_set_hooks(&mmio);
    const PsxIrqHooks irq_events = {event_ring_record_aux};
    psx_irq_set_hooks(&irq_events);
    gpu_set_netplay_query(psx_netplay_active);
    vk_renderer_set_netplay_query(psx_netplay_active);
    gl_renderer_set_texture_bank_netplay_query(mod_netplay_needs_banks);
    gpu_set_mod_vblank_hook(mod_runtime_on_vblank);
    gte_set_netplay_query(psx_netplay_active);
    gte_nclip_set_shadow_diff_query(psx_overlay_shadow_diff_active);
    gte_nclip_set_counter_hook(psx_mod_counter_add);
    gte_nclip_set_projective_clipping_query(gpu_ws_projective_clipping_supported);
    ws_projective_set_counter_hook(psx_mod_counter_add);
    gte_set_projective_query(gpu_render_projective_enabled);
    player_devices_set_netplay_query(psx_netplay_active);
    InputGateHooks input{};
    input.netplay_active = psx_netplay_active;
    input.netplay_resimulating = psx_netplay_is_resimulating;
    input.savestate_menu_open = savestate_menu_open;
    input.runtime_menu_open = psx_runtime_menu_is_open;
    input.rewind_open = psx_rewind_is_open;
    input.notice = host_osd_push;
    input.display_aspect = display_aspect;
    input_gate_set_hooks(&input);
    host_input_set_event_listener(input_host_event);
    const PsxCrashDebugServer server = {debug_server_get_status, debug_server_poll};
    psx_crash_set_debug_server(&server);
    const OverlayWatchHooks overlay = {overlay_loader_note_code_write, overlay_loader_active_write_check,
                                       overlay_loader_resync_validation_after_restore};
    overlay_watch_set_hooks(&overlay);
    guest_cycle_profile_set_native_query(overlay_loader_native_inprogress);
    timers_set_event_hook(event_ring_record_aux);
    const VsyncQueryCdHooks vsync_cd = {cdrom_load_in_progress, cdrom_cycles_to_irq};
    psx_vsync_query_hle_set_cd_hooks(&vsync_cd);
    const PsxShadowView shadow = {ls_note_exception_entry,
                                  overlay_loader_shadow_escape_fixup,
                                  overlay_loader_shadow_scheduler_escape_fixup,
                                  overlay_loader_shadow_native_thread_switch_bail,
                                  ls_read_hook,
                                  ls_write_hook,
                                  ls_shadow_record_unreplayable};
    psx_shadow_view_set(&shadow);
    const PsxMemoryDebugWatch debug_watch = {debug_server_trace_write_check, debug_server_trace_ram_read_watch,
                                             debug_server_store_run, debug_server_store_page_plain,
                                             debug_server_store_batch, debug_server_run_reserve,
                                             debug_server_run_commit, debug_server_run_steps};
    psx_memory_set_debug_watch(&debug_watch);
    interp_set_debug_poll(debug_server_poll);
    psx_dispatch_set_trace(debug_server_trace_dispatch);
    debug_server_set_fmv_config(debug_get_fmv_config);
    debug_server_set_game_options_report(game_options_debug_json);
    const DebugHostControls controls = {psx_video_get_scanlines, psx_video_set_scanlines, psx_debug_window_size,
                                        psx_debug_menu_host_json};
    debug_server_set_host_controls(&controls);
    const DebugVideoControls video = {psx_video_resolution_info, psx_dynres_summary, psx_video_current,
                                      psx_video_apply_live, psx_video_resolution_applied, psx_dynres_status_json,
                                      psx_debug_display_aspect};
    debug_server_set_video_controls(&video);
    const DebugWsControls ws = {psx_ws_set_native_wide, psx_ws_get_native_wide};
    debug_server_set_ws_controls(&ws);
    const PsxIrqCheckHooks irq = {savestate_poll,
                                  psx_netplay_poll_snap,
                                  psx_rewind_poll,
                                  debug_server_poll,
                                  debug_server_log_restore_event,
                                  debug_server_log_thread_event,
                                  event_ring_record,
                                  gpu_vblank_flush_present};
    psx_irq_check_set_hooks(&irq);
    psx_scheduler_set_null_pc_recovery(psx_netplay_rb_recover_null_pc);
    const SavestateFrontendHooks front = {psx_frontend_on_savestate_notify, psx_frontend_on_savestate_refused,
                                          psx_frontend_on_savestate_loaded};
    savestate_set_frontend_hooks(&front);
    // The OpenGL renderer reads a plug-in's bank when it first selects it.
    hd_set_bank_source(mod_texture_bank_pixels);
    // A rewind load is a whole state put back: presentation, pacing and
    // input restart as after a slot load.
    psx_rewind_set_loaded_hook(psx_frontend_on_savestate_loaded);
    const PsxDiscTrayServices tray = {rewind_drop, psx_savestate_menu_note_slots_changed};
    psx_disc_tray_set_services(&tray);
    psx_host_menu_set_slot_menu_image(psx_savestate_menu_overlay_image);
    overlay_set_hotkey_label_fn(hotkey_label);
    static const HostOsdPanels panels = {psx_rewind_needs_present, psx_savestate_menu_needs_present, rewind_image,
                                         psx_host_menu_overlay_image};
    host_osd_set_panels(&panels);
    ModServiceHooks mod_services{};
    mod_services.rewind_set_title_blocked = psx_rewind_set_title_blocked;
    mod_services.widescreen_configure = widescreen_startup_configure;
    mod_services.mod_note_vsync_forced_off = mod_runtime_note_vsync_forced_off;
    mod_services.renderer_set_scanlines = [](int on, float strength) { gl_renderer_set_scanlines(on, strength); };
    mod_services.widescreen_set_hud_proportional = widescreen_startup_set_hud_proportional;
    mod_activation_set_fixed_aspect(psx_mod_set_fixed_display_aspect);
    mod_services_set_hooks(&mod_services);
    sw_present_set_projection_refresh(widescreen_frame_refresh);
    host_frame_set_netplay_barrier(netplay_barrier_admit);
    psx_start_trace_set_resimulating(psx_netplay_is_resimulating);
    replay_host_services_install();
    SavestateNotifyHooks notify{};
    notify.replay_on_state_restore = replay_session_on_state_restore;
    notify.mod_on_savestate_loaded = mod_runtime_on_savestate_loaded;
    notify.dynres_hold = dynres_request_hold;
    // A loaded state replaced VRAM: the renderer's surfaces and the texture
    // tracking are derived again before the slot's residency file is
    // applied.
    notify.renderers_restage_vram = renderers_restage_vram;
    // A saved slot is drawn again with its new thumbnail and time; the
    // netplay shell hears of every rewind or rollback restore.
    notify.menu_note_slots_changed = psx_savestate_menu_note_slots_changed;
    notify.netplay_on_snapshot_restored = psx_netplay_on_rb_snap_loaded;
    DynresHostHooks dynres{};
    dynres.floor_scale = [](int ceiling) {
        return psx_dynres_floor_scale(dynres_min_value(), effective_internal_resolution(), g_video_ref_lines,
                                      match_display_px_h(), ceiling);
    };
    dynres.requested = dynres_requested;
    dynres.ref_lines = [] { return g_video_ref_lines; };
    dynres_host_set_hooks(&dynres);
    savestate_notify_set_hooks(&notify);
    disc_menu_session_install(nullptr);
    host_frame_set_movie_skip_source(movie_skip_config);
    // The host frame saves the requested screenshots after its present.
    psx_video_telemetry_capture_serve(1);
    HostEventSessionHooks events{};
    events.toggle_scanlines = toggle_scanlines;
    events.mouse_capture_toggle = toggle_mouse_capture;
    events.log_present_cadence = log_present_cadence;
    present_cadence_set_logger(log_present_cadence);
    host_events_set_session_hooks(&events);
    HostPauseSessionHooks pause{};
    pause.apply_video_live = [](const PsxHostVideoSettings* v) { (void)psx_video_apply_live(v); };
    pause.refresh_snapshot = mh_refresh_snapshot;
    pause.session_service = ovl_session_service;
    host_pause_set_session_hooks(&pause);
    // Netplay owns the game's timing: nothing may hold it there.
    psx_host_pause_set_refuse_probe(psx_netplay_active);
    session_relaunch_register();
    host_pause_set_resync(present_session_reset);
    host_sampler_set_probe(sampler_probe);
    freeze_sources_register();
    runtime_perf_set_shutdown(shutdown_runtime);
    psx_crash_set_stack_profile(stack_profile_json);
    g_fntrace_game_load_hook = dirty_ram_pc_table_game_load;
    overlay_loader_set_resimulating_query(psx_netplay_is_resimulating);
    psx_precise_slice_init_from_env();
    // The cache worker chose the game's backend; without the cache, the default.
    if (!code_provider_active())
        code_provider_init(nullptr, 0);
}

namespace {
const char* roster_disc_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
}  // namespace

void session_mounted_disc_resolver_install(bool roster)
{
    if (roster)
        mod_runtime_set_mounted_disc_resolver(roster_disc_path, cdrom_disc_selected);
    else
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
}
