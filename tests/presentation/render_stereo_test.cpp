// Stereo pairs over the render-pass transaction, with the cross-built guest
// draw routines: both eyes start from the same guest moment and differ only
// by the eye offset their draw functions set; the guest is rolled back
// exactly; a pair whose eye faults fails and keeps the last published pair;
// the argument, status and budget rules on tables of cases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "diagnostics/frame_trace.h"
#include "geometry/gte_projection_ext.h"
#include "gl/gl_render_pass_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_pass_checkpoint.h"
#include "gpu/gpu_render_backend.h"
#include "media/psx_video_timing.h"
#include "media/timers.h"
#include "presentation/render_pass.h"
#include "presentation/render_pass_checkpoint.h"
#include "presentation/render_pass_mods.h"
#include "presentation/render_stereo.h"
#include "test_support.h"
#include "vblank_machine.h"

namespace {

// Runs during static initialization, so the variables are in the environment before main and
// before any test body. Clearing the shed budget keeps a value from the caller's shell out of the
// budget tests, where the environment would win over the mod's setting.
const int g_env_set = [] {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    // A probe child keeps the budget it was started with.
    if (!std::getenv("RS_PROBE"))
        unsetenv("PSX_STEREO_SHED_BUDGET_MS");
    return 1;
}();

constexpr uint32_t kDraw = 0x80010000u;
// An entry point two MIPS instructions past kDraw, at 0x80010008. The tests use it for an eye that
// has to fail: each pair that runs it is expected to return 0 with the reason "eye_abort".
constexpr uint32_t kEndless = kDraw + 8;

// Runs a guest routine as if it had been called: the return address register is set to kStop, so
// the routine's own return lands there and ends the loop with 1. A refused dispatch, a zero pc or
// 2,000,000 dispatches without reaching kStop give 0, which eye_fn passes on as a failed eye.
int run_routine(CPUState* cpu, uint32_t at)
{
    cpu->pc = at;
    cpu->gpr[31] = vblank_machine::kStop;
    for (int n = 0; n < 2000000; ++n) {
        // Tested before each dispatch, because dispatching at kStop would run past the end of the
        // routine.
        if (cpu->pc == vblank_machine::kStop)
            return 1;
        if (dirty_ram_dispatch(cpu, cpu->pc, vblank_machine::kStop) == 0 || cpu->pc == 0)
            return 0;
    }
    return 0;
}

// What one eye saw and left.
struct EyeSeen {
    // Zero in a value-initialized Eyes, so it tells an eye that never ran from one that did.
    int calls;
    uint64_t hash_at_entry, hash_after, gpu_hash_after, vram_after, cycle_at_entry;
    int32_t view[3];
};

struct Eyes {
    int32_t offset[2][3];  // the eye offsets the draw function sets
    // Entry address for each eye; zero skips the guest code and counts as success.
    uint32_t routine[2];
    EyeSeen seen[2];
};

// The draw callback handed to every pair. It samples the guest on entry, sets this eye's offset,
// runs the routine and samples again. The samples have to be taken in here, since the pair rolls
// the guest back and the caller can no longer see what an eye changed. Returning 0 fails the pair.
int eye_fn(CPUState* cpu, void* user, uint32_t eye)
{
    Eyes* e = (Eyes*)user;
    EyeSeen& s = e->seen[eye & 1];
    ++s.calls;
    // Entry samples come before the offset is set, so both eyes are measured at the same point and
    // can be compared directly.
    s.cycle_at_entry = psx_get_cycle_count();
    s.hash_at_entry = state_hash(cpu);
    const int32_t* o = e->offset[eye & 1];
    // A rejected offset ends the eye here, leaving the hashes and the view of its exit at zero.
    if (!psx_mod_render_view_offset(o[0], o[1], o[2]))
        return 0;
    // Routine 0: draw nothing.
    const int ok = e->routine[eye & 1] ? run_routine(cpu, e->routine[eye & 1]) : 1;
    // Sampled whether or not the routine succeeded; ok is only returned afterwards.
    s.hash_after = state_hash(cpu);
    s.gpu_hash_after = gpu_pass_state_hash();
    s.vram_after = render_pass_vram_hash();
    gte_render_view_get(s.view);
    return ok;
}

class RenderStereo : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        timers_init();
        dma_init();
        std::string why;
        // A fatal failure in SetUp makes googletest skip the test body, while TearDown still runs.
        ASSERT_TRUE(vblank_machine::boot(cpu, PSX_PASS_GUEST_EXE, 1, 564480u, &why)) << why;
        const MmioHooks hooks = {nullptr, nullptr, render_pass_mmio_read_allowed, nullptr};
        mmio_set_hooks(&hooks);
        render_pass_set_renderer(nullptr);
        // With both sessions reset, each test can assert exact counts and ids, such as pair id 1
        // for its first pair.
        render_pass_reset_session();
        render_stereo_reset_session();
        gl_renderer_pass_force_refuse(0);
        // Pairs here cost more than a guest frame (verification hashes the
        // whole guest); a wide budget keeps them from being shed.
        psx_mod_stereo_set_budget_ms(999);
        // Fills all 1024 x 512 pixels with a repeatable, uneven pattern, so a restore that misses
        // or shifts part of VRAM changes its hash. The product wraps at 32 bits and the top half
        // is kept: pixel 0 gets 0, pixel 1 gets 0x9E37, pixel 2 gets 0x3C6E.
        uint16_t* v = gpu_get_vram_ptr();
        for (uint32_t i = 0; i < 1024 * 512; ++i)
            v[i] = (uint16_t)(i * 2654435761u >> 16);
        // A marker that is never executed. run_routine overwrites pc, so the rollback has a
        // distinct value to bring back.
        cpu.pc = 0x80012345u;
    }
    // The refusal switch and the MMIO hooks are not part of the fixture object, so they are undone
    // here even when a test stops early at a failed ASSERT.
    void TearDown() override
    {
        gl_renderer_pass_force_refuse(0);
        mmio_set_hooks(nullptr);
        vblank_machine::teardown();
    }
    // Asks for one pair at the origin, 240 lines high, with eye_fn drawing both eyes. Gives 1 for
    // a published pair and 0 for one that was refused, shed, failed or blocked by a waiting
    // prepared pair.
    int pair(Eyes* e, uint32_t period = 1, uint16_t w = 320)
    {
        const TarnModStereoFrame f = {16, period, 0, 0, w, 240};
        return psx_mod_render_stereo(&cpu, &f, eye_fn, e);
    }
    CPUState cpu;
};

TEST_F(RenderStereo, TheTwoEyesDifferOnlyByTheEyeOffset)
{
    // Without verification the mismatch count checked at the end would be zero whatever the passes
    // did.
    ASSERT_TRUE(render_pass_verification_enabled());
    // The hash takes in the DMA snapshot once a checkpoint has held one.
    ASSERT_TRUE(checkpoint_save(&cpu, 0));
    checkpoint_restore(&cpu);
    const int32_t view0[3] = {5, -7, 11};
    // A nonzero outer view, so that putting it back can be told from merely clearing it.
    gte_render_view_set(view0);
    const uint64_t h_before = state_hash(&cpu);
    const uint64_t v_before = render_pass_vram_hash();
    const uint64_t cycle_before = psx_get_cycle_count();
    // A full copy besides the hash, so RAM is also compared byte for byte after each pair.
    std::vector<uint8_t> ram(g_psx_ram, g_psx_ram + g_psx_ram_size);

    struct Case {
        int32_t left[3], right[3];
    } cases[] = {
        {{-32, 0, 0}, {32, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{-4096, 3, -9}, {4096, 3, -9}},
    };
    uint64_t pairs = 0;
    for (const Case& k : cases) {
        Eyes e{};
        std::memcpy(e.offset[0], k.left, sizeof k.left);
        std::memcpy(e.offset[1], k.right, sizeof k.right);
        e.routine[0] = e.routine[1] = kDraw;
        ASSERT_EQ(pair(&e), 1);
        ++pairs;
        ASSERT_EQ(e.seen[0].calls, 1);
        ASSERT_EQ(e.seen[1].calls, 1);
        // The same guest moment going in and the same drawing coming out...
        EXPECT_EQ(e.seen[0].cycle_at_entry, e.seen[1].cycle_at_entry);
        EXPECT_EQ(e.seen[0].hash_at_entry, e.seen[1].hash_at_entry);
        EXPECT_EQ(e.seen[0].hash_at_entry, h_before);
        EXPECT_EQ(e.seen[0].hash_after, e.seen[1].hash_after);
        // Guards the equalities around it: two eyes that did nothing would match as well.
        EXPECT_NE(e.seen[0].hash_after, h_before) << "the routine drew nothing";
        EXPECT_EQ(e.seen[0].gpu_hash_after, e.seen[1].gpu_hash_after);
        EXPECT_EQ(e.seen[0].vram_after, e.seen[1].vram_after);
        // ...and only the view moved, by the configured offset.
        for (int i = 0; i < 3; ++i) {
            // The offset replaces the outer view and is not added to it: with {5, -7, 11} outside,
            // the first left eye must read {-32, 0, 0}, not {-27, -7, 11}.
            EXPECT_EQ(e.seen[0].view[i], k.left[i]);
            EXPECT_EQ(e.seen[1].view[i], k.right[i]);
        }
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        EXPECT_EQ(s.pairs, pairs);
        // A pair's id is the number of its attempt; nothing fails in this test, so the ids run 1,
        // 2, 3.
        EXPECT_EQ(s.last_pair_id, s.attempts);
        EXPECT_EQ(s.last_guest_cycle, cycle_before);
        EXPECT_EQ(s.eye_cycle[0], s.eye_cycle[1]);
        EXPECT_EQ(s.eye_hash[0], h_before);
        EXPECT_EQ(s.eye_hash[1], h_before);
        EXPECT_EQ(0, std::memcmp(s.eye_view[0], k.left, sizeof k.left));
        EXPECT_EQ(0, std::memcmp(s.eye_view[1], k.right, sizeof k.right));
        EXPECT_EQ(s.last_eye, 1);
        EXPECT_EQ(s.last_failure, nullptr);
        GLRenderStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        EXPECT_EQ(d.valid, 1u);
        EXPECT_EQ(d.pair_id, s.attempts);
        EXPECT_EQ(d.width, 320u);
        EXPECT_EQ(d.height, 240u);
        // The guest and the view outside the pair are as they were.
        EXPECT_EQ(state_hash(&cpu), h_before);
        EXPECT_EQ(render_pass_vram_hash(), v_before);
        EXPECT_EQ(psx_get_cycle_count(), cycle_before);
        EXPECT_TRUE(std::vector<uint8_t>(g_psx_ram, g_psx_ram + g_psx_ram_size) == ram);
        int32_t after[3];
        gte_render_view_get(after);
        EXPECT_EQ(0, std::memcmp(after, view0, sizeof after));
    }
    // The second eye reuses the first eye's copies.
    RenderStereoStats st{};
    render_stereo_get_stats(&st);
    // One save and one reuse per pair: three pairs give 3 saves, 3 reuses and three times the RAM
    // size copied. The direct checkpoint_save at the top of the test is not in these counts.
    EXPECT_EQ(st.checkpoint_saves, pairs);
    EXPECT_EQ(st.checkpoint_reuses, pairs);
    EXPECT_EQ(st.checkpoint_ram_bytes, pairs * g_psx_ram_size);
    RenderPassStats rs{};
    render_pass_get_stats(&rs);
    // Each eye is a render pass of its own, so three pairs make six.
    EXPECT_EQ(rs.passes, 2 * pairs);
    EXPECT_EQ(rs.verify_mismatch, 0u);
}

TEST_F(RenderStereo, AFaultingEyeFailsThePairAndKeepsTheLastOne)
{
    // Done before h_before is taken, for the same DMA snapshot reason as in the test above;
    // otherwise the first pair alone could change the hash.
    ASSERT_TRUE(checkpoint_save(&cpu, 0));
    checkpoint_restore(&cpu);
    Eyes good{};
    good.routine[0] = good.routine[1] = kDraw;
    ASSERT_EQ(pair(&good), 1);
    const uint64_t h_before = state_hash(&cpu);
    const uint64_t kept = good.seen[0].calls ? 1 : 0;
    ASSERT_EQ(kept, 1u);

    // The left eye runs first. When the right one fails both have run; when the left one fails the
    // right must not be called at all.
    struct Case {
        uint32_t left, right;
        int failed_eye;
        const char* reason;
    } cases[] = {
        {kDraw, kEndless, 1, "eye_abort"},
        {kEndless, kDraw, 0, "eye_abort"},
    };
    // Keeps the expected fault output out of the test log. The checks in the loop are EXPECT and
    // not ASSERT, because an early return would leave stderr redirected.
    testing::internal::CaptureStderr();
    uint64_t failed = 0;
    for (const Case& k : cases) {
        Eyes e{};
        e.routine[0] = k.left;
        e.routine[1] = k.right;
        EXPECT_EQ(pair(&e), 0);
        ++failed;
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        EXPECT_EQ(s.failed, failed);
        EXPECT_EQ(s.pairs, 1u);
        EXPECT_EQ(s.last_failed_eye, k.failed_eye);
        EXPECT_STREQ(s.last_failed_reason, k.reason);
        EXPECT_STREQ(s.last_failure, k.reason);
        EXPECT_EQ(s.last_failed_attempt, s.attempts);
        // The good pair was attempt 1 and the faulting ones are attempts 2 and 3, yet the retained
        // and the published id both stay 1.
        EXPECT_EQ(s.retained_pair_id, 1u);
        EXPECT_EQ(e.seen[1].calls, k.failed_eye == 1 ? 1 : 0) << "the right eye ran after a failed left eye";
        EXPECT_EQ(state_hash(&cpu), h_before);
        GLRenderStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        EXPECT_EQ(d.pair_id, 1u) << "the published pair changed";
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(RenderStereo, ArgumentsAndStatusAreCheckedFirst)
{
    // Rows sit on either side of each limit. Periods 1 to 8 pass, 0 and 9 do not. The rectangle
    // must fit in VRAM: x 704 + 320 = 1024 is just inside, 705 + 320 = 1025 is out, and y 273 +
    // 240 = 513 passes the 512 lines.
    struct Case {
        TarnModStereoFrame f;
        bool null_fn;
        bool refuse_switch;
        const char* reason;  // null: accepted
        bool local = false;
    } cases[] = {
        {{16, 0, 0, 0, 320, 240}, false, false, "arguments"},
        {{16, 9, 0, 0, 320, 240}, false, false, "arguments"},
        {{16, 8, 0, 0, 320, 240}, false, false, nullptr},
        {{15, 1, 0, 0, 320, 240}, false, false, "arguments"},
        {{16, 1, 0, 0, 0, 240}, false, false, "arguments"},
        {{16, 1, 0, 0, 320, 0}, false, false, "arguments"},
        {{16, 1, 704, 0, 320, 240}, false, false, nullptr},
        {{16, 1, 705, 0, 320, 240}, false, false, "arguments"},
        {{16, 1, 0, 273, 320, 240}, false, false, "arguments"},
        {{16, 1, 0, 0, 320, 240}, true, false, "arguments"},
        {{16, 1, 0, 0, 320, 240}, false, false, nullptr, true},  // a local pair outside netplay
        {{16, 1, 0, 0, 320, 240}, false, true, "status", true},
        {{16, 1, 0, 0, 320, 240}, false, true, "status"},
    };
    uint64_t refused = 0, attempts = 0;
    for (const Case& k : cases) {
        // Set for every row, so a refusal switched on by one row does not leak into the next.
        gl_renderer_pass_force_refuse(k.refuse_switch);
        Eyes e{};
        e.routine[0] = e.routine[1] = kDraw;
        const int r = (k.local ? psx_mod_render_local_pair : psx_mod_render_stereo)(
            &cpu, &k.f, k.null_fn ? nullptr : eye_fn, &e);
        // Refused calls count as attempts too, but under refused and never under failed.
        ++attempts;
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        EXPECT_EQ(s.attempts, attempts);
        if (k.reason) {
            ++refused;
            EXPECT_EQ(r, 0) << k.reason;
            EXPECT_EQ(e.seen[0].calls + e.seen[1].calls, 0) << "guest code ran";
            EXPECT_STREQ(s.last_failure, k.reason);
        } else {
            EXPECT_EQ(r, 1);
        }
        EXPECT_EQ(s.refused, refused);
        EXPECT_EQ(s.failed, 0u);
    }
    // The last row left the refusal switched on, so the status still reports the backend; clearing
    // it brings back READY.
    EXPECT_EQ(psx_mod_render_stereo_status(), PSX_MOD_RENDER_PASS_BACKEND);
    gl_renderer_pass_force_refuse(0);
    EXPECT_EQ(psx_mod_render_stereo_status(), PSX_MOD_RENDER_PASS_READY);
}

TEST_F(RenderStereo, TheBudgetFollowsThePeriodAModAndTheGeometry)
{
    // Drops the 999 ms from SetUp, since zero means the mod has set no budget.
    psx_mod_stereo_set_budget_ms(0);
    // The rows build on each other, as the reset count is cumulative. The first pair sets the
    // geometry without a reset; a new period makes it 1, a new width 2, and an unchanged pair or a
    // new mod budget adds nothing. A mod value of 1000 or 0 falls back to the derived budget
    // (source 0), while 12.5 and 999.5 are taken (source 1).
    struct Case {
        double mod_ms;  // set before the pair; negative: left alone
        uint32_t period;
        uint16_t w;
        double budget;  // negative: derived from the period
        uint32_t source;
        uint64_t resets;
    } cases[] = {
        {-1, 1, 320, -1, 0, 0},
        {-1, 2, 320, -1, 0, 1},
        {-1, 2, 256, -1, 0, 2},
        {-1, 2, 256, -1, 0, 2},
        {12.5, 2, 256, 12.5, 1, 2},
        {1000, 2, 256, -1, 0, 2},
        {0, 2, 256, -1, 0, 2},
        {999.5, 2, 256, 999.5, 1, 2},
    };
    for (const Case& k : cases) {
        if (k.mod_ms >= 0)
            psx_mod_stereo_set_budget_ms(k.mod_ms);
        Eyes e{};
        e.routine[0] = e.routine[1] = kDraw;
        // The result is ignored on purpose: only the budget bookkeeping matters here, whether or
        // not the pair was shed.
        pair(&e, k.period, k.w);
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        // The CPU runs 33868.8 cycles per millisecond, so this is 80% of the guest time the period
        // covers. With 564480 cycles per VBlank and period 1 that is 16.67 ms * 0.8 = 13.33 ms.
        const double want = k.budget >= 0 ? k.budget : k.period * (double)g_psx_vblank_cycles / 33868.8 * 0.8;
        EXPECT_DOUBLE_EQ(s.budget_ms, want) << k.period << " " << k.w << " " << k.mod_ms;
        EXPECT_EQ(s.budget_source, k.source);
        EXPECT_EQ(s.budget_resets, k.resets);
    }
    psx_mod_stereo_reset_budget();
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    EXPECT_EQ(s.budget_resets, 3u);
}

TEST_F(RenderStereo, OverBudgetPairsAreShedWholeWithoutRunningGuestCode)
{
    // So small that the measured cost of any real pair exceeds it.
    psx_mod_stereo_set_budget_ms(0.000001);
    Eyes e{};
    e.routine[0] = e.routine[1] = kDraw;
    ASSERT_EQ(pair(&e), 1) << "the first pair has no average to shed on";
    // Taken after the first pair, which has already made a checkpoint, so no separate warm-up save
    // is needed.
    const uint64_t h_before = state_hash(&cpu);
    for (uint64_t i = 1; i <= 3; ++i) {
        Eyes shed{};
        shed.routine[0] = shed.routine[1] = kDraw;
        EXPECT_EQ(pair(&shed), 0);
        EXPECT_EQ(shed.seen[0].calls + shed.seen[1].calls, 0) << "a shed pair ran guest code";
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        EXPECT_EQ(s.shed, i);
        EXPECT_EQ(s.stale_frames, i);
        EXPECT_EQ(s.shed_streak, i);
        EXPECT_EQ(s.shed_streak_max, i);
        EXPECT_EQ(s.shedding, 1);
        EXPECT_EQ(s.pairs, 1u);
        EXPECT_EQ(s.failed, 0u);
        EXPECT_EQ(state_hash(&cpu), h_before);
    }
    // Local pairs are never shed.
    Eyes local{};
    local.routine[0] = local.routine[1] = kDraw;
    const TarnModStereoFrame f = {16, 1, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_local_pair(&cpu, &f, eye_fn, &local), 1);
    EXPECT_EQ(local.seen[0].calls + local.seen[1].calls, 2);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    EXPECT_EQ(s.shed, 3u);
    // The local pair counts as a published pair although the budget is still exceeded.
    EXPECT_EQ(s.pairs, 2u);
}

TEST_F(RenderStereo, ATracedPairRecordsItsResultAndAShedOneItsFlags)
{
    psx_frame_trace_reset();
    psx_frame_trace_set_enabled(1);
    Eyes e{};
    e.routine[0] = e.routine[1] = kDraw;
    ASSERT_EQ(pair(&e), 1);
    e = Eyes{};
    e.routine[0] = kDraw;
    e.routine[1] = kEndless;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pair(&e), 0);
    testing::internal::GetCapturedStderr();
    // Lowered only now, so the first two pairs run and leave a cost behind for the third to be
    // shed on.
    psx_mod_stereo_set_budget_ms(0.000001);
    e = Eyes{};
    e.routine[0] = e.routine[1] = kDraw;
    EXPECT_EQ(pair(&e), 0);
    // Room for more than the three expected records, so an extra one shows up in the count.
    PSXFrameTraceRecord rec[8]{};
    const uint32_t n = psx_frame_trace_read(rec, 8);
    // Switched off before the ASSERT below, which could otherwise leave tracing on for later
    // tests.
    psx_frame_trace_set_enabled(0);
    ASSERT_EQ(n, 3u);
    // Every pair asked for gets a record and an attempt number, even a shed one. Only a published
    // pair has a nonzero pair_id, and eye_failed is -1 when no eye faulted.
    struct Want {
        uint64_t attempt, pair_id;
        int eye_failed;
        const char* failure;
        bool shed, eyes_ran;
    } want[] = {
        {1, 1, -1, "", false, true},
        {2, 0, 1, "eye_abort", false, true},
        {3, 0, -1, "", true, false},
    };
    for (uint32_t i = 0; i < n; ++i) {
        const PSXFrameTraceRecord& r = rec[i];
        const Want& w = want[i];
        EXPECT_EQ(r.stereo_attempt, w.attempt) << i;
        EXPECT_EQ(r.pair_id, w.pair_id) << i;
        EXPECT_EQ(r.eye_failed, w.eye_failed) << i;
        EXPECT_STREQ(r.failure, w.failure) << i;
        EXPECT_EQ((r.flags & PSX_FRAME_TRACE_SHED) != 0, w.shed) << i;
        EXPECT_EQ((r.flags & PSX_FRAME_TRACE_STALE_PAIR) != 0, w.pair_id == 0) << i;  // shed or failed
        EXPECT_EQ(r.eye_cycles_l != 0, w.eyes_ran) << i;
        if (w.eyes_ran)
            EXPECT_GT(r.stages_us[PSX_TRACE_PAIR_TOTAL], 0u) << i;
    }
    // Compared with the flag itself rather than with zero, so every bit in the mask has to be set.
    EXPECT_EQ(rec[0].flags & PSX_FRAME_TRACE_STEREO_PUBLISHED, PSX_FRAME_TRACE_STEREO_PUBLISHED);
    EXPECT_EQ(rec[2].shed_skipped, 1u);
}

TEST_F(RenderStereo, APreparedLocalPairIsShownWithinFourVblanksOrDropped)
{
    // The eyes draw nothing here: guest time moves between the calls, and
    // what they would draw is not the point.
    const TarnModStereoFrame f = {16, 1, 0, 0, 320, 240};
    // The guest time between prepare and commit is 4 VBlanks plus advance. Exactly 4 VBlanks is
    // still shown, one cycle more is dropped, and minus 4 VBlanks commits at once. The last row
    // stays 100 cycles inside the window, so only the cancel can explain its drop.
    struct Case {
        int64_t advance;  // guest cycles between prepare and commit, past 4 VBlanks
        bool cancel_first;
        int committed;
    } cases[] = {
        {0, false, 1},
        {1, false, 0},
        {-(int64_t)(4ull * g_psx_vblank_cycles), false, 1},
        {-100, true, 0},
    };
    uint64_t pairs = 0, last_lease = 0;
    for (const Case& k : cases) {
        Eyes e{};
                const uint64_t cycle0 = psx_get_cycle_count();
        // Both eyes are drawn here; the commit only publishes them. A zero lease would mean the
        // pair was refused.
        const uint64_t lease = psx_mod_prepare_local_pair(&cpu, &f, eye_fn, &e);
        ASSERT_NE(lease, 0u);
        EXPECT_NE(lease, last_lease);
        last_lease = lease;
        EXPECT_EQ(e.seen[0].calls + e.seen[1].calls, 2);
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        // Kept as the id the pair will carry once it is committed.
        const uint64_t attempts = s.attempts;
        EXPECT_EQ(s.pairs, pairs) << "a prepared pair is not counted before its commit";
        // While it waits nothing else starts.
        Eyes other{};
                EXPECT_EQ(pair(&other), 0);
        EXPECT_EQ(psx_mod_prepare_local_pair(&cpu, &f, eye_fn, &other), 0u);
        EXPECT_EQ(other.seen[0].calls + other.seen[1].calls, 0);
        render_stereo_get_stats(&s);
        // Unlike a call with bad arguments, one turned away by a waiting pair does not count as an
        // attempt.
        EXPECT_EQ(s.attempts, attempts);
        // A wrong lease must also leave the waiting pair in place, since the right one is still
        // expected to work below.
        EXPECT_EQ(psx_mod_commit_prepared_local_pair(lease + 1), 0) << "a stale lease";
        if (k.cancel_first)
            psx_mod_cancel_prepared_local_pair(lease);
        // Added as signed 64-bit values because advance can be negative; no row makes the sum
        // negative, so the narrowing keeps its value.
        psx_advance_cycles((uint32_t)((int64_t)(4ull * g_psx_vblank_cycles) + k.advance));
        EXPECT_EQ(psx_mod_commit_prepared_local_pair(lease), k.committed) << k.advance;
        EXPECT_EQ(psx_mod_commit_prepared_local_pair(lease), 0) << "committed twice";
        pairs += k.committed;
        render_stereo_get_stats(&s);
        EXPECT_EQ(s.pairs, pairs);
        GLRenderStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        if (k.committed) {
            EXPECT_EQ(s.last_pair_id, attempts);
            // The pair is stamped with the guest time of its commit, not of its prepare.
            EXPECT_EQ(s.last_guest_cycle, psx_get_cycle_count());
            EXPECT_EQ(d.pair_id, attempts);
            EXPECT_EQ(d.guest_cycle, psx_get_cycle_count());
        } else {
            EXPECT_NE(d.pair_id, attempts);
        }
        EXPECT_GE(psx_get_cycle_count(), cycle0);
        // Dropped or shown, the slot is free again.
        Eyes next{};
        // Also publishes a pair, so the running count goes up whether or not the prepared one was
        // shown.
        EXPECT_EQ(pair(&next), 1);
        ++pairs;
    }
}

// ---- the budget from the environment, in child processes ----

TEST_F(RenderStereo, BudgetProbe)
{
    if (!std::getenv("RS_PROBE"))
        GTEST_SKIP() << "run by RenderStereoBudget with its own environment";
    // The fallback that shows when the environment value is not taken: the probe then prints 7.250
    // with source 1, instead of source 2.
    psx_mod_stereo_set_budget_ms(7.25);
    Eyes e{};
    ASSERT_EQ(pair(&e), 1);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    // The parent test searches for this exact text, so the format and its table have to change
    // together.
    std::printf("budget=%.3f source=%u\n", s.budget_ms, s.budget_source);
}

TEST(RenderStereoBudget, TheEnvironmentWinsOnlyStrictlyBetweenZeroAndAThousand)
{
    // Uses this process's pid because /proc/self inside the command would name readlink itself.
    const std::string self = psx_test::run_shell_output("readlink /proc/" + std::to_string(getpid()) + "/exe");
    const std::string exe = self.substr(0, self.find('\n'));
    // Both limits are exclusive, and the whole text must be a number: 12ms is not read as 12.
    struct Case {
        const char* value;
        const char* want;
    } cases[] = {
        {"12.5", "budget=12.500 source=2"}, {"999.9", "budget=999.900 source=2"},
        {"1000", "budget=7.250 source=1"},  {"0", "budget=7.250 source=1"},
        {"-3", "budget=7.250 source=1"},    {"12ms", "budget=7.250 source=1"},
        {"", "budget=7.250 source=1"},
    };
    for (const Case& c : cases) {
        // RS_PROBE keeps the probe from being skipped and stops the static initializer from
        // clearing the budget. The quotes protect values and paths from the shell, and stderr is
        // merged in so a failing child explains itself.
        const std::string out = psx_test::run_shell_output(std::string("RS_PROBE=1 PSX_STEREO_SHED_BUDGET_MS='") +
                                                           c.value + "' '" + exe +
                                                           "' --gtest_filter=RenderStereo.BudgetProbe 2>&1");
        // The newline closes the match, so source=1 cannot match a longer number.
        EXPECT_NE(out.find(std::string(c.want) + "\n"), std::string::npos) << c.value << ": " << out;
    }
}

TEST(RenderStereoFresh, PairsShowForTwentyFourVblanks)
{
    // With 100 cycles per VBlank the window is 24 * 100 = 2400 cycles, limit included: a pair from
    // cycle 1000 is fresh at 3400 and stale at 3401. A current time before the pair's own is not
    // fresh either.
    struct Case {
        uint64_t pair, now;
        int fresh;
    } cases[] = {
        {1000, 1000, 1}, {1000, 1000 + 24 * 100, 1}, {1000, 1001 + 24 * 100, 0}, {1000, 999, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(render_pass_stereo_pair_fresh(k.pair, k.now, 100), k.fresh) << k.now;
}

}  // namespace
