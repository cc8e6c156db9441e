/*
 * Adds the wrapped allocations and the non-null releases made while armed to one plain counter
 * before forwarding to the real allocator; operator new and delete call the __real_ functions
 * directly, so they count once.
 */
#include "alloc_count.h"

#include <cstddef>
#include <new>

bool g_count_allocs;
int g_allocs;

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t m);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);

void* __wrap_malloc(size_t n)
{
    g_allocs += g_count_allocs;
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t m)
{
    g_allocs += g_count_allocs;
    return __real_calloc(n, m);
}
void* __wrap_realloc(void* p, size_t n)
{
    g_allocs += g_count_allocs;
    return __real_realloc(p, n);
}
void __wrap_free(void* p)
{
    g_allocs += g_count_allocs && p;
    __real_free(p);
}
}

void* operator new(size_t n)
{
    g_allocs += g_count_allocs;
    // A request for zero bytes asks for one, because new must return a non-null pointer and
    // malloc(0) need not.
    if (void* p = __real_malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    g_allocs += g_count_allocs && p;
    __real_free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
