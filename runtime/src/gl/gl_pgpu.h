#pragma once
// The presentation GPU of the OpenGL renderer: VRAM snapshots (versioned
// copies that stay valid while the emulated VRAM changes) and rendering of
// presentation triangle lists (psx_presentation.h) into the presentation
// output image at the internal scale, with its read-back as RGBA and its
// export as a PNG file. Game-specific code draws the pictures shown
// instead of the console's frame through it (gl_pgpu.cpp).
#include <cstddef>
#include <cstdint>

#include "psx_presentation.h"

extern "C" {

// int(user, x, y, w, h, repeated, crop[4]): whether the output holds the
// picture for the display area (VRAM pixels); crop is its x, y, w, h there.
typedef int (*PsxPresentationProvider)(void* user, int x, int y, int w, int h, int repeated, int crop[4]);

void psx_presentation_gpu_set_provider(PsxPresentationProvider provider, void* user);
// The version of the current output, 0 when none exists.
uint64_t psx_presentation_gpu_output_version(void);
// 1 when `version` is current and the GPU has finished drawing it.
int psx_presentation_gpu_output_ready(uint64_t version);
// A snapshot of VRAM as it is now (one reference held), 0 when none could
// be taken; an unchanged VRAM gives the same id again with one more reference.
uint64_t psx_presentation_gpu_snapshot(void);
int psx_presentation_gpu_retain(uint64_t id);
void psx_presentation_gpu_release(uint64_t id);
// Receives the id of an asynchronous snapshot (0 when none could be taken).
typedef void (*PsxPresentationSnapshotReady)(void* user, uint64_t id);
// A snapshot whose id reaches ready: at once, or on the render thread when
// it records (at most 4 pending); 0 when refused.
int psx_presentation_gpu_snapshot_async(PsxPresentationSnapshotReady ready, void* user);
// The same from the 64-slot history pool, releasing `previous` first.
int psx_presentation_gpu_history_replace_async(uint64_t previous, PsxPresentationSnapshotReady ready, void* user);
// Called at the renderer's shutdown before the snapshots are deleted.
void psx_presentation_gpu_history_set_shutdown(void (*preserve)(void));
// Takes the GL context for the calling thread.
void psx_presentation_gpu_acquire(void);
int psx_presentation_gpu_test_versions(void);
// Clears the output to transparent black and draws the triangles in
// order; 0 (nothing changed) when any input is out of range: more than
// 262,144 triangles or 65,536 materials, a material index, field or vertex
// out of its range, or a textured material without a live snapshot.
int psx_presentation_gpu_render(const PsxPresentationTriangle* tri, uint32_t count,
                                const PsxPresentationMaterial* mat, uint32_t materials);
// The output area (x, y, w, h in VRAM pixels) at 1x as RGBA bytes, row 0 =
// VRAM line y; capacity in bytes must hold w * h * 4.
int psx_presentation_gpu_read_rgba(uint8_t* out, size_t capacity, int x, int y, int w, int h);
// The area at full output resolution as an 8-bit RGB PNG (first row = VRAM line y).
int psx_presentation_gpu_write_png(const char* path, int x, int y, int w, int h);
// The snapshot's 1024 x 512 words (row 0 = VRAM line 0) into out.
int psx_presentation_gpu_snapshot_read_vram(uint64_t id, uint16_t* out);

// The present sequence: the next n (at most 32) presented pictures are
// copied as RGBA rows (kind 0 the console image, 1 an in-between picture,
// 2 a provider picture; t in render-clock nanoseconds).
void psx_present_seq_start(int n);
int psx_present_seq_count(void);
const uint8_t* psx_present_seq_get(int i, int* w, int* h, int* kind, uint64_t* t);
}
