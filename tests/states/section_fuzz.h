// What every save-state section fuzz target shares: one machine set up per
// process (RAM behind a patterned BIOS image, every device reset), and the
// entry points under the names the replay test calls them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controllers/sio.h"
#include "cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_memory.h"

inline void state_fuzz_machine()
{
    static bool ready;
    static CPUState cpu;
    if (ready)
        return;
    std::vector<uint8_t> img(PSX_BIOS_SIZE);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4)
        for (int k = 0; k < 4; ++k)
            img[i + k] = (uint8_t)((0xBFC00000u + i) >> (8 * k));
    char err[256];
    if (!memory_init_image(img.data(), img.size(), err, sizeof err))
        std::abort();
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_cycles_reset_for_boot();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
    ready = true;
}

// An accepted section must come back from the writer as it went in; a
// difference means the reader kept something the writer cannot say.
inline void state_fuzz_same(const uint8_t* a, const uint8_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            std::abort();
}

extern "C" {
int state_fuzz_dma(const uint8_t* data, size_t size);
int state_fuzz_timers(const uint8_t* data, size_t size);
int state_fuzz_irq(const uint8_t* data, size_t size);
int state_fuzz_gpu(const uint8_t* data, size_t size);
int state_fuzz_sw(const uint8_t* data, size_t size);
int state_fuzz_pst(const uint8_t* data, size_t size);
}

#ifndef STATE_FUZZ_ENTRY
#define STATE_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif
