#pragma once
// Load/store shadow log of the dynamic-code layer: record real accesses,
// or replay recorded values to compare a second run of the same code.
#include <cstdint>

#include "machine/psx_shadow_flags.h"

extern "C" {
uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val);
void ls_write_hook(uint32_t addr, int size, uint32_t val);
void ls_shadow_record_unreplayable(void);
// An interrupt was delivered (the shadow comparison stops at it).
void ls_note_exception_entry(void);
}
