// The display colour tables against a numpy model of the same screens
// (colour_reference.py, run by Debian's /usr/bin/python3 with python3-numpy),
// the documented fixed points, and the read-out's choice of table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/color_lut.h"
#include "gpu/gpu_display_readout.h"
#include "test_support.h"

namespace {

struct Rgb {
    int r, g, b;
};

Rgb map(const ColorLut* lut, uint16_t c)
{
    uint8_t r, g, b;
    color_lut_map555(lut, c, &r, &g, &b);
    return {r, g, b};
}

Rgb readout(uint16_t c)
{
    uint8_t r, g, b;
    gpu_rgb555_to_rgb888(c, &r, &g, &b);
    return {r, g, b};
}

#define EXPECT_RGB(v, R, G, B)                                                                                  \
    do {                                                                                                        \
        const Rgb got_ = (v);                                                                                   \
        EXPECT_EQ(got_.r, R);                                                                                   \
        EXPECT_EQ(got_.g, G);                                                                                   \
        EXPECT_EQ(got_.b, B);                                                                                   \
    } while (0)

TEST(ColorLut, MatchesTheNumpyModelForEveryScreenAndTarget)
{
    psx_test::TempDir dir;
    const char* screens[3] = {"crt", "composite", "trinitron"};
    const char* targets[2] = {"srgb", "p3"};
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < 2; ++t) {
            const ColorSettings cs = {(ScreenKind)(s + 1), -1.0, (DisplayTarget)t};
            ColorLut* lut = color_lut_create(&cs);
            ASSERT_NE(lut, nullptr);
            EXPECT_FALSE(color_lut_is_passthrough(lut));
            const auto path = dir.path() / (std::string(screens[s]) + "_" + targets[t] + ".rgb");
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(lut->table, 3, 32768, f);
            std::fclose(f);
            color_lut_destroy(lut);
        }
    const std::string cmd = "/usr/bin/python3 " COLOUR_REFERENCE " tables '" + dir.path().string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("trinitron p3: largest difference"), std::string::npos) << out;
}

TEST(ColorLut, FixedPoints)
{
    ColorLut* raw = color_lut_create(nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(color_lut_is_passthrough(raw));
    EXPECT_RGB(map(raw, 0x7FFF), 255, 255, 255);
    EXPECT_RGB(map(raw, 0x0001), 8, 0, 0);
    EXPECT_RGB(map(raw, 0x8000 | 0x7C00), 0, 0, 255);
    color_lut_destroy(raw);

    const ColorSettings crt = {SCREEN_CRT, -1.0, DISPLAY_SRGB};
    ColorLut* lut = color_lut_create(&crt);
    EXPECT_FALSE(color_lut_is_passthrough(lut));
    EXPECT_RGB(map(lut, 0x0000), 13, 13, 13);  // the black level lifts black
    EXPECT_RGB(map(lut, 0x7FFF), 246, 246, 246);  // 0.92 luminance dims white
    for (uint16_t c : {0x0000, 0x1234, 0x7FFF}) {
        const Rgb a = map(lut, c), b = map(lut, (uint16_t)(0x8000 | c));
        EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << c;
    }
    color_lut_destroy(lut);

    // Darkening past 1 is clamped: 3.0 gives the table of 1.0 (gamma 2.8).
    const ColorSettings one = {SCREEN_COMPOSITE, 1.0, DISPLAY_SRGB}, three = {SCREEN_COMPOSITE, 3.0, DISPLAY_SRGB},
                        dflt = {SCREEN_COMPOSITE, -1.0, DISPLAY_SRGB};
    ColorLut *a = color_lut_create(&one), *b = color_lut_create(&three), *c = color_lut_create(&dflt);
    EXPECT_EQ(std::memcmp(a->table, b->table, sizeof a->table), 0);
    EXPECT_NE(std::memcmp(a->table, c->table, sizeof a->table), 0);
    EXPECT_LT(map(a, 0x000F).r, map(c, 0x000F).r);  // a higher gamma darkens mid tones
    color_lut_destroy(a);
    color_lut_destroy(b);
    color_lut_destroy(c);
    color_lut_destroy(nullptr);
    EXPECT_FALSE(color_lut_is_passthrough(nullptr));
}

TEST(ColorLut, ScreenNames)
{
    struct Case {
        const char* name;
        bool ok;
        ScreenKind kind;
    } cases[] = {{"raw", true, SCREEN_RAW},          {"crt", true, SCREEN_CRT},
                 {"composite", true, SCREEN_COMPOSITE}, {"trinitron", true, SCREEN_TRINITRON},
                 {"CRT", false, SCREEN_TRINITRON},   {"crt ", false, SCREEN_TRINITRON},
                 {"", false, SCREEN_TRINITRON},      {nullptr, false, SCREEN_TRINITRON}};
    for (const Case& c : cases) {
        ScreenKind k = SCREEN_TRINITRON;
        EXPECT_EQ(screen_kind_from_name(c.name, &k), c.ok) << (c.name ? c.name : "(null)");
        EXPECT_EQ(k, c.kind) << (c.name ? c.name : "(null)");
    }
}

// The read-out takes the configured screen, PSX_SCREEN over it when that
// names a screen, and the plain expansion for raw.
TEST(ColorLut, ReadoutFollowsScreenAndEnvironment)
{
    unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(SCREEN_CRT);
    EXPECT_RGB(readout(0x0000), 13, 13, 13);
    gpu_set_screen_kind(SCREEN_RAW);
    EXPECT_RGB(readout(0x7FFF), 255, 255, 255);
    EXPECT_RGB(readout(0x0421), 8, 8, 8);

    setenv("PSX_SCREEN", "crt", 1);
    gpu_set_screen_kind(SCREEN_TRINITRON);
    gpu_set_screen_kind(SCREEN_RAW);
    EXPECT_RGB(readout(0x0000), 13, 13, 13);

    setenv("PSX_SCREEN", "CRT", 1);  // not a screen name: ignored
    gpu_set_screen_kind(SCREEN_TRINITRON);
    gpu_set_screen_kind(SCREEN_RAW);
    EXPECT_RGB(readout(0x0421), 8, 8, 8);
    unsetenv("PSX_SCREEN");
}

}  // namespace
