#pragma once
// The texture draw query: a textured draw's page, depth, CLUT and the
// inclusive texel range it samples after the texture window
// (hd_texture_query.cpp).
#include <cstdint>

#include "texture/hd_texture_pack.h"

// One texel coordinate through the texture window (mask and offset in
// units of 8 texels).
int hd_texture_window_coord(int p, int mask, int offset);

// Builds the query of a draw over vram (1024 x 512 words): texpage as the
// GPU holds it, CLUT column and row, limits (u_min, v_min, u_max, v_max)
// before the window, window in the GP0(E2) layout. False when the draw
// cannot be described (no VRAM, no limits, depth code 3, limits outside
// 0..255 or inverted).
bool hd_texture_make_query(const uint16_t* vram, uint16_t texpage, uint16_t cx, uint16_t cy, const int* limits,
                           uint32_t window, HdTextureDrawQuery* query);
