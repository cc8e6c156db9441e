#pragma once
// Side-effect-free guest reads for the host-output scope: aligned words
// through the tools' peek (0 where none), halves and bytes taken from
// them, a misaligned word assembled little-endian from four bytes.
#include <cstdint>

uint32_t mod_guest_peek_word(uint32_t address);
uint16_t mod_guest_peek_half(uint32_t address);
uint8_t mod_guest_peek_byte(uint32_t address);
