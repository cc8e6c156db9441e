#pragma once
// Guest memory that belongs to mods: a 1 MiB CPU arena at 0x9F000000 and an
// 8 MiB GPU-DMA aperture at 0x80800000. Only the allocated part is mapped.
// Stores of a render pass into the arenas are journalled page by page so
// the pass can be undone.
#include <cstdint>

#include "psx_memory.h"


// A render pass's store target (the render-pass code owns the routing).
struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int isolate_cache;
    void (*mmio_write)(uint32_t phys, uint32_t val, uint32_t width);
};

extern "C" {
extern uint8_t mod_memory[0x100000];
extern uint32_t mod_memory_used;
extern uint8_t mod_gpu_dma_memory[0x800000];
extern uint32_t mod_gpu_dma_memory_used;
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

// Allocation: guest address, or 0.
uint32_t psx_mod_memory_alloc(uint32_t size, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t size, uint32_t alignment);

// Address mapping.
int mod_memory_offset(uint32_t phys, uint32_t width, uint32_t* offset);
int psx_mod_gpu_dma_aperture_offset_for(uint32_t address, uint32_t width, uint32_t used, uint32_t* offset);
int mod_gpu_dma_memory_offset(uint32_t phys, uint32_t width, uint32_t* offset);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t bytes);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t bytes);
int psx_mod_write_gpu_draw_memory(uint32_t address, const void* data, uint32_t bytes);
// The word address a DMA walker uses: the aperture when the word lies in
// its used part, else the word-aligned RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address_for(uint32_t address, uint32_t used);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
// The same with RAM's case inline: the aperture lies above RAM's region,
// so a word below it resolves to its RAM offset.
inline uint32_t psx_mod_gpu_dma_resolve_inline(uint32_t address)
{
    const uint32_t a = address & 0xFFFFFCu;
    return a < PSX_RAM_REGION ? a & g_psx_ram_mask : psx_mod_gpu_dma_resolve_address(address);
}
uint32_t psx_gpu_packet_key_for(uint32_t address, uint32_t used);
uint32_t psx_gpu_packet_key(uint32_t address);
// Empties both arenas at once, with no render-pass check (tests, boot).
void psx_mod_arena_reset(void);

// Render passes.
void render_pass_store(uint32_t addr, uint32_t val, uint32_t width);
int render_pass_mod_store(uint32_t addr, uint32_t val, uint32_t width);
void render_pass_mmio_write(uint32_t phys, uint32_t val, uint32_t width);
int rp_mod_journal(uint8_t* base, uint32_t page_base, uint32_t off, uint32_t width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);
// The render-pass code's store routing: -1 when performed, else the drop class 0-5.
int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t addr, uint32_t val, uint32_t width);

// Session and save-state section.
int psx_mod_memory_begin_session(int session_owned);
int psx_mod_memory_reset_session(void);
uint32_t psx_mod_memory_snapshot_bytes(void);
void psx_mod_memory_snapshot_write(uint8_t* out);
int psx_mod_memory_snapshot_validate(const uint8_t* data, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* data, uint32_t size);
uint32_t psx_mod_memory_layout_cookie(void);
}
