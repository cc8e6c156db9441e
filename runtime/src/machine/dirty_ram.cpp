// Code-modification tracking. Pages are 4 KiB; every bitmap has one bit per
// page of the 8 MiB RAM region (64 words). The text guard keeps its own copy
// of the reference image, so blessing new bytes never writes into memory the
// caller handed in.
#include "dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dirty_ram_interp.h"
#include "psx_bios_registry.h"
#include "psx_hash.h"
#include "psx_memory.h"
#include "host/host_zero.h"

extern "C" {

uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_dirty_ram_page_write_gen[2048];
uint32_t g_dirty_ram_decoded_words[2048 * 32];
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_psx_text_write_lo;
uint32_t g_psx_text_write_hi;
uint32_t g_psx_overlay_watch_bitmap[64];
uint32_t g_overlay_watch_writes;
uint32_t g_psx_store_watch_pages[64] = {0x0000FFFFu, 0, 0, 1u << (0x79 & 31)};
uint32_t g_dirty_ram_exec_word_mask[2048];
uint32_t g_dirty_ram_dispatch_word_mask[2048];
uint32_t g_text_foreign_pages;
uint32_t g_text_diverged_pages;
uint64_t g_text_native_blocked;
uint64_t g_text_exact_mismatches;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch, g_text_exact_last_live,
    g_text_exact_last_ref;

}  // extern "C"

namespace {

constexpr uint32_t kWords = 64;
constexpr uint32_t kPages = 2048;
constexpr uint32_t kMaxKernelBodies = 4096;

uint32_t dirty_ram_bitmap[kWords];
uint64_t text_validation_revision = 1;
std::vector<uint8_t> text_ref_image;  // our own copy
bool text_registered;
uint32_t text_modified_bitmap[kWords];
uint32_t text_diverged_bitmap[kWords];
uint32_t text_foreign_bitmap[kWords];
uint64_t text_compare_calls;
uint32_t overlay_page_gen[kPages];

uint8_t kbless_state[kMaxKernelBodies];
int kbless_enabled = -1;
uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
const PsxKernelPatchRange* s_kb_pr;
uint32_t s_kb_pr_n;
int kbless_paranoid;
uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations, kbless_patch_skips;
uint64_t kbless_paranoid_checks, kbless_paranoid_bytes, kbless_paranoid_stale_clean, kbless_paranoid_stale_mismatch;

PsxStaticCallStats s_stats;

int s_force_interp = -1, s_shellwin_interp = -1;

// The kernel pages (0-15) the full store path still has work for, by cause.
constexpr uint32_t kKernelPages = 16;
uint32_t s_kb_watch_pages;     // holding a body whose bless a store would drop
uint32_t s_shell_watch_page;   // page 0 while the boot-shell drop may apply
int s_kernel_watch_all;

// Word 0 of g_psx_store_watch_pages from the dirty bits and the causes.
void kernel_watch_refresh()
{
    const uint32_t unmarked = ~dirty_ram_bitmap[0] & ((1u << kKernelPages) - 1);
    g_psx_store_watch_pages[0] = s_kernel_watch_all ? (1u << kKernelPages) - 1
                                                    : unmarked | s_kb_watch_pages | s_shell_watch_page;
}

// A body now blessed: a store into it must reach kbless_note_write.
void kb_watch_body(uint32_t lo, uint32_t hi)
{
    if (hi <= lo || lo >= (kKernelPages << 12))
        return;
    const uint32_t last = ((hi - 1) >> 12) < kKernelPages - 1 ? (hi - 1) >> 12 : kKernelPages - 1;
    for (uint32_t p = lo >> 12; p <= last; ++p)
        s_kb_watch_pages |= 1u << p;
    kernel_watch_refresh();
}

inline bool bit(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
inline void set_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }
// Whether the word at RAM offset 4 * w is held decoded.
inline bool decoded_word(uint32_t w) { return (g_dirty_ram_decoded_words[w >> 5] >> (w & 31)) & 1; }

void bump_all_page_gens()
{
    for (uint32_t& g : g_dirty_ram_page_write_gen)
        ++g;
    host_zero_fill(g_dirty_ram_decoded_words, sizeof g_dirty_ram_decoded_words);
}

int env_on(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v && v[0] != '0') ? 1 : 0;
}

// The pages of [phys, phys + len), cut to live RAM; false when empty.
bool page_span(uint32_t phys, uint32_t len, uint32_t* first, uint32_t* last)
{
    if (len == 0 || phys >= g_psx_ram_size)
        return false;
    uint32_t end = phys + len - 1;
    if (end >= g_psx_ram_size || end < phys)
        end = g_psx_ram_size - 1;
    *first = phys >> 12;
    *last = end >> 12;
    return true;
}

bool text_has_image() { return text_registered && !text_ref_image.empty(); }

bool page_dirty_bit(uint32_t phys) { return bit(dirty_ram_bitmap, (phys >> 12) & (kPages - 1)); }

void mark_page_in(uint32_t* bitmap, uint32_t words, uint32_t page, uint32_t* count, uint32_t* first_phys)
{
    if ((page >> 5) >= words || bit(bitmap, page))
        return;
    set_bit(bitmap, page);
    if (first_phys && *count == 0)
        *first_phys = page << 12;
    ++*count;
}

// ---- kernel bless ----

void kbless_configure()
{
    if (kbless_enabled >= 0)
        return;
    kbless_enabled = 1;
    const char* v = std::getenv("PSX_KERNEL_BLESS");
    if (v && v[0] == '0')
        kbless_enabled = 0;
    if (psx_bios_kernel_body_count > kMaxKernelBodies)
        kbless_enabled = 0;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    s_kb_pr_n = psx_bios_kernel_patch_ranges ? psx_bios_kernel_patch_range_count : 0;
    const char* pr = std::getenv("PSX_KERNEL_PATCH_RANGES");
    if (pr && pr[0] == '0')
        s_kb_pr_n = 0;
    const char* par = std::getenv("PSX_KERNEL_BLESS_PARANOID");
    kbless_paranoid = (par && par[0] == '1') ? 1 : 0;
    if (kbless_paranoid)
        std::fprintf(stderr,
                     "tarnwheel: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n");
    if (s_kb_span == 0)
        kbless_enabled = 0;
    if (s_kb_span != 0 && (uint64_t)s_kb_rom_off + s_kb_span > PSX_BIOS_SIZE) {
        // A backend whose window does not fit its ROM cannot be checked:
        // refuse every kernel body rather than read past the image.
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                     s_kb_span, (unsigned)PSX_BIOS_SIZE);
        kbless_enabled = 0;
    }
}

int body_index(uint32_t key)
{
    int lo = 0, hi = (int)psx_bios_kernel_body_count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const uint32_t k = psx_bios_kernel_bodies[mid].key;
        if (k == key)
            return mid;
        if (k < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

int body_differs(const PsxKernelBody& b)
{
    uint64_t skips = 0;
    const int d = psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_ptr(), s_kb_lo,
                                       s_kb_rom_off, b.body_lo, b.body_hi, &skips);
    kbless_patch_skips += skips;
    return d;
}

OverlayWatchHooks s_overlay_hooks;

}  // namespace

extern "C" {

// ---- dirty RAM ----

int dirty_ram_force_interp(void)
{
    if (s_force_interp < 0)
        s_force_interp = env_on("PSX_FORCE_INTERP");
    return s_force_interp;
}

int dirty_ram_shellwin_interp(void)
{
    if (s_shellwin_interp < 0)
        s_shellwin_interp = env_on("PSX_SHELLWIN_INTERP");
    return s_shellwin_interp;
}

void dirty_ram_mark_page(uint32_t phys)
{
    if (phys >= g_psx_ram_size)
        return;
    const uint32_t page = phys >> 12;
    if (!bit(dirty_ram_bitmap, page)) {
        set_bit(dirty_ram_bitmap, page);
        ++g_dirty_ram_code_gen;
        if (page < kKernelPages)
            kernel_watch_refresh();
    }
}

void dirty_ram_mark_kernel_write(uint32_t phys)
{
    if (phys >= 0x10000u)
        return;
    dirty_ram_mark_page(phys);
    kbless_note_write(phys);
}

void dirty_ram_mark_executable_range(uint32_t phys, uint32_t len)
{
    uint32_t first, last;
    if (!page_span(phys, len, &first, &last))
        return;
    text_validation_note_bulk_range(first, last);
    for (uint32_t p = first; p <= last; ++p)
        set_bit(dirty_ram_bitmap, p);
    if (first < kKernelPages)
        kernel_watch_refresh();
    dirty_ram_code_range_written(phys, len);
    ++g_dirty_ram_code_gen;
}

void dirty_ram_decoded_page_stale(uint32_t page)
{
    page &= kPages - 1;
    ++g_dirty_ram_page_write_gen[page];
    std::memset(&g_dirty_ram_decoded_words[page * 32], 0, 32 * sizeof(uint32_t));
}

void dirty_ram_store_met_code(uint32_t page, uint32_t decoded, uint32_t evidence)
{
    if (decoded)
        dirty_ram_decoded_page_stale(page);
    if (evidence)
        dirty_ram_exec_evidence_clear_page(page);
}

void dirty_ram_code_range_written(uint32_t phys, uint32_t len)
{
    if (len == 0 || phys >= g_psx_ram_size)
        return;
    uint32_t end = phys + len - 1;
    if (end >= g_psx_ram_size || end < phys)
        end = g_psx_ram_size - 1;
    // Word indices [w, last], a bitmap word at a time; a hit makes its page
    // stale, and the rest of that page need not be looked at.
    uint32_t w = phys >> 2;
    const uint32_t last = end >> 2;
    while (w <= last) {
        const uint32_t top = (w | 31) < last ? (w | 31) : last;
        const uint32_t m = (top - w == 31 ? ~0u : (1u << (top - w + 1)) - 1) << (w & 31);
        if (g_dirty_ram_decoded_words[w >> 5] & m) {
            dirty_ram_decoded_page_stale(w >> 10);
            w = (w | 1023) + 1;
        } else {
            w = top + 1;
        }
    }
}

int dirty_ram_is_dirty(uint32_t phys)
{
    phys = psx_ram_map_read(phys);
    if (phys >= g_psx_ram_size)
        return 0;
    if (dirty_ram_force_interp() && phys > 0xFFFFu)
        return 1;
    if (dirty_ram_shellwin_interp() && phys >= 0x30000u && phys <= 0x5AFFFu)
        return 1;
    if (phys >= g_overlay_region_floor || (phys >= 0x10000u && phys < g_text_image_lo))
        return 1;
    return page_dirty_bit(phys);
}

void dirty_ram_clear_image_baseline(void)
{
    uint32_t floor = g_overlay_region_floor;
    if (floor <= 0x10000u)
        return;
    if (floor > g_psx_ram_size)
        floor = g_psx_ram_size;
    const uint32_t start = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    if (start >= floor)
        return;
    for (uint32_t p = start >> 12; p <= (floor - 1) >> 12; ++p)
        clear_bit(dirty_ram_bitmap, p);
}

uint32_t dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kWords ? dirty_ram_bitmap[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return (g_psx_ram_size / 4096 + 31) / 32; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count)
{
    ++text_validation_revision;
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    const uint32_t n = count < dirty_ram_get_bitmap_word_count() ? count : dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; words && i < n; ++i)
        dirty_ram_bitmap[i] = words[i];
    kernel_watch_refresh();
    ++g_dirty_ram_code_gen;
}

void dirty_ram_reset_for_boot(void)
{
    ++text_validation_revision;
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    std::memset(g_psx_overlay_watch_bitmap, 0, sizeof g_psx_overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    ++g_overlay_watch_writes;
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    host_zero_fill(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    host_zero_fill(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    host_zero_fill(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_word_mask, 0, sizeof g_dirty_ram_exec_word_mask);
    std::memset(g_dirty_ram_dispatch_word_mask, 0, sizeof g_dirty_ram_dispatch_word_mask);
    bump_all_page_gens();
    kernel_watch_refresh();
    ++g_dirty_ram_code_gen;
}

void dirty_ram_set_boot_shell_watch(int on)
{
    s_shell_watch_page = on ? 1u : 0u;
    kernel_watch_refresh();
}

int dirty_ram_boot_shell_watch(void) { return s_shell_watch_page != 0; }

void dirty_ram_set_kernel_store_watch_all(int on)
{
    s_kernel_watch_all = on != 0;
    kernel_watch_refresh();
}

// ---- text guard ----

void dirty_ram_register_text_image(uint32_t phys_lo, const uint8_t* bytes, uint32_t len)
{
    if (!bytes || len == 0 || phys_lo >= g_psx_ram_size)
        return;
    if (len > g_psx_ram_size - phys_lo)
        len = g_psx_ram_size - phys_lo;
    ++text_validation_revision;
    text_ref_image.assign(bytes, bytes + len);
    text_registered = true;
    g_psx_text_write_lo = phys_lo;
    g_psx_text_write_hi = phys_lo + len;
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    std::memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    g_text_foreign_pages = g_text_diverged_pages = 0;
    g_text_native_blocked = g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
}

int dirty_ram_text_image_registered(void) { return text_has_image() ? 1 : 0; }

int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi)
{
    if (lo)
        *lo = g_psx_text_write_lo;
    if (hi)
        *hi = g_psx_text_write_hi;
    return dirty_ram_text_image_registered();
}

uint32_t psx_text_source_mismatch(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const uint32_t* source_crc32,
                                  uint32_t source_count, uint32_t source_phys_lo, uint32_t source_len,
                                  uint32_t* bitmap, uint32_t bitmap_words, uint32_t* first_phys)
{
    if (first_phys)
        *first_phys = 0;
    if (!loaded || !len || !bitmap || !bitmap_words || !source_crc32 || !source_count || !source_len)
        return 0;
    uint32_t count = 0;
    if (source_phys_lo == phys_lo) {
        uint32_t a = source_phys_lo, pos = 0;
        for (uint32_t i = 0; i < source_count && pos < source_len; ++i) {
            uint32_t take = 4096 - (a & 0xFFFu);
            if (take > source_len - pos)
                take = source_len - pos;
            if ((uint64_t)pos + take > len || crc32_compute(loaded + pos, take) != source_crc32[i])
                mark_page_in(bitmap, bitmap_words, a >> 12, &count, first_phys);
            pos += take;
            a += take;
        }
    } else {
        for (uint32_t p = phys_lo >> 12; p <= (phys_lo + len - 1) >> 12; ++p)
            mark_page_in(bitmap, bitmap_words, p, &count, first_phys);
    }
    return count;
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* loaded, uint32_t phys_lo, uint32_t len,
                                          const uint32_t* source_crc32, uint32_t source_count,
                                          uint32_t source_phys_lo, uint32_t source_len, uint32_t* first_phys)
{
    std::memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    if (phys_lo >= g_psx_ram_size) {
        g_text_foreign_pages = 0;
        if (first_phys)
            *first_phys = 0;
        return 0;
    }
    if (len > g_psx_ram_size - phys_lo)
        len = g_psx_ram_size - phys_lo;
    g_text_foreign_pages = psx_text_source_mismatch(loaded, phys_lo, len, source_crc32, source_count, source_phys_lo,
                                                    source_len, text_foreign_bitmap, kWords, first_phys);
    return g_text_foreign_pages;
}

int text_page_foreign(uint32_t page) { return page < kPages && bit(text_foreign_bitmap, page); }

int dirty_ram_text_native_ok(uint32_t phys)
{
    phys &= PSX_PHYS_MASK;
    if (dirty_ram_force_interp() && phys > 0xFFFFu)
        return 0;
    if (!text_has_image() || phys < g_psx_text_write_lo || phys >= g_psx_text_write_hi)
        return !dirty_ram_is_dirty(phys);
    const uint32_t page = phys >> 12;
    if (g_text_foreign_pages && text_page_foreign(page)) {
        ++g_text_native_blocked;
        return 0;
    }
    if (!bit(text_modified_bitmap, page) && !bit(text_diverged_bitmap, page) && !dirty_ram_is_dirty(phys))
        return 1;
    uint32_t n = 256;
    if (n > g_psx_text_write_hi - phys)
        n = g_psx_text_write_hi - phys;
    ++text_compare_calls;
    if (std::memcmp(memory_get_ram_ptr() + phys, text_ref_image.data() + (phys - g_psx_text_write_lo), n) == 0)
        return 1;
    if (!bit(text_diverged_bitmap, page)) {
        set_bit(text_diverged_bitmap, page);
        ++g_text_diverged_pages;
    }
    ++g_text_native_blocked;
    return 0;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t)
{
    if (!text_has_image() || !pairs || count == 0 || dirty_ram_force_interp())
        return 0;
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t lo = pairs[2 * i] & PSX_PHYS_MASK, len = pairs[2 * i + 1];
        if (len == 0 || lo < g_psx_text_write_lo || lo >= g_psx_text_write_hi || len > g_psx_text_write_hi - lo) {
            ++g_text_native_blocked;
            return 0;
        }
        bool clean = true;
        for (uint32_t p = lo >> 12; p <= (lo + len - 1) >> 12; ++p) {
            if (g_text_foreign_pages && text_page_foreign(p)) {
                ++g_text_native_blocked;
                return 0;
            }
            if (bit(text_modified_bitmap, p) || bit(dirty_ram_bitmap, p))
                clean = false;
        }
        if (clean)
            continue;
        ++text_compare_calls;
        const uint8_t* live = ram + lo;
        const uint8_t* ref = text_ref_image.data() + (lo - g_psx_text_write_lo);
        if (std::memcmp(live, ref, len) != 0) {
            uint32_t k = 0;
            while (live[k] == ref[k])
                ++k;
            ++g_text_exact_mismatches;
            g_text_exact_last_range_lo = lo;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = lo + k;
            g_text_exact_last_live = live[k];
            g_text_exact_last_ref = ref[k];
            ++g_text_native_blocked;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count)
{
    return dirty_ram_text_native_ok_ranges_from(pairs, count, 0);
}

void dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t len)
{
    if (!text_has_image() || !bytes || len == 0 || phys >= g_psx_text_write_hi)
        return;
    uint32_t lo = phys, hi = phys + len;
    if (hi < lo || hi > g_psx_text_write_hi)
        hi = g_psx_text_write_hi;
    if (lo < g_psx_text_write_lo) {
        bytes += g_psx_text_write_lo - lo;
        lo = g_psx_text_write_lo;
    }
    if (lo >= hi)
        return;
    uint8_t* dst = text_ref_image.data() + (lo - g_psx_text_write_lo);
    if (std::memcmp(dst, bytes, hi - lo) == 0)
        return;
    std::memcpy(dst, bytes, hi - lo);
    ++text_validation_revision;
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p)
        if (bit(text_diverged_bitmap, p)) {
            clear_bit(text_diverged_bitmap, p);
            --g_text_diverged_pages;
        }
}

void text_guard_note_write(uint32_t phys, uint32_t val, int size)
{
    if (!text_has_image() || size <= 0 || phys < g_psx_text_write_lo || phys + (uint32_t)size > g_psx_text_write_hi)
        return;
    const uint8_t* ref = text_ref_image.data() + (phys - g_psx_text_write_lo);
    for (int i = 0; i < size; ++i)
        if (ref[i] != (uint8_t)(val >> (8 * i))) {
            set_bit(text_modified_bitmap, phys >> 12);
            return;
        }
}

void dirty_ram_text_guard_resync_after_restore(void)
{
    ++text_validation_revision;
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!text_has_image())
        return;
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t p = g_psx_text_write_lo >> 12; p <= (g_psx_text_write_hi - 1) >> 12; ++p) {
        uint32_t lo = p << 12, hi = lo + 4096;
        if (lo < g_psx_text_write_lo)
            lo = g_psx_text_write_lo;
        if (hi > g_psx_text_write_hi)
            hi = g_psx_text_write_hi;
        if (hi > g_psx_ram_size)
            hi = g_psx_ram_size;
        if (lo < hi && std::memcmp(ram + lo, text_ref_image.data() + (lo - g_psx_text_write_lo), hi - lo) != 0)
            set_bit(text_modified_bitmap, p);
    }
}

uint64_t dirty_ram_text_validation_revision(void) { return text_validation_revision; }
uint64_t dirty_ram_text_compare_calls(void) { return text_compare_calls; }
uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
uint32_t dirty_ram_text_foreign_pages(void) { return g_text_foreign_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kWords ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kWords ? text_diverged_bitmap[i] : 0; }
void text_validation_note_bulk_range(uint32_t, uint32_t) {}

// ---- overlay write watch ----

void overlay_watch_set_range(uint32_t phys, uint32_t len)
{
    uint32_t first, last;
    if (!page_span(phys, len, &first, &last))
        return;
    for (uint32_t p = first; p <= last; ++p)
        set_bit(g_psx_overlay_watch_bitmap, p);
}

void overlay_watch_clear_range(uint32_t phys, uint32_t len)
{
    uint32_t first, last;
    if (!page_span(phys, len, &first, &last))
        return;
    for (uint32_t p = first; p <= last; ++p)
        clear_bit(g_psx_overlay_watch_bitmap, p);
    ++text_validation_revision;
    ++g_overlay_watch_writes;
}

uint64_t overlay_watch_pagegen_sum64(uint32_t phys, uint32_t len)
{
    uint32_t first, last;
    if (!page_span(phys, len, &first, &last))
        return 0;
    uint64_t sum = 0;
    for (uint32_t p = first; p <= last; ++p)
        sum += overlay_page_gen[p];
    return sum;
}

uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t len) { return (uint32_t)overlay_watch_pagegen_sum64(phys, len); }

void dirty_ram_exec_evidence_clear_page(uint32_t page)
{
    if (page >= kPages)
        return;
    // 32 bitmap words of 32 RAM words each cover one page; the masks say
    // which of them can hold a bit, so a store next to running code clears
    // one or two words instead of all 160.
    const uint32_t w = page * 32;
    for (uint32_t m = g_dirty_ram_exec_word_mask[page]; m; m &= m - 1)
        g_dirty_ram_exec_pc_bitmap[w + __builtin_ctz(m)] = 0;
    for (uint32_t m = g_dirty_ram_dispatch_word_mask[page]; m; m &= m - 1) {
        const uint32_t i = w + __builtin_ctz(m);
        g_dirty_ram_dispatch_pc_bitmap[i] = 0;
        for (auto& plane : g_dirty_ram_dispatch_seg_bitmap)
            plane[i] = 0;
    }
    g_dirty_ram_exec_word_mask[page] = 0;
    g_dirty_ram_dispatch_word_mask[page] = 0;
    clear_bit(g_dirty_ram_exec_page_bitmap, page);
}

void overlay_watch_note_write(uint32_t phys, uint32_t size)
{
    if (size > 1 && phys + size - 1 > phys && ((phys + size - 1) >> 12) != (phys >> 12))
        overlay_watch_note_write(phys + size - 1, 1);
    if (phys >= g_psx_ram_size)
        return;
    const uint32_t page = phys >> 12;
    if (size - 1 < 4) {
        // A store: its first and last word in this page (the last byte's
        // page had its turn above).
        const uint32_t end = ((phys + size - 1) >> 12) == page ? phys + size - 1 : phys | 0xFFFu;
        if (decoded_word(phys >> 2) || decoded_word(end >> 2))
            dirty_ram_decoded_page_stale(page);
    } else {
        dirty_ram_code_range_written(phys, size);
    }
    if (bit(g_dirty_ram_exec_page_bitmap, page))
        dirty_ram_exec_evidence_clear_page(page);
    if (bit(g_psx_overlay_watch_bitmap, page)) {
        if (++overlay_page_gen[page] == 0)
            ++text_validation_revision;
        ++g_overlay_watch_writes;
        if (s_overlay_hooks.code_write)
            s_overlay_hooks.code_write();
        if (s_overlay_hooks.active_write_check)
            s_overlay_hooks.active_write_check(phys, size);
    }
}

void overlay_watch_set_hooks(const OverlayWatchHooks* hooks) { s_overlay_hooks = hooks ? *hooks : OverlayWatchHooks{}; }

void overlay_watch_invalidate_after_ram_restore(void)
{
    bump_all_page_gens();
    for (uint32_t& g : overlay_page_gen)
        if (++g == 0)
            ++text_validation_revision;
    ++g_overlay_watch_writes;
    if (s_overlay_hooks.code_write)
        s_overlay_hooks.code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    if (s_overlay_hooks.resync_after_restore)
        s_overlay_hooks.resync_after_restore();
}

// ---- kernel bless ----

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t ram_lo, uint32_t rom_off, uint32_t lo, uint32_t hi, uint64_t* skips_out)
{
    if (lo >= hi)
        return 0;
    auto differs = [&](uint32_t a, uint32_t b) {
        return a < b && std::memcmp(ram + a, rom + rom_off + (a - ram_lo), b - a) != 0;
    };
    uint32_t x = lo;
    uint64_t skips = 0;
    for (uint32_t i = 0; ranges && i < n && x < hi; ++i) {
        if (ranges[i].hi <= x)
            continue;
        if (ranges[i].lo >= hi)
            break;
        if (differs(x, ranges[i].lo)) {
            if (skips_out)
                *skips_out += skips;
            return 1;
        }
        x = ranges[i].hi < hi ? ranges[i].hi : hi;
        ++skips;
    }
    if (skips_out)
        *skips_out += skips;
    return differs(x, hi) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t phys)
{
    for (uint32_t i = 0; ranges && i < n; ++i)
        if (ranges[i].hi == phys)
            return 1;
    return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t phys)
{
    kbless_configure();
    return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, phys);
}

uint32_t psx_kernel_patch_range_next_end(uint32_t phys)
{
    kbless_configure();
    uint32_t end = 0;
    for (uint32_t i = 0; s_kb_pr && i < s_kb_pr_n; ++i)
        if (s_kb_pr[i].hi > phys && !(s_kb_pr[i].hi & 3) && (!end || s_kb_pr[i].hi < end))
            end = s_kb_pr[i].hi;
    return end;
}

int psx_kernel_bless_dispatchable(uint32_t phys)
{
    kbless_configure();
    if (kbless_enabled != 1 || phys < s_kb_lo || phys - s_kb_lo >= s_kb_span)
        return 0;
    const int idx = body_index(phys);
    if (idx < 0)
        return 0;
    const PsxKernelBody& b = psx_bios_kernel_bodies[idx];
    uint8_t& st = kbless_state[idx];
    if (kbless_paranoid && st != 0) {
        ++kbless_paranoid_checks;
        kbless_paranoid_bytes += b.body_hi - b.body_lo;
        const int d = body_differs(b);
        if (st == 1 && d) {
            if (kbless_paranoid_stale_clean++ < 16)
                std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                             b.key, b.body_lo, b.body_hi);
            st = 2;
            ++kbless_mismatches;
            return 0;
        }
        if (st == 2 && !d)
            ++kbless_paranoid_stale_mismatch;
    }
    if (st == 1) {
        ++kbless_native_hits;
        return 1;
    }
    if (st == 2)
        return 0;
    ++kbless_verifies;
    kb_watch_body(b.body_lo, b.body_hi);
    if (body_differs(b)) {
        st = 2;
        ++kbless_mismatches;
        return 0;
    }
    st = 1;
    ++kbless_native_hits;
    return 1;
}

void kbless_note_write(uint32_t phys)
{
    if (kbless_enabled != 1 || phys < s_kb_lo || phys - s_kb_lo >= s_kb_span)
        return;
    for (uint32_t i = 0; i < psx_bios_kernel_body_count && i < kMaxKernelBodies; ++i) {
        const PsxKernelBody& b = psx_bios_kernel_bodies[i];
        if (phys >= b.body_lo && phys < b.body_hi && kbless_state[i] != 0) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
    }
}

void psx_kernel_bless_note_range(uint32_t phys, uint32_t len)
{
    if (kbless_enabled != 1 || len == 0)
        return;
    uint64_t end = (uint64_t)phys + len;
    if (end > 0xFFFFFFFFu)
        end = 0xFFFFFFFFu;
    if (end <= s_kb_lo || phys >= s_kb_lo + s_kb_span)
        return;
    for (uint32_t i = 0; i < psx_bios_kernel_body_count && i < kMaxKernelBodies; ++i)
        if (kbless_state[i] != 0) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
}

void psx_kernel_bless_stats(uint64_t out[8])
{
    uint64_t clean = 0, differ = 0;
    for (uint32_t i = 0; i < psx_bios_kernel_body_count && i < kMaxKernelBodies; ++i) {
        clean += kbless_state[i] == 1;
        differ += kbless_state[i] == 2;
    }
    out[0] = psx_bios_kernel_body_count;
    out[1] = clean;
    out[2] = differ;
    out[3] = kbless_native_hits;
    out[4] = kbless_verifies;
    out[5] = kbless_invalidations;
    out[6] = s_kb_pr_n;
    out[7] = kbless_patch_skips;
}

int psx_kernel_bless_table_fits(uint32_t* entries, uint32_t* capacity)
{
    if (entries)
        *entries = psx_bios_kernel_body_count;
    if (capacity)
        *capacity = kMaxKernelBodies;
    return psx_bios_kernel_body_count <= kMaxKernelBodies;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5])
{
    out[0] = (uint64_t)kbless_paranoid;
    out[1] = kbless_paranoid_checks;
    out[2] = kbless_paranoid_bytes;
    out[3] = kbless_paranoid_stale_clean;
    out[4] = kbless_paranoid_stale_mismatch;
}

int psx_kernel_bless_state(void) { return kbless_enabled; }

void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t out[5])
{
    if (count)
        *count = g_text_exact_mismatches;
    if (out) {
        out[0] = g_text_exact_last_range_lo;
        out[1] = g_text_exact_last_range_len;
        out[2] = g_text_exact_last_mismatch;
        out[3] = g_text_exact_last_live;
        out[4] = g_text_exact_last_ref;
    }
}

void psx_kernel_bless_resync_after_restore(void)
{
    std::memset(kbless_state, 0, sizeof kbless_state);
    s_kb_watch_pages = 0;
    kernel_watch_refresh();
}

void psx_kernel_bless_reset_for_boot(void)
{
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    kbless_paranoid = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
    s_kb_watch_pages = 0;
    kernel_watch_refresh();
}

// ---- static code validity ----

int psx_static_code_valid(PsxStaticCodeValidity* state, const uint32_t* ranges, uint32_t count, uint32_t pc)
{
    ++s_stats.validity_queries;
    if (state && ranges && count >= 1 && count <= 4096) {
        const bool bound = state->ranges == ranges && state->range_count == count;
        const bool stale = !bound || state->revision != text_validation_revision || state->ram_mask != g_psx_ram_mask;
        uint64_t sum = 0;
        bool resolved = true;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t off;
            if (!psx_ram_resolve(ranges[2 * i], ranges[2 * i + 1], &off)) {
                resolved = false;
                break;
            }
            if (stale)
                overlay_watch_set_range(off, ranges[2 * i + 1]);
            sum += overlay_watch_pagegen_sum64(off, ranges[2 * i + 1]);
        }
        if (resolved) {
            if (bound && !stale && sum == state->page_sum) {
                ++s_stats.validity_hits;
                return (int)state->matches;
            }
            ++s_stats.validity_verifies;
            const int ok = dirty_ram_text_native_ok_ranges_from(ranges, count, pc);
            *state = {ranges, count, text_validation_revision, sum, g_psx_ram_mask, (uint32_t)ok};
            return ok;
        }
    }
    ++s_stats.validity_verifies;
    return dirty_ram_text_native_ok_ranges_from(ranges, count, pc);
}

void psx_static_call_note_entry(int handled)
{
    if (handled)
        ++s_stats.fast_entries;
    else
        ++s_stats.fast_misses;
}

void psx_static_call_get_stats(PsxStaticCallStats* out)
{
    if (out)
        *out = s_stats;
}

}  // extern "C"
