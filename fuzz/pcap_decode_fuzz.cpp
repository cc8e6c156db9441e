// Fuzz target for the PCAP record decoder: any bytes either are refused,
// leaving a zeroed record, or decode into valid capabilities that encode
// back to exactly the same bytes, and a selection with them as a peer
// stays within its results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netplay_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const np_fuzz::Setup setup;
    PSXHostCapabilities c;
    std::memset(&c, 0xAA, sizeof c);
    if (!psx_host_caps_decode(&c, data, size)) {
        const PSXHostCapabilities zero{};
        if (std::memcmp(&c, &zero, sizeof c) != 0)
            std::abort();
        return 0;
    }
    if (!psx_host_caps_valid(&c))
        std::abort();
    uint8_t back[PSX_HOST_CAPS_MAX_BYTES];
    const size_t n = psx_host_caps_encode(&c, back, sizeof back);
    if (n != size || std::memcmp(back, data, size) != 0)
        std::abort();
    const PSXHostCapabilities peers[2] = {setup.caps, c};
    PSXHostMatch m;
    psx_host_match_init(&m);
    const int rc = psx_host_match_select(&m, peers, 2, &setup.catalog, setup.session);
    if (rc < PSX_HOST_BUILD_MISMATCH || rc > PSX_HOST_OK || (rc == PSX_HOST_OK) != (m.sealed == 1))
        std::abort();
    return 0;
}
