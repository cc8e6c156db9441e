// The host frame, in the order of its steps: capture and frame count,
// the FPS readout, a mod's disc request for the tray, events (the windowed
// drain with its hotkeys, pad shortcuts and hold loops; headless and
// capture runs drain for a quit only), the multitap switch-on and the pads
// into SIO, the turbo-load gate, the movie skip, the fast-forward request,
// the audio update, the mod frame hooks, the adaptive aspect, then (never
// headless) the display cadence, the frames fast forward, turbo loading
// and the movie skip do not present, the wall-clock pace with the late pad
// sample and the present.
//
// Audio is discarded (a sink) while the frame runs faster than the guest's
// own clock would: turbo loading with its sink switched on, and, with
// audio sync on, the boot turbo and a fast forward that is not at 1x; or
// when the host has fallen a frame behind after an underrun (catch-up). A
// skipped movie hard-mutes it.
//
// Low-latency input: the pads are sampled once with the events and again
// right after the wall-clock wait (a fast forward's own wait, or none,
// when the frame had no wall wait), so the guest reads what the player
// held at the end of the wait rather than at its start. The second sample
// pumps the queue (the gamepads' state and the keyboard state follow it)
// without taking events, except with the local mouse installed, whose
// motion needs the full drain. Input that a replay or a capture script
// supplies is never sampled again; a debug client's override words hold
// through the second sample.
//
// Fast forward paces at period / multiplier ("max" not at all) and
// presents one frame in ceil(multiplier) (4 for max); turbo loading and
// the movie skip present one in 30. A frame that would be skipped is
// presented anyway when a state load asks for one more present, so the
// restored picture shows at once.
#include "frame/host_frame.h"

#include "frame/display_screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_server_exec.h"
#include "debug/debug_server_frames.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_input.h"
#include "debug/debug_server_shots.h"
#include "diagnostics/host_span_ring.h"
#include "dynamic/code_provider.h"
#include "dynamic/overlay_history.h"
#include "diagnostics/psx_selfcheck.h"
#include "diagnostics/latency_ring.h"
#include "dirty_ram_interp.h"
#include "frame/frame_reports.h"
#include "frame/headroom_counters.h"
#include "frame/post_load_probe.h"
#include "frame/runtime_perf.h"
#include "frame/stack_profile.h"
#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "frame/fps_readout.h"
#include "frame/host_events.h"
#include "frame/host_overlay.h"
#include "frame/host_pause.h"
#include "frame/host_shortcuts.h"
#include "frame/netplay_present_hold.h"
#include "frame/present_cadence.h"
#include "frame/present_rings.h"
#include "frame/present_step.h"
#include "frame/replay_pad_capture.h"
#include "frame/savestate_menu_host.h"
#include "frame/sw_present.h"
#include "frame/turbo_load_frame.h"
#include "frame/unlocked_pacer.h"
#include "frame/dynres_host.h"
#include "gl/gl_pthread.h"
#include "gl/gl_rthread.h"
#include "gpu/gpu.h"
#include "gpu/render_thread.h"
#include "gpu/gpu_depth24.h"
#include "gpu/gpu_display_readout.h"
#include "host/host_keymap.h"
#include "host_input.h"
#include "host_sdl.h"
#include "input/input_injection.h"
#include "input/input_overrides.h"
#include "input/local_mouse_host.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_crash.h"
#include "controllers/psx_keybinds.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/turbo_loads_gate.h"
#include "media/audio_sync.h"
#include "mods/mod_frame_hooks.h"
#include "controllers/sio.h"
#include "dispatch/psx_fntrace.h"
#include "frame/host_audio_out.h"
#include "states/disc_tray.h"
#include "psx_host_time.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "states/host_osd.h"
#include "states/psx_capture.h"
#include "states/replay_session.h"
#include "netplay/psx_netplay_rb.h"
#include "states/psx_netplay.h"
#include "states/rewind.h"
#include "states/runtime_menu.h"

int g_low_latency_input = 1;
int g_render_thread = 0;
int g_render_thread_frames = 2;
int g_present_thread = 0;
int g_present_thread_slots = 3;

extern "C" {
int g_turbo_load_wall_multiplier;
int g_turbo_audio_sink_enabled;
}

namespace {

constexpr int kSkipPresentEvery = 30;

std::vector<uint8_t> s_capture_rgb;
void (*s_netplay_barrier)(int override_word);
void (*s_movie_skip_source)(HostMovieSkipConfig*);

int turbo_skip, turbo_was_down;
int s_turbo_present_skip, s_fmv_skip_present_skip;
uint32_t s_fmv_skip_last_mdec;
int s_fmv_skip_hold;
bool s_movie_skip_refused;
int s_fmv_present_div = -1;
int s_netplay_depth24_present_skip;
bool s_live_pads_sampled;

void local_mouse_begin()
{
    // The local mouse policy runs while no mouse port owns the mouse.
    psx_local_mouse_begin(sdl_window, g_players[0].kind != PLAYER_MOUSE && g_players[1].kind != PLAYER_MOUSE);
}

// Nothing is presented headless: a capture keeps the display area as the
// display read-out gives it, at its own size; with a size asked for, fitted
// into it as a window of that size shows it (the presentation's aspect
// kept, black around it).
void capture_display_readout()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t sw = d.width ? d.width : 320, sh = d.height ? d.height : 240;
    int req_w = 0, req_h = 0;
    psx_capture_size(&req_w, &req_h);
    if (req_w <= 0 || req_h <= 0) {
        s_capture_rgb.resize((size_t)sw * sh * 3);
        for (uint32_t y = 0; y < sh; ++y)
            for (uint32_t x = 0; x < sw; ++x) {
                uint8_t* p = &s_capture_rgb[3 * ((size_t)y * sw + x)];
                gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
            }
        psx_capture_store_frame(s_capture_rgb.data(), (int)sw, (int)sh);
        return;
    }
    const uint64_t w = (uint64_t)req_w, h = (uint64_t)req_h;
    const uint64_t an = g_video_aspect_num > 0 ? (uint64_t)g_video_aspect_num : 4;
    const uint64_t ad = g_video_aspect_den > 0 ? (uint64_t)g_video_aspect_den : 3;
    uint64_t bw = w, bh = w * ad / an;
    if (bh > h) {
        bh = h;
        bw = h * an / ad;
    }
    const uint64_t x0 = (w - bw) / 2, y0 = (h - bh) / 2;
    s_capture_rgb.assign((size_t)(w * h * 3), 0);
    for (uint64_t y = 0; y < bh; ++y)
        for (uint64_t x = 0; x < bw; ++x) {
            uint8_t* p = &s_capture_rgb[3 * ((y0 + y) * w + x0 + x)];
            gpu_display_pixel_rgb(&d, (uint32_t)(x * sw / bw), (uint32_t)(y * sh / bh), &p[0], &p[1], &p[2]);
        }
    psx_capture_store_frame(s_capture_rgb.data(), req_w, req_h);
}

// The save-state menu, the rewind browser and any holder of the pause
// stack hold the guest here until they close.
void run_hold_loops()
{
    if (savestate_menu_open)
        savestate_menu_host_pause_loop();
    if (psx_rewind_is_open())
        rewind_host_pause_loop();
    if (psx_host_pause_depth() > 0)
        host_pause_loop();
}

// Events, pause and menus of one frame; false when the session is ending.
bool frame_events(bool capture_input_only)
{
    direct_shortcut_claim_update();
    if (g_headless) {
        if (psx_runtime_menu_is_open())
            runtime_menu_host_loop();
        if (host_pad_layer(nullptr, nullptr, nullptr, nullptr)) {
            rewind_poll_toggle_buttons();
            fast_forward_toggle_poll_buttons();
            if (psx_rewind_is_open())
                rewind_host_pause_loop();
        }
        // A quit request (a live command, a signal turned into an event)
        // ends a headless run too.
        if (!host_frame_drain_events())
            return false;
        if (psx_host_pause_depth() > 0)
            host_pause_loop();
        return !g_host_quit_requested;
    }
    if (capture_input_only)
        return host_frame_drain_events();
    local_mouse_begin();
    if (!drain_host_events())
        return false;
    host_pause_service();
    runtime_menu_poll_toggle();
    recover_disconnected_controllers();
    savestate_menu_poll_toggle_buttons();
    rewind_poll_toggle_buttons();
    fast_forward_toggle_poll_buttons();
    psx_rewind_present_tick((uint32_t)psx_host_mono_ms());
    if (psx_runtime_menu_is_open())
        runtime_menu_host_loop();
    run_hold_loops();
    return !g_host_quit_requested;
}

// With more than two offline pads the game is offered the multitap once it
// has started. This console model has none: the SIO keeps it off, so the
// pads stay the two plain ones.
void multitap_switch_on()
{
    if (g_offline_pad_count < 3 || !fntrace_is_game_started() || sio_get_multitap())
        return;
    sio_set_multitap(1);
    for (int port = 0; port < 2; ++port)
        if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
            sio_set_pad_config_capable(port, 0);
            sio_set_pad_analog(port, 0, 128, 128, 128, 128);
        }
}

// The debug server's stick, type and connected overrides and its host pad,
// handed to the input layer before the frame's sampling.
void debug_input_injection_push()
{
    PsxInputInjection inj;
    inj.type_override = debug_server_get_pad_type_override();
    inj.connected_override[0] = debug_server_get_pad_connected_override(0);
    inj.connected_override[1] = debug_server_get_pad_connected_override(1);
    inj.axis_valid = debug_server_get_axis_override(inj.axis);
    inj.host_pad_valid =
        debug_server_get_host_pad(&inj.host_buttons, inj.host_st, &inj.host_lt, &inj.host_rt);
    psx_input_set_injection(&inj);
}

// FMV-quiet while the MDEC decoded colour within the last two frames.
void debug_fmv_quiet_frame()
{
    static uint32_t s_last_count;
    static int s_quiet_left;
    const uint32_t n = mdec_get_decode_count();
    if (n != s_last_count) {
        s_last_count = n;
        s_quiet_left = 2;
    } else if (s_quiet_left > 0) {
        --s_quiet_left;
    }
    debug_server_set_fmv_quiet(s_quiet_left > 0);
}

// Player 1's pads into SIO after the events, at the replay's boundary: a
// capture's script replaces the live pads (port 2 only when the script
// names it). Only pads sampled live here are sampled again late.
//
// While the self-check re-simulates, its recording drives the pads and
// nothing is sampled; while it owns input, no replay boundary or
// recording is taken. Outside re-simulations its masher stands in for
// player 1 when nothing else drives it, and the pads the ports then hold
// are noted for the check's recording.
// Returns player 1's override word of this frame (a capture script's),
// -1 for none.
int frame_input()
{
    s_live_pads_sampled = false;
    if (psx_selfcheck_replay_input())
        return -1;
    if (!psx_netplay_active())
        multitap_switch_on();
    const bool locked = psx_selfcheck_input_locked() != 0;
    if (!locked)
        replay_frame_boundary(-1, g_headless ? 1 : 0);
    if (!replay_pad_into_sio()) {
        const int dbg_p1 = debug_server_get_input_override();
        const int dbg_p2 = debug_server_get_input_override_port2();
        debug_input_injection_push();
        psx_input_frame(g_headless ? 1 : 0, dbg_p1, dbg_p2);
        s_live_pads_sampled = true;
    }
    int p1 = -1, p2 = -1;
    int override_word = -1;
    const bool scripted = psx_capture_input(&p1, &p2) != 0;
    if (scripted) {
        override_word = p1;
        s_live_pads_sampled = false;
        sio_set_pad_state_slot(0, (uint16_t)p1);
        if (p2 >= 0) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_state_slot(1, (uint16_t)p2);
        }
    }
    // A playing replay drives player 1 over any other input.
    const bool replay_p1 = replay_session_owns_p1() != 0;
    if (replay_p1) {
        apply_replay_p1_to_sio();
        s_live_pads_sampled = false;
    }
    uint16_t mash = 0xFFFF;
    if (!scripted && !replay_p1 && psx_selfcheck_mash_override(&mash)) {
        sio_set_pad_state_slot(0, mash);
        s_live_pads_sampled = false;
    }
    if (!locked)
        replay_record_sampled_input();
    // Pads a recording has taken are what the guest must see: a late sample
    // would change them after the replay or the self-check wrote them down.
    if (replay_session_state() == REPLAY_RECORDING || psx_selfcheck_enabled())
        s_live_pads_sampled = false;
    for (int slot = 0; slot < 2 && psx_selfcheck_enabled(); ++slot) {
        if (!sio_get_pad_connected(slot))
            continue;
        uint8_t st[4];
        sio_get_pad_sticks(slot, st);
        psx_selfcheck_note_pad(slot, (uint16_t)sio_get_pad_buttons_slot(slot), st[0], st[1], st[2], st[3],
                               (uint8_t)sio_get_pad_analog(slot));
    }
    return override_word;
}

// The pads once more after the wall-clock wait; false when the session is
// ending (the frame then presents nothing).
bool late_input_resample()
{
    if (!g_low_latency_input || !s_live_pads_sampled)
        return true;
    if (psx_local_mouse_installed()) {
        local_mouse_begin();
        if (!drain_host_events())
            return false;
        host_pause_service();
        run_hold_loops();
        if (g_host_quit_requested)
            return false;
        local_mouse_begin();
    } else {
        host_sdl_pump_events();
    }
    psx_input_late_sample();
    latency_ring_restamp_input();
    return true;
}

// A mod's disc request, tried once per distinct request.
// The frame's overlay services: autocapture's periodic check, then the
// code provider's step, which loads what a finished build announced.
void overlay_frame_services()
{
    {
        RuntimePerfSectionScope timed(&g_runtime_perf.autocapture_ticks);
        const uint64_t t0 = host_span_begin();
        overlay_autocapture_tick();
        host_span_end(HSPAN_AUTOCAPTURE_TICK, t0, 0);
    }
    const CodeProvider* provider = code_provider_active();
    if (provider && provider->poll_main) {
        RuntimePerfSectionScope timed(&g_runtime_perf.provider_poll_ticks);
        const uint64_t t0 = host_span_begin();
        provider->poll_main();
        host_span_end(HSPAN_PROVIDER_POLL, t0, 0);
    }
}

void disc_tray_poll()
{
    int ready = 0;
    const int requested = mod_runtime_disc_request(&ready);
    if (psx_disc_tray_auto_poll(requested, ready) > 0)
        host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
}

void frame_audio(bool turbo_loads_active, bool fmv_skip_active, bool manual_turbo_requested)
{
    if (psx_netplay_is_resimulating())
        return;
    const bool accelerated =
        (psx_audio_sync_enabled() &&
         (psx_bios_hle_boot_turbo_active() || (manual_turbo_requested && manual_fast_forward_multiplier() != 1.0))) ||
        (turbo_loads_active && g_turbo_audio_sink_enabled);
    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t period =
        g_frame_period_ms > 0 ? (uint64_t)((double)freq * g_frame_period_ms / 1000.0) : 0;
    host_audio_set_pacing(s_frame_pacer.next_deadline, period, present_should_wall_pace() ? 1 : 0);
    const int catchup = sdl_audio_catchup_sink(accelerated || fmv_skip_active);
    sdl_audio_update(fmv_skip_active, accelerated || catchup);
}

bool movie_skip_step()
{
    HostMovieSkipConfig c{};
    if (s_movie_skip_source)
        s_movie_skip_source(&c);
    if (!c.auto_skip || psx_netplay_active() || psx_netplay_is_resimulating())
        return false;
    const uint32_t mc = mdec_get_decode_count();
    const bool decoding = mc != s_fmv_skip_last_mdec;
    s_fmv_skip_last_mdec = mc;
    const bool xa = cdrom_xa_stream_active() != 0;
    const bool detected = decoding && (xa || c.no_xa);
    if (detected)
        s_fmv_skip_hold = (xa || !c.no_xa) ? 4 : (c.no_xa_hold > 0 ? c.no_xa_hold : 4);
    else if (s_fmv_skip_hold > 0)
        --s_fmv_skip_hold;
    const bool active = s_fmv_skip_hold > 0 && (xa || c.no_xa);
    if (!active)
        return false;
    if (c.total_table) {
        const uint8_t id = psx_read_byte(c.movie_id);
        const uint32_t at = host_movie_skip_entry(c.total_table, id, memory_get_ram_bytes());
        if (at) {
            psx_host_write_half(at, c.end_total ? c.end_total : 3);
        } else if (!s_movie_skip_refused) {
            s_movie_skip_refused = true;
            std::fprintf(stderr,
                         "tarnwheel: movie skip: table 0x%08X entry %u lies outside RAM; the end marker is not "
                         "written\n",
                         c.total_table, id);
        }
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);
    }
    return true;
}

bool manual_fast_forward_requested()
{
    bool kb_turbo = false;
    if (host_hotkey_input_focused()) {
        char keys[512];
        psx_keybinds_host_keys(host_input_keyboard_state(), keys);
        kb_turbo = host_keymap_down(HOST_KEYMAP_TURBO, reinterpret_cast<const uint8_t*>(keys),
                                    host_input_mod_state()) != 0 &&
                   !steam_desktop_echo_guard();
    }
    return g_manual_turbo_latched || debug_server_turbo_enabled() ||
           (!g_fast_forward_toggle_mode && (kb_turbo || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward)));
}

void pace(double period_ms)
{
    runtime_perf_add_pacer_ticks(frame_pacer_wait(&s_frame_pacer, period_ms));
    latency_ring_mark(LAT_PACED);
}

// The frame's own wall-clock wait, which may present extra frames.
void wall_pace()
{
    const uint64_t ticks = unlocked_pacer_wait();
    runtime_perf_add_pacer_ticks(ticks);
    if (g_dynres.active)
        g_dynres.pacer_ticks += ticks;
    g_frame_report_wait_ticks += ticks;
}

// While netplay resimulates, frames up to the highest tick already shown
// hold the last picture unless a catch-up far from the frontier may show
// one live; a movie in the resimulation always holds. True: held.
uint32_t s_netplay_present_sim_watermark;
bool netplay_resim_holds()
{
    if (!psx_netplay_is_resimulating())
        return false;
    const uint32_t rem = psx_netplay_rb_confirmed_remaining();
    const uint32_t sim = psx_netplay_sim_tick();
    const bool valid = sim != 0 && sim != 0xFFFFFFFFu;
    const bool beyond_shown = valid && sim > s_netplay_present_sim_watermark;
    if (psx_netplay_rb_fmv_media_active() || (!beyond_shown && !netplay_replay_catchup_should_live_present(rem))) {
        netplay_hold_last_present_tick();
        return true;
    }
    if (beyond_shown)
        s_netplay_present_sim_watermark = sim;
    return false;
}

// A frame the cadence would not present, unless a load owes a present or
// a capture wants this frame's picture.
bool skip_present(int* counter, int every)
{
    *counter = (*counter + 1) % (every > 0 ? every : 1);
    return *counter != 0 && !s_force_present_after_load && !psx_capture_wants_readback();
}

}  // namespace

extern "C" {

void host_frame_set_movie_skip_source(void (*fill)(HostMovieSkipConfig*)) { s_movie_skip_source = fill; }

uint32_t host_movie_skip_entry(uint32_t table, uint8_t id, uint32_t ram_bytes)
{
    const uint32_t phys = table & 0x1FFFFFFFu;
    const uint64_t end = (uint64_t)phys + 2u * id + 2u;
    if (!table || ram_bytes == 0 || end > ram_bytes)
        return 0;
    return table + 2u * id;
}

void present_session_reset(void)
{
    present_step_reset();
    s_sw_hold_valid = 0;
    fps_readout_reset();
    s_frame_pacer = FramePacer{};
    s_turbo_present_skip = s_fmv_skip_present_skip = 0;
    s_fmv_skip_last_mdec = mdec_get_decode_count();
    s_fmv_skip_hold = 0;
    s_netplay_depth24_present_skip = 0;
    host_audio_fadein_clear();
    gpu_vblank_clear_deferred_present();
}

bool host_frame_drain_events(void)
{
    if (g_host_quit_requested)
        return false;
    // Headless and scripted runs drain too, so a quit request (a live
    // command, a signal turned into an event) ends them as well.
    const int got = host_sdl_drain_events();
    // A pad plugged in takes its seat; one pulled out leaves it.
    if ((got & HOST_SDL_DRAIN_PADS_CHANGED) && !g_headless)
        refresh_player_devices();
    if (!(got & HOST_SDL_DRAIN_QUIT))
        return true;
    host_events_quit("sdl_window_close");
    return false;
}

void sdl_vblank_present_body(NetplayVblankEpilogue* ep)
{
    ep->do_epilogue = 0;
    ep->skip_pace = 0;
    ep->override = -1;
    debug_server_pause_gate_vblank();
    debug_fmv_quiet_frame();
    debug_server_poll();
    RuntimePerfFrameScope perf_frame;
    PostLoadProbeScope probe;
    psx_scheduler_top_level_resume_clear();
    psx_headroom_record_frame();
    debug_server_record_display_frame();
    debug_server_record_frame();
    debug_server_history_frame();
    host_frame_stamp((unsigned)g_host_frames_run, (unsigned)g_dirty_ram_insns_run, 0);
    openxr_ready_report_tick(g_host_frames_run);
    frame_report_tick(g_host_frames_run);
    live_commands_tick();
    const bool capture_input_only = psx_capture_requested() != 0;
    runtime_perf_frame_begin();
    runtime_perf_diag_tick();
    audio_buffer_diagnostics_tick();
    stack_profile_sample();
    fps_readout_frame(g_host_frames_run);
    disc_tray_poll();
    overlay_frame_services();

    if (!frame_events(capture_input_only))
        return;

    ep->do_epilogue = psx_netplay_active();
    ep->override = frame_input();
    psx_selfcheck_finish_frame(g_offline_pad_count >= 3 && !sio_multitap_active() ? 1 : 0);
    latency_ring_frame_begin();

    const int turbo_loads_active = turbo_load_frame_step() || psx_bios_hle_boot_turbo_active();
    turbo_loads_set_engaged(turbo_loads_active);
    const int logical_load_active =
        fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    load_transition_note(cdrom_data_read_active(), logical_load_active, turbo_loads_active,
                         turbo_load_frame_window_reads());
    probe.turbo = turbo_loads_active;
    const bool fmv_skip_active = movie_skip_step();
    const bool manual_turbo_requested = manual_fast_forward_requested();
    frame_audio(turbo_loads_active, fmv_skip_active, manual_turbo_requested);
    s_presentation_fast_forward = turbo_loads_active || fmv_skip_active;

    mod_call_frame_hooks();
    update_adaptive_widescreen();
    sw_present_refresh_projection();
    if (g_headless) {
        ep->skip_pace = 1;
        return;
    }
    refresh_host_display_cadence(0, 0);

    bool manual_turbo_active = false, turbo_load_paced = false;
    if (manual_turbo_requested) {
        const double mult = manual_fast_forward_multiplier();
        const int present_every = psx_fast_forward_present_every(mult);
        manual_turbo_active = true;
        s_presentation_fast_forward = 1;
        if (!turbo_was_down && !g_manual_turbo_latched) {
            char msg[40];
            if (mult < 0)
                std::snprintf(msg, sizeof msg, "Fast forward: max");
            else
                std::snprintf(msg, sizeof msg, "Fast forward: %.1fx", mult);
            host_osd_push(msg, 900);
        }
        turbo_was_down = 1;
        if (mult >= 1 && g_frame_period_ms > 0)
            pace(g_frame_period_ms / mult);
        if (skip_present(&turbo_skip, present_every)) {
            ep->skip_pace = 1;
            return;
        }
    } else {
        turbo_skip = 0;
        turbo_was_down = 0;
    }
    if (turbo_loads_active) {
        if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0) {
            pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
            turbo_load_paced = true;
        }
        if (skip_present(&s_turbo_present_skip, kSkipPresentEvery)) {
            ep->skip_pace = 1;
            return;
        }
    }
    if (fmv_skip_active && skip_present(&s_fmv_skip_present_skip, kSkipPresentEvery)) {
        ep->skip_pace = 1;
        return;
    }
    // A netplay movie in 24-bit colour is presented one frame in the
    // divisor; the epilogue still paces the others.
    if (psx_netplay_active() && gpu_display_is_depth24() && mdec_recently_active(8)) {
        if (s_fmv_present_div < 0)
            s_fmv_present_div = netplay_fmv_present_div_parse(std::getenv("PSX_NET_FMV_PRESENT_DIV"));
        if (s_fmv_present_div > 1 && s_netplay_depth24_present_skip > 0) {
            --s_netplay_depth24_present_skip;
            return;
        }
        s_netplay_depth24_present_skip = s_fmv_present_div > 1 ? s_fmv_present_div - 1 : 0;
    } else {
        s_netplay_depth24_present_skip = 0;
    }
    // The late sample follows whichever wait this frame had (fast forward
    // and turbo loading pace above), or none.
    if (!psx_netplay_active() && !psx_netplay_is_resimulating()) {
        if (!manual_turbo_active && !turbo_load_paced && present_should_wall_pace()) {
            rt_kick();  // the render thread works while this thread waits
            vblank_lock_step();
            wall_pace();
        }
        latency_ring_mark(LAT_PACED);
        if (!late_input_resample())
            return;
    }
    if (gpu_depth24_present_hold_tick())
        return;
    if (netplay_resim_holds())
        return;
    probe.reached = 1;
    RuntimePerfSectionScope canonical(&g_runtime_perf.canonical_ticks);
    present_step_set_fast_paced(manual_turbo_active || turbo_load_paced);
    present_step();
}

// Under netplay the next tick waits for the engine's admit here, after
// the frame; then the frame is paced, unless it was paced or not presented
// already, is a resimulated or held one, or spends the catch-up budget
// (a catch-up frame runs unpaced).
static void netplay_epilogue(const NetplayVblankEpilogue& ep)
{
    if (!psx_return_to_lobby_requested() && s_netplay_barrier)
        s_netplay_barrier(ep.override);
    psx_netplay_rb_flush_resume();
    if (ep.skip_pace || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
        psx_netplay_rb_tip_holding())
        return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace())
        pace(g_frame_period_ms);
}

// The render thread starts at the first VBlank it is wanted on (once),
// and every VBlank after ends its frame.
static void render_thread_vblank()
{
    static bool tried;
    if (!g_render_thread)
        return;
    if (!tried) {
        tried = true;
        (void)gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
        if (gr_backend() == GR_BACKEND_OPENGL && gl_renderer_render_thread_start(g_render_thread_frames)) {
            // The thread's presents change the cadence's source.
            apply_present_cadence();
            present_cadence_log();
            std::printf("tarnwheel: render thread on (OpenGL, %d frame(s) in flight)\n",
                        g_render_thread_frames < 1 ? 1 : g_render_thread_frames > 8 ? 8 : g_render_thread_frames);
        } else
            std::printf("tarnwheel: render thread requested but not started (needs the OpenGL backend without "
                        "netplay, frame interpolation or a 24-bit display)\n");
        std::fflush(stdout);
    }
    gl_renderer_render_thread_frame_boundary();
}

void sdl_vblank_present(void)
{
    // A capture counts the frames of the run: a self-check's re-simulation
    // repeats frames already counted.
    const bool resim = psx_selfcheck_replay_input() != 0;
    if (!resim && psx_capture_vblank()) {
        // The scheduler returns and the session shuts down as after any run.
        psx_crash_trace_set_exit_origin("capture-complete");
        psx_request_return_to_lobby();
        return;
    }
    if (g_headless && !resim && psx_capture_wants_readback())
        capture_display_readout();
    sync_guest_cadence_to_video_standard();
    NetplayVblankEpilogue ep{};
    sdl_vblank_present_body(&ep);
    render_thread_vblank();
    dynres_tick();
    // A requested screenshot is of the frame just presented.
    if (!resim)
        display_screenshot_serve();
    if (ep.do_epilogue)
        netplay_epilogue(ep);
    // The self-check's reload, when one is due, resumes the guest from here.
    psx_selfcheck_flush_load();
}

void host_frame_set_netplay_barrier(void (*barrier)(int override_word)) { s_netplay_barrier = barrier; }

}  // extern "C"
