#pragma once
// Compositions (gpu_hd_compose.cpp): a draw covered by several named-layout
// replacements, or by one covering only part of it, merged over the native
// texels into one image whose alpha is already classified (0 transparent,
// 128 semi-transparent, 255 opaque), and cached by a signature of all it was
// built from. Used by the texture replacement session on the thread doing
// GPU work.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "texture/duck_texture_pack.h"
#include "texture/hd_texture_pack.h"

struct HdComposition {
    std::vector<uint64_t> signature;
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    uint64_t cache_key = 0;
    uint64_t last_use = 0;
    uint64_t ready_mask = 0;
};

struct HdCompositionStats {
    uint64_t hits, builds, pixels;
    size_t entries, bytes;
};

constexpr size_t kHdComposePartsMax = 64;

// The image for a draw of `count` parts (1..64): from the cache, or built
// from the parts decoded so far (missing ones show native texels); null
// when no part is decoded yet or the image would be too large.
std::shared_ptr<const HdComposition> hd_compose_draw(DuckTexturePack* pack, const HdTextureDrawQuery& q,
                                                     const DuckTextureMatch* parts, size_t count);
// Empties the cache (tracking reset, new session); leased images live on.
void hd_compose_clear(void);
void hd_compose_reset_stats(void);
void hd_compose_get_stats(HdCompositionStats* out);

// The cache's pieces for other image builders: a lookup (a hit counts and
// is stamped), a new image of w x h after making room (counted as a build),
// and its publication under a new key.
std::shared_ptr<HdComposition> hd_compose_find(const std::vector<uint64_t>& signature, uint64_t mask);
std::shared_ptr<HdComposition> hd_compose_create(const std::vector<uint64_t>& signature, uint32_t w, uint32_t h,
                                                 uint64_t mask);
void hd_compose_publish(const std::shared_ptr<HdComposition>& c);
// A 15-bit VRAM colour as RGBA: alpha 0 for the word 0, 128 with bit 15.
void hd_compose_colour(uint16_t word, uint8_t out[4]);

// One replacement pixel at image position (x, y) with its alpha class.
void hd_compose_replacement_pixel(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t stride, bool semi,
                                  bool linear, double x, double y, uint8_t out[4]);
