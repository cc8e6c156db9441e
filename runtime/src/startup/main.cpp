// Program entry: every start-up step in a fixed order on the main thread,
// then the hand-over to the session. Each early end returns its exit code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "frame/host_events.h"
#include "frame/host_pause.h"
#include "diagnostics/stderr_async.h"
#include "dispatch/bios_phase_report.h"
#include "host_sdl.h"
#include "machine/psx_crash.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "gl/gl_renderer.h"
#include "netplay/host_facts.h"
#include "startup/bios_choice.h"
#include "startup/boot_timing.h"
#include "startup/command_line.h"
#include "startup/disc_choice.h"
#include "startup/game_config_startup.h"
#include "startup/launcher_disc_check.h"
#include "startup/launcher_game_info.h"
#include "startup/launcher_handoff.h"
#include "input/controller_map.h"
#include "launcher_i18n.h"
#include "launcher_theme.h"
#include "startup/legacy_environment.h"
#include "startup/overlay_cache_worker.h"
#include "startup/player_switches.h"
#include "startup/regional_launch.h"
#include "startup/session_entry.h"
#include "startup/settings_startup.h"
#include "morvane_disc.h"
#include "xlate/text_xlate.h"
#include "startup/start_refuse.h"
#include "startup/start_values.h"

namespace fs = std::filesystem;

#ifndef PSX_VERSION_TEXT
#define PSX_VERSION_TEXT "0.0.0"
#endif
#ifndef PSX_BUILD_IDENTITY
#define PSX_BUILD_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif

int g_main_argc = 0;
char** g_main_argv = nullptr;

namespace {

OverlayCacheWorker* s_worker = nullptr;
std::string s_regional_game;

void join_worker_before_handoff()
{
    if (s_worker) overlay_cache_worker_join(*s_worker);
}

bool word_given(int argc, char** argv, const char* w)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], w) == 0) return true;
    return false;
}

// A retired variable stops every process, even before the command line.
int legacy_environment_exit(int argc, char** argv, const char* text)
{
    const bool headless = word_given(argc, argv, "--headless") || word_given(argc, argv, "--headless-opengl") ||
                          start_env_counts("PSX_HEADLESS");
    const bool hidden = word_given(argc, argv, "--hidden-window") || start_env_counts("PSX_HIDDEN_WINDOW");
    start_set_unattended(headless || hidden);
    launcher_warning("Deprecated PGXP method", text);
    return 1;
}

void warning_hook(const char* title, const char* text) { launcher_warning(title, text); }

// For the modes whose answer is what they print: an answer that never
// reached standard output (a full disk, a closed pipe) is not a success.
int answered(int rc)
{
    // A line-buffered write that failed already left its errno here.
    int err = errno;
    if (std::fflush(stdout) != 0)
        err = errno;
    else if (!std::ferror(stdout))
        return rc;
    std::fprintf(stderr, "tarnwheel: cannot write the answer to standard output: %s\n",
                 err ? std::strerror(err) : "write failed");
    std::fflush(stderr);
    return rc ? rc : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The game's own command (disc preparation) comes before everything.
    if (const int rc = psx_title_command(argc, argv); rc >= 0) return rc;
    g_main_argc = argc;
    g_main_argv = argv;
    psx_host_menu_set_args(argc, argv);
    // Before the regional hand-off, so a retired variable stops every
    // build, also one that would pass the disc on.
    try {
        TarnwheelV4::precision::validate_legacy_environment();
    } catch (const std::logic_error& e) {
        return legacy_environment_exit(argc, argv, e.what());
    }
    // The regional catalogue routes the disc before the rest: a disc of
    // another build starts that build and this process ends.
    if (const int rc = TarnwheelV4::regional::startup(argc, argv); rc >= 0) return answered(rc);

    static char out_buf[512], err_buf[512];
    std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
    std::fprintf(stderr, "tarnwheel: main() entered\n");
    psx_stderr_async_init();
    // A stop for want of SDL writes its line to the real stderr.
    host_sdl_set_before_stop(psx_stderr_async_shutdown);
    std::fprintf(stderr, "tarnwheel: execution=%s identity=%s\n", "ENHANCED", PSX_BUILD_IDENTITY);
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");

    psx_crash_trace_install_handlers();
    bios_phase_report_install();
    launcher_boot_timing_mark("host:crash_handlers");

    StartCommandLine cl;
    start_command_line_parse(argc, argv, cl);
    if (cl.capture_vulkan_refused) {
        std::fprintf(stderr, "tarnwheel: unattended Vulkan capture is unavailable; select software or OpenGL\n");
        return 2;
    }
    if (cl.audit_mod_plugins)
        return answered(TarnwheelV4::mod_plugin_audit_report(cl.audit_mod_plugin_roots));
    if (cl.help) {
        std::printf("tarnwheel %s\n%s", PSX_VERSION_TEXT, start_command_line_help());
        return answered(0);
    }
    if (!cl.refused.empty()) {
        start_set_unattended(true);
        return refuse_start(start_player_message_seq(), "command_line", "Command line not understood",
                            cl.refused.c_str(), 2);
    }
    start_set_interactive(start_is_interactive(cl, false));
    if (start_env_counts("PSX_HIDDEN_WINDOW")) {
        cl.hidden_window = 1;
        cl.force_no_launcher = true;
    }
    start_set_unattended(cl.headless || cl.hidden_window);
    psx_crash_trace_set_headless(cl.headless);

    PsxStartupHooks hooks = {};
    hooks.show_warning = warning_hook;
    hooks.gl_renderer_set_texture_window_batching = gl_renderer_set_texture_window_batching;
    psx_startup_set_hooks(&hooks);

    if (!TarnwheelV4::regional::profiles.empty()) {
        namespace regional = TarnwheelV4::regional;
        if (!cl.disc_override_path && !regional::selected_disc.empty())
            cl.disc_override_path = &regional::selected_disc;
        // Each regional build reads the game description beside it.
        if (!cl.game_config_path) {
            std::error_code ec;
            const fs::path own = regional::self.parent_path() / "game.toml";
            if (!fs::is_regular_file(own, ec)) {
                std::fprintf(stderr, "Missing regional backend game.toml\n");
                return 1;
            }
            s_regional_game = own.string();
            cl.game_config_path = &s_regional_game;
        }
    }

    StartValues v;
    if (const int rc = game_config_startup(argv[0], cl.game_config_path, v); rc >= 0) return rc;
    // What the description offers the launcher, the game menu and the disc
    // checks, for the whole process.
    g_disc_metadata_roster = v.disc_roster;
    g_disc_serials = v.disc_serials;
    g_program_discs = v.program_discs;
    g_launcher_vulkan_available = v.vulkan_offered;
    g_offer_render_pipeline = v.offer_render_pipeline;
    g_launcher_quick_controls = v.launcher_quick_controls;
    bios_choice_set_openbios_allowed(v.openbios);
    launcher_boot_timing_mark("host:game_config_done");
    // The launcher's game theme overrides and interface language, once, from
    // beside the program (the in-game menu reads the same language).
    {
        const fs::path dir = fs::path(exe_dir_from_argv(argv[0]));
        (void)launcher_theme_load_game_overrides((dir / "assets" / "theme_game.ini").string().c_str());
        launcher_i18n_load((dir / "ui_language.txt").string().c_str());
    }
    if (const int rc = settings_startup(argv[0], cl, v); rc >= 0) return rc;
    text_xlate_set_language(v.resolved_language.c_str());
    // The mods folder beside the executable; without it mods are off.
    {
        std::error_code ec;
        const fs::path self = fs::absolute(fs::path(argv[0]), ec);
        std::string why;
        if (!TarnwheelV4::mod_runtime_initialize(self.parent_path() / "mods", v.game_id, v.game_entry_pc,
                                                 v.text_guard_exe_path, &why))
            std::fprintf(stderr, "tarnwheel: mods unavailable: %s\n", why.c_str());
    }

    launcher_boot_timing_mark("host:pre_overlay_worker");
    OverlayCacheWorker worker;
    overlay_cache_worker_start(worker, v, argv[0]);
    s_worker = &worker;
    launcher_handoff_set_before_regional(join_worker_before_handoff);

    if (cl.cli_launcher_disc_check) {
        overlay_cache_worker_join(worker);
        return answered(launcher_disc_check_run(cl, v, argv[0]));
    }

    // Game mode: a disc ready skips the launcher, and a run without the
    // launcher starts fullscreen.
    {
        const PsxGameModeEnv env = psx_game_mode_env_from_process(cl.cli_game_mode);
        const char* why = "";
        if (psx_game_mode_detect(&env, &why) && !cl.headless && !cl.hidden_window) {
            std::error_code ec;
            const bool disc_ready =
                cl.disc_override_path || (!v.resolved_disc.empty() && std::filesystem::exists(v.resolved_disc, ec));
            if (disc_ready && !cl.force_launcher) cl.force_no_launcher = true;
            if (cl.force_no_launcher) g_fullscreen = 1;
            std::printf("tarnwheel: game mode (%s): fullscreen, %s\n", why,
                        cl.force_no_launcher ? "no launcher" : "launcher first (no disc set up yet)");
            std::fflush(stdout);
        }
    }

    // The player settings store, for the launcher's pages and the in-game menu.
    launcher_settings_store_configure(v, fs::path(exe_dir_from_argv(argv[0])));
    if (launcher_handoff_wanted(cl, v)) {
        const int rc = launcher_handoff_run(cl, v, argv[0]);
        if (rc >= 0) {
            overlay_cache_worker_join(worker);
            return rc;
        }
    }
    if (const int rc = overlay_cache_worker_join_for_session(worker); rc >= 0) return rc;
    return session_entry(cl, v, argv[0]);
}
