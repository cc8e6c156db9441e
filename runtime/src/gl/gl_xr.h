#pragma once
// The OpenGL side of the headset bridge: the per-eye copy of the shown
// stereo pair into a swapchain image, and the colour conversion it uses
// when the image is linear or a post gamma applies (gl_xr.cpp).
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
}
