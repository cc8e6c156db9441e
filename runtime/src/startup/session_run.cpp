// Guest boot from the reset vector, the run in the scheduler, the exit
// trace and the orderly shutdown.
#include "startup/session_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dirty_ram_interp.h"
#include "dynamic/autocompile.h"
#include "dynamic/interp_precise.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_history.h"
#include "controllers/memcard.h"
#include "cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_frames.h"
#include "debug/debug_server_hooks.h"
#include "input/input_injection.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "frame/host_audio_out.h"
#include "frame/host_pause.h"
#include "input/local_mouse_host.h"
#include "input/player_devices.h"
#include "machine/psx_guest_cycle_profile.h"
#include "machine/psx_boot_status.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_irq.h"
#include "machine/psx_threads.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "startup/boot_timing.h"
#include "startup/diagnostic_services.h"
#include "startup/disc_choice.h"
#include "startup/netplay_session.h"
#include "netplay/host_profiles.h"
#include "startup/netplay_startup.h"
#include "startup/player_switches.h"
#include "startup/replay_host_services.h"
#include "startup/session_relaunch.h"
#include "startup/run_checks.h"
#include "startup/session_window.h"
#include "startup/ingame_menu_session.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/host_sampler.h"
#include "diagnostics/latency_ring.h"
#include "diagnostics/resident_pages.h"
#include "frame/frame_reports.h"
#include "frame/present_cadence.h"
#include "diagnostics/start_refusal.h"
#include "states/input_replay.h"
#include "states/psx_capture.h"
#include "states/replay_frontend.h"
#include "states/replay_session.h"
#include "states/rewind.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "gl/gl_hd.h"
#include "texture/gpu_hd_textures.h"

namespace {

// One record per session, alive from boot until the scheduler returns.
CPUState s_cpu;
bool s_shut_down;

bool s_boot_gave_up;
// The state named by --load-state could not be loaded: the run ends.
bool s_start_load_failed;

// A headless or capture run has nobody to change the disc: it ends where
// the BIOS gives up on this one instead of running to its frame limit.
void end_run_at_boot_give_up()
{
    s_boot_gave_up = true;
    std::fprintf(stderr, "tarnwheel: the BIOS found nothing it can boot on this disc; ending the run\n");
    psx_crash_trace_set_exit_origin("boot-failed");
    psx_request_return_to_lobby();
}

// The capture of a run started from a state counts its frames from the
// load, so it begins only once the state is in the machine.
void start_load_finished(int ok, int quiet)
{
    if (!quiet || s_start_load_failed)
        return;
    if (ok) {
        psx_capture_begin();
        return;
    }
    s_start_load_failed = true;
    std::fprintf(stderr, "tarnwheel capture: cannot load --load-state '%s'; ending the run\n",
                 psx_capture_load_state_path());
    psx_crash_trace_set_exit_origin("load-state-failed");
    psx_request_return_to_lobby();
}

// Slot saves and loads are told to the test switches and the developer
// input recording.
void slot_saved(int slot, const char* path)
{
    run_checks_slot_saved(slot, path);
    input_replay_on_state_saved(slot, path);
}

void slot_loaded(int slot, const char* path)
{
    run_checks_slot_loaded(slot, path);
    debug_server_note_savestate_loaded();
    input_replay_on_state_loaded(slot, path);
}

void input_replay_quit() { psx_request_return_to_lobby(); }

// A slot's residency file: the texture session is the render thread's
// while it runs, so it is taken back first.
int hd_residency_save(uint8_t** data, size_t* size)
{
    gl_renderer_render_thread_sync("hd_residency_save");
    return gpu_hd_textures_residency_save(data, size);
}

int hd_residency_load(const uint8_t* data, size_t size)
{
    gl_renderer_render_thread_sync("hd_residency_load");
    return gpu_hd_textures_residency_load(data, size);
}

// Rewind history taken on the disc a state load took out of the drive
// cannot be stepped back into.
void rewind_forget_other_disc(int) { (void)psx_rewind_discard_history(); }

// The save-state folder of this game under the memory-card folder, one
// folder per BIOS image.
void configure_save_states(const StartValues& v)
{
    char token[32];
    savestate_bios_token_for_image(psx_bios_image.image_id, psx_bios_image.image_bundled, token, sizeof token);
    const PsxBiosBackend* builtin = psx_bios_bundled();
    const uint32_t wordsum = builtin && builtin->image ? builtin->image->image_wordsum : 0;
    savestate_configure(v.memcard_dir.string().c_str(), memory_get_bios_checksum(), v.game_entry_pc, token, wordsum);
    const SavestateObserverHooks observer = {slot_saved, slot_loaded,
                                             psx_capture_load_state_path() ? start_load_finished : nullptr,
                                             rewind_forget_other_disc};
    savestate_set_observer_hooks(&observer);
    const SavestateHdResidencyHooks residency = {hd_residency_save, hd_residency_load};
    savestate_set_hd_residency_hooks(&residency);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), v.game_entry_pc);
}

bool env_switch(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace

bool write_exit_trace(const char* path, const CPUState& cpu)
{
    FILE* f = std::fopen(path, "we");
    if (!f)
        return false;
    const uint64_t seq = g_fntrace_seq;
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu.pc, cpu.gpr[31], cpu.gpr[29], (unsigned long long)seq);
    const uint64_t n = seq < 128 ? seq : 128;
    for (uint64_t i = seq - n; i < seq; ++i) {
        const FntraceEntry& e = g_fntrace_ring[i % PSX_FNTRACE_RING_SIZE];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)i, e.frame, e.target, e.ra, e.sp, e.a0, e.a1, i + 1 < seq ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    const uint32_t base = (cpu.gpr[29] - 64u) & ~3u;
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t addr = base + 4u * k;
        const uint32_t val = cpu.read_word ? cpu.read_word(addr) : 0;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, k + 1 < 40 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    return std::fclose(f) == 0;
}

void shutdown_runtime(void)
{
    if (s_shut_down)
        return;
    s_shut_down = true;
    // A recording keeps every frame up to here; a playback ends unfinished.
    replay_session_checkpoint_at_boundary();
    replay_frontend_shutdown();
    input_replay_shutdown();
    replay_host_services_settle();
    psx_capture_finish();
    // Background compilation, then overlay capture: the periodic writer, the queued preserves, then
    // one final snapshot of what ran.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_session_close();
    close_controller();
    psx_local_mouse_clear();
    debug_server_shutdown();
}

int session_boot_and_run(SessionState& s)
{
    const StartValues& v = *s.v;
    CPUState& cpu = s_cpu;
    psx_cpu_state_reset(&cpu);

    int bios_hle = v.bios_hle ? 1 : 0, keep_intro = v.bios_hle_keep_intro ? 1 : 0;
    if (std::getenv("PSX_BIOS_HLE"))
        bios_hle = env_switch("PSX_BIOS_HLE");
    if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO"))
        keep_intro = env_switch("PSX_BIOS_HLE_KEEP_INTRO");
    int fast_boot = v.fast_boot ? 1 : 0;
    if (s.net.enabled)
        netplay_settle_boot_mode(v, &bios_hle, &keep_intro, &fast_boot);
    PsxBiosHleRequest req{};
    req.bios_hle = bios_hle;
    req.keep_intro = keep_intro;
    req.fast_boot = fast_boot;
    req.have_deliver_event_ret = psx_bios_image.deliver_event_ret != 0;
    req.have_shell_entry = psx_bios_image.shell_entry_phys != 0;
    req.have_game_entry = v.game_entry_pc != 0;
    const PsxBiosHlePlan plan = psx_bios_hle_plan(req);
    const char* image = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.call_hle_denied)
        std::printf("tarnwheel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n", image);
    if (plan.boot_skip_denied)
        std::printf("tarnwheel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    std::printf("tarnwheel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);

    cpu.pc = PSX_RESET_VECTOR;
    cpu.cop0[PSX_COP0_SR] = PSX_RESET_SR;

    // Save states need the game's entry PC: it names the slot files.
    if (v.game_entry_pc) {
        savestate_set_disc_scope(save_state_disc_scope(int(v.game_discs.size()), v.selected_disc_index));
        configure_save_states(v);
    }

    // A state to start from is loaded at the first safe point of the run.
    if (const char* state = psx_capture_load_state_path()) {
        if (!v.game_entry_pc) {
            std::fprintf(stderr, "tarnwheel capture: --load-state requires a game save-state context\n");
            return 2;
        }
        // A replay starts from the state it carries; two starting states
        // would make the capture depend on which one won.
        const char* replay_env = std::getenv("PSX_REPLAY_FILE");
        if ((s.cl && s.cl->replay_path) || (replay_env && *replay_env)) {
            std::fprintf(stderr, "tarnwheel capture: the replay supplies its own initial state\n");
            replay_host_services_settle();  // the replay's hashing worker is still running
            return 2;
        }
        if (!savestate_request_load_file_quiet(state)) {
            std::fprintf(stderr, "tarnwheel capture: cannot stage --load-state '%s'\n", state);
            return 2;
        }
    }

    // Replays and the developer input recording, before the first frame.
    replay_host_services_set_run(&cpu, shutdown_runtime);
    replay_frontend_reset();
    input_replay_set_quit_handler(input_replay_quit);
    input_replay_init();

    if (s.net.enabled) {
        NetplayEngineStartFacts facts{};
        const PsxBiosBackend* bundled = psx_bios_bundled();
        facts.builtin_bios = bundled && psx_bios_active == bundled ? bundled : nullptr;
        const bool bus = cpu.read_word && cpu.write_word && cpu.read_half && cpu.write_half && cpu.read_byte &&
                         cpu.write_byte;
        facts.initialized_backends = bus ? psx_host_compiled_backend() : 0;
        facts.renderer = g_gl_active ? 1 : g_vk_active ? 2 : 0;
        facts.plain_headless = s.headless;
        if (const int rc = netplay_start_engine(s.net, facts, psx_cycle_count); rc >= 0)
            return rc;
    }

    // PSX_LOAD_SLOT: a state load staged for the first safe point, which
    // the XR-ready receipt waits for. A capture's own state comes first.
    if (const int slot = openxr_ready_load_slot_env(); slot != -1 && !psx_capture_load_state_path()) {
        PSXSavestateStatus before{};
        savestate_get_status(&before);
        if (slot < 0) {
            std::fprintf(stderr, "tarnwheel: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", std::getenv("PSX_LOAD_SLOT"),
                         11);
            openxr_ready_record_load_request(-1, before.generation, "state_load_request_invalid");
        } else if (s.net.enabled) {
            std::printf("tarnwheel: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
            openxr_ready_record_load_request(slot, before.generation, "state_load_unavailable_netplay");
        } else if (v.game_entry_pc && savestate_request_load(slot)) {
            std::printf("tarnwheel: PSX_LOAD_SLOT=%d staged\n", slot);
            openxr_ready_record_load_request(slot, before.generation, nullptr);
        } else {
            std::fprintf(stderr, "tarnwheel: PSX_LOAD_SLOT=%d could not be staged\n", slot);
            openxr_ready_record_load_request(slot, before.generation, "state_load_request_refused");
        }
    }

    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&cpu);
    debug_server_set_shutdown_callback(shutdown_runtime);
    debug_server_apply_request(s.cl && s.cl->cli_debug_port >= 0 ? s.cl->cli_debug_port : v.debug_port);
    {
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        // A client of the server drives the pads: its injection acts.
        if (listening)
            psx_input_set_external_enabled(1);
        // The cycle profile is the server's to read, from the first guest
        // cycle on. Its samples bound every idle skip to one period, so a
        // session without the server goes without.
        if (listening)
            guest_cycle_profile_install();
    }
    diagnostic_services_session_start(&cpu, memory_get_bios_checksum(), v.game_entry_pc);
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());
    // Once per process, on the thread it samples.
    host_sampler_start();
    freeze_heartbeat_start("psx-runtime");
    // From here on nothing is a start refusal.
    psx_start_refusal_reset();
    run_checks_arm(cpu);
    if (s.headless || psx_capture_requested())
        psx_boot_status_set_gave_up_hook(end_run_at_boot_give_up);

    std::printf("tarnwheel runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("tarnwheel: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    launcher_boot_timing_mark("guest:first_instruction");
    // The diagnostic rings' pages come in on their own thread once the
    // first frame is out.
    diag_resident_pages_commit();
    psx_scheduler_run(&cpu);
    (void)run_checks_write_state(cpu);
    if (g_netplay_from_lobby && psx_return_to_lobby_requested()) {
        // The lobby stays; the menu of this game's window goes with it.
        ostrel_overlay_detach();
        return netplay_lobby_return();
    }

    (void)write_exit_trace("psx_cps_exit_trace.json", cpu);
    if (env_switch("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("tarnwheel runtime: execution completed, PC=0x%08X\n", cpu.pc);
    std::printf("tarnwheel runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
                g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    std::fflush(stdout);

    shutdown_runtime();
    session_window_close();
    // The in-game menu's way out, once everything is released.
    if (const int how = host_menu_take_exit())
        return session_relaunch_after_shutdown(how, s.disc_path_str);
    if (s_boot_gave_up)
        return 3;
    if (s_start_load_failed)
        return 2;
    const int rc = psx_capture_failed() ? 2 : 0;
    if (rc == 2)
        psx_crash_trace_set_exit_origin("capture-output-failed");
    return rc;
}
