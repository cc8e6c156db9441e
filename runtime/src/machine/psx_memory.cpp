// The guest memory bus. A raw access is matched against the regions in a
// fixed order (cache control, KSEG2, unaligned split, RAM, mod arenas,
// expansions 1 and 3, scratchpad, I/O, ROM, unmapped); the tracing wrappers in
// front of it feed the shadow log and data-shard recording.
#include "psx_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "data_shards.h"
#include "diagnostics/diag_stamps.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dma.h"
#include "psx_shadow_view.h"
#include "diagnostics/parity_trace.h"
#include "host/host_user_file.h"
#include "host/host_zero.h"
#include "psx_bios_registry.h"
#include "psx_clock.h"
#include "psx_hash.h"
#include "psx_icache.h"
#include "psx_irq.h"
#include "psx_mmio.h"
#include "psx_mem_timing.h"
#include "psx_memory_watchers.h"
#include "psx_mod_arena.h"
#include "psx_store_inline.h"
#include "psx_translated.h"
#include "ram_pages_written.h"

namespace {

alignas(4096) uint8_t ram[PSX_RAM_STORAGE];  // whole pages: see zero_ram
alignas(64) uint8_t scratchpad[PSX_SCRATCH_SIZE];
alignas(64) uint8_t bios_rom[PSX_BIOS_SIZE];

uint32_t cache_ctrl;
uint32_t s_bios_checksum;
int s_ram_8mb_requested;
const uint32_t* g_psx_memory_sr_ptr;
int s_ls_op_active;
int s_card_evcb_protect = -1;

inline uint32_t ld32(const uint8_t* p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint16_t ld16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void st32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
inline void st16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

inline bool in_io(uint32_t p) { return p >= PSX_IO_BASE && p <= PSX_IO_END; }
inline bool in_scratch(uint32_t p) { return p >= PSX_SCRATCH_BASE && p < PSX_SCRATCH_BASE + PSX_SCRATCH_SIZE; }
inline bool in_bios(uint32_t p) { return p >= PSX_BIOS_BASE && p < PSX_BIOS_BASE + PSX_BIOS_SIZE; }
inline bool in_exp1(uint32_t p) { return p >= 0x1F000000u && p <= 0x1F7FFFFFu; }
// Expansion region 3 (DEV1, 2 MiB at 1FA00000h): with nothing fitted its
// undriven bus reads all ones, as region 1's does.
inline bool in_exp3(uint32_t p) { return p >= 0x1FA00000u && p <= 0x1FBFFFFFu; }

// Unmapped accesses complete as tabled; the hook only marks the spot.
void unmapped_fatal(uint32_t, uint32_t, const char*) {}

inline bool dma_moving() { return g_dma_exec_depth > 0; }

inline bool isc_active()
{
    return g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & 0x10000u) && !dma_moving() && g_host_store_depth <= 0;
}

inline uint32_t effective_store_pc()
{
    return (dma_moving() && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
}

inline void pgxp_untracked_store(uint32_t p)
{
    if (dma_moving() || g_host_store_depth > 0)
        g_psx_memory_watchers.untracked_store(p);
}

void isc_store(uint32_t addr, uint32_t value, uint32_t width)
{
    if (g_ls_mode == 1)
        g_psx_shadow.ls_unreplayable();
    psx_icache_isc_store(cache_ctrl, addr, value);
    if ((cache_ctrl & 0x81u) == 0x80u) {
        uint32_t old = 0;
        for (uint32_t i = 0; i < width; ++i)
            old |= (uint32_t)scratchpad[(addr + i) & 0x3FFu] << (8 * i);
        g_psx_memory_debug_watch.write_check(PSX_SCRATCH_BASE | (addr & 0x3FFu), old, value, (uint8_t)width);
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t off = (addr + i) & 0x3FFu;
            scratchpad[off] = (uint8_t)(value >> (8 * i));
            pgxp_untracked_store(PSX_SCRATCH_BASE | off);
        }
    }
}

}  // namespace

extern "C" int scph1001_relocated_store(uint32_t pc, uint32_t rom)
{
    static uint32_t s_crc = 0;
    static int s_crc_known = 0;
    if (!s_crc_known) {
        const PsxKnownBiosImage* row = psx_known_bios_by_stem("SCPH1001");
        s_crc = row ? row->crc32 : 0xFFFFFFFFu;
        s_crc_known = 1;
    }
    if (g_debug_last_store_pc != pc || psx_bios_image.image_crc32 != s_crc)
        return 0;
    const uint32_t p = pc & PSX_PHYS_MASK;
    if (p > 0x7FFFFCu)
        return 0;
    return ld32(ram + p) == ld32(bios_rom + (rom & 0x7FFFFu));
}

namespace {

bool boot_shell_store_dropped(uint32_t p)
{
    if (p != 0 || !dirty_ram_boot_shell_watch())
        return false;
    static const uint32_t kPcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u};
    for (uint32_t pc : kPcs)
        if (g_debug_last_store_pc == pc)
            return true;
    static const uint32_t kPairs[][2] = {{0x80056EB4u, 0xBFC3EEB4u},
                                         {0x800585E4u, 0xBFC405E4u},
                                         {0x80058788u, 0xBFC40788u},
                                         {0x80059C50u, 0xBFC41C50u}};
    for (const auto& pr : kPairs)
        if (scph1001_relocated_store(pr[0], pr[1]))
            return true;
    return false;
}

bool card_event_store_dropped(uint32_t p, uint32_t value)
{
    if (s_card_evcb_protect < 0) {
        const char* v = std::getenv("PSX_TOMB_CARD_EVCB_PROTECT");
        s_card_evcb_protect = (v && v[0] == '1') ? 1 : 0;
    }
    if (!s_card_evcb_protect || value != 0x2000u || !dirty_ram_boot_shell_watch())
        return false;
    if (!scph1001_relocated_store(0x1CE4u, 0xBFC117E4u))
        return false;
    if (p < 4 || p + 8 >= PSX_RAM_REGION)
        return false;
    const uint32_t w4 = ld32(ram + ((p + 4) & g_psx_ram_mask));
    return ld32(ram + (p & g_psx_ram_mask)) == 0x4000u && ld32(ram + ((p - 4) & g_psx_ram_mask)) == 0xF0000011u &&
           ld32(ram + ((p + 8) & g_psx_ram_mask)) == 0x2000u &&
           (w4 == 4 || w4 == 0x100 || w4 == 0x200 || w4 == 0x2000 || w4 == 0x8000);
}

void d44_append(uint32_t old, uint32_t value)
{
    D44Entry& e = g_d44_ring[g_d44_seq & 31];
    e = {g_d44_seq, value, old, g_debug_last_store_pc, g_dma_exec_depth, g_dma_cur_ch,
         g_dma_cur_madr, g_dma_cur_bcr, (uint32_t)s_frame_count};
    ++g_d44_seq;
}

// The notifications every RAM store makes before it lands.
inline void ram_store_notify(uint32_t p, uint32_t old, uint32_t value, uint32_t width)
{
    g_psx_memory_debug_watch.write_check(p, old, value, (uint8_t)width);
    parity_trace_note_write(p, width, effective_store_pc());
    g_psx_memory_watchers.card_data_write(p, value, (uint8_t)width);
    dirty_ram_mark_kernel_write(p);
    text_guard_note_write(p, value, (int)width);
    overlay_watch_note_write(p, width);
    pgxp_untracked_store(p);
}

template <uint32_t W>
inline uint32_t load_le(const uint8_t* p)
{
    if constexpr (W == 4)
        return ld32(p);
    else if constexpr (W == 2)
        return ld16(p);
    else
        return *p;
}

template <uint32_t W>
inline void store_le(uint8_t* p, uint32_t v)
{
    if constexpr (W == 4)
        st32(p, v);
    else if constexpr (W == 2)
        st16(p, (uint16_t)v);
    else
        *p = (uint8_t)v;
}

template <uint32_t W>
inline uint32_t io_read(uint32_t p)
{
    if constexpr (W == 4)
        return g_psx_io_port.read32(p);
    else if constexpr (W == 2)
        return g_psx_io_port.read16(p);
    else
        return g_psx_io_port.read8(p);
}

template <uint32_t W>
inline void io_write(uint32_t p, uint32_t v)
{
    if constexpr (W == 4)
        g_psx_io_port.write32(p, v);
    else if constexpr (W == 2)
        g_psx_io_port.write16(p, (uint16_t)v);
    else
        g_psx_io_port.write8(p, (uint8_t)v);
}

// Entries 4 to 11 of the memory map for an access that needs no split.
template <uint32_t W>
uint32_t region_read(uint32_t addr)
{
    const uint32_t p = psx_phys_addr(addr);
    if (p < PSX_RAM_REGION)
        return load_le<W>(ram + p);
    // The I/O window lies outside both mod arenas: polled registers skip their tests.
    if (in_io(p))
        return io_read<W>(p);
    uint32_t off;
    if (mod_gpu_dma_memory_offset(p, W, &off))
        return load_le<W>(mod_gpu_dma_memory + off);
    if (mod_memory_offset(p, W, &off))
        return load_le<W>(mod_memory + off);
    if (in_exp1(p) || in_exp3(p))
        return W == 4 ? 0xFFFFFFFFu : (1u << (8 * W)) - 1;
    if (in_scratch(p))
        return load_le<W>(scratchpad + (p - PSX_SCRATCH_BASE));
    if (in_bios(p))
        return load_le<W>(bios_rom + (p - PSX_BIOS_BASE));
    unmapped_fatal(addr, p, "READ");
    return 0;
}

uint8_t read_byte_at(uint32_t addr)
{
    if (addr >= 0xC0000000u) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    return (uint8_t)region_read<1>(addr);
}

// Entries 4 to 11 for a store at physical p that needs no split; the
// counting and cache-isolation decisions are made before.
template <uint32_t W>
void region_store(uint32_t addr, uint32_t p, uint32_t value)
{
    if (p < PSX_RAM_REGION) {
        const uint32_t old = load_le<W>(ram + p);
        if constexpr (W == 4) {
            if (p == 0x79D44u)
                d44_append(old, value);
        }
        ram_store_notify(p, old, value, W);
        store_le<W>(ram + p, value);
        psx_ram_page_written(p);
        return;
    }
    uint32_t off;
    if (mod_gpu_dma_memory_offset(p, W, &off)) {
        pgxp_untracked_store(p);
        store_le<W>(mod_gpu_dma_memory + off, value);
        return;
    }
    if (mod_memory_offset(p, W, &off)) {
        pgxp_untracked_store(p);
        store_le<W>(mod_memory + off, value);
        return;
    }
    if (in_exp1(p) || in_exp3(p))
        return;
    if (in_scratch(p)) {
        uint8_t* at = scratchpad + (p - PSX_SCRATCH_BASE);
        g_psx_memory_debug_watch.write_check(p, load_le<W>(at), value, (uint8_t)W);
        pgxp_untracked_store(p);
        store_le<W>(at, value);
        return;
    }
    if (in_io(p)) {
        io_write<W>(p, value);
        return;
    }
    if (in_bios(p))
        return;
    unmapped_fatal(addr, p, "WRITE");
}

// One byte of a store, after the counting and cache-isolation decisions.
void store_byte(uint32_t addr, uint8_t value)
{
    if (addr >= 0xC0000000u) {
        ++g_kseg2_ignored_writes;
        return;
    }
    region_store<1>(addr, psx_phys_addr_store(addr), value);
}

inline bool split_needed(uint32_t addr, uint32_t width)
{
    return (addr & (width - 1)) && !in_io(addr & PSX_PHYS_MASK);
}

// The cache-control word is an on-chip register: a byte or halfword store
// writes all of it with the word the bus carries, the source shifted to the
// address's lane (psx-spx, partial-word writes to on-chip MMIO).
inline bool cache_ctrl_lane(uint32_t addr) { return (addr & ~3u) == PSX_CACHE_CTRL_ADDR; }
inline void cache_ctrl_store_lane(uint32_t addr, uint32_t reg, uint32_t width)
{
    cache_ctrl = reg << (8 * (addr & (width == 2 ? 2u : 3u)));
}

// The I/O port and the store watchers before bus/ fills them: a program
// that reaches them without the wiring stops with a message rather than
// reading nonsense.
[[noreturn]] void io_unwired()
{
    std::fprintf(stderr, "I/O access or watched store with the bus unwired (bus_register_hooks not called)\n");
    std::abort();
}
uint32_t unwired_read32(uint32_t) { io_unwired(); }
uint16_t unwired_read16(uint32_t) { io_unwired(); }
uint8_t unwired_read8(uint32_t) { io_unwired(); }
void unwired_write32(uint32_t, uint32_t) { io_unwired(); }
void unwired_write16(uint32_t, uint16_t) { io_unwired(); }
void unwired_write8(uint32_t, uint8_t) { io_unwired(); }
void unwired_write_reg(uint32_t, uint32_t) { io_unwired(); }
void unwired_cpu_store(uint32_t, uint32_t, uint32_t) { io_unwired(); }
void unwired_reset() { io_unwired(); }
uint32_t unwired_word() { io_unwired(); }
bool unwired_reads(uint64_t) { io_unwired(); }
void unwired_counted(uint64_t) { io_unwired(); }
uint32_t unwired_counter_word(uint32_t) { io_unwired(); }
int unwired_card_data_write(uint32_t, uint32_t, uint8_t) { io_unwired(); }
void unwired_untracked_store(uint32_t) { io_unwired(); }
void unwatched_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
void unwatched_ram_read(uint32_t, uint32_t) {}
void unwatched_store_run(const PsxStoreNote*, uint32_t) {}
int unwatched_store_page_plain(uint32_t) { return 0; }
void unwatched_store_batch(const PsxStoreNote*, uint32_t, uint32_t) {}

// Stores into plain pages held for a batch (all of one frame), and which
// RAM pages the debugger was asked about since the bus last forgot.
uint64_t s_held_epoch;  // odd while a batch is being told
uint32_t s_plain_known[64];

int plain_ask(uint32_t pg)
{
    const int plain = g_psx_memory_debug_watch.store_page_plain(pg) != 0;
    const uint32_t word = pg >> 5, bit = 1u << (pg & 31);
    if (word < 64) {
        s_plain_known[word] |= bit;
        if (plain)
            g_psx_debug_plain_pages[word] |= bit;
    }
    return plain;
}

}  // namespace

extern "C" {

PsxIoPort g_psx_io_port = {unwired_read32,    unwired_read16,    unwired_read8,     unwired_write32,
                           unwired_write16,   unwired_write8,    unwired_write_reg, unwired_write_reg,
                           unwired_cpu_store, unwired_reset,     unwired_word,      unwired_reads,
                           unwired_word,      unwired_reads,     unwired_word,      unwired_counted,
                           unwired_counter_word};
PsxMemoryWatchers g_psx_memory_watchers = {unwired_card_data_write, unwired_untracked_store};
PsxMemoryDebugWatch g_psx_memory_debug_watch = {unwatched_write_check, unwatched_ram_read, unwatched_store_run,
                                                 unwatched_store_page_plain, unwatched_store_batch};
int g_psx_debug_store_watch;
uint32_t g_psx_debug_stores_held;
PsxStoreNote g_psx_debug_held[PSX_DEBUG_STORES_HELD_CAP];
uint32_t g_psx_debug_held_frame;
uint32_t g_psx_debug_plain_pages[64];

int psx_debug_store_page_plain(uint32_t pg)
{
    const uint32_t word = pg >> 5, bit = 1u << (pg & 31);
    if (word < 64 && (s_plain_known[word] & bit))
        return (g_psx_debug_plain_pages[word] & bit) != 0;
    return plain_ask(pg);
}

void psx_debug_store_flush(void)
{
    const uint32_t n = g_psx_debug_stores_held;
    if (!n)
        return;
    __atomic_store_n(&s_held_epoch, s_held_epoch + 1, __ATOMIC_RELEASE);
    g_psx_memory_debug_watch.store_batch(g_psx_debug_held, n, g_psx_debug_held_frame);
    __atomic_store_n(&g_psx_debug_stores_held, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&s_held_epoch, s_held_epoch + 1, __ATOMIC_RELEASE);
}

void psx_debug_store_plain_forget(void)
{
    std::memset(s_plain_known, 0, sizeof s_plain_known);
    std::memset(g_psx_debug_plain_pages, 0, sizeof g_psx_debug_plain_pages);
}

uint32_t psx_debug_store_held_copy(PsxStoreNote* out, uint32_t cap, uint32_t* frame)
{
    const uint64_t epoch = __atomic_load_n(&s_held_epoch, __ATOMIC_ACQUIRE);
    uint32_t n = __atomic_load_n(&g_psx_debug_stores_held, __ATOMIC_ACQUIRE);
    n = n < cap ? n : cap;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(&g_psx_debug_held[i]);
        uint32_t* dst = reinterpret_cast<uint32_t*>(&out[i]);
        for (int j = 0; j < 4; ++j)
            dst[j] = __atomic_load_n(src + j, __ATOMIC_ACQUIRE);
    }
    *frame = __atomic_load_n(&g_psx_debug_held_frame, __ATOMIC_ACQUIRE);
    if ((epoch & 1) || __atomic_load_n(&s_held_epoch, __ATOMIC_ACQUIRE) != epoch)
        return 0;
    return n;
}

void psx_debug_store_note(uint32_t p, uint32_t value, uint32_t width)
{
    const uint32_t v = width == 4 ? value : width == 2 ? (value & 0xFFFFu) : (value & 0xFFu);
    // A page the debugger wants nothing of but the store: held for a
    // batch, which spares each store the whole hook.
    const uint32_t pg = p >> 12, word = pg >> 5, bit = 1u << (pg & 31);
    if (!g_psx_render_pass_active && word < 64) {
        if (!(s_plain_known[word] & bit))
            plain_ask(pg);
        const uint32_t frame = (uint32_t)s_frame_count;
        if ((g_psx_debug_plain_pages[word] & bit) && !(g_psx_debug_stores_held && frame != g_psx_debug_held_frame)) {
            const uint32_t n = g_psx_debug_stores_held;
            psx_debug_store_hold(n, psx_store_note_at(p, width), v, g_debug_last_store_pc,
                                 debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0, frame);
            if (n + 1 == PSX_DEBUG_STORES_HELD_CAP)
                psx_debug_store_flush();
            return;
        }
    }
    const uint8_t* at = g_psx_ram + p;
    const uint32_t old = width == 4 ? load_le<4>(at) : width == 2 ? load_le<2>(at) : at[0];
    g_psx_memory_debug_watch.write_check(p, old, v, (uint8_t)width);
}
void (*g_overlay_flush_pending_cycles)(void);

void psx_memory_set_debug_watch(const PsxMemoryDebugWatch* watch)
{
    psx_debug_store_flush();
    psx_debug_store_plain_forget();
    g_psx_memory_debug_watch = {unwatched_write_check, unwatched_ram_read, unwatched_store_run,
                                unwatched_store_page_plain, unwatched_store_batch};
    if (watch && watch->write_check)
        g_psx_memory_debug_watch.write_check = watch->write_check;
    if (watch && watch->ram_read)
        g_psx_memory_debug_watch.ram_read = watch->ram_read;
    // Runs only together with a page test that may accept them.
    if (watch && watch->store_run && watch->store_page_plain && watch->store_batch) {
        g_psx_memory_debug_watch.store_run = watch->store_run;
        g_psx_memory_debug_watch.store_page_plain = watch->store_page_plain;
        g_psx_memory_debug_watch.store_batch = watch->store_batch;
        if (watch->run_reserve && watch->run_commit) {
            g_psx_memory_debug_watch.run_reserve = watch->run_reserve;
            g_psx_memory_debug_watch.run_commit = watch->run_commit;
            g_psx_memory_debug_watch.run_steps = watch->run_steps;
        }
    }
}

volatile int g_card_data_write_armed;

uint8_t* g_psx_ram = ram;
uint8_t* g_psx_scratchpad = scratchpad;
const uint8_t* const g_psx_bios_rom = bios_rom;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
uint64_t g_kseg2_ignored_reads;
uint64_t g_kseg2_ignored_writes;
uint64_t g_guest_store_count;
int g_psx_track_last_store;
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val;
int g_host_store_depth;
uint64_t g_d44_seq;
D44Entry g_d44_ring[32];

// The CRC-32 of each model's 512 KiB retail image.
const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 0x80000u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 0x80000u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 0x80000u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 0x80000u},
};

const PsxKnownBiosImage* psx_known_bios_by_stem(const char* stem)
{
    if (!stem || !*stem)
        return nullptr;
    for (const auto& row : psx_known_bios_images)
        if (std::strcmp(row.stem, stem) == 0)
            return &row;
    return nullptr;
}

// ---- raw reads ----

uint32_t psx_read_word_raw(uint32_t addr)
{
    if (addr == PSX_CACHE_CTRL_ADDR)
        return cache_ctrl;
    if (addr >= 0xC0000000u) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    uint32_t v;
    if (split_needed(addr, 4)) {
        v = 0;
        for (uint32_t i = 0; i < 4; ++i)
            v |= (uint32_t)read_byte_at(addr + i) << (8 * i);
    } else {
        v = region_read<4>(addr);
    }
    if (g_ram_read_watch_active && (addr & PSX_PHYS_MASK) < PSX_RAM_REGION)
        g_psx_memory_debug_watch.ram_read(psx_phys_addr(addr), v);
    return v;
}

uint16_t psx_read_half_raw(uint32_t addr)
{
    if (addr >= 0xC0000000u) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    if (split_needed(addr, 2))
        return (uint16_t)(read_byte_at(addr) | read_byte_at(addr + 1) << 8);
    return (uint16_t)region_read<2>(addr);
}

uint8_t psx_read_byte_raw(uint32_t addr) { return read_byte_at(addr); }

// ---- raw stores ----

void psx_write_word_raw(uint32_t addr, uint32_t value)
{
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = addr;
        g_guest_last_store_val = value;
    }
    if (isc_active()) {
        isc_store(addr, value, 4);
        return;
    }
    if (addr == PSX_CACHE_CTRL_ADDR) {
        cache_ctrl = value;
        return;
    }
    if (addr >= 0xC0000000u) {
        ++g_kseg2_ignored_writes;
        return;
    }
    if (split_needed(addr, 4)) {
        for (uint32_t i = 0; i < 4; ++i)
            store_byte(addr + i, (uint8_t)(value >> (8 * i)));
        return;
    }
    const uint32_t p = psx_phys_addr_store(addr);
    if (boot_shell_store_dropped(p))
        return;
    if (p < PSX_RAM_REGION && card_event_store_dropped(p, value))
        return;
    region_store<4>(addr, p, value);
}

void psx_write_half_raw(uint32_t addr, uint16_t value)
{
    ++g_guest_store_count;
    if (g_psx_track_last_store)
        g_guest_last_store_addr = 0xFFFFFFFFu;
    if (isc_active()) {
        isc_store(addr, value, 2);
        return;
    }
    if (cache_ctrl_lane(addr) && !(addr & 1)) {
        cache_ctrl_store_lane(addr, value, 2);
        return;
    }
    if (addr >= 0xC0000000u) {
        ++g_kseg2_ignored_writes;
        return;
    }
    if (split_needed(addr, 2)) {
        store_byte(addr, (uint8_t)value);
        store_byte(addr + 1, (uint8_t)(value >> 8));
        return;
    }
    region_store<2>(addr, psx_phys_addr_store(addr), value);
}

void psx_write_byte_raw(uint32_t addr, uint8_t value)
{
    ++g_guest_store_count;
    if (g_psx_track_last_store)
        g_guest_last_store_addr = 0xFFFFFFFFu;
    if (isc_active()) {
        isc_store(addr, value, 1);
        return;
    }
    if (cache_ctrl_lane(addr)) {
        cache_ctrl_store_lane(addr, value, 1);
        return;
    }
    store_byte(addr, value);
}

}  // extern "C"

// ---- tracing wrappers ----

namespace {

template <uint32_t W, typename T, T (*Raw)(uint32_t)>
inline T traced_read(uint32_t addr)
{
    psx_memory_note_helper_width(addr, 0, W);
    if (g_ls_mode == 2)
        return (T)g_psx_shadow.ls_read(addr, (int)W, 0);
    if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
        ds_note_read(addr, W);
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        s_ls_op_active = 1;
        const T v = Raw(addr);
        s_ls_op_active = 0;
        if (!psx_get_in_exception())
            g_psx_shadow.ls_read(addr, (int)W, v);
        return v;
    }
    return Raw(addr);
}

template <uint32_t W, typename T, typename RawFn>
inline void traced_write_with(uint32_t addr, T value, RawFn Raw)
{
    psx_memory_note_helper_width(addr, 1, W);
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) {
        render_pass_store(addr, value, W);
        return;
    }
    if (g_ls_mode == 2) {
        g_psx_shadow.ls_write(addr, (int)W, value);
        return;
    }
    if (g_ds_recording) {
        if (g_dma_exec_depth > 0)
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(addr, W);
    }
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        if (!psx_get_in_exception())
            g_psx_shadow.ls_write(addr, (int)W, value);
        s_ls_op_active = 1;
        Raw(addr, value);
        s_ls_op_active = 0;
        return;
    }
    Raw(addr, value);
}

template <uint32_t W, typename T, void (*Raw)(uint32_t, T)>
inline void traced_write(uint32_t addr, T value)
{
    traced_write_with<W, T>(addr, value, Raw);
}

// A byte or halfword store of a CPU register into the I/O window, as
// psx_write_byte/half_raw make it, with the register handed to the decoder.
template <uint32_t W, typename T>
void write_reg_raw(uint32_t addr, uint32_t reg)
{
    ++g_guest_store_count;
    if (g_psx_track_last_store)
        g_guest_last_store_addr = 0xFFFFFFFFu;
    if (isc_active()) {
        isc_store(addr, (T)reg, W);
        return;
    }
    if (cache_ctrl_lane(addr)) {
        cache_ctrl_store_lane(addr, reg, W);
        return;
    }
    const uint32_t p = psx_phys_addr_store(addr);
    if (W == 1)
        g_psx_io_port.write8_reg(p, reg);
    else
        g_psx_io_port.write16_reg(p, reg);
}

inline bool io_store_addr(uint32_t addr, uint32_t width)
{
    return addr < 0xC0000000u && in_io(addr & PSX_PHYS_MASK) && !(addr & (width - 1));
}

// A register store into the I/O window that no tracer, recorder, replay,
// render pass or isolated cache takes: what traced_write_with and
// write_reg_raw make of it, without the layers between.
inline bool io_store_unwatched(uint32_t addr, uint32_t width)
{
    return io_store_addr(addr, width) && g_overlay_flush_pending_cycles == nullptr &&
           !(g_psx_render_pass_active | g_ls_mode | g_ds_recording) && !isc_active();
}

template <uint32_t W>
inline void io_store_reg(uint32_t addr, uint32_t reg)
{
    psx_memory_note_helper_width(addr, 1, W);
    ++g_guest_store_count;
    if (g_psx_track_last_store)
        g_guest_last_store_addr = 0xFFFFFFFFu;
    if (W == 1)
        g_psx_io_port.write8_reg(addr & PSX_PHYS_MASK, reg);
    else
        g_psx_io_port.write16_reg(addr & PSX_PHYS_MASK, reg);
}

// A word store into the I/O window that nothing watches, as
// psx_write_word_raw makes it: the window lies outside both mod arenas and
// holds neither the cache-control word nor a dropped boot-shell store.
inline void io_store_word(uint32_t addr, uint32_t value)
{
    psx_memory_note_helper_width(addr, 1, 4);
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = addr;
        g_guest_last_store_val = value;
    }
    g_psx_io_port.write32(addr & PSX_PHYS_MASK, value);
}

// Whatever may see a RAM store regardless of its page: tracing, recording
// and replay, the render pass, DMA and host stores, the card watches, the
// last-store tracker and the isolated cache. Each owner keeps its own flag
// (translated code and tests set them directly), so this reads them all.
inline bool bus_watched()
{
    return (g_overlay_flush_pending_cycles != nullptr) |
           ((g_psx_render_pass_active | g_ls_mode | g_ds_recording | g_psx_track_last_store | g_dma_exec_depth |
             g_host_store_depth | s_card_evcb_protect | g_card_data_write_armed | (int)g_parity_trace_armed) != 0) |
           (g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & 0x10000u));
}

// An aligned guest store into RAM that nothing watches: the counters the
// full path keeps, the page's executed-code evidence cleared as the full
// path clears it, then the write. False leaves everything to the full path.
template <uint32_t W, typename T>
inline bool fast_ram_store(uint32_t addr, T value)
{
    const uint32_t p29 = addr & PSX_PHYS_MASK;
    if (addr >= 0xC0000000u || p29 >= PSX_RAM_REGION || (addr & (W - 1)) || bus_watched())
        return false;
    return psx_store_inline::ram<W>(addr, value);
}

// The full store path out of line, so that the fast store's caller saves no
// registers for it.
template <uint32_t W, typename T, void (*Raw)(uint32_t, T)>
__attribute__((noinline)) void watched_write(uint32_t addr, T value)
{
    traced_write_with<W, T>(addr, value, Raw);
}

}  // namespace

extern "C" {

int psx_bus_watched(void) { return bus_watched() ? 1 : 0; }

uint32_t psx_read_word(uint32_t addr) { return traced_read<4, uint32_t, psx_read_word_raw>(addr); }
uint16_t psx_read_half(uint32_t addr) { return traced_read<2, uint16_t, psx_read_half_raw>(addr); }
uint8_t psx_read_byte(uint32_t addr) { return traced_read<1, uint8_t, psx_read_byte_raw>(addr); }
void psx_write_word(uint32_t addr, uint32_t value)
{
    if (fast_ram_store<4>(addr, value))
        return;
    if (io_store_unwatched(addr, 4))
        io_store_word(addr, value);
    else
        watched_write<4, uint32_t, psx_write_word_raw>(addr, value);
}

void psx_write_half(uint32_t addr, uint16_t value)
{
    if (!fast_ram_store<2>(addr, value))
        watched_write<2, uint16_t, psx_write_half_raw>(addr, value);
}

void psx_write_byte(uint32_t addr, uint8_t value)
{
    if (!fast_ram_store<1>(addr, value))
        watched_write<1, uint8_t, psx_write_byte_raw>(addr, value);
}

void psx_write_byte_reg(uint32_t addr, uint32_t reg)
{
    if (io_store_unwatched(addr, 1)) {
        io_store_reg<1>(addr, reg);
        return;
    }
    if (!io_store_addr(addr, 1) && !cache_ctrl_lane(addr)) {
        psx_write_byte(addr, (uint8_t)reg);
        return;
    }
    traced_write_with<1, uint8_t>(addr, (uint8_t)reg, [reg](uint32_t a, uint8_t) { write_reg_raw<1, uint8_t>(a, reg); });
}

void psx_write_half_reg(uint32_t addr, uint32_t reg)
{
    if (io_store_unwatched(addr, 2)) {
        io_store_reg<2>(addr, reg);
        return;
    }
    if (!io_store_addr(addr, 2) && !(cache_ctrl_lane(addr) && !(addr & 1))) {
        psx_write_half(addr, (uint16_t)reg);
        return;
    }
    traced_write_with<2, uint16_t>(addr, (uint16_t)reg,
                                   [reg](uint32_t a, uint16_t) { write_reg_raw<2, uint16_t>(a, reg); });
}

int psx_cpu_store_io(uint32_t addr, uint32_t reg, uint32_t width)
{
    if (!io_store_unwatched(addr, width))
        return 0;
    psx_memory_note_helper_width(addr, 1, width);
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = width == 4 ? addr : 0xFFFFFFFFu;
        if (width == 4)
            g_guest_last_store_val = reg;
    }
    g_psx_io_port.cpu_store(addr & PSX_PHYS_MASK, reg, width);
    return 1;
}

uint32_t psx_guest_read_word(uint32_t addr) { return psx_read_word(addr); }
uint16_t psx_guest_read_half(uint32_t addr) { return psx_read_half(addr); }
uint8_t psx_guest_read_byte(uint32_t addr) { return psx_read_byte(addr); }

void psx_host_write_word(uint32_t addr, uint32_t value)
{
    ++g_host_store_depth;
    psx_write_word(addr, value);
    --g_host_store_depth;
}

void psx_host_write_half(uint32_t addr, uint16_t value)
{
    ++g_host_store_depth;
    psx_write_half(addr, value);
    --g_host_store_depth;
}

void psx_host_write_byte(uint32_t addr, uint8_t value)
{
    ++g_host_store_depth;
    psx_write_byte(addr, value);
    --g_host_store_depth;
}

int psx_peek_word(uint32_t addr, uint32_t* out)
{
    if (addr > 0xBFFFFFFFu || (addr & 3))
        return 0;
    uint32_t off;
    uint32_t v;
    const uint32_t p = addr & PSX_PHYS_MASK;
    if (psx_ram_resolve(addr, 4, &off))
        v = ld32(ram + off);
    else if (p >= PSX_SCRATCH_BASE && p <= PSX_SCRATCH_BASE + 0x3FCu)
        v = ld32(scratchpad + (p - PSX_SCRATCH_BASE));
    else if (p >= PSX_BIOS_BASE && p <= PSX_BIOS_BASE + 0x7FFFCu)
        v = ld32(bios_rom + (p - PSX_BIOS_BASE));
    else
        return 0;
    if (out)
        *out = v;
    return 1;
}

uint32_t psx_peek_word_untraced(uint32_t addr) { return psx_read_word_raw(addr); }

// Translated stores call the view's check only where a store is watched.
static void view_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width)
{
    g_psx_memory_debug_watch.write_check(phys, old_val, new_val, width);
}

const PSXDirectMemoryView* psx_direct_memory_host_view(void)
{
    static const PSXDirectMemoryView view = {
        (uint32_t)sizeof(PSXDirectMemoryView), 1, 0, 0,
        &g_psx_ram, &g_psx_scratchpad, &g_psx_ram_mask, &g_psx_text_write_lo, &g_psx_text_write_hi,
        &g_psx_memory_sr_ptr, &g_parity_trace_armed, &g_card_data_write_armed, &g_host_store_depth,
        &g_dma_exec_depth, &g_psx_render_pass_active, &g_ls_mode, &g_ls_replay_active,
        const_cast<volatile int*>(reinterpret_cast<volatile int*>(&g_ds_recording)), &g_ram_read_watch_active,
        &g_guest_store_count, &g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val,
        &g_psx_direct_memory_stats, g_psx_overlay_watch_bitmap, g_dirty_ram_exec_page_bitmap,
        &g_overlay_flush_pending_cycles, &g_psx_memory_width_stats, view_write_check};
    return &view;
}

uint8_t* memory_get_ram_ptr(void) { return ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return scratchpad; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size == 0x800000u; }
const uint8_t* memory_get_bios_ptr(void) { return bios_rom; }
void memory_set_sr_ptr(const uint32_t* sr) { g_psx_memory_sr_ptr = sr; }
uint32_t memory_get_sr(void) { return g_psx_memory_sr_ptr ? *g_psx_memory_sr_ptr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
uint32_t memory_get_cache_ctrl(void) { return cache_ctrl; }
void memory_set_cache_ctrl(uint32_t value) { cache_ctrl = value; }

int psx_mod_set_main_ram_8mb(int enabled)
{
    s_ram_8mb_requested = enabled != 0;
    return 1;
}

void psx_ram_reset_size_request(void) { s_ram_8mb_requested = 0; }

void psx_ram_apply_size_request(void)
{
    g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1;
    psx_ram_note_all_written();
}

uint8_t g_psx_ram_page_written[PSX_RAM_PAGES];

void psx_ram_note_written(uint32_t off, uint32_t len)
{
    if (!len || off >= PSX_RAM_STORAGE)
        return;
    const uint32_t last = len > PSX_RAM_STORAGE - off ? PSX_RAM_STORAGE - 1 : off + len - 1;
    std::memset(g_psx_ram_page_written + (off >> 12), 1, (last >> 12) - (off >> 12) + 1);
}

void psx_ram_note_all_written(void) { std::memset(g_psx_ram_page_written, 1, sizeof g_psx_ram_page_written); }

namespace {

// Hands the pages back to the kernel, which maps zero pages on the next
// touch: nothing is written, and RAM that was never touched stays untouched.
void zero_ram()
{
    static_assert(PSX_RAM_STORAGE % 4096 == 0, "RAM is whole pages");
    if (madvise(ram, sizeof ram, MADV_DONTNEED) != 0)
        std::memset(ram, 0, sizeof ram);
    psx_ram_note_all_written();
}

}  // namespace

int memory_init_image(const uint8_t* image, size_t size, char* err, size_t err_cap)
{
    if (!image || size < PSX_BIOS_SIZE) {
        if (err && err_cap)
            std::snprintf(err, err_cap, "BIOS image is %zu bytes (expected %u)", image ? size : (size_t)0,
                          (unsigned)PSX_BIOS_SIZE);
        return 0;
    }
    psx_ram_apply_size_request();
    zero_ram();
    std::memset(scratchpad, 0, sizeof scratchpad);
    g_psx_io_port.reset();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    host_prefault_write(bios_rom, PSX_BIOS_SIZE);
    std::memcpy(bios_rom, image, PSX_BIOS_SIZE);
    s_bios_checksum = psx_word_sum_le(bios_rom, PSX_BIOS_SIZE);
    return 1;
}

int memory_init(const char* bios_path, char* err, size_t err_cap)
{
    // Read the whole image before touching the machine, so a refused file
    // leaves the previous state as it was. The open never waits (a FIFO
    // named as the BIOS) and takes only a regular file of a bounded size.
    std::vector<uint8_t> bytes;
    std::string why;
    const HostUserFile got = bios_path ? host_user_file_read(bios_path, 16u << 20, bytes, why) : HostUserFile::Missing;
    if (got != HostUserFile::Ok) {
        if (err && err_cap)
            std::snprintf(err, err_cap, "cannot open BIOS file: %s", bios_path ? why.c_str() : "(none)");
        return 0;
    }
    if (bytes.size() < PSX_BIOS_SIZE) {
        if (err && err_cap)
            std::snprintf(err, err_cap, "BIOS file %s is %zu bytes (expected %d)", bios_path, bytes.size(),
                          (int)PSX_BIOS_SIZE);
        return 0;
    }
    static uint8_t image[PSX_BIOS_SIZE];
    std::memcpy(image, bytes.data(), PSX_BIOS_SIZE);
    return memory_init_image(image, PSX_BIOS_SIZE, err, err_cap);
}

}  // extern "C"
