#pragma once
// For tests that write register shadows themselves: what is known of each
// register (pgxp::s_gpr_kind) set at random to what may be claimed, so that
// the rules run both with and without it, and the check that every claim
// left after a rule still holds.
#include <cstdint>
#include <cstring>
#include <random>

#include "geometry/pgxp_internal.h"
#include "geometry/pgxp_quick.h"

namespace pgxp_test {

// The claims register r's shadow and scalar allow (a kind each, as a bit).
inline uint32_t kinds_allowed(uint32_t r)
{
    const PGXPValue& v = pgxp::s_gpr[r];
    if (pgxp::s_gpr_s[r].gen == pgxp::s_gen)
        return 1u << (int)pgxp::kRegUnknown;
    if (pgxp::s_gpr_s[r].gen == 0 && v.gen == pgxp::s_gen && !v.x16 && !v.y16 && !v.z && !v.flags)
        return 1u << (int)pgxp::kRegUnknown | 1u << (int)pgxp::kRegPlain | 1u << (int)pgxp::kRegZero;
    if (!(v.gen == pgxp::s_gen && (v.flags & PGXP_F_VXY)))
        return 1u << (int)pgxp::kRegUnknown | 1u << (int)pgxp::kRegPlain;
    if (pgxp::quick::marked(v, v.value, pgxp::s_gen))
        return 1u << (int)pgxp::kRegUnknown | 1u << (int)pgxp::kRegMarked;
    return 1u << (int)pgxp::kRegUnknown;
}

// Each register's claim at random among those allowed, mostly the strongest.
inline void kinds_random(std::mt19937& rng)
{
    for (uint32_t r = 0; r < 32; ++r) {
        const uint32_t allowed = kinds_allowed(r);
        pgxp::RegKind k = pgxp::kRegUnknown;
        const uint32_t pick = rng() % 8;
        if (pick >= 2) {
            if (allowed & (1u << (int)pgxp::kRegMarked))
                k = pgxp::kRegMarked;
            else if ((allowed & (1u << (int)pgxp::kRegZero)) && pick >= 4)
                k = pgxp::kRegZero;
            else if (allowed & (1u << (int)pgxp::kRegPlain))
                k = pgxp::kRegPlain;
        }
        pgxp::s_gpr_kind[r] = k;
    }
}

// The first register whose claim does not hold (-1: none).
inline int kinds_wrong()
{
    for (uint32_t r = 0; r < 32; ++r)
        if (!(kinds_allowed(r) & (1u << (int)pgxp::s_gpr_kind[r])))
            return (int)r;
    return -1;
}

}  // namespace pgxp_test
