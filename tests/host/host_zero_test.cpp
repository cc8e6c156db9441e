#include "host/host_zero.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPage = 4096;

long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Zero-initialised and never written before the test that owns it.
alignas(4096) unsigned char g_untouched[4 << 20];
alignas(4096) unsigned char g_written[64 * 4096];

struct Case {
    const char* name;
    size_t begin, end;            // the range cleared, in bytes from the start
    std::vector<size_t> dirty;    // bytes set to non-zero beforehand
};

void check_range(unsigned char* base, size_t size, const Case& c)
{
    std::memset(base, 0x5A, size);
    for (size_t at : c.dirty)
        base[at] = 0xFF;
    host_zero_fill(base + c.begin, c.end - c.begin);
    for (size_t i = 0; i < size; ++i) {
        const bool inside = i >= c.begin && i < c.end;
        ASSERT_EQ(base[i], inside ? 0 : 0x5A) << c.name << " byte " << i;
    }
}

const Case kCases[] = {
    {"whole pages", kPage, 9 * kPage, {}},
    {"ragged ends", 17, 7 * kPage + 5, {}},
    {"inside one page", kPage + 100, kPage + 300, {}},
    {"last byte of a page", 3 * kPage - 1, 3 * kPage, {}},
    {"long run", 3, 60 * kPage + 11, {}},
};

TEST(HostZero, ClearsExactlyTheRangeInStaticStorage)
{
    for (const Case& c : kCases)
        check_range(g_written, sizeof g_written, c);
}

TEST(HostZero, ClearsExactlyTheRangeOnTheHeap)
{
    std::vector<unsigned char> heap(64 * kPage + 123);
    for (const Case& c : kCases)
        check_range(heap.data() + 1, heap.size() - 1, c);
}

TEST(HostZero, PagesAlreadyZeroStayUnwrittenAndNonZeroOnesAreCleared)
{
    // Only some pages of a large zero region hold a byte; the rest must not
    // be given memory (a memset, or a read of every page, faults each one).
    const size_t pages = sizeof g_untouched / kPage;
    const size_t marked[] = {0, 1, 37, pages / 2, pages - 1};
    for (size_t pg : marked)
        g_untouched[pg * kPage + 123] = 7;
    const long before = minor_faults();
    host_zero_fill(g_untouched, sizeof g_untouched);
    const long faults = minor_faults() - before;
    EXPECT_LT(faults, long(pages / 8)) << "of " << pages << " pages";
    for (size_t pg : marked)
        EXPECT_EQ(g_untouched[pg * kPage + 123], 0) << "page " << pg;
    for (size_t i = 0; i < sizeof g_untouched; i += 61)
        ASSERT_EQ(g_untouched[i], 0) << i;
}

// Given its pages in one call: writing the range afterwards takes almost
// no fault (counted by the kernel), and the bytes already there stay.
TEST(HostZero, PrefaultGivesThePagesWithoutWriting)
{
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    {
        void* probe = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const int rc = madvise(probe, kPage, MADV_POPULATE_WRITE);
        munmap(probe, kPage);
        if (rc != 0) GTEST_SKIP() << "this kernel has no MADV_POPULATE_WRITE";
    }
    const size_t pages = 64;
    auto* base = static_cast<unsigned char*>(
        mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    base[5 * kPage + 9] = 0xA5;
    // A ragged range: the pages it touches at both ends are given too.
    host_prefault_write(base + 100, (pages - 1) * kPage);
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(base, pages * kPage, resident.data()), 0);
    for (size_t pg = 0; pg < pages; ++pg)
        EXPECT_TRUE(resident[pg] & 1) << "page " << pg;
    EXPECT_EQ(base[5 * kPage + 9], 0xA5);
    EXPECT_EQ(base[5 * kPage + 8], 0);
    // A page each without it; a sanitizer's shadow of the range may take a few.
    const long before = minor_faults();
    std::memset(base, 0x3C, pages * kPage);
    EXPECT_LT(minor_faults() - before, long(pages / 4));
    host_prefault_write(nullptr, kPage);
    host_prefault_write(base, 0);
    munmap(base, pages * kPage);
}

}  // namespace

// The streaming copy gives memcpy's bytes for every alignment of either
// side and every tail length, and writes nothing outside the range.
TEST(HostZero, UncachedCopyMatchesMemcpyAndStaysInRange)
{
    const struct {
        size_t n, dst_off, src_off;
    } cases[] = {{0, 0, 0},         {1, 3, 0},         {4095, 1, 2},    {4096, 0, 0},   {4096, 15, 1},
                 {4097, 7, 9},      {65536 + 63, 5, 0}, {65536, 0, 13}, {2u << 20, 8, 0}, {(2u << 20) + 17, 1, 3}};
    for (const auto& c : cases) {
        std::vector<unsigned char> src(c.n + c.src_off + 64), dst(c.n + c.dst_off + 128, 0xA5);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = (unsigned char)(i * 131 + (i >> 9));
        std::vector<unsigned char> want = dst;
        std::memcpy(want.data() + c.dst_off, src.data() + c.src_off, c.n);
        host_copy_uncached(dst.data() + c.dst_off, src.data() + c.src_off, c.n);
        EXPECT_TRUE(dst == want) << "n=" << c.n << " dst+" << c.dst_off << " src+" << c.src_off;
    }
}
