// Console extras: the password record in a sibling game's save (written
// whole with a backup, other bytes kept, a writer killed mid-commit leaving
// a whole save), the MSU-1 patched image beside
// the game (never over a different file), the launch-time image patch in
// its cache, and the clamped sensor settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_model_password.h"
#include "ostrelui_checksums.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One-record IPS patch: the published "PATCH", 24-bit offset, 16-bit size,
// data, "EOF" layout.
std::vector<uint8_t> ips_patch(uint32_t offset, const std::string& data)
{
    // The numbers have their high byte first: offset 16 becomes 00 00 10 and a size of 4 becomes
    // 00 04. The data must not be empty, as a size of 0 marks a run-length record in this format.
    std::vector<uint8_t> p = bytes("PATCH");
    p.push_back((uint8_t)(offset >> 16));
    p.push_back((uint8_t)(offset >> 8));
    p.push_back((uint8_t)offset);
    p.push_back((uint8_t)(data.size() >> 8));
    p.push_back((uint8_t)data.size());
    p.insert(p.end(), data.begin(), data.end());
    for (char c : std::string("EOF")) p.push_back((uint8_t)c);
    return p;
}

TEST(LauncherPassword, TextParsingTable)
{
    // A password is twelve digits from 1 to 8, parted by dashes, spaces, tabs or line breaks or by
    // nothing. 0, 9, an underscore and a count of 11 or 13 digits are refused.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"1234-5678-1234", true}, {"1234 5678 1234", true}, {"123456781234", true}, {" 1234\t5678\r\n1234 ", true},
        {"1234-5678-1230", false}, {"9234-5678-1234", false}, {"1234-5678-123", false}, {"1234-5678-12345", false},
        {"1234_5678_1234", false}, {"", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        uint8_t d[LM_QVXPASS_DIGITS];
        EXPECT_EQ(lm_qvxpass_parse_text(c.text, d) != 0, c.ok) << (c.text ? c.text : "(null)");
    }
    uint8_t d[LM_QVXPASS_DIGITS];
    ASSERT_TRUE(lm_qvxpass_parse_text("8765 4321 1234", d));
    char text[32];
    lm_qvxpass_format_text(d, text, sizeof text);
    EXPECT_STREQ(text, "8765-4321-1234");
    // The checksum by hand: start 90, times 33 xor digit, 8 bits.
    unsigned c = 90;
    // The first digit is 8: 90 times 33 is 2970, xor 8 gives 2962, and its low 8 bits are 146. The
    // 7 after it gives 213.
    for (uint8_t v : d) c = ((c * 33) ^ v) & 0xFF;
    EXPECT_EQ(lm_qvxpass_checksum(d), c);
}

struct PassHost {
    TempDir dir;
    std::string save;
    OstrelLauncherCGameInfo g{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    // Only fills in the game record. The file is left to the test, which writes it before init()
    // reads it.
    PassHost(int offset, int size)
    {
        save = dir / "sibling.sav";
        g.platform = "SUPER NINTENDO";
        // The record borrows the characters of save, so save must not change after this.
        g.password_sram_path = save.c_str();
        g.password_sram_offset = offset;
        g.password_sram_size = size;
    }
    void init() { launcher_model_init(m.get(), nullptr, &g, nullptr); }
    ~PassHost() { launcher_model_release(m.get()); }
};

TEST(LauncherPassword, CommitIntoTheSaveKeepsOtherBytesAndABackup)
{
    // grown is the size of the 100-byte save after the commit. It is at least the default of 2048,
    // and larger when the 22-byte record ends beyond that: 4000 + 22 is 4022, while 2026 + 22 just
    // fits. A negative offset counts as 0.
    struct Case {
        int offset;
        size_t grown;
    } cases[] = {{0, 2048}, {-5, 2048}, {4000, 4022}, {2026, 2048}};
    for (const Case& c : cases) {
        PassHost h(c.offset, 0);
        std::vector<uint8_t> old(100);
        // Neighbouring bytes differ, so contents moved by one place would not pass the comparison.
        for (size_t i = 0; i < old.size(); ++i) old[i] = (uint8_t)(i * 7 + 1);
        psx_test::write_file(h.save, old);
        h.init();
        EXPECT_STREQ(h.m->password_text, "");
        ASSERT_TRUE(launcher_model_password_commit(h.m.get(), "1111-2222-3333")) << c.offset;
        const auto got = psx_test::read_file(h.save);
        ASSERT_EQ(got.size(), c.grown) << c.offset;
        const size_t off = c.offset > 0 ? (size_t)c.offset : 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // These 22 bytes are the record itself. Outside it the old bytes stay, and the part
            // the file grew by is zero.
            if (i >= off && i < off + 22) continue;
            ASSERT_EQ(got[i], i < old.size() ? old[i] : 0) << "byte " << i << " offset " << c.offset;
        }
        // The record has the tag, a zero and a 1 in bytes 0 to 8, the twelve digits in 9 to 20 and
        // the checksum in 21. The next two checks read the first and the last digit.
        EXPECT_EQ(std::memcmp(got.data() + off, "QVXPASS\0\x01", 9), 0);
        EXPECT_EQ(got[off + 9], 1);
        EXPECT_EQ(got[off + 20], 3);
        // The backup is the save from before this commit, still 100 bytes long.
        EXPECT_EQ(psx_test::read_file(h.save + ".bak"), old);
        EXPECT_STREQ(h.m->password_text, "1111-2222-3333");
        // Text that does not parse writes nothing.
        EXPECT_FALSE(launcher_model_password_commit(h.m.get(), "1111-2222-3339"));
        EXPECT_EQ(psx_test::read_file(h.save), got);
        // A changed checksum makes the record invalid: no text shown.
        auto spoilt = got;
        spoilt[off + 21] ^= 1;
        psx_test::write_file(h.save, spoilt);
        // The valid text is still in memory, so the file must be read again for the changed
        // checksum to show.
        launcher_model_password_reload(h.m.get());
        EXPECT_STREQ(h.m->password_text, "");
    }
}

TEST(LauncherPassword, RefusedOffsetsAndFilesAreLeftAlone)
{
    {
        // Adding the record's 22 bytes to this offset would overflow an int. The commit has to
        // refuse and leave the file alone.
        PassHost h(INT_MAX, 0);
        psx_test::write_text(h.save, "keep");
        h.init();
        EXPECT_FALSE(launcher_model_password_commit(h.m.get(), "1111-2222-3333"));
        EXPECT_EQ(psx_test::read_file(h.save), bytes("keep"));
    }
    {
        // Here the size is out of range and there is no save yet, so the refusal must not create
        // one either.
        PassHost h(0, INT_MAX);
        h.init();
        EXPECT_FALSE(launcher_model_password_commit(h.m.get(), "1111-2222-3333"));
        EXPECT_FALSE(fs::exists(h.save));
    }
    {
        PassHost h(0, 0);
        fs::create_directories(h.save);  // a folder in its place
        h.init();
        EXPECT_FALSE(launcher_model_password_commit(h.m.get(), "1111-2222-3333"));
        EXPECT_TRUE(fs::is_directory(h.save));
    }
    {
        // A missing save is created at the default size.
        PassHost h(0, 0);
        h.init();
        EXPECT_TRUE(launcher_model_password_commit(h.m.get(), "1111-2222-3333"));
        EXPECT_EQ(fs::file_size(h.save), 2048u);
        // There was no earlier content, so no backup is made.
        EXPECT_FALSE(fs::exists(h.save + ".bak"));
    }
}

TEST(LauncherPassword, PlainFile)
{
    TempDir dir;
    const std::string file = dir / "password.txt";
    psx_test::write_text(file, "old\r\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.password_save_path = file.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The line end is cut from the text shown, but the backup further down keeps it.
    EXPECT_STREQ(m->password_text, "old");
    // With a plain file the text is free: this one would not parse as twelve digits. It is stored
    // with a single line break behind it.
    EXPECT_TRUE(launcher_model_password_commit(m.get(), "any text"));
    EXPECT_EQ(psx_test::read_file(file), bytes("any text\n"));
    EXPECT_EQ(psx_test::read_file(file + ".bak"), bytes("old\r\n"));
    EXPECT_STREQ(m->password_text, "any text");
    launcher_model_release(m.get());
}

struct CartHost {
    TempDir dir;
    std::string rom, patch;
    std::string body = std::string(4096, 'r');
    OstrelLauncherCGameInfo g{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    CartHost()
    {
        rom = dir / "game.sfc";
        patch = dir / "msu.ips";
        psx_test::write_text(rom, body);
        // The patch replaces bytes 16 to 19 of the image with MSU1.
        psx_test::write_file(patch, ips_patch(16, "MSU1"));
        g.platform = "SUPER NINTENDO";
        g.has_expected_crc = 1;
        // The checksum of the unpatched image, so init() finds the ROM verified and a different
        // image fails.
        g.expected_crc = (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(body.data()), (uInt)body.size());
    }
    void init() { launcher_model_init(m.get(), nullptr, &g, rom.c_str()); }
    ~CartHost() { launcher_model_release(m.get()); }
};

// Password commits into a 64 KiB save in a loop, killed at random times:
// the save always holds the whole other contents and one of the two
// records, never a torn mix.
TEST(LauncherPassword, KilledCommitLeavesAWholeSave)
{
    PassHost h(30000, 65536);
    std::vector<uint8_t> old(65536);
    for (size_t i = 0; i < old.size(); ++i) old[i] = (uint8_t)(i * 13 + 5);
    psx_test::write_file(h.save, old);
    h.init();
    for (int round = 0; round < 8; ++round) {
        // The child works on its own copy of the model. Its commits reach the parent through the
        // file alone, which is why the parent reloads.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The loop has no end, so the child never runs the parent's cleanup. The two passwords
            // differ in every digit, so a mix of them would equal neither.
            for (unsigned i = 0;; ++i)
                launcher_model_password_commit(h.m.get(), i & 1 ? "1111-2222-3333" : "8888-7777-6666");
        }
        // The waits grow from 10 to 59 milliseconds over the rounds, so the kill lands at
        // different points of a commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 7 * round));
        kill(pid, SIGKILL);
        int status = 0;
        // The child must be gone before the save is read. The check after it shows that the signal
        // ended it and that it had not stopped by itself.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const auto got = psx_test::read_file(h.save);
        // The save is not written anew between rounds, so each round goes on from what the last
        // kill left.
        ASSERT_EQ(got.size(), old.size()) << "round " << round;
        for (size_t i = 0; i < got.size(); ++i) {
            if (i >= 30000 && i < 30022) continue;
            ASSERT_EQ(got[i], old[i]) << "round " << round << " byte " << i;
        }
        // Reading gives a text only for a record with a valid checksum, so a torn record would
        // come out empty.
        launcher_model_password_reload(h.m.get());
        const std::string text = h.m->password_text;
        // Before the first commit lands the old bytes are still there.
        const bool untouched = std::equal(got.begin() + 30000, got.begin() + 30022, old.begin() + 30000);
        EXPECT_TRUE(text == "1111-2222-3333" || text == "8888-7777-6666" || untouched)
            << "round " << round << ": " << text;
    }
}

TEST(LauncherExtras, Msu1PatchWritesBesideTheImageAndNeverOverAnotherFile)
{
    char t[600];
    ASSERT_TRUE(lm_msu1_target_path("/a/b.c/game.sfc", t, sizeof t));
    EXPECT_STREQ(t, "/a/b.c/game.msu1.sfc");
    // The dot in the folder name is no extension, so .msu1 goes at the end here. With a real
    // extension it goes in front of it.
    ASSERT_TRUE(lm_msu1_target_path("/a/b.c/game", t, sizeof t));
    EXPECT_STREQ(t, "/a/b.c/game.msu1");

    std::string patched = std::string(4096, 'r');
    // The same change the patch makes, done by hand to have the expected image.
    patched.replace(16, 4, "MSU1");
    // 0 has nothing at the target, 1 a different file, and 2 the patched image from an earlier
    // run.
    for (int existing = 0; existing < 3; ++existing) {
        CartHost h;
        h.g.msu1_supported = 1;
        h.g.msu1_patch_path = h.patch.c_str();
        const std::string target = h.dir / "game.msu1.sfc";
        if (existing == 1) psx_test::write_text(target, "the user's own file");
        if (existing == 2) psx_test::write_text(target, patched);
        h.init();
        ASSERT_EQ(h.m->rom_verdict, LNG_ROM_VERIFIED);
        ASSERT_TRUE(h.m->msu1_patch_available);
        launcher_model_apply_msu1_patch(h.m.get());
        // With a foreign file in the way the model stays on the original image and the offer
        // remains. In the other two cases it moves to the patched file and the offer ends.
        if (existing == 1) {
            EXPECT_EQ(psx_test::read_file(target), bytes("the user's own file"));
            EXPECT_STREQ(h.m->rom_full, h.rom.c_str());
            EXPECT_TRUE(h.m->msu1_patch_available);
        } else {
            EXPECT_EQ(psx_test::read_file(target), bytes(patched)) << existing;
            EXPECT_STREQ(h.m->rom_full, target.c_str());
            EXPECT_TRUE(h.m->msu1_patch_skipped);
            EXPECT_FALSE(h.m->msu1_patch_available);
        }
        EXPECT_FALSE(fs::exists(target + ".tmp"));
    }
}

TEST(LauncherExtras, RomPatchPreparedIntoTheCache)
{
    CartHost h;
    const std::string cache = h.dir / "cache";
    h.g.rom_patch_supported = 1;
    h.g.rom_patch_cache_dir = cache.c_str();
    h.init();
    // Switching the patch on without a file is refused with a message. Choosing a file, as below,
    // switches it on by itself.
    launcher_model_toggle_rom_patch(h.m.get());
    EXPECT_STREQ(h.m->rom_patch_status, "Select a patch file first.");
    launcher_model_set_rom_patch(h.m.get(), h.patch.c_str());
    EXPECT_EQ(h.m->s.rom_patch_enabled, 1);
    ASSERT_TRUE(launcher_model_prepare_rom_patch(h.m.get())) << h.m->rom_patch_status;
    EXPECT_STREQ(h.m->rom_patch_status, "Patch prepared and checksum-verified.");
    std::string patched = h.body;
    patched.replace(16, 4, "MSU1");
    uint8_t d[20];
    char rom_sha1[41], patch_sha1[41], out_sha1[41];
    ostrelui_sha1_compute(reinterpret_cast<const uint8_t*>(h.body.data()), h.body.size(), d);
    ostrelui_sha1_hex(d, rom_sha1);
    const auto p = psx_test::read_file(h.patch);
    ostrelui_sha1_compute(p.data(), p.size(), d);
    ostrelui_sha1_hex(d, patch_sha1);
    ostrelui_sha1_compute(reinterpret_cast<const uint8_t*>(patched.data()), patched.size(), d);
    ostrelui_sha1_hex(d, out_sha1);
    // The name is made of the hashes of the image and of the patch, with the image's extension.
    // Another image or patch gets a file of its own, and the same pair comes back to this one.
    const std::string expect = cache + "/" + rom_sha1 + "-" + patch_sha1 + ".sfc";
    EXPECT_STREQ(h.m->rom_patch_prepared_path, expect.c_str());
    EXPECT_EQ(psx_test::read_file(expect), bytes(patched));
    // The settings keep the hash and the checksum of the patched result, not those of the inputs.
    EXPECT_STREQ(h.m->s.rom_patch_sha1, out_sha1);
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", (unsigned)crc32(0, reinterpret_cast<const Bytef*>(patched.data()), (uInt)patched.size()));
    EXPECT_STREQ(h.m->s.rom_patch_crc32, crc);
    // Again: the same cache file, replaced.
    ASSERT_TRUE(launcher_model_prepare_rom_patch(h.m.get()));
    EXPECT_STREQ(h.m->rom_patch_prepared_path, expect.c_str());
    // A single entry shows that the second run replaced the file and left no temporary one.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
    // A patch for another image is refused; so is an unverified image.
    psx_test::write_text(h.patch, "not a patch at all");
    // The path has not changed, only the content, so the patch file is read again at each prepare.
    EXPECT_FALSE(launcher_model_prepare_rom_patch(h.m.get()));
    EXPECT_STREQ(h.m->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");
    psx_test::write_text(h.dir / "other.sfc", "other");
    // The patch file still holds the bad text, yet the message is about the image: the image is
    // judged before the patch.
    launcher_model_set_rom(h.m.get(), (h.dir / "other.sfc").c_str());
    EXPECT_FALSE(launcher_model_prepare_rom_patch(h.m.get()));
    EXPECT_STREQ(h.m->rom_patch_status, "The source ROM must verify before applying a patch.");
    launcher_model_clear_rom_patch(h.m.get());
    // Without a chosen patch there is nothing to prepare. That counts as success with an empty
    // path, even though the image is still unverified.
    EXPECT_TRUE(launcher_model_prepare_rom_patch(h.m.get()));
    EXPECT_STREQ(h.m->rom_patch_prepared_path, "");
    // The extension has 13 characters with its dot and is replaced by .rom; the one with 12 in the
    // last line is kept. A dot in a folder name does not count.
    EXPECT_STREQ(lm_path_extension("/x/a.thirteenchrs"), ".rom");
    EXPECT_STREQ(lm_path_extension("/x.y/a"), ".rom");
    EXPECT_STREQ(lm_path_extension("/x/a.twelvechars"), ".twelvechars");
}

TEST(LauncherExtras, SensorSettingsAreTrimmedAndClamped)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "GAME BOY";
    g.has_solar_sensor = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_solar_zip(m.get(), "  \t12345 ");
    EXPECT_STREQ(m->s.solar_zip, "12345");
    // Ten characters are cut to the seven that are kept.
    launcher_model_set_solar_country(m.get(), "ABCDEFGHIJ");
    EXPECT_STREQ(m->s.solar_country, "ABCDEFG");
    // Pairs of input and stored value: the step is held within 0 to 8, and the full sun value
    // further down within 300 to 1200.
    const int steps[][2] = {{-1, 0}, {12, 8}, {4, 4}};
    for (auto s : steps) {
        launcher_model_set_solar_manual_step(m.get(), s[0]);
        EXPECT_EQ(m->s.solar_manual_step, s[1]);
    }
    const int suns[][2] = {{250, 300}, {5000, 1200}, {800, 800}};
    for (auto s : suns) {
        launcher_model_set_solar_full_sun(m.get(), s[0]);
        EXPECT_EQ(m->s.solar_full_sun, s[1]);
    }
    launcher_model_set_solar_source(m.get(), 7);
    EXPECT_EQ(m->s.solar_source, 1);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    launcher_model_set_audio_device(m.get(), "USB Headset");
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "USB Headset");
    launcher_model_release(m.get());
}

TEST(LauncherExtras, PeripheralNeedingAnImage)
{
    static const OstrelLauncherCPeripheralKind kinds[] = {{"None", 0}, {"Disk drive", 1}};
    OstrelLauncherCPeripheral slots[1] = {};
    slots[0].kinds = kinds;
    slots[0].num_kinds = 2;
    OstrelLauncherCGameInfo g{};
    // The model uses this array in place and writes its messages into it, so the test reads errors
    // from slots.
    g.platform = "SUPER NINTENDO";
    g.peripherals = slots;
    g.num_peripherals = 1;
    // Always refuses and writes no reason into the text buffer, so the model's own message has to
    // appear.
    g.peripheral_apply = [](void*, unsigned, const OstrelLauncherCPeripheralConfig*, char*, size_t) { return 0; };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    OstrelLauncherCPeripheralConfig c{};
    c.kind = 1;
    // Kind 1 needs an image and the path is empty. The message differs from the one for a refused
    // attachment, which comes once a path is set.
    EXPECT_FALSE(launcher_model_set_peripheral(m.get(), 0, &c));
    EXPECT_STREQ(slots[0].error, "Select a valid device and image first.");
    strcpy(c.image_path, "/disk.img");
    EXPECT_FALSE(launcher_model_set_peripheral(m.get(), 0, &c));
    EXPECT_STREQ(slots[0].error, "The device could not be attached.");
    // There are two kinds, so 2 is one past the last, as slot 1 is one past the only slot in the
    // call after.
    c.kind = 2;
    EXPECT_FALSE(launcher_model_set_peripheral(m.get(), 0, &c));
    EXPECT_FALSE(launcher_model_set_peripheral(m.get(), 1, &c));
    launcher_model_release(m.get());
}

// A mod provider with three presets; "locked" is refused.
struct Presets {
    // Can be set apart from the presets that exist. preset_get knows indexes 0 to 2 alone, so a
    // count of 64 tests only the counting.
    int count = 3;
    bool give_error = true;
    int applied = 0;
    std::string last_applied;
};
// Shared by the provider's functions through ctx. The test resets it first, since its values would
// last from one test to the next.
Presets g_presets;

OstrelLauncherCModProvider preset_provider()
{
    OstrelLauncherCModProvider p{};
    p.ctx = &g_presets;
    // Lambdas without captures turn into plain function pointers, so their state has to come
    // through ctx.
    p.preset_count = [](void* ctx) { return static_cast<Presets*>(ctx)->count; };
    p.preset_get = [](void*, int index, OstrelLauncherCModPreset* out) {
        static const char* const ids[] = {"faithful", "best", "locked"};
        if (index < 0 || index > 2) return 0;
        snprintf(out->id, sizeof out->id, "%s", ids[index]);
        // The description arrives without its terminator.
        memset(out->description, 'd', sizeof out->description);
        // The second preset gets a name with no terminator as well, so the model has to end both
        // texts itself.
        memset(out->name, index == 1 ? 'n' : 0, sizeof out->name);
        if (index != 1) snprintf(out->name, sizeof out->name, "Preset %d", index);
        return 1;
    };
    p.preset_current = [](void*) -> const char* { return "best"; };
    p.preset_apply = [](void* ctx, const char* id, OstrelLauncherCSettings* s) {
        Presets* g = static_cast<Presets*>(ctx);
        // The refusal comes before the counter, so applied counts successful calls only.
        if (strcmp(id, "locked") == 0) return 0;
        ++g->applied;
        g->last_applied = id;
        // Leaves a trace in the settings: 4 for best and 2 for any other preset.
        s->window_scale = strcmp(id, "best") == 0 ? 4 : 2;
        return 1;
    };
    p.last_error = [](void* ctx) -> const char* {
        return static_cast<Presets*>(ctx)->give_error ? "That preset is locked." : "";
    };
    return p;
}

// Presets: counted only with all four operations and 1..64 of them, read
// with their texts cut, applied by id into the settings with the
// provider's reason (or the default one) on a refusal.
TEST(LauncherExtras, ModPresets)
{
    g_presets = Presets{};
    OstrelLauncherCModProvider p = preset_provider();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    m->mods = &p;
    EXPECT_EQ(launcher_model_preset_count(m.get()), 3);
    const struct {
        // A count out of range gives 0 and is not cut to the limit: 65 presets count as none, not
        // as 64.
        int count, want;
    } counts[] = {{0, 0}, {1, 1}, {64, 64}, {65, 0}, {-2, 0}};
    for (const auto& c : counts) {
        g_presets.count = c.count;
        EXPECT_EQ(launcher_model_preset_count(m.get()), c.want) << c.count;
    }
    g_presets.count = 3;
    for (int drop = 0; drop < 4; ++drop) {
        OstrelLauncherCModProvider q = p;
        if (drop == 0) q.preset_count = nullptr;
        if (drop == 1) q.preset_get = nullptr;
        if (drop == 2) q.preset_current = nullptr;
        if (drop == 3) q.preset_apply = nullptr;
        // q lives for one pass of the loop, so mods has to point back to p before it is used again
        // afterwards.
        m->mods = &q;
        EXPECT_EQ(launcher_model_preset_count(m.get()), 0) << drop;
        OstrelLauncherCModPreset out;
        EXPECT_FALSE(launcher_model_preset_get(m.get(), 0, &out)) << drop;
        EXPECT_EQ(launcher_model_apply_preset(m.get(), "best"), 0) << drop;
    }
    m->mods = &p;

    OstrelLauncherCModPreset pr;
    ASSERT_TRUE(launcher_model_preset_get(m.get(), 1, &pr));
    EXPECT_STREQ(pr.id, "best");
    // The provider filled the whole field, so the last byte must have become the terminator.
    EXPECT_EQ(strlen(pr.name), sizeof pr.name - 1);
    EXPECT_EQ(strlen(pr.description), sizeof pr.description - 1);
    EXPECT_FALSE(launcher_model_preset_get(m.get(), 5, &pr));
    EXPECT_FALSE(launcher_model_preset_get(m.get(), 0, nullptr));

    // Old text in the status shows that a successful apply clears it.
    snprintf(m->mod_status, sizeof m->mod_status, "%s", "old text");
    EXPECT_EQ(launcher_model_apply_preset(m.get(), "best"), 1);
    EXPECT_EQ(m->s.window_scale, 4);
    EXPECT_STREQ(m->mod_status, "");
    EXPECT_EQ(launcher_model_apply_preset(m.get(), "locked"), 0);
    EXPECT_STREQ(m->mod_status, "That preset is locked.");
    g_presets.give_error = false;
    EXPECT_EQ(launcher_model_apply_preset(m.get(), "locked"), 0);
    EXPECT_STREQ(m->mod_status, "Unable to apply preset");
    // The provider would accept any id but locked. An unchanged counter therefore shows that the
    // model looks the id up among the presets before it calls the provider.
    const int before = g_presets.applied;
    EXPECT_EQ(launcher_model_apply_preset(m.get(), "nowhere"), 0);
    EXPECT_EQ(launcher_model_apply_preset(m.get(), nullptr), 0);
    EXPECT_EQ(g_presets.applied, before) << "no preset with that id: nothing applied";
    EXPECT_EQ(launcher_model_apply_preset(nullptr, "best"), 0);
}

// The store function gets no context pointer, so what it receives is kept in globals.
int g_zapper_writes, g_zapper_mouse, g_zapper_cross;

// The Zapper switches: in the settings record as 1 / -1 when the game keeps
// its bindings there, else through the binding code's store; nothing for a
// game without a Zapper.
TEST(LauncherExtras, ZapperSwitches)
{
    launcher_model_set_zapper_store([](int mouse, int cross) {
        ++g_zapper_writes;
        g_zapper_mouse = mouse;
        g_zapper_cross = cross;
    });
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // Set to 0 after init, so that only writes caused by the toggles are counted.
    g_zapper_writes = 0;
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->zapper_mouse, 0) << "no Zapper";
    EXPECT_EQ(g_zapper_writes, 0);

    m->zapper = 1;
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->zapper_mouse, 1);
    // Each toggle hands both switches to the store, the changed one and the other as it stands.
    EXPECT_EQ(g_zapper_writes, 1);
    EXPECT_EQ(g_zapper_mouse, 1);
    EXPECT_EQ(g_zapper_cross, 0);
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(g_zapper_writes, 2);
    EXPECT_EQ(g_zapper_mouse, 1);
    EXPECT_EQ(g_zapper_cross, 1);
    EXPECT_EQ(m->s.zapper_mouse, 0) << "the binding file holds them, not the settings";

    m->settings_bindings = 1;
    // 0 means that the settings say nothing about this switch. Off therefore needs a value of its
    // own, -1.
    m->s.zapper_crosshair = 0;
    // The mouse switch was on from the first part, so this turns it off. Only its own field is
    // written.
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->s.zapper_mouse, -1);
    EXPECT_EQ(m->s.zapper_crosshair, 0) << "the other switch stays unset";
    // The crosshair was on as well, though its setting was unset: the toggle starts from the
    // model's switch and stores -1, and the next one stores 1.
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->s.zapper_crosshair, -1);
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->s.zapper_crosshair, 1);
    EXPECT_EQ(g_zapper_writes, 2) << "settings bindings: the file is left alone";
    launcher_model_toggle_zapper_mouse(nullptr);
    // Takes the function out again, so that later tests in the same process do not call it.
    launcher_model_set_zapper_store(nullptr);
}

}  // namespace
