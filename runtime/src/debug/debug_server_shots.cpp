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
// no renderer read-back each frame). The 64 MiB block is taken at the
// first capture and kept for the process.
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

#include "debug_server_commands.h"
#include "debug_server_diagrings.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "debug_server_shots.h"
#include "diagnostics/diag_stamps.h"
#include "gl/gl_hd.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_timeline.h"
#include "png_writer.h"
#include "vk/vk_renderer.h"

namespace {

constexpr int kRingCap = 64;
constexpr uint32_t kVramWords = 1024 * 512;

struct DispRingEntry {
    uint32_t frame;
    uint8_t valid;
    uint8_t stale;
    GpuDisplayInfo di;
    uint16_t* vram;
};

DispRingEntry s_disp_ring[kRingCap];
uint16_t* s_disp_ring_px;
int s_ring_mode = -1;

int resolve_mode()
{
    const char* v = std::getenv("PSX_DISPLAY_RING");
    if (!v || !*v)
        return 2;
    return v[0] == '0' ? 0 : 1;
}

void disp_ring_capture()
{
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (!listening)
        return;
    if (s_ring_mode < 0)
        s_ring_mode = resolve_mode();
    if (s_ring_mode == 0 || capture_frozen() || (s_ring_mode == 2 && gl_renderer_render_thread_active()))
        return;
    if (!s_disp_ring_px) {
        s_disp_ring_px = static_cast<uint16_t*>(std::malloc((size_t)kRingCap * kVramWords * 2));
        if (!s_disp_ring_px)
            return;
        for (int i = 0; i < kRingCap; ++i)
            s_disp_ring[i].vram = s_disp_ring_px + (size_t)i * kVramWords;
    }
    DispRingEntry& e = s_disp_ring[s_frame_count & (kRingCap - 1)];
    e.frame = (uint32_t)s_frame_count;
    e.valid = 0;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.disabled || di.width == 0 || di.height == 0)
        return;
    gpu_timeline_note(8, 0, di.display_x | di.display_y << 16);
    e.di = di;
    if (!di.depth24 && gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, e.vram)) {
        e.stale = 0;
    } else {
        // As it stands: a GPU renderer may still hold drawing the CPU copy
        // has not seen.
        std::memcpy(e.vram, gpu_get_vram(), (size_t)kVramWords * 2);
        e.stale = gr_backend_is_software() ? 0 : 1;
    }
    e.valid = 1;
}

int disp_ring_materialize(DispRingEntry* e) { return e->valid ? 1 : 0; }

const char* stale_text(const DispRingEntry& e) { return e.stale ? "true" : "false"; }

// Writes n bytes to path through a temporary; null on success, else the
// error text.
const char* write_replacing(const char* path, const void* data, size_t n, bool png, uint32_t w, uint32_t h)
{
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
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

// The client's path or the default, checked; null (with the reply sent)
// when missing without a default or refused.
const char* request_path(int id, const char* json, char* buf, int cap, const char* def, const char* missing)
{
    if (!json_get_str(json, "path", buf, cap)) {
        if (!def) {
            send_err(id, missing);
            return nullptr;
        }
        std::snprintf(buf, (size_t)cap, "%s", def);
    }
    if (!debug_server_client_path_ok(buf)) {
        send_err(id, "bad path");
        return nullptr;
    }
    return buf;
}

// The entry of the request's frame; null (with the reply sent) when the
// request or the ring cannot give it.
DispRingEntry* ring_lookup(int id, const char* json, char* path, int cap, int* frame_out)
{
    const long long frame = json_get_ll(json, "frame", -1);
    if (frame < 0) {
        send_err(id, "missing frame");
        return nullptr;
    }
    if (!request_path(id, json, path, cap, nullptr, "missing path"))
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

}  // namespace

extern "C" {

void debug_server_record_display_frame(void) { disp_ring_capture(); }

void cmd_screenshot_file(int id, const char* json)
{
    char path[512], esc[1100];
    if (!request_path(id, json, path, sizeof path, "psx_screenshot.png", nullptr))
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
    if (const char* err = write_display_png(path, di, nullptr, w, h)) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc, w, h);
}

void cmd_dump_buffer(int id, const char* json)
{
    char path[512], esc[1100];
    if (!request_path(id, json, path, sizeof path, "psx_buffer.png", nullptr))
        return;
    const int y = json_get_int(json, "y", 0);
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    GpuDisplayInfo di{};
    di.display_y = (uint32_t)y;
    di.width = 512;
    di.height = 240;
    if (const char* err = write_display_png(path, di, nullptr, 512, 240)) {
        send_err(id, err);
        return;
    }
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y);
}

void cmd_display_ring_get(int id, const char* json)
{
    char path[512], esc[1100];
    int frame = 0;
    DispRingEntry* e = ring_lookup(id, json, path, sizeof path, &frame);
    if (!e)
        return;
    const uint32_t w = e->di.width < 640 ? e->di.width : 640, h = e->di.height < 512 ? e->di.height : 512;
    if (const char* err = write_display_png(path, e->di, e->vram, w, h)) {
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
    char path[512], esc[1100];
    int frame = 0;
    DispRingEntry* e = ring_lookup(id, json, path, sizeof path, &frame);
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
    const char* err = write_replacing(path, raw, (size_t)kVramWords * 2, false, 0, 0);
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
    gl_renderer_render_thread_sync("display_ring");
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    for (int i = 0; s_disp_ring_px && i < kRingCap; ++i) {
        const DispRingEntry& e = s_disp_ring[i];
        if (!e.valid)
            continue;
        if (!valid || e.frame < oldest)
            oldest = e.frame;
        if (!valid || e.frame > newest)
            newest = e.frame;
        ++valid;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, kRingCap, valid, oldest, newest);
}
}
