// The launcher's binding files as a user meets them: hand-written
// keybinds.ini and input.ini (comments, CRLF, sections of their own) keep
// every line but the one a rebind changes, Python's configparser still
// reads them, a writer killed mid-save leaves one whole version, a load
// writes nothing, what either program writes the other reads back code
// for code (every scancode among them), and a second load starts from the
// defaults. Keyboard profiles keep to their folder and name rules.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controllers/psx_keybinds.h"
#include "launcher_binds.h"
#include "launcher_binds_consoles.h"
#include "launcher_model.h"
#include "launcher_profiles.h"
#include "launcher_snes_pads.h"
#include "oui_gb_binds.h"
#include "oui_genesis_binds.h"
#include "oui_console_pads.h"
#include "oui_kb_profiles.h"
#include "oui_n64_binds.h"
#include "oui_nes_binds.h"
#include "oui_pad_binds.h"
#include "oui_psx_binds.h"
#include "ostrelui_keybinds.h"
#include "test_support.h"

namespace {

using psx_test::bytes;
using psx_test::TempDir;

std::string read_text(const std::string& p)
{
    const auto d = psx_test::read_file(p);
    return std::string(d.begin(), d.end());
}

bool exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Lines split at "\n", each keeping its "\r".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// The lines that differ between two versions of the same length.
std::vector<size_t> changed_lines(const std::string& a, const std::string& b)
{
    const auto la = lines_of(a), lb = lines_of(b);
    std::vector<size_t> diff;
    if (la.size() != lb.size()) return {(size_t)-1};
    for (size_t i = 0; i < la.size(); ++i)
        if (la[i] != lb[i]) diff.push_back(i);
    return diff;
}

std::string crlf(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// Index of an input in the launcher's order, by file key.
int launcher_input(const char* key)
{
    for (int b = 0; b < OUI_PSX_KB_INPUTS; ++b)
        if (!strcmp(oui_psx_binds_key(b), key)) return b;
    return -1;
}

int line_index(const std::string& text, const std::string& line)
{
    const auto ls = lines_of(text);
    for (size_t i = 0; i < ls.size(); ++i)
        if (ls[i] == line) return (int)i;
    return -1;
}

// A keybinds.ini as a user writes one: the runtime's key order, no
// padding, names in any case, comments of both kinds, the runtime's
// [guncon] and a section of the user's own.
std::string hand_keybinds()
{
    std::vector<std::string> l = {"; living-room keys", "# player 1 is the couch", ""};
    const char* const keys[] = {"up",    "down",     "left",  "right",  "cross",   "circle",  "square",  "triangle",
                                "l1",    "r1",       "l2",    "r2",     "l3",      "r3",      "start",   "select",
                                "ls_up", "ls_down",  "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
    const char* const vals[] = {"Up", "Down", "Left", "Right", "X", "s", "Z", "A", "Q", "W", "E", "R",
                                "T",  "Y",    "return", "Right Shift", "Up", "Down", "Left", "Right",
                                "None", "", "none", "Keypad 4, Keypad 6"};
    for (int p = 1; p <= 5; ++p) {
        l.push_back("[player" + std::to_string(p) + "]");
        for (int i = 0; i < 24; ++i) l.push_back(std::string(keys[i]) + (p & 1 ? "=" : " =  ") + vals[i]);
        l.push_back("");
    }
    l.insert(l.end(), {"[guncon]", "trigger = Mouse1", "a = Mouse3, A", "", "[my.own]", "colour = teal"});
    return crlf(l);
}

std::string python_read(const std::string& path, const std::string& section, const std::string& key)
{
    const std::string cmd = std::string(PSX_PYTHON) +
                            " -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None);"
                            " c.read(sys.argv[1]); print(c[sys.argv[2]][sys.argv[3]])\" '" +
                            path + "' '" + section + "' '" + key + "' 2>&1";
    std::string out = psx_test::run_shell_output(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(LauncherKeybindsFile, OneRebindChangesOnlyItsLine)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    const std::string before = hand_keybinds();
    psx_test::write_text(p, before);
    oui_psx_binds_init(p.c_str());
    const int cross = launcher_input("cross");
    EXPECT_EQ(oui_psx_binds_get(p.c_str(), 0, cross), SDL_SCANCODE_X);
    EXPECT_EQ(oui_psx_binds_get_slot(p.c_str(), 2, launcher_input("rs_right"), 1), SDL_SCANCODE_KP_6);
    EXPECT_EQ(read_text(p), before) << "a load wrote the file";

    oui_psx_binds_set_slot(p.c_str(), 0, cross, 0, SDL_SCANCODE_J);
    const std::string after = read_text(p);
    const auto diff = changed_lines(before, after);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(lines_of(after)[diff[0]], "cross     = J\r");
    EXPECT_EQ(lines_of(before)[diff[0]], "cross=X\r");
    EXPECT_EQ(python_read(p, "player1", "cross"), "J");
    EXPECT_EQ(python_read(p, "my.own", "colour"), "teal");
    EXPECT_EQ(python_read(p, "guncon", "a"), "Mouse3, A");

    // The runtime reads the rebind and everything the user wrote.
    psx_keybinds_init((dir.path().string() + "/").c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), (uint32_t)SDL_SCANCODE_J);
    EXPECT_EQ(psx_keybinds_guncon_get(PSX_GC_A, 1), (uint32_t)SDL_SCANCODE_A);
}

// Two key names hold a comma themselves: the launcher reads them as the
// runtime does (a value that is one name whole, else the comma with a name
// on either side, else the first comma).
TEST(LauncherKeybindsFile, KeysNamedWithACommaReadAsTheRuntimeReadsThem)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    psx_test::write_text(p, "[player1]\nup = ,\ndown = ,, X\nleft = X, ,\nright = Keypad ,\ncross = Keypad ,, Mouse1\n"
                            "circle = X,\nsquare = , X\ntriangle = Z, Mouse1\nl1 = nokey, X\n");
    oui_psx_binds_init(p.c_str());
    psx_keybinds_init((dir.path().string() + "/").c_str());
    const struct {
        const char* input;
        int runtime;
        int32_t primary, alt;
    } cases[] = {{"up", PSX_KB_UP, SDL_SCANCODE_COMMA, 0},
                 {"down", PSX_KB_DOWN, SDL_SCANCODE_COMMA, SDL_SCANCODE_X},
                 {"left", PSX_KB_LEFT, SDL_SCANCODE_X, SDL_SCANCODE_COMMA},
                 {"right", PSX_KB_RIGHT, SDL_SCANCODE_KP_COMMA, 0},
                 {"cross", PSX_KB_CROSS, SDL_SCANCODE_KP_COMMA, 513},
                 {"circle", PSX_KB_CIRCLE, SDL_SCANCODE_X, 0},
                 {"square", PSX_KB_SQUARE, 0, SDL_SCANCODE_X},
                 {"triangle", PSX_KB_TRIANGLE, SDL_SCANCODE_Z, 513},
                 {"l1", PSX_KB_L1, 0, SDL_SCANCODE_X}};
    for (const auto& c : cases) {
        const int b = launcher_input(c.input);
        EXPECT_EQ(oui_psx_binds_get_slot(p.c_str(), 0, b, 0), c.primary) << c.input;
        EXPECT_EQ(oui_psx_binds_get_slot(p.c_str(), 0, b, 1), c.alt) << c.input;
        EXPECT_EQ(psx_keybinds_get_button(1, c.runtime), (uint32_t)c.primary) << c.input;
        EXPECT_EQ(psx_keybinds_get_button_alt(1, c.runtime), (uint32_t)c.alt) << c.input;
    }
    psx_keybinds_reset_player(1);
}

TEST(LauncherKeybindsFile, UnboundIsWrittenEmptyAndStaysUnbound)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    psx_test::write_text(p, hand_keybinds());
    oui_psx_binds_init(p.c_str());
    for (int b = 0; b < OUI_PSX_KB_INPUTS; ++b) {
        oui_psx_binds_set_slot(p.c_str(), 3, b, 1, 0);
        oui_psx_binds_set_slot(p.c_str(), 3, b, 0, 0);
    }
    const std::string text = read_text(p);
    EXPECT_GE(line_index(text, "cross     = \r"), 0) << text;
    // Neither reader brings back a default for a player the user cleared.
    oui_psx_binds_init(p.c_str());
    psx_keybinds_init((dir.path().string() + "/").c_str());
    for (int b = 0; b < OUI_PSX_KB_INPUTS; ++b) {
        EXPECT_EQ(oui_psx_binds_get(p.c_str(), 3, b), 0) << b;
        EXPECT_EQ(psx_keybinds_get_button(4, b), 0u) << b;
    }
}

TEST(LauncherKeybindsFile, LoadNeverWrites)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    oui_psx_binds_init(p.c_str());
    EXPECT_EQ(oui_psx_binds_get(p.c_str(), 0, launcher_input("cross")), SDL_SCANCODE_X);
    EXPECT_FALSE(exists(p));
    // Not a PSX key file: the defaults play, the file stays as it is.
    const std::string other = "[player1]\nup = W\nstart = Space\n";
    psx_test::write_text(p, other);
    oui_psx_binds_init(p.c_str());
    EXPECT_EQ(oui_psx_binds_get(p.c_str(), 0, launcher_input("up")), SDL_SCANCODE_UP);
    EXPECT_EQ(read_text(p), other);
    // The first change makes the file read as the table.
    oui_psx_binds_set(p.c_str(), 0, launcher_input("l1"), SDL_SCANCODE_1);
    psx_keybinds_init((dir.path().string() + "/").c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_UP), (uint32_t)SDL_SCANCODE_UP);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_L1), (uint32_t)SDL_SCANCODE_1);
    // A refused file (a folder in its place) is left alone.
    const std::string d = dir / "sub.ini";
    std::filesystem::create_directory(d);
    oui_psx_binds_init(d.c_str());
    oui_psx_binds_set(d.c_str(), 0, 0, SDL_SCANCODE_2);
    EXPECT_TRUE(std::filesystem::is_directory(d));
}

TEST(LauncherKeybindsFile, FreshFileHoldsFivePlayersWithoutGuncon)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    oui_psx_binds_init(p.c_str());
    oui_psx_binds_save(p.c_str());
    const std::string text = read_text(p);
    EXPECT_EQ(text.rfind("# Tarnwheel Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    for (int n = 1; n <= 5; ++n) EXPECT_NE(text.find("[player" + std::to_string(n) + "]\n"), std::string::npos);
    EXPECT_EQ(text.find("[guncon]"), std::string::npos);
    EXPECT_GE(line_index(text, "cross     = X"), 0);
    EXPECT_GE(line_index(text, "rs_up     = "), 0);
}

TEST(LauncherKeybindsFile, RuntimeReadsEveryCodeTheLauncherWrites)
{
    // Every scancode SDL names and finds again by that name (the two named
    // with a comma too), plus the mouse buttons.
    std::vector<int32_t> pool;
    for (int c = 1; c < 512; ++c) {
        const char* n = SDL_GetScancodeName((SDL_Scancode)c);
        if (n && *n && SDL_GetScancodeFromName(n) == c) pool.push_back(c);
    }
    for (int c = 513; c <= 517; ++c) pool.push_back(c);
    ASSERT_GT(pool.size(), 200u);
    for (int variant = 0; variant < 2; ++variant) {
        TempDir dir;
        const std::string p = dir / "keybinds.ini";
        if (variant) psx_test::write_text(p, hand_keybinds());
        oui_psx_binds_init(p.c_str());
        size_t k = (size_t)variant * 37;
        int32_t want[5][24][2];
        for (int pl = 0; pl < 5; ++pl)
            for (int b = 0; b < 24; ++b) {
                // Some inputs unbound, some with only an alternate.
                const int shape = (pl * 24 + b) % 7;
                int32_t prim = pool[k++ % pool.size()], alt = pool[k++ % pool.size()];
                if (shape == 0) prim = 0;
                if (shape == 1 || shape == 2) alt = 0;
                if (shape == 3) prim = alt = 0;
                want[pl][b][0] = prim;
                want[pl][b][1] = alt;
                oui_psx_binds_set_slot(p.c_str(), pl, b, 1, 0);
                oui_psx_binds_set_slot(p.c_str(), pl, b, 0, prim);
                oui_psx_binds_set_slot(p.c_str(), pl, b, 1, alt);
            }
        psx_keybinds_init((dir.path().string() + "/").c_str());
        for (int pl = 0; pl < 5; ++pl)
            for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
                const int b = launcher_input(psx_keybinds_button_name(rb));
                ASSERT_GE(b, 0);
                EXPECT_EQ(psx_keybinds_get_button(pl + 1, rb), (uint32_t)want[pl][b][0])
                    << "variant " << variant << " player " << pl + 1 << " " << psx_keybinds_button_name(rb);
                EXPECT_EQ(psx_keybinds_get_button_alt(pl + 1, rb), (uint32_t)want[pl][b][1])
                    << "variant " << variant << " player " << pl + 1 << " " << psx_keybinds_button_name(rb);
            }
        if (variant) {
            const std::string text = read_text(p);
            EXPECT_NE(text.find("[my.own]\r\ncolour = teal\r\n"), std::string::npos);
            EXPECT_NE(text.find("[guncon]\r\ntrigger = Mouse1\r\n"), std::string::npos);
        }
    }
}

// Unbound, every scancode and the five mouse buttons.
std::vector<int32_t> every_code()
{
    std::vector<int32_t> out;
    for (int32_t c = 0; c < SDL_NUM_SCANCODES; ++c) out.push_back(c);
    for (int32_t c = 513; c <= 517; ++c) out.push_back(c);
    return out;
}

// Five players' keys in the runtime's input order, [player][input][slot].
struct PsxKeys {
    int32_t key[5][PSX_KB_COUNT][2];
};

// 120 codes from codes[from]: an input's primary is the next code, its
// alternate the primary of the same input one player on, so no player
// holds a code twice (a setter would take it from the other input).
PsxKeys keys_from(const std::vector<int32_t>& codes, size_t from)
{
    PsxKeys t;
    auto prim = [&](int pl, int rb) { return codes[(from + (size_t)(pl % 5) * PSX_KB_COUNT + rb) % codes.size()]; };
    for (int pl = 0; pl < 5; ++pl)
        for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
            t.key[pl][rb][0] = prim(pl, rb);
            t.key[pl][rb][1] = prim(pl + 1, rb);
        }
    return t;
}

void launcher_save(const std::string& file, const PsxKeys& t)
{
    oui_psx_binds_init(file.c_str());
    for (int pl = 0; pl < 5; ++pl) {
        int32_t prim[OUI_PSX_KB_INPUTS], alt[OUI_PSX_KB_INPUTS];
        for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
            const int b = launcher_input(psx_keybinds_button_name(rb));
            prim[b] = t.key[pl][rb][0];
            alt[b] = t.key[pl][rb][1];
        }
        oui_psx_binds_set_row(file.c_str(), pl, prim, alt);
    }
}

PsxKeys launcher_load(const std::string& file)
{
    PsxKeys t;
    oui_psx_binds_init(file.c_str());
    for (int pl = 0; pl < 5; ++pl)
        for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
            const int b = launcher_input(psx_keybinds_button_name(rb));
            for (int s = 0; s < 2; ++s) t.key[pl][rb][s] = oui_psx_binds_get_slot(file.c_str(), pl, b, s);
        }
    return t;
}

std::string folder_of(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

void runtime_save(const std::string& file, const PsxKeys& t)
{
    psx_keybinds_init(folder_of(file).c_str());
    for (int pl = 1; pl <= 5; ++pl)
        for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
            psx_keybinds_set_button(pl, rb, 0);
            psx_keybinds_set_button_alt(pl, rb, 0);
        }
    for (int pl = 0; pl < 5; ++pl)
        for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
            psx_keybinds_set_button(pl + 1, rb, (uint32_t)t.key[pl][rb][0]);
            psx_keybinds_set_button_alt(pl + 1, rb, (uint32_t)t.key[pl][rb][1]);
        }
    psx_keybinds_save();
    for (int pl = 1; pl <= 5; ++pl) psx_keybinds_reset_player(pl);
}

PsxKeys runtime_load(const std::string& file)
{
    PsxKeys t;
    psx_keybinds_init(folder_of(file).c_str());
    for (int pl = 0; pl < 5; ++pl)
        for (int rb = 0; rb < PSX_KB_COUNT; ++rb) {
            t.key[pl][rb][0] = (int32_t)psx_keybinds_get_button(pl + 1, rb);
            t.key[pl][rb][1] = (int32_t)psx_keybinds_get_button_alt(pl + 1, rb);
        }
    for (int pl = 1; pl <= 5; ++pl) psx_keybinds_reset_player(pl);
    return t;
}

// The value of an input's last line in a player's section ("" when none).
std::string value_in(const std::string& text, int player, const char* input)
{
    std::string out;
    int cur = 0;
    for (const std::string& l : lines_of(text)) {
        if (!l.empty() && l[0] == '[') {
            cur = l.rfind("[player", 0) == 0 ? atoi(l.c_str() + 7) : 0;
            continue;
        }
        const size_t eq = l.find('=');
        if (cur != player || eq == std::string::npos) continue;
        std::string key = l.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key == input) out = l.substr(eq + 1);
    }
    return out;
}

// Every code through each program's save and either program's load (the
// runtime's own round trip is in its tests).
TEST(LauncherKeybindsFile, EveryCodeComesBackThroughEitherProgram)
{
    const struct {
        const char* label;
        void (*save)(const std::string&, const PsxKeys&);
        PsxKeys (*load)(const std::string&);
    } pairs[] = {{"launcher to launcher", launcher_save, launcher_load},
                 {"launcher to runtime", launcher_save, runtime_load},
                 {"runtime to launcher", runtime_save, launcher_load}};
    const std::vector<int32_t> codes = every_code();
    for (const auto& pair : pairs)
        for (size_t from = 0; from < codes.size(); from += 5 * PSX_KB_COUNT) {
            TempDir dir;
            const std::string p = dir / "keybinds.ini";
            const PsxKeys want = keys_from(codes, from);
            pair.save(p, want);
            const PsxKeys got = pair.load(p);
            const std::string text = read_text(p);
            for (int pl = 0; pl < 5; ++pl)
                for (int rb = 0; rb < PSX_KB_COUNT; ++rb)
                    for (int s = 0; s < 2; ++s)
                        EXPECT_EQ(got.key[pl][rb][s], want.key[pl][rb][s])
                            << pair.label << ": player " << pl + 1 << " " << psx_keybinds_button_name(rb)
                            << " written as" << value_in(text, pl + 1, psx_keybinds_button_name(rb));
        }
}

// Values as a user may write them read as the same keys in both programs.
TEST(LauncherKeybindsFile, HandWrittenValuesReadAlikeInBothPrograms)
{
    const struct {
        std::string value;
        int32_t primary, alt;
    } cases[] = {
        {"Mouse Left", 513, 0},    {"mouse middle", 514, 0},  {"Mouse Right", 515, 0},
        {"Mouse X1", 516, 0},      {"mouse x2", 517, 0},      {"LMB, RMB", 513, 515},
        {"Mouse5", 517, 0},        {"Return", 40, 0},         {"enter", 40, 0},
        {"Scancode 158", 158, 0},  {"scancode 7", 7, 0},      {"Scancode 511", 511, 0},
        {"Scancode158", 158, 0},   {"Scancode 4", 4, 0},      {"Scancode 512", 0, 0},
        {"Scancode 0", 0, 0},      {"Scancode", 0, 0},        {"Scancode 40x", 0, 0},
        {"Scancode -5", 0, 0},     {"Scancode 99999999999", 0, 0},
        {"Scancode 300, Scancode 158", 300, 158},             {", , Scancode 1", SDL_SCANCODE_COMMA, 1},
        {"Keypad ,, Scancode 200", SDL_SCANCODE_KP_COMMA, 200}, {"Scancode 200, ,", 200, SDL_SCANCODE_COMMA},
        // A NUL ends the C text the names go on as: no key has such a name.
        {bytes("Space\0x"), 0, 0},  {bytes("Space\0"), 0, 0},  {bytes("LMB, RMB\0"), 0, 0},
        {bytes("LMB\0, RMB"), 0, 0}, {bytes("Scancode 15\08"), 0, 0},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    ASSERT_LE(n, 5 * PSX_KB_COUNT);
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i % PSX_KB_COUNT == 0) text += "[player" + std::to_string(i / PSX_KB_COUNT + 1) + "]\n";
        text += std::string(psx_keybinds_button_name(i % PSX_KB_COUNT)) + " = " + cases[i].value + "\n";
    }
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    psx_test::write_text(p, text);
    const PsxKeys launcher = launcher_load(p), runtime = runtime_load(p);
    for (int i = 0; i < n; ++i) {
        const int pl = i / PSX_KB_COUNT, rb = i % PSX_KB_COUNT;
        EXPECT_EQ(launcher.key[pl][rb][0], cases[i].primary) << "launcher: " << cases[i].value;
        EXPECT_EQ(launcher.key[pl][rb][1], cases[i].alt) << "launcher: " << cases[i].value;
        EXPECT_EQ(runtime.key[pl][rb][0], cases[i].primary) << "runtime: " << cases[i].value;
        EXPECT_EQ(runtime.key[pl][rb][1], cases[i].alt) << "runtime: " << cases[i].value;
    }
}

// A section name holding a NUL is no section of ours in either program; a
// NUL after the ']' leaves the name whole.
TEST(LauncherKeybindsFile, SectionNamesHoldingANulSelectNothing)
{
    const int cross = launcher_input("cross");
    int rb_cross = 0;
    while (rb_cross < PSX_KB_COUNT && std::strcmp(psx_keybinds_button_name(rb_cross), "cross") != 0) ++rb_cross;
    ASSERT_LT(rb_cross, PSX_KB_COUNT);
    const struct {
        std::string header;
        bool player1;
    } cases[] = {
        {"[player1]", true},          {bytes("[player1\0x]"), false}, {bytes("[player1\0"), false},
        {bytes("[player1]\0"), true}, {bytes("[\0player1]"), false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string p = dir / "keybinds.ini";
        // square keeps the file a PSX one for the launcher whatever the header.
        psx_test::write_text(p, "[player2]\nsquare = Q\n" + c.header + "\ncross = J\n[guncon" +
                                    (c.player1 ? std::string("]") : bytes("\0x]")) + "\ntrigger = K\n");
        const int32_t want = c.player1 ? SDL_SCANCODE_J : SDL_SCANCODE_X;
        oui_psx_binds_init(p.c_str());
        EXPECT_EQ(oui_psx_binds_get_slot(p.c_str(), 0, cross, 0), want) << "launcher: " << c.header;
        psx_keybinds_init(folder_of(p).c_str());
        EXPECT_EQ((int32_t)psx_keybinds_get_button(1, rb_cross), want) << "runtime: " << c.header;
        EXPECT_EQ(psx_keybinds_guncon_get(PSX_GC_TRIGGER, 0), c.player1 ? (uint32_t)SDL_SCANCODE_K : 513u)
            << "runtime guncon: " << c.header;
    }
    for (int pl = 1; pl <= 5; ++pl) psx_keybinds_reset_player(pl);
}

// Kills a writer that keeps rebinding; the file must be the hand-written
// one with the target line in one of its versions, never anything else.
// The child reports each finished save through a pipe, so the kill lands
// after a known number of saves (and somewhere inside the next one)
// however loaded the machine is.
template <typename Rebind>
void kill_midway(const std::string& path, const std::string& before, const std::string& line_a,
                 const std::string& line_b, Rebind rebind)
{
    for (int round = 0; round < 6; ++round) {
        psx_test::write_text(path, before);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            for (unsigned i = 0;; ++i) {
                rebind(i & 1);
                const char c = 1;
                if (write(fds[1], &c, 1) != 1) _exit(1);
            }
        }
        close(fds[1]);
        const int saves = 1 + round * 2;
        int seen = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen < saves && std::chrono::steady_clock::now() < deadline) {
            char c;
            if (read(fds[0], &c, 1) == 1) ++seen;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_EQ(seen, saves) << "round " << round;
        // At least one save finished, so the file is a new version now.
        const std::string got = read_text(path);
        const auto diff = changed_lines(before, got);
        ASSERT_EQ(diff.size(), 1u) << "round " << round;
        const std::string l = lines_of(got)[diff[0]];
        EXPECT_TRUE(l == line_a || l == line_b) << l;
    }
}

TEST(LauncherKeybindsFile, KilledSaveLeavesOneWholeVersion)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    std::string before = hand_keybinds();
    for (int i = 0; i < 3000; ++i) before += "; padding " + std::to_string(i) + "\r\n";
    kill_midway(p, before, "cross     = J\r", "cross     = K\r", [&](bool odd) {
        oui_psx_binds_set_slot(p.c_str(), 0, launcher_input("cross"), 0, odd ? SDL_SCANCODE_K : SDL_SCANCODE_J);
    });
}

const char kGuid[] = "030000005e0400008e02000014010000";

std::string hand_input_ini()
{
    std::vector<std::string> l = {"; my pads", "[controller]", "enabled = true", "device = 0", "deadzone = 3277", "",
                                  "[gamepads]", std::string(kGuid) + " = Couch Pad", "", "[mapping]"};
    const char* const keys[] = {"up", "down", "left", "right", "triangle", "circle", "cross", "square",
                                "l1", "l2",   "r1",   "r2",    "l3",       "r3",     "start", "select",
                                "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
    const char* const src[] = {"dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x", "leftshoulder",
                               "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",
                               "back", "lefty-", "lefty+", "leftx-", "leftx+", "righty-", "righty+", "rightx-",
                               "rightx+"};
    for (int i = 0; i < 24; ++i) l.push_back(std::string(keys[i]) + " = " + src[i]);
    l.insert(l.end(), {"", "[mapping." + std::string(kGuid) + "]", "deadzone = 15", "name_custom = 0"});
    for (int i = 0; i < 24; ++i) l.push_back(std::string(keys[i]) + "=" + src[i] + (i == 6 ? " ; south" : ""));
    l.insert(l.end(), {"", "[notes]", "who = me"});
    return crlf(l);
}

// The hand-written file with its whole line `from` replaced by `to`; empty
// when it has no such line.
std::string hand_input_ini_with(const std::string& from, const std::string& to)
{
    std::string text = hand_input_ini();
    const size_t at = text.find(from + "\r\n");
    if (at == std::string::npos) return "";
    return text.replace(at, from.size(), to);
}

TEST(LauncherInputIni, OneRebindChangesOnlyItsLine)
{
    TempDir dir;
    const std::string p = dir / "input.ini";
    const std::string before = hand_input_ini();
    psx_test::write_text(p, before);
    oui_psx_pad_binds_init(p.c_str());
    char label[48];
    oui_psx_pad_binds_label(p.c_str(), kGuid, 6, label, sizeof label);
    EXPECT_STREQ(label, "a");
    EXPECT_EQ(oui_psx_pad_binds_deadzone(p.c_str(), kGuid), 15);
    EXPECT_EQ(read_text(p), before) << "a load wrote the file";

    oui_psx_pad_binds_set(p.c_str(), kGuid, 5, 1, SDL_CONTROLLER_BUTTON_X, 1);
    const std::string after = read_text(p);
    const auto diff = changed_lines(before, after);
    ASSERT_EQ(diff.size(), 1u) << after;
    EXPECT_EQ(lines_of(before)[diff[0]], "circle=b\r");
    EXPECT_EQ(lines_of(after)[diff[0]], "circle    = x\r");
    EXPECT_EQ(python_read(p, "mapping." + std::string(kGuid), "circle"), "x");
    EXPECT_EQ(python_read(p, "notes", "who"), "me");

    // Unbinding writes the key empty, which reads as unbound again.
    oui_psx_pad_binds_set(p.c_str(), kGuid, 5, 0, 0, 0);
    EXPECT_GE(line_index(read_text(p), "circle    = \r"), 0);
    oui_psx_pad_binds_init(p.c_str());
    oui_psx_pad_binds_label(p.c_str(), kGuid, 5, label, sizeof label);
    EXPECT_STREQ(label, "(unbound)");
}

// A pad's name_custom flag is "0" or "1" as written; other text is passed
// over, not read by atoi ("1x" as 1, "2" as set).
TEST(LauncherInputIni, NameCustomFlagIsZeroOrOne)
{
    TempDir dir;
    const std::string p = dir / "input.ini";
    const struct {
        const char* text;
        int custom;
    } cases[] = {{"0", 0}, {"1", 1}, {"01", 1}, {"1x", 0}, {"2", 0}, {"-1", 0}, {"4294967297", 0}, {"true", 0}};
    for (const auto& c : cases) {
        const std::string text = hand_input_ini_with("name_custom = 0", std::string("name_custom = ") + c.text);
        ASSERT_NE(text, "");
        psx_test::write_text(p, text);
        oui_psx_pad_binds_init(p.c_str());
        EXPECT_EQ(oui_psx_pad_binds_name_is_custom(p.c_str(), kGuid), c.custom) << c.text;
    }
    for (const int custom : {1, 0}) {
        oui_psx_pad_binds_save_profile(p.c_str(), kGuid, "Couch Pad", custom, 15);
        oui_psx_pad_binds_init(p.c_str());
        EXPECT_EQ(oui_psx_pad_binds_name_is_custom(p.c_str(), kGuid), custom);
    }
}

// The launcher keeps sources, GUIDs and pad names as C text: holding a NUL
// a source is none (as the runtime takes it), a GUID is no pad's and a
// name is not kept, where each was the text before the NUL.
TEST(LauncherInputIni, TextHoldingANulIsNotTheTextBeforeIt)
{
    const std::string guid = kGuid;
    const struct {
        std::string from, to;
        const char *cross, *global_cross;
        int deadzone;
        const char* name;
    } cases[] = {
        {"", "", "a", "a", 15, "Couch Pad"},
        {"cross=a ; south", bytes("cross=a\0x ; south"), "(unbound)", "a", 15, "Couch Pad"},
        {"cross=a ; south", bytes("cross=a\0"), "(unbound)", "a", 15, "Couch Pad"},
        {"cross = a", bytes("cross = a\0, b"), "a", "(unbound)", 15, "Couch Pad"},
        {"[mapping." + guid + "]", "[mapping." + guid + bytes("\0x]"), "a", "a", 10, "Couch Pad"},
        {guid + " = Couch Pad", guid + bytes(" = Couch\0 Pad"), "a", "a", 15, ""},
        {guid + " = Couch Pad", guid + bytes("\0x = Couch Pad"), "a", "a", 15, ""},
        {"deadzone = 15", bytes("deadzone = 12\0x"), "a", "a", 10, "Couch Pad"},
        {"deadzone = 15", bytes("deadzone = 25\0"), "a", "a", 10, "Couch Pad"},
    };
    TempDir dir;
    const std::string p = dir / "input.ini";
    for (const auto& c : cases) {
        const std::string text = c.from.empty() ? hand_input_ini() : hand_input_ini_with(c.from, c.to);
        ASSERT_NE(text, "") << c.from;
        psx_test::write_text(p, text);
        oui_psx_pad_binds_init(p.c_str());
        SCOPED_TRACE(testing::PrintToString(c.to));
        char label[48], name[64];
        oui_psx_pad_binds_label(p.c_str(), kGuid, 6, label, sizeof label);
        EXPECT_STREQ(label, c.cross);
        oui_psx_pad_binds_label(p.c_str(), "", 6, label, sizeof label);
        EXPECT_STREQ(label, c.global_cross);
        EXPECT_EQ(oui_psx_pad_binds_deadzone(p.c_str(), kGuid), c.deadzone);
        oui_psx_pad_binds_name(p.c_str(), kGuid, name, sizeof name);
        EXPECT_STREQ(name, c.name);
    }
}

// A pad's deadzone past the range clamps however many digits it has (atoi
// wrapped 4294967295 to -1, so 0); text that is not a whole number keeps
// the default of 10 instead of its leading digits.
TEST(LauncherInputIni, DeadzoneTextClampsOrKeepsTheDefault)
{
    const struct {
        const char* text;
        int want;
    } cases[] = {
        {"15", 15},           {"250", 100},         {"-3", 0},           {"4294967295", 100},
        {"4294967297", 100}, {"-4294967295", 0},   {"99999999999999999999", 100},
        {"12abc", 10},        {"1e3", 10},          {"+5", 10},          {"", 10},
    };
    TempDir dir;
    const std::string p = dir / "input.ini";
    for (const auto& c : cases) {
        const std::string text = hand_input_ini_with("deadzone = 15", std::string("deadzone = ") + c.text);
        ASSERT_NE(text, "");
        psx_test::write_text(p, text);
        oui_psx_pad_binds_init(p.c_str());
        EXPECT_EQ(oui_psx_pad_binds_deadzone(p.c_str(), kGuid), c.want) << "deadzone = " << c.text;
    }
}

// A save of the dead zone the digits before a NUL spell rewrites the line:
// the reader takes such a line for no number.
TEST(LauncherInputIni, DeadzoneLineHoldingANulIsRewritten)
{
    const std::string cases[] = {bytes("deadzone = 12\0x"), bytes("deadzone = 12\0")};
    TempDir dir;
    const std::string p = dir / "input.ini";
    for (const std::string& line : cases) {
        const std::string text = hand_input_ini_with("deadzone = 15", line);
        ASSERT_NE(text, "");
        psx_test::write_text(p, text);
        oui_psx_pad_binds_init(p.c_str());
        ASSERT_EQ(oui_psx_pad_binds_deadzone(p.c_str(), kGuid), 10) << testing::PrintToString(line);
        oui_psx_pad_binds_remember(p.c_str(), kGuid, "Couch Pad", 12);
        EXPECT_EQ(read_text(p).find('\0'), std::string::npos) << testing::PrintToString(line);
        oui_psx_pad_binds_init(p.c_str());
        EXPECT_EQ(oui_psx_pad_binds_deadzone(p.c_str(), kGuid), 12) << testing::PrintToString(line);
    }
}

TEST(LauncherInputIni, LoadNeverWritesAndDeleteDropsOnlyThatPad)
{
    TempDir dir;
    const std::string p = dir / "input.ini";
    oui_psx_pad_binds_init(p.c_str());
    EXPECT_EQ(oui_psx_pad_binds_known_count(p.c_str()), 0);
    EXPECT_FALSE(exists(p));
    // Up and down both on dpdown heal in memory, not on disk.
    const std::string healed = hand_input_ini_with("up = dpup", "up = dpdown");
    ASSERT_NE(healed, "");
    psx_test::write_text(p, healed);
    oui_psx_pad_binds_init(p.c_str());
    char label[48];
    oui_psx_pad_binds_label(p.c_str(), "", 0, label, sizeof label);
    EXPECT_STREQ(label, "dpup");
    EXPECT_EQ(read_text(p), healed);

    oui_psx_pad_binds_delete(p.c_str(), kGuid);
    const std::string text = read_text(p);
    EXPECT_EQ(text.find(kGuid), std::string::npos);
    EXPECT_NE(text.find("[notes]\r\nwho = me"), std::string::npos);
    EXPECT_NE(text.find("[controller]\r\nenabled = true"), std::string::npos);
}

TEST(LauncherInputIni, KilledSaveLeavesOneWholeVersion)
{
    TempDir dir;
    const std::string p = dir / "input.ini";
    std::string before = hand_input_ini();
    for (int i = 0; i < 3000; ++i) before += "; padding " + std::to_string(i) + "\r\n";
    kill_midway(p, before, "circle    = x\r", "circle    = y\r", [&](bool odd) {
        oui_psx_pad_binds_set(p.c_str(), kGuid, 5, 1, odd ? SDL_CONTROLLER_BUTTON_Y : SDL_CONTROLLER_BUTTON_X, 1);
    });
}

TEST(KeyboardProfiles, NameRules)
{
    struct Case {
        const char* name;
        OuiKbpResult want;
    } cases[] = {{"con", OUI_KBP_BAD_NAME},      {"COM1.x", OUI_KBP_BAD_NAME},   {"NUL.txt", OUI_KBP_BAD_NAME},
                 {"com7", OUI_KBP_BAD_NAME},     {"lpt0", OUI_KBP_BAD_NAME},     {"comX", OUI_KBP_OK},
                 {"console", OUI_KBP_OK},        {"Default", OUI_KBP_PROTECTED}, {"DEFAULT", OUI_KBP_PROTECTED},
                 {" pad", OUI_KBP_BAD_NAME},     {"pad.", OUI_KBP_BAD_NAME},     {".pad", OUI_KBP_BAD_NAME},
                 {"a/b", OUI_KBP_BAD_NAME},      {"..", OUI_KBP_BAD_NAME},       {"", OUI_KBP_BAD_NAME},
                 {"Left hand (v2)+", OUI_KBP_OK}};
    for (const Case& c : cases) EXPECT_EQ(oui_kbp_check_name(c.name), c.want) << c.name;
    EXPECT_EQ(oui_kbp_check_name(std::string(32, 'a').c_str()), OUI_KBP_OK);
    EXPECT_EQ(oui_kbp_check_name(std::string(33, 'a').c_str()), OUI_KBP_BAD_NAME);
}

TEST(KeyboardProfiles, FolderSaveLoadAndInUse)
{
    TempDir dir;
    const std::string keys = dir / "keybinds.ini";
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    unsetenv("TARNWHEEL_KEYBOARD_PROFILES_DIR");
    unsetenv("OSTREL_UI_KEYBOARD_PROFILES_DIR");
    const OuiKbAdapter* a = oui_psx_kb_adapter("psx");
    ASSERT_NE(a, nullptr);
    char folder[1024];
    ASSERT_EQ(oui_kbp_dir(a, folder, sizeof folder), 1);
    EXPECT_EQ(std::string(folder), dir / "cfg/ostrel-ui/keyboard-profiles/psx");

    oui_psx_binds_init(keys.c_str());
    for (const char* bad : {"con", "COM1.x", "Default"}) {
        EXPECT_NE(oui_kbp_save_as(a, folder, bad, keys.c_str(), 0, 1), OUI_KBP_OK) << bad;
        EXPECT_FALSE(exists(std::string(folder) + "/" + bad + ".ini")) << bad;
    }
    char found[33];
    EXPECT_EQ(oui_kbp_in_use(a, folder, keys.c_str(), 0, found, sizeof found), 1);
    EXPECT_STREQ(found, "Default");

    const int cross = launcher_input("cross");
    oui_psx_binds_set_slot(keys.c_str(), 0, cross, 1, 513);
    EXPECT_EQ(oui_kbp_save_as(a, folder, "Couch", keys.c_str(), 0, 0), OUI_KBP_OK);
    EXPECT_EQ(oui_kbp_save_as(a, folder, "couch", keys.c_str(), 0, 0), OUI_KBP_EXISTS);
    EXPECT_EQ(oui_kbp_in_use(a, folder, keys.c_str(), 0, found, sizeof found), 1);
    EXPECT_STREQ(found, "Couch");
    // The profile file is read by the same rules as keybinds.ini.
    EXPECT_EQ(python_read(std::string(folder) + "/Couch.ini", "player1", "cross"), "X, Mouse1");

    oui_psx_binds_reset(keys.c_str(), 2);
    EXPECT_EQ(oui_kbp_load(a, folder, "COUCH", keys.c_str(), 2), OUI_KBP_OK);
    EXPECT_EQ(oui_psx_binds_get_slot(keys.c_str(), 2, cross, 1), 513);
    EXPECT_EQ(oui_kbp_rename(folder, "couch", "Den"), OUI_KBP_OK);
    EXPECT_TRUE(exists(std::string(folder) + "/Den.ini"));
    EXPECT_EQ(oui_kbp_rename(folder, "Den", "con"), OUI_KBP_BAD_NAME);
    EXPECT_EQ(oui_kbp_delete(folder, "default"), OUI_KBP_PROTECTED);

    char names[8][OUI_KBP_NAME_MAX + 1];
    psx_test::write_text(std::string(folder) + "/Default.ini", "[player1]\ncross = Z\n");
    ASSERT_EQ(oui_kbp_list(folder, names, 8), 2);
    EXPECT_STREQ(names[0], "Default");
    EXPECT_STREQ(names[1], "Den");
    EXPECT_EQ(oui_kbp_load(a, folder, "Default", keys.c_str(), 0), OUI_KBP_OK);
    EXPECT_EQ(oui_psx_binds_get(keys.c_str(), 0, cross), SDL_SCANCODE_X);
    unsetenv("XDG_CONFIG_HOME");
}

// A console without its own profile files, keeping its keys here.
int32_t g_kbp_keys[8][2];
const char* const kKbpIds[2] = {"a", "b"};
const OuiKbAdapter kKbpGeneric = {
    "test", nullptr, nullptr, nullptr, 8, 2, 1, kKbpIds,
    [](const OuiKbAdapter*, const char*, int p, int i, int) { return g_kbp_keys[p][i]; },
    [](const OuiKbAdapter*, int, int, int) { return (int32_t)0; },
    [](const OuiKbAdapter*, const char*, int p, const int32_t* k) { std::memcpy(g_kbp_keys[p], k, sizeof g_kbp_keys[p]); },
    nullptr, nullptr, nullptr, nullptr, nullptr};

// A profile's "[player<n>]" takes n as digits only, blanks around them
// allowed, 1 to 8; any other header is skipped with a line naming the file.
TEST(KeyboardProfiles, PlayerHeadersReadTheirNumberStrictly)
{
    const struct {
        const char* header;
        int32_t got;  // key "a" for player 2 after the load, 0 when it failed
    } cases[] = {
        {"[player2]", SDL_SCANCODE_J},     {"[player 2]", SDL_SCANCODE_J},   {"[player\t2 ]", SDL_SCANCODE_J},
        {"[player02]", SDL_SCANCODE_J},    {"[player2x]", 0},                {"[player+2]", 0},
        {"[player 2 x]", 0},               {"[player2,3]", 0},               {"[player9]", 0},
        {"[player0]", 0},                  {"[player-2]", 0},                {"[Player2]", 0},
        {"[player4294967298]", 0},         {"[player99999999999999999999]", 0},
    };
    TempDir dir;
    const std::string p = dir / "Couch.ini";
    for (const auto& c : cases) {
        std::memset(g_kbp_keys, 0, sizeof g_kbp_keys);
        psx_test::write_text(p, std::string(c.header) + "\na = J\n");
        testing::internal::CaptureStderr();
        const int ok = oui_kbp_load_file(&kKbpGeneric, "", 1, p.c_str());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.got != 0) << c.header;
        EXPECT_EQ(g_kbp_keys[1][0], c.got) << c.header;
        if (c.got) {
            EXPECT_EQ(said, "") << c.header;
        } else {
            EXPECT_NE(said.find(p), std::string::npos) << c.header << ": " << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.header << ": " << said;
        }
    }
    // A header that names no player is not player 1 either: the keys come
    // from [player1] only when the file has no [player2].
    std::memset(g_kbp_keys, 0, sizeof g_kbp_keys);
    psx_test::write_text(p, "[player1]\na = K\n[player2x]\na = J\n");
    EXPECT_EQ(oui_kbp_load_file(&kKbpGeneric, "", 1, p.c_str()), 1);
    EXPECT_EQ(g_kbp_keys[1][0], SDL_SCANCODE_K);
}

// The other consoles' runner files: copied from a golden file, loaded
// (which must not write), edited, and compared byte for byte with the
// golden result.
std::string golden(const char* name) { return read_text(std::string(PSX_GOLDEN_DIR) + "/" + name); }

TEST(OtherConsoleFiles, NesRoundTrip)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    psx_test::write_text(p, golden("nes_keybinds.ini"));
    oui_nes_binds_init(p.c_str());
    EXPECT_EQ(oui_nes_binds_get(p.c_str(), 0, 4), SDL_SCANCODE_Z);
    EXPECT_EQ(oui_nes_binds_get(p.c_str(), 1, 0), SDL_SCANCODE_W);
    EXPECT_EQ(oui_nes_binds_get(p.c_str(), 1, 6), SDL_SCANCODE_BACKSLASH);
    int mouse = 0, cross = 0;
    oui_nes_zapper_get(p.c_str(), &mouse, &cross);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(cross, 1);
    EXPECT_EQ(read_text(p), golden("nes_keybinds.ini"));
    oui_nes_binds_set(p.c_str(), 0, 4, SDL_SCANCODE_J);
    oui_nes_zapper_set(p.c_str(), 0, 1);
    oui_nes_camera_bind_set(p.c_str(), 0, SDL_SCANCODE_I);
    oui_nes_camera_bind_set(p.c_str(), 11, SDL_SCANCODE_KP_0);
    oui_nes_binds_set(p.c_str(), 1, 6, SDL_SCANCODE_SPACE);
    EXPECT_EQ(read_text(p), golden("nes_keybinds.after.ini"));
    oui_nes_binds_init(p.c_str());
    EXPECT_EQ(oui_nes_binds_get(p.c_str(), 1, 6), SDL_SCANCODE_SPACE);
    EXPECT_EQ(oui_nes_camera_bind_get(p.c_str(), 0), SDL_SCANCODE_I);
}

TEST(OtherConsoleFiles, GenesisRoundTrip)
{
    TempDir dir;
    const std::string p = dir / "settings.ini";
    psx_test::write_text(p, golden("genesis_settings.ini"));
    oui_genesis_binds_init(p.c_str());
    EXPECT_EQ(oui_genesis_binds_get_key(p.c_str(), 0, 4), 4);
    EXPECT_EQ(oui_genesis_binds_get_key(p.c_str(), 2, 0), 12);
    EXPECT_EQ(read_text(p), golden("genesis_settings.ini"));
    oui_genesis_binds_set_pad(p.c_str(), 0, 4, 2, 5, 7);
    oui_genesis_binds_set_key(p.c_str(), 2, 11, 44);
    oui_genesis_binds_set_key(p.c_str(), 1, 0, 26);
    EXPECT_EQ(read_text(p), golden("genesis_settings.after.ini"));
    oui_genesis_binds_init(p.c_str());
    int kind = 0, code = 0, dir_ = 0;
    oui_genesis_binds_get_pad(p.c_str(), 0, 4, &kind, &code, &dir_);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(dir_, 1);
    EXPECT_EQ(oui_genesis_binds_get_key(p.c_str(), 1, 0), 26);
}

TEST(OtherConsoleFiles, GameBoyRoundTripAndOneKeyOnce)
{
    TempDir dir;
    const std::string p = dir / "runtime_prefs.ini";
    psx_test::write_text(p, golden("gb_runtime_prefs.ini"));
    oui_gb_binds_init(p.c_str());
    EXPECT_EQ(read_text(p), golden("gb_runtime_prefs.ini"));
    oui_gb_binds_set_slot(p.c_str(), 4, 0, SDL_SCANCODE_SPACE);
    oui_gb_binds_set_slot(p.c_str(), 5, 1, SDL_SCANCODE_Z);
    EXPECT_EQ(read_text(p), golden("gb_runtime_prefs.after.ini"));
    // A key the user chose wins over the default that also holds it.
    psx_test::write_text(p, "keyboard.a.0=key:82\n");
    oui_gb_binds_init(p.c_str());
    EXPECT_EQ(oui_gb_binds_get_slot(p.c_str(), 4, 0), SDL_SCANCODE_UP);
    EXPECT_EQ(oui_gb_binds_get_slot(p.c_str(), 0, 0), 0);
    EXPECT_EQ(read_text(p), "keyboard.a.0=key:82\n");
}

// A key or pad value is a whole number in its range or it is passed over:
// "12abc" is not 12, "abc" not 0, "4294967340" not 44. What the setters
// store is what a new load reads.
TEST(OtherConsoleFiles, GameBoyAndGenesisNumbersAreWholeAndInRange)
{
    TempDir dir;
    const std::string gb = dir / "runtime_prefs.ini", gen = dir / "settings.ini";
    static const char kNul[] = "key:44\0";
    const struct {
        std::string value;
        int code;
    } gb_cases[] = {
        {"key:44", 44},  {"key:511", 511},      {"key:0", 0},           {"none", 0},       {"key:512", 29},
        {"key:-1", 29},  {"key:12abc", 29},     {"key:abc", 29},        {"key:", 29},      {"key: 44", 29},
        {"key:+44", 29}, {"key:4294967340", 29}, {std::string(kNul, sizeof kNul - 1), 29}, {"banana", 29},
    };
    for (const auto& c : gb_cases) {
        psx_test::write_text(gb, "keyboard.a.0=" + c.value + "\n");
        oui_gb_binds_init(gb.c_str());
        EXPECT_EQ(oui_gb_binds_get_slot(gb.c_str(), 4, 0), c.code) << testing::PrintToString(c.value);
    }
    for (const int code : {1, 44, 300, 511}) {
        oui_gb_binds_set_slot(gb.c_str(), 4, 0, code);
        oui_gb_binds_init(gb.c_str());
        EXPECT_EQ(oui_gb_binds_get_slot(gb.c_str(), 4, 0), code);
    }

    const struct {
        std::string key, pad;
        int code, kind, pad_code, dir;
    } gen_cases[] = {
        {"44", "button:3", 44, 1, 3, 0},
        {"0", "button:31", 0, 1, 31, 0},
        {"517", "axis:5:-", 517, 2, 5, -1},
        {"518", "axis:2", 29, 2, 2, 1},
        {"-1", "axis:0:+", 29, 2, 0, 1},
        {"12abc", "none", 29, 0, 0, 0},
        {"abc", "button:32", 29, 1, 1, 0},
        {"", "button:2x", 29, 1, 1, 0},
        {"4294967340", "button:", 29, 1, 1, 0},
        {"+44", "axis:6:+", 29, 1, 1, 0},
        {"44 x", "axis:2:x", 29, 1, 1, 0},
        {"0x2c", "hat:1", 29, 1, 1, 0},
    };
    for (const auto& c : gen_cases) {
        psx_test::write_text(gen, "[input.p1]\nkey.A = " + c.key + "\npad.A = " + c.pad + "\n");
        oui_genesis_binds_init(gen.c_str());
        int kind = -9, code = -9, dir_ = -9;
        oui_genesis_binds_get_pad(gen.c_str(), 0, 4, &kind, &code, &dir_);
        EXPECT_EQ(oui_genesis_binds_get_key(gen.c_str(), 0, 4), c.code) << c.key;
        EXPECT_EQ(kind, c.kind) << c.pad;
        EXPECT_EQ(code, c.pad_code) << c.pad;
        EXPECT_EQ(dir_, c.dir) << c.pad;
    }
    // Codes out of range are not stored, so none is written that a load
    // would refuse.
    const struct {
        int key, kind, code, dir;
        int want_key, want_kind, want_code, want_dir;
    } sets[] = {
        {300, 2, 5, -3, 300, 2, 5, -1}, {513, 1, 31, 0, 513, 1, 31, 0}, {518, 1, 32, 0, 513, 1, 31, 0},
        {-1, 2, 6, 1, 513, 1, 31, 0},   {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : sets) {
        oui_genesis_binds_set_key(gen.c_str(), 0, 4, c.key);
        oui_genesis_binds_set_pad(gen.c_str(), 0, 4, c.kind, c.code, c.dir);
        for (int pass = 0; pass < 2; ++pass) {
            int kind = -9, code = -9, dir_ = -9;
            oui_genesis_binds_get_pad(gen.c_str(), 0, 4, &kind, &code, &dir_);
            EXPECT_EQ(oui_genesis_binds_get_key(gen.c_str(), 0, 4), c.want_key) << c.key << " pass " << pass;
            EXPECT_EQ(kind, c.want_kind) << c.code << " pass " << pass;
            EXPECT_EQ(code, c.want_code) << c.code << " pass " << pass;
            EXPECT_EQ(dir_, c.want_dir) << c.code << " pass " << pass;
            oui_genesis_binds_init(gen.c_str());
        }
    }
}

TEST(OtherConsoleFiles, N64RoundTripAndUnboundStaysUnbound)
{
    TempDir dir;
    const std::string p = dir / "input.cfg";
    psx_test::write_text(p, golden("n64_input.cfg"));
    oui_n64_binds_init(p.c_str());
    int type = 0, id = 0;
    oui_n64_binds_get(p.c_str(), 0, 0, 0, &type, &id);
    EXPECT_EQ(type, OUI_N64_FIELD_KEY);
    EXPECT_EQ(id, 4);
    // A primary line after its alternate clears it; a bad id keeps the default.
    oui_n64_binds_get(p.c_str(), 0, 2, 1, &type, &id);
    EXPECT_EQ(type, OUI_N64_FIELD_NONE);
    oui_n64_binds_get(p.c_str(), 0, 1, 0, &type, &id);
    EXPECT_EQ(id, SDL_SCANCODE_Z);
    EXPECT_EQ(read_text(p), golden("n64_input.cfg"));
    oui_n64_binds_set(p.c_str(), 0, 2, 1, OUI_N64_FIELD_KEY, SDL_SCANCODE_SPACE);
    oui_n64_binds_set(p.c_str(), 0, 0, 0, OUI_N64_FIELD_NONE, -1);
    EXPECT_EQ(read_text(p), golden("n64_input.after.cfg"));
    oui_n64_binds_init(p.c_str());
    oui_n64_binds_get(p.c_str(), 0, 0, 0, &type, &id);
    EXPECT_EQ(type, OUI_N64_FIELD_NONE);
    oui_n64_binds_get(p.c_str(), 0, 2, 1, &type, &id);
    EXPECT_EQ(id, SDL_SCANCODE_SPACE);
    char label[48];
    oui_n64_binds_label(OUI_N64_FIELD_PAD_AXIS_N, 1, label, sizeof label);
    EXPECT_STREQ(label, "L-Stick Up");
    oui_n64_binds_label(OUI_N64_FIELD_KEY, SDL_SCANCODE_Q, label, sizeof label);
    EXPECT_STREQ(label, "Q");
    // A fresh file carries every field, unbound ones as "none".
    const std::string fresh = dir / "fresh.cfg";
    oui_n64_binds_init(fresh.c_str());
    oui_n64_binds_set(fresh.c_str(), 1, 17, 0, OUI_N64_FIELD_NONE, -1);
    const std::string text = read_text(fresh);
    EXPECT_NE(text.find("\npad.STICK_RIGHT.0=none\n"), std::string::npos);
    EXPECT_NE(text.find("\nkb.Z.1=key:44\n"), std::string::npos);
    oui_n64_binds_init(fresh.c_str());
    oui_n64_binds_get(fresh.c_str(), 1, 17, 0, &type, &id);
    EXPECT_EQ(type, OUI_N64_FIELD_NONE);
}

TEST(OtherConsoleFiles, SnesAndN64PadTables)
{
    EXPECT_STREQ(oui_snes_pad_binds_legacy_token("DPADUP"), "dpup");
    EXPECT_STREQ(oui_snes_pad_binds_legacy_token("LB"), "leftshoulder");
    EXPECT_EQ(oui_snes_pad_binds_legacy_token("paddle9"), nullptr);
    EXPECT_EQ(oui_snes_pad_binds_index_from_ui(10), 5);
    EXPECT_EQ(oui_snes_pad_binds_index_from_ui(11), 4);
    EXPECT_EQ(oui_snes_pad_binds_index_from_ui(12), -1);
    TempDir dir;
    char path[1024];
    oui_n64_pad_binds_path((dir / "input.cfg").c_str(), path, sizeof path);
    EXPECT_EQ(std::string(path), dir / "input.ini");
    // A new SNES file starts with the SNES seed; the global mapping keeps
    // the defaults while the pad's own mapping changes.
    const std::string snes = dir / "snes.ini";
    oui_snes_pad_binds_set(snes.c_str(), kGuid, 6, 1, SDL_CONTROLLER_BUTTON_A, 1);
    char label[48];
    oui_snes_pad_binds_label(snes.c_str(), kGuid, 6, label, sizeof label);
    EXPECT_STREQ(label, "a");
    oui_snes_pad_binds_label(snes.c_str(), "", 6, label, sizeof label);
    EXPECT_STREQ(label, "b");
    EXPECT_EQ(read_text(snes).rfind("; brindlecap input mapping.", 0), 0u);
    oui_n64_pad_binds_source(path, "", 2, label, sizeof label);
    EXPECT_STREQ(label, "lefttrigger+");
}

TEST(HostKeyTable, FileRulesAndMask)
{
    TempDir dir;
    const std::string p = dir / "keybinds.ini";
    ostrelui_keybinds_init_path(p.c_str());
    EXPECT_FALSE(exists(p));
    ostrelui_keybinds_save();
    std::string text = read_text(p);
    EXPECT_EQ(text.rfind("# Controller Keybinds\n", 0), 0u);
    EXPECT_NE(text.find("[player2]\na       = X\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[player3]"), std::string::npos);

    const std::string hand = "# mine\n[player5]\na = None\n[player9]\na = Q\n[Player1]\na = Q\n[player1]\nb = X, Mouse1\n";
    psx_test::write_text(p, hand);
    ostrelui_keybinds_init_path(p.c_str());
    EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), (uint32_t)SDL_SCANCODE_X);
    EXPECT_EQ(ostrelui_keybinds_get_button(1, 1), 0u);
    EXPECT_EQ(read_text(p), hand);
    ostrelui_keybinds_set_button(1, 1, SDL_SCANCODE_Z);
    ostrelui_keybinds_save();
    text = read_text(p);
    const auto diff = changed_lines(hand, text);
    ASSERT_EQ(diff.size(), 1u) << text;
    EXPECT_EQ(lines_of(text)[diff[0]], "b       = Z");

    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_Z] = keys[SDL_SCANCODE_RETURN] = keys[SDL_SCANCODE_UP] = 1;
    EXPECT_EQ(ostrelui_keybinds_read_player(keys, 1), 0x800 | 0x100 | 0x080);
    EXPECT_EQ(ostrelui_keybinds_read_player(nullptr, 1), 0);

    // A path too long for the table leaves every file alone.
    ostrelui_keybinds_init_path(std::string(4096, 'k').c_str());
    ostrelui_keybinds_save();
    EXPECT_EQ(read_text(p), text);
}


// A second load of a keybinds.ini keeps nothing of the first but what the
// file still says, in both of the launcher's tables.
TEST(LauncherKeybindsFile, ASecondLoadStartsFromTheDefaults)
{
    const struct {
        const char* label;
        const char* first;
        const char* second;
        int32_t (*read)(const std::string& path);
        int32_t want;
    } cases[] = {
        {"PSX cross taken out", "[player1]\ncross = Q\nl1 = W\n", "[player1]\nl1 = W\n",
         [](const std::string& p) {
             oui_psx_binds_init(p.c_str());
             return oui_psx_binds_get(p.c_str(), 0, launcher_input("cross"));
         },
         SDL_SCANCODE_X},
        {"generic a taken out", "[player1]\na = Q\n", "[player1]\nb = Z\n",
         [](const std::string& p) {
             ostrelui_keybinds_init_path(p.c_str());
             return (int32_t)ostrelui_keybinds_get_button(1, 0);
         },
         SDL_SCANCODE_X},
        {"generic player 3 taken out", "[player3]\nstart = Return\n", "",
         [](const std::string& p) {
             ostrelui_keybinds_init_path(p.c_str());
             return (int32_t)ostrelui_keybinds_get_button(3, 6);
         },
         0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string p = dir / "keybinds.ini";
        psx_test::write_text(p, c.first);
        EXPECT_NE(c.read(p), c.want) << c.label << ": the first file reads as it says";
        psx_test::write_text(p, c.second);
        EXPECT_EQ(c.read(p), c.want) << c.label;
    }
    for (int pl = 1; pl <= OSTRELUI_KB_PLAYERS; ++pl) ostrelui_keybinds_reset_player(pl);
}
}  // namespace

namespace {

const SystemProfile* profile_named(const char* id)
{
    for (int i = 0; i < launcher_system_profile_count(); ++i)
        if (!strcmp(launcher_system_profile_at(i)->id, id)) return launcher_system_profile_at(i);
    return nullptr;
}

}  // namespace

// GBA player 1 on a gamepad: a primary and an alternate pad input each go
// to their own key of the pad's section in input.ini beside keybinds.ini
// (configparser reads them), the labels follow, other players and inputs
// past the ten are ignored, and a reset brings the pad's defaults back.
TEST(OtherConsoleFiles, GbaPadSlotsInInputIni)
{
    TempDir dir;
    auto m = std::make_unique<LauncherModel>();
    memset(m.get(), 0, sizeof *m);
    m->profile = profile_named("gba");
    ASSERT_NE(m->profile, nullptr);
    m->player_count = 1;
    m->s.player_src[0] = 2;
    snprintf(m->s.player_gamepad_guid[0], sizeof m->s.player_gamepad_guid[0], "%s", kGuid);
    snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "Couch Pad");
    const std::string keys = dir / "keybinds.ini", pads = dir / "input.ini";
    launcher_binds_load(m.get(), (dir / "config.ini").c_str(), keys.c_str());
    struct stat st;
    EXPECT_NE(stat(pads.c_str(), &st), 0) << "a load writes nothing";
    EXPECT_STREQ(m->pad_binds[0][4], "a");
    EXPECT_STREQ(m->pad_binds_alt[0][4], "(unbound)");

    launcher_binds_set_pad_button_slot(m.get(), 1, 4, 1, 1, SDL_CONTROLLER_BUTTON_X, 1);
    launcher_binds_set_pad_button_slot(m.get(), 1, 5, 0, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    launcher_binds_set_pad_button_slot(m.get(), 2, 4, 0, 1, SDL_CONTROLLER_BUTTON_Y, 1);
    launcher_binds_set_pad_button_slot(m.get(), 1, 10, 0, 1, SDL_CONTROLLER_BUTTON_Y, 1);
    const std::string section = "mapping." + std::string(kGuid);
    EXPECT_EQ(python_read(pads, section, "a_alt"), "x");
    EXPECT_EQ(python_read(pads, section, "a"), "a");
    EXPECT_EQ(python_read(pads, section, "b"), "righttrigger+");
    EXPECT_EQ(python_read(pads, "gamepads", kGuid), "Couch Pad");
    EXPECT_EQ(read_text(pads).find("= y"), std::string::npos) << read_text(pads);
    EXPECT_STREQ(m->pad_binds_alt[0][4], "x");
    EXPECT_STREQ(m->pad_binds[0][5], "righttrigger+");

    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->pad_binds[0][5], "b");
    EXPECT_STREQ(m->pad_binds_alt[0][4], "(unbound)");
    EXPECT_EQ(python_read(pads, section, "b"), "b");
}

namespace {

// A SNES launcher model of `players` players whose files are config.ini and
// keybinds.ini in dir.
std::unique_ptr<LauncherModel> snes_model(const TempDir& dir, int players)
{
    auto m = std::make_unique<LauncherModel>();
    memset(m.get(), 0, sizeof *m);
    m->profile = profile_named("snes");
    m->player_count = players;
    launcher_binds_load(m.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
    return m;
}

}  // namespace

// SNES pads each frame: a player keeps the pad with its instance and GUID
// (not merely the first of its model),
// a player without a GUID takes the first free pad that has one (never a
// GUID-less pad), and the names come from the pads.
TEST(OtherConsoleFiles, SnesPlayersKeepAndTakePads)
{
    TempDir dir;
    auto m = snes_model(dir, 3);
    ASSERT_NE(m->profile, nullptr);
    LauncherPad pads[3] = {};
    pads[0].id = 4;
    snprintf(pads[0].name, sizeof pads[0].name, "No Guid Pad");
    pads[1].id = 7;
    snprintf(pads[1].guid, sizeof pads[1].guid, "%s", kGuid);
    snprintf(pads[1].name, sizeof pads[1].name, "Left Pad");
    pads[2].id = 9;
    snprintf(pads[2].guid, sizeof pads[2].guid, "%s", kGuid);
    snprintf(pads[2].name, sizeof pads[2].name, "Right Pad");
    // Two pads of one model: player 1 holds the second (id 9); player 2
    // has no pad yet; player 3 a stale one.
    m->s.player_src[0] = m->s.player_src[1] = m->s.player_src[2] = 2;
    snprintf(m->s.player_gamepad_guid[0], sizeof m->s.player_gamepad_guid[0], "%s", pads[2].guid);
    m->s.player_gamepad_instance[0] = 10;
    snprintf(m->s.player_gamepad_guid[2], sizeof m->s.player_gamepad_guid[2], "%s", "03000000cccc0000dddd000000000000");
    m->s.player_gamepad_instance[2] = 3;
    launcher_binds_hydrate_snes_pad_names(m.get(), pads, 3);
    EXPECT_EQ(m->player_pad_id[0], 9u);
    EXPECT_STREQ(m->player_pad_name[0], "Right Pad");
    EXPECT_EQ(m->player_pad_id[1], 7u);
    EXPECT_EQ(m->s.player_gamepad_instance[1], 8u);
    EXPECT_STREQ(m->s.player_gamepad_guid[1], kGuid);
    EXPECT_STREQ(m->player_pad_name[1], "Left Pad");
    EXPECT_EQ(m->player_pad_id[2], 0u);
    EXPECT_EQ(m->s.player_gamepad_instance[2], 0u);
    // Not for other consoles.
    m->profile = profile_named("psx");
    m->player_pad_id[0] = 0;
    launcher_binds_hydrate_snes_pad_names(m.get(), pads, 3);
    EXPECT_EQ(m->player_pad_id[0], 0u);
}

// A SNES pad profile's Deadzone reads as input.ini's does: a whole number
// clamped to 0..100, anything else the default of 10.
TEST(OtherConsoleFiles, SnesProfileDeadzoneIsAWholeNumber)
{
    TempDir dir;
    auto m = snes_model(dir, 1);
    ASSERT_NE(m->profile, nullptr);
    const std::string config = dir / "config.ini";
    snprintf(m->s.player_gamepad_guid[0], sizeof m->s.player_gamepad_guid[0], "%s", kGuid);
    const struct {
        std::string text;
        int want;
    } cases[] = {{"25", 25},         {"0", 0},   {"100", 100}, {"250", 100},
                 {"-5", 0},          {"4294967295", 100},      {"99999999999999999999", 100},
                 {"12abc", 10},      {"abc", 10}, {"1e3", 10},  {"", 10},
                 // Read as C text these would be 12 and 25.
                 {bytes("12\0x"), 10}, {bytes("25\0"), 10}};
    for (const auto& c : cases) {
        psx_test::write_text(config, std::string("[Controller.") + kGuid + "]\nDeadzone = " + c.text + "\n");
        m->s.deadzone[0] = -1;
        launcher_binds_apply_snes_pad_profile(m.get(), 1);
        EXPECT_EQ(m->s.deadzone[0], c.want) << testing::PrintToString(c.text);
    }
}

// A SNES map token or profile name holding a NUL is not the text before
// it: the token reads as unbound, and the name is not taken (the pad's
// own name stands).
TEST(OtherConsoleFiles, SnesTextHoldingANulIsNotTheTextBeforeIt)
{
    TempDir dir;
    auto m = snes_model(dir, 1);
    ASSERT_NE(m->profile, nullptr);
    const std::string config = dir / "config.ini";
    LauncherPad pad = {};
    pad.id = 3;
    snprintf(pad.guid, sizeof pad.guid, "%s", kGuid);
    snprintf(pad.name, sizeof pad.name, "Left Pad");
    const struct {
        std::string text;
        const char* token;
        const char* name;
    } cases[] = {
        {"Y", "Y", "Y"},       {"Ybogus", "Ybogus", "Ybogus"}, {bytes("Y\0x"), "", "Left Pad"},
        {bytes("Y\0"), "", "Left Pad"}, {bytes("\0Y"), "", "Left Pad"},
    };
    for (const auto& c : cases) {
        psx_test::write_text(config, "[GamepadMap]\nControls = " + c.text + ", B\n[Controller." + kGuid +
                                         "]\nName = " + c.text + "\n");
        char tokens[12][48];
        ASSERT_TRUE(snes_gamepad_map_read(config.c_str(), 1, tokens));
        EXPECT_STREQ(tokens[0], c.token) << testing::PrintToString(c.text);
        EXPECT_STREQ(tokens[1], "B") << testing::PrintToString(c.text);
        snprintf(m->s.player_gamepad_guid[0], sizeof m->s.player_gamepad_guid[0], "%s", kGuid);
        snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "Left Pad");
        launcher_binds_apply_snes_pad_profile(m.get(), 1);
        EXPECT_STREQ(m->player_pad_name[0], c.name) << "profile: " << testing::PrintToString(c.text);
        m->s.player_src[0] = 2;
        m->s.player_gamepad_instance[0] = pad.id + 1;
        snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "%s", "");
        launcher_binds_hydrate_snes_pad_names(m.get(), &pad, 1);
        EXPECT_STREQ(m->player_pad_name[0], c.name) << "hydrate: " << testing::PrintToString(c.text);
    }
}

// The SNES map is read from the first line of its key in any GamepadMap
// section; a change is saved over that line, so it reads back, and the
// lines after it stay as they were.
TEST(OtherConsoleFiles, SnesMapSavedWhereItsKeyIsGivenTwiceReadsBack)
{
    TempDir dir;
    const std::string config = dir / "config.ini";
    const struct {
        const char* before;
        const char* kept;  // a line left as it was
    } cases[] = {
        {"[GamepadMap]\nControls = A, B\nControls = X, Y\n", "Controls = X, Y\n"},
        {"[GamepadMap]\nDeadzone = 5\n[gamepadmap]\nControls = A, B\nControls = X\n", "Controls = X\n"},
        {"[GamepadMap]\nControls = A, B\n[Other]\n[GamepadMap]\nControls = X\n", "Controls = X\n"},
    };
    for (const auto& c : cases) {
        psx_test::write_text(config, c.before);
        char tokens[12][48];
        ASSERT_TRUE(snes_gamepad_map_read(config.c_str(), 1, tokens));
        EXPECT_STREQ(tokens[0], "A") << c.before;
        snprintf(tokens[0], sizeof tokens[0], "L2");
        snes_gamepad_map_write(config.c_str(), 1, tokens);
        char again[12][48];
        ASSERT_TRUE(snes_gamepad_map_read(config.c_str(), 1, again));
        EXPECT_STREQ(again[0], "L2") << c.before;
        EXPECT_STREQ(again[1], "B") << c.before;
        const std::string text = read_text(config);
        EXPECT_NE(text.find(c.kept), std::string::npos) << text;
    }
}

// Key names and N64 fields go on as C text; one holding a NUL names no
// key, as a name no key has does, and an N64 line holding one is passed
// over like "key:29x".
TEST(OtherConsoleFiles, KeyTextHoldingANulIsNotTheTextBeforeIt)
{
    TempDir dir;
    const std::string nes = dir / "nes.ini", host = dir / "keybinds.ini", n64 = dir / "input.cfg";
    const struct {
        std::string value;
        int key;
    } keys[] = {
        {"Space", SDL_SCANCODE_SPACE}, {"Bogus", 0},         {bytes("Space\0x"), 0},
        {bytes("Space\0"), 0},         {bytes("\0Space"), 0}, {bytes("Q\0W"), 0},
    };
    for (const auto& c : keys) {
        psx_test::write_text(nes, "[player1]\na = " + c.value + "\n");
        oui_nes_binds_init(nes.c_str());
        EXPECT_EQ(oui_nes_binds_get(nes.c_str(), 0, 4), c.key) << "NES: " << testing::PrintToString(c.value);
        psx_test::write_text(host, "[player1]\na = " + c.value + "\n");
        ostrelui_keybinds_init_path(host.c_str());
        EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), (uint32_t)c.key)
            << "host table: " << testing::PrintToString(c.value);
    }
    ostrelui_keybinds_reset_player(1);

    int def_type = 0, def_id = 0;
    psx_test::write_text(n64, "");
    oui_n64_binds_init(n64.c_str());
    oui_n64_binds_get(n64.c_str(), 0, 0, 0, &def_type, &def_id);
    const struct {
        std::string value;
        bool taken;
        int type, id;
    } fields[] = {
        {"key:29", true, OUI_N64_FIELD_KEY, 29},
        {"button:3", true, OUI_N64_FIELD_PAD_BUTTON, 3},
        {"key:29x", false, 0, 0},
        {bytes("key:29\0x"), false, 0, 0},
        {bytes("key:29\0"), false, 0, 0},
        {bytes("button:3\0"), false, 0, 0},
    };
    for (const auto& c : fields) {
        psx_test::write_text(n64, "kb.A.0=" + c.value + "\n");
        oui_n64_binds_init(n64.c_str());
        int type = -1, id = -1;
        oui_n64_binds_get(n64.c_str(), 0, 0, 0, &type, &id);
        EXPECT_EQ(type, c.taken ? c.type : def_type) << testing::PrintToString(c.value);
        EXPECT_EQ(id, c.taken ? c.id : def_id) << testing::PrintToString(c.value);
    }
}

// N64 pad profiles beside the N64 binding file: a save stores the name and
// deadzone, a rename the name, a delete drops the pad and puts its player
// back on the keyboard; configparser reads each step.
TEST(OtherConsoleFiles, N64PadProfilesSaveRenameDelete)
{
    TempDir dir;
    auto m = std::make_unique<LauncherModel>();
    memset(m.get(), 0, sizeof *m);
    m->profile = profile_named("n64");
    ASSERT_NE(m->profile, nullptr);
    m->player_count = 2;
    m->s.player_src[0] = 2;
    m->s.deadzone[0] = 33;
    snprintf(m->s.player_gamepad_guid[0], sizeof m->s.player_gamepad_guid[0], "%s", kGuid);
    snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "Couch Pad");
    launcher_binds_load(m.get(), (dir / "config.ini").c_str(), (dir / "input.cfg").c_str());
    const std::string pads = dir / "input.ini", section = "mapping." + std::string(kGuid);
    launcher_binds_save_n64_gamepad(m.get(), 2);  // player 2 has no pad: nothing
    struct stat st;
    EXPECT_NE(stat(pads.c_str(), &st), 0);
    launcher_binds_save_n64_gamepad(m.get(), 1);
    EXPECT_EQ(python_read(pads, section, "deadzone"), "33");
    EXPECT_EQ(python_read(pads, "gamepads", kGuid), "Couch Pad");
    launcher_binds_rename_n64_gamepad(m.get(), 1, "Den Pad");
    EXPECT_EQ(python_read(pads, "gamepads", kGuid), "Den Pad");
    EXPECT_STREQ(m->player_pad_name[0], "Den Pad");
    launcher_binds_delete_n64_gamepad(m.get(), 1);
    EXPECT_EQ(read_text(pads).find(kGuid), std::string::npos) << read_text(pads);
    EXPECT_EQ(m->s.player_src[0], 1);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], "");
}
