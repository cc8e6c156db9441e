// Opens SDL2 on first use and fills the function table from it.
#define HOST_SDL_LIB_NO_CALLS
#include "host_sdl_lib.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

HostSdlLib s_lib;
std::atomic<const HostSdlLib *> s_ready{nullptr};
std::mutex s_open_lock;
Uint32 s_init_on_open;
void (*s_before_stop)(void);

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

const HostSdlLib *open_library()
{
    std::lock_guard<std::mutex> hold(s_open_lock);
    if (const HostSdlLib *lib = s_ready.load(std::memory_order_acquire))
        return lib;
    void *h = dlopen(kHostSdlLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        const char *e = dlerror();
        stop_as_the_loader("error while loading shared libraries", e ? e : kHostSdlLibraryName);
    }
#define HOST_SDL_BIND(name)                                                                  \
    s_lib.name = reinterpret_cast<decltype(s_lib.name)>(dlsym(h, #name));                     \
    if (!s_lib.name) {                                                                       \
        char detail[160];                                                                    \
        std::snprintf(detail, sizeof detail, "%s: undefined symbol: %s", program_invocation_name, #name); \
        stop_as_the_loader("symbol lookup error", detail);                                   \
    }
    HOST_SDL_FUNCTIONS(HOST_SDL_BIND)
#undef HOST_SDL_BIND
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

void host_sdl_lib_quit()
{
    {
        std::lock_guard<std::mutex> hold(s_open_lock);
        s_init_on_open = 0;
        if (!s_ready.load(std::memory_order_acquire))
            return;
    }
    s_lib.SDL_Quit();
}
