// The device trace. Recording is one armed test and a store into the ring;
// the ring is static, so nothing is allocated while the guest runs.
#include "device_trace.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/trace_text.h"

namespace {

// A dump stops adding events past this many characters of text.
constexpr size_t kDumpTextLimit = 12582656;

int s_armed;
// Both the number of events recorded since the last reset and the sequence number the next one
// gets.
uint64_t s_seq;
DevEvent s_ring[DEVICE_RING_SIZE];

}  // namespace

extern "C" {

void device_trace_arm(int on) { s_armed = on ? 1 : 0; }
int device_trace_is_armed(void) { return s_armed; }
uint64_t device_trace_total(void) { return s_seq; }

void device_trace_reset(void)
{
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

void device_trace_note(uint32_t source, uint32_t detail)
{
    // Events that arrive while disarmed are not counted either, so disarming leaves no gap in the
    // sequence numbers.
    if (!s_armed)
        return;
    // Once the ring is full the oldest event is overwritten: event 1,048,577 lands in slot 1, over
    // event 1.
    s_ring[s_seq % DEVICE_RING_SIZE] = DevEvent{s_seq, diag_guest_cycles(), (uint32_t)s_frame_count, source, detail};
    ++s_seq;
}

uint32_t device_trace_get(DevEvent* out, uint32_t max_rows)
{
    if (!out || !max_rows)
        return 0;
    const uint64_t held = s_seq < DEVICE_RING_SIZE ? s_seq : DEVICE_RING_SIZE;
    const uint32_t n = (uint32_t)(held < max_rows ? held : max_rows);
    // With s_seq at 10 and n at 3 this copies events 7, 8 and 9.
    for (uint32_t i = 0; i < n; ++i)
        out[i] = s_ring[(s_seq - n + i) % DEVICE_RING_SIZE];
    return n;
}

const char* device_source_str(uint32_t source)
{
    // Indexed by the DEV_IRQ_ values, so the order has to follow that enum.
    static const char* const names[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                        "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source < sizeof names / sizeof names[0] ? names[source] : "?";
}

long device_trace_dump_json(char* out, size_t cap, int64_t count, uint64_t cyc_lo, uint64_t cyc_hi, int src)
{
    const uint32_t want = count <= 0 ? 1 : count > DEVICE_RING_SIZE ? DEVICE_RING_SIZE : (uint32_t)count;
    DevEvent* rows = static_cast<DevEvent*>(std::malloc(sizeof(DevEvent) * want));
    if (!rows)
        return -1;
    // The newest rows are fetched first and filtered afterwards, so "count" is the number examined
    // and "emitted" the number that matched.
    const uint32_t n = device_trace_get(rows, want);
    TraceText t = trace_text_begin(out, cap);
    trace_text_printf(&t, "{\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"count\":%u,\"events\":[", s_seq, s_armed,
                      n);
    uint32_t emitted = 0, i = 0;
    const auto wanted = [&](const DevEvent& e) {
        // The upper cycle bound is exclusive, so adjoining ranges do not share an event; a
        // negative src matches every source.
        return e.cycle >= cyc_lo && e.cycle < cyc_hi && (src < 0 || e.source == (uint32_t)src);
    };
    // Tested before each event, so the last one may carry the text past the limit.
    for (; i < n && t.len <= kDumpTextLimit; ++i) {
        const DevEvent& e = rows[i];
        if (!wanted(e))
            continue;
        trace_text_printf(&t,
                          "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                          ",\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                          emitted ? "," : "", e.seq, e.cycle, e.frame, e.source, device_source_str(e.source),
                          e.detail);
        ++emitted;
    }
    // Stopped at the limit with events still to list: the reader is told.
    bool cut = false;
    // Goes on from where the listing stopped; leftover events that the filter rejects do not count
    // as a cut.
    for (; i < n && !cut; ++i)
        cut = wanted(rows[i]);
    trace_text_printf(&t, cut ? "],\"emitted\":%u,\"truncated\":true}\n" : "],\"emitted\":%u}\n", emitted);
    std::free(rows);
    return (long)t.len;
}
}
