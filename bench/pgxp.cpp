// Interpreter speed with precision tracking: three guest loops (ALU,
// memory, and a vertex loop that moves screen words through loads, adds,
// shifts and stores as packet building does) run with PGXP off, armed, and
// armed in CPU mode. Prints each speed as a multiple of the off speed
// (goal: CPU mode at least 0.4x), and the resident memory before and
// after the off runs (goal: no growth; the window shadows are not mapped).
//   bench_pgxp [millions of guest instructions per loop, default 20] [loop: alu, memory or vertex]
//              [mode: off, armed or cpu, to run only that one, e.g. under callgrind]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_args.h"
#include "../tests/dynamic/interp/mips_asm.h"
#include "bench_boot.h"
#include "dirty_ram_interp.h"
#include "geometry/pgxp.h"

namespace {

using namespace mips;

constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kData = 0x80120000u;
constexpr uint32_t kStop = 0x80180000u;

CPUState g_cpu;

void load(Asm& a)
{
    const auto& w = a.words();
    for (size_t i = 0; i < w.size(); ++i)
        psx_write_word_raw(a.base() + 4 * (uint32_t)i, w[i]);
}

void alu_loop(Asm& a)
{
    a.label("loop")
        .w(addu(t0, t0, t1)).w(xor_(t2, t2, t0)).w(sll(t3, t0, 3)).w(subu(t4, t3, t2)).w(or_(t5, t4, t1))
        .w(sra(t6, t5, 2)).w(and_(t7, t6, t0)).w(slt(t8, t7, t4)).w(addiu(t1, t1, 7)).w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop").w(addu(s0, s0, t8));
}

void memory_loop(Asm& a)
{
    a.li(a1, kData).w(move(a0, a1)).label("loop")
        .w(lw(t0, 0, a0)).w(lw(t1, 4, a0)).w(lhu(t4, 2, a0)).w(addu(t2, t0, t1)).w(sw(t2, 8, a0))
        .w(lbu(t3, 1, a0)).w(sh(t4, 14, a0)).w(sb(t3, 12, a0)).w(addiu(a0, a0, 16)).w(andi(a0, a0, 0xFFF))
        .w(or_(a0, a0, a1)).w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop").nop();
}

void vertex_loop(Asm& a)
{
    // Words of a vertex table copied into packets, offset and shifted.
    a.li(a1, kData).w(move(a0, a1)).label("loop")
        .w(lw(t0, 0, a0)).w(lw(t1, 4, a0)).w(addiu(t2, t0, 16)).w(sw(t0, 0x800, a0)).w(sll(t3, t1, 16))
        .w(sw(t2, 0x804, a0)).w(sra(t3, t3, 16)).w(sw(t3, 0x808, a0)).w(addiu(a0, a0, 8)).w(andi(a0, a0, 0x7FF))
        .w(or_(a0, a0, a1)).w(addiu(t9, t9, -1))
        .bne(t9, zero, "loop").nop();
}

long rss_kib()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

double run(void (*emit)(Asm&), uint32_t per, double target)
{
    Asm a(kCode);
    emit(a);
    a.j_abs(kStop).nop();
    load(a);
    std::memset(g_cpu.gpr, 0, sizeof g_cpu.gpr);
    g_cpu.gpr[t9] = (uint32_t)(target / per);
    g_cpu.gpr[sp] = 0x801FFF00u;
    g_cpu.pc = kCode;
    const auto t0 = std::chrono::steady_clock::now();
    while (g_cpu.pc != kStop)
        if (!dirty_ram_dispatch(&g_cpu, g_cpu.pc, kStop)) {
            std::fprintf(stderr, "bench_pgxp: dispatch refused pc 0x%08X\n", g_cpu.pc);
            std::exit(1);
        }
    return bench_seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv)
{
    const double millions = bench_arg_amount(argc, argv, 1, "millions", 20.0, 0.001, 1e6,
                                             "usage: bench_pgxp [millions of guest instructions per loop] "
                                             "[alu|memory|vertex]");
    bench_boot_bare(&g_cpu, "bench_pgxp");
    for (uint32_t i = 0; i < 0x1000; i += 4)
        psx_write_word_raw(kData + i, 0x00320064u + i * 0x00010003u);
    struct Loop {
        const char* name;
        void (*emit)(Asm&);
        uint32_t per;
    } loops[] = {{"alu", alu_loop, 12}, {"memory", memory_loop, 14}, {"vertex", vertex_loop, 14}};
    const double target = millions * 1e6;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const char* mode = argc > 3 ? argv[3] : nullptr;
    if (mode) {
        int i = 0;
        while (i < 3 && (!only || std::strcmp(only, loops[i].name)))
            ++i;
        if (i == 3 || (std::strcmp(mode, "off") && std::strcmp(mode, "armed") && std::strcmp(mode, "cpu"))) {
            std::fprintf(stderr, "bench_pgxp: a mode needs a loop (alu|memory|vertex) and off|armed|cpu\n");
            return 2;
        }
        if (std::strcmp(mode, "off")) {
            pgxp_set_enabled(1);
            pgxp_set_cpu_mode(std::strcmp(mode, "cpu") == 0);
        }
        std::printf("%s %s: %.3f s\n", loops[i].name, mode, run(loops[i].emit, loops[i].per, target));
        return 0;
    }

    const long rss0 = rss_kib();
    double off[3];
    for (int i = 0; i < 3; ++i)
        off[i] = only && std::strcmp(only, loops[i].name) ? 0 : run(loops[i].emit, loops[i].per, target);
    const long rss1 = rss_kib();
    std::printf("resident with PGXP off: %ld KiB before, %ld KiB after (%+ld); window shadows %s\n", rss0, rss1,
                rss1 - rss0, pgxp_window_mapped() ? "MAPPED" : "not mapped");

    std::printf("%-8s %10s %10s %10s %8s %8s\n", "loop", "off s", "armed s", "cpu s", "armed x", "cpu x");
    double worst = 1e9;
    for (int i = 0; i < 3; ++i) {
        if (only && std::strcmp(only, loops[i].name))
            continue;
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(0);
        const double armed = run(loops[i].emit, loops[i].per, target);
        pgxp_set_cpu_mode(1);
        const double cpu = run(loops[i].emit, loops[i].per, target);
        pgxp_session_end();
        pgxp_set_cpu_mode(0);
        const double ratio = off[i] / cpu;
        worst = ratio < worst ? ratio : worst;
        std::printf("%-8s %10.3f %10.3f %10.3f %8.3f %8.3f\n", loops[i].name, off[i], armed, cpu, off[i] / armed,
                    ratio);
    }
    std::printf("CPU-mode speed vs off, worst loop: %.3fx (goal 0.4x)\n", worst);
    return 0;
}
