#pragma once
// The text image guard's report at session start: the executable the disc
// loaded is compared page by page with the pages the translated code was
// made from; pages that differ are marked so that their code runs from RAM,
// and one line on stdout says how many.
#include <cstdint>
#include <filesystem>
#include <string>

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

// Registers the reference text of the game's code at load_address: the
// local executable's text when exe_path names one, else the mounted disc's
// boot executable; then reports its pages against the source table.
void arm_text_image_guard(const std::filesystem::path& exe_path, uint32_t load_address, const std::string& disc_path);
