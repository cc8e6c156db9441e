#pragma once
// New, empty 128 KiB memory-card images for the launcher: the same bytes the
// runtime formats a card with.
#include <cstddef>

extern "C" {

#define OSTRELUI_MEMCARD_SIZE 131072

// Writes a formatted card to path, which must not exist: 0 when the whole
// image is there, -1 otherwise (an existing file is never touched).
int ostrelui_memcard_format_file(const char* path);
// Fills a buffer of OSTRELUI_MEMCARD_SIZE bytes.
void ostrelui_memcard_format(unsigned char* data);
// XOR of bytes 0..126 of a 128-byte frame.
unsigned char ostrelui_memcard_frame_checksum(const unsigned char* frame);

}
