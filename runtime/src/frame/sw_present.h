#pragma once
// The software presenter: CPU-built ARGB images shown through an SDL 2D
// renderer with a streaming texture, a letterboxed logical size that keeps
// the display aspect, and the staging buffer every CPU-built image uses.
#include <cstddef>
#include <cstdint>

#include "frame/present_surface.h"
#include "host_sdl.h"

extern "C" {

extern HostSdlTexture* sdl_texture;
extern int sdl_texture_width, sdl_texture_height;
extern uint32_t* sdl_pixel_buf;  // 0xAARRGGBB, grown, never shrunk
extern size_t sdl_pixel_buf_capacity;
extern int g_logical_w;  // the logical height is g_video_scale * 480
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_video_scale;
extern bool g_video_aa;
extern HostSdlRect s_sw_hold_src, s_sw_hold_dst;
extern int s_sw_hold_valid;
extern bool g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int g_ws_native_wide;  // native-wide presentation wanted

bool ensure_sdl_pixel_buf_capacity(size_t pixels);
int ensure_sdl_present_texture(int min_width, int min_height);
int ensure_sw_sdl_present(void);
// Shows the staged image (src_w x src_h, rows src_w wide) of sdl_pixel_buf.
void software_present_frame(int src_w, int src_h, bool pin_43, uint32_t present_h, bool depth24_frame);
// One opaque black frame (a display that is switched off).
void software_present_blank(void);
// The last presented picture again (black without one), with the overlays:
// what a hold loop shows. While neither the picture nor the overlays nor
// the window's size change, it is presented without being drawn again.
void software_present_hold(void);
// Called after every present of the game window, software or OpenGL
// (tests; null removes it).
void sw_present_set_observer(void (*observer)(void));
// Tells the observer of a present made outside this unit.
void sw_present_note_observer(void);
void software_present_with_telemetry(HostSdlRenderer* renderer);
// Netplay makes the CPU raster authoritative; never in this build.
bool netplay_cpu_auth_gpu(void);

// Once a frame: with the adaptive view on, the display aspect follows the
// window's shape (each picture's half for a local pair side by side), up
// to the adaptive limit and, with native wide, to what the widened
// surface can fill.
void update_adaptive_widescreen(void);
// What keeps the GTE's projection in step with the display aspect: the
// session registers it (null removes it); run after every aspect change
// here and once a host frame.
void sw_present_set_projection_refresh(void (*refresh)(void));
void sw_present_refresh_projection(void);
// The presenter's logical size and the OpenGL and Vulkan renderers'
// display aspect follow g_video_aspect_num:den (nothing before the
// presenter exists: it takes the aspect when it is made).
void sw_present_apply_display_aspect(void);
int aspect_gcd(int a, int b);
int64_t aspect_gcd64(int64_t a, int64_t b);

// Releases the texture, renderer and staging buffer (the window stays).
void sw_present_shutdown(void);
}
