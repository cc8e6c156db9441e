#pragma once
// Stand-in candidates: one-word functions registered straight into the
// loader's table (never called), for tests that need it full or crowded;
// and a test's own function registered over the bytes RAM holds.
#include <gtest/gtest.h>

#include "cpu_state.h"
#include "overlay_internal.h"
#include "overlay_manifest.h"

namespace overlay_test {

// Registers a stand-in entered at phys (kseg0); cand_register's answer.
inline int register_stand_in(uint32_t phys)
{
    static void (*const noop)(CPUState*) = [](CPUState*) {};
    ManFn m{};
    m.entry = m.lo[0] = 0x80000000u | phys;
    m.len[0] = 4;
    m.n = 1;
    m.has_crc = 1;
    return ovl::cand_register(phys, noop, &m, -1, CACHE_TIER_GCC);
}

// Registers fn as the function entered at entry (kseg0), one range of len
// bytes from there, valid for what RAM holds now; cand_register's answer.
inline int register_over_ram(uint32_t entry, uint32_t len, OverlayFn fn)
{
    ManFn m{};
    m.entry = m.lo[0] = entry;
    m.len[0] = len;
    m.n = 1;
    m.has_crc = 1;
    if (overlay_ranges_crc(m.lo, m.len, m.n, &m.crc) != 1)
        return 0;
    return ovl::cand_register(entry & 0x1FFFFFFFu, fn, &m, -1, CACHE_TIER_GCC);
}

// Stand-ins a word apart from 0x400000 until the table holds count.
inline void fill_candidates_to(int count)
{
    for (uint32_t i = 0; ovl::cand_count() < count; ++i)
        ASSERT_EQ(register_stand_in(0x400000u + 4u * i), 1);
}

}  // namespace overlay_test
