#pragma once
// The CPU held while the bus works for the GPU: a DMA start for its list's
// guest time, a GP0 store for a GPU far behind. The clock moves on with the
// devices brought to it; never inside a device service, a load/store replay
// or stood-still guest time.
#include <cstdint>

#include "machine/psx_clock.h"
#include "machine/psx_shadow_flags.h"

inline bool bus_cpu_may_hold() { return !psx_in_device_service && !g_ls_replay_active && !g_psx_guest_time_frozen; }

inline void bus_hold_cpu(uint32_t cycles)
{
    ++psx_hr_gpu_hold_depth;
    psx_advance_cycles(cycles);
    psx_devices_service_to_now_cause(PSX_HR_REQUEST_GPU_HOLD);
    if (psx_hr_gpu_hold_depth > 0)
        --psx_hr_gpu_hold_depth;
}
