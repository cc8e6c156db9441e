// Slot names, the per-BIOS folder, and the readers of the files kept
// beside each state: every reader takes regular files within their size
// only and names the file and the reason in one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "states/boot_state.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "file_size_cap.h"
#include "test_support.h"

namespace {

std::string path_of(int slot, const char* ext)
{
    char p[600];
    return savestate_format_slot_path(slot, ext, p, sizeof p) ? std::string(p) : std::string();
}

void put_u32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> thumb_file(uint32_t w, uint32_t h, size_t pixels)
{
    std::vector<uint8_t> v = {'P', 'S', 'T', 'H'};
    put_u32(v, w);
    put_u32(v, h);
    for (size_t i = 0; i < pixels; ++i)
        put_u32(v, 0xFF000000u | uint32_t(i * 2654435761u & 0xFFFFFFu));
    return v;
}

// A file of `size` bytes that takes no disk space.
void sparse_file(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class Slots : public ::testing::Test {
protected:
    void SetUp() override
    {
        savestate_set_disc_scope(0);
        savestate_set_hd_residency_hooks(nullptr);
        savestate_configure(dir.path().c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0);
    }
    void TearDown() override
    {
        savestate_unconfigure();
        savestate_set_disc_scope(0);
        savestate_set_hd_residency_hooks(nullptr);
    }
    psx_test::TempDir dir;
};

TEST_F(Slots, NamesCarryEntryDiscAndSlotInTheBiosFolder)
{
    const std::string base = dir.path().string() + "/openbios/";
    const struct {
        int disc, slot;
        const char* ext;
        std::string want;
    } cases[] = {
        {2, 3, "pst", base + "state_80010000_disc2_slot03.pst"},
        {2, 12, "pst", base + "state_80010000_disc2_quick.pst"},
        {0, 0, "thumb", base + "state_80010000_slot00.thumb"},
        {0, 11, "hdres", base + "state_80010000_slot11.hdres"},
        {1, 12, "thumb", base + "state_80010000_disc1_quick.thumb"},
        {0, 13, "pst", ""},
        {0, -1, "pst", ""},
    };
    for (const auto& c : cases) {
        savestate_set_disc_scope(c.disc);
        EXPECT_EQ(path_of(c.slot, c.ext), c.want) << c.disc << " " << c.slot;
    }
    struct stat st {};
    EXPECT_EQ(::stat((dir.path() / "openbios").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Slots, NoPathUnconfiguredOrWhenTheBufferIsShort)
{
    char small[20];
    EXPECT_EQ(savestate_slot_path(0, small, sizeof small), 0);
    EXPECT_EQ(small[0], 0);
    savestate_unconfigure();
    char p[600];
    EXPECT_EQ(savestate_slot_path(0, p, sizeof p), 0);
}

TEST_F(Slots, FolderWithoutTokenOrWithoutDirectory)
{
    const std::string nested = (dir.path() / "a" / "b" / "").string();
    savestate_configure(nested.c_str(), 1, 0x80020000u, "", 0);
    EXPECT_EQ(path_of(1, "pst"), (dir.path() / "a" / "b" / "state_80020000_slot01.pst").string());
    struct stat st {};
    EXPECT_EQ(::stat((dir.path() / "a" / "b").c_str(), &st), 0);
    savestate_configure("", 1, 0x80020000u, "scph1001", 0);
    EXPECT_EQ(path_of(1, "pst"), "state_80020000_slot01.pst");
    // A root too long to take the token keeps the root itself.
    const std::string longroot = dir.path().string() + "/" + std::string(505 - dir.path().string().size(), 'r');
    savestate_configure(longroot.c_str(), 1, 0x80020000u, "scph1001", 0);
    EXPECT_STREQ(savestate_dir(), longroot.c_str());
    savestate_configure((dir.path().string() + "///").c_str(), 1, 0x80020000u, "scph1001", 0);
    EXPECT_STREQ(savestate_root_dir(), dir.path().c_str());
    EXPECT_EQ(std::string(savestate_dir()), dir.path().string() + "/scph1001");
}

TEST(SlotTokens, BiosImageIds)
{
    const struct {
        const char* id;
        int builtin;
        size_t cap;
        const char* want;
    } cases[] = {
        {"SCPH-1001", 0, 32, "scph1001"}, {"--!!--", 0, 32, "scph1001"}, {"", 0, 32, "scph1001"},
        {nullptr, 0, 32, "scph1001"},     {"OpenBIOS", 0, 32, "scph1001"}, {"SCPH7502 v4.1", 0, 32, "scph7502v41"},
        {"anything", 1, 32, "openbios"},  {"SCPH-5501", 0, 5, "scph"},
    };
    for (const auto& c : cases) {
        char out[32];
        savestate_bios_token_for_image(c.id, c.builtin, out, c.cap);
        EXPECT_STREQ(out, c.want) << (c.id ? c.id : "(null)");
    }
}

TEST_F(Slots, ThumbnailRoundTripAndRefusals)
{
    gpu_init();
    ASSERT_EQ(savestate_capture_thumb(4), 1);
    const std::string thumb = path_of(4, "thumb");
    EXPECT_EQ(psx_test::read_file(thumb).size(), SAVESTATE_THUMB_BYTES);
    std::vector<uint32_t> px(128 * 96, 0x12345678u);
    ASSERT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 1);
    for (uint32_t p : px)
        ASSERT_EQ(p >> 24, 0xFFu);  // opaque, whatever the display showed
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 160, 96), 0);

    const auto good = thumb_file(128, 96, 128 * 96);
    psx_test::write_file(thumb, good);
    ASSERT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 1);
    EXPECT_EQ(px[1], 0xFF000000u | (2654435761u & 0xFFFFFFu));

    const struct {
        std::vector<uint8_t> bytes;
        const char* why;
    } bad[] = {
        {thumb_file(160, 96, 128 * 96), "is 160x96, not 128x96"},
        {thumb_file(128, 96, 128 * 96 - 1), "under the least of 49164"},
        {thumb_file(128, 96, 128 * 96 + 1), "over the limit of 49164"},
        {[] {
             auto v = thumb_file(128, 96, 128 * 96);
             v[0] = 'X';
             return v;
         }(),
         "does not start with PSTH"},
    };
    for (const auto& b : bad) {
        psx_test::write_file(thumb, b.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0) << b.why;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(thumb), std::string::npos) << err;
        EXPECT_NE(err.find(b.why), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    ASSERT_EQ(::unlink(thumb.c_str()), 0);
    ASSERT_EQ(::mkfifo(thumb.c_str(), 0644), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0);  // and does not wait for a writer
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a FIFO"), std::string::npos);
    ASSERT_EQ(::unlink(thumb.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a missing thumbnail is no event
}

// The residency record is the texture session's; stored as it is.
std::vector<uint8_t> g_record, g_loaded;
int g_load_answer;
int save_record(uint8_t** out, size_t* size)
{
    if (g_record.empty())
        return 0;
    *out = static_cast<uint8_t*>(std::malloc(g_record.size()));
    std::memcpy(*out, g_record.data(), g_record.size());
    *size = g_record.size();
    return 1;
}
int load_record(const uint8_t* data, size_t size)
{
    g_loaded.assign(data, data + size);
    return g_load_answer;
}

TEST_F(Slots, ResidencySidecar)
{
    const SavestateHdResidencyHooks hooks = {save_record, load_record};
    savestate_set_hd_residency_hooks(&hooks);
    const std::string hd = path_of(2, "hdres");
    g_record = {1, 2, 3, 250};
    ASSERT_EQ(savestate_write_hd_residency(2), 1);
    EXPECT_EQ(psx_test::read_file(hd), g_record);
    g_load_answer = 1;
    EXPECT_EQ(savestate_read_hd_residency(2), 1);
    EXPECT_EQ(g_loaded, g_record);

    g_load_answer = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_read_hd_residency(2), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "savestate: slot 2 HD texture residency not restored (different pack or VRAM)"),
              std::string::npos);

    // Nothing to keep: an old record must not outlive its state.
    g_record.clear();
    ASSERT_EQ(savestate_write_hd_residency(2), 1);
    EXPECT_NE(::access(hd.c_str(), F_OK), 0);
    g_loaded = {9};
    EXPECT_EQ(savestate_read_hd_residency(2), 1);  // missing is not an error
    EXPECT_EQ(g_loaded, std::vector<uint8_t>{9});

    const struct {
        const char* kind;
        const char* why;
    } bad[] = {{"dir", "is a directory"}, {"empty", "under the least of 1"}, {"huge", "over the limit of 67108864"}};
    for (const auto& b : bad) {
        ::unlink(hd.c_str());
        ::rmdir(hd.c_str());
        if (!std::strcmp(b.kind, "dir"))
            ASSERT_EQ(::mkdir(hd.c_str(), 0755), 0);
        else
            sparse_file(hd, !std::strcmp(b.kind, "empty") ? 0 : off_t(kBootStateMaxBytes) + 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_read_hd_residency(2), 0) << b.kind;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(hd), std::string::npos) << err;
        EXPECT_NE(err.find(b.why), std::string::npos) << err;
        EXPECT_EQ(g_loaded, std::vector<uint8_t>{9}) << b.kind;
    }
    ::rmdir(hd.c_str());
}

// The thumbnail and residency record are written after the slot's new
// state. When the disk fills up there, the old ones describe the state the
// slot no longer holds (the menu would show its picture, a load would apply
// its residency): they go, and the failure is told.
TEST_F(Slots, SidecarsThatCannotBeReplacedDoNotOutliveTheOldState)
{
    const SavestateHdResidencyHooks hooks = {save_record, load_record};
    savestate_set_hd_residency_hooks(&hooks);
    const std::string thumb = path_of(2, "thumb"), hd = path_of(2, "hdres"), log = dir / "log.txt";
    psx_test::write_file(thumb, thumb_file(128, 96, 128 * 96));
    psx_test::write_file(hd, {7, 7, 7});
    g_record.assign(4096, 0x5A);
    // Each new file is larger than the cap (the thumbnail is 49164 bytes).
    const int r = psx_test::run_with_file_cap(1024, log, [] {
        const int t = savestate_capture_thumb(2), h = savestate_write_hd_residency(2);
        return t == 0 && h == 0 ? 0 : 1;
    });
    g_record.clear();
    EXPECT_EQ(r, 0) << "a failed write returns 0";
    EXPECT_NE(::access(thumb.c_str(), F_OK), 0) << "the old thumbnail stayed";
    EXPECT_NE(::access(hd.c_str(), F_OK), 0) << "the old residency record stayed";
    const std::vector<uint8_t> said = psx_test::read_file(log);
    const std::string text(said.begin(), said.end());
    EXPECT_NE(text.find("savestate: slot 2 thumbnail " + thumb + " not written: File too large"), std::string::npos)
        << text;
    EXPECT_NE(text.find("savestate: slot 2 residency file " + hd + " not written"), std::string::npos) << text;
    // Only the files of the slot were there; no temporary is left.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(thumb).parent_path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST_F(Slots, SlotFilesUpToTheStateLimit)
{
    const std::string pst = path_of(5, "pst");
    // Larger than any earlier reader's limit, within the state limit.
    sparse_file(pst, off_t(24) << 20);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(savestate_read_slot(5, &data, &size), 1);
    EXPECT_EQ(size, size_t(24) << 20);
    std::free(data);
    EXPECT_EQ(savestate_slot_exists(5), 1);

    sparse_file(pst, off_t(kBootStateMaxBytes) + 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_read_slot(5, &data, &size), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(pst + " is 67108865 bytes, over the limit of 67108864"), std::string::npos) << err;
    EXPECT_EQ(data, nullptr);

    sparse_file(pst, 0);
    EXPECT_EQ(savestate_slot_exists(5), 0);  // an empty file is no state
    time_t t = 0;
    EXPECT_EQ(savestate_slot_mtime(5, &t), 0);
    char reason[64];
    EXPECT_EQ(savestate_slot_compatible(6, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    savestate_unconfigure();
    EXPECT_EQ(savestate_slot_compatible(6, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "not_configured");
}

TEST_F(Slots, WriteSlotPublishesWholeFiles)
{
    const std::vector<uint8_t> bytes(70000, 0x5A);
    ASSERT_EQ(savestate_write_slot(7, bytes.data(), bytes.size()), 1);
    EXPECT_EQ(psx_test::read_file(path_of(7, "pst")), bytes);
    EXPECT_EQ(savestate_slot_exists(7), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_write_slot(13, bytes.data(), bytes.size()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=13 failed (not configured / bad slot)"),
              std::string::npos);
    // Only the state file: no temporaries are left beside it.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "openbios"))
        entries += e.path().filename().string().rfind("state_", 0) == 0 ? 1 : 100;
    EXPECT_EQ(entries, 1);
}

// A file of the given bytes.
void put_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The first 12 bytes of a state: magic, version, BIOS checksum.
std::vector<uint8_t> state_head(uint32_t version, uint32_t bios)
{
    std::vector<uint8_t> v;
    put_u32(v, 0x50535842u);
    put_u32(v, version);
    put_u32(v, bios);
    v.resize(64, 0xEE);
    return v;
}

// States from before the per-BIOS folders move once into the folder of
// the BIOS their header names; what is not such a state stays.
TEST(SlotLegacy, RootStatesMoveOnceIntoTheirBiosFolder)
{
    psx_test::TempDir root;
    const std::filesystem::path r = root.path();
    constexpr uint32_t kOwn = 0xAABBCCDDu;
    put_file(r / "state_80010000_slot03.pst", state_head(15, kOwn));      // built-in BIOS
    put_file(r / "state_80010000_slot04.pst", state_head(16, 0x1234u));   // another BIOS
    put_file(r / "state_1f_slot05.pst", {1, 2, 3});                       // no header
    put_file(r / "state_80010000_slot06.pst", state_head(15, kOwn));      // taken already
    std::filesystem::create_directories(r / "openbios");
    put_file(r / "openbios" / "state_80010000_slot06.pst", {9});
    put_file(r / "state_80010000_disc2_slot03.pst", state_head(15, kOwn));  // not such a name
    put_file(r / "state_80010000_quick.pst", state_head(15, kOwn));
    put_file(r / "state_80010000_slot07.thumb", {1});
    put_file(r / "state_123456789_slot01.pst", state_head(15, kOwn));     // nine digits
    std::filesystem::create_directories(r / "state_80010000_slot08.pst");

    savestate_set_disc_scope(0);
    testing::internal::CaptureStdout();
    savestate_configure(r.c_str(), kOwn, 0x80010000u, "openbios", kOwn);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnwheel: savestate BIOS isolate \u2014 migrated 3 legacy .pst (skipped 1) under " + r.string() +
                  "\n");
    for (const char* moved : {"openbios/state_80010000_slot03.pst", "scph1001/state_80010000_slot04.pst",
                              "scph1001/state_1f_slot05.pst"})
        EXPECT_TRUE(std::filesystem::is_regular_file(r / moved)) << moved;
    for (const char* kept : {"state_80010000_slot06.pst", "state_80010000_disc2_slot03.pst",
                             "state_80010000_quick.pst", "state_80010000_slot07.thumb", "state_123456789_slot01.pst"})
        EXPECT_TRUE(std::filesystem::is_regular_file(r / kept)) << kept;
    EXPECT_TRUE(std::filesystem::is_directory(r / "state_80010000_slot08.pst"));
    EXPECT_EQ(psx_test::read_file((r / "openbios" / "state_80010000_slot06.pst").string()), std::vector<uint8_t>{9});
    const std::vector<uint8_t> marker = psx_test::read_file((r / ".pst_bios_isolated").string());
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "tarnwheel-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");

    // Once: with the marker there a second start moves and says nothing.
    put_file(r / "state_80010000_slot09.pst", state_head(15, kOwn));
    testing::internal::CaptureStdout();
    savestate_configure(r.c_str(), kOwn, 0x80010000u, "openbios", kOwn);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(r / "state_80010000_slot09.pst"));

    // A game scoped by disc is told of the states its names leave out.
    savestate_set_disc_scope(2);
    testing::internal::CaptureStdout();
    savestate_configure(r.c_str(), kOwn, 0x80010000u, "openbios", kOwn);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnwheel: 2 savestate(s) in " + (r / "openbios").string() +
                  " predate per-disc naming and are not listed; nothing in them says which disc they were taken on, "
                  "so rename with the disc token to use one.\n");
    savestate_unconfigure();
    savestate_set_disc_scope(0);
}

TEST_F(Slots, HeaderPeekRefusesWhatIsNotAFile)
{
    const std::string fifo = (dir.path() / "state.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(state_file_header_ok(fifo.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(fifo + " is not a regular file (a FIFO)"),
              std::string::npos);
    char why[512];
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(savestate_read_state_file(dir.path().c_str(), &data, &size, why, sizeof why), 0);
    EXPECT_NE(std::string(why).find("is a directory"), std::string::npos) << why;
}

}  // namespace
