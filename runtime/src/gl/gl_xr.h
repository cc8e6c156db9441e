#pragma once
// The OpenGL side of the headset bridge: the per-eye copy of the shown
// stereo pair into a swapchain image, the copy of the window's picture for
// the native-surface mode, and the colour conversion both use when the
// image is linear or a post gamma applies (gl_xr.cpp).
#include <cstdint>

// A mod's floating surface as the bridge places it in one eye: its image
// and six clip-space vertices of x, y, z, w, u, v.
struct GlXrSurfaceDraw {
    const uint8_t* rgba;
    int width_px, height_px;
    float vertices[36];
};
// The bridge's surfaces (id 0 and 1) for an eye: -1 none with that id, 0
// it exists but is not seen by this eye, 1 placed (out filled).
typedef int (*GlXrSurfaceSource)(uint32_t eye, uint32_t id, GlXrSurfaceDraw* out);

extern "C" {
void gl_xr_set_surface_source(GlXrSurfaceSource source);
// Composites the surfaces over the shown pair's eye: 1 when done (or there
// are none), 0 when the program cannot be had.
int openxr_surface_draw(uint32_t eye);
// The swapchain format of the frame being ended (GL_SRGB8_ALPHA8 means
// the image encodes sRGB itself).
void gl_xr_set_swapchain_format(int64_t format);
// The bridge's copy callback: the shown pair's eye into texture (w x h);
// 1 when the copy was made.
int gl_openxr_copy_eye(uint32_t eye, uint32_t texture, int w, int h);
// Draws source over the bound draw framebuffer's (0, 0, w, h): flipped
// vertically when flip, each channel raised to 1/gamma when gamma is not
// 1, then decoded from sRGB to linear light when linear. 0 when the
// program cannot be had.
int openxr_color_draw(uint32_t source, int w, int h, int flip, float gamma, int linear);

// The game picture's rectangle in the window (GL's pixels, rows from the
// bottom) as the presenter drew it into a drawable of ww x wh; a new one is
// pending until cleared.
void gl_xr_native_note_picture(int x, int y, int w, int h, int ww, int wh);
// 1 with rect and the drawable's size filled while a picture is pending.
int gl_xr_native_pending(int rect[4], int drawable[2]);
void gl_xr_native_clear_pending(void);
// What the swap calls before the overlays are drawn, while one is set: the
// native-surface mode's present.
void gl_xr_set_native_present(void (*present)(void));
void gl_xr_native_present(void);
// The bridge's copy callback for the native-surface mode: the recorded
// picture of the window (the present thread's frame while it presents)
// into texture (w x h); 1 when the copy was made.
int openxr_copy_native(uint32_t eye, uint32_t texture, int w, int h);
}
