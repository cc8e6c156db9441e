// Shadow trace of guest loads and stores. A recording run (owner 1) keeps at
// most 65536 accesses with the values the bus gave; a replay (owner 2) then
// serves its reads from the trace instead of the bus and compares its writes
// with the recorded ones. Only the first mismatch is kept: a read at another
// address returns 0 and consumes nothing, a write of another address, size
// or direction consumes nothing, a write of another value still advances.
// The replay is complete when it matched, consumed every entry and never
// asked past the end.
#include "ls_shadow.h"

namespace {

constexpr int kTraceCap = 65536;

using LsOp = LsTraceOp;

LsOp s_trace[kTraceCap];
int s_trace_n;
int s_trace_idx;
int s_owner;  // 0 none, 1 recording, 2 replaying
int s_overflow, s_unreplayable, s_saw_exception, s_replay_done;
int s_mismatch, s_m_kind, s_m_idx = -1;
uint32_t s_m_addr, s_m_exp, s_m_act;

void mismatch(int kind, uint32_t addr, uint32_t exp, uint32_t act)
{
    if (s_mismatch)
        return;
    s_mismatch = 1;
    s_m_kind = kind;
    s_m_idx = s_trace_idx;
    s_m_addr = addr;
    s_m_exp = exp;
    s_m_act = act;
}

void append(int write, int size, uint32_t addr, uint32_t val)
{
    if (s_trace_n >= kTraceCap) {
        s_overflow = 1;
        return;
    }
    s_trace[s_trace_n++] = {(uint8_t)write, (uint8_t)size, addr, val};
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val)
{
    if (g_ls_mode == 1) {
        append(0, size, addr, real_val);
        return real_val;
    }
    if (g_ls_mode != 2)
        return real_val;
    if (s_trace_idx >= s_trace_n) {
        s_replay_done = 1;
        return 0;
    }
    const LsOp& e = s_trace[s_trace_idx];
    if (!e.is_write && e.size == size && e.addr == addr) {
        ++s_trace_idx;
        return e.val;
    }
    mismatch(1, addr, addr, e.addr);
    return 0;
}

void ls_write_hook(uint32_t addr, int size, uint32_t val)
{
    if (g_ls_mode == 1) {
        append(1, size, addr, val);
        return;
    }
    if (g_ls_mode != 2)
        return;
    if (s_trace_idx >= s_trace_n) {
        s_replay_done = 1;
        return;
    }
    const LsOp& e = s_trace[s_trace_idx];
    if (e.is_write && e.size == size && e.addr == addr) {
        if (e.val != val)
            mismatch(3, addr, val, e.val);
        ++s_trace_idx;
        return;
    }
    mismatch(2, addr, addr, e.addr);
}

void ls_shadow_record_unreplayable(void)
{
    if (g_ls_mode == 1)
        s_unreplayable = 1;
}

void ls_shadow_note_exception(void)
{
    if (s_owner == 1)
        s_saw_exception = 1;
}

int ls_shadow_record_begin(void)
{
    if (s_owner || g_ls_mode || g_ls_replay_active)
        return 0;
    s_trace_n = s_trace_idx = 0;
    s_overflow = s_unreplayable = s_mismatch = s_m_kind = s_replay_done = s_saw_exception = 0;
    s_owner = 1;
    g_ls_mode = 1;
    return 1;
}

int ls_shadow_record_end(uint32_t* ops, int* saw_exception)
{
    if (s_owner != 1)
        return 0;
    g_ls_mode = 0;
    s_owner = 0;
    if (ops)
        *ops = (uint32_t)s_trace_n;
    if (saw_exception)
        *saw_exception = s_saw_exception;
    return !s_overflow && !s_unreplayable;
}

int ls_shadow_replay_begin(void)
{
    if (s_owner || g_ls_mode || g_ls_replay_active || s_overflow || s_unreplayable)
        return 0;
    s_trace_idx = 0;
    s_mismatch = s_m_kind = s_replay_done = 0;
    s_m_idx = -1;
    s_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return 1;
}

int ls_shadow_replay_end(uint32_t* ops, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual)
{
    if (s_owner != 2)
        return 0;
    const int complete = !s_mismatch && !s_replay_done && s_trace_idx == s_trace_n;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_owner = 0;
    if (ops)
        *ops = (uint32_t)s_trace_idx;
    if (kind)
        *kind = s_m_kind;
    if (pc)
        *pc = 0;
    if (addr)
        *addr = s_m_addr;
    if (expected)
        *expected = s_m_exp;
    if (actual)
        *actual = s_m_act;
    return complete;
}

void ls_shadow_abort(void)
{
    if (s_owner) {
        g_ls_mode = 0;
        g_ls_replay_active = 0;
    }
    s_owner = 0;
    s_saw_exception = 0;
}

int ls_shadow_busy(void) { return s_owner || g_ls_mode || g_ls_replay_active; }

int ls_shadow_trace_copy(LsTraceOp* out, int max, int from)
{
    int n = 0;
    for (int k = from < 0 ? 0 : from; out && k < s_trace_n && n < max; ++k)
        out[n++] = s_trace[k];
    return n;
}

int ls_shadow_mismatch_index(void) { return s_mismatch ? s_m_idx : -1; }

void ls_suppress_begin(void) { ++g_ls_suppress_record; }

void ls_suppress_end(void)
{
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

}  // extern "C"
