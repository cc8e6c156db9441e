#pragma once
// The hash-list texture pack: a folder of PNG replacements named
// "<texture crc>-<palette crc>.png" (or "-index"), with an optional
// Hashes.ini of logical names. One opaque HdTexturePack carries the
// catalogue (hd_texture_pack.cpp), the VRAM upload tracking
// (hd_texture_track.cpp) and its saved form (hd_texture_state.cpp), the
// draw matching (hd_texture_match.cpp) and the decode cache with its
// preload (hd_texture_decode.cpp).
#include <cstddef>
#include <cstdint>

struct HdTexturePack;

enum HdTextureLookupStatus {
    HD_TEXTURE_LOOKUP_ERROR = -1,
    HD_TEXTURE_LOOKUP_NONE = 0,
    HD_TEXTURE_LOOKUP_FOUND = 1,
    HD_TEXTURE_LOOKUP_AMBIGUOUS = 2,
};

enum HdTextureDepth {
    HD_TEXTURE_DEPTH_4BPP = 0,
    HD_TEXTURE_DEPTH_8BPP = 1,
    HD_TEXTURE_DEPTH_16BPP = 2,
};

struct HdTexturePackEntry {
    uint32_t texture_hash;
    uint32_t palette_hash;
    const char* replacement_path;  // valid until the pack is destroyed
    const char* logical_path;      // "" when Hashes.ini names none
};

struct HdTexturePackInfo {
    const char* asset_root;
    const char* replacement_root;
    size_t replacement_file_count;
    size_t unique_key_count;
    size_t ambiguous_key_count;
    size_t logical_mapping_count;
};

// What a textured draw samples (built by hd_texture_make_query).
struct HdTextureDrawQuery {
    uint16_t page_x;
    uint16_t page_y;
    uint8_t depth;
    uint8_t u_first, u_last, v_first, v_last;
    uint16_t clut_x;
    uint16_t clut_y;
    const uint16_t* vram;
    size_t vram_word_count;
};

struct HdTextureMatch {
    HdTexturePackEntry entry;
    uint64_t upload_serial;
    uint16_t upload_width_words;
    uint16_t upload_height;
    uint16_t source_word_x;
    uint16_t source_y;
};

struct HdTexturePixels {
    const uint8_t* rgba;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* lease;
};

struct HdTexturePreloadResult {
    int requested;
    int loaded;
    int over_budget;
    int failed;
    int worker_errors;
    size_t bytes;
};

// Catalogue and hashes.
int hd_texture_pack_create(const char* explicit_root, HdTexturePack** out_pack, char* error, size_t error_capacity);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out_info);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                           HdTexturePackEntry* out_entry);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t word_count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_word_count, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth);

// Upload tracking.
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t width_words, uint16_t height,
                                 const uint16_t* words, size_t word_count, uint32_t* out_texture_hash);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t width_words, uint16_t height);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t cap);

// The tracking as a self-contained blob ("HDT1"); the saved blob is
// malloc'd and freed by the caller.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, size_t* out_size);
int hd_texture_pack_tracking_state_check(const uint8_t* data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, size_t size);

// Draw matching.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out_match);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_first, uint8_t u_last, uint8_t v_first, uint8_t v_last,
                               const uint16_t* vram, size_t vram_word_count, HdTextureMatch* out_match);

// Decode cache and preload.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                    HdTexturePixels* out_pixels);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, size_t budget_bytes);
int hd_texture_pack_preload(HdTexturePack* pack, size_t max_bytes, uint32_t max_threads,
                            HdTexturePreloadResult* out);
