// The DMA controller. Transfers finish at once, finish after a delay in
// guest cycles, or run asynchronously paced by the clock; every path that
// writes RAM goes word by word through the bus so that watchers, dirty-page
// tracking and write attribution see each word. Completion raises the DMA
// interrupt only on the rising edge of the DICR master flag.
#include "dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "media/cdrom.h"
#include "diagnostics/diag_stamps.h"
#include "machine/dirty_ram.h"
#include "dma_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "gpu/gpu_dma_port.h"
#include "media/mdec.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"
#include "machine/psx_mmio.h"
#include "machine/psx_mod_arena.h"
#include "pst_wire.h"
#include "media/spu.h"

namespace dma_internal {

DMAChannel channels[7];
uint32_t dpcr = 0x07654321u;
uint32_t dicr;
DMAGPULinkedList gpu_linked_list;
uint32_t s_dma_ch_initiator_pc[7];

namespace {
const DmaDevicePort kDevicePort = {
    .gpu_set_gp0_source = gpu_set_gp0_source,
    .gpu_write_gp0 = gpu_write_gp0,
    .gpu_read_gpuread = gpu_read_gpuread,
    .gpu_submit_gp0_node = gpu_submit_gp0_node,
    .gpu_set_gp0_linked_list_node = gpu_set_gp0_linked_list_node,
    .mdec_dma_write_ready = mdec_dma_write_ready,
    .mdec_dma_read_ready = mdec_dma_read_ready,
    .mdec_dma_write_word = mdec_dma_write_word,
    .mdec_dma_write_words = mdec_dma_write_words,
    .mdec_dma_read_word = mdec_dma_read_word,
    .cdrom_dma_ready = cdrom_dma_ready,
    .cdrom_dma_read = cdrom_dma_read,
    .cdrom_dma_sector_word_count = cdrom_dma_sector_word_count,
    .cdrom_get_setloc_lba = cdrom_get_setloc_lba,
    .spu_dma_write = spu_dma_write,
    .spu_dma_read = spu_dma_read,
    .gpu_gp0_words_repeat_free = gpu_gp0_words_repeat_free,
    .gpu_gp0_count_repeats = gpu_gp0_count_repeats,
    .gpu_backlog_wait = gpu_busy_backlog_wait,
};
}  // namespace

const DmaDevicePort* port = &kDevicePort;
DmaHooks hooks;

}  // namespace dma_internal

using namespace dma_internal;

namespace {

constexpr uint32_t kBase = 0x1F801080u;
constexpr uint32_t kDpcrAddr = 0x1F8010F0u;
constexpr uint32_t kDicrAddr = 0x1F8010F4u;
constexpr uint32_t kDpcrReset = 0x07654321u;

// Bits 0-5 hold what is written; 6-14 read 0 (psx-spx, DMA Interrupt Register).
constexpr uint32_t kDicrWritable = 0x00FF803Fu;
// States saved while bit 6 was held may carry it: they load as they are
// and the register's reads leave it out.
constexpr uint32_t kDicrOldBit6 = 1u << 6;
// D_n MADR reads its 24-bit address; bits 24-31 read 0. The word keeps
// what was written (the transfers use the RAM offset, and states saved
// with those bits load as they are).
constexpr uint32_t kMadrBits = 0x00FFFFFFu;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMasterEnable = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000u;

constexpr uint32_t kMdecCost[2] = {1, 14};
constexpr uint32_t kMdecBurst = 32;
constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr uint32_t kChcrChopping = 1u << 8;
// Upper bound of a GPU transfer's cycles a word: the word, a block request
// and the widest CPU window chopping lends (2^7 cycles).
constexpr uint32_t kGpuMaxCyclesPerWord = 1 + 1 + 128;
// CD-ROM loads into this top part of 2 MiB RAM are neither logged nor offered
// to overlay capture.
constexpr uint32_t kCdQuietLo = 0x1C0000u, kCdQuietHi = 0x1FFFFFu;

DMAAsyncChannel mdec_async[2];
DMAAsyncChannel cdrom_async;
DMADelayedComplete delayed_complete[7];

DMATraceEntry dma_trace[16384];
uint64_t dma_trace_seq;
DMACDROMHistoryEntry cdrom_dma_history[8192];
uint64_t cdrom_dma_history_seq;
DMACDROMHistoryEntry cdrom_dma_active_entry;
uint8_t cdrom_dma_history_active;
CdDmaEntry cd_dma_log[65536];
uint32_t cd_dma_log_head;
uint32_t cd_dma_log_total;

int s_length_clamp_logged;

// The next internal event as a time on the DMA's own clock (the cycles
// advanced since boot), kept while only delayed completions count towards
// it: they wait on nothing but time. MDEC, CD-ROM and GPU-list transfers
// wait on their devices and are looked at afresh.
uint64_t s_clock;
uint64_t s_event_at;  // UINT64_MAX: none due
bool s_event_known;
// Cycles an endless GPU list's walk stands ahead of s_clock: an access
// walked it alone to its cycle (dma_endless_list_bring_to) while the clock
// left the other devices behind; the steps that catch the clock up skip them.
uint32_t s_list_lead;

inline void event_moved() { s_event_known = false; }

inline bool master_flag(uint32_t d)
{
    return (d & kDicrForce) || ((d & kDicrMasterEnable) && (d & kDicrFlags));
}

inline uint32_t visible_dicr()
{
    return (dicr & 0x7FFFFFFFu & ~kDicrOldBit6) | (master_flag(dicr) ? 0x80000000u : 0);
}

inline bool armed(int ch) { return (dicr & kDicrMasterEnable) && ((dicr >> (16 + ch)) & 1); }

inline uint32_t merge(uint32_t old, uint32_t val, uint32_t mask) { return (old & ~mask) | (val & mask); }

inline uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

inline uint32_t ram_addr(uint32_t a) { return psx_ram_canonical_offset(a) & ~3u; }

inline uint32_t ram_step(uint32_t a, bool back) { return psx_ram_canonical_offset(back ? a - 4 : a + 4) & ~3u; }

inline bool in_quiet_range(uint32_t off) { return off >= kCdQuietLo && off <= kCdQuietHi; }

void trace_push(uint32_t kind, int ch, uint32_t total, uint32_t addr, uint32_t val, uint32_t mask,
                uint32_t dicr_before, uint32_t i_stat_before)
{
    DMATraceEntry& e = dma_trace[dma_trace_seq & 0x3FFF];
    e = DMATraceEntry{};
    e.seq = dma_trace_seq++;
    e.frame = (uint32_t)s_frame_count;
    e.kind = kind;
    e.channel = ch < 0 ? 0xFFFFFFFFu : (uint32_t)ch;
    e.total_words = total;
    e.addr = addr;
    e.val = val;
    e.mask = mask;
    if (ch >= 0) {
        e.madr = channels[ch].madr;
        e.bcr = channels[ch].bcr;
        e.chcr = channels[ch].chcr;
    }
    e.dpcr = dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = visible_dicr();
    e.i_stat_before = i_stat_before;
    e.i_stat_after = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
}

// Raises line 3 when the master flag rose from what it was before.
inline void master_edge(bool before)
{
    if (!before && master_flag(dicr))
        psx_irq_raise(3, (int)((dicr >> 24) & 0x7F));
}

uint32_t transfer_word_count(int ch)
{
    const uint32_t bcr = channels[ch].bcr;
    const uint32_t bs = bcr & 0xFFFFu, ba = bcr >> 16;
    if (ch == 3 && bs == 0)
        return port->cdrom_dma_sector_word_count();
    const uint32_t size = bs ? bs : 0x10000u;
    if (sync_mode(ch) == 1)
        return size * (ba ? ba : 1);
    return size;
}

uint32_t clamp_length(int ch, uint32_t words)
{
    if (words <= DMA_MAX_TRANSFER_WORDS)
        return words;
    if (!s_length_clamp_logged) {
        s_length_clamp_logged = 1;
        std::fprintf(stderr,
                     "tarnwheel: DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X); "
                     "clamped to 0x%X\n",
                     ch, words, channels[ch].madr, channels[ch].bcr, channels[ch].chcr, DMA_MAX_TRANSFER_WORDS);
        std::fflush(stderr);
    }
    return DMA_MAX_TRANSFER_WORDS;
}

void schedule_delayed_complete(int ch, uint32_t total_words, uint64_t cycles)
{
    event_moved();
    if (total_words == 0 || cycles == 0 || g_psx_render_pass_active) {
        complete_transfer(ch);
        return;
    }
    delayed_complete[ch] = {1, total_words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles};
    note_event(kEvSched, (uint32_t)ch, channels[ch].chcr);
}

// ---- CD-ROM history and load log ----

void cd_dma_log_push(int lba, uint32_t dest, uint32_t size)
{
    cd_dma_log[cd_dma_log_head] = {lba, dest, size};
    cd_dma_log_head = (cd_dma_log_head + 1) & 0xFFFFu;
    ++cd_dma_log_total;
}

void start_cdrom_dma_capture(uint32_t requested_words)
{
    DMACDROMHistoryEntry& e = cdrom_dma_active_entry;
    e = DMACDROMHistoryEntry{};
    e.seq = cdrom_dma_history_seq++;
    e.frame_start = (uint32_t)s_frame_count;
    e.start_addr = e.final_addr = ram_addr(channels[3].madr);
    e.requested_words = requested_words;
    e.bcr = channels[3].bcr;
    e.chcr = channels[3].chcr;
    e.dpcr = dpcr;
    e.dicr_start = visible_dicr();
    e.i_stat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    CDROMDebugState cd;
    cdrom_debug_snapshot(&cd);
    e.lba = cd.last_sector_lba;
    e.sector_size = cd.sector_size > 0 ? cd.sector_size : cd.last_sector_size;
    e.sector_read_pos_start = cd.sector_read_pos;
    e.mode = cd.last_sector_mode ? cd.last_sector_mode : cd.mode_reg;
    e.sector_available_start = (uint8_t)(cd.sector_available != 0);
    cdrom_dma_history_active = 1;
}

void capture_cdrom_word(uint32_t w)
{
    if (!cdrom_dma_history_active)
        return;
    DMACDROMHistoryEntry& e = cdrom_dma_active_entry;
    ++e.moved_words;
    if (e.first_count < 16)
        e.first_words[e.first_count++] = w;
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = w;
    } else {
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(uint32_t));
        e.last_words[15] = w;
    }
}

void finish_cdrom_dma_capture(uint32_t final_addr, bool completed)
{
    if (!cdrom_dma_history_active)
        return;
    DMACDROMHistoryEntry& e = cdrom_dma_active_entry;
    CDROMDebugState cd;
    cdrom_debug_snapshot(&cd);
    e.frame_end = (uint32_t)s_frame_count;
    e.final_addr = final_addr;
    e.dicr_end = visible_dicr();
    e.i_stat_end = i_stat;
    e.sector_read_pos_end = cd.sector_read_pos;
    e.sector_available_end = (uint8_t)(cd.sector_available != 0);
    e.completed = completed ? 1 : 0;
    cdrom_dma_history[e.seq & 0x1FFF] = e;
    cdrom_dma_history_active = 0;
}

// ---- asynchronous MDEC ----

void start_async_mdec_transfer(int ch, uint32_t words)
{
    DMAAsyncChannel& a = mdec_async[ch];
    if (a.active)
        return;
    a = {1, 0, words, words, 0, 0};
    const uint32_t start = ram_addr(channels[ch].madr);
    if (ch == 0)
        mdec_debug_dma_in_start(start, words);
    else
        mdec_debug_dma_out_start(start, words);
    a.debug_started = 1;
}

void finish_mdec(int ch, uint32_t addr)
{
    if (ch == 0)
        mdec_debug_dma_in_end(addr, mdec_async[0].total_words);
    else
        mdec_debug_dma_out_end(addr, mdec_async[1].total_words);
    mdec_async[ch] = DMAAsyncChannel{};
    complete_transfer(ch);
}

inline bool mdec_direction_ok(int ch)
{
    const bool from_ram = channels[ch].chcr & kChcrDirFromRam;
    return ch == 0 ? from_ram : !from_ram;
}

inline bool mdec_ready(int ch) { return ch == 0 ? port->mdec_dma_write_ready() : port->mdec_dma_read_ready(); }

void advance_mdec_channel(int ch, uint32_t cycles)
{
    DMAAsyncChannel& a = mdec_async[ch];
    DMAChannel& c = channels[ch];
    if (!a.active || !(c.chcr & kChcrStart) || !channel_enabled(ch))
        return;
    if (!mdec_direction_ok(ch)) {
        finish_mdec(ch, ram_addr(c.madr));
        return;
    }
    if (!mdec_ready(ch))
        return;
    a.cycles_accum = sat_add(a.cycles_accum, cycles);
    const uint32_t cost = kMdecCost[ch];
    uint32_t budget = a.cycles_accum / cost;
    const uint32_t threshold = a.remaining_words < kMdecBurst ? a.remaining_words : kMdecBurst;
    if (budget < threshold)
        return;

    const int saved_ch = g_dma_cur_ch;
    const uint32_t saved_bcr = g_dma_cur_bcr, saved_pc = g_dma_initiator_pc;
    if (ch == 1) {
        ++g_dma_exec_depth;
        g_dma_cur_ch = 1;
        g_dma_cur_bcr = c.bcr;
        g_dma_initiator_pc = s_dma_ch_initiator_pc[1];
    }
    const bool back = c.chcr & kChcrStepBack;
    uint32_t addr = ram_addr(c.madr);
    uint32_t moved = 0;
    if (ch == 1) {
        while (a.remaining_words && budget && port->mdec_dma_read_ready()) {
            const uint32_t w = port->mdec_dma_read_word();
            g_dma_cur_madr = addr;
            psx_write_word(addr, w);
            addr = ram_step(addr, back);
            --a.remaining_words, --budget, ++moved;
        }
    } else if (back) {
        while (a.remaining_words && budget && port->mdec_dma_write_ready()) {
            port->mdec_dma_write_word(psx_read_word(addr));
            addr = ram_step(addr, true);
            --a.remaining_words, --budget, ++moved;
        }
    } else {
        // Whole runs straight from host RAM, split only where RAM wraps.
        uint8_t* ram = memory_get_ram_ptr();
        while (a.remaining_words && budget) {
            const uint32_t left = (g_psx_ram_size - addr) / 4;
            uint32_t n = budget < a.remaining_words ? budget : a.remaining_words;
            if (n > left)
                n = left;
            if (n == 0)
                break;
            uint32_t took = port->mdec_dma_write_words(ram + addr, n);
            if (took == 0)
                break;
            if (took > n)
                took = n;
            addr = psx_ram_canonical_offset(addr + took * 4);
            a.remaining_words -= took;
            budget -= took;
            moved += took;
        }
    }
    if (ch == 1) {
        --g_dma_exec_depth;
        g_dma_cur_ch = saved_ch;
        g_dma_cur_bcr = saved_bcr;
        g_dma_initiator_pc = saved_pc;
    }
    if (!moved)
        return;
    a.cycles_accum -= moved * cost;
    c.madr = addr;
    if (a.remaining_words == 0)
        finish_mdec(ch, addr);
}

// ---- asynchronous CD-ROM ----

void start_async_cdrom_transfer(uint32_t words)
{
    DMAAsyncChannel& a = cdrom_async;
    if (a.active)
        return;
    a = {1, 0, words, words, 0, ram_addr(channels[3].madr)};
    start_cdrom_dma_capture(words);
    if (words == 0) {
        finish_cdrom_dma_capture(a.start_addr, true);
        a = DMAAsyncChannel{};
        complete_transfer(3);
    }
}

void finish_async_cdrom_transfer(uint32_t final_addr)
{
    DMAAsyncChannel& a = cdrom_async;
    finish_cdrom_dma_capture(final_addr, true);
    if (!(channels[3].chcr & kChcrStepBack) && a.total_words && !in_quiet_range(a.start_addr)) {
        uint64_t size = (uint64_t)a.total_words * 4;
        if (size > g_psx_ram_size - a.start_addr)
            size = g_psx_ram_size - a.start_addr;
        const int lba = port->cdrom_get_setloc_lba();
        if (lba >= 0)
            cd_dma_log_push(lba, a.start_addr, (uint32_t)size);
        if (hooks.capture_on)
            hooks.capture_on(a.start_addr, (uint32_t)size, g_psx_ram + a.start_addr);
    }
    channels[3].madr = final_addr;
    a = DMAAsyncChannel{};
    complete_transfer(3);
}

void advance_cdrom(uint32_t cycles)
{
    DMAAsyncChannel& a = cdrom_async;
    DMAChannel& c = channels[3];
    if (!port->cdrom_dma_ready())
        return;
    a.cycles_accum = sat_add(a.cycles_accum, cycles);
    uint32_t budget = a.cycles_accum;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[3];
    const bool back = c.chcr & kChcrStepBack;
    uint32_t addr = ram_addr(c.madr);
    uint32_t moved = 0;
    if (hooks.capture_before && a.remaining_words == a.total_words && budget && !in_quiet_range(a.start_addr)) {
        uint64_t size = (uint64_t)a.total_words * 4;
        if (size > g_psx_ram_size - a.start_addr)
            size = g_psx_ram_size - a.start_addr;
        hooks.capture_before(a.start_addr, (uint32_t)size);
    }
    while (a.remaining_words && budget && port->cdrom_dma_ready()) {
        const uint32_t w = port->cdrom_dma_read();
        g_dma_cur_madr = addr;
        psx_write_word(addr, w);
        capture_cdrom_word(w);
        dirty_ram_mark_executable_range(addr, 4);
        addr = ram_step(addr, back);
        --a.remaining_words, --budget, ++moved;
    }
    if (!moved)
        return;
    a.cycles_accum -= moved;
    c.madr = addr;
    if (a.remaining_words == 0)
        finish_async_cdrom_transfer(addr);
}

// ---- transfers that run at once ----

}  // namespace

// A word a cycle, and 0110h cycles for 100h words (psx-spx, DMA transfer
// rates): in a burst one cycle more every 16 words; in block mode one for
// each block request, which at the GPU's largest block (16 words) gives the
// same figure, so smaller blocks cost more. Chopping (burst mode) lends the
// CPU 2^c cycles after each window of 2^d words but the last.
extern "C" uint64_t dma_gpu_transfer_cycles(uint32_t words, uint32_t sync, uint32_t block_size, uint32_t chcr)
{
    if (words == 0)
        return 0;
    if (sync == 1) {
        const uint32_t bs = block_size ? block_size : 1;
        return (uint64_t)words + (words + bs - 1) / bs;
    }
    uint64_t c = (uint64_t)words + words / 16;
    if (chcr & kChcrChopping) {
        const uint32_t dma_window = 1u << ((chcr >> 16) & 7), cpu_window = 1u << ((chcr >> 20) & 7);
        c += (uint64_t)((words + dma_window - 1) / dma_window - 1) * cpu_window;
    }
    return c;
}

namespace {

// A transfer to GP0 waits for the GPU's request before each block (in
// burst mode, each FIFO's worth of words). Far behind, it stops there: MADR
// holds where it goes on, and a delayed entry marked kGpuLeftMark, with the
// blocks (burst mode: words) left, stands for the wait, at whose end it goes
// on (resume_gpu_blocks). BCR stays as written.
constexpr uint32_t kGpuLeftMark = 0x80000000u;
constexpr uint32_t kGpuFifoWords = 16;

inline bool gpu_blocks_wait(const DMADelayedComplete& d) { return d.active && (d.total_words & kGpuLeftMark); }

void wait_gpu_blocks(uint32_t addr, uint32_t left, uint32_t words_done, uint32_t wait)
{
    DMAChannel& c = channels[2];
    c.madr = addr;
    const uint64_t spent = dma_gpu_transfer_cycles(words_done, sync_mode(2), c.bcr & 0xFFFFu, c.chcr);
    event_moved();
    delayed_complete[2] = {1, kGpuLeftMark | left, (uint32_t)(spent > wait ? spent : wait)};
}

// What a transfer to or from the GPU has left at its start: in block mode
// its blocks, in burst mode its words.
inline uint32_t gpu_transfer_left(const DMAChannel& c)
{
    const uint32_t bs = c.bcr & 0xFFFFu;
    return sync_mode(2) == 0 ? (bs ? bs : 0x10000u) : c.bcr >> 16;
}

// `left`: the blocks of the transfer left in block mode, its words in burst mode.
void execute_ch2_gpu(uint32_t count_cap, uint32_t left)
{
    DMAChannel& c = channels[2];
    const bool back = c.chcr & kChcrStepBack;
    const uint32_t bs = c.bcr & 0xFFFFu, sync = sync_mode(2);
    uint32_t addr = ram_addr(c.madr);
    uint32_t n = 0;
    if (c.chcr & kChcrDirFromRam) {
        if (sync == 0)
            n = left;
        else if (sync == 1)
            n = bs * left;
        if (n > count_cap)
            n = count_cap;
        const uint32_t step = sync == 1 ? bs : sync == 0 ? kGpuFifoWords : 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (step && i % step == 0) {
                if (const uint32_t wait = gpu_backlog_wait()) {
                    wait_gpu_blocks(addr, sync == 1 ? left - i / step : n - i, i, wait);
                    return;
                }
            }
            const uint32_t w = psx_read_word(addr);
            port->gpu_set_gp0_source(addr);
            port->gpu_write_gp0(w);
            addr = ram_step(addr, back);
        }
    } else if (sync == 1) {
        n = bs * left;
        if (n > count_cap)
            n = count_cap;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = port->gpu_read_gpuread();
            g_dma_cur_madr = addr;
            psx_write_word(addr, w);
            addr = ram_step(addr, back);
        }
    }
    c.madr = addr;
    schedule_delayed_complete(2, n, dma_gpu_transfer_cycles(n, sync, bs, c.chcr));
}

void execute_ch4_spu(uint32_t n)
{
    DMAChannel& c = channels[4];
    const bool back = c.chcr & kChcrStepBack, from_ram = c.chcr & kChcrDirFromRam;
    uint32_t addr = ram_addr(c.madr);
    const uint32_t start = addr;
    for (uint32_t i = 0; i < n; ++i) {
        if (from_ram) {
            port->spu_dma_write(psx_read_word(addr));
        } else {
            const uint32_t w = port->spu_dma_read();
            g_dma_cur_madr = addr;
            psx_write_word(addr, w);
        }
        addr = ram_step(addr, back);
    }
    audio_trace_event(from_ram ? AUDIO_EV_DMA_WRITE : AUDIO_EV_DMA_READ, n, start);
    c.madr = addr;
    schedule_delayed_complete(4, n, (uint64_t)n * kSpuCyclesPerWord);
}

void execute_ch5_pio(uint32_t n)
{
    DMAChannel& c = channels[5];
    const bool back = c.chcr & kChcrStepBack, from_ram = c.chcr & kChcrDirFromRam;
    uint32_t addr = ram_addr(c.madr);
    for (uint32_t i = 0; i < n; ++i) {
        if (from_ram) {
            (void)psx_read_word(addr);
        } else {
            g_dma_cur_madr = addr;
            psx_write_word(addr, 0);
        }
        addr = ram_step(addr, back);
    }
    c.madr = addr;
    complete_transfer(5);
}

void execute_ch6_otc()
{
    DMAChannel& c = channels[6];
    const uint32_t bs = c.bcr & 0xFFFFu;
    const uint32_t n = bs ? bs : 0x10000u;
    uint32_t addr = psx_mod_gpu_dma_resolve_address(c.madr);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = i == n - 1 ? DMA_GPU_LL_END : (addr - 4) & DMA_GPU_LL_END;
        g_dma_cur_madr = addr;
        psx_write_word(addr, v);
        addr = psx_mod_gpu_dma_resolve_inline(addr - 4);
    }
    complete_transfer(6);
}

void try_execute(int ch)
{
    DMAChannel& c = channels[ch];
    if (!(c.chcr & kChcrStart) || !channel_enabled(ch))
        return;
    if (ch == 6 && !(c.chcr & kChcrTrigger))
        return;
    c.chcr &= ~kChcrTrigger;
    const bool list = ch == 2 && (c.chcr & kChcrDirFromRam) && sync_mode(2) == 2;
    uint32_t words = transfer_word_count(ch);
    trace_push(DMA_TRACE_START, ch, words, 0, 0, 0, visible_dicr(), i_stat);
    // ENQ and DEQ name channel n as source 1 + n.
    note_event(kEvKick, (uint32_t)ch, c.chcr);
    note_event(kEvEnq, (uint32_t)ch + 1, words);
    if (!list)
        words = clamp_length(ch, words);

    s_dma_ch_initiator_pc[ch] = g_dma_initiator_pc = g_debug_last_store_pc;
    ++g_dma_exec_depth;
    g_dma_cur_ch = ch;
    g_dma_cur_madr = c.madr;
    g_dma_cur_bcr = c.bcr;
    switch (ch) {
    case 0:
    case 1: start_async_mdec_transfer(ch, words); break;
    case 2:
        if (list)
            gpu_list_start();
        else
            execute_ch2_gpu(DMA_MAX_TRANSFER_WORDS, gpu_transfer_left(c));
        break;
    case 3:
        // The console accepts RAM-to-CD-ROM and moves nothing; it still completes.
        if (c.chcr & kChcrDirFromRam)
            complete_transfer(3);
        else
            start_async_cdrom_transfer(words);
        break;
    case 4: execute_ch4_spu(words); break;
    case 5: execute_ch5_pio(words); break;
    default: execute_ch6_otc(); break;
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

void cancel_async_transfer(int ch)
{
    event_moved();
    switch (ch) {
    case 0:
    case 1: mdec_async[ch] = DMAAsyncChannel{}; break;
    case 2:
        if (gpu_linked_list.active)
            gpu_list_cancel();
        break;
    case 3:
        if (cdrom_async.active)
            finish_cdrom_dma_capture(ram_addr(channels[3].madr), false);
        cdrom_async = DMAAsyncChannel{};
        break;
    default: break;
    }
    delayed_complete[ch] = DMADelayedComplete{};
}

// The clock planned its next service before this register write; a
// transfer the write started may fall due sooner than that.
inline void replan_clock()
{
    if (!psx_in_device_service && !g_psx_guest_time_frozen)
        psx_devices_durureute_deadline();
}

void write_chcr(int ch, uint32_t val, uint32_t mask)
{
    DMAChannel& c = channels[ch];
    c.chcr = merge(c.chcr, val, ch == 6 ? mask & kOtcChcrWritable : mask);
    if (ch == 6)
        c.chcr |= kChcrStepBack;  // the table is always cleared downwards
    if (!(mask & kChcrStart))
        return;
    if (c.chcr & kChcrStart)
        try_execute(ch);
    else
        cancel_async_transfer(ch);
    replan_clock();
}

void write_dicr(uint32_t val, uint32_t mask)
{
    const uint32_t before = visible_dicr(), is_before = i_stat;
    const bool m0 = master_flag(dicr);
    dicr = merge(dicr, val, mask & kDicrWritable);
    dicr &= ~(val & mask & kDicrFlags);
    master_edge(m0);
    trace_push(DMA_TRACE_WRITE, -1, 0, kDicrAddr, val, mask, before, is_before);
}

// ---- horizons ----

uint32_t async_irq_horizon(const DMAAsyncChannel& a)
{
    if (!a.active || a.remaining_words == 0)
        return 0xFFFFFFFFu;
    return a.cycles_accum < a.remaining_words ? a.remaining_words - a.cycles_accum : 0;
}

uint32_t irq_horizon(bool armed_only)
{
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](int ch, uint32_t c) {
        if (c < best && (!armed_only || armed(ch)))
            best = c;
    };
    take(0, async_irq_horizon(mdec_async[0]));
    take(1, async_irq_horizon(mdec_async[1]));
    take(3, async_irq_horizon(cdrom_async));
    if (gpu_linked_list.active)
        take(2, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int ch = 0; ch < 7; ++ch)
        if (delayed_complete[ch].active)
            take(ch, delayed_complete[ch].cycles_remaining);
    return best;
}

// ---- snapshot ----

struct Snapshot {
    DMAChannel channels[7];
    uint32_t dpcr, dicr;
    DMAAsyncChannel mdec[2], cdrom;
    DMAGPULinkedList list;
    DMADelayedComplete delayed[7];
};

void put_async(PstW* w, const DMAAsyncChannel& a)
{
    pst_w_u8(w, a.active);
    pst_w_u8(w, a.debug_started);
    pst_w_u32(w, a.total_words);
    pst_w_u32(w, a.remaining_words);
    pst_w_u32(w, a.cycles_accum);
    pst_w_u32(w, a.start_addr);
}

int get_async(PstR* r, DMAAsyncChannel* a)
{
    return pst_r_u8(r, &a->active) & pst_r_u8(r, &a->debug_started) & pst_r_u32(r, &a->total_words) &
           pst_r_u32(r, &a->remaining_words) & pst_r_u32(r, &a->cycles_accum) & pst_r_u32(r, &a->start_addr);
}

// The bounds below are what a running controller can reach: transfers are
// clamped to DMA_MAX_TRANSFER_WORDS and idle records are all zero. A record
// outside them would make the next advance loop for billions of words.
const char* async_fault(const DMAAsyncChannel& a)
{
    if (a.active > 1 || a.debug_started > 1)
        return "flag not 0 or 1";
    if (!a.active)
        return a.debug_started || a.total_words || a.remaining_words || a.cycles_accum || a.start_addr
                   ? "idle record not empty"
                   : nullptr;
    if (a.total_words > DMA_MAX_TRANSFER_WORDS)
        return "word count above the transfer limit";
    if (a.remaining_words > a.total_words)
        return "more words left than the transfer had";
    if ((a.start_addr & 3) || a.start_addr >= g_psx_ram_size)
        return "start address outside RAM";
    return nullptr;
}

const char* list_fault(const DMAGPULinkedList& l)
{
    if (l.active > 1 || l.emit_node > 1 || l.hit_limit > 1)
        return "list flag not 0 or 1";
    if (l.phase > DMA_GPU_LL_PHASE_WAIT || (l.active && l.phase == DMA_GPU_LL_PHASE_IDLE) ||
        (!l.active && l.phase != DMA_GPU_LL_PHASE_IDLE))
        return "list phase does not fit its state";
    if (l.word_count > 0xFFu || l.payload_index > l.word_count)
        return "list node size out of range";
    if (l.next_addr > DMA_GPU_LL_END)
        return "list link wider than 24 bits";
    const bool waiting = l.phase == DMA_GPU_LL_PHASE_WAIT;
    if ((!waiting && l.cycles_remaining > 1) || (waiting && (l.cycles_remaining == 0 || l.cycles_remaining > 0x7FFFFFFFu)) ||
        (!l.active && l.cycles_remaining))
        return "list step wait out of range";
    if (l.max_nodes != 0 && l.max_nodes != kListNodeLimit)
        return "list node limit not the controller's";
    if (l.total_words < l.nodes_processed)
        return "list moved fewer words than it read headers";
    if (l.empty_rank != 0xFFFFFFFFu && l.empty_rank >= l.nodes_processed)
        return "list empty-node rank past the nodes read";
    return nullptr;
}

// Only the GPU (a cycle a word, more with block requests and chopping) and
// the SPU (48 a word) finish after a delay.
const char* delayed_fault(int ch, const DMADelayedComplete& d)
{
    if (d.active > 1)
        return "delayed completion flag not 0 or 1";
    if (!d.active)
        return d.total_words || d.cycles_remaining ? "idle delayed completion not empty" : nullptr;
    if (ch == 2 && gpu_blocks_wait(d)) {
        const uint32_t left = d.total_words & ~kGpuLeftMark;
        if (left == 0 || left > 0x10000u || d.cycles_remaining == 0 || d.cycles_remaining > 0x7FFFFFFFu)
            return "GPU block wait out of range";
        return nullptr;
    }
    const uint32_t per_word = ch == 2 ? kGpuMaxCyclesPerWord : ch == 4 ? kSpuCyclesPerWord : 0;
    if (!per_word)
        return "delayed completion on a channel that has none";
    if (d.total_words == 0 || d.total_words > DMA_MAX_TRANSFER_WORDS)
        return "delayed completion word count out of range";
    if (d.cycles_remaining == 0 || d.cycles_remaining > (uint64_t)d.total_words * per_word)
        return "delayed completion wait longer than its transfer";
    return nullptr;
}

const char* snapshot_fault(const Snapshot& s)
{
    if (s.dicr & ~(kDicrWritable | kDicrFlags | kDicrOldBit6))
        return "DICR bits the register cannot hold";
    if ((s.channels[6].chcr & ~kOtcChcrWritable) != kChcrStepBack)
        return "OTC control bits the register cannot hold";
    const char* why = nullptr;
    for (const DMAAsyncChannel* a : {&s.mdec[0], &s.mdec[1], &s.cdrom})
        if (!why)
            why = async_fault(*a);
    if (!why)
        why = list_fault(s.list);
    for (int ch = 0; ch < 7 && !why; ++ch)
        why = delayed_fault(ch, s.delayed[ch]);
    return why;
}

}  // namespace

namespace dma_internal {

uint32_t gpu_backlog_wait(void)
{
    return port->gpu_backlog_wait && !g_psx_render_pass_active ? port->gpu_backlog_wait() : 0;
}

void complete_transfer(int ch)
{
    event_moved();
    const uint32_t before = visible_dicr(), is_before = i_stat;
    channels[ch].chcr &= ~(kChcrStart | kChcrTrigger);
    if (armed(ch)) {
        const bool m0 = master_flag(dicr);
        dicr |= 1u << (24 + ch);
        master_edge(m0);
    }
    trace_push(DMA_TRACE_COMPLETE, ch, 0, 0, 0, 0, before, is_before);
    note_event(kEvDone, (uint32_t)ch, channels[ch].chcr);
    note_event(kEvDeq, (uint32_t)ch + 1, channels[ch].chcr);
}

}  // namespace dma_internal

extern "C" {

const DmaDevicePort* dma_device_port_default(void) { return &kDevicePort; }

void dma_set_device_port(const DmaDevicePort* p)
{
    event_moved();
    port = p ? p : &kDevicePort;
}

void dma_set_hooks(const DmaHooks* h) { hooks = h ? *h : DmaHooks{}; }

void dma_init(void)
{
    psx_devices_quiet_forget();
    event_moved();
    gpu_list_reset();
    for (DMAChannel& c : channels)
        c = DMAChannel{};
    channels[6].chcr = kChcrStepBack;
    mdec_async[0] = mdec_async[1] = cdrom_async = DMAAsyncChannel{};
    gpu_linked_list = DMAGPULinkedList{};
    gpu_linked_list.empty_rank = 0xFFFFFFFFu;  // no empty node seen
    for (DMADelayedComplete& d : delayed_complete)
        d = DMADelayedComplete{};
    dpcr = kDpcrReset;
    dicr = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    s_list_lead = 0;
    s_length_clamp_logged = 0;  // once per session
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
}

uint32_t dma_read(uint32_t addr)
{
    if (addr >= kBase && addr < kDpcrAddr) {
        const uint32_t off = addr - kBase;
        const int ch = (int)(off >> 4);
        switch (off & 0xFu) {
        case 0x0: return channels[ch].madr & kMadrBits;
        case 0x4: return channels[ch].bcr;
        case 0x8:
            if (ch == 2)
                gpu_list_note_chcr_read();
            return channels[ch].chcr;
        case 0xC: return 0;
        default: break;
        }
    } else if (addr == kDpcrAddr) {
        return dpcr;
    } else if (addr == kDicrAddr) {
        return visible_dicr();
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask)
{
    event_moved();
    if (addr >= kBase && addr < kDpcrAddr) {
        const uint32_t off = addr - kBase;
        const int ch = (int)(off >> 4);
        switch (off & 0xFu) {
        case 0x0: channels[ch].madr = merge(channels[ch].madr, value, mask); return;
        case 0x4: channels[ch].bcr = merge(channels[ch].bcr, value, mask); return;
        case 0x8: write_chcr(ch, value, mask); return;
        case 0xC: return;
        default: break;
        }
    } else if (addr == kDpcrAddr) {
        dpcr = merge(dpcr, value, mask);
        return;
    } else if (addr == kDicrAddr) {
        write_dicr(value, mask);
        return;
    }
    ++g_io_openbus_writes;
}

uint32_t dma_get_dicr(void) { return visible_dicr(); }
uint32_t dma_get_dpcr(void) { return dpcr; }

}  // extern "C"

namespace {

void note_list_current()
{
    g_dma_cur_ch = 2;
    g_dma_cur_madr = gpu_linked_list.current_addr;
    g_dma_cur_bcr = channels[2].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[2];
}

// The wait of a transfer to the GPU is over: on with the blocks or words left.
void resume_gpu_blocks(uint32_t left)
{
    if (!(channels[2].chcr & kChcrStart))
        return;
    g_dma_cur_ch = 2;
    g_dma_cur_madr = channels[2].madr;
    g_dma_cur_bcr = channels[2].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[2];
    execute_ch2_gpu(DMA_MAX_TRANSFER_WORDS, left);
    g_dma_cur_ch = -1;
}

// One step of a running GPU list, as a service step of `cycles` makes it.
void list_step(uint32_t cycles)
{
    if (!gpu_linked_list.active || !(channels[2].chcr & kChcrStart) || !channel_enabled(2))
        return;
    note_list_current();
    gpu_list_advance(cycles);
}

bool endless_list_only()
{
    if (!gpu_linked_list.active || !gpu_linked_list.hit_limit || !(channels[2].chcr & kChcrStart) ||
        !channel_enabled(2) || mdec_async[0].active || mdec_async[1].active || cdrom_async.active)
        return false;
    for (const DMADelayedComplete& d : delayed_complete)
        if (d.active)
            return false;
    return true;
}

}  // namespace

extern "C" {

int dma_endless_list_only(void) { return endless_list_only() ? 1 : 0; }

int dma_endless_list_bring_to(uint32_t ahead, uint32_t accesses)
{
    if (!endless_list_only())
        return 0;
    if (ahead <= s_list_lead)
        return 1;
    const uint32_t span = ahead - s_list_lead;
    // Accesses of equal spans at once: only round a loop, where no step of
    // the walk can end it or raise a line between them.
    if (accesses > 1 && (span % accesses || !gpu_list_runs_round_loop()))
        return 2;
    s_list_lead = ahead;
    ++g_dma_exec_depth;
    if (accesses > 1) {
        note_list_current();
        gpu_list_advance_steps(span / accesses, accesses);
    } else {
        list_step(span);
    }
    g_dma_cur_ch = -1;
    --g_dma_exec_depth;
    return endless_list_only() ? 1 : 0;
}

void dma_advance(uint32_t cycles)
{
    if (cycles == 0)
        return;
    s_clock += cycles;
    if (s_clock >= s_event_at)
        event_moved();
    // What an access already walked of these cycles is not walked again.
    uint32_t walked = 0;
    if (s_list_lead) {
        walked = s_list_lead < cycles ? s_list_lead : cycles;
        s_list_lead -= walked;
    }
    // No transfer under way and no completion counting down: nothing moves.
    bool busy = dma_transfer_in_flight() != 0;
    for (int ch = 0; ch < 7 && !busy; ++ch)
        busy = delayed_complete[ch].active;
    if (!busy) {
        g_dma_cur_ch = -1;
        return;
    }
    ++g_dma_exec_depth;
    advance_mdec_channel(0, cycles);
    advance_mdec_channel(1, cycles);
    if (gpu_linked_list.active && cycles > walked)
        list_step(cycles - walked);
    if (dma_cdrom_transfer_active())
        advance_cdrom(cycles);
    for (int ch = 0; ch < 7; ++ch) {
        DMADelayedComplete& d = delayed_complete[ch];
        if (!d.active)
            continue;
        if (cycles >= d.cycles_remaining) {
            const uint32_t left = ch == 2 && gpu_blocks_wait(d) ? d.total_words & ~kGpuLeftMark : 0;
            d = DMADelayedComplete{};
            if (left)
                resume_gpu_blocks(left);
            else
                complete_transfer(ch);
        } else {
            d.cycles_remaining -= cycles;
        }
    }
    g_dma_cur_ch = -1;
    --g_dma_exec_depth;
}

}  // extern "C"

namespace {

uint32_t internal_event_distance()
{
    uint32_t best = 0xFFFFFFFFu;
    for (int ch = 0; ch < 2; ++ch) {
        const DMAAsyncChannel& a = mdec_async[ch];
        if (!a.active || !a.remaining_words || !(channels[ch].chcr & kChcrStart) || !channel_enabled(ch))
            continue;
        uint32_t e;
        if (!mdec_direction_ok(ch)) {
            e = 1;
        } else if (!mdec_ready(ch)) {
            continue;
        } else {
            const uint32_t burst = a.remaining_words < kMdecBurst ? a.remaining_words : kMdecBurst;
            const uint32_t need = burst * kMdecCost[ch];
            e = a.cycles_accum < need ? need - a.cycles_accum : 1;
        }
        if (e < best)
            best = e;
    }
    if (cdrom_async.active && cdrom_async.remaining_words && (channels[3].chcr & kChcrStart) && channel_enabled(3) &&
        ((channels[3].chcr & kChcrDirFromRam) || port->cdrom_dma_ready()))
        best = 1;
    // An endless list has no event of its own: it never completes.
    if (gpu_linked_list.active && !gpu_linked_list.hit_limit && (channels[2].chcr & kChcrStart) &&
        channel_enabled(2)) {
        const uint32_t e = dma_gpu_ll_cycles_to_event(&gpu_linked_list);
        if (e < best)
            best = e;
    }
    for (const DMADelayedComplete& d : delayed_complete)
        if (d.active && d.cycles_remaining < best)
            best = d.cycles_remaining;
    return best;
}

}  // namespace

extern "C" {

uint32_t dma_cycles_to_internal_event(void)
{
    if (mdec_async[0].active || mdec_async[1].active || cdrom_async.active || gpu_linked_list.active) {
        event_moved();
        return internal_event_distance();
    }
    if (!s_event_known) {
        const uint32_t d = internal_event_distance();
        s_event_at = d == 0xFFFFFFFFu ? UINT64_MAX : s_clock + d;
        s_event_known = true;
        return d;
    }
    if (s_event_at == UINT64_MAX)
        return 0xFFFFFFFFu;
    return s_event_at > s_clock ? (uint32_t)(s_event_at - s_clock) : 0;
}

uint32_t dma_cycles_to_irq(uint32_t mask) { return (mask & 8u) ? irq_horizon(false) : 0xFFFFFFFFu; }

uint32_t dma_cycles_to_deliverable_irq(void) { return (i_mask & 8u) ? irq_horizon(true) : 0xFFFFFFFFu; }

int dma_transfer_in_flight(void)
{
    return mdec_async[0].active || mdec_async[1].active || gpu_linked_list.active || cdrom_async.active;
}

int dma_cdrom_transfer_active(void)
{
    const uint32_t chcr = channels[3].chcr;
    return cdrom_async.active && (chcr & kChcrStart) && channel_enabled(3) && !(chcr & kChcrDirFromRam);
}

int dma_gpu_linked_list_active(void) { return gpu_linked_list.active ? 1 : 0; }

int dma_channel_retains_ram(int channel)
{
    if (channel < 0 || channel >= 7)
        return 1;
    if ((channel <= 1 && mdec_async[channel].active) || (channel == 3 && cdrom_async.active) ||
        (channel == 2 && gpu_linked_list.active))
        return 1;
    if (!(channels[channel].chcr & kChcrStart))
        return 0;
    if (!channel_enabled(channel))
        return 1;
    // A block transfer waiting for the GPU reads the blocks left later.
    const DMADelayedComplete& d = delayed_complete[channel];
    return !d.active || (channel == 2 && gpu_blocks_wait(d)) ? 1 : 0;
}

uint32_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(uint8_t* p)
{
    if (!p)
        return;
    PstW w;
    pst_w_init(&w, p, DMA_SNAPSHOT_BYTES);
    for (const DMAChannel& c : channels) {
        pst_w_u32(&w, c.madr);
        pst_w_u32(&w, c.bcr);
        pst_w_u32(&w, c.chcr);
    }
    pst_w_u32(&w, dpcr);
    pst_w_u32(&w, dicr);
    put_async(&w, mdec_async[0]);
    put_async(&w, mdec_async[1]);
    put_async(&w, cdrom_async);
    const DMAGPULinkedList& l = gpu_linked_list;
    pst_w_u8(&w, l.active);
    pst_w_u8(&w, l.phase);
    pst_w_u8(&w, l.emit_node);
    pst_w_u8(&w, l.hit_limit);
    for (uint32_t v : {l.start_addr, l.current_addr, l.next_addr, l.word_count, l.payload_index, l.cycles_remaining,
                       l.nodes_processed, l.max_nodes, l.total_words, l.empty_rank})
        pst_w_u32(&w, v);
    for (const DMADelayedComplete& d : delayed_complete) {
        pst_w_u8(&w, d.active);
        pst_w_u32(&w, d.total_words);
        pst_w_u32(&w, d.cycles_remaining);
    }
}

// The whole section into s; true when all of it is good.
static bool dma_snapshot_parse(const uint8_t* p, uint32_t len, Snapshot& s)
{
    if (!p || len != DMA_SNAPSHOT_BYTES)
        return false;
    PstR r;
    pst_r_init(&r, p, len);
    int ok = 1;
    for (DMAChannel& c : s.channels)
        ok &= pst_r_u32(&r, &c.madr) & pst_r_u32(&r, &c.bcr) & pst_r_u32(&r, &c.chcr);
    ok &= pst_r_u32(&r, &s.dpcr) & pst_r_u32(&r, &s.dicr);
    ok &= get_async(&r, &s.mdec[0]) & get_async(&r, &s.mdec[1]) & get_async(&r, &s.cdrom);
    DMAGPULinkedList& l = s.list;
    ok &= pst_r_u8(&r, &l.active) & pst_r_u8(&r, &l.phase) & pst_r_u8(&r, &l.emit_node) & pst_r_u8(&r, &l.hit_limit);
    for (uint32_t* v : {&l.start_addr, &l.current_addr, &l.next_addr, &l.word_count, &l.payload_index,
                        &l.cycles_remaining, &l.nodes_processed, &l.max_nodes, &l.total_words, &l.empty_rank})
        ok &= pst_r_u32(&r, v);
    for (DMADelayedComplete& d : s.delayed)
        ok &= pst_r_u8(&r, &d.active) & pst_r_u32(&r, &d.total_words) & pst_r_u32(&r, &d.cycles_remaining);
    if (!ok)
        return false;
    // An idle list written zeroed (before any list ran, or after one was
    // cancelled) has seen no empty node.
    if (!l.active && l.nodes_processed == 0 && l.empty_rank == 0)
        l.empty_rank = 0xFFFFFFFFu;
    if (const char* why = snapshot_fault(s)) {
        std::fprintf(stderr, "[state] DMA snapshot refused: %s\n", why);
        std::fflush(stderr);
        return false;
    }
    return true;
}

int dma_snapshot_validate(const uint8_t* p, uint32_t len)
{
    Snapshot s{};
    return dma_snapshot_parse(p, len, s) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* p, uint32_t len)
{
    psx_devices_quiet_forget();
    // Read into a scratch copy; the live state changes only when all of it is good.
    Snapshot s{};
    if (!dma_snapshot_parse(p, len, s))
        return 0;

    event_moved();
    s_list_lead = 0;
    const bool list_was_active = gpu_linked_list.active;
    std::memcpy(channels, s.channels, sizeof channels);
    dpcr = s.dpcr;
    dicr = s.dicr & 0x7FFFFFFFu;
    mdec_async[0] = s.mdec[0];
    mdec_async[1] = s.mdec[1];
    cdrom_async = s.cdrom;
    gpu_linked_list = s.list;
    std::memcpy(delayed_complete, s.delayed, sizeof delayed_complete);
    if (list_was_active)
        gpu_ws_end_linked_list();
    if (gpu_linked_list.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(gpu_linked_list.start_addr);
        gpu_ws_restore_linked_list_rank(gpu_linked_list.empty_rank);
    }
    return 1;
}

int dma_host_cdrom_write(uint32_t dest, const void* src, uint32_t bytes, int lba)
{
    if ((dest & 3) || (bytes & 3))
        return 0;
    if (bytes == 0)
        return 1;
    uint32_t off;
    if (!src || !psx_ram_resolve(dest, bytes, &off))
        return 0;
    const int saved_depth = g_dma_exec_depth, saved_ch = g_dma_cur_ch;
    const uint32_t saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
    ++g_dma_exec_depth;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = bytes / 4;
    const uint8_t* b = static_cast<const uint8_t*>(src);
    const bool offered = !in_quiet_range(off);
    if (offered && hooks.capture_before)
        hooks.capture_before(off, bytes);
    for (uint32_t i = 0; i < bytes; i += 4) {
        const uint32_t w = (uint32_t)b[i] | (uint32_t)b[i + 1] << 8 | (uint32_t)b[i + 2] << 16 |
                           (uint32_t)b[i + 3] << 24;
        g_dma_cur_madr = off + i;
        psx_write_word(off + i, w);
    }
    dirty_ram_mark_executable_range(off, bytes);
    if (offered && lba >= 0)
        cd_dma_log_push(lba, off, bytes);
    if (offered && hooks.capture_on)
        hooks.capture_on(off, bytes, g_psx_ram + off);
    g_dma_exec_depth = saved_depth;
    g_dma_cur_ch = saved_ch;
    g_dma_cur_madr = saved_madr;
    g_dma_cur_bcr = saved_bcr;
    return 1;
}

void dma_debug_get_state(DMADebugState* out)
{
    if (!out)
        return;
    out->dpcr = dpcr;
    out->dicr = visible_dicr();
    for (int ch = 0; ch < 7; ++ch) {
        DMAChannelDebugState& o = out->channels[ch];
        o.madr = channels[ch].madr;
        o.bcr = channels[ch].bcr;
        o.chcr = channels[ch].chcr;
        const DMAAsyncChannel* a = ch <= 1 ? &mdec_async[ch] : ch == 3 ? &cdrom_async : nullptr;
        const DMADelayedComplete& d = delayed_complete[ch];
        if (a && a->active) {
            o.active = 1;
            o.remaining_words = a->remaining_words;
            o.cycles_accum = a->cycles_accum;
        } else if (ch == 2 && gpu_linked_list.active) {
            o.active = 1;
            o.remaining_words = gpu_linked_list.word_count - gpu_linked_list.payload_index;
            o.cycles_accum = gpu_linked_list.cycles_remaining;
        } else {
            o.active = d.active;
            o.remaining_words = ch == 2 && gpu_blocks_wait(d) ? d.total_words & ~kGpuLeftMark : d.total_words;
            o.cycles_accum = d.cycles_remaining;
        }
    }
}

uint64_t dma_debug_get_trace(const DMATraceEntry** out_entries)
{
    if (out_entries)
        *out_entries = dma_trace;
    return dma_trace_seq;
}

void dma_debug_clear_trace(void)
{
    // Nothing recorded since the last clear: the ring is still zero (a
    // boot's first clear would only fault in 1 MiB of zero pages).
    if (dma_trace_seq)
        std::memset(dma_trace, 0, sizeof dma_trace);
    dma_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const DMACDROMHistoryEntry** out_entries)
{
    if (out_entries)
        *out_entries = cdrom_dma_history;
    return cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history(void)
{
    if (cdrom_dma_history_seq)  // else still zero, as above
        std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);
    cdrom_dma_active_entry = DMACDROMHistoryEntry{};
    cdrom_dma_history_seq = 0;
    cdrom_dma_history_active = 0;
}

uint32_t cd_dma_log_get_total(void) { return cd_dma_log_total; }

int cd_dma_log_get_entry(uint32_t idx, int* lba, uint32_t* dest, uint32_t* size)
{
    const uint32_t total = cd_dma_log_total;
    const bool held = idx < total && (total <= 65536 || idx >= total - 65536);
    if (!held) {
        if (lba)
            *lba = -1;
        return 0;
    }
    const CdDmaEntry& e = cd_dma_log[idx & 0xFFFFu];
    if (lba)
        *lba = e.lba;
    if (dest)
        *dest = e.dest;
    if (size)
        *size = e.size;
    return 1;
}

}  // extern "C"
