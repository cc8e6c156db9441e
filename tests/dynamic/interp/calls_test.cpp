// Calls out of interpreted code: native function overrides reached from
// JAL and JALR, the call contract on their return, nested calls through
// the trampoline and its recursion guard.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "dynamic/func_override.h"
#include "interp_fixture.h"
#include "machine/psx_threads.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kFunc = kCode + 0x400;  // a guest function that an override replaces
constexpr uint32_t kRec = 0x80001000u;     // kernel area: calls to it go through the trampoline

struct Seen {
    int calls;
    uint32_t a0, ra, sp, pc;
};
Seen g_seen;

int triple_override(CPUState* cpu)
{
    ++g_seen.calls;
    g_seen = {g_seen.calls, cpu->gpr[a0], cpu->gpr[ra], cpu->gpr[sp], cpu->pc};
    cpu->gpr[v0] = cpu->gpr[a0] * 3;
    return 1;
}

int declining_override(CPUState*)
{
    ++g_seen.calls;
    return 0;
}

uint32_t g_elsewhere;
int return_elsewhere_override(CPUState* cpu)
{
    ++g_seen.calls;
    cpu->gpr[ra] = g_elsewhere;
    cpu->gpr[v0] = 0x0E15E;
    return 1;
}

uint32_t g_continue_at;
int redirecting_override(CPUState* cpu)
{
    ++g_seen.calls;
    cpu->pc = g_continue_at;
    return 1;
}

int wrapping_override(CPUState* cpu)
{
    ++g_seen.calls;
    func_override_call_original(cpu);
    cpu->gpr[v0] += 100;
    return 1;
}

class Calls : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        g_seen = {};
        activate_interpreted_backend();
        // The guest function an override stands for: v0 = a0 + 1000.
        load(kFunc, {jr(ra), addiu(v0, a0, 1000)});
    }
    void TearDown() override
    {
        func_override_reset_package_armed();
        InterpMachine::TearDown();
    }
    static void add_override(uint32_t addr, FuncOverrideFn fn, const uint32_t* guard = nullptr, int n = 0,
                             int32_t credit = 0)
    {
        ASSERT_EQ(func_override_add_package("interp-test", addr, fn, guard, n, credit), FUNC_OVERRIDE_ADDED);
        func_override_install();
        ASSERT_NE(g_psx_func_override_hook, nullptr);
    }
};

TEST_F(Calls, JalToAnOverrideRunsItInsteadOfTheGuestFunction)
{
    add_override(kFunc, triple_override);
    Asm a(kCode);
    a.jal_abs(kFunc).w(move(a0, s1)).w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    cpu.gpr[s1] = 14;
    ASSERT_EQ(run(kCode), 1) << "the call returned inside one dispatch";
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.a0, 14u) << "the delay slot ran before the call";
    EXPECT_EQ(g_seen.ra, kCode + 8);
    EXPECT_EQ(g_seen.sp, kStackTop);
    EXPECT_EQ(cpu.gpr[s2], 42u);
}

TEST_F(Calls, JalrThroughRaToAnOverride)
{
    add_override(kFunc, triple_override);
    Asm a(kCode);
    a.li(t0, kFunc).w(jalr(ra, t0)).w(addiu(a0, zero, 5)).w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[s2], 15u);
}

TEST_F(Calls, JalrLinkingAnotherRegisterIsAPlainJump)
{
    add_override(kFunc, triple_override);
    // The guest function returns through ra; point ra at the continuation.
    Asm a(kCode);
    a.li(t0, kFunc).li(ra, kCode + 0x40).w(jalr(t5, t0)).w(addiu(a0, zero, 5));
    while (a.here() < kCode + 0x40)
        a.nop();
    a.w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 0) << "no call path for rd != 31";
    EXPECT_EQ(cpu.gpr[s2], 1005u) << "the guest function ran";
    EXPECT_EQ(cpu.gpr[t5], kCode + 24) << "link written to rd";
}

TEST_F(Calls, DecliningOverrideLeavesTheCallToTheGuest)
{
    add_override(kFunc, declining_override);
    Asm a(kCode);
    a.jal_abs(kFunc).w(addiu(a0, zero, 2)).w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[s2], 1002u);
}

TEST_F(Calls, GuardMismatchRunsTheGuestFunction)
{
    const uint32_t other[2] = {jr(ra), addiu(v0, a0, 999)};
    add_override(kFunc, triple_override, other, 2);
    Asm a(kCode);
    a.jal_abs(kFunc).w(addiu(a0, zero, 2)).w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(cpu.gpr[s2], 1002u);
    uint64_t misses = 0;
    ASSERT_EQ(func_override_get_ex(func_override_count() - 1, nullptr, 0, nullptr, nullptr, &misses, nullptr, nullptr),
              1);
    EXPECT_EQ(misses, 1u);

    // With the words that are really there, the override fires.
    func_override_reset_package_armed();
    const uint32_t real[2] = {jr(ra), addiu(v0, a0, 1000)};
    add_override(kFunc, triple_override, real, 2);
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[s2], 6u);
}

TEST_F(Calls, OverrideCreditAdvancesTheClock)
{
    add_override(kFunc, triple_override, nullptr, 0, 5000);
    Asm a(kCode);
    a.jal_abs(kFunc).nop().j_abs(kStop).nop();
    load(a);
    const uint64_t before = psx_get_cycle_count();
    ASSERT_GT(run(kCode), 0);
    EXPECT_GE(psx_get_cycle_count() - before, 5000u);
}

TEST_F(Calls, OverrideReturningElsewhereContinuesThere)
{
    // A callee that comes back with another ra broke the call contract:
    // the guest continues where the callee really returned to.
    add_override(kFunc, return_elsewhere_override);
    Asm a(kCode);
    a.jal_abs(kFunc).nop().w(addiu(s3, zero, 1)).j_abs(kStop).nop();
    a.label("elsewhere").w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    g_elsewhere = a.at("elsewhere");
    psx_dispatch_call(&cpu, kCode, kStop);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[s3], 0u) << "the instruction after the call ran";
    EXPECT_EQ(cpu.gpr[s2], 0x0E15Eu);
    EXPECT_EQ(g_psx_call_bail, 0) << "the bail was resolved";
}

TEST_F(Calls, OverrideLeavingAPcContinuesThere)
{
    // An override that hands back a pc has not returned: the guest goes on
    // there, not after the call.
    add_override(kFunc, redirecting_override);
    Asm a(kCode);
    a.jal_abs(kFunc).nop().w(addiu(s3, zero, 1)).j_abs(kStop).nop();
    a.label("there").w(addiu(s2, zero, 1)).j_abs(kStop).nop();
    load(a);
    g_continue_at = a.at("there");
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[s3], 0u);
    EXPECT_EQ(cpu.gpr[s2], 1u);
}

TEST_F(Calls, OverrideCallingTheOriginal)
{
    add_override(kFunc, wrapping_override);
    Asm a(kCode);
    a.jal_abs(kFunc).w(addiu(a0, zero, 7)).w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(g_seen.calls, 1) << "the original ran once, not the override again";
    EXPECT_EQ(cpu.gpr[s2], 1107u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Calls, OverrideReachedThroughTheTrampoline)
{
    add_override(kFunc, triple_override);
    cpu.gpr[a0] = 9;
    cpu.gpr[ra] = kStop;
    psx_dispatch_call(&cpu, kFunc, kStop);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[v0], 27u);
    EXPECT_EQ(cpu.pc, 0u);
}

// sum(n) = n + sum(n - 1), each call nested through the trampoline
// (callees in the kernel area are not followed in place).
void load_recursive_sum()
{
    Asm f(kRec);
    f.w(addiu(sp, sp, -8)).w(sw(ra, 4, sp)).w(sw(a0, 0, sp));
    f.blez(a0, "base").w(move(v0, zero));
    f.jal_abs(kRec).w(addiu(a0, a0, -1));
    f.w(lw(a0, 0, sp)).nop().w(addu(v0, v0, a0));
    f.label("base").w(lw(ra, 4, sp)).w(addiu(sp, sp, 8)).w(jr(ra)).nop();
    const auto& w = f.words();
    for (size_t i = 0; i < w.size(); ++i)
        psx_write_word_raw(kRec + 4 * (uint32_t)i, w[i]);
}

uint32_t recursive_sum(CPUState& cpu, uint32_t n)
{
    cpu.gpr[a0] = n;
    cpu.gpr[ra] = kStop;
    cpu.gpr[sp] = kStackTop;
    psx_dispatch_call(&cpu, kRec, kStop);
    return cpu.gpr[v0];
}

TEST_F(Calls, NestedTrampolineCallsUnderTheLimit)
{
    load_recursive_sum();
    EXPECT_EQ(recursive_sum(cpu, 100), 5050u);
    EXPECT_EQ(cpu.gpr[sp], kStackTop);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Calls, RecursionGuardHalts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dirty_ram_interp_set_kernel_follow(0);  // the calls nest through the trampoline
    load_recursive_sum();
    // 10 is raised to the floor of 32 nesting levels.
    EXPECT_DEATH(
        {
            setenv("PSX_RECURSION_LIMIT", "10", 1);
            const uint32_t shallow = recursive_sum(cpu, 28);
            std::fprintf(stderr, "shallow %u\n", shallow);
            recursive_sum(cpu, 40);
            std::fprintf(stderr, "deep call returned\n");
        },
        "shallow 406(.|\n)*dispatch recursion guard tripped");
    dirty_ram_interp_set_kernel_follow(1);
}

// A guard past what the host stack holds, or text that is not a whole
// number, is refused with one line and the guard stays at 256 levels.
TEST_F(Calls, RecursionLimitRefusesWhatTheStackCannotHold)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dirty_ram_interp_set_kernel_follow(0);
    load_recursive_sum();
    for (const char* value : {"1025", "1000000", "4294967552", "12abc", "-1", " 64"}) {
        EXPECT_DEATH(
            {
                setenv("PSX_RECURSION_LIMIT", value, 1);
                const uint32_t shallow = recursive_sum(cpu, 200);
                std::fprintf(stderr, "shallow %u\n", shallow);
                recursive_sum(cpu, 300);
                std::fprintf(stderr, "deep call returned\n");
            },
            std::string("PSX_RECURSION_LIMIT wants a whole number from 0 to 1024, got '") + value +
                "'; keeping 256\n(.|\n)*shallow 20100(.|\n)*dispatch recursion guard tripped")
            << value;
    }
    // The bound itself is taken: a call deeper than the default returns.
    // (Not 1000 deep: a sanitizer build's frames would not fit the stack.)
    EXPECT_EXIT(
        {
            setenv("PSX_RECURSION_LIMIT", "1024", 1);
            std::exit(recursive_sum(cpu, 300) == 45150u ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    dirty_ram_interp_set_kernel_follow(1);
}

// A runaway self-call on a stack smaller than the depth guard's 1.6 KiB a
// level needs: the guard still halts with its message, not a fault on the
// guard page. A shallow call on the same stack still returns.
struct StackRun {
    CPUState* cpu;
    uint32_t shallow, deep;
};

void run_shallow_then_deep(void* p)
{
    StackRun* r = static_cast<StackRun*>(p);
    std::fprintf(stderr, "shallow %u\n", recursive_sum(*r->cpu, r->shallow));
    recursive_sum(*r->cpu, r->deep);
    std::fprintf(stderr, "deep call returned\n");
    std::exit(2);
}

// The mixed-owner watermark measures the stack the guest thread runs on,
// not the host thread's. In a child: the thread stays a fiber.
uint64_t g_fiber_stack_used;

void measure_on_fiber(void*) { g_fiber_stack_used = interp_host_stack_used(); }

TEST_F(Calls, HostStackUseIsMeasuredOnTheRunningFiber)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            psx_current_host_fiber();
            psx_fiber_t f = psx_fiber_create(256 * 1024, measure_on_fiber, nullptr);
            if (f)
                psx_fiber_switch(f);
            std::fprintf(stderr, "used %llu\n", (unsigned long long)g_fiber_stack_used);
            std::exit(g_fiber_stack_used > 0 && g_fiber_stack_used < 256 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "used [0-9]+\n");
}

enum class StackOn { GuestFiber, Thread };

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif

// The halt's exit(1). Under AddressSanitizer LeakSanitizer turns that exit
// into an abort over the death test's own allocations (abort_on_error);
// a crash on the guard page is SIGSEGV either way.
bool halted(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 1;
    return kAsan && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

void* run_on_thread(void* p)
{
    run_shallow_then_deep(p);
    return nullptr;
}

[[noreturn]] void run_on_small_stack(StackOn on, size_t thread_kb, StackRun run)
{
    if (on == StackOn::GuestFiber) {
        psx_current_host_fiber();
        psx_fiber_t f = psx_fiber_create(psx_fiber_stack_bytes(), run_shallow_then_deep, &run);
        if (f)
            psx_fiber_switch(f);
    } else {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, thread_kb * 1024);
        pthread_t t;
        if (pthread_create(&t, &attr, run_on_thread, &run) == 0)
            pthread_join(t, nullptr);
    }
    std::exit(3);
}

TEST_F(Calls, RecursionGuardHaltsBeforeTheHostStackRunsOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dirty_ram_interp_set_kernel_follow(0);
    load_recursive_sum();
    struct Case {
        StackOn on;
        const char* fiber_kb;  // PSX_FIBER_STACK_KB, null: unset
        const char* limit;     // PSX_RECURSION_LIMIT, null: unset
        size_t thread_kb;
        uint32_t deep;
    };
    const Case cases[] = {
        {StackOn::GuestFiber, "256", nullptr, 0, 400},    // the smallest guest-thread fiber, the default guard
        {StackOn::GuestFiber, nullptr, "1024", 0, 1100},  // the default fiber, the highest guard
        {StackOn::Thread, nullptr, "1024", 384, 1100},    // a host thread's own small stack
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.fiber_kb)
                    setenv("PSX_FIBER_STACK_KB", c.fiber_kb, 1);
                if (c.limit)
                    setenv("PSX_RECURSION_LIMIT", c.limit, 1);
                run_on_small_stack(c.on, c.thread_kb, StackRun{&cpu, 20, c.deep});
            },
            // An unoptimised AddressSanitizer build's frames are many times
            // bigger: the guard trips there before even the shallow call
            // returns, so only the halt is asked for.
            halted, kAsan ? "dispatch recursion guard tripped" : "shallow 210\n(.|\n)*dispatch recursion guard tripped")
            << (c.on == StackOn::GuestFiber ? "fiber " : "thread ") << (c.fiber_kb ? c.fiber_kb : "")
            << (c.limit ? c.limit : "");
    }
    dirty_ram_interp_set_kernel_follow(1);
}

}  // namespace
