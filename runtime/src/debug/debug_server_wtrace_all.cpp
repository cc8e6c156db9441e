// The write-all ring's storage: every traced store's value in a slot of its
// own (4 bytes), and its address, width, pc, register 31 and frame told by
// marks. A mark covers the records from its own number up to the next
// mark's: a run mark those whose address steps by one stride from its
// first, all with its width, pc and ra; a plain mark those that keep their
// address, width, pc and ra in a slot of their own (12 bytes), numbered
// among the plain records alone (the mark holds its first's), so that a
// storing loop's records leave no slots unused between the plain ones and
// only as much of that block is touched as plain records need. A batch's
// runs of kMinRun or more such stores become run marks, so a storing loop
// costs the ring 4 bytes a store where each record once took 16. A step
// mark is a run mark whose values step by one amount from its first (each
// masked to the width): its records' value slots are not written at all,
// and stores told after it that go on with its addresses and values (a
// loop told in pieces) only move the count. A run's pc may cycle: an
// unrolled loop's stores, one word after another, the first's pc again
// after `period` of them (a clear of RAM 32 words a turn), which would
// each be a plain record.
// Readers put the records back whole (wtrace_all_expand).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "debug_pages.h"
#include "debug_ring_seq.h"
#include "debug_server_wtrace.h"

static_assert(sizeof(PsxStoreNote) == 16, "a note read as one vector: at, val, pc, ra");

namespace {

constexpr uint32_t kCap = WTRACE_ALL_CAP;
// Each mark covers at least one held record, so one more than the records
// keeps the mark of every record held.
constexpr uint32_t kMarkCap = WTRACE_ALL_CAP + 1;
// Shorter runs are told store by store: a mark costs as much as 8 values.
constexpr uint32_t kMinRun = 8;
enum : uint32_t { kPlain = 0, kRun = 1, kStep = 2 };
// A mark's kind word: the kind, and above it a run's pc period less one.
constexpr uint32_t kPeriodShift = 8, kMaxPeriod = 64;

struct Mark {
    uint64_t seq;
    uint32_t at;  // run, step: first address with the width in the top three bits; plain: its first's context slot
    int32_t stride;
    uint32_t pc, ra, frame, kind;  // kind: see kPeriodShift
    uint32_t val, step;  // step: the first record's value and the step between two
};
static_assert(sizeof(Mark) == 40, "mark layout");

inline uint32_t width_mask(uint32_t w) { return w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu; }

struct Ctx {
    uint32_t at, pc, ra;
};

uint32_t* s_vals;
Ctx* s_ctx;
Mark* s_marks;
uint64_t s_seq;
// Plain records written: the next one's context slot is this modulo kCap.
// A held record's slot stays: kCap plain records after it come kCap
// records or more after it, so a reader's test of the record covers it.
uint64_t s_plain;
// The count the ring is being written up to, made known before the
// records: a reader that took record k drops it when this is above
// k + capacity (its slot was being written again).
uint64_t s_writing;
uint64_t s_marks_total;
// The mark last written, as the writer continues it: a run's next address
// (a step's next value and its step too).
struct Open {
    bool any;
    uint32_t kind, frame, next, w, pc, ra;
    int32_t stride;
    uint32_t val = 0, step = 0;
    uint32_t period = 1, phase = 0;  // a run whose pc cycles: the next record's place in the cycle
};
Open s_open;
void* s_touched_at;
size_t s_touched_bytes;
// The plain records' slots and the marks, written from front to back and
// round again, are made present a stretch ahead of their writer.
DebugPagesAhead s_ctx_ahead, s_marks_ahead;

// Without a follower nothing waits to be read.
void follower_none_take(uint64_t upto) { __atomic_store_n(&g_wtrace_all_taken, upto, __ATOMIC_RELEASE); }
void follower_none_hold(int) {}
WtraceAllFollower s_follower = {follower_none_take, follower_none_hold};

// The ring's blocks in 4 KiB pages, calloc where mapping fails. Each is
// written front to back, so 2 MiB pages would spare it few TLB misses, and
// a fresh one costs far more to fault in than its 512 small pages (direct
// compaction and a hypervisor's first touch: 16 MiB took 35-40 ms against
// 6.5 ms); the values' block lapped first, within a few tens of
// milliseconds of the start, when its helpers lose their processor met
// the faults on the guest's thread.
void* alloc_block(size_t bytes)
{
    void* const at = debug_pages_alloc_small(bytes);
    return at ? at : std::calloc(bytes, 1);
}

inline void put_word(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

void put_mark(uint64_t k, uint32_t kind, uint32_t at, int32_t stride, uint32_t pc, uint32_t ra, uint32_t frame,
              uint32_t val = 0, uint32_t step = 0)
{
    const uint64_t m = s_marks_total;
    s_marks_ahead.wrote((size_t)(m % kMarkCap) * sizeof(Mark));
    Mark& e = s_marks[m % kMarkCap];
    __atomic_store_n(&e.seq, k, __ATOMIC_RELAXED);
    put_word(&e.at, at);
    __atomic_store_n(&e.stride, stride, __ATOMIC_RELAXED);
    put_word(&e.pc, pc);
    put_word(&e.ra, ra);
    put_word(&e.frame, frame);
    put_word(&e.val, val);
    put_word(&e.step, step);
    put_word(&e.kind, kind);
    ring_seq_set(&s_marks_total, m + 1);
}

// Before record upto - 1 is written: the record it overwrites was read.
inline void room(uint64_t upto)
{
    if (upto > __atomic_load_n(&g_wtrace_all_taken, __ATOMIC_ACQUIRE) + kCap)
        s_follower.take(upto - kCap);
}

// Record k told store by store, under a plain mark of its frame.
inline void put_plain(uint64_t k, uint32_t at, uint32_t val, uint32_t pc, uint32_t ra, uint32_t frame)
{
    const uint32_t j = (uint32_t)s_plain & (kCap - 1);
    if (!s_open.any || s_open.kind != kPlain || s_open.frame != frame) {
        put_mark(k, kPlain, j, 0, 0, 0, frame);
        s_open = Open{true, kPlain, frame, 0, 0, 0, 0, 0};
    }
    s_ctx_ahead.wrote((size_t)j * sizeof(Ctx));
    Ctx& c = s_ctx[j];
    put_word(&c.at, at);
    put_word(&c.pc, pc);
    put_word(&c.ra, ra);
    put_word(&s_vals[(uint32_t)k & (kCap - 1)], val);
    ++s_plain;
}

inline bool continues(const Open& o, uint32_t frame, uint32_t addr, uint32_t w, uint32_t pc, uint32_t ra,
                      uint32_t kind = kRun)
{
    return o.any && o.kind == kind && o.frame == frame && o.next == addr && o.w == w && o.pc + 4 * o.phase == pc &&
           o.ra == ra;
}

// The open run moved on by one record.
inline void open_on(Open& o)
{
    o.next += (uint32_t)o.stride;
    if (++o.phase == o.period)
        o.phase = 0;
}

// A store that goes on with the open step mark: its address and its value
// the mark's next ones.
inline bool continues_step(const Open& o, uint32_t frame, uint32_t addr, uint32_t w, uint32_t pc, uint32_t ra,
                           uint32_t val)
{
    return o.period == 1 && continues(o, frame, addr, w, pc, ra, kStep) && val == (o.val & width_mask(w));
}

// The mark covering record k among the held ones; false when none is.
struct Cursor {
    uint64_t lo, hi, at;
    bool ok;
};
uint64_t mark_seq(uint64_t i) { return __atomic_load_n(&s_marks[i % kMarkCap].seq, __ATOMIC_ACQUIRE); }

bool find(Cursor& c, uint64_t k)
{
    if (c.lo >= c.hi)
        return false;
    if (c.ok && mark_seq(c.at) <= k && (c.at + 1 >= c.hi || mark_seq(c.at + 1) > k))
        return true;
    if (c.ok && c.at + 1 < c.hi && mark_seq(c.at + 1) <= k && (c.at + 2 >= c.hi || mark_seq(c.at + 2) > k)) {
        ++c.at;
        return true;
    }
    uint64_t lo = c.lo, hi = c.hi;  // the last mark at or below k lies in [lo, hi)
    if (mark_seq(lo) > k)
        return false;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (mark_seq(mid) <= k)
            lo = mid;
        else
            hi = mid;
    }
    c.at = lo;
    c.ok = true;
    return true;
}

// From note i on, the notes that go on with the open step mark (none
// where note i does not): their records are nothing but the count. Each
// note is compared whole with the one the step gives next (its value
// masked to the width), which moves on by the stride and the step; the
// address lane carries the width above it, which a stride never reaches
// in a note that matches. The note past the last one that goes on.
inline uint32_t step_on(const PsxStoreNote* notes, uint32_t i, uint32_t n, uint32_t frame)
{
    const PsxStoreNote& e = notes[i];
    const uint32_t w = e.at >> 24;
    if (!continues_step(s_open, frame, e.at & 0xFFFFFFu, w, e.pc, e.ra, e.val))
        return i;
    const __m128i keep = _mm_setr_epi32(-1, (int)width_mask(w), -1, -1);
    const __m128i by = _mm_setr_epi32(s_open.stride, (int)s_open.step, 0, 0);
    __m128i want = _mm_setr_epi32((int)(s_open.next + (w << 24)), (int)s_open.val, (int)e.pc, (int)e.ra);
    for (; i < n; ++i) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&notes[i]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(got, _mm_and_si128(want, keep))) != 0xFFFF)
            break;
        want = _mm_add_epi32(want, by);
    }
    s_open.next = (uint32_t)_mm_cvtsi128_si32(want) - (w << 24);
    s_open.val = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(want, 4));
    return i;
}

// The notes of a batch from note i on (record k, the count made known),
// told as the batch's scans find them: the open step or run gone on with,
// runs of kMinRun or more that keep one stride (a cycling pc's too), and
// plain records.
__attribute__((noinline)) void run_from(const PsxStoreNote* notes, uint32_t n, uint32_t frame, uint32_t i, uint64_t k)
{
    auto addr = [](const PsxStoreNote& e) { return e.at & 0xFFFFFFu; };
    // The notes from the last one a cycle was looked for at up to this one
    // have pcs a word apart, so that one scan serves each of them.
    uint32_t rise_to = 0;
    while (i < n) {
        const PsxStoreNote& e = notes[i];
        const uint32_t a = addr(e), w = e.at >> 24;
        if (const uint32_t j = step_on(notes, i, n, frame); j != i) {
            k += j - i;
            i = j;
            continue;
        }
        if (!continues(s_open, frame, a, w, e.pc, e.ra)) {
            // A run starts here when kMinRun stores or more keep one stride.
            uint32_t j = i + 1;
            const int32_t stride = j < n ? (int32_t)(addr(notes[j]) - a) : 0;
            while (j < n && j - i < kMinRun && notes[j].at >> 24 == w && notes[j].pc == e.pc && notes[j].ra == e.ra &&
                   addr(notes[j]) - addr(notes[j - 1]) == (uint32_t)stride)
                ++j;
            uint32_t period = 1;
            if (j - i < kMinRun && j == i + 1 && j < n && notes[j].pc == e.pc + 4) {
                // Stores one word after another, each at the next address,
                // whose pc comes back to the first's: a cycle of them, as
                // long as the pcs rise, worth a mark where it goes on through
                // a second cycle.
                if (j >= rise_to) {
                    for (; j < n && notes[j].pc == notes[j - 1].pc + 4; ++j) {
                    }
                    rise_to = j;
                }
                if (rise_to < n && rise_to - i <= kMaxPeriod)
                    period = rise_to - i;
                j = i + 1;
                if (period > 1)
                    while (j < n && j - i < 2 * period && notes[j].at >> 24 == w && notes[j].ra == e.ra &&
                           addr(notes[j]) - addr(notes[j - 1]) == (uint32_t)stride &&
                           notes[j].pc == e.pc + 4 * ((j - i) % period))
                        ++j;
                if (j - i < 2 * period)
                    j = i + 1;
            }
            if (j - i < kMinRun) {
                put_plain(k++, a | w << 29, e.val, e.pc, e.ra, frame);
                ++i;
                continue;
            }
            put_mark(k, kRun | (period - 1) << kPeriodShift, a | w << 29, stride, e.pc, e.ra, frame);
            s_open = Open{true, kRun, frame, a, w, e.pc, e.ra, stride};
            s_open.period = period;
        }
        if (s_open.period != 1) {
            // A cycle's records: the pc each must have from the cycle's place.
            uint32_t next = s_open.next, place = s_open.phase;
            const uint32_t step = (uint32_t)s_open.stride, pc = s_open.pc, ra = s_open.ra, period = s_open.period;
            uint32_t* const vals = s_vals;
            for (; i < n; ++i, ++k) {
                const PsxStoreNote& f = notes[i];
                if (f.at != (next | w << 24) || f.pc != pc + 4 * place || f.ra != ra)
                    break;
                _mm_stream_si32(reinterpret_cast<int*>(&vals[(uint32_t)k & (kCap - 1)]), (int)f.val);
                next += step;
                place = place + 1 == period ? 0 : place + 1;
            }
            s_open.next = next;
            s_open.phase = place;
            continue;
        }
        // The open run as far as it goes; its values go straight to memory
        // (the ring is far larger than the caches), with no line read first.
        uint32_t next = s_open.next;
        const uint32_t step = (uint32_t)s_open.stride, pc = s_open.pc, ra = s_open.ra;
        uint32_t* const vals = s_vals;
        for (; i < n; ++i, ++k) {
            const PsxStoreNote& f = notes[i];
            if (f.at != (next | w << 24) || f.pc != pc || f.ra != ra)
                break;
            _mm_stream_si32(reinterpret_cast<int*>(&vals[(uint32_t)k & (kCap - 1)]), (int)f.val);
            next += step;
        }
        s_open.next = next;
    }
    // The streamed values are out before the count.
    _mm_sfence();
    ring_seq_set(&s_seq, k);
}


// The same once the records the batch overwrites are taken, out of line
// so that a batch with room saves no registers.
__attribute__((noinline)) void run_room(const PsxStoreNote* notes, uint32_t n, uint32_t frame, uint64_t k)
{
    room(k + n);
    __atomic_store_n(&s_writing, k + n, __ATOMIC_RELEASE);
    run_from(notes, n, frame, 0, k);
}

// Records k to k + n - 1, their values in their slots: stores of one
// width from phys on, stride bytes apart, all with pc and ra.
void commit_values(uint64_t k, uint32_t phys, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                   uint32_t frame)
{
    if (n == 1 || (s_open.any && s_open.kind == kRun && s_open.stride == stride && s_open.period == 1)) {
        // On from the open run where the first is its next store.
        if (continues(s_open, frame, phys, width, pc, ra)) {
            if (n == 1)
                open_on(s_open);
            else
                s_open.next = phys + (uint32_t)s_open.stride * n;
            _mm_sfence();
            ring_seq_set(&s_seq, k + n);
            return;
        }
    }
    if (n >= 3) {
        put_mark(k, kRun, phys | width << 29, stride, pc, ra, frame);
        s_open = Open{true, kRun, frame, phys + (uint32_t)stride * n, width, pc, ra, stride};
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            // The value is in its slot: the rest as a plain record.
            const uint32_t slot = (uint32_t)(k + i) & (kCap - 1);
            put_plain(k + i, (phys + (uint32_t)stride * i) | width << 29, s_vals[slot], pc, ra, frame);
        }
    }
    _mm_sfence();
    ring_seq_set(&s_seq, k + n);
}

// Records k on, n of them, told as steps that go on with no open mark.
__attribute__((noinline)) void steps_anew(uint64_t k, uint32_t phys, int32_t stride, uint32_t width, uint32_t pc,
                                          uint32_t ra, uint32_t n, uint32_t frame, uint32_t val, uint32_t step)
{
    const uint32_t mask = width_mask(width);
    if (n < kMinRun) {
        // Too few for a mark of their own: their values in their slots, as
        // a commit takes them.
        for (uint32_t i = 0; i < n; ++i)
            put_word(&s_vals[(uint32_t)(k + i) & (kCap - 1)], (val + step * i) & mask);
        commit_values(k, phys, stride, width, pc, ra, n, frame);
        return;
    }
    put_mark(k, kStep, phys | width << 29, stride, pc, ra, frame, val & mask, step);
    s_open = Open{true, kStep, frame, phys + (uint32_t)stride * n, width, pc, ra, stride, val + step * n, step};
    ring_seq_set(&s_seq, k + n);
}

// Records k on, n of them, whose values step from val by `step`, told
// once there is room for them: where they go on with the open step mark
// only the count moves, and its next address and value.
inline __attribute__((always_inline)) int steps_told(uint64_t k, uint32_t phys, int32_t stride, uint32_t width,
                                                     uint32_t pc, uint32_t ra, uint32_t n, uint32_t frame,
                                                     uint32_t val, uint32_t step)
{
    __atomic_store_n(&s_writing, k + n, __ATOMIC_RELEASE);
    if (__builtin_expect(continues_step(s_open, frame, phys, width, pc, ra, val & width_mask(width)) &&
                             s_open.step == step && s_open.stride == stride,
                         1)) {
        s_open.next += (uint32_t)stride * n;
        s_open.val += step * n;
        ring_seq_set(&s_seq, k + n);
        return 1;
    }
    steps_anew(k, phys, stride, width, pc, ra, n, frame, val, step);
    return 1;
}

__attribute__((noinline)) int steps_room(uint64_t k, uint32_t phys, int32_t stride, uint32_t width, uint32_t pc,
                                         uint32_t ra, uint32_t n, uint32_t frame, uint32_t val, uint32_t step)
{
    room(k + n);
    return steps_told(k, phys, stride, width, pc, ra, n, frame, val, step);
}

}  // namespace

extern "C" {

uint64_t g_wtrace_all_taken;

int wtrace_all_init(void)
{
    if (s_vals)
        return 1;
    s_marks = (Mark*)alloc_block((size_t)kMarkCap * sizeof(Mark));
    uint32_t* const vals = s_marks ? (uint32_t*)alloc_block((size_t)kCap * 4) : nullptr;
    s_ctx = vals ? (Ctx*)alloc_block((size_t)kCap * sizeof(Ctx)) : nullptr;
    if (!s_ctx) {
        std::fprintf(stderr, "tarnwheel: debug write-all ring allocation failed (%zu bytes); it stays off\n",
                     (size_t)kCap * (4 + sizeof(Ctx)) + (size_t)kMarkCap * sizeof(Mark));
        std::fflush(stderr);
        return 0;
    }
    s_touched_at = vals;
    s_touched_bytes = (size_t)kCap * 4;
    s_ctx_ahead.base = reinterpret_cast<char*>(s_ctx);
    s_ctx_ahead.bytes = (size_t)kCap * sizeof(Ctx);
    s_marks_ahead.base = reinterpret_cast<char*>(s_marks);
    s_marks_ahead.bytes = (size_t)kMarkCap * sizeof(Mark);
    __atomic_store_n(&s_vals, vals, __ATOMIC_RELEASE);
    return 1;
}

int wtrace_all_exists(void) { return __atomic_load_n(&s_vals, __ATOMIC_ACQUIRE) != nullptr; }
uint64_t wtrace_all_published(void) { return ring_seq_count(&s_seq); }
uint64_t wtrace_all_writing(void) { return __atomic_load_n(&s_writing, __ATOMIC_ACQUIRE); }

void wtrace_all_set_follower(const WtraceAllFollower* f)
{
    s_follower = f && f->take && f->hold ? *f : WtraceAllFollower{follower_none_take, follower_none_hold};
}

void wtrace_all_populate(void)
{
    // Pages made present beside the guest, their bytes left as they are.
    if (s_touched_at)
        debug_pages_populate_async(s_touched_at, s_touched_bytes);
    // The plain records' slots and the marks from where they are on, a few
    // stretches ahead as they go.
    s_ctx_ahead.start();
    s_marks_ahead.start();
}

void wtrace_all_one(uint32_t phys, uint32_t val, uint32_t pc, uint32_t ra, uint32_t frame, uint32_t width)
{
    if (!s_vals)
        return;
    const uint64_t k = s_seq;
    room(k + 1);
    __atomic_store_n(&s_writing, k + 1, __ATOMIC_RELEASE);
    if (continues(s_open, frame, phys, width, pc, ra)) {
        put_word(&s_vals[(uint32_t)k & (kCap - 1)], val);
        open_on(s_open);
    } else if (continues_step(s_open, frame, phys, width, pc, ra, val)) {
        s_open.next = phys + (uint32_t)s_open.stride;
        s_open.val += s_open.step;
    } else {
        put_plain(k, phys | width << 29, val, pc, ra, frame);
    }
    ring_seq_set(&s_seq, k + 1);
}

void wtrace_all_run(const PsxStoreNote* notes, uint32_t n, uint32_t frame)
{
    if (!s_vals || !n)
        return;
    // The count once for the batch: a reader takes no record at or past it.
    const uint64_t k = s_seq;
    if (__builtin_expect(k + n > __atomic_load_n(&g_wtrace_all_taken, __ATOMIC_ACQUIRE) + kCap, 0)) {
        run_room(notes, n, frame, k);
        return;
    }
    __atomic_store_n(&s_writing, k + n, __ATOMIC_RELEASE);
    // A batch that only goes on with the open step (a loop's turns between
    // a pass's stops) moves the count and no more, with none of the scans'
    // setting up.
    const uint32_t i = step_on(notes, 0, n, frame);
    if (i == n) {
        ring_seq_set(&s_seq, k + n);
        return;
    }
    run_from(notes, n, frame, i, k + i);
}

uint32_t* wtrace_all_reserve(uint32_t n, uint32_t* got)
{
    if (!s_vals || !n)
        return nullptr;
    const uint64_t k = s_seq;
    const uint32_t slot = (uint32_t)k & (kCap - 1);
    const uint32_t m = n < kCap - slot ? n : kCap - slot;
    room(k + m);
    __atomic_store_n(&s_writing, k + m, __ATOMIC_RELEASE);
    *got = m;
    return s_vals + slot;
}

void wtrace_all_commit(uint32_t phys, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                       uint32_t frame)
{
    if (!s_vals || !n)
        return;
    commit_values(s_seq, phys, stride, width, pc, ra, n, frame);
}

int wtrace_all_steps(uint32_t phys, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                     uint32_t frame, uint32_t val, uint32_t step)
{
    if (!s_vals)
        return 0;
    if (!n)
        return 1;
    const uint64_t k = s_seq;
    // Room made out of line, so that the common case saves no registers.
    if (__builtin_expect(k + n > __atomic_load_n(&g_wtrace_all_taken, __ATOMIC_ACQUIRE) + kCap, 0))
        return steps_room(k, phys, stride, width, pc, ra, n, frame, val, step);
    return steps_told(k, phys, stride, width, pc, ra, n, frame, val, step);
}

void wtrace_all_clear(void)
{
    // A follower reads what the ring held before it goes.
    s_follower.hold(1);
    if (s_vals) {
        std::memset(s_vals, 0, (size_t)kCap * 4);
        // Only the slots plain records reached were written.
        std::memset(s_ctx, 0, (size_t)(s_plain < kCap ? s_plain : kCap) * sizeof(Ctx));
    }
    s_plain = 0;
    ring_seq_set(&s_seq, 0);
    ring_seq_set(&s_marks_total, 0);
    s_open = Open{};
    __atomic_store_n(&s_writing, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_wtrace_all_taken, 0, __ATOMIC_RELEASE);
    s_follower.hold(0);
}

uint32_t wtrace_all_spans(uint64_t from, uint32_t n, WtraceAllSpan* out, uint32_t cap)
{
    const uint32_t* const vals = __atomic_load_n(&s_vals, __ATOMIC_ACQUIRE);
    if (!vals || !cap)
        return 0;
    const uint64_t total = ring_seq_count(&s_seq);
    if (from >= total)
        return 0;
    if (n > total - from)
        n = (uint32_t)(total - from);
    const uint64_t marks = ring_seq_count(&s_marks_total);
    Cursor c{marks > kMarkCap ? marks - kMarkCap : 0, marks, 0, false};
    if (!find(c, from))
        return 0;
    // As wtrace_all_expand walks the marks, a span where it writes records.
    uint32_t got = 0, spans = 0;
    while (got < n && spans < cap) {
        const Mark& m = s_marks[c.at % kMarkCap];
        const uint64_t first = __atomic_load_n(&m.seq, __ATOMIC_ACQUIRE);
        const uint64_t end = c.at + 1 < c.hi ? mark_seq(c.at + 1) : total;
        const uint64_t k0 = from + got;
        const uint32_t slot = (uint32_t)k0 & (kCap - 1);
        uint32_t len = (uint32_t)(end - k0 < n - got ? end - k0 : n - got);
        const uint32_t word = __atomic_load_n(&m.kind, __ATOMIC_ACQUIRE), kind = word & 0xFFu;
        if (kind != kPlain) {
            len = len < kCap - slot ? len : kCap - slot;
            const uint32_t at = __atomic_load_n(&m.at, __ATOMIC_ACQUIRE);
            const uint32_t stride = (uint32_t)__atomic_load_n(&m.stride, __ATOMIC_ACQUIRE);
            // A cycling pc: a span for each record.
            const uint32_t period = (word >> kPeriodShift) + 1;
            if (period > 1)
                len = 1;
            WtraceAllSpan& o = out[spans++];
            o = WtraceAllSpan{(at & 0x1FFFFFFFu) + stride * (uint32_t)(k0 - first), stride,
                              __atomic_load_n(&m.pc, __ATOMIC_ACQUIRE) + 4 * (uint32_t)((k0 - first) % period), len,
                              vals + slot};
            if (kind == kStep) {
                const uint32_t step = __atomic_load_n(&m.step, __ATOMIC_ACQUIRE);
                o.vals = nullptr;
                o.val = __atomic_load_n(&m.val, __ATOMIC_ACQUIRE) + step * (uint32_t)(k0 - first);
                o.step = step;
                o.mask = width_mask(at >> 29);
            }
        } else {
            len = 1;
            const Ctx& x = s_ctx[(__atomic_load_n(&m.at, __ATOMIC_ACQUIRE) + (uint32_t)(k0 - first)) & (kCap - 1)];
            out[spans++] = WtraceAllSpan{__atomic_load_n(&x.at, __ATOMIC_ACQUIRE) & 0x1FFFFFFFu, 0,
                                         __atomic_load_n(&x.pc, __ATOMIC_ACQUIRE), 1, vals + slot};
        }
        got += len;
        if (got < n && from + got >= end && ++c.at >= c.hi)
            break;
    }
    return spans;
}

uint32_t wtrace_all_expand(uint64_t from, uint32_t n, WtraceAllEntry* out)
{
    const uint32_t* const vals = __atomic_load_n(&s_vals, __ATOMIC_ACQUIRE);
    if (!vals)
        return 0;
    const uint64_t total = ring_seq_count(&s_seq);
    if (from >= total)
        return 0;
    if (n > total - from)
        n = (uint32_t)(total - from);
    const uint64_t marks = ring_seq_count(&s_marks_total);
    Cursor c{marks > kMarkCap ? marks - kMarkCap : 0, marks, 0, false};
    if (!find(c, from))
        return 0;
    // Mark by mark: the records each covers in one sweep.
    uint32_t got = 0;
    while (got < n) {
        const Mark& m = s_marks[c.at % kMarkCap];
        const uint64_t first = __atomic_load_n(&m.seq, __ATOMIC_ACQUIRE);
        const uint64_t end = c.at + 1 < c.hi ? mark_seq(c.at + 1) : total;
        const uint64_t k0 = from + got;
        const uint32_t len = (uint32_t)(end - k0 < n - got ? end - k0 : n - got);
        const uint32_t frame = __atomic_load_n(&m.frame, __ATOMIC_ACQUIRE);
        WtraceAllEntry* const o = out + got;
        const uint32_t word = __atomic_load_n(&m.kind, __ATOMIC_ACQUIRE), kind = word & 0xFFu;
        if (kind != kPlain) {
            // A run's and a step's records: one address stride apart, a
            // step's values stepping from its first (none kept in the ring),
            // a cycling pc's from the first's as the record's place in the cycle.
            const uint32_t at = __atomic_load_n(&m.at, __ATOMIC_ACQUIRE);
            const uint32_t stride = (uint32_t)__atomic_load_n(&m.stride, __ATOMIC_ACQUIRE);
            const uint32_t pc = __atomic_load_n(&m.pc, __ATOMIC_ACQUIRE), ra = __atomic_load_n(&m.ra, __ATOMIC_ACQUIRE);
            const uint32_t step = __atomic_load_n(&m.step, __ATOMIC_ACQUIRE), mask = width_mask(at >> 29);
            uint32_t addr = (at & 0x1FFFFFFFu) + stride * (uint32_t)(k0 - first);
            uint32_t val = __atomic_load_n(&m.val, __ATOMIC_ACQUIRE) + step * (uint32_t)(k0 - first);
            const uint32_t period = (word >> kPeriodShift) + 1;
            uint32_t place = (uint32_t)((k0 - first) % period);
            for (uint32_t i = 0; i < len; ++i, addr += stride, val += step) {
                const uint32_t v =
                    kind == kStep ? val & mask : __atomic_load_n(&vals[(uint32_t)(k0 + i) & (kCap - 1)], __ATOMIC_ACQUIRE);
                o[i] = WtraceAllEntry{addr, v, pc + 4 * place, ra, frame, at >> 29};
                place = place + 1 == period ? 0 : place + 1;
            }
        } else {
            const uint32_t j0 = __atomic_load_n(&m.at, __ATOMIC_ACQUIRE) + (uint32_t)(k0 - first);
            for (uint32_t i = 0; i < len; ++i) {
                const uint32_t slot = (uint32_t)(k0 + i) & (kCap - 1);
                const Ctx& x = s_ctx[(j0 + i) & (kCap - 1)];
                const uint32_t at = __atomic_load_n(&x.at, __ATOMIC_ACQUIRE);
                o[i] = WtraceAllEntry{at & 0x1FFFFFFFu, __atomic_load_n(&vals[slot], __ATOMIC_ACQUIRE),
                                      __atomic_load_n(&x.pc, __ATOMIC_ACQUIRE), __atomic_load_n(&x.ra, __ATOMIC_ACQUIRE),
                                      frame, at >> 29};
            }
        }
        got += len;
        if (got < n && ++c.at >= c.hi)
            break;
    }
    return got;
}
}
