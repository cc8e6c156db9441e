// The loader's start switches and the rules for interrupt checks from
// native code, the hot-entry sample and a mod's entry hook at an entry that
// has native code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bus/psx_mmio.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_state.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_runtime_hooks.h"
#include "overlay_diag.h"
#include "overlay_fixture.h"
#include "overlay_loader.h"

namespace {

using overlay_test::OverlayDispatch;

constexpr const char* kSwitches[] = {
    "PSX_NATIVE_BLOCK",           "PSX_OVERLAY_NATIVE_OFF",      "PSX_OVERLAY_IRQ_SUPPRESS",
    "PSX_OVERLAY_IRQ_RATELIMIT",  "PSX_OVERLAY_IRQ_BUDGET",      "PSX_OVERLAY_IRQ_NO_CDROM",
    "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP",  "PSX_OVERLAY_DIFF",
    "PSX_OVERLAY_DIFF_ADDR",      "PSX_RUNTIME_PERF_DIAG",       "PSX_OVERLAY_UNIT_DEFER",
    "PSX_OVERLAY_UNIT_IRQ_DEFER",
};

class OverlaySwitches : public OverlayDispatch {
protected:
    void SetUp() override
    {
        OverlayDispatch::SetUp();
        clear();
    }
    void TearDown() override
    {
        clear();
        OverlayDispatch::TearDown();
    }
    void clear()
    {
        for (const char* v : kSwitches)
            unsetenv(v);
        overlay_loader_native_block_clear();
        overlay_loader_shutdown_for_tests();
    }
    // Checks from native code as the wrapper counts them.
    struct Ci {
        uint64_t unit, supp, none, sr, enter;
    };
    static Ci ci()
    {
        Ci c{};
        overlay_loader_get_ci_skip_diag(&c.unit, &c.supp, &c.none, &c.sr, nullptr, &c.enter);
        return c;
    }
};

// Each switch read at start takes effect and leaves its line; a value that
// is not a whole number is named and changes nothing.
TEST_F(OverlaySwitches, StartSwitchesTakeEffectWithTheirLines)
{
    struct Case {
        const char* var;
        const char* value;
        const char* line;  // "!" first: the line that must not be left
        std::function<bool()> holds;
    };
    auto irq = [](int mode, int rate) {
        return [=] {
            int m = -1, r = -1;
            overlay_loader_get_irq_suppress(&m, &r, nullptr);
            return m == mode && r == rate;
        };
    };
    auto blocks = [](std::vector<uint32_t> want) {
        return [=] {
            uint32_t got[8] = {};
            const int n = overlay_loader_native_block_list(got, 8, nullptr);
            return std::vector<uint32_t>(got, got + (n < 8 ? n : 8)) == want;
        };
    };
    auto always = [] { return true; };
    const Case cases[] = {
        {"PSX_NATIVE_BLOCK", "0x80100100, 0x80100200\t0 junk 0x80100100",
         "PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x80100100, 0x80100200\t0 junk 0x80100100'",
         blocks({0x00100100u, 0x00100200u})},
        {"PSX_NATIVE_BLOCK", "0x80100100", "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100100'",
         blocks({0x00100100u})},
        {"PSX_OVERLAY_NATIVE_OFF", "1", "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot",
         [] { return overlay_loader_get_native_exec() == 0; }},
        {"PSX_OVERLAY_IRQ_SUPPRESS", "0", "!PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot",
         irq(0, 0)},
        {"PSX_OVERLAY_IRQ_SUPPRESS", "1", "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot",
         irq(1, 0)},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "0", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)",
         irq(1, 1)},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "0x10", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 16 call(s)",
         irq(1, 16)},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "12abc",
         "PSX_OVERLAY_IRQ_RATELIMIT='12abc' is not a whole number up to 2147483647; ignored", irq(0, 0)},
        {"PSX_OVERLAY_IRQ_BUDGET", "100", "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 100 guest cycle(s)",
         always},
        {"PSX_OVERLAY_IRQ_NO_CDROM", "1", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed",
         always},
        {"PSX_OVERLAY_IRQ_DEFER_CDROM", "y", "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred",
         always},
        {"PSX_OVERLAY_IRQ_POST_PUMP", "1",
         "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled", always},
        {"PSX_OVERLAY_DIFF", "1", "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot", always},
        {"PSX_OVERLAY_DIFF_ADDR", "0x80100100", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80100100",
         always},
        {"PSX_OVERLAY_DIFF_ADDR", "010", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x00000008", always},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        clear();
        setenv(c.var, c.value, 1);
        init_loader();
        if (*c.line == '!')
            EXPECT_STRNE(overlay_loader_last_msg(), c.line + 1);
        else
            EXPECT_STREQ(overlay_loader_last_msg(), c.line);
        EXPECT_TRUE(c.holds());
    }
}

// The rate limit only where suppression is not already on.
TEST_F(OverlaySwitches, RateLimitWaitsOnSuppression)
{
    setenv("PSX_OVERLAY_IRQ_SUPPRESS", "1", 1);
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "4", 1);
    init_loader();
    int mode = 0, rate = -1;
    overlay_loader_get_irq_suppress(&mode, &rate, nullptr);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(rate, 0);
}

// Checks whose only pending interrupt is the drive's are skipped, others
// are not; a budget lets one check through per that many guest cycles.
TEST_F(OverlaySwitches, DriveOnlyAndCycleBudgetGateChecks)
{
    setenv("PSX_OVERLAY_IRQ_NO_CDROM", "1", 1);
    init_loader();
    CPUState c{};
    i_mask = 4;
    i_stat = 4;
    overlay_ci_wrapper(&c);
    EXPECT_EQ(ci().supp, 1u);
    i_mask = 5;
    i_stat = 5;
    overlay_ci_wrapper(&c);
    EXPECT_EQ(ci().supp, 1u) << "the drive and another line";
    EXPECT_EQ(ci().sr, 1u) << "interrupts off in SR";

    clear();
    i_stat = i_mask = 0;
    setenv("PSX_OVERLAY_IRQ_BUDGET", "100", 1);
    init_loader();
    overlay_ci_wrapper(&c);
    overlay_ci_wrapper(&c);
    psx_cpu_charge(99);
    overlay_ci_wrapper(&c);
    EXPECT_EQ(ci().supp, 2u);
    EXPECT_EQ(ci().none, 1u);
    psx_cpu_charge(1);
    overlay_ci_wrapper(&c);
    EXPECT_EQ(ci().none, 2u) << "100 cycles after the last allowed check";
    overlay_ci_wrapper(&c);
    EXPECT_EQ(ci().supp, 3u);
}

// Held back, the drive's interrupt is not delivered from inside native
// code and is still pending afterwards; a check without the switch delivers it.
TEST_F(OverlaySwitches, DriveInterruptHeldBackInsideNativeCode)
{
    install_recording_handler();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        clear();
        if (held)
            setenv("PSX_OVERLAY_IRQ_DEFER_CDROM", "1", 1);
        init_loader();
        poke(interp_test::kRecord + interp_test::REC_COUNT, 0);
        cpu.cop0[PSX_COP0_SR] = 0x401u;
        i_mask = 4;
        i_stat = 4;
        const uint64_t delivered = g_irq_deliver_count;
        overlay_ci_at_wrapper(&cpu, 0x80100010u);
        EXPECT_EQ(ci().enter, 1u);
        EXPECT_EQ(g_irq_deliver_count - delivered, held ? 0u : 1u);
        EXPECT_EQ(peek(interp_test::kRecord + interp_test::REC_COUNT), held ? 0u : 1u);
        EXPECT_EQ(i_stat & 4u, held ? 4u : 0u) << "the handler acknowledges what it is given";
    }
    i_stat = i_mask = 0;
}

// With the pump, every native call's return checks interrupts: a pending
// one is delivered there, where the routine itself checks nothing.
TEST_F(OverlaySwitches, PostPumpChecksAtEveryNativeReturn)
{
    install_recording_handler();
    publish("faithful", good_manifest());
    for (const bool pump : {false, true}) {
        SCOPED_TRACE(pump);
        clear();
        if (pump)
            setenv("PSX_OVERLAY_IRQ_POST_PUMP", "1", 1);
        init_loader();
        poke(interp_test::kRecord + interp_test::REC_COUNT, 0);
        cpu.cop0[PSX_COP0_SR] = 0x401u;
        cpu.gpr[mips::ra] = interp_test::kStop;
        cpu.gpr[mips::a0] = 3;
        i_mask = 1;
        i_stat = 1;
        const uint64_t delivered = g_irq_deliver_count;
        ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80100100u), 1) << overlay_loader_last_msg();
        EXPECT_EQ(g_irq_deliver_count - delivered, pump ? 1u : 0u);
        EXPECT_EQ(i_stat & 1u, pump ? 0u : 1u);
        i_stat = i_mask = 0;
    }
}

// Checks from native code that interpreted code called are left to the
// interpreter with PSX_OVERLAY_UNIT_IRQ_DEFER; the call counts as one from
// interpreted code while it runs, and not after.
TEST_F(OverlaySwitches, ChecksInsideCallsFromInterpretedCodeDeferOnRequest)
{
    publish("irq", good_manifest());
    setenv("PSX_OVERLAY_UNIT_IRQ_DEFER", "1", 1);
    init_loader();
    run_loop();
    unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
    EXPECT_EQ(ci().unit, 200u);
    EXPECT_EQ(ci().none + ci().supp + ci().sr + ci().enter, 0u);
    EXPECT_EQ(overlay_loader_call_unit_depth(), 0);
}

// The hot-entry sample runs with the performance telemetry only; a take
// resets it.
TEST_F(OverlaySwitches, HotEntrySampleFollowsTheTelemetry)
{
    publish("faithful", good_manifest());
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        clear();
        if (on)
            setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        init_loader();
        run_loop();
        ASSERT_EQ(stats().native, 200u);
        uint32_t pc = 1;
        uint64_t calls = 1;
        overlay_loader_take_hot_native(&pc, &calls);
        EXPECT_EQ(pc, on ? 0x80100100u : 0u);
        EXPECT_EQ(calls, on ? 200u : 0u);
        overlay_loader_take_hot_native(&pc, &calls);
        EXPECT_EQ(calls, 0u);
    }
}

int s_entry_hook_calls;
void count_entry(CPUState*, uint32_t) { ++s_entry_hook_calls; }
int pass_on(CPUState*, uint32_t) { return 0; }

// An entry that carries a mod's entry hook is left to the interpreter,
// which runs the hook: native code there would run past it. Every way
// into the routine goes there, the remembered ones too.
TEST_F(OverlaySwitches, EntryHookKeepsItsEntryInterpreted)
{
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);  // the game's hooks count offline
    mod_runtime_register_hooks();
    mod_game_netplay_hooks_reset();
    publish("faithful", good_manifest());
    init_loader();
    const overlay_test::OverlayDispatch::Outcome native = run_loop();
    ASSERT_EQ(stats().native, 200u);
    ASSERT_EQ(psx_game_register_netplay_function_entry(0x80100100u, count_entry), 1);
    ASSERT_EQ(psx_game_register_netplay_function_filter(0x80100100u, pass_on), 1);
    s_entry_hook_calls = 0;
    const overlay_test::OverlayDispatch::Outcome hooked = run_loop();
    EXPECT_EQ(stats().native, 200u) << "no native call once the hook is there";
    EXPECT_EQ(s_entry_hook_calls, 200);
    EXPECT_GE(stats().miss[0][9], 1u) << "counted as the hook's";
    EXPECT_EQ(hooked.regs, native.regs);
    // A hooked entry at another segment's alias is that segment's dispatch
    // left to the interpreter, as an unhooked one is.
    ASSERT_EQ(psx_game_register_netplay_function_entry(0xA0100100u, count_entry), 1);
    const uint64_t alias0 = overlay_loader_segment_alias_interp();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA0100100u), 0);
    EXPECT_EQ(overlay_loader_segment_alias_interp() - alias0, 1u);
    mod_game_netplay_hooks_reset();
    run_loop();
    EXPECT_EQ(stats().native, 400u) << "native again without the hook";
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    psx_mod_set_hooks(nullptr);
}

}  // namespace

namespace {

// A diff address that is not a whole number restricts nothing: every
// function is diffed, as with no address at all (it was once read as 12).
TEST_F(OverlaySwitches, ARefusedDiffAddressRestrictsNothing)
{
    publish("faithful", good_manifest());
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    setenv("PSX_OVERLAY_DIFF_ADDR", "12abc", 1);
    init_loader();
    run_loop();
    uint64_t calls = 0, divergences = 0;
    uint32_t first = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, &first);
    EXPECT_EQ(calls, 32u) << overlay_loader_last_msg();
    EXPECT_EQ(divergences, 0u);
}

}  // namespace
