#pragma once
// Which 4 KiB pages of RAM were written since the state writer last looked:
// one byte a page, set by every path that changes RAM (guest stores, DMA,
// host writes, fill passes, state loads), read and cleared by the raw state
// writer so a snapshot buffer is brought up to date by its changed pages.
#include <cstdint>

#include "psx_memory.h"

constexpr uint32_t PSX_RAM_PAGES = PSX_RAM_REGION >> 12;

extern "C" {

extern uint8_t g_psx_ram_page_written[PSX_RAM_PAGES];

// RAM bytes [off, off + len) (storage offsets) were written.
void psx_ram_note_written(uint32_t off, uint32_t len);
// Everything may have changed (boot, a state load, a writer without ranges).
void psx_ram_note_all_written(void);
}

// A store at storage offset p.
inline __attribute__((always_inline)) void psx_ram_page_written(uint32_t p)
{
    g_psx_ram_page_written[(p >> 12) & (PSX_RAM_PAGES - 1)] = 1;
}
