// GPU event timeline: a fixed ring, oldest entries overwritten. The GPU
// notes on the emulation thread and the OpenGL presents on the render
// thread while it runs, so the ring is under a lock; a note costs one
// uncontended lock.
#include "gpu_timeline.h"

#include <mutex>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/resident_pages.h"
#include "machine/psx_clock.h"

namespace {
GpuTimelineEntry s_ring[GPU_TIMELINE_CAPACITY];
uint64_t s_total;
int s_frozen;
std::mutex s_mu;

// Resident from the start: the ring fills over minutes (see resident_pages.h).
struct Resident {
    Resident() { diag_resident_pages(s_ring, sizeof s_ring); }
} s_resident;
}  // namespace

extern "C" {

void gpu_timeline_note_at(uint8_t kind, uint32_t a, uint32_t b, uint64_t cyc, uint32_t frame)
{
    std::lock_guard<std::mutex> lk(s_mu);
    if (s_frozen)
        return;
    GpuTimelineEntry& e = s_ring[s_total & (GPU_TIMELINE_CAPACITY - 1)];
    e.cyc = cyc;
    e.frame = frame;
    e.a = a;
    e.b = b;
    e.kind = kind;
    e.pad[0] = e.pad[1] = e.pad[2] = 0;
    ++s_total;
}

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b)
{
    gpu_timeline_note_at(kind, a, b, psx_cycle_count, (uint32_t)s_frame_count);
}

void gpu_timeline_set_frozen(int frozen)
{
    std::lock_guard<std::mutex> lk(s_mu);
    s_frozen = frozen != 0;
}

uint64_t gpu_timeline_total(void)
{
    std::lock_guard<std::mutex> lk(s_mu);
    return s_total;
}

int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out)
{
    std::lock_guard<std::mutex> lk(s_mu);
    if (seq >= s_total || s_total - seq > GPU_TIMELINE_CAPACITY || !out)
        return 0;
    *out = s_ring[seq & (GPU_TIMELINE_CAPACITY - 1)];
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind)
{
    switch (kind & 0xFF) {
    case 1: return "vblank";
    case 2: return "disp_start";
    case 3: return "draw_area";
    case 4: return "ll_start";
    case 5: return "ll_end";
    case 6: return "present";
    case 7: return "present_skip";
    case 8: return "disp_capture";
    case 9: return "fill";
    default: return "?";
    }
}

}  // extern "C"
