// The render-pass and stereo commands: the transaction's counters with the
// renderer's figures beside them, the renderer's refusal switch, and the
// stereo dump. Dump folders follow the server's rule for what a client
// names: they lie in the diagnostics folder beside the executable (see
// debug_server_protocol.cpp).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "dynamic/interp_precise.h"
#include "gl/gl_render_pass_diag.h"
#include "presentation/render_pass.h"
#include "presentation/render_pass_mods.h"
#include "presentation/render_stereo.h"

namespace fs = std::filesystem;

namespace {

using ull = unsigned long long;

// Answers five debug-client requests about extra render passes and stereo pairs. The two stats
// handlers copy figures out of the transaction and the renderer, format nested pieces as text in
// fixed buffers and join them into one JSON line. The two dump handlers turn the client's path
// into a confined folder and hand it to the renderer with a count, and the refusal handler flips a
// renderer switch. Each path through a handler ends in exactly one reply, so a helper that has
// already sent an error makes its caller return at once.
constexpr size_t kPathMax = 399;

// The "path" argument: 1 with it in out (at most 399 characters), else
// the reply has been sent.
int read_path(int id, const char* json, char (&out)[1024])
{
    // The result has three cases: negative for a value that cannot be read, 0 for no value,
    // otherwise the text is in out. An empty string counts as missing too.
    const int got = json_read_str(json, "path", out, sizeof out);
    if (got < 0) {
        send_err(id, "bad path");
        return 0;
    }
    if (got == 0 || !out[0]) {
        send_err(id, "missing path");
        return 0;
    }
    // The buffer is larger than the limit, so a name of 400 characters arrives whole and is
    // refused here instead of being cut to a different, valid-looking name.
    if (std::strlen(out) > kPathMax) {
        send_err(id, "path too long");
        return 0;
    }
    return 1;
}

// The folder a stereo dump may write into, or empty when the path leaves
// the diagnostics folder.
std::string confined_dump_folder(const char* path)
{
    // The limit applies to the resolved folder, not to what the client typed, so a short name can
    // still fail when the diagnostics folder's own path is long. Too long and refused both come
    // back as empty, and the caller gives one error for both.
    const std::string out = debug_server_client_folder(path);
    return out.size() <= GL_STEREO_DUMP_DIR_MAX ? out : std::string();
}

// Passing null to a %s conversion is undefined, so text that may be unset goes through here and
// shows as an empty string in the reply.
const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

extern "C" {

void handle_render_pass_stats(int id, const char*)
{
    RenderPassStats s{};
    render_pass_get_stats(&s);
    DirtyRamSpanFailure sf{};
    dirty_ram_span_last_failure(&sf);

    // The detail is free text placed between quotes in the reply; a quote or backslash left
    // unescaped would end or corrupt the JSON string.
    char detail[1153];
    json_escape_string(detail, sizeof detail, s.last_abort_detail);

    // This text goes into the reply without quotes, so it must be a complete JSON value by itself.
    // A null reason means no failure was recorded and gives the bare word null, which a client can
    // tell from an object. The reference f points into s, which has to outlive it.
    char failure[2048];
    const RenderPassFailure& f = s.last_failure;
    if (!f.reason) {
        std::snprintf(failure, sizeof failure, "null");
    } else {
        // The renderer fills only the reason and the status of its side;
        // the other begin figures stay 0 until it keeps pass surfaces.
        std::snprintf(failure, sizeof failure,
                      "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                      "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                      "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                      "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                      "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                      "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},"
                      "\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
                      f.reason, (ull)f.attempt, (ull)f.plan, (ull)f.guest_cycle, f.status, f.alpha_q16,
                      f.struct_size, f.x, f.y, f.w, f.h, text_or_empty(f.gl.reason), "", f.gl.status, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0u, 0u, 0u);
    }

    GLRenderPassPlanDiag pd{};
    gl_renderer_pass_plan_diag(&pd);
    char admission[384 + 8 * sizeof(DebugJsonNum)];  // the text and eight numbers at their widest
    // Each number's text lives in a temporary that lasts only until the end of this statement.
    // Keeping a .text pointer in a variable for later use would leave it dangling.
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%s,\"present_ms\":%s,"
                  "\"prior_pass_ms\":%s,\"present_reserve_ms\":%s,\"spare_ms\":%s,\"frame_ms\":%s,"
                  "\"cost_ms\":%s,\"budget_ms\":%s,\"wanted\":%u,\"planned\":%u}",
                  (ull)pd.plans, (ull)pd.frame, (ull)pd.zero_credit_refusals, debug_json_num(pd.idle_ms, "%.3f").text,
                  debug_json_num(pd.present_ms, "%.3f").text, debug_json_num(pd.prior_pass_ms, "%.3f").text,
                  debug_json_num(pd.present_reserve_ms, "%.3f").text, debug_json_num(pd.spare_ms, "%.3f").text,
                  debug_json_num(pd.frame_ms, "%.3f").text, debug_json_num(pd.cost_ms, "%.3f").text,
                  debug_json_num(pd.budget_ms, "%.3f").text, pd.wanted, pd.planned);

    // The reply does not list these counters in index order. After promotions, pass_presents,
    // blended_presents and expired (0 to 3) come late_presents from 8, unmatched_flips from 4,
    // early_presents from 5, cost_us from 6, cost_rewarms from 9 and frame_images from 7. A new
    // counter must be matched to its key by index, not by position.
    uint64_t gl[GL_RENDER_PASS_COUNTERS];
    gl_renderer_pass_diag(gl);
    // One call yields both figures: the texture count is returned and the bytes are written
    // through the pointer.
    uint64_t image_bytes = 0;
    const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
    const uint64_t journaled = gl_renderer_pass_journaled();
    const uint64_t reused = gl_renderer_pass_backups_reused();
    const uint32_t status = psx_mod_render_pass_status();
    const uint32_t local_status = psx_mod_render_local_view_status();

    // Arguments pair with the format purely by position, and 64-bit values are cast to match %llu.
    // A new key therefore needs its argument at the same place in the list, with the matching
    // width, or the values after it shift. The dropped array is read in the order spu, cd, timer,
    // dma, gpu, other.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
        "\"verify_checks\":%llu,\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,"
        "\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},\"last_pass_ms\":%s,\"avg_pass_ms\":%s,"
        "\"avg_begin_ms\":%s,\"avg_guest_ms\":%s,\"avg_end_ms\":%s,\"avg_restore_ms\":%s,"
        "\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,\"pass_presents\":%llu,"
        "\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,\"unmatched_flips\":%llu,"
        "\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,"
        "\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,\"pass_attempts\":%llu,"
        "\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,\"checkpoint_refused\":%llu,"
        "\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,"
        "\"admission\":%s,\"last_failure\":%s,\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,"
        "\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\","
        "\"insns\":%llu}}",
        id, (ull)s.plans, (ull)s.planned, (ull)s.wanted, (ull)s.refused, (ull)s.passes, (ull)s.aborted,
        (ull)s.discarded, (ull)s.watchdog, (ull)s.vram_leaks, (ull)s.nesting_repairs, (ull)s.device_reads,
        s.last_device_read, s.last_device_read_width, (ull)s.verify_checks, (ull)s.verify_mismatch, (ull)s.dropped[0],
        (ull)s.dropped[1], (ull)s.dropped[2], (ull)s.dropped[3], (ull)s.dropped[4], (ull)s.dropped[5],
        debug_json_num(s.last_pass_ms, "%.3f").text, debug_json_num(s.avg_pass_ms, "%.3f").text,
        debug_json_num(s.avg_begin_ms, "%.3f").text, debug_json_num(s.avg_guest_ms, "%.3f").text,
        debug_json_num(s.avg_end_ms, "%.3f").text, debug_json_num(s.avg_restore_ms, "%.3f").text,
        (ull)s.guest_cycles_last, s.disabled, (ull)gl[0], (ull)gl[1], (ull)gl[2], (ull)gl[3], (ull)gl[8], (ull)gl[4],
        (ull)gl[5], (ull)gl[6], (ull)gl[9], (ull)gl[7], (ull)journaled, image_textures, (ull)image_bytes, status,
        (ull)reused, (ull)s.pass_attempts, (ull)s.argument_refused, (ull)s.status_refused, (ull)s.begin_refused,
        (ull)s.checkpoint_refused, (ull)s.spans, (ull)s.span_failures, (ull)s.local_views, (ull)s.local_attempts,
        local_status, admission, failure, detail, sf.reason, sf.pc, sf.start_pc, sf.stop_pc, sf.ra, sf.after,
        (ull)sf.insns);
}

void handle_render_pass_dump(int id, const char* json)
{
    char path[1024];
    if (!read_path(id, json, path))
        return;
    // An empty result means the server refused the name; nothing has been armed at that point.
    const std::string folder = debug_server_client_folder(path);
    if (folder.empty()) {
        send_err(id, "bad path");
        return;
    }
    // A request without a count asks for 1, and the reply repeats the number handed to the
    // renderer.
    const int count = json_get_int(json, "count", 1);
    gl_renderer_pass_dump_arm(folder.c_str(), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_refuse(int id, const char* json)
{
    // A request without "on" switches refusal on; only an explicit 0 switches it off, and 5 counts
    // as on. The reply carries the value the renderer returned, and the status is read after the
    // switch, so it belongs to the new state.
    const int on = gl_renderer_pass_force_refuse(json_get_int(json, "on", 1) != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

void handle_stereo_stats(int id, const char*)
{
    // Static storage keeps one copy of the records and of the text below for all calls, so two
    // calls must not overlap. Only the first n records are read, so leftovers from an earlier call
    // do not show.
    static GLRenderStereoCapture recs[GL_STEREO_DUMP_MAX];
    const uint32_t n = gl_renderer_stereo_capture_records(recs, GL_STEREO_DUMP_MAX);
    static char captures[32768];
    size_t len = 0;
    captures[len++] = '[';
    for (uint32_t i = 0; i < n; ++i) {
        const GLRenderStereoCapture& c = recs[i];
        // snprintf returns the length the whole record needs even when it had to cut it, which is
        // how an overflow is noticed. With 200 bytes of room, a record of 198 passes and one of
        // 199 is refused.
        const size_t room = sizeof captures - len;
        const int w = std::snprintf(captures + len, room,
                                    "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
                                    "\"left_eye\":0,\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                                    i ? "," : "", (ull)c.pair_id, (ull)c.guest_cycle, c.width, c.height,
                                    c.view_offset[0][0], c.view_offset[0][1], c.view_offset[0][2],
                                    c.view_offset[1][0], c.view_offset[1][1], c.view_offset[1][2]);
        // Two bytes stay for the closing bracket and the end.
        if (w < 0 || (size_t)w + 2 > room) {
            // One record too many fails the entire request: the client gets this error instead of
            // a shortened list, and none of the stereo figures below are sent.
            send_err(id, "capture metadata response overflow");
            return;
        }
        // Stepping by the record's length leaves len on its terminator, which the next record or
        // the closing bracket overwrites.
        len += (size_t)w;
    }
    // The check in the loop keeps two bytes free after each record, so both writes fit without
    // another test. With no records the text is "[]".
    captures[len++] = ']';
    captures[len] = 0;

    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GLRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    const uint32_t status = psx_mod_render_stereo_status();
    // The eye hashes go out as strings of 16 hex digits because many JSON readers hold numbers as
    // doubles, which are exact only up to 2^53. The "published" object comes from the renderer's
    // figures in d, the pair counters from s, and captures is inserted unquoted as a ready array.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
        "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%s,"
        "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
        "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%s,\"avg_pair_ms\":%s,\"published\":{\"valid\":%u,"
        "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
        "\"presents\":%llu},\"captures\":%s}",
        id, (ull)s.attempts, (ull)s.pairs, (ull)s.refused, (ull)s.failed, (ull)s.shed, status, (ull)s.last_pair_id,
        (ull)s.last_guest_cycle, (ull)s.eye_cycle[0], (ull)s.eye_cycle[1], (ull)s.eye_hash[0], (ull)s.eye_hash[1],
        s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2],
        s.last_eye, text_or_empty(s.last_failure), (ull)s.last_failed_attempt, s.last_failed_eye,
        text_or_empty(s.last_failed_reason), (ull)s.retained_pair_id, s.shedding, (ull)s.shed_streak, s.shed_streak_ms,
        (ull)s.shed_streak_max, (ull)s.stale_frames, (ull)s.budget_resets, debug_json_num(s.budget_ms, "%.3f").text,
        s.budget_source, (ull)s.checkpoint_saves, (ull)s.checkpoint_reuses, (ull)s.checkpoint_ram_bytes,
        (ull)s.last_pair_age_ms, debug_json_num(s.last_pair_ms, "%.3f").text,
        debug_json_num(s.avg_pair_ms, "%.3f").text, d.valid, (ull)d.pair_id, (ull)d.guest_cycle, d.width, d.height,
        d.staged_mask, d.mode, (ull)d.presents, captures);
}

void handle_stereo_dump(int id, const char* json)
{
    char path[1024];
    if (!read_path(id, json, path))
        return;
    const int count = json_get_int(json, "count", 1);
    // A count out of range is refused, not clamped, and this happens before the folder is made, so
    // a rejected request leaves nothing on disk.
    if (count < 1 || count > GL_STEREO_DUMP_MAX) {
        send_err(id, "count must be 1..100");
        return;
    }
    const std::string folder = confined_dump_folder(path);
    if (folder.empty()) {
        send_err(id, "path outside the diagnostics folder");
        return;
    }
    std::error_code ec;
    // With the error code passed in, a file system failure is reported there instead of thrown.
    // The returned bool is ignored because it is false also when the folder already exists; the
    // directory test after it decides, and it catches a plain file standing at that path.
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        send_err(id, "dump folder unavailable");
        return;
    }
    // Arming comes last, once the count is in range and the folder is known to exist. The ok reply
    // confirms the request, not finished files.
    gl_renderer_stereo_dump_arm(folder.c_str(), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}
}
