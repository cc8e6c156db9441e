#pragma once
// The named-replacement texture pack (duck_texture_pack.cpp): a folder
// whose "replacements" directory holds images named by their keys
// (duck_texture_names.h), an optional config.yaml beside it with options
// and aliases, and a "dumps" directory for texture dumps. Creation builds
// the whole index; problems that do not stop a pack become notes in its
// diagnostic text.
#include <cstddef>
#include <cstdint>

#include "texture/duck_texture_names.h"

struct DuckTexturePack;
struct HdTextureDrawQuery;

// One replacement covering part of a draw, in the draw's texture-page
// texel coordinates.
struct DuckTextureMatch {
    DuckTextureKey key;
    uint64_t entry_id;             // entry index + 1
    const char* replacement_path;  // owned by the pack
    int32_t origin_u, origin_v;    // the replaced region's top-left texel
    uint16_t source_width, source_height;
    int32_t clip_u, clip_v;  // where this part applies for this draw
    uint16_t clip_width, clip_height;
};

struct DuckTextureConfig {
    uint16_t max_vram_write_splits;
    uint16_t max_vram_write_coalesce_width;
    uint16_t max_vram_write_coalesce_height;
    uint16_t texture_dump_width_threshold;
    uint16_t texture_dump_height_threshold;
    uint16_t vram_write_dump_width_threshold;
    uint16_t vram_write_dump_height_threshold;
    uint8_t dump_texture_pages;
    uint8_t dump_full_texture_pages;
    uint8_t dump_texture_force_alpha_channel;
    uint8_t dump_vram_write_force_alpha_channel;
    uint8_t dump_c16_textures;
    uint8_t reduce_palette_range;
    uint8_t convert_copies_to_writes;
    uint8_t replacement_scale_linear_filter;
};

struct DuckTexturePackInfo {
    const char* root;        // valid until the next get_info or the pack's end
    const char* diagnostic;  // likewise
    size_t replacement_count;
    size_t ambiguous_count;
    size_t ignored_count;
    size_t queued_dump_count;
    size_t pending_dump_sources;
    size_t pending_palette_records;
    size_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    size_t decoded_bytes;
};

extern "C" {

// 1 with *out set; 0 with *out null and the reason in error.
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t capacity);
void duck_texture_pack_destroy(DuckTexturePack* p);
void duck_texture_pack_get_info(const DuckTexturePack* p, DuckTexturePackInfo* out);
void duck_texture_pack_get_config(const DuckTexturePack* p, DuckTextureConfig* out);
int duck_texture_pack_linear_filter(const DuckTexturePack* p);
uint64_t duck_texture_pack_revision(const DuckTexturePack* p);

// Draw matching (duck_texture_match.cpp): -1 bad arguments, budget or too
// many parts; 0 nothing; 1 parts found; 2 ambiguous.
int duck_texture_pack_match_parts(DuckTexturePack* p, const HdTextureDrawQuery* q, int st, DuckTextureMatch* output,
                                  size_t capacity, size_t* out_count);
// The one part covering the whole draw (2 when several do).
int duck_texture_pack_match_draw(DuckTexturePack* p, const HdTextureDrawQuery* q, int st, DuckTextureMatch* out);
int duck_texture_pack_match(DuckTexturePack* p, const HdTextureDrawQuery* q, DuckTextureMatch* out);

// Pixels of a decoded replacement; the lease keeps them alive, even past
// the pack, until duck_texture_pixels_release.
struct DuckTexturePixels {
    const uint8_t* rgba;
    uint32_t width, height, stride;
    void* lease;
};

struct HdTexturePreloadResult;

// Decoding (duck_texture_decode.cpp), by entry id (index + 1). request: 1
// ready, 0 queued or busy (ask again), -1 never. acquire: 1 with pixels, 0
// not yet, -1 failed.
int duck_texture_pack_request_decode(DuckTexturePack* p, uint64_t id);
int duck_texture_pack_acquire_decoded(DuckTexturePack* p, uint64_t id, DuckTexturePixels* out);
void duck_texture_pixels_release(DuckTexturePixels* pixels);
void duck_texture_pack_set_decode_budget(DuckTexturePack* p, size_t bytes);
// Decodes and pins every entry within max_bytes on up to max_threads
// threads: 1 all pinned, 0 some, -1 error.
int duck_texture_pack_preload(DuckTexturePack* p, size_t max_bytes, uint32_t max_threads, HdTexturePreloadResult* out);

// Dumps (duck_texture_dump.cpp): the draw's usage recorded per tracked
// source; images named by their keys written as PNGs into dumps/ by the
// worker, never over an existing file. 1 changed, 0 nothing, -1 error.
int duck_texture_pack_dump_draw(DuckTexturePack* p, const HdTextureDrawQuery* q, int st, char* error,
                                size_t capacity);
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* p, char* error, size_t capacity);
// Everything recorded is queued and written before this returns.
int duck_texture_pack_flush_dumps(DuckTexturePack* p, char* error, size_t capacity);
void duck_texture_pack_reset_dump(DuckTexturePack* p);

// Upload tracking (duck_texture_track.cpp). Rectangles are VRAM words and
// rows; vram is the whole VRAM after the change (count at least 524,288).
// Tracking and copies never wrap; invalidation wraps at the VRAM edges.
int duck_texture_pack_track_upload(DuckTexturePack* p, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                   const uint16_t* vram, size_t count);
void duck_texture_pack_invalidate(DuckTexturePack* p, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
int duck_texture_pack_begin_copy(DuckTexturePack* p, uint16_t sx, uint16_t sy, uint16_t dx, uint16_t dy, uint16_t w,
                                 uint16_t h, const uint16_t* vram, size_t count);
int duck_texture_pack_end_copy(DuckTexturePack* p, const uint16_t* vram, size_t count);
void duck_texture_pack_reset_tracking(DuckTexturePack* p);
// Moves a copy of source's tracking into destination (a reload); the
// destination is untouched on failure.
int duck_texture_pack_copy_tracking(DuckTexturePack* destination, const DuckTexturePack* source);

}  // extern "C"
