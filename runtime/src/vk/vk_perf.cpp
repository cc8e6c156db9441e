// Vulkan performance records and logs.
//
// Every counter of the frame in progress adds to one record; each present
// closes it, stamps it and keeps it in a ring of the last 256 frames for
// the JSON export. Three reports run from the present on stderr: the
// frame-cost window ("[vkperf]", every 5 s), the per-site textured flush
// window ("[vksites]", every 5 s, with the one-pass and texture-mix
// counters while those batchings are on) and the burst line for a frame
// with 300 or more textured flushes ("[vkburst]", at most once a second). The
// present-cadence histogram ("[vkcadence]") is measured where the present
// is issued and runs only with PSX_RUNTIME_PERF_DIAG beginning with "1".
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

VkPerf s_perf_cur;
uint32_t s_present_idx;
double s_vk_refresh_hz;

namespace {
VkPerf s_perf_ring[256];
// Frames recorded so far, not a slot number: the next slot is s_perf_head % 256, and vk_perf_json
// counts back from here.
uint32_t s_perf_head;


uint64_t now_ms()
{
    const uint64_t f = host_sdl_performance_frequency();
    return f ? host_sdl_performance_counter() * 1000 / f : 0;
}

void perf_log_window(const VkPerf& r)
{
    static uint64_t start;
    static uint32_t frames, slow, worst, worst_wait, worst_syncs, worst_copies, worst_tex;
    static uint64_t wait, acq, pres, submits, syncs, blits, copies, geo, tex, wide, allocs, oneshots, uploads;
    const uint64_t now = now_ms();
    // 0 marks an unset start, so a clock reading of 0 is stored as 1.
    if (!start)
        start = now ? now : 1;
    // Whole milliseconds, rounded down, so a frame of 30.9 ms does not count as slow.
    const uint32_t total = (r.wait_us + r.acquire_us + r.present_us) / 1000;
    ++frames;
    wait += r.wait_us;
    acq += r.acquire_us;
    pres += r.present_us;
    submits += r.submits;
    syncs += r.syncs;
    blits += r.blits;
    copies += r.copy_rects;
    geo += r.geo_flushes;
    tex += r.tex_flushes;
    wide += r.wide_passes;
    allocs += r.allocs;
    oneshots += r.oneshots;
    uploads += r.upload_blocks;
    if (total > 30)
        ++slow;
    // With >= the later of equally slow frames is kept, and a first frame of 0 ms still fills in
    // the details.
    if (total >= worst) {
        worst = total;
        worst_wait = r.wait_us / 1000;
        worst_syncs = r.syncs;
        worst_copies = r.copy_rects;
        worst_tex = r.tex_flushes;
    }
    // Checked after adding the frame, so the present that closes the window is part of it and
    // frames is at least 1 in the divisions.
    if (now - start < 5000)
        return;
    const double n = frames;
    std::fprintf(stderr,
                 "[vkperf] t=%.1fs presents=%u slow>30ms=%u per-present: wait=%.2fms acquire=%.2fms present=%.2fms "
                 "submits=%.1f syncs=%.1f blits=%.1f copy_rects=%.1f geo=%.1f tex=%.1f wide=%.1f allocs=%.1f "
                 "oneshots=%.1f uploads=%.1f | worst=%ums (wait %ums syncs %u copies %u tex %u)\n",
                 vk_seconds(), frames, slow, wait / n / 1000.0, acq / n / 1000.0, pres / n / 1000.0, submits / n,
                 syncs / n, blits / n, copies / n, geo / n, tex / n, wide / n, allocs / n, oneshots / n, uploads / n,
                 worst, worst_wait, worst_syncs, worst_copies, worst_tex);
    std::fflush(stderr);
    start = now;
    frames = slow = worst = worst_wait = worst_syncs = worst_copies = worst_tex = 0;
    wait = acq = pres = submits = syncs = blits = copies = geo = tex = wide = allocs = oneshots = uploads = 0;
}

// Appends up to six sites, most flushes first (ties: earliest), zeroing
// each printed one.
template <typename F>
void top_sites(TexSite* sites, int n, F&& print)
{
    // Setting flushes to 0 is what takes a printed site out of the next search: counts 5, 9, 9
    // print as the second, the third, then the first. This uses the list up, so callers empty it
    // afterwards.
    for (int k = 0; k < 6; ++k) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (sites[i].flushes && (best < 0 || sites[i].flushes > sites[best].flushes))
                best = i;
        if (best < 0)
            return;
        print(sites[best]);
        sites[best].flushes = 0;
    }
}

void perf_tex_sites_window()
{
    static uint64_t start;
    static uint32_t frames;
    static TexSite win[48];
    static int win_n;
    static double why[6], mix_merged, mix_kept, mix_forced, op_prims, op_flushes, op_segs, op_miss[6];
    const uint64_t now = now_ms();
    if (!start)
        start = now ? now : 1;
    ++frames;
    // The mix counters are moved into the window on each present; the s_why and s_op_ ones pile up
    // in their globals and are collected when the window closes.
    mix_merged += s_mix_merged;
    mix_kept += s_mix_kept;
    mix_forced += s_mix_forced;
    s_mix_merged = s_mix_kept = s_mix_forced = 0;
    // Merges this frame's sites into the window by site number. Once 48 are held, a new site is
    // left out while known ones keep adding up.
    for (int i = 0; i < s_tex_site_n; ++i) {
        int j = 0;
        while (j < win_n && win[j].site != s_tex_sites[i].site)
            ++j;
        if (j < win_n) {
            win[j].flushes += s_tex_sites[i].flushes;
            win[j].verts += s_tex_sites[i].verts;
        } else if (win_n < 48) {
            win[win_n++] = s_tex_sites[i];
        }
    }
    if (now - start < 5000)
        return;
    for (int i = 0; i < 6; ++i) {
        why[i] += s_why[i];
        s_why[i] = 0;
        op_miss[i] += s_op_miss[i];
        s_op_miss[i] = 0;
    }
    op_prims += s_op_prims;
    op_flushes += s_op_flushes;
    op_segs += s_op_segs;
    s_op_prims = s_op_flushes = s_op_segs = 0;
    const double n = frames;
    char line[1024];
    int at = std::snprintf(line, sizeof line, "[vksites] t=%.1fs presents=%u tex flushes/present by site:",
                           vk_seconds(), frames);
    // snprintf returns the length it wanted, not what fitted, so at can pass the end of line; each
    // append tests it first to keep sizeof line - at from wrapping.
    top_sites(win, win_n, [&](const TexSite& s) {
        if (at < (int)sizeof line)
            at += std::snprintf(line + at, sizeof line - at, " L%d=%.1f(avg %u verts)", s.site, s.flushes / n,
                                s.flushes ? s.verts / s.flushes : 0);
    });
    if (onepass_is_on() && at < (int)sizeof line)
        at += std::snprintf(line + at, sizeof line - at,
                            " | onepass prims=%.1f batches=%.1f segs=%.1f out: untex m0=%.1f m1=%.1f m2=%.1f m3=%.1f "
                            "tex m2=%.1f other=%.1f",
                            op_prims / n, op_flushes / n, op_segs / n, op_miss[0] / n, op_miss[1] / n,
                            op_miss[2] / n, op_miss[3] / n, op_miss[4] / n, op_miss[5] / n);
    if (texmix_is_on() && at < (int)sizeof line)
        at += std::snprintf(line + at, sizeof line - at, " | texmix merged=%.1f kept=%.1f forced=%.1f",
                            mix_merged / n, mix_kept / n, mix_forced / n);
    if (at < (int)sizeof line)
        std::snprintf(line + at, sizeof line - at,
                      " | why tex: isolate=%.1f semi=%.1f mask|ovl=%.1f win=%.1f untex: semi=%.1f keys=%.1f\n",
                      why[0] / n, why[1] / n, why[2] / n, why[3] / n, why[4] / n, why[5] / n);
    std::fputs(line, stderr);
    std::fflush(stderr);
    start = now;
    frames = 0;
    win_n = 0;
    for (double& w : why)
        w = 0;
    for (double& w : op_miss)
        w = 0;
    mix_merged = mix_kept = mix_forced = op_prims = op_flushes = op_segs = 0;
}

void perf_tex_burst_report(const VkPerf& r)
{
    static uint64_t last;
    const uint64_t now = now_ms();
    if (r.tex_flushes >= 300 && (last == 0 || now - last >= 1000)) {
        last = now ? now : 1;
        std::fprintf(stderr,
                     "[vkburst] t=%.3fs present=%u tex=%u geo=%u wait=%.2fms syncs=%u packs=%u uploads=%u copies=%u "
                     "sites:",
                     vk_seconds(), s_present_idx, r.tex_flushes, r.geo_flushes, r.wait_us / 1000.0, r.syncs,
                     r.pack_flushes, r.upload_blocks, r.copy_rects);
        top_sites(s_tex_sites, s_tex_site_n, [&](const TexSite& s) {
            std::fprintf(stderr, " L%d=%u(avg %u verts)", s.site, s.flushes, s.flushes ? s.verts / s.flushes : 0);
        });
        if (s_tex_site_other)
            std::fprintf(stderr, " other=%u", s_tex_site_other);
        std::fprintf(stderr, " | semi new_batch=%u joined=%u\n", s_semi_isolated, s_semi_joined);
        std::fflush(stderr);
    }
    // Done whether or not a line was printed: these counts belong to one frame, and leftovers
    // would be added to the next.
    s_tex_site_n = 0;
    s_tex_site_other = 0;
    s_semi_isolated = s_semi_joined = 0;
}
}  // namespace

uint32_t perf_elapsed_us(uint64_t start)
{
    const uint64_t f = host_sdl_performance_frequency();
    if (!f)
        return 0;
    // At 10 MHz, 25000 ticks give 2500 us. The 32-bit result wraps after about 71 minutes.
    return (uint32_t)((host_sdl_performance_counter() - start) * 1000000ull / f);
}

void perf_snapshot_present(void)
{
    // The site window must come first: the burst report zeroes the flush counts it prints and then
    // empties the per-frame site list.
    perf_tex_sites_window();
    perf_tex_burst_report(s_perf_cur);
    perf_log_window(s_perf_cur);
    // The burst line printed s_present_idx before this increment, so its present number matches
    // the record's "f" in the JSON.
    s_perf_cur.present_idx = s_present_idx++;
    s_perf_cur.present_qpc = host_sdl_performance_counter();
    s_perf_ring[s_perf_head % 256] = s_perf_cur;
    ++s_perf_head;
    // From here on, counts belong to the next frame.
    s_perf_cur = VkPerf{};
}

void perf_cadence_present(void)
{
    static int state;  // 0 unread, 1 on, -1 off
    static uint64_t start, prev;
    // buckets is indexed by 1 to 16 refresh periods; slot 0 stays unused.
    static uint32_t buckets[17], off, intervals;
    static double max_ms;
    if (state == 0) {
        const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
        state = v && v[0] == '1' ? 1 : -1;
    }
    if (state < 0)
        return;
    const uint64_t now = host_sdl_performance_counter();
    const uint64_t ms_now = now_ms();
    if (!start)
        start = ms_now ? ms_now : 1;
    const uint64_t f = host_sdl_performance_frequency();
    // The first call has no previous present to measure from. Without a refresh rate no interval
    // is counted, and with none counted no line is printed.
    if (prev && s_vk_refresh_hz > 0 && f) {
        const double ms = (double)(now - prev) * 1000.0 / (double)f;
        const double r = 1000.0 / s_vk_refresh_hz;
        // Nearest whole number of refresh periods. At 60 Hz, 33.9 ms gives k 2 and lies 0.6 ms
        // from 33.3, so it is a hit; 41 ms also gives 2 but is 7.7 ms away and goes to off.
        int k = (int)(ms / r + 0.5);
        if (k < 1)
            k = 1;
        // Hits longer than 16 periods share the last bucket.
        if (std::abs(ms - k * r) <= 1.0)
            ++buckets[std::min(k, 16)];
        else
            ++off;
        max_ms = std::max(max_ms, ms);
        ++intervals;
    }
    // Kept across windows, so the interval that follows a report is counted in the new window.
    prev = now;
    if (ms_now - start >= 5000 && intervals) {
        std::fprintf(stderr, "[vkcadence] t=%.1fs presents=%u refresh=%.3fms hist=", vk_seconds(), intervals,
                     s_vk_refresh_hz > 0 ? 1000.0 / s_vk_refresh_hz : 0.0);
        int printed = 0;
        for (int k = 1; k <= 16; ++k)
            if (buckets[k])
                std::fprintf(stderr, "%sk%d:%u", printed++ ? "," : "", k, buckets[k]);
        std::fprintf(stderr, "%s off=%u max=%.1fms\n", printed ? "" : "none", off, max_ms);
        std::fflush(stderr);
        for (auto& b : buckets)
            b = 0;
        off = intervals = 0;
        max_ms = 0;
        start = ms_now;
    }
}

double dp_pct(const float* values, int n, double q)
{
    if (n <= 0)
        return 0;
    // Just the first 512 values count; sorting a copy leaves the caller's order alone.
    if (n > 512)
        n = 512;
    float sorted[512];
    std::memcpy(sorted, values, sizeof(float) * n);
    std::sort(sorted, sorted + n);
    // No interpolation: with n 10 and q 0.5 this picks sorted[5], the sixth smallest. The clamps
    // cover q of 1 or more and negative q.
    int i = (int)(q * n);
    if (i > n - 1)
        i = n - 1;
    if (i < 0)
        i = 0;
    return sorted[i];
}

// Zero or less stops the cadence histogram from counting intervals.
extern "C" void vk_renderer_set_refresh_hz(double hz) { s_vk_refresh_hz = hz; }

extern "C" int vk_perf_json(char* out, size_t cap, int count)
{
    if (!out || cap < 2)
        return 0;
    uint32_t n = count < 0 ? 0 : (uint32_t)count;
    // Limited to what was recorded and to what the ring still holds.
    n = std::min(n, s_perf_head);
    n = std::min(n, 256u);
    size_t len = 0;
    out[len++] = '[';
    char rec[512];
    for (uint32_t i = 0; i < n; ++i) {
        // Oldest first: with s_perf_head 300 and n 3 this reads frames 297 to 299 from slots 41 to
        // 43. If the room runs out, it is therefore the newest that are missing.
        const VkPerf& r = s_perf_ring[(s_perf_head - n + i) % 256];
        const int m = std::snprintf(
            rec, sizeof rec,
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
            "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
            "\"tex\":%u,\"wide\":%u,\"wclr\":%u,\"generated\":%u,\"aspect_num\":%d,\"aspect_den\":%d}",
            i ? "," : "", r.present_idx, (unsigned long long)r.present_qpc, r.wait_us, r.acquire_us, r.present_us,
            r.allocs, r.alloc_kb, r.oneshots, r.submits, r.syncs, r.pack_flushes, r.blits, r.upload_blocks,
            r.copy_rects, r.geo_flushes, r.tex_flushes, r.wide_passes, r.wide_clears, r.generated, r.aspect_num,
            r.aspect_den);
        // A record goes in only whole and with 256 bytes still free after it.
        if (m < 0 || len + (size_t)m + 256 > cap)
            break;
        std::memcpy(out + len, rec, (size_t)m);
        len += (size_t)m;
    }
    // The spare 256 bytes asked for with each record leave room for this bracket and the
    // terminator. At cap 2 an empty list fills the buffer and gets no terminator, so the returned
    // length is what to go by.
    out[len++] = ']';
    if (len < cap)
        out[len] = '\0';
    return (int)len;
}

}  // namespace vkr
