// Restore, thread, saved-register and probe traces.
//
// The interrupt code's escapes and resumptions and the scheduler's thread
// events are recorded while the server listens, each into a ring of 65536
// with the guest registers of the moment. Nothing in this system produces
// saved-register snapshots or probe records, so those two rings stay
// empty: their commands answer with total 0 and empty lists. The
// guest-thread context ring is the scheduler's own.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "host/host_appendf.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_threads.h"
#include "psx_memory.h"
#include "debug_ring_seq.h"
#include "debug_server_freeze_sections.h"

namespace {

// The capacity has to stay a power of two, because a record's slot is its number masked with kCap
// - 1. Record 65536 masks to 0 and so replaces record 0.
constexpr uint32_t kCap = 65536;

// One restore event with the guest state at that moment. The seq field holds the record's running
// number, which lets a reader tell which record a reused slot now holds.
struct RestoreTraceEntry {
    uint64_t seq;
    uint32_t kind, jmp_val, target_pc, cpu_pc, func, last_store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1,
        sr, epc, istat, imask, frame;
    uint8_t in_exception, pad[3];
};
// One scheduler event. The two TCB addresses are what the caller reported, while the two states
// and current_tcb_ptr are read from guest memory when the event is logged, so a reader can compare
// both views.
struct ThreadTraceEntry {
    uint64_t seq;
    uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_tcb_ptr, target_pc, func,
        last_store_pc, ra, sp, a[4], s[4], sr, epc, istat, imask, frame;
    uint8_t in_exception, pad[3];
};

RestoreTraceEntry s_restore_trace[kCap];
// The number the next record will get, which is also the count since the last clear. It runs on
// past kCap and is masked only when a slot is addressed. The thread ring's counter works the same
// way.
uint64_t s_restore_trace_seq;
ThreadTraceEntry s_thread_trace[kCap];
uint64_t s_thread_trace_seq;
// Both log functions test this flag first and return at once while it is 0, so an idle server pays
// for one check per event.
int s_record_on;

uint32_t peek32(uint32_t a)
{
    // The value starts at 0, so an address the peek cannot fill reads as 0. The TCB helpers below
    // take 0 to mean that nothing is there.
    uint32_t v = 0;
    psx_peek_word(a, &v);
    return v;
}

// Without a CPU state every register reads as 0, so an event can still be logged. The index itself
// is not checked and must be a valid register number.
uint32_t reg(const CPUState* c, int r) { return c ? c->gpr[r] : 0; }

// The guest's thread bookkeeping read without the bus (a recording shadow
// must not see these reads): the status word of a TCB inside the table the
// BIOS keeps at 0x110/0x114 (0 for any other address), and the current TCB
// its process block at 0x108 names.
uint32_t guest_tcb_state(uint32_t tcb)
{
    // The subtraction is unsigned, so one comparison covers both ends of the table. With a base of
    // 0x1000 and a size of 0x300, a tcb of 0xFFC gives an offset of 0xFFFFFFFC, which is not below
    // 0x300 and fails.
    const uint32_t base = peek32(0x110), size = peek32(0x114), off = tcb - base;
    // The remainder test accepts only the start of a TCB, since an address inside one would return
    // some other field as its status. A zero base or size means no table has been set up, and the
    // answer is 0.
    return base && size && off < size && off % PSX_TCB_SIZE == 0 ? peek32(tcb + PSX_TCB_STATUS) : 0;
}

uint32_t guest_current_tcb()
{
    // There are two steps of indirection: 0x108 holds the process block's address, and that
    // block's first word is the current TCB. A null block yields 0 instead of the word at address
    // 0.
    const uint32_t pcb = peek32(0x108);
    return pcb ? peek32(pcb) : 0;
}

void restore_record(std::string& s, const RestoreTraceEntry& e, bool first)
{
    // Both restore commands print entries through here, so their lists have the same shape. The
    // caller says which entry is first, because only the later ones get a leading comma.
    host_appendf(s,
            "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
            "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            first ? "" : ",", (unsigned long long)e.seq, e.kind, restore_kind_name(e.kind), e.jmp_val, e.target_pc,
            e.cpu_pc, e.func, e.last_store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1,
            e.sr, e.epc, e.istat, e.imask, e.frame, (unsigned)e.in_exception);
}

uint64_t auto_arg(const char* json, const char* key, bool* given, uint64_t def)
{
    // Base 0 lets a client write 0x80001000 or plain decimal, and a leading 0 means octal. The
    // given flag separates a missing key from an explicit 0, so 0 can itself be used as a filter
    // value.
    char t[32];
    *given = json_get_str(json, key, t, sizeof t) != nullptr;
    return *given ? std::strtoull(t, nullptr, 0) : def;
}

}  // namespace

extern "C" {

// Switching off only stops new records. What the rings already hold stays readable until it is
// cleared or overwritten.
void debug_threads_set_recording(int on) { s_record_on = on; }

// Takes its registers from debug_cpu_ptr, as the caller passes no CPU state. The sequence is read
// here and written back as n + 1 without a lock, so events must come from one thread at a time, or
// two of them would take the same number and slot.
void debug_server_log_restore_event(int kind, uint32_t target_pc, int jmp_val)
{
    if (!s_record_on)
        return;
    const CPUState* c = debug_cpu_ptr;
    const uint64_t n = s_restore_trace_seq;
    RestoreTraceEntry e{};
    e.seq = n;
    e.kind = (uint32_t)kind;
    e.jmp_val = (uint32_t)jmp_val;
    e.target_pc = target_pc;
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    e.cpu_pc = c ? c->pc : 0;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    // The indices follow the MIPS numbering: 31 is ra, 29 is sp, 2 and 3 are v0 and v1, 4 to 7 are
    // a0 to a3, and 16 and 17 are s0 and s1.
    e.ra = reg(c, 31);
    e.sp = reg(c, 29);
    e.v0 = reg(c, 2);
    e.v1 = reg(c, 3);
    e.a0 = reg(c, 4);
    e.a1 = reg(c, 5);
    e.a2 = reg(c, 6);
    e.a3 = reg(c, 7);
    e.s0 = reg(c, 16);
    e.s1 = reg(c, 17);
    // On this CPU, coprocessor 0 register 12 is the status register and 14 is the exception return
    // address.
    e.sr = c ? c->cop0[12] : 0;
    e.epc = c ? c->cop0[14] : 0;
    e.istat = i_stat;
    e.imask = i_mask;
    e.frame = (uint32_t)s_frame_count;
    // The entry goes in before the counter moves, so a reader that sees the new count finds the
    // record already there. Record 65537, for example, lands in slot 1.
    ring_seq_publish<uint64_t>(&s_restore_trace[n & (kCap - 1)], e);
    ring_seq_set(&s_restore_trace_seq, n + 1);
}

// Unlike the restore logger, this one gets the CPU state from its caller. A null state is accepted
// and gives zero registers, while the TCB words are still read from guest memory.
void debug_server_log_thread_event(int kind, CPUState* c, uint32_t current_tcb, uint32_t target_tcb, uint32_t target_pc)
{
    if (!s_record_on)
        return;
    const uint64_t n = s_thread_trace_seq;
    ThreadTraceEntry e{};
    e.seq = n;
    e.kind = (uint32_t)kind;
    e.current_tcb = current_tcb;
    e.target_tcb = target_tcb;
    // The guest's own view of both threads: the status word of each TCB
    // (0 for an address outside the TCB table) and the current-TCB pointer.
    e.current_state = guest_tcb_state(current_tcb);
    e.target_state = guest_tcb_state(target_tcb);
    // This is the guest's own pointer, which can differ from the current_tcb argument if the event
    // falls in the middle of a switch.
    e.current_tcb_ptr = guest_current_tcb();
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    e.target_pc = target_pc;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.ra = reg(c, 31);
    e.sp = reg(c, 29);
    // One loop fills both groups: registers 4 to 7 are the arguments a0 to a3, and 16 to 19 are
    // the saved registers s0 to s3.
    for (int i = 0; i < 4; ++i) {
        e.a[i] = reg(c, 4 + i);
        e.s[i] = reg(c, 16 + i);
    }
    e.sr = c ? c->cop0[12] : 0;
    e.epc = c ? c->cop0[14] : 0;
    e.istat = i_stat;
    e.imask = i_mask;
    e.frame = (uint32_t)s_frame_count;
    ring_seq_publish<uint64_t>(&s_thread_trace[n & (kCap - 1)], e);
    ring_seq_set(&s_thread_trace_seq, n + 1);
}

// Sends the newest count entries, oldest of them first. Total counts everything logged since the
// last clear, and available is the part still in the ring.
void cmd_restore_trace(int id, const char* json)
{
    const uint64_t total = s_restore_trace_seq, available = total < kCap ? total : kCap;
    int count = json_get_int(json, "count", 200);
    // A negative count becomes 0 and gives an empty list, and a large one is cut to what the ring
    // still holds. This keeps total - n below from wrapping.
    uint64_t n = count < 0 ? 0 : (uint64_t)count;
    n = n > available ? available : n;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)available);
    // With a total of 70000 and a count of 200 this walks records 69800 to 69999, the first of
    // them in slot 4264.
    for (uint64_t q = total - n; q < total; ++q)
        restore_record(s, s_restore_trace[q & (kCap - 1)], q == total - n);
    s += "]}";
    debug_server_send_line(s.c_str());
}

void cmd_restore_trace_window(int id, const char* json)
{
    const int bs = json_get_int(json, "byte_seq", -1);
    if (bs < 0) {
        send_err(id, "missing byte_seq");
        return;
    }
    int before = json_get_int(json, "before", 8), after = json_get_int(json, "after", 16);
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    // The lower end stops at 0 instead of wrapping. The upper end is added as unsigned, where the
    // sum of two non-negative ints still fits. A byte_seq of 100 with the defaults gives 92 to
    // 116, both ends included.
    const uint32_t lo = bs > before ? (uint32_t)(bs - before) : 0, hi = (uint32_t)bs + (uint32_t)after;
    const uint64_t total = s_restore_trace_seq, available = total < kCap ? total : kCap;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
            (unsigned long long)total, (unsigned long long)available, bs);
    int emitted = 0;
    // The whole ring is scanned from its oldest record. The size is tested before each entry, so
    // the text may end slightly above the limit, but it is still closed as complete JSON.
    for (uint64_t q = total - available; q < total && s.size() <= 0x3FFE00; ++q) {
        const RestoreTraceEntry& e = s_restore_trace[q & (kCap - 1)];
        if (e.byte_seq < lo || e.byte_seq > hi)
            continue;
        restore_record(s, e, emitted == 0);
        ++emitted;
    }
    host_appendf(s, "],\"emitted\":%d}", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_restore_trace_clear(int id, const char*)
{
    // The count drops to 0 before the entries are wiped, so a reader that takes the count
    // afterwards does not go on to entries being erased. Numbering then starts again from 0.
    ring_seq_set(&s_restore_trace_seq, 0);
    std::memset(s_restore_trace, 0, sizeof s_restore_trace);
    send_ok(id);
}

// The start depends on the arguments: seq_lo wins, then any filter starts at the oldest record,
// and otherwise the newest count entries are taken. The newest argument only changes the direction
// of the walk.
void cmd_thread_trace(int id, const char* json)
{
    const uint64_t total = s_thread_trace_seq, available = total < kCap ? total : kCap, oldest = total - available;
    int c = json_get_int(json, "count", 200);
    uint64_t count = c < 0 ? 0 : (uint64_t)c;
    // At most 2048 entries go into one reply, which bounds its size. A client that wants more can
    // page with seq_lo.
    count = count > 2048 ? 2048 : count;
    count = count > available ? available : count;
    bool g_flo, g_fhi, g_kind, g_cur, g_tgt, g_tcb, g_seq;
    const uint64_t flo = auto_arg(json, "frame_lo", &g_flo, 0), fhi = auto_arg(json, "frame_hi", &g_fhi, 0xFFFFFFFFu);
    const uint64_t kind = auto_arg(json, "kind", &g_kind, 0), cur = auto_arg(json, "current_tcb", &g_cur, 0);
    const uint64_t tgt = auto_arg(json, "target_tcb", &g_tgt, 0), tcb = auto_arg(json, "tcb", &g_tcb, 0);
    const uint64_t seq_lo = auto_arg(json, "seq_lo", &g_seq, 0);
    // The frame bounds count as a filter only when they differ from their defaults, so an explicit
    // frame_lo of 0 changes nothing. The other keys count as soon as they are given, even with the
    // value 0.
    const bool filter = g_kind || g_cur || g_tgt || g_tcb || flo != 0 || fhi != 0xFFFFFFFFu;
    const bool newest = json_get_int(json, "newest", 0) != 0;
    uint64_t start = total - count;
    if (g_seq) {
        // Clamped to the records still held. With a total of 70000 the oldest is 4464, so a seq_lo
        // of 100 starts at 4464, and one of 80000 starts at 70000 and returns nothing.
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        if (start + count > total)
            count = total - start;
    } else if (filter) {
        // A filtered request looks through the whole ring, so count limits the matches and not the
        // entries examined. Starting at total - count would miss older matches.
        start = oldest;
    }
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)available);
    uint64_t emitted = 0;
    auto visit = [&](uint64_t q) {
        const ThreadTraceEntry& e = s_thread_trace[q & (kCap - 1)];
        // The tcb key matches a thread on either side of the event, while current_tcb and
        // target_tcb each test one side. All the conditions given must hold together.
        if (filter && ((e.frame < flo || e.frame > fhi) || (g_kind && e.kind != kind) || (g_cur && e.current_tcb != cur) ||
                       (g_tgt && e.target_tcb != tgt) || (g_tcb && e.current_tcb != tcb && e.target_tcb != tcb)))
            return;
        host_appendf(s,
                "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\","
                "\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
                "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                emitted ? "," : "", (unsigned long long)e.seq, e.kind, thread_kind_name(e.kind), e.current_tcb,
                e.target_tcb, e.current_state, e.target_state, e.current_tcb_ptr, e.target_pc, e.func, e.last_store_pc, e.ra, e.sp, e.a[0], e.a[1], e.a[2], e.a[3], e.s[0],
                e.s[1], e.s[2], e.s[3], e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exception);
        ++emitted;
    };
    if (newest) {
        // In this direction start is the lower limit. The counter stays one above the record
        // visited, because an unsigned counter that had to reach record 0 itself would wrap
        // around.
        const uint64_t stop = start > oldest ? start : oldest;
        for (uint64_t q = total; q > stop && emitted < count; --q)
            visit(q - 1);
    } else {
        // Going upwards, a filtered request without seq_lo returns its oldest matches first and
        // stops at count. The newest argument gives the latest ones instead.
        for (uint64_t q = start; q < total && emitted < count; ++q)
            visit(q);
    }
    // The oldest number still held tells a paging client whether records after its last seq_lo
    // have been overwritten.
    host_appendf(s, "],\"emitted\":%d,\"oldest_seq\":%llu}", (int)emitted, (unsigned long long)oldest);
    debug_server_send_line(s.c_str());
}

void cmd_thread_trace_clear(int id, const char*)
{
    ring_seq_set(&s_thread_trace_seq, 0);
    std::memset(s_thread_trace, 0, sizeof s_thread_trace);
    send_ok(id);
}

void cmd_thread_ctx_ring(int id, const char* json)
{
    // This ring belongs to the scheduler and has 256 slots, hence the mask of 255 below in place
    // of kCap - 1. The commands here only read it, and none of them clears it.
    const uint64_t total = g_thread_ctx_ring_seq, available = total < 256 ? total : 256;
    int c = json_get_int(json, "count", 64);
    uint64_t n = c < 0 ? 0 : (uint64_t)c;
    n = n > available ? available : n;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)available);
    for (uint64_t q = total - n; q < total; ++q) {
        const ThreadCtxRingEntry& e = g_thread_ctx_ring[q & 255];
        host_appendf(s,
                "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                q > total - n ? "," : "", e.seq, e.frame, e.op ? "restore" : "save", e.tcb, e.resume_pc, e.gpr_29,
                e.gpr_31, e.cop0_sr, e.cop0_epc);
    }
    s += "]}\n";
    debug_server_send_line(s.c_str());
}

void cmd_sreg_trace_dump(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_sreg_trace_find(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}

void cmd_sreg_trace_clear(int id, const char*) { send_ok(id); }

void cmd_probe_trace(int id, const char*)
{
    // The reply goes out in two sends that together form one JSON object: this one opens the
    // entries list and the next closes it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

void cmd_probe_clear(int id, const char*) { send_ok(id); }

// The numbers are those passed to debug_server_log_thread_event, so a new kind needs a case here.
// Without one the entry is still printed with its number and the name "unknown". The strings are
// literals and must not be freed.
const char* thread_kind_name(uint32_t kind)
{
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    case 34: return "syscall3_in_exc_switch";
    default: return "unknown";
    }
}

// The same lookup for the kinds passed to debug_server_log_restore_event.
const char* restore_kind_name(uint32_t kind)
{
    switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}

// Writes up to max_count records to an open file as a JSON array and leaves the file open. It
// prints straight to the file without building a string, and shows fewer registers than the
// command does. A null file writes nothing, not even an empty array.
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    const uint64_t total = ring_seq_count(&s_thread_trace_seq);
    uint64_t k;
    ring_seq_window(total, kCap, max_count, &k);
    std::fputc('[', f);
    // A flag decides the comma, not the value of k, because the first record may be skipped and
    // the array would then begin with a comma.
    for (bool first = true; k < total; ++k) {
        ThreadTraceEntry e;
        // Works on a copy taken under the expected number k, where the commands read the slot in
        // place. A record that cannot be read under that number is left out.
        if (!ring_seq_read<uint64_t>(&s_thread_trace[k & (kCap - 1)], k, &e))
            continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                     "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                     "\"frame\":%u,\"in_exc\":%u}",
                     first ? "" : ",", (unsigned long long)e.seq, e.kind, thread_kind_name(e.kind), e.current_tcb,
                     e.target_tcb, e.current_state, e.target_state, e.target_pc, e.func, e.last_store_pc, e.ra, e.sp,
                     e.a[0], e.a[1], e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exception);
        first = false;
    }
    std::fputc(']', f);
}

// The restore ring's counterpart, with the same handling of a null file, skipped records and
// commas. It leaves out v0 to s1, which the command prints.
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    const uint64_t total = ring_seq_count(&s_restore_trace_seq);
    uint64_t k;
    ring_seq_window(total, kCap, max_count, &k);
    std::fputc('[', f);
    for (bool first = true; k < total; ++k) {
        RestoreTraceEntry e;
        if (!ring_seq_read<uint64_t>(&s_restore_trace[k & (kCap - 1)], k, &e))
            continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                     first ? "" : ",", (unsigned long long)e.seq, e.kind, restore_kind_name(e.kind), e.jmp_val,
                     e.target_pc, e.cpu_pc, e.func, e.last_store_pc, e.byte_seq, e.ra, e.sp, e.sr, e.epc, e.istat,
                     e.imask, e.frame, e.in_exception);
        first = false;
    }
    std::fputc(']', f);
}
}
