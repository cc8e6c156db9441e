#include "frame/vk_window_present.h"

#include <cstdio>
#include <string>
#include <vector>

#include "frame/present_surface.h"
#include "gpu/gpu_render_backend.h"
#include "input/input_gate.h"
#include "vk/vk_present.h"
#include "vk/vk_renderer.h"

extern "C" {
bool g_vk_window_present;
}

namespace {

// What the last frame was, so a hold presents it again.
enum LastKind { LAST_NONE, LAST_VRAM, LAST_CPU };
LastKind s_last = LAST_NONE;
int s_last_x, s_last_y, s_last_w, s_last_h, s_last_linear;
std::vector<uint32_t> s_last_cpu;
int s_last_cpu_w, s_last_cpu_h;
int s_fallbacks;
HostSdlWindow* s_hung_window;

// The device stopped answering: the software table draws from here on
// (the CPU copy of VRAM is all the session still has), and a plain window
// takes the Vulkan one's place for the software presenter. The hung
// device and its window (hidden) are left as they are: tearing them down
// would wait on the device.
void fall_back()
{
    ++s_fallbacks;
    g_vk_window_present = false;
    std::printf("tarnwheel: vulkan: the device hung; the software presenter takes the game window\n");
    std::fflush(stdout);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    if (!sdl_window)
        return;
    int w = 640, h = 480;
    (void)host_sdl_window_size(sdl_window, &w, &h);
    const std::string title = host_sdl_window_title(sdl_window) ? host_sdl_window_title(sdl_window) : "";
    HostSdlWindow* win =
        psx_sdl_create_window(title.c_str(), 0, 0, w, h, HOST_SDL_WINDOW_RESIZABLE | HOST_SDL_WINDOW_OPENGL);
    if (!win)
        win = psx_sdl_create_window(title.c_str(), 0, 0, w, h, HOST_SDL_WINDOW_RESIZABLE);
    if (!win) {
        std::printf("tarnwheel: no window for the software presenter: %s\n", host_sdl_last_error());
        std::fflush(stdout);
        return;
    }
    host_sdl_hide_window(sdl_window);
    s_hung_window = sdl_window;
    sdl_window = win;
    input_set_game_window(win);
}

// After a present that did not happen: 1 when Vulkan still presents.
int check_hung()
{
    if (!vk_renderer_hung())
        return 1;
    fall_back();
    return 0;
}

}  // namespace

extern "C" {

int vk_window_present_frame(const GpuDisplayInfo* di, const uint32_t* staged24, uint32_t present_w,
                            uint32_t present_h, int linear)
{
    if (!g_vk_window_present)
        return 0;
    if (di->depth24) {
        s_last_cpu.assign(staged24, staged24 + (size_t)present_w * present_h);
        s_last_cpu_w = (int)present_w;
        s_last_cpu_h = (int)present_h;
        s_last = LAST_CPU;
        (void)vk_renderer_present_cpu(staged24, (int)present_w, (int)present_h, 0, 1);
    } else {
        s_last_x = (int)di->display_x;
        s_last_y = (int)di->display_y;
        s_last_w = (int)di->width;
        s_last_h = (int)di->height;
        s_last_linear = linear ? 1 : 0;
        s_last = LAST_VRAM;
        (void)vk_renderer_present_vram(s_last_x, s_last_y, s_last_w, s_last_h, s_last_linear, 1);
    }
    // A present refused for another reason (a swapchain being made again)
    // still leaves the window to Vulkan.
    return check_hung();
}

int vk_window_present_blank(void)
{
    if (!g_vk_window_present)
        return 0;
    s_last = LAST_NONE;
    vk_renderer_present_blank();
    return check_hung();
}

int vk_window_present_hold(void)
{
    if (!g_vk_window_present)
        return 0;
    if (s_last == LAST_VRAM)
        (void)vk_renderer_present_vram(s_last_x, s_last_y, s_last_w, s_last_h, s_last_linear, 1);
    else if (s_last == LAST_CPU)
        (void)vk_renderer_present_cpu(s_last_cpu.data(), s_last_cpu_w, s_last_cpu_h, 0, 1);
    else
        vk_renderer_present_blank();
    return check_hung();
}

int vk_window_fallbacks(void) { return s_fallbacks; }

HostSdlWindow* vk_window_take_hung_window(void)
{
    HostSdlWindow* w = s_hung_window;
    s_hung_window = nullptr;
    return w;
}
}
