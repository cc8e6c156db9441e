// A whole machine for the state-file tests and the benchmark: the built-in
// BIOS boots a disc through the interpreted BIOS backend, as the session
// sets it up, and runs until asked to stop. A state is taken or put back
// only at the interrupt check's resume point, as the save-state poll would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bus/dma.h"
#include "controllers/sio.h"
#include "cpu_state.h"
#include "dispatch/psx_bios_hle.h"
#include "gpu/gpu.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_check.h"
#include "machine/psx_run_flags.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_bios_interp.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "startup/session_hooks.h"

namespace bs_machine {

inline CPUState g_cpu;
inline uint64_t g_frames;                       // VBlanks since the last run began
inline uint64_t g_stop_at;                      // a run returns at this VBlank
inline std::function<void(uint64_t)> g_on_frame;  // at each VBlank
// Run once at the next resume point after it is set, then cleared.
inline std::function<void(CPUState*, uint32_t)> g_at_resume;

inline void on_vblank()
{
    ++g_frames;
    if (g_on_frame)
        g_on_frame(g_frames);
    if (g_frames >= g_stop_at)
        psx_request_return_to_lobby();
}

inline void poll(CPUState* cpu, uint32_t resume_pc)
{
    if (!g_at_resume)
        return;
    auto fn = std::move(g_at_resume);
    g_at_resume = nullptr;
    g_psx_savestate_pending = 0;
    fn(cpu, resume_pc);
}

// fn runs at the first resume point after the next VBlank.
inline void at_next_resume(std::function<void(CPUState*, uint32_t)> fn)
{
    g_at_resume = std::move(fn);
    g_psx_savestate_pending = 1;
}

inline bool read_whole(const char* path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    out->assign(PSX_BIOS_SIZE, 0);
    const size_t got = std::fread(out->data(), 1, out->size(), f);
    std::fclose(f);
    return got == out->size();
}

// Boots disc on the BIOS image; false with why.
inline bool boot(const char* bios, const char* disc, char* why, size_t cap)
{
    std::vector<uint8_t> image;
    if (!read_whole(bios, &image)) {
        std::snprintf(why, cap, "cannot read the BIOS image %s", bios);
        return false;
    }
    if (!memory_init_image(image.data(), image.size(), why, cap))
        return false;
    session_register_hooks();
    static const PsxIrqCheckHooks hooks = {poll, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    psx_irq_check_set_hooks(&hooks);
    psx_cpu_state_reset(&g_cpu);
    memory_set_sr_ptr(&g_cpu.cop0[PSX_COP0_SR]);
    psx_cycles_reset_for_boot();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&g_cpu.cop0[PSX_COP0_CAUSE]);
    sio_init();
    spu_init();
    cdrom_init(disc);
    gpu_init();
    gpu_set_vblank_callback(on_vblank);
    if (!cdrom_has_disc()) {
        std::snprintf(why, cap, "cannot open the disc image %s: %s", disc, cdrom_disc_open_error());
        return false;
    }
    const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size(), 1, "STATES");
    if (!backend || !psx_bios_activate(backend)) {
        std::snprintf(why, cap, "no BIOS backend for the image");
        return false;
    }
    psx_bios_hle_configure(0, 0);
    return true;
}

// Runs `frames` VBlanks from where the machine stands; with resume_pc set
// the guest goes on there (after a load), else from the reset vector.
inline void run(uint64_t frames, uint32_t resume_pc = 0)
{
    g_frames = 0;
    g_stop_at = frames;
    psx_clear_return_to_lobby();
    if (resume_pc)
        psx_scheduler_arm_resume(resume_pc);
    psx_scheduler_run(&g_cpu);
}

inline uint64_t fnv(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// What a frame shows of the machine: the clock, RAM, VRAM, sound RAM and
// the processor's registers (general, multiply, cop0 and the GTE's).
struct FrameHash {
    uint64_t cycles, ram, vram, spu, cpu;
    bool operator==(const FrameHash&) const = default;
};

inline uint64_t cpu_hash(const CPUState& c)
{
    const uint32_t muldiv[2] = {c.hi, c.lo};
    uint64_t h = fnv(c.gpr, sizeof c.gpr);
    h = fnv(muldiv, sizeof muldiv, h);
    h = fnv(c.cop0, sizeof c.cop0, h);
    h = fnv(c.gte_data, sizeof c.gte_data, h);
    return fnv(c.gte_ctrl, sizeof c.gte_ctrl, h);
}

inline FrameHash frame_hash()
{
    return {psx_get_cycle_count(), fnv(memory_get_ram_ptr(), memory_get_ram_bytes()),
            fnv(gpu_get_vram(), gpu_get_vram_bytes()), fnv(spu_get_ram_ptr(), spu_get_ram_bytes()),
            cpu_hash(g_cpu)};
}

// What a successful load is followed by before the guest goes on.
inline void after_load(CPUState* cpu)
{
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
}

}  // namespace bs_machine
