#include "machine_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "controllers/sio_diag.h"
#include "dynamic/overlay_loader.h"
#include "machine/dirty_ram.h"
#include "machine/psx_mod_arena.h"

namespace fs = std::filesystem;

namespace {

// Every view of one RAM word: three segments times the four 2 MiB mirrors.
std::vector<uint32_t> ram_views(uint32_t offset, uint32_t ram_size)
{
    std::vector<uint32_t> v;
    for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u})
        for (uint32_t mirror = 0; mirror < 0x800000u; mirror += ram_size)
            v.push_back(seg | (mirror + offset));
    return v;
}

}  // namespace

using MemoryMap = Machine;

TEST_F(MemoryMap, RamMirrorsIn2MiB)
{
    psx_write_word(0x80001230u, 0xCAFEBABEu);
    for (uint32_t a : ram_views(0x1230, 0x200000)) {
        EXPECT_EQ(psx_read_word(a), 0xCAFEBABEu) << std::hex << a;
        EXPECT_EQ(psx_read_half(a + 2), 0xCAFEu) << std::hex << a;
        EXPECT_EQ(psx_read_byte(a + 1), 0xBAu) << std::hex << a;
    }
    // A store through a high mirror lands at the same offset.
    psx_write_byte(0xA0601231u, 0x11);
    EXPECT_EQ(psx_read_word(0x00001230u), 0xCAFE11BEu);
}

TEST_F(MemoryMap, RamIsNotMirroredIn8MiB)
{
    boot(true);
    EXPECT_EQ(g_psx_ram_size, 0x800000u);
    psx_write_word(0x80001230u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80201230u), 0u);
    psx_write_word(0x80701230u, 0x9ABCDEF0u);
    EXPECT_EQ(psx_read_word(0x00701230u), 0x9ABCDEF0u);
    EXPECT_EQ(psx_read_word(0x80001230u), 0x12345678u);
}

TEST_F(MemoryMap, RegionReadsByWidth)
{
    struct Case {
        uint32_t addr;
        uint32_t word, half, byte;
    };
    const Case cases[] = {
        {0xBFC00000u, 0xBFC00000u, 0x0000u, 0x00u},  // ROM, KSEG1
        {0x9FC00104u, 0xBFC00104u, 0x0104u, 0x04u},  // ROM, KSEG0
        {0x1FC7FFFCu, 0xBFC7FFFCu, 0xFFFCu, 0xFCu},  // last ROM word, KUSEG
        {0x1F000000u, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},  // expansion 1, no arena
        {0x9F7FFFFCu, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},
        {0x1F803000u, 0u, 0u, 0u},                    // I/O window, no register
        {0x1F804000u, 0u, 0u, 0u},                    // past the I/O window
        {0x1F9FFFFCu, 0u, 0u, 0u},                    // just below expansion 3
        {0x1FA00000u, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},  // expansion 3, nothing fitted
        {0xBFBFFFFCu, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},  // its last word, just below the ROM
        {0x1FC80000u, 0u, 0u, 0u},                    // just past the ROM
        {0x00800000u, 0u, 0u, 0u},                    // aperture, nothing allocated
        {0xC0000000u, 0u, 0u, 0u},                    // KSEG2
        {0xFFFFFFFCu, 0u, 0u, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(psx_read_word(c.addr), c.word) << std::hex << c.addr;
        EXPECT_EQ(psx_read_half(c.addr), c.half) << std::hex << c.addr;
        EXPECT_EQ(psx_read_byte(c.addr), c.byte) << std::hex << c.addr;
    }
}

TEST_F(MemoryMap, StoresThatAreDropped)
{
    const uint64_t kseg2_before = g_kseg2_ignored_writes;
    psx_write_word(0xBFC00000u, 0);    // ROM
    psx_write_word(0x9F000000u, 0);    // expansion 1
    psx_write_word(0x1F9FFFF0u, 0x5);  // unmapped
    psx_write_word(0x1FBFFFF0u, 0x5);  // expansion 3
    psx_write_word(0xC0001000u, 0x5);  // KSEG2
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xBFC00000u);
    EXPECT_EQ(psx_read_word(0x9F000000u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F9FFFF0u), 0u);
    EXPECT_EQ(psx_read_word(0x1FBFFFF0u), 0xFFFFFFFFu);
    EXPECT_EQ(g_kseg2_ignored_writes, kseg2_before + 1);
}

TEST_F(MemoryMap, Scratchpad)
{
    psx_write_word(0x1F800000u, 0x04030201u);
    psx_write_word(0x1F800004u, 0x08070605u);
    psx_write_word(0x9F8003FCu, 0xDDCCBBAAu);
    EXPECT_EQ(psx_read_word(0x1F800000u), 0x04030201u);
    EXPECT_EQ(psx_read_word(0x1F800002u), 0x06050403u) << "unaligned word, split little-endian";
    EXPECT_EQ(psx_read_half(0x1F800003u), 0x0504u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0xDDu);
    // The scratchpad is not mirrored: the next KB is I/O-free open space.
    EXPECT_EQ(psx_read_word(0x1F800400u), 0u);
}

TEST_F(MemoryMap, SplitAccessCrossingRegions)
{
    // The last scratchpad bytes, then the unmapped gap after it.
    psx_write_word(0x1F8003FCu, 0x44332211u);
    EXPECT_EQ(psx_read_word(0x1F8003FEu), 0x00004433u);
    // RAM into the aperture (unmapped while nothing is allocated).
    boot(true);
    psx_write_word(0x807FFFFCu, 0xA1B2C3D4u);
    EXPECT_EQ(psx_read_word(0x807FFFFEu), 0x0000A1B2u);
    // Split store: only the bytes inside RAM land.
    psx_write_word(0x807FFFFDu, 0x11223344u);
    EXPECT_EQ(psx_read_word(0x807FFFFCu), 0x223344D4u);
    // ROM end into the unmapped space above it.
    EXPECT_EQ(psx_read_word(0xBFC7FFFEu), 0x0000BFC7u);
}

TEST_F(MemoryMap, UnalignedIoAccessGoesWholeToTheDecoder)
{
    // 0x1F801072 is the upper half of I_STAT: the decoder sees one halfword
    // read, not two byte reads.
    const uint64_t before = g_mmio_access_count;
    const uint64_t open_before = g_io_openbus_reads;
    EXPECT_EQ(psx_read_word(0x1F801072u), 0u);
    EXPECT_EQ(g_mmio_access_count, before + 1);
    EXPECT_EQ(g_io_openbus_reads, open_before + 1) << "a word read off I_STAT's address is no register";
    (void)psx_read_half(0x1F801071u);
    EXPECT_EQ(g_mmio_access_count, before + 2);
}

TEST_F(MemoryMap, CacheControlWord)
{
    psx_write_word(0xFFFE0130u, 0x0001E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u) << "only word reads reach it";
    // A byte or halfword store writes the whole word the bus carries: the
    // source shifted to the lane, its upper bits included for a register.
    struct Case {
        const char* what;
        uint32_t addr;
        int width;
        bool whole_register;
        uint32_t value, expect;
    };
    const Case cases[] = {
        {"halfword 0", 0xFFFE0130u, 2, false, 0x1234u, 0x00001234u},
        {"halfword 2", 0xFFFE0132u, 2, false, 0x0800u, 0x08000000u},
        {"byte 0", 0xFFFE0130u, 1, false, 0x88u, 0x00000088u},
        {"byte 3", 0xFFFE0133u, 1, false, 0x01u, 0x01000000u},
        {"register byte 0: all of it", 0xFFFE0130u, 1, true, 0x0001E988u, 0x0001E988u},
        {"register byte 1", 0xFFFE0131u, 1, true, 0x0000E988u, 0x00E98800u},
        {"register halfword 2", 0xFFFE0132u, 2, true, 0x00000801u, 0x08010000u},
    };
    const uint64_t writes = g_kseg2_ignored_writes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_write_word(0xFFFE0130u, 0xFFFFFFFFu);
        if (c.whole_register)
            (c.width == 1 ? psx_write_byte_reg : psx_write_half_reg)(c.addr, c.value);
        else if (c.width == 1)
            psx_write_byte(c.addr, (uint8_t)c.value);
        else
            psx_write_half(c.addr, (uint16_t)c.value);
        EXPECT_EQ(psx_read_word(0xFFFE0130u), c.expect);
    }
    EXPECT_EQ(g_kseg2_ignored_writes, writes) << "none of them is dropped";
    psx_write_byte(0xFFFE0134u, 0x12);
    EXPECT_EQ(g_kseg2_ignored_writes, writes + 1) << "the next word is no register";
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x00000801u << 16);
}

TEST_F(MemoryMap, IsolatedCacheStores)
{
    psx_write_word(0x80000100u, 0x11111111u);
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;  // IsC

    memory_set_cache_ctrl(0x804);
    psx_write_word(0x80000100u, 0x22222222u);
    EXPECT_EQ(psx_read_word(0x80000100u), 0x11111111u);
    EXPECT_EQ(psx_read_word(0x1F800100u), 0u);

    memory_set_cache_ctrl(0x80);
    psx_write_word(0x80000100u, 0x33333333u);
    psx_write_byte(0x800007FFu, 0x44);
    EXPECT_EQ(psx_read_word(0x80000100u), 0x11111111u) << "RAM untouched";
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x100], 0x33u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0x44u) << "address folded to 10 bits";

    // A host store is never isolated.
    psx_host_write_word(0x80000100u, 0x55555555u);
    EXPECT_EQ(psx_read_word(0x80000100u), 0x55555555u);
    EXPECT_EQ(g_host_store_depth, 0);

    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    psx_write_word(0x80000100u, 0x66666666u);
    EXPECT_EQ(psx_read_word(0x80000100u), 0x66666666u);
}

TEST_F(MemoryMap, ModArenasMapOnlyTheirUsedPart)
{
    psx_mod_arena_reset();
    const uint32_t cpu_block = psx_mod_memory_alloc(16, 16);
    ASSERT_EQ(cpu_block, 0x9F000000u);
    psx_write_word(cpu_block + 12, 0xA5A5A5A5u);
    EXPECT_EQ(psx_read_word(0x1F00000Cu), 0xA5A5A5A5u);
    EXPECT_EQ(psx_read_word(cpu_block + 16), 0xFFFFFFFFu) << "past the used part: open bus";

    const uint32_t gpu_block = psx_mod_gpu_dma_memory_alloc(8, 4);
    ASSERT_EQ(gpu_block, 0x80800000u);
    psx_write_word(gpu_block + 4, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x00800004u), 0x01020304u);
    EXPECT_EQ(psx_read_word(gpu_block + 8), 0u) << "past the used part: unmapped";
    EXPECT_EQ(psx_gpu_packet_key(0xA0800004u), 0x800004u);
    EXPECT_EQ(psx_gpu_packet_key(0x80201004u), 0x1004u) << "RAM mirrors give one key";
    psx_mod_arena_reset();
}

TEST_F(MemoryMap, StoreBookkeeping)
{
    g_psx_track_last_store = 1;
    const uint64_t stores = g_guest_store_count;
    psx_write_word(0x80010000u, 7);
    EXPECT_EQ(g_guest_last_store_addr, 0x80010000u);
    EXPECT_EQ(g_guest_last_store_val, 7u);
    psx_write_half(0x80010000u, 7);
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    psx_write_word(0x80010002u, 0);  // split: counted once
    EXPECT_EQ(g_guest_store_count, stores + 3);
    g_psx_track_last_store = 0;

    const uint64_t d44 = g_d44_seq;
    psx_write_word(0x80079D44u, 0xBEEFu);
    psx_write_word(0x80079D44u, 0xF00Du);
    ASSERT_EQ(g_d44_seq, d44 + 2);
    const D44Entry& e = g_d44_ring[(d44 + 1) & 31];
    EXPECT_EQ(e.old, 0xBEEFu);
    EXPECT_EQ(e.val, 0xF00Du);
}

int s_flush_calls;
void count_flush() { ++s_flush_calls; }

// A plain RAM store takes a short path only while nothing watches; each
// watcher below must still see a store of every width into a page that
// nothing else watches.
TEST_F(MemoryMap, WatchersSeeStoresOfEveryWidth)
{
    struct Watcher {
        const char* name;
        void (*arm)();
        bool (*saw)();  // after one store of 0x5A at 0x80034100
        void (*disarm)();
    };
    static std::vector<uint8_t> text(0x1000, 0);
    const Watcher watchers[] = {
        {"overlay flush hook", [] { s_flush_calls = 0; g_overlay_flush_pending_cycles = count_flush; },
         [] { return s_flush_calls == 1; }, [] { g_overlay_flush_pending_cycles = nullptr; }},
        {"card data watch", [] { card_data_writes_reset(); card_data_writes_arm(0x5A, 0, 0, 0); },
         [] {
             const CardDataWriteEntry* e = nullptr;
             return card_data_writes_get(&e, nullptr, nullptr) == 1 && e[0].addr == 0x34100u;
         },
         [] { card_data_writes_reset(); }},
        {"text image window", [] { dirty_ram_register_text_image(0x34000, text.data(), 0x1000); },
         [] { return (dirty_ram_text_modified_bitmap_word(1) >> 20 & 1) != 0; },
         [] { dirty_ram_text_guard_resync_after_restore(); }},
    };
    for (const Watcher& w : watchers) {
        for (uint32_t width : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::string(w.name) + ", width " + std::to_string(width));
            psx_write_word(0x80034100u, 0);
            w.arm();
            if (width == 4)
                psx_write_word(0x80034100u, 0x5Au);
            else if (width == 2)
                psx_write_half(0x80034100u, 0x5Au);
            else
                psx_write_byte(0x80034100u, 0x5Au);
            EXPECT_TRUE(w.saw());
            EXPECT_EQ(psx_read_word(0x80034100u), 0x5Au);
            psx_write_word(0x80034100u, 0);
            w.disarm();
        }
    }
    // The text image stays registered for the process: move it out of the way.
    dirty_ram_register_text_image(0x1FFFFC, text.data(), 4);
}

TEST_F(MemoryMap, Peek)
{
    psx_write_word(0x80000200u, 0x12345678u);
    psx_write_word(0x1F800010u, 0x9u);
    struct Case {
        uint32_t addr;
        int ok;
        uint32_t value;
    };
    const Case cases[] = {
        {0x80000200u, 1, 0x12345678u}, {0x00200200u, 1, 0x12345678u}, {0xA0000202u, 0, 0},
        {0x1F800010u, 1, 9},           {0x1F8003FCu, 1, 0},           {0x1F800400u, 0, 0},
        {0xBFC00008u, 1, 0xBFC00008u}, {0x1FC7FFFCu, 1, 0xBFC7FFFCu}, {0x1F801070u, 0, 0},
        {0xC0000000u, 0, 0},           {0x9F000000u, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0xDEADDEADu;
        EXPECT_EQ(psx_peek_word(c.addr, &v), c.ok) << std::hex << c.addr;
        EXPECT_EQ(v, c.ok ? c.value : 0xDEADDEADu) << std::hex << c.addr;
    }
    EXPECT_EQ(psx_peek_word(0x80000200u, nullptr), 1);
}

TEST_F(MemoryMap, RamResolve)
{
    uint32_t off = 0;
    EXPECT_EQ(psx_ram_resolve(0x80600010u, 4, &off), 1);
    EXPECT_EQ(off, 0x10u);
    EXPECT_EQ(psx_ram_resolve(0x801FFFFEu, 4, &off), 0) << "runs past live RAM";
    EXPECT_EQ(psx_ram_resolve(0x801FFFFCu, 4, &off), 1);
    EXPECT_EQ(psx_ram_resolve(0x00800000u, 1, &off), 0);
    EXPECT_EQ(psx_ram_resolve(0x00000000u, 0, &off), 0);
    EXPECT_EQ(psx_ram_map_read(0x1F800000u), 0x1F800000u);
    EXPECT_EQ(psx_ram_map_read(0xA07FFFFCu), 0x1FFFFCu);
}

TEST(MemoryInit, BiosFileSizes)
{
    char dir_tmpl[] = "/tmp/psx-bios-XXXXXX";
    const fs::path dir = mkdtemp(dir_tmpl);
    auto write = [&](const char* name, size_t n) {
        std::ofstream f(dir / name, std::ios::binary);
        std::vector<char> data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = (char)(i * 7);
        f.write(data.data(), (std::streamsize)n);
        return (dir / name).string();
    };
    char err[256];
    const std::string big = write("big.bin", 600 * 1024);
    err[0] = 0;
    EXPECT_EQ(memory_init(big.c_str(), err, sizeof err), 1) << err;
    EXPECT_EQ(psx_read_byte(0xBFC7FFFFu), (uint8_t)(0x7FFFF * 7)) << "first 512 KiB used";

    const std::string small = write("small.bin", 400 * 1024);
    EXPECT_EQ(memory_init(small.c_str(), err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("is 409600 bytes (expected 524288)"), std::string::npos) << err;
    EXPECT_EQ(psx_read_byte(0xBFC7FFFFu), (uint8_t)(0x7FFFF * 7)) << "a refused file changes nothing";

    const std::string missing = (dir / "missing.bin").string();
    EXPECT_EQ(memory_init(missing.c_str(), err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("cannot open BIOS file"), std::string::npos) << err;
    EXPECT_EQ(memory_init(dir.c_str(), err, sizeof err), 0) << "a folder is not a BIOS file";
    EXPECT_EQ(memory_init(nullptr, err, sizeof err), 0);
    // Not a file: refused without waiting for a writer or reading for ever,
    // the reason said.
    const std::string fifo = (dir / "fifo.bin").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* path;
        std::string said;
    } refused[] = {
        {dir.c_str(), "cannot open BIOS file: " + dir.string() + " is a directory"},
        {fifo.c_str(), "cannot open BIOS file: " + fifo + " is not a regular file (a FIFO)"},
        {"/dev/zero", "cannot open BIOS file: /dev/zero is not a regular file (a character device)"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(memory_init(r.path, err, sizeof err), 0) << r.path;
        EXPECT_EQ(std::string(err), r.said);
    }
    fs::remove_all(dir);
}

TEST(MemoryInit, ChecksumAndReset)
{
    const auto img = patterned_bios();
    char err[128];
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4)
        sum += 0xBFC00000u + i;
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    psx_write_word(0x80000000u, 1);
    psx_write_word(0x1F800000u, 2);
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1);
    EXPECT_EQ(psx_read_word(0x80000000u), 0u);
    EXPECT_EQ(psx_read_word(0x1F800000u), 0u);
    EXPECT_EQ(memory_init_image(img.data(), img.size() - 1, err, sizeof err), 0);
}

TEST(MemoryInit, ResetClearsEveryRamPage)
{
    // RAM is handed back to the kernel rather than written: every page of
    // the 8 MiB storage must read zero again, the last byte included.
    const auto img = patterned_bios();
    char err[128];
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1);
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t p = 0; p < PSX_RAM_STORAGE; p += 4096)
        ram[p + (p >> 12) % 4096] = 0xA5;
    ram[PSX_RAM_STORAGE - 1] = 0x5A;
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1);
    ASSERT_EQ(memory_get_ram_ptr(), ram);
    size_t nonzero = 0;
    for (uint32_t i = 0; i < PSX_RAM_STORAGE; ++i)
        nonzero += ram[i] != 0;
    EXPECT_EQ(nonzero, 0u);
}

TEST(KnownBios, LookupByStem)
{
    ASSERT_NE(psx_known_bios_by_stem("SCPH1001"), nullptr);
    EXPECT_STREQ(psx_known_bios_by_stem("SCPH5501")->id, "SCPH-5501");
    EXPECT_EQ(psx_known_bios_by_stem("scph1001"), nullptr);
    EXPECT_EQ(psx_known_bios_by_stem(""), nullptr);
    EXPECT_EQ(psx_known_bios_by_stem(nullptr), nullptr);
}
