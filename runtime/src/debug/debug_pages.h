#pragma once
// Large debugger blocks in 2 MiB pages, made present beside the guest.
#include <cstddef>

extern "C" {
// A zeroed block of bytes aligned to 2 MiB, in 2 MiB pages where the
// system backs them so; null when it cannot be mapped (the caller takes
// its own fallback). Kept for the process.
void* debug_pages_alloc(size_t bytes);
// Makes [at, at + bytes) present, the bytes left as they are, while
// another thread may be writing them: a locked OR of zero into each 4 KiB
// page faults it in through the page's own fault path, which (past a
// block's first fault) holds nothing a thread that maps or unmaps other
// memory waits for, as asking the kernel to fill a range would: it holds
// the process's memory map meanwhile.
void debug_pages_populate(void* at, size_t bytes);
// The same on a few helper threads of their own, the block's front first
// (a part no helper can be had for is left to fault on use).
void debug_pages_populate_async(void* at, size_t bytes);
// The same by `helpers` threads.
void debug_pages_populate_async_n(void* at, size_t bytes, unsigned helpers);
}
