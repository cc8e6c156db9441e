#include "startup/session_relaunch.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/host_sampler.h"
#include "diagnostics/stderr_async.h"
#include "frame/host_pause.h"
#include "frame/self_relaunch.h"
#include "machine/psx_guest_console.h"
#include "startup/command_line.h"
#include "states/disc_tray.h"
#include "psx_start_from.h"

namespace {

void before_exec()
{
    // A sample signal still pending would reach the new image before it
    // has a handler, and end it.
    host_sampler_stop();
    freeze_heartbeat_before_exec();
    psx_program_set_lock_release();
    std::fflush(nullptr);
    psx_stderr_async_shutdown();
}

int failed()
{
    std::fprintf(stderr, "tarnwheel: relaunch failed (%s)\n", std::strerror(errno));
    std::fflush(stderr);
    return 1;
}

}  // namespace

void session_relaunch_register(void)
{
    psx_relaunch_set_drop_rule(start_command_line_relaunch_drop);
    psx_relaunch_set_before_exec(before_exec);
}

int session_relaunch_after_shutdown(int how, const std::string& session_disc)
{
    int argc = 0;
    char** argv = nullptr;
    psx_host_menu_args(&argc, &argv);
    if (how == HOST_MENU_EXIT_LAUNCHER) {
        // The launcher offers the start-from choice again.
        psx_start_from_clear();
        const char* extra[] = {"--launcher"};
        psx_relaunch_self_with(argc, argv, extra, 1);
        return failed();
    }
    if (how != HOST_MENU_EXIT_RELAUNCH)
        return 0;
    std::fprintf(stderr, "tarnwheel: relaunching\n");
    // Into the game again means from power-on: the state or replay the
    // session started from is not loaded a second time.
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_REPLAY_FILE");
    std::string disc = session_disc;
    const int mounted = psx_disc_tray_mounted_disc();
    if (const char* p = mounted > 0 ? psx_disc_tray_disc_path(mounted) : nullptr; p && *p)
        disc = p;
    std::vector<const char*> extra = {"--no-launcher"};
    if (!disc.empty()) {
        extra.push_back("--disc");
        extra.push_back(disc.c_str());
    }
    psx_relaunch_self_with(argc, argv, extra.data(), (int)extra.size());
    return failed();
}
