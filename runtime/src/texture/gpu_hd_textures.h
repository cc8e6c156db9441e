#pragma once
// The texture replacement session (gpu_hd_textures.cpp): the one
// process-wide owner of an open texture pack, and the flat entry points
// through which the GPU, the OpenGL renderer, the mod runtime and the
// debug server use it.
#include <cstddef>
#include <cstdint>

// A replacement image for one draw. The renderer maps texel (u, v) to the
// image point ((u - origin_u) / source_width, (v - origin_v) /
// source_height); the lease keeps the pixels alive until
// gpu_hd_textures_release_image.
struct GpuHdTextureImage {
    const uint8_t* rgba;  // R, G, B, A bytes, rows top first; null when the renderer holds it already
    uint32_t width, height, stride;
    uint64_t cache_key, generation;
    uint32_t source_width, source_height;
    int32_t origin_u = 0, origin_v = 0;
    // 1: alpha 0 transparent, the native texel's STP bit; 5: red holds a
    // CLUT index (an index replacement).
    int alpha_mode = 0;
    void* lease = nullptr;
};

struct GpuHdTextureDiag {
    const char* root;
    int active;
    int replacements;
    int dump;
    int format;  // 1 hash-list pack open, 2 the named-replacement layout
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    size_t replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

extern "C" {

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t capacity);
int gpu_hd_textures_reload(char* error, size_t capacity);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int enabled);
void gpu_hd_textures_reset_tracking(void);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
int gpu_hd_textures_active(void);
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
int gpu_hd_textures_debug_uploads_at(uint32_t x, uint32_t y, char* out, size_t cap);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int eviction);
void gpu_hd_textures_set_vram(const uint16_t* vram);
void gpu_hd_textures_bind_vram(const uint16_t* vram);
void gpu_hd_textures_suppress_dumps(int on);

// VRAM changes, in stream order (x, y in words; width in words).
void gpu_hd_textures_begin_upload(int x, int y, int width, int height);
void gpu_hd_textures_track_upload(int x, int y, int width, int height, const uint16_t* words);
void gpu_hd_textures_invalidate(int x, int y, int width, int height);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int width, int height);
void gpu_hd_textures_end_copy(void);

// Draws: limits are (u_min, v_min, u_max, v_max) before the texture window.
void gpu_hd_textures_observe_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window,
                                  int semi);
int gpu_hd_textures_acquire_gl_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window,
                                    int semi, GpuHdTextureImage* image);
int gpu_hd_textures_acquire_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window, int semi,
                                 GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);

// Save states: the residency payload (a malloc'd block, freed by the
// caller; 0 when there is nothing to save), its load (0: refused, nothing
// changed), and re-deriving the tracking from VRAM replaced wholesale.
int gpu_hd_textures_residency_save(uint8_t** data, size_t* size);
int gpu_hd_textures_residency_load(const uint8_t* data, size_t size);
void gpu_hd_textures_restage(void);

}  // extern "C"
