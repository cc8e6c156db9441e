// The parity trace. Record s lives in slot s mod 131072 and carries s.
// The current thread control block is the word the BIOS's process block
// pointer (guest 0x108) points to; with a watched block configured, events
// of other threads are not recorded, but the current block is still kept
// for the store notes. A store overlaps a watched word when its bytes
// [addr, addr + width) meet the word's four, compared as physical
// addresses; every overlapping slot takes the writer's pc, cycle, frame
// and thread. Reaching the trigger target turns that event's kind into
// "trigger" and freezes the ring until a reset.
#include "parity_trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/trace_text.h"

extern "C" {
uint32_t g_parity_trace_armed;
}

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kPcbPointer = 0x108;
// A dump stops adding entries past this many characters of text.
constexpr size_t kDumpTextLimit = 12580864;

uint32_t s_frozen;
uint64_t s_seq, s_rseq;
ParityEntry s_ring[PARITY_RING_SIZE];
ParityEntry s_rring[PARITY_RING_SIZE];

uint32_t s_watched_tcb, s_trigger, s_epc_off = 0x88, s_state_off;
uint32_t s_watch_count;
uint32_t s_watch[PARITY_WATCH_MAX];
uint32_t s_wpc[PARITY_WATCH_MAX];
uint64_t s_wcycle[PARITY_WATCH_MAX];
uint32_t s_wframe[PARITY_WATCH_MAX];
uint32_t s_wtcb[PARITY_WATCH_MAX];
uint32_t s_last_current_tcb;

void clear_last_stores()
{
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

bool overlaps_word(uint32_t addr, uint32_t width, uint32_t word)
{
    const uint64_t a = addr & kPhysMask, w = word & kPhysMask;
    const uint64_t end = a + (width ? width : 1);
    return a < w + 4 && w < end;
}

void copy_last_store(ParityEntry& e, uint32_t i)
{
    e.watch_wpc[i] = s_wpc[i];
    e.watch_wcycle[i] = s_wcycle[i];
    e.watch_wframe[i] = s_wframe[i];
    e.watch_wtcb[i] = s_wtcb[i];
}

uint32_t get_rows(const ParityEntry* ring, uint64_t total, ParityEntry* out, uint32_t max_rows)
{
    if (!out || !max_rows)
        return 0;
    const uint64_t held = total < PARITY_RING_SIZE ? total : PARITY_RING_SIZE;
    const uint32_t n = (uint32_t)(held < max_rows ? held : max_rows);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = ring[(total - n + i) % PARITY_RING_SIZE];
    return n;
}

// A dispatch that the next fetched entry repeats (same kind, words and
// watched values) is folded into it.
bool folds_into(const ParityEntry& a, const ParityEntry& b)
{
    return a.kind == PARITY_KIND_DISPATCH && b.kind == a.kind && b.epc == a.epc && b.tcb_state == a.tcb_state &&
           std::memcmp(a.watch, b.watch, sizeof a.watch) == 0;
}

void put_entry(TraceText& t, const ParityEntry& e, uint32_t reps, bool first)
{
    trace_text_printf(&t,
                      "%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"cycle\":%" PRIu64
                      ",\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\",\"w\":[",
                      first ? "" : ",", e.seq, e.frame, e.cycle, reps, parity_kind_str(e.kind), e.current_tcb, e.pc,
                      e.ra, e.sp, e.epc, e.tcb_state, e.target);
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i)
        trace_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", e.watch[i]);
    trace_text_printf(&t, "],\"wwpc\":[");
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i)
        trace_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", e.watch_wpc[i]);
    trace_text_printf(&t, "],\"wwcy\":[");
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i)
        trace_text_printf(&t, "%s%" PRIu64, i ? "," : "", e.watch_wcycle[i]);
    trace_text_printf(&t, "],\"wwf\":[");
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i)
        trace_text_printf(&t, "%s%u", i ? "," : "", e.watch_wframe[i]);
    trace_text_printf(&t, "],\"wwt\":[");
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i)
        trace_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", e.watch_wtcb[i]);
    trace_text_printf(&t, "]}");
}

}  // namespace

extern "C" {

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger_target, uint32_t tcb_epc_off, uint32_t tcb_state_off,
                         const uint32_t* watch_addrs, uint32_t watch_count)
{
    s_watched_tcb = watched_tcb;
    s_trigger = trigger_target;
    s_epc_off = tcb_epc_off;
    s_state_off = tcb_state_off;
    s_watch_count = watch_addrs ? (watch_count > PARITY_WATCH_MAX ? PARITY_WATCH_MAX : watch_count) : 0;
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i)
        s_watch[i] = i < s_watch_count ? watch_addrs[i] : 0;
    clear_last_stores();
    s_rseq = 0;
}

void parity_trace_arm(int on) { g_parity_trace_armed = on ? 1u : 0u; }
int parity_trace_is_armed(void) { return g_parity_trace_armed != 0; }
int parity_trace_is_frozen(void) { return s_frozen != 0; }
uint64_t parity_trace_total(void) { return s_seq; }
uint64_t parity_trace_reads_total(void) { return s_rseq; }

void parity_trace_reset(void)
{
    s_seq = s_rseq = 0;
    s_frozen = 0;
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_rring, 0, sizeof s_rring);
    clear_last_stores();
    s_last_current_tcb = 0;
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityTraceRead read,
                         void* ctx)
{
    if (!g_parity_trace_armed || s_frozen || !read)
        return;
    const uint32_t pcb = read(ctx, kPcbPointer);
    const uint32_t cur = pcb ? read(ctx, pcb) : 0;
    s_last_current_tcb = cur;
    if (s_watched_tcb && cur != s_watched_tcb)
        return;
    ParityEntry& e = s_ring[s_seq % PARITY_RING_SIZE];
    e.seq = s_seq;
    e.frame = (uint32_t)s_frame_count;
    e.cycle = diag_guest_cycles();
    e.kind = kind;
    e.current_tcb = cur;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    e.target = target;
    e.epc = s_watched_tcb ? read(ctx, s_watched_tcb + s_epc_off) : 0;
    e.tcb_state = s_watched_tcb ? read(ctx, s_watched_tcb + s_state_off) : 0;
    for (uint32_t i = 0; i < PARITY_WATCH_MAX; ++i) {
        e.watch[i] = i < s_watch_count && s_watch[i] ? read(ctx, s_watch[i]) : 0;
        copy_last_store(e, i);
    }
    ++s_seq;
    if (s_trigger && target == s_trigger) {
        e.kind = PARITY_KIND_TRIGGER;
        s_frozen = 1;
    }
}

void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t writer_pc)
{
    if (!g_parity_trace_armed || s_frozen)
        return;
    for (uint32_t i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i] || !overlaps_word(addr, width, s_watch[i]))
            continue;
        s_wpc[i] = writer_pc;
        s_wcycle[i] = diag_guest_cycles();
        s_wframe[i] = (uint32_t)s_frame_count;
        s_wtcb[i] = s_last_current_tcb;
    }
}

void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t reader_pc)
{
    if (!g_parity_trace_armed || s_frozen)
        return;
    for (uint32_t i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i] || !overlaps_word(addr, 4, s_watch[i]))
            continue;
        ParityEntry& e = s_rring[s_rseq % PARITY_RING_SIZE];
        e = ParityEntry{};
        e.seq = s_rseq;
        e.frame = (uint32_t)s_frame_count;
        e.cycle = diag_guest_cycles();
        e.kind = PARITY_KIND_DISPATCH;
        e.pc = reader_pc;
        e.epc = addr;
        e.target = value;
        e.watch[i] = value;
        copy_last_store(e, i);
        ++s_rseq;
        return;
    }
}

uint32_t parity_trace_get(ParityEntry* out, uint32_t max_rows) { return get_rows(s_ring, s_seq, out, max_rows); }
uint32_t parity_trace_reads_get(ParityEntry* out, uint32_t max_rows) { return get_rows(s_rring, s_rseq, out, max_rows); }

const char* parity_kind_str(uint32_t kind)
{
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

long parity_trace_dump_json(char* out, size_t cap, uint32_t count, int transitions)
{
    count = count < 1 ? 1 : count > PARITY_RING_SIZE ? PARITY_RING_SIZE : count;
    ParityEntry* rows = static_cast<ParityEntry*>(std::malloc(sizeof(ParityEntry) * count));
    if (!rows)
        return -1;
    const uint32_t n = parity_trace_get(rows, count);
    TraceText t = trace_text_begin(out, cap);
    trace_text_printf(&t, "{\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                      s_seq, parity_trace_is_armed(), parity_trace_is_frozen(), n);
    uint32_t emitted = 0, reps = 1, i = 0;
    for (; i < n && t.len <= kDumpTextLimit; ++i) {
        if (transitions && i + 1 < n && folds_into(rows[i], rows[i + 1])) {
            ++reps;
            continue;
        }
        put_entry(t, rows[i], reps, emitted == 0);
        ++emitted;
        reps = 1;
    }
    // Stopped at the limit: the rest would give at least its last entry.
    trace_text_printf(&t, i < n ? "],\"emitted\":%u,\"truncated\":true}\n" : "],\"emitted\":%u}\n", emitted);
    std::free(rows);
    return (long)t.len;
}

}  // extern "C"
