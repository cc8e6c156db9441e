#pragma once
// A census of drawing commands for widescreen tuning: while on, every
// drawing command's frame, address, camera words, first vertex, x extent,
// drawing-area left, opcode and tag go into a ring of the last 2,097,152,
// which is dumped as CSV (ws_census.cpp). Main thread.
#include <cstdint>

extern "C" {
extern int ws_census_on;

void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
// Rows of frames f0..f1 written to path (through a temporary, so a failed
// dump leaves an existing file whole); 0 without a census, -1 when the file
// cannot be written.
int gpu_ws_census_dump(uint32_t f0, uint32_t f1, const char* path);
// The command at source with its words; (x, y) its first vertex, base_x
// the drawing area's left edge.
void ws_census_record(uint32_t opcode, int32_t x, int32_t y, const uint32_t* words, uint32_t source, int32_t base_x);
}
