#pragma once
// The OpenGL side of the headset bridge: the per-eye copy of the shown
// stereo pair into a swapchain image, and the colour conversion it uses
// when the image is linear or a post gamma applies (gl_xr.cpp).
#include <cstdint>

extern "C" {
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
