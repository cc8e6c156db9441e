// Present timing of the OpenGL renderer on Mesa's llvmpipe: console frames
// queued to the present thread with known deadlines (each slot carries its
// deadline and sample flag, and is shown no earlier than the time it was
// aimed at), and the frame-timeline notes of drawn, skipped and held
// presents, stamped on the render thread with the cycle and frame they
// were recorded at; the swap stall guard. Also built into the
// ThreadSanitizer run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "own_process.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/video_telemetry.h"
#include "frame/post_load_probe.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_timeline.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"
#include "machine/psx_clock.h"

namespace {

#define NEED_GL(w)                                                                                                \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;                                                            \
    gl_test::GlWindow w(1);                                                                                       \
    if (!w.ok)                                                                                                    \
        GTEST_SKIP() << "no GL context: " << w.out;

struct Session {
    Session()
    {
        // Outlives the window: its teardown reads the GPU picture back into it.
        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, 0);
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        gl_renderer_set_swap_interval(0);
    }
    ~Session() { gr_set_backend(GR_BACKEND_SOFTWARE); }
};

}  // namespace

namespace {

// The frame-timeline entries noted since `from`.
std::vector<GpuTimelineEntry> timeline_since(uint64_t from)
{
    std::vector<GpuTimelineEntry> out;
    for (uint64_t s = from, n = gpu_timeline_total(); s < n; ++s) {
        GpuTimelineEntry e{};
        if (gpu_timeline_get(s, &e) && (e.kind == 6 || e.kind == 7))
            out.push_back(e);
    }
    return out;
}

// Each console frame queued with a deadline: its slot carries the deadline
// and the sample flag until the present thread takes it; the frame is shown
// no earlier than the time it was aimed at (the deadline plus the hold when
// it came late, at once when early or over 50 ms late).
TEST(GlPresentThread, EachSlotCarriesItsDeadlineAndIsShownNoEarlierThanAimed)
{
    NEED_GL(w);
    Session s;
    native_hold_reset();
    native_shown_set(0);
    (void)gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    if (!gl_renderer_present_thread_active()) {
        gl_renderer_render_thread_stop();
        (void)gl_renderer_set_present_thread(0, 3);
        GTEST_SKIP() << "no present thread on this GL";
    }
    struct Case {
        const char* what;
        int64_t late_us;  // negative: early
        bool aimed;       // late by up to 50 ms: aimed at deadline + hold at the earliest
    };
    const Case cases[] = {
        {"none", 0, false},  // no deadline at all
        {"2 ms late", 2000, true},
        {"0.3 ms late", 300, true},
        {"5 ms early", -5000, false},
        {"60 ms late", 60000, false},
        {"1 ms late", 1000, true},
    };
    uint64_t seq0 = 0, period = 0, phase = 0;
    const int phase_known = gl_renderer_native_present_phase(&phase, &period, &seq0);
    int sampled = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The render thread is idle: the slot it draws into next is current.
        const int slot = pt_current();
        ASSERT_GE(slot, 0);
        uint64_t deadline = 0;
        if (std::strcmp(c.what, "none") != 0) {
            const uint64_t now = rt_now_ns();
            deadline = c.late_us >= 0 ? now - (uint64_t)c.late_us * 1000 : now + (uint64_t)(-c.late_us) * 1000;
            gl_renderer_set_present_deadline(deadline);
        }
        gr_fill_rect(0, 0, 64, 48, (uint16_t)(0x0421 * (i + 1)));
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        gl_renderer_render_thread_sync("test_drain");
        pt_drain();
        EXPECT_EQ(pt_slot_deadline(slot), deadline) << "slot " << slot;
        EXPECT_EQ(pt_slot_sample(slot), 0) << "taken by the present thread";
        const uint64_t aim = native_shown_ns();
        if (!deadline) {
            EXPECT_EQ(aim, 0u);
            gl_renderer_render_thread_frame_boundary();
            continue;
        }
        ++sampled;
        uint64_t d = 0, shown = 0;
        ASSERT_EQ(pt_last_sampled_present(&d, &shown), 1);
        EXPECT_EQ(d, deadline);
        EXPECT_GE(shown, aim) << "shown before its aim";
        if (c.aimed && sampled == 1) {
            // The only lateness so far: the hold is it plus 0.5 ms, still
            // ahead, unless a loaded machine made it reach the 8 ms cap.
            const uint32_t hold = native_hold_us();
            if (hold < 8000)
                EXPECT_EQ(aim, deadline + (uint64_t)hold * 1000);
            else
                EXPECT_GE(aim, deadline + (uint64_t)hold * 1000);
            EXPECT_GE(hold, (uint32_t)(c.late_us + 500));
        } else if (c.aimed) {
            // Aimed at the hold, or at once when already past it.
            EXPECT_GE(aim, deadline + (uint64_t)native_hold_us() * 1000);
        } else {
            EXPECT_GE(aim, c.late_us < 0 ? deadline - (uint64_t)(-c.late_us) * 1000 : deadline + 50000000ull);
            EXPECT_LE(aim, shown);
        }
        gl_renderer_render_thread_frame_boundary();
    }
    uint64_t seq1 = 0;
    if (phase_known && gl_renderer_native_present_phase(&phase, &period, &seq1)) {
        EXPECT_EQ(seq1 - seq0, (uint64_t)sampled);
        EXPECT_LT(phase, period);
    }
    gl_renderer_render_thread_stop();
    (void)gl_renderer_set_present_thread(0, 3);
    native_hold_reset();
    native_shown_set(0);
}

// Every present notes the frame timeline: drawn (6) or skipped as
// unchanged (7), 2 for VRAM and 4 for the held image, with the display
// origin; one replayed on the render thread is stamped with the guest
// cycle and frame it was recorded at, not those of its replay.
TEST(GlPresentTimeline, PresentsNoteDrawnAndSkippedWithTheirRecordedStamp)
{
    NEED_GL(w);
    Session s;
    for (int rth = 0; rth < 2; ++rth) {
        SCOPED_TRACE(rth ? "render thread" : "main thread");
        if (rth)
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        // Forced presents (a start, a new window) are used up first.
        for (int k = 0; k < 10; ++k)
            gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        if (rth)
            gl_renderer_render_thread_sync("test_drain");
        const uint64_t from = gpu_timeline_total();
        struct Step {
            int x, y, draw;  // draw: change VRAM first
            uint8_t kind;
            uint32_t a;
        };
        const Step steps[] = {
            {16, 8, 1, 6, 2}, {16, 8, 0, 7, 2}, {16, 8, 0, 7, 2}, {16, 8, 1, 6, 2}, {32, 4, 0, 6, 2}, {32, 4, 0, 7, 2},
        };
        std::vector<uint64_t> cycles;
        std::vector<uint32_t> frames;
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
            const Step& st = steps[i];
            if (st.draw)
                gr_fill_rect(st.x, st.y, 64, 48, (uint16_t)(0x1111 * (i + 1)));
            const uint64_t cyc = 1000000ull * (i + 1) + 77 * rth;
            const uint64_t frame = 500 + 10 * i + rth;
            psx_cycle_count = cyc;
            s_frame_count = frame;
            gl_renderer_present_vram(st.x, st.y, 64, 48, 0, 1);
            // The clock moves on before the render thread replays.
            psx_cycle_count = cyc + 12345;
            s_frame_count = frame + 3;
            cycles.push_back(cyc);
            frames.push_back((uint32_t)frame);
            if (rth) {
                gl_renderer_render_thread_sync("test_drain");
                gl_renderer_render_thread_frame_boundary();
            }
        }
        if (rth)
            gl_renderer_render_thread_stop();
        psx_cycle_count = 9000000;
        s_frame_count = 900;
        ASSERT_EQ(gl_renderer_present_hold_last(), 1);
        const std::vector<GpuTimelineEntry> got = timeline_since(from);
        const size_t n = sizeof steps / sizeof steps[0];
        ASSERT_EQ(got.size(), n + 1);
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].kind, steps[i].kind);
            EXPECT_EQ(got[i].a, steps[i].a);
            EXPECT_EQ(got[i].b, (uint32_t)steps[i].x | (uint32_t)steps[i].y << 16);
            EXPECT_EQ(got[i].cyc, cycles[i]);
            EXPECT_EQ(got[i].frame, frames[i]);
        }
        EXPECT_EQ(got[n].kind, 6);
        EXPECT_EQ(got[n].a, 4u);
        EXPECT_EQ(got[n].b, 0u);
        EXPECT_EQ(got[n].cyc, 9000000u);
        EXPECT_EQ(std::string(gpu_timeline_kind_name(got[n - 1].kind)), "present_skip");
    }
    psx_cycle_count = 0;
    s_frame_count = 0;
}

// The wide surface's presents note value 1 with the frame buffer's origin.
TEST(GlPresentTimeline, WidePresentsNoteDrawnAndSkipped)
{
    NEED_GL(w);
    Session s;
    GL_BACKEND.wide_configure(428, 54);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_rect(-40, 0, 400, 240, 0x0842);
    GL_BACKEND.wide_disable_target();
    gl_renderer_invalidate_present();
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 16, 200, 0), 1);
    const uint64_t from = gpu_timeline_total();
    psx_cycle_count = 4242;
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_rect(-30, 100, 20, 20, 0x7C00);  // in the margin only
    GL_BACKEND.wide_disable_target();
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 16, 200, 0), 1);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 16, 200, 0), 1);
    const std::vector<GpuTimelineEntry> got = timeline_since(from);
    ASSERT_EQ(got.size(), 2u);
    const uint8_t kinds[2] = {6, 7};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].kind, kinds[i]) << i;
        EXPECT_EQ(got[i].a, 1u) << i;
        EXPECT_EQ(got[i].b, 16u << 16) << i;
        EXPECT_EQ(got[i].cyc, 4242u) << i;
    }
    GL_BACKEND.wide_configure(0, 0);
    psx_cycle_count = 0;
}

int s_fake_slow, s_fake_disabled, s_fake_disable_calls;
int fake_note_slow() { return ++s_fake_slow; }
int fake_vsync_disabled() { return s_fake_disabled; }
void fake_disable_vsync()
{
    s_fake_disabled = 1;
    ++s_fake_disable_calls;
}

// Swaps over 250 ms with vsync on: from the third one the driver's vsync
// goes off and that is said once; a swap after it, or with interval 0, or
// a short one, counts nothing. Without a flag that remembers it (no
// disable hook) every later slow swap turns it off again, still said once.
TEST(GlSwapGuard, TheThirdSlowSwapTurnsVsyncOffAndSaysItOnce)
{
    NEED_GL(w);
    Session s;
    const GlPresentHooks saved = gl_present_hooks();
    const uint64_t freq = host_sdl_performance_frequency();
    const auto ago_ms = [&](uint64_t ms) { return host_sdl_performance_counter() - freq * ms / 1000; };
    struct Case {
        const char* what;
        int interval, with_disable_hook;
        uint64_t ms;
        int swaps, slow_counted, disable_calls;
    };
    const Case cases[] = {
        {"three slow swaps", 1, 1, 300, 3, 3, 1},
        {"five slow swaps", 1, 1, 300, 5, 3, 1},
        {"fast swaps", 1, 1, 200, 5, 0, 0},
        {"vsync already off", 0, 1, 300, 5, 0, 0},
        {"adaptive", -1, 1, 300, 4, 3, 1},
        {"no disable hook", 1, 0, 300, 5, 5, 0},
    };
    // A driver that refuses interval 0 (Xvfb's GLX may) keeps vsync on: the
    // count keeps growing and each later slow swap tries again.
    const bool accepts = psx_sdl_gl_set_swap_interval(0) == 0;
    size_t said_total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_fake_slow = s_fake_disabled = s_fake_disable_calls = 0;
        GlPresentHooks hk = saved;
        hk.note_slow = fake_note_slow;
        hk.vsync_disabled = fake_vsync_disabled;
        hk.disable_vsync = c.with_disable_hook ? fake_disable_vsync : nullptr;
        gl_present_set_hooks(&hk);
        gl_renderer_set_swap_interval(c.interval);
        testing::internal::CaptureStderr();
        for (int i = 0; i < c.swaps; ++i)
            gl_swap_self_heal(ago_ms(c.ms));
        const std::string err = testing::internal::GetCapturedStderr();
        const bool slow = c.interval != 0 && c.ms > 250;
        EXPECT_EQ(s_fake_slow, accepts ? c.slow_counted : slow ? c.swaps : 0);
        EXPECT_EQ(s_fake_disable_calls, accepts ? c.disable_calls : 0);
        const std::string msg = "OpenGL swap blocked repeatedly; disabled driver vsync";
        size_t said = 0;
        for (size_t at = err.find(msg); at != std::string::npos; at = err.find(msg, at + 1))
            ++said;
        said_total += said;
    }
    // The message belongs to the process: only its first turn-off says it.
    EXPECT_EQ(said_total, accepts ? 1u : 0u);
    gl_present_set_hooks(&saved);
    gl_renderer_set_swap_interval(0);
}

// A window swap gives no status: it counts as a present (never an error),
// its status unknown.
TEST(GlSwapGuard, ASwapCountsAsPresented)
{
    NEED_GL(w);
    Session s;
    PsxVideoTelemetry t0{}, t{};
    psx_video_telemetry_snapshot(&t0);
    for (int i = 0; i < 3; ++i)
        gl_window_swap();
    psx_video_telemetry_snapshot(&t);
    EXPECT_EQ(t.presents - t0.presents, 3u);
    EXPECT_EQ(t.present_errors, t0.present_errors);
    EXPECT_EQ(t.present_status_available, 0);
}

}  // namespace

namespace {

struct Probe {
    uint64_t skip = 0, swap = 0, marks = 0;
    int force = -1;
};

Probe take_probe()
{
    Probe p;
    gl_renderer_present_probe_take(&p.skip, &p.swap, &p.marks, &p.force);
    return p;
}

}  // namespace

// The present probe counts since its last take: skipped unchanged
// presents, swaps (forced presents swap an unchanged picture), the
// present-dirty marks of drawing, and the forced presents left; a take
// clears the three counts and leaves the running totals alone. With the
// render thread on, the take waits for the recorded presents.
TEST(GlPresentProbe, TakeCountsSkipsSwapsMarksAndForcedLeft)
{
    NEED_GL(w);
    Session s;
    for (int rth = 0; rth < 2; ++rth) {
        SCOPED_TRACE(rth ? "render thread" : "main thread");
        if (rth)
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        gr_fill_rect(0, 0, 64, 48, 0x1234);
        for (int k = 0; k < 10; ++k)
            gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        gl_renderer_present_probe_reset();
        Probe p = take_probe();
        EXPECT_EQ(p.skip, 0u);
        EXPECT_EQ(p.swap, 0u);
        EXPECT_EQ(p.marks, 0u);
        EXPECT_EQ(p.force, 0);
        uint64_t sw0 = 0, sk0 = 0;
        gl_renderer_present_counts(&sw0, &sk0);

        // Eight forced presents: three now, five left.
        gl_renderer_invalidate_present();
        for (int k = 0; k < 3; ++k)
            gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        p = take_probe();
        EXPECT_EQ(p.skip, 0u);
        EXPECT_EQ(p.swap, 3u);
        EXPECT_EQ(p.force, 5);
        for (int k = 0; k < 5; ++k)
            gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        // Nothing changed and nothing forced: skipped.
        for (int k = 0; k < 4; ++k)
            gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        p = take_probe();
        EXPECT_EQ(p.skip, 4u);
        EXPECT_EQ(p.swap, 5u);
        EXPECT_EQ(p.marks, 0u);
        EXPECT_EQ(p.force, 0);
        // The take cleared them.
        p = take_probe();
        EXPECT_EQ(p.skip + p.swap + p.marks, 0u);

        // Drawing inside the shown rectangle marks it and draws the next.
        gr_fill_rect(8, 8, 16, 16, 0x7C00);
        gr_fill_rect(30, 20, 8, 8, 0x03E0);
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        p = take_probe();
        EXPECT_EQ(p.swap, 1u);
        EXPECT_EQ(p.skip, 1u);
        EXPECT_EQ(p.marks, 2u) << "each fill marks its rectangle";
        // Null outputs are skipped, and the take still clears.
        gr_fill_rect(8, 8, 4, 4, 0x001F);
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr);
        p = take_probe();
        EXPECT_EQ(p.skip + p.swap + p.marks, 0u);
        // The reset drops what was counted.
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        gr_fill_rect(8, 8, 4, 4, 0x001F);
        gl_renderer_present_probe_reset();
        p = take_probe();
        EXPECT_EQ(p.skip + p.swap + p.marks, 0u);

        uint64_t sw1 = 0, sk1 = 0;
        gl_renderer_present_counts(&sw1, &sk1);
        EXPECT_EQ(sw1 - sw0, 3u + 5u + 1u + 1u) << "the running totals are not taken";
        EXPECT_EQ(sk1 - sk0, 4u + 1u + 1u);
        if (rth)
            gl_renderer_render_thread_stop();
    }
}

// With the present probe on, each present's ring entry holds the pixel at
// the centre of the shown picture and of the source it was drawn from, on
// either profile (OpenGL ES reads only RGBA back). The probe's switch is
// read from the environment once per process, so this runs in a process
// of its own.
TEST(GlPresentProbe, RingNotesTheShownAndSourcePixels)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process";
    setenv("PSX_GL_PRESENT_PROBE", "1", 1);
    NEED_GL(w);
    Session s;
    gr_set_draw_area(0, 0, 1023, 511);
    gr_fill_rect(0, 0, 64, 48, 0x001F);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    ASSERT_GT(gl_renderer_pres_total(), 0u);
    GlPresEvent e{};
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e));
    EXPECT_EQ(e.path, 0);
    EXPECT_EQ(e.glerr, 0);
    EXPECT_GT(e.lw, 0);
    EXPECT_GE(e.px_r, 0xF8);
    EXPECT_EQ(e.px_g, 0);
    EXPECT_EQ(e.px_b, 0);
    EXPECT_EQ(e.src_valid, 1);
    EXPECT_GE(e.src_r, 0xF8);
    EXPECT_EQ(e.src_g, 0);
    EXPECT_EQ(e.src_b, 0);
    unsetenv("PSX_GL_PRESENT_PROBE");
}

// The interval answered is the driver's: a request the driver refused
// (Xvfb's GLX takes none) answers what is in effect, and one changed behind
// the renderer's back answers the change; while the present thread runs,
// its context applies the request, which is the answer.
TEST(GlSwapInterval, TheAnswerIsTheDriversInterval)
{
    NEED_GL(w);
    Session s;
    const bool takes = psx_sdl_gl_set_swap_interval(0) == 0 && psx_sdl_gl_set_swap_interval(1) == 0;
    for (int req : {1, 0, 1}) {
        SCOPED_TRACE(req);
        gl_renderer_set_swap_interval(req);
        const int drv = psx_sdl_gl_get_swap_interval();
        EXPECT_NE(drv, -2) << "a context is current";
        EXPECT_EQ(gl_renderer_get_swap_interval(), drv);
        EXPECT_EQ(gl_renderer_get_swap_interval(), takes ? req : 0);
    }
    if (takes) {
        gl_renderer_set_swap_interval(0);
        ASSERT_EQ(psx_sdl_gl_set_swap_interval(1), 0);
        EXPECT_EQ(gl_renderer_get_swap_interval(), 1) << "changed behind the renderer's back";
        ASSERT_EQ(psx_sdl_gl_set_swap_interval(0), 0);
        EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
    }
    (void)gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    if (pt_on()) {
        for (int req : {1, 0}) {
            gl_renderer_set_swap_interval(req);
            EXPECT_EQ(gl_renderer_get_swap_interval(), req) << "the present thread's request";
        }
    }
    gl_renderer_render_thread_stop();
    (void)gl_renderer_set_present_thread(0, 3);
    gl_renderer_set_swap_interval(0);
}

// The post-load probe's frame lines carry the present probe of the frame
// (swaps, skips, dirty marks, forced presents left, whether the shown
// rectangle is dirty) and its DONE line their totals; arming drops what
// was counted before it.
TEST(PostLoadProbe, FrameLinesCarryThePresentProbe)
{
    NEED_GL(w);
    Session s;
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    ASSERT_GT(di.width, 0u);
    ASSERT_GT(di.height, 0u);
    const int x = (int)di.display_x, y = (int)di.display_y, dw = (int)di.width, dh = (int)di.height;
    for (int k = 0; k < 10; ++k)
        gl_renderer_present_vram(x, y, dw, dh, 0, 1);
    gr_fill_rect(x + 4, y + 4, 8, 8, 0x7FFF);  // before arming: not counted
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    // Frame 1: drawn once (the fill), then skipped twice.
    for (int k = 0; k < 3; ++k)
        gl_renderer_present_vram(x, y, dw, dh, 0, 1);
    post_load_probe_on_vblank(0, 1);
    // Frame 2: four forced presents, then a drawing not yet presented.
    gl_renderer_invalidate_present();
    for (int k = 0; k < 4; ++k)
        gl_renderer_present_vram(x, y, dw, dh, 0, 1);
    gr_fill_rect(x + 20, y + 20, 8, 8, 0x001F);
    post_load_probe_on_vblank(0, 1);
    for (int k = 2; k < 300; ++k)
        post_load_probe_on_vblank(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::regex line("post_load_probe #([0-9]+): .* swap=([0-9]+) skip=([0-9]+) dirty_marks=([0-9]+) "
                          "force=(-?[0-9]+) rect_dirty=([01]) ");
    std::vector<std::vector<long long>> got;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
        std::vector<long long> v;
        for (int g = 1; g <= 6; ++g)
            v.push_back(std::stoll((*it)[g].str()));
        got.push_back(v);
    }
    ASSERT_GE(got.size(), 3u) << err.substr(0, 2000);
    EXPECT_EQ(got[0], (std::vector<long long>{1, 1, 2, 0, 0, 0})) << "frame 1";
    ASSERT_EQ(got[1].size(), 6u);
    EXPECT_EQ(got[1][0], 2);
    EXPECT_EQ(got[1][1], 4) << "forced presents swap";
    EXPECT_EQ(got[1][2], 0);
    EXPECT_EQ(got[1][3], 1) << "the drawing marks the grid";
    EXPECT_EQ(got[1][4], 4) << "four of the eight forced presents left";
    EXPECT_EQ(got[1][5], 1) << "the shown rectangle holds the drawing";
    EXPECT_EQ(got[2], (std::vector<long long>{3, 0, 0, 0, 4, 1})) << "frame 3";
    const std::regex done("post_load_probe DONE: n=300 swap_tot=5 skip_tot=2 dirty_tot=([0-9]+) gp0_tot=");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, done)) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_EQ(std::stoll(m[1].str()), got[1][3]);
}

// With the frame probe on, each present between its enter and exit gives
// its frame record the present's wall time and, three frames late, its GPU
// time; a record closed without a present carries neither.
TEST(GlPerfProbe, PresentsRecordTheirWallAndGpuTime)
{
    setenv("PSX_FRAME_TRACE", "1", 1);
    std::string why;
    if (!gl_test::display_ready(&why)) {
        unsetenv("PSX_FRAME_TRACE");
        GTEST_SKIP() << "no display for GL: " << why;
    }
    gl_test::GlWindow w(1);
    unsetenv("PSX_FRAME_TRACE");
    if (!w.ok)
        GTEST_SKIP() << "no GL context: " << w.out;
    Session s;
    double out[18];
    ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 0);
    gr_fill_rect(0, 0, 64, 48, 0x2345);
    gl_renderer_invalidate_present();
    s_frame_count = 500;
    for (int k = 0; k < 8; ++k) {
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        usleep(4000);
    }
    uint64_t sk0 = 0, sk1 = 0, sw = 0;
    gl_renderer_present_counts(&sw, &sk0);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    gl_renderer_present_counts(&sw, &sk1);
    EXPECT_EQ(sk1 - sk0, 2u) << "two skipped presents close records too";
    ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 10);
    EXPECT_GT(out[4], 0.0) << "present wall time";
    EXPECT_GE(out[1], 2.5) << "seven of the frames lasted at least 4 ms";
    EXPECT_GE(out[3], 2.5) << "the 4 ms between presents is outside them";
    EXPECT_GT(out[7], 0.0) << "present GPU time";
    EXPECT_GE(out[8], out[7]);
    double scene = -1, present = -1;
    uint32_t age = 99;
    ASSERT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 1);
    EXPECT_GT(present, 0.0) << "read three frames late, from a drawn present";
    // The records are stamped with the debug server's frame counter.
    s_frame_count = 507;
    ASSERT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 1);
    EXPECT_EQ(age, 7u);
    s_frame_count = 0;
    // A full ring of records closed without a present (the GPU times of the
    // last three presents land in the first three).
    for (int k = 0; k < 259; ++k)
        gl_perf_frame_end(0, 0);
    ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 256);
    EXPECT_EQ(out[4], 0.0);
    EXPECT_EQ(out[7], 0.0);
    EXPECT_EQ(p_glGetError(), (GLenum)GL_NO_ERROR) << "one time query at a time";
}
