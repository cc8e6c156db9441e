#pragma once
// Services a plug-in uses on the guest in the guest's own terms: calling a
// guest function (charged or not), writing guest RAM as host stores, and
// the function replacement table that guest function entries consult.
// Each refuses (0, nothing changed) inside a host-output scope. Main
// thread only.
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
// Non-zero: the replacement handled the call.
typedef int (*TarnModFunctionReplacement)(CPUState* cpu, uint32_t address);
// Null removes. 0 for address 0, an unaligned address or a 65th address.
int psx_mod_set_function_replacement(uint32_t address, TarnModFunctionReplacement callback);
// 1 when a replacement handled the call (pc is then the ra at entry).
int psx_mod_try_function_replacement_table(CPUState* cpu, uint32_t address);
uint32_t psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(uint32_t depth);
void psx_mod_clear_function_replacements(void);
