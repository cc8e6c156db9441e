// The OpenGL renderer's side of the present thread (gpu/present_thread).
//
// Asked for before the render thread starts and started by it, the present
// thread gets a second context sharing objects with the main one. While it
// runs, framebuffer 0 on the drawing thread stands for the current slot: a
// colour texture (RGB8 when the window has no alpha bits) with a
// depth-stencil renderbuffer at the drawable size, made again whenever that
// size changes (its generation then tells the present side to re-attach).
// The swap puts a fence behind the frame and submits the slot; the present
// thread waits for that fence on the GPU, copies the slot to the window (a
// 1:1 nearest blit at equal size, else scaled over black) and swaps, and
// hands back a fence the drawing thread waits for before it draws into
// that slot again. Only fences order the two contexts.
#include "gl/gl_pthread.h"

#include <cstdio>
#include <cstring>

#include "gl/gl_internal.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_latency.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"
#include "psx_host_time.h"

namespace {

// Moves the window swap onto a thread of its own, with finished frames passing between two GL
// contexts in a small set of slot textures. pt_begin makes the shared context and hands three
// callbacks to the present thread; from then on pt_target_fbo supplies the framebuffer to draw
// into, pt_swap_submit queues it and pt_cb_present shows it. Size, texture and deadline sit in
// per-slot arrays that the drawing side fills before queuing and the present side reads
// afterwards. gl_renderer_set_present_thread has to come before pt_begin, and pt_end takes
// everything down again.
constexpr int kSlots = 4;

int s_pt_want;
int s_pt_slots = 3;
int s_pt_on;
HostSdlGlContext* s_pt_ctx;
GLenum s_pt_format = GL_RGBA8;
// Drawing side (the main context).
GLuint s_pts_fbo[kSlots], s_pts_tex[kSlots], s_pts_rb[kSlots];
int s_pts_w[kSlots], s_pts_h[kSlots];
unsigned s_pts_gen[kSlots];
// Present side (the present context): framebuffers are not shared.
GLuint s_ptp_fbo[kSlots];
unsigned s_ptp_gen[kSlots];
int s_pt_interval_gen;
// Differs from the starting generation of 0, so the first present applies the swap interval.
int s_ptp_interval_gen = -1;
uint64_t s_vb_period_ns, s_vb_native_phase_ns, s_vb_native_seq;
// Per slot: the deadline of the console frame in it (0 none) and whether
// its actual present time is to be sampled. Written by the drawing thread
// before the slot is queued, taken by the present thread once it has it.
uint64_t s_pts_deadline[kSlots];
uint32_t s_pts_sample[kSlots];
// The deadline the next submitted slot carries (drawing thread).
uint64_t s_pt_next_deadline;
// The last sampled present: its deadline and when its swap returned.
uint64_t s_ptp_sample_deadline, s_ptp_sample_shown;

// Raises each side to at least 1, so a window that reports no size still gives a valid texture and
// blit.
void drawable(int* w, int* h)
{
    *w = *h = 0;
    psx_sdl_gl_get_drawable_size(s_win, w, h);
    if (*w < 1)
        *w = 1;
    if (*h < 1)
        *h = 1;
}

// Deletes the drawing side's objects and needs the main context current. The generations are left
// to go on rising.
void free_slots()
{
    for (int i = 0; i < kSlots; ++i) {
        if (s_pts_fbo[i])
            p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
        if (s_pts_rb[i])
            p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
        if (s_pts_tex[i])
            p_glDeleteTextures(1, &s_pts_tex[i]);
        s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
    }
}

// Answers 8 whenever the size cannot be queried, which makes pt_begin keep a format with alpha. It
// leaves framebuffer 0 bound.
int window_alpha_bits()
{
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    // Errors left by earlier calls are drained first; otherwise the check after the query would
    // take one of them for a failed query.
    while (p_glGetError() != GL_NO_ERROR) {
    }
    if (!p_glGetFramebufferAttachmentParameteriv)
        return 8;
    GLint a = 8;
    p_glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, s_gl_es ? GL_BACK : GL_BACK_LEFT,
                                            GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &a);
    if (p_glGetError() != GL_NO_ERROR)
        return 8;
    return a;
}

void vblank_note_present(int native)
{
    uint64_t last = 0, period = 0;
    if (!psx_host_vblank(&last, &period) || !period)
        return;
    const uint64_t now = rt_now_ns();
    // A VBlank time ahead of now is moved back by whole periods, rounded up, so that the unsigned
    // subtraction below cannot wrap. With a period of 16 and last 20 ahead of now, it goes back 32
    // and the phase becomes 12.
    if (last > now)
        last -= ((last - now + period - 1) / period) * period;
    __atomic_exchange_n(&s_vb_period_ns, period, __ATOMIC_RELAXED);
    if (native) {
        __atomic_exchange_n(&s_vb_native_phase_ns, (now - last) % period, __ATOMIC_RELAXED);
        __atomic_add_fetch(&s_vb_native_seq, 1, __ATOMIC_RELAXED);
    }
}

// ---- On the present thread ---------------------------------------------

int pt_cb_ctx(void*, int current)
{
    if (current) {
        if (psx_sdl_gl_make_current(s_win, s_pt_ctx) != 0)
            return 0;
        // Forces the interval to be set again, since it was last applied before this context was
        // made current.
        s_ptp_interval_gen = -1;
        return 1;
    }
    // These framebuffers belong to the present context alone, so they have to be deleted while it
    // is still current, before it is released below.
    for (int i = 0; i < kSlots; ++i) {
        if (s_ptp_fbo[i])
            p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    p_glFinish();
    (void)psx_sdl_gl_make_current(s_win, nullptr);
    return 1;
}

void* pt_cb_present(void*, int slot, void* ready)
{
    // Acquire pairs with the release in pt_interval_changed, so an s_swap_interval stored before
    // that call is seen here.
    const int gen = __atomic_load_n(&s_pt_interval_gen, __ATOMIC_ACQUIRE);
    const int in_range = slot >= 0 && slot < kSlots;
    // Taking the flag also clears it, so one queued frame is sampled once. The acquire half makes
    // the deadline stored before the flag visible.
    const int native = in_range ? (int)__atomic_exchange_n(&s_pts_sample[slot], 0u, __ATOMIC_ACQ_REL) : 0;
    if (gen != s_ptp_interval_gen) {
        s_ptp_interval_gen = gen;
        const GlPresentHooks& hk = gl_present_hooks();
        // A VSync switched off through the hook overrides the configured interval with 0.
        const int iv = hk.vsync_disabled && hk.vsync_disabled() ? 0 : __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED);
        if (psx_sdl_gl_set_swap_interval(iv) != 0 && iv < 0)
            (void)psx_sdl_gl_set_swap_interval(1);
    }
    // The wait is placed in the GPU's command stream and does not block this thread. It comes
    // ahead of the range check so that the fence is used up and deleted even for a slot that is
    // then refused.
    if (ready) {
        p_glWaitSync(static_cast<GLsync>(ready), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(static_cast<GLsync>(ready));
    }
    if (!in_range)
        return nullptr;
    // The slot's size and texture were published before its fence, under
    // the present thread's lock.
    const unsigned sgen = s_pts_gen[slot];
    const GLuint tex = s_pts_tex[slot];
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    if (!tex)
        return nullptr;
    // A generation is compared because GL may give a new texture the name of a deleted one, so an
    // equal name would not prove that the attachment is current.
    if (!s_ptp_fbo[slot] || s_ptp_gen[slot] != sgen) {
        if (!s_ptp_fbo[slot])
            p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        s_ptp_gen[slot] = sgen;
    }
    int ww, wh;
    drawable(&ww, &wh);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test would clip both the clear and the blit into the window.
    p_glDisable(GL_SCISSOR_TEST);
    // The sizes differ when the window was resized after the slot was drawn; a 1280x720 slot is
    // then stretched over a 1920x1080 window until a frame of the new size arrives.
    if (sw == ww && sh == wh) {
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        p_glViewport(0, 0, ww, wh);
        p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the blit but ahead of the swap: it signals once the slot's texture has been
    // read, so the drawing side need not wait for the swap as well.
    void* done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    if (native) {
        // The time is stored before the deadline, whose release pairs with the acquire in
        // pt_last_sampled_present. A reader who sees a deadline therefore sees a time at least as
        // new.
        __atomic_store_n(&s_ptp_sample_shown, rt_now_ns(), __ATOMIC_RELAXED);
        __atomic_store_n(&s_ptp_sample_deadline, __atomic_load_n(&s_pts_deadline[slot], __ATOMIC_RELAXED),
                         __ATOMIC_RELEASE);
    }
    vblank_note_present(native);
    return done;
}

void pt_cb_dispose(void*, void* token)
{
    if (token)
        p_glDeleteSync(static_cast<GLsync>(token));
}

}  // namespace

int pt_on() { return s_pt_on; }

// Returns the current slot's framebuffer, building it first when it is missing or the drawable
// size has changed. The answer is 0, the window itself, while the thread is off or no valid slot
// is current.
GLuint pt_target_fbo()
{
    const int slot = s_pt_on ? pt_current() : -1;
    if (slot < 0 || slot >= kSlots)
        return 0;
    int w, h;
    drawable(&w, &h);
    if (!s_pts_fbo[slot] || s_pts_w[slot] != w || s_pts_h[slot] != h) {
        // The texture and renderbuffer bindings are put back after the rebuild, but the
        // framebuffer binding is not: the new slot stays bound.
        GLint tex_was = 0, rb_was = 0;
        p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex_was);
        p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb_was);
        if (s_pts_fbo[slot])
            p_glDeleteFramebuffers(1, &s_pts_fbo[slot]);
        if (s_pts_rb[slot])
            p_glDeleteRenderbuffers(1, &s_pts_rb[slot]);
        if (s_pts_tex[slot])
            p_glDeleteTextures(1, &s_pts_tex[slot]);
        p_glGenTextures(1, &s_pts_tex[slot]);
        p_glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // OpenGL ES wants the pixel format to match the internal one, so RGB8 storage is paired
        // with GL_RGB even though no pixels are uploaded.
        const GLenum fmt = s_pt_format == GL_RGB8 ? GL_RGB : GL_RGBA;
        p_glTexImage2D(GL_TEXTURE_2D, 0, (GLint)s_pt_format, w, h, 0, fmt, GL_UNSIGNED_BYTE, nullptr);
        p_glGenRenderbuffers(1, &s_pts_rb[slot]);
        p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        p_glGenFramebuffers(1, &s_pts_fbo[slot]);
        p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
        if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            std::printf("tarnwheel: present thread: slot FBO incomplete\n");
            std::fflush(stdout);
        }
        p_glBindTexture(GL_TEXTURE_2D, (GLuint)tex_was);
        p_glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)rb_was);
        s_pts_w[slot] = w;
        s_pts_h[slot] = h;
        // The first build makes this at least 1, while the present side starts from 0, so a new
        // slot is attached there before it is shown.
        ++s_pts_gen[slot];
    }
    return s_pts_fbo[slot];
}

// Returns 1 once the thread runs. On 0 nothing is left half set up: s_pt_on stays clear, the main
// context is current and swaps go on as before.
int pt_begin()
{
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx)
        return 0;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        std::printf("tarnwheel: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return 0;
    }
    s_pt_format = window_alpha_bits() <= 0 ? GL_RGB8 : GL_RGBA8;
    // A context can be current on one thread only and the present thread takes this one, so the
    // main context is bound again on each path below, whether it succeeds or fails.
    s_pt_ctx = host_sdl_gl_create_shared_context(s_win);
    if (!s_pt_ctx) {
        std::printf("tarnwheel: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    host_sdl_last_error());
        std::fflush(stdout);
        (void)psx_sdl_gl_make_current(s_win, s_ctx);
        return 0;
    }
    (void)psx_sdl_gl_make_current(s_win, nullptr);
    (void)psx_sdl_gl_make_current(s_win, s_ctx);
    // The names are cleared without deleting anything, because pt_end has already freed those of
    // an earlier run.
    std::memset(s_pts_fbo, 0, sizeof s_pts_fbo);
    std::memset(s_pts_tex, 0, sizeof s_pts_tex);
    std::memset(s_pts_rb, 0, sizeof s_pts_rb);
    std::memset(s_pts_w, 0, sizeof s_pts_w);
    std::memset(s_pts_h, 0, sizeof s_pts_h);
    std::memset(s_ptp_fbo, 0, sizeof s_ptp_fbo);
    std::memset(s_ptp_gen, 0, sizeof s_ptp_gen);
    PtConfig cfg{};
    cfg.slots = s_pt_slots;
    cfg.ctx = pt_cb_ctx;
    cfg.present = pt_cb_present;
    cfg.dispose = pt_cb_dispose;
    if (!pt_start(&cfg)) {
        std::printf("tarnwheel: present thread: start failed; swaps stay on the render thread\n");
        std::fflush(stdout);
        host_sdl_gl_delete_context(s_pt_ctx);
        s_pt_ctx = nullptr;
        (void)psx_sdl_gl_make_current(s_win, s_ctx);
        return 0;
    }
    // Set only after the start has succeeded, since pt_target_fbo hands out slots as soon as it
    // sees this.
    s_pt_on = 1;
    std::printf("tarnwheel: present thread on (%d slots)\n", s_pt_slots);
    std::fflush(stdout);
    return 1;
}

void pt_end()
{
    if (!s_pt_on)
        return;
    p_glFlush();
    // The thread has to be gone before the slot textures it reads and the context it uses are
    // deleted.
    pt_stop();
    s_pt_on = 0;
    free_slots();
    host_sdl_gl_delete_context(s_pt_ctx);
    s_pt_ctx = nullptr;
    (void)psx_sdl_gl_make_current(s_win, s_ctx);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

// Holds for one submit: pt_swap_submit moves the value into the slot and clears it.
void pt_note_deadline(uint64_t deadline_ns) { s_pt_next_deadline = deadline_ns; }

uint64_t pt_slot_deadline(int slot)
{
    return slot >= 0 && slot < kSlots ? __atomic_load_n(&s_pts_deadline[slot], __ATOMIC_RELAXED) : 0;
}

// Looks at the flag without clearing it; only the present callback takes it.
int pt_slot_sample(int slot)
{
    return slot >= 0 && slot < kSlots ? (int)__atomic_load_n(&s_pts_sample[slot], __ATOMIC_ACQUIRE) : 0;
}

// Returns 0 until a frame with a deadline has been shown. Either pointer may be null.
int pt_last_sampled_present(uint64_t* deadline_ns, uint64_t* shown_ns)
{
    const uint64_t d = __atomic_load_n(&s_ptp_sample_deadline, __ATOMIC_ACQUIRE);
    if (deadline_ns)
        *deadline_ns = d;
    if (shown_ns)
        *shown_ns = __atomic_load_n(&s_ptp_sample_shown, __ATOMIC_RELAXED);
    return d != 0;
}

// Makes sure the slot exists at the current size, tags it with the pending deadline, fences and
// queues it, then moves the drawing state over to the slot that becomes current.
void pt_swap_submit(uint64_t at_ns, uint64_t expire_ns)
{
    (void)pt_target_fbo();
    // The slot being queued says whether it holds a console frame with a
    // deadline; a display-rate picture, or one without, is not sampled.
    const int cur = pt_current();
    if (cur >= 0 && cur < kSlots) {
        // The deadline goes in before the flag, whose release store publishes both to the present
        // thread.
        __atomic_store_n(&s_pts_deadline[cur], s_pt_next_deadline, __ATOMIC_RELAXED);
        __atomic_store_n(&s_pts_sample[cur], s_pt_next_deadline ? 1u : 0u, __ATOMIC_RELEASE);
    }
    s_pt_next_deadline = 0;
    GLsync ready = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without the flush the fence could stay in this context's command buffer, and the present
    // context might wait for it without end.
    p_glFlush();
    void* next_done = nullptr;
    uint64_t wait_ns = 0;
    (void)pt_submit_at(ready, &next_done, &wait_ns, at_ns, expire_ns);
    // The next slot may still be being copied to the window. Its fence holds back later drawing on
    // the GPU; a null one means there is nothing to wait for.
    if (next_done) {
        p_glWaitSync(static_cast<GLsync>(next_done), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(static_cast<GLsync>(next_done));
    }
    GLint draw = 0, read = 0;
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // A binding that still names a slot would let the next frame draw into the one just queued.
    // Binding 0 through the non-raw call leads to the new current slot; draw and read are checked
    // apart because they can differ.
    for (int i = 0; i < kSlots; ++i) {
        if (s_pts_fbo[i] && (GLuint)draw == s_pts_fbo[i])
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (s_pts_fbo[i] && (GLuint)read == s_pts_fbo[i])
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
}

void pt_interval_changed() { __atomic_add_fetch(&s_pt_interval_gen, 1, __ATOMIC_RELEASE); }

extern "C" {

int gl_renderer_set_present_thread(int on, int slots)
{
    s_pt_want = on ? 1 : 0;
    // Kept between 2 and kSlots, the length of the per-slot arrays: 0 becomes 2 and 9 becomes 4.
    // The count is read in pt_begin, so a running thread keeps the one it started with.
    s_pt_slots = slots < 2 ? 2 : slots > 4 ? 4 : slots;
    return s_pt_slots;
}

int gl_renderer_present_thread_active(void) { return s_pt_on; }

// Returns 0 until a present has found a VBlank period. A changed seq tells the caller that a new
// console frame was measured; the three values are loaded separately and may come from
// neighbouring presents.
int gl_renderer_native_present_phase(uint64_t* phase_ns, uint64_t* period_ns, uint64_t* seq)
{
    const uint64_t period = __atomic_load_n(&s_vb_period_ns, __ATOMIC_RELAXED);
    if (!period)
        return 0;
    if (phase_ns)
        *phase_ns = __atomic_load_n(&s_vb_native_phase_ns, __ATOMIC_RELAXED);
    if (period_ns)
        *period_ns = period;
    if (seq)
        *seq = __atomic_load_n(&s_vb_native_seq, __ATOMIC_RELAXED);
    return 1;
}

int gl_renderer_present_thread_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    PtStats st{};
    pt_get_stats(&st);
    uint64_t armed = 0, submitted = 0;
    presentation_display_counts(&armed, &submitted);
    // The average divides total swap time by presents, with a guard for none: 500000000 ns over
    // 250 presents prints 2.000.
    int n = std::snprintf(out, (size_t)cap,
                          "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                          "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                          "\"queued_high\":%d,\"timed_skipped\":%llu,\"native_hold_us\":%u,"
                          "\"display_rate_armed\":%llu,\"display_rate_submitted\":%llu",
                          s_pt_on, s_pt_slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
                          (unsigned long long)st.waits, st.wait_ns / 1e6,
                          st.presents ? st.present_ns / 1e6 / (double)st.presents : 0.0, st.present_max_ns / 1e6,
                          st.queued_high, (unsigned long long)st.skipped, native_hold_us(), (unsigned long long)armed,
                          (unsigned long long)submitted);
    // snprintf returns the length it wanted, so n at or past cap means the text was cut. Both
    // additions are then skipped and the result is limited to cap - 1.
    if (n >= 0 && n < cap)
        n += presentation_drop_json(out + n, (size_t)(cap - n));
    if (n >= 0 && n + 1 < cap)
        n += std::snprintf(out + n, (size_t)(cap - n), "}");
    return n < cap ? n : cap - 1;
}

}  // extern "C"
