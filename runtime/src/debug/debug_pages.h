#pragma once
// Large debugger blocks, made present beside the guest in 4 KiB pages (a
// fresh 2 MiB page costs its first toucher milliseconds under a
// hypervisor), a few stretches ahead of the writer for those written a
// little at a time.
#include <cstddef>

extern "C" {
// A zeroed block of bytes aligned to 2 MiB, in 4 KiB pages; null when it
// cannot be mapped (the caller takes its own fallback). Kept for the
// process.
void* debug_pages_alloc_small(size_t bytes);
// Makes [at, at + bytes) present, the bytes left as they are, while
// another thread may be writing them: a locked OR of zero into each 4 KiB
// page faults it in through the page's own fault path, which (past a
// block's first fault) holds nothing a thread that maps or unmaps other
// memory waits for, as asking the kernel to fill a range would: it holds
// the process's memory map meanwhile.
void debug_pages_populate(void* at, size_t bytes);
// The same by a few of the helper threads kept for every block, the
// block's front first (a part no helper can be had for is left to fault
// on use; one asked for while every helper is busy waits for one).
void debug_pages_populate_async(void* at, size_t bytes);
// The same split among `helpers` of them.
void debug_pages_populate_async_n(void* at, size_t bytes, unsigned helpers);
}

// A block written from front to back and round again, in 4 KiB pages
// (debug_pages_alloc_small), made present a few stretches ahead of its
// writer once start() is called, by a helper a stretch: what of a
// large ring its records never reach is never touched, and the writer
// meets no first-touch fault (under a hypervisor one costs it some 20 us,
// a fresh 2 MiB page milliseconds). The writer tells each offset it writes
// (wrote); `at` is the stretch it went to last, `asked` the stretches
// asked for (bit i: stretch i). One thread.
struct DebugPagesAhead {
    // A helper thread a stretch: a stretch far longer than its start.
    static constexpr size_t kStretch = 1u << 20;
    static constexpr unsigned kLead = 2;  // stretches asked past the writer's
    char* base = nullptr;
    unsigned lead = kLead;  // for a writer that may go a stretch on faster than a helper makes one present
    size_t bytes = 0;  // up to 1024 stretches
    bool on = false;
    size_t at = 0;
    unsigned long long asked[16] = {};

    void wrote(size_t off)
    {
        const size_t i = off / kStretch;
        if (__builtin_expect(i != at, 0))
            entered(i);
    }
    void entered(size_t i);
    // From the writer's stretch on (none without a block).
    void start();
};
