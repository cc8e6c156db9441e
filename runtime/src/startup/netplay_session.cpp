// A netplay match from the engine start on.
//
// The admit barrier loops until the engine admits the next tick, keeping
// the window's events flowing. It ends a match that cannot go on: a peer
// silent for the liveness time, a boot digest mismatch held 3 s, a state
// load that failed, a load barrier of more than 89999 ms, a link not up
// after 90000 ms, or a running match that made no progress for the admit
// stall time. The clock and the events come from the session host, so a
// test drives them.
#include "startup/netplay_session.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/freeze_heartbeat.h"
#include "dynamic/code_provider.h"
#include "frame/frame_reports.h"
#include "frame/netplay_present_hold.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "geometry/widescreen_hooks.h"
#include "host_platform.h"
#include "host_sdl.h"
#include "machine/psx_crash.h"
#include "machine/psx_idle_skip.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/netplay_agreements.h"
#include "netplay/psx_lobby.h"
#include "psx_scheduler.h"
#include "startup/mod_services.h"
#include "startup/netplay_startup.h"

// Starts a netplay match, holds the guest until the engine admits its next tick, and ends a match
// that cannot go on. netplay_start_engine installs the host profile, starts the engine, waits in
// netplay_barrier_admit for the first tick, and changes the pacing and skip settings only after
// the settlement check. netplay_soft_exit records the reason and then either requests the lobby or
// ends the process. Since a host's exit_process may return, callers look at the exit code and the
// lobby request afterwards and unwind by themselves.
bool g_netplay_from_lobby = false;
std::string g_netplay_exit_reason_text;

namespace {

char s_start_failure[256];
// Negative while no match has ended without a lobby; 0 already counts as ended, so test the sign
// and not for zero.
int s_exit_code = -1;
bool s_desync_logged;
bool s_uncapped;
int s_saved_vsync;
int s_input_seat;

uint32_t bare_now_ms() { return uint32_t(host_clock_ns() / 1000000u); }
void bare_sleep_ms(uint32_t ms) { host_sleep_ns(uint64_t(ms) * 1000000u); }
int bare_drain_events() { return 0; }
int bare_local_pad(int, PsxNetPad*) { return 0; }
void bare_nothing() {}
void bare_exit(int code) { std::exit(code); }

// The entries follow the field order of NetplaySessionHost; bare_nothing fills both
// shutdown_runtime and teardown.
const NetplaySessionHost k_bare_host = {bare_now_ms,  bare_sleep_ms, bare_drain_events, bare_local_pad,
                                        bare_nothing, bare_exit,     bare_nothing};
const NetplaySessionHost* s_host = &k_bare_host;

// Covers both outcomes of netplay_soft_exit: an exit code without a lobby, a return request with
// one.
bool match_over() { return s_exit_code >= 0 || psx_return_to_lobby_requested(); }

void limit_line(const char* what, const char* stall, uint32_t sim, int lead)
{
    std::fprintf(stderr, "tarnwheel: netplay %s timeout sim=%u stall=%s lead=%d — returning to lobby\n", what, sim,
                 stall[0] ? stall : "?", lead);
}

// The engine's sample of this machine's pad for the next tick.
void stage_local_sample(int override_word, bool plain_headless)
{
    PsxNetPad pad;
    // A negative word means no override. Otherwise its low 16 bits become the buttons, so 0x1FFFF
    // stages 0xFFFF, and the real pad is not read.
    if (override_word >= 0) {
        pad.buttons = uint16_t(override_word);
        pad.analog = 0;
    } else if (plain_headless || !s_host->local_pad(s_input_seat, &pad)) {
        // With no pad to read, a zeroed sample marked analog is staged, so the tick still gets its
        // local input.
        pad = PsxNetPad{};
        pad.analog = 1;
    }
    pad.connected = 1;
    psx_netplay_normalize_pad(&pad);
    psx_netplay_stage_local(&pad);
}

// Set by netplay_start_engine for the later barrier calls. When true, the barrier's loop neither
// reads the pad, drains events nor holds the last picture; the single drain on entry still runs.
bool s_plain_headless;
// Performance-counter time of the last admit (0: none yet), for the guest
// time between admits.
uint64_t s_last_admit_ticks;

}  // namespace

// The pointer is kept, not the table's contents, so the table must outlive its use.
void netplay_session_set_host(const NetplaySessionHost* host) { s_host = host ? host : &k_bare_host; }
const char* netplay_start_failure_record(void) { return s_start_failure; }
int netplay_soft_exit_code(void) { return s_exit_code; }

// The host, the seat and the headless flag stay as they are. Clearing s_uncapped forgets the saved
// vsync value without putting it back, so restore the presentation first.
void netplay_session_reset(void)
{
    s_start_failure[0] = 0;
    s_exit_code = -1;
    s_desync_logged = false;
    s_uncapped = false;
    s_last_admit_ticks = 0;
    g_netplay_exit_reason_text.clear();
}

uint32_t netplay_admit_stall_ms(void)
{
    static const uint32_t ms = [] {
        const char* v = std::getenv("PSX_NET_ADMIT_STALL_MS");
        if (!v || !v[0])
            return 20000u;
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        // The whole string must be a number in range: "5000" gives 5000, while "5000ms" stops at
        // the m and "1999" is too small, so both give 20000.
        return (end != v && *end == 0 && n >= 2000 && n <= 600000) ? uint32_t(n) : 20000u;
    }();
    return ms;
}

void netplay_host_present_uncap(void)
{
    // Only the first call saves the user's vsync; a second one would save the forced 0 and lose
    // it.
    if (!s_uncapped) {
        s_uncapped = true;
        s_saved_vsync = g_video_vsync;
    }
    g_netplay_vsync_forced_off = 1;
    g_video_vsync = 0;
    apply_present_cadence();
}

void netplay_host_present_restore(void)
{
    // Makes a repeated restore harmless: the soft exit and the program's teardown both call this,
    // and the second call must not overwrite a newer vsync value.
    if (!s_uncapped)
        return;
    s_uncapped = false;
    g_netplay_vsync_forced_off = 0;
    g_video_vsync = s_saved_vsync;
    apply_present_cadence();
}

void apply_netplay_local_viewport_aspect(bool netplay)
{
    const int aspect = g_netplay_local_viewport_aspect;
    if (!netplay || g_netplay_local_viewport != 1 || aspect < 1 || aspect > 4) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    // Worked out before the calls below change the display aspect, because choice 4 depends on the
    // current one: 21:9 has index 2 and stays wide, while 16:9 (1) and 4:3 (0) both end up at
    // 16:9.
    const bool wide = aspect == 2 || (aspect == 4 && title_netplay_aspect_index(g_video_aspect_num,
                                                                               g_video_aspect_den) == 2);
    if (wide)
        psx_mod_set_fixed_display_aspect(21, 9);
    else
        psx_mod_set_fixed_display_aspect(16, 9);
    // Choice 3 is not wide, so 16:9 has just been set; the adaptive call must follow it to raise
    // the limit to 21:9.
    if (aspect == 3)
        psx_mod_set_adaptive_display_aspect(21, 9);
}

void netplay_soft_exit(const char* origin)
{
    const char* o = origin ? origin : "";
    // A peer lost while a boot mismatch is pending is reported as the mismatch. The engine is
    // asked here, before it is shut down below.
    if (std::strcmp(o, "netplay_peer_disconnect") == 0 && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        o = "netplay_boot_mismatch";
    const char* text = netplay_exit_reason_text(o);
    g_netplay_exit_reason_text = text ? text : "";
    psx_crash_trace_set_exit_origin(o);
    netplay_host_present_restore();
    psx_netplay_shutdown();
    // With a lobby only the request is made here; the caller has to unwind to
    // netplay_lobby_return, which does the teardown.
    if (g_netplay_from_lobby) {
        std::printf("tarnwheel: netplay ended (%s) — returning to lobby\n", o[0] ? o : "?");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (text)
        std::fprintf(stderr, "tarnwheel: %s\n", text);
    s_host->shutdown_runtime();
    // Stored before the exit call, so that with a host whose exit returns, match_over is true and
    // the barrier loop stops.
    s_exit_code = 0;
    s_host->exit_process(0);
}

int netplay_lobby_return(void)
{
    s_host->teardown();
    // The next session from the lobby may load overlay code again (the
    // teardown stopped the background compiler).
    if (code_provider_session_interpreted_sealed())
        code_provider_session_end_interpreted();
    TarnwheelV4::mod_runtime_end_netplay();
    psx_lobby_disconnect();
    host_sdl_quit();
    return 0;
}

void netplay_barrier_admit(int override_word)
{
    if (!psx_netplay_active())
        return;
    // Waiting for the peer is not a wedge.
    struct Hold {
        // Tied to the scope, so every break out of the loop below resumes the heartbeat.
        Hold() { freeze_heartbeat_set_paused(1); }
        ~Hold() { freeze_heartbeat_set_paused(0); }
    } hold;
    s_host->drain_events();
    const bool timed = netplay_timing_on() != 0;
    const uint64_t barrier_ticks = timed ? host_sdl_performance_counter() : 0;
    // The time from the last admit to this entry is the guest's: an admit at 1000 and an entry at
    // 1600 add 600 ticks. Before the first admit there is nothing to measure.
    if (timed && s_last_admit_ticks && barrier_ticks >= s_last_admit_ticks)
        netplay_timing_add_guest(barrier_ticks - s_last_admit_ticks);
    const uint32_t start = s_host->now_ms();
    // All waits are unsigned 32-bit differences and survive a clock wrap: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    uint32_t progress = start, last_wait_log = start;
    bool seen_running = false, touched = false;
    int last_lead = INT_MIN;
    char stall[96];
    uint32_t sim = 0;
    int lead = 0;
    for (;;) {
        const uint32_t now = s_host->now_ms();
        const bool running = psx_netplay_is_running() != 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
        if (running) {
            // The admit stall clock starts when the match is first seen running, so 70 s spent
            // linking do not count against it.
            if (!seen_running) {
                seen_running = true;
                progress = now;
            }
            // Only a new highest lead is progress. A lead going 3, 1, 3 does not renew the clock,
            // so a match that merely swings still times out.
            if (lead > last_lead) {
                progress = now;
                last_lead = lead;
            }
        }
        psx_netplay_pump();
        // Once per barrier and ahead of the disconnect test, so the time the guest ran between
        // barriers is not taken for a silent peer. Repeating it on each pass would keep renewing
        // the peer.
        if (!touched) {
            psx_netplay_touch_peer_liveness();
            touched = true;
        }
        const bool in_load = psx_netplay_in_load_barrier() != 0;
        // Linking and state loads are left out because they may be silent for longer; each has its
        // own 90 s limit below.
        if (running && !in_load && psx_netplay_peer_disconnected(psx_netplay_running_liveness_timeout_ms())) {
            netplay_soft_exit("netplay_peer_disconnect");
            if (match_over())
                break;
        }
        const uint32_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms();
        if (netplay_boot_mismatch_final(since, now, 3000)) {
            std::fprintf(stderr, "tarnwheel: netplay boot digest mismatch held %u ms — returning to lobby\n",
                         uint32_t(now - since));
            netplay_soft_exit("netplay_boot_mismatch");
            if (match_over())
                break;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            netplay_soft_exit("netplay_load_failed");
            if (match_over())
                break;
        }
        const uint32_t waited = now - start;
        // The chain takes one branch per pass, so the progress line is printed only when no limit
        // was hit. The two 90 s limits count from barrier entry, the admit stall from the last
        // progress.
        if (in_load && waited > 89999) {
            limit_line("state barrier", stall, sim, lead);
            netplay_soft_exit("netplay_load_stall");
        } else if (!running && !in_load && waited >= 90000) {
            limit_line("link stall", stall, sim, lead);
            netplay_soft_exit("netplay_link_stall");
        } else if (running && uint32_t(now - progress) >= netplay_admit_stall_ms()) {
            limit_line("admit stall", stall, sim, lead);
            netplay_soft_exit("netplay_admit_stall");
        } else if (uint32_t(now - last_wait_log) >= 2000) {
            last_wait_log = now;
            std::fprintf(stderr, "tarnwheel: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim,
                         stall[0] ? stall : "?", lead, (unsigned long long)(running ? now - progress : waited),
                         running ? "" : ", linking");
            if (!running) {
                char diag[128];
                psx_netplay_link_diag(diag, sizeof diag);
                std::fprintf(stderr, "tarnwheel: netplay link not up: %s\n", diag);
            }
        }
        if (match_over())
            break;
        psx_lobby_pump();
        uint32_t tick = 0, local = 0, remote = 0;
        // A desynced tick is neither sampled for nor polled. The loop keeps pumping, and if the
        // desync never clears the limits above end the match. It is logged once until an admit
        // resets the flag.
        if (psx_netplay_input_desync(&tick, &local, &remote)) {
            if (!s_desync_logged) {
                s_desync_logged = true;
                std::printf("tarnwheel: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", tick, local,
                            remote);
                std::fflush(stdout);
            }
            s_host->sleep_ms(16);
            continue;
        }
        // Staged before the poll, so the tick can be admitted in this same pass.
        if (psx_netplay_needs_local_sample())
            stage_local_sample(override_word, s_plain_headless);
        if (psx_netplay_poll_admit()) {
            s_desync_logged = false;
            if (timed) {
                // Ends this barrier's waiting time and also starts the next guest interval.
                s_last_admit_ticks = host_sdl_performance_counter();
                netplay_timing_add_admit(s_last_admit_ticks - barrier_ticks);
            }
            break;
        }
        if (!s_plain_headless) {
            const int ev = s_host->drain_events();
            if (ev) {
                netplay_soft_exit(ev == 1 ? "sdl_window_close" : "netplay_barrier_escape");
                if (match_over())
                    break;
            }
        }
        if (psx_return_to_lobby_requested())
            break;
        if (!s_plain_headless)
            netplay_hold_last_present_tick();
        // Waiting on the receive side paces the loop without spinning and lets an arriving packet
        // be handled early.
        psx_netplay_wait_recv(1);
    }
}

int netplay_start_engine(PsxNetplayConfig& cfg, const NetplayEngineStartFacts& facts, uint64_t guest_cycles)
{
    // Kept in statics because later barrier calls receive only an override word.
    s_plain_headless = facts.plain_headless != 0;
    s_input_seat = cfg.input_player == 1 ? 1 : 0;
    if (psx_return_to_lobby_requested())
        return -1;
    std::string error;
    bool installed = true;
    // The host-profile registry is the engine's: without an engine there
    // is nothing to install into, and the start fails as such a build's.
    if (psx_netplay_engine_linked())
        installed = psx_install_required_host_profile(cfg, facts.initialized_backends, facts.builtin_bios,
                                                      facts.renderer, facts.retained_banks, error);
    // The -7 only marks the failure; its sentence comes from error and not from
    // netplay_start_failure.
    const int code = installed ? psx_netplay_start(&cfg) : -7;
    if (code != 0) {
        const std::string text = installed ? netplay_start_failure(code, cfg) : error;
        // Sentences longer than 255 characters are cut, and the lobby, the log and the exit reason
        // all show the cut form.
        std::snprintf(s_start_failure, sizeof s_start_failure, "%s", text.c_str());
        psx_lobby_set_last_error(s_start_failure);
        std::fprintf(stderr, "tarnwheel: netplay refused: %s\n", s_start_failure);
        std::fflush(stderr);
        if (!g_netplay_from_lobby)
            return 1;
        netplay_soft_exit("netplay_host_profile_start_failed");
        // Must follow the soft exit, which has just set the general text for its origin; this puts
        // the specific sentence in its place.
        g_netplay_exit_reason_text = s_start_failure;
        return netplay_lobby_return();
    }
    apply_netplay_local_viewport_aspect(true);
    if (psx_netplay_active()) {
        s_host->drain_events();
        std::printf("tarnwheel: netplay waiting for peer START + tick-0 admit…\n");
        std::fflush(stdout);
        netplay_barrier_admit(-1);
        // The barrier returns nothing, so its outcome is read here: an exit code of 0 or more
        // ended the match without a lobby, a return request ended it with one.
        if (s_exit_code >= 0)
            return s_exit_code;
        if (psx_return_to_lobby_requested())
            return netplay_lobby_return();
    }
    // Checked after the first admit but before the guest runs, so a match without a settled
    // agreement executes no guest code.
    if (!psx_log_required_host_profile_settled(guest_cycles, psx_netplay_sim_tick(), error)) {
        std::fprintf(stderr, "tarnwheel: netplay refused: %s\n", error.c_str());
        if (!g_netplay_from_lobby)
            return 1;
        netplay_soft_exit("netplay_host_profile_unsettled");
        return netplay_lobby_return();
    }
    // Reached only once the start has succeeded, so a refused match leaves vsync, idle skip and
    // FMV skip as the user had them.
    netplay_host_present_uncap();
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::printf("tarnwheel: netplay — idle_skip forced off\n");
    }
    g_auto_skip_fmv = 0;
    std::printf("tarnwheel: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
    return -1;
}
