// The presentation side of a frame as debug commands: the ring of recently
// presented images, the capture mark, the OpenGL render thread, frame
// generation, the frame pacer, the VBlank lock, HD texture uploads and HD
// video. The capture mark freezes the presented-image ring, the GPU event
// timeline, the GP0 ring and the display ring together, after writing the
// native-wide picture of the moment, so a client can fetch what led up to
// it while the game runs on.
#include "debug_server_present.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_diagrings.h"
#include "debug_server_protocol.h"
#include "debug_server_shots.h"
#include "diagnostics/diag_stamps.h"
#include "frame/present_cadence.h"
#include "gl/gl_display_rate.h"
#include "gl/gl_fmv_hd.h"
#include "gl/gl_hd.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_rthread.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_timeline.h"
#include "host/host_new_file.h"
#include "png_writer.h"
#include "presentation/frame_pacer.h"
#include "presentation/present_image_ring.h"
#include "texture/gpu_hd_textures.h"

namespace {

// These four values describe the last mark and outlive a release, so the status still names its
// frame and picture afterwards.
uint64_t s_capture_mark_frame;
uint64_t s_capture_mark_count;
char s_capture_wide_path[512];
int s_capture_wide_ok;

constexpr int kImageRingCapacity = 600;
constexpr int kImageRingHeight = 120;

// A key list from its owner, or the fallback when it wrote nothing.
template <typename Json>
void send_key_list(int id, int cap, const char* fallback, Json json)
{
    // The owner writes bare "key":value pairs without braces, since the reply supplies them. The
    // string starts zero-filled and json gets its full size as the limit; a result of 0 or less
    // selects the fallback, which keeps the reply valid JSON.
    std::string buf((size_t)cap, '\0');
    const int n = json(&buf[0], cap);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, n > 0 ? buf.c_str() : fallback);
}

}  // namespace

extern "C" {

void debug_server_capture_mark(void)
{
    // A second mark would replace the frame number and picture that belong to the rings already
    // frozen.
    if (capture_mark_frozen())
        return;
    s_capture_mark_frame = s_frame_count;
    ++s_capture_mark_count;
    // The frame number makes the name: a mark at frame 1200 writes capture_mark_1200_wide.png.
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  (unsigned long long)s_frame_count);
    // Written before anything is frozen.
    s_capture_wide_ok = write_wide_png(s_capture_wide_path, nullptr, nullptr) ? 0 : 1;
    capture_mark_set_frozen(1);
    gpu_gp0_ring_set_frozen(1);
    // The sync comes before the image ring and the GPU timeline are frozen, so both still take in
    // what the render thread delivers up to that point.
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

void handle_present_image_ring_stats(int id, const char*)
{
    gl_renderer_render_thread_sync("present_image_ring");
    // Everything starts at 0, so an owner that writes no span is reported as an empty one.
    uint32_t oldest = 0, newest = 0, oseq = 0, nseq = 0;
    int count = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oseq, &nseq);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                          id, oldest, newest, count, oseq, nseq, present_image_ring_frozen(), kImageRingCapacity,
                          kImageRingHeight);
}

void handle_present_image_ring_get(int id, const char* json)
{
    gl_renderer_render_thread_sync("present_image_ring");
    // -1 stands for a key that was not given, so a request needs at least one of the two numbers
    // to be 0 or more.
    const long long frame = json_get_ll(json, "frame", -1), sequence = json_get_ll(json, "sequence", -1);
    char path[1024];
    const bool has_path = json_get_str(json, "path", path, sizeof path) && path[0];
    if ((frame < 0 && sequence < 0) || !has_path) {
        send_err(id, "need frame or sequence and path");
        return;
    }
    // An empty result means the client's path was not accepted; the client gets the same message
    // as for a failed write.
    const std::string full = debug_server_client_path(path);
    if (full.empty()) {
        send_err(id, "png write failed");
        return;
    }
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    // Preset with the requested number because the lookup by frame does not report one; the lookup
    // by sequence can replace it. When both keys are given, the sequence wins.
    uint32_t got_frame = (uint32_t)frame;
    const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb((uint32_t)sequence, &rgb, &w, &h, &got_frame)
                                    : present_image_ring_get_rgb((uint32_t)frame, &rgb, &w, &h);
    // The pixel buffer belongs to this function after the lookup and is released with free on
    // every way out, also when the lookup failed after setting it.
    if (!found || !rgb) {
        std::free(rgb);
        send_err(id, "image not in presented-image ring");
        return;
    }
    // Through a temporary, so a failure leaves an existing file whole.
    const std::string tmp = full + ".tmp";
    FILE* f = host_temp_create(tmp.c_str(), 1);
    bool ok = f && png_write_rgb(f, rgb, (uint32_t)w, (uint32_t)h) != 0;
    // Closing can still report a write error from buffered data, so its result counts. fclose
    // stands first in the expression so the file is closed even when writing the PNG failed.
    if (f)
        ok = std::fclose(f) == 0 && ok;
    // The temporary has the target's name plus .tmp and so lies in the same directory, where
    // rename can replace the old file in one step.
    ok = ok && std::rename(tmp.c_str(), full.c_str()) == 0;
    std::free(rgb);
    if (!ok) {
        std::remove(tmp.c_str());
        send_err(id, "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          got_frame, sequence >= 0 ? (int)sequence : -1, w, h);
}

void handle_capture_mark(int id, const char* json)
{
    // A request without op is a status query. All three operations end in the same reply, so mark
    // and release also report the resulting state.
    char op[16] = "status";
    json_get_str(json, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        // The four flags set by the mark are cleared one by one; a ring left out here would stay
        // stopped after the release. Without an earlier mark this changes nothing.
        capture_mark_set_frozen(0);
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (std::strcmp(op, "status") != 0) {
        send_err(id, "op must be status|mark|release");
        return;
    }
    // Read after the operation, so the reply to a mark gives the spans as they were frozen.
    uint32_t gp0_lo = 0, gp0_hi = 0, disp_lo = 0, disp_hi = 0;
    gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
    debug_display_ring_span(&disp_lo, &disp_hi);
    // Room for the 511 characters of the path even if each needed a two-character escape.
    char esc[1100];
    json_escape_string(esc, sizeof esc, s_capture_wide_path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                          "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                          id, capture_mark_frozen(), (unsigned long long)s_capture_mark_frame,
                          (unsigned long long)s_capture_mark_count, esc, s_capture_wide_ok, disp_lo, disp_hi, gp0_lo,
                          gp0_hi, (unsigned long long)s_frame_count);
}

void handle_render_thread(int id, const char*)
{
    send_key_list(id, 4096, "\"active\":0", [](char* out, int cap) { return gl_renderer_render_thread_json(out, cap); });
}

void handle_frame_gen(int id, const char*)
{
    send_key_list(id, 4096, "\"enabled\":0", [](char* out, int cap) { return gl_renderer_frame_gen_json(out, cap); });
}

void handle_fmv_hd(int id, const char*)
{
    send_key_list(id, 512, "\"enabled\":0",
                  [](char* out, int cap) { return gl_renderer_fmv_hd_debug_json(out, (size_t)cap); });
}

void handle_vblank_lock(int id, const char* json)
{
    // A missing or negative mode leaves the lock as it is and just reports it; otherwise the reply
    // shows the state after the change.
    const int mode = json_get_int(json, "mode", -1);
    if (mode >= 0)
        psx_vblank_lock_set(mode);
    send_key_list(id, 512, "\"mode\":0", [](char* out, int cap) { return psx_vblank_lock_json(out, cap); });
}

void handle_present_latency(int id, const char* json)
{
    // The reset comes before the report, so a resetting request gets the fresh statistics and not
    // the ones it discarded.
    if (json_get_int(json, "reset", 0) != 0)
        gl_renderer_present_latency_reset();
    send_key_list(id, 4096, "\"samples\":0", [](char* out, int cap) { return gl_renderer_present_latency_json(out, cap); });
}

void handle_pacer_stats(int id, const char* json)
{
    // Static to keep the event array off the stack. Every call overwrites it, so two calls must
    // not overlap.
    static FramePacerStats s;
    frame_pacer_stats(&s, json_get_int(json, "reset", 0));
    char buf[4096];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"frames\":%llu,\"behind\":%llu,\"reanchors\":%llu,\"behind_max_us\":%u,"
                    "\"late_max_us\":%u,\"late_hist\":[%llu,%llu,%llu,%llu],\"events\":[",
                    id, (unsigned long long)s.frames, (unsigned long long)s.behind, (unsigned long long)s.reanchors,
                    s.behind_max_us, s.late_max_us, (unsigned long long)s.late_hist[0],
                    (unsigned long long)s.late_hist[1], (unsigned long long)s.late_hist[2],
                    (unsigned long long)s.late_hist[3]);
    // nevents counts all events while the ring keeps 64. At 100 events n is 64, the first index is
    // 36 and the last 35, which lists events 36 to 99 oldest first.
    const uint64_t n = s.nevents < 64 ? s.nevents : 64;
    // The last entry may start at 4031; it takes at most 45 characters, so the closing brackets
    // still fit into the 4096 bytes.
    for (uint64_t i = 0; i < n && r.len < 4032; ++i) {
        const FramePacerEvent& e = s.events[(s.nevents - n + i) % 64];
        debug_reply_put(r, "%s[%llu,%u,%u]", i ? "," : "", (unsigned long long)e.t_us, e.us, e.kind);
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}

void handle_hd_uploads(int id, const char* json)
{
    static char s_text[16384];
    // Cleared on each call because the buffer is static and still holds the previous answer. The
    // owner's text goes between the brackets as it is, so it has to be a comma-separated list of
    // JSON values.
    s_text[0] = 0;
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0);
    const int count = gpu_hd_textures_debug_uploads_at((uint32_t)x, (uint32_t)y, s_text, sizeof s_text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count > 0 ? count : 0,
                          count > 0 ? s_text : "");
}
}
