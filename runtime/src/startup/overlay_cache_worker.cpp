#include "startup/overlay_cache_worker.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "dynamic/code_provider.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_history.h"
#include "dynamic/overlay_loader.h"
#include "frame/psx_window_icon.h"
#include "host/host_launch_timing.h"
#include "startup/overlay_capture_path.h"
#include "startup/start_refuse.h"

namespace fs = std::filesystem;

namespace {

void worker_body(const StartValues& v, const std::string& argv0)
{
    TarnwheelV4::HostLaunchTimingScope scope(TarnwheelV4::HOST_LAUNCH_OVERLAY_WORKER);
    const fs::path exe_dir = exe_dir_from_argv0(argv0.c_str());
    std::string store = resolve_overlay_capture_path(v.deferred_overlay_project_root, exe_dir, v.game_id).string();
    if (!overlay_capture_set_path(store.c_str())) {
        store = (exe_dir / "overlay_captures.json").string();
        if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("tarnwheel: additive overlay capture store = %s (+ .d history)\n", store.c_str());
    std::fflush(stdout);
    // The history's copies go to a folder of the project, made here.
    std::string history_dir;
    if (v.deferred_overlay_capture_history && !v.deferred_overlay_capture_persist_dir.empty()) {
        const fs::path dir = v.deferred_overlay_project_root / v.deferred_overlay_capture_persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            std::fprintf(stderr, "tarnwheel: cannot create overlay capture history %s: %s\n", dir.string().c_str(),
                         ec.message().c_str());
        else
            history_dir = dir.string();
    }
    overlay_capture_configure_history(v.deferred_overlay_capture_history ? 1 : 0,
                                      history_dir.empty() ? nullptr : history_dir.c_str(), v.game_id.c_str());
    // The library cache beside the program, scanned before any guest code runs.
    overlay_loader_init((exe_dir / "cache").string().c_str(), v.game_id.c_str(), v.deferred_overlay_config_hash);
    for (const uint32_t addr : v.deferred_overlay_native_block)
        overlay_loader_native_block_add(addr);
    if (const size_t n = v.deferred_overlay_native_block.size())
        std::printf("tarnwheel: overlay native blocklist seeded with %zu entr%s\n", n, n == 1 ? "y" : "ies");
    overlay_autocapture_set_enabled(0);
    code_provider_init(v.deferred_overlay_backend.empty() ? nullptr : v.deferred_overlay_backend.c_str(), 0);
    scope.success();
}

}  // namespace

void overlay_cache_worker_start(OverlayCacheWorker& w, const StartValues& v, const char* argv0)
{
    w.error = nullptr;
    if (!v.deferred_overlay_cache) return;
    const std::string a = argv0 ? argv0 : "";
    w.thread = std::thread([&w, &v, a] {
        try {
            worker_body(v, a);
        } catch (...) {
            w.error = std::current_exception();
        }
    });
}

void overlay_cache_worker_join(OverlayCacheWorker& w)
{
    if (w.thread.joinable()) w.thread.join();
}

int overlay_cache_worker_join_for_session(OverlayCacheWorker& w)
{
    if (!w.thread.joinable()) return -1;
    TarnwheelV4::HostLaunchTimingScope scope(TarnwheelV4::HOST_LAUNCH_OVERLAY_JOIN);
    w.thread.join();
    if (!w.error) {
        scope.success();
        return -1;
    }
    std::string text = "unknown failure";
    try {
        std::rethrow_exception(w.error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "tarnwheel: overlay cache init failed: %s\n", text.c_str());
    const std::string message =
        "The cache of compiled game code could not be prepared, so the game cannot start.\n\n" + text;
    return refuse_start("overlay_cache", "Game could not start", message.c_str());
}
