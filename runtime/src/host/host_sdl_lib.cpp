// Opens SDL2 on first use and fills the function table from it.
#define HOST_SDL_LIB_NO_CALLS
#include "host_sdl_lib.h"
#include "host_platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

HostSdlLib s_lib;
std::atomic<const HostSdlLib *> s_ready{nullptr};
// s_open_lock guards handing the table out (s_ready, s_init_on_open);
// s_map_lock the mapping, which the early thread may hold for a while.
std::mutex s_open_lock, s_map_lock;
Uint32 s_init_on_open;
void (*s_before_stop)(void);
// Mapped and bound (possibly by the early thread) but not yet handed out:
// SDL itself starts on the thread that first asks for the table.
bool s_mapped, s_failed;
char s_fail_what[64], s_fail_detail[320];

// The loader's own words for a library it could not map or a function it
// could not bind, with the same exit status.
// Nothing else of the program runs after it, as at exec.
[[noreturn]] void stop_as_the_loader(const char *what, const char *detail)
{
    std::fflush(stdout);
    if (s_before_stop)
        s_before_stop();
    std::fflush(stderr);
    dprintf(2, "%s: %s: %s\n", program_invocation_name, what, detail);
    _exit(127);
}

// Maps the library and binds every function into s_lib (the caller holds
// s_map_lock). On failure the loader's words are kept, and nothing is bound.
bool map_library()
{
    if (s_mapped)
        return true;
    if (s_failed)
        return false;
    void *h = dlopen(kHostSdlLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        const char *e = dlerror();
        std::snprintf(s_fail_what, sizeof s_fail_what, "%s", "error while loading shared libraries");
        std::snprintf(s_fail_detail, sizeof s_fail_detail, "%s", e ? e : kHostSdlLibraryName);
        s_failed = true;
        return false;
    }
#define HOST_SDL_BIND(name)                                                                  \
    s_lib.name = reinterpret_cast<decltype(s_lib.name)>(dlsym(h, #name));                     \
    if (!s_lib.name) {                                                                       \
        std::snprintf(s_fail_what, sizeof s_fail_what, "%s", "symbol lookup error");         \
        std::snprintf(s_fail_detail, sizeof s_fail_detail, "%s: undefined symbol: %s", program_invocation_name, #name); \
        s_failed = true;                                                                     \
        return false;                                                                        \
    }
    HOST_SDL_FUNCTIONS(HOST_SDL_BIND)
#undef HOST_SDL_BIND
    s_mapped = true;
    return true;
}

const HostSdlLib *open_library()
{
    std::lock_guard<std::mutex> hold(s_open_lock);
    if (const HostSdlLib *lib = s_ready.load(std::memory_order_acquire))
        return lib;
    bool mapped;
    {
        std::lock_guard<std::mutex> map(s_map_lock);
        mapped = map_library();
    }
    if (!mapped)
        stop_as_the_loader(s_fail_what, s_fail_detail);
    s_ready.store(&s_lib, std::memory_order_release);
    if (s_init_on_open)
        (void)s_lib.SDL_Init(s_init_on_open);
    return &s_lib;
}

}  // namespace

const HostSdlLib *host_sdl_lib()
{
    if (const HostSdlLib *lib = s_ready.load(std::memory_order_acquire))
        return lib;
    return open_library();
}

void host_sdl_lib_set_before_stop(void (*fn)(void)) { s_before_stop = fn; }

void host_sdl_lib_map_early()
{
    try {
        std::thread([] {
            void* signal_stack = host_thread_signal_stack_take();
            {
                std::lock_guard<std::mutex> hold(s_map_lock);
                (void)map_library();
            }
            host_thread_signal_stack_release(signal_stack);
        }).detach();
    } catch (...) {
        // No thread: the first use maps it, as without this call.
    }
}

bool host_sdl_lib_loaded() { return s_ready.load(std::memory_order_acquire) != nullptr; }

int host_sdl_lib_init_on_open(Uint32 sdl_flags)
{
    {
        std::lock_guard<std::mutex> hold(s_open_lock);
        if (!s_ready.load(std::memory_order_acquire)) {
            s_init_on_open |= sdl_flags;
            return 0;
        }
    }
    return s_lib.SDL_Init(sdl_flags);
}

// SDL stops and is closed again: the library stays mapped, but parts asked
// for first use after this wait for the next call that needs SDL, as they
// did before it was first opened.
void host_sdl_lib_quit()
{
    {
        std::lock_guard<std::mutex> hold(s_open_lock);
        s_init_on_open = 0;
        if (!s_ready.load(std::memory_order_acquire))
            return;
        s_ready.store(nullptr, std::memory_order_release);
    }
    s_lib.SDL_Quit();
}
