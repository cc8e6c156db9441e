// keybinds.ini as the runtime saves and loads it: every code a binding can
// hold comes back the same, the name written for a key never reads as
// another, and a second load starts from the default keys.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "controllers/psx_keybinds.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

std::string read_text(const std::string& path)
{
    const auto b = psx_test::read_file(path);
    return std::string(b.begin(), b.end());
}

// Unbound, every scancode and the five mouse buttons.
std::vector<uint32_t> every_code()
{
    std::vector<uint32_t> out;
    for (uint32_t c = 0; c < SDL_NUM_SCANCODES; ++c)
        out.push_back(c);
    for (uint32_t c = 513; c <= 517; ++c)
        out.push_back(c);
    return out;
}

// The value the file gives an input of a player ("" when not there).
std::string value_of(const std::string& text, int player, const char* input)
{
    const std::string head = "[player" + std::to_string(player) + "]\n";
    size_t at = text.find(head);
    if (at == std::string::npos)
        return "";
    const size_t end = text.find("\n[", at + head.size());
    for (at += head.size(); at < end && at < text.size();) {
        const size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        const size_t eq = line.find('=');
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        if (eq != std::string::npos && key == input)
            return line.substr(eq + 2);
    }
    return "";
}

// 120 codes a round: an input's primary is the round's next code, its
// alternate the primary of the same input one player on, so no player
// holds a code twice (a setter would take it from the other input).
TEST(KeybindsFile, EveryCodeComesBackFromASave)
{
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    testing::internal::CaptureStdout();
    psx_keybinds_init(folder.c_str());
    const std::vector<uint32_t> codes = every_code();
    const int per_round = 5 * PSX_KB_COUNT;
    for (size_t from = 0; from < codes.size(); from += per_round) {
        auto prim = [&](int p, int b) { return codes[(from + size_t(p % 5) * PSX_KB_COUNT + b) % codes.size()]; };
        for (int p = 0; p < 5; ++p)
            for (int b = 0; b < PSX_KB_COUNT; ++b) {
                psx_keybinds_set_button(p + 1, b, 0);
                psx_keybinds_set_button_alt(p + 1, b, 0);
            }
        for (int p = 0; p < 5; ++p)
            for (int b = 0; b < PSX_KB_COUNT; ++b) {
                psx_keybinds_set_button(p + 1, b, prim(p, b));
                psx_keybinds_set_button_alt(p + 1, b, prim(p + 1, b));
            }
        psx_keybinds_save();
        for (int p = 1; p <= 5; ++p)
            psx_keybinds_reset_player(p);
        psx_keybinds_init(folder.c_str());
        const std::string text = read_text(dir / "keybinds.ini");
        for (int p = 0; p < 5; ++p)
            for (int b = 0; b < PSX_KB_COUNT; ++b) {
                const std::string line = value_of(text, p + 1, psx_keybinds_button_name(b));
                EXPECT_EQ(psx_keybinds_get_button(p + 1, b), prim(p, b)) << "written as \"" << line << "\"";
                EXPECT_EQ(psx_keybinds_get_button_alt(p + 1, b), prim(p + 1, b)) << "written as \"" << line << "\"";
            }
    }
    testing::internal::GetCapturedStdout();
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
}

// A key SDL names uniquely is still written by that name, so older builds
// read the file as before; any other key's value is no SDL name at all.
TEST(KeybindsFile, NamesNeverReadAsAnotherKey)
{
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    testing::internal::CaptureStdout();
    psx_keybinds_init(folder.c_str());
    for (int from = 1; from < SDL_NUM_SCANCODES; from += 5 * PSX_KB_COUNT) {
        auto code = [&](int p, int b) { return from + p * PSX_KB_COUNT + b; };
        for (int p = 0; p < 5; ++p)
            for (int b = 0; b < PSX_KB_COUNT; ++b) {
                psx_keybinds_set_button_alt(p + 1, b, 0);
                psx_keybinds_set_button(p + 1, b, code(p, b) < SDL_NUM_SCANCODES ? (uint32_t)code(p, b) : 0);
            }
        psx_keybinds_save();
        const std::string text = read_text(dir / "keybinds.ini");
        for (int p = 0; p < 5; ++p)
            for (int b = 0; b < PSX_KB_COUNT && code(p, b) < SDL_NUM_SCANCODES; ++b) {
                const int sc = code(p, b);
                const std::string v = value_of(text, p + 1, psx_keybinds_button_name(b));
                const char* sdl = SDL_GetScancodeName((SDL_Scancode)sc);
                if (sdl && *sdl && SDL_GetScancodeFromName(sdl) == sc) {
                    EXPECT_EQ(v, sdl) << sc;
                } else {
                    EXPECT_EQ(SDL_GetScancodeFromName(v.c_str()), SDL_SCANCODE_UNKNOWN) << sc << " written as \"" << v << "\"";
                    EXPECT_NE(v, "None") << sc;
                }
            }
    }
    testing::internal::GetCapturedStdout();
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
}

// What a second load of the file leaves: only what the file now says over
// the defaults, never a binding the first load brought.
TEST(KeybindsFile, ASecondLoadStartsFromTheDefaults)
{
    const struct {
        const char* label;
        const char* first;
        const char* second;  // null: the file is gone
        int player, button;
        uint32_t prim, alt;
    } cases[] = {
        {"a line taken out", "[player1]\ncross = Q\n", "[player1]\n", 1, PSX_KB_CROSS, 27, 0},
        {"an alternate taken out", "[player1]\ncross = Q, W\n", "[player1]\ncross = Q\n", 1, PSX_KB_CROSS, 20, 0},
        {"a section taken out", "[player3]\nstart = Space, Tab\n", "[player1]\ncross = X\n", 3, PSX_KB_START, 40, 0},
        {"an unbinding taken out", "[player2]\nselect = None\n", "", 2, PSX_KB_SELECT, 229, 0},
        {"the file removed", "[player4]\nup = W, Mouse2\n", nullptr, 4, PSX_KB_UP, 82, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string folder = dir.path().string() + "/", file = dir / "keybinds.ini";
        psx_test::write_text(file, c.first);
        testing::internal::CaptureStdout();
        psx_keybinds_init(folder.c_str());
        if (c.second)
            psx_test::write_text(file, c.second);
        else
            ::unlink(file.c_str());
        psx_keybinds_init(folder.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_keybinds_get_button(c.player, c.button), c.prim) << c.label;
        EXPECT_EQ(psx_keybinds_get_button_alt(c.player, c.button), c.alt) << c.label;
        if (!c.second) {
            EXPECT_EQ(value_of(read_text(file), c.player, psx_keybinds_button_name(c.button)), "Up") << c.label;
        }
    }
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
}

}  // namespace
