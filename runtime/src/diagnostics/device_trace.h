#pragma once
// The device trace: when armed, every interrupt request a device raises,
// with the guest cycle and the host frame, in a ring of 1,048,576 events
// (event s in slot s mod the size, carrying s). Main thread only.
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    DEV_IRQ_VBLANK = 0,
    DEV_IRQ_GPU = 1,
    DEV_IRQ_CDROM = 2,
    DEV_IRQ_DMA = 3,
    DEV_IRQ_TIMER0 = 4,
    DEV_IRQ_TIMER1 = 5,
    DEV_IRQ_TIMER2 = 6,
    DEV_IRQ_SIO0 = 7,
    DEV_IRQ_SIO1 = 8,
    DEV_IRQ_SPU = 9,
    DEV_IRQ_PIO = 10,
};

constexpr uint32_t DEVICE_RING_SIZE = 1048576;

struct DevEvent {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t detail;
};

void device_trace_arm(int on);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
// Clears the counter and the ring; the armed flag stays.
void device_trace_reset(void);
// The interrupt controller, each time a device raises its bit.
void device_trace_note(uint32_t source, uint32_t detail);
// The newest min(max_rows, held) events, oldest first; how many.
uint32_t device_trace_get(DevEvent* out, uint32_t max_rows);
const char* device_source_str(uint32_t source);

// The newest count events (clamped to 1..1,048,576) with cyc_lo <= cycle <
// cyc_hi and, when src >= 0, that source, as the devtrace_dump reply
// without its id: {"ok":true,"total":..,"armed":..,"count":..,"events":[..],
// "emitted":..}; events stop after about 12 MiB of text, and then
// "truncated":true follows "emitted". Returns the length the whole text needs; -1 when the
// events cannot be fetched.
long device_trace_dump_json(char* out, size_t cap, int64_t count, uint64_t cyc_lo, uint64_t cyc_hi, int src);
}
