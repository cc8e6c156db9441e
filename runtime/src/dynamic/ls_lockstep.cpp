// Lockstep windows. The function window arms for one native entry at a
// time, inside its frames and only while nothing has diverged; the native
// unit then runs the call twice, interpreted and recorded, then natively
// against the recording, and hands the outcome here. The first divergence
// is kept with up to 48 traced accesses around it; later calls are no
// longer checked. No translated blocks exist, so the block window only
// keeps its frames and its record stays empty.
#include "ls_lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "host/host_json_cut.h"
#include "ls_shadow.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"

extern "C" volatile uint32_t g_psx_debug_block_interest;
int g_ls_func_idle = 1;
volatile uint32_t g_psx_debug_block_interest;

namespace {

constexpr int kTraceCopy = 48;

struct DivRecord {
    int found;
    const char* kind;
    uint32_t frame, where, pc, addr, exp, act;
    int reg;
    LsTraceOp trace[kTraceCopy];
    int trace_n, div_idx;
};

uint32_t s_ls_frame_lo, s_ls_frame_hi;
int s_ls_record_only;
uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
int s_lsf_record_only, s_lsf_active, s_lsf_recording, s_lsf_saw_irq;

// ls_func_idle's answer, kept where its inputs change.
void lsf_idle_refresh() { g_ls_func_idle = s_lsf_frame_hi == 0 && !s_lsf_active; }
uint32_t s_lsf_entry, s_lsf_frame;

DivRecord s_block{0, "none", 0, 0, 0, 0, 0, 0, -1, {}, 0, -1};
uint64_t s_blocks_checked;
DivRecord s_func{0, "none", 0, 0, 0, 0, 0, 0, -1, {}, 0, -1};
uint64_t s_segments_checked, s_skipped_irq, s_skipped_overflow, s_skipped_unhandled, s_skipped_conflict,
    s_skipped_disabled;
uint32_t s_trace_ops, s_replay_ops, s_steps;

void interest_refresh()
{
    const bool on = s_ls_frame_hi != 0 || s_lsf_active;
    if (on)
        g_psx_debug_block_interest = g_psx_debug_block_interest | PSX_DEBUG_BLOCK_LOCKSTEP;
    else
        g_psx_debug_block_interest = g_psx_debug_block_interest & ~(uint32_t)PSX_DEBUG_BLOCK_LOCKSTEP;
}

// Formatted text into buf that never passes its end.
struct Out {
    char* buf;
    int cap, len;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= cap - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, (size_t)(cap - len), fmt, ap);
        va_end(ap);
        if (n > 0)
            len = len + n < cap ? len + n : cap - 1;
    }
};

// The copied entries and the closing brackets, while they fit: each entry
// only while the text is shorter than the buffer less 48.
void put_trace(Out& o, const DivRecord& r)
{
    o.put("\"div_idx\":%d,\"trace\":[", r.div_idx);
    for (int k = 0; k < r.trace_n && o.len < o.cap - 48; ++k) {
        const LsTraceOp& e = r.trace[k];
        o.put("%s\"%c%d:%08X=%08X\"", k ? "," : "", e.is_write ? 'W' : 'R', e.size, e.addr, e.val);
    }
    o.put("]}");
}

}  // namespace

extern "C" {

void ls_set_window(uint32_t lo, uint32_t hi)
{
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
    interest_refresh();
}

void ls_set_record_only(int on) { s_ls_record_only = on; }

void ls_func_set_window(uint32_t lo, uint32_t hi)
{
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
    lsf_idle_refresh();
}

void ls_func_set_record_only(int on) { s_lsf_record_only = on; }
int ls_func_record_only(void) { return s_lsf_record_only; }

void ls_func_enter(uint32_t entry_pc, const CPUState* cpu)
{
    if (s_lsf_frame_hi == 0 || s_func.found || !cpu)
        return;
    if (ls_shadow_busy() || s_lsf_active) {
        ++s_skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_skipped_irq;
        return;
    }
    const uint32_t frame = (uint32_t)s_frame_count;
    if (frame < s_lsf_frame_lo || frame > s_lsf_frame_hi) {
        ++s_skipped_disabled;
        return;
    }
    const uint32_t phys = entry_pc & 0x1FFFFFFFu;
    if (phys <= 0xFFFFu || phys >= g_psx_ram_size)
        return;
    s_lsf_active = 1;
    s_lsf_entry = entry_pc;
    s_lsf_frame = frame;
    s_lsf_recording = 0;
    s_lsf_saw_irq = 0;
    lsf_idle_refresh();
    interest_refresh();
}

int ls_func_armed_for(uint32_t entry_pc) { return s_lsf_active && !s_lsf_recording && entry_pc == s_lsf_entry; }

void ls_func_note_outcome(const LsFuncOutcome* o)
{
    if (!o || !s_lsf_active)
        return;
    s_lsf_recording = 1;
    // An interrupt anywhere in the armed call, recorded or not, leaves the
    // two runs nothing to agree on.
    if (o->saw_exception || s_lsf_saw_irq) {
        ++s_skipped_irq;
        return;
    }
    if (!o->recorded) {
        ++s_skipped_overflow;
        return;
    }
    s_trace_ops = o->trace_ops;
    s_replay_ops = o->replay_ops;
    s_steps = o->steps;
    // The accesses around the divergence, or the first ones of a clean run.
    const int from = o->div_idx > kTraceCopy / 2 ? o->div_idx - kTraceCopy / 2 : 0;
    s_func.trace_n = ls_shadow_trace_copy(s_func.trace, kTraceCopy, from);
    s_func.div_idx = o->div_idx >= 0 ? o->div_idx - from : -1;
    if (!o->kind) {
        if (o->replayed)
            ++s_segments_checked;
        return;
    }
    s_func.found = 1;
    s_func.kind = o->kind;
    s_func.frame = s_lsf_frame;
    s_func.where = s_lsf_entry;
    s_func.pc = o->pc;
    s_func.addr = o->addr;
    s_func.exp = o->interp;
    s_func.act = o->native;
    s_func.reg = o->reg;
}

void ls_func_exit(uint32_t entry_pc, const CPUState*, int)
{
    if (!s_lsf_active)
        return;
    s_lsf_active = 0;
    g_ls_mode = 0;
    lsf_idle_refresh();
    interest_refresh();
    if (entry_pc != s_lsf_entry)
        ++s_skipped_conflict;
    else if (!s_lsf_recording)
        ++s_skipped_unhandled;
}

void ls_func_disarm(void) { ls_func_exit(s_lsf_entry, nullptr, 0); }

void ls_note_exception_entry(void)
{
    if (s_lsf_active)
        s_lsf_saw_irq = 1;
    ls_shadow_note_exception();
}

int ls_get_diverge_json(char* buf, int buflen)
{
    if (!buf || buflen <= 0)
        return 0;
    Out o{buf, buflen, 0};
    buf[0] = 0;
    const DivRecord& r = s_block;
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],",
          r.found, r.kind, r.frame, r.where, r.pc, r.addr, r.exp, r.act, r.reg, (unsigned long long)s_blocks_checked,
          s_ls_frame_lo, s_ls_frame_hi);
    put_trace(o, r);
    return (int)host_json_close_cut(buf, (size_t)buflen, (size_t)o.len);
}

int ls_get_func_json(char* buf, int buflen)
{
    if (!buf || buflen <= 0)
        return 0;
    Out o{buf, buflen, 0};
    buf[0] = 0;
    const DivRecord& r = s_func;
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,",
          r.found, r.kind, r.frame, r.where, r.pc, r.addr, r.exp, r.act, r.reg,
          (unsigned long long)s_segments_checked, (unsigned long long)s_skipped_irq,
          (unsigned long long)s_skipped_overflow, (unsigned long long)s_skipped_unhandled,
          (unsigned long long)s_skipped_conflict, (unsigned long long)s_skipped_disabled, s_lsf_frame_lo,
          s_lsf_frame_hi, s_trace_ops, s_replay_ops, s_steps);
    put_trace(o, r);
    return (int)host_json_close_cut(buf, (size_t)buflen, (size_t)o.len);
}

void ls_lockstep_reset_for_tests(void)
{
    s_ls_frame_lo = s_ls_frame_hi = s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_ls_record_only = s_lsf_record_only = s_lsf_active = s_lsf_recording = s_lsf_saw_irq = 0;
    s_lsf_entry = s_lsf_frame = 0;
    lsf_idle_refresh();
    s_block = DivRecord{0, "none", 0, 0, 0, 0, 0, 0, -1, {}, 0, -1};
    s_func = s_block;
    s_blocks_checked = s_segments_checked = s_skipped_irq = s_skipped_overflow = s_skipped_unhandled =
        s_skipped_conflict = s_skipped_disabled = 0;
    s_trace_ops = s_replay_ops = s_steps = 0;
    interest_refresh();
}

}  // extern "C"
