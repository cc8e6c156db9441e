// What the netplay fuzz targets share: a catalog of two rules, the local
// machine's capabilities, a session digest and nonces, all fixed so that a
// saved input replays alike.
#pragma once

#include <cstring>

#include "netplay/host_gate.h"
#include "netplay/host_profiles.h"

namespace np_fuzz {

inline PSXHostProfileRule make_rule(const char* name, uint32_t priority, uint32_t flags, uint8_t qual)
{
    PSXHostProfileRule r{};
    psx_host_profile_name_set(r.profile, name);
    r.revision = 1;
    r.priority = priority;
    r.flags = flags;
    std::memset(r.qualification, qual, 32);
    r.implementation_count = 1;
    r.implementations[0] = PSXHostImplementation{PSX_HOST_BACKEND_ENHANCED, 1u << PSX_HOST_ARCH_X64, 0};
    return r;
}

struct Setup {
    PSXHostProfileRule rules[2];
    PSXHostProfileCatalog catalog;
    PSXHostCapabilities caps;
    uint8_t session[32];
    uint8_t nonce[16];

    Setup()
    {
        rules[0] = make_rule("core", 5, PSX_HOST_PROFILE_OBSERVER | PSX_HOST_PROFILE_PORTABLE, 0x51);
        rules[1] = make_rule("fast", 2, PSX_HOST_PROFILE_PORTABLE, 0x52);
        catalog = PSXHostProfileCatalog{rules, 2};
        const PSXHostCPU cpu{PSX_HOST_ARCH_X64, 1, PSX_HOST_SSE2};
        uint8_t build[32];
        std::memset(build, 0xB1, sizeof build);
        psx_host_caps_init(&caps, &cpu, PSX_HOST_BACKEND_ENHANCED, PSX_HOST_BACKEND_ENHANCED, build);
        psx_host_caps_offer(&caps, &rules[0], PSX_HOST_BACKEND_ENHANCED);
        psx_host_caps_offer(&caps, &rules[1], PSX_HOST_BACKEND_ENHANCED);
        std::memset(session, 0x5E, sizeof session);
        std::memset(nonce, 0x10, sizeof nonce);
    }
};

// The gate configurations an input's first byte picks.
struct GateChoice {
    uint32_t occupied;
    int local;  // -1: an observer
};
constexpr GateChoice kChoices[4] = {{0b11, 0}, {0b111, 0}, {0b11, -1}, {0b101, 2}};

// One record of a gate input: the sender as the transport knows it, then
// the packet; a sender byte with bit 7 set is an operation instead (the
// low bits say which, the words its arguments).
constexpr size_t kRecord = 19;

}  // namespace np_fuzz
