#pragma once
// The save-state section of serial port 0: the registers, both pads, the
// card exchange in progress and the transfer timing (the card images live
// in their files). The length tells the layout: 655 now; 547, 563, 567 and
// 571 from earlier layouts are still read.
#include <cstdint>

extern "C" {
uint32_t sio_snapshot_bytes(void);
// p must hold sio_snapshot_bytes() bytes.
void sio_snapshot_write(uint8_t* p);
// 1 when sio_snapshot_read would take the section; changes nothing.
int sio_snapshot_validate(const uint8_t* p, uint32_t len);
// 1 when the section was read and applied; 0 leaves the port untouched.
int sio_snapshot_read(const uint8_t* p, uint32_t len);
// End offsets of the registers, pads, card and timing parts, then the length.
void sio_snapshot_section_ends(uint32_t out[5]);
}
