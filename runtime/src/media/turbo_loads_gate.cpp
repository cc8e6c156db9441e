#include "turbo_loads_gate.h"

#include <bit>

namespace {

constexpr uint64_t kWindowMask = (1ull << 60) - 1;
constexpr int kEngageReads = 40;
int s_engaged;

}  // namespace

extern "C" {

void turbo_loads_gate_reset(TurboLoadsGate* gate)
{
    if (gate)
        *gate = TurboLoadsGate{};
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) { return gate ? std::popcount(gate->history) : 0; }

int turbo_loads_gate_step(TurboLoadsGate* gate, int data_read, int load_hold, int release_frames)
{
    if (!gate)
        return 0;
    gate->history = ((gate->history << 1) | (data_read ? 1u : 0u)) & kWindowMask;
    if (!gate->engaged) {
        if (turbo_loads_gate_window_reads(gate) < kEngageReads)
            return 0;
        gate->engaged = 1;
    }
    if (data_read || load_hold) {
        gate->release = release_frames;
    } else if (gate->release-- <= 0) {
        turbo_loads_gate_reset(gate);
        return 0;
    }
    return 1;
}

void turbo_loads_set_engaged(int engaged) { s_engaged = engaged ? 1 : 0; }
int turbo_loads_engaged(void) { return s_engaged; }
}
