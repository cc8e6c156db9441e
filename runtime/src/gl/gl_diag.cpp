// Counters and GPU timings of the OpenGL renderer for the debug server and
// the frame tracer: one record per presented frame in a ring of 256, GPU
// times from timer queries read three frames late, primitive totals. None
// of it changes what is drawn.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diagnostics/diag_stamps.h"
#include "geometry/ws_dbg_gate.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "host_sdl.h"

namespace {

GlPerfSample s_pf_ring[256];
uint64_t s_pf_ring_seq;
int s_pf_on;
uint64_t s_pf_freq = 1;
GLuint s_pf_scene_q[4], s_pf_present_q[4];
int s_pf_b;
int s_pf_issued[4];
// The present query of each slot holds a result; a scene or a present
// query is running (one time-elapsed query at a time).
int s_pf_present_issued[4];
int s_pf_scene_open, s_pf_present_open;
// Performance-counter time the current present entered; its wall time.
uint64_t s_pf_enter;
double s_pf_pwall_ms;
uint64_t s_pf_count;
// GPU timestamp pairs around the wide mirror replays, one set per slot:
// pairs used and pairs past the 1024 a set holds.
GLuint s_mq_q[4][2048];
int s_mq_n[4], s_mq_over[4];
int s_mq_ok, s_mq_open;
uint64_t s_pf_last_ns;
uint64_t s_scene_prims, s_scene_prims_tex;
uint64_t s_frame_prims, s_frame_batches;

bool env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace

void gl_perf_init()
{
    // Work left uncounted by a renderer before this one is not the first
    // frame's.
    wide_take_frame_cost(nullptr);
    (void)gl_batch_take_flush_ms();
    s_frame_prims = s_frame_batches = 0;
    s_pf_on = 0;
    const char* perf = std::getenv("PSX_GL_PERF");
    if (perf && perf[0] == '0')
        return;
    if (!env_on("PSX_FRAME_TRACE"))
        return;
    if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v)
        return;
    p_glGenQueries(4, s_pf_scene_q);
    p_glGenQueries(4, s_pf_present_q);
    s_mq_ok = 0;
    if (p_glQueryCounter) {
        p_glGenQueries(4 * 2048, &s_mq_q[0][0]);
        std::memset(s_mq_n, 0, sizeof s_mq_n);
        std::memset(s_mq_over, 0, sizeof s_mq_over);
        s_mq_ok = 1;
    }
    s_mq_open = 0;
    std::memset(s_pf_issued, 0, sizeof s_pf_issued);
    std::memset(s_pf_present_issued, 0, sizeof s_pf_present_issued);
    s_pf_present_open = 0;
    s_pf_enter = 0;
    s_pf_pwall_ms = 0;
    s_pf_freq = host_sdl_performance_frequency();
    if (s_pf_freq == 0)
        s_pf_freq = 1;
    s_pf_b = 0;
    s_pf_count = 0;
    s_pf_ring_seq = 0;
    s_pf_last_ns = 0;
    s_pf_on = 1;
    p_glBeginQuery(GL_TIME_ELAPSED, s_pf_scene_q[0]);
    s_pf_scene_open = 1;
}

// textured: 1 a textured triangle (counted also by the marking), -1 any
// primitive drawn on the GPU.
void gl_perf_count_prim(int textured)
{
    if (textured > 0) {
        ++s_scene_prims_tex;
        return;
    }
    ++s_scene_prims;
    ++s_frame_prims;
}

void gl_perf_count_batch() { ++s_frame_batches; }

int gl_perf_sampling() { return s_pf_on; }

// Start of every present, drawn or skipped: the frame's backdrop stretch
// record and debug-gate counts are published on the thread that made them
// (the render thread makes none); the next frame's PGXP depth starts
// afresh, on the thread that draws it.
void gl_perf_present_marks(void)
{
    pgxp_depth_mark_clear(4);
    if (!rth_replaying()) {
        wide_bd_frame_snapshot();
        psx_ws_dbg_gate_frame_snapshot();
    }
}

// A probed present: the scene's GPU time ends where the present's begins.
void gl_perf_present_enter(void)
{
    gl_perf_present_marks();
    if (!s_pf_on)
        return;
    s_pf_enter = host_sdl_performance_counter();
    if (s_pf_scene_open) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_pf_scene_open = 0;
        s_pf_issued[s_pf_b] = 1;
    }
    if (!s_pf_present_open) {
        p_glBeginQuery(GL_TIME_ELAPSED, s_pf_present_q[s_pf_b]);
        s_pf_present_open = 1;
    }
}

// End of every present that entered: its wall and GPU time go into the
// frame's record, which closes.
void gl_perf_present_exit(int wide)
{
    if (s_pf_on && s_pf_present_open) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_pf_present_open = 0;
        s_pf_present_issued[s_pf_b] = 1;
        const uint64_t now = host_sdl_performance_counter();
        s_pf_pwall_ms = s_pf_enter && now >= s_pf_enter ? (double)(now - s_pf_enter) * 1000.0 / (double)s_pf_freq : 0.0;
    }
    s_pf_enter = 0;
    uint64_t cyc = 0;
    uint32_t frame = 0;
    gl_perf_frame_end(wide, rth_present_stamp(&cyc, &frame) ? frame : s_frame_count);
}

void gl_perf_mirror_begin(void)
{
    if (!s_pf_on || !s_mq_ok || s_mq_open)
        return;
    const int b = s_pf_b;
    if (s_mq_n[b] >= 1024) {
        ++s_mq_over[b];
        return;
    }
    p_glQueryCounter(s_mq_q[b][2 * s_mq_n[b]], GL_TIMESTAMP);
    s_mq_open = 1;
}

void gl_perf_mirror_end(void)
{
    if (!s_mq_open)
        return;
    const int b = s_pf_b;
    p_glQueryCounter(s_mq_q[b][2 * s_mq_n[b] + 1], GL_TIMESTAMP);
    ++s_mq_n[b];
    s_mq_open = 0;
}

extern "C" {

void gl_perf_frame_end(int wide, uint64_t guest_frame)
{
    GlWideFrameCost cost{};
    wide_take_frame_cost(&cost);
    const double flush_ms = gl_batch_take_flush_ms();
    if (!s_pf_on) {
        s_frame_prims = s_frame_batches = 0;
        return;
    }
    const uint64_t now = host_sdl_performance_counter();
    if (s_pf_present_open) {
        // Closed without its exit: no present time for this frame.
        p_glEndQuery(GL_TIME_ELAPSED);
        s_pf_present_open = 0;
        s_pf_present_issued[s_pf_b] = 0;
    } else if (s_pf_scene_open) {
        // Closed without a present: the scene ran up to here.
        p_glEndQuery(GL_TIME_ELAPSED);
        s_pf_issued[s_pf_b] = 1;
        s_pf_present_issued[s_pf_b] = 0;
    }
    s_pf_scene_open = 0;
    const int oldest = (s_pf_b + 1) & 3;
    double scene_ms = 0, present_ms = 0;
    if (s_pf_issued[oldest]) {
        GLuint64 ns = 0;
        p_glGetQueryObjectui64v(s_pf_scene_q[oldest], GL_QUERY_RESULT, &ns);
        scene_ms = (double)ns / 1e6;
    }
    if (s_pf_present_issued[oldest]) {
        GLuint64 ns = 0;
        p_glGetQueryObjectui64v(s_pf_present_q[oldest], GL_QUERY_RESULT, &ns);
        present_ms = (double)ns / 1e6;
    }
    // The mirror pairs of the slot's frame; the slot starts afresh.
    GLuint64 mirror_ns = 0;
    const int mirror_passes = s_mq_n[oldest] + s_mq_over[oldest];
    for (int i = 0; i < s_mq_n[oldest]; ++i) {
        GLuint64 t0 = 0, t1 = 0;
        p_glGetQueryObjectui64v(s_mq_q[oldest][2 * i], GL_QUERY_RESULT, &t0);
        p_glGetQueryObjectui64v(s_mq_q[oldest][2 * i + 1], GL_QUERY_RESULT, &t1);
        if (t0 < t1)
            mirror_ns += t1 - t0;
    }
    s_mq_n[oldest] = s_mq_over[oldest] = 0;
    GlPerfSample& r = s_pf_ring[s_pf_ring_seq & 255];
    std::memset(&r, 0, sizeof r);
    r.total_ms = s_pf_last_ns ? (double)(now - s_pf_last_ns) * 1000.0 / (double)s_pf_freq : 0.0;
    r.present_wall_ms = s_pf_pwall_ms;
    r.scene_gpu_ms = scene_ms;
    r.present_gpu_ms = present_ms;
    r.mirror_gpu_ms = (double)mirror_ns / 1e6;
    r.mirror_passes = (double)mirror_passes;
    r.prims = (double)s_frame_prims;
    r.batches = (double)s_frame_batches;
    r.cw_flush_ms = flush_ms;
    r.cw_wide_ms = cost.wide_ms;
    r.wide_sets = (double)cost.sets;
    r.fbo_creates = (double)cost.creates;
    r.wide = wide;
    r.frame = s_pf_count++;
    r.guest_frame = guest_frame;
    ++s_pf_ring_seq;
    s_pf_last_ns = now;
    s_frame_prims = s_frame_batches = 0;
    s_pf_pwall_ms = 0;
    s_pf_b = oldest;
    p_glBeginQuery(GL_TIME_ELAPSED, s_pf_scene_q[s_pf_b]);
    s_pf_scene_open = 1;
}

int gl_renderer_perf_aggregate(int wide_filter, double out[18])
{
    for (int i = 0; i < 18; ++i)
        out[i] = 0;
    if (!s_pf_on)
        return 0;
    const uint64_t n = s_pf_ring_seq < 256 ? s_pf_ring_seq : 256;
    int used = 0;
    double sum[18] = {0};
    for (uint64_t i = s_pf_ring_seq - n; i < s_pf_ring_seq; ++i) {
        const GlPerfSample& r = s_pf_ring[i & 255];
        if (wide_filter >= 0 && r.wide != wide_filter)
            continue;
        ++used;
        sum[1] += r.total_ms;
        out[2] = r.total_ms > out[2] ? r.total_ms : out[2];
        const double emu = r.total_ms - r.present_wall_ms;
        sum[3] += emu > 0 ? emu : 0;
        sum[4] += r.present_wall_ms;
        sum[5] += r.scene_gpu_ms;
        out[6] = r.scene_gpu_ms > out[6] ? r.scene_gpu_ms : out[6];
        sum[7] += r.present_gpu_ms;
        out[8] = r.present_gpu_ms > out[8] ? r.present_gpu_ms : out[8];
        sum[9] += r.prims;
        sum[10] += r.mirror_gpu_ms;
        out[11] = r.mirror_gpu_ms > out[11] ? r.mirror_gpu_ms : out[11];
        sum[12] += r.mirror_passes;
        sum[13] += r.cw_flush_ms;
        sum[14] += r.cw_wide_ms;
        sum[15] += r.batches;
        sum[16] += r.wide_sets;
        sum[17] += r.fbo_creates;
    }
    out[0] = used;
    if (used)
        for (int i : {1, 3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17})
            out[i] = sum[i] / used;
    return used;
}

int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, uint32_t* age_frames)
{
    if (!s_pf_on || s_pf_ring_seq == 0)
        return 0;
    const GlPerfSample& r = s_pf_ring[(s_pf_ring_seq - 1) & 255];
    if (scene_ms)
        *scene_ms = r.scene_gpu_ms;
    if (present_ms)
        *present_ms = r.present_gpu_ms;
    if (age_frames) {
        const uint64_t d = r.guest_frame < s_frame_count ? s_frame_count - r.guest_frame : 0;
        *age_frames = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
    }
    return 1;
}

uint64_t gl_renderer_perf_prim_split(double* out_tex_frac)
{
    if (out_tex_frac)
        *out_tex_frac = s_scene_prims ? (double)s_scene_prims_tex / (double)s_scene_prims : 0.0;
    return s_scene_prims;
}

void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured)
{
    if (prims)
        *prims = s_scene_prims;
    if (textured)
        *textured = s_scene_prims_tex;
}

}  // extern "C"
