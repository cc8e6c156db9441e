#include "startup/session_vk.h"

#include <cstdio>

#include "gpu/gpu.h"
#include "host_sdl.h"
#include "vk/vk_renderer.h"

int session_vk_probe(const char* title, int w, int h, bool hidden, int swap_interval)
{
    uint64_t flags = HOST_SDL_WINDOW_RESIZABLE | HOST_SDL_WINDOW_VULKAN;
    if (hidden)
        flags |= HOST_SDL_WINDOW_HIDDEN;
    HostSdlWindow* win = psx_sdl_create_window(title, 0, 0, w, h, flags);
    if (!win) {
        std::printf("tarnwheel: vulkan: no Vulkan window (%s); using the software renderer\n", host_sdl_last_error());
        std::fflush(stdout);
        return 0;
    }
    vk_renderer_set_present_mode(swap_interval);
    vk_renderer_set_cpu_vram(gpu_get_vram_ptr());
    const int ok = vk_renderer_init_context(win);
    if (ok) {
        vk_renderer_present_blank();
        std::printf("tarnwheel: vulkan: no Vulkan presentation in this build; the software renderer presents\n");
    } else {
        std::printf("tarnwheel: vulkan: bring-up failed; using the software renderer\n");
    }
    std::fflush(stdout);
    vk_renderer_shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    host_sdl_destroy_window(win);
    return ok;
}
