// The session's start steps in their fixed order. Every failure before the
// guest runs is a start refusal: recorded, then the exit code is returned.
#include "startup/live_video.h"
#include "startup/session_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <system_error>

#include "controllers/memcard.h"
#include "controllers/sio.h"
#include "host/host_keymap.h"
#include "host_path.h"
#include "dispatch/psx_fntrace.h"
#include "frame/present_cadence.h"
#include "gpu/gpu.h"
#include "frame/host_audio_out.h"
#include "host_sdl.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_guest_console.h"
#include "machine/psx_irq.h"
#include "machine/starvation_ring.h"
#include "media/audio_sync.h"
#include "media/cdrom.h"
#include "media/disc_content_hash.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/spu_shadow.h"
#include "media/timers.h"
#include "psx_memory.h"
#include "psx_path_utf8.h"
#include "startup/mod_services.h"
#include "mods/mod_activation.h"
#include "mods/mod_plugins.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_commit.h"
#include "netplay/mod_netplay_session.h"
#include "mods/mod_runtime.h"
#include "mods/mod_savestate_scope.h"
#include "dynamic/patch_sites.h"
#include "machine/psx_mod_arena.h"
#include "texture/mod_texture_banks.h"
#include "startup/bios_choice.h"
#include "startup/disc_choice.h"
#include "startup/disc_menu_session.h"
#include "frame/replay_pad_capture.h"
#include "frame/host_frame.h"
#include "frame/turbo_load_frame.h"
#include "host/host_launch_timing.h"
#include "startup/game_options.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "startup/netplay_host.h"
#include "startup/netplay_startup.h"
#include "startup/replay_host_services.h"
#include "startup/save_folder_check.h"
#include "startup/session_hooks.h"
#include "startup/session_run.h"
#include "startup/session_state.h"
#include "startup/session_video.h"
#include "startup/session_window.h"
#include "startup/ingame_menu_session.h"
#include "startup/ingame_menu_settings.h"
#include "startup/start_refuse.h"
#include "startup/text_image_note.h"
#include "presentation/render_pass.h"
#include "presentation/render_stereo.h"
#include "states/disc_tray.h"
#include "states/runtime_menu.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"
#include "runtime_ui_api.h"

namespace fs = std::filesystem;

namespace {

// A plug-in's load acceleration becomes the turbo-load settings, unless the
// title refuses it.
void apply_mod_load_acceleration(const StartValues& v)
{
    if (g_mod_load_wall_multiplier < 0)
        return;
    if (v.fast_loading_optout) {
        std::printf("tarnwheel: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n");
        std::fflush(stdout);
        return;
    }
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    turbo_load_frame_configure(1, g_mod_load_release_frames);
    // A capped acceleration above 1x drops the sound it runs ahead of.
    g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1 ? 1 : 0;
    if (g_mod_load_wall_multiplier)
        std::printf("tarnwheel: mod selected %dx load acceleration (%d release frames)\n",
                    g_mod_load_wall_multiplier, g_mod_load_release_frames);
    else
        std::printf("tarnwheel: mod selected uncapped load acceleration (%d release frames)\n",
                    g_mod_load_release_frames);
    std::fflush(stdout);
}

// Commits the selected mods for the session's disc and activates the
// plug-ins the plan names, after resetting the per-session mod values and
// applying the player's presentation variables. Returns false with the
// reason when the session cannot start.
// A netplay match commits its own plan (netplay_commit_mods); when that
// fails *netplay_commit_failed is set.
bool start_mod_session(StartValues& v, bool netplay, std::string* why, bool* netplay_commit_failed)
{
    {
        TarnwheelV4::HostLaunchTimingScope timing(TarnwheelV4::HOST_LAUNCH_RUNTIME_COMMIT);
        if (netplay && !netplay_commit_mods(v.resolved_disc, why)) {
            *netplay_commit_failed = true;
            return false;
        }
        if (!netplay && !TarnwheelV4::mod_runtime_commit(v.resolved_disc, why, true))
            return false;
        timing.success();
    }
    // Before the plug-ins run: the session starts from the player's values
    // (host-enhancement requests included) and what the plug-ins then
    // choose (bezel, aspect, pad modes...) is what the session uses.
    mod_services_begin_session();
    reset_mod_owned_presentation();
    // The launcher may have put its own values in their place.
    apply_player_presentation_environment();
    // Banks and mod memory outlive sessions here (nothing is reset), but a
    // refusal, say mid render pass, must stop the start.
    if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        std::fprintf(stderr, "tarnwheel: cannot reset enhancement resources at session start\n");
        if (why)
            *why = "cannot reset enhancement resources at session start";
        return false;
    }
    psx_mod_immediate_begin_session(netplay ? 1 : 0);
    render_pass_reset_session();
    render_stereo_reset_session();
    {
        const TarnwheelV4::RuntimeMods& m = TarnwheelV4::mod_runtime_state();
        if (m.plan_committed && !m.plan.plugins.empty()) {
            std::vector<const char*> ids;
            for (const auto& p : m.plan.plugins)
                ids.push_back(p.id.c_str());
            mod_runtime_activate_plugins(ids.data(), int(ids.size()));
            if (const char* e = mod_runtime_activation_error()) {
                std::fprintf(stderr, "tarnwheel: %s\n", e);
                if (why)
                    *why = e;
                return false;
            }
        }
    }
    if (!psx_mod_immediate_session_valid()) {
        std::fprintf(stderr, "tarnwheel: immediate-selector enhancements are offline-only\n");
        if (why)
            *why = "immediate-selector enhancements are offline-only";
        return false;
    }
    // States of an isolated plan are filed apart from the game's own.
    std::string scope, scope_error;
    if (!TarnwheelV4::mod_runtime_savestate_scope(&scope, &scope_error) ||
        !savestate_set_content_scope(scope.c_str())) {
        savestate_set_content_scope("invalid");
        std::fprintf(stderr, "tarnwheel: cannot establish save-state scope: %s\n", scope_error.c_str());
        if (why)
            *why = scope_error;
        return false;
    }
    if (!netplay_card_extension_check(netplay, why))
        return false;
    v.resolved_audio_buffer_ms = psx_audio_sync_target(v.resolved_audio_buffer_ms);
    apply_mod_load_acceleration(v);
    return true;
}

bool env_empty(const char* name)
{
    const char* v = std::getenv(name);
    return !v || !*v;
}

// No display server and no SDL driver named: SDL would fall back to one
// that shows nothing, and the player would see neither a window nor why.
bool no_display()
{
    return env_empty("DISPLAY") && env_empty("WAYLAND_DISPLAY") && env_empty("SDL_VIDEODRIVER");
}

fs::path exe_dir(const char* argv0)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(argv0 ? argv0 : ""), ec);
    return ec ? fs::path() : p.parent_path();
}

// The precision corrections the settings, the environment and mods ask for;
// the environment's answers go back into the video settings.
void arm_precision_geometry(bool netplay)
{
    PSXPgxpSessionConfig c{};
    c.video_geometry = g_video_geometry_correction;
    c.video_texture = g_video_perspective_texturing;
    c.video_cpu_mode = g_video_pgxp_cpu_mode;
    c.tolerance = g_video_pgxp_tolerance;
    c.tolerance_set = g_video_pgxp_tolerance_set;
    c.position_fallback = g_video_pgxp_position_fallback;
    c.position_fallback_set = g_video_pgxp_position_fallback_set;
    c.preserve_projection = g_video_pgxp_preserve_projection;
    c.netplay = netplay ? 1 : 0;
    c.player_geometry_set = g_player_geometry_set;
    c.player_texture_set = g_player_texture_set;
    c.player_cpu_mode_set = g_player_pgxp_cpu_set;
    c.player_culling = g_player_pgxp_culling;
    psx_pgxp_session_set_texture_hook(gpu_texture_correction_set);
    PSXPgxpSessionInputs used{};
    const PSXPgxpSessionArm arm = psx_pgxp_session_arm(&c, &used);
    if (used.env_geometry >= 0)
        g_video_geometry_correction = arm.geometry;
    if (used.env_texture >= 0)
        g_video_perspective_texturing = arm.texture;
    if (used.env_cpu_mode >= 0)
        g_video_pgxp_cpu_mode = arm.cpu_mode;
    // At 1x a corrected vertex still lands on the same native pixel.
    if (arm.geometry || arm.texture) {
        std::printf("tarnwheel: geometry correction %s, perspective texturing %s%s%s%s\n", arm.geometry ? "on" : "off",
                    arm.texture ? "on" : "off", arm.culling ? ", precise culling" : "",
                    used.mod_enabled ? " (title mod)" : "",
                    arm.geometry && g_video_requested_scale < 2
                        ? " (needs an internal resolution of 2x or more to be visible)"
                        : "");
        std::fflush(stdout);
    }
}

void flush_cards() { memcard_flush_all(); }
void save_options() { (void)game_options_save_now(); }

// A replay to play or record was asked for by the command line or the
// environment (the recording request of a mod comes later and waits).
bool replays_asked_for(const StartCommandLine& cl)
{
    const char* boot = std::getenv("PSX_REPLAY_RECORD_BOOT");
    return cl.replay_path || !env_empty("PSX_REPLAY_FILE") || !env_empty("PSX_REPLAY_RECORD_FILE") ||
           (boot && std::strcmp(boot, "1") == 0);
}

// The drive could not take an image the choice had accepted.
int refuse_not_mounted(const std::string& picked)
{
    const TarnwheelV4::DiscPathResolution r = TarnwheelV4::resolve_disc_path(fs::path(picked));
    std::string msg =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" + picked;
    const std::string mount = psx_path::utf8(r.mount);
    if (!mount.empty() && mount != picked)
        msg += "\nMounted as:\n" + mount;
    if (!r.note.empty())
        msg += "\n\n" + r.note;
    // The reader's own reason, so the player learns what is wrong with it.
    if (const char* why = cdrom_disc_open_error(); why && *why)
        msg += "\n\nThe image reader says: " + std::string(why);
    msg += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
           "directly also works.";
    const uint32_t seq = start_player_message_seq();
    launcher_warning("Disc Could Not Be Mounted", msg.c_str());
    return refuse_start(seq, "disc_not_mounted", "Disc Could Not Be Mounted", msg.c_str(), 1);
}

}  // namespace

int session_entry(const StartCommandLine& cl, StartValues& v, const char* argv0)
{
    SessionState s;
    DiscMenuSession disc_menu;
    // The tray never reaches this frame's values once it has returned.
    struct TrayRelease {
        ~TrayRelease() { disc_menu_session_install(nullptr); }
    } tray_release;
    s.cl = &cl;
    s.v = &v;
    s.argv0 = argv0;
    s.capture = cl.capture_requested;
    s.headless = cl.headless != 0;
    s.net = cl.net_cfg;
    session_register_hooks();
    // The discs of one program share its memory cards: one instance at a time.
    g_program_discs = v.program_discs;

    // Disc.
    fs::path resolved_disc;
    const bool has_game = !v.game_config_path.empty();
    if (has_game || cl.disc_override_path || !v.resolved_disc.empty()) {
        const uint32_t seq = start_player_message_seq();
        disc_choice_set_game_name(v.game_name);
        resolved_disc = resolve_disc_for_runtime(v.resolved_disc, cl.disc_override_path, v.game_id, argv0);
        if (resolved_disc.empty() && !wrong_disc_sentence().empty())
            return refuse_start(seq, "wrong_disc", "Disc verification failed", wrong_disc_sentence().c_str(), 1);
        if (resolved_disc.empty() && (has_game || cl.disc_override_path)) {
            std::fprintf(stderr, "tarnwheel: no disc image selected; exiting.\n");
            return refuse_start(seq, "no_disc", "No disc selected",
                                "No disc image was selected, so the game cannot start.", 1);
        }
    }
    v.resolved_disc = resolved_disc;
    // Before the plug-ins run: the bezel's switch to OpenGL is kept; only
    // the command line overrides it.
    g_video_renderer = v.video_renderer;

    // The mod plan commit; a refusal stops the start.
    {
        const uint32_t seq = start_player_message_seq();
        std::string why;
        bool netplay_failed = false;
        if (!start_mod_session(v, s.net.enabled, &why, &netplay_failed)) {
            if (netplay_failed) {
                std::fprintf(stderr,
                             TarnwheelV4::mod_runtime_netplay_content_negotiation()
                                 ? "tarnwheel: cannot apply netplay mods: %s\n"
                                 : "tarnwheel: cannot clear mods for netplay: %s\n",
                             why.c_str());
                const std::string msg = "A netplay match runs without mods, and they could not be switched off, so "
                                        "the match cannot start.\n\n" +
                                        why;
                const int rc = refuse_start(seq, "mods", "Mods could not be switched off", msg.c_str(), 1);
                host_sdl_quit();
                return rc;
            }
            // Recorded before leaving, so the last-run report says why.
            std::fprintf(stderr, "tarnwheel: cannot launch with selected mods: %s\n", why.c_str());
            const std::string msg = "The game cannot start with the selected mods.\n\n" + why;
            const int rc = refuse_start(seq, "mods", "Mods could not be applied", msg.c_str(), 1);
            host_sdl_quit();
            return rc;
        }
    }

    // Command-line overrides.
    if (cl.cli_renderer >= 0)
        g_video_renderer = cl.cli_renderer;
    // A scripted capture steps frame by frame on the main thread, with no
    // early pad sampling, so its frames do not depend on host timing.
    if (s.capture) {
        g_render_thread = 0;
        g_present_thread = 0;
        g_low_latency_input = 0;
        g_video_vsync = 0;
        host_audio_set_volume(100);
    }
    if (cl.cli_window_title)
        v.window_title = cl.cli_window_title;
    if (cl.cli_memcard_dir) {
        fs::path dir(*cl.cli_memcard_dir);
        if (dir.is_relative())
            dir = exe_dir(argv0) / dir;
        v.memcard_dir = dir.lexically_normal();
        v.memcard1_path.clear();
        v.memcard2_path.clear();
    }
    // Host hotkeys: config.ini beside the executable, else the one in the
    // working directory, else only the defaults.
    {
        std::error_code ec;
        fs::path ini = exe_dir(argv0) / "config.ini";
        if (!fs::exists(fs::symlink_status(ini, ec)))
            ini = fs::exists(fs::symlink_status("config.ini", ec)) ? fs::path("config.ini") : fs::path();
        const std::string path = psx_path::utf8(ini);
        host_keymap_load(path.empty() ? nullptr : path.c_str());
    }
    {
        const fs::path cards = v.memcard_dir.empty() ? exe_dir(argv0) : v.memcard_dir;
        std::error_code ec;
        save_folder_check(psx_path::utf8(cards), fs::equivalent(cards, TarnwheelV4::default_memcard_dir(argv0), ec));
    }

    // BIOS.
    fs::path bios;
    {
        const uint32_t seq = start_player_message_seq();
        bios = resolve_bios_for_runtime(cl.bios_path, argv0, cl.bios_explicit);
        if (bios.empty()) {
            std::fprintf(stderr, "tarnwheel: no BIOS selected; exiting.\n");
            return refuse_start(seq, "no_bios", "No PlayStation BIOS selected",
                                "No PlayStation BIOS was selected, so the game cannot start.", 1);
        }
    }
    s.bios_path_str = psx_path::utf8(bios);
    s.memcard_dir_str = psx_path::utf8(v.memcard_dir.empty() ? exe_dir(argv0) : v.memcard_dir);
    s.disc_path_str = resolved_disc.empty() ? std::string() : session_disc_path(resolved_disc);
    // Until a roster is set up, plug-ins read the committed disc.
    session_mounted_disc_resolver_install(false);

    // A build that needs its original disc refuses any other.
    if (!resolved_disc.empty()) {
        std::string error;
        if (!TarnwheelV4::required_original_disc_matches(resolved_disc, &error)) {
            std::fprintf(stderr, "tarnwheel: %s\n", error.c_str());
            return refuse_start("wrong_disc", "Disc verification failed", error.c_str());
        }
    }

    std::printf("tarnwheel runtime: loading BIOS from %s%s\n", s.bios_path_str.c_str(), "");
    std::fflush(stdout);
    psx_cycles_reset_for_boot();
    starvation_ring_reset();

    {
        const uint32_t seq = start_player_message_seq();
        if (!validate_bios_for_launch(bios)) {
            std::fprintf(stderr, "tarnwheel: BIOS activate failed for %s%s\n", s.bios_path_str.c_str(), "");
            const std::string msg =
                "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + s.bios_path_str;
            return refuse_start(seq, "bios_mismatch", "PlayStation BIOS could not be used", msg.c_str(), 1);
        }
    }
    {
        char err[256] = "";
        const std::vector<uint8_t>* image = bios_choice_image(bios);
        if (!image)
            std::snprintf(err, sizeof err, "cannot read BIOS file: %s", s.bios_path_str.c_str());
        if (!image || !memory_init_image(image->data(), image->size(), err, sizeof err)) {
            std::fprintf(stderr, "tarnwheel: %s\n", err);
            const std::string msg =
                "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + std::string(err);
            return refuse_start("bios_mismatch", "PlayStation BIOS could not be used", msg.c_str());
        }
    }

    if (!s.headless && no_display()) {
        std::fprintf(stderr, "tarnwheel: no display found (DISPLAY and WAYLAND_DISPLAY are unset); running "
                             "headless, with no window and no sound\n");
        s.headless = true;
        start_set_unattended(true);
        psx_crash_trace_set_headless(1);
    }
    if (const int rc = session_video_start(s); rc >= 0)
        return rc;

    dma_init();
    mdec_power_on();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();

    for (int p = 0; p < 2; ++p) {
        set_player_device(g_players[p], v.player_device[p].c_str(), v.player_mode[p]);
        g_players[p].preferred_instance = v.player_instance[p] ? (int32_t)(v.player_instance[p] - 1) : -1;
        g_players[p].deadzone = v.player_deadzone[p];
    }
    // Developer input plays on port 0 only.
    present_players_to_sio(dev_any_input_enabled());

    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq)
        std::printf("tarnwheel: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    // A plan's derived disc stands in for the stock disc in the drive.
    const std::string mod_disc = psx_path::utf8(TarnwheelV4::mod_runtime_effective_disc_path());
    if (!mod_disc.empty() && !s.disc_path_str.empty())
        std::printf("tarnwheel: stock disc remains %s; mounting private mod cache %s\n", s.disc_path_str.c_str(),
                    mod_disc.c_str());
    const std::string& mounted = !mod_disc.empty() && !s.disc_path_str.empty() ? mod_disc : s.disc_path_str;
    cdrom_init(mounted.empty() ? nullptr : mounted.c_str());
    if (!s.disc_path_str.empty() && !cdrom_has_disc())
        return refuse_not_mounted(s.disc_path_str);
    TarnwheelV4::mod_runtime_enable_disc_patches();

    // Multi-disc roster: the mounted entry is the one whose path is mounted.
    if (v.game_discs.size() >= 2) {
        std::vector<std::string> texts;
        int mounted = -1;
        for (size_t i = 0; i < v.game_discs.size(); ++i) {
            texts.push_back(psx_path::utf8(normalize_disc_path_for_launch(v.game_discs[i])));
            if (mounted < 0 && texts.back() == s.disc_path_str)
                mounted = (int)i;
        }
        std::vector<const char*> paths;
        for (const std::string& t : texts)
            paths.push_back(t.c_str());
        cdrom_disc_roster_set(paths.data(), (int)paths.size(), mounted >= 0 ? mounted + 1 : v.selected_disc_index);
        cdrom_disc_scope_tokens_set(g_program_discs.data(), (int)g_program_discs.size());
        session_mounted_disc_resolver_install(true);
        // Slots of another disc load by mounting it; a diagnostic replay
        // keeps to the disc it was started on.
        std::vector<int> numbers = g_program_discs;
        for (int i = 1; g_program_discs.empty() && i <= (int)paths.size(); ++i)
            numbers.push_back(i);
        savestate_set_disc_roster(numbers.data(), (int)numbers.size());
        savestate_set_cross_disc(std::getenv("PSX_DIAGNOSTIC_REPLAY") ? 0 : 1);
        if (mounted >= 0)
            v.selected_disc_index = mounted + 1;
        // The tray's changes follow into this session's disc choice and the
        // settings beside the executable.
        disc_menu.selected = &v.selected_disc_index;
        disc_menu.mounted = &s.disc_path_str;
        disc_menu.resolved = &v.resolved_disc;
        disc_menu.settings = TarnwheelV4::exe_dir_from_argv(argv0) / "settings.toml";
        disc_menu_session_install(&disc_menu);
    }
    // A mod's disc request of an earlier session is not this one's.
    psx_disc_tray_reset_session();
    // The game menu of this session's disc set, over the launcher library's
    // menu model.
    psx_runtime_menu_set_model_api(ostrel_runtime_ui_api());
    runtime_menu_host_install();
    psx_runtime_menu_init();
    // The in-game menu's look rows: no mod catalogue offers them here.
    ovl_look_posted_reset(nullptr);

    for (const TarnwheelV4::RuntimeConfig::WarmCdRoute& r : v.warm_cd_routes) {
        cdrom_register_warm_route(r.arm_lba, r.lbas.data(), (int)r.lbas.size(), r.instant_max_per_frame);
        std::printf("tarnwheel: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", r.arm_lba,
                    r.lbas.size(), r.instant_max_per_frame);
    }

    bool pal = false;
    std::string serial;
    if (!s.disc_path_str.empty()) {
        const TarnwheelV4::DiscIdentity id = TarnwheelV4::identify_disc(
            fs::path(s.disc_path_str), expected_serial_for_disc(resolved_disc, v.game_id), v.game_disc_crc,
            v.game_has_disc_crc, false, nullptr);
        pal = id.region == "PAL";
        serial = id.detected_serial;
        if (!id.region.empty())
            std::printf("tarnwheel: disc region %s (serial %s)\n", id.region.c_str(), id.detected_serial.c_str());
    }
    gpu_set_power_on_video_mode(pal ? 1 : 0);
    replay_host_services_set_session(serial.c_str(), s.disc_path_str.c_str(), s.bios_path_str.c_str(),
                                     replays_asked_for(cl) ? 1 : 0);
    replay_pad_capture_set_command_line(cl.replay_path, cl.replay_verdict, cl.replay_fast ? 1 : 0);
    sync_guest_cadence_to_video_standard();
    // The reference text that decides where the translated code may run.
    if (!v.game_config_path.empty())
        arm_text_image_guard(v.text_guard_exe_path, v.text_guard_load_addr, s.disc_path_str);

    // Disc speed: the description's, unless a plug-in chose one.
    {
        int divisor = v.disc_speed == "instant" ? 0 : v.disc_speed == "4x" ? 4 : v.disc_speed == "2x" ? 2 : 1;
        if (g_mod_disc_speed_divisor >= 0)
            divisor = g_mod_disc_speed_divisor;
        cdrom_set_game_speed(divisor);
        if (g_mod_disc_instant_rate >= 1)
            cdrom_set_instant_rate(g_mod_disc_instant_rate);
        else if (v.instant_rate >= 1)
            cdrom_set_instant_rate(v.instant_rate);
        if (divisor != 1)
            std::printf("tarnwheel: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                        cdrom_get_instant_rate());
    }

    if (!g_program_discs.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(s.memcard_dir_str), ec);
        const int lock = psx_program_set_lock_acquire(s.memcard_dir_str.c_str());
        if (lock < 0)
            return refuse_start("program_set_lock", "Memory cards unavailable",
                                "Exclusive access to this game's shared memory cards could not be established. "
                                "Check the saves folder's permissions and try again.");
        if (lock == 0) {
            const uint32_t seq = start_player_message_seq();
            launcher_warning("Already running",
                             "Another program of this game is running from this folder. They share the same "
                             "memory cards, so only one can run at a time.\n\nClose the other one, then start this "
                             "one again.");
            return refuse_start(seq, "already_running", "Already running", "", 1);
        }
    }

    const std::string card1 = psx_path::utf8(v.memcard1_path), card2 = psx_path::utf8(v.memcard2_path);
    const MemcardSlotConfig slots[2] = {{card1.empty() ? nullptr : card1.c_str(), v.memcard1_enabled ? 1 : 0},
                                        {card2.empty() ? nullptr : card2.c_str(), v.memcard2_enabled ? 1 : 0}};
    memcard_init_slots(s.memcard_dir_str.c_str(), slots);

    // Run at exit in reverse order: options first, then the cards.
    std::atexit(flush_cards);
    std::atexit(save_options);
    if (v.game_entry_pc)
        fntrace_set_game_range(v.game_entry_pc, 0);

    if (const int rc = session_window_start(s); rc >= 0)
        return rc;
    // The video settings as the session starts, for the live changes.
    {
        PsxHostVideoSettings start{};
        psx_video_current(&start);
    }
    // The menu's launcher settings go to this session and settings.toml.
    ingame_menu_settings_install(fs::path(TarnwheelV4::exe_dir_from_argv(argv0)));
    // With OpenGL in the game window the in-game menu draws over it.
    ostrel_overlay_setup(s.argv0, v.game_name.c_str(), s.disc_path_str.c_str(), v.ctrl_lock_mode,
                         v.ctrl_lock_device, v.ctrl_locked_mode);
    if (s.net.enabled) {
        if (const int rc = netplay_session_checks(s.net, resolved_disc, v); rc >= 0)
            return rc;
        netplay_install_program_host();
    }
    arm_precision_geometry(s.net.enabled);
    const int rc = session_boot_and_run(s);
    pgxp_session_end();
    return rc;
}
