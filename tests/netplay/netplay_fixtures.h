// Capabilities, rules and catalogs the netplay tests build their cases
// from: an x86-64 host with SSE2 on the enhanced back end, unless a case
// changes it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "netplay/host_profiles.h"

namespace np_test {

inline void digest(uint8_t out[32], uint8_t fill)
{
    std::memset(out, fill, 32);
}

inline PSXHostProfileRule rule(const char* name, uint32_t priority = 1, uint32_t flags = 0, uint8_t qual = 0x51,
                               uint64_t features = PSX_HOST_SSE2)
{
    PSXHostProfileRule r{};
    std::memcpy(r.profile, name, std::strlen(name) < 32 ? std::strlen(name) : 32);
    r.revision = 3;
    r.priority = priority;
    r.flags = flags;
    digest(r.qualification, qual);
    r.implementation_count = 1;
    r.implementations[0] = PSXHostImplementation{PSX_HOST_BACKEND_ENHANCED, 1u << PSX_HOST_ARCH_X64,
                                                 (flags & PSX_HOST_PROFILE_PORTABLE) ? 0 : features};
    return r;
}

inline PSXHostCapabilities caps(uint8_t build = 0xB1, uint64_t features = PSX_HOST_SSE2 | PSX_HOST_SSE3)
{
    PSXHostCPU cpu{PSX_HOST_ARCH_X64, 1, features};
    uint8_t b[32];
    digest(b, build);
    PSXHostCapabilities c;
    psx_host_caps_init(&c, &cpu, PSX_HOST_BACKEND_ENHANCED, PSX_HOST_BACKEND_ENHANCED, b);
    return c;
}

// Caps offering the named rules of the list, in the order given.
inline PSXHostCapabilities offering(const std::vector<PSXHostProfileRule>& rules, const std::vector<std::string>& names,
                                    uint8_t build = 0xB1)
{
    PSXHostCapabilities c = caps(build);
    for (const std::string& n : names)
        for (const PSXHostProfileRule& r : rules)
            if (n == reinterpret_cast<const char*>(r.profile))
                psx_host_caps_offer(&c, &r, PSX_HOST_BACKEND_ENHANCED);
    return c;
}

inline PSXHostProfileCatalog catalog(const std::vector<PSXHostProfileRule>& rules)
{
    return PSXHostProfileCatalog{rules.data(), uint32_t(rules.size())};
}

}  // namespace np_test
