// The demo disc booted on our BIOS as the session does and run to the VBlank
// that ends frame kDemoFrames, once per process: a machine in the middle of
// a real program for the save-state tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "bus/dma.h"
#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "cpu_state.h"
#include "dispatch/psx_bios_hle.h"
#include "gpu/gpu.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_bios_interp.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "startup/session_hooks.h"
#include "test_support.h"

constexpr int kDemoFrames = 200;

inline CPUState g_demo_cpu;
inline int g_demo_vblanks;

inline void demo_machine_vblank()
{
    if (++g_demo_vblanks >= kDemoFrames)
        psx_request_return_to_lobby();
}

inline void demo_machine_run()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::vector<uint8_t> bios = psx_test::read_file(PSX_OPENBIOS);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(bios.data(), bios.size(), err, sizeof err), 1) << err;
    session_register_hooks();
    CPUState* cpu = &g_demo_cpu;
    psx_cpu_state_reset(cpu);
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_cycles_reset_for_boot();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    sio_init();
    sio_set_pad_connected(0, 1);
    spu_init();
    cdrom_init(PSX_DEMO_DISC);
    gpu_init();
    gpu_set_vblank_callback(demo_machine_vblank);
    ASSERT_TRUE(cdrom_has_disc()) << cdrom_disc_open_error();
    const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(bios.data(), bios.size(), 1, "DEMO");
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(psx_bios_activate(backend), 1);
    psx_bios_hle_configure(0, 0);
    psx_scheduler_run(cpu);
    ASSERT_EQ(g_demo_vblanks, kDemoFrames);
}
