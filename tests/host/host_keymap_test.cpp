#include "host/host_keymap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kCases = KEYMAP_CASES_DIR;

std::string label(int action)
{
    char buf[64];
    return host_keymap_label(action, buf, sizeof buf);
}

std::string load_and_log(const std::string& path)
{
    testing::internal::CaptureStderr();
    host_keymap_load(path.c_str());
    return testing::internal::GetCapturedStderr();
}

// The bytes of a literal, a NUL inside among them.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

constexpr int32_t kF5 = 0x40000000 | 62, kF8 = 0x40000000 | 65;
constexpr uint16_t kLShift = 0x0001, kRShift = 0x0002, kLCtrl = 0x0040, kRAlt = 0x0200;

}  // namespace

// Each case file against the bindings and labels it must give; every
// action a file does not name keeps its default label.
TEST(HostKeymap, CaseFilesGiveTheirBindingsAndLabels)
{
    struct Want { int action; int count; std::string label; };
    struct Case { std::string file; std::vector<Want> wants; };
    const Case cases[] = {
        {"", {{HOST_KEYMAP_QUICK_LOAD, 1, "Shift+F5"}, {HOST_KEYMAP_FULLSCREEN, 2, "Alt+RETURN"},
              {HOST_KEYMAP_OPEN_LAUNCHER, 2, "Ctrl+L"}, {HOST_KEYMAP_VOLUME_UP, 1, "KEYPAD +"},
              {HOST_KEYMAP_SWAP_CONTROLLER_PORTS, 1, "Ctrl+F6"}, {HOST_KEYMAP_DISPLAY_PERF, 1, "F"},
              {HOST_KEYMAP_TURBO, 1, "TAB"}, {HOST_KEYMAP_ANALOG_MODE, 1, "F3"}}},
        // Turbo under [Window] does not count; the KeyMap unbinding does.
        {"unbound.ini", {{HOST_KEYMAP_TURBO, 0, ""}, {HOST_KEYMAP_REWIND, 0, ""},
                         {HOST_KEYMAP_SAVE_STATE_MENU, 1, "F7"}}},
        {"six_tokens.ini", {{HOST_KEYMAP_VOLUME_UP, 4, "Ctrl+Alt+UP"}}},
        {"any_case.ini", {{HOST_KEYMAP_VOLUME_UP, 1, "F2"}, {HOST_KEYMAP_VOLUME_DOWN, 1, "KEYPAD -"}}},
        // Values that give no key keep the default; one good key is kept.
        {"unreadable.ini", {{HOST_KEYMAP_REWIND, 1, "F8"}, {HOST_KEYMAP_QUICK_SAVE, 1, "F4"},
                            {HOST_KEYMAP_SCANLINES, 1, "F6"}, {HOST_KEYMAP_TURBO_TOGGLE, 1, "F9"}}},
        {"layout.ini", {{HOST_KEYMAP_FULLSCREEN, 1, "Ctrl+Shift+F1"}, {HOST_KEYMAP_DISPLAY_PERF, 1, "LBRK"},
                        {HOST_KEYMAP_VOLUME_DOWN, 1, "KEYPAD +"}, {HOST_KEYMAP_CAPTURE_MARK, 1, "Alt+Shift+M"}}},
    };
    for (const Case& c : cases) {
        load_and_log(c.file.empty() ? "" : (kCases / c.file).string());
        for (const Want& w : c.wants) {
            SCOPED_TRACE(c.file + " " + host_keymap_action_name(w.action));
            EXPECT_EQ(host_keymap_action(w.action)->count, w.count);
            EXPECT_EQ(label(w.action), w.label);
        }
    }
}

TEST(HostKeymap, SixTokensKeepTheFirstFourUsableInOrder)
{
    load_and_log((kCases / "six_tokens.ini").string());
    const HostKeyAction* a = host_keymap_action(HOST_KEYMAP_VOLUME_UP);
    ASSERT_EQ(a->count, 4);
    EXPECT_EQ(a->binds[0].mods, HOST_KEYMAP_CTRL | HOST_KEYMAP_ALT);
    EXPECT_EQ(a->binds[1].mods, HOST_KEYMAP_SHIFT);
    EXPECT_EQ(a->binds[1].scancode, 75);  // PageUp
    EXPECT_EQ(a->binds[2].keycode, 'q');
    EXPECT_EQ(a->binds[3].keycode, 'w');
    EXPECT_EQ(a->binds[3].scancode, 26);
}

// A value that gives no key is said in one line naming the file and the
// key, and the action keeps its default instead of going silent.
TEST(HostKeymap, UnreadableValuesKeepTheDefaultAndSaySoOncePerEntry)
{
    const std::string path = (kCases / "unreadable.ini").string();
    const std::string log = load_and_log(path);
    const std::string lines[] = {
        "host_keymap: " + path + ": Rewind: unknown key 'Nosuchkey'; keeping the default\n",
        "host_keymap: " + path + ": QuickSave: unknown key 'Nosuchkey'\n",
        "host_keymap: " + path + ": Scanlines: empty value; keeping the default\n",
        "host_keymap: " + path + ": TurboToggle: unknown key ''; keeping the default\n",
    };
    std::string all;
    for (const std::string& l : lines) {
        EXPECT_NE(log.find(l), std::string::npos) << l << "in:\n" << log;
        all += l;
    }
    EXPECT_EQ(log, all);
    EXPECT_EQ(host_keymap_action(HOST_KEYMAP_REWIND)->explicit_unbound, 0);
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_REWIND, kF8, 0));
    // Writing None is what unbinds, and it is quiet.
    EXPECT_EQ(load_and_log((kCases / "unbound.ini").string()), "");
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_REWIND, kF8, 0));
}

TEST(HostKeymap, ModifiersMustMatchExactlyLeftAndRightAlike)
{
    host_keymap_load(nullptr);
    struct Case { uint16_t mod; int save, load; };
    const Case cases[] = {
        {0, 1, 0}, {kLShift, 0, 1}, {uint16_t(kLShift | kRShift), 0, 1}, {kRShift, 0, 1},
        {kLCtrl, 0, 0}, {uint16_t(kLShift | kRAlt), 0, 0},
        // Lock keys and the GUI key are not modifiers of a binding.
        {uint16_t(0x1000 | 0x2000 | 0x0400), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mod);
        EXPECT_EQ(host_keymap_match_event(HOST_KEYMAP_QUICK_SAVE, kF5, 62, c.mod), c.save);
        EXPECT_EQ(host_keymap_match_event(HOST_KEYMAP_QUICK_LOAD, kF5, 62, c.mod), c.load);
    }
    // A layout that moves the key still matches by scan code; without one
    // only the key code counts.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_DISPLAY_PERF, 'x', 9, 0));
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_DISPLAY_PERF, 'x', 0));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_ACTION_COUNT, kF5, 62, 0));
    EXPECT_FALSE(host_keymap_match_event(-1, kF5, 62, 0));
}

TEST(HostKeymap, HeldKeysReadTheStateByScanCode)
{
    host_keymap_load(nullptr);
    uint8_t keys[512] = {};
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, keys, 0));
    keys[43] = 1;
    EXPECT_TRUE(host_keymap_down(HOST_KEYMAP_TURBO, keys, 0));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, keys, kLCtrl));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_ACTION_COUNT, keys, 0));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, nullptr, 0));
}

TEST(HostKeymap, LabelsStopAtTheBufferAndOutOfRangeIsEmpty)
{
    host_keymap_load(nullptr);
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_QUICK_LOAD, buf, sizeof buf), "Shi");
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_QUICK_LOAD, buf, 1), "");
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_QUICK_LOAD, nullptr, 8), "");
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_QUICK_LOAD, buf, 0), "");
    EXPECT_EQ(label(HOST_KEYMAP_ACTION_COUNT), "");
}

// What is not a regular file, or is far too large, is refused in one line
// and every action keeps its default.
TEST(HostKeymap, ConfigThatIsNotARegularFileOrTooLargeIsRefused)
{
    const fs::path dir = fs::temp_directory_path() / ("keymap_" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.ini");
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big.ini", std::ios::binary);
        big << "[KeyMap]\nTurbo = None\n" << std::string(2u << 20, ';');
    }
    for (const char* name : {"folder.ini", "fifo.ini", "big.ini"}) {
        const std::string path = (dir / name).string();
        const std::string log = load_and_log(path);
        EXPECT_EQ(log.rfind("host_keymap: " + path, 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(label(HOST_KEYMAP_TURBO), "TAB") << name;
    }
    // A file that is not there is no fault.
    EXPECT_EQ(load_and_log((dir / "absent.ini").string()), "");
    fs::remove_all(dir);
}

// The value and section name go on as C text, where a NUL would end them:
// a value holding one gives no key and keeps the default, saying so; a
// section name holding one is not KeyMap.
TEST(HostKeymap, TextHoldingANulIsNotTheTextBeforeIt)
{
    const fs::path dir = fs::temp_directory_path() / ("keymap_nul_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "config.ini").string();
    const std::string said = "host_keymap: " + path + ": Turbo: the value holds a NUL byte; keeping the default\n";
    const struct {
        std::string text;
        std::string label, log;
    } cases[] = {
        {"[KeyMap]\nTurbo = F2\n", "F2", ""},
        {bytes("[KeyMap]\nTurbo = F2\0x\n"), "TAB", said},
        {bytes("[KeyMap]\r\nTurbo = F2\0\r\n"), "TAB", said},
        {bytes("[KeyMap]\nTurbo = None\0\n"), "TAB", said},
        {bytes("[KeyMap]\nTurbo = F2\nTurbo = F3\0\n"), "TAB", said},
        {bytes("[KeyMap\0x]\nTurbo = F2\n"), "TAB", ""},
        {bytes("[KeyMap]\0\nTurbo = F2\n"), "F2", ""},
        {bytes("[KeyMap]\nTur\0bo = F2\n"), "TAB", ""},
    };
    for (const auto& c : cases) {
        {
            std::ofstream f(path, std::ios::binary);
            f << c.text;
        }
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(load_and_log(path), c.log);
        EXPECT_EQ(label(HOST_KEYMAP_TURBO), c.label);
        EXPECT_EQ(host_keymap_action(HOST_KEYMAP_TURBO)->explicit_unbound, 0);
    }
    fs::remove_all(dir);
}

// The section is named as the launcher's writer and its settings reader
// name it in the same file: blanks inside the brackets belong to the name.
TEST(HostKeymap, BlanksInsideTheBracketsBelongToTheSectionName)
{
    const fs::path dir = fs::temp_directory_path() / ("keymap_head_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "config.ini").string();
    const struct {
        const char* header;
        const char* label;
    } cases[] = {
        {"[KeyMap]", "F2"},   {"  [keymap]  ", "F2"}, {"[KeyMap", "F2"},     {"[KeyMap] x", "F2"},
        {"[ KeyMap ]", "TAB"}, {"[KeyMap ]", "TAB"},  {"[\tKeyMap]", "TAB"}, {"[KeyMap  ", "TAB"},
    };
    for (const auto& c : cases) {
        {
            std::ofstream f(path, std::ios::binary);
            f << c.header << "\nTurbo = F2\n";
        }
        load_and_log(path);
        EXPECT_EQ(label(HOST_KEYMAP_TURBO), c.label) << c.header;
    }
    fs::remove_all(dir);
}
