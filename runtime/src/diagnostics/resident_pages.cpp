#include "diagnostics/resident_pages.h"

#include <unistd.h>

void diag_resident_pages(void* p, size_t bytes)
{
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    volatile unsigned char* c = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < bytes; i += page)
        c[i] = c[i];
    if (bytes)
        c[bytes - 1] = c[bytes - 1];
}
