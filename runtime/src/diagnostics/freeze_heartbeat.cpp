// Freeze heartbeat thread, tick and status file.
//
// One tick: sample (one call into the session's sources), fill the ring
// entry, track how long the progress markers (function entered, last
// store, interpreter count) have stood still, classify the 20 newest
// entries, let the dump policy decide on an automatic dump, write the
// requested dump when its frame is reached, and publish the status file.
// A spin freeze needs the markers pinned for 40 ticks (4 s) and no movie.
// While paused (menus, pause, netplay barrier) the ring stops counting for
// classification and the policy hears nothing.
//
// The status file is formatted into a static 64 KiB buffer (each ring
// entry's text is kept from the tick that wrote it), written to
// "psx_freeze_heartbeat.json.tmp" and renamed over the real name, so a
// reader sees the old file or the new one, never a part. A write that
// fails leaves the old file.
//
// The fatal dump is handed to this thread: the caller (maybe a signal
// handler, maybe the main thread stopped inside malloc) only sets a flag,
// posts a semaphore and sleeps in steps for at most FREEZE_FATAL_WAIT_MS,
// all async-signal-safe; the formatting, stdio and any lock stay here. The
// thread's 100 ms sleep is a wait on that semaphore, so it wakes at once.
#include "diagnostics/freeze_heartbeat.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_dump.h"
#include "diagnostics/freeze_dump_policy.h"
#include "diagnostics/freeze_hb_ring.h"
#include "diagnostics/freeze_main_stack.h"

namespace {

// Ticks handed to the classifier. Nothing is classified until the ring holds this many entries,
// about two seconds at 100 ms a tick.
constexpr uint32_t kWindow = 20;
constexpr uint32_t kSpinTicks = 40;
// Limits the tries for the requested dump, so a disk that refuses it is not hit again on every
// tick.
constexpr uint32_t kRequestedAttempts = 3;
constexpr long kTickNs = 100000000;
constexpr const char* kStatusPath = "psx_freeze_heartbeat.json";
constexpr const char* kStatusTmp = "psx_freeze_heartbeat.json.tmp";

std::atomic<int> s_started{0};
pthread_t s_thread;
volatile int s_wedge_classification_paused;
// Length of the current run of entries with equal markers, counting the entry that began it.
uint32_t s_spin_pinned_ticks;
// Runs that reached 20 ticks but ended before 40: long waits that resolved themselves before they
// could count as a spin freeze.
uint32_t s_spin_waits_ended;
uint32_t s_tick_kind;
FreezeDumpPolicy s_dump_policy;
int s_requested_dump_parsed;
uint64_t s_requested_dump_frame;
uint32_t s_requested_dumps;
uint32_t s_requested_dump_attempts;
char buf[65536];
// Each ring entry's text, made once when the entry is written (without
// its separator and line feed): a tick formats one entry, not 64.
char s_entry_text[HB_RING][400];
// 0 marks an entry whose text did not fit its slot; the status writer stops its ring list there.
uint16_t s_entry_len[HB_RING];

sem_t s_wake;
std::atomic<int> s_fatal_dumped{0};
// 0 none, 1 asked, 2 written or given up.
std::atomic<int> s_fatal_state{0};

struct Out {
    char* b;
    size_t cap;
    size_t pos;
    // Sticky: after one piece fails to fit, put does nothing more, so the text never continues
    // past a gap and write_status can drop the whole file.
    bool failed;
};

void put(Out& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(Out& o, const char* fmt, ...)
{
    if (o.failed)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o.b + o.pos, o.cap - o.pos, fmt, ap);
    va_end(ap);
    if (n < 0 || o.pos + (size_t)n >= o.cap) {
        o.failed = true;
        o.b[o.pos] = '\0';
        return;
    }
    o.pos += (size_t)n;
}

const char* fatal_reason()
{
    const FreezeHbSources* src = freeze_hb_sources();
    return src && src->fatal_reason ? src->fatal_reason() : nullptr;
}

int mdec_active(uint32_t within)
{
    const FreezeHbSources* src = freeze_hb_sources();
    return src && src->mdec_recently_active ? src->mdec_recently_active(within) : 0;
}

uint64_t gcp_oldest()
{
    const FreezeHbSources* src = freeze_hb_sources();
    return src && src->gcp_oldest ? src->gcp_oldest() : 0;
}

// Equality here means the guest entered no new function, stored from no new place and interpreted
// nothing between two ticks, as far as the samples show. Frame count is left out because a spin
// freeze still advances frames.
bool same_markers(const HbRingEntry& a, const HbRingEntry& b)
{
    return a.current_func == b.current_func && a.last_store_pc == b.last_store_pc &&
           a.dirty_ram_insns == b.dirty_ram_insns;
}

// Counts back from the newest entry: back(1) is the last one written. Adding HB_RING before
// subtracting avoids wrap: with the head at 0, back(1) is slot 63. n must lie in 1 to HB_RING.
const HbRingEntry& back(uint32_t n) { return s_ring[(s_ring_head + HB_RING - n) % HB_RING]; }

// '\\' and '"' escaped, other control bytes as spaces, within 384 bytes.
void escape_reason(const char* r, char* out)
{
    constexpr size_t kCap = 384;
    size_t n = 0;
    for (; r && *r; ++r) {
        const unsigned char c = (unsigned char)*r;
        const size_t need = (c == '\\' || c == '"') ? 2 : 1;
        // Checks for the whole escape at once, so a backslash is never stored without the
        // character it protects.
        if (n + need + 2 > kCap)
            break;
        if (need == 2)
            out[n++] = '\\';
        out[n++] = c < 0x20 ? ' ' : (char)c;
    }
    out[n] = '\0';
}

// Combines the tick's sample with the frame count and the two guest stamps read at the moment of
// the call, so those three can be slightly newer than the rest. Nonzero means the dump was
// written, and callers rely on that for their attempt counts.
int write_dump_from(const FreezeHbSample& s, long long wall)
{
    return freeze_dump_write(wall, s_frame_count, s.cycles, s.exc_reentry, g_debug_current_func_addr,
                             g_debug_last_store_pc, s.i_stat, s.i_mask, s.in_exception, s.total_checks,
                             s.dispatch_count, s.exc_entries, s.sio_stat, s.sio_ctrl, s.sio_card_active,
                             s.mc_max_state, s.tx_writes);
}

// Runs on the heartbeat thread only. It takes a fresh sample, since the one from the last tick can
// be up to 100 ms old. State 2 is stored even when the write fails, because the waiting caller
// needs an end, not a result.
void serve_fatal()
{
    if (s_fatal_state.load(std::memory_order_acquire) != 1)
        return;
    FreezeHbSample s;
    freeze_hb_take_sample(&s);
    s_last_wedge_kind = FREEZE_WEDGE_FATAL;
    (void)write_dump_from(s, (long long)std::time(nullptr));
    s_fatal_state.store(2, std::memory_order_release);
}

void format_status(Out& o, const FreezeHbSample& s, long long wall)
{
    const char* reason = fatal_reason();
    char escaped[384];
    escape_reason(reason, escaped);
    const FreezeDumpPolicy& p = s_dump_policy;
    put(o, "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n", s_backend, wall,
        (unsigned long long)s_frame_count);
    put(o, "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n",
        (unsigned long long)s.cycles, g_debug_current_func_addr, g_debug_last_store_pc);
    put(o, "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n",
        (unsigned long long)s.total_checks, s.dispatch_count, s.in_exception);
    put(o, "  \"post_exception_cooldown\":%d,\n  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n",
        (int)s.post_exc_cooldown, (unsigned long long)s.exc_entries, (unsigned long long)s.exc_reentry);
    put(o, "  \"sio_irq_pending\":%d,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n", s.sio_irq_pending,
        s.sio_irq_countdown, s.sio_stat);
    put(o, "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n", s.sio_ctrl,
        s.sio_card_active, s.i_stat);
    put(o, "  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n", s.i_mask, s.mc_max_state,
        s.tx_writes);
    put(o, "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n",
        (unsigned long long)s.dirty_ram_blocks, (unsigned long long)s.dirty_ram_insns,
        (unsigned long long)s.dirty_pump_max_gap_insns);
    put(o, "  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n",
        (unsigned long long)s.dirty_pump_count, s.t1_count, s.t1_target, s.t1_mode);
    // Clock source and target interrupt are cut out of the timer mode word: 0x0110 gives source 1
    // and on_target 1.
    put(o, "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n", (s.t1_mode >> 8) & 3u,
        (s.t1_mode >> 4) & 1u, (unsigned long long)s.t1_irq_fired);
    put(o, "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n",
        s.bail_top_site_ra, s.bail_top_wild_pc, s.bail_top_site_sp);
    put(o, "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n",
        s.bail_top_guest_sp, (unsigned long long)s.bail_top_count, s.bail_unique_keys);
    put(o, "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n",
        s.bail_first_site_ra, s.bail_first_wild_pc, s.bail_first_frame);
    put(o, "  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n",
        s.bail_first_in_exc, s.ra_tw_latched, s.ra_tw_site, s.ra_tw_pc);
    put(o, "  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
        s.ra_tw_prev_ra, s.ra_tw_frame, s.ra_tw_in_exc, s.ra_tw_sp);
    put(o, "  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n",
        (unsigned long long)s.vblank_raise_count, (unsigned long long)s.vblank_deliver_count,
        (unsigned long long)s.vblank_ack_count);
    put(o, "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n",
        (unsigned long long)s.irq_deliver_count, (unsigned long long)s.tcp_stall_ms, s.tcp_drops);
    put(o, "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n",
        (unsigned long long)s.bail_first, (unsigned long long)s.bail_resolved, (unsigned long long)s.bail_flattened,
        (unsigned long long)s.bail_anomaly);
    put(o, "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n",
        p.automatic_dumps, p.failed_dumps, p.suppressed_events);
    put(o, "  \"automatic_freeze_dump_limit\":%u,\n  \"spin_pinned_ticks\":%u,\n  \"spin_waits_ended\":%u,\n", 4u,
        s_spin_pinned_ticks, s_spin_waits_ended);
    put(o, "  \"refilled_freeze_dump_slots\":%u,\n  \"requested_dump_frame\":%llu,\n  \"requested_dumps\":%u,\n",
        p.ordinary_refills + p.hard_refills, (unsigned long long)s_requested_dump_frame, s_requested_dumps);
    // Left without a trailing comma, as write_status puts one in front of the ring. A reason is
    // quoted text, while its absence is a bare null.
    put(o, "  \"fatal\":%s%s%s", reason ? "\"" : "", reason ? escaped : "null", reason ? "\"" : "");
}

// write may take only part of the buffer or be interrupted by a signal; both continue from where
// it stopped. A return of 0 counts as failure, which keeps the loop from running forever.
bool write_all(int fd, const char* p, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Builds the complete text in memory before touching the disk, so a formatting overflow returns
// early and leaves both file names alone.
void write_status(const FreezeHbSample& s, long long wall)
{
    Out o{buf, sizeof buf, 0, false};
    format_status(o, s, wall);
    if (o.failed)
        return;
    put(o, ",\n  \"ring\":[\n");
    const uint32_t count = s_ring_count;
    const uint32_t start = count == HB_RING ? s_ring_head : 0;
    for (uint32_t i = 0; i < count && !o.failed; ++i) {
        const uint32_t slot = (start + i) % HB_RING;
        const size_t n = s_entry_len[slot];
        // The 2 spare bytes are for the comma and line feed, and the strict comparison leaves one
        // more for the terminator written after the loop.
        if (n == 0 || o.pos + n + 2 >= o.cap)
            break;
        std::memcpy(buf + o.pos, s_entry_text[slot], n);
        o.pos += n;
        if (i + 1 < count)
            buf[o.pos++] = ',';
        buf[o.pos++] = '\n';
    }
    buf[o.pos] = '\0';
    put(o, "  ],\n");
    if (o.failed)
        return;
    // Three bytes are held back for the closing line feed, brace and line feed. With room 1000 the
    // formatter gets 997 and returns at most 996, so the tail and its terminator still fit.
    const size_t room = o.cap - o.pos;
    o.pos += (size_t)hb_format_cpu_scratchpad(buf + o.pos, room > 3 ? room - 3 : 0);
    put(o, "\n}\n");
    if (o.failed)
        return;
    const int fd = open(kStatusTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const bool ok = write_all(fd, buf, o.pos);
    // close can report a write error that came late, so its result counts too. Only a complete
    // file is renamed; otherwise the temporary one is removed.
    if (close(fd) == 0 && ok)
        rename(kStatusTmp, kStatusPath);
    else
        unlink(kStatusTmp);
}

void* heartbeat_thread(void*)
{
    for (;;) {
        heartbeat_write();
        timespec due{};
        // The deadline is absolute and monotonic. A wait cut short by a signal or a post resumes
        // towards the same moment, and a change of the wall clock does not stretch or shorten the
        // tick.
        clock_gettime(CLOCK_MONOTONIC, &due);
        due.tv_nsec += kTickNs;
        if (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            ++due.tv_sec;
        }
        // Woken early only by a fatal request, served at once.
        for (;;) {
            const int r = sem_clockwait(&s_wake, CLOCK_MONOTONIC, &due);
            // Checked after every return from the wait, not only after a post, so a request that
            // arrives just as the wait times out is served before the next tick.
            if (s_fatal_state.load(std::memory_order_acquire) == 1)
                serve_fatal();
            if (r != 0 && errno == ETIMEDOUT)
                break;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Accepts digits only and returns 0 for anything else, for an empty or null string and for numbers
// that are too large; 0 therefore means no request.
uint64_t hb_parse_dump_frame(const char* v)
{
    uint64_t n = 0;
    for (const char* p = v; p && *p; ++p) {
        // The limit is tested before multiplying. The largest n let through, times 10 plus 9,
        // still fits in 64 bits, so the value cannot wrap.
        if (*p < '0' || *p > '9' || n > 0x1999999999999998ull)
            return 0;
        n = n * 10 + (uint64_t)(*p - '0');
    }
    return n;
}

void hb_requested_dump_init(void)
{
    if (s_requested_dump_parsed)
        return;
    // Set before the variable is read, so a missing or bad value is looked up, and complained
    // about, just once although each tick calls this again.
    s_requested_dump_parsed = 1;
    const char* v = std::getenv("PSX_DUMP_AT_FRAME");
    if (!v || !*v)
        return;
    const uint64_t n = hb_parse_dump_frame(v);
    if (n == 0) {
        std::fputs("[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n", stderr);
        return;
    }
    s_requested_dump_frame = n;
}

// Gives the diversity count a plain function to call; without a source it returns 0, meaning no
// sample was read.
int gcp_sample_fn(uint64_t seq, uint32_t* fn, int* in_exception)
{
    const FreezeHbSources* src = freeze_hb_sources();
    return src && src->gcp_sample_fn ? src->gcp_sample_fn(seq, fn, in_exception) : 0;
}

// Does one complete tick in a fixed order: the new entry enters the ring before the markers and
// window are judged, and dumps come before the status file, so that file already shows this tick's
// dump counters.
int heartbeat_write(void)
{
    hb_requested_dump_init();
    FreezeHbSample s;
    freeze_hb_take_sample(&s);
    const long long wall = (long long)std::time(nullptr);
    const uint64_t frame = s_frame_count;

    // The slot is filled while the head still points at it; back() would not find it as the newest
    // entry until the head moves on.
    HbRingEntry& e = s_ring[s_ring_head];
    e.frame_count = frame;
    e.psx_cycle_count = s.cycles;
    e.exc_reentry = s.exc_reentry;
    e.dirty_ram_insns = s.dirty_ram_insns;
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.i_stat = s.i_stat;
    e.sio_stat = s.sio_stat;
    e.sio_ctrl = s.sio_ctrl;
    e.in_exception = (uint8_t)(s.in_exception ? 1 : 0);
    e.mc_max_state = (uint8_t)s.mc_max_state;
    e.wall_clock = wall;
    e.tcp_stall_ms = s.tcp_stall_ms;
    e.t1_count = (uint16_t)s.t1_count;
    e.t1_irq_fired = s.t1_irq_fired;
    e.gcp_seq = s.gcp_seq;
    const int text = hb_format_ring_entry(s_entry_text[s_ring_head], sizeof s_entry_text[0], &e, "");
    s_entry_len[s_ring_head] =
        text > 1 && (size_t)text < sizeof s_entry_text[0] ? (uint16_t)(text - 1) : 0;  // without the line feed
    s_ring_head = (s_ring_head + 1) % HB_RING;
    if (s_ring_count < HB_RING)
        ++s_ring_count;

    if (!s_wedge_classification_paused) {
        if (s_ring_count >= 2 && same_markers(back(1), back(2))) {
            // Stops at the maximum, because a wrap to 0 would make a very long freeze look like a
            // fresh one.
            if (s_spin_pinned_ticks != 0xFFFFFFFFu)
                ++s_spin_pinned_ticks;
        } else {
            // A run of 25 ticks that ends is counted. One of 12 is too short to matter, and one of
            // 45 had already passed the spin limit.
            if (s_spin_pinned_ticks >= 20 && s_spin_pinned_ticks < kSpinTicks)
                ++s_spin_waits_ended;
            // The entry with new markers is itself the first of its run, so a count of 40 means 40
            // equal entries.
            s_spin_pinned_ticks = 1;
        }
    }

    uint32_t kind = FREEZE_WEDGE_NONE;
    if (s_wedge_classification_paused) {
        // Forgetting the entries makes classification wait for 20 fresh ticks after the pause.
        // Otherwise the window would span the paused time, in which guest frames may have stood
        // still on purpose.
        s_ring_count = 0;
        s_spin_pinned_ticks = 0;
        s_last_wedge_kind = 0;
    } else if (s_ring_count >= kWindow) {
        FreezeWedgeSample window[kWindow];
        for (uint32_t i = 0; i < kWindow; ++i) {
            const HbRingEntry& r = back(kWindow - i);
            window[i] = {r.frame_count, r.exc_reentry, r.dirty_ram_insns, r.current_func, r.last_store_pc};
        }
        // The first pass runs without a function count. The profiler samples are walked only when
        // the answer is a spin, and the second pass then decides with the real count.
        kind = freeze_wedge_classify(window, kWindow, FREEZE_DIVERSITY_UNKNOWN, mdec_active);
        if (kind == FREEZE_WEDGE_SPIN) {
            const uint32_t diversity =
                freeze_window_fn_diversity(back(kWindow).gcp_seq, back(1).gcp_seq, gcp_oldest(), gcp_sample_fn);
            kind = freeze_wedge_classify(window, kWindow, diversity, mdec_active);
        }
    }
    if (kind == FREEZE_WEDGE_SPIN) {
        // The 20-tick window alone is too short for a spin verdict. The ring must also hold 40
        // entries since the last pause, since back(kSpinTicks) is read next.
        if (s_spin_pinned_ticks < kSpinTicks || s_ring_count < kSpinTicks) {
            kind = FREEZE_WEDGE_NONE;
        } else {
            // Turns the 40 ticks into guest frames for the movie check: from frame 1000 to 1240
            // gives 240, and the callback is asked about the last 241. A counter that went
            // backwards gives 0.
            const uint64_t then = back(kSpinTicks).frame_count;
            uint64_t frames = frame > then ? frame - then : 0;
            // Leaves space for the + 1 below, which would otherwise wrap to 0 in 32 bits.
            if (frames > 0xFFFFFFFEull)
                frames = 0xFFFFFFFEull;
            if (mdec_active((uint32_t)frames + 1))
                kind = FREEZE_WEDGE_NONE;
        }
    }
    s_tick_kind = kind;

    const bool fatal = fatal_reason() != nullptr;
    // The policy must hear every unpaused tick, healthy ones included, as it counts those as well.
    // When it answers 1, the result has to be recorded before the next observation, which happens
    // right here.
    if (!s_wedge_classification_paused && freeze_dump_policy_observe(&s_dump_policy, kind, fatal ? 1 : 0)) {
        s_last_wedge_kind = kind;
        freeze_dump_policy_record_result(&s_dump_policy, write_dump_from(s, wall));
    }
    // Uses >= because ticks sample the frame counter and can step over the exact frame. This path
    // skips the automatic budget and also works while paused, but a fatal halt blocks it.
    if (s_requested_dump_frame && !s_requested_dumps && frame >= s_requested_dump_frame && !fatal &&
        s_requested_dump_attempts < kRequestedAttempts) {
        s_last_wedge_kind = FREEZE_WEDGE_REQUESTED;
        if (write_dump_from(s, wall))
            s_requested_dumps = 1;
        else
            ++s_requested_dump_attempts;
    }
    write_status(s, wall);
    return 1;
}

// Calling it again once the thread runs does nothing. After a failed thread creation s_started is
// still 0, so a later call may try again.
void freeze_heartbeat_start(const char* backend_label)
{
    if (s_started.load())
        return;
    if (backend_label && backend_label[0]) {
        std::strncpy(s_backend, backend_label, sizeof s_backend - 1);
        s_backend[sizeof s_backend - 1] = '\0';
    }
    hb_requested_dump_init();
    // Without the capture signal dumps carry empty stacks.
    (void)freeze_main_stack_init();
    // Remembers the semaphore across such retries, so it is not initialised twice. It has to exist
    // before the thread starts, because the first tick ends in a wait on it.
    static bool s_sem_ready;
    if (!s_sem_ready) {
        if (sem_init(&s_wake, 0, 0) != 0)
            return;
        s_sem_ready = true;
    }
    if (pthread_create(&s_thread, nullptr, heartbeat_thread, nullptr) != 0)
        return;
    pthread_setname_np(s_thread, "psx-heartbeat");
    pthread_detach(s_thread);
    // Stored after pthread_create has filled s_thread, which the fatal path compares against once
    // it sees the flag.
    s_started.store(1);
}

// Only sets a flag; the heartbeat thread clears its own counters at its next tick, so no other
// thread writes them.
void freeze_heartbeat_set_paused(int paused) { s_wedge_classification_paused = paused ? 1 : 0; }

void freeze_heartbeat_fatal_dump(const char* reason)
{
    (void)reason;  // the status file shows it through the fatal source
    // The exchange lets one caller through, even when two threads fail together; later callers
    // return at once without waiting.
    if (s_fatal_dumped.exchange(1))
        return;
    // The heartbeat thread must not wait for itself: it would sleep through the full limit with
    // nobody left to serve the request.
    if (!s_started.load() || pthread_equal(pthread_self(), s_thread))
        return;
    // The state is set before the post, so the woken thread finds the request. In the other order
    // it could wake, see 0 and go back to waiting.
    s_fatal_state.store(1, std::memory_order_release);
    sem_post(&s_wake);
    for (int waited = 0; waited < FREEZE_FATAL_WAIT_MS; ++waited) {
        if (s_fatal_state.load(std::memory_order_acquire) == 2)
            return;
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

void freeze_heartbeat_before_exec(void) { freeze_main_stack_disarm(); }

// Copies the counters one by one without a lock, so while the thread runs the fields can belong to
// two neighbouring ticks.
void freeze_heartbeat_status(FreezeHeartbeatStatus* out)
{
    if (!out)
        return;
    out->started = s_started.load();
    out->ring_count = s_ring_count;
    out->last_wedge_kind = s_last_wedge_kind;
    out->tick_kind = s_tick_kind;
    out->spin_pinned_ticks = s_spin_pinned_ticks;
    out->spin_waits_ended = s_spin_waits_ended;
    out->automatic_dumps = s_dump_policy.automatic_dumps;
    out->failed_dumps = s_dump_policy.failed_dumps;
    out->suppressed_events = s_dump_policy.suppressed_events;
    out->requested_dump_frame = s_requested_dump_frame;
    out->requested_dumps = s_requested_dumps;
    out->requested_dump_attempts = s_requested_dump_attempts;
    out->fatal_dumped = s_fatal_dumped.load();
}

}  // extern "C"
