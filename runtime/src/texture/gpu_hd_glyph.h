#pragma once
// HD glyph redraw (gpu_hd_glyph.cpp): glyphs a game draws into a 4-bit
// texture, defined once with their native and HD bitmaps and placed each
// time the game is about to draw one; a 4-bit draw over verified
// placements gets an overlay, the native texture enlarged by the glyph
// scale with the native glyphs erased and the HD ones painted in their
// colours. The tables are process-wide and outlive texture sessions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "texture/gpu_hd_compose.h"
#include "texture/hd_texture_pack.h"

extern "C" {

int gpu_hd_glyph_define(uint16_t id, uint8_t w, uint8_t h, uint8_t draw_h, uint8_t scale, const uint8_t* native,
                        const uint8_t* hd);
void gpu_hd_glyph_place(uint16_t id, uint16_t texel_x, uint16_t y, uint8_t index1, uint8_t index2, uint8_t index3);
void gpu_hd_glyph_clear(void);

}  // extern "C"

// Placements (read without the lock: the per-draw test).
uint64_t gpu_hd_glyph_live(void);
size_t gpu_hd_glyph_count(void);
// The overlay for a 4-bit draw, or null.
std::shared_ptr<const HdComposition> gpu_hd_glyph_compose(const HdTextureDrawQuery& q);
// The residency's glyph block: "GLYH", count, then 9 bytes per placement.
void gpu_hd_glyph_records_save(std::vector<uint8_t>& out);
void gpu_hd_glyph_records_load(const uint8_t* data, size_t size);
// VRAM the pruning verifies placements against (null: unbound).
void gpu_hd_glyph_bind_vram(const uint16_t* vram);
