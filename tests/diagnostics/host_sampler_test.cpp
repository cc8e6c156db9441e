// The host PC sampler on this test program itself: a function that spins
// gets the samples, as addr2line maps them back; the ring's readable range;
// the stop. The sampler starts once per process and cannot restart, so
// each test runs in a process of its own (ctest runs each alone; run
// whole, the ring's test runs in a copy of this program).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/host_sampler.h"
#include "own_process.h"

extern "C" [[gnu::noinline]] uint64_t tw_sampler_spin_target(uint64_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    volatile uint64_t x = 0;
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 1000; ++i)
            x = x * 6364136223846793005ull + 1;
    return x;
}

namespace {

std::string self_path()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

TEST(HostSampler, SamplesLandInTheFunctionThatSpins)
{
    EXPECT_EQ(host_sampler_supported(), 0);
    HostSample s{};
    EXPECT_EQ(host_sampler_get(0, &s), 0) << "no sample yet";
    s_frame_count = 0x1234567890ull;
    g_psx_last_fn_entry = 0x80012345u;
    host_sampler_set_probe([](uint32_t* in_pass, uint32_t* flags) {
        *in_pass = 1;
        *flags = 1;
    });
    host_sampler_start();
    ASSERT_EQ(host_sampler_supported(), 1);
    host_sampler_start();  // a second start changes nothing
    const uint64_t before = host_sampler_seq();
    tw_sampler_spin_target(400);
    const uint64_t after = host_sampler_seq();
    ASSERT_GT(after - before, 150u) << "about one sample a millisecond";
    ASSERT_NE(host_sampler_image_base(), 0u) << "this test is a position-independent program";

    // addr2line reads the offsets from the load address as the program's
    // own addresses.
    const std::string list = testing::TempDir() + "tw_sampler_rvas.txt";
    FILE* f = std::fopen(list.c_str(), "w");
    ASSERT_NE(f, nullptr);
    uint64_t n = 0;
    for (uint64_t i = before; i < after; ++i) {
        ASSERT_EQ(host_sampler_get(i, &s), 1);
        EXPECT_EQ(s.frame, 0x34567890u);
        EXPECT_EQ(s.guest_pc, 0x80012345u);
        EXPECT_EQ(s.in_pass, 1u);
        EXPECT_EQ(s.flags, 1u);
        std::fprintf(f, "0x%llx\n", (unsigned long long)s.rva);
        ++n;
    }
    std::fclose(f);
    const std::string cmd = "addr2line -f -e '" + self_path() + "' < '" + list + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, int> names;
    char line[4096];
    for (int k = 0; std::fgets(line, sizeof line, p); ++k)
        if (k % 2 == 0) {  // function, then file:line
            std::string name(line);
            name.erase(name.find_last_not_of("\n") + 1);
            ++names[name];
        }
    ASSERT_EQ(pclose(p), 0);
    const int hits = names["tw_sampler_spin_target"];
    std::string seen;
    for (const auto& kv : names)
        seen += kv.first + "=" + std::to_string(kv.second) + " ";
    EXPECT_GE(hits * 100, (int)n * 90) << n << " samples: " << seen;
    std::remove(list.c_str());
}

TEST(HostSampler, ReadableRangeOfTheRing)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the ring's numbering is the process's";
    const uint64_t k = 5;
    for (uint64_t i = 0; i < HOST_SAMPLER_RING + k; ++i)
        host_sampler_record(i);
    HostSample s{};
    EXPECT_EQ(host_sampler_get(k - 1, &s), 0);
    ASSERT_EQ(host_sampler_get(k, &s), 1) << "exactly one ring behind the newest is still held";
    EXPECT_EQ(host_sampler_seq(), HOST_SAMPLER_RING + k);
    ASSERT_EQ(host_sampler_get(host_sampler_seq() - 1, &s), 1);
    EXPECT_EQ(host_sampler_get(host_sampler_seq(), &s), 0);
}

TEST(HostSampler, NothingAfterTheStop)
{
    host_sampler_start();
    ASSERT_EQ(host_sampler_supported(), 1);
    tw_sampler_spin_target(30);
    host_sampler_stop();
    const uint64_t seq = host_sampler_seq();
    EXPECT_GT(seq, 0u);
    tw_sampler_spin_target(50);
    EXPECT_EQ(host_sampler_seq(), seq);
    EXPECT_EQ(host_sampler_supported(), 1) << "stopped, not unsupported";
}

}  // namespace
