// The PSX start-from list over files made by the runtime's own state and
// replay writers (and hand-made broken ones), and the launch variables it
// hands the runtime.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "psx_memory.h"
#include "psx_start_from.h"
#include "states/boot_state.h"
#include "states/replay_file.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Entry addresses that tell two games apart. The entry goes into the state file name as eight hex
// digits, so kGame gives state_8001A2B0_slotNN.pst.
constexpr uint32_t kGame = 0x8001A2B0u, kOtherGame = 0x80010000u;

// The scan orders by modification time, so tests set it by hand instead of relying on how fast
// files get written. A failed ASSERT here leaves only this helper; the calling test runs on with
// the failure recorded.
void set_mtime(const fs::path& p, time_t when)
{
    // The first entry is the access time, the second the modification time, both in whole seconds.
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0) << p;
}

// A slot written the way the running game writes it: the whole machine
// through the state writer, published into the slot file, with its
// thumbnail beside it.
fs::path write_state(const fs::path& root, uint32_t entry, int slot, time_t when, bool thumb = true)
{
    // Static, so the same object serves every call and has to be reset before each use.
    static CPUState cpu;
    psx_cpu_state_reset(&cpu);
    // The slot calls below take no root or entry; they work on what is configured here, so they
    // must all come before savestate_unconfigure.
    savestate_configure(root.c_str(), memory_get_bios_checksum(), entry, "scph1001", 0);
    uint8_t* data = nullptr;
    size_t n = 0;
    EXPECT_EQ(boot_state_save_buffer(&cpu, memory_get_bios_checksum(), entry, &data, &n), 1);
    EXPECT_EQ(savestate_write_slot(slot, data, n), 1);
    std::free(data);
    if (thumb)
        EXPECT_EQ(savestate_capture_thumb(slot), 1);
    char path[1024];
    EXPECT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
    // Done after the slot is written, since a later write would replace the chosen time with the
    // current one.
    set_mtime(path, when);
    savestate_unconfigure();
    return path;
}

// What a test may vary in a replay. Tests fill it by position (name, power_on, product, thumb), so
// reordering the fields changes their meaning without a compile error in some cases. A null name
// or product stands for a replay without one.
struct ReplayShape {
    const char* name = nullptr;
    bool power_on = true;
    const char* product = nullptr;
    bool thumb = false;
};

// Writes a three-frame replay with a fixed identity through the runtime's writer. The caller picks
// the file name, which is not derived from the identity, so names and contents can be tested
// apart.
fs::path write_replay(const fs::path& file, const ReplayShape& shape, time_t when)
{
    fs::create_directories(file.parent_path());
    ReplayIdentity id{};
    std::snprintf(id.build, sizeof id.build, "%s", std::string(40, 'a').c_str());
    std::snprintf(id.disc_serial, sizeof id.disc_serial, "SLUS-00001");
    std::snprintf(id.bios_stem, sizeof id.bios_stem, "scph1001");
    std::snprintf(id.boot_mode, sizeof id.boot_mode, "hle");
    id.disc_digest_kind = 2;
    // Three input words, matching o.frames and end.frame below; change the three together.
    std::vector<ReplayWord> words(3, ReplayWord{0xFFFF, {0x80, 0x80, 0x80, 0x80}});
    static ReplayCheckpoint end;
    end = ReplayCheckpoint{};
    end.frame = 3;
    // Filler bytes, not a machine state. The scan still lists such a replay, so these tests do not
    // show that an anchor can be loaded.
    std::vector<uint8_t> anchor(64, 7);
    // One colour throughout, 16 by 12 to match thumb_w and thumb_h; the first test looks for this
    // value at the reported thumbnail offset.
    std::vector<uint32_t> pixels(16 * 12, 0xFF336699u);
    ReplayFileOut o{};
    o.id = &id;
    o.words = words.data();
    o.frames = 3;
    o.end = &end;
    o.power_on = shape.power_on ? 1 : 0;
    // Only a replay that does not begin at power-on carries an anchor.
    if (!shape.power_on) {
        o.anchor = anchor.data();
        o.anchor_length = uint32_t(anchor.size());
    }
    o.name = shape.name;
    o.product = shape.product;
    if (shape.thumb) {
        o.thumb = pixels.data();
        o.thumb_w = 16;
        o.thumb_h = 12;
    }
    FILE* f = std::fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // The writer returns null on success and an error text otherwise. The file is closed before
    // the time is set, because flushing buffered data afterwards would change it again.
    const char* e = replay_file_write(f, &o);
    std::fclose(f);
    EXPECT_EQ(e, nullptr) << e;
    set_mtime(file, when);
    return file;
}

// Runs the scan with room for 64 entries and trims the result to the returned count. Both product
// and notes may be null.
std::vector<LauncherStartEntry> scan(const fs::path& root, const char* product, LauncherStartNotes* notes)
{
    std::vector<LauncherStartEntry> out(64);
    const int n = psx_start_scan(root.c_str(), product, out.data(), int(out.size()), notes);
    out.resize(size_t(n));
    return out;
}

// Covers the whole path from the writers to the list: which game is chosen, the order, the labels
// and where each thumbnail lies.
TEST(PsxStartFrom, ListsThisGamesStatesAndReplaysFromTheRealWriters)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves";
    const fs::path s1 = write_state(root, kGame, 0, 1000);
    const fs::path s2 = write_state(root, kGame, 4, 3000);
    write_state(root, kOtherGame, 1, 2000);  // another game, saved before this one's newest
    write_replay(root / "replays" / "SLUS_000_01-boot-20240102-030405Z.psxrpl",
                 ReplayShape{"Boss fight", false, nullptr, true}, 500);
    // Time 800 is newer than the 500 above, so this replay has to come first among the replays
    // although it is written last.
    write_replay(root / "replays" / "SLUS_000_01-boot-20240102-030405Z-2.psxrpl", ReplayShape{}, 800);

    LauncherStartNotes notes{};
    const auto list = scan(root, tmp.path().c_str(), &notes);
    // Two states of kGame and two replays; the other game's slot is only counted in the notes.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(notes.states_elsewhere, 1);
    // The product directory holds no codegen hash header here, so there is no build to compare
    // with and each entry is marked unknown at the end.
    EXPECT_EQ(notes.build_known, 0);
    // States newest first, then replays newest first.
    EXPECT_EQ(list[0].kind, LNG_START_STATE);
    // Slots count from 0 and labels from 1: slot 4 reads "Slot 5".
    EXPECT_EQ(list[0].slot, 4);
    EXPECT_STREQ(list[0].label, "Slot 5");
    EXPECT_EQ(list[0].path, s2.string());
    EXPECT_EQ(list[0].when, 3000);
    EXPECT_EQ(list[0].thumb_w, 128);
    EXPECT_EQ(list[0].thumb_h, 96);
    // The pixels of a .thumb file follow a 12-byte header: the tag, then width and height.
    EXPECT_EQ(list[0].thumb_offset, 12u);
    EXPECT_EQ(list[1].path, s1.string());
    EXPECT_EQ(list[2].kind, LNG_START_REPLAY);
    EXPECT_STREQ(list[2].label, "Replay from power-on");
    EXPECT_EQ(list[2].power_on, 1);
    EXPECT_EQ(list[2].frames, 3u);
    EXPECT_EQ(list[2].thumb_path[0], 0);
    EXPECT_STREQ(list[3].label, "Boss fight");
    EXPECT_EQ(list[3].power_on, 0);
    EXPECT_EQ(list[3].thumb_w, 16);
    EXPECT_EQ(list[3].thumb_h, 12);
    // A replay keeps its thumbnail inside itself, so the path is the replay's own and the offset
    // points into it.
    EXPECT_STREQ(list[3].thumb_path, list[3].path);
    // The thumbnail offset points at the pixels the writer stored.
    const std::vector<uint8_t> bytes = psx_test::read_file(list[3].path);
    ASSERT_GE(bytes.size(), size_t(list[3].thumb_offset) + 4);
    uint32_t px;
    std::memcpy(&px, bytes.data() + list[3].thumb_offset, 4);
    EXPECT_EQ(px, 0xFF336699u);
    for (const auto& e : list)
        EXPECT_EQ(e.build, LNG_START_BUILD_UNKNOWN);
}

// The newest state decides the game: 5000 beats 1000 and 1100, so the other game's one slot is
// listed and the two of kGame are counted as elsewhere.
TEST(PsxStartFrom, OnlyTheGameSavedLastIsListed)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves";
    write_state(root, kGame, 0, 1000);
    write_state(root, kGame, 1, 1100);
    write_state(root, kOtherGame, 2, 5000);
    LauncherStartNotes notes{};
    const auto list = scan(root, nullptr, &notes);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].slot, 2);
    EXPECT_EQ(notes.states_elsewhere, 2);
}

// Each bad file breaks one thing only, so an unexpected entry points at the check that let it
// through.
TEST(PsxStartFrom, StateNamesSizesAndMagic)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves";
    // No thumbnail from the writer, as a hand-made one is put beside this slot below.
    const fs::path good = write_state(root, kGame, 3, 1000, false);
    const fs::path dir = good.parent_path();
    EXPECT_EQ(good.filename(), "state_8001A2B0_slot03.pst");
    const std::vector<uint8_t> state = psx_test::read_file(good);
    // Valid contents under names that must be refused: disc number 0, slot 12, no slot number, and
    // a further suffix.
    for (const char* name : {"state_8001A2B0_disc0_slot03.pst", "state_8001A2B0_slot12.pst",
                             "state_8001A2B0_quick.pst", "state_8001A2B0_slot03.pst.bak"})
        psx_test::write_file(dir / name, state);
    psx_test::write_file(dir / "state_8001A2B0_slot05.pst", {});
    std::vector<uint8_t> wrong = state;
    wrong[0] ^= 1;
    psx_test::write_file(dir / "state_8001A2B0_slot06.pst", wrong);
    // The start of a good state, magic included, so only its length of 35 bytes can rule it out.
    psx_test::write_file(dir / "state_8001A2B0_slot07.pst", std::vector<uint8_t>(state.begin(), state.begin() + 35));
    fs::create_directory(dir / "state_8001A2B0_slot08.pst");  // not a regular file
    // A disc number of 2 is accepted, and this copy becomes the second listed entry.
    psx_test::write_file(dir / "state_8001A2B0_disc2_slot09.pst", state);
    // A thumbnail too wide is ignored; the state is still listed.
    std::vector<uint8_t> thumb(12 + 600 * 10 * 4, 0);
    // A header claiming 600 by 10, little-endian: 600 is 0x258, stored as 0x58 then 0x02. The
    // buffer has all 24000 pixel bytes, so the width is the reason for refusal, not a short file.
    std::memcpy(thumb.data(), "PSTH", 4);
    thumb[4] = 600 & 0xFF;
    thumb[5] = 600 >> 8;
    thumb[8] = 10;
    psx_test::write_file(dir / "state_8001A2B0_slot03.thumb", thumb);

    const auto list = scan(root, nullptr, nullptr);
    ASSERT_EQ(list.size(), 2u);
    std::vector<int> slots;
    // Packs slot and disc into one number: slot 3 without a disc gives 30, slot 9 of disc 2 gives
    // 92.
    for (const auto& e : list)
        slots.push_back(e.slot * 10 + e.disc);
    // The disc 2 copy keeps the time it was written at, so sorting keeps the check independent of
    // list order.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<int>{30, 92}));
    for (const auto& e : list)
        EXPECT_EQ(e.thumb_path[0], 0);
}

// All files share the same valid bytes, so the name alone decides. The counter after the Z may
// have one or two digits without a leading zero; the game part may be neither empty nor contain a
// dot.
TEST(PsxStartFrom, ReplayNames)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves";
    const fs::path model = write_replay(root / "replays" / "GAME-boot-20240102-030405Z.psxrpl", ReplayShape{}, 100);
    const std::vector<uint8_t> bytes = psx_test::read_file(model);
    struct Case {
        const char* name;
        bool listed;
    } cases[] = {
        {"GAME-boot-20240102-030405Z-7.psxrpl", true},  {"GAME-boot-20240102-030405Z-42.psxrpl", true},
        {"GAME-boot-20240102-030405Z-07.psxrpl", false}, {"-boot-20240102-030405Z.psxrpl", false},
        {"GA.ME-boot-20240102-030405Z.psxrpl", false},   {"GAME-boot-2024010-030405Z.psxrpl", false},
        {"GAME-boot-20240102-030405Z-100.psxrpl", false}, {"GAME-boot-20240102-030405Y.psxrpl", false},
        {"GAME-boot-20240102-030405Z.rpl", false},
    };
    // Starts at 1 for the model file, which is listed too; the two accepted names bring it to 3.
    int expected = 1;
    for (const Case& c : cases) {
        psx_test::write_file(root / "replays" / c.name, bytes);
        expected += c.listed;
    }
    const auto list = scan(root, nullptr, nullptr);
    EXPECT_EQ(int(list.size()), expected);
}

// Reads a little-endian word without a bounds check; the caller must make sure that four bytes
// exist at the offset.
uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, low byte first (0x306 becomes 06 03 00 00), so the file length
// and the other records stay as they were.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The offset of the first extension record with this tag.
size_t find_tag(const std::vector<uint8_t>& b, uint32_t tag)
{
    // Byte 24 holds the length of the extension area, which begins at byte 28.
    const uint32_t ext = get32(b, 24);
    for (size_t pos = 28; pos + 8 <= 28 + ext;) {
        if (get32(b, pos) == tag)
            return pos;
        // Skips the 8 bytes of tag and length, then the payload rounded up to a multiple of four:
        // a 27-byte text takes 8 + 28 = 36 bytes.
        pos += 8 + ((get32(b, pos + 4) + 3) & ~3u);
    }
    // Zero means not found; it cannot be a real result, as records start at 28. Callers assert on
    // it before patching, or they would write over the head of the file.
    return 0;
}

// Patches one valid replay in several ways. The model stays listed throughout, so a final count of
// one means that every variant was refused.
TEST(PsxStartFrom, MalformedReplaysAreSkipped)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves", dir = root / "replays";
    const fs::path model = write_replay(dir / "G-boot-20240102-030405Z.psxrpl", ReplayShape{"TabXhere"}, 100);
    std::vector<uint8_t> good = psx_test::read_file(model);
    {
        // The writer refuses such a name, so it is patched in.
        const size_t at = find_tag(good, 0x80000305u);
        ASSERT_NE(at, 0u);
        ASSERT_EQ(good[at + 8 + 3], 'X');
        // One byte for another, so the record lengths still hold and only the text is bad.
        good[at + 8 + 3] = '\t';
        psx_test::write_file(model, good);
        // The name with a tab is not taken; the label falls back.
        const auto list = scan(root, nullptr, nullptr);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].label, "Replay from power-on");
    }
    std::vector<uint8_t> longer = good;
    // A single byte past the end is enough to have the file refused.
    longer.push_back(0);
    psx_test::write_file(dir / "G-boot-20240102-030405Z-1.psxrpl", longer);
    // A required tag the reader does not know: the power-on record made 0x304.
    std::vector<uint8_t> required = good;
    const size_t start = find_tag(required, 0x306);
    ASSERT_NE(start, 0u);
    put32(required, start, 0x304);
    psx_test::write_file(dir / "G-boot-20240102-030405Z-2.psxrpl", required);
    // Two start records: the power-on record's copy replaces an optional one.
    std::vector<uint8_t> twice = good;
    const size_t name = find_tag(twice, 0x80000305u);
    ASSERT_NE(name, 0u);
    // Retagging the name record as 0x306 gives the file a second start record of the same length.
    put32(twice, name, 0x306);
    psx_test::write_file(dir / "G-boot-20240102-030405Z-3.psxrpl", twice);
    std::vector<uint8_t> version = good;
    put32(version, 8, 4);
    psx_test::write_file(dir / "G-boot-20240102-030405Z-4.psxrpl", version);
    const auto list = scan(root, nullptr, nullptr);
    EXPECT_EQ(list.size(), 1u);
}

// Thirty replays of this build and two others make 32; the limit of 24 leaves 8 unlisted.
TEST(PsxStartFrom, PerKindLimitAndBuildMarks)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves", dir = root / "replays";
    fs::create_directories(tmp.path() / "overlay_toolchain" / "include");
    // The HASHX line comes first to show that the macro name is matched whole; a prefix match
    // would read 1 as the hash.
    psx_test::write_text(tmp.path() / "overlay_toolchain" / "include" / "overlay_codegen_hash.h",
                         "#pragma once\n#define PSX_OVERLAY_CODEGEN_HASHX 1\n#define PSX_OVERLAY_CODEGEN_HASH 0x1234abcdu\n");
    uint32_t hash = 0;
    ASSERT_EQ(psx_start_codegen_hash(tmp.path().c_str(), &hash), 1);
    EXPECT_EQ(hash, 0x1234abcdu);
    const fs::path same = write_replay(dir / "G-boot-20240102-030405Z.psxrpl",
                                       ReplayShape{nullptr, true, "tarnwheel\ncodegen=1234abcd\n"}, 100);
    const std::vector<uint8_t> bytes = psx_test::read_file(same);
    // Copies 1 to 29 get times 201 to 229, all newer than the first file's 100. The 24 kept are
    // therefore 229 down to 206.
    for (int i = 1; i < 30; ++i) {
        const fs::path p = dir / ("G-boot-20240102-030405Z-" + std::to_string(i) + ".psxrpl");
        psx_test::write_file(p, bytes);
        set_mtime(p, 200 + i);
    }
    write_replay(dir / "H-boot-20240102-030405Z.psxrpl", ReplayShape{nullptr, true, "codegen=99\n"}, 50);
    write_replay(dir / "I-boot-20240102-030405Z.psxrpl", ReplayShape{}, 40);
    LauncherStartNotes notes{};
    std::vector<LauncherStartEntry> out(64);
    const int n = psx_start_scan(root.c_str(), tmp.path().c_str(), out.data(), 64, &notes);
    EXPECT_EQ(n, 24);
    EXPECT_EQ(notes.replays_unlisted, 8);
    EXPECT_EQ(notes.build_known, 1);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[size_t(i)].build, LNG_START_BUILD_SAME) << i;
    // The newest first; the two foreign-build ones are the oldest, dropped.
    EXPECT_EQ(out[0].when, 229);

    // The cap of the caller's array holds too.
    EXPECT_EQ(psx_start_scan(root.c_str(), tmp.path().c_str(), out.data(), 5, &notes), 5);
    // With the header gone the next scan must report the build as unknown, so the hash found
    // earlier may not be carried over.
    fs::remove_all(tmp.path() / "overlay_toolchain");
    psx_start_scan(root.c_str(), tmp.path().c_str(), out.data(), 64, &notes);
    EXPECT_EQ(notes.build_known, 0);
}

// A product text holding a NUL is skipped as the runtime refuses it; read
// as C text the codegen line after the NUL went unseen (build unknown).
TEST(PsxStartFrom, ReplayProductHoldingANulIsSkipped)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves", dir = root / "replays";
    // Here the header lies directly in the product directory, a second place where it is found,
    // and its value has no u suffix.
    psx_test::write_text(tmp.path() / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234abcd\n");
    // An array rather than a pointer, so sizeof gives the text length plus its terminator: 27 + 1.
    static const char kProduct[] = "tarnwheel\ncodegen=1234abcd\n";
    const fs::path file = write_replay(dir / "G-boot-20240102-030405Z.psxrpl",
                                       ReplayShape{nullptr, true, kProduct}, 100);
    const std::vector<uint8_t> model = psx_test::read_file(file);
    const size_t at = find_tag(model, 0x80000308u);
    ASSERT_NE(at, 0u);
    // Confirms that the text starts 8 bytes into the record, which the patching below relies on.
    ASSERT_EQ(std::string(model.begin() + long(at) + 8, model.begin() + long(at) + 8 + long(sizeof kProduct - 1)),
              kProduct);
    // Offset 9 is the first newline, 0 the first character and sizeof kProduct - 2 = 26 the last
    // newline. The unpatched case shows that the file is listed when nothing is wrong with it.
    const struct {
        size_t offset;  // into the product text; npos: as written
        int listed;
    } cases[] = {{std::string::npos, 1}, {9, 0}, {0, 0}, {sizeof kProduct - 2, 0}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so an earlier NUL does not carry over.
        std::vector<uint8_t> bytes = model;
        if (c.offset != std::string::npos)
            bytes[at + 8 + c.offset] = 0;
        psx_test::write_file(file, bytes);
        const auto list = scan(root, tmp.path().c_str(), nullptr);
        EXPECT_EQ(int(list.size()), c.listed) << c.offset;
        if (c.listed && !list.empty())
            EXPECT_EQ(list[0].build, LNG_START_BUILD_SAME);
    }
}

// A codegen line with another value marks the replay as a different build, while a replay without
// product text stays unknown. The header uses a tab and a short hash to vary its form.
TEST(PsxStartFrom, BuildMarkOfAForeignReplay)
{
    psx_test::TempDir tmp;
    const fs::path root = tmp.path() / "saves";
    psx_test::write_text(tmp.path() / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH\t0xabc\n");
    write_replay(root / "replays" / "H-boot-20240102-030405Z.psxrpl", ReplayShape{nullptr, true, "codegen=99\n"}, 50);
    write_replay(root / "replays" / "I-boot-20240102-030405Z.psxrpl", ReplayShape{}, 40);
    const auto list = scan(root, tmp.path().c_str(), nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].build, LNG_START_BUILD_OTHER);
    EXPECT_EQ(list[1].build, LNG_START_BUILD_UNKNOWN);
}

// Follows the launch variables through no choice, a state, a replay and clearing. The environment
// belongs to the whole process, so the steps build on each other and their order matters.
TEST(PsxStartFrom, LaunchVariables)
{
    static LauncherModel m;
    std::memset(&m, 0, sizeof m);
    m.has_start_from = 1;
    LauncherStartEntry e[2]{};
    e[0].kind = LNG_START_STATE;
    e[0].slot = 7;
    e[1].kind = LNG_START_REPLAY;
    e[1].slot = -1;
    std::snprintf(e[1].path, sizeof e[1].path, "/x/G-boot-20240102-030405Z.psxrpl");
    launcher_model_set_start_entries(&m, e, 2, nullptr);
    // Gives both variables a known start: one absent, one as if the user had set it.
    unsetenv("PSX_LOAD_SLOT");
    setenv("PSX_REPLAY_FILE", "/user/own.psxrpl", 1);

    PsxStartVar vars[2];
    // Nothing is chosen after the entries are set, though the model was zeroed and 0 would mean
    // the first entry. Both names are still filled in, with empty values.
    psx_start_from_vars(&m, 0, vars);
    EXPECT_STREQ(vars[0].name, "PSX_LOAD_SLOT");
    EXPECT_STREQ(vars[1].name, "PSX_REPLAY_FILE");
    EXPECT_STREQ(vars[0].value, "");
    EXPECT_STREQ(vars[1].value, "");
    // Nothing chosen: the user's own variable stays.
    psx_start_from_apply(&m, 0);
    EXPECT_STREQ(std::getenv("PSX_REPLAY_FILE"), "/user/own.psxrpl");

    m.start_selected = 0;
    psx_start_from_apply(&m, 0);
    EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "7");
    // With a nonzero second argument the slot value is empty even though a state is selected.
    psx_start_from_vars(&m, 1, vars);
    EXPECT_STREQ(vars[0].value, "");

    m.start_selected = 1;
    psx_start_from_apply(&m, 0);
    EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr);  // set by us earlier, so removed
    EXPECT_STREQ(std::getenv("PSX_REPLAY_FILE"), e[1].path);
    // Removes the variable that apply set. The user's earlier value was replaced by then and does
    // not come back.
    psx_start_from_clear();
    EXPECT_EQ(std::getenv("PSX_REPLAY_FILE"), nullptr);
}

}  // namespace
