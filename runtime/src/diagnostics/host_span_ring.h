#pragma once
// Host instruments any thread may use without locks or allocation: a
// process-wide microsecond clock whose time zero its first caller fixes;
// the host span ring (operations of 50 us or more: kind, start, duration,
// frame, argument, whether on the emulation thread; 65536 slots); and the
// frame-wall stamps (per presented frame: time, interpreter count, page
// faults and KiB read; 131072 slots).
#include <cstdint>

extern "C" {

enum HostSpanKind {
    HSPAN_NONE = 0,
    HSPAN_AUTOCAPTURE_TICK = 1,
    HSPAN_PROVIDER_POLL = 2,
    HSPAN_PUBLISH_COMMIT = 3,
    HSPAN_LOADER_RESCAN = 4,
    HSPAN_DLL_REGISTER = 5,
    HSPAN_LAZY_LOAD = 6,
    HSPAN_CAPTURE_ON_DMA = 7,
    HSPAN_CAPTURE_BEFORE_DMA = 8,
    HSPAN_AC_REQUEST = 9,
    HSPAN_AC_DONE_JOIN = 10,
    HSPAN_AC_PREPARE_IMAGE = 11,
    HSPAN_AC_CHILD = 12,
    HSPAN_OVERLAY_DISPATCH = 13,
    HSPAN_MOD_WORK = 14,
    HSPAN_FRAME_PRESENT = 15,
    HSPAN_DISC_READ = 16,
    HSPAN_KIND_COUNT = 17
};

enum { HOST_SPAN_RING = 65536, HOST_FRAME_STAMP_RING = 131072, HOST_SPAN_MIN_US = 50 };

struct HostSpan {
    uint64_t t0_us;
    uint32_t dur_us;  // 0xFFFFFFFF for 2^32 us or more
    uint32_t frame;
    uint32_t arg;
    uint16_t kind;
    uint16_t emu;  // recorded on the thread of the last frame stamp
};

uint64_t qpc_now_us(void);
uint64_t host_clock_us(void);
uint64_t host_span_begin(void);
void host_span_end(unsigned kind, uint64_t t0_us, unsigned arg);
void host_span_record(unsigned kind, uint64_t t0_us, uint64_t dur_us, unsigned arg);
uint64_t host_span_total(void);
int host_span_get(uint64_t seq, HostSpan* out);
const char* host_span_kind_name(unsigned kind);

void host_frame_stamp(unsigned frame, unsigned interp_insns, unsigned static_checks);
// Page faults (minor and major) and KiB read from storage, from getrusage.
void proc_counters(uint32_t* faults, uint32_t* io_kb);
uint64_t host_frame_stamp_total(void);
// Any out pointer may be null.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* t_us, uint32_t* interp_insns,
                         uint32_t* static_checks, uint32_t* page_faults, uint32_t* io_read_kb);
}
