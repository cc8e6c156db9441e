// The game's 60 fps feature on the Vulkan sampler thread (lavapipe under
// Xvfb, validation layer with synchronisation checks): two game frames of
// an ordering table in guest RAM go through the feature's frame pass, which
// publishes the built frame on the Vulkan geometry output; the feature's
// own prepare callback, registered by its activation, then renders the
// sampler's in-between pictures. The frame dumps are read with Python's
// csv module and ImageMagick: every sample lies on the display grid, its
// target follows its time, and its picture has the moving quad where the
// callback's interpolation puts it for the sample's phase; with pairs on
// time both in-between pictures of a guest frame at 60 Hz are shown.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_display_rate.h"
#include "gl/gl_pgpu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "mods/mod_commands.h"
#include "morvane_fps60.h"
#include "morvane_world.h"
#include "ot_builder.h"
#include "psx_host_time.h"
#include "vk/vk_geometry.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"
#include "vk/vk_sampler.h"
#include "vk/vk_sampler_thread.h"
#include "vk_fixture.h"

using namespace ot_test;
using namespace vkr;

// Under ThreadSanitizer every step runs several times slower, so the
// second in-between picture of a frame is often past its slot: that build
// checks the races and the grid, the optimised one also both phases.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRaceBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRaceBuild = true;
#else
constexpr bool kRaceBuild = false;
#endif
#else
constexpr bool kRaceBuild = false;
#endif

namespace {

constexpr int W = 320, H = 240;
constexpr uint64_t kF = 1000000000ull;  // ticks of a nanosecond counter
constexpr uint64_t ms(double v) { return (uint64_t)(v * 1e6); }
constexpr int kX0 = 100, kDx = 8;  // the red quad's left edge in the two game frames

void fps_display(GpuDisplayInfo* d)
{
    *d = GpuDisplayInfo{};
    d->width = W;
    d->height = H;
}
void fps_env(GpuDrawingEnvironment* e)
{
    *e = GpuDrawingEnvironment{};
    e->area = {0, 256, 319, 495, 0, 256};
}

void sleep_until(uint64_t t)
{
    for (uint64_t now; (now = host_sdl_performance_counter()) < t;)
        psx_host_sleep_micros((unsigned)((t - now) / 1000 > 2000 ? 2000 : (t - now) / 1000 + 1));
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

// Guest frames of period P, each presented at its deadline D. The host
// frame loop notes a frame's deadline when it waits for it, so a pair
// published while the next frame runs carries the deadline before D: its
// window is the two periods up to D + P, and the feature draws its second
// half (from the midpoint picture at D to the new frame). On time, the pair
// is published early in the frame, before D, and the sampler's burst meets
// the first half (which the feature refuses) before the half it draws;
// late, it is published just after D and the burst starts in the half the
// feature draws. The main thread then presents the frame of D, which the
// sampler covers.
void run_frames(int n, uint64_t P, bool late)
{
    uint64_t D = host_sdl_performance_counter() + ms(30) + P;
    for (int i = 0; i < n; ++i, D += P) {
        sleep_until(late ? D + ms(1) : D - P + ms(3));
        vk_renderer_ut_note_guest_deadline(D - P, P);
        vk_ut_snapshot_begin();
        vk_ut_snapshot_end(1);
        sleep_until(late ? D + ms(2) : D);
        vk_renderer_set_present_target(D);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, W, H, 0, 0), 1) << i;
    }
    sleep_until(D + 2 * P);
}

struct Timing {
    const char* name;
    bool late;
};

void PrintTo(const Timing& t, std::ostream* os) { *os << t.name; }

class MorvaneVkSampler : public testing::TestWithParam<Timing> {};

TEST_P(MorvaneVkSampler, PrepareCallbackFramesArePresentedOnTheGrid)
{
    std::string why;
    if (!vk_test::display_ready(&why))
        GTEST_SKIP() << "no Xvfb/Vulkan here: " << why;
    // The sampler thread is started once per process (ctest runs each row
    // in its own).
    static int s_rows;
    if (s_rows++)
        GTEST_SKIP() << "one row per process";
    char tmpl[] = "/tmp/morvane_vk_XXXXXX";
    const char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    const std::string dir = made;
    setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    setenv("PSX_X_VK_FENCE_PACE", "1", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_DWM", "0", 1);
    setenv("PSX_X_VK_PRESENT_THREAD_LAG_MS", "0", 1);
    setenv("PSX_X_VK_UT_DUMP", dir.c_str(), 1);
    static std::vector<uint16_t> vram(1024 * 512, 0);
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    b->set_scale(1);
    gr_set_backend(GR_BACKEND_VULKAN);
    vk_test::Faults f;
    f.sync_validation = true;
    const uint64_t P = kF / 30;
    UtStats st{};
    std::string err;
    {
        vk_test::VkWindow w(f);
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        vk_renderer_set_refresh_hz(60.0);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, W, H, 0, 0), 1);  // present pass and thread up

        // The feature as a committed plan turns it on: its provider and
        // its prepare callback are registered by the activation.
        QzGpuOps ops{};
        ops.display = fps_display;
        ops.environment = fps_env;
        qz_fps60_set_ops(&ops);
        qz_world_reset();
        morvane_fps60_activate();
        for (int k = 0; k < 2; ++k) {
            Ot ot;
            ot.enter_world();
            const int x = kX0 + k * kDx;
            ot.node({0x280000FFu, vtx(x, 100), vtx(x + 40, 100), vtx(x, 140), vtx(x + 40, 140)});
            ot.leave_world();
            qz_frame_begin();
            qz_frame_pass(QZ_OT_MAIN);
        }
        std::string counts;
        for (const char* c : {"morvane.fps60.built", "morvane.fps60.refused", "morvane.fps60.no_snapshot",
                              "morvane.fps60.cut", "morvane.fps60.view_changed", "morvane.fps60.display",
                              "morvane.fps60.same_buffer"})
            counts += std::string(c) + "=" + std::to_string(psx_mod_counter_get(c)) + " ";
        ASSERT_EQ(qz_ready(), 1) << counts;
        ASSERT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
        char msg[700];
        testing::internal::CaptureStderr();
        ASSERT_EQ(vk_renderer_ut_dump_request(6, msg, sizeof msg), 0);
        // A loaded machine makes samples late: more frames until enough
        // were presented (at most eight times as many).
        for (int k = 0; k < 8 && (k == 0 || ut_stats().presented < 8); ++k)
            run_frames(12, P, GetParam().late);
        st = ut_stats();
        dp_drain();
        err = testing::internal::GetCapturedStderr();
        w.shutdown();
    }
    morvane_reset();
    qz_fps60_set_ops(nullptr);
    char report[1400];
    ut_report_line(report, sizeof report, 1, 1, 0);
    EXPECT_GE(st.presented, 8u) << report << err;
    EXPECT_EQ(st.present_fail, 0u) << report;
    EXPECT_EQ(st.order, 0u) << report;
    EXPECT_NE(err.find("[ut-dump] burst 0: 6/6 frames written to " + dir), std::string::npos) << err;
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
    EXPECT_EQ(vk_test::unbounded_waits(), 0);

    int rc = 0;
    const std::string out = run("/usr/bin/python3 " MORVANE_TEST_SOURCE_DIR "/vk_sampler_dump_check.py " + dir +
                                    " 0 " + std::to_string(1000.0 / 60) + " " + std::to_string(kX0) + " " +
                                    std::to_string(kDx) + " 320 240 120" + (GetParam().late || kRaceBuild ? "" : " 2"),
                                &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("6 rows checked"), std::string::npos) << out;
    (void)run("rm -rf " + dir, &rc);
}

INSTANTIATE_TEST_SUITE_P(Pairs, MorvaneVkSampler,
                         testing::Values(Timing{"OnTime", false}, Timing{"Late", true}),
                         [](const testing::TestParamInfo<Timing>& i) { return std::string(i.param.name); });

}  // namespace
