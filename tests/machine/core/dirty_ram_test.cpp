#include "machine_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "machine/dirty_ram.h"
#include "machine/psx_store_inline.h"
#include "psx_bios_registry.h"
#include "psx_hash.h"

using DirtyRam = Machine;

TEST_F(DirtyRam, KernelStoresAndBulkLoadsDirtyPages)
{
    const uint32_t gen = g_dirty_ram_code_gen;
    EXPECT_EQ(dirty_ram_is_dirty(0x1000), 0);
    psx_write_word(0x80001004u, 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x1000), 1) << "a kernel-area store dirties its page";
    EXPECT_EQ(dirty_ram_is_dirty(0xA0201FFCu), 1) << "mirrors fold";
    EXPECT_GT(g_dirty_ram_code_gen, gen);
    psx_write_word(0x80020000u, 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 0) << "stores above the kernel area leave pages alone";
    dirty_ram_mark_executable_range(0x40FFC, 8);
    EXPECT_EQ(dirty_ram_is_dirty(0x40000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x41000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x42000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x50000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0xA0000), 1) << "from the overlay floor up";
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);

    std::vector<uint32_t> words(16, 0);
    words[1] = 1;  // page 32 = 0x20000
    dirty_ram_set_bitmap_words(words.data(), 64);  // count cut to the word count
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x1000), 0);
}

TEST_F(DirtyRam, TextGuardKeepsItsOwnImage)
{
    std::vector<uint8_t> image(0x2000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (uint8_t)(i * 7 + 1);
    const std::vector<uint8_t> original = image;
    std::memcpy(memory_get_ram_ptr() + 0x10000, image.data(), image.size());
    dirty_ram_register_text_image(0x10000, image.data(), (uint32_t)image.size());
    ASSERT_EQ(dirty_ram_text_image_registered(), 1);

    const uint32_t ranges[2] = {0x80010000u, 0x2000};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);

    // Storing the bytes that are already there keeps the page clean.
    uint32_t same;
    std::memcpy(&same, image.data() + 0x100, 4);
    psx_write_word(0x80010100u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    psx_write_byte(0x80011003u, 0xEE);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0) >> 17 & 1, 1u) << "page 0x11 modified";
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    EXPECT_EQ(g_text_exact_mismatches, 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1) << "the first page is still intact";
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0) << "256 bytes from the page start differ";

    // Blessing accepts the new bytes into our copy, never the caller's.
    const uint8_t ee = 0xEE;
    dirty_ram_text_bless(0x11003, &ee, 1);
    EXPECT_EQ(image, original);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);

    // Writing the old byte back makes the range runnable again after a blessing of it.
    const uint32_t bad_ranges[2] = {0x80011F00u, 0x200};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(bad_ranges, 1), 0) << "runs past the image";
}

TEST_F(DirtyRam, ForeignPagesFromTheSourceChecksums)
{
    std::vector<uint8_t> loaded(0x3000, 0x11);
    uint32_t crcs[3];
    for (int i = 0; i < 3; ++i)
        crcs[i] = crc32_compute(loaded.data() + i * 0x1000, 0x1000);
    loaded[0x1800] ^= 1;  // page 1 is not what was translated
    dirty_ram_register_text_image(0x10000, loaded.data(), (uint32_t)loaded.size());
    uint32_t first = 0;
    EXPECT_EQ(dirty_ram_text_note_source_image(loaded.data(), 0x10000, 0x3000, crcs, 3, 0x10000, 0x3000, &first), 1u);
    EXPECT_EQ(first, 0x11000u);
    EXPECT_EQ(text_page_foreign(0x11), 1);
    EXPECT_EQ(text_page_foreign(0x10), 0);
    // Different start addresses: every page is foreign.
    EXPECT_EQ(dirty_ram_text_note_source_image(loaded.data(), 0x10000, 0x3000, crcs, 3, 0x20000, 0x3000, &first), 3u);
}

TEST_F(DirtyRam, OverlayWatchGenerations)
{
    overlay_watch_set_range(0x50000, 0x2000);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x2000), 0u);
    psx_write_word(0x80050010u, 1);
    psx_write_half(0x80051FFFu, 1);  // crosses into page 0x52 (not watched)
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x2000), 2u);
    EXPECT_EQ(overlay_watch_pagegen_sum64(0x50000, 0x1000), 1u);
    psx_write_word(0x80060000u, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x2000), 2u) << "unwatched pages do not count";
    const uint64_t rev = dirty_ram_text_validation_revision();
    overlay_watch_clear_range(0x50000, 0x2000);
    EXPECT_GT(dirty_ram_text_validation_revision(), rev);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x900000, 4), 0u) << "outside RAM";
}

// The overlay loader hears of each store into a watched page, with the
// store's range, and of a RAM restore; nothing without hooks.
struct OverlayHookLog {
    int code_writes, resyncs;
    std::vector<std::pair<uint32_t, uint32_t>> checks;
};
OverlayHookLog g_overlay_log;

TEST_F(DirtyRam, OverlayWatchHooksHearWatchedStoresAndRestores)
{
    g_overlay_log = {};
    const OverlayWatchHooks hooks{[] { ++g_overlay_log.code_writes; },
                                  [](uint32_t phys, uint32_t size) { g_overlay_log.checks.push_back({phys, size}); },
                                  [] { ++g_overlay_log.resyncs; }};
    overlay_watch_set_hooks(&hooks);
    overlay_watch_set_range(0x50000, 0x1000);
    psx_write_word(0x80060000u, 1);
    EXPECT_EQ(g_overlay_log.code_writes, 0) << "unwatched page";
    psx_write_half(0xA0050FFEu, 1);
    ASSERT_EQ(g_overlay_log.checks.size(), 1u);
    EXPECT_EQ(g_overlay_log.checks[0], std::make_pair(0x50FFEu, 2u));
    EXPECT_EQ(g_overlay_log.code_writes, 1);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(g_overlay_log.code_writes, 2);
    EXPECT_EQ(g_overlay_log.resyncs, 1);

    overlay_watch_set_hooks(nullptr);
    psx_write_word(0x80050010u, 1);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(g_overlay_log.code_writes, 2);
    EXPECT_EQ(g_overlay_log.resyncs, 1);
    EXPECT_GT(overlay_watch_pagegen_sum(0x50000, 0x1000), 0u) << "the watch itself runs on";
    overlay_watch_clear_range(0x50000, 0x1000);
}

// Which writes make a page's decoded code stale: only those that change a
// word the interpreter decoded (its bit set), through any path and mirror.
struct DecodedWrite {
    const char* name;
    std::vector<uint32_t> decoded;  // RAM offsets of words held decoded
    std::function<void()> write;
    std::vector<uint32_t> stale;  // the pages whose count must move, once
};

const DecodedWrite kDecodedWrites[] = {
    {"word onto a decoded word", {0x40100}, [] { psx_write_word(0x80040100u, 1); }, {0x40}},
    {"word beside it", {0x40100}, [] { psx_write_word(0x80040104u, 1); }, {}},
    {"word just before it", {0x40100}, [] { psx_write_word(0x800400FCu, 1); }, {}},
    {"byte into its top byte", {0x40100}, [] { psx_write_byte(0x80040103u, 1); }, {0x40}},
    {"half into its low half", {0x40100}, [] { psx_write_half(0x80040100u, 1); }, {0x40}},
    {"byte just past it", {0x40100}, [] { psx_write_byte(0x80040104u, 1); }, {}},
    {"through the uncached 2 MiB mirror", {0x40100}, [] { psx_write_word(0xA0240100u, 1); }, {0x40}},
    {"misaligned host word over the next word", {0x40104}, [] { psx_write_word(0x80040102u, 0); }, {0x40}},
    {"half across a page end into a decoded first word", {0x41000}, [] { psx_write_half(0x80040FFFu, 0); },
     {0x41}},
    {"half across a page end from a decoded last word", {0x40FFC}, [] { psx_write_half(0x80040FFFu, 0); },
     {0x40}},
    {"inline word store onto a decoded word", {0x40100},
     [] { ASSERT_TRUE(psx_store_inline::ram<4>(0x80040100u, 1)); }, {0x40}},
    {"inline byte store into a decoded word", {0x40100},
     [] { ASSERT_TRUE(psx_store_inline::ram<1>(0x80040102u, 1)); }, {0x40}},
    {"inline half store beside it", {0x40100},
     [] { ASSERT_TRUE(psx_store_inline::ram<2>(0x80040106u, 1)); }, {}},
    {"inline store through the mirror", {0x40100},
     [] { ASSERT_TRUE(psx_store_inline::ram<4>(0x80640100u, 1)); }, {0x40}},
    {"range ending just before", {0x40100}, [] { dirty_ram_mark_executable_range(0x40000, 0x100); }, {}},
    {"range ending on its first byte", {0x40100}, [] { dirty_ram_mark_executable_range(0x400FC, 5); }, {0x40}},
    {"range starting just past it", {0x40100}, [] { dirty_ram_mark_executable_range(0x40104, 0x2000); }, {}},
    {"range up to a bitmap word's end", {0x40080}, [] { dirty_ram_mark_executable_range(0x40000, 0x80); }, {}},
    {"range one word into the next bitmap word", {0x40080}, [] { dirty_ram_mark_executable_range(0x40000, 0x84); },
     {0x40}},
    {"range from the middle of a bitmap word", {0x4007C}, [] { dirty_ram_mark_executable_range(0x40044, 0x3C); },
     {0x40}},
    {"whole pages, a decoded word in each", {0x40FFC, 0x41000, 0x42800},
     [] { dirty_ram_mark_executable_range(0x40F00, 0x2000); }, {0x40, 0x41, 0x42}},
    {"whole pages, a decoded word past the range", {0x40FFC, 0x42F00},
     [] { dirty_ram_mark_executable_range(0x40000, 0x2F00); }, {0x40}},
    {"range running past the end of RAM", {0x1FFFFC}, [] { dirty_ram_mark_executable_range(0x1FF000, 0x3000); },
     {0x1FF}},
};

class DecodedWrites : public Machine, public ::testing::WithParamInterface<size_t> {};

TEST_P(DecodedWrites, OnlyChangesToDecodedWordsMakeThePageStale)
{
    const DecodedWrite& c = kDecodedWrites[GetParam()];
    SCOPED_TRACE(c.name);
    std::memset(g_dirty_ram_decoded_words, 0, sizeof g_dirty_ram_decoded_words);
    for (uint32_t off : c.decoded)
        g_dirty_ram_decoded_words[off >> 7] |= 1u << ((off >> 2) & 31);
    uint32_t before[2048];
    std::memcpy(before, g_dirty_ram_page_write_gen, sizeof before);
    c.write();
    for (uint32_t p = 0; p < 2048; ++p) {
        const bool stale = std::find(c.stale.begin(), c.stale.end(), p) != c.stale.end();
        EXPECT_EQ(g_dirty_ram_page_write_gen[p] - before[p], stale ? 1u : 0u) << "page " << std::hex << p;
        // A stale page holds nothing decoded any more; the others keep their words.
        for (uint32_t off : c.decoded) {
            if ((off >> 12) == p) {
                EXPECT_EQ((g_dirty_ram_decoded_words[off >> 7] >> ((off >> 2) & 31)) & 1, stale ? 0u : 1u)
                    << "word " << std::hex << off;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodedWrites, ::testing::Range<size_t>(0, std::size(kDecodedWrites)));

TEST_F(DirtyRam, StateLoadMakesEveryPageStale)
{
    g_dirty_ram_decoded_words[0x40100 >> 7] = 1;
    uint32_t before[2048];
    std::memcpy(before, g_dirty_ram_page_write_gen, sizeof before);
    overlay_watch_invalidate_after_ram_restore();
    for (uint32_t p = 0; p < 2048; ++p)
        ASSERT_NE(g_dirty_ram_page_write_gen[p], before[p]) << "page " << p;
    EXPECT_EQ(g_dirty_ram_decoded_words[0x40100 >> 7], 0u);
}

TEST(KernelPatchCmp, SkipsPatchRanges)
{
    std::vector<uint8_t> ram(0x100, 0xAA), rom(0x100, 0xAA);
    const PsxKernelPatchRange pr[2] = {{0x20, 0x30}, {0x40, 0x44}};
    uint64_t skips = 0;
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram.data(), rom.data(), 0, 0, 0x10, 0x80, &skips), 0);
    EXPECT_EQ(skips, 2u);
    ram[0x25] = 0;  // inside a patch range: ignored
    ram[0x42] = 0;
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram.data(), rom.data(), 0, 0, 0x10, 0x80, nullptr), 0);
    ram[0x44] = 0;  // just past it: a difference
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram.data(), rom.data(), 0, 0, 0x10, 0x80, nullptr), 1);
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram.data(), rom.data(), 0, 0, 0x80, 0x80, nullptr), 0) << "empty body";
    EXPECT_EQ(psx_kernel_patch_ends_at(pr, 2, 0x44), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(pr, 2, 0x40), 0);
}

TEST_F(DirtyRam, KernelBlessComparesBodiesWithTheRom)
{
    // A backend whose kernel window is RAM 0x500.. copied from ROM 0x1000.
    static const PsxKernelBody bodies[2] = {{0x540, 0x540, 0x580}, {0x600, 0x600, 0x640}};
    static const PsxKernelPatchRange patches[1] = {{0x560, 0x564}};
    static const PsxBiosImageInfo image = {0x500, 0x700, 0x1000, 0, 0, 0x80000, 0, 0, "", "KB", 0};
    static const PsxBiosBackend backend = {&image, nullptr, nullptr, bodies, 2, patches, 1};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    // The reset from memory_init runs before activation in a session; do the same.
    psx_kernel_bless_reset_for_boot();
    std::memcpy(memory_get_ram_ptr() + 0x500, memory_get_bios_ptr() + 0x1000, 0x200);

    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x544), 0) << "not a body key";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x400), 0) << "outside the window";
    psx_write_word(0x80000560u, 0);  // a patch range: still clean
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    psx_write_word(0x80000570u, 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0) << "a store re-checks the body";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    uint64_t st[8];
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[0], 2u);
    EXPECT_EQ(st[2], 1u) << "one body differs";
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x564), 1);
    psx_bios_active = nullptr;
}

TEST_F(DirtyRam, ExactMismatchStatsNameTheFirstDifferingByte)
{
    std::vector<uint8_t> image(0x1000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (uint8_t)(i * 5 + 3);
    std::memcpy(memory_get_ram_ptr() + 0x20000, image.data(), image.size());
    dirty_ram_register_text_image(0x20000, image.data(), (uint32_t)image.size());
    uint64_t count = 99;
    uint32_t last[5] = {1, 1, 1, 1, 1};
    dirty_ram_text_exact_mismatch_stats(&count, last);
    EXPECT_EQ(count, 0u) << "registering clears the record";
    EXPECT_EQ(last[2], 0u);

    psx_write_byte(0x80020345u, 0x5A);
    psx_write_byte(0x80020400u, 0x5A);
    const uint32_t ranges[2] = {0x80020300u, 0x200};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    dirty_ram_text_exact_mismatch_stats(&count, last);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last[0], 0x20300u) << "range start";
    EXPECT_EQ(last[1], 0x200u);
    EXPECT_EQ(last[2], 0x20345u) << "the first difference, not the last";
    EXPECT_EQ(last[3], 0x5Au);
    EXPECT_EQ(last[4], image[0x345]);
    dirty_ram_text_exact_mismatch_stats(nullptr, nullptr);
    dirty_ram_text_exact_mismatch_stats(&count, nullptr);
    EXPECT_EQ(count, 1u);
}

TEST_F(DirtyRam, KernelBlessParanoidStatsAndState)
{
    static const PsxKernelBody bodies[1] = {{0x540, 0x540, 0x580}};
    static const PsxBiosImageInfo image = {0x500, 0x700, 0x1000, 0, 0, 0x80000, 0, 0, "", "KB", 0};
    static const PsxBiosBackend backend = {&image, nullptr, nullptr, bodies, 1, nullptr, 0};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    setenv("PSX_KERNEL_BLESS_PARANOID", "1", 1);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_state(), -1) << "not configured before the first query";
    std::memcpy(memory_get_ram_ptr() + 0x500, memory_get_bios_ptr() + 0x1000, 0x200);

    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);  // first comparison, no re-check
    EXPECT_EQ(psx_kernel_bless_state(), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);  // re-checked, still equal
    // A change no store reported: the re-check finds the clean mark stale.
    memory_get_ram_ptr()[0x550] ^= 0xFF;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    memory_get_ram_ptr()[0x550] ^= 0xFF;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0) << "a body marked different stays refused";
    uint64_t st[5];
    psx_kernel_bless_paranoid_stats(st);
    EXPECT_EQ(st[0], 1u);
    EXPECT_EQ(st[1], 3u) << "re-checks";
    EXPECT_EQ(st[2], 3u * 0x40u) << "bytes compared";
    EXPECT_EQ(st[3], 1u) << "stale clean";
    EXPECT_EQ(st[4], 1u) << "stale mismatch";

    unsetenv("PSX_KERNEL_BLESS_PARANOID");
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    psx_kernel_bless_paranoid_stats(st);
    EXPECT_EQ(st[0], 0u);
    psx_bios_active = nullptr;
}
