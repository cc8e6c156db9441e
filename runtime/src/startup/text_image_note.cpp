#include "startup/text_image_note.h"

#include <cstdio>

#include "machine/dirty_ram.h"
#include "psx_game_dispatch.h"

extern "C" {

uint32_t note_text_source_image_with(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const char* what,
                                     const uint32_t* table, uint32_t count, uint32_t table_phys_lo,
                                     uint32_t table_len)
{
    if (!table || !count || !table_len)
        return 0;
    uint32_t first = 0;
    const uint32_t pages =
        dirty_ram_text_note_source_image(loaded, phys_lo, len, table, count, table_phys_lo, table_len, &first);
    if (!pages)
        return 0;
    std::printf("tarnwheel: text image guard: %u page(s) of the %s differ from the executable this build was "
                "generated from (first 0x%08X); code on those pages runs from RAM\n",
                pages, what ? what : "executable", first | 0x80000000u);
    std::fflush(stdout);
    return pages;
}

uint32_t note_text_source_image(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const char* what)
{
    uint32_t count = 0, table_lo = 0, table_len = 0;
    const uint32_t* table = psx_game_source_page_crc32(&count, &table_lo, &table_len);
    return note_text_source_image_with(loaded, phys_lo, len, what, table, count, table_lo, table_len);
}

}  // extern "C"
