#pragma once
// Diagnostic rings live in zeroed static storage, whose pages the system
// hands out only when first written. A ring that fills over minutes would
// make the process grow all that time; its owner commits the pages once
// at start instead, so a long run holds its size from the first frames.
// Committing tens of MiB costs milliseconds, so the start only notes the
// ranges and a thread of its own commits them while the program starts.
#include <cstddef>

// Makes each page of [p, p + bytes) resident without changing what it
// holds. Before diag_resident_pages_commit the range is noted; after it,
// committed at once on the calling thread (the range's owner).
void diag_resident_pages(void* p, size_t bytes);
// Commits the noted ranges on a thread of its own (once; later calls do
// nothing). A program that never calls it faults the pages in as it writes.
// The thread waits for diag_resident_pages_start_done, or 100 ms: filling
// the pages holds the process's memory map, which start-up's own mappings
// would wait for.
void diag_resident_pages_commit(void);
// Start-up has shown its first frame; the commit may go ahead.
void diag_resident_pages_start_done(void);
// 1 once the commit thread has committed every noted range.
int diag_resident_pages_committed(void);
