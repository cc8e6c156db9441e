/*
 * Holds the overlay layer's state as file-static data and passes draw, input and pause calls to
 * whatever is installed. A draw raises an in-flight count, picks up its callback, runs it and
 * lowers the count; a setter swaps the callback first and then waits for that count to reach zero.
 * The overlay callback lives in a heap record exchanged atomically, while the HUD callback is a
 * function and context pair under a spin lock. The settings comparisons depend only on their
 * arguments.
 */
#include "frame/host_overlay.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {

const char* s_pause_reason[PSX_HOST_PAUSE_MAX];
int s_pause_depth;
PsxHostPauseRefuseFn s_pause_refuse;

// Function and context share one record, so a single pointer exchange replaces both and a draw
// cannot pair a new function with an old context.
struct PsxHostOverlayDraw {
    PsxHostOverlayDrawFn fn;
    void* ctx;
    PsxHostOverlayDraw* retired_next;  // chain of records this thread's draw replaced
};
std::atomic<PsxHostOverlayDraw*> s_draw{nullptr};
std::atomic<int> s_draw_inflight{0};
std::atomic<int> s_records{0};
// Nesting depth of overlay draws on this thread; non-zero tells the setter that waiting would mean
// waiting for its own caller.
thread_local int s_in_draw;
thread_local PsxHostOverlayDraw* s_retired;

std::atomic<PsxHostOverlayDrawFn> s_hud_fn{nullptr};
std::atomic<void*> s_hud_ctx{nullptr};
std::atomic<int> s_hud_lock{0};
std::atomic<int> s_hud_inflight{0};
thread_local int s_in_hud;

PsxHostInputSinkFn s_sink_fn;
void* s_sink_ctx;
volatile int s_ui_capture;

const PsxMenuProvider* s_provider;
const PsxMenuDiscOps* s_disc;

void draw_yield() { std::this_thread::sleep_for(std::chrono::nanoseconds(0)); }

void hud_lock()
{
    // The exchange returns the previous value, so only the thread that saw 0 holds the lock.
    // Acquire here pairs with the release in hud_unlock, which is why the guarded pair itself
    // needs only relaxed access.
    while (s_hud_lock.exchange(1, std::memory_order_acquire) != 0)
        draw_yield();
}

void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

void wait_draws_done()
{
    while (s_draw_inflight.load(std::memory_order_acquire) != 0)
        draw_yield();
}

// Once the outermost draw on this thread has returned, the records its
// callbacks replaced are no longer running here; other threads' draws may
// still hold them until nothing is in flight.
void free_retired()
{
    PsxHostOverlayDraw* r = s_retired;
    s_retired = nullptr;
    if (!r)
        return;
    // The retired records have already left s_draw, so a draw that starts later cannot pick them
    // up and seeing zero once is enough.
    wait_draws_done();
    while (r) {
        PsxHostOverlayDraw* next = r->retired_next;
        delete r;
        --s_records;
        r = next;
    }
}

}  // namespace

extern "C" {

int psx_host_pause_push(const char* reason)
{
    if (s_pause_refuse && s_pause_refuse() != 0)
        return 0;
    if (s_pause_depth >= PSX_HOST_PAUSE_MAX)
        return 0;
    // At depth 7 this fills slot 7 and the depth becomes 8, so the next push returns 0.
    s_pause_reason[s_pause_depth++] = reason ? reason : "host";
    return 1;
}

void psx_host_pause_pop(void)
{
    if (s_pause_depth > 0)
        s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth(void) { return s_pause_depth; }

const char* psx_host_pause_reason(void) { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseFn fn) { s_pause_refuse = fn; }

void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void* ctx)
{
    PsxHostOverlayDraw* rec = nullptr;
    if (fn) {
        rec = new (std::nothrow) PsxHostOverlayDraw{fn, ctx, nullptr};
        if (!rec)
            return;
        ++s_records;
    }
    PsxHostOverlayDraw* old = s_draw.exchange(rec, std::memory_order_acq_rel);
    if (!old)
        return;
    // A callback may replace itself repeatedly: if A is running and installs B, then C, the chain
    // is B, then A, and both wait for the outermost draw to end.
    if (s_in_draw) {
        old->retired_next = s_retired;
        s_retired = old;
        return;
    }
    wait_draws_done();
    delete old;
    --s_records;
}

int psx_host_overlay_records(void) { return s_records.load(); }

int psx_host_overlay_has_draw(void) { return s_draw.load(std::memory_order_acquire) ? 1 : 0; }

void psx_host_overlay_draw(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    s_draw_inflight.fetch_add(1, std::memory_order_acq_rel);
    PsxHostOverlayDraw* rec = s_draw.load(std::memory_order_acquire);
    if (rec && rec->fn) {
        ++s_in_draw;
        rec->fn(width, height, rec->ctx);
        --s_in_draw;
    }
    s_draw_inflight.fetch_sub(1, std::memory_order_acq_rel);
    // Runs after this draw's own count is lowered, since free_retired waits for zero and would
    // otherwise never return. A nested draw leaves the freeing to the outer one.
    if (!s_in_draw)
        free_retired();
}

void psx_host_set_hud_draw_cb(PsxHostOverlayDrawFn fn, void* ctx)
{
    hud_lock();
    s_hud_ctx.store(ctx, std::memory_order_relaxed);
    s_hud_fn.store(fn, std::memory_order_relaxed);
    hud_unlock();
    if (s_in_hud)
        return;
    while (s_hud_inflight.load(std::memory_order_acquire) != 0)
        draw_yield();
}

void psx_host_hud_draw(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    hud_lock();
    const PsxHostOverlayDrawFn fn = s_hud_fn.load(std::memory_order_relaxed);
    void* const ctx = s_hud_ctx.load(std::memory_order_relaxed);
    // Counted while the lock is still held, so a setter that takes the lock next sees this draw
    // and waits for it.
    s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
    hud_unlock();
    // Called with the lock released, so the callback can itself call the setter without deadlock.
    if (fn) {
        ++s_in_hud;
        fn(width, height, ctx);
        --s_in_hud;
    }
    s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* ctx)
{
    s_sink_ctx = ctx;
    s_sink_fn = fn;
}

int psx_host_input_sink_dispatch(const void* event)
{
    const PsxHostInputSinkFn fn = s_sink_fn;
    return fn && event && fn(event, s_sink_ctx) != 0 ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on ? 1 : 0; }

int psx_host_ui_capture_active(void) { return s_ui_capture; }

unsigned psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b)
{
    if (!a || !b)
        return 0;
    // Each difference adds its own bit: fullscreen and vsync both changed gives 0x101.
    unsigned bits = 0;
    if (a->fullscreen != b->fullscreen)
        bits |= 0x1;
    if (a->frame_generation != b->frame_generation)
        bits |= 0x40;
    if (a->internal_resolution != b->internal_resolution || a->supersample_milli != b->supersample_milli)
        bits |= 0x80;
    if (a->vsync != b->vsync)
        bits |= 0x100;
    return bits;
}

unsigned psx_host_video_restart_bits(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* next)
{
    if (!boot || !next)
        return 0;
    unsigned bits = 0;
    if (boot->renderer != next->renderer)
        bits |= 1;
    if (boot->supersampling != next->supersampling)
        bits |= 2;
    if (boot->render_thread != next->render_thread || boot->present_thread != next->present_thread)
        bits |= 4;
    return bits;
}

unsigned psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* next,
                                             int res_live_ok)
{
    if (!boot || !next)
        return 0;
    unsigned bits = psx_host_video_restart_bits(boot, next);
    // With res_live_ok 0, a changed renderer and resolution give 1 | 2 = 3; with it set, only 1.
    if (!res_live_ok &&
        (boot->internal_resolution != next->internal_resolution || boot->supersample_milli != next->supersample_milli))
        bits |= 2;
    return bits;
}

int psx_menu_set_provider(const PsxMenuProvider* provider)
{
    if (provider && provider->abi_version != PSX_MENU_PROVIDER_ABI)
        return 0;
    s_provider = provider;
    return 1;
}

const PsxMenuProvider* psx_menu_provider(void) { return s_provider; }

void psx_menu_set_disc_ops(const PsxMenuDiscOps* ops) { s_disc = ops; }

const PsxMenuDiscOps* psx_menu_disc_ops(void) { return s_disc; }

void psx_host_overlay_reset(void)
{
    while (s_pause_depth > 0)
        psx_host_pause_pop();
    s_pause_refuse = nullptr;
    // Going through the setters, not plain stores, frees the installed record and waits for
    // running draws.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    s_sink_fn = nullptr;
    s_sink_ctx = nullptr;
    s_ui_capture = 0;
    s_provider = nullptr;
    s_disc = nullptr;
}
}
