// The window shadows cost memory only while PGXP is armed: with it off no
// hook, invalidation or session arm makes the process grow, and the session
// end gives the pages back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"
#include "geometry/pgxp_stats.h"

namespace {

// Resident set in KiB, from /proc/self/status.
long resident_kib()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            std::sscanf(line + 6, "%ld", &kib);
            break;
        }
    std::fclose(f);
    return kib;
}

uint32_t sw(uint32_t rt) { return 43u << 26 | rt << 16; }

// A word store with a shadow behind it for every word of 2 MiB of RAM.
void store_every_word()
{
    for (uint32_t a = 0x80000000u; a < 0x80200000u; a += 4) {
        psx_pgxp_load(nullptr, 35u << 26 | 8u << 16, a, a);
        psx_pgxp_store(nullptr, sw(8), a, a);
        pgxp_invalidate_word(a + 0x100000u);
    }
}

}  // namespace

TEST(PgxpResident, OffCostsNothingAndSessionEndGivesThePagesBack)
{
    pgxp_session_end();
    ASSERT_FALSE(pgxp_window_mapped());
    store_every_word();  // warm the code paths and the allocator
    const long off0 = resident_kib();
    ASSERT_GT(off0, 0);
    for (int i = 0; i < 4; ++i)
        store_every_word();
    PSXPgxpSessionConfig c{};
    psx_pgxp_session_arm(&c, nullptr);
    pgxp_invalidate_all();
    const long off1 = resident_kib();
    EXPECT_FALSE(pgxp_window_mapped());
    EXPECT_LT(off1 - off0, 1024) << "KiB grown with PGXP off";

    pgxp_set_enabled(1);
    ASSERT_TRUE(pgxp_window_mapped());
    store_every_word();
    const long armed = resident_kib();
    // 512 Ki shadows of 32 bytes each: 16 MiB.
    EXPECT_GT(armed - off1, 12 * 1024) << "KiB grown while armed";
    pgxp_session_end();
    EXPECT_FALSE(pgxp_window_mapped());
    const long after = resident_kib();
    EXPECT_LT(after, armed - 12 * 1024) << "KiB still resident after the session end";
}

// Clearing the window at a generation wrap does not back all of its pages.
TEST(PgxpResident, GenerationWrapKeepsTheWindowCold)
{
    pgxp_session_end();
    pgxp_set_enabled(1);
    const long before = resident_kib();
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_LT(resident_kib() - before, 8 * 1024) << "KiB made resident by the clear";
    pgxp_session_end();
}
