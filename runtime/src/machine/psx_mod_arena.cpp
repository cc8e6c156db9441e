// The mod arenas: bump allocation, the mapping of guest and DMA addresses
// onto them, the render-pass page journal, their hash and their save-state
// section (arenas load only into allocations of the same sizes).
#include "psx_mod_arena.h"

#include <cstdlib>
#include <cstring>

#include "dma.h"
#include "psx_mod_state.h"
#include "psx_clock.h"
#include "psx_memory.h"
#include "psx_mmio.h"

extern "C" {

uint8_t mod_memory[0x100000];
uint32_t mod_memory_used;
uint8_t mod_gpu_dma_memory[0x800000];
uint32_t mod_gpu_dma_memory_used;
uint64_t g_render_pass_mod_pages;
uint64_t g_render_pass_dropped_writes[6];

}  // extern "C"

namespace {

constexpr uint32_t kCpuArenaPhys = 0x1F000000u;
constexpr uint32_t kCpuArenaGuest = 0x9F000000u;
constexpr uint32_t kCpuArenaSize = 0x100000u;
constexpr uint32_t kApertureBase = 0x800000u;
constexpr uint32_t kApertureGuest = 0x80800000u;
constexpr uint32_t kApertureSize = 0x800000u;
static_assert(kApertureBase >= PSX_RAM_REGION, "psx_mod_gpu_dma_resolve_inline takes RAM's region for RAM");

// The journal counts in these 4 KiB pages, numbered through both arenas: CPU arena page n has
// index n and aperture page n has index 256 + n, so aperture offset 0x3000 is index 259.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kCpuPages = kCpuArenaSize / kPage;  // journal bits 0-255
constexpr uint32_t kAperturePageBase = kCpuPages;       // bits 256-2303
constexpr uint32_t kJournalBits = kCpuPages + kApertureSize / kPage;

// FNV-1a, deliberately with its own offset basis rather than the usual one.
constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

constexpr uint32_t kSnapshotVersion = 1;
constexpr uint32_t kSnapshotHeader = 16;

// One page as it stood before the pass first wrote to it. page points into the arena itself, not
// into the log, so it holds when the log is moved.
struct RpModPage {
    uint8_t* page;
    uint32_t index;
    uint8_t data[kPage];
};

// A bit is set while its page has an entry in the log, which keeps each page to one entry.
uint8_t s_rp_mod_bits[kJournalBits / 8];
RpModPage* s_rp_mod_log;
uint32_t s_rp_mod_n;
uint32_t s_rp_mod_cap;
int s_rp_mod_lossy;

// Returns the offset of a zeroed block, or UINT32_MAX with *used unchanged. With *used 10, size 20
// and alignment 16, the start rounds up to 16 and *used becomes 36.
uint32_t bump(uint8_t* base, uint32_t* used, uint32_t cap, uint32_t size, uint32_t alignment)
{
    if (size == 0)
        return UINT32_MAX;
    if (alignment == 0)
        alignment = 1;
    // The rounding mask below works only for powers of two.
    if ((alignment & (alignment - 1)) != 0 || alignment > 4096)
        return UINT32_MAX;
    const uint64_t start = ((uint64_t)*used + alignment - 1) & ~(uint64_t)(alignment - 1);
    // Testing start against cap first keeps cap - start from wrapping.
    if (start > cap || cap - start < size)
        return UINT32_MAX;
    // Needed because psx_mod_arena_reset takes back the space but leaves the old bytes in it.
    std::memset(base + start, 0, size);
    *used = (uint32_t)(start + size);
    return (uint32_t)start;
}

inline bool bit_set(uint32_t i) { return (s_rp_mod_bits[i >> 3] >> (i & 7)) & 1; }

// Doubles the log from 64 entries. On failure the old log and its entries stay as they were.
bool journal_grow()
{
    const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
    if (cap < s_rp_mod_cap || (uint64_t)cap * sizeof(RpModPage) > SIZE_MAX)
        return false;
    void* p = std::realloc(s_rp_mod_log, (size_t)cap * sizeof(RpModPage));
    if (!p)
        return false;
    s_rp_mod_log = static_cast<RpModPage*>(p);
    s_rp_mod_cap = cap;
    return true;
}

// Bit 16 of the status register isolates the cache. It applies to the CPU's own stores, so it is
// ignored while either depth counter is above zero.
inline bool isolated_store()
{
    return (memory_get_sr() & 0x10000u) && g_dma_exec_depth <= 0 && g_host_store_depth <= 0;
}

inline bool in_io(uint32_t addr)
{
    const uint32_t p = addr & PSX_PHYS_MASK;
    return p >= PSX_IO_BASE && p <= PSX_IO_END;
}

uint64_t fnv1a(uint64_t h, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * kHashPrime;
    return h;
}

}  // namespace

extern "C" {

// Offset 0 is a valid block, so failure is turned into 0 only here, where a real address is at
// least 0x9F000000.
uint32_t psx_mod_memory_alloc(uint32_t size, uint32_t alignment)
{
    const uint32_t off = bump(mod_memory, &mod_memory_used, kCpuArenaSize, size, alignment);
    return off == UINT32_MAX ? 0 : kCpuArenaGuest + off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t size, uint32_t alignment)
{
    const uint32_t off = bump(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, kApertureSize, size, alignment);
    return off == UINT32_MAX ? 0 : kApertureGuest + off;
}

// The whole access must lie in the used part: with 0x100 bytes used, a word at 0x1F0000FE has only
// 2 bytes left and is refused. A width of 0 right at the end passes.
int mod_memory_offset(uint32_t phys, uint32_t width, uint32_t* offset)
{
    if (phys < kCpuArenaPhys)
        return 0;
    const uint32_t off = phys - kCpuArenaPhys;
    if (off > mod_memory_used || mod_memory_used - off < width)
        return 0;
    if (offset)
        *offset = off;
    return 1;
}

// Takes used as an argument, so a caller can ask about a size other than the live one. The
// aperture is left by any access that runs past used, even if it starts inside.
int psx_mod_gpu_dma_aperture_offset_for(uint32_t address, uint32_t width, uint32_t used, uint32_t* offset)
{
    const uint32_t p = address & PSX_PHYS_MASK;
    if (p < kApertureBase || p >= kApertureBase + kApertureSize || used > kApertureSize)
        return 0;
    const uint32_t off = p - kApertureBase;
    if (off > used || used - off < width)
        return 0;
    if (offset)
        *offset = off;
    return 1;
}

int mod_gpu_dma_memory_offset(uint32_t phys, uint32_t width, uint32_t* offset)
{
    return psx_mod_gpu_dma_aperture_offset_for(phys, width, mod_gpu_dma_memory_used, offset);
}

// Zero bytes must be refused here, since the range test alone accepts an empty range.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t bytes)
{
    return bytes != 0 && psx_mod_gpu_dma_aperture_offset_for(address, bytes, mod_gpu_dma_memory_used, nullptr);
}

// The view points into the live arena, so later stores show through it.
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t bytes)
{
    uint32_t off;
    if (bytes == 0 || !psx_mod_gpu_dma_aperture_offset_for(address, bytes, mod_gpu_dma_memory_used, &off))
        return nullptr;
    return mod_gpu_dma_memory + off;
}

int psx_mod_write_gpu_draw_memory(uint32_t address, const void* data, uint32_t bytes)
{
    uint32_t off;
    if (psx_mod_host_output_scope() || address > 0xBFFFFFFFu || !data || bytes == 0 ||
        !psx_mod_gpu_dma_aperture_offset_for(address, bytes, mod_gpu_dma_memory_used, &off))
        return 0;
    // The old page is saved before the first byte changes. If that fails, the write is refused,
    // because a rollback could not undo it.
    if (g_psx_render_pass_active && !rp_mod_journal(mod_gpu_dma_memory, kAperturePageBase, off, bytes))
        return 0;
    // data may be a read view of this same arena, so the ranges can overlap.
    std::memmove(mod_gpu_dma_memory + off, data, bytes);
    return 1;
}

// Keeps 24 address bits, word-aligned. With 0x20 bytes used, 0x80800010 gives 0x800010; with 0x10
// used, that word is unmapped and the address falls back to RAM.
uint32_t psx_mod_gpu_dma_resolve_address_for(uint32_t address, uint32_t used)
{
    const uint32_t a = address & 0xFFFFFCu;
    if (psx_mod_gpu_dma_aperture_offset_for(a, 4, used, nullptr))
        return a;
    return psx_ram_canonical_offset(a) & ~3u;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address)
{
    return psx_mod_gpu_dma_resolve_address_for(address, mod_gpu_dma_memory_used);
}

// Like the resolve above, but keeps 29 bits: 0x1F800010 is not taken for aperture word 0x800010
// here, as the 24-bit mask would do.
uint32_t psx_gpu_packet_key_for(uint32_t address, uint32_t used)
{
    const uint32_t a = address & 0x1FFFFFFCu;
    if (psx_mod_gpu_dma_aperture_offset_for(a, 4, used, nullptr))
        return a;
    return psx_ram_canonical_offset(a) & ~3u;
}

uint32_t psx_gpu_packet_key(uint32_t address) { return psx_gpu_packet_key_for(address, mod_gpu_dma_memory_used); }

// Only the sizes drop to 0; the bytes and the journal stay.
void psx_mod_arena_reset(void)
{
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
}

// ---- render passes ----

int rp_mod_journal(uint8_t* base, uint32_t page_base, uint32_t off, uint32_t width)
{
    // Nothing to save counts as success, and width - 1 below cannot wrap.
    if (!base || width == 0)
        return 1;
    // A store can touch two pages: offset 0xFFE with width 4 covers pages 0 and 1.
    const uint32_t first = off / kPage, last = (uint32_t)(((uint64_t)off + width - 1) / kPage);
    for (uint32_t pg = first; pg <= last; ++pg) {
        const uint32_t index = page_base + pg;
        if (index >= kJournalBits)
            return 0;
        // The first copy must stand: a second one would hold bytes the pass has already changed.
        if (bit_set(index))
            continue;
        if (s_rp_mod_n == s_rp_mod_cap && !journal_grow()) {
            s_rp_mod_lossy = 1;
            return 0;
        }
        s_rp_mod_bits[index >> 3] |= (uint8_t)(1u << (index & 7));
        // Taken after the growth, which may have moved the log.
        RpModPage& e = s_rp_mod_log[s_rp_mod_n++];
        e.page = base + (size_t)pg * kPage;
        e.index = index;
        std::memcpy(e.data, e.page, kPage);
        ++g_render_pass_mod_pages;
    }
    return 1;
}

// Puts each saved page back and clears just its bit, so the cost follows the pages touched. The
// log's allocation is kept for the next pass, and the arena sizes are not changed.
void render_pass_mod_arenas_rollback(void)
{
    for (uint32_t i = s_rp_mod_n; i-- > 0;) {
        RpModPage& e = s_rp_mod_log[i];
        std::memcpy(e.page, e.data, kPage);
        s_rp_mod_bits[e.index >> 3] &= (uint8_t)~(1u << (e.index & 7));
    }
    s_rp_mod_n = 0;
    s_rp_mod_lossy = 0;
}

// Covers only the used bytes, the aperture's hash carrying on from the CPU arena's.
uint64_t render_pass_mod_arenas_hash(void)
{
    uint64_t h = fnv1a(kHashBasis, mod_memory, mod_memory_used);
    return fnv1a(h, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

// Returns 1 when the address belongs to an arena, even if the page could not be journalled; the
// store is then dropped, since it could not be undone.
int render_pass_mod_store(uint32_t addr, uint32_t val, uint32_t width)
{
    // Without this, the mask below would fold such an address onto an arena.
    if (addr >= 0xC0000000u)
        return 0;
    const uint32_t p = addr & PSX_PHYS_MASK;
    if (p < g_psx_ram_size || (p <= 0x7FFFFFu && g_psx_ram_size < 0x800000u))
        return 0;  // RAM or one of its mirrors
    uint8_t* base;
    uint32_t page_base, off;
    if (mod_gpu_dma_memory_offset(p, width, &off)) {
        base = mod_gpu_dma_memory;
        page_base = kAperturePageBase;
    } else if (mod_memory_offset(p, width, &off)) {
        base = mod_memory;
        page_base = 0;
    } else {
        return 0;
    }
    // Low byte first: 0x11223344 with width 2 stores 0x44, then 0x33.
    if (rp_mod_journal(base, page_base, off, width))
        for (uint32_t i = 0; i < width; ++i)
            base[off + i] = (uint8_t)(val >> (8 * i));
    return 1;
}

void render_pass_mmio_write(uint32_t phys, uint32_t val, uint32_t width)
{
    if (width == 4)
        g_psx_io_port.write32(phys, val);
    else if (width == 2)
        g_psx_io_port.write16(phys, (uint16_t)val);
    else
        g_psx_io_port.write8(phys, (uint8_t)val);
}

void render_pass_store(uint32_t addr, uint32_t val, uint32_t width)
{
    const bool isolated = isolated_store();
    // A misaligned store goes byte by byte, each byte finding its own target: 0xAABBCCDD at
    // 0x80000002 puts 0xDD there and 0xAA at 0x80000005. I/O stores keep their width, since the
    // port has an entry for each.
    if (addr < 0xC0000000u && !isolated && width > 1 && (addr & (width - 1)) && !in_io(addr)) {
        for (uint32_t i = 0; i < width; ++i)
            render_pass_store(addr + i, (val >> (8 * i)) & 0xFFu, 1);
        return;
    }
    if (render_pass_mod_store(addr, val, width))
        return;
    const RenderPassStoreTarget t = {g_psx_ram,         g_psx_ram_size, g_psx_scratchpad,
                                     PSX_SCRATCH_SIZE,  isolated ? 1 : 0, render_pass_mmio_write};
    const int cls = render_pass_store_to(&t, addr, val, width);
    // -1 means the store was performed. A split store counts once for each dropped byte.
    if (cls >= 0 && cls < 6)
        ++g_render_pass_dropped_writes[cls];
}

// Idle form until the render-pass unit routes stores: everything outside
// the arenas is dropped.
__attribute__((weak)) int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t)
{
    return 5;
}

// ---- session and snapshot ----

int psx_mod_memory_reset_session(void)
{
    if (g_psx_render_pass_active)
        return 0;
    // Comes before the clearing, as a later rollback would write old pages back into the emptied
    // arenas.
    render_pass_mod_arenas_rollback();
    std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
    std::memset(mod_memory, 0, sizeof mod_memory);
    std::memset(mod_gpu_dma_memory, 0, sizeof mod_gpu_dma_memory);
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    g_render_pass_mod_pages = 0;
    return 1;
}

// A session that does not own the arenas leaves them alone and still succeeds.
int psx_mod_memory_begin_session(int session_owned)
{
    return session_owned ? psx_mod_memory_reset_session() : 1;
}

uint32_t psx_mod_memory_snapshot_bytes(void)
{
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0)
        return 0;
    return kSnapshotHeader + mod_memory_used + mod_gpu_dma_memory_used;
}

// out must have room for psx_mod_memory_snapshot_bytes(). The header words are written low byte
// first, whatever the host's byte order.
void psx_mod_memory_snapshot_write(uint8_t* out)
{
    const uint32_t size = psx_mod_memory_snapshot_bytes();
    if (!out || size == 0)
        return;
    const uint32_t head[4] = {kSnapshotVersion, kApertureBase, mod_memory_used, mod_gpu_dma_memory_used};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = (uint8_t)(head[i] >> (8 * b));
    std::memcpy(out + kSnapshotHeader, mod_memory, mod_memory_used);
    std::memcpy(out + kSnapshotHeader + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

// The size must match the current allocations exactly, so with both arenas empty nothing
// validates.
int psx_mod_memory_snapshot_validate(const uint8_t* data, uint32_t size)
{
    if (!data || size < kSnapshotHeader || size != psx_mod_memory_snapshot_bytes())
        return 0;
    uint32_t head[4];
    for (int i = 0; i < 4; ++i)
        head[i] = (uint32_t)data[4 * i] | (uint32_t)data[4 * i + 1] << 8 | (uint32_t)data[4 * i + 2] << 16 |
                  (uint32_t)data[4 * i + 3] << 24;
    // The sizes are compared one by one, because 0x100 + 0x200 and 0x200 + 0x100 give the same
    // total.
    return head[0] == kSnapshotVersion && head[1] == kApertureBase && head[2] == mod_memory_used &&
           head[3] == mod_gpu_dma_memory_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* data, uint32_t size)
{
    if (!psx_mod_memory_snapshot_validate(data, size))
        return 0;
    // Both arenas are journalled before either is overwritten, so a failure leaves their contents
    // untouched and a rollback can undo the load.
    if (g_psx_render_pass_active && (!rp_mod_journal(mod_memory, 0, 0, mod_memory_used) ||
                                     !rp_mod_journal(mod_gpu_dma_memory, kAperturePageBase, 0,
                                                     mod_gpu_dma_memory_used)))
        return 0;
    std::memcpy(mod_memory, data + kSnapshotHeader, mod_memory_used);
    std::memcpy(mod_gpu_dma_memory, data + kSnapshotHeader + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}

uint32_t psx_mod_memory_layout_cookie(void)
{
    if (psx_mod_memory_snapshot_bytes() == 0)
        return 0;
    // A 64-bit mix of both sizes folded to 32 bits, so that states of
    // differently sized arenas are told apart; never 0 for non-empty arenas.
    uint64_t x = ((uint64_t)mod_memory_used << 32 | mod_gpu_dma_memory_used) ^ 0x4D4F444D454D3137ull;
    x = (x ^ (x >> 31)) * 0x7FB5D329728EA185ull;
    x = (x ^ (x >> 27)) * 0x81DADEF4BC2DD44Dull;
    x ^= x >> 33;
    const uint32_t c = (uint32_t)x ^ (uint32_t)(x >> 32);
    // 0 is kept for empty arenas.
    return c ? c : 1;
}

}  // extern "C"
