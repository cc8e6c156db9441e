#include "diagnostics/resident_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

void diag_resident_pages(void* p, size_t bytes)
{
    if (!bytes)
        return;
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    volatile unsigned char* c = static_cast<volatile unsigned char*>(p);
    // The kernel faults the whole pages in at once, without touching what
    // they hold; the pages it leaves out at either end, or all of them
    // where it cannot, are written back with what they hold.
    const uintptr_t lo = ((uintptr_t)p + page - 1) & ~(uintptr_t)(page - 1);
    const uintptr_t hi = ((uintptr_t)p + bytes) & ~(uintptr_t)(page - 1);
    if (hi > lo && madvise((void*)lo, hi - lo, MADV_POPULATE_WRITE) == 0) {
        c[0] = c[0];
        c[bytes - 1] = c[bytes - 1];
        return;
    }
    for (size_t i = 0; i < bytes; i += page)
        c[i] = c[i];
    c[bytes - 1] = c[bytes - 1];
}
