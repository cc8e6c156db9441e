// DMA channel 2 in linked-list mode: the operations handed to the list
// walk, the native submission that gathers a whole list at once and hands
// it to the GPU node by node, the CPU hold while an asynchronous list runs,
// host-drawn ranges that cost no guest time, and the statistics.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "machine/data_shards.h"
#include "diagnostics/diag_stamps.h"
#include "bus_cpu_hold.h"
#include "dma_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_dma_port.h"
#include "gpu/gpu_timeline.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"
#include "machine/psx_mod_arena.h"
#include "psx_translated.h"

using namespace dma_internal;

namespace {

constexpr uint32_t kHoldNodeLimit = 0x80000;
constexpr uint32_t kFirstCapacity = 1024;

struct NativeGpuNode {
    uint32_t address;  // resolved
    uint32_t header;
    uint32_t offset;  // first payload word in s_native_words
};

DMAHostDrawRange s_host_draw[2];
const uint8_t* s_host_draw_view[2];
uint64_t s_host_draw_nodes, s_host_draw_words;

NativeGpuNode* s_native_nodes;
uint32_t s_native_node_capacity;
uint32_t* s_native_words;
uint32_t s_native_word_capacity;

DMAGpuOtStats gpu_ot_stats;
uint64_t gpu_ot_start_cycle;
uint32_t gpu_ot_polls_this_walk;
DMAGpuNativeStats s_native_stats;
DMAGpuHoldStats s_hold_stats;
DMAGpuHoldEntry s_hold_ring[DMA_GPU_HOLD_RING];

inline uint64_t host_now_us()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline bool host_draw_on()
{
    return s_host_draw[0].bytes >= 4 || s_host_draw[1].bytes >= 4;
}

inline bool in_range(const DMAHostDrawRange& r, uint32_t a)
{
    return r.bytes >= 4 && r.start <= a && a - r.start <= r.bytes - 4;
}

// Words of one command the host may draw in place of the guest, 0 for any
// other command: environment commands and polygons.
uint32_t host_command_words(uint32_t op)
{
    if (op >= 0xE1 && op <= 0xE6)
        return 1;
    if (op < 0x20 || op > 0x3F)
        return 0;
    const bool quad = op & 0x08;
    uint32_t n = (op & 0x10) ? (quad ? 8 : 6) : (quad ? 5 : 4);
    if (op & 0x04)
        n += quad ? 4 : 3;
    return n;
}

bool host_node(const DMAHostDrawRange* ranges, uint32_t a, uint32_t n, const uint32_t* payload)
{
    for (int slot = 0; slot < 2; ++slot) {
        const DMAHostDrawRange& r = ranges[slot];
        if (!in_range(r, a) || (uint64_t)(a - r.start) + 4ull * (n + 1) > r.bytes)
            continue;
        for (uint32_t i = 0; i < n;) {
            const uint32_t len = host_command_words(payload[i] >> 24);
            if (len == 0 || len > n - i)
                return false;
            i += len;
        }
        return true;
    }
    return false;
}

// ---- the walk's operations ----

// Words that lie whole in RAM below its mirrors read as they stand, each
// address resolving to itself, while nothing watches or redirects a read.
const uint8_t* ram_words(uint32_t address, uint32_t words)
{
    const uint64_t end = (uint64_t)address + 4ull * words;
    if (!words || (address & 3) || end > g_psx_ram_size || end - 1 > g_psx_ram_mask || host_draw_on() || g_ls_mode ||
        g_ds_recording || g_ram_read_watch_active)
        return nullptr;
    return memory_get_ram_ptr() + address;
}

uint32_t gpu_ll_resolve_address(void*, uint32_t address) { return psx_mod_gpu_dma_resolve_inline(address); }

uint32_t gpu_ll_read_word(void*, uint32_t address)
{
    if (const uint8_t* v = ram_words(address, 1)) {
        ++g_psx_memory_width_stats.helper_access[0][0][2];  // as psx_read_word counts a RAM word
        return le32(v);
    }
    for (int slot = 0; slot < 2; ++slot)
        if (s_host_draw_view[slot] && in_range(s_host_draw[slot], address))
            return le32(s_host_draw_view[slot] + (address - s_host_draw[slot].start));
    return psx_read_word(address);
}

void gpu_ll_observe_header(void*, uint32_t addr, uint32_t header) { gpu_ws_validate_linked_list_header(addr, header); }

int gpu_ll_begin_node(void*, uint32_t addr, uint32_t num_words)
{
    gpu_ws_validate_linked_list_node(addr, num_words);
    port->gpu_set_gp0_linked_list_node(addr, num_words);
    return 1;
}

void gpu_ll_emit_word(void*, uint32_t address, uint32_t word)
{
    port->gpu_set_gp0_source(address);
    port->gpu_write_gp0(word);
}

uint64_t walk_cycles()
{
    const uint64_t now = psx_get_cycle_count();
    return now > gpu_ot_start_cycle ? now - gpu_ot_start_cycle : 0;
}

void note_walk_stats(uint64_t cycles)
{
    DMAGpuOtStats& s = gpu_ot_stats;
    s.nodes_last = gpu_linked_list.nodes_processed;
    s.words_last = gpu_linked_list.total_words;
    s.cycles_last = cycles;
    if (s.nodes_last > s.nodes_max)
        s.nodes_max = s.nodes_last;
    if (s.words_last > s.words_max)
        s.words_max = s.words_last;
    if (cycles > s.cycles_max)
        s.cycles_max = cycles;
}

// The walk waits before a node while the GPU is far behind; the whole-list
// path stops at the same node.
uint32_t gpu_ll_wait_cycles(void*) { return gpu_backlog_wait(); }

void gpu_ll_complete(void*, int hit_limit)
{
    ++gpu_ot_stats.completes;
    note_walk_stats(walk_cycles());
    gpu_timeline_note(5, gpu_linked_list.nodes_processed, gpu_linked_list.total_words);
    channels[2].madr = hit_limit ? gpu_linked_list.current_addr : DMA_GPU_LL_END;
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

// ---- looping lists ----
// A list that comes back to a node repeats what it did the time before,
// as long as nothing can tell the passes apart: its words are plain RAM
// read as they stand (nothing watches or redirects a read) and the GPU
// waits for a command and takes the payload as no-ops. Such passes are
// counted, not walked. The widescreen layer's checks of a node give the
// same answer each time its words are the same, so each node meets them
// once per run of passes.
constexpr uint32_t kLoopNodes = 8;  // the longest loop looked for

int s_plain_list_walk;  // tests: every pass walked
uint64_t s_loop_passes;  // passes counted, walked or gathered

struct ListLoop {
    uint32_t nodes;  // nodes of one pass
    uint32_t words;  // headers and payload words of one pass: its cycles
    uint32_t empty;  // empty nodes of one pass
    uint32_t addr[kLoopNodes];
    uint32_t header[kLoopNodes];
    uint32_t count[kLoopNodes];
    uint32_t at[kLoopNodes];  // first payload word in s_loop_words
};
uint32_t s_loop_words[kLoopNodes * 255];

bool loop_counting_on()
{
    return !s_plain_list_walk && port->gpu_gp0_words_repeat_free && port->gpu_gp0_count_repeats;
}

// The loop of nodes from head back to head, read straight from RAM; false
// when the list does not come back to head within kLoopNodes nodes or
// leaves plain RAM.
bool find_loop(uint32_t head, ListLoop* loop)
{
    loop->nodes = loop->words = loop->empty = 0;
    uint32_t a = head, used = 0;
    for (uint32_t i = 0; i < kLoopNodes; ++i) {
        const uint8_t* h = ram_words(a, 1);
        if (!h)
            return false;
        const uint32_t header = le32(h), n = header >> 24;
        const uint8_t* p = n ? ram_words(a + 4, n) : nullptr;
        if (n && !p)
            return false;
        for (uint32_t k = 0; k < n; ++k)
            s_loop_words[used + k] = le32(p + 4 * k);
        loop->addr[i] = a;
        loop->header[i] = header;
        loop->count[i] = n;
        loop->at[i] = used;
        used += n;
        loop->nodes = i + 1;
        loop->words += n + 1;
        loop->empty += n == 0;
        if ((header & DMA_GPU_LL_END) == DMA_GPU_LL_END)
            return false;
        a = psx_mod_gpu_dma_resolve_inline(header & DMA_GPU_LL_END);
        if (a == head)
            return true;
    }
    return false;
}

bool loop_repeat_free(const ListLoop& l)
{
    for (uint32_t i = 0; i < l.nodes; ++i)
        if (!port->gpu_gp0_words_repeat_free(s_loop_words + l.at[i], l.count[i]))
            return false;
    return true;
}

// What `passes` (at least 1) passes of the walk over the loop from its
// head leave behind: the walk at the head again, as the last node left it.
void count_walk_passes(const ListLoop& l, uint32_t passes)
{
    for (uint32_t i = 0; i < l.nodes; ++i) {
        gpu_ws_validate_linked_list_header(l.addr[i], l.header[i]);
        gpu_ws_validate_linked_list_node(l.addr[i], l.count[i]);
    }
    DMAGPULinkedList& s = gpu_linked_list;
    s_loop_passes += passes;
    s.nodes_processed += passes * l.nodes;
    s.total_words += passes * l.words;
    s.empty_rank += passes * l.empty;  // from 0xFFFFFFFF the first empty node makes 0
    g_psx_memory_width_stats.helper_access[0][0][2] += (uint64_t)passes * l.words;  // the walk's RAM reads
    for (uint32_t i = 0; i < l.nodes; ++i)
        port->gpu_gp0_count_repeats(s_loop_words + l.at[i], l.count[i], l.addr[i] + 4 * l.count[i],
                                    l.count[i] == 0, passes);
    const uint32_t last = l.nodes - 1;
    s.emit_node = 1;
    s.word_count = s.payload_index = l.count[last];
    s.next_addr = l.header[last] & DMA_GPU_LL_END;
    s.current_addr = l.addr[0];
    s.cycles_remaining = 1;
}

// Steps the walk by cycles, counting the whole passes of a loop it is at
// the head of.
void walk_list(uint32_t cycles)
{
    DMAGPULinkedList& s = gpu_linked_list;
    if (!loop_counting_on() || !s.active || s.cycles_remaining != 1) {
        dma_gpu_ll_advance(&s, cycles, &gpu_ll_ops, nullptr);
        return;
    }
    // A walk in the middle of a node finishes it first.
    if (s.phase == DMA_GPU_LL_PHASE_PAYLOAD && s.payload_index < s.word_count &&
        s.word_count - s.payload_index < cycles) {
        const uint32_t rest = s.word_count - s.payload_index;
        dma_gpu_ll_advance(&s, rest, &gpu_ll_ops, nullptr);
        cycles -= rest;
    }
    ListLoop loop;
    if (s.active && s.phase == DMA_GPU_LL_PHASE_HEADER && s.cycles_remaining == 1 &&
        find_loop(s.current_addr, &loop) && cycles >= loop.words && loop_repeat_free(loop) && !gpu_backlog_wait()) {
        const uint32_t passes = cycles / loop.words;
        count_walk_passes(loop, passes);
        cycles -= passes * loop.words;
    }
    dma_gpu_ll_advance(&s, cycles, &gpu_ll_ops, nullptr);
}

// ---- native submission ----

template <typename T>
bool grow(T** buf, uint32_t* cap, uint64_t need)
{
    if (need <= *cap)
        return true;
    uint64_t c = *cap ? *cap : kFirstCapacity;
    while (c < need)
        c *= 2;
    if (c > 0xFFFFFFFFu || c > SIZE_MAX / sizeof(T))
        return false;
    void* p = std::realloc(*buf, (size_t)c * sizeof(T));
    if (!p)
        return false;
    *buf = static_cast<T*>(p);
    *cap = (uint32_t)c;
    return true;
}

uint32_t native_list_read(uint32_t address)
{
    if (address > 0x7FFFFFu)
        if (const uint8_t* v = psx_mod_gpu_dma_read_view(address, 4))
            return le32(v);
    return le32(memory_get_ram_ptr() + (psx_ram_canonical_offset(address) & ~3u));
}

void record_gpu_hold(uint64_t cyc0, uint64_t host0, uint32_t words0, uint32_t steps)
{
    const uint64_t us = host_now_us() - host0;
    const uint64_t held = psx_get_cycle_count() - cyc0;
    DMAGpuHoldStats& s = s_hold_stats;
    DMAGpuHoldEntry& e = s_hold_ring[s.count & (DMA_GPU_HOLD_RING - 1)];
    e.seq = s.count;
    e.cycle = cyc0;
    e.held_cycles = (uint32_t)held;
    e.words = gpu_linked_list.total_words - words0;
    e.steps = steps;
    e.host_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)us;
    e.frame = (uint32_t)s_frame_count;
    e.kick_pc = g_debug_last_store_pc;
    e.madr = channels[2].madr;
    e.in_exception = (uint8_t)(psx_get_in_exception() != 0);
    e.still_active = gpu_linked_list.active;
    ++s.count;
    s.held_cycles += e.held_cycles;
    s.host_us += e.host_us;
    s.words += e.words;
    s.steps += steps;
    if (e.in_exception) {
        ++s.exc_count;
        s.exc_held_cycles += e.held_cycles;
        s.exc_host_us += e.host_us;
    }
}

void note_list_start(uint32_t head, uint64_t cycle)
{
    gpu_timeline_note(4, head, 0);
    note_event(kEvSched, 2, channels[2].chcr);
    ++gpu_ot_stats.starts;
    gpu_ot_start_cycle = cycle;
    gpu_ot_polls_this_walk = 0;
}

// What gathered nodes [from, to) add up to.
struct Tally {
    uint32_t words = 0, charge = 0, host_words = 0, host_nodes = 0, empty = 0;
};

Tally tally_nodes(uint32_t from, uint32_t to)
{
    Tally t;
    for (uint32_t k = from; k < to; ++k) {
        const NativeGpuNode& nd = s_native_nodes[k];
        const uint32_t c = nd.header >> 24;
        t.words += c;
        t.empty += c == 0;
        if (host_node(s_host_draw, nd.address, c, s_native_words + nd.offset)) {
            t.host_words += c + 1;
            ++t.host_nodes;
        } else {
            t.charge += c + 1;
        }
    }
    return t;
}

int submit_native_gpu_linked_list()
{
    if (gpu_linked_list.active || !bus_cpu_may_hold()) {
        ++s_native_stats.fallbacks;
        return 0;
    }
    const bool observed = g_ls_mode || g_ds_recording || g_ram_read_watch_active;
    auto read = [observed](uint32_t a) { return observed ? gpu_ll_read_word(nullptr, a) : native_list_read(a); };

    const uint64_t cyc0 = psx_get_cycle_count(), host0 = host_now_us();
    const uint32_t head = psx_mod_gpu_dma_resolve_address(channels[2].madr);
    gpu_ws_native_list_begin();

    uint32_t nodes = 0, words = 0, charge = 0, host_nodes = 0, host_words = 0;
    uint32_t empty_rank = 0xFFFFFFFFu, last = head, last_header = 0, addr = head;
    bool limit = false;
    // A loop found: nodes from loop_from to stored repeat loop_passes whole
    // times and loop_part nodes more.
    constexpr uint32_t kNoLoop = 0xFFFFFFFFu;
    uint32_t loop_from = kNoLoop, stored = 0, loop_passes = 0, loop_part = 0;
    for (;;) {
        if (nodes == kListNodeLimit) {
            limit = true;
            break;
        }
        const uint32_t a = psx_mod_gpu_dma_resolve_inline(addr);
        const uint32_t header = read(a);
        const uint32_t n = header >> 24;
        if (!grow(&s_native_nodes, &s_native_node_capacity, (uint64_t)nodes + 1) ||
            !grow(&s_native_words, &s_native_word_capacity, (uint64_t)words + n + 1))
            psx_fatal_halt("Native GPU submission allocation failed");
        s_native_nodes[nodes] = {a, header, words};
        uint32_t* payload = s_native_words + words;
        if (const uint8_t* v = n ? ram_words(a + 4, n) : nullptr) {
            for (uint32_t i = 0; i < n; ++i)
                payload[i] = le32(v + 4 * i);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                payload[i] = read(psx_mod_gpu_dma_resolve_inline(a + 4 + 4 * i));
        }
        gpu_ws_native_list_node(a, header, payload);
        if (host_node(s_host_draw, a, n, payload)) {
            host_words += n + 1;
            ++host_nodes;
        } else {
            charge += n + 1;
        }
        if (n == 0)
            empty_rank = empty_rank == 0xFFFFFFFFu ? 0 : empty_rank + 1;
        words += n;
        ++nodes;
        last = a;
        last_header = header;
        if ((header & DMA_GPU_LL_END) == DMA_GPU_LL_END)
            break;
        addr = header & DMA_GPU_LL_END;  // resolved where the loop reads it
        // Back at a node just gathered: the rest up to the limit repeats
        // that loop, read from the same unchanged memory.
        if (!observed && loop_counting_on() && nodes < kListNodeLimit) {
            const uint32_t next = psx_mod_gpu_dma_resolve_inline(addr);
            for (uint32_t j = nodes, back = 0; j-- > 0 && back < kLoopNodes; ++back)
                if (s_native_nodes[j].address == next) {
                    loop_from = j;
                    break;
                }
            if (loop_from != kNoLoop) {
                const uint32_t len = nodes - loop_from, more = kListNodeLimit - nodes;
                const Tally pass = tally_nodes(loop_from, nodes);
                for (uint32_t k = 0; k < more; ++k) {
                    const NativeGpuNode& nd = s_native_nodes[loop_from + k % len];
                    gpu_ws_native_list_node(nd.address, nd.header, s_native_words + nd.offset);
                }
                const uint32_t passes = more / len, part = more % len;
                const Tally rest = tally_nodes(loop_from, loop_from + part);
                words += passes * pass.words + rest.words;
                charge += passes * pass.charge + rest.charge;
                host_words += passes * pass.host_words + rest.host_words;
                host_nodes += passes * pass.host_nodes + rest.host_nodes;
                empty_rank += passes * pass.empty + rest.empty;
                const NativeGpuNode& end = s_native_nodes[loop_from + (more - 1) % len];
                last = end.address;
                last_header = end.header;
                addr = last_header & DMA_GPU_LL_END;
                stored = nodes;
                nodes = kListNodeLimit;
                loop_passes = passes;
                loop_part = part;
                limit = true;
                break;
            }
        }
    }

    gpu_ws_native_list_end();
    gpu_ws_begin_linked_list();
    dma_gpu_ll_start(&gpu_linked_list, head, kListNodeLimit);
    note_list_start(head, cyc0);
    // Nodes go to the GPU in walk order: those gathered, then round the loop
    // from loop_from. Where the GPU falls too far behind to take the next,
    // the walk stops there and goes on asynchronously.
    const uint32_t len = loop_from == kNoLoop ? 0 : stored - loop_from;
    auto gathered = [&](uint32_t i) { return loop_from == kNoLoop || i < stored ? i : loop_from + (i - stored) % len; };
    uint32_t taken = 0;
    bool stalled = false;
    auto submit = [&](uint32_t i) {
        if (stalled || (stalled = gpu_backlog_wait() != 0))
            return;
        const NativeGpuNode& nd = s_native_nodes[gathered(i)];
        port->gpu_submit_gp0_node(nd.address, nd.header >> 24, s_native_words + nd.offset);
        taken = i + 1;
    };
    if (loop_from == kNoLoop) {
        for (uint32_t i = 0; i < nodes && !stalled; ++i)
            submit(i);
    } else {
        for (uint32_t i = 0; i < stored && !stalled; ++i)
            submit(i);
        bool repeat_free = true;
        for (uint32_t k = loop_from; k < stored && repeat_free; ++k)
            repeat_free = port->gpu_gp0_words_repeat_free(s_native_words + s_native_nodes[k].offset,
                                                          s_native_nodes[k].header >> 24) != 0;
        const uint32_t looped = loop_passes * len;
        if (repeat_free && !stalled) {
            // Passes that draw nothing leave the GPU as far behind as it was.
            if (looped && !(stalled = gpu_backlog_wait() != 0)) {
                s_loop_passes += loop_passes;
                for (uint32_t k = loop_from; k < stored; ++k) {
                    const uint32_t c = s_native_nodes[k].header >> 24;
                    port->gpu_gp0_count_repeats(s_native_words + s_native_nodes[k].offset, c,
                                                psx_mod_gpu_dma_resolve_inline(s_native_nodes[k].address + 4 * c),
                                                c == 0, loop_passes);
                }
                taken = stored + looped;
            }
        } else if (!stalled) {
            for (uint32_t i = stored; i < stored + looped && !stalled; ++i)
                submit(i);
        }
        for (uint32_t i = stored + looped; i < stored + looped + loop_part && !stalled; ++i)
            submit(i);
    }
    if (stalled) {
        // What the walk took, in walk order.
        Tally t = tally_nodes(0, taken < stored || loop_from == kNoLoop ? taken : stored);
        if (loop_from != kNoLoop && taken > stored) {
            const uint32_t q = taken - stored;
            const Tally pass = tally_nodes(loop_from, stored), rest = tally_nodes(loop_from, loop_from + q % len);
            t.words += q / len * pass.words + rest.words;
            t.charge += q / len * pass.charge + rest.charge;
            t.host_words += q / len * pass.host_words + rest.host_words;
            t.host_nodes += q / len * pass.host_nodes + rest.host_nodes;
            t.empty += q / len * pass.empty + rest.empty;
        }
        words = t.words;
        charge = t.charge;
        host_words = t.host_words;
        host_nodes = t.host_nodes;
        empty_rank = 0xFFFFFFFFu + t.empty;
        nodes = taken;
        last_header = taken ? s_native_nodes[gathered(taken - 1)].header : 0;
        limit = false;
    }

    DMAGPULinkedList& l = gpu_linked_list;
    l.active = 0;
    l.phase = DMA_GPU_LL_PHASE_IDLE;
    l.cycles_remaining = 0;
    l.current_addr = stalled ? s_native_nodes[gathered(taken)].address : limit ? psx_mod_gpu_dma_resolve_inline(addr) : last;
    l.next_addr = last_header & DMA_GPU_LL_END;
    l.word_count = l.payload_index = last_header >> 24;
    l.nodes_processed = nodes;
    l.total_words = words + nodes;
    l.empty_rank = empty_rank;
    l.hit_limit = limit ? 1 : 0;
    l.emit_node = 1;

    s_host_draw_nodes += host_nodes;
    s_host_draw_words += host_words;
    ++s_native_stats.lists;
    s_native_stats.nodes += nodes;
    s_native_stats.words += l.total_words;
    (observed ? s_native_stats.observed_words : s_native_stats.direct_words) += l.total_words;

    bus_hold_cpu(charge);  // the list's guest time
    ++s_native_stats.service_requests;

    if (limit || stalled) {
        // A list this long is a loop: the console walks it for ever and the
        // channel never completes. One the GPU fell behind on waits for it.
        // Either walks on from the first node not gathered or not taken.
        l.active = 1;
        l.phase = DMA_GPU_LL_PHASE_HEADER;
        l.cycles_remaining = 1;
        channels[2].madr = l.current_addr;
    } else {
        gpu_ll_complete(nullptr, 0);
    }
    record_gpu_hold(cyc0, host0, 0, charge ? 1 : 0);
    return 1;
}

// ---- asynchronous walk ----

void start_async_gpu_linked_list()
{
    if (gpu_linked_list.active) {
        ++gpu_ot_stats.starts_dropped;
        return;
    }
    const uint32_t start = psx_mod_gpu_dma_resolve_address(channels[2].madr);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(start);
    dma_gpu_ll_start(&gpu_linked_list, start, kListNodeLimit);
    note_list_start(start, psx_get_cycle_count());
}

// Consumes the current node at no guest cost when it is host drawing.
int dma_host_draw_drain(DMAGPULinkedList* s, const DMAHostDrawRange* ranges, const DMAGPULinkedListOps* ops,
                        void* user)
{
    if (!s->active || s->phase < DMA_GPU_LL_PHASE_HEADER || s->phase > DMA_GPU_LL_PHASE_PAYLOAD || !ops->read_word)
        return 0;
    auto resolve = [&](uint32_t a) { return ops->resolve_address ? ops->resolve_address(user, a) : a; };
    const uint32_t a = resolve(s->current_addr);
    const uint32_t n = s->phase == DMA_GPU_LL_PHASE_HEADER ? ops->read_word(user, a) >> 24 : s->word_count;
    if (s->phase != DMA_GPU_LL_PHASE_HEADER && s->payload_index >= n)
        return 0;
    uint32_t payload[255] = {};
    for (uint32_t i = 0; i < n; ++i)
        payload[i] = ops->read_word(user, resolve(a + 4 + 4 * i));
    if (!host_node(ranges, a, n, payload))
        return 0;
    dma_gpu_ll_advance(s, s->phase == DMA_GPU_LL_PHASE_HEADER ? n + 1 : n - s->payload_index, ops, user);
    return 1;
}

// A list waiting for the GPU lets the CPU run: the wait may be long.
inline bool list_running()
{
    return gpu_linked_list.active && !gpu_linked_list.hit_limit && gpu_linked_list.phase != DMA_GPU_LL_PHASE_WAIT &&
           (channels[2].chcr & kChcrStart) &&
           channel_enabled(2) && gpu_linked_list.nodes_processed < kHoldNodeLimit;
}

// Past the node limit a running list is endless.
inline void note_endless()
{
    if (gpu_linked_list.active && gpu_linked_list.nodes_processed >= kListNodeLimit)
        gpu_linked_list.hit_limit = 1;
}

void hold_cpu_for_gpu_linked_list()
{
    if (!bus_cpu_may_hold())
        return;
    const uint64_t cyc0 = psx_get_cycle_count(), host0 = host_now_us();
    const uint32_t words0 = gpu_linked_list.total_words;
    ++psx_hr_gpu_hold_depth;
    uint32_t steps = 0;
    while (list_running()) {
        const uint32_t before = gpu_linked_list.total_words;
        if (host_draw_on() && dma_host_draw_drain(&gpu_linked_list, s_host_draw, &gpu_ll_ops, nullptr)) {
            ++s_host_draw_nodes;
            s_host_draw_words += gpu_linked_list.total_words - before;
            continue;
        }
        psx_advance_cycles(dma_gpu_ll_cycles_to_event(&gpu_linked_list));
        psx_devices_service_to_now_cause(PSX_HR_REQUEST_GPU_HOLD);
        ++steps;
        if (gpu_linked_list.active && gpu_linked_list.total_words == before)
            break;  // the walk made no progress: let the guest run
    }
    if (psx_hr_gpu_hold_depth > 0)
        --psx_hr_gpu_hold_depth;
    record_gpu_hold(cyc0, host0, words0, steps);
}

}  // namespace

namespace dma_internal {

const DMAGPULinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                        gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete,
                                        gpu_ll_wait_cycles};

void gpu_list_start(void)
{
    if (submit_native_gpu_linked_list())
        return;
    start_async_gpu_linked_list();
    while (g_psx_render_pass_active && gpu_linked_list.active && !gpu_linked_list.hit_limit) {
        dma_gpu_ll_advance(&gpu_linked_list, kListNodeLimit, &gpu_ll_ops, nullptr);
        note_endless();
    }
    hold_cpu_for_gpu_linked_list();
}

void gpu_list_advance(uint32_t cycles)
{
    walk_list(cycles);
    note_endless();
}

bool gpu_list_runs_round_loop(void)
{
    const DMAGPULinkedList& s = gpu_linked_list;
    if (!s.active || !s.hit_limit || !port->gpu_gp0_words_repeat_free || s.cycles_remaining != 1 || !s.emit_node ||
        (s.phase != DMA_GPU_LL_PHASE_HEADER && s.phase != DMA_GPU_LL_PHASE_PAYLOAD))
        return false;
    ListLoop l;
    if (!find_loop(s.current_addr, &l) || !loop_repeat_free(l))
        return false;
    // Mid-node the walk goes on with the header it read: the loop must start with it.
    return s.phase == DMA_GPU_LL_PHASE_HEADER ||
           (l.count[0] == s.word_count && (l.header[0] & DMA_GPU_LL_END) == s.next_addr);
}

void gpu_list_advance_steps(uint32_t cycles, uint32_t times)
{
    // The walk of their sum is the walk of each in turn.
    walk_list(cycles * times);
    note_endless();
}

void gpu_list_cancel(void)
{
    const uint64_t cycles = walk_cycles();
    note_walk_stats(cycles);
    DMAGpuOtCancel& c = gpu_ot_stats.cancel_ring[gpu_ot_stats.cancel_ring_count & 7];
    c = {g_debug_last_store_pc,
         channels[2].chcr,
         gpu_linked_list.nodes_processed,
         gpu_linked_list.total_words,
         cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles,
         gpu_ot_polls_this_walk};
    ++gpu_ot_stats.cancel_ring_count;
    ++gpu_ot_stats.cancels;
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&gpu_linked_list);
}

void gpu_list_reset(void)
{
    std::free(s_native_nodes);
    std::free(s_native_words);
    s_native_nodes = nullptr;
    s_native_words = nullptr;
    s_native_node_capacity = s_native_word_capacity = 0;
    for (int i = 0; i < 2; ++i) {
        s_host_draw[i] = DMAHostDrawRange{};
        s_host_draw_view[i] = nullptr;
    }
}

void gpu_list_note_chcr_read(void)
{
    ++gpu_ot_stats.chcr_reads_total;
    if (gpu_linked_list.active) {
        ++gpu_ot_stats.chcr_reads_in_walk;
        ++gpu_ot_polls_this_walk;
    }
}

}  // namespace dma_internal

extern "C" {

int psx_mod_set_host_gpu_draw_range(uint32_t slot, uint32_t start, uint32_t bytes)
{
    if (slot > 1 || start > 0xBFFFFFFFu || (hooks.host_output_scope && hooks.host_output_scope()))
        return 0;
    const uint8_t* view = nullptr;
    if (bytes) {
        if ((start & 3) || (bytes & 3) || !psx_mod_gpu_dma_memory_contains(start, bytes))
            return 0;
        view = psx_mod_gpu_dma_read_view(start, bytes);
        if (!view)
            return 0;
    }
    s_host_draw[slot] = {start & 0x00FFFFFFu, bytes};
    s_host_draw_view[slot] = view;
    return 1;
}

void dma_debug_get_gpu_ot_stats(DMAGpuOtStats* out)
{
    if (!out)
        return;
    *out = gpu_ot_stats;
    out->initiator_pc = s_dma_ch_initiator_pc[2];
    out->active = gpu_linked_list.active;
}

void dma_debug_get_gpu_native(DMAGpuNativeStats* out)
{
    if (out)
        *out = s_native_stats;
}

void dma_debug_get_gpu_hold(DMAGpuHoldStats* out_stats, const DMAGpuHoldEntry** out_ring)
{
    if (out_stats)
        *out_stats = s_hold_stats;
    if (out_ring)
        *out_ring = s_hold_ring;
}

void dma_debug_host_draw(uint64_t* nodes, uint64_t* words)
{
    if (nodes)
        *nodes = s_host_draw_nodes;
    if (words)
        *words = s_host_draw_words;
}

const DMAGPULinkedList* dma_debug_gpu_linked_list(void) { return &gpu_linked_list; }

void dma_set_plain_list_walk(int on) { s_plain_list_walk = on ? 1 : 0; }

uint64_t dma_debug_gpu_loop_passes(void) { return s_loop_passes; }

}  // extern "C"
