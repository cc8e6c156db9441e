#pragma once
// Zeroing large state at reset without touching pages that are still zero:
// memory the program never wrote reads as zero but has no page behind it
// yet, and writing zeros would allocate every page for nothing.
#include <stddef.h>

// Leaves [p, p + n) all zero bytes; only the pages holding a non-zero byte
// are written. Pages of the program's zero-initialised storage that were
// never given memory are not even read (the kernel's page map says so).
void host_zero_fill(void* p, size_t n);

// Gives [p, p + n) its pages in one call before the range is written whole:
// a page fault each is several times dearer. Nothing is written; on a
// kernel without MADV_POPULATE_WRITE it does nothing.
void host_prefault_write(void* p, size_t n);

// memcpy for a large copy that is not read again soon (a snapshot): the
// destination is written with streaming stores, which neither read it in
// first nor push the caller's working set out of the cache. Same bytes as
// memcpy; the ranges must not overlap.
void host_copy_uncached(void* dst, const void* src, size_t n);
