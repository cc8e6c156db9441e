#pragma once
// Timed guest loads inline: an aligned load from RAM, the scratchpad or the
// BIOS ROM while no recorder needs to see it and the load's charges stay
// short of the next device service. Every other case goes to the general
// entry points (psx_cyc_load_word, psx_cyc_load_half_slow,
// psx_cyc_load_byte), with which these agree in value, cycles, credits and
// counters; nothing is changed before that choice is made.
#include <cstdint>

#include "cpu_state.h"
#include "psx_clock.h"
#include "psx_cycle_scale.h"
#include "psx_mem_timing.h"
#include "psx_memory.h"

namespace psx_load_inline {

enum Region { RAM = 0, SCRATCH = 1, ROM = 3 };  // as the width counters number them

template <uint32_t W>
inline uint32_t read_le(const uint8_t* p)
{
    if constexpr (W == 4)
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    else if constexpr (W == 2)
        return (uint32_t)(p[0] | p[1] << 8);
    else
        return *p;
}

// The instruction's cycle, the register credits and the read's charge as
// psx_cyc_load_timing makes them (a RAM word: as psx_cyc_load_word makes
// them, batched). False, with nothing changed, when a charge could reach a
// device service or the clock is not the plain one.
// kPlain: the caller has made sure of plain_modes(), so only the clock
// decides, and reg_mask names the one base register; `count` is the
// clock's count (a run keeps it in a local).
template <Region R, uint32_t W, bool kPlain = false>
inline __attribute__((always_inline)) bool timing(CPUState* cpu, uint32_t rt, uint32_t reg_mask, uint64_t& count)
{
    // Only the word load from RAM charges through the batch; the general
    // read path charges the bus straight to the clock.
    constexpr bool kBatched = R == RAM && W == 4;
    constexpr uint32_t kCost = R == RAM ? 5 : R == ROM ? 2 : 0;
    if (!kPlain && (g_psx_gcs_recip_q16 != 0x10000u ||
                    (g_ls_replay_active | g_event_step_conservative | psx_in_device_service)))
        return false;
    if (!kPlain && R == RAM && !kBatched && g_psx_poll_proof != 0)
        return false;
    uint8_t* const ra = cpu->read_absorb;
    const uint32_t which = cpu->read_absorb_which;
    const uint32_t first = ra[which] == 0;  // else a credit pays the cycle
    // A second load into the pending register drops the first one's value.
    const uint32_t landing = rt == cpu->ld_which_t ? 0u : cpu->ld_which_t;
    const uint32_t bus = kCost ? kCost + (landing >= 32 ? 2u : 0u) : 0u;
    const uint32_t b = g_psx_cyc_batch;
    if (b > 0xFFFF0000u)
        return false;
    if (kBatched || kCost == 0) {
        const uint32_t total = first + bus;
        if (total) {
            if (!kPlain && g_psx_cyc_bb_defer > 0) {
                g_psx_cyc_batch = b + total;
            } else {
                uint32_t limit = g_psx_cyc_batch_limit;
                if (b == 0) {
                    const uint64_t d = psx_next_service_cycle > count ? psx_next_service_cycle - count : 0;
                    limit = d == 0 ? 1u : d > PSX_CYC_BATCH_SOFT ? PSX_CYC_BATCH_SOFT : (uint32_t)d;
                }
                if (b + total >= limit)
                    return false;
                g_psx_cyc_batch_limit = limit;
                g_psx_cyc_batch = b + total;
            }
        }
    } else {
        // The cycle goes to the batch, the read flushes it to the clock
        // (with no service planned, 0, every charge services).
        const uint64_t at = count + b + first + bus;
        if (at >= psx_next_service_cycle)
            return false;
        count = at;
        g_psx_cyc_batch = 0;
        if (b | first)
            g_psx_cyc_batch_limit = 0;
    }
    if (!first)
        --ra[which];
    if constexpr (kPlain) {
        // One base register, whose credit goes (r0 keeps its own).
        const uint32_t base = (uint32_t)__builtin_ctz(reg_mask);
        ra[base] = base ? 0 : ra[0];
    } else {
        for (uint32_t m = reg_mask & ~1u; m; m &= m - 1)
            ra[__builtin_ctz(m)] = 0;
    }
    ra[landing] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)landing;
    ra[which | (landing & 31)] = 0;
    cpu->read_absorb_which = 0;
    cpu->ld_absorb = kCost;
    cpu->ld_which_t = (uint8_t)rt;
    return true;
}

// The load-use credits and the clock's batch as a caller keeps them in
// locals across a stretch of words that call nothing (see Credits::take
// and Credits::put); cpu->read_absorb and the rest are stale meanwhile.
struct Credits {
    uint8_t ra[33];
    uint32_t which, fudge, ldt, ldabs;
    uint32_t batch, batch_limit;

    inline __attribute__((always_inline)) void take(const CPUState* cpu)
    {
        __builtin_memcpy(ra, cpu->read_absorb, sizeof ra);
        which = cpu->read_absorb_which;
        fudge = cpu->read_fudge;
        ldt = cpu->ld_which_t;
        ldabs = cpu->ld_absorb;
        batch = g_psx_cyc_batch;
        batch_limit = g_psx_cyc_batch_limit;
    }
    inline __attribute__((always_inline)) void put(CPUState* cpu) const
    {
        __builtin_memcpy(cpu->read_absorb, ra, sizeof ra);
        cpu->read_absorb_which = (uint8_t)which;
        cpu->read_fudge = (uint8_t)fudge;
        cpu->ld_which_t = (uint8_t)ldt;
        cpu->ld_absorb = ldabs;
        g_psx_cyc_batch = batch;
        g_psx_cyc_batch_limit = batch_limit;
    }
};

// timing<R, W, true> on credits kept in locals, with the next service
// cycle read once: the same charges in the same order.
template <Region R, uint32_t W>
inline __attribute__((always_inline)) bool timing_in(Credits& c, uint32_t rt, uint32_t base, uint64_t& count,
                                                     uint64_t next_service)
{
    constexpr bool kBatched = R == RAM && W == 4;
    constexpr uint32_t kCost = R == RAM ? 5 : R == ROM ? 2 : 0;
    const uint32_t which = c.which;
    const uint32_t first = c.ra[which] == 0;
    const uint32_t landing = rt == c.ldt ? 0u : c.ldt;
    const uint32_t bus = kCost ? kCost + (landing >= 32 ? 2u : 0u) : 0u;
    const uint32_t b = c.batch;
    if (b > 0xFFFF0000u)
        return false;
    if (kBatched || kCost == 0) {
        const uint32_t total = first + bus;
        if (total) {
            uint32_t limit = c.batch_limit;
            if (b == 0) {
                const uint64_t d = next_service > count ? next_service - count : 0;
                limit = d == 0 ? 1u : d > PSX_CYC_BATCH_SOFT ? PSX_CYC_BATCH_SOFT : (uint32_t)d;
            }
            if (b + total >= limit)
                return false;
            c.batch_limit = limit;
            c.batch = b + total;
        }
    } else {
        const uint64_t at = count + b + first + bus;
        if (at >= next_service)
            return false;
        count = at;
        c.batch = 0;
        if (b | first)
            c.batch_limit = 0;
    }
    if (!first)
        --c.ra[which];
    c.ra[base] = base ? 0 : c.ra[0];
    c.ra[landing] = (uint8_t)c.ldabs;
    c.fudge = landing;
    c.ra[which | (landing & 31)] = 0;
    c.which = 0;
    c.ldabs = kCost;
    c.ldt = rt;
    return true;
}

// The value and the counters of the general read; R and W as classified.
template <Region R, uint32_t W>
inline __attribute__((always_inline)) uint32_t read(uint32_t p)
{
    if constexpr (R == RAM) {
        if constexpr (W == 2)
            ++g_psx_memory_width_stats.helper_access[0][0][1];
        else
            ++psx_hr_runtime_fast_loads[W == 4 ? 2 : 0];
        return read_le<W>(g_psx_ram + (p & g_psx_ram_mask));
    } else {
        ++g_psx_memory_width_stats.helper_access[0][R][W == 4 ? 2 : W == 2 ? 1 : 0];
        if constexpr (R == SCRATCH)
            return read_le<W>(g_psx_scratchpad + (p - PSX_SCRATCH_BASE));
        else
            return read_le<W>(g_psx_bios_rom + (p - PSX_BIOS_BASE));
    }
}

template <Region R, uint32_t W>
inline __attribute__((always_inline)) bool load_in(CPUState* cpu, uint32_t p, uint32_t rt, uint32_t reg_mask,
                                                   uint32_t* out)
{
    // The byte read from RAM skips the bus only while nothing else looks.
    if (R == RAM && W == 1 && ((g_ls_replay_active | g_ram_read_watch_active) || g_dma_exec_depth > 0))
        return false;
    const int delay = g_psx_load_delay;
    if (delay < 0 || (delay && !timing<R, W>(cpu, rt, reg_mask, psx_cycle_count)))
        return false;
    *out = read<R, W>(p);
    return true;
}

// Nonzero when the inline form ran the load into *out.
template <uint32_t W>
inline __attribute__((always_inline)) bool load(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask,
                                                uint32_t* out)
{
    if (addr >= 0xC0000000u || (addr & (W - 1)) || (g_ls_mode | g_ds_recording))
        return false;
    const uint32_t p = addr & PSX_PHYS_MASK;
    if (p < PSX_RAM_REGION)
        return load_in<RAM, W>(cpu, p, rt, reg_mask, out);
    if (p - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE)
        return load_in<SCRATCH, W>(cpu, p, rt, reg_mask, out);
    if (p - PSX_BIOS_BASE < PSX_BIOS_SIZE)
        return load_in<ROM, W>(cpu, p, rt, reg_mask, out);
    return false;
}

// Whether nothing but the clock and the address decide a timed load's
// path: loads are timed, no recorder, replay, watch or DMA looks, the
// clock is the plain one. These change only when code outside the CPU
// runs, so a caller that asked may rely on the answer until it calls out.
inline bool plain_modes()
{
    // Unread switches would answer "not plain" until some general load
    // happened to read them (a program of word loads never does).
    if (__builtin_expect((g_psx_load_delay | g_psx_poll_proof) < 0, 0))
        psx_mem_timing_read_switches();
    return g_psx_load_delay == 1 && g_psx_poll_proof == 0 && g_psx_cyc_bb_defer <= 0 && g_dma_exec_depth <= 0 &&
           g_psx_gcs_recip_q16 == 0x10000u &&
           !(g_ls_mode | g_ds_recording | g_ls_replay_active | g_ram_read_watch_active | g_event_step_conservative |
             psx_in_device_service);
}

// load<W> under plain_modes(), charging to `count`; reg_mask has one bit.
template <uint32_t W>
inline __attribute__((always_inline)) bool load_plain(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask,
                                                      uint64_t& count, uint32_t* out)
{
    if (addr >= 0xC0000000u)
        return false;
    const uint32_t p = addr & PSX_PHYS_MASK;
    if (p < PSX_RAM_REGION) {
        if (!timing<RAM, W, true>(cpu, rt, reg_mask, count))
            return false;
        *out = read<RAM, W>(p);
    } else if (p - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE) {
        if (!timing<SCRATCH, W, true>(cpu, rt, reg_mask, count))
            return false;
        *out = read<SCRATCH, W>(p);
    } else if (p - PSX_BIOS_BASE < PSX_BIOS_SIZE) {
        if (!timing<ROM, W, true>(cpu, rt, reg_mask, count))
            return false;
        *out = read<ROM, W>(p);
    } else {
        return false;
    }
    return true;
}

}  // namespace psx_load_inline

inline uint32_t psx_cyc_load_word_inline(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    // A device register word (polls, mostly) takes the I/O path at once, as
    // psx_cyc_load_word would send it there.
    if (((addr & PSX_PHYS_MASK) - PSX_IO_BASE) <= PSX_IO_END - PSX_IO_BASE && addr < 0xC0000000u && !(addr & 3u) &&
        !(g_ls_mode | g_ds_recording))
        return psx_cyc_io_load_word(cpu, addr, rt, reg_mask);
    uint32_t v;
    if (__builtin_expect(psx_load_inline::load<4>(cpu, addr, rt, reg_mask, &v), 1))
        return v;
    return psx_cyc_load_word(cpu, addr, rt, reg_mask);
}

inline uint16_t psx_cyc_load_half_inline(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    uint32_t v;
    if (__builtin_expect(psx_load_inline::load<2>(cpu, addr, rt, reg_mask, &v), 1))
        return (uint16_t)v;
    return psx_cyc_load_half_slow(cpu, addr, rt, reg_mask);
}

inline uint8_t psx_cyc_load_byte_inline(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    uint32_t v;
    if (__builtin_expect(psx_load_inline::load<1>(cpu, addr, rt, reg_mask, &v), 1))
        return (uint8_t)v;
    return psx_cyc_load_byte(cpu, addr, rt, reg_mask);
}
