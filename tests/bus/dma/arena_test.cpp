// Mod memory arenas: allocation and mapping, the render-pass journal and
// its rollback, the arena hash against an independent computation, and the
// save-state section.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "machine_fixture.h"
#include "machine/psx_clock.h"
#include "machine/psx_mod_arena.h"

namespace {

class Arena : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        g_psx_render_pass_active = 0;
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    }
    void TearDown() override
    {
        g_psx_render_pass_active = 0;
        render_pass_mod_arenas_rollback();
        psx_mod_memory_reset_session();
        Machine::TearDown();
    }
    static std::vector<uint8_t> snapshot()
    {
        std::vector<uint8_t> s(psx_mod_memory_snapshot_bytes());
        psx_mod_memory_snapshot_write(s.data());
        return s;
    }
};

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

}  // namespace

TEST_F(Arena, AllocationRules)
{
    EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 64), 0x9F000040u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(mod_memory_used, 0x44u) << "failed requests change nothing";
    EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0u) << "does not fit after 0x44 bytes";

    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000, 1), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 1), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4), 0u);
}

TEST_F(Arena, OnlyTheUsedPartIsMapped)
{
    EXPECT_EQ(psx_read_word(0x9F000000u), 0xFFFFFFFFu) << "expansion region 1 before any allocation";
    psx_write_word(0x9F000000u, 0x12345678u);
    ASSERT_EQ(psx_mod_memory_alloc(4, 4), 0x9F000000u);
    EXPECT_EQ(psx_read_word(0x9F000000u), 0u) << "allocation zeroes; the earlier store went nowhere";
}

TEST_F(Arena, DmaAddressResolution)
{
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010u), 0x000010u) << "aperture unused: RAM offset";
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(0x10, 4), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010u), 0x000010u) << "0x10 bytes do not hold the word";
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(4, 4), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010u), 0x800010u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0xFF800012u), 0x800010u) << "24 bits, word-aligned";
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80212347u), 0x012344u) << "RAM folded to 2 MiB";
    EXPECT_EQ(psx_gpu_packet_key(0x80012344u), 0x12344u);
    EXPECT_EQ(psx_gpu_packet_key(0xA0212344u), 0x12344u);
    EXPECT_EQ(psx_gpu_packet_key(0xA0800010u), 0x800010u);

    EXPECT_TRUE(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x14));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x15));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800000u, 0));
    EXPECT_EQ(psx_mod_gpu_dma_read_view(0x80800004u, 4), mod_gpu_dma_memory + 4);
    EXPECT_EQ(psx_mod_gpu_dma_read_view(0x80800014u, 4), nullptr);
}

TEST_F(Arena, HashMatchesAnIndependentFnv1a)
{
    std::mt19937 rng(77);
    const uint32_t cpu = psx_mod_memory_alloc(5001, 1);
    const uint32_t gpu = psx_mod_gpu_dma_memory_alloc(70003, 1);
    ASSERT_TRUE(cpu && gpu);
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < 5001; ++i) {
        mod_memory[i] = (uint8_t)rng();
        all.push_back(mod_memory[i]);
    }
    for (uint32_t i = 0; i < 70003; ++i) {
        mod_gpu_dma_memory[i] = (uint8_t)rng();
        all.push_back(mod_gpu_dma_memory[i]);
    }
    // Named per process: runs from other build trees may share the folder.
    const std::string stem = "tarnwheel_arena_hash_" + std::to_string(::getpid());
    const std::filesystem::path f = std::filesystem::temp_directory_path() / (stem + ".bin");
    {
        FILE* out = std::fopen(f.c_str(), "wb");
        ASSERT_TRUE(out);
        ASSERT_EQ(std::fwrite(all.data(), 1, all.size(), out), all.size());
        std::fclose(out);
    }
    const std::string script =
        "import sys\n"
        "h = 0x14650FB0739D0383\n"
        "for b in open(sys.argv[1], 'rb').read():\n"
        "    h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF\n"
        "print(h)\n";
    const std::filesystem::path py = std::filesystem::temp_directory_path() / (stem + ".py");
    {
        FILE* out = std::fopen(py.c_str(), "w");
        ASSERT_TRUE(out);
        std::fputs(script.c_str(), out);
        std::fclose(out);
    }
    const std::string ref = run(std::string(PSX_PYTHON3) + " '" + py.string() + "' '" + f.string() + "'");
    std::filesystem::remove(f);
    std::filesystem::remove(py);
    ASSERT_FALSE(ref.empty()) << "python3 did not run";
    EXPECT_EQ(std::to_string(render_pass_mod_arenas_hash()), ref);

    // Bytes past the used part do not count; a used byte does.
    const uint64_t h = render_pass_mod_arenas_hash();
    mod_memory[5001] ^= 0xFF;
    EXPECT_EQ(render_pass_mod_arenas_hash(), h);
    mod_gpu_dma_memory[70002] ^= 1;
    EXPECT_NE(render_pass_mod_arenas_hash(), h);
}

TEST_F(Arena, EmptyArenasHashToTheBasis)
{
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
}

TEST_F(Arena, RenderPassStoresAreJournalledAndRolledBack)
{
    ASSERT_EQ(psx_mod_memory_alloc(0x3000, 4096), 0x9F000000u);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x2000, 4096), 0x80800000u);
    for (uint32_t i = 0; i < 0x3000; ++i)
        mod_memory[i] = (uint8_t)(i * 7);
    const std::vector<uint8_t> cpu_before(mod_memory, mod_memory + 0x3000);
    const uint64_t hash_before = render_pass_mod_arenas_hash();
    const uint64_t pages0 = g_render_pass_mod_pages;

    g_psx_render_pass_active = 1;
    psx_write_byte(0x9F000010u, 0xEE);  // page 0
    psx_write_byte(0x9F001020u, 0xDD);  // page 1
    psx_write_byte(0x9F001021u, 0xCC);  // page 1 again
    EXPECT_EQ(g_render_pass_mod_pages, pages0 + 2);
    EXPECT_EQ(mod_memory[0x10], 0xEEu) << "the store is performed";
    psx_write_word(0x9F002FFEu, 0xAABBCCDDu);  // unaligned: bytes, into page 2 and off the end
    EXPECT_EQ(mod_memory[0x2FFE], 0xDDu);
    EXPECT_EQ(mod_memory[0x2FFF], 0xCCu);
    EXPECT_EQ(g_render_pass_mod_pages, pages0 + 3);
    psx_write_half(0x80801000u, 0x1234);  // aperture page 1
    EXPECT_EQ(mod_gpu_dma_memory[0x1000], 0x34u);
    const uint8_t draw[4] = {9, 9, 9, 9};
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000u, draw, 4), 1);
    EXPECT_EQ(g_render_pass_mod_pages, pages0 + 5);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash_before);
    EXPECT_EQ(psx_mod_memory_reset_session(), 0) << "refused during a render pass";
    EXPECT_EQ(mod_memory_used, 0x3000u);

    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_TRUE(std::equal(cpu_before.begin(), cpu_before.end(), mod_memory));
    EXPECT_EQ(mod_gpu_dma_memory[0x1000], 0u);
    EXPECT_EQ(mod_gpu_dma_memory[0], 0u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);

    // The journal bits were cleared: the next pass journals the same page anew.
    g_psx_render_pass_active = 1;
    psx_write_byte(0x9F000010u, 0x11);
    EXPECT_EQ(g_render_pass_mod_pages, pages0 + 6);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(mod_memory[0x10], cpu_before[0x10]);
}

TEST_F(Arena, StoresOutsideTheUsedPartAreNotArenaStores)
{
    ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
    EXPECT_EQ(render_pass_mod_store(0x9F000010u, 1, 1), 0) << "past the used part";
    EXPECT_EQ(render_pass_mod_store(0xC0000000u, 1, 1), 0);
    EXPECT_EQ(render_pass_mod_store(0x80001000u, 1, 4), 0) << "RAM";
    EXPECT_EQ(render_pass_mod_store(0x80400000u, 1, 4), 0) << "a RAM mirror with 2 MiB";
    EXPECT_EQ(render_pass_mod_store(0x9F00000Cu, 0x01020304u, 4), 1);
    EXPECT_EQ(mod_memory[0xC], 4u);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(mod_memory[0xC], 0u);
}

TEST_F(Arena, SnapshotRoundTripAndRefusals)
{
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(8, 4), 0u);
    for (int i = 0; i < 16; ++i)
        mod_memory[i] = (uint8_t)(0x40 + i);
    for (int i = 0; i < 8; ++i)
        mod_gpu_dma_memory[i] = (uint8_t)(0x80 + i);
    const std::vector<uint8_t> snap = snapshot();
    ASSERT_EQ(snap.size(), 16u + 16 + 8);
    const uint8_t head[16] = {1, 0, 0, 0, 0, 0, 0x80, 0, 16, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_TRUE(std::equal(head, head + 16, snap.begin()));
    EXPECT_EQ(snap[16], 0x40u);
    EXPECT_EQ(snap[32], 0x80u);
    const uint32_t cookie = psx_mod_memory_layout_cookie();
    EXPECT_NE(cookie, 0u);

    std::fill(mod_memory, mod_memory + 16, 0);
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    EXPECT_EQ(mod_memory[15], 0x4Fu);
    EXPECT_EQ(mod_gpu_dma_memory[7], 0x87u);

    struct Bad {
        const char* what;
        size_t at;
        uint8_t value;
    } bads[] = {{"version", 0, 2}, {"base", 6, 0x81}, {"cpu bytes", 8, 17}, {"dma bytes", 12, 4}};
    for (const Bad& b : bads) {
        std::vector<uint8_t> s = snap;
        s[b.at] = b.value;
        mod_memory[0] = 0x99;
        EXPECT_EQ(psx_mod_memory_snapshot_read(s.data(), (uint32_t)s.size()), 0) << b.what;
        EXPECT_EQ(mod_memory[0], 0x99u) << b.what;
    }
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size() - 1), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(nullptr, (uint32_t)snap.size()), 0);

    // The mods allocated more since: the old layout no longer loads.
    ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size()), 0);
    EXPECT_NE(psx_mod_memory_layout_cookie(), cookie);
}

TEST_F(Arena, SnapshotLoadInARenderPassIsUndone)
{
    ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
    mod_memory[3] = 0x33;
    std::vector<uint8_t> snap = snapshot();
    snap[16 + 3] = 0x44;
    g_psx_render_pass_active = 1;
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    EXPECT_EQ(mod_memory[3], 0x44u);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(mod_memory[3], 0x33u);
}

TEST_F(Arena, SessionReset)
{
    EXPECT_EQ(psx_mod_memory_begin_session(0), 1);
    ASSERT_NE(psx_mod_memory_alloc(64, 4), 0u);
    mod_memory[5] = 5;
    EXPECT_EQ(psx_mod_memory_begin_session(0), 1);
    EXPECT_EQ(mod_memory_used, 64u) << "not owned: nothing emptied";
    EXPECT_EQ(psx_mod_memory_begin_session(1), 1);
    EXPECT_EQ(mod_memory_used, 0u);
    EXPECT_EQ(mod_memory[5], 0u);
    EXPECT_EQ(g_render_pass_mod_pages, 0u);
}
