// Screenshots of the OpenGL window. Built twice: plain (single shots) and
// with SHOT_BURST set, where PSX_PRESENT_SHOT_BURST is set before the
// first swap. Every PNG is decoded here with zlib, independently of the
// writer, and compared with the colours that were presented.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl_fixture.h"
#include "host/present_shot.h"
#include "startup/player_switches.h"
#include "startup/video_scale.h"
#include "test_support.h"

namespace {

#define NEED_GL(w)                                                                                                \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;                                                            \
    gl_test::GlWindow w(1);                                                                                       \
    if (!w.ok)                                                                                                    \
        GTEST_SKIP() << "no GL context: " << w.out;

struct Png {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;  // top row first
    std::string error;
};

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

Png read_png(const std::string& path)
{
    Png out;
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8 || std::memcmp(b.data(), sig, 8)) {
        out.error = "no PNG signature";
        return out;
    }
    std::vector<uint8_t> z;
    bool end = false;
    for (size_t at = 8; at + 12 <= b.size() && !end;) {
        const uint32_t len = be32(&b[at]);
        if (at + 12 + len > b.size())
            break;
        const uint8_t* type = &b[at + 4];
        const uint8_t* data = &b[at + 8];
        if (crc32(crc32(0, type, 4), data, len) != be32(data + len)) {
            out.error = "bad chunk CRC";
            return out;
        }
        if (!std::memcmp(type, "IHDR", 4)) {
            out.w = be32(data);
            out.h = be32(data + 4);
            if (data[8] != 8 || data[9] != 2) {
                out.error = "not 8-bit RGB";
                return out;
            }
        } else if (!std::memcmp(type, "IDAT", 4)) {
            z.insert(z.end(), data, data + len);
        } else if (!std::memcmp(type, "IEND", 4)) {
            end = true;
        }
        at += 12 + len;
    }
    if (!end) {
        out.error = "no IEND";
        return out;
    }
    const size_t stride = (size_t)out.w * 3 + 1;
    std::vector<uint8_t> raw(stride * out.h);
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, z.data(), z.size()) != Z_OK || n != raw.size()) {
        out.error = "image data does not inflate to its size";
        return out;
    }
    out.rgb.resize((size_t)out.w * 3 * out.h);
    for (uint32_t y = 0; y < out.h; ++y) {
        if (raw[y * stride] != 0) {
            out.error = "filtered row";
            return out;
        }
        std::memcpy(&out.rgb[(size_t)y * out.w * 3], &raw[y * stride + 1], (size_t)out.w * 3);
    }
    return out;
}

std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string make_folder(const char* tag)
{
    char tmpl[128];
    std::snprintf(tmpl, sizeof tmpl, "/tmp/gl_shot_%s_XXXXXX", tag);
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

void remove_folder(const std::string& dir)
{
    for (const std::string& n : listing(dir))
        std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

// The 64x48 display area filled with one colour, presented 4:3.
void present_colour(uint16_t c)
{
    gr_fill_rect(0, 0, 64, 48, c);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
}

// The pixel at the window's centre in a decoded shot.
std::vector<int> centre(const Png& p)
{
    const size_t at = ((size_t)(p.h / 2) * p.w + p.w / 2) * 3;
    return {p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
}

struct Session {
    std::string dir;
    explicit Session(const char* tag) : dir(make_folder(tag))
    {
        // Outlives the window: its teardown reads the GPU picture back into it.
        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, 0);
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        present_shot_set_folder(dir.c_str());
        present_shot_set_available(1);
    }
    ~Session()
    {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        remove_folder(dir);
    }
};

#ifndef SHOT_BURST

// No cadence owner (as under Xvfb): an unchanged picture is not drawn
// again, unless a screenshot waits for the finished window.
TEST(GlScreenshot, PendingRequestIsServedOnAStaticPictureAndWrittenWhole)
{
    NEED_GL(w);
    Session s("single");
    ASSERT_FALSE(s.dir.empty());
    present_colour(0x001F);
    uint64_t swapped0 = 0, skipped0 = 0, swapped1 = 0, skipped1 = 0;
    gl_renderer_present_counts(&swapped0, &skipped0);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    gl_renderer_present_counts(&swapped1, &skipped1);
    ASSERT_EQ(skipped1, skipped0 + 1) << "the unchanged picture is skipped without a request";

    const uint64_t ticket = present_shot_request("red.png");
    ASSERT_NE(ticket, 0u);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    int ok = -1;
    ASSERT_EQ(present_shot_wait(ticket, 30000, &ok), 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(listing(s.dir), std::vector<std::string>{"red.png"}) << "no temporary file stays behind";
    const Png p = read_png(s.dir + "/red.png");
    ASSERT_EQ(p.error, "");
    int ww = 0, wh = 0;
    psx_sdl_gl_get_drawable_size(w.win, &ww, &wh);
    EXPECT_EQ(p.w, (uint32_t)ww);
    EXPECT_EQ(p.h, (uint32_t)wh);
    EXPECT_EQ(centre(p), (std::vector<int>{255, 0, 0}));
    // Letterboxed 4:3 in a wider window: the left edge is black.
    if ((int64_t)ww * 3 > (int64_t)wh * 4 + 8) {
        const size_t row = (size_t)(p.h / 2) * p.w * 3;
        EXPECT_EQ((std::vector<int>{p.rgb[row], p.rgb[row + 1], p.rgb[row + 2]}), (std::vector<int>{0, 0, 0}));
    }

    // A name that exists is replaced whole, through the temporary name.
    const uint64_t again = present_shot_request("red.png");
    present_colour(0x7C00);
    ASSERT_EQ(present_shot_wait(again, 30000, &ok), 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(listing(s.dir), std::vector<std::string>{"red.png"});
    EXPECT_EQ(centre(read_png(s.dir + "/red.png")), (std::vector<int>{0, 0, 255}));
}

// A movie frame drawn smoothly takes the movie filter of the settings, as
// the session hands it over at start: "nearest" keeps the stripes of a
// one-pixel black and white pattern two-valued, "bilinear" and "bicubic"
// blend them ("sharp" keeps whole texels sharp at this magnification).
TEST(GlScreenshot, MovieFramesTakeTheMovieFilterOfTheSettings)
{
    NEED_GL(w);
    Session s("fmv_filter");
    ASSERT_FALSE(s.dir.empty());
    setenv("PSX_FMV_HD_DIR", "0", 1);
    std::vector<uint32_t> stripes(16 * 12);
    for (size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = (i % 2) ? 0xFFFFFFFFu : 0xFF000000u;
    const int saved = g_video_fmv_filter;
    struct Case {
        int filter, linear;
        bool blended;
    } cases[] = {{0, 1, false}, {1, 1, true}, {3, 1, true}, {1, 0, false}};
    int n = 0;
    for (const Case& c : cases) {
        g_video_fmv_filter = c.filter;
        session_renderer_options();
        const std::string name = "fmv" + std::to_string(n++) + ".png";
        const uint64_t ticket = present_shot_request(name.c_str());
        ASSERT_NE(ticket, 0u);
        gl_renderer_note_present_depth24(1);
        gl_renderer_present(stripes.data(), 16, 12, c.linear, 1, 0, 1000 * n, n, 1, 1, 0, 0, (uint32_t)n);
        int ok = -1;
        ASSERT_EQ(present_shot_wait(ticket, 30000, &ok), 1);
        ASSERT_EQ(ok, 1);
        const Png p = read_png(s.dir + "/" + name);
        ASSERT_EQ(p.error, "");
        // The middle row inside the 4:3 picture: values other than 0 and 255.
        int between = 0, samples = 0;
        const size_t row = (size_t)(p.h / 2) * p.w * 3;
        for (uint32_t x = p.w / 2 - p.w / 8; x < p.w / 2 + p.w / 8; ++x, ++samples) {
            const int v = p.rgb[row + x * 3 + 1];
            between += v > 8 && v < 247;
        }
        ASSERT_GT(samples, 8);
        if (c.blended)
            EXPECT_GT(between, samples / 4) << "filter " << c.filter;
        else
            EXPECT_EQ(between, 0) << "filter " << c.filter << " linear " << c.linear;
    }
    gl_renderer_note_present_depth24(0);
    g_video_fmv_filter = saved;
    session_renderer_options();
    unsetenv("PSX_FMV_HD_DIR");
}

// A name leading outside the folder never reaches the presenter; one that
// passes through a symbolic link is refused there and answered with 0.
TEST(GlScreenshot, NamesStayInsideTheScreenshotFolder)
{
    NEED_GL(w);
    Session s("confine");
    ASSERT_FALSE(s.dir.empty());
    EXPECT_EQ(present_shot_request("../escape.png"), 0u);
    EXPECT_EQ(present_shot_request("/tmp/escape.png"), 0u);
    const std::string outside = make_folder("outside");
    ASSERT_EQ(symlink(outside.c_str(), (s.dir + "/link").c_str()), 0);
    const uint64_t t = present_shot_request("link/x.png");
    ASSERT_NE(t, 0u);
    testing::internal::CaptureStdout();
    present_colour(0x03E0);
    const std::string said = testing::internal::GetCapturedStdout();
    int ok = -1;
    ASSERT_EQ(present_shot_wait(t, 30000, &ok), 1);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(said.find("screenshot refused"), std::string::npos) << said;
    EXPECT_TRUE(listing(outside).empty());
    std::remove((s.dir + "/link").c_str());
    remove_folder(outside);
}

// With the render thread drawing and the present thread swapping, the shot
// is read from the frame the render thread drew (the present thread's
// slot), on an unchanged picture too.
TEST(GlScreenshot, RenderAndPresentThreadsServeTheShotFromTheDrawnFrame)
{
    NEED_GL(w);
    Session s("threads");
    ASSERT_FALSE(s.dir.empty());
    gl_renderer_set_swap_interval(0);
    (void)gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const int pt = gl_renderer_present_thread_active();
    present_colour(0x03E0);
    gl_renderer_render_thread_frame_boundary();
    const uint64_t t = present_shot_request("green.png");
    ASSERT_NE(t, 0u);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    gl_renderer_render_thread_frame_boundary();
    int ok = -1;
    const int answered = present_shot_wait(t, 30000, &ok);
    gl_renderer_render_thread_stop();
    (void)gl_renderer_set_present_thread(0, 3);
    ASSERT_EQ(answered, 1) << "present thread " << pt;
    EXPECT_EQ(ok, 1);
    const Png p = read_png(s.dir + "/green.png");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(centre(p), (std::vector<int>{0, 255, 0})) << "present thread " << pt;
}

// A player takes screenshot after screenshot: each written shot gives
// back every descriptor, thread and byte it took, and leaves none for a
// child the runtime starts.
TEST(GlScreenshot, ShotAfterShotHoldsNothing)
{
    NEED_GL(w);
    Session s("many");
    ASSERT_FALSE(s.dir.empty());
    auto round = [&](int i) {
        const std::string name = "shot" + std::to_string(i) + ".png";
        const uint64_t t = present_shot_request(name.c_str());
        present_colour(uint16_t(i & 1 ? 0x001F : 0x7C00));
        int ok = -1;
        const bool written = t != 0 && present_shot_wait(t, 30000, &ok) == 1 && ok == 1 &&
                             std::remove((s.dir + "/" + name).c_str()) == 0;
        return written && listing(s.dir).empty();
    };
    EXPECT_EQ(psx_test::repeat_holds_nothing(3, 200, round), "");
}

#else

// Three consecutive swaps kept in memory and written after the last one,
// each frame as it was shown, the request answered once.
TEST(GlScreenshotBurst, ThreeSwapsAreWrittenInOrderAfterTheLast)
{
    NEED_GL(w);
    Session s("burst");
    ASSERT_FALSE(s.dir.empty());
    present_colour(0x0000);
    const uint64_t t = present_shot_request("run");
    ASSERT_NE(t, 0u);
    const uint64_t seq0 = present_shot_seq();
    present_colour(0x001F);
    present_colour(0x03E0);
    EXPECT_EQ(present_shot_seq(), seq0) << "answered before the burst's last swap";
    EXPECT_TRUE(listing(s.dir).empty()) << "written before the burst's last swap";
    // The same picture again: the burst still needs this swap.
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    int ok = -1;
    ASSERT_EQ(present_shot_wait(t, 30000, &ok), 1);
    EXPECT_EQ(ok, 1);
    const std::vector<std::string> want = {"run_00_r_f0.png", "run_01_r_f0.png", "run_02_r_f0.png"};
    ASSERT_EQ(listing(s.dir), want);
    const std::vector<int> colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 255, 0}};
    for (int i = 0; i < 3; ++i) {
        const Png p = read_png(s.dir + "/" + want[i]);
        ASSERT_EQ(p.error, "") << want[i];
        EXPECT_EQ(centre(p), colours[i]) << want[i];
    }
    // The next request starts a new burst.
    const uint64_t t2 = present_shot_request("two");
    for (uint16_t c : {0x7C00, 0x001F, 0x7C00})
        present_colour(c);
    ASSERT_EQ(present_shot_wait(t2, 30000, &ok), 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(centre(read_png(s.dir + "/two_01_r_f0.png")), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(listing(s.dir).size(), 6u);
}

#endif

}  // namespace

#ifdef SHOT_BURST
int main(int argc, char** argv)
{
    // Read at the first swap, so set before any.
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
#endif
