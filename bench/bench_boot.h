// Shared by the benchmarks that drive the bus and the interpreter without
// a disc: a blank BIOS image, the plain clock and a reset CPU wired to the
// bus and the interrupt controller.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"

inline void bench_boot_bare(CPUState* cpu, const char* program)
{
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    char err[256] = {};
    if (!memory_init_image(img.data(), img.size(), err, sizeof err)) {
        std::fprintf(stderr, "%s: %s\n", program, err);
        std::exit(1);
    }
    psx_guest_cycle_scale_set(1);
    psx_cycles_reset_for_boot();
    psx_cpu_state_reset(cpu);
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    memory_set_cache_ctrl(0);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    interrupts_init();
    cpu->cop0[PSX_COP0_SR] = 0;
}

inline double bench_seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
