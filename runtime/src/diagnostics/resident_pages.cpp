#include "diagnostics/resident_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

struct Range {
    void* p;
    size_t bytes;
};

// Filled by static constructors before main: constant-initialised, so it
// is ready before any of them runs.
constexpr int kMaxNoted = 32;
Range s_noted[kMaxNoted];
int s_noted_count;
std::atomic<int> s_committing{0};
std::atomic<int> s_committed{0};
// Never destroyed: the commit thread may still wait on them at exit.
std::mutex& s_start_m = *new std::mutex;
std::condition_variable& s_start_cv = *new std::condition_variable;
bool s_start_done;

// The kernel faults the whole pages in at once without touching what they
// hold, so it may run while the rings are written. Only the owner's own
// thread may write the part pages at either end back (or every page, on a
// kernel without it): from the commit thread that would race the ring.
void commit_now(void* p, size_t bytes, bool owner)
{
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    volatile unsigned char* c = static_cast<volatile unsigned char*>(p);
    const uintptr_t lo = ((uintptr_t)p + page - 1) & ~(uintptr_t)(page - 1);
    const uintptr_t hi = ((uintptr_t)p + bytes) & ~(uintptr_t)(page - 1);
    // In pieces: the kernel holds the process's memory map while it fills
    // a range, and the main thread's own mappings (a library it loads)
    // would wait for a whole ring.
    constexpr uintptr_t kPiece = 256 * 1024;
    bool whole = hi > lo;
    for (uintptr_t at = lo; whole && at < hi; at += kPiece)
        whole = madvise((void*)at, hi - at < kPiece ? hi - at : kPiece, MADV_POPULATE_WRITE) == 0;
    if (!owner)
        return;
    if (whole) {
        c[0] = c[0];
        c[bytes - 1] = c[bytes - 1];
        return;
    }
    for (size_t i = 0; i < bytes; i += page)
        c[i] = c[i];
    c[bytes - 1] = c[bytes - 1];
}

}  // namespace

void diag_resident_pages(void* p, size_t bytes)
{
    if (!bytes)
        return;
    if (s_committing.load(std::memory_order_acquire) || s_noted_count == kMaxNoted) {
        commit_now(p, bytes, true);
        return;
    }
    s_noted[s_noted_count++] = Range{p, bytes};
}

void diag_resident_pages_commit(void)
{
    if (s_committing.exchange(1, std::memory_order_acq_rel))
        return;
    const int n = s_noted_count;
    try {
        std::thread([n] {
            // Start-up first: until its first frame, or for 100 ms.
            {
                std::unique_lock<std::mutex> lk(s_start_m);
                s_start_cv.wait_for(lk, std::chrono::milliseconds(100), [] { return s_start_done; });
            }
            for (int i = 0; i < n; ++i)
                commit_now(s_noted[i].p, s_noted[i].bytes, false);
            s_committed.store(1, std::memory_order_release);
        }).detach();
    } catch (...) {
        // No thread: the pages come in as the rings are written.
        std::fprintf(stderr, "tarnwheel: diagnostic rings are committed as they fill (no thread)\n");
        s_committed.store(1, std::memory_order_release);
    }
}

void diag_resident_pages_start_done(void)
{
    std::lock_guard<std::mutex> lk(s_start_m);
    s_start_done = true;
    s_start_cv.notify_all();
}

int diag_resident_pages_committed(void) { return s_committed.load(std::memory_order_acquire); }
