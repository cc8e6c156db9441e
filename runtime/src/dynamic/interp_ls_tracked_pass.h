#pragma once
// A tracked looping stretch's passes by its memo as a program of steps
// (tracked_pass_run), for run_ls_tracked while the precision layer's inline
// rules may run. Private to the interpreter's runs.
#include "interp_decoded.h"

#pragma GCC visibility push(hidden)

namespace interp_blk {

// What the program reads and leaves: run_ls_tracked's state at a pass
// start by the memo with its passes fixed (the credits the memo's entry
// state throughout), and where the program stopped.
struct TrackedPassIo {
    // Read.
    CPUState* cpu;
    const Decoded* e0;
    uint32_t n, at;
    LsLoop* lb;
    const uint32_t* code_gen;
    uint64_t limit;
    uint32_t dcyc;       // a pass's move of the clock (the memo's)
    uint32_t turn_dc;    // a turn's
    uint32_t out_batch;  // the batch at a pass end (the memo's outcome)
    uint64_t margin;     // the entry batch, the memo's growth and the soft batch limit
    bool stores;
    // Read and left.
    uint64_t cyc, cyc0;
    uint32_t step0;
    uint32_t spage, fast_page;
    bool armed;
    const Decoded* last_load;
    uint32_t last_step0;
    // Left: the word stopped before (n: a pass ran whole, its end settled
    // with the clock at its end, and the turn is the caller's), and the
    // load held for that word (prt 0: none) with its value and the value before.
    uint32_t stop;
    uint32_t prt, pval, pold;
};

// Runs passes from the head while each word goes straight through and each
// turn is one run_ls_tracked would take by the memo, leaving everything as
// its word-by-word loop leaves it at the same word. False, with nothing
// run, for a stretch it has no program for.
bool tracked_pass_run(TrackedPassIo& io);

// How many turns, from the one at the end of the pass that started at
// cyc0, pass each of the turn's tests that rest on lb's counts and the
// clock alone (the maintenance count, the link's room, the poll window,
// the batch and soft limits), io as the program reads it: never more than
// pass in a row (fewer may be answered, 0 when the first fails).
uint32_t tracked_pass_turns_clear(const TrackedPassIo& io, const LsLoop& lb, uint64_t cyc0);

}  // namespace interp_blk

#pragma GCC visibility pop
