#pragma once
// Mod texture banks and packet memory (mod_texture_banks.cpp): 16-bit pixel
// arrays of up to 1024 x 512 a plug-in defines under a 16-bit id, and the
// guest memory areas where it builds shaded textured triangle packets that
// name a bank in the top bytes of their colour words. The GPU asks for a
// packet's bank; the OpenGL renderer reads the bank's words when it first
// selects it.
#include <cstddef>
#include <cstdint>

using TarnModTextureBankResolver = int (*)(uint16_t id);

extern "C" {

// Plug-in services.
int psx_mod_define_texture_bank(uint16_t id, uint32_t w, uint32_t h, const uint16_t* pixels);
int psx_mod_forget_texture_bank_range(uint16_t first, uint32_t count);
void psx_mod_set_texture_bank_resolver(TarnModTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int enabled);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t size, uint32_t alignment);

// Runtime.
int mod_texture_banks_begin_session(int session_owned);
int mod_texture_banks_reset_session(void);
const uint16_t* mod_texture_bank_pixels(uint16_t id, int32_t* w, int32_t* h);
int mod_texture_bank_batchable(int immutable, int mask_check, int semi);
uint16_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, uint32_t count);
int mod_texture_packet_precision(uint32_t source, float q[3], float xy[6]);
uint32_t mod_texture_bank_bytes(void);

}  // extern "C"
