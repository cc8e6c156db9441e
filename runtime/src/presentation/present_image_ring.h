#pragma once
// The present image ring: thumbnails (120 rows, RGB565, as wide as the
// aspect asks up to 720) of the last 600 presented images, tagged with the
// guest frame they showed and a present sequence number, for a debugging
// client to look back at. A presenter pushes; the ring may be frozen so a
// marked moment stays while the game runs on. The 103,680,000-byte pixel
// block is allocated at the first push; PSX_PRESENT_IMAGE_RING=0 turns the
// ring off. No locks: the caller orders pushes and reads.
#include <cstdint>

enum { PRESENT_IMAGE_RING_SLOTS = 600, PRESENT_IMAGE_RING_W = 720, PRESENT_IMAGE_RING_H = 120 };

extern "C" {
int present_image_ring_thumb_w(int ww, int wh);
int present_image_ring_accepting(void);
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int w, int pitch, int bottom_up);
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int sw, int sh, int src_pitch_px);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* w, int* h);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* w, int* h, uint32_t* frame);
}
