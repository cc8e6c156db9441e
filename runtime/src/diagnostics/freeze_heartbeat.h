#pragma once
// Freeze heartbeat: a watchdog thread that ten times a second samples the
// counters that show guest progress into a ring of 64 ticks, rewrites
// psx_freeze_heartbeat.json in the working directory (a temporary file
// renamed over it, never written in place), classifies the last ticks as
// healthy or a wedge and writes freeze dumps while a wedge lasts, within
// the dump budget. Also one dump when the guest frame of
// PSX_DUMP_AT_FRAME is reached, and one on a fatal halt.
//
// Started once, by the thread that runs the guest; never stopped.
#include <cstdint>

extern "C" {

// A null or empty label keeps "psx-runtime". A failed thread start may be
// tried again.
void freeze_heartbeat_start(const char* backend_label);
// 1 while a menu, pause or barrier loop holds the main thread: wedges are
// not classified then.
void freeze_heartbeat_set_paused(int paused);
// Once per process, from a fatal halt or a fatal signal handler on any
// thread: the heartbeat thread writes a dump of kind "fatal" while the
// caller waits at most FREEZE_FATAL_WAIT_MS. Safe in a signal handler (it
// only posts a semaphore and sleeps). Later calls do nothing.
void freeze_heartbeat_fatal_dump(const char* reason);
enum { FREEZE_FATAL_WAIT_MS = 3000 };
// Before exec: no capture signal may reach the new image.
void freeze_heartbeat_before_exec(void);

// One tick, as the thread runs it (tests drive it by hand).
int heartbeat_write(void);
void hb_requested_dump_init(void);
// PSX_DUMP_AT_FRAME's value: digits only, at most 2^64/10 before the last
// digit; 0 for anything else.
uint64_t hb_parse_dump_frame(const char* v);
int gcp_sample_fn(uint64_t seq, uint32_t* fn, int* in_exception);

struct FreezeHeartbeatStatus {
    int started;
    uint32_t ring_count;
    uint32_t last_wedge_kind;  // the kind of the last tick's dump decision
    uint32_t tick_kind;        // the kind the last tick classified
    uint32_t spin_pinned_ticks;
    uint32_t spin_waits_ended;
    uint32_t automatic_dumps, failed_dumps, suppressed_events;
    uint64_t requested_dump_frame;
    uint32_t requested_dumps, requested_dump_attempts;
    int fatal_dumped;
};
void freeze_heartbeat_status(FreezeHeartbeatStatus* out);
}
