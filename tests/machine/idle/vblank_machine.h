#pragma once
// A booted machine that runs the VBlank-waiting guest program (a PS-X EXE
// built by the cross toolchain at 0x80100000) in the interpreter, with
// VBlank interrupts delivered through the program's own vector. Shared by
// the idle-skip tests and the idle-skip benchmark.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "machine/psx_clock.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
#include "media/psx_video_timing.h"
#include "psx_memory.h"

namespace vblank_machine {

constexpr uint32_t kParam = 0x80000F00u;  // frames in; checksum, VBlank count, memory loop out
constexpr uint32_t kStop = 0x80180000u;   // the program jumps here at its end
constexpr uint32_t kStackTop = 0x801FFF00u;

// Loads the EXE and sets the machine up; false (with a reason) on failure.
inline bool boot(CPUState& cpu, const std::string& exe_path, uint32_t frames, uint32_t vblank_cycles,
                 std::string* why)
{
    std::ifstream in(exe_path, std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, &exe[off], 4);
        return v;
    };
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
        *why = "not a PS-X EXE: " + exe_path;
        return false;
    }
    const uint32_t pc0 = u32(0x10), gp0 = u32(0x14), t_addr = u32(0x18), t_size = u32(0x1C);
    if (t_size > exe.size() - 2048) {
        *why = "EXE payload is short";
        return false;
    }
    std::vector<uint8_t> img(PSX_BIOS_SIZE);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        const uint32_t v = 0xBFC00000u + i;
        std::memcpy(&img[i], &v, 4);
    }
    char err[256] = {};
    if (!memory_init_image(img.data(), img.size(), err, sizeof err)) {
        *why = err;
        return false;
    }
    // Every address, the vector included, runs in the interpreter.
    static const std::vector<uint8_t> s_img = img;
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(s_img.data(), s_img.size(), 0, "IDLE-VBLANK");
    if (!b || psx_bios_activate(b) != 1) {
        *why = "the interpreted BIOS backend did not activate";
        return false;
    }
    g_psx_vblank_cycles = vblank_cycles;
    psx_guest_cycle_scale_set(1);
    psx_cycles_reset_for_boot();
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    memory_set_cache_ctrl(0);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    interrupts_init();
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_discard();
    psx_idle_skip_resync_after_restore();
    cpu.cop0[PSX_COP0_SR] = 0;
    for (uint32_t i = 0; i + 4 <= t_size; i += 4) {
        uint32_t w;
        std::memcpy(&w, &exe[2048 + i], 4);
        psx_write_word_raw(t_addr + i, w);
    }
    psx_write_word_raw(kParam, frames);
    for (uint32_t i = 1; i < 4; ++i)
        psx_write_word_raw(kParam + 4 * i, 0);
    cpu.pc = pc0;
    cpu.gpr[28] = gp0;
    cpu.gpr[29] = kStackTop;
    return true;
}

// Dispatches until the program reaches kStop; false when it never does.
inline bool run(CPUState& cpu, uint64_t max_dispatches)
{
    for (uint64_t n = 0; n < max_dispatches; ++n) {
        if (cpu.pc == kStop)
            return true;  // (already there: it ended before)
        if (dirty_ram_dispatch(&cpu, cpu.pc, kStop) == 0 || cpu.pc == 0)
            return false;
    }
    return cpu.pc == kStop;
}

// Dispatches until the program has published its memory loop's address.
inline uint32_t run_to_memory_loop_address(CPUState& cpu)
{
    for (int n = 0; n < 1000; ++n) {
        if (const uint32_t at = psx_read_word_raw(kParam + 12))
            return at;
        if (dirty_ram_dispatch(&cpu, cpu.pc, kStop) == 0 || cpu.pc == 0)
            return 0;
        if (cpu.pc == kStop)
            return psx_read_word_raw(kParam + 12);  // a short program can end in its first dispatch
    }
    return 0;
}

inline void teardown()
{
    dirty_ram_ld_delay_discard();
    psx_irq_set_cause_ptr(nullptr);
    memory_set_sr_ptr(nullptr);
}

}  // namespace vblank_machine
