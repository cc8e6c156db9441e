// The rumble mixer of the shared input core: two sources per player (each
// held, or in force for a number of frames or milliseconds from its stamp),
// players routed to devices, and output slots that turn the strongest level
// of each motor among a device's players into commands.
//
// A slot is taken, at the first tick after a device is routed, from the
// free slots with the highest index first; it sends a command whenever its
// levels change, its refresh falls due or (refresh 0) every tick while
// active, and exactly one stop when the levels fall to zero or its device
// is no longer routed or goes away.
#include "ostrel_input.h"

#include <new>

namespace {

struct Source {
    uint16_t low, high;
    int clock;
    uint64_t stamp, lifetime;
};

struct Output {
    uint32_t device;
    uint16_t low, high;
    uint64_t refresh;
};

}  // namespace

struct oi_haptics {
    uint32_t players;
    oi_haptic_profile profile;
    Source sources[OI_MAX_PLAYERS][2];
    uint32_t routes[OI_MAX_PLAYERS];
    Output outputs[OI_MAX_PLAYERS];
};

namespace {

bool in_force(const Source &s, uint32_t frame, uint64_t ms)
{
    if (s.clock == OI_HAPTIC_FRAME32)
        return (uint64_t)(uint32_t)(frame - (uint32_t)s.stamp) < s.lifetime;
    if (s.clock == OI_HAPTIC_MILLISECONDS)
        return ms - s.stamp < s.lifetime;
    return true;
}

bool routed(const oi_haptics *m, uint32_t device)
{
    for (uint32_t p = 0; p < m->players; ++p)
        if (m->routes[p] == device)
            return true;
    return false;
}

bool has_slot(const oi_haptics *m, uint32_t device)
{
    for (uint32_t i = 0; i < m->players; ++i)
        if (m->outputs[i].device == device)
            return true;
    return false;
}

void stop_and_free(Output &o, oi_haptic_emit emit, void *user)
{
    if ((o.low || o.high) && emit)
        emit(user, o.device, 0, 0, 0);
    o = Output{};
}

}  // namespace

extern "C" {

oi_haptics *oi_haptics_create(uint32_t players, const oi_haptic_profile *profile)
{
    if (players == 0 || players > OI_MAX_PLAYERS || !profile || profile->effect_ms == 0)
        return nullptr;
    oi_haptics *m = new (std::nothrow) oi_haptics{};
    if (!m)
        return nullptr;
    m->players = players;
    m->profile = *profile;
    return m;
}

void oi_haptics_destroy(oi_haptics *mixer) { delete mixer; }

void oi_haptics_set(oi_haptics *m, uint32_t p, uint32_t source, uint16_t low, uint16_t high, int clock,
                    uint64_t stamp, uint64_t lifetime)
{
    if (!m || p >= m->players || source > 1)
        return;
    m->sources[p][source] = Source{low, high, clock, stamp, lifetime};
}

void oi_haptics_route(oi_haptics *m, uint32_t p, uint32_t device)
{
    if (m && p < m->players)
        m->routes[p] = device;
}

void oi_haptics_values(const oi_haptics *m, uint32_t p, uint32_t frame, uint64_t ms, uint16_t *low,
                       uint16_t *high)
{
    uint16_t l = 0, h = 0;
    if (m && p < m->players) {
        for (const Source &s : m->sources[p]) {
            if (!in_force(s, frame, ms))
                continue;
            l = s.low > l ? s.low : l;
            h = s.high > h ? s.high : h;
        }
    }
    if (low)
        *low = l;
    if (high)
        *high = h;
}

void oi_haptics_release_device(oi_haptics *m, uint32_t device, oi_haptic_emit emit, void *user)
{
    if (!m || device == 0)
        return;
    for (uint32_t i = 0; i < m->players; ++i)
        if (m->outputs[i].device == device)
            stop_and_free(m->outputs[i], emit, user);
    for (uint32_t p = 0; p < m->players; ++p)
        if (m->routes[p] == device)
            m->routes[p] = 0;
}

void oi_haptics_tick(oi_haptics *m, uint32_t frame, uint64_t ms, oi_haptic_emit emit, void *user)
{
    if (!m || !emit)
        return;
    for (uint32_t i = 0; i < m->players; ++i) {
        Output &o = m->outputs[i];
        if (o.device && !routed(m, o.device))
            stop_and_free(o, emit, user);
    }
    for (uint32_t p = 0; p < m->players; ++p) {
        const uint32_t device = m->routes[p];
        if (!device || has_slot(m, device))
            continue;
        for (uint32_t i = m->players; i-- > 0;) {
            if (!m->outputs[i].device) {
                m->outputs[i] = Output{device, 0, 0, 0};
                break;
            }
        }
    }
    for (uint32_t i = 0; i < m->players; ++i) {
        Output &o = m->outputs[i];
        if (!o.device)
            continue;
        uint16_t low = 0, high = 0;
        for (uint32_t p = 0; p < m->players; ++p) {
            if (m->routes[p] != o.device)
                continue;
            uint16_t l, h;
            oi_haptics_values(m, p, frame, ms, &l, &h);
            low = l > low ? l : low;
            high = h > high ? h : high;
        }
        if (low || high) {
            if (m->profile.refresh_ms == 0 || ms >= o.refresh || low != o.low || high != o.high) {
                emit(user, o.device, low, high, m->profile.effect_ms);
                o.refresh = ms + m->profile.refresh_ms;
            }
        } else if (o.low || o.high) {
            emit(user, o.device, 0, 0, 0);
            o.refresh = 0;
        }
        o.low = low;
        o.high = high;
    }
}

}  // extern "C"
