// Host span ring and frame-wall stamps.
//
// Each slot has a busy flag taken with one compare-exchange and never
// waited for: a writer or reader that finds it taken gives up at once (the
// writer's record is then a hole that reads report missing). `published`
// holds the sequence number + 1 of the record in the slot, so a late
// writer never replaces a newer record and a reader never returns another
// record than the one asked for. The values are written and copied only
// under the flag.
#include "diagnostics/host_span_ring.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "diagnostics/resident_pages.h"
#include "host_sdl.h"

namespace {

// Six 32-bit fields after the 64-bit time make 32 bytes; pad fills what would otherwise be a hole.
struct FrameStamp {
    uint64_t t_us;
    uint32_t frame, interp, checks, faults, io_kb, pad;
};

// published is 0 in a slot never written. Since record n stores n + 1, even record 0 cannot be
// mistaken for an empty slot.
struct SpanSlot {
    std::atomic<uint32_t> busy;
    std::atomic<uint64_t> published;
    HostSpan value{};
};

struct FrameSlot {
    std::atomic<uint32_t> busy;
    std::atomic<uint64_t> published;
    FrameStamp value{};
};

// Both sizes must be powers of two: slots are picked with n & (size - 1), which equals n modulo
// the size only then.
constexpr uint64_t kSpans = HOST_SPAN_RING;
constexpr uint64_t kFrames = HOST_FRAME_STAMP_RING;

// 0 means not set yet; the first host_clock_us call fixes it.
std::atomic<uint64_t> s_origin_us{0};
// constinit: zeroed storage with no start-up code, whose pages stay
// untouched until the commit thread or a writer reaches them.
constinit SpanSlot s_spans[kSpans]{};
std::atomic<uint64_t> s_span_seq{0};
constinit FrameSlot s_frames[kFrames]{};
std::atomic<uint64_t> s_frame_seq{0};
// Both are set by host_frame_stamp and read by host_span_record. Before the first stamp, spans
// carry frame 0 and emu 0.
std::atomic<uint32_t> s_cur_frame{0};
std::atomic<uint64_t> s_emu_tid{0};

struct Resident {
    Resident()
    {
        diag_resident_pages(s_spans, sizeof s_spans);
        diag_resident_pages(s_frames, sizeof s_frames);
    }
} s_resident;

// Indexed by kind, so the order must follow the HSPAN_ values. A missing last name would leave a
// null pointer that host_span_kind_name returns.
const char* const kKindNames[HSPAN_KIND_COUNT] = {
    "none",          "autocapture_tick", "provider_poll",     "publish_commit",   "loader_rescan", "dll_register",
    "lazy_load",     "capture_on_dma",   "capture_before_dma", "ac_request",      "ac_done_join",  "ac_prepare_image",
    "ac_child",      "overlay_dispatch", "mod_work",          "frame_present",    "disc_read"};

// The strong exchange never fails spuriously, so 0 means that another thread really holds the
// slot.
int slot_acquire(std::atomic<uint32_t>* busy)
{
    uint32_t free = 0;
    return busy->compare_exchange_strong(free, 1, std::memory_order_acquire) ? 1 : 0;
}

void slot_release(std::atomic<uint32_t>* busy) { busy->store(0, std::memory_order_release); }

uint64_t this_thread_id()
{
    // One system call per thread; later calls read the cached id.
    static thread_local uint64_t tid = (uint64_t)syscall(SYS_gettid);
    return tid;
}

}  // namespace

extern "C" {

uint64_t qpc_now_us(void)
{
    // Threads racing here at worst query the frequency twice and store the same value.
    static std::atomic<uint64_t> frequency{0};
    uint64_t f = frequency.load(std::memory_order_relaxed);
    if (!f) {
        f = host_sdl_performance_frequency();
        if (!f)
            f = 1;
        frequency.store(f, std::memory_order_relaxed);
    }
    const uint64_t c = host_sdl_performance_counter();
    // Whole seconds and the remainder are scaled apart, because c * 1000000 would overflow 64 bits
    // after about five hours at 1 GHz. With f = 10,000,000 and c = 25,000,001: 2,000,000 + 500,000
    // = 2,500,000 us.
    return c / f * 1000000 + c % f * 1000000 / f;
}

uint64_t host_clock_us(void)
{
    const uint64_t now = qpc_now_us();
    uint64_t origin = s_origin_us.load();
    if (!origin) {
        uint64_t expected = 0;
        // One thread's value wins and the others reload it. A loser that read the counter earlier
        // than the winner gets 0 below instead of a wrapped difference.
        s_origin_us.compare_exchange_strong(expected, now ? now : 1);
        origin = s_origin_us.load();
    }
    return now > origin ? now - origin : 0;
}

// Reserves nothing in the ring: the caller keeps the start time, and a span never ended leaves no
// trace.
uint64_t host_span_begin(void) { return host_clock_us(); }

void host_span_end(unsigned kind, uint64_t t0_us, unsigned arg)
{
    const uint64_t now = host_clock_us();
    host_span_record(kind, t0_us, now > t0_us ? now - t0_us : 0, arg);
}

void host_span_record(unsigned kind, uint64_t t0_us, uint64_t dur_us, unsigned arg)
{
    // Checked before a number is taken, so short spans neither push out older records nor leave
    // holes.
    if (dur_us < HOST_SPAN_MIN_US)
        return;
    const uint64_t n = s_span_seq.fetch_add(1);
    SpanSlot& s = s_spans[n & (kSpans - 1)];
    if (!slot_acquire(&s.busy))
        return;
    // A writer delayed for a whole lap finds a newer record here. Writer 5 stops if record 5 +
    // kSpans has published 6 + kSpans, while the previous lap's value, 6 - kSpans, lets it pass.
    if (s.published.load(std::memory_order_relaxed) > n) {
        slot_release(&s.busy);
        return;
    }
    s.value.t0_us = t0_us;
    // Saturates at about 71.6 minutes instead of wrapping to a short duration.
    s.value.dur_us = dur_us >= 0x100000000ull ? 0xFFFFFFFFu : (uint32_t)dur_us;
    s.value.frame = s_cur_frame.load(std::memory_order_relaxed);
    s.value.arg = arg;
    s.value.kind = (uint16_t)kind;
    s.value.emu = this_thread_id() == s_emu_tid.load(std::memory_order_relaxed) ? 1 : 0;
    // Relaxed is enough: published is only read with the flag held, and the flag's release and
    // acquire order it with the values.
    s.published.store(n + 1, std::memory_order_relaxed);
    slot_release(&s.busy);
}

// Counts numbers handed out, including records dropped on a busy or newer slot.
uint64_t host_span_total(void) { return s_span_seq.load(); }

int host_span_get(uint64_t seq, HostSpan* out)
{
    const uint64_t total = s_span_seq.load();
    // seq >= total is tested first so that total - seq cannot wrap.
    if (!out || seq >= total || total - seq > kSpans)
        return 0;
    SpanSlot& s = s_spans[seq & (kSpans - 1)];
    if (!slot_acquire(&s.busy))
        return 0;
    // Fails for a hole, for a record still to be written and for one replaced since the total was
    // read.
    const bool ok = s.published.load(std::memory_order_relaxed) == seq + 1;
    if (ok)
        *out = s.value;
    slot_release(&s.busy);
    return ok ? 1 : 0;
}

const char* host_span_kind_name(unsigned kind) { return kind < HSPAN_KIND_COUNT ? kKindNames[kind] : "?"; }

// Totals for the whole process since it started, cut to 32 bits; both stay 0 if the query fails.
// Per-frame figures come from subtracting two stamps.
void proc_counters(uint32_t* faults, uint32_t* io_kb)
{
    *faults = 0;
    *io_kb = 0;
    struct rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return;
    *faults = (uint32_t)(ru.ru_minflt + ru.ru_majflt);
    // Blocks of 512 bytes read from storage.
    *io_kb = (uint32_t)(((uint64_t)ru.ru_inblock * 512) >> 10);
}

void host_frame_stamp(unsigned frame, unsigned interp_insns, unsigned static_checks)
{
    // Thread and frame are updated before the slot is tried, so spans are labelled correctly even
    // when this stamp is dropped.
    s_emu_tid.store(this_thread_id(), std::memory_order_relaxed);
    s_cur_frame.store(frame, std::memory_order_relaxed);
    const uint64_t n = s_frame_seq.fetch_add(1);
    FrameSlot& s = s_frames[n & (kFrames - 1)];
    if (!slot_acquire(&s.busy))
        return;
    if (s.published.load(std::memory_order_relaxed) > n) {
        slot_release(&s.busy);
        return;
    }
    s.value.t_us = host_clock_us();
    s.value.frame = frame;
    s.value.interp = interp_insns;
    s.value.checks = static_checks;
    proc_counters(&s.value.faults, &s.value.io_kb);
    s.value.pad = 0;
    s.published.store(n + 1, std::memory_order_relaxed);
    slot_release(&s.busy);
}

uint64_t host_frame_stamp_total(void) { return s_frame_seq.load(); }

// Any output pointer may be null. On a return of 0 none of them is written.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* t_us, uint32_t* interp_insns,
                         uint32_t* static_checks, uint32_t* page_faults, uint32_t* io_read_kb)
{
    const uint64_t total = s_frame_seq.load();
    if (seq >= total || total - seq > kFrames)
        return 0;
    FrameSlot& s = s_frames[seq & (kFrames - 1)];
    if (!slot_acquire(&s.busy))
        return 0;
    if (s.published.load(std::memory_order_relaxed) != seq + 1) {
        slot_release(&s.busy);
        return 0;
    }
    // Copied so that the flag is held briefly: a writer that meets it taken loses its stamp.
    const FrameStamp v = s.value;
    slot_release(&s.busy);
    if (frame)
        *frame = v.frame;
    if (t_us)
        *t_us = v.t_us;
    if (interp_insns)
        *interp_insns = v.interp;
    if (static_checks)
        *static_checks = v.checks;
    if (page_faults)
        *page_faults = v.faults;
    if (io_read_kb)
        *io_read_kb = v.io_kb;
    return 1;
}
}
