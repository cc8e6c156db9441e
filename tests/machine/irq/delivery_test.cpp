// The interrupt check: delivery (EPC, Cause, SR, the handler address), the
// handler's ways back, cool-downs, nesting, thread switches made by a
// handler, and the fast paths.
#include "irq_fixture.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "machine/psx_run_flags.h"
#include "machine/psx_shadow_flags.h"
#include "machine/psx_shadow_view.h"
#include "machine/psx_traps.h"

namespace {

using Delivery = IrqTest;

// ---- guest code shared by the tests ----

constexpr int kEdges = 12;
constexpr uint32_t kPeriod = 2000;
uint32_t g_after_k0[kEdges], g_after_s1[kEdges], g_after_t0[kEdges];
int g_continued;
uint32_t g_seen_s0;
uint32_t g_seen_tcb;

// A game loop: each block charges a frame's worth of cycles and ends with
// the interrupt check at the next block.
void edge_loop(CPUState* cpu)
{
    for (int i = 0; i < kEdges; ++i) {
        cpu->gpr[17] = (uint32_t)i;
        cpu->gpr[8] = 0x7008u;
        psx_cpu_charge(kPeriod);
        psx_check_interrupts_at(cpu, rom_code(1) + 4u * (uint32_t)i);
        g_after_k0[i] = cpu->gpr[26];
        g_after_s1[i] = cpu->gpr[17];
        g_after_t0[i] = cpu->gpr[8];
    }
    cpu->pc = 0;
}

TEST_F(Delivery, EachVBlankEdgeIsDeliveredOnceWithTheInterruptedState)
{
    g_psx_vblank_cycles = kPeriod;
    install_threads(2, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(0) + PSX_TCB_SR, sr_push(SR_IEC | SR_IM2));
    psx_write_word(tcb_addr(0) + PSX_TCB_CAUSE, 8u << 2);  // a stale exception code
    enable_lines(1);
    g_slot[SLOT_ROM0] = edge_loop;
    const uint64_t vblank_deliveries = g_vblank_deliver_count, line0 = g_exc_src_deliveries[0];

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    ASSERT_EQ(g_handler_count, kEdges);
    EXPECT_EQ(g_vblank_raise_count, (uint64_t)kEdges);
    EXPECT_EQ(g_vblank_deliver_count - vblank_deliveries, (uint64_t)kEdges);
    for (int i = 0; i < kEdges; ++i) {
        const HandlerEntry& e = g_handler_log[i];
        const uint32_t resume = rom_code(1) + 4u * (uint32_t)i;
        EXPECT_EQ(e.epc, resume) << i;
        EXPECT_EQ(e.cause & 0x7Cu, 0u) << "ExcCode 0: interrupt";
        EXPECT_EQ(e.cause & 0x400u, 0x400u) << "IP2: an enabled line is pending";
        EXPECT_EQ(e.sr, sr_push(SR_IEC | SR_IM2)) << "KU/IE stack pushed: IEc off, IEp on";
        EXPECT_EQ(e.k0, HANDLER_ADDR) << "the vector stub loaded k0";
        EXPECT_EQ(e.istat & 1u, 1u);
        EXPECT_EQ(e.nest, 1u);
        EXPECT_EQ(e.tcb, tcb_addr(0));
        EXPECT_EQ(g_after_s1[i], (uint32_t)i) << "the thread's registers come back";
        EXPECT_EQ(g_after_t0[i], 0x7008u);
        EXPECT_EQ(g_after_k0[i], resume) << "k0 keeps the handler's return address";
    }
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], SR_IEC | SR_IM2) << "RFE popped the stack";
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(g_exc_src_deliveries[0] - line0, (uint64_t)kEdges);
}

TEST_F(Delivery, CooldownFollowsWhatTheHandlerAcknowledged)
{
    struct Case {
        const char* what;
        uint32_t lines;  // raised and enabled
        uint32_t ack;
        uint32_t cooldown;
    };
    const Case cases[] = {
        {"acknowledges nothing", 1u, 0u, 8192},
        {"acknowledges its line", 1u, 1u, 128},
        {"acknowledges line 7", 0x80u, 0x80u, 0},
        {"leaves line 7 pending", 0x81u, 1u, 0},
    };
    for (const Case& c : cases) {
        interrupts_init();
        g_handler_count = 0;
        g_handler_ack = c.ack;
        enable_lines(c.lines);
        allow_interrupts();
        i_stat = c.lines;
        psx_check_interrupts_at(&cpu, rom_code(2));
        ASSERT_EQ(g_handler_count, 1) << c.what;
        i_stat |= c.lines;  // the device raises again
        psx_irq_refresh_cause_ip2();
        if (c.cooldown) {
            psx_advance_cycles(c.cooldown - 1);
            psx_check_interrupts_at(&cpu, rom_code(2));
            EXPECT_EQ(g_handler_count, 1) << c.what << ": still cooling down";
            psx_advance_cycles(1);
        }
        psx_check_interrupts_at(&cpu, rom_code(2));
        EXPECT_EQ(g_handler_count, 2) << c.what;
    }
}

void nesting_body(CPUState* cpu)
{
    const int depth = psx_exception_nest_depth();
    cpu->write_word(I_STAT, ~(1u << (depth - 1)));
    cpu->cop0[PSX_COP0_SR] |= SR_IEC;  // the handler re-enables interrupts
    psx_irq_raise(depth, 0);
    psx_check_interrupts_at(cpu, HANDLER_ADDR + 0x100u * (uint32_t)depth);
}

TEST_F(Delivery, AHandlerMayBeInterruptedOnceButNotTwice)
{
    enable_lines(0x7);
    allow_interrupts();
    g_handler_ack = 0;
    g_handler_body = nesting_body;
    const uint64_t depth_refusals = g_nestgate_depth;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, rom_code(3));

    ASSERT_EQ(g_handler_count, 2);
    EXPECT_EQ(g_handler_log[0].nest, 1u);
    EXPECT_EQ(g_handler_log[1].nest, 2u);
    EXPECT_EQ(g_handler_log[1].epc, HANDLER_ADDR + 0x100u) << "the nested delivery interrupts the handler";
    // Refused: the third level, and the inner handler's own check at its
    // RFE (also too deep); the outer one's RFE check is refused as an RFE.
    EXPECT_EQ(g_nestgate_depth - depth_refusals, 2u);
    uint64_t blocks = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks);
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & (SR_IEC | SR_IM2), SR_IEC | SR_IM2);

    // The refused line is taken once the handlers are gone.
    g_handler_body = nullptr;
    g_handler_ack = 0x7FF;
    psx_advance_cycles(128);
    psx_check_interrupts_at(&cpu, rom_code(3));
    EXPECT_EQ(g_handler_count, 3);
    EXPECT_EQ(g_handler_log[2].istat & 4u, 4u);
}

// A handler's escape cuts short calls that raised the call-unit depth and
// never lowered it: the landing puts back the depth the delivery found,
// whether the interrupt came from interpreted code or from such a call.
void cut_short_body(CPUState* cpu)
{
    g_call_unit_depth += 2;
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    psx_exception_longjmp();
}

TEST_F(Delivery, AnEscapeFromAHandlerPutsBackTheCallUnitDepth)
{
    enable_lines(1);
    allow_interrupts();
    g_handler_ack = 1;
    g_handler_body = cut_short_body;
    for (const int depth : {0, 1}) {
        SCOPED_TRACE(depth);
        g_call_unit_depth = depth;
        const int count = g_handler_count;
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, rom_code(3));
        EXPECT_EQ(g_handler_count, count + 1);
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(g_call_unit_depth, depth);
        psx_advance_cycles(128);  // past the cool-down
    }
    g_call_unit_depth = 0;
    g_handler_body = nullptr;
}

TEST_F(Delivery, MaskedBySrNoDeliveryAndMaintenanceEvery16384Checks)
{
    for (uint32_t sr : {SR_IM2, SR_IEC}) {
        interrupts_init();
        enable_lines(1);
        psx_irq_raise(0, 0);
        cpu.cop0[PSX_COP0_SR] = sr;
        g_debug_polls = 0;
        for (int i = 1; i < 16384; ++i)
            psx_check_interrupts_at(&cpu, rom_code(4));
        EXPECT_EQ(g_debug_polls, 0u) << sr;
        psx_check_interrupts_at(&cpu, rom_code(4));
        EXPECT_EQ(g_debug_polls, 1u) << sr;
        EXPECT_EQ(psx_interrupt_fast_maintenance(), 16384u);
        EXPECT_EQ(g_handler_count, 0);
    }
}

void clobber_body(CPUState* cpu)
{
    for (int r = 1; r < 32; ++r)
        cpu->gpr[r] = 0xBAD00000u + (uint32_t)r;
}

// The layers above hear the check through the hooks the session
// registers: the event ring each delivery, with the interrupted pc, and
// each I_STAT change a check sees; the shadow run each exception entry.
// Without hooks nothing is called and the delivery is the same.
std::vector<std::pair<uint32_t, uint32_t>> g_irq_events;
int g_exception_entries;

TEST_F(Delivery, HooksHearEachDelivery)
{
    g_irq_events.clear();
    g_exception_entries = 0;
    PsxIrqCheckHooks hooks = {};
    hooks.event = [](uint32_t kind, uint32_t detail) { g_irq_events.push_back({kind, detail}); };
    psx_irq_check_set_hooks(&hooks);
    PsxShadowView view = {};
    view.exception_entry = [] { ++g_exception_entries; };
    psx_shadow_view_set(&view);

    enable_lines(1);
    cpu.cop0[PSX_COP0_SR] = SR_IEC | SR_IM2;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, rom_code(4));
    ASSERT_EQ(g_handler_count, 1);
    EXPECT_EQ(g_exception_entries, 1);
    // The raised line, the delivery at the check's pc, the line the handler
    // acknowledged as its return's check sees it.
    const std::vector<std::pair<uint32_t, uint32_t>> heard = {{4u, 0u}, {1u, rom_code(4)}, {4u, 0u}};
    ASSERT_EQ(g_irq_events, heard);

    psx_irq_check_set_hooks(nullptr);
    psx_shadow_view_set(nullptr);
    psx_advance_cycles(10000);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, rom_code(5));
    EXPECT_EQ(g_handler_count, 2);
    EXPECT_EQ(g_irq_events, heard);
    EXPECT_EQ(g_exception_entries, 1);
}

// Each check compares I_STAT with what the check before it saw, on every
// way through it: one ISTAT_CHANGE (detail 0, aux 0) for a change, none
// while it holds.
TEST_F(Delivery, EachCheckThatSeesIStatChangedRecordsItOnce)
{
    PsxIrqCheckHooks hooks = {};
    hooks.debug_poll = debug_server_poll;
    hooks.event = [](uint32_t kind, uint32_t detail) { g_irq_events.push_back({kind, detail}); };
    psx_irq_check_set_hooks(&hooks);
    auto changes = [] {
        int n = 0;
        for (const auto& e : g_irq_events)
            if (e.first == 4u) {
                EXPECT_EQ(e.second, 0u);
                ++n;
            }
        g_irq_events.clear();
        return n;
    };
    const struct {
        const char* way;
        uint32_t mask, sr, cause;
    } cases[] = {
        {"a line pending, masked by SR", 1, SR_IM2, 0},
        {"no line enabled", 0, SR_IEC | SR_IM2, 0},
        {"a software request, interrupts off", 0, 0x100u, 0x100u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        interrupts_init();
        enable_lines(c.mask);
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = c.cause;
        psx_check_interrupts_at(&cpu, rom_code(4));
        g_irq_events.clear();
        psx_check_interrupts_at(&cpu, rom_code(4));
        EXPECT_EQ(changes(), 0) << "unchanged";
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, rom_code(4));
        EXPECT_EQ(changes(), 1) << "raised";
        psx_check_interrupts_at(&cpu, rom_code(4));
        EXPECT_EQ(changes(), 0) << "held";
        psx_write_word(I_STAT, ~1u);
        psx_check_interrupts_at(&cpu, rom_code(4));
        EXPECT_EQ(changes(), 1) << "acknowledged";
        EXPECT_EQ(g_handler_count, 0);
    }
}

TEST_F(Delivery, NoResumePcGivesTheSentinelAndRestoresTheRegisters)
{
    enable_lines(1);
    allow_interrupts();
    for (int r = 1; r < 32; ++r)
        cpu.gpr[r] = 0x1000u + (uint32_t)r;
    cpu.gpr[29] = 0x801FFF00u;
    psx_write_word(PSX_EXC_SENTINEL, 0x12345678u);
    g_handler_body = clobber_body;
    psx_irq_raise(0, 0);
    psx_check_interrupts(&cpu);  // outside any block: no resume PC

    ASSERT_EQ(g_handler_count, 1);
    EXPECT_EQ(g_handler_log[0].epc, PSX_EXC_SENTINEL);
    EXPECT_EQ(g_handler_log[0].reason, PSX_EXC_ESCAPE_LEGACY_SENTINEL);
    EXPECT_EQ(psx_read_word(PSX_EXC_SENTINEL), 0u) << "the sentinel word is cleared";
    for (int r = 1; r < 32; ++r)
        EXPECT_EQ(cpu.gpr[r], r == 29 ? 0x801FFF00u : 0x1000u + (uint32_t)r) << r;
    EXPECT_EQ(psx_get_in_exception(), 0);
    const IrqCtxEntry& rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING - 1)];
    EXPECT_EQ(rec.exit_reason, (uint32_t)PSX_EXC_ESCAPE_LEGACY_SENTINEL);
    EXPECT_EQ(rec.restored, 1u);
}

TEST_F(Delivery, BootVectorWhenBevIsSet)
{
    psx_write_word(0x80000080u, 0x3C1A1234u);  // a stub that would jump elsewhere
    psx_write_word(0x80000084u, 0x275A5678u);
    enable_lines(1);
    cpu.cop0[PSX_COP0_SR] = SR_BEV | SR_IEC | SR_IM2;
    cpu.gpr[26] = 0x2626u;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, rom_code(5));
    EXPECT_EQ(g_slot_calls[SLOT_ROM_HANDLER], 1u);
    EXPECT_EQ(g_slot_calls[SLOT_HANDLER], 0u);
    ASSERT_EQ(g_handler_count, 1);
    EXPECT_EQ(g_handler_log[0].k0, 0x2626u) << "the stub is not decoded";
    EXPECT_EQ(g_handler_log[0].sr & SR_BEV, SR_BEV);
}

uint32_t g_hook_phys, g_hook_k0;
int hle_handler(CPUState* cpu, uint32_t phys)
{
    g_hook_phys = phys;
    g_hook_k0 = cpu->gpr[26];
    cpu->write_word(I_STAT, 0);
    cpu->cop0[PSX_COP0_SR] = sr_pop(cpu->cop0[PSX_COP0_SR]);
    psx_rfe_mark_escape(cpu);
    cpu->gpr[31] = cpu->cop0[PSX_COP0_EPC];  // the trampoline continues at ra
    return 1;
}

TEST_F(Delivery, VectorStubDecodesTheHandlerAndItsRegister)
{
    struct Case {
        uint32_t w0, w1, handler;
        int reg;
    };
    const Case cases[] = {
        {0x3C1A0000u, 0x275A0C80u, 0x00000C80u, 26},  // lui k0, 0 / addiu k0, k0, 0x0C80
        {0x3C1B0001u, 0x277BF000u, 0x0000F000u, 27},  // lui k1, 1 / addiu k1, k1, -0x1000
    };
    g_psx_bios_hle_hook = hle_handler;
    for (const Case& c : cases) {
        interrupts_init();
        psx_write_word(0x80000080u, c.w0);
        psx_write_word(0x80000084u, c.w1);
        enable_lines(1);
        allow_interrupts();
        cpu.gpr[26] = cpu.gpr[27] = 0;
        g_hook_phys = g_hook_k0 = 0;
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, rom_code(5));
        EXPECT_EQ(g_hook_phys, c.handler);
        if (c.reg == 26) {
            EXPECT_EQ(g_hook_k0, c.handler);
        }
    }
    g_psx_bios_hle_hook = nullptr;
}

// ---- thread switches and redirects inside the scheduler ----

void gte_site_body(CPUState* cpu)
{
    // The kernel saved the thread to return after the interrupted word.
    const uint32_t after = cpu->cop0[PSX_COP0_EPC] + 4;
    cpu->write_word(tcb_addr(0) + PSX_TCB_EPC, after);
    rfe_return(cpu, after);
}

void interrupted_at_ram(CPUState* cpu)
{
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(cpu, RAM_CODE);
    g_continued = 1;
    cpu->pc = 0;
}

void resumed_after(CPUState* cpu)
{
    g_seen_tcb = psx_current_tcb_ptr(cpu);
    cpu->pc = 0;
}

TEST_F(Delivery, ReturnOverAGteCommandIsNotARedirect)
{
    struct Case {
        uint32_t word_at_epc;
        bool redirect;
    };
    const Case cases[] = {{0x4A180001u, false}, {0x4BFFFFFFu, false}, {0x4C000000u, true},
                          {0x49FFFFFFu, true}, {0x00000000u, true}};
    for (const Case& c : cases) {
        interrupts_init();
        install_threads(2, 2);
        psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
        psx_write_word(tcb_addr(0) + PSX_TCB_SR, sr_push(SR_IEC | SR_IM2));
        psx_write_word(RAM_CODE, c.word_at_epc);
        enable_lines(1);
        g_continued = 0;
        g_seen_tcb = 0;
        g_slot_calls[SLOT_RAM_8004] = 0;
        g_slot[SLOT_ROM0] = interrupted_at_ram;
        g_slot[SLOT_RAM_8004] = resumed_after;
        g_slot[SLOT_HANDLER] = gte_site_body;
        psx_scheduler_run(&cpu);
        EXPECT_EQ(g_continued, c.redirect ? 0 : 1) << std::hex << c.word_at_epc;
        EXPECT_EQ(g_slot_calls[SLOT_RAM_8004], c.redirect ? 1u : 0u) << std::hex << c.word_at_epc;
        if (c.redirect) {
            EXPECT_EQ(g_seen_tcb, tcb_addr(0));
        }
    }
}

void wake_thread_body(CPUState* cpu) { cpu->write_word(PCB, tcb_addr(1)); }

void deferring_game(CPUState* cpu)
{
    cpu->gpr[16] = 0xA0;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(cpu, rom_code(0) + 0x10);
    // The switch waits for a check the scheduler can resume at.
    EXPECT_EQ(psx_deferred_switch_is_pending(), 1);
    EXPECT_EQ(psx_current_tcb_ptr(cpu), tcb_addr(0));
    EXPECT_EQ(cpu->gpr[16], 0xA0u);
    cpu->gpr[16] = 0xA1;
    psx_check_interrupts_at(cpu, rom_code(0) + 0x20);
    g_continued = 1;
    cpu->pc = 0;
}

void woken_thread(CPUState* cpu)
{
    g_seen_s0 = cpu->gpr[16];
    g_seen_tcb = psx_current_tcb_ptr(cpu);
    cpu->pc = 0;
}

TEST_F(Delivery, HandlerThreadSwitchIsDeferredToTheNextDispatchableCheck)
{
    install_threads(3, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(0) + PSX_TCB_SR, sr_push(SR_IEC | SR_IM2));
    psx_write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(6));
    psx_write_word(tcb_reg(1, 16), 0xB1);
    enable_lines(1);
    g_continued = 0;
    g_handler_body = wake_thread_body;
    g_slot[SLOT_ROM0] = deferring_game;
    g_slot[SLOT_ROM0 + 6] = woken_thread;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_handler_count, 1);
    EXPECT_EQ(g_continued, 0) << "the second check escaped to the scheduler";
    EXPECT_EQ(g_seen_tcb, tcb_addr(1));
    EXPECT_EQ(g_seen_s0, 0xB1u) << "the woken thread runs with its own registers";
    EXPECT_EQ(psx_read_word(tcb_addr(0) + PSX_TCB_EPC), rom_code(0) + 0x20) << "resumes at the completing check";
    EXPECT_EQ(psx_read_word(tcb_reg(0, 16)), 0xA1u);
    EXPECT_EQ(psx_deferred_switch_is_pending(), 0);
}

void change_thread_in_handler(CPUState* cpu)
{
    cpu->gpr[4] = 3;
    cpu->gpr[5] = tcb_addr(1);
    cpu->pc = HANDLER_ADDR + 0x40;  // the syscall's address
    psx_syscall(cpu, 0);
    g_continued = 2;  // never: the system call ends the handler
}

void interrupted_game(CPUState* cpu)
{
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(cpu, rom_code(0) + 0x10);
    g_continued = 1;
    cpu->pc = 0;
}

TEST_F(Delivery, ChangeThreadInsideAHandlerEndsItAndRunsTheTarget)
{
    install_threads(3, 2);
    psx_write_word(tcb_addr(0) + PSX_TCB_EPC, rom_code(0));
    psx_write_word(tcb_addr(0) + PSX_TCB_SR, sr_push(SR_IEC | SR_IM2));
    psx_write_word(tcb_addr(1) + PSX_TCB_EPC, rom_code(6));
    psx_write_word(tcb_addr(1) + PSX_TCB_SR, sr_push(SR_IEC | SR_IM2));
    psx_write_word(tcb_reg(1, 16), 0xB1);
    enable_lines(1);
    g_continued = 0;
    g_handler_body = change_thread_in_handler;
    g_slot[SLOT_ROM0] = interrupted_game;
    g_slot[SLOT_ROM0 + 6] = woken_thread;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(g_continued, 0);
    EXPECT_EQ(g_seen_tcb, tcb_addr(1));
    EXPECT_EQ(g_seen_s0, 0xB1u);
    EXPECT_EQ(psx_read_word(tcb_addr(0) + PSX_TCB_EPC), HANDLER_ADDR + 0x44) << "after the system call";
    EXPECT_EQ(psx_read_word(tcb_reg(0, 2)), 1u) << "ChangeThread's result for the switched-out thread";
    EXPECT_EQ(psx_read_word(tcb_addr(0) + PSX_TCB_CAUSE) & 0x7Cu, 0x20u) << "system call code";
    uint32_t stats[6];
    psx_changethread_in_handler_stats(stats);
    EXPECT_EQ(stats[0], 1u);
    EXPECT_EQ(stats[4], tcb_addr(1));
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
}

TEST_F(Delivery, SecondCheckAtTheSameCycleAndPcDoesNothing)
{
    enable_lines(1);
    allow_interrupts();
    g_handler_ack = 0;  // leaves the line pending: a cool-down follows
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, rom_code(7));
    ASSERT_EQ(g_handler_count, 1);

    const uint64_t t0 = psx_interrupt_total_checks();
    const uint32_t pc = 0x80008100u;
    psx_check_interrupts_dispatch_entry(&cpu, pc);
    EXPECT_EQ(psx_interrupt_total_checks(), t0 + 1);
    psx_check_interrupts_dispatch_entry(&cpu, pc);
    psx_check_interrupts_dispatch_entry(&cpu, pc | 0xA0000000u);  // the same guest PC uncached
    EXPECT_EQ(psx_interrupt_total_checks(), t0 + 1);
    psx_check_interrupts_dispatch_entry(&cpu, pc + 4);
    EXPECT_EQ(psx_interrupt_total_checks(), t0 + 2);
    psx_advance_cycles(1);
    psx_check_interrupts_dispatch_entry(&cpu, pc + 4);
    EXPECT_EQ(psx_interrupt_total_checks(), t0 + 3);
}

void clear_software_request(CPUState* cpu) { cpu->cop0[PSX_COP0_CAUSE] &= ~0x100u; }

TEST_F(Delivery, SoftwareInterruptWithoutAHardwareLine)
{
    g_handler_body = clear_software_request;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
    cpu.cop0[PSX_COP0_SR] = SR_IEC;  // software mask 0 only
    const uint64_t no_line = g_exc_src_deliveries[11];
    psx_check_interrupts_at(&cpu, rom_code(8));
    EXPECT_EQ(g_handler_count, 0) << "requested but not enabled";
    cpu.cop0[PSX_COP0_SR] = SR_IEC | 0x100u;
    psx_check_interrupts_at(&cpu, rom_code(8));
    ASSERT_EQ(g_handler_count, 1);
    EXPECT_EQ(g_handler_log[0].epc, rom_code(8));
    EXPECT_EQ(g_exc_src_deliveries[11] - no_line, 1u) << "counted as a delivery with no hardware line";
}

TEST_F(Delivery, DeliveryNeededReasons)
{
    enable_lines(1);
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0) << "nothing pending";
    psx_irq_raise(0, 0);
    cpu.cop0[PSX_COP0_SR] = SR_IEC;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0) << "IM2 clear";
    allow_interrupts();
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 1);
    g_psx_guest_time_frozen = 1;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0) << "time frozen";
    g_psx_guest_time_frozen = 0;
    uint64_t need_irq = 0, skip_none = 0, skip_sr = 0;
    psx_interrupt_delivery_diag(nullptr, &need_irq, &skip_none, &skip_sr, nullptr, nullptr);
    EXPECT_GE(need_irq, 1u);
    EXPECT_GE(skip_none, 1u);
    EXPECT_GE(skip_sr, 1u);
}

// Every safe point a check offers a snapshot, on its quick ways out as on
// its full one, names the pc the guest goes on at: the one the check was
// called with, or the interpreter's committed pc. A snapshot resumed at
// any other pc re-runs or skips guest code.
std::vector<uint32_t> g_polled[3];

TEST_F(Delivery, EverySafePointNamesThePcTheGuestGoesOnAt)
{
    PsxIrqCheckHooks hooks = {};
    hooks.savestate_poll = [](CPUState*, uint32_t pc) { g_polled[0].push_back(pc); };
    hooks.netplay_poll_snap = [](CPUState*, uint32_t pc) { g_polled[1].push_back(pc); };
    hooks.rewind_poll = [](CPUState*, uint32_t pc) { g_polled[2].push_back(pc); };
    psx_irq_check_set_hooks(&hooks);
    struct Case {
        const char* way;
        uint32_t sr;
        bool line;
        int delivered;
    };
    const Case cases[] = {
        {"a line masked by SR.IEc", SR_IM2, true, 0},
        {"a line masked by SR.IM2", SR_IEC, true, 0},
        {"nothing pending", SR_IEC | SR_IM2, false, 0},
        {"a delivery", SR_IEC | SR_IM2, true, 1},
    };
    for (const Case& c : cases) {
        for (const bool committed : {false, true}) {
            SCOPED_TRACE(std::string(c.way) + (committed ? ", the interpreter's committed pc" : ", a pc given"));
            interrupts_init();
            g_handler_count = 0;
            enable_lines(1);
            if (c.line)
                psx_irq_raise(0, 0);
            cpu.cop0[PSX_COP0_SR] = c.sr;
            for (auto& v : g_polled)
                v.clear();
            const uint32_t want = committed ? 0x80012344u : rom_code(6);
            g_psx_savestate_pending = 1;
            if (committed) {
                g_dirty_safe_resume_pc = want;
                psx_check_interrupts(&cpu);
                g_dirty_safe_resume_pc = 0;
            } else {
                psx_check_interrupts_at(&cpu, want);
            }
            g_psx_savestate_pending = 0;
            EXPECT_EQ(g_handler_count, c.delivered);
            for (int k = 0; k < 3; ++k) {
                EXPECT_FALSE(g_polled[k].empty()) << "poll " << k;
                for (const uint32_t pc : g_polled[k])
                    EXPECT_EQ(pc, want) << "poll " << k;
            }
        }
    }
    psx_irq_check_set_hooks(nullptr);
}

}  // namespace
