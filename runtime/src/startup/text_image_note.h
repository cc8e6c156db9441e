#pragma once
// The text image guard's report at session start: the executable the disc
// loaded is compared page by page with the pages the translated code was
// made from; pages that differ are marked so that their code runs from RAM,
// and one line on stdout says how many.
#include <cstdint>

extern "C" {
// Against the game's own source page table. Returns the pages that differ.
uint32_t note_text_source_image(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const char* what);
// Against a given table of CRC-32 values of 4 KiB pages from table_phys_lo
// (table_len bytes); nothing is printed when the table is empty or no page
// differs.
uint32_t note_text_source_image_with(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const char* what,
                                     const uint32_t* table, uint32_t count, uint32_t table_phys_lo,
                                     uint32_t table_len);
}
