#pragma once
// Diagnostic rings live in zeroed static storage, whose pages the system
// hands out only when first written. A ring that fills over minutes would
// make the process grow all that time; its owner commits the pages once
// at start instead, so a long run holds its size from the first frames.
#include <cstddef>

// Makes each page of [p, p + bytes) resident without changing what it
// holds: in one call to the kernel where it can (a page fault each costs
// several times as much before main), else by writing each page back.
void diag_resident_pages(void* p, size_t bytes);
