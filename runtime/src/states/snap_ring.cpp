// The snapshot ring: fixed slots searched linearly (at most 512), one spare
// buffer that every capture writes into and that trades places with the
// slot it fills.
//
// Until a ring is full each capture needs a fresh buffer, and touching a
// fresh buffer costs a page fault per page: for a machine snapshot that is
// most of the capture's time. A warming ring therefore has a helper thread
// allocate and fault in the buffers it will still need, all of them from
// the start when free memory allows (else a few ahead); the guest's thread
// only takes a buffer that is ready and never waits for one. The thread
// runs at the guest's priority: starved on a busy machine, it would leave
// the guest's thread to fault its buffers in itself, the same work done
// where it stalls the guest. A fresh buffer would also need the whole
// snapshot written; the thread copies the newest snapshot into the next
// buffer to be taken, with its stamp, so the capture writes only what
// changed since. A buffer the thread copies from is not written or freed
// until the copy is done. A dropped snapshot's buffer becomes the spare
// when there is none, so a ring kept below its depth reuses buffers too.
#include "states/snap_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "states/boot_state.h"
#include "host_platform.h"

namespace {

constexpr uint32_t kDefaultDepth = 40;
constexpr uint32_t kMaxDepth = 512;

struct RbeSnapSlot {
    int valid;
    uint32_t tick;
    uint8_t* data;
    size_t size;
    size_t capacity;
    uint64_t stamp;  // the capture function's word for what data holds; 0: unknown
};

void warm_retire(const uint8_t* p);

void slot_free(RbeSnapSlot& s)
{
    warm_retire(s.data);
    std::free(s.data);
    s = RbeSnapSlot{};
}

}  // namespace

struct RbeSnapRing {
    RbeSnapSlot* slots;
    uint32_t depth;
    uint32_t count;
    uint32_t head;
    RbeSnapSlot spare;  // never valid
    int warming;
    uint32_t keep;  // the most snapshots the owner keeps (the depth unless lowered)
    int warm_asked;  // buffers are asked of the warming thread
};

namespace {

// A snapshot buffer of at least n bytes (free() releases it). Large ones
// for the warming thread are whole 2 MiB pages on a 2 MiB boundary that
// ask for huge pages: a fresh buffer then takes a page fault per 2 MiB
// where it took 512. The guest's thread does not ask: a huge page may
// first need memory compacted, which can stall it for milliseconds.
uint8_t* snap_alloc(size_t n, bool huge)
{
    constexpr size_t kHuge = size_t(2) << 20;
    void* p = nullptr;
    if (huge && n >= kHuge && n <= SIZE_MAX - kHuge) {
        const size_t whole = (n + kHuge - 1) & ~(kHuge - 1);
        if (posix_memalign(&p, kHuge, whole) == 0) {
            (void)madvise(p, whole, MADV_HUGEPAGE);
            return static_cast<uint8_t*>(p);
        }
    }
    return static_cast<uint8_t*>(std::malloc(n));
}

// Buffers warmed ahead when free memory would not hold every buffer the
// ring still needs: captures at a hundred times real time come every few
// milliseconds, about what one fresh buffer takes.
constexpr uint32_t kWarmAhead = 3;

// A warmed buffer and the stamp of what it holds (0: nothing known).
struct WarmBuf {
    uint8_t* p;
    uint64_t stamp;
};

// The warmed buffers, shared by every warming ring. Never destroyed: the
// thread may still wait on it while the process exits.
struct Warmer {
    std::mutex m;
    std::condition_variable cv;       // the thread waits for work
    std::condition_variable copied;   // a retiring buffer waits for its copy
    bool started = false;
    size_t want = 0;  // bytes of each buffer asked for
    uint32_t count = 0;  // buffers to have ready
    std::vector<WarmBuf> ready;  // the next taken last
    size_t ready_cap = 0;  // the size every ready buffer has
    // The newest snapshot of the warming ring, copied into fresh buffers.
    const uint8_t* src = nullptr;
    size_t src_size = 0;
    uint64_t src_stamp = 0;
    const uint8_t* copying = nullptr;  // being read by the thread
};

// A source was ever set: until then retiring takes no lock.
std::atomic<bool> s_warm_sources{false};

Warmer& warmer()
{
    static Warmer* w = new Warmer;
    return *w;
}

// Frees the ready buffers past count, or all of them when they are not
// of size n; the lock is held.
void warm_trim(Warmer& w, size_t n, uint32_t count)
{
    while (w.ready.size() > (w.ready_cap == n ? count : 0)) {
        std::free(w.ready.front().p);
        w.ready.erase(w.ready.begin());
    }
    if (w.ready.empty())
        w.ready_cap = 0;
}

// The index of the ready buffer to copy the source into, or -1: the one
// taken next, unless it holds the source already or the source does not
// fit. Only that one: a buffer filled long before it is taken would hold
// an old snapshot, and the capture would copy all that changed since.
int warm_refill_index(const Warmer& w)
{
    if (!w.src || w.ready.empty() || w.src_size > w.ready_cap || w.ready.back().stamp == w.src_stamp)
        return -1;
    return int(w.ready.size() - 1);
}

// Before p is written or freed: it is no longer a source, and a copy from
// it is let finish.
void warm_retire(const uint8_t* p)
{
    if (!p || !s_warm_sources.load(std::memory_order_acquire))
        return;
    Warmer& w = warmer();
    std::unique_lock<std::mutex> lk(w.m);
    if (w.src == p)
        w.src = nullptr;
    w.copied.wait(lk, [&] { return w.copying != p; });
}

// The warming ring's newest snapshot, for the thread to copy.
void warm_source(const uint8_t* p, size_t size, uint64_t stamp)
{
    Warmer& w = warmer();
    {
        std::lock_guard<std::mutex> lk(w.m);
        w.src = stamp ? p : nullptr;
        w.src_size = size;
        w.src_stamp = stamp;
        s_warm_sources.store(true, std::memory_order_release);
    }
    w.cv.notify_one();
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults in the n fresh bytes at p: by the kernel where it can, which
// leaves what the pages hold as it is (so the part page before p, which
// may be the allocator's, is safe), in pieces, since it holds the
// process's memory map meanwhile and another thread may want it; else a
// write of a byte in each page of the buffer.
void fault_in(uint8_t* p, size_t n)
{
    constexpr size_t kPiece = 256 * 1024;
    uint8_t* const start = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095));
    const size_t len = size_t(p + n - start);
    size_t at = 0;
    for (; at < len; at += kPiece)
        if (madvise(start + at, len - at < kPiece ? len - at : kPiece, MADV_POPULATE_WRITE) != 0)
            break;
    for (uint8_t* q = at < len ? start + at : p + n; q < p + n; q += 4096)
        *static_cast<volatile uint8_t*>(q < p ? p : q) = 0;
}

// Copies the source into ready buffer i; the lock is held, and dropped
// while copying.
void warm_refill(Warmer& w, std::unique_lock<std::mutex>& lk, int i)
{
    const WarmBuf b = w.ready[size_t(i)];
    w.ready.erase(w.ready.begin() + i);
    const size_t n = w.ready_cap;
    const uint8_t* const src = w.src;
    const size_t size = w.src_size;
    const uint64_t stamp = w.src_stamp;
    w.copying = src;
    lk.unlock();
    std::memcpy(b.p, src, size);
    lk.lock();
    w.copying = nullptr;
    w.copied.notify_all();
    if (w.want == n && w.ready.size() < w.count) {
        w.ready.push_back(WarmBuf{b.p, stamp});  // taken next
        w.ready_cap = n;
    } else {
        std::free(b.p);
    }
}

void warm_main()
{
    Warmer& w = warmer();
    std::unique_lock<std::mutex> lk(w.m);
    for (;;) {
        w.cv.wait(lk, [&] { return (w.want != 0 && w.ready.size() < w.count) || warm_refill_index(w) >= 0; });
        // Two buffers ready come first, then the next one taken filled,
        // then the rest.
        const int refill = warm_refill_index(w);
        if (refill >= 0 && (w.ready.size() >= 2 || w.ready.size() >= w.count)) {
            warm_refill(w, lk, refill);
            continue;
        }
        if (!(w.want != 0 && w.ready.size() < w.count))
            continue;
        const size_t n = w.want;
        lk.unlock();
        uint8_t* p = snap_alloc(n, true);
        if (p)
            fault_in(p, n);
        lk.lock();
        if (!p) {
            w.count = 0;  // out of memory: captures allocate as before
            continue;
        }
        // The ask may have changed meanwhile; what is not wanted goes.
        warm_trim(w, n, w.count);
        if (w.want == n && w.ready.size() < w.count) {
            w.ready.insert(w.ready.begin(), WarmBuf{p, 0});  // taken last
            w.ready_cap = n;
        } else {
            std::free(p);
        }
    }
}

// Keeps count buffers of n bytes ready; 0 frees them. Buffers past a few
// that are not ready yet are asked for only when they take at most a
// quarter of the memory now free.
void warm_ask(size_t n, uint32_t count)
{
    if (!n)
        count = 0;
    Warmer& w = warmer();
    std::lock_guard<std::mutex> lk(w.m);
    const uint32_t have = w.ready_cap == n ? uint32_t(w.ready.size()) : 0;
    if (count > kWarmAhead && count > have) {
        const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        const double free_bytes = pages > 0 && page > 0 ? double(pages) * double(page) : 0;
        if (double(n) * double(count - have) > free_bytes / 4)
            count = have > kWarmAhead ? have : kWarmAhead;
    }
    warm_trim(w, n, count);
    w.want = n;
    w.count = count;
    if (!count || w.ready.size() >= count)
        return;
    if (!w.started) {
        try {
            std::thread([] {
                void* signal_stack = host_thread_signal_stack_take();
                warm_main();
                host_thread_signal_stack_release(signal_stack);
            }).detach();
        } catch (...) {
            return;  // no thread: captures allocate as before
        }
        w.started = true;
    }
    w.cv.notify_one();
}

// The ready buffer and its stamp, if the thread has one and is not holding
// the lock.
bool warm_take(uint8_t** buf, size_t* cap, uint64_t* stamp)
{
    Warmer& w = warmer();
    std::unique_lock<std::mutex> lk(w.m, std::try_to_lock);
    if (!lk.owns_lock() || w.ready.empty())
        return false;
    *buf = w.ready.back().p;
    *stamp = w.ready.back().stamp;
    w.ready.pop_back();
    *cap = w.ready_cap;
    if (w.ready.empty())
        w.ready_cap = 0;
    if (w.count)
        --w.count;  // one fewer still to come
    return true;
}

// Fresh buffers the ring may still need: one for each snapshot it may yet
// add and the spare.
uint32_t fresh_wanted(const RbeSnapRing* r)
{
    const uint32_t keep = r->keep && r->keep < r->depth ? r->keep : r->depth;
    const uint32_t held = r->count + (r->spare.data ? 1u : 0u);
    return keep + 1 > held ? keep + 1 - held : 0;
}

// A freed slot's buffer, kept as the spare when there is none.
void slot_release(RbeSnapRing* r, RbeSnapSlot& s)
{
    if (!r->spare.data && s.data) {
        r->spare.data = s.data;
        r->spare.capacity = s.capacity;
        r->spare.stamp = s.stamp;
        s = RbeSnapSlot{};
        return;
    }
    slot_free(s);
}

int find_tick(const RbeSnapRing* r, uint32_t tick)
{
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->slots[i].valid && r->slots[i].tick == tick)
            return (int)i;
    return -1;
}

// The slot a snapshot of tick goes into, or -1; *same when it replaces
// the slot of that very tick.
int choose_slot(const RbeSnapRing* r, uint32_t tick, bool* same)
{
    *same = false;
    const int at = find_tick(r, tick);
    if (at >= 0) {
        *same = true;
        return at;
    }
    if (r->count < r->depth) {
        for (uint32_t n = 0; n < r->depth; ++n) {
            const uint32_t i = (r->head + n) % r->depth;
            if (!r->slots[i].valid)
                return (int)i;
        }
        return -1;
    }
    int oldest = -1;
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->slots[i].valid && (oldest < 0 || r->slots[i].tick <= r->slots[oldest].tick))
            oldest = (int)i;
    return oldest;
}

// Puts a snapshot into slot i, keeping count and head; the caller has seen
// to the slot's old buffer.
void fill_slot(RbeSnapRing* r, uint32_t i, bool same, uint32_t tick, uint8_t* data, size_t size, size_t capacity)
{
    RbeSnapSlot& s = r->slots[i];
    if (!s.valid)
        ++r->count;
    if (!same)
        r->head = (i + 1) % r->depth;
    s = RbeSnapSlot{1, tick, data, size, capacity, 0};
}

// The smallest or the largest stored tick; 0 when empty.
uint32_t edge_tick(const RbeSnapRing* r, bool newest)
{
    bool any = false;
    uint32_t t = 0;
    for (uint32_t i = 0; r && i < r->depth; ++i) {
        const RbeSnapSlot& s = r->slots[i];
        if (s.valid && (!any || (newest ? s.tick > t : s.tick < t))) {
            t = s.tick;
            any = true;
        }
    }
    return t;
}

}  // namespace

extern "C" {

RbeSnapRing* rbe_snap_ring_create(uint32_t depth)
{
    if (depth == 0)
        depth = kDefaultDepth;
    if (depth > kMaxDepth)
        depth = kMaxDepth;
    RbeSnapRing* r = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!r)
        return nullptr;
    r->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
    if (!r->slots) {
        std::free(r);
        return nullptr;
    }
    r->depth = depth;
    return r;
}

void rbe_snap_ring_destroy(RbeSnapRing* r)
{
    if (!r)
        return;
    rbe_snap_ring_set_warming(r, 0);
    rbe_snap_ring_clear(r);
    std::free(r->slots);
    std::free(r);
}

void rbe_snap_ring_clear(RbeSnapRing* r)
{
    if (!r)
        return;
    for (uint32_t i = 0; i < r->depth; ++i)
        slot_free(r->slots[i]);
    slot_free(r->spare);
    r->count = 0;
    r->head = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* r) { return r ? r->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* r) { return r ? r->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing* r, uint32_t tick) { return r && find_tick(r, tick) >= 0 ? 1 : 0; }

int rbe_snap_ring_store(RbeSnapRing* r, uint32_t tick, uint8_t* data, size_t size)
{
    if (!r || !data || size == 0)
        return 0;
    bool same = false;
    const int i = choose_slot(r, tick, &same);
    if (i < 0) {
        std::free(data);
        return 0;
    }
    warm_retire(r->slots[i].data);
    std::free(r->slots[i].data);
    fill_slot(r, (uint32_t)i, same, tick, data, size, size);
    return 1;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* r, uint32_t tick, size_t* size_out)
{
    const int i = r ? find_tick(r, tick) : -1;
    if (size_out)
        *size_out = i >= 0 ? r->slots[i].size : 0;
    return i >= 0 ? r->slots[i].data : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing* r, uint32_t tick, const RbeSnapVTable* vt)
{
    if (!r || !vt || !vt->serialize)
        return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    // A failed serialize hands nothing over.
    if (!vt->serialize(vt->ctx, tick, &data, &size))
        return 0;
    if (!data || size == 0) {
        std::free(data);
        return 0;
    }
    return rbe_snap_ring_store(r, tick, data, size);
}

namespace {

struct PlainCapture {
    RbeSnapCaptureFn fn;
    void* ctx;
};

int plain_capture(void* ctx, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* size, uint64_t* stamp)
{
    const PlainCapture* c = static_cast<const PlainCapture*>(ctx);
    *stamp = 0;
    return c->fn(c->ctx, tick, buffer, capacity, size);
}

}  // namespace

int rbe_snap_ring_capture(RbeSnapRing* r, uint32_t tick, RbeSnapCaptureFn capture, void* ctx)
{
    if (!capture)
        return 0;
    PlainCapture c{capture, ctx};
    return rbe_snap_ring_capture_stamped(r, tick, plain_capture, &c);
}

int rbe_snap_ring_capture_stamped(RbeSnapRing* r, uint32_t tick, RbeSnapStampedCaptureFn capture, void* ctx)
{
    if (!r || !capture)
        return 0;
    RbeSnapSlot& spare = r->spare;
    if (!spare.data && r->warming)
        (void)warm_take(&spare.data, &spare.capacity, &spare.stamp);
    // The spare may have been a snapshot the thread copies from.
    warm_retire(spare.data);
    uint8_t* buf = spare.data;
    size_t cap = spare.data ? spare.capacity : 0;
    size_t size = 0;
    uint64_t stamp = spare.data ? spare.stamp : 0;
    const int ok = capture(ctx, tick, &buf, &cap, &size, &stamp);
    // The buffer comes back whatever happened; it stays the spare's, its
    // contents only known after a success.
    spare.data = buf;
    spare.capacity = buf ? cap : 0;
    spare.valid = 0;
    spare.size = 0;
    spare.stamp = 0;
    if (!ok || !buf || size == 0 || size > cap)
        return 0;
    bool same = false;
    const int i = choose_slot(r, tick, &same);
    if (i < 0)
        return 0;
    // The slot's old buffer becomes the spare, ready for the next capture.
    uint8_t* const old_data = r->slots[i].data;
    const size_t old_cap = old_data ? r->slots[i].capacity : 0;
    const uint64_t old_stamp = old_data ? r->slots[i].stamp : 0;
    fill_slot(r, (uint32_t)i, same, tick, buf, size, cap);
    r->slots[i].stamp = stamp;
    spare.data = old_data;
    spare.capacity = old_cap;
    spare.stamp = old_stamp;
    if (r->warming && (!old_data || r->warm_asked)) {
        // The ask follows what is still to fill; none left frees the rest.
        const uint32_t n = fresh_wanted(r);
        warm_ask(cap, n);
        r->warm_asked = n != 0;
        if (n)
            warm_source(buf, size, stamp);
    }
    return 1;
}

void rbe_snap_ring_set_warming(RbeSnapRing* r, int on)
{
    if (!r)
        return;
    if (r->warming && !on)
        warm_ask(0, 0);
    r->warming = on ? 1 : 0;
    r->warm_asked = 0;
}

void rbe_snap_ring_set_keep(RbeSnapRing* r, uint32_t keep)
{
    if (r)
        r->keep = keep;
}

void rbe_snap_ring_warm_ahead(RbeSnapRing* r, size_t bytes, size_t max_bytes)
{
    if (!r || !r->warming || !bytes)
        return;
    uint32_t n = fresh_wanted(r);
    if (max_bytes && max_bytes / bytes < n)
        n = uint32_t(max_bytes / bytes);
    warm_ask(bytes, n);
    r->warm_asked = n != 0;
}

int rbe_snap_ring_warm_settle(uint32_t timeout_ms)
{
    Warmer& w = warmer();
    for (uint32_t waited = 0;; ++waited) {
        {
            std::lock_guard<std::mutex> lk(w.m);
            const bool busy = (w.started && w.want != 0 && w.ready.size() < w.count) ||
                              (w.started && warm_refill_index(w) >= 0) || w.copying;
            if (!busy)
                return 1;
        }
        if (waited >= timeout_ms)
            return 0;
        usleep(1000);
    }
}

size_t rbe_snap_ring_warm_bytes(void)
{
    Warmer& w = warmer();
    std::lock_guard<std::mutex> lk(w.m);
    return w.ready.empty() ? 0 : w.ready_cap;
}

int rbe_snap_ring_load(const RbeSnapRing* r, uint32_t tick, const RbeSnapVTable* vt)
{
    size_t size = 0;
    const uint8_t* data = rbe_snap_ring_peek(r, tick, &size);
    if (!data || !vt || !vt->deserialize)
        return 0;
    return vt->deserialize(vt->ctx, tick, data, size) ? 1 : 0;
}

int rbe_snap_ring_drop_tick(RbeSnapRing* r, uint32_t tick)
{
    const int i = r ? find_tick(r, tick) : -1;
    if (i < 0)
        return 0;
    slot_release(r, r->slots[i]);
    --r->count;
    return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* r, uint32_t tick)
{
    if (!r)
        return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->slots[i].valid && r->slots[i].tick > tick) {
            slot_release(r, r->slots[i]);
            ++dropped;
        }
    r->count -= dropped;
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* r) { return edge_tick(r, false); }
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* r) { return edge_tick(r, true); }

}  // extern "C"

namespace {

struct RawCaptureCtx {
    const CPUState* cpu;
    uint32_t bios_checksum;
    uint32_t entry_pc;
};

// The size of the last raw snapshot: a fresh buffer starts that large, so
// it is not grown section by section, each step a copy.
size_t s_raw_size_hint;

// A fresh buffer's size for a snapshot of n bytes: 64 to 128 KiB more,
// room for the plug-ins' state.
size_t raw_buffer_bytes(size_t n) { return (n + 0x1FFFF) & ~size_t(0xFFFF); }

int raw_capture(void* ctx, uint32_t, uint8_t** buffer, size_t* capacity, size_t* size, uint64_t* stamp)
{
    const RawCaptureCtx* c = static_cast<const RawCaptureCtx*>(ctx);
    if (!*buffer && s_raw_size_hint) {
        const size_t want = raw_buffer_bytes(s_raw_size_hint);
        if (uint8_t* p = snap_alloc(want, false)) {
            fault_in(p, want);  // at once: far fewer traps than a fault a page
            *buffer = p;
            *capacity = want;
            *stamp = 0;
        }
    }
    const int ok = boot_state_capture_raw_since(c->cpu, c->bios_checksum, c->entry_pc, buffer, capacity, size, stamp);
    if (ok)
        s_raw_size_hint = *size;
    return ok;
}

}  // namespace

extern "C" int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                                     uint32_t entry_pc)
{
    RawCaptureCtx ctx{cpu, bios_checksum, entry_pc};
    return rbe_snap_ring_capture_stamped(ring, tick, raw_capture, &ctx);
}

extern "C" void psx_capture_ring_warm(RbeSnapRing* ring, size_t max_bytes)
{
    const size_t n = boot_state_raw_capture_bytes();
    if (!ring || !ring->warming || !n || n > SIZE_MAX / 2)
        return;
    s_raw_size_hint = n;
    const size_t want = raw_buffer_bytes(n);
    // The first capture comes before the thread could have a buffer ready:
    // its buffer is faulted in here, where the ring is set up, not where
    // the guest runs.
    if (!ring->spare.data && (!max_bytes || want <= max_bytes))
        if (uint8_t* p = snap_alloc(want, false)) {
            fault_in(p, want);
            ring->spare.data = p;
            ring->spare.capacity = want;
            ring->spare.stamp = 0;
        }
    rbe_snap_ring_warm_ahead(ring, want, max_bytes > want ? max_bytes - want : max_bytes);
}
