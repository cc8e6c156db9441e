// Display-rate presentation tick.
//
// The present path arms one presentation after showing a console frame,
// with the frame's display-rate timing (the window from its midpoint to
// the next console frame's due time, and the picture interval), moved
// later by however late the frame itself was shown. The render thread's
// tick then walks the refresh grid of that window (gpu/present_slots):
// for each slot it asks the prepare callback for a picture, draws the
// presentation output into the window like a presented frame and queues
// the swap on the present thread for the slot's time. Anything late,
// stale or obstructed is dropped and counted, never waited for: a slot
// whose remaining time is shorter than the prepare cost estimate (at
// least 1 ms) is skipped and the estimate lowered by an eighth; a real
// prepare moves it an eighth towards the measured cost; a full present
// thread asks for another tick 250 us later. The epoch moves whenever the
// conditions change (rate, wide switch, timing), and timing of an older
// epoch is dropped.
//
// The decisions are display_tick_step over a DisplayTickWorld, which the
// real tick fills from the renderer's state.
#include "gl/gl_display_rate.h"

#include <atomic>
#include <cstdio>

#include "gl/gl_internal.h"
#include "gl/gl_pgpu.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/present_slots.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"
#include "vk/vk_sampler_thread.h"

namespace {

DisplaySample s_display_sample;
PsxPresentationPrepareFn s_display_prepare;
// The same callback as the Vulkan presenter sees it.
PsxPresentationPrepareFn s_vk_display_prepare;
uint64_t s_display_prepare_ns;
int s_display_rate_requested, s_pgpu_native_display_rate, s_pgpu_wide_display_rate, s_display_rate_target_fps;
std::atomic<uint64_t> s_display_rate_epoch{1};
GeometryTiming s_timing;  // the host frame's, for the next console frame
// The replayed present's, on the render thread (zero when none).
GeometryTiming s_replay_timing;
DisplayDrops s_drops;
uint64_t s_display_rate_armed;

void cancel(DisplaySample* s)
{
    s->timing.native_ns = 0;
    s->version = 0;
}

void bump(uint64_t* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED); }

// The real world of the tick.
uint64_t world_now(void*) { return rt_now_ns(); }

int world_draw(void*)
{
    const DisplaySample& s = s_display_sample;
    GLuint fbo = 0, tex = 0;
    int scale = 0;
    if (!pgpu_output(&fbo, &tex, &scale))
        return 0;
    const int ww = s.drawable_w, wh = s.drawable_h;
    int lx, ly, lw, lh;
    if (s.force_4_3)
        letterbox_rect_aspect(ww, wh, 4, 3, &lx, &ly, &lw, &lh);
    else
        letterbox_rect(ww, wh, &lx, &ly, &lw, &lh);
    const int covers = lx <= 0 && ly <= 0 && lw >= ww && lh >= wh;
    window_begin(ww, wh, !covers);
    present_bezel(ww, wh, lx, ly, lw, lh);
    present_target_quad(tex, 1024, 512, s.crop[0], s.crop[1], s.crop[2], s.crop[3], s.linear, lx, ly, lw, lh, 1, 1,
                        scale, s_accurate_blend);
    const GlPresentHooks& hk = gl_present_hooks();
    if (hk.hud_draw)
        hk.hud_draw(ww, wh);
    if (hk.overlay_draw)
        hk.overlay_draw(ww, wh);
    return 1;
}

void world_submit(void*, const PsxPresentationSlot* slot)
{
    const DisplaySample& s = s_display_sample;
    GLuint fbo = 0;
    int scale = 0;
    if (pgpu_output(&fbo, nullptr, &scale))
        seq_grab(fbo, s.crop[0], s.crop[1], s.crop[2], s.crop[3], scale, 1);
    gl_present_swap_at(slot->target_ns, slot->expires_ns);
}

void world_flush(void*) { p_glFlush(); }

int world_still_valid(void*, uint64_t epoch)
{
    const GlPresentHooks& hk = gl_present_hooks();
    return !(hk.ui_capture && hk.ui_capture()) && s_display_rate_epoch.load() == epoch;
}

}  // namespace

uint64_t display_tick_step(DisplaySample* s, uint64_t now, const DisplayTickWorld& w, PsxPresentationPrepareFn prepare,
                           void* prepare_user, uint64_t* prepare_ns, DisplayDrops* d)
{
    if (s->timing.native_ns == 0)
        return 0;
    if (!w.present_thread || w.ui_capture || now >= s->slot.expires_ns || s->timing.epoch != w.epoch) {
        if (now >= s->slot.expires_ns)
            bump(s->version ? &d->expired_built : &d->expired_unbuilt);
        else
            bump(&d->cancel_epoch);
        cancel(s);
        return 0;
    }
    if (s->version == 0) {
        const uint64_t budget = *prepare_ns > 1000000 ? *prepare_ns : 1000000;
        if (now >= s->slot.expires_ns || s->slot.expires_ns - now < budget) {
            bump(&d->budget);
            *prepare_ns = (*prepare_ns * 7) >> 3;
            cancel(s);
            return 0;
        }
        const uint64_t t0 = w.now(w.ctx);
        s->version = prepare ? prepare(prepare_user, s->slot.alpha) : 0;
        if (s->version && w.flush)
            w.flush(w.ctx);
        const uint64_t t1 = w.now(w.ctx);
        *prepare_ns = (7 * *prepare_ns + (t1 > t0 ? t1 - t0 : 0)) >> 3;
        if (s->version == 0) {
            bump(&d->cancel_prepare);
            cancel(s);
            return 0;
        }
        now = t1;
    }
    if (!w.room) {
        bump(&d->wait_room);
        return now + 250000;
    }
    if (!w.output_version || s->version != w.output_version) {
        bump(&d->wait_gpu);
        cancel(s);
        return 0;
    }
    if (w.drawable_w <= 0 || w.drawable_h <= 0 || w.drawable_w != s->drawable_w || w.drawable_h != s->drawable_h ||
        w.output_scale != w.current_scale) {
        bump(&d->cancel_size);
        cancel(s);
        return 0;
    }
    if (!w.draw || !w.draw(w.ctx)) {
        bump(&d->wait_gpu);
        cancel(s);
        return 0;
    }
    // The world may have moved while drawing: looked at again.
    const uint64_t after = w.now(w.ctx);
    if (after >= s->slot.expires_ns || (w.still_valid && !w.still_valid(w.ctx, s->timing.epoch))) {
        if (after >= s->slot.expires_ns)
            bump(&d->late_expired);
        cancel(s);
        return 0;
    }
    if (w.submit)
        w.submit(w.ctx, &s->slot);
    bump(&d->submitted);
    s->version = 0;
    ++s->index;
    if (psx_presentation_grid_slot(s->timing.midpoint_ns, s->timing.native_ns, s->timing.interval_ns, s->index,
                                   &s->slot))
        return w.now(w.ctx);
    cancel(s);
    return 0;
}

int presentation_native_display_rate() { return s_display_prepare && s_pgpu_native_display_rate; }

int presentation_wide_display_rate() { return presentation_native_display_rate() && s_pgpu_wide_display_rate; }

int presentation_display_unobstructed()
{
    // In-between pictures are never post-processed: an active chain would
    // make every other picture look different.
    if (postfx_active())
        return 0;
    const GlPresentHooks& hk = gl_present_hooks();
    if (hk.ui_capture && hk.ui_capture())
        return 0;
    if (const RthOverlays* ov = rth_overlays()) {
        if (ov->needs_present)
            return 0;
        for (const uint32_t* px : ov->px)
            if (px)
                return 0;
        return 1;
    }
    return !(hk.osd_needs_present && hk.osd_needs_present());
}

void presentation_display_cancel() { cancel(&s_display_sample); }

void presentation_display_take_timing(uint64_t out[4])
{
    out[0] = s_timing.midpoint_ns, out[1] = s_timing.native_ns, out[2] = s_timing.interval_ns;
    out[3] = s_timing.epoch;
    s_timing = GeometryTiming{};
}

void presentation_display_replay_timing(const uint64_t* t)
{
    s_replay_timing = t ? GeometryTiming{t[0], t[1], t[2], t[3]} : GeometryTiming{};
}

void presentation_display_arm(int w, int h, int linear, int force_4_3, const int crop[2])
{
    // On the render thread only the record's timing is this frame's.
    GeometryTiming t = rt_on_render_thread() ? s_replay_timing : s_timing;
    // When the frame was aimed at its present hold, that is when it shows.
    const uint64_t aimed = native_shown_ns();
    const uint64_t shown = aimed ? aimed : rt_now_ns();
    if (t.native_ns > t.midpoint_ns && shown > t.midpoint_ns) {
        const uint64_t d = shown - t.midpoint_ns;
        if (d >= t.native_ns - t.midpoint_ns)
            return;
        t.midpoint_ns += d;
        t.native_ns += d;
    }
    PsxPresentationSlot slot{};
    if (!s_display_prepare || !pt_on() || !rt_on_render_thread() ||
        !psx_presentation_grid_slot(t.midpoint_ns, t.native_ns, t.interval_ns, 1, &slot))
        return;
    DisplaySample& s = s_display_sample;
    s.timing = t;
    s.slot = slot;
    s.index = 1;
    s.version = 0;
    s.linear = linear;
    s.force_4_3 = force_4_3;
    s.crop[0] = crop ? crop[0] : 0;
    s.crop[1] = crop ? crop[1] : 0;
    s.crop[2] = w;
    s.crop[3] = h;
    s.drawable_w = s.drawable_h = 0;
    psx_sdl_gl_get_drawable_size(s_win, &s.drawable_w, &s.drawable_h);
    bump(&s_display_rate_armed);
    rt_tick_at(rt_now_ns());
}

uint64_t presentation_display_tick(void*, uint64_t now)
{
    if (s_display_sample.timing.native_ns == 0)
        return 0;
    DisplayTickWorld w{};
    const GlPresentHooks& hk = gl_present_hooks();
    w.present_thread = pt_on();
    w.ui_capture = hk.ui_capture && hk.ui_capture();
    w.room = pt_optional_room();
    w.epoch = s_display_rate_epoch.load();
    psx_sdl_gl_get_drawable_size(s_win, &w.drawable_w, &w.drawable_h);
    int scale = 0;
    w.output_version = pgpu_output(nullptr, nullptr, &scale) ? psx_presentation_gpu_output_version() : 0;
    w.output_scale = scale;
    w.current_scale = s_out_scale;
    w.now = world_now;
    w.flush = world_flush;
    w.draw = world_draw;
    w.still_valid = world_still_valid;
    w.submit = world_submit;
    return display_tick_step(&s_display_sample, now, w, s_display_prepare, pgpu_provider_user(),
                             &s_display_prepare_ns, &s_drops);
}

extern "C" {

void psx_presentation_gpu_set_display_rate(PsxPresentationPrepareFn prepare)
{
    if (!prepare) {
        s_display_rate_target_fps = 0;
        psx_presentation_gpu_set_wide_display_rate(0);
    }
    if (gr_backend() == GR_BACKEND_VULKAN) {
        // The Vulkan sampler thread calls the callback under this lock.
        vkr::vk_ut_title_lock(1);
        s_vk_display_prepare = prepare;
        vkr::vk_ut_title_lock(0);
        return;
    }
    s_vk_display_prepare = prepare;
    gl_renderer_render_thread_sync("presentation_display_rate");
    presentation_display_cancel();
    s_display_prepare = prepare;
    s_display_prepare_ns = 0;
    s_display_rate_requested = prepare ? 1 : 0;
}

int psx_presentation_gpu_display_rate_requested(void) { return s_display_rate_requested; }

uint64_t psx_presentation_vk_prepare(double alpha)
{
    if (gr_backend() != GR_BACKEND_VULKAN || !s_vk_display_prepare)
        return 0;
    return s_vk_display_prepare(pgpu_provider_user(), alpha);
}

int psx_presentation_vk_available(void) { return gr_backend() == GR_BACKEND_VULKAN && s_vk_display_prepare; }

int psx_presentation_gpu_set_target_fps(int fps)
{
    if (fps < 0 || fps > 1000)
        return 0;
    if (fps != s_display_rate_target_fps) {
        s_display_rate_target_fps = fps;
        gl_renderer_invalidate_display_rate();
    }
    return 1;
}

int psx_presentation_gpu_target_fps(void) { return s_display_rate_target_fps; }

void psx_presentation_gpu_set_wide_display_rate(int enabled)
{
    const int v = enabled ? 1 : 0;
    if (v != s_pgpu_wide_display_rate) {
        s_pgpu_wide_display_rate = v;
        gl_renderer_invalidate_display_rate();
    }
}

int psx_presentation_gpu_wide_display_rate_requested(void)
{
    return s_pgpu_wide_display_rate && s_display_rate_requested;
}

void psx_presentation_gpu_set_native_display_rate(int enabled) { s_pgpu_native_display_rate = enabled ? 1 : 0; }

void gl_renderer_set_display_rate_timing(uint64_t midpoint_ns, uint64_t native_ns, uint64_t interval_ns)
{
    s_timing = GeometryTiming{midpoint_ns, native_ns, interval_ns, s_display_rate_epoch.load()};
}

void gl_renderer_invalidate_display_rate(void) { s_display_rate_epoch.fetch_add(1); }

uint64_t gl_renderer_display_rate_epoch(void) { return s_display_rate_epoch.load(); }

int presentation_drop_json(char* out, size_t cap)
{
    uint64_t room[3] = {0, 0, 0};
    pt_room_diag(room);
    const DisplayDrops& d = s_drops;
    return std::snprintf(
        out, cap,
        ",\"display_rate_drop\":{\"expired_built\":%llu,\"expired_unbuilt\":%llu,\"budget\":%llu,"
        "\"late_pending\":%llu,\"late_expired\":%llu,\"wait_pending\":%llu,\"wait_room\":%llu,\"wait_gpu\":%llu,"
        "\"cancel_epoch\":%llu,\"cancel_size\":%llu,\"cancel_prepare\":%llu,\"room_no_free\":%llu,"
        "\"room_presenting\":%llu,\"room_queued\":%llu}",
        (unsigned long long)d.expired_built, (unsigned long long)d.expired_unbuilt, (unsigned long long)d.budget,
        (unsigned long long)d.late_pending, (unsigned long long)d.late_expired, (unsigned long long)d.wait_pending,
        (unsigned long long)d.wait_room, (unsigned long long)d.wait_gpu, (unsigned long long)d.cancel_epoch,
        (unsigned long long)d.cancel_size, (unsigned long long)d.cancel_prepare, (unsigned long long)room[0],
        (unsigned long long)room[1], (unsigned long long)room[2]);
}

void presentation_display_counts(uint64_t* armed, uint64_t* submitted)
{
    // Read while the render thread may bump them.
    if (armed)
        *armed = __atomic_load_n(&s_display_rate_armed, __ATOMIC_RELAXED);
    if (submitted)
        *submitted = __atomic_load_n(&s_drops.submitted, __ATOMIC_RELAXED);
}

void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_frame_gen_hold(int, double) {}
int gl_renderer_frame_generation(void) { return 0; }
int gl_renderer_frame_generation_method(void) { return 0; }
double gl_renderer_frame_gen_real_share(void) { return 1.0; }

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real_presents)
{
    if (generated)
        *generated = 0;
    if (real_presents)
        *real_presents = gl_renderer_swaps_total();
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns)
{
    for (uint64_t* p : {generated, measured, cost_ns})
        if (p)
            *p = 0;
}

int gl_renderer_frame_gen_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    return std::snprintf(out, (size_t)cap, "\"enabled\":0,\"active\":0,\"generated\":0,\"retired\":true");
}

int psx_presentation_wide_translation(int offset, int shift, int base) { return offset + shift - base; }

}  // extern "C"
