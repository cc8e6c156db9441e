#include "host_zero.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The linker's bounds of the program's zero-initialised storage.
extern "C" char __bss_start[], _end[];

namespace {

constexpr uintptr_t kPage = 4096;
// /proc/self/pagemap entry bits: a page in memory, a page swapped out.
constexpr uint64_t kPresent = 1ull << 63, kSwapped = 1ull << 62;

bool all_zero(const unsigned char* p, size_t n)
{
    // Whole 64-byte lines OR-ed together; the compiler vectorises the loop.
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t w[8];
        memcpy(w, p + i, sizeof w);
        acc |= w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7];
        if (acc)
            return false;
    }
    for (; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

void zero_if_needed(unsigned char* p, size_t n)
{
    if (!all_zero(p, n))
        memset(p, 0, n);
}

// -1 when the kernel does not offer it; opened once, kept.
int pagemap_fd()
{
    static std::atomic<int> s_fd{-2};
    int fd = s_fd.load(std::memory_order_acquire);
    if (fd != -2)
        return fd;
    const int opened = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    int expected = -2;
    if (!s_fd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        if (opened >= 0)
            ::close(opened);
        return expected;
    }
    return opened;
}

// Whole pages [lo, hi) of the zero-initialised storage past its first page
// (which shares the file's last data page): a page the kernel never gave
// the program (neither in memory nor swapped) still reads as zero, and
// reading it to check would cost a fault each. 0 when pagemap cannot tell.
bool zero_untouched_pages(unsigned char* lo, unsigned char* hi)
{
    const int fd = pagemap_fd();
    if (fd < 0)
        return false;
    uint64_t entries[256];
    for (unsigned char* page = lo; page < hi;) {
        const size_t pages = size_t(hi - page) / kPage;
        const size_t want = pages < 256 ? pages : 256;
        const off_t at = off_t(reinterpret_cast<uintptr_t>(page) / kPage * sizeof(uint64_t));
        if (::pread(fd, entries, want * sizeof(uint64_t), at) != ssize_t(want * sizeof(uint64_t))) {
            // What was done is right; the scan takes the rest.
            for (; page < hi; page += kPage)
                zero_if_needed(page, kPage);
            return true;
        }
        for (size_t i = 0; i < want; ++i, page += kPage)
            if (entries[i] & (kPresent | kSwapped))
                zero_if_needed(page, kPage);
    }
    return true;
}

}  // namespace

void host_zero_fill(void* p, size_t n)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    unsigned char* const e = b + n;
    const uintptr_t first_anon = (reinterpret_cast<uintptr_t>(__bss_start) + kPage - 1) & ~(kPage - 1);
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(b) + kPage - 1) & ~(kPage - 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(e) & ~(kPage - 1);
    if (lo >= first_anon && hi <= reinterpret_cast<uintptr_t>(_end) && lo < hi) {
        unsigned char* plo = reinterpret_cast<unsigned char*>(lo);
        unsigned char* phi = reinterpret_cast<unsigned char*>(hi);
        if (zero_untouched_pages(plo, phi)) {
            zero_if_needed(b, size_t(plo - b));
            zero_if_needed(phi, size_t(e - phi));
            return;
        }
    }
    while (b < e) {
        // Up to the next page boundary, so each step covers one page.
        const size_t to_page = kPage - (reinterpret_cast<uintptr_t>(b) & (kPage - 1));
        const size_t take = to_page < size_t(e - b) ? to_page : size_t(e - b);
        zero_if_needed(b, take);
        b += take;
    }
}

void host_prefault_write(void* p, size_t n)
{
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif
    if (!p || n == 0)
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = uintptr_t(p) & ~(page - 1);
    const uintptr_t end = (uintptr_t(p) + n + page - 1) & ~(page - 1);
    // Pages already there are left as they are; an error changes nothing.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void host_copy_uncached(void* dst, const void* src, size_t n)
{
#if defined(__SSE2__)
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (n < 4096) {
        memcpy(d, s, n);
        return;
    }
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    memcpy(d, s, head);
    d += head;
    s += head;
    n -= head;
    for (; n >= 64; n -= 64, d += 64, s += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    // Streaming stores are weakly ordered: fence before anyone reads.
    _mm_sfence();
    memcpy(d, s, n);
#else
    memcpy(dst, src, n);
#endif
}
