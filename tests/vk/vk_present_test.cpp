// The presenter on lavapipe under Xvfb with the validation layer: the VRAM
// picture letterboxed in a 1920 x 1080 window and grabbed with xwd and
// ImageMagick, the overlays clipped as a numpy model predicts, the
// present thread and its queue lock over 600 presents under
// synchronisation validation, present results acted on, and a device whose
// fences or acquires never finish.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "own_process.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "frame/sw_present.h"
#include "frame/unlocked_pacer.h"
#include "diagnostics/video_telemetry.h"
#include "frame/vk_window_present.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_hooks.h"
#include "vk/vk_internal.h"
#include "vk/vk_osd.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"
#include "vk/vk_sampler.h"
#include "vk_fixture.h"

namespace {
using namespace vkr;
using vk_test::Faults;
using vk_test::VkWindow;

#define NEED_DISPLAY()                                            \
    do {                                                          \
        std::string why;                                          \
        if (!vk_test::display_ready(&why))                        \
            GTEST_SKIP() << "no Xvfb/Vulkan here: " << why;       \
    } while (0)

std::string temp_dir()
{
    char t[] = "/tmp/vk_present_XXXXXX";
    const char* d = mkdtemp(t);
    return d ? d : "";
}

// The window grabbed with xwd and converted to a PPM by ImageMagick.
bool grab_ppm(const std::string& title, const std::string& ppm, std::string* err)
{
    const std::string xwd = ppm + ".xwd";
    const std::string cmd = "timeout 20 xwd -silent -display " + vk_test::display_name() + " -name '" + title +
                            "' -out " + xwd + " && timeout 60 /usr/bin/convert " + xwd + " " + ppm;
    const int rc = std::system(cmd.c_str());
    unlink(xwd.c_str());
    if (rc != 0)
        *err = "xwd/convert failed: " + std::to_string(rc);
    return rc == 0;
}

struct Ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const
    {
        const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
};

// One header number of a PPM, past white space and "#" comments.
bool ppm_token(std::istream& f, std::string* out)
{
    out->clear();
    int c;
    while ((c = f.get()) != EOF) {
        if (c == '#') {
            while ((c = f.get()) != EOF && c != '\n') {
            }
            continue;
        }
        if (!std::isspace(c))
            break;
    }
    while (c != EOF && !std::isspace(c)) {
        out->push_back((char)c);
        c = f.get();
    }
    return !out->empty();
}

bool read_ppm(const std::string& path, Ppm* out)
{
    std::ifstream f(path, std::ios::binary);
    std::string t[4];
    for (auto& s : t)
        if (!ppm_token(f, &s))
            return false;
    out->w = std::atoi(t[1].c_str());
    out->h = std::atoi(t[2].c_str());
    if (t[0] != "P6" || t[3] != "255" || out->w < 1 || out->h < 1) {
        std::fprintf(stderr, "%s: not an 8-bit PPM (%s %s %s %s)\n", path.c_str(), t[0].c_str(), t[1].c_str(),
                     t[2].c_str(), t[3].c_str());
        return false;
    }
    out->rgb.resize((size_t)out->w * out->h * 3);
    return (bool)f.read((char*)out->rgb.data(), (std::streamsize)out->rgb.size());
}

// Overlay images the hooks hand out: solid colours of given sizes.
struct Overlay {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
};
Overlay s_ov[4];
float s_slide = 1.0f;
int s_done;

int ov_image(int slot, const uint32_t** px, int* w, int* h)
{
    const Overlay& o = s_ov[slot & 3];
    if (o.px.empty())
        return 0;
    *px = o.px.data();
    *w = o.w;
    *h = o.h;
    return 1;
}
float ov_slide(void) { return s_slide; }
void ov_done(void) { ++s_done; }

void set_overlay(int slot, int w, int h, uint32_t argb)
{
    s_ov[slot].w = w;
    s_ov[slot].h = h;
    s_ov[slot].px.assign((size_t)w * h, argb);
}

void hooks_on(void)
{
    for (auto& o : s_ov)
        o = Overlay{};
    s_done = 0;
    const VkOsdHooks h = {ov_image, ov_slide, ov_done};
    vk_osd_set_hooks(&h);
}

uint16_t bgr555(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

TEST(VkLetterbox, AspectBoxes)
{
    const struct {
        int sw, sh, aw, ah, x0, y0, x1, y1;
    } cases[] = {{1920, 1080, 4, 3, 240, 0, 1680, 1080},
                 {1024, 1024, 4, 3, 0, 128, 1024, 896},
                 {1920, 1080, 16, 9, 0, 0, 1920, 1080},
                 {640, 480, 0, 5, 0, 0, 640, 480}};
    for (const auto& c : cases) {
        int o[4];
        letterbox(c.sw, c.sh, c.aw, c.ah, o);
        EXPECT_EQ(o[0], c.x0) << c.sw << "x" << c.sh;
        EXPECT_EQ(o[1], c.y0) << c.sw << "x" << c.sh;
        EXPECT_EQ(o[2], c.x1) << c.sw << "x" << c.sh;
        EXPECT_EQ(o[3], c.y1) << c.sw << "x" << c.sh;
    }
}

TEST(VkOsd, ClipStaysInsideOnAllFourSides)
{
    // x, y, w, h on a 100 x 50 image -> source origin, target origin, extent.
    const struct {
        int x, y, w, h, ok, sx, sy, dx, dy, cw, ch;
    } cases[] = {{10, 10, 20, 5, 1, 0, 0, 10, 10, 20, 5},     {-5, 10, 20, 5, 1, 5, 0, 0, 10, 15, 5},
                 {10, -3, 20, 5, 1, 0, 3, 10, 0, 20, 2},      {90, 48, 20, 5, 1, 0, 0, 90, 48, 10, 2},
                 {-10, -10, 200, 100, 1, 10, 10, 0, 0, 100, 50}, {-20, 0, 20, 5, 0, 0, 0, 0, 0, 0, 0},
                 {100, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0},         {0, -5, 5, 5, 0, 0, 0, 0, 0, 0, 0},
                 {2147483600, 0, 100, 5, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        int sx = 0, sy = 0, dx = 0, dy = 0, cw = 0, ch = 0;
        const int ok = vk_osd_clip(c.x, c.y, c.w, c.h, 100, 50, &sx, &sy, &dx, &dy, &cw, &ch);
        ASSERT_EQ(ok, c.ok) << c.x << "," << c.y;
        if (!ok)
            continue;
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
        EXPECT_EQ(cw, c.cw);
        EXPECT_EQ(ch, c.ch);
        EXPECT_LE(dx + cw, 100);
        EXPECT_LE(dy + ch, 50);
        EXPECT_LE(sx + cw, c.w);
        EXPECT_LE(sy + ch, c.h);
    }
    int x, y;
    vk_osd_place(1, 32, 240, 1280, 720, 1.0f, &x, &y);
    EXPECT_EQ(x, 1240);
    EXPECT_EQ(y, 240);
}

TEST(VkPresent, TestPatternLetterboxedIn1920x1080WithMessageAt8x8)
{
    NEED_DISPLAY();
    // Eight vertical bars of 40 native pixels over the 320 x 240 display.
    static uint16_t vram[1024 * 512];
    const int bars[8][3] = {{31, 31, 31}, {31, 31, 0}, {0, 31, 31}, {0, 31, 0},
                            {31, 0, 31}, {31, 0, 0},   {0, 0, 31},  {16, 8, 4}};
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            vram[y * 1024 + x] = x < 320 && y < 240 ? bgr555(bars[x / 40][0], bars[x / 40][1], bars[x / 40][2]) : 0;
    vk_renderer_set_cpu_vram(vram);
    hooks_on();
    set_overlay(0, 64, 16, 0xFFFF00FFu);
    Faults f;
    f.width = 1920;
    f.height = 1080;
    {
        VkWindow w(f, "tarnwheel vk pattern");
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        vk_renderer_set_display_aspect(4, 3);
        ASSERT_EQ(s_sc_extent.width, 1920u);
        ASSERT_EQ(s_sc_extent.height, 1080u);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(s_done, 3);
        vk_gpu_sync_internal();
        const std::string dir = temp_dir(), ppm = dir + "/shot.ppm";
        std::string err;
        ASSERT_TRUE(grab_ppm("tarnwheel vk pattern", ppm, &err)) << err;
        Ppm shot;
        ASSERT_TRUE(read_ppm(ppm, &shot));
        ASSERT_EQ(shot.w, 1920);
        ASSERT_EQ(shot.h, 1080);
        // Black borders, the picture from 240 to 1680 (180 columns a bar).
        for (int y : {100, 540, 1079}) {
            EXPECT_EQ(shot.at(239, y), 0u) << y;
            EXPECT_EQ(shot.at(1680, y), 0u) << y;
            EXPECT_EQ(shot.at(0, y), 0u) << y;
            for (int b = 0; b < 8; ++b) {
                // 5-bit levels widened as the console's DAC does.
                auto dac = [](int k) { return (uint32_t)(k << 3 | k >> 2); };
                const uint32_t want = dac(bars[b][0]) << 16 | dac(bars[b][1]) << 8 | dac(bars[b][2]);
                EXPECT_EQ(shot.at(240 + b * 180 + 2, y), want) << "bar " << b << " row " << y;
                EXPECT_EQ(shot.at(240 + b * 180 + 177, y), want) << "bar " << b << " row " << y;
            }
        }
        // The message: magenta from (8, 8) to (71, 23), black around it.
        EXPECT_EQ(shot.at(8, 8), 0xFF00FFu);
        EXPECT_EQ(shot.at(71, 23), 0xFF00FFu);
        EXPECT_EQ(shot.at(7, 8), 0u);
        EXPECT_EQ(shot.at(8, 7), 0u);
        EXPECT_EQ(shot.at(72, 23), 0u);
        EXPECT_EQ(shot.at(71, 24), 0u);
        unlink(ppm.c_str());
        rmdir(dir.c_str());
    }
    vk_osd_set_hooks(nullptr);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
    EXPECT_EQ(vk_test::unbounded_waits(), 0);
}

TEST(VkPresent, OverlaysAtNegativeAndOverhangingPositionsClipAsTheNumpyModel)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    hooks_on();
    // On 640 x 480: text wider than the window (cut at the right), a volume
    // bar taller than it (y 8, cut at the bottom), a rewind panel taller
    // and wider (y = 480 - 700 < 0, x 0, cut right), a host menu larger on
    // both axes (0, 0).
    set_overlay(0, 700, 20, 0xFF112233u);
    set_overlay(1, 40, 600, 0xFF445566u);
    set_overlay(2, 900, 700, 0xFF778899u);
    set_overlay(3, 800, 520, 0xFFAABBCCu);
    Faults f;
    f.width = 640;
    f.height = 480;
    {
        VkWindow w(f, "tarnwheel vk overlays");
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        const std::string dir = temp_dir();
        const struct {
            float slide;
            bool menu;
        } runs[] = {{1.0f, true}, {0.25f, false}};
        for (const auto& r : runs) {
            s_slide = r.slide;
            if (!r.menu)
                s_ov[3] = Overlay{};
            const float grey[4] = {51 / 255.0f, 51 / 255.0f, 51 / 255.0f, 1.0f};
            ASSERT_EQ(present_clear(grey), 1);
            ASSERT_EQ(present_clear(grey), 1);
            vk_gpu_sync_internal();
            const std::string ppm = dir + "/shot.ppm", spec = dir + "/spec.txt";
            std::string err;
            ASSERT_TRUE(grab_ppm("tarnwheel vk overlays", ppm, &err)) << err;
            {
                std::ofstream s(spec);
                s << "bg 51 51 51\n";
                for (int i = 0; i < 4; ++i)
                    if (!s_ov[i].px.empty())
                        s << "ov " << i << " " << s_ov[i].w << " " << s_ov[i].h << " " << std::hex
                          << (s_ov[i].px[0] & 0xFFFFFFu) << std::dec << " " << r.slide << "\n";
            }
            const std::string cmd = "/usr/bin/python3 " PSX_TEST_SOURCE_DIR "/osd_model.py " + ppm + " " + spec;
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            unlink(ppm.c_str());
            unlink(spec.c_str());
        }
        rmdir(dir.c_str());
    }
    vk_osd_set_hooks(nullptr);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPresent, NoOverlayOrAnotherFormatStillReportsThePresentDone)
{
    NEED_DISPLAY();
    hooks_on();
    Faults f;
    f.narrow_surface = true;  // B8G8R8A8_SRGB and R8G8B8A8_UNORM
    VkWindow w(f);
    ASSERT_EQ(w.ok, 1) << w.out << w.err;
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    ASSERT_EQ(present_clear(grey), 1);
    EXPECT_EQ(s_done, 1);
    set_overlay(0, 16, 16, 0xFFFFFFFFu);
    ASSERT_EQ(present_clear(grey), 1);
    EXPECT_EQ(s_done, 2);
    w.shutdown();
    vk_osd_set_hooks(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPresent, VramPresentAnswersZeroWhenNothingWasPresented)
{
    NEED_DISPLAY();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);  // no renderer
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out << w.err;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 0, 240, 0, 0), 0);  // empty area
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    // A present the driver reports out of date counts as not presented;
    // the next present rebuilds the swapchain and presents.
    const int made = vk_test::swapchains_made();
    vk_test::faults().present_faults = 1;
    vk_test::faults().present_result = VK_ERROR_OUT_OF_DATE_KHR;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(vk_test::swapchains_made(), made + 1);
    w.shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// The swapchain's image count with the threads' switches, in a process of
// its own (each switch is read once per process): the minimum plus one,
// one more for the present thread, three more for the sampler thread, at
// most 8 and at most the surface's maximum.
void image_count_in_own_process(bool present_thread, bool sampler, uint32_t min, uint32_t max, uint32_t want)
{
    if (present_thread || sampler)
        setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    if (sampler) {
        setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
        setenv("PSX_X_VK_FENCE_PACE", "1", 1);
    }
    Faults f;
    f.surface_counts = true;
    f.surface_min_images = min;
    f.surface_max_images = max;
    uint32_t got = 0;
    {
        VkWindow w(f);
        if (!w.ok) {
            std::fprintf(stderr, "no bring-up: %s\n", w.out.c_str());
            std::exit(2);
        }
        got = vk_test::swapchain_ask().min_images;
    }
    if (got != want) {
        std::fprintf(stderr, "asked for %u images, wanted %u\n", got, want);
        std::exit(1);
    }
    std::exit(0);
}

TEST(VkSwapchainDeathTest, ImageCountsWithTheThreads)
{
    NEED_DISPLAY();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        bool present_thread, sampler;
        uint32_t min, max, want;
    } cases[] = {{false, false, 2, 3, 3}, {true, false, 2, 3, 3}, {true, true, 3, 0, 8},
                 {false, false, 3, 0, 4}, {true, false, 3, 0, 5}, {true, true, 2, 6, 6}};
    for (const auto& c : cases)
        EXPECT_EXIT(image_count_in_own_process(c.present_thread, c.sampler, c.min, c.max, c.want),
                    testing::ExitedWithCode(0), "")
            << c.present_thread << c.sampler << " " << c.min << "-" << c.max;
}

// A present the driver reports as a lost surface: the next one rebuilds
// the surface and its swapchain, says so once, and presents go on with
// the new swapchain's framebuffers (the layer would name stale ones).
TEST(VkPresent, LostSurfaceIsRebuiltOnceAndPresentsGoOn)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out << w.err;
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    const int made = vk_test::swapchains_made();
    vk_test::faults().present_faults = 1;
    vk_test::faults().present_result = VK_ERROR_SURFACE_LOST_KHR;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1) << i;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string said = "tarnwheel: vulkan: window surface rebuilt\n";
    const size_t at = out.find(said);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(said, at + 1), std::string::npos) << out;
    EXPECT_EQ(vk_test::swapchains_made(), made + 1);
    EXPECT_EQ(s_surface_lost, 0);
    w.shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPresent, CpuImageFillsItsShareOfTheLetterbox)
{
    NEED_DISPLAY();
    Faults f;
    f.width = 1440;
    f.height = 1080;
    VkWindow w(f, "tarnwheel vk cpu");
    ASSERT_EQ(w.ok, 1) << w.out << w.err;
    // 320 x 224: 1008 lines high from line 36.
    std::vector<uint32_t> img(320 * 224, 0xFF20C040u);
    ASSERT_EQ(vk_renderer_present_cpu(img.data(), 320, 224, 0, 1), 1);
    ASSERT_EQ(vk_renderer_present_cpu(img.data(), 320, 224, 0, 1), 1);
    const std::string dir = temp_dir(), ppm = dir + "/shot.ppm";
    std::string err;
    ASSERT_TRUE(grab_ppm("tarnwheel vk cpu", ppm, &err)) << err;
    Ppm shot;
    ASSERT_TRUE(read_ppm(ppm, &shot));
    ASSERT_EQ(shot.h, 1080);
    EXPECT_EQ(shot.at(720, 35), 0u);
    EXPECT_EQ(shot.at(720, 36), 0x20C040u);
    EXPECT_EQ(shot.at(720, 1043), 0x20C040u);
    EXPECT_EQ(shot.at(720, 1044), 0u);
    unlink(ppm.c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(vk_renderer_present_cpu(nullptr, 320, 224, 0, 1), 0);
    w.shutdown();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPresent, WideTargetWidenedByItsRatioToTheNativeWidth)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    Faults f;
    f.width = 1920;
    f.height = 1080;
    {
        VkWindow w(f, "tarnwheel vk wide");
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        const GpuRenderBackend* b = vk_backend_get();
        EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);  // no wide width
        b->wide_configure(428, 54);
        b->wide_clear(0, 0, 240, 0x001F);
        EXPECT_EQ(vk_renderer_present_wide(64, 0, 240, 0), 0);  // no target at x 64
        ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
        ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
        vk_gpu_sync_internal();
        const std::string dir = temp_dir(), ppm = dir + "/shot.ppm";
        std::string err;
        ASSERT_TRUE(grab_ppm("tarnwheel vk wide", ppm, &err)) << err;
        Ppm shot;
        ASSERT_TRUE(read_ppm(ppm, &shot));
        ASSERT_EQ(shot.w, 1920);
        // 428 : 320 of 4:3 in 1920 x 1080: 1920 x 1076 from row 2.
        EXPECT_EQ(shot.at(960, 1), 0u);
        // Red 31 widened as the console's DAC does: 255.
        EXPECT_EQ(shot.at(960, 2), 0xFF0000u);
        EXPECT_EQ(shot.at(0, 540), 0xFF0000u);
        EXPECT_EQ(shot.at(1919, 1077), 0xFF0000u);
        EXPECT_EQ(shot.at(960, 1078), 0u);
        unlink(ppm.c_str());
        rmdir(dir.c_str());
        b->wide_configure(0, 0);
    }
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A device whose fences (or acquires) never finish: the wait gives up after
// a second, the renderer says it is hung once, and every later present
// answers 0 at once; no wait was made without a time-out.
TEST(VkPresent, HungDeviceTimesOutAndPresentsStop)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    for (const char* what : {"fence", "acquire"}) {
        SCOPED_TRACE(what);
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        vk_gpu_sync_internal();
        if (std::strcmp(what, "fence") == 0)
            vk_test::faults().hang_fences = true;
        else
            vk_test::faults().hang_acquire = true;
        testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        int presented = 0;
        for (int i = 0; i < 4; ++i)
            presented += vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(presented, 0);
        EXPECT_EQ(vk_renderer_hung(), 1);
        EXPECT_LT(s, 10.0);
        EXPECT_NE(out.find("tarnwheel: vulkan: the GPU did not finish the"), std::string::npos) << out;
        EXPECT_EQ(out.find("within 1 s", out.find("within 1 s") + 1), std::string::npos) << "said twice: " << out;
        vk_test::faults().hang_fences = false;
        vk_test::faults().hang_acquire = false;
        w.shutdown();
        EXPECT_EQ(vk_renderer_hung(), 0);  // a new renderer starts afresh
    }
    EXPECT_EQ(vk_test::unbounded_waits(), 0);
    vk_renderer_set_cpu_vram(nullptr);
    vk_test::clear_validation();
}

// A device that stops answering in the middle of a session: the Vulkan
// present gives up after its bounded wait, says so once, and the session
// goes on with the software table and presenter in a plain window of the
// same size (the Vulkan one hidden, kept until the renderer is gone).
int s_sw_presents;
void count_sw_present() { ++s_sw_presents; }

TEST(VkWindowPresent, HungDeviceHandsTheSessionToTheSoftwarePresenter)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    static uint32_t buf[320 * 240];
    vk_renderer_set_cpu_vram(vram);
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        testing::internal::CaptureStdout();
        gr_set_backend(GR_BACKEND_VULKAN);
        sdl_window = w.win;
        g_vk_window_present = true;
        GpuDisplayInfo di{};
        di.width = 320;
        di.height = 240;
        EXPECT_EQ(vk_window_present_frame(&di, buf, 320, 240, 0), 1);
        EXPECT_EQ(vk_window_present_blank(), 1);
        EXPECT_EQ(vk_window_present_hold(), 1);
        vk_gpu_sync_internal();
        vk_test::faults().hang_fences = true;
        const auto t0 = std::chrono::steady_clock::now();
        int presented = 0;
        for (int i = 0; i < 3; ++i)
            presented += vk_window_present_frame(&di, buf, 320, 240, 0);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(presented, 0);
        EXPECT_LT(secs, 10.0);
        EXPECT_EQ(vk_window_fallbacks(), 1);
        EXPECT_FALSE(g_vk_window_present);
        EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
        const std::string line = "tarnwheel: vulkan: the device hung; the software presenter takes the game window\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "said twice: " << out;
        ASSERT_NE(sdl_window, nullptr);
        EXPECT_NE(sdl_window, w.win);
        int ww = 0, wh = 0;
        ASSERT_EQ(host_sdl_window_size(sdl_window, &ww, &wh), 0);
        EXPECT_EQ(ww, 320);
        EXPECT_EQ(wh, 240);
        // The software presenter now shows the frames in the new window.
        s_sw_presents = 0;
        sw_present_set_observer(count_sw_present);
        software_present_blank();
        software_present_hold();
        EXPECT_NE(sdl_renderer, nullptr);
        EXPECT_EQ(s_sw_presents, 2);
        sw_present_set_observer(nullptr);
        sw_present_shutdown();
        host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
        vk_test::faults().hang_fences = false;
        w.shutdown();
        EXPECT_EQ(vk_window_take_hung_window(), w.win);  // destroyed by the fixture
        EXPECT_EQ(vk_window_take_hung_window(), nullptr);
    }
    vk_renderer_set_cpu_vram(nullptr);
    vk_test::clear_validation();
}

// The session hands the unlocked pacer its view of Vulkan: while Vulkan
// presents the window the host refresh reaches the renderer (the present
// lag's floor is counted in its refreshes); otherwise it does not.
TEST(VkWindowPresent, PacerPassesTheHostRefreshWhileVulkanPresents)
{
    session_register_hooks();
    const double refresh = g_host_refresh_hz;
    s_vk_refresh_hz = 0;
    g_host_refresh_hz = 0;
    g_vk_window_present = false;
    g_host_refresh_hz = 75.0;
    (void)unlocked_pacer_wait();
    EXPECT_EQ(s_vk_refresh_hz, 0.0);
    g_vk_window_present = true;
    (void)unlocked_pacer_wait();
    EXPECT_EQ(s_vk_refresh_hz, 75.0);
    g_vk_window_present = false;
    g_host_refresh_hz = 60.0;
    (void)unlocked_pacer_wait();
    EXPECT_EQ(s_vk_refresh_hz, 75.0);
    g_host_refresh_hz = refresh;
    unlocked_pacer_set_vk(nullptr);
}

// The present cadence while Vulkan presents the window: the effective
// swap interval becomes the present mode its swapchains ask for (immediate
// for 0, mailbox otherwise, FIFO when the surface lacks the one wanted) and
// the host refresh reaches the renderer. A software picture takes neither.
TEST(VkWindowPresent, TheCadenceReachesTheVulkanPresenter)
{
    NEED_DISPLAY();
    const int vsync0 = g_video_vsync;
    const double period0 = g_frame_period_ms, refresh0 = g_host_refresh_hz;
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        uint32_t n = 16;
        VkPresentModeKHR offered[16];
        ASSERT_GE(p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &n, offered), 0);
        auto served = [&](VkPresentModeKHR want) {
            for (uint32_t i = 0; i < n; ++i)
                if (offered[i] == want)
                    return want;
            return VK_PRESENT_MODE_FIFO_KHR;
        };
        g_gl_window_present = false;
        g_vk_window_present = true;
        g_frame_period_ms = 1000.0 / 59.94;
        const struct {
            int vsync;
            double refresh;
            int interval;
        } cases[] = {{0, 75.0, 0}, {1, 75.0, 1}, {-1, 60.0, -1}, {1, 30.0, 0}, {1, 144.0, 1}, {2, 120.0, 0}};
        for (const auto& c : cases) {
            g_video_vsync = c.vsync;
            g_host_refresh_hz = c.refresh;
            ASSERT_EQ(present_effective_swap_interval(), c.interval) << c.vsync << " at " << c.refresh;
            apply_present_cadence();
            EXPECT_EQ(s_present_mode_req, c.interval) << c.vsync << " at " << c.refresh;
            EXPECT_EQ(s_vk_refresh_hz, c.refresh) << c.vsync;
            testing::internal::CaptureStdout();
            const int rebuilt = recreate_surface();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(rebuilt, 1);
            EXPECT_EQ(vk_test::swapchain_ask().mode,
                      served(c.interval ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR))
                << c.vsync << " at " << c.refresh;
        }
        // Not presenting through Vulkan: the renderer keeps what it had.
        g_vk_window_present = false;
        g_video_vsync = 1;
        g_host_refresh_hz = 90.0;
        ASSERT_EQ(present_effective_swap_interval(), 1);
        apply_present_cadence();
        EXPECT_EQ(s_present_mode_req, 0);
        EXPECT_EQ(s_vk_refresh_hz, 120.0);
    }
    g_video_vsync = vsync0;
    g_frame_period_ms = period0;
    g_host_refresh_hz = refresh0;
    vk_renderer_set_present_mode(1);
    vk_test::clear_validation();
}

// The thread's present results: a present counts as done only when the
// driver accepted it, and an out-of-date one makes the next present
// rebuild the swapchain.
TEST(VkPresentThread, ResultsAreActedOn)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    char msg[80];
    ASSERT_EQ(vk_renderer_present_thread_live_set(1, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "PSX_X_VK_PRESENT_THREAD ON (was OFF)");
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        testing::internal::CaptureStderr();
        PsxVideoTelemetry t0{}, t{};
        psx_video_telemetry_snapshot(&t0);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        dp_drain();
        // Each queued present reaches the window's telemetry as Vulkan's.
        psx_video_telemetry_snapshot(&t);
        EXPECT_EQ(t.presents - t0.presents, 4u);
        EXPECT_EQ(t.present_errors, t0.present_errors);
        EXPECT_EQ(t.renderer, 3);
        EXPECT_EQ(t.drawable_width, (int)s_sc_extent.width);
        EXPECT_EQ(t.drawable_height, (int)s_sc_extent.height);
        EXPECT_GT(t.drawable_width, 0);
        EXPECT_EQ(dp_running(), 1);
        const uint64_t done = vk_renderer_thread_presents_done();
        EXPECT_EQ(done, 4u);
        const int made = vk_test::swapchains_made();
        vk_test::faults().present_result = VK_ERROR_OUT_OF_DATE_KHR;
        vk_test::faults().present_faults = 1;
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);  // queued
        dp_drain();
        EXPECT_EQ(vk_renderer_thread_presents_done(), done);
        EXPECT_EQ(vk_renderer_thread_presents_failed(), 1u);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        dp_drain();
        EXPECT_EQ(vk_test::swapchains_made(), made + 1);
        EXPECT_EQ(vk_renderer_thread_presents_done(), done + 1);
        // Switched off: presents go inline again.
        ASSERT_EQ(vk_renderer_present_thread_live_set(0, msg, sizeof msg), 0);
        EXPECT_STREQ(msg, "PSX_X_VK_PRESENT_THREAD OFF (was ON)");
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_thread_presents_done(), done + 1);
        psx_video_telemetry_snapshot(&t);
        EXPECT_EQ(t.presents - t0.presents, 7u) << "six queued, one inline";
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[x] PSX_X_VK_PRESENT_THREAD=ON (env; lag auto"), std::string::npos) << err;
        w.shutdown();
    }
    EXPECT_EQ(dp_running(), 0);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// One small frame of drawing: frame i lands in its own cell, so the last
// VRAM holds every frame's work (a lost or overwritten vertex or staging
// buffer shows).
void frame_scene(const GpuRenderBackend* b, int i)
{
    const int x = (i % 40) * 25, y = 256 + (i / 40) * 16;
    b->draw_flat_triangle(x, y, x + 20, y, x, y + 14, (uint16_t)(i * 37 & 0x7FFF));
    b->draw_flat_rect(x + 21, y + 1, 3, 12, (uint16_t)(0x7FFF - i));
    uint16_t row[8];
    for (int k = 0; k < 8; ++k)
        row[k] = (uint16_t)(i * 8 + k);
    b->vram_transfer_in(x, 500 + (i & 7), 8, 1, row);
    // 15-bit texels from the page at (x / 64 * 64, 256): the row just sent.
    b->draw_textured_rect(x + 8, 500 + (i & 7), 8, 1, x % 64, 244 + (i & 7), 0, 0, (uint16_t)(0x110 | (x / 64)));
    b->copy_rect(x, y, x, 400 + (i % 6) * 16, 16, 8);
}

void reset_draw(const GpuRenderBackend* b)
{
    b->set_draw_area(0, 0, 1023, 511);
    b->set_draw_offset(0, 0);
    b->set_mask_bits(0, 0);
    b->set_semi_transparency(0, 0);
    b->set_texture_window(0);
    b->set_color_modulation(128, 128, 128, 0);
    b->set_texture_filter(0);
    if (b->set_dither)  // the Vulkan table has none: it never dithers
        b->set_dither(0);
}

// 600 drawn frames presented through the present thread with deadlines and
// fence pacing, the layer's synchronisation checks on (also built under
// ThreadSanitizer); the VRAM after them equals the software rasteriser's.
TEST(VkPresentThread, SixHundredPresentsCleanUnderSynchronisationValidation)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    NEED_DISPLAY();
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 0);
    setenv("PSX_X_VK_FENCE_PACE", "1", 0);
    static std::vector<uint16_t> sw, vk;
    sw.assign(1024 * 512, 0);
    for (int i = 0; i < 1024 * 512; ++i)
        sw[i] = (uint16_t)(i * 40503u >> 3);
    vk = sw;
    SW_BACKEND.init(sw.data());
    reset_draw(&SW_BACKEND);
    for (int i = 0; i < 600; ++i)
        frame_scene(&SW_BACKEND, i);
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vk.data());
    b->set_scale(1);
    reset_draw(b);
    hooks_on();
    set_overlay(0, 64, 16, 0xFFFFFFFFu);
    Faults f;
    f.sync_validation = true;
    std::vector<uint16_t> out(1024 * 512);
    {
        VkWindow w(f);
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        vk_renderer_set_refresh_hz(60.0);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 600; ++i) {
            frame_scene(b, i);
            vk_renderer_set_present_target(host_sdl_performance_counter());
            ASSERT_EQ(vk_renderer_present_vram(0, 256, 320, 240, i & 1, 0), 1) << i;
        }
        dp_drain();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[x] PSX_X_VK_PRESENT_THREAD=ON (env; lag auto"), std::string::npos) << err;
        EXPECT_NE(err.find("[x] PSX_X_VK_FENCE_PACE=ON (per-frame fences, 1 frame in flight)"), std::string::npos)
            << err;
        EXPECT_EQ(vk_renderer_thread_presents_done(), 600u);
        EXPECT_EQ(vk_renderer_thread_presents_failed(), 0u);
        // The automatic lag rose at once to at least the floor of two
        // refreshes, in whole refreshes.
        EXPECT_GE(s_dp_lag_ms, 33.33);
        EXPECT_NEAR(std::fmod(s_dp_lag_ms + 1e-6, 1000.0 / 60), 0.0, 0.01);
        b->vram_transfer_out(0, 0, 1024, 512, out.data());
        w.shutdown();
    }
    vk_osd_set_hooks(nullptr);
    vk_renderer_set_cpu_vram(nullptr);
    int differ = 0, first = -1;
    for (int i = 0; i < 1024 * 512; ++i)
        if (out[i] != sw[i] && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0) << "first at (" << first % 1024 << "," << first / 1024 << ")";
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
    EXPECT_EQ(vk_test::unbounded_waits(), 0);
}

// The sampler mode wants the present thread and fence pacing from the
// start; without fence pacing it stays off and says what it needs.
TEST(VkSamplerMode, NeedsThePresentThreadAndFencePacing)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    unsetenv("PSX_X_VK_FENCE_PACE");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk_renderer_ut_active(), 0);
    EXPECT_EQ(vk_renderer_ut_active(), 0);  // read once: one line
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[x] PSX_X_VK_UNLOCKED_THREAD=OFF (needs PSX_X_VK_PRESENT_THREAD=1 and PSX_X_VK_FENCE_PACE=1)\n");
}

// On: the settings clamp, the swapchain gets three more images (and one
// for the present thread), and the present thread takes the earliest
// target first: a present with no deadline queued behind two due later is
// issued before them.
TEST(VkSamplerMode, SettingsSwapchainAndSortedPresents)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    NEED_DISPLAY();
    setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    setenv("PSX_X_VK_FENCE_PACE", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD_LAG_MS", "0", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_DIV", "12", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_HZ", "20", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_LEAD_MS", "9", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk_renderer_ut_active(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[x] PSX_X_VK_UNLOCKED_THREAD=ON (sampler thread; grid compositor vblank, div 8, cap 0.0 Hz, lead 8.0 "
              "ms; swapchain +3 images)\n");
    EXPECT_EQ(ut_div(), 8);
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        VkSurfaceCapabilitiesKHR caps{};
        p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
        uint32_t want = caps.minImageCount + 5;
        if (want > 8)
            want = 8;
        if (caps.maxImageCount && want > caps.maxImageCount)
            want = caps.maxImageCount;
        EXPECT_EQ(vk_test::swapchain_ask().min_images, want);
        testing::internal::CaptureStderr();
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);  // starts the thread
        dp_drain();
        const double freq = (double)host_sdl_performance_frequency();
        const uint64_t later = host_sdl_performance_counter() + (uint64_t)(0.4 * freq);
        for (uint64_t t : {later, later + (uint64_t)(0.05 * freq), (uint64_t)0}) {
            vk_renderer_set_present_target(t);
            ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        }
        dp_drain();
        (void)testing::internal::GetCapturedStderr();
        std::vector<uint32_t> acquired, presented;
        vk_test::image_order(&acquired, &presented);
        ASSERT_EQ(acquired.size(), 4u);
        ASSERT_EQ(presented.size(), 4u);
        EXPECT_EQ(presented[1], acquired[3]) << "the present with no deadline goes first";
        EXPECT_EQ(presented[2], acquired[1]);
        EXPECT_EQ(presented[3], acquired[2]);
        w.shutdown();
    }
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// Dumps go only into an existing folder with a name short enough for the
// files made in it, and never more than 480 frames.
TEST(VkSamplerDump, RequestsAreCappedAndNeedAFolder)
{
    const std::string dir = temp_dir();
    setenv("PSX_X_VK_UT_DUMP", dir.c_str(), 1);
    char msg[700];
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk_renderer_ut_dump_request(600, msg, sizeof msg), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[ut-dump] PSX_X_VK_UT_DUMP ON dir=" + dir + " (diag; live key PSX_X_VK_UT_DUMP=<frames>)\n");
    EXPECT_EQ(std::string(msg), "capturing the next 480 sampler presents to " + dir);
    EXPECT_EQ(vk_renderer_ut_dump_pending(), 480);
    EXPECT_EQ(vk_renderer_ut_dump_request(-1, msg, sizeof msg), -1);
    EXPECT_EQ(vk_renderer_ut_dump_pending(), 480);
    rmdir(dir.c_str());
}

TEST(VkSamplerDump, AFileIsNoFolder)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    const std::string dir = temp_dir(), file = dir + "/not_a_folder";
    std::ofstream(file) << "x";
    setenv("PSX_X_VK_UT_DUMP", file.c_str(), 1);
    char msg[200];
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk_renderer_ut_dump_request(5, msg, sizeof msg), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a directory"), std::string::npos) << err;
    EXPECT_NE(err.find("[ut-dump] PSX_X_VK_UT_DUMP OFF (diag;"), std::string::npos) << err;
    EXPECT_STREQ(msg, "PSX_X_VK_UT_DUMP not set (no directory)");
    EXPECT_EQ(vk_renderer_ut_dump_pending(), 0);
    unlink(file.c_str());
    rmdir(dir.c_str());
}

TEST(VkPresentLag, FloorAndUpdates)
{
    EXPECT_EQ(present_lag_floor_from_ms(20, 16.6667, 2, 3), 2);
    EXPECT_EQ(present_lag_floor_from_ms(20, 6.9444, 2, 3), 3);
    EXPECT_EQ(present_lag_floor_from_ms(0, 16.6667, 2, 3), 2);
    const double r = 1000.0 / 60;
    PresentLag s{0, 0, 0};
    EXPECT_EQ(present_lag_update(&s, -3, r, 2, 3, 1800, 0.5), 1);
    EXPECT_NEAR(s.lag_ms, 33.333, 0.01);
    EXPECT_EQ(present_lag_update(&s, 40, r, 2, 3, 1800, 0.5), 1);
    EXPECT_NEAR(s.lag_ms, 50.0, 0.01);
    // Too late for any allowed lag: unchanged, and not held against lowering.
    EXPECT_EQ(present_lag_update(&s, 60, r, 2, 3, 1800, 0.5), 0);
    EXPECT_NEAR(s.lag_ms, 50.0, 0.01);
    int lowered = 0;
    for (int i = 0; i < 1799; ++i)
        lowered += present_lag_update(&s, 30, r, 2, 3, 1800, 0.5) == -1;
    EXPECT_EQ(lowered, 1);
    EXPECT_NEAR(s.lag_ms, 33.333, 0.01);
    for (int i = 0; i < 4000; ++i)
        (void)present_lag_update(&s, 1, r, 2, 3, 1800, 0.5);
    EXPECT_NEAR(s.lag_ms, 33.333, 0.01);  // never below the floor
}

}  // namespace
