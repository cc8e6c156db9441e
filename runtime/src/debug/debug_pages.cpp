// Large debugger blocks, made present beside the guest.
#include "debug_pages.h"

#include <cstdint>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

namespace {
constexpr size_t kHuge = 2u << 20;
// Helpers a block is made present by: a fresh page's first touch is slow
// under a hypervisor (tens of milliseconds for a 64 MiB block on one
// thread), and the guest's thread writing the block's front meanwhile
// would meet the faults itself.
constexpr unsigned kHelpers = 4;

// Every helpers-th 2 MiB stretch of [at, at + bytes) from stretch `first`
// on: together the helpers fill the block from its front. On processor
// time nothing else wants: a dozen helpers at the server's start otherwise
// take the guest's thread's share of a few processors for tens of
// milliseconds, and a page the writer reaches first it faults in itself.
void populate_every(char* at, size_t bytes, unsigned first, unsigned helpers)
{
    const sched_param idle{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    for (size_t lo = (size_t)first * kHuge; lo < bytes; lo += helpers * kHuge)
        debug_pages_populate(at + lo, bytes - lo < kHuge ? bytes - lo : kHuge);
}
}  // namespace

extern "C" {

void* debug_pages_alloc(size_t bytes)
{
    void* const m = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    void* const at = (void*)(((uintptr_t)m + kHuge - 1) & ~(uintptr_t)(kHuge - 1));
    madvise(at, bytes, MADV_HUGEPAGE);
    return at;
}

void* debug_pages_alloc_small(size_t bytes)
{
    void* const at = debug_pages_alloc(bytes);
    if (at)
        madvise(at, bytes, MADV_NOHUGEPAGE);
    return at;
}

void debug_pages_populate(void* at, size_t bytes)
{
    // In assembly: a compiler may turn an atomic OR of zero into a load,
    // which would fault in no page for writing.
    char* const p = static_cast<char*>(at);
    for (size_t off = 0; off < bytes; off += 4096)
        __asm__ __volatile__("lock orb $0, %0" : "+m"(p[off]) : : "memory");
}

void debug_pages_populate_async_n(void* at, size_t bytes, unsigned helpers)
{
    if (!at || !bytes || !helpers)
        return;
    char* const p = static_cast<char*>(at);
    for (unsigned t = 0; t < helpers; ++t) {
        // A helper that cannot start leaves its stretches to fault on use.
        try {
            std::thread([p, bytes, t, helpers] { populate_every(p, bytes, t, helpers); }).detach();
        } catch (...) {
        }
    }
}

void debug_pages_populate_async(void* at, size_t bytes) { debug_pages_populate_async_n(at, bytes, kHelpers); }
}

namespace {
void ahead_ask(DebugPagesAhead& a, size_t i)
{
    const size_t lo = i * DebugPagesAhead::kStretch;
    if (i >= 1024 || lo >= a.bytes || ((a.asked[i >> 6] >> (i & 63)) & 1))
        return;
    a.asked[i >> 6] |= 1ull << (i & 63);
    debug_pages_populate_async_n(a.base + lo, a.bytes - lo < DebugPagesAhead::kStretch ? a.bytes - lo
                                                                                          : DebugPagesAhead::kStretch,
                                 1);
}

void ahead_fill(DebugPagesAhead& a)
{
    const size_t n = (a.bytes + DebugPagesAhead::kStretch - 1) / DebugPagesAhead::kStretch;
    for (unsigned k = 0; k <= a.lead; ++k)
        ahead_ask(a, (a.at + k) % n);
}
}  // namespace

__attribute__((noinline)) void DebugPagesAhead::entered(size_t i)
{
    at = i;
    if (on)
        ahead_fill(*this);
}

void DebugPagesAhead::start()
{
    if (!base || !bytes || on)
        return;
    on = true;
    ahead_fill(*this);
}
