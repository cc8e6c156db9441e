#pragma once
// HD replacement textures and mod texture banks on the GL renderer
// (gl_hd.cpp): a cache of GL textures made from replacement images, keyed
// by (cache key, generation), bounded by PSX_HD_GL_CACHE_MIB and 4096
// entries, evicting the least recently used; and 16-bit bank images as
// textures selected as the texel source of the following textured draws.
#include <cstddef>
#include <cstdint>

#include "gl/gl_api.h"
#include "texture/gpu_hd_textures.h"

GLuint hd_gl_texture(const GpuHdTextureImage* image);
int hd_gl_find(uint64_t key, uint64_t generation);
int hd_gl_hint_of(uint64_t key, uint64_t generation);
size_t hd_gl_cache_budget();
// PSX_HD_GL_CACHE_MIB's value in bytes: unset 2048 MiB, else 64..16384.
size_t hd_gl_budget_from_env(const char* mib);
// Bytes and entries cached now.
size_t hd_gl_cache_bytes();
int hd_gl_cache_count();
void hd_gl_release(int with_gl);  // at shutdown

// The bank texture textured draws sample, 0 for VRAM.
GLuint hd_selected_bank(int* live_clut);
// Where bank pixels come from (the mod bank store registers itself):
// 16-bit pixels, width and height of a bank id, null when it has none.
using HdBankPixelsFn = const uint16_t* (*)(uint16_t id, int* width, int* height);
void hd_set_bank_source(HdBankPixelsFn fn);

// Where a textured draw's replacement comes from in HD texture mode
// (texture replacement registers itself): the draw's page origin, colour
// depth, CLUT, texel bounds, window word and whether it blends; returns
// the image and the replaced area (u, v origin and extent in texels), or
// null for none.
using HdDrawSourceFn = const GpuHdTextureImage* (*)(int tpx, int tpy, int depth, int clut_x, int clut_y,
                                                     const int32_t lim[4], uint32_t twin, int blends, float area[4]);
void hd_set_draw_source(HdDrawSourceFn fn);
// Fills the replacement fields of a textured triangle's three vertices (27
// floats each) and notes its texture for the batch; nothing without one.
void hd_prepare_draw(float* v, int tpx, int tpy, int depth, int clut_x, int clut_y, const int32_t lim[4],
                     uint32_t twin, int blends);
// The replacement texture of the triangle being queued, 0 for none.
GLuint hd_pending_draw_tex();
// A texture-replacement note replayed on the render thread in stream
// order: 1 track an upload, 2 begin one, 3 begin a copy from (sx, sy), 4
// end it, anything else invalidates (x, y, w, h).
void hd_note_exec(int op, int x, int y, int w, int h, int sx, int sy);
// At an upload's commit and at initialisation: a switch of HD texture mode
// on that waited for the open upload happens now.
void hd_apply_pending_mode();

extern "C" {
void gl_renderer_render_thread_sync(const char* reason);
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height);
void gl_renderer_clear_hd_texture_cache(void);
void gl_renderer_set_hd_texture_mode(int on);
int gl_renderer_texture_banks_supported(void);
// Registered by the netplay layer: 1 while a mod netplay session is active
// that requires texture banks, which then stay available in dual-raster
// mode. Null: never.
void gl_renderer_set_texture_bank_netplay_query(int (*needs_banks)(void));
int gl_renderer_select_texture_bank(uint16_t id);
int gl_renderer_select_texture_bank_live_clut(uint16_t id);
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);
}
