// Guest traps. Translated code and the interpreter call these instead of
// raising R3000A exceptions. Every fatal path ends in trap_crash.
#include "psx_traps.h"

#include <cstdio>
#include <cstdlib>

#include "cpu_state.h"
#include "diagnostics/unknown_dispatch_ring.h"
#include "psx_bios_registry.h"
#include "psx_clock.h"
#include "psx_crash.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "psx_threads.h"

// Words of the dynamic-code layer that the unknown dispatch reads; weak, so
// the interpreter's own definitions take over once it has them.
extern "C" {
__attribute__((weak)) uint32_t g_async_rfe_resume_pc;
__attribute__((weak)) uint32_t g_sentinel_reach_async;
}

namespace {

// SR bit 22 is BEV on the R3000A: while set, exceptions vector to 0xBFC00180 in ROM instead of
// 0x80000080 in RAM.
constexpr uint32_t kSrBev = 0x400000u;

int s_unaligned_reports;
uint64_t s_unknown_survived;

// SR bits 0-5 hold three pairs of interrupt-enable and mode bits. Exception entry shifts them up
// by two and leaves the current pair 0, so interrupts are off: 0x401 becomes 0x404.
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
// Like RFE, shifts the pairs back down and leaves bits 4-5 as they are: 0x404 becomes 0x401 again.
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }
inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

inline uint32_t op(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
// The mask drops just the rs field, so all other bits must match: jr ra is 0x03E00008 and leaves
// 8.
inline bool is_jr(uint32_t w) { return (w & 0xFC1FFFFFu) == 8u; }
inline bool is_jr_of(uint32_t w, uint32_t r) { return is_jr(w) && rs_of(w) == r; }

inline void set_reg(CPUState* cpu, uint32_t r, uint32_t v)
{
    if (r)
        cpu->gpr[r] = v;
}

// lui r, hi followed by addiu/ori r, r, lo: the register and its value.
bool lui_pair(uint32_t w0, uint32_t w1, uint32_t* r, uint32_t* value)
{
    if (op(w0) != 15)
        return false;
    const uint32_t reg = rt_of(w0);
    if ((op(w1) != 9 && op(w1) != 13) || rs_of(w1) != reg || rt_of(w1) != reg)
        return false;
    // addiu sign-extends its half and can borrow from the upper one: lui 0x8009 with 0xFFF0 gives
    // 0x8008FFF0 through addiu, 0x8009FFF0 through ori.
    const uint32_t hi = (w0 & 0xFFFFu) << 16;
    *r = reg;
    *value = op(w1) == 9 ? hi + sext16(w1) : (hi | (w1 & 0xFFFFu));
    return true;
}

// Resolves the jump-stub forms that untranslated code leaves behind. Sets
// *target and *insns (instructions executed, delay slot included).
bool resolve_jump_stub(CPUState* cpu, uint32_t addr, uint32_t* target, uint32_t* insns)
{
    // Registers are written only once a form has matched in full, so a false result leaves them as
    // they were for the unknown-dispatch report.
    const uint32_t w0 = cpu->read_word(addr), w1 = cpu->read_word(addr + 4), w2 = cpu->read_word(addr + 8);
    // j keeps the top four address bits: at 0x80001000 the word 0x08004000 has field 0x4000 and
    // goes to 0x80010000.
    if (op(w0) == 2) {
        *target = (addr & 0xF0000000u) | ((w0 & 0x3FFFFFFu) << 2);
        *insns = 2;
        return true;
    }
    if (is_jr(w0)) {
        *target = cpu->gpr[rs_of(w0)];
        *insns = 2;
        return true;
    }
    // The usual shape of a BIOS call stub. For addiu t2, zero, 0xA0 / jr t2 / addiu t1, zero, 0x3F
    // the target is 0xA0 and t1 must hold 0x3F on arrival, so the delay slot is applied too.
    if (op(w0) == 9 && rs_of(w0) == 0 && is_jr_of(w1, rt_of(w0))) {
        set_reg(cpu, rt_of(w0), sext16(w0));
        if (op(w2) == 9 && rs_of(w2) == 0)
            set_reg(cpu, rt_of(w2), sext16(w2));
        *target = sext16(w0);
        *insns = 3;
        return true;
    }
    uint32_t r, base;
    if (!lui_pair(w0, w1, &r, &base))
        return false;
    if (is_jr_of(w2, r)) {
        set_reg(cpu, r, base);
        *target = base;
        *insns = 4;
        return true;
    }
    // A jump table: sll rd, rt, 2 / add(u) r, r, rd / lw r, off(r) / [nop] / jr r.
    const uint32_t w3 = cpu->read_word(addr + 12), w4 = cpu->read_word(addr + 16), w5 = cpu->read_word(addr + 20);
    if ((w2 & 0xFC0007FFu) != 0x80u)
        return false;
    const uint32_t index_reg = rt_of(w2), scaled = rd_of(w2);
    // Dropping bit 0 of the function code accepts add (0x20) and addu (0x21) alike.
    if ((w3 & 0xFC0007FEu) != 0x20u || rs_of(w3) != r || rt_of(w3) != scaled || rd_of(w3) != r)
        return false;
    if ((w4 >> 16) != (0x8C00u | r << 5 | r))
        return false;
    uint32_t jump = w5, n = 7;
    // A zero word here is a nop in the load delay slot; the jr then comes one word later and the
    // count is 8 instead of 7.
    if (w5 == 0) {
        jump = cpu->read_word(addr + 24);
        n = 8;
    }
    if (!is_jr_of(jump, r))
        return false;
    // The index is read before any register is written, because the sll may overwrite it. With
    // index 3, base 0x80010000 and load offset 0x10, the entry is read at 0x8001001C.
    const uint32_t offset = cpu->gpr[index_reg] << 2;
    const uint32_t slot = base + offset + sext16(w4);
    const uint32_t dest = cpu->read_word(slot);
    set_reg(cpu, scaled, offset);
    set_reg(cpu, r, dest);
    *target = dest;
    *insns = n;
    return true;
}

[[noreturn]] void misaligned_target_fatal(CPUState* cpu, uint32_t addr, uint32_t phys)
{
    static char report[16384];
    const size_t cap = sizeof report;
    int len = std::snprintf(report, cap,
                            "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                            "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                            "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                            "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                            "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                            addr, addr & ~3u, phys, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4],
                            cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_SR],
                            cpu->cop0[PSX_COP0_CAUSE]);
    // snprintf returns the length the text would have had, so len can pass cap after a truncated
    // write. The test on entry then makes later calls do nothing instead of letting the remaining
    // size wrap around.
    auto append = [&](const char* fmt, auto... args) {
        if (len >= 0 && (size_t)len < cap) {
            const int n = std::snprintf(report + len, cap - (size_t)len, fmt, args...);
            if (n > 0)
                len += n;
        }
    };
    uint32_t tail[32];
    uint64_t total = 0;
    const int count = psx_crash_dispatch_tail(tail, 32, &total);
    if (count >= 0)
        append("\n  dispatch_tail (last %d of %llu):\n", count, (unsigned long long)total);
    for (int i = 0; i < count && len < 16336; ++i)
        append("    [%3d] 0x%08X\n", i, tail[i]);
    const uint32_t values[2] = {addr, addr & ~3u};
    for (uint32_t v : values) {
        append("\n  RAM scan for 0x%08X:\n", v);
        int hits = 0;
        // Looks for places in RAM that hold the bad target, which can point to the table or
        // variable it came from. At most 16 hits per value are listed, so a common value cannot
        // fill the report.
        for (uint32_t off = 0; g_psx_ram && off + 4 <= g_psx_ram_size && hits < 16 && len < 16320; off += 4) {
            const uint8_t* p = g_psx_ram + off;
            const uint32_t w = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
            if (w == v) {
                append("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
                ++hits;
            }
        }
        if (!hits)
            append("%s", "    (not found in live PSX RAM)\n");
    }
    std::fputs(report, stderr);
    trap_crash(report);
}

// The environment is read once and the answer kept, so later changes to the variable have no
// effect. Halting is on unless the value starts with '0'.
int fail_fast_unknown_dispatch()
{
    static int s_fail_fast = -1;
    if (s_fail_fast < 0) {
        const char* v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        s_fail_fast = !(v && v[0] == '0');
    }
    return s_fail_fast;
}

// ChangeThread (a0 = 3). Leaves the return to the trampoline or the next
// instruction as psx_syscall's result.
int change_thread(CPUState* cpu, uint32_t sr, uint32_t pc)
{
    const uint32_t target = cpu->gpr[5];
    const int in_handler = psx_get_in_exception();
    if (in_handler) {
        if (psx_change_thread_in_handler(cpu, target) < 0)
            return 1;
    } else {
        const int r = psx_change_thread(cpu, target);
        if (r < 0)
            return 1;
        // A positive result covers a completed fiber switch and a thread that named itself as the
        // target. No TCB is loaded here in either case; the guest goes on after the syscall.
        if (r > 0) {
            cpu->pc = 0;
            return 0;
        }
        // Not switched. The BIOS's handler would have saved this thread on
        // entry and would now return into that image; without a current
        // thread there is nothing to return through.
        const uint32_t cur = psx_current_tcb_ptr(cpu);
        if (!psx_is_valid_tcb(cpu, cur)) {
            cpu->pc = 0;
            return 0;
        }
        // Saving pc + 4 makes the load below resume after the syscall; with pc the same syscall
        // would run again.
        psx_save_context_to_tcb(cpu, cur, pc + 4);
    }
    const uint32_t tcb = psx_current_tcb_ptr(cpu);
    // Without a current thread there is no image to load, so the return is built from the caller's
    // SR and EPC.
    if (!tcb) {
        cpu->cop0[PSX_COP0_SR] = sr_pop(sr);
        cpu->pc = cpu->cop0[PSX_COP0_EPC];
        return 1;
    }
    for (int i = 1; i < 32; ++i)
        cpu->gpr[i] = cpu->read_word(tcb + PSX_TCB_REGS + 4u * (uint32_t)i);
    cpu->hi = cpu->read_word(tcb + PSX_TCB_HI);
    cpu->lo = cpu->read_word(tcb + PSX_TCB_LO);
    // The TCB keeps SR in pushed form. Loaded without the pop, the thread would resume with the
    // interrupts-off state of exception entry.
    cpu->cop0[PSX_COP0_SR] = sr_pop(cpu->read_word(tcb + PSX_TCB_SR));
    cpu->pc = cpu->read_word(tcb + PSX_TCB_EPC);
    // Inside a handler the thread cannot be resumed by a plain return through the exception's host
    // frames. The reason and the cleared flag are set first, so they are in place when the jump
    // lands.
    if (in_handler) {
        g_exc_escape_reason = PSX_EXC_ESCAPE_SYSCALL_RETURN;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

}  // namespace

extern "C" {

int psx_syscall(CPUState* cpu, uint32_t)
{
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t pc = cpu->pc;
    const uint32_t fn = cpu->gpr[4];
    switch (fn) {
    case 1:  // EnterCriticalSection
        // The TCB image is saved before SR changes, so it is taken with the caller's interrupt
        // state. v0 then reports that state: SR 0x401 returns 1 and becomes 0x400.
        psx_save_critical_context(cpu, pc + 4, 1);
        cpu->cop0[PSX_COP0_SR] = sr & ~1u;
        cpu->gpr[2] = sr & 1u;
        cpu->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        psx_save_critical_context(cpu, pc + 4, 2);
        cpu->cop0[PSX_COP0_SR] = sr | 0x401u;
        cpu->pc = 0;
        return 0;
    case 3:
        return change_thread(cpu, sr, pc);
    default:
        break;
    }
    if (cpu->read_word(0x80000080u) == 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", fn, pc);
        trap_crash(msg);
    }
    cpu->cop0[PSX_COP0_EPC] = pc;
    // Puts exception code 8, syscall, into Cause bits 2-6 (8 << 2 is 0x20) and keeps the other
    // bits, pending interrupts among them.
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
    cpu->cop0[PSX_COP0_SR] = sr_push(sr);
    psx_dispatch(cpu, (sr & kSrBev) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

void psx_break(CPUState*, uint32_t code, uint32_t pc)
{
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(msg);
}

// Recognises a handler by its form, lui / addiu or ori / jr through one register, and by where it
// leads. Guest state is written only after all tests have passed, so after a 0 the caller can
// still treat the breakpoint as fatal.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc)
{
    if ((cpu->cop0[PSX_COP0_SR] & kSrBev) || psx_get_in_exception())
        return 0;
    const uint32_t w0 = cpu->read_word(0x80000080u), w1 = cpu->read_word(0x80000084u),
                   w2 = cpu->read_word(0x80000088u);
    uint32_t r, target;
    if (!lui_pair(w0, w1, &r, &target) || !is_jr_of(w2, r))
        return 0;
    // The handler must lie in main RAM above the first 64 KB, which the BIOS kernel uses:
    // 0x80012340 gives 0x12340 and passes, 0x80000C80 is turned down.
    const uint32_t phys = target & 0x1FFFFFFFu;
    if (phys < 0x10000u || phys > 0x1FFFFFu)
        return 0;
    cpu->cop0[PSX_COP0_EPC] = pc;
    // 0x24 is exception code 9, breakpoint, in bits 2-6. The mask also clears bit 31, the
    // branch-delay flag, so EPC names the instruction itself.
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x24u;
    cpu->cop0[PSX_COP0_SR] = sr_push(cpu->cop0[PSX_COP0_SR]);
    cpu->pc = 0x80000080u;
    if (g_psx_break_guest_vector.count == 0) {
        g_psx_break_guest_vector.first_pc = pc;
        g_psx_break_guest_vector.first_code = (cpu->read_word(pc) >> 6) & 0xFFFFFu;
    }
    // The count stops at its maximum; wrapping to 0 would let a later breakpoint replace the first
    // address and code.
    if (g_psx_break_guest_vector.count != 0xFFFFFFFFu)
        ++g_psx_break_guest_vector.count;
    return 1;
}

void psx_arith_overflow(CPUState* cpu)
{
    char msg[48];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
    trap_crash(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc)
{
    static char report[1024];
    ++s_unaligned_reports;
    int len = std::snprintf(report, sizeof report,
                            "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                            "  Callback table at 0x800DFEE0:",
                            addr, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], s_unaligned_reports);
    // The eleven words end at 0x800DFF08, and the one printed as Mask follows at 0x800DFF0C. The
    // loop stops early once the report is full.
    for (uint32_t i = 0; i <= 10 && len > 0 && (size_t)len < sizeof report; ++i)
        len += std::snprintf(report + len, sizeof report - (size_t)len, " [%u]=0x%08X", i,
                             cpu->read_word(0x800DFEE0u + 4 * i));
    if (len > 0 && (size_t)len < sizeof report)
        std::snprintf(report + len, sizeof report - (size_t)len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      cpu->read_word(0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    trap_crash(report);
}

void psx_unknown_dispatch(CPUState* cpu, uint32_t addr, uint32_t phys)
{
    if (addr == 0) {
        cpu->pc = 0;
        return;
    }
    if (addr == PSX_EXC_SENTINEL) {
        // Within an exception, reaching the sentinel leaves it through the long jump. Outside one,
        // a nonzero g_async_rfe_resume_pc says where the guest goes on; with zero the address
        // falls through to the tests below.
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    }
    if (phys == 0xE10u) {
        cpu->pc = 0;
        return;
    }
    // Tested before the stub lookup, which reads instruction words at addr.
    if (addr & 3u)
        misaligned_target_fatal(cpu, addr, phys);

    uint32_t target = 0, insns = 0;
    if (resolve_jump_stub(cpu, addr, &target, &insns)) {
        // Charged and checked like a translated block, so a stub that jumps
        // to itself (a wait loop) lets time pass and interrupts in.
        psx_cpu_charge(insns);
        // Set before the check so that pc already names the target, and again after it so that the
        // dispatch goes on there whatever the check left in pc.
        cpu->pc = target;
        psx_check_interrupts_at(cpu, target);
        cpu->pc = target;
        return;
    }

    const uint32_t ra = cpu->gpr[31], a0 = cpu->gpr[4], a1 = cpu->gpr[5];
    // Recorded before the choice, so halting and surviving both leave an entry.
    psx_unknown_dispatch_record(addr, phys, ra, a0, a1);
    if (fail_fast_unknown_dispatch()) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        // The message is longer than 256 bytes; the buffer leaves room.
        char msg[512];
        std::snprintf(msg, sizeof msg,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X"
                      " — see psx_last_run_report.json\n(durureiler discovery gap: if addr is BIOS ROM, seed it"
                      " — durureiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log"
                      " instead)\n",
                      addr, phys, ra, a0, a1);
        trap_crash(msg);
    }
    // Surviving is allowed, but never silently: this dispatch stops here.
    ++s_unknown_survived;
    std::fprintf(stderr,
                 "tarnwheel: unknown dispatch addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X;"
                 " stopping this dispatch (survived %llu)\n",
                 addr, phys, ra, a0, a1, (unsigned long long)s_unknown_survived);
    cpu->pc = 0;
}

uint64_t psx_unknown_dispatch_survived(void) { return s_unknown_survived; }

}  // extern "C"
