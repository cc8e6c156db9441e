// Large debugger blocks, made present beside the guest.
#include "debug_pages.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
// Helpers kept for every block's stretches: a thread started for each
// cost the guest's thread some 60 us (clone, its stack), 70 times in a
// store loop disc's run with the server listening.
constexpr unsigned kPool = 8;

// Every helpers-th 2 MiB stretch of [at, at + bytes) from stretch `first`
// on: together the helpers fill the block from its front.
struct Job {
    char* at;
    size_t bytes;
    unsigned first, helpers;
};

void populate_every(const Job& j)
{
    for (size_t lo = (size_t)j.first * kHuge; lo < j.bytes; lo += j.helpers * kHuge)
        debug_pages_populate(j.at + lo, j.bytes - lo < kHuge ? j.bytes - lo : kHuge);
}

// Never destroyed: the helpers wait on them until the process ends.
std::mutex* s_pool_mu = new std::mutex;
std::condition_variable* s_pool_cv = new std::condition_variable;
std::deque<Job>* s_jobs = new std::deque<Job>;
unsigned s_workers, s_idle;

// On processor time nothing else wants: a dozen helpers at the server's
// start otherwise take the guest's thread's share of a few processors for
// tens of milliseconds, and a page the writer reaches first it faults in
// itself.
void worker_main()
{
    const sched_param idle{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    std::unique_lock<std::mutex> lock(*s_pool_mu);
    for (;;) {
        while (s_jobs->empty()) {
            ++s_idle;
            s_pool_cv->wait(lock);
            --s_idle;
        }
        const Job j = s_jobs->front();
        s_jobs->pop_front();
        lock.unlock();
        populate_every(j);
        lock.lock();
    }
}
}  // namespace

extern "C" {

void* debug_pages_alloc_small(size_t bytes)
{
    void* const m = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    void* const at = (void*)(((uintptr_t)m + kHuge - 1) & ~(uintptr_t)(kHuge - 1));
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
    std::lock_guard<std::mutex> lock(*s_pool_mu);
    for (unsigned t = 0; t < helpers; ++t)
        s_jobs->push_back(Job{static_cast<char*>(at), bytes, t, helpers});
    // A helper more for each job no idle one takes, up to the pool's size;
    // what no helper can be had for waits for one that finishes.
    unsigned want = helpers;
    const unsigned idle = s_idle < want ? s_idle : want;
    for (unsigned k = 0; k < idle; ++k)
        s_pool_cv->notify_one();
    want -= idle;
    for (; want && s_workers < kPool; --want) {
        try {
            std::thread(worker_main).detach();
            ++s_workers;
        } catch (...) {
            break;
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
