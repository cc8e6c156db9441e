// How the game is rendered and presented, as debug commands: the renderer
// and its internal resolution with what limits it, live resolution and
// supersampling changes (checked before anything is touched, then saved by
// the session), the dynamic-resolution status and force, and a check that
// steps the OpenGL internal scale through a list of levels and proves by a
// VRAM hash after each step that the guest's VRAM stayed as it was.
#include "debug_server_video.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_protocol.h"
#include "frame/dynres_host.h"
#include "frame/host_overlay.h"
#include "frame/display_timing.h"
#include "gl/gl_dynres.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_json_cut.h"
#include "texture/gpu_hd_textures.h"

namespace {

// Holds only null pointers until the session registers its functions, so each use below tests the
// pointer it calls first.
DebugVideoControls s_video;

// Lies outside every value video_set accepts (-2 to 8640, and 1000 to 4000), so a key left out
// cannot be confused with the meaningful -1 and -2.
constexpr int kAbsent = -1000000;

// Shared by video_info and hd_textures. Every number other than 1 and 2 is reported as software.
const char* backend_name()
{
    const int b = gr_backend();
    return b == 1 ? "opengl" : b == 2 ? "vulkan" : "software";
}

}  // namespace

// Copies the table, so the caller's struct need not outlive the call, but the functions it points
// to must stay callable. Null puts back the empty table and with it the fallbacks for an
// unregistered session.
void debug_server_set_video_controls(const DebugVideoControls* controls)
{
    s_video = controls ? *controls : DebugVideoControls{};
}

// Without a registered function this gives 0, the same answer as a refused aspect, and
// handle_display_aspect turns both into its error reply.
int debug_video_display_aspect(int num, int den, int adaptive)
{
    return s_video.display_aspect ? s_video.display_aspect(num, den, adaptive) : 0;
}

extern "C" {

// FNV-1a over the VRAM pixels in row order, two bytes each, low first, from
// the fingerprints' basis.
uint64_t dynres_vram_hash(void)
{
    // gpu_vram_peek reads the CPU copy of VRAM. Without this sync, pixels so far held only by the
    // GL renderer would be missed and two hashes could match or differ for the wrong reason.
    gl_renderer_sync_cpu();
    uint64_t h = 0x14650FB0739D0383ull;
    // The full 1024 by 512 area is hashed: 524288 pixels, or 1 MiB of input on each call.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            // A pixel of 0x1234 feeds 0x34 here and 0x12 on the next line. The multiplication
            // wraps modulo 2^64, which FNV-1a relies on.
            h = (h ^ (p & 0xFFu)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

// Only reads state. Values come from three places: the session's functions, the GL scale info and
// the GPU display info; the reply puts them side by side so that the requested and effective scale
// can be compared.
void handle_video_info(int id, const char*)
{
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    if (s_video.resolution_info)
        s_video.resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
    int dyn = 0, dyn_level = 0, dyn_floor = 0, dyn_ceiling = 0;
    if (s_video.dynres_summary)
        s_video.dynres_summary(&dyn, &dyn_level, &dyn_floor, &dyn_ceiling);
    // Has to start zeroed: the limits, clamp reason and window fields are printed even when gl is
    // 0, while the framebuffer sizes and scales are replaced by 0 in that case.
    GlScaleInfo gi{};
    const int gl = gl_renderer_scale_info(&gi);
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const int eff = gr_scale();
    // A scale below 1 counts as 1 here, though effective_scale still shows the raw number. A
    // display 240 lines high at scale 4 gives 960 internal lines.
    const uint32_t lines = di.height * (uint32_t)(eff > 0 ? eff : 1);
    char buf[2048];
    DebugReplyBuf r{buf, sizeof buf, 0};
    // The arguments are matched to the format by position and type alone, so a new member must be
    // added at the same place in both. "level" is the effective scale from the GL info, and
    // "floor" reads 0 while dynamic resolution is off.
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
                    "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,"
                    "\"texture_filter\":%d,\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,"
                    "\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,"
                    "\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,"
                    "\"drawable_h\":%d,\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,"
                    "\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
                    "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
                    id, dyn, gl ? gi.effective : 0, dyn ? dyn_floor : 0, gl ? gi.alloc_scale : 0, backend_name(), preset,
                    ref_lines, requested, eff, gr_texture_filter(), lines, gl, gi.max_dim, gi.max_scale,
                    gl_renderer_get_swap_interval(), gi.clamp_reason, gi.alloc_retries, gi.budget_mib,
                    gl ? gi.fbo_w : 0, gl ? gi.fbo_h : 0, hidpi, win_w, win_h, px_w, px_h, di.display_x, di.display_y,
                    di.width, di.height, gl ? gi.hr_scale : 0, gi.windowed, gi.window_x, gi.window_w, gi.window_fbo_w,
                    gi.window_fbo_h, gi.window_grows, gi.window_tiles, gi.window_mib);
    debug_server_send_line(buf);
}

// Either setting may be given alone. All checks come before the first call into the session, so a
// refused command changes nothing, even when only one of two values is bad.
void handle_video_set(int id, const char* json)
{
    const int ir = json_get_int(json, "internal_resolution", kAbsent);
    const int ss = json_get_int(json, "supersample", kAbsent);
    if (ir == kAbsent && ss == kAbsent) {
        send_err(id, "video_set needs internal_resolution and/or supersample");
        return;
    }
    // Zero is refused as well: it is none of the three special values and lies below 2.
    if (ir != kAbsent && ir != 1 && ir != -1 && ir != -2 && (ir < 2 || ir > 8640)) {
        send_err(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
        return;
    }
    // Supersampling is given in thousandths to stay an integer: 1500 means 1.5 times, and the
    // range is 1 to 4 times.
    if (ss != kAbsent && (ss < 1000 || ss > 4000)) {
        send_err(id, "invalid supersample (1000..4000 thousandths)");
        return;
    }
    // All three functions are required up front, because the reply needs the applied state after
    // the change has been made.
    if (!s_video.current || !s_video.apply_live || !s_video.applied) {
        send_err(id, "video settings are not available");
        return;
    }
    // Starts from the session's current settings, so whatever the command does not name is handed
    // back to apply_live as it was.
    PsxHostVideoSettings v{};
    s_video.current(&v);
    if (ir != kAbsent)
        v.internal_resolution = ir;
    if (ss != kAbsent)
        v.supersample_milli = ss;
    const unsigned restart = s_video.apply_live(&v);
    // Read after apply_live, so the reply holds both the values asked for and those the session
    // reports as applied, and a client can compare them.
    int air = 0, ass = 0, live = 0, pending = 0;
    s_video.applied(&air, &ass, &live, &pending);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
                          "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                          "\"restart_pending\":%d}\n",
                          id, restart, v.internal_resolution, v.supersample_milli, air, ass, live, pending);
}

// The session writes bare JSON members without enclosing braces, and the reply adds the id and the
// braces around them.
void handle_dynres(int id, const char*)
{
    char frag[2048] = "";
    // The writer gives the length it needed: a longer text is cut mid-member.
    if (s_video.dynres_status_json && s_video.dynres_status_json(frag, (int)sizeof frag) >= (int)sizeof frag)
        host_json_close_cut_members(frag, sizeof frag, sizeof frag - 1, 0);
    // Covers a missing function as well as a writer that left nothing. An empty fragment would
    // leave a comma directly before the closing brace, which is not valid JSON.
    if (!frag[0])
        std::snprintf(frag, sizeof frag, "\"enabled\":0");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, frag);
}

void handle_dynres_force(int id, const char* json)
{
    // A missing scale reads as -1 and is refused together with negative ones, so 0 stays free to
    // mean release.
    const int scale = json_get_int(json, "scale", -1);
    if (scale < 0) {
        send_err(id, "need scale (0 releases)");
        return;
    }
    // A negative result means the force was not taken. Otherwise it is the level to report, and
    // "forced" tells a hold from a release.
    const int level = psx_dynres_force(scale);
    if (level < 0) {
        send_err(id, "dynamic resolution is not on");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

// Takes a comma-separated list of levels in "seq", steps through them at once and then goes back
// to the starting level. VRAM is hashed in full before the first step, after each step and after
// the return, so a long list takes noticeable time.
void handle_dynres_check(int id, const char* json)
{
    char seq[1024];
    if (!json_get_str(json, "seq", seq, sizeof seq)) {
        send_err(id, "need seq");
        return;
    }
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // With a ceiling below 2 there is no second level to step to, so the check is refused before
    // it hashes anything.
    if (st.ceiling < 2) {
        send_err(id, "runtime scale steps are not available");
        return;
    }
    const int start = st.level;
    const uint64_t hash0 = dynres_vram_hash();
    int mismatches = 0;
    char steps[4096];
    DebugReplyBuf r{steps, sizeof steps, 0};
    debug_reply_put(r, "[");
    int n = 0;
    // Starts no new entry once 3936 of the 4096 bytes are used, which keeps at least 160 for the
    // last entry and the closing bracket. Levels beyond that point are neither stepped nor
    // reported. A trailing comma, as in "2,4,", leaves an empty rest and ends the loop.
    for (char* tok = seq; *tok && r.len < 3936;) {
        char* comma = std::strchr(tok, ',');
        // Cuts the local copy so that atoi sees one number. For "1,3" the first pass reads "1" and
        // moves on to "3", where no comma is found and the loop ends after that entry.
        if (comma)
            *comma = 0;
        const int level = std::atoi(tok);
        const int ok = gl_renderer_step_internal_scale_now(level);
        // Fetched again after the step, so that level, ms and rects in the entry describe this
        // step and not the one before.
        gl_renderer_dynres_stats(&st);
        const bool same = dynres_vram_hash() == hash0;
        // Compares with the hash from before the first step, not with the previous step. Once VRAM
        // differs, later steps go on counting as mismatches until it matches that first state
        // again.
        mismatches += same ? 0 : 1;
        // The temporary that owns the formatted milliseconds lives until the end of this full
        // expression, so its text may be passed here but must not be kept in a pointer beyond it.
        debug_reply_put(r, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%s,\"rects\":%d}", n++ ? "," : "",
                        level, ok, st.level, same ? 1 : 0, debug_json_num(st.last_ms, "%.3f").text, st.last_rects);
        if (!comma)
            break;
        tok = comma + 1;
    }
    debug_reply_put(r, "]");
    gl_renderer_step_internal_scale_now(start);
    // The return step is checked too, so mismatches can be one higher than the number of entries
    // with "same":0.
    if (dynres_vram_hash() != hash0)
        ++mismatches;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}",
                          id, (unsigned long long)hash0, mismatches, start, steps);
}

// The timing writer supplies bare members. When it reports no text, the reply is a plain ok
// instead of an object with a dangling comma.
void handle_display_timing(int id, const char*)
{
    char buf[4096];
    if (psx_display_timing_json(buf, (int)sizeof buf) > 0)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
    else
        send_ok(id);
}

// Without any key this is a status query. Otherwise the change is made first and the same status
// reply follows, unless a step fails and sends its error instead.
void handle_hd_textures(int id, const char* json)
{
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    // -1 stands for a key left out, so 0 can mean switch off.
    const int replacements = json_get_int(json, "replacements", -1), dump = json_get_int(json, "dump", -1);
    const int reload = json_get_int(json, "reload", 0);
    if (replacements != -1 || dump != -1 || reload) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) {
            send_err(id, "replacements and dump must be 0 or 1");
            return;
        }
        // Each change works on a configured pack, so the root from the first diagnostics read is
        // needed before anything is touched.
        if (!d.root || !d.root[0]) {
            send_err(id, "no texture pack is configured; enable the mod and click Play");
            return;
        }
        char error[512] = "";
        if (replacements >= 0) {
            // A rebuild on the same root; reload is not looked at.
            const std::string root = d.root;
            // Works from a copied root, which stays valid even if the rebuild replaces the storage
            // d.root points into. A dump value left out keeps its current state through d.dump.
            if (!gpu_hd_textures_configure(root.c_str(), replacements, dump >= 0 ? dump : d.dump, error, sizeof error)) {
                send_err(id, error[0] ? error : "texture pack rebuild failed");
                return;
            }
        } else {
            if (dump >= 0)
                gpu_hd_textures_set_dump_enabled(dump);
            // The dump switch has already been set by now, so a failed reload reports an error but
            // leaves that change in place.
            if (reload && !gpu_hd_textures_reload(error, sizeof error)) {
                send_err(id, error[0] ? error : "texture pack reload failed");
                return;
            }
        }
        // The first read describes the state before the change, and the reply must show the
        // counters and switches after it.
        gpu_hd_textures_get_diag(&d);
    }
    // Static to keep 24 KiB off the stack. The commands run on the main thread, so the two buffers
    // are not shared between concurrent calls.
    static char s_root[16384], s_diag[8192];
    // The cut is made before escaping. If each of the 8191 bytes becomes two, as quotes and
    // backslashes do, the result is 16382 bytes plus the terminator, within 16384. The diagnostic
    // line below follows the same sum with 4095 and 8192.
    json_escape_string(s_root, sizeof s_root, d.root ? std::string(d.root).substr(0, 8191).c_str() : "");
    json_escape_string(s_diag, sizeof s_diag, d.diagnostic ? std::string(d.diagnostic).substr(0, 4095).c_str() : "");
    const auto tf = [](int v) { return v ? "true" : "false"; };
    // The counters are cast to match %llu whatever their own width. Replacement support is
    // reported only for backend 1, OpenGL.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,\"backend\":\"%s\","
        "\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,\"matched_draws\":%llu,"
        "\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,"
        "\"composition_hits\":%llu,\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,"
        "\"gl_evictions\":%llu,\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,"
        "\"diagnostic\":\"%s\"}",
        id, s_root, tf(d.active), tf(d.replacements), tf(d.dump), d.format, backend_name(), tf(gr_backend() == 1),
        (unsigned long long)d.replacement_count, (unsigned long long)d.draw_queries,
        (unsigned long long)d.matched_draws, (unsigned long long)d.ready_draws, (unsigned long long)d.applied_draws,
        (unsigned long long)d.dumped_textures, (unsigned long long)d.pending_dump_sources,
        (unsigned long long)d.composition_hits, (unsigned long long)d.composition_builds,
        (unsigned long long)d.composition_pixels, (unsigned long long)d.gl_uploads, (unsigned long long)d.gl_evictions,
        (unsigned long long)d.decoded_images, (unsigned long long)d.decode_evictions,
        (unsigned long long)d.decoded_bytes, s_diag);
}
}
