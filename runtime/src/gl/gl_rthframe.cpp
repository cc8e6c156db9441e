// Render-thread frame costs.
//
// A measured frame opens at the first record after a frame end and closes
// at the next frame-end record. Its CPU cost is the wall time between less
// the render thread's idle and swap time in that span. Its GPU cost comes
// from one time-elapsed query per frame, in a ring of 8 slots polled at
// each frame end without waiting; with 8 pending, frames are timed on the
// CPU alone until results come in. A frame during which the render thread
// gave the context away is dropped, and with it the pending GPU-timed ones
// (their queries spanned the other thread's work too).
//
// The GPU timer is not used when its entry points are missing, when
// PSX_DYNRES_GPU_TIMER starts with '0', or while the frame sampler keeps a
// time-elapsed query of its own open (only one can run).
#include "gl/gl_rthframe.h"

#include <cstdlib>

#include "gl/gl_dynres.h"
#include "gl/gl_internal.h"
#include "gpu/render_thread.h"
#include "host_sdl.h"

namespace {

constexpr unsigned kSlots = 8;

int s_rthf_want;     // main thread writes, atomic
int s_rthf_marked_on;  // main thread
int s_rthf_qok = -1;  // render thread; -1 undecided
GLuint s_rthf_q[kSlots][4];
int s_rthf_nseg[kSlots];
uint64_t s_rthf_slot_cpu[kSlots];
unsigned s_rthf_head, s_rthf_tail;
int s_rthf_open, s_rthf_taint, s_rthf_has_q;
uint64_t s_rthf_t0, s_rthf_idle0, s_rthf_swap0;
uint64_t s_rthf_swap_ns;
// Published, in GlRthCosts order; added atomically.
uint64_t s_rthf_frames, s_rthf_cost_ns, s_rthf_cpu_ns, s_rthf_gpu_ns, s_rthf_gpu_frames, s_rthf_dropped;

uint64_t host_now_ns_rthf()
{
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t c = host_sdl_performance_counter();
    return f ? (uint64_t)((unsigned __int128)c * 1000000000u / f) : 0;
}

void add(uint64_t* v, uint64_t d) { __atomic_add_fetch(v, d, __ATOMIC_RELAXED); }

void rthf_publish(uint64_t cpu, uint64_t gpu, int has_gpu)
{
    add(&s_rthf_cpu_ns, cpu);
    if (has_gpu) {
        add(&s_rthf_gpu_ns, gpu);
        add(&s_rthf_gpu_frames, 1);
    }
    add(&s_rthf_cost_ns, has_gpu && gpu > cpu ? gpu : cpu);
    add(&s_rthf_frames, 1);
}

void decide_queries()
{
    if (s_rthf_qok >= 0)
        return;
    const char* v = std::getenv("PSX_DYNRES_GPU_TIMER");
    const bool refused = v && v[0] == '0';
    s_rthf_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v && !refused ? 1 : 0;
    if (s_rthf_qok)
        p_glGenQueries((GLsizei)(kSlots * 4), &s_rthf_q[0][0]);
}

void rthf_poll()
{
    while (s_rthf_tail != s_rthf_head) {
        const unsigned slot = s_rthf_tail % kSlots;
        const int n = s_rthf_nseg[slot];
        GLuint64 avail = 0;
        p_glGetQueryObjectui64v(s_rthf_q[slot][n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
        if (!avail)
            return;
        uint64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            GLuint64 ns = 0;
            p_glGetQueryObjectui64v(s_rthf_q[slot][i], GL_QUERY_RESULT, &ns);
            sum += ns;
        }
        rthf_publish(s_rthf_slot_cpu[slot], sum, 1);
        ++s_rthf_tail;
    }
}

void rthf_begin()
{
    decide_queries();
    s_rthf_open = 1;
    s_rthf_taint = 0;
    s_rthf_t0 = host_now_ns_rthf();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = s_rthf_swap_ns;
    s_rthf_has_q = s_rthf_qok > 0 && !gl_perf_sampling() && s_rthf_head - s_rthf_tail < kSlots;
    if (s_rthf_has_q) {
        const unsigned slot = s_rthf_head % kSlots;
        s_rthf_nseg[slot] = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot][0]);
    }
}

}  // namespace

int rthf_wanted() { return __atomic_load_n(&s_rthf_want, __ATOMIC_RELAXED); }


int rthf_mark_frame_end()
{
    // One more frame end after measurement went off closes the frame the
    // render thread may have opened before it saw the switch.
    const int want = rthf_wanted(), mark = want || s_rthf_marked_on;
    s_rthf_marked_on = want;
    return mark;
}

void rthf_before_record()
{
    if (!s_rthf_open && rthf_wanted() && s_ctx)
        rthf_begin();
}

void rthf_end()
{
    if (!s_rthf_open)
        return;
    s_rthf_open = 0;
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            p_glEndQuery(GL_TIME_ELAPSED);
            ++s_rthf_head;
        }
        s_rthf_tail = s_rthf_head;
        add(&s_rthf_dropped, 1);
        return;
    }
    const uint64_t wall = host_now_ns_rthf() - s_rthf_t0;
    const uint64_t away = (rt_render_idle_ns() - s_rthf_idle0) + (s_rthf_swap_ns - s_rthf_swap0);
    const uint64_t cpu = wall > away ? wall - away : 0;
    if (s_rthf_has_q) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_rthf_slot_cpu[s_rthf_head % kSlots] = cpu;
        ++s_rthf_head;
    } else {
        rthf_publish(cpu, 0, 0);
    }
    if (s_rthf_qok > 0)
        rthf_poll();
}

void rthf_taint()
{
    if (s_rthf_open)
        s_rthf_taint = 1;
}

void rthf_note_swap(uint64_t ns)
{
    if (rt_on_render_thread())
        s_rthf_swap_ns += ns;
}

void rthf_reset()
{
    // A frame the stop interrupted was tainted by the handover; its query
    // (if any) is still open on this context.
    if (s_rthf_open && s_rthf_has_q && s_ctx)
        p_glEndQuery(GL_TIME_ELAPSED);
    s_rthf_open = 0;
    s_rthf_head = s_rthf_tail = 0;
    if (s_rthf_qok > 0 && s_ctx)
        p_glDeleteQueries((GLsizei)(kSlots * 4), &s_rthf_q[0][0]);
    s_rthf_qok = -1;
}

extern "C" {

void gl_renderer_render_thread_measure(int on) { (void)__atomic_exchange_n(&s_rthf_want, on ? 1 : 0, __ATOMIC_RELAXED); }

void gl_renderer_render_thread_costs(GlRthCosts* out)
{
    if (!out)
        return;
    out->frames = __atomic_load_n(&s_rthf_frames, __ATOMIC_RELAXED);
    out->cost_ns = __atomic_load_n(&s_rthf_cost_ns, __ATOMIC_RELAXED);
    out->cpu_ns = __atomic_load_n(&s_rthf_cpu_ns, __ATOMIC_RELAXED);
    out->gpu_ns = __atomic_load_n(&s_rthf_gpu_ns, __ATOMIC_RELAXED);
    out->gpu_frames = __atomic_load_n(&s_rthf_gpu_frames, __ATOMIC_RELAXED);
    out->dropped = __atomic_load_n(&s_rthf_dropped, __ATOMIC_RELAXED);
}

}  // extern "C"
