// Interpreter throughput: guest instructions per host second on three
// loops in guest RAM (ALU only, memory heavy, branchy), run through
// dirty_ram_dispatch as the trampoline would, and the same figure as a
// multiple of the console's 33.8688 MHz clock. A fourth loop (codestore)
// counts down a word in its own code page, a fifth (checksum) sums a
// buffer with loads alone, a sixth (call) calls a leaf routine each pass,
// a seventh (callif) one that branches on its data, an eighth (callinner)
// one with a loop of its own.
//   bench_interp [millions of guest instructions per loop, default 40] [loop name]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_args.h"
#include "../tests/dynamic/interp/mips_asm.h"
#include "bench_boot.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"

namespace {

using namespace mips;

constexpr double kConsoleHz = 33868800.0;
constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kData = 0x80120000u;
constexpr uint32_t kStop = 0x80180000u;

CPUState g_cpu;

void boot() { bench_boot_bare(&g_cpu, "bench_interp"); }

void load(Asm& a)
{
    const auto& w = a.words();
    for (size_t i = 0; i < w.size(); ++i)
        psx_write_word_raw(a.base() + 4 * (uint32_t)i, w[i]);
}

// Each loop counts t9 down from the iteration count and then jumps to kStop.
void alu_loop(Asm& a)
{
    a.label("loop")
        .w(addu(t0, t0, t1))
        .w(xor_(t2, t2, t0))
        .w(sll(t3, t0, 3))
        .w(subu(t4, t3, t2))
        .w(or_(t5, t4, t1))
        .w(sra(t6, t5, 2))
        .w(and_(t7, t6, t0))
        .w(slt(t8, t7, t4))
        .w(addiu(t1, t1, 7))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop")
        .w(addu(s0, s0, t8));
}

void memory_loop(Asm& a)
{
    // Walks a 4 KiB buffer: word, half and byte loads and stores.
    a.li(a1, kData).w(move(a0, a1)).label("loop")
        .w(lw(t0, 0, a0))
        .w(lw(t1, 4, a0))
        .w(lhu(t4, 2, a0))
        .w(addu(t2, t0, t1))
        .w(sw(t2, 8, a0))
        .w(lbu(t3, 1, a0))
        .w(sh(t4, 14, a0))
        .w(sb(t3, 12, a0))
        .w(addiu(a0, a0, 16))
        .w(andi(a0, a0, 0xFFF))
        .w(or_(a0, a0, a1))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop")
        .nop();
}

void branchy_loop(Asm& a)
{
    // Data-dependent branches, taken about half the time, short blocks.
    a.label("loop")
        .w(andi(t0, t9, 1)).beq(t0, zero, "b1").nop()
        .w(addiu(s0, s0, 1))
        .label("b1").w(andi(t1, t9, 6)).bne(t1, zero, "b2").w(srl(t2, t9, 3))
        .w(addiu(s1, s1, 1))
        .label("b2").w(andi(t2, t2, 1)).blez(t2, "b3").nop()
        .w(xor_(s2, s2, t9))
        .label("b3").w(addiu(t9, t9, -1))
        .bgtz(t9, "loop").nop();
}

void codestore_loop(Asm& a)
{
    // A count-down of a word in the loop's own page (a small program's
    // .data right after its .text): each store meets the page's
    // executed-code evidence, not its code.
    a.w(addiu(t8, zero, (int32_t)((kCode + 0x800u) & 0xFFFFu))).w(lui(a0, kCode >> 16)).w(or_(a0, a0, t8));
    // A halfword load first, as any program has made by then: the load
    // timing's switches are read on the first one.
    a.w(lhu(t8, 2, a0)).w(sw(t9, 0, a0)).label("loop")
        .w(lw(t0, 0, a0))
        .nop()
        .w(addiu(t0, t0, -1))
        .w(sw(t0, 0, a0))
        .bne(t0, zero, "loop")
        .nop();
}

void checksum_loop(Asm& a)
{
    // Sums a 4 KiB buffer a word and a halfword at a time: loads and
    // arithmetic, no stores.
    a.li(a1, kData).w(move(a0, a1)).label("loop")
        .w(lw(t0, 0, a0))
        .w(lhu(t1, 6, a0))
        .w(addiu(a0, a0, 8))
        .w(addu(s0, s0, t0))
        .w(xor_(s1, s1, t1))
        .w(andi(a0, a0, 0xFFF))
        .w(or_(a0, a0, a1))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop")
        .w(addu(s2, s2, s0));
}

// The caller of the call loops: a1 = data, the routine at "leaf" after it.
Asm& caller(Asm& a)
{
    return a.li(a1, kData)
        .label("loop")
        .jal("leaf")
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop")
        .w(addu(s0, s0, v0))
        .j_abs(kStop)
        .nop()
        .label("leaf");
}

void call_loop(Asm& a)
{
    // Calls a leaf routine once a pass, as compiled code does: a load, an
    // add and the store in the return's delay slot.
    caller(a).w(lw(t0, 0, a1)).w(addiu(v0, t9, 3)).w(addu(t0, t0, v0)).w(jr(ra)).w(sw(t0, 0, a1));
}

void callif_loop(Asm& a)
{
    // Calls a routine that branches on its data each pass (every other
    // pass one more word), as small helpers of compiled code do.
    caller(a).w(lw(t0, 0, a1)).w(andi(t1, t9, 1)).beq(t1, zero, "even").w(addiu(v0, t9, 3));
    a.w(addu(t0, t0, v0)).label("even").w(jr(ra)).w(sw(t0, 0, a1));
}

void callinner_loop(Asm& a)
{
    // Calls a routine that sums four words in a loop of its own.
    caller(a).w(move(t2, a1)).w(addiu(t3, zero, 4)).w(move(v0, zero));
    a.label("in").w(lw(t0, 0, t2)).w(addiu(t3, t3, -1)).w(addu(v0, v0, t0)).bne(t3, zero, "in").w(addiu(t2, t2, 4));
    a.w(jr(ra)).nop();
}

struct Loop {
    const char* name;
    void (*emit)(Asm&);
    uint32_t insns_per_iteration;
};

}  // namespace

int main(int argc, char** argv)
{
    const double millions = bench_arg_amount(argc, argv, 1, "millions", 40.0, 0.001, 1e6,
                                             "usage: bench_interp [millions of guest instructions per loop] "
                                             "[alu|memory|branchy|codestore|checksum|call|callif|callinner]");
    boot();
    const Loop loops[] = {
        {"alu", alu_loop, 12},
        {"memory", memory_loop, 14},
        {"branchy", branchy_loop, 0},  // measured: depends on the path taken
        {"codestore", codestore_loop, 6},
        {"checksum", checksum_loop, 10},
        {"call", call_loop, 9},
        {"callif", callif_loop, 0},        // measured: every other pass one word more
        {"callinner", callinner_loop, 0},  // measured: 29 words a pass
    };
    std::printf("%-8s %12s %9s %12s %10s\n", "loop", "guest insns", "seconds", "insns/s", "x 33.87MHz");
    const char* only = argc > 2 ? argv[2] : nullptr;
    for (const Loop& l : loops) {
        if (only && std::strcmp(only, l.name) != 0)
            continue;
        Asm a(kCode);
        l.emit(a);
        a.j_abs(kStop).nop();
        load(a);
        const double target = millions * 1e6;
        const uint32_t per = l.insns_per_iteration ? l.insns_per_iteration : 10;
        std::memset(g_cpu.gpr, 0, sizeof g_cpu.gpr);
        g_cpu.gpr[t9] = (uint32_t)(target / per);
        g_cpu.gpr[sp] = 0x801FFF00u;
        g_cpu.pc = kCode;

        const uint64_t insns_before = g_dirty_ram_insns_run;
        const auto t0 = std::chrono::steady_clock::now();
        while (g_cpu.pc != kStop) {
            if (!dirty_ram_dispatch(&g_cpu, g_cpu.pc, kStop)) {
                std::fprintf(stderr, "bench_interp: %s: dispatch refused pc 0x%08X\n", l.name, g_cpu.pc);
                return 1;
            }
        }
        const double secs = bench_seconds_since(t0);
        const double insns = (double)(g_dirty_ram_insns_run - insns_before);
        const double rate = insns / secs;
        std::printf("%-8s %12.0f %9.3f %12.0f %10.3f\n", l.name, insns, secs, rate, rate / kConsoleHz);
    }
    return 0;
}
