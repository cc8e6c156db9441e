// Guest threads: the TCB layout and context images, ChangeThread under the
// high-level scheduler (escape and restore) and on host fibers, closed
// threads, an exception escape handed from one fiber to another, and the
// two environment switches.
#include <cstring>
#include <string>
#include <vector>

#include "irq_fixture.h"
#include "machine/psx_traps.h"

namespace {

using Threads = IrqTest;

TEST_F(Threads, TcbLayoutMatchesTheGuestCompiledStruct)
{
    const std::vector<uint32_t> layout = guest_elf().object_words("tcb_layout");
    const std::vector<uint32_t> expect = {PSX_TCB_SIZE,
                                          PSX_TCB_STATUS,
                                          PSX_TCB_REGS + 4 * 1,
                                          PSX_TCB_REGS + 4 * 2,
                                          PSX_TCB_REGS + 4 * 31,
                                          PSX_TCB_EPC,
                                          PSX_TCB_HI,
                                          PSX_TCB_LO,
                                          PSX_TCB_SR,
                                          PSX_TCB_CAUSE,
                                          0x108,
                                          0x110,
                                          0x114,
                                          0};
    EXPECT_EQ(layout, expect);
}

TEST_F(Threads, ValidTcbRule)
{
    install_threads(3, 3);
    struct Case {
        uint32_t tcb;
        int valid;
    };
    const Case cases[] = {{tcb_addr(0), 1}, {tcb_addr(2), 1}, {tcb_addr(3), 0},
                          {tcb_addr(1) + 4, 0}, {TCBS - PSX_TCB_SIZE, 0}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(psx_is_valid_tcb(&cpu, c.tcb), c.valid) << std::hex << c.tcb;
    psx_write_word(0x114, 0);
    EXPECT_EQ(psx_is_valid_tcb(&cpu, tcb_addr(0)), 0) << "no size yet";
    psx_write_word(0x114, 3 * PSX_TCB_SIZE);
    psx_write_word(0x110, 0);
    EXPECT_EQ(psx_is_valid_tcb(&cpu, 0), 0) << "no array yet";
    EXPECT_EQ(psx_tcb_state(&cpu, tcb_addr(0)), 0u);
}

TEST_F(Threads, ContextImageAsTheBiosKeepsIt)
{
    install_threads(2, 2);
    psx_write_word(tcb_reg(1, 26), 0xFEEDF00Du);
    for (int r = 1; r < 32; ++r)
        cpu.gpr[r] = 0x100u * (uint32_t)r;
    cpu.hi = 0x4141u;
    cpu.lo = 0x1010u;
    cpu.cop0[PSX_COP0_SR] = 0x40000401u;
    cpu.cop0[PSX_COP0_CAUSE] = 0x80000020u;
    cpu.cop0[PSX_COP0_EPC] = 0x80011220u;
    const uint64_t seq = g_thread_ctx_ring_seq;
    psx_save_context_to_tcb(&cpu, tcb_addr(1), 0x80011224u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x40000401u) << "the live SR is not changed";
    for (int r = 1; r < 32; ++r)
        EXPECT_EQ(psx_read_word(tcb_reg(1, r)), r == 26 ? 0xFEEDF00Du : 0x100u * (uint32_t)r) << r;
    EXPECT_EQ(psx_read_word(tcb_addr(1) + PSX_TCB_EPC), 0x80011224u);
    EXPECT_EQ(psx_read_word(tcb_addr(1) + PSX_TCB_HI), 0x4141u);
    EXPECT_EQ(psx_read_word(tcb_addr(1) + PSX_TCB_LO), 0x1010u);
    EXPECT_EQ(psx_read_word(tcb_addr(1) + PSX_TCB_SR), 0x40000404u) << "pushed form";
    EXPECT_EQ(psx_read_word(tcb_addr(1) + PSX_TCB_CAUSE), 0x80000020u);

    for (int r = 1; r < 32; ++r)
        cpu.gpr[r] = 0;
    cpu.cop0[PSX_COP0_SR] = 0;
    enable_lines(4);
    psx_irq_raise(2, 0);  // IP2 must follow the controller, not the image
    EXPECT_EQ(psx_restore_context_from_tcb(&cpu, tcb_addr(1)), 0x80011224u);
    EXPECT_EQ(cpu.gpr[26], 0x80011224u) << "k0 holds the resume address";
    EXPECT_EQ(cpu.gpr[31], 0x1F00u);
    EXPECT_EQ(cpu.hi, 0x4141u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x40000401u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000420u);

    ASSERT_EQ(g_thread_ctx_ring_seq, seq + 2);
    const ThreadCtxRingEntry& save = g_thread_ctx_ring[seq & 0xFF];
    const ThreadCtxRingEntry& restore = g_thread_ctx_ring[(seq + 1) & 0xFF];
    EXPECT_EQ(save.op, 0);
    EXPECT_EQ(save.tcb, tcb_addr(1));
    EXPECT_EQ(save.resume_pc, 0x80011224u);
    EXPECT_EQ(save.gpr_31, 0x1F00u);
    EXPECT_EQ(restore.op, 1);
    EXPECT_EQ(restore.resume_pc, 0x80011224u);
}

// ---- ChangeThread that changes nothing ----

class BothSchedulers : public IrqTest, public ::testing::WithParamInterface<int> {};

TEST_P(BothSchedulers, ChangeThreadToTheCurrentThreadChangesNothing)
{
    psx_hle_scheduler_set_default(GetParam());
    install_threads(2, 2);
    std::vector<uint32_t> before;
    for (uint32_t a = TCBS; a < tcb_addr(2); a += 4)
        before.push_back(psx_read_word(a));
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb_addr(0);
    cpu.gpr[16] = 0x1616u;
    cpu.cop0[PSX_COP0_SR] = SR_IEC | SR_IM2;
    cpu.pc = 0xBFC01300u;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0) << "continues with the next instruction";
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[16], 0x1616u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], SR_IEC | SR_IM2);
    std::vector<uint32_t> after;
    for (uint32_t a = TCBS; a < tcb_addr(2); a += 4)
        after.push_back(psx_read_word(a));
    EXPECT_EQ(before, after);
}

TEST_P(BothSchedulers, ChangeThreadToAFreeTcbIsNotTaken)
{
    psx_hle_scheduler_set_default(GetParam());
    install_threads(3, 2);  // TCB 2 is free
    for (int r = 1; r < 32; ++r)
        psx_write_word(tcb_reg(0, r), 0x5A5A0000u + (uint32_t)r);  // a stale image
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, 0x80055550u);
    EXPECT_EQ(psx_change_thread(&cpu, tcb_addr(2)), 0);
    EXPECT_EQ(psx_change_thread(&cpu, 0x12345678u), 0) << "not a TCB";
    EXPECT_EQ(current_tcb(), tcb_addr(0));

    // Through the system call the thread goes on after it with its own
    // registers, not with whatever its TCB held.
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb_addr(2);
    cpu.gpr[16] = 0x1616u;
    cpu.cop0[PSX_COP0_SR] = SR_IEC | SR_IM2;
    cpu.pc = 0xBFC01300u;
    const int r = psx_syscall(&cpu, 0);
    EXPECT_EQ(cpu.gpr[16], 0x1616u);
    EXPECT_EQ(cpu.gpr[4], 3u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], SR_IEC | SR_IM2);
    EXPECT_EQ(r, 1) << "back to the trampoline, after the system call";
    EXPECT_EQ(cpu.pc, 0xBFC01304u);
}

INSTANTIATE_TEST_SUITE_P(Schedulers, BothSchedulers, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Hle" : "Fibers"; });

// ---- the high-level scheduler ----

uint32_t g_b_s0, g_b_tcb, g_a_s0_after, g_a_v0_after;
int g_a_resumed;

void hle_thread_a(CPUState* cpu)
{
    cpu->gpr[16] = 0xA;
    cpu->gpr[31] = rom_code(1);  // where A's ChangeThread call returns
    cpu->gpr[4] = 3;
    cpu->gpr[5] = tcb_addr(1);
    cpu->pc = rom_code(0) + 0x20;
    if (psx_syscall(cpu, 0))
        return;
    cpu->pc = 0;  // never: the switch escapes
}

void hle_thread_b(CPUState* cpu)
{
    g_b_s0 = cpu->gpr[16];
    g_b_tcb = psx_current_tcb_ptr(cpu);
    cpu->gpr[16] = 0xBBBB;
    cpu->pc = 0;  // B's code ends: back to the thread that switched to it
}

void hle_thread_a_continued(CPUState* cpu)
{
    g_a_resumed = 1;
    g_a_s0_after = cpu->gpr[16];
    g_a_v0_after = cpu->gpr[2];
    cpu->pc = 0;
}

TEST_F(Threads, HighLevelSchedulerEscapesAndRestores)
{
    install_threads(2, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(2));
    psx_write_word(tcb_reg(1, 16), 0xB);
    g_slot[SLOT_ROM0] = hle_thread_a;
    g_slot[SLOT_ROM0 + 1] = hle_thread_a_continued;
    g_slot[SLOT_ROM0 + 2] = hle_thread_b;
    g_a_resumed = 0;
    g_b_s0 = g_b_tcb = g_a_s0_after = 0;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    EXPECT_EQ(g_b_tcb, tcb_addr(1));
    EXPECT_EQ(g_b_s0, 0xBu) << "the target runs with its own registers";
    EXPECT_EQ(psx_read_word(tcb_addr(0) + PSX_TCB_EPC), rom_code(1)) << "saved with resume address = ra";
    EXPECT_EQ(psx_read_word(tcb_reg(0, 16)), 0xAu);
    EXPECT_EQ(g_a_resumed, 1);
    EXPECT_EQ(g_a_s0_after, 0xAu);
    EXPECT_EQ(g_a_v0_after, 1u) << "ChangeThread returns 1 to the thread it left";
    EXPECT_EQ(current_tcb(), tcb_addr(0));
    EXPECT_EQ(psx_scheduler_return_tcb(), 0u);
}

// ---- host fibers ----

constexpr int kPingPongs = 3;
int g_a_rounds, g_b_rounds, g_register_faults;
psx_fiber_t g_b_fibers[8];
int g_b_fiber_count;

void note_b_fiber()
{
    const psx_fiber_t f = psx_fiber_current();
    for (int i = 0; i < g_b_fiber_count; ++i)
        if (g_b_fibers[i] == f)
            return;
    if (g_b_fiber_count < 8)
        g_b_fibers[g_b_fiber_count++] = f;
}

void change_thread(CPUState* cpu, uint32_t target, uint32_t site)
{
    cpu->gpr[4] = 3;
    cpu->gpr[5] = target;
    cpu->pc = site;
    psx_syscall(cpu, 0);
}

void fiber_thread_a(CPUState* cpu)
{
    while (g_a_rounds < kPingPongs) {
        const uint32_t mine = 0xA0u + (uint32_t)g_a_rounds;
        cpu->gpr[16] = mine;
        cpu->gpr[31] = rom_code(0);
        cpu->gpr[2] = 0;
        change_thread(cpu, tcb_addr(1), rom_code(0) + 0x40);
        if (cpu->gpr[16] != mine || cpu->pc != 0 || cpu->gpr[2] != 1)
            ++g_register_faults;
        ++g_a_rounds;
    }
    cpu->pc = 0;
}

void fiber_thread_b(CPUState* cpu)
{
    for (;;) {
        note_b_fiber();
        ++g_b_rounds;
        const uint32_t mine = 0xB0u + (uint32_t)g_b_rounds;
        cpu->gpr[16] = mine;
        cpu->gpr[31] = rom_code(2);
        change_thread(cpu, tcb_addr(0), rom_code(2) + 0x40);
        if (cpu->gpr[16] != mine)
            ++g_register_faults;
    }
}

TEST_F(Threads, FiberSchedulerKeepsEachThreadOnItsOwnStack)
{
    psx_hle_scheduler_set_default(0);
    install_threads(2, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(2));
    g_slot[SLOT_ROM0] = fiber_thread_a;
    g_slot[SLOT_ROM0 + 2] = fiber_thread_b;
    g_a_rounds = g_b_rounds = g_register_faults = g_b_fiber_count = 0;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    EXPECT_EQ(g_a_rounds, kPingPongs);
    EXPECT_EQ(g_b_rounds, kPingPongs);
    EXPECT_EQ(g_register_faults, 0);
    EXPECT_EQ(g_b_fiber_count, 1) << "one fiber per thread, reused";
    EXPECT_EQ(g_slot_calls[SLOT_ROM0 + 2], 1u) << "B entered once, then resumed in place";
    int main_slots = 0, owned_slots = 0;
    for (int i = 0; i < PSX_HOST_THREAD_SLOTS; ++i) {
        const HostThreadFiber* s = psx_host_thread_slot(i);
        if (!s->used)
            continue;
        if (s->tcb == tcb_addr(0) && !s->owned)
            ++main_slots;
        if (s->tcb == tcb_addr(1) && s->owned && s->fiber == g_b_fibers[0])
            ++owned_slots;
    }
    EXPECT_EQ(main_slots, 1) << "A runs on the converted host thread";
    EXPECT_EQ(owned_slots, 1);
}

int g_b2_ran;
void closing_thread_b(CPUState* cpu)
{
    note_b_fiber();
    cpu->write_word(tcb_addr(1), PSX_TCB_STATE_FREE);  // the thread closes itself
    cpu->gpr[31] = rom_code(2);
    change_thread(cpu, tcb_addr(0), rom_code(2) + 0x40);
    ++g_register_faults;  // a closed thread is never resumed
    cpu->pc = 0;
}

void reopened_thread_b(CPUState* cpu)
{
    note_b_fiber();
    g_b2_ran = 1;
    cpu->pc = 0;  // ends: back to A
}

void reopening_thread_a(CPUState* cpu)
{
    cpu->gpr[16] = 0xA;
    cpu->gpr[31] = rom_code(0);
    change_thread(cpu, tcb_addr(1), rom_code(0) + 0x40);
    const HostThreadFiber* slot = nullptr;
    for (int i = 0; i < PSX_HOST_THREAD_SLOTS; ++i)
        if (psx_host_thread_slot(i)->used && psx_host_thread_slot(i)->tcb == tcb_addr(1))
            slot = psx_host_thread_slot(i);
    if (!slot || !slot->closed)
        ++g_register_faults;
    EXPECT_EQ(psx_change_thread(cpu, tcb_addr(1)), 0) << "a free TCB is not switched to";
    // The BIOS opens the thread again with a new entry point.
    cpu->write_word(tcb_addr(1), PSX_TCB_STATE_IN_USE);
    cpu->write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(3));
    change_thread(cpu, tcb_addr(1), rom_code(0) + 0x80);
    if (cpu->gpr[16] != 0xA)
        ++g_register_faults;
    cpu->pc = 0;
}

TEST_F(Threads, ClosedThreadStartsAgainOnANewFiber)
{
    psx_hle_scheduler_set_default(0);
    install_threads(2, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(2));
    g_slot[SLOT_ROM0] = reopening_thread_a;
    g_slot[SLOT_ROM0 + 2] = closing_thread_b;
    g_slot[SLOT_ROM0 + 3] = reopened_thread_b;
    g_register_faults = g_b_fiber_count = g_b2_ran = 0;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_register_faults, 0);
    EXPECT_EQ(g_b2_ran, 1) << "the new fiber starts from the TCB's resume address";
    EXPECT_EQ(g_slot_calls[SLOT_ROM0 + 3], 1u);
    EXPECT_EQ(current_tcb(), tcb_addr(0)) << "the ended thread returned to its caller";
}

// ---- an exception escape handed across fibers ----

int g_handed_escapes, g_after_escape;
uint32_t g_a_s0;

void switch_in_handler(CPUState* cpu) { psx_change_thread(cpu, tcb_addr(1)); }

void escaping_thread_b(CPUState* cpu)
{
    note_b_fiber();
    if (psx_get_in_exception()) {
        // A system call that must leave the handler, made on B's fiber.
        ++g_handed_escapes;
        cpu->pc = cpu->cop0[PSX_COP0_EPC];
        psx_exception_longjmp();
    }
    cpu->pc = 0;
}

void interrupted_thread_a(CPUState* cpu)
{
    cpu->gpr[16] = 0xA5;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(cpu, rom_code(0) + 0x10);
    g_after_escape = 1;
    g_a_s0 = cpu->gpr[16];
    EXPECT_EQ(psx_get_in_exception(), 0);
    // B's fiber was left in the middle of guest code: switching to B again
    // starts it afresh.
    cpu->gpr[31] = rom_code(0);
    change_thread(cpu, tcb_addr(1), rom_code(0) + 0x40);
    cpu->pc = 0;
}

TEST_F(Threads, ExceptionEscapeIsHandedToTheFiberThatTookTheInterrupt)
{
    psx_hle_scheduler_set_default(0);
    install_threads(2, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(0) + PSX_TCB_SR, sr_push(SR_IEC | SR_IM2));
    psx_write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(2));
    enable_lines(1);
    g_handler_body = switch_in_handler;
    g_slot[SLOT_ROM0] = interrupted_thread_a;
    g_slot[SLOT_ROM0 + 2] = escaping_thread_b;
    g_handed_escapes = g_after_escape = g_b_fiber_count = 0;
    g_a_s0 = 0;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_handed_escapes, 1);
    EXPECT_EQ(g_after_escape, 1) << "the delivery returned on A's fiber";
    EXPECT_EQ(g_a_s0, 0xA5u) << "A's registers came back";
    EXPECT_EQ(g_slot_calls[SLOT_ROM0 + 2], 2u) << "B started again on a new fiber, not in the abandoned one";
    EXPECT_EQ(g_pending_exception_longjmp, 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
}

// ---- environment switches ----

TEST_F(Threads, FiberStackSizeSwitch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        size_t kib;
        bool refused;  // one line names the variable and the value
    };
    // Past 64 MiB, or not a whole number, the default stays.
    const Case cases[] = {{"100", 256, false},     {"", 1024, false},         {nullptr, 1024, false},
                          {"2048", 2048, false},   {"65536", 65536, false},   {"65537", 1024, true},
                          {"99999999999999", 1024, true}, {"18014398509481984", 1024, true},
                          {"12abc", 1024, true},   {"-5", 1024, true},        {"1e3", 1024, true}};
    for (const Case& c : cases) {
        const std::string line = c.refused ? std::string("PSX_FIBER_STACK_KB wants a whole number from 0 to 65536, "
                                                         "got '") + c.value + "'; keeping 1024\n"
                                           : std::string("^$");
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_FIBER_STACK_KB", c.value, 1);
                else
                    unsetenv("PSX_FIBER_STACK_KB");
                std::exit(psx_fiber_stack_bytes() == c.kib * 1024 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), line)
            << (c.value ? c.value : "(unset)");
    }
}

TEST_F(Threads, SchedulerSwitchOverridesTheGameDescription)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int game_default;
        int hle;
    };
    const Case cases[] = {{"0", 1, 0}, {"1", 0, 1}, {"no", 0, 1}, {"", 0, 0}, {"", 1, 1}, {nullptr, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_HLE_SCHEDULER", c.value, 1);
                else
                    unsetenv("PSX_HLE_SCHEDULER");
                psx_hle_scheduler_set_default(c.game_default);
                std::exit(psx_hle_scheduler_enabled() == c.hle ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.value ? c.value : "(unset)") << " default " << c.game_default;
    }
}

}  // namespace
