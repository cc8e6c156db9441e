/*
 * Refuses one malloc of an exact size: arming stores the size, and the wrapper that matches it
 * swaps in zero before returning null.
 */
#include "alloc_fail.h"

#include <atomic>

namespace {
std::atomic<size_t> s_size{0};
std::atomic<int> s_fired{0};
}  // namespace

void alloc_fail_arm(size_t size)
{
    s_fired.store(0);
    s_size.store(size);
}

int alloc_fail_fired() { return s_fired.load(); }

extern "C" {
void* __real_malloc(size_t n);

void* __wrap_malloc(size_t n)
{
    size_t want = n;
    if (n != 0 && s_size.compare_exchange_strong(want, 0)) {
        s_fired.store(1);
        return nullptr;
    }
    return __real_malloc(n);
}
}
