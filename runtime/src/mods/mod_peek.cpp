#include "mods/mod_peek.h"

#include "psx_memory.h"

uint8_t mod_guest_peek_byte(uint32_t address)
{
    uint32_t w = 0;
    if (!psx_peek_word(address & ~3u, &w)) w = 0;
    return uint8_t(w >> (8 * (address & 3)));
}
uint16_t mod_guest_peek_half(uint32_t address)
{
    if (address & 1) return uint16_t(mod_guest_peek_byte(address) | mod_guest_peek_byte(address + 1) << 8);
    uint32_t w = 0;
    if (!psx_peek_word(address & ~3u, &w)) w = 0;
    return uint16_t(w >> (8 * (address & 2)));
}
uint32_t mod_guest_peek_word(uint32_t address)
{
    if (address & 3)
        return uint32_t(mod_guest_peek_byte(address)) | uint32_t(mod_guest_peek_byte(address + 1)) << 8 |
               uint32_t(mod_guest_peek_byte(address + 2)) << 16 | uint32_t(mod_guest_peek_byte(address + 3)) << 24;
    uint32_t w = 0;
    return psx_peek_word(address, &w) ? w : 0;
}
