#include "controllers/oi_haptics.h"

#include <new>

namespace {

struct Source {
    uint16_t low, high;
    uint32_t stamp, lifetime;
};

}  // namespace

struct oi_haptics {
    int players;
    uint32_t effect_ms;
    Source src[OI_HAPTICS_MAX_PLAYERS][OI_HAPTICS_SOURCES];
};

extern "C" {

oi_haptics* oi_haptics_create(int players, const OiHapticsProfile* profile)
{
    if (players < 1 || players > OI_HAPTICS_MAX_PLAYERS || !profile || profile->effect_ms == 0)
        return nullptr;
    oi_haptics* r = new (std::nothrow) oi_haptics{};
    if (!r)
        return nullptr;
    r->players = players;
    r->effect_ms = profile->effect_ms;
    return r;
}

void oi_haptics_destroy(oi_haptics* router) { delete router; }

uint32_t oi_haptics_effect_ms(const oi_haptics* router) { return router ? router->effect_ms : 0; }

int oi_haptics_set(oi_haptics* router, int player, int source, uint16_t low, uint16_t high, int clock, uint32_t stamp,
                   uint32_t lifetime)
{
    if (!router || player < 0 || player >= router->players || source < 0 || source >= OI_HAPTICS_SOURCES ||
        clock != OI_HAPTIC_FRAME32)
        return 0;
    router->src[player][source] = {low, high, stamp, lifetime};
    return 1;
}

int oi_haptics_mix(const oi_haptics* router, int player, uint32_t now, uint16_t* low, uint16_t* high)
{
    uint16_t l = 0, h = 0;
    int live = 0;
    if (router && player >= 0 && player < router->players) {
        for (const Source& s : router->src[player]) {
            // Unsigned distance: a stamp ahead of now reads as far past.
            if (now - s.stamp >= s.lifetime)
                continue;
            live = 1;
            l = s.low > l ? s.low : l;
            h = s.high > h ? s.high : h;
        }
    }
    if (low)
        *low = l;
    if (high)
        *high = h;
    return live;
}

}  // extern "C"
