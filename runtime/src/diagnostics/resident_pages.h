#pragma once
// Diagnostic rings live in zeroed static storage, whose pages the system
// hands out only when first written. A ring that fills over minutes would
// make the process grow all that time; its owner commits the pages once
// at start instead, so a long run holds its size from the first frames.
#include <cstddef>

// Writes each page of [p, p + bytes) back with what it holds, so every page
// is resident and nothing changes.
void diag_resident_pages(void* p, size_t bytes);
