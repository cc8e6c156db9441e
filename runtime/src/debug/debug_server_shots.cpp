// Pictures of what the guest shows, and the display ring: the last 64
// frames, each a full copy of VRAM with the display description of its
// frame, filled by debug_server_record_display_frame once per VBlank.
//
// Commands: screenshot_file (the display area at 1x from VRAM),
// dump_buffer (a 512x240 window of VRAM), display_ring_get (a past
// frame's display area), display_ring_aux (a past frame's raw VRAM, 1 MiB
// of little-endian words) and display_ring_stats.
//
// PSX_DISPLAY_RING picks the capture mode once: unset or empty captures
// except while the OpenGL render thread runs, "0..." never captures, any
// other value always captures. Nothing is captured while the server is
// not listening, so a session without a debugger pays nothing (no 64 MiB,
// no renderer read-back each frame). The 64 MiB block is taken when the
// server starts listening (or at the first capture, where the mode
// refused it then) and kept for the process. Its 64 pixel blocks are
// shared: with the software renderer a frame whose VRAM no row of changed
// since the last block was copied points at that block, and a frame that
// changed takes a block no held frame points at, again only its rows that
// changed since the block's copy (the GPU's row stamps, tracking switched
// on while capturing). So a still picture keeps one block, and only the
// blocks ever taken are made present (a stretch ahead of the next one).
//
// A client's file name is confined to the diagnostics folder (the
// server's rule, see debug_server_protocol.cpp); present_shot's name goes
// to the presenter, which confines it to its own folder.
//
// Every file goes to "<path>.tmp" first and is renamed over the target
// only when it was written whole, so a failure never leaves a torn file
// where a good one stood; a short raw write is an error. A ring entry
// copied from the guest's VRAM while a GPU renderer draws was taken
// without a renderer sync, and its replies say "stale":true.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <immintrin.h>

#include "debug_pages.h"
#include "debug_server_commands.h"
#include "debug_server_diagrings.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "debug_server_shots.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/ws_scene.h"
#include "gl/gl_hd.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_timeline.h"
#include "gpu/gpu_vram_dirty.h"
#include "host/host_new_file.h"
#include "host/present_shot.h"
#include "png_writer.h"
#include "states/host_osd.h"
#include "vk/vk_renderer.h"

namespace {

constexpr int kRingCap = 64;
constexpr uint32_t kVramWords = 1024 * 512;

struct DispRingEntry {
    uint32_t frame;
    uint8_t valid;
    uint8_t stale;
    int8_t block;  // the pixel block it points at (-1: none)
    GpuDisplayInfo di;
    uint16_t* vram;
};
struct DispBlock {
    uint32_t stamp;  // the VRAM row stamp point its pixels were copied at (0: not from stamped rows)
    uint8_t refs;    // entries pointing at it
    bool used;
};

DispRingEntry s_disp_ring[kRingCap];
DispBlock s_disp_block[kRingCap];
int s_disp_last = -1;  // the block of the last copy from stamped rows (-1: none)
int s_disp_fresh;      // blocks taken so far, in order, from the front
uint16_t* s_disp_ring_px;
DebugPagesAhead s_disp_ahead;
int s_ring_mode = -1;

int resolve_mode()
{
    const char* v = std::getenv("PSX_DISPLAY_RING");
    if (!v || !*v)
        return 2;
    return v[0] == '0' ? 0 : 1;
}

// n 16-byte units (a multiple of 4: whole lines) from s to d, both
// 16-byte aligned, with streaming stores; the caller fences.
inline void stream_lines(__m128i* d, const __m128i* s, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 4) {
        const __m128i a = _mm_load_si128(s + i), b = _mm_load_si128(s + i + 1), c = _mm_load_si128(s + i + 2),
                      e = _mm_load_si128(s + i + 3);
        _mm_stream_si128(d + i, a);
        _mm_stream_si128(d + i + 1, b);
        _mm_stream_si128(d + i + 2, c);
        _mm_stream_si128(d + i + 3, e);
    }
}

// VRAM into a ring entry with streaming stores: the entry is read (if at
// all) long after, so its lines need not be fetched before they are
// written, which halves the copy's memory traffic.
void copy_vram_streaming(uint16_t* dst, const uint16_t* src)
{
    static_assert(kVramWords * 2 % 64 == 0, "whole lines");
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    const __m128i* s = reinterpret_cast<const __m128i*>(src);
    if (((uintptr_t)dst | (uintptr_t)src) & 15) {
        std::memcpy(dst, src, (size_t)kVramWords * 2);
        return;
    }
    stream_lines(d, s, kVramWords * 2 / 16);
    _mm_sfence();
}

// The rows of VRAM into a ring entry whose pixels are VRAM as it was at
// row stamp point `since`: those that changed after it.
void copy_vram_rows_since(uint16_t* dst, const uint16_t* src, uint32_t since)
{
    constexpr uint32_t kRow = 1024;
    const uint32_t* const stamps = gpu_vram_dirty_row_stamps();
    for (uint32_t y = 0; y < 512; ++y) {
        if (stamps[y] <= since)
            continue;
        stream_lines(reinterpret_cast<__m128i*>(dst + y * kRow), reinterpret_cast<const __m128i*>(src + y * kRow),
                     kRow * 2 / 16);
    }
    _mm_sfence();
}

// The ring's block in 4 KiB pages, made present a stretch ahead of the
// pixel blocks taken (blocks are taken fresh from the front): the guest's
// thread meets few of its page faults and none of its zeroing, and blocks
// a still picture never takes are never touched. A fresh 2 MiB page costs
// its helper several times what its small pages do (direct compaction,
// the hypervisor's first touch), and a helper that falls behind leaves
// its faults to the guest's thread.
uint16_t* ring_block_alloc(size_t bytes)
{
    void* const at = debug_pages_alloc_small(bytes);
    if (!at)
        return static_cast<uint16_t*>(std::malloc(bytes));
    static_assert(kVramWords * 2 == DebugPagesAhead::kStretch, "a pixel block a stretch");
    s_disp_ahead.base = static_cast<char*>(at);
    s_disp_ahead.bytes = bytes;
    // A moving picture takes a fresh block every frame of the first lap,
    // and an uncapped run's frames come faster than one helper makes a
    // block present.
    s_disp_ahead.lead = 8;
    s_disp_ahead.start();
    return static_cast<uint16_t*>(at);
}

// Whether no VRAM row changed after stamp point `since`.
bool vram_same_since(uint32_t since)
{
    const uint32_t* const stamps = gpu_vram_dirty_row_stamps();
    uint32_t top = 0;
    for (uint32_t y = 0; y < 512; ++y)
        top = stamps[y] > top ? stamps[y] : top;
    return top <= since;
}

// A block no entry points at, for a new copy: the one copied from stamped
// rows last (the fewest rows to take again), else the next never taken,
// else any.
int block_free()
{
    int best = -1;
    for (int b = 0; b < kRingCap; ++b) {
        const DispBlock& k = s_disp_block[b];
        if (!k.refs && k.used && k.stamp && (best < 0 || k.stamp > s_disp_block[best].stamp))
            best = b;
    }
    if (best >= 0)
        return best;
    if (s_disp_fresh < kRingCap)
        return s_disp_fresh;
    for (int b = 0; b < kRingCap; ++b)
        if (!s_disp_block[b].refs)
            return b;
    return -1;
}

// Entry e points at block b.
void entry_take(DispRingEntry& e, int b)
{
    DispBlock& k = s_disp_block[b];
    if (!k.used) {
        k.used = true;
        s_disp_fresh = b + 1 > s_disp_fresh ? b + 1 : s_disp_fresh;
        s_disp_ahead.wrote((size_t)b * kVramWords * 2);
    }
    ++k.refs;
    e.block = (int8_t)b;
    e.vram = s_disp_ring_px + (size_t)b * kVramWords;
}

// Whether frames are captured now, the mode resolved once.
bool capture_on()
{
    if (s_ring_mode < 0)
        s_ring_mode = resolve_mode();
    return s_ring_mode != 0 && !(s_ring_mode == 2 && gl_renderer_render_thread_active());
}

// The ring's block, taken once; false when it cannot be had.
bool ring_block_ready()
{
    if (s_disp_ring_px)
        return true;
    uint16_t* const px = ring_block_alloc((size_t)kRingCap * kVramWords * 2);
    if (!px)
        return false;
    for (int i = 0; i < kRingCap; ++i) {
        s_disp_ring[i].block = -1;
        s_disp_ring[i].vram = nullptr;
        s_disp_block[i] = DispBlock{};
    }
    s_disp_last = -1;
    s_disp_fresh = 0;
    s_disp_ring_px = px;
    return true;
}

void disp_ring_capture()
{
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (!listening)
        return;
    if (!capture_on() || capture_frozen() || capture_mark_frozen())
        return;
    if (!ring_block_ready())
        return;
    DispRingEntry& e = s_disp_ring[s_frame_count & (kRingCap - 1)];
    e.frame = (uint32_t)s_frame_count;
    e.valid = 0;
    if (e.block >= 0) {
        // The frame this entry held lets go of its pixels.
        --s_disp_block[e.block].refs;
        e.block = -1;
        e.vram = nullptr;
    }
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.disabled || di.width == 0 || di.height == 0)
        return;
    gpu_timeline_note(8, 0, di.display_x | di.display_y << 16);
    e.di = di;
    const bool software = gr_backend_is_software();
    if (software && !gpu_vram_dirty_tracking())
        gpu_vram_dirty_set_tracking(1);
    if (software && s_disp_last >= 0 && !di.depth24 && vram_same_since(s_disp_block[s_disp_last].stamp)) {
        // VRAM as the last copy holds it, which the renderer's read-back
        // refused as this one would: that copy's pixels.
        entry_take(e, s_disp_last);
        e.stale = 0;
        e.valid = 1;
        return;
    }
    const int b = block_free();
    if (b < 0)
        return;
    entry_take(e, b);
    DispBlock& k = s_disp_block[b];
    s_disp_last = -1;
    if (!di.depth24 && gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, e.vram)) {
        e.stale = 0;
        k.stamp = 0;
    } else if (software) {
        // The software renderer marks every row it changes.
        const uint32_t point = gpu_vram_dirty_stamp_next();
        const uint16_t* const src = reinterpret_cast<const uint16_t*>(gpu_get_vram());
        if (k.stamp && !(((uintptr_t)e.vram | (uintptr_t)src) & 15))
            copy_vram_rows_since(e.vram, src, k.stamp);
        else
            copy_vram_streaming(e.vram, src);
        k.stamp = point;
        e.stale = 0;
        s_disp_last = di.depth24 ? -1 : b;
    } else {
        // As it stands: a GPU renderer may still hold drawing the CPU copy
        // has not seen.
        copy_vram_streaming(e.vram, reinterpret_cast<const uint16_t*>(gpu_get_vram()));
        e.stale = 1;
        k.stamp = 0;
    }
    e.valid = 1;
}

int disp_ring_materialize(DispRingEntry* e) { return e->valid ? 1 : 0; }

// The smallest and largest frame the ring holds (0, 0 when none), after
// the render thread's queued readbacks; the number of entries held.
int ring_span(uint32_t* oldest, uint32_t* newest)
{
    gl_renderer_render_thread_sync("display_ring");
    int valid = 0;
    uint32_t lo = 0, hi = 0;
    for (int i = 0; s_disp_ring_px && i < kRingCap; ++i) {
        const DispRingEntry& e = s_disp_ring[i];
        if (!e.valid)
            continue;
        if (!valid || e.frame < lo)
            lo = e.frame;
        if (!valid || e.frame > hi)
            hi = e.frame;
        ++valid;
    }
    *oldest = lo;
    *newest = hi;
    return valid;
}

const char* stale_text(const DispRingEntry& e) { return e.stale ? "true" : "false"; }

// Writes n bytes to path through a temporary; null on success, else the
// error text.
const char* write_replacing(const char* path, const void* data, size_t n, bool png, uint32_t w, uint32_t h)
{
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = host_temp_create(tmp.c_str(), 1);
    if (!f)
        return "cannot open file";
    const bool wrote = png ? png_write_rgb(f, static_cast<const uint8_t*>(data), w, h) != 0
                           : std::fwrite(data, 1, n, f) == n;
    const bool closed = std::fclose(f) == 0;
    const char* err = nullptr;
    if (!wrote || !closed)
        err = png ? "png encode failed" : "short write";
    else if (std::rename(tmp.c_str(), path) != 0)
        err = "cannot rename file";
    if (err)
        std::remove(tmp.c_str());
    return err;
}

// The picture of di read from image (the live VRAM when null) as a PNG.
const char* write_display_png(const char* path, const GpuDisplayInfo& di, const uint16_t* image, uint32_t w,
                              uint32_t h)
{
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc((size_t)w * h * 3));
    if (!rgb)
        return "alloc failed";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgb + ((size_t)y * w + x) * 3;
            if (image)
                gpu_display_pixel_rgb_in(image, &di, x, y, p, p + 1, p + 2);
            else
                gpu_display_pixel_rgb(&di, x, y, p, p + 1, p + 2);
        }
    const char* err = write_replacing(path, rgb, 0, true, w, h);
    std::free(rgb);
    return err;
}

// Room past the 511 bytes a client's name may have, so a longer one is
// refused rather than cut to another name.
constexpr int kNameRoom = 1024;
// A name echoed back whole: 511 bytes, each at most \u00XX escaped.
constexpr size_t kEscRoom = 6 * 511 + 1;

// The client's name or the default in buf, and in full the confined path
// to write; null (with the reply sent) when missing without a default or
// refused. Without full the name is only checked, for a writer that
// confines it itself.
const char* request_path(int id, const char* json, char* buf, int cap, const char* def, const char* missing,
                         std::string* full)
{
    const int got = json_read_str(json, "path", buf, cap);
    if (got < 0) {
        send_err(id, "bad path");
        return nullptr;
    }
    if (got == 0) {
        if (!def) {
            send_err(id, missing);
            return nullptr;
        }
        std::snprintf(buf, (size_t)cap, "%s", def);
    }
    if (full)
        *full = debug_server_client_path(buf);
    if (full ? full->empty() : !debug_server_client_path_ok(buf)) {
        send_err(id, "bad path");
        return nullptr;
    }
    return buf;
}

// The entry of the request's frame; null (with the reply sent) when the
// request or the ring cannot give it.
DispRingEntry* ring_lookup(int id, const char* json, char* path, int cap, std::string* full, int* frame_out)
{
    const long long frame = json_get_ll(json, "frame", -1);
    if (frame < 0) {
        send_err(id, "missing frame");
        return nullptr;
    }
    if (!request_path(id, json, path, cap, nullptr, "missing path", full))
        return nullptr;
    gl_renderer_render_thread_sync("display_ring");
    if (!s_disp_ring_px) {
        send_err(id, "display ring not started");
        return nullptr;
    }
    DispRingEntry* e = &s_disp_ring[frame & (kRingCap - 1)];
    if (!e->valid || e->frame != (uint32_t)frame) {
        send_err(id, "frame not in display ring");
        return nullptr;
    }
    if (!disp_ring_materialize(e)) {
        send_err(id, "history readback failed");
        return nullptr;
    }
    *frame_out = (int)frame;
    return e;
}

// ARGB words (0x00RRGGBB; with alpha, the alpha byte as grey) as a PNG.
const char* write_argb_png(const char* path, const uint32_t* argb, int w, int h, bool alpha)
{
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc((size_t)w * (size_t)h * 3));
    if (!rgb)
        return "alloc failed";
    for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
        const uint32_t v = argb[i];
        rgb[i * 3] = (uint8_t)(alpha ? v >> 24 : v >> 16);
        rgb[i * 3 + 1] = (uint8_t)(alpha ? v >> 24 : v >> 8);
        rgb[i * 3 + 2] = (uint8_t)(alpha ? v >> 24 : v);
    }
    const char* err = write_replacing(path, rgb, 0, true, (uint32_t)w, (uint32_t)h);
    std::free(rgb);
    return err;
}

int scale_at_least_1()
{
    const int s = gr_scale();
    return s < 1 ? 1 : s;
}

void send_path_size(int id, const char* path, int w, int h)
{
    char esc[kEscRoom];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, esc, w, h);
}

}  // namespace

extern "C" {

void debug_server_record_display_frame(void) { disp_ring_capture(); }

void debug_server_display_ring_prepare(void)
{
    if (capture_on())
        ring_block_ready();
}

const char* debug_write_argb_png(const char* path, const uint32_t* argb, int w, int h)
{
    return write_argb_png(path, argb, w, h, false);
}

void cmd_screenshot_file(int id, const char* json)
{
    char path[kNameRoom], esc[kEscRoom];
    std::string full;
    if (!request_path(id, json, path, sizeof path, "psx_screenshot.png", nullptr, &full))
        return;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.disabled || di.width == 0 || di.height == 0) {
        send_err(id, "display disabled");
        return;
    }
    if (!di.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    const uint32_t w = di.width < 640 ? di.width : 640, h = di.height < 512 ? di.height : 512;
    if (const char* err = write_display_png(full.c_str(), di, nullptr, w, h)) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc, w, h);
}

void cmd_dump_buffer(int id, const char* json)
{
    char path[kNameRoom], esc[kEscRoom];
    std::string full;
    if (!request_path(id, json, path, sizeof path, "psx_buffer.png", nullptr, &full))
        return;
    const int y = json_get_int(json, "y", 0);
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    GpuDisplayInfo di{};
    di.display_y = (uint32_t)y;
    di.width = 512;
    di.height = 240;
    if (const char* err = write_display_png(full.c_str(), di, nullptr, 512, 240)) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y);
}

void cmd_display_ring_get(int id, const char* json)
{
    char path[kNameRoom], esc[kEscRoom];
    std::string full;
    int frame = 0;
    DispRingEntry* e = ring_lookup(id, json, path, sizeof path, &full, &frame);
    if (!e)
        return;
    const uint32_t w = e->di.width < 640 ? e->di.width : 640, h = e->di.height < 512 ? e->di.height : 512;
    if (const char* err = write_display_png(full.c_str(), e->di, e->vram, w, h)) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d,\"stale\":%s}",
        id, frame, esc, w, h, e->di.depth24 ? 1 : 0, stale_text(*e));
}

void cmd_display_ring_aux(int id, const char* json)
{
    char path[kNameRoom], esc[kEscRoom];
    std::string full;
    int frame = 0;
    DispRingEntry* e = ring_lookup(id, json, path, sizeof path, &full, &frame);
    if (!e)
        return;
    // Little-endian words on disk whatever the host's order.
    uint8_t* raw = static_cast<uint8_t*>(std::malloc((size_t)kVramWords * 2));
    if (!raw) {
        send_err(id, "alloc failed");
        return;
    }
    for (uint32_t i = 0; i < kVramWords; ++i) {
        raw[i * 2] = (uint8_t)e->vram[i];
        raw[i * 2 + 1] = (uint8_t)(e->vram[i] >> 8);
    }
    const char* err = write_replacing(full.c_str(), raw, (size_t)kVramWords * 2, false, 0, 0);
    std::free(raw);
    if (err) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u,\"stale\":%s}", id,
                          frame, esc, kVramWords, stale_text(*e));
}

void cmd_display_ring_stats(int id, const char*)
{
    uint32_t oldest = 0, newest = 0;
    const int valid = ring_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, kRingCap, valid, oldest, newest);
}

const char* write_wide_png(const char* path, int* out_w, int* out_h)
{
    gl_renderer_sync_cpu();
    if (!gr_wide_supported())
        return "active backend has no wide compositor";
    const int extra = ws_nw_extra();
    if (extra <= 0)
        return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.disabled || di.width == 0 || di.height == 0)
        return "display disabled";
    const int S = scale_at_least_1();
    const int local = gpu_ws_netplay_local_viewport_width();
    const int width = local > 0 ? local : (int)di.width + extra;
    const int base_x = local > 0 ? gpu_ws_netplay_local_viewport_base_x() : (int)di.display_x;
    const int W = width * S, H = (int)di.height * S;
    uint32_t* argb = static_cast<uint32_t*>(std::calloc((size_t)W * (size_t)H, 4));
    if (!argb)
        return "alloc failed";
    const char* err = nullptr;
    if (gr_render_wide_display(argb, W * 4, base_x, (int)di.display_y, (int)di.height) <= 0)
        err = "no wide surface for displayed buffer";
    else
        err = write_argb_png(path, argb, W, H, false);
    std::free(argb);
    if (!err) {
        if (out_w)
            *out_w = W;
        if (out_h)
            *out_h = H;
    }
    return err;
}

void handle_wide_shot(int id, const char* json)
{
    char path[kNameRoom];
    std::string full;
    if (!request_path(id, json, path, sizeof path, "psx_wide.png", nullptr, &full))
        return;
    int w = 0, h = 0;
    if (const char* err = write_wide_png(full.c_str(), &w, &h)) {
        send_err(id, err);
        return;
    }
    send_path_size(id, path, w, h);
}

void handle_present_screenshot(int id, const char* json)
{
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, json);
    else
        cmd_screenshot_file(id, json);
}

void handle_screenshot_hires(int id, const char* json)
{
    char path[kNameRoom], esc[kEscRoom];
    std::string full;
    if (!request_path(id, json, path, sizeof path, "psx_screenshot_hires.png", nullptr, &full))
        return;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.disabled || di.width == 0 || di.height == 0) {
        send_err(id, "display disabled");
        return;
    }
    if (di.depth24) {
        send_err(id, "24bpp scanout (unsupported)");
        return;
    }
    int S = scale_at_least_1();
    const int w = di.width < 640 ? (int)di.width : 640, h = di.height < 512 ? (int)di.height : 512;
    uint32_t* argb = static_cast<uint32_t*>(std::calloc((size_t)w * S * (size_t)h * S, 4));
    if (!argb) {
        send_err(id, "alloc failed");
        return;
    }
    const int dx = (int)di.display_x, dy = (int)di.display_y;
    int gw = 0, gh = 0;
    bool got = gr_backend() == 1 && S > 1 &&
               gl_renderer_read_display_hires(dx, dy, w, h, argb, w * S * h * S, &gw, &gh) > 0 && gw == w * S &&
               gh == h * S;
    if (!got)
        got = gr_render_display_hires(argb, w * S * 4, dx, dy, w, h) >= w * S * h * S;
    if (!got) {
        S = 1;
        got = gr_render_display(argb, w * 4, dx, dy, w, h) >= w * h;
    }
    const char* err = got ? write_argb_png(full.c_str(), argb, w * S, h * S, false) : "no display surface";
    std::free(argb);
    if (err) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, esc,
                          (unsigned)(w * S), (unsigned)(h * S), S);
}

void handle_wide_full(int id, const char* json)
{
    char path[kNameRoom];
    std::string full;
    if (!request_path(id, json, path, sizeof path, "psx_wide_full.png", nullptr, &full))
        return;
    const int base_x = json_get_int(json, "base_x", 0);
    const bool alpha = json_get_int(json, "alpha", 0) != 0;
    gl_renderer_sync_cpu();
    constexpr int kCap = 4194304;
    uint32_t* argb = static_cast<uint32_t*>(std::calloc(kCap, 4));
    if (!argb) {
        send_err(id, "alloc failed");
        return;
    }
    int W = 0, H = 0;
    const char* err = gr_wide_dump_full(argb, kCap, &W, &H, base_x) > 0
                          ? write_argb_png(full.c_str(), argb, W, H, alpha)
                          : "no wide surface (SW backend? native-wide engaged?)";
    std::free(argb);
    if (err) {
        send_err(id, err);
        return;
    }
    send_path_size(id, path, W, H);
}

void handle_screenshot_wide_hires(int id, const char* json)
{
    char path[kNameRoom], esc[kEscRoom];
    std::string full;
    if (!request_path(id, json, path, sizeof path, "psx_screenshot_wide_hires.png", nullptr, &full))
        return;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.disabled || di.height == 0) {
        send_err(id, "display disabled");
        return;
    }
    const int S = scale_at_least_1();
    const int base_x = json_get_int(json, "base_x", (int)di.display_x);
    const uint64_t need = (uint64_t)ws_nw_present_width() * S * ((uint64_t)di.display_y + di.height) * S;
    const uint64_t cap = need > 67108864u && need < 268435456u ? need : 67108864u;
    uint32_t* argb = static_cast<uint32_t*>(std::calloc((size_t)cap, 4));
    if (!argb) {
        send_err(id, "alloc failed");
        return;
    }
    int W = 0, H = 0;
    const char* err = nullptr;
    int rows = 0;
    if (gr_wide_dump_full(argb, (int)cap, &W, &H, base_x) <= 0) {
        err = "no wide surface (native-wide not engaged?)";
    } else {
        int y0 = (int)di.display_y * S;
        if (y0 < 0)
            y0 = 0;
        rows = (int)di.height * S;
        if (y0 + rows > H)
            rows = H - y0;
        err = rows <= 0 ? "display band outside the surface"
                        : write_argb_png(full.c_str(), argb + (size_t)y0 * (size_t)W, W, rows, false);
    }
    std::free(argb);
    if (err) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, esc, W,
                          rows, S);
}

void handle_present_shot(int id, const char* json)
{
    // The presenter takes a plain name and confines it to its own folder.
    char path[kNameRoom], esc[kEscRoom];
    if (!request_path(id, json, path, sizeof path, "psx_present_shot.png", nullptr, nullptr))
        return;
    const uint64_t seq_now = present_shot_seq();
    if (!present_shot_request(path)) {
        send_err(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, esc, (int)seq_now);
}

void handle_present_shot_seq(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, (int)present_shot_seq(),
                          present_shot_ok());
}

void handle_host_osd_shot(int id, const char* json)
{
    char path[kNameRoom];
    if (!json_get_str(json, "path", path, sizeof path) || !path[0]) {
        send_err(id, "need path");
        return;
    }
    const std::string full = debug_server_client_path(path);
    if (full.empty()) {
        send_err(id, "bad path");
        return;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0) {
        send_err(id, "no host OSD text image");
        return;
    }
    if (const char* err = write_argb_png(full.c_str(), px, w, h, false)) {
        send_err(id, std::strcmp(err, "alloc failed") == 0 ? err : "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void debug_display_ring_span(uint32_t* oldest, uint32_t* newest) { ring_span(oldest, newest); }
}
