// Guest cycle profile: what a sample holds, the ring's reach, the period
// switch, the clock driving it, and the CSV as a CSV reader sees it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_server_hooks.h"
#include "machine/psx_guest_cycle_profile.h"
#include "machine/starvation_ring.h"
#include "timing_fixture.h"

namespace {

namespace fs = std::filesystem;

const char kHeader[] = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";

struct Context {
    uint64_t frame;
    uint32_t block, fn, ra, disp;
};

class Profile : public Timing {
protected:
    void SetUp() override
    {
        Timing::SetUp();
        path_ = fs::temp_directory_path() /
                ("gcp_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    }
    void TearDown() override
    {
        psx_cycle_set_sample_hook(nullptr, 0);
        debug_server_set_cpu(nullptr);
        unsetenv("PSX_GCP_PERIOD");
        std::error_code ec;
        fs::remove(path_, ec);
        Timing::TearDown();
    }
    void context(const Context& c)
    {
        s_frame_count = c.frame;
        g_psx_last_block = c.block;
        g_psx_last_fn_entry = c.fn;
        cpu.gpr[31] = c.ra;
        debug_server_set_cpu(&cpu);
        g_debug_current_func_addr = c.disp;
    }
    std::string file() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path path_;
};

TEST_F(Profile, SampleTakesTheRunningContext)
{
    context({0x123456789ull, 0x8001ABC0u, 0x8001A000u, 0x80012344u, 0x8001A000u});
    const uint64_t seq = guest_cycle_profile_total();
    gcp_record(0x1122334455ull, 3);
    ASSERT_EQ(guest_cycle_profile_total(), seq + 1);
    GcpSample s{};
    ASSERT_EQ(guest_cycle_profile_get(seq, &s), 1);
    EXPECT_EQ(s.cycle, 0x1122334455ull);
    EXPECT_EQ(s.frame, 0x23456789u);  // low 32 bits
    EXPECT_EQ(s.block, 0x8001ABC0u);
    EXPECT_EQ(s.fn, 0x8001A000u);
    EXPECT_EQ(s.ra, 0x80012344u);
    EXPECT_EQ(s.native, 0u);
    EXPECT_EQ(s.disp, 0x8001A000u);
    EXPECT_EQ(s.weight, 3u);
    EXPECT_EQ(s.phase, 0);
    EXPECT_EQ(s.flags, 0);

    debug_server_set_cpu(nullptr);
    gcp_record(1, 1);
    ASSERT_EQ(guest_cycle_profile_get(seq + 1, &s), 1);
    EXPECT_EQ(s.ra, 0u) << "no CPU, no ra";
}

TEST_F(Profile, RingHoldsTheLastCapacitySamples)
{
    ASSERT_EQ(guest_cycle_profile_capacity(), 524288u);
    context({0xB0B0u, 0, 0, 0, 0});
    const uint64_t first = guest_cycle_profile_total();
    const uint64_t n = 524289;
    for (uint64_t i = 0; i < n; ++i)
        gcp_record(first + i, 1);  // cycle = its own sequence number
    const uint64_t total = guest_cycle_profile_total();
    ASSERT_EQ(total, first + n);
    EXPECT_EQ(guest_cycle_profile_oldest(), total - 524288);

    GcpSample s{};
    s.cycle = 0xDEAD;
    EXPECT_EQ(guest_cycle_profile_get(total - 524289, &s), 0);
    EXPECT_EQ(s.cycle, 0xDEADu) << "a refused read copies nothing";
    EXPECT_EQ(guest_cycle_profile_get(total, &s), 0);
    EXPECT_EQ(guest_cycle_profile_get(UINT64_MAX, &s), 0);
    for (const uint64_t seq : {total - 524288, total - 524287, total - 2, total - 1}) {
        ASSERT_EQ(guest_cycle_profile_get(seq, &s), 1) << seq;
        EXPECT_EQ(s.cycle, seq);
    }
    EXPECT_EQ(guest_cycle_profile_get(total - 1, nullptr), 1);
}

TEST(ProfileFresh, NothingHeldBeforeTheFirstSample)
{
    if (guest_cycle_profile_total() != 0)
        GTEST_SKIP() << "samples were taken earlier in this process";
    EXPECT_EQ(guest_cycle_profile_oldest(), 0u);
    EXPECT_EQ(guest_cycle_profile_get(0, nullptr), 0);
}

struct PeriodCase {
    const char* env;  // null: unset
    uint32_t period;
};

TEST_F(Profile, PeriodFromTheEnvironment)
{
    const PeriodCase cases[] = {
        {nullptr, 4096}, {"", 4096},    {"1000", 1000}, {"0x200", 512},
        {"010", 8},      {"0", 0},      {"junk", 0},    {"4294967295", 0xFFFFFFFFu},
    };
    for (const PeriodCase& c : cases) {
        if (c.env)
            setenv("PSX_GCP_PERIOD", c.env, 1);
        else
            unsetenv("PSX_GCP_PERIOD");
        guest_cycle_profile_install();
        EXPECT_EQ(guest_cycle_profile_period(), c.period) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(psx_cycle_sample_period, c.period);
        EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
    }
}

TEST_F(Profile, ClockTakesOneSampleWeightedByThePeriodsPassed)
{
    setenv("PSX_GCP_PERIOD", "256", 1);
    guest_cycle_profile_install();
    context({0xC10Cu, 0x80040000u, 0x80040000u, 0, 0});
    psx_devices_service_to_now();  // arms the first sample point
    const uint64_t armed_at = psx_cycle_count;
    const uint64_t seq = guest_cycle_profile_total();

    psx_advance_cycles(255);
    EXPECT_EQ(guest_cycle_profile_total(), seq) << "before the first sample point";
    psx_advance_cycles(4 * 256);
    ASSERT_EQ(guest_cycle_profile_total(), seq + 1);
    GcpSample s{};
    ASSERT_EQ(guest_cycle_profile_get(seq, &s), 1);
    EXPECT_EQ(s.cycle, armed_at + 255 + 1024);
    EXPECT_EQ(s.weight, 4u);
    EXPECT_EQ(s.frame, 0xC10Cu);
    EXPECT_EQ(s.block, 0x80040000u);
}

TEST_F(Profile, CsvWithoutMatchingSamplesIsOnlyTheHeader)
{
    context({0x51u, 0, 0, 0, 0});
    gcp_record(10, 2);
    const std::pair<uint64_t, uint64_t> ranges[] = {{0x52u, 0x60u}, {0x50u, 0x50u}, {0x60u, 0x51u}};
    for (const auto& [lo, hi] : ranges) {
        uint64_t rows = 99, weight = 99;
        ASSERT_EQ(guest_cycle_profile_write_csv(path_.c_str(), lo, hi, &rows, &weight), 1);
        EXPECT_EQ(rows, 0u);
        EXPECT_EQ(weight, 0u);
        EXPECT_EQ(file(), kHeader);
    }
    EXPECT_EQ(guest_cycle_profile_write_csv(path_.c_str(), 0, 0, nullptr, nullptr), 1);
}

TEST_F(Profile, CsvOpenFailureReturnsZero)
{
    const fs::path bad = fs::temp_directory_path() / "gcp_no_such_dir" / "x" / "p.csv";
    uint64_t rows = 99;
    EXPECT_EQ(guest_cycle_profile_write_csv(bad.c_str(), 0, UINT64_MAX, &rows, nullptr), 0);
    EXPECT_EQ(guest_cycle_profile_write_csv(nullptr, 0, UINT64_MAX, &rows, nullptr), 0);
    // A full disk fails the buffered bytes at the close: the debug server
    // must not publish that file and answer with its rows.
    context({0x51u, 0, 0, 0, 0});
    gcp_record(10, 2);
    EXPECT_EQ(guest_cycle_profile_write_csv("/dev/full", 0, UINT64_MAX, &rows, nullptr), 0);
}

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

TEST_F(Profile, CsvReadBackByACsvReader)
{
    // Frames unique to this test, so earlier samples stay out of the range.
    const uint64_t base = guest_cycle_profile_total();
    context({0xFACE0001u, 0x8001ABCDu, 0x8001AB00u, 0x80010FE8u, 0x8001AB00u});
    gcp_record(123456789012ull, 1);
    context({0xFACE0002u, 0x00000010u, 0xBFC00000u, 0u, 0xA0000500u});
    gcp_record(123456789013ull, 7);
    context({0xFACE0009u, 1, 2, 3, 4});  // outside the range below
    gcp_record(5, 100);
    context({0xFACE0003u, 0xFFFFFFFFu, 0u, 0x7FFFFFFFu, 0u});
    gcp_record(0, 0xFFFFFFFFu);

    uint64_t rows = 0, weight = 0;
    ASSERT_EQ(guest_cycle_profile_write_csv(path_.c_str(), 0xFACE0001u, 0xFACE0003u, &rows, &weight), 1);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(weight, 1ull + 7 + 0xFFFFFFFFull);

    const std::string got =
        run(std::string(PSX_PYTHON3) +
            " -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1],newline=\"\")): print(len(r), \"|\".join(r))' '" +
            path_.string() + "'");
    const std::string s0 = std::to_string(base), s1 = std::to_string(base + 1), s3 = std::to_string(base + 3);
    const std::string want = "11 seq|cycle|frame|weight|phase|flags|block|fn|ra|native|disp\n"
                             "11 " + s0 + "|123456789012|4207804417|1|0|0|8001ABCD|8001AB00|80010FE8|00000000|8001AB00\n"
                             "11 " + s1 + "|123456789013|4207804418|7|0|0|00000010|BFC00000|00000000|00000000|A0000500\n"
                             "11 " + s3 + "|0|4207804419|4294967295|0|0|FFFFFFFF|00000000|7FFFFFFF|00000000|00000000\n";
    EXPECT_EQ(got, want);
    // Binary mode: no carriage returns on any host.
    EXPECT_EQ(file().find('\r'), std::string::npos);
}

TEST(StarvationRing, ReadsAsEmptyWhateverItIsFed)
{
    starvation_ring_reset();
    starvation_ring_record(1, 0x42, 0x5A, 0x1003, 7u, 8u);
    starvation_watchdog_heartbeat();
    starvation_watchdog_check();
    starvation_ring_pc_sample();
    starvation_ring_dump();
    EXPECT_EQ(starvation_ring_total(), 0u);
    StarvationEntry e{};
    e.seq = 77;
    EXPECT_EQ(starvation_ring_get(0, &e), 0);
    EXPECT_EQ(e.seq, 77u);
    EXPECT_EQ(starvation_ring_get(0, nullptr), 0);
}

}  // namespace
