#pragma once
// A booted machine with small data-moving guest functions in RAM, run by
// the interpreter and called through the data-shard hooks as a caller of
// a shard function would. Shared by the shard tests and their replay child.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../dynamic/interp/mips_asm.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "machine/data_shards.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace shard_machine {

constexpr uint32_t kCopy = 0x80104000u;       // copy(src, dst, words): v0 = sum of the words
constexpr uint32_t kReadIo = 0x80104100u;     // v0 = I_STAT
constexpr uint32_t kReadRom = 0x80104200u;    // v0 = the first ROM word
constexpr uint32_t kStoreLoad = 0x80104300u;  // *a1 = a0; v0 = *a1
constexpr uint32_t kRet = 0x80180000u;        // the caller's return address (never executed)
constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kSrc = 0x80120800u;  // across a page boundary
constexpr uint32_t kDst = 0x80140800u;
constexpr uint32_t kWords = 1024;

inline void put(mips::Asm& a)
{
    for (size_t i = 0; i < a.words().size(); ++i)
        psx_write_word_raw(a.base() + 4 * (uint32_t)i, a.words()[i]);
}

inline void load_functions()
{
    using namespace mips;
    Asm c(kCopy);
    c.w(move(v0, zero)).label("loop").w(lw(t0, 0, a0)).w(addiu(a2, a2, -1)).w(addu(v0, v0, t0));
    c.w(sw(t0, 0, a1)).w(addiu(a0, a0, 4)).bne(a2, zero, "loop").w(addiu(a1, a1, 4)).w(jr(ra)).nop();
    put(c);
    Asm io(kReadIo);
    io.w(lui(t0, 0x1F80)).w(lw(v0, 0x1070, t0)).nop().w(jr(ra)).nop();
    put(io);
    Asm rom(kReadRom);
    rom.w(lui(t0, 0xBFC0)).w(lw(v0, 0, t0)).nop().w(jr(ra)).nop();
    put(rom);
    Asm sl(kStoreLoad);
    sl.w(sw(a0, 0, a1)).w(lw(v0, 0, a1)).nop().w(jr(ra)).nop();
    put(sl);
}

// Source words that depend on the seed.
inline void fill_source(uint32_t seed)
{
    uint32_t x = seed;
    for (uint32_t i = 0; i < kWords; ++i) {
        x = x * 1664525u + 1013904223u;
        psx_write_word_raw(kSrc + 4 * i, x);
    }
}

inline bool boot(CPUState& cpu)
{
    static std::vector<uint8_t> img;
    if (img.empty()) {
        img.resize(PSX_BIOS_SIZE);
        for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
            const uint32_t v = 0xB105u * i + 7;
            std::memcpy(&img[i], &v, 4);
        }
    }
    char err[256] = {};
    if (!memory_init_image(img.data(), img.size(), err, sizeof err))
        return false;
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(img.data(), img.size(), 0, "SHARD-TEST");
    if (!b || psx_bios_activate(b) != 1)
        return false;
    psx_guest_cycle_scale_set(1);
    psx_cycles_reset_for_boot();
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    memory_set_cache_ctrl(0);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    interrupts_init();
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_discard();
    cpu.cop0[PSX_COP0_SR] = 0;
    load_functions();
    return true;
}

// Calls fn the way a shard function's caller does: the entry hook first,
// the function itself only when nothing was replayed, then the return
// hook. Answers 1 when replayed, 0 when run, -1 when the run went astray.
inline int call(CPUState& cpu, uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[6] = a2;
    cpu.gpr[7] = a3;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRet;
    if (psx_datashard_enter(&cpu, fn))
        return cpu.pc == kRet ? 1 : -1;
    cpu.pc = fn;
    for (int n = 0; cpu.pc != kRet; ++n)
        if (n > 100000 || dirty_ram_dispatch(&cpu, cpu.pc, kRet) == 0 || cpu.pc == 0)
            return -1;
    psx_datashard_ret(&cpu);
    return 0;
}

inline uint32_t ram_crc() { return crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()); }

}  // namespace shard_machine
