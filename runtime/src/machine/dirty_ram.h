#pragma once
// Code-modification tracking: whether native code may still run at a guest
// address. The dirty-page bitmap, the text image guard, the overlay write
// watch, the kernel bless table and the static code validity cache.
#include <cstdint>

extern "C" {

extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
extern uint32_t g_psx_text_write_lo;
extern uint32_t g_psx_text_write_hi;
extern uint32_t g_psx_overlay_watch_bitmap[64];
// Moves whenever a watched page's write generation moves (a write, a reset,
// a restore): while it holds, every generation sum over watched pages does.
extern uint32_t g_overlay_watch_writes;
extern uint32_t g_text_foreign_pages;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_native_blocked;
extern uint64_t g_text_exact_mismatches;

// Pages whose guest stores take the full path whatever else holds, a bit
// a page: a kernel-area page until a store has marked it dirty, while a
// kernel body blessed by the translated BIOS lies in it, and page 0 once
// the game started (the boot-shell drop at 0); the page of the 0x79D44
// store ring. A kernel page nothing else watches stores in place.
extern uint32_t g_psx_store_watch_pages[64];
// Page 0 watched while on (the game started: its drop of stores at 0 may apply).
void dirty_ram_set_boot_shell_watch(int on);
// 1 while page 0 is so watched: the game has started.
int dirty_ram_boot_shell_watch(void);
// Every kernel page watched, as at boot (a switch for measuring and tests).
void dirty_ram_set_kernel_store_watch_all(int on);

// One count per 4 KiB RAM page, raised by every change the tracking sees
// (stores, DMA, host writes, boot, state loads): pre-decoded code of the
// page is stale once the count moved.
extern uint32_t g_dirty_ram_page_write_gen[2048];
// One bit per RAM word (canonical offset / 4) the interpreter may hold
// decoded, set when it decodes the word. Only a change to a word whose bit
// is set raises its page's count (and clears the page's bits): data stored
// beside code leaves the code's decoding alone.
extern uint32_t g_dirty_ram_decoded_words[2048 * 32];
// The count of page raised and its decoded-word bits cleared.
void dirty_ram_decoded_page_stale(uint32_t page);
// A change to RAM bytes [phys, phys + len) (canonical offsets): each page
// holding a decoded word among them made stale.
void dirty_ram_code_range_written(uint32_t phys, uint32_t len);
// A store into page met code: the page made stale (decoded) and its
// executed-code evidence cleared (evidence).
void dirty_ram_store_met_code(uint32_t page, uint32_t decoded, uint32_t evidence);

// Dirty RAM.
int dirty_ram_is_dirty(uint32_t phys);
void dirty_ram_mark_executable_range(uint32_t phys, uint32_t len);
void dirty_ram_mark_kernel_write(uint32_t phys);
void dirty_ram_mark_page(uint32_t phys);
void dirty_ram_clear_image_baseline(void);
int dirty_ram_force_interp(void);
int dirty_ram_shellwin_interp(void);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
void dirty_ram_reset_for_boot(void);

// Text guard.
void dirty_ram_register_text_image(uint32_t phys_lo, const uint8_t* bytes, uint32_t len);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi);
uint32_t dirty_ram_text_note_source_image(const uint8_t* loaded, uint32_t phys_lo, uint32_t len,
                                          const uint32_t* source_crc32, uint32_t source_count,
                                          uint32_t source_phys_lo, uint32_t source_len, uint32_t* first_phys);
uint32_t psx_text_source_mismatch(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const uint32_t* source_crc32,
                                  uint32_t source_count, uint32_t source_phys_lo, uint32_t source_len,
                                  uint32_t* bitmap, uint32_t bitmap_words, uint32_t* first_phys);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* lo_len_pairs, uint32_t count, uint32_t exec_pc);
int dirty_ram_text_native_ok_ranges(const uint32_t* lo_len_pairs, uint32_t count);
void dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t len);
void text_guard_note_write(uint32_t phys, uint32_t val, int size);
int text_page_foreign(uint32_t page);
void dirty_ram_text_guard_resync_after_restore(void);
uint64_t dirty_ram_text_validation_revision(void);
// The failed range comparisons and the last one: {range start, length,
// first differing address, RAM byte, image byte}. Either pointer may be null.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t out[5]);
uint64_t dirty_ram_text_compare_calls(void);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_foreign_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
void text_validation_note_bulk_range(uint32_t first_page, uint32_t last_page);

// Overlay write watch.
void overlay_watch_set_range(uint32_t phys, uint32_t len);
void overlay_watch_clear_range(uint32_t phys, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t len);
uint64_t overlay_watch_pagegen_sum64(uint32_t phys, uint32_t len);
void overlay_watch_note_write(uint32_t phys, uint32_t size);
// What the overlay loader above is told of watched pages: a write to one
// (with its range) and a RAM restore that needs its validation resynced.
// The session registers them; null ones are skipped.
struct OverlayWatchHooks {
    void (*code_write)(void);
    void (*active_write_check)(uint32_t phys, uint32_t size);
    void (*resync_after_restore)(void);
};
void overlay_watch_set_hooks(const OverlayWatchHooks* hooks);
// A store into the page: the interpreter's executed-word and dispatch
// evidence of the page is cleared, and its executed-page bit.
void dirty_ram_exec_evidence_clear_page(uint32_t page);
void overlay_watch_invalidate_after_ram_restore(void);

// Kernel bless.
struct PsxKernelPatchRange;
int psx_kernel_bless_dispatchable(uint32_t phys);
void psx_kernel_bless_note_range(uint32_t phys, uint32_t len);
void kbless_note_write(uint32_t phys);
int psx_kernel_patch_range_ends_at(uint32_t phys);
// The lowest word-aligned patch-range end above phys (the only ends an
// instruction address can meet), 0 when there is none: a straight run
// through the kernel area stops short of it.
uint32_t psx_kernel_patch_range_next_end(uint32_t phys);
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t ram_lo, uint32_t rom_off, uint32_t lo, uint32_t hi, uint64_t* skips_out);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t phys);
void psx_kernel_bless_stats(uint64_t out[8]);
// Paranoid flag, re-checks, bytes compared, stale clean, stale mismatch.
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);
// -1 not yet configured, 0 off, 1 on.
int psx_kernel_bless_state(void);
int psx_kernel_bless_table_fits(uint32_t* entries, uint32_t* capacity);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

// Static code validity.
struct PsxStaticCodeValidity {
    const uint32_t* ranges;
    uint32_t range_count;
    uint64_t revision;
    uint64_t page_sum;
    uint32_t ram_mask;
    uint32_t matches;
};
struct PsxStaticCallStats {
    uint64_t validity_queries;
    uint64_t validity_hits;
    uint64_t validity_verifies;
    uint64_t fast_entries;
    uint64_t fast_misses;
};
int psx_static_code_valid(PsxStaticCodeValidity* state, const uint32_t* ranges, uint32_t count, uint32_t pc);
void psx_static_call_note_entry(int handled);
void psx_static_call_get_stats(PsxStaticCallStats* out);

}
