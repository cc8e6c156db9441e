#pragma once
// The geometry output: presentation triangles (with their materials) that
// the game-specific display-rate code builds are rendered into an output
// image at the renderer scale, sampling versioned snapshots of VRAM; a
// provider callback decides, frame by frame, whether that image is shown
// instead of the VRAM display area. Main thread. Every operation answers 0
// (or does nothing) rather than waiting.
#include <cstddef>
#include <cstdint>

#include "psx_presentation.h"
#include "vk/vk_api.h"

extern "C" {
// Shows the output image (1) or not (0) for the display area x, y, w, h;
// crop = x, y, w, h inside the output image. repeated: the area equals the
// previous presentation's.
typedef int (*PsxPresentationProvider)(void* user, int x, int y, int w, int h, int repeated, int crop[4]);

// Stores both and invalidates the output.
void vk_geometry_set_provider(PsxPresentationProvider provider, void* user);
// The output is stale (version 0, not ready) and the display area unknown.
void vk_geometry_invalidate(void);
// The output version (0 none or being rendered).
uint64_t vk_geometry_output_version(void);
// A copy of VRAM as it is now (pending drawing flushed) into a free
// snapshot texture with one reference: its id, 0 when none is free.
uint64_t vk_geometry_snapshot(void);
// 1 after adding a reference to a live snapshot; 0 for an unknown id, 0, or
// a count that cannot grow. Release drops one reference.
int vk_geometry_retain(uint64_t version);
void vk_geometry_release(uint64_t version);
// 1 when the render was submitted (0: invalid triangles or materials, a
// render still running, no resources, a missing pipeline).
int vk_geometry_render(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
                       uint32_t materials);
// 1 when the output of that version can be shown now.
int vk_geometry_output_ready(uint64_t version);
// Readiness asked for version from is answered for version to while to is
// the current output.
void vk_renderer_geometry_alias(uint64_t from, uint64_t to);
// 0 not ready or no fence; 1 the last render already finished; 2 it
// finished within timeout_ns; 0 on time-out.
int vk_renderer_geometry_wait(uint64_t timeout_ns);
// The native rectangle of the output as w x h RGBA8 pixels (the top-left
// texel of each scale block); 1 when read.
int vk_geometry_read_rgba(uint8_t* out, size_t capacity, int x, int y, int w, int h);
// 1 when the output image is to be presented instead of the VRAM display
// area x, y, w, h: crop, image, view and its tracked layout are set.
int vk_geometry_source(int x, int y, int w, int h, int force_4_3, int crop[4], VkImage* image, VkImageView* view,
                       VkImageLayout** layout);
// The output image, its view, tracked layout and scale; 0 when none.
int vk_geometry_output_image(VkImage* image, VkImageView* view, VkImageLayout** layout, int* scale);
// The crop of the display area dx, dy, w, h the provider would show, once
// the output's last render finished (waiting at most 2 ms); 1 with crop.
int vk_geometry_cover_crop(int dx, int dy, int w, int h, int crop[4]);
// Releases everything (renderer shutdown); safe twice.
void vk_geometry_shutdown(void);
}

namespace vkr {

// An image with its memory, view and tracked layout.
struct VkGeometryImage {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    VkImageLayout layout;
};

// Where a render goes: colour and depth-stencil images, the framebuffer
// of the VRAM render pass over them, the vertex buffer and its mapping
// (untextured vertices from 0, textured from max_vertices x 24 bytes), and
// whether pipelines are only looked up, never made (other threads), and
// the scale the images were made at.
struct VkGeomTarget {
    VkGeometryImage *color, *stencil;
    VkFramebuffer framebuffer;
    VkBuffer vertices;
    unsigned char* mapped;
    uint32_t max_vertices;
    int lookup_only;
    int scale;
};

// An image of 1024 x scale by 512 x scale; 1 when made.
int create_geometry_image(VkGeometryImage* g, VkFormat format, int scale, VkImageUsageFlags usage,
                          VkImageAspectFlags aspect);
void destroy_geometry_image(VkGeometryImage* g);
// 1 when every triangle and material is valid for the target and every
// pipeline the record uses exists; any_mask_check is set.
int geometry_validate(const VkGeomTarget& t, const PsxPresentationTriangle* tri, uint32_t count,
                      const PsxPresentationMaterial* mat, uint32_t materials, int* any_mask_check);
// Clears the target and draws the triangles into it (outside a render
// pass; the colour image ends in shader-read layout).
void geometry_record(VkCommandBuffer cb, const VkGeomTarget& t, const PsxPresentationTriangle* tri, uint32_t count,
                     const PsxPresentationMaterial* mat, int any_mask_check);

// The sampler thread's own render and output version, used in place of
// the main ones while on_thread answers 1 (installed by the sampler's
// ring; null: none).
struct GeometryThreadHooks {
    int (*on_thread)(void);
    int (*render)(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
                  uint32_t materials);
    uint64_t (*output_version)(void);
};
void geometry_set_thread_hooks(const GeometryThreadHooks* hooks);

}  // namespace vkr
