// The sampler thread: its time grid and ring size as plain arithmetic, and
// on lavapipe under Xvfb with the validation layer (synchronisation checks
// on; also built under ThreadSanitizer) a synthetic prepare callback whose
// samples land on the grid, are presented by the present thread while the
// main thread skips those frames, and are dumped into CSV and PPM files
// that Python's csv module and ImageMagick check against the software
// rasteriser's VRAM (the samples are presentation geometry drawing a
// snapshot of it). Also the present thread's "[vkpresent]" report.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "own_process.h"
#include "gl/gl_display_rate.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "psx_host_time.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"
#include "vk/vk_sampler.h"
#include "vk/vk_sampler_thread.h"
#include "vk_fixture.h"

namespace {
using namespace vkr;
using vk_test::Faults;
using vk_test::VkWindow;

#define NEED_DISPLAY()                                      \
    do {                                                    \
        std::string why;                                    \
        if (!vk_test::display_ready(&why))                  \
            GTEST_SKIP() << "no Xvfb/Vulkan here: " << why; \
    } while (0)

constexpr uint64_t kF = 1000000000ull;  // ticks of a nanosecond counter

// Under ThreadSanitizer everything runs several times slower: the guest
// then runs at 10 Hz on a 30 Hz grid and publishes its pairs earlier.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlow = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSlow = true;
#else
constexpr bool kSlow = false;
#endif
#else
constexpr bool kSlow = false;
#endif
constexpr uint64_t ms(double v) { return (uint64_t)(v * 1e6); }

int s_vb_ok;
uint64_t s_vb_at, s_vb_period;
int s_vb_calls;
int fake_vblank(uint64_t* at, uint64_t* period)
{
    ++s_vb_calls;
    *at = s_vb_at;
    *period = s_vb_period;
    return s_vb_ok;
}

TEST(VkSamplerGrid, CapSetsTheStepWhateverTheDivisor)
{
    UtGrid g{};
    const UtGridIn in{kF, 60.0, 120.0, 4, 1, 0, fake_vblank};
    s_vb_calls = 0;
    ut_grid_update(&g, ms(1000), in);
    EXPECT_EQ(g.step, kF / 120);
    EXPECT_EQ(g.phase, ms(1000));
    EXPECT_EQ(s_vb_calls, 0);
    ut_grid_update(&g, ms(2000), in);
    EXPECT_EQ(g.phase, ms(1000));  // the phase is kept
}

// A compositor period 0.5 % or more off the nominal one is bogus and the
// refresh timer is used; a plausible one sets step and phase, and stays
// once seen even when later queries fail. Queries are half a second apart.
TEST(VkSamplerGrid, CompositorTiming)
{
    const uint64_t nominal = kF / 60;
    const struct {
        double off;
        int ok;
        bool used;
    } cases[] = {{0.00501, 1, false}, {-0.0060, 1, false}, {0.0049, 1, true}, {0.0, 0, false}, {0.001, 1, true}};
    for (const auto& c : cases) {
        UtGrid g{};
        s_vb_ok = c.ok;
        s_vb_at = ms(5000);
        s_vb_period = (uint64_t)((double)nominal * (1.0 + c.off));
        const UtGridIn in{kF, 60.0, 0.0, 2, 1, ms(4), fake_vblank};
        ut_grid_update(&g, ms(6000), in);
        EXPECT_EQ(g.dwm_ok, c.used ? 1 : 0) << c.off;
        EXPECT_EQ(g.dwm_bogus, c.used ? 0u : 1u) << c.off;
        if (c.used) {
            EXPECT_EQ(g.step, s_vb_period * 2);
            EXPECT_EQ(g.phase, s_vb_at + s_vb_period / 2 - ms(4));
        } else {
            EXPECT_EQ(g.step, nominal * 2);
            EXPECT_EQ(g.phase, ms(6000));
        }
    }
    UtGrid g{};
    s_vb_ok = 1;
    s_vb_at = ms(5000);
    s_vb_period = nominal;
    const UtGridIn in{kF, 60.0, 0.0, 1, 1, 0, fake_vblank};
    s_vb_calls = 0;
    ut_grid_update(&g, ms(6000), in);
    const uint64_t step = g.step, phase = g.phase;
    ut_grid_update(&g, ms(6400), in);  // too soon: no query
    EXPECT_EQ(s_vb_calls, 1);
    s_vb_ok = 0;
    ut_grid_update(&g, ms(6600), in);
    EXPECT_EQ(s_vb_calls, 2);
    EXPECT_EQ(g.dwm_bogus, 1u);
    EXPECT_EQ(g.step, step);
    EXPECT_EQ(g.phase, phase);
}

TEST(VkSamplerGrid, FirstGridPoint)
{
    UtGrid g{};
    g.step = 1000;
    g.phase = 50000;
    const struct {
        uint64_t t, want;
    } cases[] = {{50000, 50000}, {50001, 51000}, {50999, 51000}, {49999, 50000}, {48000, 48000}, {47001, 48000}};
    for (const auto& c : cases)
        EXPECT_EQ(ut_grid_first(g, c.t), c.want) << c.t;
}

// A 16.67 ms grid: the last sample 20 ms before d0 continues it (the
// first sample about 13.3 ms after d0, nudged toward the phase by at most
// 1/32 step = 0.52 ms); 80 ms away the grid restarts from the phase.
TEST(VkSamplerGrid, BurstsContinueTheGridOrSnap)
{
    const uint64_t step = kF / 60, d0 = ms(10000);
    const struct {
        double last_before_ms, phase_off_ms;
        double want_after_ms;
        uint32_t snaps;
    } cases[] = {
        {20, 0, 2 * 1000.0 / 60 - 20, 0},                     // on the phase: 13.33 ms after d0
        {20, 0.2, 2 * 1000.0 / 60 - 20 - 0.2, 0},             // 0.2 ms off: corrected in full
        {20, 3.0, 2 * 1000.0 / 60 - 20 - step / 32 / 1e6, 0},  // 3 ms off: by 1/32 step only
        {20, -3.0, 2 * 1000.0 / 60 - 20 + step / 32 / 1e6, 0},
        {80, 0, -1, 1},  // too far: the grid restarts
    };
    for (const auto& c : cases) {
        UtGrid g{};
        g.step = step;
        g.last_tau = d0 - ms(c.last_before_ms);
        // The phase lies phase_off_ms before the continued grid's points.
        g.phase = g.last_tau - (uint64_t)((int64_t)ms(std::fabs(c.phase_off_ms)) * (c.phase_off_ms < 0 ? -1 : 1)) -
                  50 * step;
        const uint64_t t = ut_slot_first(&g, d0, kF);
        EXPECT_EQ(g.snaps, c.snaps) << c.last_before_ms;
        if (c.snaps) {
            EXPECT_EQ(t, ut_grid_first(g, d0));
            EXPECT_EQ(g.phase_n, 0u);
        } else {
            EXPECT_NEAR(((double)t - (double)d0) / 1e6, c.want_after_ms, 0.001)
                << c.last_before_ms << " " << c.phase_off_ms;
            EXPECT_EQ(g.phase_n, 1u);
            EXPECT_NEAR(g.phase_err_max_ms, std::fabs(c.phase_off_ms), 0.001);
        }
    }
}

TEST(VkSamplerGrid, RingSize)
{
    const uint64_t r60 = kF / 60;
    EXPECT_EQ(ut_ring_size(0, r60), 12);
    EXPECT_EQ(ut_ring_size(r60, 0), 12);
    EXPECT_EQ(ut_ring_size(r60, r60), 10);       // 60 Hz grid, 60 frames per second
    EXPECT_EQ(ut_ring_size(r60, 2 * r60), 14);   // 30 frames per second
    EXPECT_EQ(ut_ring_size(r60 / 8, 2 * r60), 24);
    EXPECT_EQ(ut_ring_size(8 * r60, r60), 6);
}

// The report line: per-kind sample counts, the late ones and the
// percentiles; kind 7 counts as native; the counters restart after it.
TEST(VkPresentReport, LineAndPercentiles)
{
    unsetenv("PSX_X_VK_PRESENT_THREAD");
    dp_read_env();
    for (double v : {-1.0, 2.0, 5.0})
        dp_note_late(v, 0);
    dp_note_late(3.0, 7);
    dp_note_late(4.0, 2);
    char line[1024];
    dp_report_line(line, sizeof line, 5.0);
    const std::string want =
        "[vkpresent] t=5.0s thread=OFF lag=0.00ms presents=0 queued=0 qmax=0 lag_up=0 lag_down=0 "
        "thread_late>0.5ms=0 thread_late_max=0.00ms | submit late vs deadline p50/p90/p99/max: nat n=4 late=3 "
        "3.00/5.00/5.00/5.00 ext n=1 late=1 4.00/4.00/4.00/4.00\n";
    EXPECT_EQ(std::string(line), want);
    testing::internal::CaptureStderr();
    dp_report_emit(5.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    for (int i = 0; i < 600; ++i)
        dp_note_late(i - 100, 1);
    dp_report_line(line, sizeof line, 10.0);
    EXPECT_NE(std::string(line).find("p50/p90/p99/max: gen n=512 late=411 156.00/360.00/406.00/411.00\n"),
              std::string::npos)
        << line;
}

// With the present thread on, the first sample raises the automatic lag
// to the floor (counted), and every present is counted.
TEST(VkPresentReport, CountsRaisesAndPresents)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    unsetenv("PSX_X_VK_PRESENT_THREAD_LAG_MS");
    dp_read_env();
    vk_renderer_set_refresh_hz(60.0);
    s_dp_target_next = host_sdl_performance_counter();
    dp_account_skip(0);
    dp_account_skip(0);  // no deadline: counted, no sample
    char line[1024];
    dp_report_line(line, sizeof line, 1.0);
    EXPECT_NE(std::string(line).find("thread=ON lag=33.33ms presents=2 queued=0 qmax=0 lag_up=1 lag_down=0"),
              std::string::npos)
        << line;
    EXPECT_NE(std::string(line).find(" nat n=1 late="), std::string::npos) << line;
}

// With PSX_RUNTIME_PERF_DIAG=1 the line comes once per 5 s window, and
// the samples start over after it.
TEST(VkPresentReport, OneLineEveryFiveSeconds)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    unsetenv("PSX_X_VK_PRESENT_THREAD");
    dp_read_env();
    testing::internal::CaptureStderr();
    dp_report();  // the window starts
    dp_note_late(1.5, 0);
    dp_report();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const uint64_t end = host_sdl_performance_counter() + 5050 * (host_sdl_performance_frequency() / 1000);
    while (host_sdl_performance_counter() < end)
        psx_host_sleep_micros(20000);
    testing::internal::CaptureStderr();
    dp_report();
    dp_report();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[vkpresent] t=5.", 0), 0u) << err;
    EXPECT_NE(err.find(" nat n=1 late=1 1.50/1.50/1.50/1.50\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[vkpresent]", 1), std::string::npos) << err;
    char line[1024];
    dp_report_line(line, sizeof line, 0);
    EXPECT_EQ(std::string(line).find(" nat "), std::string::npos) << line;
    unsetenv("PSX_RUNTIME_PERF_DIAG");
}

std::string temp_dir()
{
    char t[] = "/tmp/vk_sampler_XXXXXX";
    const char* d = mkdtemp(t);
    return d ? d : "";
}

// A P6 file of the VRAM rectangle as the ring holds it (level k as k * 8),
// each pixel repeated rep x rep times.
void write_expected(const std::string& path, const std::vector<uint16_t>& vram, int x0, int y0, int w, int h, int rep)
{
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w * rep << " " << h * rep << "\n255\n";
    for (int y = 0; y < h * rep; ++y)
        for (int x = 0; x < w * rep; ++x) {
            const uint16_t v = vram[(size_t)(y0 + y / rep) * 1024 + x0 + x / rep];
            const char px[3] = {(char)((v & 31) << 3), (char)((v >> 5 & 31) << 3), (char)((v >> 10 & 31) << 3)};
            f.write(px, 3);
        }
}

// The picture of the top 256 rows of VRAM as presentation geometry: one
// raw 15-bit textured quad per 256-texel page, sampling a snapshot, so a
// sample holds VRAM as it was at the snapshot.
struct VramQuads {
    PsxPresentationMaterial mat[4];
    PsxPresentationTriangle tri[8];
};
VramQuads s_quads;

void make_quads(uint64_t snapshot)
{
    for (int p = 0; p < 4; ++p) {
        PsxPresentationMaterial& m = s_quads.mat[p];
        m = PsxPresentationMaterial{};
        m.texture_version = snapshot;
        m.flags = PSX_PRESENTATION_MAT_TEXTURED | PSX_PRESENTATION_MAT_RAW;
        m.texpage = (uint16_t)(p * 4 | 2 << 7);
        m.semi = -1;
        m.clip[2] = 1023, m.clip[3] = 511;
        m.uv_limits[2] = m.uv_limits[3] = 255;
        const int x0 = p * 256;
        const int c[2][3][4] = {{{x0, 0, 0, 0}, {x0 + 256, 0, 256, 0}, {x0, 256, 0, 256}},
                                {{x0 + 256, 0, 256, 0}, {x0 + 256, 256, 256, 256}, {x0, 256, 0, 256}}};
        for (int h = 0; h < 2; ++h) {
            PsxPresentationTriangle& t = s_quads.tri[p * 2 + h];
            t = PsxPresentationTriangle{};
            t.resource = (uint32_t)p;
            t.flags = PSX_PRESENTATION_TRIANGLE_AFFINE;
            for (int k = 0; k < 3; ++k) {
                t.vertices[k].x = c[h][k][0];
                t.vertices[k].y = c[h][k][1];
                t.vertices[k].uv[0] = (float)c[h][k][2];
                t.vertices[k].uv[1] = (float)c[h][k][3];
                t.vertices[k].color[0] = t.vertices[k].color[1] = t.vertices[k].color[2] = 128;
            }
        }
    }
}

int s_prepares;
double s_alpha_max = -1;
uint64_t prepare(void*, double alpha)
{
    ++s_prepares;
    if (alpha > s_alpha_max)
        s_alpha_max = alpha;
    if (!vk_geometry_render(s_quads.tri, 8, s_quads.mat, 4))
        return 0;
    return vk_geometry_output_version();
}

// After bring-up: the snapshot the samples draw from, and one render on
// the main thread, which makes the pipelines the sampler only looks up.
void prepare_geometry(void)
{
    const uint64_t snap = vk_geometry_snapshot();
    ASSERT_NE(snap, 0u);
    make_quads(snap);
    ASSERT_EQ(vk_geometry_render(s_quads.tri, 8, s_quads.mat, 4), 1);
    ASSERT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
}

int crop_as_display(int dx, int dy, int w, int h, int out[4])
{
    out[0] = dx;
    out[1] = dy;
    out[2] = w;
    out[3] = h;
    return 1;
}

void sleep_until(uint64_t t)
{
    for (uint64_t now; (now = host_sdl_performance_counter()) < t;)
        psx_host_sleep_micros((unsigned)((t - now) / 1000 > 2000 ? 2000 : (t - now) / 1000 + 1));
}

// n guest frames of period P: each publishes its pair a little before its
// deadline, then presents the display area (the sampler covers it).
void run_frames(int n, uint64_t P, int dx, int dy, int w, int h, int force43 = 0, bool drain = true)
{
    const uint64_t ahead = kSlow ? ms(50) : ms(16);
    uint64_t D = host_sdl_performance_counter() + ahead + ms(14);
    for (int i = 0; i < n; ++i, D += P) {
        sleep_until(D - ahead);
        vk_renderer_ut_note_guest_deadline(D, P);
        vk_ut_snapshot_begin();
        vk_ut_snapshot_end(1);
        sleep_until(D - ms(9));
        vk_renderer_set_present_target(D);
        ASSERT_EQ(vk_renderer_present_vram(dx, dy, w, h, 0, force43), 1) << i;
    }
    if (drain)
        sleep_until(D + 2 * P);
}

std::string run(const std::string& cmd, int* rc)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        *rc = -1;
        return out;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    *rc = pclose(p);
    return out;
}

// Frames of a 30 Hz guest on a 60 Hz grid: the sampler renders the
// samples of every pair, the present thread presents them at their
// targets, the main thread skips its own presents, and two dumps (a
// 512 x 240 crop captured 1:1, a 320 x 240 one doubled) hold exactly the
// software rasteriser's VRAM.
TEST(VkSamplerThread, SyntheticPrepareLandsOnTheGridAndDumpsTheVram)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    NEED_DISPLAY();
    const std::string dir = temp_dir();
    setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    setenv("PSX_X_VK_FENCE_PACE", "1", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_DWM", "0", 1);
    setenv("PSX_X_VK_PRESENT_THREAD_LAG_MS", "25", 1);
    setenv("PSX_X_VK_UT_DUMP", dir.c_str(), 1);
    if (kSlow)
        setenv("PSX_X_VK_UNLOCKED_THREAD_HZ", "30", 1);
    // The picture: the software rasteriser's drawing over a pattern, and a
    // flat area for the doubled capture.
    static std::vector<uint16_t> sw(1024 * 512);
    for (int i = 0; i < 1024 * 512; ++i)
        sw[i] = (uint16_t)(i * 40503u >> 3 & 0x7FFF);
    SW_BACKEND.init(sw.data());
    SW_BACKEND.set_draw_area(0, 0, 1023, 511);
    SW_BACKEND.set_draw_offset(0, 0);
    SW_BACKEND.draw_flat_triangle(10, 10, 400, 30, 60, 230, 0x001F);
    SW_BACKEND.draw_flat_rect(200, 100, 250, 90, 0x7C00);
    SW_BACKEND.draw_flat_rect(590, 0, 340, 250, 0x2A55);  // wider than the crop: the blit's taps stay on it
    static std::vector<uint16_t> vram;
    vram = sw;  // the Vulkan VRAM starts as the software rasteriser's picture
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    b->set_scale(1);
    gr_set_backend(GR_BACKEND_VULKAN);
    psx_presentation_gpu_set_display_rate(prepare);
    ut_set_crop_source(crop_as_display);
    Faults f;
    f.sync_validation = true;
    const uint64_t P = kSlow ? kF / 10 : kF / 30;
    uint32_t a_presented = 0;
    UtStats st{};
    {
        VkWindow w(f);
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        vk_renderer_set_refresh_hz(60.0);
        testing::internal::CaptureStderr();
        char msg[700];
        ASSERT_EQ(vk_renderer_ut_dump_request(6, msg, sizeof msg), 0);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 512, 240, 0, 0), 1);  // present pass and thread up
        prepare_geometry();
        // Slowed down by a loaded machine, more frames are run (at most
        // eight times as many) until enough samples were presented.
        const uint32_t need = 10;
        for (int k = 0; k < 8 && (k == 0 || ut_stats().presented < need); ++k)
            run_frames(12, P, 0, 0, 512, 240);
        const UtStats a = ut_stats();
        ASSERT_EQ(vk_renderer_ut_dump_request(4, msg, sizeof msg), 0);
        for (int k = 0; k < 8 && (k == 0 || ut_stats().presented < a.presented + need); ++k)
            run_frames(12, P, 600, 0, 320, 240, 0, k > 0);
        // A new scale while samples are pending: the next burst makes a new
        // ring and drops them (their images went with the old one).
        b->set_scale(2);
        run_frames(6, P, 600, 0, 320, 240);
        const UtStats s = ut_stats();
        dp_drain();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ut_running(), 1);
        EXPECT_NE(err.find("[ut] resources: ring " + std::string(kSlow ? "18" : "14") +
                           " images 1024x512 (scale 1), 98304 vertices each"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(" images 2048x1024 (scale 2), 98304 vertices each"), std::string::npos) << err;
        EXPECT_NE(err.find("[ut-dump] burst 0: 6/6 frames written to " + dir), std::string::npos) << err;
        EXPECT_NE(err.find("[ut-dump] burst 1: 4/4 frames written to " + dir), std::string::npos) << err;
        EXPECT_GE(vk_renderer_thread_presents_done(), (uint64_t)s.presented);
        w.shutdown();
        a_presented = a.presented;
        st = s;
    }
    EXPECT_EQ(ut_running(), 0);
    char report[1400];
    ut_report_line(report, sizeof report, 1, 1, 0);
    // The samples of a guest period are presented (a newer pair replaces
    // the later ones of each burst): two per frame, three when slow; on a
    // loaded machine many are late.
    const uint32_t need = 10;
    EXPECT_GE(a_presented, need) << report;
    EXPECT_GE(st.presented, a_presented + need) << report;
    EXPECT_EQ(st.present_fail, 0u) << report;
    EXPECT_EQ(st.order, 0u) << report;
    EXPECT_GT(s_alpha_max, 0.5);  // the samples cover both guest periods
    EXPECT_LT(s_alpha_max, 1.0);
    psx_presentation_gpu_set_display_rate(nullptr);
    ut_set_crop_source(nullptr);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
    EXPECT_EQ(vk_test::unbounded_waits(), 0);

    write_expected(dir + "/want0.ppm", sw, 0, 0, 512, 240, 1);
    write_expected(dir + "/want1.ppm", sw, 600, 0, 320, 240, 2);
    const std::string step = std::to_string(kSlow ? 1000.0 / 30 : 1000.0 / 60);
    int rc = 0;
    std::string out = run("/usr/bin/python3 " PSX_TEST_SOURCE_DIR "/sampler_dump_check.py " + dir + " 0 " + dir +
                              "/want0.ppm " + step + " 25",
                          &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("6 rows checked"), std::string::npos) << out;
    out = run("/usr/bin/python3 " PSX_TEST_SOURCE_DIR "/sampler_dump_check.py " + dir + " 1 " + dir + "/want1.ppm " +
                  step + " 25",
              &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("4 rows checked"), std::string::npos) << out;
    (void)run("rm -rf " + dir, &rc);
}

// With 4:3 forced (or without a ring) the pair is vetoed and the main
// thread presents the frame itself; a new renderer scale remakes the ring.
TEST(VkSamplerThread, VetoedPairsArePresentedByTheMainThread)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the Vulkan settings are read from the environment once per process";
    NEED_DISPLAY();
    setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    setenv("PSX_X_VK_FENCE_PACE", "1", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_DWM", "0", 1);
    setenv("PSX_X_VK_PRESENT_THREAD_LAG_MS", "0", 1);
    static std::vector<uint16_t> vram(1024 * 512, 0x1234);
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    b->set_scale(1);
    gr_set_backend(GR_BACKEND_VULKAN);
    psx_presentation_gpu_set_display_rate(prepare);
    ut_set_crop_source(crop_as_display);
    const uint64_t P = kSlow ? kF / 10 : kF / 30;
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        vk_renderer_set_refresh_hz(60.0);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        prepare_geometry();
        const uint64_t before = vk_renderer_presents_submitted();
        testing::internal::CaptureStderr();
        run_frames(3, P, 0, 0, 320, 240, 1);  // 4:3 forced: every frame is the main thread's
        // A new renderer scale: the ring is made again at it before the
        // next burst.
        b->set_scale(2);
        run_frames(3, P, 0, 0, 320, 240, 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(" images 1024x512 (scale 1), 98304 vertices each"), std::string::npos) << err;
        EXPECT_NE(err.find(" images 2048x1024 (scale 2), 98304 vertices each"), std::string::npos) << err;
        EXPECT_EQ(vk_renderer_presents_submitted(), before + 6);
        ut_set_gpu(nullptr);  // no ring: bursts fail and the main thread presents
        run_frames(6, P, 0, 0, 320, 240);
        EXPECT_EQ(vk_renderer_presents_submitted(), before + 12);
        dp_drain();
        // A stale guest timing publishes nothing.
        vk_renderer_ut_note_guest_deadline(host_sdl_performance_counter() - 3 * P, P);
        vk_ut_snapshot_begin();
        vk_ut_snapshot_end(1);
        w.shutdown();
    }
    char line[1400];
    ut_report_line(line, sizeof line, 1, 1, 0);
    // A counter of the line, looked for from the part that names it.
    const auto field = [&](const char* name, const char* part = "[ut]") {
        const char* from = std::strstr(line, part);
        const char* at = from ? std::strstr(from, name) : nullptr;
        return at ? std::atoi(at + std::strlen(name)) : -1;
    };
    // A main thread that fell more than two periods behind publishes stale
    // pairs too; every call is one or the other.
    EXPECT_EQ(field(" pairs=") + field(" stale="), 13) << line;
    EXPECT_GE(field(" stale="), 1) << line;
    EXPECT_EQ(field(" presented="), 0) << line;
    EXPECT_EQ(field("E skipped="), 0) << line;
    EXPECT_GE(field(" veto osd="), 1) << line;
    EXPECT_GE(field(" fail=", "| E "), 1) << line;
    psx_presentation_gpu_set_display_rate(nullptr);
    ut_set_crop_source(nullptr);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

}  // namespace
