// The threaded run of plain operations a run charges at once (run_plain),
// and its word-by-word form for precision tracking, which reports each
// word to the hooks as the word-by-word step does. Included by the run
// alone: its layout is part of the run's speed.
#pragma once

#include "interp_decoded.h"
#include "interp_tracked_op.h"

namespace {

// Runs n plain operations (plain_op holds for each) straight through,
// dispatching from one handler to the next. Aligned, so that its speed
// does not move with the size of the code laid out before it.
__attribute__((aligned(64))) void run_plain(const Decoded* __restrict p, uint32_t n, uint32_t* __restrict r)
{
    static const void* const k_handlers[] = {
        PLAIN_TABLE(h),
    };
    static_assert(sizeof k_handlers / sizeof k_handlers[0] == OP_ADDI + 1);
    const Decoded* const end = p + n;
#define NEXT                      \
    if (++p == end)               \
        return;                   \
    goto* k_handlers[p->op]
    goto* k_handlers[p->op];
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
h_bad:
    __builtin_unreachable();
}

// run_plain's words one at a time, each reported to the precision hooks
// with the operands it read, as the word-by-word step reports them (a
// write to r0 decoded as OP_NOP still reports its word).
__attribute__((noinline)) void run_plain_tracked(CPUState* cpu, const Decoded* p, uint32_t n, uint32_t* r)
{
    const Decoded* const end = p + n;
    if (pgxp::quick_ready()) {
        for (; p != end; ++p)
            run_op_tracked(cpu, *p, r);
        return;
    }
    for (; p != end; ++p) {
        uint32_t result, s1, s2;
        run_op_reported(*p, r, &result, &s1, &s2);
        psx_pgxp_alu_fast(cpu, p->word, result, s1, s2);
    }
}

}  // namespace
