// The controller mapping file, stick and trigger conversion, keyboard
// bindings, seat classification and the pad shortcut binding test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "controllers/psx_keybinds.h"
#include "input/controller_map.h"
#include "input/host_pad_queries.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "file_size_cap.h"
#include "test_support.h"

namespace {

using K = ControllerSource::Kind;
namespace fs = std::filesystem;

using psx_test::TempDir;
using psx_test::write_text;

std::string read_text(const std::string& path)
{
    const auto b = psx_test::read_file(path);
    return std::string(b.begin(), b.end());
}

const PsxButtonMap& entry(const ControllerMap& m, const char* name)
{
    for (const PsxButtonMap& e : m)
        if (std::string(e.ini_name) == name)
            return e;
    throw std::runtime_error(name);
}

TEST(ControllerSourceGrammar, Cases)
{
    const struct {
        std::string text;
        K kind;
        int id;
    } cases[] = {
        {"a", K::Button, 0},           {" A+ ", K::Button, 0},        {"view", K::Button, 4},
        {"menu", K::Button, 6},        {"dpadleft", K::Button, 13},   {"lefttrigger", K::AxisPositive, 4},
        {"lefttrigger-", K::AxisNegative, 4}, {"rt+", K::AxisPositive, 5}, {"lefty", K::None, -1},
        {"lefty-", K::AxisNegative, 1}, {"rightx+", K::AxisPositive, 2}, {"lsup", K::AxisNegative, 1},
        {"lsright-", K::AxisPositive, 0}, {"rsdown", K::AxisPositive, 3}, {"none", K::None, -1},
        {"disabled", K::None, -1},     {"misc1", K::Button, 15},      {"nonsense", K::None, -1},
        // Names reach SDL as C text: holding a NUL they are no name at all.
        {psx_test::bytes("a\0x"), K::None, -1}, {psx_test::bytes("a\0"), K::None, -1},
        {psx_test::bytes("misc1\0 "), K::None, -1}, {psx_test::bytes("leftx\0+"), K::None, -1},
    };
    for (const auto& c : cases) {
        const ControllerSource s = parse_controller_source(c.text);
        EXPECT_EQ(s.kind, c.kind) << testing::PrintToString(c.text);
        if (c.kind != K::None) {
            EXPECT_EQ(s.id, c.id) << testing::PrintToString(c.text);
        }
    }
    const auto list = parse_source_list("a,, dpup ,bogus,b");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].id, 11);
}

TEST(ControllerMapFile, MissingFileIsWrittenAndDefaultsApply)
{
    TempDir dir;
    load_input_config_in(dir.path().string());
    EXPECT_EQ(read_text(dir / "input.ini"), default_input_ini_text());
    EXPECT_NE(read_text(dir / "keybinds.ini").find("[player5]"), std::string::npos);
    EXPECT_EQ(entry(controller_map, "ls_up").sources[0].kind, K::AxisNegative);
    // Reading the written file gives the same maps.
    load_input_config_in(dir.path().string());
    EXPECT_EQ(entry(controller_map, "select").sources[0].id, 4);
    EXPECT_EQ(controller_deadzone, 3277);
}

TEST(ControllerMapFile, SectionsOverridesAndLimits)
{
    TempDir dir;
    write_text(dir / "input.ini",
               "[controller]\ndeadzone = 40000\ndevice = -3\n"
               "[mapping]\ncross = b ; a note\n"
               "[MAPPING.ABCDEF]\ncircle = x\n"
               "[mapping]\nsquare = y\n"
               "[mapping.abcdef]\ntriangle = a\n"
               "[mapping.]\nup = a\n"
               "[mapping]\nl1 =\nr1 = none\nl2 = lt, , rt\n");
    load_input_config_in(dir.path().string());
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_EQ(controller_device_index, 0);
    EXPECT_EQ(entry(controller_map, "cross").sources[0].id, 1);
    EXPECT_EQ(entry(controller_map, "up").sources[0].id, 11) << "an empty GUID opens no override";
    EXPECT_TRUE(entry(controller_map, "l1").sources.empty());
    EXPECT_TRUE(entry(controller_map, "r1").sources.empty());
    EXPECT_EQ(entry(controller_map, "l2").sources.size(), 2u);
    ASSERT_EQ(controller_maps_by_guid.count("abcdef"), 1u);
    const ControllerMap& g = controller_maps_by_guid["abcdef"];
    EXPECT_EQ(entry(g, "cross").sources[0].id, 1) << "copied from [mapping] as read so far";
    EXPECT_EQ(entry(g, "circle").sources[0].id, 2);
    EXPECT_EQ(entry(g, "triangle").sources[0].id, 0) << "the second header edits the same map";
    EXPECT_EQ(entry(g, "square").sources[0].id, 2) << "later [mapping] lines do not reach it";

    write_text(dir / "input.ini", "[controller]\nenabled = false\ndeadzone=-5\n[mapping.ab]\nup = a\n");
    load_input_config_in(dir.path().string());
    EXPECT_EQ(controller_deadzone, 0);
    for (const PsxButtonMap& e : controller_map)
        EXPECT_TRUE(e.sources.empty()) << e.ini_name;
    for (const PsxButtonMap& e : controller_maps_by_guid["ab"])
        EXPECT_TRUE(e.sources.empty()) << e.ini_name;
}

// A pad's GUID text holds at most 39 characters: a longer section name is
// no pad's and keeps no map (each would be a copy of the whole map).
TEST(ControllerMapFile, AGuidLongerThanAPadsOpensNoOverride)
{
    TempDir dir;
    const std::string longest(39, 'a'), longer(40, 'b');
    write_text(dir / "input.ini", "[mapping." + longest + "]\ncross = b\n[mapping." + longer + "]\ncross = x\n");
    load_input_config_in(dir.path().string());
    ASSERT_EQ(controller_maps_by_guid.count(longest), 1u);
    EXPECT_EQ(entry(controller_maps_by_guid[longest], "cross").sources[0].id, 1);
    EXPECT_EQ(controller_maps_by_guid.count(longer), 0u);
    EXPECT_EQ(controller_maps_by_guid.size(), 1u);
}

// A start through PATH has no folder in argv0; both files still belong
// beside the executable, not in the folder the program was started from.
TEST(ControllerMapFile, KeybindsLiveBesideInputIniNotInTheWorkingFolder)
{
    TempDir dir, elsewhere;
    const fs::path was = fs::current_path();
    fs::current_path(elsewhere.path());
    load_input_config_in(dir.path().string());
    fs::current_path(was);
    EXPECT_TRUE(fs::is_regular_file(dir / "keybinds.ini"));
    EXPECT_TRUE(fs::is_regular_file(dir / "input.ini"));
    EXPECT_FALSE(fs::exists(elsewhere / "keybinds.ini"));
    EXPECT_EQ(std::string(psx_keybinds_path()), dir / "keybinds.ini");
}

// A FIFO, a folder or an outsized file in place of either file: the start
// goes on with the defaults at once (the alarm ends a blocked test), says
// so in one line naming the file, and leaves the thing where it was.
TEST(ControllerMapFile, NonFilesInPlaceOfTheBindingFilesAreRefusedWithoutBlocking)
{
    const struct {
        const char* file;
        const char* kind;
        std::string said;
    } cases[] = {
        {"input.ini", "fifo", "is not a regular file (a FIFO); using the default mapping"},
        {"input.ini", "folder", "is a directory; using the default mapping"},
        {"input.ini", "big", "is 1048577 bytes, over the limit of 1048576; using the default mapping"},
        {"keybinds.ini", "fifo", "is not a regular file (a FIFO); using the default keys"},
        {"keybinds.ini", "folder", "is a directory; using the default keys"},
        {"keybinds.ini", "big", "is 1048577 bytes, over the limit of 1048576; using the default keys"},
    };
    ::alarm(20);
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path p = dir / c.file;
        const std::string kind = c.kind;
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        } else if (kind == "folder") {
            fs::create_directory(p);
        } else {
            // Bindings that would show if the file were read.
            write_text(p.string(), "[mapping]\ncross = b\n[player1]\ncross = Q\n");
            fs::resize_file(p, (1u << 20) + 1);
        }
        const bool keybinds = std::string(c.file) == "keybinds.ini";
        if (keybinds)
            psx_keybinds_set_button(1, PSX_KB_CROSS, 20);  // left from an earlier load
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        load_input_config_in(dir.path().string());
        const auto took = std::chrono::steady_clock::now() - t0;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string label = std::string(c.file) + " as " + kind;
        EXPECT_LT(took, std::chrono::seconds(2)) << label;
        const std::string tag = keybinds ? "keybinds" : "input.ini";
        EXPECT_EQ(err, "tarnwheel: " + tag + ": " + p.string() + " " + c.said + "\n") << label;
        EXPECT_EQ(entry(controller_map, "cross").sources[0].id, 0) << label << ": the default mapping";
        EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), 27u) << label << ": the default keys";
        EXPECT_EQ(fs::status(p).type(), kind == "fifo"     ? fs::file_type::fifo
                                        : kind == "folder" ? fs::file_type::directory
                                                           : fs::file_type::regular)
            << label << " was replaced";
        if (kind == "big") {
            EXPECT_EQ(fs::file_size(p), (1u << 20) + 1) << label << " was rewritten";
        }
    }
    ::alarm(0);
}

// On a disk that fills up during the write, the first start's default
// files and a later save of the keys are published whole or not at all: a
// cut-short file would be read back at the next start as bindings with
// inputs missing, and an old keybinds.ini must outlive a failed save. A
// failure is told, never "Wrote".
TEST(ControllerMapFile, AFullDiskLeavesNoCutShortBindingFile)
{
    const std::string user_keys = "[player1]\ncross = Q\n";
    const struct {
        const char* label;
        bool keys_exist;  // a keybinds.ini of the user's is there, and the keys are saved
    } cases[] = {{"first start", false}, {"save over the user's file", true}};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path keys = dir / "keybinds.ini", ini = dir / "input.ini", log = dir / "log.txt";
        if (c.keys_exist) {
            write_text(ini, default_input_ini_text());
            write_text(keys, user_keys);
        }
        // Under each default file's size (about 900 bytes and 3 KiB).
        const int r = psx_test::run_with_file_cap(512, log.string(), [&] {
            load_input_config_in(dir.path().string());
            if (c.keys_exist)
                psx_keybinds_save();
            return 0;
        });
        ASSERT_EQ(r, 0) << c.label;
        const std::string said = read_text(log);
        if (c.keys_exist) {
            EXPECT_EQ(read_text(keys), user_keys) << c.label;
            EXPECT_EQ(read_text(ini), default_input_ini_text()) << c.label;
        } else {
            EXPECT_FALSE(fs::exists(keys)) << c.label << ": " << fs::file_size(keys) << " bytes";
            EXPECT_FALSE(fs::exists(ini)) << c.label << ": " << fs::file_size(ini) << " bytes";
            EXPECT_NE(said.find("tarnwheel: input.ini: " + ini.string() + " not written: File too large"),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(said.find("Wrote"), std::string::npos) << c.label << ": " << said;
        EXPECT_NE(said.find("tarnwheel: keybinds: " + keys.string() + " not written: File too large"),
                  std::string::npos)
            << c.label << ": " << said;
        // Nothing of the failed writes is left beside the files.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "log.txt" || name == "keybinds.ini" || name == "input.ini") << c.label << ": " << name;
        }
        // With room again, the next start writes what is missing, whole.
        load_input_config_in(dir.path().string());
        EXPECT_EQ(read_text(ini), default_input_ini_text()) << c.label;
        if (!c.keys_exist) {
            EXPECT_NE(read_text(keys).find("[guncon]"), std::string::npos) << c.label;
        }
    }
}

// A save of the keys writes through a link in keybinds.ini's place (the
// link stays, the file it names gets the keys) and leaves a FIFO there
// alone without waiting on it.
TEST(ControllerMapFile, SavedKeysGoThroughALinkAndNeverIntoAFifo)
{
    TempDir dir, elsewhere;
    load_input_config_in(dir.path().string());
    const fs::path keys = dir / "keybinds.ini", real = elsewhere / "mine.ini";
    write_text(real, "[player1]\ncross = Q\n");
    fs::remove(keys);
    fs::create_symlink(real, keys);
    psx_keybinds_init(dir.path().string().c_str());
    testing::internal::CaptureStdout();
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_symlink(keys));
    const std::string saved = read_text(real);
    EXPECT_NE(saved.find("[guncon]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("cross     = Q"), std::string::npos) << saved;

    fs::remove(keys);
    ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
    ::alarm(20);
    testing::internal::CaptureStderr();
    psx_keybinds_save();
    const std::string err = testing::internal::GetCapturedStderr();
    ::alarm(0);
    EXPECT_EQ(err, "tarnwheel: keybinds: " + keys.string() + " is not a regular file (a FIFO); not written\n");
    EXPECT_EQ(fs::status(keys).type(), fs::file_type::fifo);
}

TEST(StickConversion, RadialDeadzoneAndAntiDeadzone)
{
    uint8_t x, y;
    psx_stick_to_dualshock(32767, 0, 3277, 0, &x, &y);
    EXPECT_EQ(x, 255);
    EXPECT_EQ(y, 128);
    psx_stick_to_dualshock(-32768, 0, 3277, 0, &x, &y);
    EXPECT_EQ(x, 0);
    psx_stick_to_dualshock(3277, 0, 3277, 0, &x, &y);
    EXPECT_EQ(x, 128);
    psx_stick_to_dualshock(3278, 0, 3277, 8192, &x, &y);
    EXPECT_EQ(x, 160);
    psx_stick_to_dualshock(32767, 32767, 3277, 0, &x, &y);
    EXPECT_EQ(x, 218);
    EXPECT_EQ(y, 218);
    EXPECT_EQ(psx_trigger_axis_to_u8(0), 0);
    EXPECT_EQ(psx_trigger_axis_to_u8(32767), 255);
    EXPECT_EQ(psx_trigger_axis_to_u8(16384), 128);
}

TEST(Keybinds, FileLinesAndRebinding)
{
    TempDir dir;
    write_text(dir / "keybinds.ini",
               "[player1]\ncross = X, Mouse1\ncircle = None\nsquare = Z ; note\ntriangle = RETURN\n"
               "[Player1]\nl1 = A\n[ player1]\nl1 = A\n[player01]\nr1 = lmb\n[player6]\nr1 = B\n[player2]\nl2 = mouse2\n"
               "r2 = Mouse 2\n");
    psx_keybinds_init((dir / "runner").c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), 27u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, PSX_KB_CROSS), 513u);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CIRCLE), 0u);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_SQUARE), 0u) << "a note after the value makes it no key";
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_TRIANGLE), 40u);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_L1), 20u) << "[Player1] and [ player1] select nothing";
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_R1), 513u);
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_L2), 514u);
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_R2), 0u);

    uint8_t keys[512] = {};
    keys[27] = 1;  // X
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xBFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    psx_keybinds_set_button(1, PSX_KB_CIRCLE, 27);  // takes X from cross
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), 0u);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xDFFF);
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_CROSS), 27u) << "other players keep the key";
    keys[79] = keys[80] = 1;  // right and left: right wins
    uint8_t st[4] = {128, 128, 128, 128};
    psx_keybinds_sticks(keys, 3, st);
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 128);
    psx_keybinds_reset_player(1);
}

// Two key names hold a comma ("," and "Keypad ,"): bound, saved and read
// back, they stay bound, and the second binding after them too. Values
// whose first comma splits two names read as they always did.
TEST(Keybinds, KeysNamedWithACommaReadBack)
{
    TempDir dir;
    write_text(dir / "keybinds.ini",
               "[player1]\nup = ,\ndown = ,, X\nleft = X, ,\nright = Keypad ,\ncross = Keypad ,, Mouse1\n"
               "circle = X,\nsquare = , X\ntriangle = Z, Mouse1\nl1 = nokey, X\n");
    psx_keybinds_init((dir / "runner").c_str());
    const struct {
        int button;
        uint32_t primary, alt;
    } cases[] = {{PSX_KB_UP, 54, 0},     {PSX_KB_DOWN, 54, 27},    {PSX_KB_LEFT, 27, 54},
                 {PSX_KB_RIGHT, 133, 0}, {PSX_KB_CROSS, 133, 513}, {PSX_KB_CIRCLE, 27, 0},
                 {PSX_KB_SQUARE, 0, 27}, {PSX_KB_TRIANGLE, 29, 513}, {PSX_KB_L1, 0, 27}};
    for (const auto& c : cases) {
        EXPECT_EQ(psx_keybinds_get_button(1, c.button), c.primary) << psx_keybinds_button_name(c.button);
        EXPECT_EQ(psx_keybinds_get_button_alt(1, c.button), c.alt) << psx_keybinds_button_name(c.button);
    }
    psx_keybinds_reset_player(1);
    psx_keybinds_set_button(2, PSX_KB_CROSS, 54);
    psx_keybinds_set_button_alt(2, PSX_KB_CROSS, 27);
    psx_keybinds_set_button(2, PSX_KB_CIRCLE, 4);
    psx_keybinds_set_button_alt(2, PSX_KB_CIRCLE, 133);
    psx_keybinds_save();
    psx_keybinds_reset_player(2);
    psx_keybinds_init((dir / "runner").c_str());
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_CROSS), 54u);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, PSX_KB_CROSS), 27u);
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_CIRCLE), 4u);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, PSX_KB_CIRCLE), 133u);
    psx_keybinds_reset_player(1);
    psx_keybinds_reset_player(2);
}

TEST(SeatClassification, Table)
{
    EXPECT_TRUE(psx_controller_name_is_wheel("Logitech G29 Driving Force Racing Wheel"));
    EXPECT_TRUE(psx_controller_name_is_wheel("MOZA R5"));
    EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Controller"));
    EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
    EXPECT_TRUE(psx_controller_is_physical_valve_pad(0x28DE, 0x1102));
    EXPECT_FALSE(psx_controller_is_physical_valve_pad(0x28DE, 0x11FF));
    EXPECT_TRUE(psx_controller_handle_needs_close(false, false, false, "", ""));
    EXPECT_FALSE(psx_controller_handle_needs_close(true, false, false, "a", "b"));
    EXPECT_TRUE(psx_controller_handle_needs_close(true, true, false, "a", "a"));
    EXPECT_FALSE(psx_controller_handle_needs_close(true, true, true, "", "b"));
    EXPECT_TRUE(psx_controller_handle_needs_close(true, true, true, "a", "b"));
    EXPECT_TRUE(psx_keyboard_seat_should_adopt_pad(0, PLAYER_KEYBOARD, false, false));
    EXPECT_FALSE(psx_keyboard_seat_should_adopt_pad(1, PLAYER_KEYBOARD, false, false));
    EXPECT_FALSE(psx_keyboard_seat_should_adopt_pad(0, PLAYER_KEYBOARD, false, true));
    EXPECT_TRUE(psx_controller_recovery_needed(true, false, false, 1500, 1000));
    EXPECT_FALSE(psx_controller_recovery_needed(true, false, false, 1499, 1000));
    EXPECT_FALSE(psx_controller_recovery_needed(true, true, true, 9999, 0));

    PlayerInput p;
    set_player_device(p, "  Keyboard ", PAD_MODE_DIGITAL);
    EXPECT_EQ(p.kind, PLAYER_KEYBOARD);
    set_player_device(p, "03000000DE2800000000000000000000", PAD_MODE_ANALOG);
    EXPECT_EQ(p.kind, PLAYER_GAMEPAD);
    EXPECT_STREQ(p.guid, "03000000DE2800000000000000000000");
}

// Buttons 0..31 by bit of ctx; axis values from an array.
struct Pad {
    uint32_t down;
    int axis[6];
};
int button(void* ctx, int b) { return (static_cast<Pad*>(ctx)->down >> b) & 1; }
int axis(void* ctx, int a) { return static_cast<Pad*>(ctx)->axis[a]; }

TEST(HotkeyPadBinding, ChordsButtonsAndAxes)
{
    const int back = 4;
    Pad pad{1u << 6, {}};  // START
    EXPECT_FALSE(psx_hotkey_pad_down(1000 + 64, false, back, button, axis, &pad));
    EXPECT_TRUE(psx_hotkey_pad_down(1000 + 64, true, back, button, axis, &pad));
    pad.down |= 1u << back;
    EXPECT_TRUE(psx_hotkey_pad_down(1000 + 64, false, back, button, axis, &pad));
    pad.down = (1u << 6) | (1u << 4);
    EXPECT_TRUE(psx_hotkey_pad_down(1000 + 64 + 16, false, back, button, axis, &pad)) << "a chord needs no Back";
    EXPECT_FALSE(psx_hotkey_pad_down(1000, true, back, button, axis, &pad));
    pad = Pad{1u << back, {16001}};
    EXPECT_TRUE(psx_hotkey_pad_down(101, false, back, button, axis, &pad));
    pad.axis[0] = 16000;
    EXPECT_FALSE(psx_hotkey_pad_down(101, false, back, button, axis, &pad));
    pad = Pad{0, {16001}};
    EXPECT_FALSE(psx_hotkey_pad_down(101, false, back, button, axis, &pad)) << "only with Back held";
    // Button codes: 1..26 name SDL's 26 gamepad buttons; 27..99 name none.
    pad = Pad{0xFFFFFFFFu, {}};
    EXPECT_TRUE(psx_hotkey_pad_down(26, false, back, button, axis, &pad));
    EXPECT_FALSE(psx_hotkey_pad_down(27, false, back, button, axis, &pad));
    EXPECT_FALSE(psx_hotkey_pad_down(99, false, back, button, axis, &pad));
}

}  // namespace
