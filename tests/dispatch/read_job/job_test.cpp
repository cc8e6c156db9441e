// The read job's steps against a host stand-in for the kernel (rows of the
// BIOS table at the call vectors): the start position, the submission
// budgets, the error codes and retries, what the caller gets back, the
// waits, and where the job leaves a case to the translated routine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dispatch/openbios_read_job.h"
#include "fixture/job_machine.h"
#include "machine/psx_clock.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

// Stand-ins behind the runtime's clock horizon and interrupt answers
// (linked with --wrap); -1 passes the call through.
extern "C" {
uint32_t __real_psx_idle_cycles_to_next_observable_event(void);
int __real_psx_interrupt_delivery_needed(CPUState* cpu);
void __real_psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
}
namespace {
int64_t g_fake_horizon = -1;
int g_fake_delivery = -1;
std::vector<uint32_t> g_checks;
}  // namespace
extern "C" {
uint32_t __wrap_psx_idle_cycles_to_next_observable_event(void)
{
    return g_fake_horizon >= 0 ? (uint32_t)g_fake_horizon : __real_psx_idle_cycles_to_next_observable_event();
}
int __wrap_psx_interrupt_delivery_needed(CPUState* cpu)
{
    return g_fake_delivery >= 0 ? g_fake_delivery : __real_psx_interrupt_delivery_needed(cpu);
}
void __wrap_psx_check_interrupts_at(CPUState* cpu, uint32_t pc)
{
    g_checks.push_back(pc);
    __real_psx_check_interrupts_at(cpu, pc);
}
}

namespace {

constexpr uint32_t kDone = 0xF0000001u, kError = 0xF0000002u, kEnd = 0xF0000003u;
constexpr uint32_t kBuf = 0x80100000u;
constexpr uint32_t kForever = 0xFFFFFFFFu;

enum class Op { Seek, Read, SysError, Test, Other };

struct KCall {
    Op op;
    uint32_t a0, a1, a2;
    uint64_t cycle;
    uint8_t msf[3];
};

// The kernel's side: submissions accepted unless refused, the completion
// event after a few missed tests, and error events on request.
struct HostKernel {
    uint32_t refuse_seeks = 0, refuse_reads = 0;
    int misses = 2;                 // done tests that miss before it fires
    int error_reads = 0;            // reads that end with the error event
    bool error_while_seeking = false;
    bool end_on_read = false;
    uint32_t refuse_after_error = 0;  // seeks refused once an error event fired
    std::vector<KCall> log;

    int pending = -1;  // misses left in the current phase; -1 idle
    bool error_pending = false, end_pending = false;

    int count(Op op) const
    {
        int n = 0;
        for (const KCall& c : log)
            n += c.op == op;
        return n;
    }
    std::vector<uint32_t> errors() const
    {
        std::vector<uint32_t> e;
        for (const KCall& c : log)
            if (c.op == Op::SysError)
                e.push_back(c.a1);
        return e;
    }
};
HostKernel* g_k;

bool take(uint32_t* budget)
{
    if (*budget == 0)
        return true;
    if (*budget != kForever)
        --*budget;
    return false;
}

void host_a0(CPUState* cpu)
{
    HostKernel& k = *g_k;
    KCall c{Op::Other, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], psx_get_cycle_count(), {}};
    cpu->gpr[2] = 0;
    switch (cpu->gpr[9]) {
    case 0x78:
        c.op = Op::Seek;
        for (int i = 0; i < 3; ++i)
            c.msf[i] = psx_read_byte(cpu->gpr[4] + (uint32_t)i);
        if (take(&k.refuse_seeks)) {
            cpu->gpr[2] = 1;
            k.pending = k.misses;
            k.error_pending = k.error_while_seeking;
        }
        break;
    case 0x7E:
        c.op = Op::Read;
        if (take(&k.refuse_reads)) {
            cpu->gpr[2] = 1;
            k.pending = k.misses;
            if (k.error_reads > 0) {
                --k.error_reads;
                k.error_pending = true;
                k.pending = 1 << 30;
            }
            k.end_pending = k.end_on_read;
        }
        break;
    case 0xA1:
        c.op = Op::SysError;
        break;
    }
    k.log.push_back(c);
    cpu->pc = cpu->gpr[31];
}

void host_b0(CPUState* cpu)
{
    HostKernel& k = *g_k;
    const uint32_t h = cpu->gpr[4];
    k.log.push_back({cpu->gpr[9] == 0x0B ? Op::Test : Op::Other, h, 0, 0, psx_get_cycle_count(), {}});
    uint32_t fired = 0;
    if (h == kDone && k.pending >= 0) {
        if (k.pending == 0) {
            fired = 1;
            k.pending = -1;
        } else {
            --k.pending;
        }
    } else if (h == kError && k.error_pending) {
        fired = 1;
        k.error_pending = false;
        k.pending = -1;
        k.refuse_seeks = k.refuse_after_error;
    } else if (h == kEnd && k.end_pending) {
        fired = 1;
        k.end_pending = false;
    }
    cpu->gpr[2] = fired;
    cpu->pc = cpu->gpr[31];
}

// The B0 call path as the BIOS leaves it (see the unit's expected words).
void install_stock_b0(CPUState& cpu)
{
    const uint32_t v[4] = {0x3C08BFC7u, 0x25080100u, 0x01000008u, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < 4; ++i)
        cpu.write_word(0xB0u + 4 * i, v[i]);
    for (uint32_t i = 0; i < 8; ++i)
        cpu.write_word(0x2AA0u + 4 * i, OpenBIOS_read_job_b0_dispatcher[i]);
    cpu.write_word(0x49F8u, 0xBFC70200u);  // the routine, in another segment
}

class ReadJob : public JobMachine {
protected:
    void SetUp() override
    {
        boot({}, nullptr);
        g_k = &k;
        g_host_a0 = host_a0;
        g_host_b0 = host_b0;
        g_fake_horizon = -1;
        g_fake_delivery = -1;
        g_checks.clear();
        cpu.write_word(0x4BE0u, kDone);
        cpu.write_word(0x4BD4u, kError);
        cpu.write_word(0x4BD8u, kEnd);
        for (int i = 0; i < 8; ++i)
            cpu.gpr[16 + i] = 0x5000u + (uint32_t)i;
    }
    void TearDown() override
    {
        g_k = nullptr;
        JobMachine::TearDown();
    }

    void expect_caller_restored()
    {
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(cpu.gpr[16 + i], 0x5000u + (uint32_t)i) << "s" << i;
        EXPECT_EQ(cpu.gpr[29], kStack);
        EXPECT_EQ(cpu.gpr[31], kJobReturnSite);
    }

    // Cycles from each error-event test while seeking to the done test
    // after it: two job steps and the wait between them.
    std::vector<uint64_t> seek_pass_cycles() const
    {
        std::vector<uint64_t> d;
        for (size_t i = 0; i + 1 < k.log.size(); ++i)
            if (k.log[i].op == Op::Test && k.log[i].a0 == kError && k.log[i + 1].a0 == kDone)
                d.push_back(k.log[i + 1].cycle - k.log[i].cycle);
        return d;
    }

    HostKernel k;
};

TEST_F(ReadJob, StartPositionIsTheSectorTwoSecondsInInBcd)
{
    struct Case {
        uint32_t sector;
        uint8_t m, s, f;
    };
    const Case cases[] = {
        {0, 0x00, 0x02, 0x00},     {4349, 0x00, 0x59, 0x74}, {4350, 0x01, 0x00, 0x00},
        {74, 0x00, 0x02, 0x74},    {75, 0x00, 0x03, 0x00},   {449849, 0x99, 0x59, 0x74},
        // Minute 100 keeps the low byte of 10 * 16 + 0.
        {449850, 0xA0, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        k = HostKernel{};
        read(1, c.sector, kBuf);
        ASSERT_GE(k.count(Op::Seek), 1) << c.sector;
        const KCall& seek = k.log[0];
        EXPECT_EQ(seek.a0, kStack - 64 + 16) << "the position lives in the routine's frame";
        EXPECT_EQ(seek.msf[0], c.m) << c.sector;
        EXPECT_EQ(seek.msf[1], c.s) << c.sector;
        EXPECT_EQ(seek.msf[2], c.f) << c.sector;
        EXPECT_EQ(cpu.gpr[2], 1u);
    }
}

TEST_F(ReadJob, SectorsPastTheLastSafeOneGoToTheTranslatedRoutine)
{
    read(3, 0x7FFFFF69u, kBuf);
    EXPECT_EQ(g_lle_calls, 0);
    EXPECT_EQ(k.count(Op::Seek), 1);
    EXPECT_EQ(cpu.gpr[2], 3u);

    k = HostKernel{};
    read(3, 0x7FFFFF6Au, kBuf);
    EXPECT_EQ(g_lle_calls, 1);
    EXPECT_EQ(g_lle_last.a1, 0x7FFFFF6Au);
    EXPECT_EQ(g_lle_last.pc, 0u) << "from its top";
    EXPECT_TRUE(k.log.empty()) << "the job made no kernel call";
    EXPECT_EQ(cpu.gpr[2], 0x11E0u);
}

TEST_F(ReadJob, SuccessfulReadGivesTheCountAndRestoresTheCaller)
{
    read(7, 1000, kBuf);
    EXPECT_EQ(cpu.gpr[2], 7u);
    expect_caller_restored();
    // The frame below the caller's sp: ra, s0..s7, and a2 in the caller's
    // home slot for its third argument.
    EXPECT_EQ(word(kStack - 64 + 60), kJobReturnSite);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(word(kStack - 64 + 28 + 4 * i), 0x5000u + i);
    EXPECT_EQ(word(kStack + 8), kBuf);

    ASSERT_EQ(k.count(Op::Read), 1);
    for (const KCall& c : k.log)
        if (c.op == Op::Read) {
            EXPECT_EQ(c.a0, 7u);
            EXPECT_EQ(c.a1, kBuf);
            EXPECT_EQ(c.a2, 0x80u);
        }
    EXPECT_TRUE(k.errors().empty());
    // Seek, then done / error tests until the seek is done, then the read.
    std::vector<Op> order;
    std::vector<uint32_t> tested;
    for (const KCall& c : k.log) {
        order.push_back(c.op);
        if (c.op == Op::Test)
            tested.push_back(c.a0);
    }
    const std::vector<Op> want_order = {Op::Seek, Op::Test, Op::Test, Op::Test, Op::Test, Op::Test,
                                        Op::Read, Op::Test, Op::Test, Op::Test, Op::Test, Op::Test,
                                        Op::Test, Op::Test};
    EXPECT_EQ(order, want_order);
    const std::vector<uint32_t> want_tests = {kDone, kError, kDone, kError, kDone,
                                              kDone, kError, kEnd,  kDone, kError, kEnd, kDone};
    EXPECT_EQ(tested, want_tests);
    EXPECT_EQ(g_lle_calls, 0);
}

TEST_F(ReadJob, RefusedSubmissionsUseUpTheirBudget)
{
    struct Case {
        const char* what;
        uint32_t refuse_seeks, refuse_reads;
        int seeks, reads;
        std::vector<uint32_t> errors;
        uint32_t result;
    };
    const Case cases[] = {
        {"seek never accepted", kForever, 0, 99999, 0, {11}, 0xFFFFFFFFu},
        {"read never accepted", 0, kForever, 1, 99999, {12}, 0xFFFFFFFFu},
        {"seek accepted on the last try", 99998, 0, 99999, 1, {}, 4},
        {"read accepted on the last try", 0, 99998, 1, 99999, {}, 4},
    };
    for (const Case& c : cases) {
        k = HostKernel{};
        k.refuse_seeks = c.refuse_seeks;
        k.refuse_reads = c.refuse_reads;
        read(4, 16, kBuf);
        EXPECT_EQ(k.count(Op::Seek), c.seeks) << c.what;
        EXPECT_EQ(k.count(Op::Read), c.reads) << c.what;
        EXPECT_EQ(k.errors(), c.errors) << c.what;
        EXPECT_EQ(cpu.gpr[2], c.result) << c.what;
        expect_caller_restored();
    }
}

TEST_F(ReadJob, ErrorEventsAndTheirCodes)
{
    struct Case {
        const char* what;
        int error_reads;
        bool error_while_seeking, end_on_read;
        int seeks;
        std::vector<uint32_t> errors;
        uint32_t result;
    };
    const Case cases[] = {
        {"error event while seeking", 0, true, false, 1, {12}, 0xFFFFFFFFu},
        {"third event while reading", 0, false, true, 1, {23}, 0xFFFFFFFFu},
        {"three error events, then the read", 3, false, false, 4, {22, 22, 22}, 5},
        {"nine error events, then the read", 9, false, false, 10, std::vector<uint32_t>(9, 22), 5},
        {"the tenth error event ends it", 10, false, false, 10,
         {22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 12}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        k = HostKernel{};
        k.error_reads = c.error_reads;
        k.error_while_seeking = c.error_while_seeking;
        k.end_on_read = c.end_on_read;
        read(5, 16, kBuf);
        EXPECT_EQ(k.count(Op::Seek), c.seeks) << c.what;
        EXPECT_EQ(k.errors(), c.errors) << c.what;
        EXPECT_EQ(cpu.gpr[2], c.result) << c.what;
        expect_caller_restored();
        for (const KCall& e : k.log) {
            if (e.op == Op::SysError) {
                EXPECT_EQ(e.a0, 0x44u) << c.what;
            }
        }
    }
}

TEST_F(ReadJob, RetryAfterAnErrorEventStartsWithAFreshSubmissionBudget)
{
    // After the error event the new seek is refused 99998 times: only a
    // full budget gets it through.
    k.error_reads = 1;
    k.refuse_after_error = 99998;
    read(2, 16, kBuf);
    EXPECT_EQ(k.errors(), std::vector<uint32_t>({22}));
    EXPECT_EQ(k.count(Op::Seek), 1 + 99999);
    EXPECT_EQ(cpu.gpr[2], 2u);
    expect_caller_restored();
}

TEST_F(ReadJob, WaitsAdvanceThirtyTwoCyclesWhenTheEventPathIsPatched)
{
    // Each wait sits between the error test of one pass and the done test of
    // the next: two 32-cycle steps plus the wait's own advance.
    struct Case {
        const char* what;
        uint32_t addr, value;
    };
    const Case cases[] = {
        {"B0 call vector", 0xB4u, 0x25080104u},
        {"B0 dispatcher", 0x2AB0u, 0u},
        {"event-test slot", 0x49F8u, 0x80070200u},
    };
    for (const Case& c : cases) {
        k = HostKernel{};
        k.misses = 5;
        install_stock_b0(cpu);
        ASSERT_EQ(openbios_read_job_stock_event_poll(&cpu), 1);
        cpu.write_word(c.addr, c.value);
        EXPECT_EQ(openbios_read_job_stock_event_poll(&cpu), 0) << c.what;
        g_fake_horizon = 5000;
        read(1, 16, kBuf);
        const auto d = seek_pass_cycles();
        ASSERT_EQ(d.size(), 5u) << c.what;
        for (uint64_t x : d)
            EXPECT_EQ(x, 64u + 32u) << c.what;
    }
}

TEST_F(ReadJob, WaitsSkipToTheNextDeviceEventWithinBounds)
{
    struct Case {
        int64_t horizon;
        uint64_t advance;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {777, 777}, {16384, 16384}, {16385, 16384}, {0xFFFFFFFFll, 16384}};
    install_stock_b0(cpu);
    ASSERT_EQ(openbios_read_job_stock_event_poll(&cpu), 1);
    for (const Case& c : cases) {
        k = HostKernel{};
        k.misses = 3;
        g_fake_horizon = c.horizon;
        read(1, 16, kBuf);
        const auto d = seek_pass_cycles();
        ASSERT_EQ(d.size(), 3u) << c.horizon;
        for (uint64_t x : d)
            EXPECT_EQ(x, 64u + c.advance) << c.horizon;
        EXPECT_EQ(cpu.gpr[2], 1u);
    }
}

TEST_F(ReadJob, AWaitWithAnInterruptToDeliverAdvancesNoTime)
{
    install_stock_b0(cpu);
    k.misses = 2;
    g_fake_horizon = 9000;
    g_fake_delivery = 1;
    read(1, 16, kBuf);
    const auto d = seek_pass_cycles();
    ASSERT_EQ(d.size(), 2u);
    for (uint64_t x : d)
        EXPECT_EQ(x, 64u);
    // The check is made at the resume address of the next pass.
    int at_seek_pass = 0, at_read_pass = 0;
    for (uint32_t pc : g_checks) {
        at_seek_pass += pc == 0xBFC03B90u;
        at_read_pass += pc == 0xBFC03BDCu;
    }
    EXPECT_EQ(at_seek_pass, 2);
    EXPECT_EQ(at_read_pass, 2);
}

TEST_F(ReadJob, EnteringAtTheRoutinesSeekSubmissionUsesItsFrame)
{
    // The translated routine built the frame and stopped before its seek.
    const uint32_t frame = kStack - 64;
    cpu.write_word(frame + 60, kJobReturnSite);
    for (uint32_t i = 0; i < 8; ++i)
        cpu.write_word(frame + 28 + 4 * i, 0x5000u + i);
    cpu.write_word(kStack + 8, kBuf + 0x800);
    psx_write_byte(frame + 16, 0x12);
    psx_write_byte(frame + 17, 0x34);
    psx_write_byte(frame + 18, 0x56);
    cpu.gpr[29] = frame;
    cpu.gpr[16] = 9;      // sector count
    cpu.gpr[17] = 99999;  // submission budget
    cpu.gpr[18] = 10;
    cpu.gpr[31] = 0;
    run_from(0xBFC03B70u);
    ASSERT_GE(k.log.size(), 1u);
    EXPECT_EQ(k.log[0].op, Op::Seek);
    EXPECT_EQ(k.log[0].msf[0], 0x12);
    EXPECT_EQ(k.log[0].msf[1], 0x34);
    EXPECT_EQ(k.log[0].msf[2], 0x56);
    for (const KCall& c : k.log)
        if (c.op == Op::Read) {
            EXPECT_EQ(c.a0, 9u);
            EXPECT_EQ(c.a1, kBuf + 0x800);
        }
    EXPECT_EQ(cpu.gpr[2], 9u);
    expect_caller_restored();
}

TEST_F(ReadJob, AResumePointTheJobDoesNotTakeGoesToTheTranslatedRoutine)
{
    cpu.gpr[31] = kJobReturnSite;
    run_from(0xBFC03BA4u);
    EXPECT_EQ(g_lle_calls, 1);
    EXPECT_EQ(g_lle_last.pc, 0xBFC03BA4u) << "it resumes where it was";
    EXPECT_TRUE(k.log.empty());
}

TEST_F(ReadJob, EveryStepChargesThirtyTwoCycles)
{
    // A refused seek is one step per submission.
    k.refuse_seeks = 1000;
    const uint64_t t0 = psx_get_cycle_count();
    read(1, 16, kBuf);
    ASSERT_GE(k.count(Op::Seek), 1001);
    const uint64_t first = k.log[0].cycle, thousandth = k.log[1000].cycle;
    EXPECT_EQ(thousandth - first, 1000u * 32u);
    EXPECT_EQ(first - t0, 32u);
}

TEST_F(ReadJob, TheInterpretedBackendNeverEntersTheJob)
{
    // Another image with its own code at the routine's address:
    // addiu v0, zero, 0x1234 / jr ra / nop.
    std::vector<uint8_t> rom(PSX_BIOS_SIZE, 0);
    const uint32_t code[3] = {0x24021234u, 0x03E00008u, 0};
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t b = 0; b < 4; ++b)
            rom[0x3A78u + 4 * i + b] = (uint8_t)(code[i] >> (8 * b));
    boot(rom, nullptr);
    EXPECT_NE(psx_bios_table_find(0x1FC03A78u), nullptr) << "the translated BIOS's own backend";

    const PsxBiosBackend* interp = psx_bios_interp_backend_for_image(rom.data(), rom.size(), 0, "OTHER-BIOS");
    ASSERT_NE(interp, nullptr);
    ASSERT_EQ(psx_bios_activate(interp), 1);
    EXPECT_EQ(psx_bios_table_find(0x1FC03A78u), nullptr);
    EXPECT_EQ(psx_bios_table_find(0x1FC03B78u), nullptr);

    cpu.gpr[4] = 1;
    cpu.gpr[5] = 16;
    cpu.gpr[6] = kBuf;
    cpu.gpr[29] = kStack;
    cpu.gpr[31] = 0x80001000u;
    cpu.write_word(0x80001000u, 0x0000000Du);  // break: the interpreter stops here
    psx_dispatch_call(&cpu, 0xBFC03A78u, 0x80001000u);
    EXPECT_EQ(cpu.gpr[2], 0x1234u) << "the image's own code ran";
    EXPECT_TRUE(k.log.empty());
    EXPECT_EQ(g_lle_calls, 0);
    EXPECT_EQ(word(kStack - 64 + 60), 0u) << "no frame was built";
}

}  // namespace
