// Widescreen probes as debug commands: aspect-cone site counters, the cull
// margin override, the HUD tag-rectangle mode, tag and role statistics,
// native-wide and its projection correction, the backdrop ring, margin and
// stretch, the stretch debug gate, the primitive census, the far-depth
// threshold with its depth statistics, sky-dome expansion and its probe,
// the display aspect and the 2D background refill. Most are one call into
// the owner and a reply; the backdrop and gate commands read and write the
// owners' globals.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "debug_server_video.h"
#include "debug_server_ws.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/gte_projection_ext.h"
#include "geometry/ws_backdrop_ring.h"
#include "geometry/ws_bg2d_refill.h"
#include "geometry/ws_census.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_dbg_gate.h"
#include "gl/gl_wide_debug.h"
#include "gpu/gpu.h"
#include "geometry/ws_wide_cone.h"
#include "geometry/ws_debug.h"
#include "geometry/ws_hud.h"
#include "geometry/ws_projective.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_ui_prepass.h"

namespace {

// An optional integer that may be negative: this value means absent.
constexpr int kAbsent = -123456789;

// Empty until the session registers its functions. Only handle_ws_nw uses it, and it tests each
// pointer before calling.
DebugWsControls s_ws_controls;

// A hexadecimal text argument (at most 39 characters): 1 and its value.
bool hex_arg(const char* json, const char* key, uint32_t* out)
{
    // A missing or empty text returns false and leaves *out untouched, so callers can use the
    // result to decide whether to write a setting at all.
    char text[40];
    if (!json_get_str(json, key, text, sizeof text) || !text[0])
        return false;
    *out = hex_to_u32(text);
    return true;
}

// Each block begins with a comma, so the reply must already hold at least one member when this is
// called.
void put_tag_stats(DebugReplyBuf& r, const char* key, const GpuWsTagStats& s)
{
    debug_reply_put(r,
                    ",\"%s\":{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,"
                    "\"guard_mismatch\":%llu,\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                    key, (unsigned long long)s.tag_calls, (unsigned long long)s.tag_rejected,
                    (unsigned long long)s.hit, (unsigned long long)s.stale, (unsigned long long)s.guard_mismatch,
                    s.last_tag_frame, s.last_hit_frame);
}

}  // namespace

// Takes a copy, so the caller's struct may go away afterwards. Null clears the table, after which
// native-wide reads as 0 and cannot be switched from here.
void debug_server_set_ws_controls(const DebugWsControls* controls)
{
    s_ws_controls = controls ? *controls : DebugWsControls{};
}

extern "C" {

// The address is hexadecimal text and must name a site the owner already knows: the command looks
// counters up and does not create a site.
void handle_ws_aspect_cone_site(int id, const char* json)
{
    char text[32];
    if (!json_get_str(json, "address", text, sizeof text) || !text[0]) {
        send_err(id, "missing address");
        return;
    }
    GpuWsAspectConeSiteDebug s{};
    if (!gpu_ws_get_aspect_cone_site_debug(hex_to_u32(text), &s)) {
        send_err(id, "aspect-cone site not configured");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, s.address, (unsigned long long)s.calls, (unsigned long long)s.identity_43,
                          (unsigned long long)s.vanilla_keep, (unsigned long long)s.visible_keep,
                          (unsigned long long)s.guard_keep, (unsigned long long)s.hysteresis_keep,
                          (unsigned long long)s.outside_reject, (unsigned long long)s.queue_reject);
}

// -1 is a real value here, clearing the override, so a missing key defaults to -2 and falls under
// the refusal.
void handle_ws_margin(int id, const char* json)
{
    const int value = json_get_int(json, "value", -2);
    if (value < -1) {
        send_err(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    GpuWsDebug w{};
    // Read after the override is set. The reply therefore pairs the value asked for with the
    // margins the owner reports from then on.
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                          id, value, w.x_margin, w.activation_margin, w.active);
}

// The number is passed on as given and shown in the reply as 0 or 1. Only a missing or negative
// value is refused.
void handle_ws_hud_mode(int id, const char* json)
{
    const int v = json_get_int(json, "tag_rects", -1);
    if (v < 0) {
        send_err(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v ? 1 : 0);
}

// Tag and role statistics share one struct type, so one helper writes all four blocks. The object
// is opened without its closing brace, the blocks are appended, and the brace comes last.
void handle_ws_tag_stats(int id, const char*)
{
    GpuWsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    char buf[2048];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"frame\":%llu", id, (unsigned long long)s_frame_count);
    put_tag_stats(r, "hud", hud);
    put_tag_stats(r, "background", background);
    put_tag_stats(r, "hud_roles", hud_roles);
    put_tag_stats(r, "world_roles", world_roles);
    debug_reply_put(r, "}");
    debug_server_send_line(buf);
}

void handle_ws_ui_groups(int id, const char*)
{
    // Half a mebibyte is too much for the stack, so the reply is built on the heap and released
    // after sending.
    constexpr int kCap = 524288;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) {
        send_err(id, "alloc failed");
        return;
    }
    int n = std::snprintf(buf, kCap, "{\"id\":%d,\"ok\":true,", id);
    // The writer appends bare members after the opening text. Its limit is four bytes less than
    // the space left, which keeps room for the closing brace and the terminator. Its result must
    // be the number of bytes really written, since the brace is placed at that offset.
    n += psx_ws_ui_groups_json(buf + n, kCap - n - 4);
    // Two bytes are copied: the brace and the terminator of the literal, which ends the whole
    // reply.
    std::memcpy(buf + n, "}", 2);
    debug_server_send_line(buf);
    std::free(buf);
}

// Without "t" this only reports. The threshold in the reply is read back from the owner, not
// echoed from the request.
void handle_ws_far_threshold(int id, const char* json)
{
    const int t = json_get_int(json, "t", kAbsent);
    if (t != kAbsent)
        gte_ws_set_far_threshold(t);
    int mn = 0, mx = 0;
    unsigned n = 0, far_n = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far_n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), mn, mx, n, far_n);
}

// Every key has a default, so the bare command switches the expansion on at 16:9. To switch it
// off, "on" must be given as 0. The reply echoes the arguments rather than the owner's state.
void handle_ws_dome(int id, const char* json)
{
    const int on = json_get_int(json, "on", 1), num = json_get_int(json, "num", 16), den = json_get_int(json, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

// With "on" it sets the probe first. In both cases it then dumps up to 48 rows, so leaving "on"
// out reads the table without changing the probe.
void handle_ws_dome_probe(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1), thr = json_get_int(json, "thr", -1);
    if (on >= 0)
        gte_dome_probe(on, thr);
    uint32_t funcs[48], counts[48];
    int32_t maxsz[48];
    int n = gte_dome_probe_dump(funcs, counts, maxsz, 48);
    // Bounds the owner's count to 0 through 48, the size of the three arrays, before it is used as
    // a loop limit.
    n = n < 0 ? 0 : n > 48 ? 48 : n;
    // Largest count first; equal counts keep the owner's order.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && counts[j] > counts[j - 1]; --j) {
            // One row is spread over three arrays by index, so all three must be swapped together
            // or a count would end up beside another function's address. Counts of 3, 9, 5 become
            // 9, 3, 5 in the first pass and 9, 5, 3 in the second.
            std::swap(funcs[j], funcs[j - 1]);
            std::swap(counts[j], counts[j - 1]);
            std::swap(maxsz[j], maxsz[j - 1]);
        }
    char buf[4096];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // An entry takes at most 56 bytes, so 48 of them come to 2688 and fit below the 4016 limit.
    // That limit in turn keeps 80 bytes for the last entry and the closing brackets.
    for (int i = 0; i < n && r.len < 4016; ++i)
        debug_reply_put(r, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", funcs[i], counts[i], maxsz[i]);
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}

// Sets the aspect in the GTE code directly, without asking the session, unlike
// handle_display_aspect. Missing terms read as -1 and are refused with the other values that are
// not positive.
void handle_ws_aspect(int id, const char* json)
{
    const int num = json_get_int(json, "num", -1), den = json_get_int(json, "den", -1);
    if (num <= 0 || den <= 0) {
        send_err(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// Goes through the session's own aspect function, so the range is judged there and not here. The
// error is also the answer when no such function is registered.
void handle_display_aspect(int id, const char* json)
{
    const int num = json_get_int(json, "num", -1), den = json_get_int(json, "den", -1);
    // Reduced to 0 or 1, so the reply shows a plain flag whatever non-zero number was sent.
    const int adaptive = json_get_int(json, "adaptive", 0) != 0;
    if (!debug_video_display_aspect(num, den, adaptive)) {
        send_err(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

// Both switches are optional and independent, and without them the command only reports. A request
// to change native-wide is passed over when the session has registered no setter.
void handle_ws_nw(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1), correction = json_get_int(json, "projection_correction", -1);
    if (on >= 0 && s_ws_controls.set_native_wide)
        s_ws_controls.set_native_wide(on);
    if (correction >= 0)
        psx_mod_set_native_wide_projection_correction(correction);
    uint64_t vertices = 0;
    // One call gives both numbers: the correction state as its result and the vertex count through
    // the pointer. It runs after the setters, so the reply reflects the change.
    const int pc = gpu_ws_native_wide_projection_correction(&vertices);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                          "\"oversize_triangles\":%llu}",
                          id, s_ws_controls.get_native_wide ? s_ws_controls.get_native_wide() : 0, w.mode, w.nw_extra,
                          pc, (unsigned long long)vertices, (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
                          (unsigned long long)gl_renderer_wide_triangle_recovery_count());
}

void handle_ws_backdrop_ring(int id, const char*)
{
    // Built like the UI groups reply, with a 64 KiB buffer: opening text, members from the owner,
    // then brace and terminator in the space held back for them.
    constexpr int kCap = 65536;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) {
        send_err(id, "alloc failed");
        return;
    }
    int n = std::snprintf(buf, kCap, "{\"id\":%d,\"ok\":true,", id);
    n += psx_ws_backdrop_ring_json(buf + n, kCap - n - 4);
    std::memcpy(buf + n, "}", 2);
    debug_server_send_line(buf);
    std::free(buf);
}

// Negative margins may be set, which is why the absent value is a far-off number instead of -1.
// The mode name is worked out by the owner from the margin now stored.
void handle_ws_backdrop_margin(int id, const char* json)
{
    const int m = json_get_int(json, "m", kAbsent);
    if (m != kAbsent)
        g_ws_bd_margin = m;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          psx_ws_backdrop_margin_mode(g_ws_bd_margin));
}

// Each of the four settings is written only when given as zero or more, so a client can change one
// and leave the others. Everything under "dbg" is only read here and shows what the owners last
// stored.
void handle_ws_backdrop_stretch(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1), pct = json_get_int(json, "pct", -1);
    const int thresh = json_get_int(json, "thresh", -1), mode = json_get_int(json, "mode", -1);
    if (on >= 0)
        g_ws_bd_stretch_on = on;
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    if (thresh >= 0)
        g_ws_bd_phase_thresh = thresh;
    if (mode >= 0)
        g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                          "\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* json)
{
    const int mode = json_get_int(json, "mode", -1), pct = json_get_int(json, "pct", -1);
    // Choosing any mode, 0 included, also turns the backdrop stretch on and sets its phase mode to
    // 1, overriding what handle_ws_backdrop_stretch set before. The percentage below is that
    // command's value too.
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    uint32_t v = 0;
    // The mask drops the top three address bits, so the mirrored addresses 0x8001A000 and
    // 0xA001A000 are both stored as 0x0001A000. The upper bound gets the same treatment, which
    // keeps the two comparable.
    if (hex_arg(json, "lo", &v))
        g_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_arg(json, "hi", &v))
        g_dbg_hi = v & 0x1FFFFFFFu;
    // Only the low 16 bits are kept. Since hex_arg leaves v alone when a key is missing, each
    // setting is written only from its own text and never from the one parsed before.
    if (hex_arg(json, "clut", &v))
        g_dbg_clut = (uint16_t)v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi,
                          (unsigned)g_dbg_clut, g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}

// Two commands in one: "action" on or off switches the recording and returns at once, anything
// else is treated as a dump of a start to end range into a file.
void handle_ws_census(int id, const char* json)
{
    char action[16];
    // An action other than on or off is not refused here. It falls through to the dump, which then
    // asks for start and end.
    if (json_get_str(json, "action", action, sizeof action)) {
        const bool on = std::strcmp(action, "on") == 0;
        if (on || std::strcmp(action, "off") == 0) {
            gpu_ws_census_set(on ? 1 : 0);
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on ? 1 : 0,
                                  (unsigned long long)gpu_ws_census_seq());
            return;
        }
    }
    // Read as 64-bit so that the whole unsigned 32-bit range can be given while -1 still means
    // missing: 4294967295 is accepted and 4294967296 is refused.
    const long long start = json_get_ll(json, "start", -1), end = json_get_ll(json, "end", -1);
    if (start < 0 || end < 0 || start > 0xFFFFFFFFll || end > 0xFFFFFFFFll) {
        send_err(id, "missing start/end (or action on|off)");
        return;
    }
    // Read wider than allowed, so a longer name is refused, not cut.
    char out[1024];
    const int got = json_read_str(json, "out", out, sizeof out);
    // Only a missing or empty name gets the default. A negative result is left alone so that the
    // next step refuses it.
    if (got == 0 || (got > 0 && !out[0]))
        std::snprintf(out, sizeof out, "psx_census.csv");
    // A name that could not be read, or one of more than 255 bytes, gives an empty path. A
    // 256-byte name still fits the buffer, so its length is seen and it is turned down.
    const std::string full = got >= 0 && std::strlen(out) <= 255 ? debug_server_client_path(out) : std::string();
    // An empty path skips the dump and counts as -1, so a refused name and a file that cannot be
    // opened end in the same error reply. Zero rows is a success.
    const int rows = full.empty() ? -1 : gpu_ws_census_dump((uint32_t)start, (uint32_t)end, full.c_str());
    if (rows < 0) {
        send_err(id, "census dump: cannot open file");
        return;
    }
    char esc[6 * 255 + 1];  // the 255 bytes allowed, each at most \u00XX
    // The reply shows the name as the client gave it, or the default, and not the full path it was
    // turned into.
    json_escape_string(esc, sizeof esc, out);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, esc,
                          (unsigned long long)gpu_ws_census_seq());
}

void handle_qvx6_freshfix(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1), validate = json_get_int(json, "validate", 0);
    if (on >= 0)
        gpu_ws_qvx6_set_freshfix(on);
    // These starting values mean no validation was run: a total of 0 with bad at -1. Validation
    // must be asked for with a positive "validate", and it runs after "on" has taken effect.
    int total = 0, bad = -1;
    if (validate > 0)
        total = gpu_ws_qvx6_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_qvx6_freshfix_get(), gpu_ws_qvx6_refill_cols(), total, bad);
}
}
