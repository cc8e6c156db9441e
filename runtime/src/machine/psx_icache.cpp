#include "psx_icache.h"

#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "psx_clock.h"
#include "psx_shadow_view.h"

extern "C" {
uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
int g_psx_icache_active = -1;
uint64_t g_psx_icache_epoch = 1;
}

namespace {

enum : int { kShadowIdle = 0, kShadowRecorded = 1, kShadowReplaying = 2 };

uint32_t s_icache_shadow_entry[PSX_ICACHE_WORDS];
uint32_t s_icache_shadow_live[PSX_ICACHE_WORDS];
int s_icache_shadow_state = kShadowIdle;
int s_icache_env = -1;

// A shadow replay re-runs recorded code: the cache only moves when the
// replay restored the recorded tags, else the live tags would drift.
inline bool cache_in_force()
{
    if (g_ls_replay_active && s_icache_shadow_state != kShadowReplaying)
        return false;
    if (g_psx_icache_active < 0)
        g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active != 0;
}

}  // namespace

extern "C" int psx_icache_enabled(void)
{
    if (s_icache_env < 0) {
        const char* v = std::getenv("PSX_ICACHE");
        s_icache_env = (v && v[0] == '0') ? 0 : 1;
    }
    return s_icache_env;
}

extern "C" void psx_icache_reset(void)
{
    g_psx_icache_active = psx_icache_enabled();
    ++g_psx_icache_epoch;
    // 1 is never a word-aligned address, so nothing hits.
    for (uint32_t& e : g_psx_icache_tv)
        e = 1;
}

extern "C" void psx_icache_fetch(CPUState* cpu, uint32_t addr)
{
    // A hit changes nothing whatever the mode, so it may be tested first
    // (the tag's byte offset straight from the address: no shift).
    const uint32_t* tag = (const uint32_t*)((const char*)g_psx_icache_tv + (addr & 0xFFCu));
    // The hit falls through to the return: one taken branch fewer on the
    // path translated code takes at every line it enters.
    if (__builtin_expect(*tag != addr, 0))
        psx_icache_fetch_miss(cpu, addr);
}

extern "C" void psx_icache_fetch_miss(CPUState* cpu, uint32_t addr)
{
    if (!cache_in_force())
        return;
    if (g_psx_icache_tv[(addr >> 2) & 0x3FFu] == addr)
        return;
    // The fill stalls the pipeline, so a pending load's credit is spent.
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    if (psx_fetch_uncached(addr)) {
        psx_cpu_charge(4);
        return;
    }
    ++g_psx_icache_epoch;
    uint32_t* line = &g_psx_icache_tv[((addr >> 4) & 0xFFu) << 2];
    const uint32_t base = addr & ~0xFu;
    const uint32_t first = (addr >> 2) & 3u;
    for (uint32_t i = 0; i < 4; ++i)
        line[i] = base | (i << 2) | (i >= first ? 0u : 2u);
    psx_cpu_charge(3 + (4 - first));
}

extern "C" int psx_fetch_uncached(uint32_t pc) { return pc > 0x9FFFFFFFu ? 1 : 0; }

extern "C" void psx_icache_isc_store(uint32_t biu, uint32_t addr, uint32_t value)
{
    if (!cache_in_force())
        return;
    if (!(biu & 0x800u) || !(biu & 7u))
        return;
    ++g_psx_icache_epoch;
    const uint32_t valid = (biu & 4u) ? (value << ((addr & 3u) * 8u)) & 0xFu : 0u;
    uint32_t* line = &g_psx_icache_tv[(addr & 0xFF0u) >> 2];
    const uint32_t base = addr & ~0xFu;
    for (uint32_t i = 0; i < 4; ++i)
        line[i] = base | (i << 2) | (((valid >> i) & 1u) ? 0u : 2u);
}

extern "C" int psx_icache_shadow_record_begin(void)
{
    if (s_icache_shadow_state != kShadowIdle)
        return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = kShadowRecorded;
    return 1;
}

extern "C" int psx_icache_shadow_replay_begin(void)
{
    if (s_icache_shadow_state != kShadowRecorded)
        return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    ++g_psx_icache_epoch;
    s_icache_shadow_state = kShadowReplaying;
    return 1;
}

extern "C" void psx_icache_shadow_replay_end(void)
{
    if (s_icache_shadow_state != kShadowReplaying)
        return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    ++g_psx_icache_epoch;
    s_icache_shadow_state = kShadowIdle;
}

extern "C" void psx_icache_shadow_abort(void)
{
    if (s_icache_shadow_state == kShadowReplaying)
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    ++g_psx_icache_epoch;
    s_icache_shadow_state = kShadowIdle;
}
