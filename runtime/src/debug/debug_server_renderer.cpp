// Inside the renderers and the presentation path, as debug commands: the
// OpenGL coherence and present rings, the host present ring, the GPU
// timeline, precise-NCLIP statistics, OpenGL frame timing and batch flush
// sites, raw pixels of the OpenGL VRAM surface and of the presentation
// output, a captured sequence of presented images, and a comparison of
// the OpenGL VRAM image with the CPU copy. Only nclip_stats changes
// anything, and only when asked, after its reply is composed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "frame/present_rings.h"
#include "geometry/gte_nclip.h"
#include "geometry/ws_scene.h"
#include "gl/gl_pgpu.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_timeline.h"

namespace {

// Brings a client's number into lo..hi, so a listing length of -5 becomes 1 and one of 100000
// becomes 8192. The handlers size buffers from the result, so it has to run before any
// multiplication.
int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The name for an event's kind in the coherence listing. The kind is the index into the table, so
// the order of the names has to match the numbers the renderer records: 5 reads "draw". Past the
// last entry, from 12 on, the answer is "?", as it is for kind 0.
const char* coh_kind_name(unsigned k)
{
    static const char* const names[] = {"?",       "flush",   "fill",   "copy_src", "copy", "draw",
                                        "pack",    "ensure",  "present", "upload",  "peek", "diff"};
    return k < sizeof names / sizeof names[0] ? names[k] : "?";
}

// The same lookup for the path of an OpenGL present event. Here 0 is a real path, "vram", and only
// numbers from 7 on read "?".
const char* gl_path_name(unsigned p)
{
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo", "geometry"};
    return p < sizeof names / sizeof names[0] ? names[p] : "?";
}

// Paths of the host present ring, which has its own numbering: 2 is "wide" here but "cpu" in
// gl_path_name, so the two lookups cannot stand in for each other.
const char* host_path_name(unsigned p)
{
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return p < sizeof names / sizeof names[0] ? names[p] : "?";
}

// Milliseconds of the monotonic clock, so setting the wall clock does not move it. The sum is made
// in 64 bits and then cut to 32, so it wraps after about 49.7 days and differences should be taken
// in unsigned arithmetic. 3 s and 250000000 ns give 3250.
uint32_t tick_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)((uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u);
}

// The listing shared by the three rings: the newest n events, oldest
// first, while the text leaves the margin.
template <typename Get>
void ring_listing(int id, int n, uint64_t total, size_t cap, size_t margin, const char* head_extra, Get put)
{
    // cap is fixed before the first event is written and the buffer never grows; the margin test
    // in the loop is what ends a listing that turns out longer than expected.
    DebugReplyBuf r{static_cast<char*>(std::malloc(cap)), cap, 0};
    if (!r.p) {
        send_err(id, "alloc failed");
        return;
    }
    // head_extra goes in straight after a number, so it is either empty or starts with its own
    // comma.
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu%s,\"events\":[", id, (unsigned long long)total, head_extra);
    // Cleared only once put has written an event, so events skipped at the front leave no stray
    // comma.
    bool first = true;
    // With total 1000 and n 200 this walks 800 to 999; with total 50 it starts at 0, the
    // comparison keeping the unsigned subtraction from wrapping. An event that put turns down is
    // not replaced by an older one, so fewer than n may come out. As the oldest go first, running
    // into the margin drops the newest.
    for (uint64_t q = total > (uint64_t)n ? total - (uint64_t)n : 0; q < total && r.len + margin < r.cap; ++q)
        if (put(r, q, first ? "" : ","))
            first = false;
    // The margin must also cover this ending: appends stop at the capacity, and a reply without
    // its closing brackets is not JSON.
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

// Two lowercase digits a byte, high half first, so 0x3F gives 3f. out needs 2 * n + 1 bytes, as
// the end mark is written even when n is 0.
void hex_bytes(char* out, const uint8_t* b, size_t n)
{
    static const char k[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = k[b[i] >> 4];
        out[2 * i + 1] = k[b[i] & 15];
    }
    out[2 * n] = 0;
}

// Filled afresh by every nclip_stats command and shared between calls, so that handler cannot run
// twice at once. The 256 here has to agree with the limit passed to the two statistics calls.
GteNclipFuncStat s_funcs[256];
GteNclipSiteStat s_sites[256];

}  // namespace

extern "C" {

// n is how many of the newest events are looked at, not how many are returned: frame_min filters
// inside that window. If 30 of the newest 200 are recent enough, the reply holds 30. A negative or
// absent frame_min filters nothing.
void handle_gl_coh_ring(int id, const char* json)
{
    const int n = clamp_int(json_get_int(json, "n", 200), 1, 8192);
    const int frame_min = json_get_int(json, "frame_min", -1);
    ring_listing(id, n, gl_renderer_coh_total(), (size_t)n * 64 + 64, 128, "",
                 [&](DebugReplyBuf& r, uint64_t q, const char* sep) {
                     GlCohEvent e;
                     // The order matters: e holds an event only after the get succeeds, and
                     // frame_min is tested for its sign before the cast, which would turn -1 into
                     // 4294967295 and reject nearly everything.
                     if (!gl_renderer_coh_get(q, &e) || (frame_min >= 0 && e.frame < (uint32_t)frame_min))
                         return false;
                     debug_reply_put(r, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", sep, (unsigned long long)q, e.frame,
                                     coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
                     return true;
                 });
}

void handle_gl_present_ring(int id, const char* json)
{
    const int n = clamp_int(json_get_int(json, "n", 300), 1, 4096);
    char extra[32];
    // Taken before the events are read. The text needs at most 21 bytes: ten of key and
    // punctuation, ten digits and the end mark.
    std::snprintf(extra, sizeof extra, ",\"now_ms\":%u", tick_ms());
    ring_listing(id, n, gl_renderer_pres_total(), (size_t)n * 112 + 96, 160, extra,
                 [&](DebugReplyBuf& r, uint64_t q, const char* sep) {
                     GlPresEvent e;
                     if (!gl_renderer_pres_get(q, &e))
                         return false;
                     // Events are arrays without field names, so a client goes by position;
                     // changing the order here changes the meaning of the reply.
                     debug_reply_put(r, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                                     sep, (unsigned long long)q, e.frame, gl_path_name(e.path), e.t_ms, e.dx, e.dy, e.w,
                                     e.h, e.lx, e.ly, e.lw, e.lh, e.px_r, e.px_g, e.px_b, e.glerr, e.src_r, e.src_g,
                                     e.src_b, e.src_valid);
                     return true;
                 });
}

void handle_present_ring(int id, const char* json)
{
    const int n = clamp_int(json_get_int(json, "n", 300), 1, 4096);
    // The clamp on n bounds the allocation: 4096 events ask for 524384 bytes.
    ring_listing(id, n, present_ring_total(), (size_t)n * 128 + 96, 128, "",
                 [&](DebugReplyBuf& r, uint64_t q, const char* sep) {
                     PresRingEntry e;
                     if (!present_ring_get(q, &e))
                         return false;
                     debug_reply_put(r, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", sep,
                                     (unsigned long long)q, e.frame, host_path_name(e.path), e.present_w, e.disp_w,
                                     e.disp_h, e.game_mode, e.native_43, e.wide_fellback, (long)e.tag_delta,
                                     e.nw_extra, e.gte_verts, e.ovh_prims, e.bd_veto);
                     return true;
                 });
}

// Selects by frame range instead of by count: it scans everything the timeline still holds and
// keeps the events whose frame lies in from..to, both ends included.
void handle_gpu_timeline(int id, const char* json)
{
    const uint64_t total = gpu_timeline_total();
    // Event numbers keep counting up while the timeline holds only the last GPU_TIMELINE_CAPACITY
    // of them, so this is the lowest number worth asking for.
    const uint64_t oldest = total > GPU_TIMELINE_CAPACITY ? total - GPU_TIMELINE_CAPACITY : 0;
    GpuTimelineEntry e{};
    uint32_t newest_frame = 0, oldest_frame = 0;
    if (total && gpu_timeline_get(total - 1, &e))
        newest_frame = e.frame;
    if (total && gpu_timeline_get(oldest, &e))
        oldest_frame = e.frame;
    // Without arguments the range is the newest eight frames: newest 100 gives 93 to 100, newest 3
    // gives 0 to 3 once the lower end is raised to 0.
    const int to = json_get_int(json, "to", (int)newest_frame);
    int from = json_get_int(json, "from", to - 7);
    if (from < 0)
        from = 0;
    // As from is at least 0 by now, a negative to is refused here as well.
    if (to < from) {
        send_err(id, "to < from");
        return;
    }
    // 327936 bytes, which is 4096 events of 80 bytes plus 256 for the rest.
    constexpr size_t kCap = 0x50100;
    DebugReplyBuf r{static_cast<char*>(std::malloc(kCap)), kCap, 0};
    if (!r.p) {
        send_err(id, "alloc failed");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                    (unsigned long long)total, oldest_frame, newest_frame);
    int written = 0;
    // Ends at whichever comes first: the end of the timeline, less than about 128 bytes of room,
    // or 4096 events written. Events outside the range count towards neither limit.
    for (uint64_t q = oldest; q < total && r.len + 128 < kCap && written < 4096; ++q) {
        if (!gpu_timeline_get(q, &e) || (int32_t)e.frame < from || (int32_t)e.frame > to)
            continue;
        debug_reply_put(r, "%s[%llu,%llu,%u,\"%s\",%u,%u]", written ? "," : "", (unsigned long long)q,
                        (unsigned long long)e.cyc, e.frame, gpu_timeline_kind_name(e.kind), e.a, e.b);
        ++written;
    }
    debug_reply_put(r, "],\"truncated\":%s}", written == 4096 ? "true" : "false");
    debug_server_send_line(r.p);
    std::free(r.p);
}

// Works in a fixed order: read the counters and tables, compose the reply, apply reset and exact,
// then send. Moving a change up would put the new state in the reply.
void handle_nclip_stats(int id, const char* json)
{
    uint64_t hits = 0, fallbacks = 0, disagree = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagree);
    const int nf = gte_nclip_func_stats(s_funcs, 256), ns = gte_nclip_site_stats(s_sites, 256);
    // A row is at most 59 characters, so 72 for each leaves slack and the loops below need no
    // margin test. A longer row format needs this number raised.
    const size_t cap = (size_t)(nf + ns) * 72 + 256;
    DebugReplyBuf r{static_cast<char*>(std::malloc(cap)), cap, 0};
    // Returning here also skips reset and exact, so a request answered with an error has changed
    // nothing.
    if (!r.p) {
        send_err(id, "alloc failed");
        return;
    }
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                    "\"disagreements\":%llu,\"funcs\":[",
                    id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), (unsigned long long)hits,
                    (unsigned long long)fallbacks, (unsigned long long)disagree);
    for (int i = 0; i < nf; ++i)
        debug_reply_put(r, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", s_funcs[i].func, s_funcs[i].nclips,
                        s_funcs[i].disagree, s_funcs[i].saturated, s_funcs[i].last_frame);
    debug_reply_put(r, "],\"sites\":[");
    for (int i = 0; i < ns; ++i)
        debug_reply_put(r, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", s_sites[i].pc, s_sites[i].evals,
                        s_sites[i].flips, s_sites[i].fallbacks, s_sites[i].last_frame);
    debug_reply_put(r, "]}");
    // The reply shows the state before the changes asked for.
    if (json_get_int(json, "reset", 0))
        gte_nclip_stats_reset();
    // Absent reads as -1 and leaves the mode alone; 0 switches it off and any positive number
    // switches it on.
    const int exact = json_get_int(json, "exact", -1);
    if (exact >= 0)
        gte_nclip_exact_set_enabled(exact != 0);
    debug_server_send_line(r.p);
    std::free(r.p);
}

void handle_frame_perf(int id, const char*)
{
    // One set of 18 averages for each selection: -1 takes all frames, 1 the wide ones, 0 the 4:3
    // ones. Slots are known only by index, and the reply below is the key to them: 0 is the sample
    // count, 5 the scene's GPU milliseconds, 9 the primitives, 10 the mirror's GPU milliseconds,
    // 12 the mirror passes.
    double all[18], wide[18], a43[18];
    gl_renderer_perf_aggregate(-1, all);
    gl_renderer_perf_aggregate(1, wide);
    gl_renderer_perf_aggregate(0, a43);
    // Only the set of all frames is checked. Either of the others may still be empty, for instance
    // when no wide frame was drawn, and its quotients then rely on ratio.
    if (all[0] <= 0) {
        send_err(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
        return;
    }
    // 0 in place of a division by zero, for a set without primitives or mirror passes.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // The factor 1000 turns milliseconds into microseconds: 2 ms over 4000 primitives is 0.5 us
    // each.
    const double wide_ppu = 1000.0 * ratio(wide[5], wide[9]), a43_ppu = 1000.0 * ratio(a43[5], a43[9]);
    // The scene's time less the mirror's share, 3.0 - 1.2 = 1.8 ms, held at 0 when the mirror
    // average is the larger.
    const double canon = wide[5] - wide[10] > 0 ? wide[5] - wide[10] : 0.0;
    const double mirror_pass_us = 1000.0 * ratio(wide[10], wide[12]);
    double tex_frac = 0;
    gl_renderer_perf_prim_split(&tex_frac);
    uint64_t bd[9];
    gl_renderer_batch_diag(bd);
    // Each debug_json_num result is a temporary that lives until this whole call ends, which is
    // what keeps the .text pointers good; storing such a pointer in a variable beforehand would
    // leave it dangling. The arguments follow the format strictly by position, so a new key needs
    // its value at the same place in the list.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%s,\"ws_ablate\":%d,"
        "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],\"all\":{\"total_ms_avg\":%s,"
        "\"total_ms_max\":%s,\"emu_cpu_ms_avg\":%s,\"present_wall_ms_avg\":%s,\"scene_gpu_ms_avg\":%s,"
        "\"scene_gpu_ms_max\":%s,\"present_gpu_ms_avg\":%s,\"present_gpu_ms_max\":%s,\"prims_avg\":%s},"
        "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%s,\"emu_cpu_ms_avg\":%s,\"scene_gpu_ms_avg\":%s,"
        "\"scene_gpu_ms_max\":%s,\"present_gpu_ms_avg\":%s,\"prims_avg\":%s,\"per_prim_us\":%s,"
        "\"mirror_gpu_ms_avg\":%s,\"mirror_gpu_ms_max\":%s,\"canon_gpu_ms_avg\":%s,\"mirror_passes_avg\":%s,"
        "\"mirror_pass_us\":%s,\"cpu_flush_ms_avg\":%s,\"cpu_wide_ms_avg\":%s,\"batches_avg\":%s,"
        "\"wide_sets_avg\":%s,\"fbo_creates_avg\":%s},\"a4_3\":{\"n\":%d,\"total_ms_avg\":%s,"
        "\"emu_cpu_ms_avg\":%s,\"scene_gpu_ms_avg\":%s,\"scene_gpu_ms_max\":%s,\"present_gpu_ms_avg\":%s,"
        "\"prims_avg\":%s,\"per_prim_us\":%s,\"cpu_flush_ms_avg\":%s,\"batches_avg\":%s}}",
        id, (int)all[0], (int)wide[0], (int)a43[0], debug_json_num(tex_frac, "%.3f").text, gl_renderer_get_ws_ablate(),
        (unsigned long long)bd[0], (unsigned long long)bd[1], (unsigned long long)bd[2], (unsigned long long)bd[3],
        (unsigned long long)bd[4], (unsigned long long)bd[5], (unsigned long long)bd[6], (unsigned long long)bd[7],
        (unsigned long long)bd[8], debug_json_num(all[1], "%.3f").text, debug_json_num(all[2], "%.3f").text,
        debug_json_num(all[3], "%.3f").text, debug_json_num(all[4], "%.3f").text, debug_json_num(all[5], "%.3f").text,
        debug_json_num(all[6], "%.3f").text, debug_json_num(all[7], "%.3f").text, debug_json_num(all[8], "%.3f").text,
        debug_json_num(all[9], "%.0f").text, (int)wide[0], debug_json_num(wide[1], "%.3f").text,
        debug_json_num(wide[3], "%.3f").text, debug_json_num(wide[5], "%.3f").text,
        debug_json_num(wide[6], "%.3f").text, debug_json_num(wide[7], "%.3f").text,
        debug_json_num(wide[9], "%.0f").text, debug_json_num(wide_ppu, "%.3f").text,
        debug_json_num(wide[10], "%.3f").text, debug_json_num(wide[11], "%.3f").text,
        debug_json_num(canon, "%.3f").text, debug_json_num(wide[12], "%.1f").text,
        debug_json_num(mirror_pass_us, "%.3f").text, debug_json_num(wide[13], "%.3f").text,
        debug_json_num(wide[14], "%.3f").text, debug_json_num(wide[15], "%.1f").text,
        debug_json_num(wide[16], "%.1f").text, debug_json_num(wide[17], "%.2f").text, (int)a43[0],
        debug_json_num(a43[1], "%.3f").text, debug_json_num(a43[3], "%.3f").text, debug_json_num(a43[5], "%.3f").text,
        debug_json_num(a43[6], "%.3f").text, debug_json_num(a43[7], "%.3f").text, debug_json_num(a43[9], "%.0f").text,
        debug_json_num(a43_ppu, "%.3f").text, debug_json_num(a43[13], "%.3f").text,
        debug_json_num(a43[15], "%.1f").text);
}

void handle_batch_sites(int id, const char*)
{
    char buf[8192];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true", id);
    // Kind 0 is listed under "tex" and kind 1 under "flat".
    for (int kind = 0; kind < 2; ++kind) {
        int lines[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(kind, lines, counts, 128);
        debug_reply_put(r, ",\"%s\":[", kind ? "flat" : "tex");
        // Two full lists could need more than the buffer, so rows stop at 8128. A row begun at
        // 8127 takes at most 35 characters, and the brackets and the second key 12 more, ending at
        // 8174 of 8192: the reply stays whole even when rows are left out.
        for (int i = 0; i < n && r.len < 8128; ++i)
            debug_reply_put(r, "%s[%d,%llu]", i ? "," : "", lines[i], (unsigned long long)counts[i]);
        debug_reply_put(r, "]");
    }
    debug_reply_put(r, "}");
    debug_server_send_line(buf);
}

// Frame interpolation is not part of the renderer: the diagnostics are zeros.
void handle_gl_interp(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":0,\"source\":\"vblank\",\"flip_period\":0,\"captures\":0,"
                          "\"duplicates\":0}",
                          id, 0.0, 0.0);
}

void handle_gl_fbo_peek(int id, const char* json)
{
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0);
    // A size out of range is adjusted, not refused: w 500 reads 128 pixels. The reply repeats the
    // w and h really used, which the client needs to split the hex into rows. x and y go to the
    // renderer as given.
    const int w = clamp_int(json_get_int(json, "w", 8), 1, 128), h = clamp_int(json_get_int(json, "h", 1), 1, 128);
    uint16_t px[128 * 128] = {};  // nothing of the stack goes out, whatever the read leaves
    if (!gl_renderer_fbo_peek(x, y, w, h, px)) {
        send_err(id, "GL pipeline inactive or rect out of range");
        return;
    }
    // Read after the peek, so the state reported is the one the peek left behind.
    int dirty = 0, pending[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, pending, pack);
    // Four digits a pixel and one end mark, at most 65537 bytes.
    char* hex = static_cast<char*>(std::malloc((size_t)w * h * 4 + 1));
    if (!hex) {
        send_err(id, "alloc failed");
        return;
    }
    // Each write ends with a zero that the next pixel overwrites; the last one ends the text.
    // Pixels are taken as packed rows of w, without a stride.
    for (int i = 0; i < w * h; ++i)
        std::snprintf(hex + 4 * i, 5, "%04x", px[i]);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                          "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
                          id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0],
                          pack[1], pack[2], pack[3], pack[4], hex);
    std::free(hex);
}

void handle_presentation_peek(int id, const char* json)
{
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0);
    const int w = json_get_int(json, "w", 8), h = json_get_int(json, "h", 1);
    // Unlike gl_fbo_peek, a bad size is refused here. The limits also bound the memory: 1024 by
    // 512 is 2097152 bytes of pixels and 4194305 of text.
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        send_err(id, "bad rect");
        return;
    }
    const size_t n = (size_t)w * h * 4;
    uint8_t* px = static_cast<uint8_t*>(std::calloc(n, 1));
    char* text = static_cast<char*>(std::malloc(2 * n + 1));
    // Either allocation may have failed alone; free accepts null, so both are released without
    // asking which.
    if (!px || !text) {
        std::free(px);
        std::free(text);
        send_err(id, "alloc failed");
        return;
    }
    if (!psx_presentation_gpu_read_rgba(px, n, x, y, w, h)) {
        std::free(px);
        std::free(text);
        send_err(id, "no presentation output or rect out of range");
        return;
    }
    hex_bytes(text, px, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"rgba\":\"%s\"}", id, x, y, w, h,
                          text);
    std::free(px);
    std::free(text);
}

// start and get may come in one request and are carried out in that order. Without get the answer
// is only the number of images, which lets a client poll until the capture has what it wants.
void handle_present_seq(int id, const char* json)
{
    const int start = json_get_int(json, "start", -1), get = json_get_int(json, "get", -1);
    if (start >= 0)
        psx_present_seq_start(start);
    if (get < 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, psx_present_seq_count());
        return;
    }
    int w = 0, h = 0, kind = 0;
    uint64_t t = 0;
    // The pixels are borrowed: they are turned into text before this handler returns and are not
    // freed here.
    const uint8_t* px = psx_present_seq_get(get, &w, &h, &kind, &t);
    // The signs are checked before the size is computed, as a negative width cast to size_t would
    // become an enormous one.
    if (!px || w <= 0 || h <= 0) {
        send_err(id, "no such image");
        return;
    }
    const size_t n = (size_t)w * h * 4;
    char* text = static_cast<char*>(std::malloc(2 * n + 1));
    if (!text) {
        send_err(id, "alloc failed");
        return;
    }
    hex_bytes(text, px, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d,\"kind\":%d,\"t\":%llu,\"rgba\":\"%s\"}", id, w, h,
                          kind, (unsigned long long)t, text);
    std::free(text);
}

void handle_gl_vram_diff(int id, const char*)
{
    uint32_t count = 0;
    // The box starts inside out, its minimum beyond its maximum. If the comparison leaves it so,
    // the client can tell an empty box from a single pixel at 0,0.
    int bbox[4] = {1024, 512, -1, -1}, samples[8][2] = {};
    uint16_t px[8][2] = {};
    if (!gl_renderer_vram_diff(&count, bbox, samples, px)) {
        send_err(id, "GL pipeline inactive");
        return;
    }
    int dirty = 0, pending[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, pending, pack);
    // Starts as an empty string, so without mismatches the reply holds an empty list. Eight
    // samples of at most 44 characters take 352 bytes, within the 512.
    char text[512] = "";
    DebugReplyBuf r{text, sizeof text, 0};
    // Samples are the 1st, 978th, 1955th ... differing pixel, at most 8.
    const uint32_t shown = (count + 976) / 977 < 8 ? (count + 976) / 977 : 8;
    // The count is rounded up: 0 mismatches show none, 1 to 977 show one, 978 show two, and from
    // 6840 on the limit of 8 is reached. Entries past shown are not sent, since they were not
    // filled for this count.
    for (uint32_t i = 0; i < shown; ++i)
        debug_reply_put(r, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", samples[i][0], samples[i][1], px[i][0],
                        px[i][1]);
    // Each sample is x, y, then the surface's pixel and the CPU copy's, in the order the key
    // spells out.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                          "\"samples_xy_fbo_cpu\":[%s]}",
                          id, count, bbox[0], bbox[1], bbox[2], bbox[3], dirty, text);
}
}
