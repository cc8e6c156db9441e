// The debug server's side of the machine core. The server itself (socket,
// commands, watchpoints) comes later; until then nobody watches, so the
// trace hooks return at once, and the unknown-dispatch ring already records.
#include "debug_server_hooks.h"

#include "cpu_state.h"

extern "C" {

volatile uint32_t g_psx_last_fn_entry;
int g_ram_read_watch_active;
uint64_t g_dispatch_static_hits;
CPUState* debug_cpu_ptr;

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_dispatch(uint32_t) {}

void debug_server_get_status(int* listening, int* port, int* error)
{
    if (listening)
        *listening = 0;
    if (port)
        *port = 0;
    if (error)
        *error = 0;
}

void debug_server_poll(void) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}

}  // extern "C"

namespace {

constexpr uint32_t kUnknownRing = 65536;
constexpr uint32_t kUnknownTable = 1024;

UnknownDispatchEntry s_unknown_ring[kUnknownRing];
uint64_t s_unknown_seq;

struct UnknownCount {
    uint32_t phys;
    uint32_t count;
    int used;
};
UnknownCount s_unknown_counts[kUnknownTable];

}  // namespace

extern "C" void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    UnknownDispatchEntry& e = s_unknown_ring[s_unknown_seq & (kUnknownRing - 1)];
    e = {s_unknown_seq, addr, phys, ra, a0, a1, (uint32_t)s_frame_count};
    ++s_unknown_seq;
    // Open addressing; a full table stops counting new addresses.
    uint32_t h = (phys * 0x9E3779B1u) & (kUnknownTable - 1);
    for (uint32_t i = 0; i < kUnknownTable; ++i) {
        UnknownCount& c = s_unknown_counts[(h + i) & (kUnknownTable - 1)];
        if (!c.used) {
            c = {phys, 1, 1};
            return;
        }
        if (c.phys == phys) {
            ++c.count;
            return;
        }
    }
}

extern "C" uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

extern "C" UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq)
{
    return s_unknown_ring[seq & (kUnknownRing - 1)];
}

extern "C" uint32_t psx_unknown_dispatch_count_for(uint32_t phys)
{
    uint32_t h = (phys * 0x9E3779B1u) & (kUnknownTable - 1);
    for (uint32_t i = 0; i < kUnknownTable; ++i) {
        const UnknownCount& c = s_unknown_counts[(h + i) & (kUnknownTable - 1)];
        if (!c.used)
            return 0;
        if (c.phys == phys)
            return c.count;
    }
    return 0;
}
