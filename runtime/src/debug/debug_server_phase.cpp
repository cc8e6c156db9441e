// The phase sampler: a thread that wakes once a millisecond and reads what
// kind of code the main thread runs (interpreter, native overlay code,
// translated code entered from the runtime, GP0 processing, other), counted
// in 64 one-second buckets, and for native and translated code which guest
// function, in two open-addressed tables of 4,096 addresses. It never stops
// or suspends the main thread: it only reads values the main thread keeps
// writing, which a statistic tolerates. One writer (the sampler), readers on
// the main thread; counters are relaxed atomics so the reads are defined.
#include "debug_server_phase.h"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "dirty_ram_interp.h"
#include "dynamic/overlay_loader.h"
#include "machine/psx_irq.h"

namespace {

using Count = std::atomic<uint32_t>;
using Total = std::atomic<uint64_t>;

// Seconds that lie 64 apart share a bucket, so s_phase_sec keeps the second each bucket was last
// filled for; second 130 and second 66 both land in bucket 2.
constexpr int kBuckets = 64;
// Must stay a power of two, because slot numbers are wrapped with kSlots - 1 as a mask.
constexpr int kSlots = 4096;

std::atomic<uint64_t> s_phase_sec[kBuckets];
Count s_phase_total[kBuckets], s_phase_interp[kBuckets], s_phase_native[kBuckets], s_phase_static[kBuckets],
    s_phase_gpu[kBuckets], s_phase_exc[kBuckets];
Total s_phase_samples_all, s_phase_interp_all, s_phot_native_total, s_phot_static_total;

// Address 0 marks a free slot. Slots are never freed or moved, so a search may stop at the first
// free one; drops counts the samples that found neither their address nor a free slot.
struct HotTable {
    std::atomic<uint32_t> addr[kSlots];
    Total cnt[kSlots];
    Total drops;
};
HotTable s_native, s_static;

std::atomic<bool> s_started;

// A separate load and store loses no count while a single thread writes. A second writer would
// need fetch_add.
void bump(Count& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
void bump(Total& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

void sample_once(uint64_t now_ms)
{
    const uint64_t sec = now_ms / 1000;
    const int b = (int)(sec % kBuckets);
    // The first sample of a new second takes the bucket over from the second 64 or more before it,
    // so the old counts are cleared before anything is added.
    if (s_phase_sec[b].load(std::memory_order_relaxed) != sec) {
        for (Count* c : {&s_phase_total[b], &s_phase_interp[b], &s_phase_native[b], &s_phase_static[b],
                         &s_phase_gpu[b], &s_phase_exc[b]})
            c->store(0, std::memory_order_relaxed);
        s_phase_sec[b].store(sec, std::memory_order_relaxed);
    }
    bump(s_phase_total[b]);
    bump(s_phase_samples_all);
    // A phase outside 1 to 4 raises just the sample totals; handle_phase_profile later derives
    // "other" from that difference.
    switch (psx_exec_phase()) {
    case 1:
        bump(s_phase_interp[b]);
        bump(s_phase_interp_all);
        break;
    case 2:
        bump(s_phase_native[b]);
        bump(s_phot_native_total);
        phot_add(overlay_loader_native_inprogress());
        break;
    case 3:
        bump(s_phase_static[b]);
        bump(s_phot_static_total);
        phot_add_static(g_psx_last_fn_entry);
        break;
    case 4:
        bump(s_phase_gpu[b]);
        break;
    default:
        break;
    }
    // Counted beside the phase, not instead of it: one sample can be both interpreter and
    // exception, so the exception count must stay out of the sum of phases.
    if (psx_get_in_exception())
        bump(s_phase_exc[b]);
}

void phase_sampler_main()
{
    for (;;) {
        const timespec ms{0, 1000000};
        // The sleep starts after the previous sample is done, so a second holds somewhat fewer
        // than 1000 samples. Shares are therefore divided by the counted samples, not by elapsed
        // time.
        nanosleep(&ms, nullptr);
        sample_once(monotonic_ms());
    }
}

void add_to(HotTable& t, uint32_t addr)
{
    if (!addr)
        return;
    // The multiplier is odd, so the low 12 bits of addr >> 2 map one to one onto start slots: word
    // addresses within one 16 KB stretch start apart, while 0x80010000 and 0x80014000 both start
    // at slot 0.
    const uint32_t h = (addr >> 2) * 0x9E3779B1u;
    for (uint32_t p = 0; p < 16; ++p) {
        const uint32_t i = (h + p) & (kSlots - 1);
        const uint32_t a = t.addr[i].load(std::memory_order_relaxed);
        if (a == addr) {
            bump(t.cnt[i]);
            return;
        }
        // A free slot proves the address is not in the table. The count is set before the address
        // claims the slot, since readers skip a slot whose address is 0.
        if (!a) {
            t.cnt[i].store(1, std::memory_order_relaxed);
            t.addr[i].store(addr, std::memory_order_relaxed);
            return;
        }
    }
    bump(t.drops);
}

// Returns buf so it can stand directly in an argument list; several shares in one call each need
// their own buffer. A total of 0 gives 0.0000 instead of a division by zero.
const char* share(char* buf, size_t n, uint64_t part, uint64_t total)
{
    std::snprintf(buf, n, "%.4f", total ? (double)part / (double)total : 0.0);
    return buf;
}

}  // namespace

extern "C" {

// The sampler and handle_phase_profile must use this same clock, because buckets are found by its
// seconds. 12 s and 345678901 ns give 12345.
uint64_t monotonic_ms(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

void phot_add(unsigned addr) { add_to(s_native, addr); }
void phot_add_static(unsigned addr) { add_to(s_static, addr); }

// Runs on the caller's thread, which then is the writer of all the counters; bump allows for one
// writer at a time.
void phase_sampler_sample(uint64_t now_ms) { sample_once(now_ms); }

void phase_sampler_start(void)
{
    // The exchange lets one caller through, even if two arrive together.
    if (s_started.exchange(true))
        return;
    try {
        std::thread(phase_sampler_main).detach();
    } catch (...) {
        // Without the thread every count stays zero, which the commands say.
        s_started.store(false);
    }
}

void handle_phase_profile(int id, const char* json)
{
    int window = json_get_int(json, "window", 10);
    // 62 leaves out the bucket being filled and the one after it, which the sampler may take over
    // during the read. At now = 1000 these are buckets 40 and 41, and the window runs from second
    // 999 back to 938, bucket 42.
    window = window < 1 ? 1 : window > 62 ? 62 : window;
    const uint64_t now = monotonic_ms() / 1000;
    uint64_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    for (int k = 1; k <= window; ++k) {
        const uint64_t s = now - (uint64_t)k;
        const int b = (int)(s % kBuckets);
        // The bucket holds another second when no sample was taken in this one. A second before
        // the clock's start wraps to a huge number and fails the same test.
        if (s_phase_sec[b].load(std::memory_order_relaxed) != s)
            continue;
        total += s_phase_total[b].load(std::memory_order_relaxed);
        interp += s_phase_interp[b].load(std::memory_order_relaxed);
        native += s_phase_native[b].load(std::memory_order_relaxed);
        stat += s_phase_static[b].load(std::memory_order_relaxed);
        gpu += s_phase_gpu[b].load(std::memory_order_relaxed);
        exc += s_phase_exc[b].load(std::memory_order_relaxed);
    }
    // A bucket caught mid-reset may read more phase samples than samples.
    const uint64_t named = interp + native + stat + gpu;
    const uint64_t other = total > named ? total - named : 0;
    char a[16], b[16], c[16], d[16], e[16], f[16];
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%s,"
        "\"native_samples\":%u,\"native_share\":%s,\"static_samples\":%u,\"static_share\":%s,\"gpu_samples\":%u,"
        "\"gpu_share\":%s,\"other_samples\":%u,\"other_share\":%s,\"exc_samples\":%u,\"exc_share\":%s,"
        "\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, (unsigned)total, (unsigned)interp, share(a, sizeof a, interp, total), (unsigned)native,
        share(b, sizeof b, native, total), (unsigned)stat, share(c, sizeof c, stat, total), (unsigned)gpu,
        share(d, sizeof d, gpu, total), (unsigned)other, share(e, sizeof e, other, total), (unsigned)exc,
        share(f, sizeof f, exc, total), (unsigned long long)s_phase_samples_all.load(std::memory_order_relaxed),
        (unsigned long long)s_phase_interp_all.load(std::memory_order_relaxed));
}

void handle_phase_hot(int id, const char* json)
{
    int top = json_get_int(json, "top", 20);
    top = top < 1 ? 1 : top > 64 ? 64 : top;
    char set[16] = "native";
    // The first letter decides: a set starting with s means static, anything else native.
    const bool stat = json_get_str(json, "set", set, sizeof set) && set[0] == 's';
    const HotTable& t = stat ? s_static : s_native;
    // This total also includes samples with address 0 and dropped ones, so the listed shares may
    // add up to less than 1.
    const uint64_t total = (stat ? s_phot_static_total : s_phot_native_total).load(std::memory_order_relaxed);
    // One pass in slot order into a list kept largest first; an equal count
    // goes behind, so the lower slot leads among equals.
    uint32_t addr[64];
    uint64_t cnt[64];
    int n = 0;
    for (int i = 0; i < kSlots; ++i) {
        const uint32_t a = t.addr[i].load(std::memory_order_relaxed);
        if (!a)
            continue;
        const uint64_t c = t.cnt[i].load(std::memory_order_relaxed);
        if (n == top && c <= cnt[n - 1])
            continue;
        // While the list is short it grows by one; once full, the smallest entry is overwritten.
        // With top 2 and counts 9, 5, a 7 starts at index 1, stays behind the 9 and leaves 9, 7.
        int at = n < top ? n++ : n - 1;
        while (at > 0 && cnt[at - 1] < c) {
            addr[at] = addr[at - 1];
            cnt[at] = cnt[at - 1];
            --at;
        }
        addr[at] = a;
        cnt[at] = c;
    }
    char buf[4096];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                    id, stat ? "static" : "native", (unsigned long long)total,
                    (unsigned long long)t.drops.load(std::memory_order_relaxed));
    // Stopping at 4000 leaves 96 bytes, enough for one more entry of at most 68 characters and the
    // closing brackets.
    for (int i = 0; i < n && r.len < 4000; ++i) {
        char s[16];
        debug_reply_put(r, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%s}", i ? "," : "", addr[i],
                        (unsigned long long)cnt[i], share(s, sizeof s, cnt[i], total));
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}
}
