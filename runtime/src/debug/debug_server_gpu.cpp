// The GPU's and the geometry pipeline's state as debug commands: one
// snapshot of display, drawing, GP0 counts and the widescreen re-layout;
// geometry, texture and PGXP correction with their counters and switches;
// VRAM pixels, guest memory words through the bus (a device register only
// with "mmio":1, then with a guest load's side effects) and the function
// overrides.
#include "debug_server_gpu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_protocol.h"
#include "dynamic/func_override.h"
#include "dynamic/ls_shadow.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "geometry/ws_debug.h"
#include "gl/gl_pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "psx_memory.h"

namespace {

// Writes the whole "ws" member in five appends that only make valid JSON together. The first
// append leaves the object open after a comma, the next three each add a nested object with a
// trailing comma, and the backdrop append ends in two braces, closing itself and "ws". A new group
// therefore belongs before the backdrop one and must end in a comma. handle_gpu_state adds the
// brace that closes the reply.
void put_ws(DebugReplyBuf& r, const GpuWsDebug& w)
{
    // The arguments are matched to the conversions by position alone, so a new field must be added
    // at the same place in both lists. The 64-bit counters are cast because %llu needs unsigned
    // long long, whatever type uint64_t is on the platform.
    debug_reply_put(r,
                    "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
                    "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
                    "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],"
                    "\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,"
                    "\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
                    w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.xnum,
                    w.xden, w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift,
                    w.view_pad_left, w.view_pad_right, w.bg2d_generations, (unsigned long long)w.cur_frame,
                    w.last_tag_frame, w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims,
                    w.last_ovh_frame);
    debug_reply_put(r,
                    "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
                    "\"transforms\":%llu},",
                    w.auto_ui_squash, w.auto_ui_in_place, w.auto_ui_dense, w.auto_ui_ot_rank,
                    (unsigned long long)w.auto_ui_candidates, (unsigned long long)w.auto_ui_transforms);
    debug_reply_put(r,
                    "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
                    "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
                    "\"queue_highwater\":[%u,%u,%u]},",
                    (unsigned long long)w.aspect_cone_calls, (unsigned long long)w.aspect_cone_43_identity,
                    (unsigned long long)w.aspect_cone_vanilla_keep, (unsigned long long)w.aspect_cone_visible_keep,
                    (unsigned long long)w.aspect_cone_guard_keep, (unsigned long long)w.aspect_cone_hysteresis_keep,
                    (unsigned long long)w.aspect_cone_outside_reject, (unsigned long long)w.aspect_cone_queue_reject,
                    w.aspect_cone_queue_highwater[0], w.aspect_cone_queue_highwater[1],
                    w.aspect_cone_queue_highwater[2]);
    debug_reply_put(r, "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
                    (unsigned long long)w.angle_calls, (unsigned long long)w.angle_43_identity, w.angle_max_vanilla,
                    w.angle_max_widened);
    // No comma at the end: this must stay the last group of "ws".
    debug_reply_put(r,
                    "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
                    "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,"
                    "\"evaluations\":%llu,\"short_frames\":%llu}}",
                    w.bd_veto, w.bd_eval_frame, w.bd_rects, w.bd_full, w.bd_short, w.bd_min_x, w.bd_max_x, w.bd_reveal,
                    w.bd_canon_pct, w.bd_left_pct, w.bd_right_pct, w.bd_last_short,
                    (unsigned long long)w.bd_evaluations, (unsigned long long)w.bd_short_frames);
}

// Shared by handle_geom_correction and handle_pgxp. It writes bare members with no braces and no
// trailing comma, so the caller opens the object first and starts whatever follows with a comma.
// The values are read when it is called, not cached.
void put_pgxp_switches(DebugReplyBuf& r)
{
    // The tolerance goes in as ready-made text through %s, without quotes around it. The temporary
    // that debug_json_num returns lives until the end of this statement, so its text stays valid
    // for the whole call.
    debug_reply_put(r,
                    "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%s,\"position_fallback\":%d,"
                    "\"preserve_projection\":%d,\"culling\":%d",
                    pgxp_enabled(), pgxp_cpu_mode(), debug_json_num((double)pgxp_tolerance(), "%.3f").text,
                    pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling());
}

// The number after "tolerance", quoted or not; false when there is none.
bool tolerance_arg(const char* json, float* out)
{
    // A plain text search for the quoted key, not a JSON parse: the first place where it occurs is
    // used.
    const char* p = std::strstr(json, "\"tolerance\"");
    if (!p)
        return false;
    // Eleven is the length of the key with both its quotes, so p now stands just behind the
    // closing quote.
    p += 11;
    // Skips the colon, blanks and an opening quote in any mix. From : "0.5" this leaves p on the
    // 0. The terminating zero is none of these characters, so the loop cannot run past the end of
    // the text.
    while (*p == ' ' || *p == '\t' || *p == ':' || *p == '"')
        ++p;
    // The first character must be able to start a plain number, which turns away values such as
    // true, null or nan before strtof sees them.
    if (!(*p == '-' || *p == '.' || (*p >= '0' && *p <= '9')))
        return false;
    char* end = nullptr;
    // strtof stops at the first character that is not part of the number, so a closing quote,
    // comma or brace behind it does no harm.
    const float v = std::strtof(p, &end);
    // Nothing was converted, as with a lone minus or dot. On this and the other false returns *out
    // is left untouched.
    if (end == p)
        return false;
    *out = v;
    return true;
}

}  // namespace

extern "C" {

// Collects every value into locals first and formats them afterwards into one line. It takes no
// arguments from the request and changes no setting.
void handle_gpu_state(int id, const char*)
{
    // This and the other structures are zeroed first, so a field that its getter leaves alone
    // prints as 0 and not as stack garbage.
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawArea da{};
    gpu_get_draw_area(&da);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug ws{};
    gpu_ws_get_debug(&ws);
    char buf[8192];
    DebugReplyBuf r{buf, sizeof buf, 0};
    // "depth" is derived from the depth24 flag, as 24 or 15 bits per pixel, and the raw flag
    // follows it. The text ends in a comma because put_ws continues the same object.
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                    "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
                    "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
                    "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
                    "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
                    "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
                    id, (int)di.display_x, (int)di.display_y, (int)di.width, (int)di.height, di.screen_offset_y,
                    di.depth24 ? 24 : 15, di.depth24, di.disabled, x1, x2, y1, y2, hres1, hres2, gpu_read_gpustat(),
                    (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop, (unsigned long long)fill,
                    (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy, da.left, da.top,
                    da.right, da.bottom, da.offset_x, da.offset_y, split, left_age, right_age);
    put_ws(r, ws);
    debug_reply_put(r, "}");
    debug_server_send_line(buf);
}

// Reports the hit and miss counters of geometry and texture correction, then a "pgxp" object built
// in three steps: the switches, the named counters and the nested "word" counters. It only reads;
// handle_pgxp is the command that sets the switches.
void handle_geom_correction(int id, const char*)
{
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t attempts = 0, armed = 0, no_corr = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&attempts, &armed, &no_corr, &no_source, &no_depth);
    PGXPStats s{};
    pgxp_get_stats(&s);
    char buf[4096];
    DebugReplyBuf r{buf, sizeof buf, 0};
    // The vertex hits and the lookups come from the same call, so a hit rate can be taken from the
    // two. The "pgxp" object is left open here for the appends below.
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,"
                    "\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,"
                    "\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,"
                    "\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{",
                    id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
                    gpu_texture_correction_hits(), (unsigned long long)attempts, (unsigned long long)armed,
                    (unsigned long long)no_corr, (unsigned long long)no_source, (unsigned long long)no_depth, lookups,
                    unrecorded, ambiguous);
    put_pgxp_switches(r);
    // Names and values are paired by index with the array v below. A new counter must go in at the
    // same position in both.
    static const char* const kNames[] = {"lookups",         "dataflow_hit",  "fallback_hit",  "native",
                                         "value_mismatch",  "trunc_reject",  "tolerance_reject", "depth_only",
                                         "w_valid",         "produced",      "swc2_stores",   "ppp_produced",
                                         "ppp_window_fallback", "tri_precise", "tri_mixed",     "tri_native",
                                         "rect_bypass",     "rect_partial",  "nclip_precise", "nclip_disagree",
                                         "nclip_corrected"};
    const uint64_t v[] = {s.lookups,      s.dataflow_hit,  s.fallback_hit,  s.native,       s.value_mismatch,
                          s.trunc_reject, s.tolerance_reject, s.depth_only, s.w_valid,      s.produced,
                          s.swc2_stores,  s.ppp_produced,  s.ppp_window_fallback, s.tri_precise, s.tri_mixed,
                          s.tri_native,   s.rect_bypass,   s.rect_partial,  s.nclip_precise, s.nclip_disagree,
                          s.nclip_corrected};
    // Catches a name without a value or the reverse at build time. It compares the lengths only,
    // so two swapped entries would still compile and be reported under each other's names.
    static_assert(sizeof kNames / sizeof kNames[0] == sizeof v / sizeof v[0]);
    // Each counter can start with a comma because the switches always stand before it.
    for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i)
        debug_reply_put(r, ",\"%s\":%llu", kNames[i], (unsigned long long)v[i]);
    // The three closing braces end "word", "pgxp" and the reply.
    debug_reply_put(r,
                    ",\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,"
                    "\"no_z\":%llu}}}",
                    (unsigned long long)s.word_lookups, (unsigned long long)s.word_hit,
                    (unsigned long long)s.word_untracked, (unsigned long long)s.word_mismatch,
                    (unsigned long long)s.word_partial, (unsigned long long)s.word_no_z);
    debug_server_send_line(buf);
}

// Sets the switches that the request names, then reports the state. Each switch defaults to -1,
// which means leave it alone, so a request with no arguments is a pure query. Zero turns a switch
// off and any positive number turns it on.
void handle_pgxp(int id, const char* json)
{
    const int geometry = json_get_int(json, "geometry", -1), texture = json_get_int(json, "texture", -1);
    if (geometry >= 0)
        gte_geometry_correction_set(geometry != 0);
    // When only geometry is given, texture correction is set to the value it reports after the
    // geometry change. A request with neither argument touches neither setter.
    if (texture >= 0)
        gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0)
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    const int cpu = json_get_int(json, "cpu_mode", -1), fallback = json_get_int(json, "position_fallback", -1);
    const int preserve = json_get_int(json, "preserve_projection", -1), culling = json_get_int(json, "culling", -1);
    if (cpu >= 0)
        pgxp_set_cpu_mode(cpu != 0);
    if (fallback >= 0)
        pgxp_set_position_fallback(fallback != 0);
    if (preserve >= 0)
        pgxp_set_preserve_projection(preserve != 0);
    if (culling >= 0)
        pgxp_set_culling(culling != 0);
    // Left without a value on purpose of the call below: it is read only when tolerance_arg
    // returns true, and then it has been written.
    float tol;
    if (tolerance_arg(json, &tol))
        pgxp_set_tolerance(tol);
    uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    // The five slots are named by position in the reply: 0 config, 1 area, 2 fill, 3 threshold, 4
    // present.
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    char buf[1024];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,", id);
    // Comes after the setters, so the reply shows the switches as they stand now and a client can
    // see what took effect.
    put_pgxp_switches(r);
    debug_reply_put(r,
                    ",\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,\"depth_clears\":%llu,"
                    "\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
                    "\"threshold\":%llu,\"present\":%llu}}",
                    pgxp_test_suppress_depth(), pgxp_test_active(), gl_renderer_get_pgxp_depth(),
                    (unsigned long long)depth_tris, (unsigned long long)depth_clears, (unsigned long long)seam_tris,
                    (unsigned long long)reasons[0], (unsigned long long)reasons[1], (unsigned long long)reasons[2],
                    (unsigned long long)reasons[3], (unsigned long long)reasons[4]);
    debug_server_send_line(buf);
}

// Returns a rectangle of VRAM as one hex string, four digits a pixel, row after row with no
// separator. The reply repeats the width and height after clamping, and a client needs those, not
// the ones it asked for, to split the string into rows.
void handle_vram_peek(int id, const char* json)
{
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0);
    int w = json_get_int(json, "w", 8), h = json_get_int(json, "h", 1);
    // Both sides are held to 1 to 128, which keeps the allocation below positive and bounded.
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    // Four digits a pixel and one terminator: at most 128 * 128 * 4 + 1 = 65537 bytes.
    char* hex = static_cast<char*>(std::malloc((size_t)w * h * 4 + 1));
    if (!hex) {
        send_err(id, "alloc failed");
        return;
    }
    size_t n = 0;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Wide sums: an x or y near the int limits must not wrap into VRAM.
            const long long px = (long long)x + col, py = (long long)y + row;
            // VRAM is 1024 by 512 pixels. A pixel outside it reads as 0000 and does not wrap
            // round: x = 1022 with w = 4 gives two real pixels and then two zeros.
            const uint16_t v = px >= 0 && px < 1024 && py >= 0 && py < 512 ? gpu_vram_peek((int)px, (int)py) : 0;
            // The size of 5 is four digits and the terminator. The next pixel overwrites that
            // terminator, since n moves on by only 4.
            std::snprintf(hex + n, 5, "%04x", v);
            n += 4;
        }
    hex[n] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                          hex);
    std::free(hex);
}

// Reads up to 256 words, four bytes apart, starting at a hex address given as a string. A missing
// or empty address is an error, so that it is not taken for address 0.
void handle_mem_words(int id, const char* json)
{
    char text[32];
    if (!json_get_str(json, "addr", text, sizeof text) || !text[0]) {
        send_err(id, "missing addr");
        return;
    }
    const uint32_t addr = hex_to_u32(text);
    int count = json_get_int(json, "count", 16);
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    // A word takes at most 13 characters with its comma and quotes, so 32 each is ample, and 256
    // more hold the head and the close. The default of 16 words gives 768 bytes.
    const size_t cap = (size_t)count * 32 + 256;
    DebugReplyBuf r{static_cast<char*>(std::malloc(cap)), cap, 0};
    if (!r.p) {
        send_err(id, "oom");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // A device register is read (with its side effects) only when asked.
    const bool mmio = json_get_int(json, "mmio", 0) == 1;
    // The poll may come in the middle of a shadow recording: these reads are
    // not the guest's and must stay out of its trace.
    ls_suppress_begin();
    for (int i = 0; i < count && r.len + 32 < r.cap; ++i) {
        // The mask drops the top three address bits, so the cached and uncached mirrors are tested
        // alike: 0x9F801070 and 0xBF801070 both give 0x1F801070. The read itself still uses the
        // full address.
        const uint32_t a = addr + 4u * (uint32_t)i, phys = a & 0x1FFFFFFFu;
        const bool io = phys >= PSX_IO_BASE && phys <= PSX_IO_END;
        // Only the chosen side of the conditional is evaluated, so a skipped register is really
        // not read. It is reported as 0, which looks the same as a register that holds 0.
        debug_reply_put(r, "%s\"0x%08X\"", i ? "," : "", io && !mmio ? 0u : psx_read_word(a));
    }
    // Must pair with the begin above on every path. That is why the early returns all stand before
    // the begin and the loop has none.
    ls_suppress_end();
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

// Lists the registered overrides with their call and guard counters. "count" is the full number
// registered, so it can be larger than the number of entries when the list is cut short.
void handle_func_override(int id, const char*)
{
    char buf[16384];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, func_override_count());
    for (int i = 0, shown = 0; i < func_override_count(); ++i) {
        char name[64], esc[6 * (sizeof name - 1) + 1], entry[512 + sizeof esc];
        uint32_t addr = 0;
        uint64_t calls = 0, misses = 0;
        int guarded = 0;
        int32_t credit = 0;
        if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guarded, &credit))
            break;
        json_escape_string(esc, sizeof esc, name);
        char credit_text[16];
        // A negative credit is reported as the quoted word, any other as a bare number. The quotes
        // are part of the text, so one %s below serves both.
        if (credit < 0)
            std::snprintf(credit_text, sizeof credit_text, "\"self\"");
        else
            std::snprintf(credit_text, sizeof credit_text, "%d", credit);
        // The entry is built aside first, so its length is known before anything reaches the reply
        // and it goes in whole or not at all. The limit of 16127 below keeps 257 of the 16384
        // bytes free for the close.
        const int len = std::snprintf(entry, sizeof entry,
                                      "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,"
                                      "\"guarded\":%d,\"credit\":%s}",
                                      shown ? "," : "", esc, addr, (unsigned long long)calls,
                                      (unsigned long long)misses, guarded, credit_text);
        // The first entry that does not fit ends the list, so it always closes.
        if (len < 0 || r.len + (size_t)len > 16127)
            break;
        // Passed through %s so that a percent sign in a name is not taken for a conversion.
        debug_reply_put(r, "%s", entry);
        ++shown;
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}
}
