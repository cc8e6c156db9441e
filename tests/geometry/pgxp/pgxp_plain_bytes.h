#pragma once
// For tests that write register shadows themselves: the plain bytes
// (pgxp::s_gpr_plain) set at random where they may be, so that the rules run
// both with and without them, and the check that every byte set after a rule
// still tells the truth.
#include <cstdint>
#include <cstring>
#include <random>

#include "geometry/pgxp_internal.h"

namespace pgxp_test {

// Whether a register carries anything a rule keeps in either mode.
inline bool gpr_carries(uint32_t r)
{
    const PGXPValue& v = pgxp::s_gpr[r];
    return (v.gen == pgxp::s_gen && (v.flags & PGXP_F_VXY)) || pgxp::s_gpr_s[r].gen == pgxp::s_gen;
}

inline void plain_bytes_random(std::mt19937& rng)
{
    for (uint32_t r = 0; r < 32; ++r)
        pgxp::s_gpr_plain[r] = !gpr_carries(r) && (rng() & 1);
}

// The first register whose byte claims it plain while it carries (-1: none).
inline int plain_bytes_wrong()
{
    for (uint32_t r = 0; r < 32; ++r)
        if (pgxp::s_gpr_plain[r] && gpr_carries(r))
            return (int)r;
    return -1;
}

}  // namespace pgxp_test
