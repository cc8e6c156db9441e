// The headset bridge as debug commands: its statistics, the eye views,
// its switch and recentre, and the input and hand records. With no OpenXR
// runtime the statistics stay zero and only injected input and hands show.
#include <cstdint>
#include <cstdio>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "input/mod_controller_source.h"
#include "presentation/vr_bridge.h"
#include "presentation/vr_mod.h"

namespace {

using ull = unsigned long long;

// Takes one snapshot and sends it as a single reply; both the statistics command and a control
// command that was not refused end here. The format and the argument list run in the same order,
// so a field added to one has to go in at the same place in the other.
void send_stats(int id)
{
    // Zeroed first, so a field the bridge leaves untouched prints as 0, and a null stage prints as
    // "off".
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    // Variadic arguments are not converted to match the format, hence the casts to the exact type
    // that %llu and %lld read. A temporary from debug_json_num lives until the whole call ends, so
    // its text can be passed straight to %s.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
        "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,\"predicted_time\":%llu,"
        "\"ipd_m\":%s,\"origin_up_dot\":%s,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
        "\"units_per_meter\":%s,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
        "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
        "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%s,\"quad_width_m\":%s,"
        "\"quad_height_m\":%s,\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,"
        "\"surface_failures\":%llu}",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
        s.stage ? s.stage : "off", s.runtime, s.last_failure ? s.last_failure : "", s.last_failure_result,
        (ull)s.view_flags, (ull)s.waits, (ull)s.submitted, (ull)s.empty, (ull)s.failures, (ull)s.session_generation,
        (ull)s.submitted_session_generation, (ull)s.predicted_time, debug_json_num((double)s.ipd_m, "%.6f").text,
        debug_json_num((double)s.origin_up_dot, "%.6f").text, s.origin_inversion_streak, s.origin_ambiguous,
        debug_json_num(s.units_per_meter, "%.6f").text, (ull)s.gl_version, (ull)s.min_gl_version, (ull)s.max_gl_version,
        (long long)s.swapchain_format, s.submitted_layer, (ull)s.quad_submitted, s.submitted_source,
        (ull)s.native_submitted, (ull)s.submitted_native_frame, debug_json_num(s.quad_distance_m, "%.6f").text,
        debug_json_num(s.quad_width_m, "%.6f").text, debug_json_num(s.quad_height_m, "%.6f").text, (ull)s.losses,
        s.submitted_surfaces, (ull)s.surface_uploads, (ull)s.surface_failures);
}

}  // namespace

extern "C" {

void handle_openxr_stats(int id, const char*) { send_stats(id); }

// Sends the reply in pieces: a header that opens the eyes array, one object per eye, then the
// closing brackets. A return between them would leave the client with an unfinished object.
void handle_openxr_views(int id, const char*)
{
    // One snapshot serves the header and both eyes, so the ids, times and poses in a reply come
    // from the same read.
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    // Four lines that together are one object: the line feeds fall
    // between tokens.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                          id, (ull)s.predicted_time, (ull)s.submitted_pair_id, (ull)s.submitted_guest_cycle,
                          (ull)s.submitted_predicted_time);
    // The comma goes before eye 1 and not after eye 0, so the array has no trailing comma.
    for (int e = 0; e < 2; ++e) {
        // Seven floats: 0 to 2 go out as the position, 3 to 6 as the quaternion in x, y, z, w
        // order.
        const float* p = s.pose[e];
        const float* f = s.fov[e];
        const TarnModRenderView& v = s.view[e];
        // The view's numbers go out as raw fixed-point integers with no division here; in the
        // usual Q notation 4096 in a q12 field and 65536 in a q16 field read as 1.0. The
        // projection is listed as fx, fy, then the two centre deltas.
        debug_server_send_fmt(
            "%s{\"eye\":%d,\"position_m\":[%s,%s,%s],\"orientation_xyzw\":[%s,%s,%s,%s],"
            "\"fov_lrud\":[%s,%s,%s,%s],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
            "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
            e ? "," : "", e, debug_json_num((double)p[0], "%.6f").text, debug_json_num((double)p[1], "%.6f").text,
            debug_json_num((double)p[2], "%.6f").text, debug_json_num((double)p[3], "%.6f").text,
            debug_json_num((double)p[4], "%.6f").text, debug_json_num((double)p[5], "%.6f").text,
            debug_json_num((double)p[6], "%.6f").text, debug_json_num((double)f[0], "%.6f").text,
            debug_json_num((double)f[1], "%.6f").text, debug_json_num((double)f[2], "%.6f").text,
            debug_json_num((double)f[3], "%.6f").text, v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2],
            v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7],
            v.rotation_q12[8], v.translation[0], v.translation[1], v.translation[2], v.fx_q16, v.fy_q16, v.cx_delta_q16,
            v.cy_delta_q16);
    }
    debug_server_send_line("]}");
}

// Both fields are optional and are handled in a fixed order, recentre before enable. Each path
// sends exactly one reply: the error, or the statistics. A command with neither field changes
// nothing and just reports.
void handle_openxr_control(int id, const char* json)
{
    // A missing field reads as 0 and does nothing. A recentre asked for together with a refused
    // enable has already been requested when the error goes out.
    if (json_get_int(json, "recenter", 0) != 0)
        psx_mod_openxr_recenter();
    // The default of -1 keeps a missing field apart from 0, which switches the bridge off. Any
    // positive value switches it on; any negative one counts as missing.
    const int enable = json_get_int(json, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0)) {
        send_err(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    // Read after the requests above, so the snapshot is taken with the new switch setting already
    // passed on.
    send_stats(id);
}

// Prints one input snapshot, with index 0 before index 1 in each pair. The sticks nest, so
// stick[1][0] is the first number of the second inner array.
void handle_openxr_input(int id, const char*)
{
    TarnModOpenXRInput in{};
    psx_openxr_input_snapshot(&in);
    // The last field, p1_source, is not part of the snapshot: it is asked for separately while the
    // arguments are built, and reduced to 0 or 1.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%s,%s],[%s,%s]],\"trigger\":[%s,%s],\"squeeze\":[%s,%s],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, (ull)in.sequence, in.synthetic, in.focused, in.active[0], in.active[1],
        debug_json_num((double)in.stick[0][0], "%.6f").text, debug_json_num((double)in.stick[0][1], "%.6f").text,
        debug_json_num((double)in.stick[1][0], "%.6f").text, debug_json_num((double)in.stick[1][1], "%.6f").text,
        debug_json_num((double)in.trigger[0], "%.6f").text, debug_json_num((double)in.trigger[1], "%.6f").text,
        debug_json_num((double)in.squeeze[0], "%.6f").text, debug_json_num((double)in.squeeze[1], "%.6f").text,
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

// Builds the whole reply in one local buffer and sends it once, unlike the views command, which
// sends as it goes. Numbers carry nine decimals here, against six in the other replies.
void handle_openxr_hands(int id, const char*)
{
    TarnModOpenXRHands h{};
    // An input to the call below: it has to be set after the zeroing, which would leave it 0, and
    // before psx_openxr_hands sees the record.
    h.struct_size = 240;
    // Checked before any text is built, so a failed snapshot yields the error reply alone.
    if (!psx_openxr_hands(&h)) {
        send_err(id, "hand snapshot unavailable");
        return;
    }
    char buf[4096];
    // Carries the buffer, its size and a position starting at 0 through the calls below, which
    // each append to the same text.
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(
        r,
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
        "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%s,%s,%s],"
        "\"origin_orientation_xyzw\":[%s,%s,%s,%s],\"pose\":[",
        id, (ull)h.sequence, h.synthetic, h.focused, h.origin_valid, (ull)h.predicted_time, h.age_ms,
        debug_json_num(h.origin_position_m[0], "%.9f").text, debug_json_num(h.origin_position_m[1], "%.9f").text,
        debug_json_num(h.origin_position_m[2], "%.9f").text, debug_json_num(h.origin_orientation_xyzw[0], "%.9f").text,
        debug_json_num(h.origin_orientation_xyzw[1], "%.9f").text,
        debug_json_num(h.origin_orientation_xyzw[2], "%.9f").text,
        debug_json_num(h.origin_orientation_xyzw[3], "%.9f").text);
    // The poses form a two by two nested array, hand outside and k inside, so pose[1][0] is the
    // first object of the second inner array. Each level puts its comma before the second element.
    for (int hand = 0; hand < 2; ++hand) {
        debug_reply_put(r, "%s[", hand ? "," : "");
        for (int k = 0; k < 2; ++k) {
            const TarnModTrackedPose& p = h.pose[hand][k];
            debug_reply_put(r,
                            "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%s,%s,%s],"
                            "\"orientation_xyzw\":[%s,%s,%s,%s]}",
                            k ? "," : "", p.active, p.flags, debug_json_num((double)p.position_m[0], "%.9f").text,
                            debug_json_num((double)p.position_m[1], "%.9f").text,
                            debug_json_num((double)p.position_m[2], "%.9f").text,
                            debug_json_num((double)p.orientation_xyzw[0], "%.9f").text,
                            debug_json_num((double)p.orientation_xyzw[1], "%.9f").text,
                            debug_json_num((double)p.orientation_xyzw[2], "%.9f").text,
                            debug_json_num((double)p.orientation_xyzw[3], "%.9f").text);
        }
        debug_reply_put(r, "]");
    }
    // Closes the pose array and the object; only then is the text complete and ready to send.
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}
}
