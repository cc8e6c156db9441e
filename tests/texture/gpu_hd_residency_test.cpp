// The residency payload of a save state and restaging: its layout and CRC
// (against zlib), its refusals, restaging learned uploads from VRAM, and a
// state's sidecar written by another process and read back through the
// save-state code.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "states/savestate_slots.h"
#include "test_support.h"
#include "texture/gpu_hd_textures.h"
#include "texture/hd_texture_pack.h"
#include "texture_fixture.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace texture_test;

namespace {

std::vector<uint16_t> g_vram(1024 * 512);

struct Guard {
    Guard() { gpu_hd_textures_set_vram(g_vram.data()); }
    ~Guard()
    {
        gpu_hd_textures_shutdown();
        savestate_set_hd_residency_hooks(nullptr);
        savestate_unconfigure();
    }
};

std::string configure(const fs::path& root, int replacements = 1)
{
    char err[512] = "";
    return gpu_hd_textures_configure(root.c_str(), replacements, 0, err, sizeof err) ? "" : std::string(err) + "!";
}

// A 4-bit texture of 16 x 64 words at (640, 0) and its palette at (0, 480);
// `upload` reports the texture as the GPU would.
uint32_t put_texture(uint16_t seed, bool upload = true)
{
    std::vector<uint16_t> w(16 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 16; ++x)
            w[(size_t)y * 16 + x] = g_vram[(size_t)y * 1024 + 640 + x] = (uint16_t)(seed + y * 31 + x * 7);
    if (upload) {
        gpu_hd_textures_begin_upload(640, 0, 16, 64);
        gpu_hd_textures_track_upload(640, 0, 16, 64, nullptr);
    }
    return hd_texture_crc32_words_le(w.data(), w.size());
}

uint32_t put_palette()
{
    for (int i = 0; i < 16; ++i)
        g_vram[480 * 1024 + i] = (uint16_t)(0x1000 + i * 99);
    return hd_texture_hash_clut(g_vram.data(), g_vram.size(), 0, 480, 0);
}

// A pack whose one replacement is that texture with that palette.
void make_pack(const fs::path& dir, uint32_t th, uint32_t ph)
{
    fs::create_directories(dir);
    touch(dir / "1-1.png");
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%08x.png", th, ph);
    write_png(dir / name, 64 * 4, 64 * 4, 9);
}

int acquire(int tries = 2000)
{
    const int limits[4] = {8, 4, 40, 20};
    GpuHdTextureImage im{};
    for (int i = 0; i < tries; ++i) {
        const int ok = gpu_hd_textures_acquire_gl_draw(10, 0, 480, limits, 0, 0, &im);
        gpu_hd_textures_release_image(&im);
        if (ok)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

uint32_t zlib_vram_crc(const std::vector<uint16_t>& v)
{
    std::vector<uint8_t> bytes(v.size() * 2);
    for (size_t i = 0; i < v.size(); ++i) {
        bytes[2 * i] = (uint8_t)v[i];
        bytes[2 * i + 1] = (uint8_t)(v[i] >> 8);
    }
    return (uint32_t)crc32(0, bytes.data(), (uInt)bytes.size());
}

std::vector<uint8_t> save_block()
{
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!gpu_hd_textures_residency_save(&data, &size))
        return {};
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
}

int load_block(const std::vector<uint8_t>& b) { return gpu_hd_textures_residency_load(b.data(), b.size()); }

std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const fs::path& p, const void* data, size_t size)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), (std::streamsize)size);
}

void use_slot_dir(const fs::path& dir)
{
    savestate_configure(dir.c_str(), 0, 0x80010000u, nullptr, 0);
    const SavestateHdResidencyHooks hooks = {gpu_hd_textures_residency_save, gpu_hd_textures_residency_load};
    savestate_set_hd_residency_hooks(&hooks);
}

constexpr int kSlot = 3;
const char* const kChildDir = "TARNWHEEL_TEST_RESIDENCY_CHILD";

}  // namespace

TEST(GpuHdResidency, ThePayloadCarriesTheTrackingUnderTheVramCrcAndRefusesAnyMismatch)
{
    Guard guard;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    const uint32_t ph = put_palette();
    psx_test::TempDir t;
    const uint32_t th = put_texture(5, false);
    make_pack(t.path() / "a", th, ph);
    ASSERT_EQ(configure(t.path() / "a"), "");
    put_texture(5);
    const std::vector<uint8_t> b = save_block();
    ASSERT_GE(b.size(), 28u);
    EXPECT_EQ(le32(b.data()), 0x52444850u);
    EXPECT_EQ(le32(b.data() + 4), 3u);
    EXPECT_EQ(le32(b.data() + 8), zlib_vram_crc(g_vram));
    EXPECT_NE(le32(b.data() + 12), 0u);
    const uint32_t n = le32(b.data() + 16);
    // No glyph placed: an empty glyph block closes it.
    ASSERT_EQ(b.size(), 20u + n + 8u);
    EXPECT_EQ(le32(b.data() + 20 + n), 0x48594C47u);
    EXPECT_EQ(le32(b.data() + 24 + n), 0u);
    EXPECT_EQ(load_block(b), 1);

    struct Case {
        const char* what;
        size_t offset;  // byte changed, or the length kept when cut
        int cut;
        int expected;
    };
    const Case cases[] = {
        {"magic", 0, 0, 0},
        {"version", 4, 0, 0},
        {"CRC", 8, 0, 0},
        {"identity", 12, 0, 0},
        {"a length beyond the block", 18, 0, 0},
        {"a damaged tracking blob", 20, 0, 0},
        {"shorter than a header", 15, 1, 0},
        {"the blob cut", 20 + n - 1, 1, 0},
        {"the glyph block cut short", 20 + n + 5, 1, 1},
        {"no glyph block", 20 + n, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> x = b;
        if (c.cut)
            x.resize(c.offset);
        else
            x[c.offset] ^= 0x40;
        EXPECT_EQ(load_block(x), c.expected) << c.what;
    }
    // One VRAM word changed since the save.
    g_vram[300 * 1024 + 900] ^= 1;
    EXPECT_EQ(load_block(b), 0);
    g_vram[300 * 1024 + 900] ^= 1;
    EXPECT_EQ(load_block(b), 1);
    EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, 40), 0);

    // Another pack refuses it, though VRAM is the same.
    make_pack(t.path() / "b", th, ph);
    touch(t.path() / "b" / "2-2.png");
    ASSERT_EQ(configure(t.path() / "b"), "");
    EXPECT_EQ(load_block(b), 0);

    // The named layout alone, without glyphs, has nothing to save.
    fs::create_directories(t.path() / "named");
    ASSERT_EQ(configure(t.path() / "named"), "");
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t size = 9;
    EXPECT_EQ(gpu_hd_textures_residency_save(&data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // With a hash-list block from elsewhere, its identity differs from 0.
    EXPECT_EQ(load_block(b), 0);
}

TEST(GpuHdResidency, RestagingTracksLearnedUploadsStillInVramWithoutAnUpload)
{
    Guard guard;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    const uint32_t ph = put_palette();
    psx_test::TempDir t;
    const uint32_t th = put_texture(7, false);
    make_pack(t.path(), th, ph);
    ASSERT_EQ(configure(t.path()), "");
    put_texture(7);
    ASSERT_EQ(acquire(), 1);
    // VRAM replaced wholesale by the same texels: found again at once.
    gpu_hd_textures_restage();
    EXPECT_EQ(acquire(), 1);
    // A state whose texels there differ: nothing is tracked.
    put_texture(8, false);
    gpu_hd_textures_restage();
    EXPECT_EQ(acquire(20), 0);
    // The rectangle stays learned: once its texels are back, so is it.
    put_texture(7, false);
    gpu_hd_textures_restage();
    EXPECT_EQ(acquire(), 1);
    // A residency block saved now and loaded after a restage that found
    // nothing brings the tracking back.
    const std::vector<uint8_t> b = save_block();
    ASSERT_FALSE(b.empty());
    gpu_hd_textures_reset_tracking();
    EXPECT_EQ(acquire(20), 0);
    EXPECT_EQ(load_block(b), 1);
    EXPECT_EQ(acquire(), 1);
}

// Run by the next test in a process of its own: uploads the texture with
// the pack open, writes the slot's residency file and a VRAM dump.
TEST(GpuHdResidency, ChildSavesAStateAfterUploads)
{
    const char* dir = std::getenv(kChildDir);
    if (!dir)
        GTEST_SKIP() << "run by SidecarFromAnotherProcess";
    Guard guard;
    const fs::path work(dir);
    std::fill(g_vram.begin(), g_vram.end(), 0);
    const uint32_t ph = put_palette();
    const uint32_t th = put_texture(11, false);
    make_pack(work / "pack", th, ph);
    ASSERT_EQ(configure(work / "pack"), "");
    put_texture(11);
    ASSERT_EQ(acquire(), 1);
    use_slot_dir(work / "states");
    ASSERT_EQ(savestate_write_hd_residency(kSlot), 1);
    write_file(work / "vram.bin", g_vram.data(), g_vram.size() * 2);
}

TEST(GpuHdResidency, SidecarFromAnotherProcessRestoresTheTrackingAndADamagedOneIsRefused)
{
    if (std::getenv(kChildDir))
        GTEST_SKIP();
    psx_test::TempDir t;
    const std::string env = std::string(kChildDir) + "=" + t.path().string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=GpuHdResidency.ChildSavesAStateAfterUploads";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    Guard guard;
    use_slot_dir(t.path() / "states");
    char path[4096];
    ASSERT_EQ(savestate_hd_path(kSlot, path, sizeof path), 1);
    const std::vector<uint8_t> sidecar = read_file(path);
    const std::vector<uint8_t> dump = read_file(t.path() / "vram.bin");
    ASSERT_EQ(dump.size(), g_vram.size() * 2);
    ASSERT_GE(sidecar.size(), 28u);
    EXPECT_EQ(le32(sidecar.data() + 8), (uint32_t)crc32(0, dump.data(), (uInt)dump.size()));

    // The state's VRAM is put back, no upload is reported.
    std::memcpy(g_vram.data(), dump.data(), dump.size());
    ASSERT_EQ(configure(t.path() / "pack"), "");
    gpu_hd_textures_restage();
    EXPECT_EQ(acquire(20), 0);
    EXPECT_EQ(savestate_read_hd_residency(kSlot), 1);
    EXPECT_EQ(acquire(), 1);

    // Damaged: refused while the state loads, and nothing is tracked.
    std::vector<uint8_t> bad = sidecar;
    bad[24] ^= 0xFF;
    write_file(path, bad.data(), bad.size());
    gpu_hd_textures_restage();
    EXPECT_EQ(savestate_read_hd_residency(kSlot), 0);
    EXPECT_EQ(acquire(20), 0);
    // Not a regular file: refused as well.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(savestate_read_hd_residency(kSlot), 0);
    fs::remove(path);
    // No sidecar at all is no refusal.
    EXPECT_EQ(savestate_read_hd_residency(kSlot), 1);
}
