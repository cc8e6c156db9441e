// Root counters. A span of cycles costs one step per target or wrap crossed,
// never one per tick, and the dividers keep their remainders so that an
// interrupt falls on the same cycle however the span was cut. Counters
// nothing can see change are left behind: those on the system clock until
// an interrupt may fall, those following a blank until its next edge
// (BlankPiece), counter 1 on the line clock until its next tick (NextTick);
// a read, a write or a query of the next interrupt brings them up first.
#include "timers.h"

#include <cstdio>

#include "pst_wire.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "psx_video_timing.h"

namespace {

struct Timer {
    uint16_t counter;
    uint32_t mode;
    uint16_t target;
    int irq_line;  // toggle-mode line level
    int irq_done;  // an interrupt fired since the last mode write
    uint8_t reset_wait;
    uint8_t sync_released;  // sync mode 3: the blank has come, the counter runs free
};

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kEnd = 0x1F80112Fu;
constexpr int kIrqLine[3] = {4, 5, 6};
constexpr uint32_t kEvSrcTimer0 = 24;  // event-ring source of counter 0; counter t is 24 + t
constexpr uint32_t kEvEnq = 9, kEvDeq = 10;  // the event ring's queue kinds

constexpr uint32_t kSyncEnable = 1u << 0;
constexpr uint32_t kResetAtTarget = 1u << 3;
constexpr uint32_t kIrqOnTarget = 1u << 4;
constexpr uint32_t kIrqOnWrap = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggle = 1u << 7;
constexpr uint32_t kLineIdle = 1u << 10;
constexpr uint32_t kReachedTarget = 1u << 11;
constexpr uint32_t kReachedWrap = 1u << 12;

Timer timers[3];
uint32_t timer_frac[3];

// The next interrupt of any counter as a time on the counters' own clock
// (the cycles advanced since boot). It moves only when a counter's state
// does, so the guest clock's queries between those changes cost a compare.
uint64_t s_clock;
uint64_t s_irq_at;  // UINT64_MAX: none due
bool s_irq_at_known;
uint32_t s_irq_at_video;  // the video timing it was found with (line length, blanks)

// Counters on the system clock or a fixed divider of it are left behind
// between the cycles anything can see them: s_behind[t] cycles not yet
// counted. Until s_quiet_until (on s_clock) none of them can raise an
// interrupt, so counting later gives the same counter, flags and lines.
uint64_t s_behind[3];
uint64_t s_quiet_until;
bool s_quiet_known;
void (*s_event)(uint32_t kind, uint32_t detail, uint32_t aux);

// A counter synchronised to a blank, between two of the blank's edges: it
// counts every cycle or none, like one on the system clock. Found where an
// exact step ended (the piece from there to the next edge); spans that end
// short of that edge are left behind too (counted ones in s_behind) while
// the video timing, the counter's mode and the VBlank count's place on the
// counters' clock (anchor) stay as they were.
struct BlankPiece {
    bool valid;
    bool counts;
    uint32_t video;  // psx_video_timing_generation() it was found with
    uint64_t end;    // the edge, on s_clock
    int64_t anchor;  // s_clock less the cycles since the VBlank edge
};
BlankPiece s_piece[2];

// Counter 1 on line ticks: the next tick, on s_clock, found likewise where
// an exact step ended; a span that ends before it changes nothing.
struct NextTick {
    bool valid;
    uint32_t video;
    uint64_t at;
    int64_t anchor;
};
NextTick s_tick;

inline void irq_deadline_moved()
{
    s_irq_at_known = false;
    s_quiet_known = false;
}

inline void pieces_forget()
{
    s_piece[0].valid = false;
    s_piece[1].valid = false;
    s_tick.valid = false;
}

inline uint32_t source(int t) { return (timers[t].mode >> 8) & 3; }
inline uint32_t sync_mode(int t) { return (timers[t].mode >> 1) & 3; }

// Counters 0 and 1 follow the horizontal and the vertical blank when bit 0
// of their mode is set; counter 2 only stops (timer_stopped).
inline bool blank_synced(int t) { return t < 2 && (timers[t].mode & kSyncEnable); }

struct BlankWindow {
    uint32_t period, length, phase;  // the blank is phase 0 .. length-1 of each period
};

// Counter 0's horizontal blank, in_frame cycles past the VBlank edge: it
// opens at the same line starts counter 1 ticks on, in the frame's whole
// lines only, so the cycles a frame holds past its last whole line open
// none (psx-spx, GPU Timings: 263 NTSC or 314 PAL lines a frame).
BlankWindow hblank_window(uint32_t in_frame, uint32_t line, uint32_t frame)
{
    const PsxBlankSpan b = psx_video_timing_hblank();
    const uint32_t start = b.start % line, length = b.length < line ? b.length : line;
    uint32_t lines = g_psx_lines_per_frame ? g_psx_lines_per_frame : 1;
    if ((uint64_t)lines * line > frame)
        lines = frame / line;
    const uint32_t last = (lines - 1) * line + start;  // the frame's last blank start
    if (length == 0 || length == line || in_frame < last)
        return {line, length, (in_frame % line + line - start) % line};
    const uint32_t p = in_frame - last;
    if (p < length)
        return {line, length, p};
    // Past the last blank: the next opens in the next frame's first line.
    return {p + frame + start - in_frame, length, p};
}

// The blank counter t follows, as it stands offset cycles from now, placed
// by the display ranges (psx_video_timing). Lines are counted from the
// VBlank edge, which opens the vertical blank; the counter of cycles since
// it runs negative while a moved Y2 holds the edge back.
int64_t since_vblank(uint64_t offset);

BlankWindow blank_window(int t, uint64_t offset)
{
    const uint32_t line = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
    const uint32_t frame = g_psx_vblank_cycles > line ? g_psx_vblank_cycles : line;
    const int64_t since = since_vblank(offset);
    const uint32_t in_frame = (uint32_t)(((since % frame) + frame) % frame);
    if (t == 0)
        return hblank_window(in_frame, line, frame);
    const PsxBlankSpan b = psx_video_timing_vblank();
    const uint32_t start = b.start % frame;
    return {frame, b.length < frame ? b.length : frame, (in_frame + frame - start) % frame};
}

// Cycles to the next start or end of the blank.
inline uint32_t blank_edge_distance(const BlankWindow& w)
{
    return w.phase < w.length ? w.length - w.phase : w.period - w.phase;
}

// A horizontal blank with no edges (no width shown, or the whole line
// shown) gives counter 1 no line clock (psx-spx, GPU Timings).
bool line_clock_stopped()
{
    const PsxBlankSpan h = psx_video_timing_hblank();
    return h.length == 0 || h.length >= g_psx_hblank_cycles;
}

// Asked for every counter on every step: kept inline.
[[gnu::always_inline]] inline bool timer_stopped(int t)
{
    if (t == 1 && (source(1) & 1))
        return line_clock_stopped();
    if (t != 2 || !(timers[2].mode & kSyncEnable))
        return false;
    const uint32_t sync = (timers[2].mode >> 1) & 3;
    return sync == 0 || sync == 3;
}

uint32_t timer_divisor(int t)
{
    const uint32_t src = source(t);
    switch (t) {
    case 0: return (src & 1) ? PSX_DOT_CLOCK_DIVISOR : 1;
    case 1: return (src & 1) ? g_psx_hblank_cycles : 1;
    default: return (src & 2) ? 8 : 1;
    }
}

void timer_fire_irq(int t)
{
    irq_deadline_moved();
    Timer& tm = timers[t];
    if (!(tm.mode & kRepeat) && tm.irq_done)
        return;
    tm.irq_done = 1;
    ++g_timer_irq_fired[t];
    if (tm.mode & kToggle) {
        tm.irq_line ^= 1;
        if (tm.irq_line) {
            tm.mode &= ~kLineIdle;
            psx_irq_raise(kIrqLine[t], t);
        } else {
            tm.mode |= kLineIdle;
        }
    } else {
        tm.mode &= ~kLineIdle;
        psx_irq_raise(kIrqLine[t], t);
        tm.mode |= kLineIdle;
    }
    if (s_event)
        s_event(kEvDeq, kEvSrcTimer0 + (uint32_t)t, tm.counter);
}

inline uint32_t target_distance(const Timer& tm)
{
    const uint32_t d = (uint32_t)(tm.target - tm.counter) & 0xFFFFu;
    return d ? d : 0x10000u;
}

void timer_advance_counts(int t, uint64_t ticks)
{
    Timer& tm = timers[t];
    while (ticks > 0) {
        if (tm.reset_wait > 0) {
            irq_deadline_moved();
            const uint64_t step = ticks < tm.reset_wait ? ticks : tm.reset_wait;
            tm.counter = 0;
            tm.reset_wait = (uint8_t)(tm.reset_wait - step);
            ticks -= step;
            continue;
        }
        const uint32_t target_dist = target_distance(tm);
        const uint32_t overflow_dist = 0x10000u - tm.counter;
        uint64_t step = ticks;
        if (step > target_dist)
            step = target_dist;
        if (step > overflow_dist)
            step = overflow_dist;
        tm.counter = (uint16_t)(tm.counter + step);
        ticks -= step;
        if (step == target_dist || step == overflow_dist)
            irq_deadline_moved();
        if (step == target_dist) {
            tm.mode |= kReachedTarget;
            if (tm.mode & kIrqOnTarget)
                timer_fire_irq(t);
            if (tm.mode & kResetAtTarget) {
                // Timer 2 on the system clock shows the target for one more
                // tick, then holds 0 for two ticks.
                if (t == 2 && !(source(2) & 2) && tm.target != 0)
                    tm.reset_wait = 2;
                else
                    tm.counter = 0;
            }
        }
        if (step == overflow_dist) {
            tm.mode |= kReachedWrap;
            if (tm.mode & kIrqOnWrap)
                timer_fire_irq(t);
        }
    }
}

void timer_advance_divided(int t, uint32_t cycles, uint32_t divisor)
{
    if (divisor == 0)
        divisor = 1;
    const uint64_t total = (uint64_t)timer_frac[t] + cycles;
    timer_frac[t] = (uint32_t)(total % divisor);
    const uint64_t ticks = total / divisor;
    if (ticks > 0)
        timer_advance_counts(t, ticks);
}

// Counter 1 on the horizontal blank ticks where each line's blank opens
// (psx-spx, Timers: the same Hblank signal counter 0 synchronises to), at
// the blank's start in each of the frame's lines counted from the VBlank
// edge; the few cycles a frame holds past its last whole line open none.
struct LineTicks {
    int64_t frame, line, start, lines;
};

LineTicks line_ticks()
{
    const int64_t line = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
    const int64_t frame = g_psx_vblank_cycles > line ? g_psx_vblank_cycles : line;
    int64_t lines = g_psx_lines_per_frame ? g_psx_lines_per_frame : 1;
    if (lines * line > frame)
        lines = frame / line;
    return {frame, line, (int64_t)(psx_video_timing_hblank().start % (uint32_t)line), lines};
}

inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Line ticks at or before x cycles from the VBlank edge, counted from the
// edge that opened frame 0.
int64_t line_ticks_upto(const LineTicks& l, int64_t x)
{
    const int64_t f = floor_div(x, l.frame), r = x - f * l.frame;
    const int64_t in = r < l.start ? 0 : (r - l.start) / l.line + 1;
    return f * l.lines + (in < l.lines ? in : l.lines);
}

// Cycles past the VBlank edge, offset cycles after where the counters stand.
// The count stands still without video timing, and so does a lead on it.
int64_t since_vblank(uint64_t offset)
{
    const int64_t lead = g_psx_vblank_cycles ? (int64_t)g_timers_lead : 0;
    return (int32_t)interrupts_get_cycles_since_vblank() + lead + (int64_t)offset;
}

// Line ticks in the cycles that follow offset cycles from now.
uint64_t line_ticks_in(uint64_t offset, uint32_t cycles)
{
    const LineTicks l = line_ticks();
    const int64_t at = since_vblank(offset);
    return (uint64_t)(line_ticks_upto(l, at + cycles) - line_ticks_upto(l, at));
}

// Cycles from offset cycles past now to the n-th line tick to come (n >= 1).
uint64_t cycles_to_line_tick(uint64_t n, uint64_t offset = 0)
{
    const LineTicks l = line_ticks();
    const int64_t at = since_vblank(offset);
    const int64_t j = line_ticks_upto(l, at) + (int64_t)n - 1;
    const int64_t f = floor_div(j, l.lines);
    const int64_t pos = f * l.frame + (j - f * l.lines) * l.line + l.start;
    return pos > at ? (uint64_t)(pos - at) : 1;
}

inline bool on_line_ticks(int t) { return t == 1 && (source(1) & 1); }

// offset: where the span starts, in cycles from now.
void timer_count(int t, uint32_t cycles, uint64_t offset = 0)
{
    if (on_line_ticks(t)) {
        const uint64_t ticks = line_ticks_in(offset, cycles);
        if (ticks > 0)
            timer_advance_counts(t, ticks);
        return;
    }
    const uint32_t div = timer_divisor(t);
    if (div == 1)
        timer_advance_counts(t, cycles);
    else
        timer_advance_divided(t, cycles, div);
}

// Counter 0 or 1 with synchronisation on, piece by piece between blank
// edges (psx-spx, Timers, mode bits 1-2): 0 pauses during the blank, 1
// resets at its start, 2 resets at its start and pauses outside it, 3
// pauses until the first blank and then runs free.
void timer_advance_synced(int t, uint32_t cycles)
{
    Timer& tm = timers[t];
    const uint32_t sync = sync_mode(t);
    uint32_t done = 0;
    while (done < cycles) {
        const BlankWindow w = blank_window(t, done);
        const bool in_blank = w.phase < w.length;
        const uint32_t edge = blank_edge_distance(w);
        const uint32_t step = edge < cycles - done ? edge : cycles - done;
        if (sync == 3 && in_blank)
            tm.sync_released = 1;
        const bool counts = sync == 0 ? !in_blank : sync == 1 ? true : sync == 2 ? in_blank : tm.sync_released != 0;
        if (counts)
            timer_count(t, step, done);
        done += step;
        if (!in_blank && step == edge && w.length > 0 && (sync == 1 || sync == 2)) {
            tm.counter = 0;
            tm.reset_wait = 0;
        }
    }
}

// A counter that counts cycles alone, whatever the blanks do.
inline bool may_fall_behind(int t) { return !blank_synced(t) && !on_line_ticks(t); }

// Where the counters stand on s_clock less where they stand from the VBlank edge.
inline int64_t vblank_anchor(uint64_t clock) { return (int64_t)clock - since_vblank(0); }

// After counter 1 on line ticks was stepped exactly to offset cycles from
// where the counters stand (clock on s_clock): its next tick.
void tick_note(uint64_t offset, uint64_t clock)
{
    s_tick.at = clock + offset + cycles_to_line_tick(1, offset);
    s_tick.anchor = vblank_anchor(clock);
    s_tick.video = psx_video_timing_generation();
    s_tick.valid = true;
}

// Whether the span up to s_clock (from `from`) ends before counter 1's next line tick.
inline bool tick_holds(uint64_t from)
{
    return s_tick.valid && s_clock < s_tick.at && s_tick.video == psx_video_timing_generation() &&
           s_tick.anchor == vblank_anchor(from);
}

// After a synchronised counter was stepped exactly to offset cycles from
// where the counters stand (clock on s_clock): the piece from there to the
// next edge. A counter in sync mode 3 that still waits for its blank is
// left to the exact step, which releases it.
void piece_note(int t, uint64_t offset, uint64_t clock)
{
    BlankPiece& p = s_piece[t];
    p.valid = false;
    if (on_line_ticks(t))
        tick_note(offset, clock);
    const BlankWindow w = blank_window(t, offset);
    const bool in_blank = w.phase < w.length;
    const uint32_t sync = sync_mode(t);
    if (sync == 3 && in_blank && !timers[t].sync_released)
        return;
    p.counts = sync == 0 ? !in_blank : sync == 1 ? true : sync == 2 ? in_blank : timers[t].sync_released != 0;
    p.end = clock + offset + blank_edge_distance(w);
    p.anchor = vblank_anchor(clock);
    p.video = psx_video_timing_generation();
    p.valid = true;
}

// Whether the span up to s_clock (from `from`) stays inside counter t's piece.
inline bool piece_holds(int t, uint64_t from)
{
    const BlankPiece& p = s_piece[t];
    return p.valid && s_clock < p.end && p.video == psx_video_timing_generation() && p.anchor == vblank_anchor(from);
}

void catch_up(int t)
{
    while (s_behind[t]) {
        const uint32_t step = s_behind[t] > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)s_behind[t];
        s_behind[t] -= step;
        timer_count(t, step);
    }
}

void catch_up_all()
{
    for (int t = 0; t < 3; ++t)
        catch_up(t);
}

uint32_t irq_distance(uint32_t i_mask);

// What a running counter can hold for a packed mode word, a line level and a
// divider remainder. A system-clock counter never reduces its remainder, so
// one left over would put its interrupt due on every cycle.
constexpr uint32_t kLongestLine = 2157;  // PAL; a change of standard may leave one this long

const char* snapshot_fault(int t, uint32_t mode, int32_t line, uint32_t frac)
{
    if (mode & ~(0x1FFFu | 1u << 16 | 3u << 17 | 1u << 19))
        return "mode bits the counter cannot hold";
    const uint32_t reset_wait = (mode >> 17) & 3;
    if (reset_wait > 2 || (reset_wait && t != 2))
        return "reset hold out of range";
    if (line != 0 && line != 1)
        return "interrupt line level not 0 or 1";
    const uint32_t src = (mode >> 8) & 3;
    uint32_t bound = 1;
    if (t == 0 && (src & 1))
        bound = PSX_DOT_CLOCK_DIVISOR;
    else if (t == 1 && (src & 1))
        bound = kLongestLine;
    else if (t == 2 && (src & 2))
        bound = 8;
    return frac >= bound ? "divider remainder not below its divisor" : nullptr;
}

bool decode(uint32_t addr, int* t, uint32_t* reg)
{
    if (addr < kBase || addr > kEnd)
        return false;
    const uint32_t off = addr - kBase;
    *t = (int)(off >> 4);
    *reg = off & 0xFu;
    return *t < 3;
}

}  // namespace

extern "C" {

uint64_t g_timer_irq_fired[3];
uint64_t g_timers_lead;

void timers_init(void)
{
    irq_deadline_moved();
    pieces_forget();
    for (int t = 0; t < 3; ++t) {
        timers[t] = Timer{};
        timer_frac[t] = 0;
        s_behind[t] = 0;
    }
}

uint32_t timers_read(uint32_t addr)
{
    int t;
    uint32_t reg;
    if (!decode(addr, &t, &reg))
        return 0;
    catch_up(t);
    Timer& tm = timers[t];
    switch (reg) {
    case 0x0: return tm.counter;
    case 0x4: {
        const uint32_t v = tm.mode;
        tm.mode &= ~(kReachedTarget | kReachedWrap);
        return v;
    }
    case 0x8: return tm.target;
    default: return 0;
    }
}

void timers_write(uint32_t addr, uint32_t value)
{
    int t;
    uint32_t reg;
    if (!decode(addr, &t, &reg))
        return;
    catch_up_all();
    pieces_forget();
    Timer& tm = timers[t];
    switch (reg) {
    case 0x0:
        tm.counter = (uint16_t)value;
        tm.reset_wait = 0;
        break;
    case 0x4:
        tm.mode = (value & 0x3FFu) | kLineIdle;
        tm.counter = 0;
        tm.irq_line = 0;
        tm.irq_done = 0;
        tm.reset_wait = 0;
        tm.sync_released = 0;
        timer_frac[t] = 0;
        if (s_event)
            s_event(kEvEnq, kEvSrcTimer0 + (uint32_t)t, tm.target);
        break;
    case 0x8: tm.target = (uint16_t)value; break;
    default: return;
    }
    irq_deadline_moved();
    // The clock planned its next service before this write; the counter's
    // next interrupt may now fall due sooner.
    if (!psx_in_device_service && !g_psx_guest_time_frozen)
        psx_devices_durureute_deadline();
}

void timers_advance(uint32_t cycles)
{
    if (cycles == 0)
        return;
    if (!s_quiet_known) {
        catch_up_all();
        const uint32_t d = irq_distance(0xFFFFFFFFu);
        s_quiet_until = d == 0xFFFFFFFFu ? UINT64_MAX : s_clock + d;
        s_quiet_known = true;
    }
    const uint64_t from = s_clock;
    s_clock += cycles;
    // An interrupt inside this span: it is counted now, on its cycle.
    const bool due = s_clock >= s_quiet_until;
    if (s_clock >= s_irq_at)
        irq_deadline_moved();
    for (int t = 0; t < 3; ++t) {
        if (timer_stopped(t))
            continue;
        if (blank_synced(t)) {
            if (on_line_ticks(t)) {
                // No edge and no tick inside the span: nothing moves.
                if (piece_holds(t, from) && tick_holds(from))
                    continue;
            } else if (!due && piece_holds(t, from)) {
                if (s_piece[t].counts)
                    s_behind[t] += cycles;
                continue;
            }
            catch_up(t);
            timer_advance_synced(t, cycles);
            piece_note(t, cycles, from);
        } else if (!due && may_fall_behind(t)) {
            s_behind[t] += cycles;
        } else if (on_line_ticks(t)) {
            if (tick_holds(from))
                continue;
            catch_up(t);
            timer_count(t, cycles);
            tick_note(cycles, from);
        } else {
            catch_up(t);
            timer_count(t, cycles);
        }
    }
}

}  // extern "C"

namespace {

uint32_t irq_distance(uint32_t i_mask)
{
    uint32_t best = 0xFFFFFFFFu;
    for (int t = 0; t < 3; ++t) {
        const Timer& tm = timers[t];
        if (!(i_mask & (1u << kIrqLine[t])) || timer_stopped(t))
            continue;
        if (!(tm.mode & kRepeat) && tm.irq_done)
            continue;
        if (!(tm.mode & (kIrqOnTarget | kIrqOnWrap)))
            continue;
        uint64_t ticks = 0xFFFFFFFFu;
        const uint32_t target_dist = target_distance(tm);
        if (tm.mode & kIrqOnTarget)
            ticks = tm.reset_wait > 0 ? (uint64_t)tm.reset_wait + tm.target : target_dist;
        if (tm.mode & kIrqOnWrap) {
            const uint32_t d = 0x10000u - tm.counter;
            if ((!(tm.mode & kResetAtTarget) || (tm.reset_wait == 0 && target_dist >= d)) && d < ticks)
                ticks = d;
        }
        if (ticks == 0xFFFFFFFFu)
            continue;
        uint64_t cycles;
        if (on_line_ticks(t)) {
            cycles = cycles_to_line_tick(ticks);
        } else {
            cycles = ticks * timer_divisor(t);
            cycles = cycles > timer_frac[t] ? cycles - timer_frac[t] : 0;
        }
        // A blank edge may pause, resume or reset the counter: look again there.
        if (blank_synced(t)) {
            const uint32_t edge = blank_edge_distance(blank_window(t, 0));
            if (edge < cycles)
                cycles = edge;
        }
        if (cycles > 0xFFFFFFFFu)
            cycles = 0xFFFFFFFFu;
        if (cycles < best)
            best = (uint32_t)cycles;
    }
    return best;
}

}  // namespace

extern "C" {

uint32_t timers_cycles_to_irq(uint32_t i_mask)
{
    // Blank edges move with the video timing, which the counters do not see
    // change: synchronised counters are looked at afresh every time.
    if ((i_mask & 0x70u) != 0x70u || blank_synced(0) || blank_synced(1)) {
        catch_up_all();
        return irq_distance(i_mask);
    }
    if (!s_irq_at_known || s_irq_at_video != psx_video_timing_generation()) {
        catch_up_all();
        const uint32_t d = irq_distance(i_mask);
        s_irq_at = d == 0xFFFFFFFFu ? UINT64_MAX : s_clock + d;
        s_irq_at_known = true;
        s_irq_at_video = psx_video_timing_generation();
        return d;
    }
    if (s_irq_at == UINT64_MAX)
        return 0xFFFFFFFFu;
    return s_irq_at > s_clock ? (uint32_t)(s_irq_at - s_clock) : 0;
}

uint64_t timers_read_holds(int t)
{
    if (t < 0 || t > 2 || !s_quiet_known || s_quiet_until <= s_clock)
        return 0;
    const Timer& tm = timers[t];
    if (tm.reset_wait)
        return 0;
    uint64_t tick = UINT64_MAX;
    if (on_line_ticks(t)) {
        tick = cycles_to_line_tick(1);
    } else {
        const uint32_t div = timer_divisor(t);
        tick = div - (timer_frac[t] + s_behind[t]) % div;
    }
    if (blank_synced(t)) {
        // Within the piece up to the next blank edge, counting or not.
        const BlankWindow w = blank_window(t, 0);
        const bool in_blank = w.phase < w.length;
        const uint32_t sync = sync_mode(t);
        const bool counts = sync == 0   ? !in_blank
                            : sync == 1 ? true
                            : sync == 2 ? in_blank
                                        : tm.sync_released || in_blank;
        const uint64_t edge = blank_edge_distance(w);
        tick = counts && tick < edge ? tick : edge;
    }
    if (timer_stopped(t))
        tick = UINT64_MAX;
    const uint64_t quiet = s_quiet_until - s_clock;
    return tick < quiet ? tick : quiet;
}

uint64_t timers_read_runs(int t, uint32_t* count, uint32_t* phase, uint32_t* div)
{
    if (t < 0 || t > 2 || !s_quiet_known || s_quiet_until <= s_clock)
        return 0;
    const Timer& tm = timers[t];
    const uint64_t behind = s_behind[t];
    if (tm.reset_wait)
        return 0;
    // A counter following a blank counts like a free one up to the blank's
    // next edge inside a piece where it counts.
    uint64_t edge = UINT64_MAX;
    bool counts = true;
    if (blank_synced(t) && !on_line_ticks(t) && !timer_stopped(t)) {
        const BlankWindow w = blank_window(t, 0);
        const bool in_blank = w.phase < w.length;
        const uint32_t sync = sync_mode(t);
        counts = sync == 0 ? !in_blank : sync == 1 ? true : sync == 2 ? in_blank : tm.sync_released || in_blank;
        edge = blank_edge_distance(w);
    }
    if (!counts || on_line_ticks(t) || timer_stopped(t)) {
        // Only while its reading holds: a divider no span reaches.
        if (behind)
            return 0;
        const uint64_t holds = timers_read_holds(t);
        *count = tm.counter;
        *phase = 0;
        *div = 0xFFFFFFFFu;
        return holds < 0xFFFFFFFFu ? holds : 0xFFFFFFFEu;
    }
    const uint32_t d = timer_divisor(t);
    const uint32_t to_target = target_distance(tm), to_wrap = 0x10000u - tm.counter;
    const uint64_t ticks = to_target < to_wrap ? to_target : to_wrap;  // the tick that meets one
    // The cycles left behind count first (the phase holds them).
    const uint64_t f = (d == 1 ? 0 : timer_frac[t]) + behind;  // the system clock's counters keep no remainder
    if (ticks * d <= f || f > 0xFFFFFFFFu)
        return 0;
    uint64_t span = ticks * d - f;
    if (edge < span)
        span = edge;
    const uint64_t quiet = s_quiet_until - s_clock;
    *count = tm.counter;
    *phase = (uint32_t)f;
    *div = d;
    return span < quiet ? span : quiet;
}

void timers_tick(int cycles)
{
    catch_up_all();
    irq_deadline_moved();
    pieces_forget();
    if (!timer_stopped(1) && (source(1) & 1))
        timer_advance_counts(1, g_psx_lines_per_frame);
    if (cycles <= 0)
        return;
    for (int t = 0; t < 3; ++t) {
        if (timer_stopped(t))
            continue;
        const uint32_t div = timer_divisor(t);
        if (div == 1)
            timer_advance_counts(t, (uint64_t)cycles);
        else if (t == 2 && div == 8)
            timer_advance_counts(t, (uint64_t)cycles / 8);
    }
}

void timers_get_snapshot(uint16_t counter[3], uint32_t mode[3], uint16_t target[3], int32_t irq_line[3],
                         uint32_t frac[3])
{
    catch_up_all();
    for (int t = 0; t < 3; ++t) {
        const Timer& tm = timers[t];
        counter[t] = tm.counter;
        mode[t] = (tm.mode & 0x1FFFu) | (uint32_t)(tm.irq_done ? 1 : 0) << 16 | (uint32_t)(tm.reset_wait & 3) << 17 |
                  (uint32_t)(tm.sync_released ? 1 : 0) << 19;
        target[t] = tm.target;
        irq_line[t] = tm.irq_line;
        frac[t] = timer_frac[t];
    }
}

void timers_set_snapshot(const uint16_t counter[3], const uint32_t mode[3], const uint16_t target[3],
                         const int32_t irq_line[3], const uint32_t frac[3])
{
    irq_deadline_moved();
    pieces_forget();
    for (int t = 0; t < 3; ++t) {
        Timer& tm = timers[t];
        s_behind[t] = 0;
        tm.counter = counter[t];
        tm.mode = mode[t] & 0x1FFFu;
        tm.irq_done = (mode[t] >> 16) & 1;
        tm.reset_wait = (uint8_t)((mode[t] >> 17) & 3);
        tm.sync_released = (uint8_t)((mode[t] >> 19) & 1);
        tm.target = target[t];
        tm.irq_line = irq_line[t];
        timer_frac[t] = frac[t];
    }
}

uint32_t timers_snapshot_bytes(void) { return TIMERS_SNAPSHOT_BYTES; }

int timers_snapshot_write(uint8_t* out, uint32_t cap)
{
    uint16_t counter[3], target[3];
    uint32_t mode[3], frac[3];
    int32_t line[3];
    timers_get_snapshot(counter, mode, target, line, frac);
    PstW w;
    pst_w_init(&w, out, cap);
    int ok = 1;
    for (uint16_t v : counter)
        ok &= pst_w_u16(&w, v);
    for (uint32_t v : mode)
        ok &= pst_w_u32(&w, v);
    for (uint16_t v : target)
        ok &= pst_w_u16(&w, v);
    for (int32_t v : line)
        ok &= pst_w_i32(&w, v);
    for (uint32_t v : frac)
        ok &= pst_w_u32(&w, v);
    return ok && w.written == TIMERS_SNAPSHOT_BYTES;
}

namespace {

struct TimersSection {
    uint16_t counter[3], target[3];
    uint32_t mode[3], frac[3];
    int32_t line[3];
};

bool timers_snapshot_parse(const uint8_t* data, uint32_t len, TimersSection& s)
{
    if (!data || len != TIMERS_SNAPSHOT_BYTES)
        return false;
    uint16_t* const counter = s.counter;
    uint16_t* const target = s.target;
    uint32_t* const mode = s.mode;
    uint32_t* const frac = s.frac;
    int32_t* const line = s.line;
    PstR r;
    pst_r_init(&r, data, len);
    int ok = 1;
    for (int t = 0; t < 3; ++t)
        ok &= pst_r_u16(&r, &counter[t]);
    for (int t = 0; t < 3; ++t)
        ok &= pst_r_u32(&r, &mode[t]);
    for (int t = 0; t < 3; ++t)
        ok &= pst_r_u16(&r, &target[t]);
    for (int t = 0; t < 3; ++t)
        ok &= pst_r_i32(&r, &line[t]);
    for (int t = 0; t < 3; ++t)
        ok &= pst_r_u32(&r, &frac[t]);
    if (!ok)
        return false;
    for (int t = 0; t < 3; ++t) {
        if (const char* why = snapshot_fault(t, mode[t], line[t], frac[t])) {
            std::fprintf(stderr, "[state] root-counter snapshot refused: counter %d: %s\n", t, why);
            std::fflush(stderr);
            return false;
        }
    }
    return true;
}

}  // namespace

int timers_snapshot_validate(const uint8_t* data, uint32_t len)
{
    TimersSection s;
    return timers_snapshot_parse(data, len, s) ? 1 : 0;
}

int timers_snapshot_read(const uint8_t* data, uint32_t len)
{
    TimersSection s;
    if (!timers_snapshot_parse(data, len, s))
        return 0;
    timers_set_snapshot(s.counter, s.mode, s.target, s.line, s.frac);
    return 1;
}

void timers_get_debug(int t, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* irq_fired)
{
    if (t < 0 || t > 2)
        return;
    catch_up(t);
    timers_peek_debug(t, counter, target, mode, irq_fired);
}

void timers_peek_debug(int t, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* irq_fired)
{
    if (t < 0 || t > 2)
        return;
    if (counter)
        *counter = timers[t].counter;
    if (target)
        *target = timers[t].target;
    if (mode)
        *mode = timers[t].mode;
    if (irq_fired)
        *irq_fired = g_timer_irq_fired[t];
}

void timers_set_event_hook(void (*event)(uint32_t kind, uint32_t detail, uint32_t aux)) { s_event = event; }

}  // extern "C"
