// Fuzz target for the host profile gate's packet input: a gate fed any
// sequence of packets, clock ticks and held-back control packets keeps its
// invariants: an error once set never changes, a ready gate has no error
// and a sealed match, a failed gate sends only its refusal with that
// error, nothing is held back beyond the ring and nothing is released
// before the gate is ready.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netplay_fuzz_setup.h"

namespace {

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void check(const NpHostGate& g, uint32_t error_before)
{
    if (error_before && g.error != error_before)
        std::abort();
    if (np_host_gate_ready(&g) && (g.error || !g.match.sealed))
        std::abort();
    if (g.deferred_count > NP_HOST_DEFERRED || (g.known & ~g.occupied))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const np_fuzz::Setup setup;
    if (size < 1)
        return 0;
    const np_fuzz::GateChoice choice = np_fuzz::kChoices[data[0] & 3];
    static NpHostGate g;
    const int ok = choice.local < 0
                       ? np_host_gate_observer_init(&g, &setup.caps, &setup.catalog, choice.occupied, setup.session)
                       : np_host_gate_init(&g, &setup.caps, &setup.catalog, choice.occupied, uint32_t(choice.local),
                                           setup.session, setup.nonce);
    if (!ok)
        std::abort();
    uint32_t now = 0;
    for (size_t at = 1; at + np_fuzz::kRecord <= size; at += np_fuzz::kRecord) {
        const uint8_t* r = data + at;
        const uint32_t before = g.error;
        if (r[0] & 0x80) {
            switch (r[0] & 3) {
            case 0:
                now += word(r + 1) & 0xFFFF;
                np_host_gate_deadline(&g, now);
                break;
            case 1: {
                const NpHostControl c{word(r + 1), word(r + 5), word(r + 9), word(r + 13), r[17], r[18], r[17],
                                      int8_t(r[1])};
                np_host_gate_defer(&g, &c);
                break;
            }
            case 2: {
                NpHostControl c;
                if (np_host_gate_take_deferred(&g, &c) && !np_host_gate_ready(&g))
                    std::abort();
                break;
            }
            default: {
                NpHostPacket p;
                const int sent = np_host_gate_packet(&g, &p);
                if (sent && (p.slot != g.local || (g.error && (p.epoch != NP_HOST_KIND_REFUSAL || p.a != g.error))))
                    std::abort();
                if (choice.local < 0 && sent)
                    std::abort();
                break;
            }
            }
        } else {
            const NpHostPacket p{word(r + 1), word(r + 5), word(r + 9), word(r + 13), r[17], r[18]};
            np_host_gate_note(&g, &p, int(r[0]) - 1);
        }
        check(g, before);
    }
    return 0;
}
