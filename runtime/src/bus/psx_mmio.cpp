// I/O register routing. Every decoded access first brings the devices up to
// the current guest cycle, so a device sees its register accesses at the
// cycle they happen. Accesses that hit no register read 0 and are counted.
#include "psx_mmio.h"

#include "bus_cpu_hold.h"

#include "media/cdrom.h"
#include "diagnostics/diag_stamps.h"
#include "dma.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "media/mdec.h"
#include "machine/psx_clock.h"
#include "machine/psx_boot_status.h"
#include "machine/psx_guest_console.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"
#include "machine/psx_mod_arena.h"
#include "controllers/sio.h"
#include "media/spu.h"
#include "media/timers.h"
#include "cpu_state.h"

namespace {

MmioHooks s_hooks;

inline void trace_read(uint32_t addr, uint32_t v, uint8_t width)
{
    if (s_hooks.trace_read)
        s_hooks.trace_read(addr, v, width);
}

inline void trace_write(uint32_t addr, uint32_t v, uint8_t width)
{
    if (s_hooks.trace_write)
        s_hooks.trace_write(addr, v, width);
}

inline CPUState* debug_cpu() { return s_hooks.debug_cpu ? *s_hooks.debug_cpu : nullptr; }

uint32_t mem_ctrl[16];
uint32_t ram_size_reg;
ImaskTraceEntry imask_trace[4096];
int imask_trace_idx;
int imask_trace_count;
int imask_bit7_set_count;
int imask_bit7_clear_count;

inline void count_access()
{
    ++g_mmio_access_count;
    g_shadow_mmio_hits += (uint64_t)g_shadow_mmio_watch;
}

inline uint32_t open_read()
{
    ++g_io_openbus_reads;
    return 0;
}

inline void open_write() { ++g_io_openbus_writes; }

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// The upper half of the I/O bus's data lines: the last value driven on
// them. A store drives every line with its bus word; a read drives the
// lanes of its width at its address. A 32-bit read of a register that
// drives only the lower half (the timers' 16-bit registers) leaves the upper
// lines as they were, and the CPU latches them. Only accesses through this
// decoder move it: RAM, ROM, the scratchpad and DMA use other paths.
uint16_t s_bus_upper;

inline void bus_driven_read(uint32_t a, uint32_t v, uint32_t width)
{
    if (width == 4)
        s_bus_upper = (uint16_t)(v >> 16);
    else if (width == 2 && (a & 2))
        s_bus_upper = (uint16_t)v;
    else if (width == 1 && (a & 2))
        s_bus_upper = (uint16_t)((a & 1) ? (s_bus_upper & 0x00FFu) | (v & 0xFFu) << 8
                                         : (s_bus_upper & 0xFF00u) | (v & 0xFFu));
}

// Registers whose upper half no device drives on a 32-bit read.
inline bool drives_lower_half_only(uint32_t a) { return in(a, 0x1F801100u, 0x1F80112Fu); }

// The bits of the serial ports' mode registers that exist; the others read
// 0 (psx-spx, Serial Interfaces, MR): SIO0 has no stop bits (6-7), SIO1 no
// clock polarity (8).
inline uint32_t sio_visible(uint32_t a, uint32_t v)
{
    if (a == 0x1F801048u)
        return v & 0x013Fu;
    if (a == 0x1F801058u)
        return v & 0x00FFu;
    return v;
}

// A wide read of the drive's 8-bit bus: the bus interface splits it into
// byte reads of the same register, lowest lane first. A status register so
// repeats its byte in every lane; the data and response FIFOs hand one
// byte per lane (psx-spx, RDDATA: "the CPU's bus interface handles
// splitting the reads").
uint32_t cdrom_wide_read(uint32_t a, uint32_t width)
{
    const uint32_t reg = 0x1F801800u | (a & 3);
    uint32_t v = 0;
    for (uint32_t lane = 0; lane < width; ++lane)
        v |= (cdrom_read(reg) & 0xFFu) << (8 * lane);
    return v;
}

inline uint32_t lane(uint32_t word, uint32_t shift, uint32_t width_mask) { return (word >> shift) & width_mask; }

// Reads the memory-control or RAM-size word that holds addr, if any.
uint32_t* plain_reg(uint32_t a)
{
    if (in(a, 0x1F801000u, 0x1F80103Fu))
        return &mem_ctrl[(a - 0x1F801000u) / 4];
    if (in(a, 0x1F801060u, 0x1F801063u))
        return &ram_size_reg;
    return nullptr;
}

uint32_t decode_read(uint32_t a, uint32_t width)
{
    const uint32_t aligned = a & ~3u;
    const uint32_t shift = width == 2 ? (a & 2) * 8 : (a & 3) * 8;
    const uint32_t wmask = width == 2 ? 0xFFFFu : 0xFFu;

    // Expansion region 2 with nothing fitted: the undriven bus reads all
    // ones, as expansion region 1 does.
    if (in(a, 0x1F802000u, 0x1F802FFFu)) {
        const uint32_t ones = width == 4 ? 0xFFFFFFFFu : wmask;
        if (width == 2) {
            count_access();
            (void)open_read();
        }
        return ones;
    }
    count_access();
    // The drive's ports first: the BIOS polls them a byte at a time.
    if ((a & ~0xFu) == 0x1F801800u)
        return width == 1 ? cdrom_read(0x1F801800u | (a & 3)) : cdrom_wide_read(a, width);

    if (uint32_t* r = plain_reg(a)) {
        if (width == 4)
            return (a == 0x1F801060u || (a <= 0x1F80103Cu && !(a & 3))) ? *r : open_read();
        return lane(*r, shift, wmask);
    }
    if (in(a, 0x1F801040u, 0x1F80104Fu))
        return width == 1 ? sio_visible(aligned, sio_read(aligned)) : sio_visible(a, sio_read(a));
    if (in(a, 0x1F801050u, 0x1F80105Fu))
        return width == 1 ? open_read() : sio_visible(a, sio_read(a));
    if (in(a, 0x1F801070u, 0x1F801073u)) {
        if ((width == 4 && a != 0x1F801070u) || (width == 2 && a > 0x1F801072u))
            return open_read();
        if (!g_psx_render_pass_active)
            sio_tick(0);
        return width == 4 ? i_stat : lane(i_stat, shift, wmask);
    }
    if (in(a, 0x1F801074u, 0x1F801077u)) {
        if ((width == 4 && a != 0x1F801074u) || (width == 2 && a > 0x1F801076u))
            return open_read();
        return width == 4 ? i_mask : lane(i_mask, shift, wmask);
    }
    if (in(a, 0x1F801080u, 0x1F8010FFu))
        return width == 4 ? dma_read(a) : lane(dma_read(aligned), shift, wmask);
    if (in(a, 0x1F801100u, 0x1F80112Fu)) {
        if (width == 4)
            return (timers_read(a) & 0xFFFFu) | (uint32_t)s_bus_upper << 16;
        return width == 1 ? open_read() : timers_read(a);
    }
    if (a == 0x1F801810u)
        return width == 4 ? gpu_read_gpuread() : open_read();
    if (a == 0x1F801814u)
        return width == 4 ? gpu_read_gpustat() : open_read();
    if (in(a, 0x1F801820u, 0x1F801827u)) {
        if (width == 4)
            return (a == 0x1F801820u || a == 0x1F801824u) ? mdec_read(a) : open_read();
        return lane(mdec_read(aligned), shift, wmask);
    }
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) {
        if (width == 4)
            return (spu_read(a) & 0xFFFFu) | (spu_read(a + 2) & 0xFFFFu) << 16;
        return width == 2 ? spu_read(a) : open_read();
    }
    return open_read();
}

// Far behind, the GPU takes a word from the CPU once it is back within its
// backlog: the store holds the CPU until then, as a DMA to GP0 waits, so a
// guest that draws without looking at GPUSTAT can't have the host draw
// hours of the GPU's time at once. (The console's FIFO would overflow and
// lose words there.)
void hold_for_gp0()
{
    if (!bus_cpu_may_hold())
        return;
    if (const uint32_t wait = gpu_busy_backlog_wait())
        bus_hold_cpu(wait);
}

// bus: for a byte or halfword store, the word on the data bus (the source
// lanes shifted into place; zeros elsewhere when only the byte or halfword
// is known).
// A word stored to GP0, with the packet it came from.
inline void gp0_port_word(uint32_t value)
{
    hold_for_gp0();
    uint32_t source = 0x1F801810u;
    // (The relocated routine's store is told by its pc first: one compare per word.)
    if (g_debug_last_store_pc == 0x80050B1Cu)
        if (CPUState* cpu = debug_cpu(); cpu && scph1001_relocated_store(0x80050B1Cu, 0xBFC38B1Cu))
            source = psx_gpu_packet_key(cpu->gpr[4] - 4);
    gpu_set_gp0_source(source);
    gpu_write_gp0(value);
}

void decode_write(uint32_t a, uint32_t value, uint32_t width, uint32_t bus)
{
    const uint32_t aligned = a & ~3u;
    const uint32_t shift = width == 2 ? (a & 2) * 8 : (a & 3) * 8;
    const uint32_t wmask = width == 2 ? 0xFFFFu : 0xFFu;
    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : wmask << shift;
    const uint32_t shifted = width == 4 ? value : bus;

    if ((a & ~0xFu) == 0x1F801800u) {
        if (width == 2)
            open_write();
        else
            cdrom_write(0x1F801800u | (a & 3), value);
        return;
    }
    // The ports stored to most after the drive's: the SPU's registers and
    // the GPU's (the ranges below do not overlap, so the order is free).
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) {
        if (width == 4) {
            spu_write(a, value & 0xFFFFu);
            spu_write(a + 2, value >> 16);
        } else if (width == 2) {
            spu_write(a, value);
        } else {
            open_write();
        }
        return;
    }
    // The GPU port is on-chip too: a byte or halfword store anywhere in the
    // port hands it the whole shifted word (psx-spx "Partial-Word Writes to
    // MMIO").
    if (in(a, 0x1F801810u, 0x1F801817u) && width != 4) {
        if (a < 0x1F801814u) {
            hold_for_gp0();
            gpu_set_gp0_source(0x1F801810u);
            gpu_write_gp0(shifted);
        } else {
            gpu_write_gp1(shifted);
        }
        return;
    }
    if (a == 0x1F801810u) {
        gp0_port_word(value);
        return;
    }
    if (a == 0x1F801814u) {
        if (width == 4)
            gpu_write_gp1(value);
        else
            open_write();
        return;
    }
    if (in(a, 0x1F802000u, 0x1F802FFFu)) {
        if (width == 2)
            open_write();
        else if (width == 1 && a == PSX_GUEST_TTY_PORT)
            psx_guest_tty_putchar((uint8_t)value);
        else if (width == 1 && a == PSX_POST_PORT)
            psx_boot_status_post((uint8_t)value);
        return;
    }

    // The on-chip registers below ignore the byte enables: a byte or
    // halfword store writes the whole word as the bus carries it, the source
    // register shifted left to the address's lane (psx-spx "Unpredictable
    // Things", I/O Write Datasize: "(w32)"; "Partial-Word Writes to MMIO").
    // Only the DMA block-control words take single lanes.
    if (uint32_t* r = plain_reg(a)) {
        if (width == 4) {
            if (a == 0x1F801060u || (a <= 0x1F80103Cu && !(a & 3)))
                *r = value;
            else
                open_write();
        } else {
            *r = shifted;
        }
        return;
    }
    if (in(a, 0x1F801040u, 0x1F80105Fu)) {
        sio_write(width == 1 ? aligned : a, value);
        return;
    }
    if (in(a, 0x1F801070u, 0x1F801073u)) {
        if ((width == 4 && a != 0x1F801070u) || (width == 2 && a > 0x1F801072u))
            open_write();
        else
            interrupt_write_stat_masked(shifted, 0xFFFFFFFFu);
        return;
    }
    if (in(a, 0x1F801074u, 0x1F801077u)) {
        if ((width == 4 && a != 0x1F801074u) || (width == 2 && a > 0x1F801076u))
            open_write();
        else
            interrupt_write_mask_masked(shifted, 0xFFFFFFFFu, (uint8_t)(width * 8));
        return;
    }
    if (in(a, 0x1F801080u, 0x1F8010FFu)) {
        const bool block_control = a < 0x1F8010F0u && (a & 0xCu) == 0x4u;
        if (width == 4)
            dma_write(a, value);
        else
            dma_write_masked(aligned, block_control ? shifted & mask : shifted, block_control ? mask : 0xFFFFFFFFu);
        return;
    }
    if (in(a, 0x1F801100u, 0x1F80112Fu)) {
        timers_write(aligned, width == 4 ? value : shifted);
        return;
    }
    // The MDEC ports are on-chip: a byte or halfword store hands them the
    // whole shifted word.
    if (in(a, 0x1F801820u, 0x1F801827u)) {
        if (width == 4) {
            if (a == 0x1F801820u || a == 0x1F801824u)
                mdec_write(a, value);
            else
                open_write();
        } else {
            mdec_write(aligned, shifted);
        }
        return;
    }
    open_write();
}

template <uint32_t W>
uint32_t mmio_read(uint32_t addr)
{
    if (g_psx_render_pass_active && s_hooks.render_pass_read_allowed && !s_hooks.render_pass_read_allowed(addr, W))
        return 0;
    psx_devices_mmio_sync_at(addr, 0);
    uint32_t v;
    // The interrupt controller's words, polled most, as decode_read answers them.
    if (W == 4 && (addr == 0x1F801070u || addr == 0x1F801074u)) {
        count_access();
        if (addr == 0x1F801070u && !g_psx_render_pass_active)
            sio_tick(0);
        v = addr == 0x1F801070u ? i_stat : i_mask;
    } else {
        v = decode_read(addr, W);
    }
    if (!(W == 4 && drives_lower_half_only(addr)))
        bus_driven_read(addr, v, W);
    trace_read(addr, v, (uint8_t)W);
    return v;
}

// The bus word of a byte or halfword store whose source register is reg.
template <uint32_t W>
inline uint32_t bus_word(uint32_t addr, uint32_t reg)
{
    return W == 4 ? reg : reg << (8 * (addr & (W == 2 ? 2u : 3u)));
}

template <uint32_t W>
void mmio_write(uint32_t addr, uint32_t value, uint32_t bus)
{
    psx_devices_mmio_sync_at(addr, 1);
    // Expansion region 2 word and byte accesses are not counted.
    if (!(addr >= 0x1F802000u && addr <= 0x1F802FFFu && W != 2))
        count_access();
    trace_write(addr, value, (uint8_t)W);
    s_bus_upper = (uint16_t)(bus >> 16);
    // GP0 words, stored most, without the decoder's walk.
    if (W == 4 && addr == 0x1F801810u) {
        gp0_port_word(value);
        return;
    }
    decode_write(addr, value, W, bus);
}

}  // namespace

extern "C" {

void mmio_set_hooks(const MmioHooks* hooks) { s_hooks = hooks ? *hooks : MmioHooks{}; }

uint32_t mmio_read32(uint32_t addr) { return mmio_read<4>(addr); }

uint32_t mmio_read_istat_synced(void)
{
    count_access();
    sio_tick(0);
    const uint32_t v = i_stat;
    bus_driven_read(0x1F801070u, v, 4);
    trace_read(0x1F801070u, v, 4);
    return v;
}
bool mmio_istat_reads_synced(uint64_t n)
{
    // sio_tick(0) steps nothing but a counted serial interrupt, which a read may raise.
    if (g_sio_timing_active || sio_cycles_to_irq(0x80u) != 0xFFFFFFFFu)
        return false;
    g_mmio_access_count += n;
    g_shadow_mmio_hits += n * (uint64_t)g_shadow_mmio_watch;
    if (n)
        bus_driven_read(0x1F801070u, i_stat, 4);
    return true;
}
uint32_t mmio_read_gpustat_synced(void)
{
    count_access();
    const uint32_t v = gpu_read_gpustat();
    bus_driven_read(0x1F801814u, v, 4);
    trace_read(0x1F801814u, v, 4);
    return v;
}
uint32_t mmio_read_gpuread_synced(void)
{
    count_access();
    const uint32_t v = gpu_read_gpuread();
    bus_driven_read(0x1F801810u, v, 4);
    trace_read(0x1F801810u, v, 4);
    return v;
}
bool mmio_gpustat_reads_synced(uint64_t n)
{
    if (n > 0xFFFFFFFFu || !gpu_gpustat_reads_kept((uint32_t)n))
        return false;
    g_mmio_access_count += n;
    g_shadow_mmio_hits += n * (uint64_t)g_shadow_mmio_watch;
    return true;
}
void mmio_drive_accesses_counted(uint64_t n)
{
    g_mmio_access_count += n;
    g_shadow_mmio_hits += n * (uint64_t)g_shadow_mmio_watch;
}
uint32_t mmio_counter_word(uint16_t count) { return count | (uint32_t)s_bus_upper << 16; }
uint32_t mmio_read_counter_synced(uint32_t phys)
{
    count_access();
    // The counters drive the lower half only: the upper lines stay as they were.
    const uint32_t v = (timers_read(phys) & 0xFFFFu) | (uint32_t)s_bus_upper << 16;
    trace_read(phys, v, 4);
    return v;
}
uint16_t mmio_read16(uint32_t addr) { return (uint16_t)mmio_read<2>(addr); }
uint8_t mmio_read8(uint32_t addr) { return (uint8_t)mmio_read<1>(addr); }
void mmio_write32(uint32_t addr, uint32_t value) { mmio_write<4>(addr, value, value); }
void mmio_write16(uint32_t addr, uint16_t value) { mmio_write<2>(addr, value, bus_word<2>(addr, value)); }
void mmio_write8(uint32_t addr, uint8_t value) { mmio_write<1>(addr, value, bus_word<1>(addr, value)); }
void mmio_write8_reg(uint32_t addr, uint32_t reg) { mmio_write<1>(addr, reg & 0xFFu, bus_word<1>(addr, reg)); }
void mmio_write16_reg(uint32_t addr, uint32_t reg) { mmio_write<2>(addr, reg & 0xFFFFu, bus_word<2>(addr, reg)); }
void mmio_cpu_store(uint32_t addr, uint32_t reg, uint32_t width)
{
    if (width == 4)
        mmio_write<4>(addr, reg, reg);
    else if (width == 2)
        mmio_write<2>(addr, reg & 0xFFFFu, bus_word<2>(addr, reg));
    else
        mmio_write<1>(addr, reg & 0xFFu, bus_word<1>(addr, reg));
}

void interrupt_write_stat_masked(uint32_t value, uint32_t mask)
{
    const uint32_t m = mask & 0x7FFu;
    const uint32_t before = i_stat;
    i_stat = (i_stat & ~m) | (m & value & i_stat);
    if ((before & 1) && !(i_stat & 1))
        ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint8_t width)
{
    const uint32_t old = i_mask;
    i_mask = ((i_mask & ~mask) | (mask & value)) & 0x7FFu;
    const uint8_t set = !(old & 0x80u) && (i_mask & 0x80u);
    const uint8_t clear = (old & 0x80u) && !(i_mask & 0x80u);
    imask_bit7_set_count += set;
    imask_bit7_clear_count += clear;
    ++imask_trace_count;
    imask_trace[imask_trace_idx] = {old, i_mask, g_debug_current_func_addr, g_debug_last_store_pc, width, set, clear,
                                    (uint8_t)(psx_get_in_exception() != 0)};
    imask_trace_idx = (imask_trace_idx + 1) % 4096;
    sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}

void memory_control_get(uint32_t out[18])
{
    for (int i = 0; i < 16; ++i)
        out[i] = mem_ctrl[i];
    out[16] = ram_size_reg;
    out[17] = memory_get_cache_ctrl();
}

void memory_control_set(const uint32_t in[18])
{
    for (int i = 0; i < 16; ++i)
        mem_ctrl[i] = in[i];
    ram_size_reg = in[16];
    memory_set_cache_ctrl(in[17]);
}

const ImaskTraceEntry* memory_get_imask_trace(int* idx_out, int* count_out)
{
    if (idx_out)
        *idx_out = imask_trace_idx;
    if (count_out)
        *count_out = imask_trace_count;
    return imask_trace;
}

int memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
int memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

uint32_t mmio_fetch_word(uint32_t phys)
{
    phys &= ~3u;
    if (in(phys, 0x1F801080u, 0x1F8010FFu))
        return dma_read(phys);
    if (in(phys, 0x1F801C00u, 0x1F801FFFu))
        return (spu_read(phys) & 0xFFFFu) | (spu_read(phys + 2) & 0xFFFFu) << 16;
    return 0;
}

void mmio_reset(void)
{
    for (uint32_t& w : mem_ctrl)
        w = 0;
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    s_bus_upper = 0;
}

}  // extern "C"
