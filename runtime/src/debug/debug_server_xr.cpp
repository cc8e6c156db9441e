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

void send_stats(int id)
{
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
        "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,\"predicted_time\":%llu,"
        "\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
        "\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
        "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
        "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,"
        "\"quad_height_m\":%.6f,\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,"
        "\"surface_failures\":%llu}",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
        s.stage ? s.stage : "off", s.runtime, s.last_failure ? s.last_failure : "", s.last_failure_result,
        (ull)s.view_flags, (ull)s.waits, (ull)s.submitted, (ull)s.empty, (ull)s.failures, (ull)s.session_generation,
        (ull)s.submitted_session_generation, (ull)s.predicted_time, (double)s.ipd_m, (double)s.origin_up_dot,
        s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter, (ull)s.gl_version, (ull)s.min_gl_version,
        (ull)s.max_gl_version, (long long)s.swapchain_format, s.submitted_layer, (ull)s.quad_submitted,
        s.submitted_source, (ull)s.native_submitted, (ull)s.submitted_native_frame, s.quad_distance_m,
        s.quad_width_m, s.quad_height_m, (ull)s.losses, s.submitted_surfaces, (ull)s.surface_uploads,
        (ull)s.surface_failures);
}

}  // namespace

extern "C" {

void handle_openxr_stats(int id, const char*) { send_stats(id); }

void handle_openxr_views(int id, const char*)
{
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    // Four lines that together are one object: the line feeds fall
    // between tokens.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                          id, (ull)s.predicted_time, (ull)s.submitted_pair_id, (ull)s.submitted_guest_cycle,
                          (ull)s.submitted_predicted_time);
    for (int e = 0; e < 2; ++e) {
        const float* p = s.pose[e];
        const float* f = s.fov[e];
        const TarnModRenderView& v = s.view[e];
        debug_server_send_fmt(
            "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
            "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
            "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
            e ? "," : "", e, (double)p[0], (double)p[1], (double)p[2], (double)p[3], (double)p[4], (double)p[5],
            (double)p[6], (double)f[0], (double)f[1], (double)f[2], (double)f[3], v.rotation_q12[0],
            v.rotation_q12[1], v.rotation_q12[2], v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5],
            v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8], v.translation[0], v.translation[1],
            v.translation[2], v.fx_q16, v.fy_q16, v.cx_delta_q16, v.cy_delta_q16);
    }
    debug_server_send_line("]}");
}

void handle_openxr_control(int id, const char* json)
{
    if (json_get_int(json, "recenter", 0) != 0)
        psx_mod_openxr_recenter();
    const int enable = json_get_int(json, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0)) {
        send_err(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    send_stats(id);
}

void handle_openxr_input(int id, const char*)
{
    TarnModOpenXRInput in{};
    psx_openxr_input_snapshot(&in);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, (ull)in.sequence, in.synthetic, in.focused, in.active[0], in.active[1], (double)in.stick[0][0],
        (double)in.stick[0][1], (double)in.stick[1][0], (double)in.stick[1][1], (double)in.trigger[0],
        (double)in.trigger[1], (double)in.squeeze[0], (double)in.squeeze[1], in.trigger_active[0],
        in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1],
        in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

void handle_openxr_hands(int id, const char*)
{
    TarnModOpenXRHands h{};
    h.struct_size = 240;
    if (!psx_openxr_hands(&h)) {
        send_err(id, "hand snapshot unavailable");
        return;
    }
    char buf[4096];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
                    "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
                    "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
                    id, (ull)h.sequence, h.synthetic, h.focused, h.origin_valid, (ull)h.predicted_time, h.age_ms,
                    h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2],
                    h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2],
                    h.origin_orientation_xyzw[3]);
    for (int hand = 0; hand < 2; ++hand) {
        debug_reply_put(r, "%s[", hand ? "," : "");
        for (int k = 0; k < 2; ++k) {
            const TarnModTrackedPose& p = h.pose[hand][k];
            debug_reply_put(r,
                            "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                            "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                            k ? "," : "", p.active, p.flags, (double)p.position_m[0], (double)p.position_m[1],
                            (double)p.position_m[2], (double)p.orientation_xyzw[0], (double)p.orientation_xyzw[1],
                            (double)p.orientation_xyzw[2], (double)p.orientation_xyzw[3]);
        }
        debug_reply_put(r, "]");
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}
}
