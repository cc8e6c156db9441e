// The host overlays: the message's word wrap and its image, the status and
// diagnostics lines, the volume bar, their timing and the presents they
// owe, and where each image goes over a picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "states/host_osd.h"
#include "states/host_osd_draw.h"

namespace {

uint32_t s_now;

class HostOsd : public testing::Test {
protected:
    void SetUp() override
    {
        s_now = 1000;
        host_osd_set_clock([] { return s_now; });
        host_osd_reset();
        host_osd_set_panels(nullptr);
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStderr();
        host_osd_set_clock(nullptr);
        host_osd_set_panels(nullptr);
        host_osd_reset();
    }
};

struct Image {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, shown = 0;
    uint32_t at(int x, int y) const { return px[y * w + x]; }
};

Image text_image()
{
    Image i;
    i.shown = host_osd_image(&i.px, &i.w, &i.h);
    return i;
}

Image volume_image()
{
    Image i;
    i.shown = host_osd_volume_image(&i.px, &i.w, &i.h);
    return i;
}

std::vector<std::string> wrap(const std::string& text, int* truncated = nullptr)
{
    char l[3][39];
    std::memset(l, 'Z', sizeof l);
    const int n = host_osd_wrap(text.c_str(), l[0], l[1], l[2], truncated);
    std::vector<std::string> out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(std::strlen(l[i]), 38u) << text;
        if (i < n)
            out.push_back(l[i]);
        else
            EXPECT_STREQ(l[i], "") << "line " << i << " past the count of " << text;
    }
    return out;
}

// The image as text: '#' ink, '.' background, one character per 2 x 2
// block starting at (x, y), cols blocks wide.
std::string blocks(const Image& img, int x, int y, int cols, int rows)
{
    std::string out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const uint32_t p = img.at(x + 2 * c, y + 2 * r);
            // Every block is one colour.
            EXPECT_EQ(p, img.at(x + 2 * c + 1, y + 2 * r + 1));
            out += p == HOST_OSD_INK ? '#' : p == HOST_OSD_BACKGROUND ? '.' : '?';
        }
        out += '\n';
    }
    return out;
}

TEST_F(HostOsd, WordWrap)
{
    const std::string word50(50, 'w');
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        int truncated;
    } const cases[] = {
        {"", {}, 0},
        {"Saved slot 1", {"Saved slot 1"}, 0},
        // Up to 38 characters a text is one line as it is, spaces and all.
        {"  two  spaces  ", {"  two  spaces  "}, 0},
        {std::string(38, 'x'), {std::string(38, 'x')}, 0},
        // A short heading keeps its colon on a line of its own.
        {"Replay: the recorded input ended before the game",
         {"Replay:", "the recorded input ended before the", "game"}, 0},
        // Its rest needing three lines: the whole text wraps from the top.
        {"Replay: " + std::string(30, 'a') + " " + std::string(30, 'b') + " " + std::string(30, 'c'),
         {"Replay: " + std::string(30, 'a'), std::string(30, 'b'), std::string(30, 'c')}, 0},
        // The colon at position 38 is too far for a heading.
        {std::string(38, 'h') + ": rest", {std::string(38, 'h'), ": rest"}, 0},
        // A word longer than a line is cut, its colon and all.
        {std::string(40, 'h') + ": ", {std::string(38, 'h'), "hh:"}, 0},
        {word50 + " tail", {std::string(38, 'w'), std::string(12, 'w') + " tail"}, 0},
        // Runs of spaces collapse once the text is wrapped.
        {"   lead    and   inner   spaces   over the thirty-eight column limit",
         {"lead and inner spaces over the", "thirty-eight column limit"}, 0},
    };
    for (const auto& c : cases) {
        int cut = -1;
        EXPECT_EQ(wrap(c.text, &cut), c.lines) << c.text;
        EXPECT_EQ(cut, c.truncated) << c.text;
    }
}

TEST_F(HostOsd, TextTooLongForThreeLinesEndsInDots)
{
    // Words of 9 characters: four make a 39-character line, so three fit.
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += (i ? " " : "") + std::string(9, char('a' + i % 26));
    int cut = 0;
    const auto lines = wrap(text, &cut);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(lines[0], "aaaaaaaaa bbbbbbbbb ccccccccc");
    EXPECT_EQ(lines[2], "ggggggggg hhhhhhhhh iiiiiiiii...") << "dots after the line's own end";
    // A full third line gives up its last three characters to them.
    const auto full = wrap(std::string(38 * 3, 'q') + "q", &cut);
    EXPECT_EQ(full[2], std::string(35, 'q') + "...");
    EXPECT_EQ(cut, 1);
}

TEST_F(HostOsd, LongMessageKeepsItsFirst255BytesAndDrawsThreeLines)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "word ";
    text.resize(300, 'x');
    host_osd_push(text.c_str(), 0);
    EXPECT_EQ(std::string(host_osd_message()), text.substr(0, 255));
    const Image img = text_image();
    ASSERT_TRUE(img.shown);
    EXPECT_EQ(img.h, 64);
    EXPECT_LE(img.w, 38 * 16 + 8);
}

TEST_F(HostOsd, MessageImageSizesAndGlyphPlacement)
{
    struct Case {
        const char* text;
        int w, h;
    } const cases[] = {
        {"A", 24, 24},
        {"Saved slot 1", 12 * 16 + 8, 24},
        {"Replay: the recorded input ended before the game", 35 * 16 + 8, 64},
        {"one two three four five six seven eight nine", 33 * 16 + 8, 44},
    };
    for (const auto& c : cases) {
        host_osd_push(c.text, 0);
        const Image img = text_image();
        ASSERT_TRUE(img.shown) << c.text;
        EXPECT_EQ(img.w, c.w) << c.text;
        EXPECT_EQ(img.h, c.h) << c.text;
    }
    // "T" then a character outside the font, drawn as "?"; the first glyph
    // starts 4 pixels in from the left and the top, the second 16 further.
    host_osd_push("T\x7f", 0);
    const Image img = text_image();
    ASSERT_EQ(img.w, 40);
    EXPECT_EQ(blocks(img, 4, 4, 8, 8),
              "######..\n"
              "#.##.#..\n"
              "..##....\n"
              "..##....\n"
              "..##....\n"
              "..##....\n"
              ".####...\n"
              "........\n");
    EXPECT_EQ(blocks(img, 20, 4, 8, 8),
              ".####...\n"
              "##..##..\n"
              "....##..\n"
              "...##...\n"
              "..##....\n"
              "........\n"
              "..##....\n"
              "........\n");
    for (int x = 0; x < img.w; ++x)
        for (int y : {0, 1, 2, 3, 20, 21, 22, 23})
            EXPECT_EQ(img.at(x, y), HOST_OSD_BACKGROUND) << x << "," << y;
    // The second line of a message starts 20 pixels below the first.
    host_osd_push("Heading: T", 0);
    const Image two = text_image();
    ASSERT_EQ(two.h, 24) << "at most 38 characters: one line";
    host_osd_push("Heading: TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", 0);
    const Image lines = text_image();
    ASSERT_EQ(lines.h, 44);
    EXPECT_EQ(blocks(lines, 4, 24, 1, 1), "#\n") << "the T of the second line";
    EXPECT_EQ(blocks(lines, 4, 22, 1, 1), ".\n");
}

TEST_F(HostOsd, DiagnosticsLayoutAndCombinedText)
{
    struct Case {
        const char* message;
        const char* status;
        const char* d1;
        const char* d2;
        int w, h;
    } const cases[] = {
        // Lines 16 pixels apart, no wrap: the longest line sets the width.
        {nullptr, nullptr, "fps 60", "", 6 * 16 + 8, 24},
        {nullptr, nullptr, "fps 60", "gpu 3.1 ms", 10 * 16 + 8, 40},
        {nullptr, nullptr, "", "gpu 3.1 ms", 10 * 16 + 8, 24},
        {"Saved slot 1", nullptr, "fps 60", "gpu", 12 * 16 + 8, 56},
        {nullptr, "Paused", "", "gpu", 6 * 16 + 8, 40},
    };
    for (const auto& c : cases) {
        host_osd_reset();
        if (c.message)
            host_osd_push(c.message, 0);
        host_osd_set_status(c.status);
        host_osd_set_diagnostics(c.d1, c.d2);
        const Image img = text_image();
        ASSERT_TRUE(img.shown);
        EXPECT_EQ(img.w, c.w) << c.d1 << "/" << c.d2;
        EXPECT_EQ(img.h, c.h) << c.d1 << "/" << c.d2;
    }
    // The message in front of the diagnostics and each diagnostics line
    // are cut to 63 characters.
    host_osd_reset();
    host_osd_push(std::string(70, 'm').c_str(), 0);
    host_osd_set_diagnostics(std::string(80, 'd').c_str(), "x");
    const Image img = text_image();
    EXPECT_EQ(img.w, 63 * 16 + 8);
    EXPECT_EQ(img.h, 56);
}

TEST_F(HostOsd, MessageTiming)
{
    struct Case {
        uint32_t start;
        int ms;
        uint32_t last_visible;  // still showing at this tick, gone one later
    } const cases[] = {
        {1000, 500, 1499},
        {1000, 0, 2999},  // 0 and less mean 2000 ms
        {1000, -7, 2999},
        {0xFFFFFF00u, 0x200, 0x000000FFu},  // the tick wraps round meanwhile
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        host_osd_reset();
        s_now = c.start;
        host_osd_push("hello", c.ms);
        s_now = c.last_visible;
        EXPECT_TRUE(text_image().shown) << c.start << "+" << c.ms;
        EXPECT_EQ(host_osd_needs_present(), 1);
        s_now = c.last_visible + 1;
        EXPECT_FALSE(text_image().shown) << c.start << "+" << c.ms;
        EXPECT_STREQ(host_osd_message(), "");
        EXPECT_EQ(host_osd_needs_present(), 1) << "one present without it is owed";
        host_osd_present_done();
        EXPECT_EQ(host_osd_needs_present(), 0);
    }
}

TEST_F(HostOsd, PushReplacesAndIgnoresEmptyText)
{
    host_osd_push("first", 100);
    s_now += 50;
    host_osd_push("second", 100);
    EXPECT_STREQ(host_osd_message(), "second");
    EXPECT_EQ(host_osd_message_deadline(), s_now + 100) << "the new message's own time";
    host_osd_push("", 5000);
    host_osd_push(nullptr, 5000);
    EXPECT_STREQ(host_osd_message(), "second");
    EXPECT_EQ(host_osd_message_deadline(), s_now + 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarnwheel: osd: first\ntarnwheel: osd: second\n");
    testing::internal::CaptureStderr();
}

TEST_F(HostOsd, MessageHidesTheStatusLineUntilItExpires)
{
    host_osd_set_status("Paused");
    const Image status = text_image();
    ASSERT_TRUE(status.shown);
    EXPECT_EQ(status.w, 6 * 16 + 8);
    host_osd_push("Saved slot 3", 100);
    EXPECT_EQ(text_image().w, 12 * 16 + 8);
    s_now += 100;
    const Image back = text_image();
    ASSERT_TRUE(back.shown) << "the status line stays";
    EXPECT_EQ(back.w, 6 * 16 + 8) << "and is drawn again";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_set_status(nullptr);
    EXPECT_FALSE(text_image().shown);
    EXPECT_EQ(host_osd_needs_present(), 1) << "the status line has to be presented away";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, SameDiagnosticsTwiceChangeNothingAndOffOwesAPresent)
{
    host_osd_set_diagnostics("fps 60", nullptr);
    Image img = text_image();
    ASSERT_TRUE(img.shown);
    // Marked so a re-draw would show: setting the same lines must not
    // re-draw the image.
    const_cast<uint32_t*>(img.px)[0] = 0x12345678u;
    host_osd_set_diagnostics("fps 60", "");
    EXPECT_EQ(text_image().at(0, 0), 0x12345678u);
    host_osd_set_diagnostics("fps 59", "");
    EXPECT_EQ(text_image().at(0, 0), HOST_OSD_BACKGROUND);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 1) << "shown while active";
    host_osd_set_diagnostics(nullptr, nullptr);
    EXPECT_FALSE(text_image().shown);
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
    // Off while off owes nothing.
    host_osd_set_diagnostics("", "");
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, VolumeBar)
{
    struct Case {
        int percent;
        int fill;  // white rows, from row 235 up
    } const cases[] = {{0, 0}, {1, 2}, {50, 116}, {99, 230}, {100, 232}, {150, 232}, {-20, 0}};
    for (const auto& c : cases) {
        host_osd_show_volume(c.percent, 0);
        const Image img = volume_image();
        ASSERT_TRUE(img.shown);
        ASSERT_EQ(img.w, 32);
        ASSERT_EQ(img.h, 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool frame = x < 4 || x > 27 || y < 4 || y > 235;
                const uint32_t want = frame ? HOST_OSD_FRAME : y >= 236 - c.fill ? HOST_OSD_INK : HOST_OSD_BACKGROUND;
                ASSERT_EQ(img.at(x, y), want) << c.percent << "% at " << x << "," << y;
            }
    }
    s_now += 1999;
    EXPECT_TRUE(volume_image().shown);
    s_now += 1;
    EXPECT_FALSE(volume_image().shown);
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, VolumeSteps)
{
    struct Case {
        int from, delta, to;
    } const cases[] = {{40, -250, 0}, {95, 10, 100}, {50, 5, 55}, {0, -1, 0}, {100, INT32_MIN, 0}, {0, INT32_MAX, 100}};
    for (const auto& c : cases) {
        host_osd_reset();
        host_volume_set(c.from);
        EXPECT_FALSE(volume_image().shown) << "setting shows nothing";
        EXPECT_EQ(host_volume_adjust(c.delta), c.to) << c.from << "+" << c.delta;
        EXPECT_EQ(host_volume_get(), c.to);
        const Image img = volume_image();
        ASSERT_TRUE(img.shown);
        EXPECT_EQ(img.at(16, 235), c.to ? HOST_OSD_INK : HOST_OSD_BACKGROUND);
    }
    host_volume_set(400);
    EXPECT_EQ(host_volume_get(), 100);
}

TEST_F(HostOsd, OtherPanelsAskForPresents)
{
    static int rewind, menu;
    HostOsdPanels p{};
    p.rewind_needs_present = [] { return rewind; };
    p.slot_menu_needs_present = [] { return menu; };
    host_osd_set_panels(&p);
    for (int r = 0; r < 2; ++r)
        for (int m = 0; m < 2; ++m) {
            rewind = r;
            menu = m;
            EXPECT_EQ(host_osd_needs_present(), r | m);
        }
}

TEST(HostOsdPlacement, UiFactor)
{
    const int cases[][2] = {{0, 1}, {479, 1}, {480, 1}, {959, 1}, {960, 2}, {2160, 4}, {3840, 8}, {5000, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(host_osd_ui_factor(c[0]), c[1]) << c[0];
}

bool same(const HostSdlRect& a, const HostSdlRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(HostOsdPlacement, Layout)
{
    struct Case {
        int slot, img_w, img_h;
        float slide;
        int area_w, area_h;
        HostSdlRect want;
    } const cases[] = {
        {HOST_OSD_SLOT_TEXT, 200, 24, 0, 640, 480, {8, 8, 200, 24}},
        {HOST_OSD_SLOT_TEXT, 200, 24, 0, 3840, 2160, {32, 32, 800, 96}},
        {HOST_OSD_SLOT_VOLUME, 32, 240, 0, 1280, 720, {1240, 240, 32, 240}},
        {HOST_OSD_SLOT_VOLUME, 32, 240, 0, 640, 480, {600, 120, 32, 240}},
        {HOST_OSD_SLOT_VOLUME, 32, 240, 0, 1920, 960, {1840, 240, 64, 480}},
        // Too small an area: the margin instead.
        {HOST_OSD_SLOT_VOLUME, 32, 240, 0, 40, 200, {8, 8, 32, 240}},
        {HOST_OSD_SLOT_REWIND, 640, 176, 1.0f, 640, 480, {0, 304, 640, 176}},
        {HOST_OSD_SLOT_REWIND, 640, 176, 0.5f, 1280, 960, {0, 784, 1280, 352}},
        {HOST_OSD_SLOT_REWIND, 640, 176, 0.0f, 640, 480, {0, 480, 640, 176}},
        // A panel too flat to scale keeps its own height.
        {HOST_OSD_SLOT_REWIND, 640, 10, 1.0f, 640, 300, {0, 290, 640, 10}},
        {HOST_OSD_SLOT_MENU, 320, 240, 0, 854, 480, {0, 0, 854, 480}},
    };
    for (const auto& c : cases) {
        const HostSdlRect r = host_osd_layout(c.slot, c.img_w, c.img_h, c.slide, c.area_w, c.area_h);
        EXPECT_TRUE(same(r, c.want)) << "slot " << c.slot << " on " << c.area_w << "x" << c.area_h << ": " << r.x
                                     << "," << r.y << " " << r.w << "x" << r.h;
    }
}

TEST(HostOsdPlacement, FitCutsOnEverySide)
{
    struct Case {
        HostSdlRect want;
        int img_w, img_h, area_w, area_h;
        int shows;
        HostSdlRect src, dst;
    } const cases[] = {
        {{8, 8, 100, 24}, 100, 24, 640, 480, 1, {0, 0, 100, 24}, {8, 8, 100, 24}},
        {{-10, -5, 100, 24}, 100, 24, 640, 480, 1, {10, 5, 90, 19}, {0, 0, 90, 19}},
        {{600, 470, 100, 24}, 100, 24, 640, 480, 1, {0, 0, 40, 10}, {600, 470, 40, 10}},
        // Larger than the picture on every side.
        {{-100, -100, 1000, 800}, 1000, 800, 640, 480, 1, {100, 100, 640, 480}, {0, 0, 640, 480}},
        // Scaled twice: the cut falls on whole image pixels.
        {{-3, 0, 20, 4}, 10, 2, 640, 480, 1, {2, 0, 8, 2}, {1, 0, 16, 4}},
        {{630, 0, 20, 4}, 10, 2, 635, 480, 1, {0, 0, 2, 2}, {630, 0, 4, 4}},
        // Wholly outside, or nothing to copy.
        {{640, 0, 10, 10}, 10, 10, 640, 480, 0, {}, {}},
        {{-10, 0, 10, 10}, 10, 10, 640, 480, 0, {}, {}},
        {{0, 480, 10, 10}, 10, 10, 640, 480, 0, {}, {}},
        {{0, -10, 10, 10}, 10, 10, 640, 480, 0, {}, {}},
        {{0, 0, 0, 10}, 10, 10, 640, 480, 0, {}, {}},
        {{0, 0, 10, 10}, 0, 10, 640, 480, 0, {}, {}},
        {{0, 0, 10, 10}, 10, 10, 0, 480, 0, {}, {}},
    };
    for (const auto& c : cases) {
        HostSdlRect src{-1, -1, -1, -1}, dst{-1, -1, -1, -1};
        const int shows = host_osd_fit(c.want, c.img_w, c.img_h, c.area_w, c.area_h, &src, &dst);
        EXPECT_EQ(shows, c.shows) << c.want.x << "," << c.want.y;
        if (shows && c.shows) {
            EXPECT_TRUE(same(src, c.src)) << c.want.x << "," << c.want.y << " src " << src.x << "," << src.y << " "
                                          << src.w << "x" << src.h;
            EXPECT_TRUE(same(dst, c.dst)) << c.want.x << "," << c.want.y << " dst " << dst.x << "," << dst.y << " "
                                          << dst.w << "x" << dst.h;
        }
    }
}

// Whether some whole image pixel k of n, scaled, lies inside [0, limit).
bool any_whole(int pos, int scale, int n, int limit)
{
    for (int k = 0; k < n; ++k)
        if (pos + k * scale >= 0 && pos + (k + 1) * scale <= limit)
            return true;
    return false;
}

// Any position, any whole scale: what is copied lies inside both images,
// and lands where the unclipped image would have put it.
TEST(HostOsdPlacement, FitNeverLeavesEitherImage)
{
    const int area_w = 64, area_h = 48;
    for (int scale = 1; scale <= 3; ++scale)
        for (const int img_w : {1, 7, 64, 100})
            for (const int img_h : {1, 5, 48, 70})
                for (int x = -110 * scale; x <= 70; x += 3)
                    for (int y = -80 * scale; y <= 50; y += 5) {
                        const HostSdlRect want{x, y, img_w * scale, img_h * scale};
                        HostSdlRect s{}, d{};
                        if (!host_osd_fit(want, img_w, img_h, area_w, area_h, &s, &d)) {
                            // Nothing shows only when no whole pixel would.
                            ASSERT_FALSE(any_whole(x, scale, img_w, area_w) && any_whole(y, scale, img_h, area_h))
                                << x << "," << y << " scale " << scale;
                            continue;
                        }
                        ASSERT_TRUE(s.x >= 0 && s.y >= 0 && s.w > 0 && s.h > 0 && s.x + s.w <= img_w &&
                                    s.y + s.h <= img_h)
                            << x << "," << y;
                        ASSERT_TRUE(d.x >= 0 && d.y >= 0 && d.x + d.w <= area_w && d.y + d.h <= area_h)
                            << x << "," << y;
                        ASSERT_EQ(d.x, x + s.x * scale);
                        ASSERT_EQ(d.y, y + s.y * scale);
                        ASSERT_EQ(d.w, s.w * scale);
                        ASSERT_EQ(d.h, s.h * scale);
                        // Every area pixel the image covers with a whole
                        // image pixel is drawn.
                        const int lo_x = x > 0 ? x : 0, hi_x = x + want.w < area_w ? x + want.w : area_w;
                        ASSERT_LE(d.x - lo_x, scale - 1);
                        ASSERT_LE(hi_x - (d.x + d.w), scale - 1);
                    }
}

}  // namespace
