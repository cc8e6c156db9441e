// Nanoseconds per timed guest load and per RAM store on a booted machine
// with the plain clock: each inline load beside the general entry point it
// falls back to (the same cycles and counters; the ratio is the saving), and
// the stores as the interpreter makes them (cpu->write_word,
// psx_cpu_store_half/byte).
//   bench_memory [millions of accesses per row, default 20]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_args.h"
#include "bench_boot.h"
#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "machine/psx_load_inline.h"
#include "machine/psx_mem_timing.h"
#include "psx_memory.h"

namespace {

CPUState g_cpu;

void boot() { bench_boot_bare(&g_cpu, "bench_memory"); }

using Load = uint32_t (*)(CPUState*, uint32_t addr, uint32_t rt, uint32_t reg_mask);

// Noinline wrappers: one call per load, as a caller of either form pays.
template <uint32_t W>
__attribute__((noinline)) uint32_t inline_form(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    if constexpr (W == 4)
        return psx_cyc_load_word_inline(cpu, addr, rt, mask);
    else if constexpr (W == 2)
        return psx_cyc_load_half_inline(cpu, addr, rt, mask);
    else
        return psx_cyc_load_byte_inline(cpu, addr, rt, mask);
}

template <uint32_t W>
__attribute__((noinline)) uint32_t general_form(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    if constexpr (W == 4)
        return psx_cyc_load_word(cpu, addr, rt, mask);
    else if constexpr (W == 2)
        return psx_cyc_load_half_slow(cpu, addr, rt, mask);
    else
        return psx_cyc_load_byte(cpu, addr, rt, mask);
}

volatile uint32_t g_sink;

// Loads walking 4 KiB from base; rt alternates so each load lands the last.
double ns_per_load(Load f, uint32_t base, uint32_t width, uint32_t n)
{
    uint32_t acc = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; ++i)
        acc += f(&g_cpu, base + ((i * width) & 0xFFFu & (base >= 0x9F800000u && base < 0x9F801000u ? 0x3FFu : 0xFFFu)),
                 8 + (i & 1), 1u << 4);
    const double s = bench_seconds_since(t0);
    g_sink = acc;
    return s * 1e9 / n;
}

template <uint32_t W>
double ns_per_store(uint32_t n)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t addr = 0x80030000u + ((i * W) & 0xFFFFu);
        if constexpr (W == 4)
            g_cpu.write_word(addr, i);
        else if constexpr (W == 2)
            psx_cpu_store_half(&g_cpu, addr, i);
        else
            psx_cpu_store_byte(&g_cpu, addr, i);
    }
    return bench_seconds_since(t0) * 1e9 / n;
}

}  // namespace

int main(int argc, char** argv)
{
    // The access count is a uint32_t.
    const double millions = bench_arg_amount(argc, argv, 1, "millions", 20.0, 0.001, 4000,
                                             "usage: bench_memory [millions of accesses per row]");
    const uint32_t n = (uint32_t)(millions * 1e6);
    boot();
    struct Row {
        const char* name;
        uint32_t base, width;
        Load inl, gen;
    };
    const Row rows[] = {
        {"RAM word", 0x80020000u, 4, inline_form<4>, general_form<4>},
        {"RAM half", 0x80020000u, 2, inline_form<2>, general_form<2>},
        {"RAM byte", 0x80020000u, 1, inline_form<1>, general_form<1>},
        {"scratchpad word", 0x9F800000u, 4, inline_form<4>, general_form<4>},
        {"ROM word", 0xBFC00000u, 4, inline_form<4>, general_form<4>},
    };
    std::printf("%-16s %10s %10s %8s\n", "load", "inline ns", "general ns", "ratio");
    for (const Row& r : rows) {
        const double a = ns_per_load(r.inl, r.base, r.width, n);
        const double b = ns_per_load(r.gen, r.base, r.width, n);
        std::printf("%-16s %10.2f %10.2f %8.2f\n", r.name, a, b, b / a);
    }
    std::printf("%-16s %10s\n", "store", "ns");
    std::printf("%-16s %10.2f\n", "RAM word", ns_per_store<4>(n));
    std::printf("%-16s %10.2f\n", "RAM half", ns_per_store<2>(n));
    std::printf("%-16s %10.2f\n", "RAM byte", ns_per_store<1>(n));
    return 0;
}
