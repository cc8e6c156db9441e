#pragma once
// Services a plug-in uses on the guest in the guest's own terms: calling a
// guest function (charged or not), guest memory, writing guest RAM as host
// stores or as a CD-ROM DMA, resident CD reads, SPU sample banks, private
// voices and uploads, image uploads through the GPU ports, and the
// function replacement table that guest function entries consult.
// Each that changes guest, CD-ROM or SPU state refuses (0, nothing
// changed) inside a host-output scope. Main thread only.
#include <cstdint>

struct CPUState;

// The guest's v0 after running function with a0..a3 and ra = return
// address on the current guest stack; every general register, pc, hi and
// lo are as before afterwards. 0 when refused.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// The same without charging guest time while the call stays within
// budget_cycles; charged is 1 when it overran (then it was charged).
// A nested call runs inside the outer region: charged and counted 0.
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget_cycles, int* charged);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t budget_cycles, int* charged, uint64_t* counted_cycles);
// 1 after writing bytes to guest RAM (live RAM only, no mirrors above it)
// as host stores, which watchers and code-change tracking see.
int psx_mod_host_write_ram(uint32_t address, const uint8_t* data, uint32_t bytes);

// Guest memory for plug-ins: inside a host-output scope reads are
// side-effect-free peeks and writes and allocations do nothing (0); writes
// are dropped too under a netplay view plan while the running plug-in
// writes the host's output. A code word written is taken from RAM again.
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_code_word(uint32_t address, uint32_t value);
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);
// Resident CD reads: a running read of these sectors completed at once
// (the controller checks the read and the last sector's bytes; the data
// goes to RAM as a CD-ROM DMA with the first sector's lba), or one sector
// handed over as the controller's next, optionally holding the stream.
// Each 1 when taken.
int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, uint32_t lba, uint32_t sectors);
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* user_data);
int psx_mod_resident_cd_sector_held(uint32_t lba, const uint8_t* user_data);
void psx_mod_resident_cd_release(void);
// RAM written as a CD-ROM DMA transfer (lba negative: no sector).
int psx_mod_dma_write_ram(uint32_t address, const uint8_t* data, uint32_t bytes, int lba);

// Sample banks and private voices, passed to the SPU; the epoch, active
// mask and owner queries answer inside a host-output scope too.
int psx_mod_spu_sample_bank(uint32_t bank, const void* adpcm, uint32_t bytes);
uint32_t psx_mod_spu_sample_bank_epoch(void);
int psx_mod_spu_bind_voice_bank(unsigned voice, uint32_t bank);
int psx_mod_spu_private_voice_play(unsigned slot, uint32_t bank, const uint16_t* regs, unsigned mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(unsigned slot, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active(void);
int psx_mod_spu_private_voice_claim(uint64_t owner, uint32_t mask);
int psx_mod_spu_private_voice_release(uint64_t owner, uint32_t mask);
uint64_t psx_mod_spu_private_voice_owner(unsigned slot);
int psx_mod_spu_private_voice_play_owned(uint64_t owner, unsigned slot, uint32_t bank, const uint16_t* regs,
                                         unsigned mode);
int psx_mod_spu_private_voice_stop_owned(uint64_t owner, uint32_t mask);
int psx_mod_spu_private_voice_volume_owned(uint64_t owner, unsigned slot, uint16_t left, uint16_t right);

// Guest RAM into sound RAM as a DMA transfer would (the sound RAM address a
// multiple of 8 below 512 KiB, source and size multiples of 4, at most
// 512 KiB), and an image into VRAM through the GPU ports as the PSY-Q
// library's image load writes them.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t bytes, int stop_after);
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t source);

// Non-zero: the replacement handled the call.
typedef int (*TarnModFunctionReplacement)(CPUState* cpu, uint32_t address);
// Null removes. 0 for address 0, an unaligned address or a 65th address.
int psx_mod_set_function_replacement(uint32_t address, TarnModFunctionReplacement callback);
// 1 when a replacement handled the call (pc is then the ra at entry).
int psx_mod_try_function_replacement_table(CPUState* cpu, uint32_t address);
uint32_t psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(uint32_t depth);
void psx_mod_clear_function_replacements(void);
