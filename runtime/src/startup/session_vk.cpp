#include "startup/session_vk.h"

#include <cstdio>

#include "frame/sw_present.h"
#include "frame/vk_window_present.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_state.h"
#include "vk/vk_present.h"
#include "vk/vk_renderer.h"

namespace {
bool s_up;
}

HostSdlWindow* session_vk_open_window(const char* title, int w, int h, bool hidden, int swap_interval)
{
    uint64_t flags = HOST_SDL_WINDOW_RESIZABLE | HOST_SDL_WINDOW_VULKAN;
    if (hidden)
        flags |= HOST_SDL_WINDOW_HIDDEN;
    HostSdlWindow* win = psx_sdl_create_window(title, 0, 0, w, h, flags);
    if (!win) {
        std::printf("tarnwheel: vulkan: no Vulkan window (%s); using the software renderer\n", host_sdl_last_error());
        std::fflush(stdout);
        return nullptr;
    }
    // The images are made at the scale the software table was given.
    const GpuRenderBackend* vk = vk_backend_get();
    vk->set_scale(gr_scale());
    const int filter = gr_texture_filter();
    vk_renderer_set_present_mode(swap_interval);
    vk_renderer_set_cpu_vram(gpu_get_vram_ptr());
    if (!vk_renderer_init_context(win)) {
        std::printf("tarnwheel: vulkan: bring-up failed; using the software renderer\n");
        std::fflush(stdout);
        vk_renderer_shutdown();
        vk_renderer_set_cpu_vram(nullptr);
        host_sdl_destroy_window(win);
        return nullptr;
    }
    // Nothing has run on the console yet: the table starts from the CPU
    // copy as it is.
    gr_set_backend(GR_BACKEND_VULKAN);
    gr_init(gpu_get_vram_ptr());
    gr_set_texture_filter(filter);
    vk_renderer_restage_vram_after_savestate();
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    g_vk_active = true;
    g_vk_window_present = true;
    s_up = true;
    vk_renderer_present_blank();
    std::printf("tarnwheel: Vulkan presents in the game window\n");
    std::fflush(stdout);
    return win;
}

void session_vk_stop(void)
{
    g_vk_window_present = false;
    if (!s_up)
        return;
    s_up = false;
    g_vk_active = false;
    if (vk_renderer_hung())
        return;
    if (gr_backend() == GR_BACKEND_VULKAN)
        gr_set_backend(GR_BACKEND_SOFTWARE);
    vk_renderer_shutdown();
    vk_renderer_set_cpu_vram(nullptr);
}
