#pragma once
// The Vulkan presenter: one swapchain image per presented host frame,
// the picture letterboxed to the display aspect (present pass, or a blit
// when the pass is unavailable), the overlays composed over it, then
// submitted and presented inline or by the present thread. Every wait for
// a frame fence or a swapchain image is bounded (1 s); past it the renderer
// reports the device as hung and presents nothing more, so the session can
// fall back to the software presenter. Main thread.
#include <cstdint>

extern "C" {

// A non-positive num or den means 4:3.
void vk_renderer_set_display_aspect(int num, int den);
// Tick deadline of the next present (0 = none).
void vk_renderer_set_present_target(uint64_t qpc_deadline);
// The display area (disp_x, disp_y, w, h) of VRAM; 1 when a picture was
// submitted, 0 when nothing was presented (not ready, hung, no image).
int vk_renderer_present_vram(int disp_x, int disp_y, int w, int h, int linear, int force_4_3);
// Rows disp_y .. disp_y + disp_h of the native-wide target whose base x is
// disp_x, widened by the wide width's ratio to the native one; 1 when
// presented, 0 when there is no such target (the caller presents VRAM) or
// nothing was presented.
int vk_renderer_present_wide(int disp_x, int disp_y, int disp_h, int linear);
// A packed 32-bit image (bytes B, G, R, A); 1 when presented.
int vk_renderer_present_cpu(const uint32_t* pixels, int src_w, int src_h, int linear, int force_4_3);
// The display aspect in force (any thread).
int vk_display_aspect_num(void);
int vk_display_aspect_den(void);
// 1 when the last VRAM present showed the geometry output; the output
// version it showed, and the current one.
int vk_renderer_last_present_generated(void);
uint64_t vk_renderer_last_generated_version(void);
uint64_t vk_renderer_geometry_output(void);
// Between guest frames: the geometry output presented again as the last
// VRAM present showed it, when its version is still `version`; 1 when a
// present was submitted.
int vk_renderer_present_geometry_extra(uint64_t version);
// 1 once a frame fence or an image acquire did not finish within 1 s.
int vk_renderer_hung(void);
// Presents submitted since start (inline or queued).
uint64_t vk_renderer_presents_submitted(void);
}

namespace vkr {
// Destination rectangle of an aw:ah picture centred in sw x sh, integer
// arithmetic as a blit's pair of offsets.
void letterbox(int sw, int sh, int aw, int ah, int off[4]);
// The CPU image's cache; released at renderer shutdown.
void present_cpu_destroy(void);
// Forgets the hung state and counters (renderer teardown).
void present_reset(void);
}  // namespace vkr
