// State digests: standard CRC-32 over device snapshots and live memory.
// Chained pieces go through the raw register update from 0xFFFFFFFF and are
// complemented at the end; values in lists are 4 bytes little-endian.
// RAM, VRAM and sound RAM are hashed where they live, never copied.
#include "states/state_digests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bus/dma.h"
#include "controllers/sio_state.h"
#include "cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

// GPU snapshot tail left out of the audio-visual digest.
constexpr size_t kGpuIgnoredTail = 12;

struct Chain {
    uint32_t crc = 0xFFFFFFFFu;
    void bytes(const void* p, size_t n)
    {
        if (p && n)
            crc = crc32_update(crc, static_cast<const uint8_t*>(p), n);
    }
    void u16(uint16_t v)
    {
        const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v)
    {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void u32s(const uint32_t* v, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            u32(v[i]);
    }
    uint32_t done() const { return ~crc; }
};

// The CRC of a list of values.
uint32_t crc_of(std::initializer_list<uint32_t> values)
{
    Chain c;
    for (uint32_t v : values)
        c.u32(v);
    return c.done();
}

// One process-wide buffer per snapshot kind; it only grows.
struct Scratch {
    uint8_t* p = nullptr;
    size_t cap = 0;
    uint8_t* fit(size_t n)
    {
        if (n > cap) {
            uint8_t* q = static_cast<uint8_t*>(std::realloc(p, n));
            if (!q)
                return nullptr;
            p = q;
            cap = n;
        }
        return p;
    }
};

Scratch s_cdrom_buf, s_gpu_buf, s_sio_buf, s_sio_parts_buf, s_shared_buf;

// A snapshot serialised into its scratch buffer; its length, or 0 when it
// is empty, the buffer cannot grow or the device refuses to write.
template <class Write>
size_t serialise(Scratch& s, size_t n, Write write)
{
    if (n == 0 || !s.fit(n))
        return 0;
    return write(s.p, n) ? n : 0;
}

// The CRC-32 of a whole snapshot; 0 as for serialise.
template <class Write>
uint32_t snapshot_crc(Scratch& s, size_t n, Write write)
{
    const size_t got = serialise(s, n, write);
    return got ? crc32_compute(s.p, got) : 0;
}

size_t gpu_snapshot_into(Scratch& s)
{
    return serialise(s, gpu_snapshot_bytes(), [](uint8_t* p, size_t) { return gpu_snapshot_write(p) != 0; });
}

size_t sio_snapshot_into(Scratch& s)
{
    return serialise(s, sio_snapshot_bytes(), [](uint8_t* p, size_t) {
        sio_snapshot_write(p);
        return true;
    });
}

int spu_regs_only()
{
    static int on = -1;
    if (on < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        on = v && std::strcmp(v, "1") == 0;
        if (on) {
            std::fprintf(stderr,
                         "tarnwheel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
            std::fflush(stderr);
        }
    }
    return on;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreParts* out)
{
    if (!out)
        return;
    *out = NetplayCoreParts{};
    if (!cpu)
        return;

    Chain c_cpu;
    c_cpu.u32s(cpu->gpr, 32);
    c_cpu.u32(cpu->pc);
    c_cpu.u32(cpu->hi);
    c_cpu.u32(cpu->lo);
    c_cpu.u32(cpu->cop0[PSX_COP0_SR]);
    c_cpu.u32(cpu->cop0[PSX_COP0_CAUSE]);
    c_cpu.u32(cpu->cop0[PSX_COP0_EPC]);
    c_cpu.u32s(cpu->gte_data, 32);
    c_cpu.u32s(cpu->gte_ctrl, 32);

    // The clock as stored: charges still batched are not part of the state.
    Chain c_clock;
    c_clock.u64(psx_cycle_count);
    c_clock.u32(i_stat);
    c_clock.u32(i_mask);
    c_clock.u32(interrupts_get_cycles_since_vblank());
    c_clock.u32s(g_psx_icache_tv, PSX_ICACHE_WORDS);

    uint16_t counter[3], target[3];
    uint32_t mode[3], frac[3];
    int32_t line[3];
    timers_get_snapshot(counter, mode, target, line, frac);
    Chain c_timers;
    for (uint16_t v : counter)
        c_timers.u16(v);
    c_timers.u32s(mode, 3);
    for (uint16_t v : target)
        c_timers.u16(v);
    for (int32_t v : line)
        c_timers.u32((uint32_t)v);
    c_timers.u32s(frac, 3);

    Chain c_ram;
    if (g_psx_ram)
        c_ram.bytes(g_psx_ram, g_psx_ram_size);

    Chain c_dirty;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < words; ++i)
        c_dirty.u32(dirty_ram_get_bitmap_word(i));

    out->cpu = c_cpu.done();
    out->clock_irq = c_clock.done();
    out->timers = c_timers.done();
    out->ram = c_ram.done();
    out->dirty = c_dirty.done();
    // No mod netplay profile in this build: mod stays 0 and core covers five.
    out->mod = 0;
    out->core = crc_of({out->cpu, out->clock_irq, out->timers, out->ram, out->dirty});
}

uint32_t netplay_core_digest(const CPUState* cpu)
{
    NetplayCoreParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

uint32_t netplay_av_digest(void)
{
    const size_t want = gpu_snapshot_bytes();
    const size_t n = gpu_snapshot_into(s_gpu_buf);
    if (want && !n)
        return 0;
    // The tail carries 24-bit upload tracking, not picture state.
    if (n >= kGpuIgnoredTail)
        std::memset(s_gpu_buf.p + n - kGpuIgnoredTail, 0, kGpuIgnoredTail);
    Chain c;
    c.bytes(s_gpu_buf.p, n);
    c.bytes(gpu_get_vram(), gpu_get_vram_bytes());
    return c.done();
}

uint32_t netplay_cdrom_digest(void)
{
    return snapshot_crc(s_cdrom_buf, cdrom_snapshot_bytes(),
                        [](uint8_t* p, size_t len) { return cdrom_snapshot_write(p, (uint32_t)len) != 0; });
}

uint32_t netplay_spu_regs_digest(void)
{
    return snapshot_crc(s_shared_buf, spu_snapshot_bytes(), [](uint8_t* p, size_t) {
        spu_snapshot_write(p);
        return true;
    });
}

uint32_t netplay_spu_digest(void)
{
    Chain c;
    c.u32(netplay_spu_regs_digest());
    if (!spu_regs_only())
        c.bytes(spu_get_ram(), spu_get_ram_bytes());
    return c.done();
}

uint32_t netplay_mdec_digest(void)
{
    return snapshot_crc(s_shared_buf, mdec_snapshot_bytes(),
                        [](uint8_t* p, size_t) { return mdec_snapshot_write(p) != 0; });
}

uint32_t netplay_aux_digest(void) { return crc_of({netplay_spu_digest(), netplay_mdec_digest()}); }

uint32_t netplay_spad_digest(void) { return g_psx_scratchpad ? crc32_compute(g_psx_scratchpad, PSX_SCRATCH_SIZE) : 0; }

uint32_t netplay_dma_digest(void)
{
    return snapshot_crc(s_shared_buf, dma_snapshot_bytes(), [](uint8_t* p, size_t) {
        dma_snapshot_write(p);
        return true;
    });
}

uint32_t netplay_sio_digest(void)
{
    const size_t n = sio_snapshot_into(s_sio_buf);
    if (!n)
        return 0;
    uint32_t ends[5] = {};
    sio_snapshot_section_ends(ends);
    // What follows the pacing (rumble, JogCon, pad modes, peripherals) is
    // the host's business, not the exchange's.
    if (ends[4] == n && ends[3] <= n)
        return crc32_compute(s_sio_buf.p, ends[3]);
    return crc32_compute(s_sio_buf.p, n);
}

void netplay_sio_digest_parts(NetplaySioParts* out)
{
    if (!out)
        return;
    *out = NetplaySioParts{};
    const size_t n = sio_snapshot_into(s_sio_parts_buf);
    if (!n)
        return;
    uint32_t ends[5] = {};
    sio_snapshot_section_ends(ends);
    if (ends[4] != n)
        return;
    for (int i = 1; i < 5; ++i)
        if (ends[i] < ends[i - 1])
            return;
    const uint8_t* p = s_sio_parts_buf.p;
    out->regs = crc32_compute(p, ends[0]);
    out->pads = crc32_compute(p + ends[0], ends[1] - ends[0]);
    out->mc = crc32_compute(p + ends[1], ends[2] - ends[1]);
    out->pace = crc32_compute(p + ends[2], ends[3] - ends[2]);
    out->meta = crc32_compute(p + ends[3], n - ends[3]);
}

uint32_t netplay_baseline_ext_digest(void)
{
    return crc_of({netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                   netplay_sio_digest()});
}

uint32_t netplay_master_digest(const CPUState* cpu)
{
    if (!cpu)
        return 0;
    return crc_of({netplay_core_digest(cpu), netplay_cdrom_digest()});
}

}  // extern "C"
