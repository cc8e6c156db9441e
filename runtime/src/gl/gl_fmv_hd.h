#pragma once
// HD video replacement: a 24-bit movie frame about to be presented is
// matched by its brightness signature against the packs' indexes and
// answered with a decoded HD image (see gl_fmv_hd.cpp). Lookup, reset and
// shutdown run on the GL thread; six workers decode in the background.
#include <cstddef>
#include <cstdint>

extern "C" {

// What the host says about the frame being presented.
struct FmvHdTimeline {
    uint64_t cycle, frame, epoch, stream_generation;
    int32_t stream_lba, delivered_lba;
    uint32_t decode_serial;
};

// The answer: pixels owned here, valid until the next lookup; serial
// changes whenever the pixels do.
struct FmvHdImage {
    const uint8_t* rgba;
    int w, h;
    uint64_t serial;
};

// 1 and out filled when an HD image replaces this frame (32-bit BGRA, rows
// top to bottom, src_w x src_h in 1..16384; content_w 0 or >= src_w = all).
int gpu_fmv_hd_lookup(const uint32_t* bgra, int src_w, int src_h, int content_w, const FmvHdTimeline* timeline,
                      FmvHdImage* out);
// Forgets the current match (every present that is not a 24-bit frame).
void gpu_fmv_hd_reset_tracking(void);
// Stops the workers and frees everything; the next lookup starts again.
void gpu_fmv_hd_shutdown(void);
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// JSON key list without braces; its length.
int gpu_fmv_hd_debug_json(char* out, size_t cap);

// Renderer side (gl_present.cpp).
int gl_renderer_fmv_hd_debug_json(char* out, size_t capacity);
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
}
