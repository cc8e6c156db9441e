#pragma once
// The guest memory bus: main RAM (2 or 8 MiB), scratchpad, BIOS ROM, the
// mod arenas, the I/O window and the cache-control word. Shared with
// translated code, which folds RAM addresses with the inline helpers below.
#include <cstddef>
#include <cstdint>

#include "cpu_state.h"

constexpr uint32_t PSX_PHYS_MASK = 0x1FFFFFFFu;
constexpr uint32_t PSX_RAM_REGION = 0x800000u;  // RAM and its mirrors
constexpr uint32_t PSX_RAM_STORAGE = 0x800000u;
constexpr uint32_t PSX_SCRATCH_BASE = 0x1F800000u;
constexpr uint32_t PSX_SCRATCH_SIZE = 0x400u;
constexpr uint32_t PSX_IO_BASE = 0x1F801000u;
constexpr uint32_t PSX_IO_END = 0x1F803FFFu;  // inclusive
constexpr uint32_t PSX_BIOS_BASE = 0x1FC00000u;
constexpr uint32_t PSX_BIOS_SIZE = 0x80000u;
constexpr uint32_t PSX_CACHE_CTRL_ADDR = 0xFFFE0130u;

extern "C" {

extern uint8_t* g_psx_ram;
extern uint8_t* g_psx_scratchpad;
extern const uint8_t* const g_psx_bios_rom;
extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_ram_mask;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_guest_store_count;
extern int g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
extern int g_host_store_depth;

struct D44Entry {
    uint64_t seq;
    uint32_t val;
    uint32_t old;
    uint32_t store_pc;
    int32_t dma_depth;
    int32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
};
extern uint64_t g_d44_seq;
extern D44Entry g_d44_ring[32];

struct PsxKnownBiosImage {
    const char* stem;
    const char* id;
    uint32_t crc32;
    uint32_t size;
};
extern const PsxKnownBiosImage psx_known_bios_images[4];
const PsxKnownBiosImage* psx_known_bios_by_stem(const char* stem);

// Default bus callbacks (with the tracing wrappers).
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint16_t value);
void psx_write_byte(uint32_t addr, uint8_t value);

// Raw accesses: the memory map without the tracing wrappers.
uint32_t psx_read_word_raw(uint32_t addr);
uint16_t psx_read_half_raw(uint32_t addr);
uint8_t psx_read_byte_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint16_t value);
void psx_write_byte_raw(uint32_t addr, uint8_t value);

// Byte and halfword stores of a whole CPU register. In the I/O window the
// registers that ignore byte enables latch it as the bus carries it (see
// mmio_write8_reg); everywhere else only the byte or halfword is stored,
// as psx_write_byte/half store it.
void psx_write_byte_reg(uint32_t addr, uint32_t reg);
void psx_write_half_reg(uint32_t addr, uint32_t reg);
// SB, SH or SW (width 1, 2, 4) of reg at an address of the I/O window
// aligned to its width, with the default bus callbacks: what
// psx_write_byte_reg, psx_write_half_reg or psx_write_word make of it, in
// one call. 0, with nothing done, when anything watches the bus.
int psx_cpu_store_io(uint32_t addr, uint32_t reg, uint32_t width);

uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);

// Stores on behalf of the host: never isolated-cache stores.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint16_t value);
void psx_host_write_byte(uint32_t addr, uint8_t value);

// Side-effect-free aligned word read for tools; 1 when the word exists.
int psx_peek_word(uint32_t addr, uint32_t* out);
uint32_t psx_peek_word_untraced(uint32_t addr);

uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
const uint8_t* memory_get_bios_ptr(void);
void memory_set_sr_ptr(const uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
uint32_t memory_get_cache_ctrl(void);
void memory_set_cache_ctrl(uint32_t value);

// Boot: loads the first 512 KiB of the BIOS file and resets RAM, the
// scratchpad and the registers that belong to no device. Returns 1, or 0
// with a reason in err (a missing or short file is a start refusal for the
// caller, never an exit from here).
int memory_init(const char* bios_path, char* err, size_t err_cap);
// The same from an image already in memory (at least 512 KiB).
int memory_init_image(const uint8_t* image, size_t size, char* err, size_t err_cap);

// 1 when the store at g_debug_last_store_pc comes from a routine of the
// retail SCPH-1001 BIOS that was copied from ROM offset rom into RAM.
int scph1001_relocated_store(uint32_t pc, uint32_t rom);

int psx_mod_set_main_ram_8mb(int enabled);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);

}  // extern "C"

// SB and SH as the CPU makes them: with the default bus, an I/O address or
// the cache-control word gets the whole register; bus callbacks of a
// caller's own get the byte or halfword as before.
inline bool psx_store_takes_register(uint32_t addr)
{
    return (((addr & PSX_PHYS_MASK) - PSX_IO_BASE) <= PSX_IO_END - PSX_IO_BASE && addr < 0xC0000000u) ||
           (addr & ~3u) == PSX_CACHE_CTRL_ADDR;
}

// An address of the I/O window aligned to width, as psx_cpu_store_io takes it.
[[gnu::always_inline]] inline bool psx_io_store_aligned(uint32_t addr, uint32_t width)
{
    return addr < 0xC0000000u && ((addr & PSX_PHYS_MASK) - PSX_IO_BASE) <= PSX_IO_END - PSX_IO_BASE &&
           !(addr & (width - 1));
}

inline void psx_cpu_store_byte(CPUState* cpu, uint32_t addr, uint32_t reg)
{
    if (cpu->write_byte == psx_write_byte && psx_store_takes_register(addr))
        psx_write_byte_reg(addr, reg);
    else
        cpu->write_byte(addr, (uint8_t)reg);
}

inline void psx_cpu_store_half(CPUState* cpu, uint32_t addr, uint32_t reg)
{
    if (cpu->write_half == psx_write_half && psx_store_takes_register(addr))
        psx_write_half_reg(addr, reg);
    else
        cpu->write_half(addr, (uint16_t)reg);
}

inline uint32_t psx_ram_map_read(uint32_t addr)
{
    const uint32_t p = addr & PSX_PHYS_MASK;
    return p <= 0x7FFFFFu ? (p & g_psx_ram_mask) : p;
}
inline uint32_t psx_ram_map_write(uint32_t addr) { return psx_ram_map_read(addr); }
inline uint32_t psx_phys_addr(uint32_t addr) { return psx_ram_map_read(addr); }
inline uint32_t psx_phys_addr_store(uint32_t addr) { return psx_ram_map_write(addr); }
inline uint32_t psx_ram_canonical_offset(uint32_t addr) { return addr & 0x7FFFFFu & g_psx_ram_mask; }
inline uint32_t psx_ram_live_bytes(void) { return g_psx_ram_size; }

inline int psx_ram_resolve(uint32_t addr, uint32_t width, uint32_t* offset)
{
    const uint32_t p = addr & PSX_PHYS_MASK;
    if (p >= PSX_RAM_REGION || width == 0)
        return 0;
    const uint32_t off = p & g_psx_ram_mask;
    if (g_psx_ram_size - off < width)
        return 0;
    if (offset)
        *offset = off;
    return 1;
}
