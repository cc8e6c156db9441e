// What reaches a real display: bars written to VRAM and presented by the
// host frame, read back from the X server (xwd) or, with no display, from
// SDL's offscreen renderer; the window icon as the X server holds it; the
// letterbox and adaptive aspect of a table of display modes in grabs that
// ImageMagick reads.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_frame.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/psx_window_icon.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "host_sdl.h"
#include "states/host_osd.h"

namespace fs = std::filesystem;
using frame_test::kBars;
using frame_test::Shot;

namespace {

// Owns a fresh directory under /tmp for one test and deletes the whole tree when it goes out of
// scope. Pass it by reference: a copy's destructor would remove the directory while the first
// object still uses it.
struct TempDir {
    fs::path root;
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char t[] = "/tmp/frame_icon_XXXXXX";
        root = mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(root); }
};

void touch(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Runs cmd through the shell and collects its standard output. The exit status is dropped and a
// failed popen gives an empty string, so callers have to judge the result by its text.
std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Opens the game window and its presenter on the current video driver.
void open_window(const char* title, int w, int h)
{
    // The order matters: the video driver, then the window, then the presenter built on
    // sdl_window. A failed ASSERT leaves only this helper, and the calling test goes on to its own
    // checks.
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    sdl_window = psx_sdl_create_window(title, 0, 0, w, h, 0);
    ASSERT_NE(sdl_window, nullptr) << host_sdl_last_error();
    ASSERT_EQ(ensure_sw_sdl_present(), 0) << host_sdl_last_error();
}

// Undoes open_window in reverse order. Clearing sdl_window is what tells the fixtures' TearDown
// that nothing is left to close, so a test may close its own window without a second close
// following.
void close_window()
{
    sw_present_shutdown();
    host_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
    host_sdl_quit();
}

// Every pixel of a 640x480 picture of the bars at 2x.
void expect_bars(const Shot& s, int ox, int oy)
{
    // Counts every wrong pixel but prints just the first five, so a picture shifted by one column
    // does not flood the log with thousands of failures.
    int bad = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Each bar is 80 target pixels wide: x = 79 still belongs to bar 0 and x = 80 starts
            // bar 1, up to bar 7 at x = 639. ox and oy shift the reads to where the picture starts
            // in the shot.
            const uint32_t want = kBars[x / 80], got = s.at(ox + x, oy + y);
            if (got != want && bad++ < 5)
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << got << ", bar " << want;
        }
    EXPECT_EQ(bad, 0);
}

// Gives each test its own virtual X server and points SDL at it through the environment. The tests
// open the window themselves with open_window, which is when SDL starts and reads those variables;
// they must therefore be set by then.
class XWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb_ = std::make_unique<frame_test::Xvfb>();
        if (xvfb_->display().empty())
            GTEST_SKIP() << "Xvfb could not start";
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    void TearDown() override
    {
        // A test stopped by an ASSERT, or one that never closes its window, still holds it here.
        // It has to be closed while the server is running, so the server is released last.
        if (sdl_window)
            close_window();
        xvfb_.reset();
    }
    // Presents until xwd shows what check accepts, a few tries at most (the
    // X server may not have drawn the latest swap yet).
    Shot present_and_shoot(const std::string& title)
    {
        Shot s;
        std::string err;
        // At most five rounds of three presents, 15 in all, ending at the first successful grab.
        // If none succeeds the failure is recorded here and whatever the shot holds is returned,
        // which is why callers assert its size before reading pixels.
        for (int attempt = 0; attempt < 5; ++attempt) {
            for (int i = 0; i < 3; ++i)
                sdl_vblank_present();
            if (frame_test::xwd_window(xvfb_->display(), title, &s, &err))
                return s;
        }
        ADD_FAILURE() << err;
        return s;
    }
    std::unique_ptr<frame_test::Xvfb> xvfb_;
};

TEST_F(XWindow, ColourBarsInVramReachTheWindowPixelForPixel)
{
    g_video_vsync = 0;
    frame_test::setup_bars();
    open_window("tarnwheel-bars", 640, 480);
    const Shot s = present_and_shoot("tarnwheel-bars");
    ASSERT_EQ(s.w, 640);
    ASSERT_EQ(s.h, 480);
    expect_bars(s, 0, 0);
}

TEST_F(XWindow, FourByThreeLetterboxOfA1920x1080Window)
{
    g_video_vsync = 0;
    frame_test::setup_bars();
    // One flat white instead of the bars, so the edge of the picture is a clean step between white
    // and black.
    frame_test::fill_display(0x7FFF);
    open_window("tarnwheel-letterbox", 1920, 1080);
    const Shot s = present_and_shoot("tarnwheel-letterbox");
    ASSERT_EQ(s.w, 1920);
    ASSERT_EQ(s.h, 1080);
    // The 640x480 logical picture scaled by min(1920/640, 1080/480) = 2.25:
    // 1440 wide, centred at x = (1920 - 1440) / 2.
    const int x0 = 240, x1 = 240 + 1440;
    // The picture is 480 x 2.25 = 1080 high and fills the window from top to bottom, so the first
    // and last rows must show the same edges as the middle one: black at x = 239, white from 240
    // to 1679, black again at 1680.
    for (int y : {0, 1, 540, 1078, 1079}) {
        EXPECT_EQ(s.at(x0 - 1, y), 0u) << y;
        EXPECT_EQ(s.at(x0, y), 0xFFFFFFu) << y;
        EXPECT_EQ(s.at(x1 - 1, y), 0xFFFFFFu) << y;
        EXPECT_EQ(s.at(x1, y), 0u) << y;
        EXPECT_EQ(s.at(0, y), 0u) << y;
        EXPECT_EQ(s.at(1919, y), 0u) << y;
    }
    // The samples above look only at edges. Counting a whole row also catches a dark gap inside
    // the picture or a stray white pixel in the side bars.
    int lit = 0;
    for (int x = 0; x < 1920; ++x)
        lit += s.at(x, 300) == 0xFFFFFFu;
    EXPECT_EQ(lit, 1440);
}

// No display at all: SDL's offscreen driver still presents, and the
// renderer's read-back holds the bars.
TEST(HeadlessPresent, OffscreenDriverPresentsTheBars)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_video_vsync = 0;
    frame_test::setup_bars();
    open_window("tarnwheel-offscreen", 640, 480);
    for (int i = 0; i < 2; ++i)
        sdl_vblank_present();
    // Read back before the next present replaces the target.
    present_step();
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_sdl_render_read_rgb24(sdl_renderer, &rgb, &w, &h), 0) << host_sdl_last_error();
    Shot s;
    s.w = w;
    s.h = h;
    // Packs the three bytes of each pixel into 0xRRGGBB, the form expect_bars compares with kBars.
    // The read-back buffer belongs to the caller, who releases it with free.
    for (int i = 0; i < w * h; ++i)
        s.rgb.push_back((uint32_t)rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    std::free(rgb);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    expect_bars(s, 0, 0);
    close_window();
}

// A 4:3 picture shorter than 240 lines keeps its 2x height and sits in the
// middle of the 640x480 target, black above and below: read back by pixels,
// each target row the source row it shows (nearest sampling, 2x exactly).
TEST(HeadlessPresent, ShortPictureSitsCentredBetweenBlackBands)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_video_vsync = 0;
    g_video_aa = false;
    frame_test::setup_bars();
    open_window("tarnwheel-short", 640, 480);
    // Every source row its own colour, none black.
    auto row_colour = [](int y) { return 0x204000u | (uint32_t)(y + 10) << 16 | (uint32_t)(y * 3 % 200 + 40); };
    struct Case {
        int lines;
        int top;  // first target row of the picture
    };
    // top is (480 - 2 x lines) / 2, that is 240 - lines: 200 lines give 40, 239 give 1. The odd
    // counts and the single line check that centring is exact to the pixel and that a tiny picture
    // does not vanish.
    const Case cases[] = {{200, 40}, {224, 16}, {239, 1}, {1, 239}, {120, 120}};
    for (const Case& c : cases) {
        // Writes the source rows straight into the presenter's pixel buffer, packed 320 to a row,
        // so the bars in VRAM play no part in what is compared.
        for (int y = 0; y < c.lines; ++y)
            for (int x = 0; x < 320; ++x)
                sdl_pixel_buf[(size_t)y * 320 + x] = 0xFF000000u | row_colour(y);
        software_present_frame(320, c.lines, true, (uint32_t)c.lines, false);
        uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_sdl_render_read_rgb24(sdl_renderer, &rgb, &w, &h), 0) << host_sdl_last_error();
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        int bad = 0;
        for (int y = 0; y < 480; ++y) {
            // For 200 lines the picture covers target rows 40 to 439. Rows 40 and 41 both map to
            // source row 0 and row 42 to source row 1; row 39 and row 440 must be black.
            const bool inside = y >= c.top && y < c.top + 2 * c.lines;
            const uint32_t want = inside ? row_colour((y - c.top) / 2) : 0u;
            // A source row has one colour across, so two neighbouring columns at the left edge,
            // the centre and the right edge are enough to show a side bar or a seam.
            for (int x : {0, 1, 319, 320, 638, 639}) {
                const uint8_t* p = rgb + 3 * ((size_t)y * w + x);
                const uint32_t got = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
                if (got != want && bad++ < 5)
                    ADD_FAILURE() << c.lines << " lines: pixel (" << x << "," << y << ") is " << std::hex << got
                                  << ", want " << want;
            }
        }
        EXPECT_EQ(bad, 0) << c.lines << " lines";
        std::free(rgb);
    }
    close_window();
}

// Like XWindow it runs a private X server, but SDL is started in SetUp and the tests create a bare
// window without a presenter, since only the icon property is read.
class IconOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb_ = std::make_unique<frame_test::Xvfb>("640x480x24");
        if (xvfb_->display().empty())
            GTEST_SKIP() << "Xvfb could not start";
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    }
    void TearDown() override
    {
        host_sdl_destroy_window(window_);
        // SetUp skips before starting SDL when the server has no display, and TearDown runs after
        // a skip too. This condition keeps the quit paired with the init.
        if (xvfb_ && !xvfb_->display().empty())
            host_sdl_quit();
        xvfb_.reset();
    }
    std::string icon_property(const char* title)
    {
        // Pending window events are handled first, before a separate process asks the server about
        // the window. In the command below, 32c prints each 32-bit item as an unsigned decimal,
        // and 2>&1 puts xprop's own errors into the string that a failed check prints.
        host_sdl_drain_events();
        // Plain numbers instead of xprop's picture of the icon.
        return run("timeout 20 xprop -display " + xvfb_->display() + " -name '" + title +
                   "' -f _NET_WM_ICON 32c ' = $0+' _NET_WM_ICON 2>&1");
    }
    std::unique_ptr<frame_test::Xvfb> xvfb_;
    HostSdlWindow* window_ = nullptr;
};

TEST_F(IconOnX, ShippedIconReachesTheWindow)
{
    window_ = psx_sdl_create_window("icon-ok", 0, 0, 64, 64, 0);
    ASSERT_NE(window_, nullptr);
    psx_apply_window_icon(window_, nullptr);
    // The icon is 4 x 2, and its first four pixels are opaque red (0xFFFF0000 = 4294901760),
    // green, blue and half-transparent white (0x80FFFFFF = 2164260863). Alpha must therefore
    // survive, and red and blue must not be swapped.
    const std::string prop = icon_property("icon-ok");
    // _NET_WM_ICON is width, height, then ARGB words.
    EXPECT_NE(prop.find("4, 2, 4294901760, 4278255360, 4278190335, 2164260863"), std::string::npos) << prop;
}

TEST_F(IconOnX, BadFilesLeaveTheDefaultIcon)
{
    TempDir t;
    touch(t.root / "empty.png", "");
    touch(t.root / "broken.png", "\x89PNG not really");
    // A FIFO under the icon's name has no writer: reading it must not wait.
    ASSERT_EQ(mkfifo((t.root / "fifo.png").c_str(), 0600), 0);
    window_ = psx_sdl_create_window("icon-bad", 0, 0, 64, 64, 0);
    ASSERT_NE(window_, nullptr);
    // Each kind of unusable file must report -1 by itself. They share one window, so the property
    // check at the end covers all of these attempts together.
    for (const char* name : {"empty.png", "broken.png", "missing.png", "fifo.png"})
        EXPECT_EQ(psx_apply_window_icon_file(window_, (t.root / name).c_str()), -1) << name;
    EXPECT_EQ(psx_apply_window_icon_file(nullptr, (t.root / "broken.png").c_str()), -1);
    // A header that claims more than an icon's size is refused before decoding.
    {
        std::string png("\x89PNG\r\n\x1a\n", 8);
        // A complete IHDR chunk: data length 13, the type, width and height 0x1F40 = 8000, depth
        // 8, colour type 6 (RGBA), then three zero method bytes.
        const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x1F, 0x40, 0, 0, 0x1F, 0x40, 8, 6, 0, 0, 0};
        png.append((const char*)ihdr, sizeof ihdr);
        // A PNG checksum covers the type and the data but not the length, so it starts 4 bytes in
        // and spans 17 of the 21 bytes. It is stored high byte first. With a correct sum the
        // header itself is valid, leaving the size as the ground for refusal.
        const uLong crc = crc32(0, ihdr + 4, sizeof ihdr - 4);
        for (int s = 24; s >= 0; s -= 8)
            png.push_back((char)((crc >> s) & 0xFF));
        touch(t.root / "huge.png", png);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_apply_window_icon_file(window_, (t.root / "huge.png").c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // The file ends after its header and could fail for lack of pixels as well. Matching the
        // message proves that the size limit was what stopped it.
        EXPECT_NE(err.find("huge.png is 8000x8000 pixels, over the limit of 1024x1024"), std::string::npos) << err;
    }
    psx_apply_window_icon(nullptr, nullptr);
    // xprop reports a property that was never set as not found, so this shows that no failed
    // attempt left a partial icon on the window.
    const std::string prop = icon_property("icon-bad");
    EXPECT_NE(prop.find("not found"), std::string::npos) << prop;
}

}  // namespace

namespace {

// At file scope because the clock and panel callbacks are lambdas without captures. s_panel must
// not be resized while the panels are registered, since the callback hands out a pointer to its
// data.
uint32_t s_osd_now;
std::vector<uint32_t> s_panel;

// The overlays over a picture at twice the base size (1280 x 960 logical):
// each image scaled 2x by whole pixels at its place, drawn in order (text,
// volume bar, rewind panel), the picture untouched around them.
TEST(HeadlessPresent, OverlaysScaleWithTheWindowOverThePicture)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_video_vsync = 0;
    g_video_aa = false;
    // Scale 2 makes the logical size equal to the 1280 x 960 window, so there is no letterbox and
    // every logical pixel is one window pixel.
    g_video_scale = 2;
    // The clock stands still for the whole test. The message and the volume bar cannot age between
    // the present and the later calls that fetch their images for comparison.
    s_osd_now = 5000;
    host_osd_set_clock([] { return s_osd_now; });
    host_osd_reset();
    s_panel.assign(640 * 176, 0);
    // Multiplying by a large odd constant with 32-bit wraparound makes neighbouring pixels unlike
    // each other: i = 1 gives 0xFF9E3779 after i = 0 gives 0xFF000000. A panel that is shifted by
    // a pixel or smoothed while scaling then fails to match.
    for (int i = 0; i < 640 * 176; ++i)
        s_panel[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8 & 0xFFFFFFu);
    HostOsdPanels panels{};
    // The panel is lent, not copied, by this callback. With slide at 1 the test expects the whole
    // panel in view, resting on the bottom edge.
    panels.rewind_image = [](const uint32_t** px, int* w, int* h, float* slide) {
        *px = s_panel.data();
        *w = 640;
        *h = 176;
        *slide = 1.0f;
        return 1;
    };
    host_osd_set_panels(&panels);
    testing::internal::CaptureStderr();
    host_osd_push("Loaded slot 4", 0);
    testing::internal::GetCapturedStderr();
    host_osd_show_volume(40, 0);

    frame_test::setup_bars();
    open_window("tarnwheel-overlays", 1280, 960);
    const uint32_t picture = 0x3060A0u;
    for (int i = 0; i < 640 * 480; ++i)
        sdl_pixel_buf[i] = 0xFF000000u | picture;
    software_present_frame(640, 480, true, 240, false);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_sdl_render_read_rgb24(sdl_renderer, &rgb, &w, &h), 0) << host_sdl_last_error();
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 960);

    // Builds the expected frame independently: the flat picture everywhere, then the overlays in
    // drawing order, so a later one covers an earlier one where they meet.
    std::vector<uint32_t> want((size_t)w * h, picture);
    // Repeats each image pixel as a 2 x 2 block and clips at the right and bottom edges. Alpha is
    // masked off rather than blended, so an overlay replaces the picture over its full rectangle.
    auto paint = [&](const uint32_t* px, int iw, int ih, int x0, int y0) {
        for (int y = 0; y < ih * 2; ++y)
            for (int x = 0; x < iw * 2; ++x)
                if (x0 + x < w && y0 + y < h)
                    want[(size_t)(y0 + y) * w + x0 + x] = px[(y / 2) * iw + x / 2] & 0xFFFFFFu;
    };
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    ASSERT_TRUE(host_osd_image(&px, &iw, &ih));
    ASSERT_EQ(ih, 24);
    paint(px, iw, ih, 16, 16);
    ASSERT_TRUE(host_osd_volume_image(&px, &iw, &ih));
    // The bar starts at x = 1280 - 64 - 16 = 1200. The rewind panel below is 176 x 2 = 352 high,
    // starts at y = 608 and spans the full width, 640 x 2.
    paint(px, iw, ih, 1280 - 64 - 16, 240);
    paint(s_panel.data(), 640, 176, 0, 960 - 352);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb + 3 * ((size_t)y * w + x);
            const uint32_t got = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
            if (got != want[(size_t)y * w + x] && bad++ < 5)
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << got << ", want "
                              << want[(size_t)y * w + x];
        }
    EXPECT_EQ(bad, 0);
    std::free(rgb);
    EXPECT_EQ(host_osd_needs_present(), 1) << "the message and the bar still show";
    close_window();
    // The overlay state outlives this test. The callbacks, the messages and the scale are all put
    // back so that later tests in the process start without them.
    host_osd_set_panels(nullptr);
    host_osd_set_clock(nullptr);
    host_osd_reset();
    g_video_scale = 1;
}

}  // namespace

namespace {

// A window grab read by ImageMagick (xwd's dump converted to a binary PPM),
// a reader of the X server's pixels we did not write.
bool magick_grab(const std::string& display, const std::string& title, Shot* out, std::string* err)
{
    // The shell returns the status of the last command in a pipe, so pclose reports on convert. A
    // failed xwd shows up as convert being given no usable input.
    const std::string cmd = "timeout 20 xwd -silent -display " + display + " -name '" + title +
                            "' | timeout 20 convert xwd:- ppm:-";
    std::string data;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            data.append(buf, n);
        if (pclose(p) != 0) {
            *err = "xwd | convert failed";
            return false;
        }
    }
    // P6, then width, height and depth, each after white space or comments.
    size_t pos = 2;
    long fields[3] = {};
    // The header is parsed before the P6 mark is checked. Each read is bounded by the data's size,
    // so empty or cut-off output passes through here and is refused below.
    for (long& f : fields) {
        for (;;) {
            while (pos < data.size() && std::isspace((unsigned char)data[pos]))
                ++pos;
            // A comment moves pos to its newline and the loop goes round again, since more white
            // space or another comment may follow before the number.
            if (pos < data.size() && data[pos] == '#')
                pos = data.find('\n', pos);
            else
                break;
        }
        size_t end = pos;
        while (end < data.size() && std::isdigit((unsigned char)data[end]))
            ++end;
        // A missing number becomes -1, which the check below rejects for the width, the height and
        // the depth alike.
        f = end > pos ? std::strtol(data.substr(pos, end - pos).c_str(), nullptr, 10) : -1;
        pos = end;
    }
    const long w = fields[0], h = fields[1];
    // A depth of 255 means one byte per channel. Exactly one white-space byte separates the header
    // from the pixels, hence pos + 1; a 640 x 480 grab needs 921600 bytes after it.
    if (data.compare(0, 2, "P6") != 0 || fields[2] != 255 || w <= 0 || h <= 0 ||
        data.size() < pos + 1 + (size_t)(w * h * 3)) {
        *err = "not a PPM of the window: " + data.substr(0, 40);
        return false;
    }
    const uint8_t* px = reinterpret_cast<const uint8_t*>(data.data()) + pos + 1;
    out->w = (int)w;
    out->h = (int)h;
    out->rgb.resize((size_t)(w * h));
    for (size_t i = 0; i < out->rgb.size(); ++i)
        out->rgb[i] = (uint32_t)px[3 * i] << 16 | px[3 * i + 1] << 8 | px[3 * i + 2];
    return true;
}

// The starting values are inside out, so the first lit pixel sets all four edges through min and
// max. With nothing lit the box stays far from any expected one and near() fails.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive-exclusive
};

Box lit_box(const Shot& s)
{
    Box b;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            if (s.at(x, y) == 0xFFFFFFu) {
                // Only pure white counts as lit. The far edges take x + 1 and y + 1: a single
                // pixel at (5, 7) gives [5,7)-[6,8).
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

// The picture's rectangle in the window as the software presenter's
// geometry puts it: a logical size of num x 480 x scale / den by 480 x
// scale letterboxed into the window (scaled by the smaller ratio, centred),
// and in it the 4:3 rectangle (pin_43) or the full logical width, a
// picture shorter than 240 lines shrunk in proportion about the middle.
Box expected_box(int scale, int num, int den, bool pin, int present_h, int win_w, int win_h)
{
    // Whole-number division, so 16:9 at scale 1 is 16 x 480 / 9 = 853 wide. A pinned picture in it
    // is 640 wide and starts at (853 - 640) / 2 = 106.
    const int lw = num * 480 * scale / den, lh = 480 * scale;
    int dx = 0, dy = 0, dw = pin ? 640 * scale : lw, dh = lh;
    dx = (lw - dw) / 2;
    if (pin && present_h > 0 && present_h < 240) {
        // 224 lines give 480 x 224 / 240 = 448 rows with 16 above them. The floor of 1 keeps a
        // very short picture from shrinking to nothing.
        const int content = std::max(1, dh * present_h / 240);
        dy = (dh - content) / 2;
        dh = content;
    }
    // 640 x 480 in a 1280 x 1024 window has ratios 2 and 2.13, so s = 2 and the 960-high view
    // starts at y = 32. A pinned 200-line picture, rows 40 to 440 of the logical size, then lands
    // at 112 to 912.
    const double sx = (double)win_w / lw, sy = (double)win_h / lh, s = std::min(sx, sy);
    // The side with the smaller ratio takes the window's own size instead of a product, which
    // could truncate to one pixel short.
    const int vw = sx <= sy ? win_w : (int)(lw * s), vh = sx <= sy ? (int)(lh * s) : win_h;
    const int vx = (win_w - vw) / 2, vy = (win_h - vh) / 2;
    Box b;
    b.x0 = vx + (int)std::lround(dx * s);
    b.y0 = vy + (int)std::lround(dy * s);
    b.x1 = vx + (int)std::lround((dx + dw) * s);
    b.y1 = vy + (int)std::lround((dy + dh) * s);
    return b;
}

// Each edge may be off by one pixel, because the presenter and expected_box may round a fractional
// scale differently.
bool near(const Box& a, const Box& b)
{
    return std::abs(a.x0 - b.x0) <= 1 && std::abs(a.y0 - b.y0) <= 1 && std::abs(a.x1 - b.x1) <= 1 &&
           std::abs(a.y1 - b.y1) <= 1;
}

std::string text(const Box& b)
{
    return "[" + std::to_string(b.x0) + "," + std::to_string(b.y0) + ")-[" + std::to_string(b.x1) + "," +
           std::to_string(b.y1) + ")";
}

// The virtual screen is larger than every window in the tables below, the widest being 2560 and
// the tallest 1200. TearDown restores the scale, aspect and adaptive switch even when a test stops
// halfway.
class XGeometry : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb_ = std::make_unique<frame_test::Xvfb>("2600x1400x24");
        if (xvfb_->display().empty())
            GTEST_SKIP() << "Xvfb could not start";
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        g_video_vsync = 0;
        g_video_aa = false;
    }
    void TearDown() override
    {
        if (sdl_window)
            close_window();
        g_video_scale = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_adaptive_view = false;
        xvfb_.reset();
    }
    // Presents a white picture of present_h lines until the grab shows the
    // box or five tries have passed; the box seen.
    Box present_white(const std::string& title, bool pin, int present_h, const Box& want)
    {
        Box got;
        // Stops as soon as the grab matches; otherwise the last box seen goes back to the caller,
        // whose check then reports where the picture really was.
        for (int attempt = 0; attempt < 5; ++attempt) {
            for (int i = 0; i < 320 * present_h; ++i)
                sdl_pixel_buf[i] = 0xFFFFFFFFu;
            software_present_frame(320, present_h, pin, (uint32_t)present_h, false);
            Shot s;
            std::string err;
            if (!magick_grab(xvfb_->display(), title, &s, &err)) {
                ADD_FAILURE() << err;
                return got;
            }
            got = lit_box(s);
            if (near(got, want))
                break;
        }
        return got;
    }
    std::unique_ptr<frame_test::Xvfb> xvfb_;
};

TEST_F(XGeometry, LetterboxOfATableOfDisplayModes)
{
    struct Mode {
        int scale, num, den;
        bool pin;
        int present_h, win_w, win_h;
    };
    // Shrinking for few lines applies to pinned modes only. The unpinned 239-line mode keeps its
    // full height: 1280 x 960 in 1000 x 1000 scales by 0.78125 to 750 rows starting at y = 125.
    const Mode modes[] = {
        {1, 4, 3, true, 240, 640, 480},   {2, 4, 3, true, 240, 1280, 960},  {1, 16, 9, true, 240, 853, 480},
        {1, 16, 9, false, 240, 853, 480}, {1, 4, 3, true, 224, 640, 480},   {1, 4, 3, true, 200, 1280, 1024},
        {2, 16, 9, true, 224, 1920, 1080}, {1, 4, 3, true, 1, 800, 600},    {2, 4, 3, false, 239, 1000, 1000},
        {3, 21, 9, true, 240, 2520, 1080}, {3, 21, 9, false, 160, 2520, 1200},
    };
    int i = 0;
    for (const Mode& m : modes) {
        // xwd finds the window by its title, so each mode gets a title of its own and a grab
        // cannot pick up an earlier one.
        const std::string title = "tarnwheel-geometry-" + std::to_string(i++);
        g_video_scale = m.scale;
        g_video_aspect_num = m.num;
        g_video_aspect_den = m.den;
        open_window(title.c_str(), m.win_w, m.win_h);
        // present_white writes 320 x present_h pixels directly into this buffer, and no mode in
        // the table has more than 240 lines.
        ASSERT_GE(sdl_pixel_buf_capacity, (size_t)320 * 240);
        const Box want = expected_box(m.scale, m.num, m.den, m.pin, m.present_h, m.win_w, m.win_h);
        const Box got = present_white(title, m.pin, m.present_h, want);
        EXPECT_TRUE(near(got, want)) << title << ": " << m.scale << "x " << m.num << ":" << m.den
                                     << (m.pin ? " pinned" : " full") << " " << m.present_h << " lines in "
                                     << m.win_w << "x" << m.win_h << ": picture at " << text(got) << ", want "
                                     << text(want);
        close_window();
    }
}

TEST_F(XGeometry, AdaptiveAspectFollowsTheWindowUpToSixteenByNine)
{
    struct Case {
        int win_w, win_h, num, den;
    };
    // The result stays between 4:3 and 16:9: 2560 x 1080 is held at 16:9 and the square window at
    // 4:3, while 1600 x 1000 reduces to 8:5, a logical width of 768. 1281 x 960 would reduce to
    // 427:320 but is taken as 4:3.
    const Case cases[] = {{1920, 1080, 16, 9}, {2560, 1080, 16, 9}, {1600, 1000, 8, 5},
                          {1440, 1080, 4, 3},  {1281, 960, 4, 3},   {1000, 1000, 4, 3}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string title = "tarnwheel-adaptive-" + std::to_string(i++);
        g_video_scale = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        open_window(title.c_str(), c.win_w, c.win_h);
        // Switched on once the window exists, since the aspect is worked out from its shape, and
        // off again before closing so the next case opens at a fixed 4:3.
        g_ws_adaptive_view = true;
        update_adaptive_widescreen();
        EXPECT_EQ(g_video_aspect_num, c.num) << title;
        EXPECT_EQ(g_video_aspect_den, c.den) << title;
        EXPECT_EQ(g_logical_w, c.num * 480 / c.den) << title;
        // The same window is checked with the picture filling the logical width and with it pinned
        // to 4:3. The two boxes differ only where the aspect is wider than 4:3.
        for (bool pin : {false, true}) {
            const Box want = expected_box(1, c.num, c.den, pin, 240, c.win_w, c.win_h);
            const Box got = present_white(title, pin, 240, want);
            EXPECT_TRUE(near(got, want)) << title << (pin ? " pinned" : " full") << ": " << text(got) << ", want "
                                         << text(want);
        }
        g_ws_adaptive_view = false;
        close_window();
    }
}

}  // namespace
