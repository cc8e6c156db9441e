// The frame pass of "morvane.fps60" and the hand-over of its frames to the
// presenting thread. The lock guards only slot indices and counters; the
// triangle copies and renders happen outside it.
#include "morvane_fps60.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "geometry/ws_scene.h"
#include "gl/gl_display_rate.h"
#include "gl/gl_hd.h"
#include "gl/gl_pgpu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "mods/mod_commands.h"
#include "morvane_geometry.h"
#include "morvane_remaster.h"
#include "morvane_world.h"

namespace {

// The camera of the previous pass: nine 16-bit matrix entries and a 32-bit translation. While
// valid is 0 the other fields are stale and must not be used.
struct QzPrevCam {
    int valid;
    int16_t m[9];
    int32_t t[3];
};

// One published frame.
struct QzSlot {
    PsxPresentationTriangle tris[QZ_MAX_TRIS];
    PsxPresentationMaterial mats[QZ_MAX_MATS];
    float m[QZ_MAX_TRIS][2];
    uint32_t ntri, nmat;
    uint64_t texture;
};

// One slot can be the current publication and one more can still be rendered from, so three is the
// smallest number that leaves one to write.
constexpr int kSlots = 3;

QzPrevCam s_prev_cam;
// Set when the previous pass collected a complete frame, so there is something to match the next
// one against.
int s_prev_ok;
// Raised after the rectangle below is stored and a frame is published; the provider reads it
// first.
std::atomic<int> s_ready;
std::atomic<int> s_ready_x, s_ready_y, s_ready_w, s_ready_h;

QzSlot s_slot[kSlots];
int s_front = -1;    // slot of the current publication, -1 = none
int s_reading = -1;  // slot a prepare is rendering from
// s_pub_id moves on with each publication and withdrawal. s_shown_id is the publication the
// provider last agreed to show, and qz_prepare renders nothing while the two differ.
uint32_t s_pub_id, s_shown_id;
std::atomic_flag s_pub_lock = ATOMIC_FLAG_INIT;
PsxPresentationTriangle s_alpha_tris[QZ_MAX_TRIS];

QzGpuOps s_ops;

// A spin lock with no owner: taking it twice on one thread hangs. Holders must keep to a few
// assignments, as the other thread burns time while it waits.
void qz_lock(void)
{
    while (s_pub_lock.test_and_set(std::memory_order_acquire)) {
    }
}
void qz_unlock(void) { s_pub_lock.clear(std::memory_order_release); }

uint64_t op_snapshot(void) { return s_ops.snapshot ? s_ops.snapshot() : psx_presentation_gpu_snapshot(); }
int op_render(const PsxPresentationTriangle* t, uint32_t n, const PsxPresentationMaterial* m, uint32_t nm)
{
    return s_ops.render ? s_ops.render(t, n, m, nm) : psx_presentation_gpu_render(t, n, m, nm);
}
// Id 0 means no snapshot, so callers can pass on the result of qz_publish or an unused slot
// without testing it.
void op_release(uint64_t id)
{
    if (!id)
        return;
    if (s_ops.release)
        s_ops.release(id);
    else
        psx_presentation_gpu_release(id);
}
uint64_t op_output_version(void)
{
    return s_ops.output_version ? s_ops.output_version() : psx_presentation_gpu_output_version();
}
void op_sync(const char* reason)
{
    if (s_ops.sync)
        s_ops.sync(reason);
    else
        gl_renderer_render_thread_sync(reason);
}
void op_display(GpuDisplayInfo* d)
{
    if (s_ops.display)
        s_ops.display(d);
    else
        gpu_get_display_info(d);
}
void op_environment(GpuDrawingEnvironment* e)
{
    if (s_ops.environment)
        s_ops.environment(e);
    else
        gpu_get_drawing_environment(e);
}

void count(const char* name) { psx_mod_counter_add(name, 1); }

void forget_history(void)
{
    s_prev_cam.valid = 0;
    s_prev_ok = 0;
}

// The mask folds an address into the 2 MB of main RAM and drops its lowest bit: 0x80012345 reads
// at offset 0x12344.
int16_t ram16(uint32_t a)
{
    int16_t v;
    std::memcpy(&v, g_psx_ram + (a & 0x1FFFFEu), 2);
    return v;
}

}  // namespace

void qz_fps60_set_ops(const QzGpuOps* ops)
{
    if (ops)
        s_ops = *ops;
    else
        s_ops = QzGpuOps{};
}

uint32_t qz_pub_id(void)
{
    qz_lock();
    const uint32_t id = s_pub_id;
    qz_unlock();
    return id;
}
uint32_t qz_shown_id(void)
{
    qz_lock();
    const uint32_t id = s_shown_id;
    qz_unlock();
    return id;
}
int qz_ready(void) { return s_ready.load(); }

// The slot can be filled outside the lock because qz_prepare takes s_front and nothing else, and
// s_front does not name this slot until the second locked section. The return value is the
// snapshot the reused slot held.
uint64_t qz_publish(uint64_t texture)
{
    // A slot that is neither shown nor being rendered: with three there is
    // always one.
    qz_lock();
    int w = 0;
    while (w == s_front || w == s_reading)
        ++w;
    qz_unlock();
    QzSlot& s = s_slot[w];
    const uint64_t old = s.texture;
    std::memcpy(s.tris, s_tris, sizeof(PsxPresentationTriangle) * s_ntri);
    std::memcpy(s.mats, s_mats, sizeof(PsxPresentationMaterial) * s_nmat);
    std::memcpy(s.m, s_tri_m, sizeof(float) * 2 * s_ntri);
    s.ntri = s_ntri;
    s.nmat = s_nmat;
    s.texture = texture;
    qz_lock();
    s_front = w;
    ++s_pub_id;
    qz_unlock();
    return old;
}

// With s_front at -1 no new prepare can take a slot, so the wait below ends as soon as a running
// one finishes. Call it from the guest thread; from inside qz_prepare it would wait for itself.
uint64_t qz_unpublish(void)
{
    qz_lock();
    const int front = s_front;
    s_front = -1;
    ++s_pub_id;
    qz_unlock();
    // A prepare that took a slot before the withdrawal still samples its
    // snapshot; wait until it is done with it.
    for (;;) {
        qz_lock();
        const int busy = s_reading >= 0;
        qz_unlock();
        if (!busy)
            break;
        std::this_thread::yield();
    }
    uint64_t newest = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (i == front)
            newest = s_slot[i].texture;
        else
            op_release(s_slot[i].texture);
        s_slot[i].texture = 0;
        s_slot[i].ntri = s_slot[i].nmat = 0;
    }
    return newest;
}

int qz_provider(void*, int x, int y, int w, int h, int repeated, int crop[4])
{
    if (!repeated || !s_ready.load(std::memory_order_acquire))
        return 0;
    const int rx = s_ready_x.load(), ry = s_ready_y.load(), rw = s_ready_w.load(), rh = s_ready_h.load();
    // In wide output the game's x is not compared, since the pass uses 0 as its output x there; at
    // 320 the x tells the two frame buffers apart.
    if (y != ry || w != rw || h != rh || (rw == 320 && x != rx))
        return 0;
    crop[0] = rx;
    crop[1] = ry;
    crop[2] = rw;
    crop[3] = rh;
    qz_lock();
    s_shown_id = s_pub_id;
    qz_unlock();
    return 1;
}

uint64_t qz_prepare(void*, double alpha)
{
    // Written as a negated range so that NaN is refused too. The published triangles already stand
    // for 0.5, so there is nothing to shift at or below it.
    if (!(alpha > 0.5 && alpha < 1.0))
        return 0;
    qz_lock();
    const int r = s_front;
    const bool usable = r >= 0 && s_slot[r].ntri > 0 && s_slot[r].texture != 0 && s_pub_id == s_shown_id;
    // Marking the slot under the same lock that read s_front keeps qz_publish from choosing it
    // while it is being rendered.
    if (usable)
        s_reading = r;
    qz_unlock();
    if (!usable)
        return 0;
    const QzSlot& s = s_slot[r];
    // At alpha 0.75, k is 0.25, and a triangle with motion (8, -4) moves by (2, -1) from its
    // published place. The slot stays unchanged, so the next refresh starts again from the same
    // positions.
    const float k = (float)(alpha - 0.5);
    for (uint32_t i = 0; i < s.ntri; ++i) {
        s_alpha_tris[i] = s.tris[i];
        const float dx = k * s.m[i][0], dy = k * s.m[i][1];
        for (auto& v : s_alpha_tris[i].vertices) {
            v.x += dx;
            v.y += dy;
        }
    }
    const uint64_t result = op_render(s_alpha_tris, s.ntri, s.mats, s.nmat) ? op_output_version() : 0;
    qz_lock();
    s_reading = -1;
    qz_unlock();
    return result;
}

void qz_frame_begin(void)
{
    // With nothing published there is no need for the sync and its wait.
    if (s_ready.load()) {
        op_sync("morvane_fps60");
        s_ready.exchange(0);
    }
}

void qz_frame_pass(uint32_t ot)
{
    count("morvane.fps60.drawot");
    // A submit of another table breaks the sequence, so the next main one must not be compared
    // with the camera or records from before it.
    if (ot != QZ_OT_MAIN && ot != QZ_OT_MAIN + 20) {
        count("morvane.fps60.other_ot");
        forget_history();
        return;
    }

    int16_t m[9];
    int32_t t[3];
    for (int i = 0; i < 9; ++i)
        m[i] = ram16(QZ_CAMERA + 2u * (uint32_t)i);
    // The translation starts 20 bytes in: nine 16-bit entries take 18, and two bytes of padding
    // align the 32-bit values.
    for (int i = 0; i < 3; ++i)
        t[i] = (int32_t)qz_w(QZ_CAMERA + 20u + 4u * (uint32_t)i);
    // With a third matrix row of zeros, depth comes from t[2] alone. If that and the matrix are
    // unchanged, a change in t[0] or t[1] shifts all the scenery alike, which is the one camera
    // motion handled here.
    const bool same_view = s_prev_cam.valid && std::memcmp(m, s_prev_cam.m, sizeof m) == 0 &&
                           t[2] == s_prev_cam.t[2] && m[6] == 0 && m[7] == 0 && m[8] == 0;
    // Taken before the stored camera is overwritten, and in 64 bits so that the subtraction cannot
    // overflow. Without a valid previous camera the values mean nothing, but same_view is then
    // false.
    const int64_t ddx = (int64_t)s_prev_cam.t[0] - t[0], ddy = (int64_t)s_prev_cam.t[1] - t[1];
    std::memcpy(s_prev_cam.m, m, sizeof m);
    std::memcpy(s_prev_cam.t, t, sizeof t);
    s_prev_cam.valid = 1;

    GpuDisplayInfo d{};
    GpuDrawingEnvironment e{};
    op_display(&d);
    op_environment(&e);
    if (d.depth24 || d.disabled || d.width != 320 || d.height == 0) {
        count("morvane.fps60.display");
        s_prev_ok = 0;
        return;
    }
    // The game is drawing into the area on display, so there is no separate finished frame to
    // present in between.
    if (d.display_x == e.area.left && d.display_y == e.area.top) {
        count("morvane.fps60.same_buffer");
        s_prev_ok = 0;
        return;
    }

    QzView v{};
    v.native_w = 320;
    const int extra = ws_nw_extra();
    // The extra width is split over both sides: 106 extra columns give wide_off 53 and an output
    // width of 426.
    v.wide_off = extra > 0 ? extra / 2 : 0;
    v.base_x = (int)e.area.left;
    v.base_y = (int)e.area.top;
    v.out_x = v.wide_off > 0 ? 0 : (int)d.display_x;
    v.out_y = (int)d.display_y;
    v.out_w = 320 + 2 * v.wide_off;
    v.out_h = (int)d.height;
    const QzSections sec = qz_sections_of(ot);
    v.world_lo = sec.world_lo;
    v.world_hi = sec.world_hi;
    const int filter = gr_texture_filter();
    v.filter = filter >= 0 && filter <= 3 ? filter : 0;
    v.texture = 0;

    QzState st0{};
    st0.texpage = e.mode & 0x3FFFu;
    st0.twin = e.texture_window & 0xFFFFFu;
    st0.area[0] = (int)e.area.left;
    st0.area[1] = (int)e.area.top;
    st0.area[2] = (int)e.area.right;
    st0.area[3] = (int)e.area.bottom;
    st0.ofs_x = e.area.offset_x;
    st0.ofs_y = e.area.offset_y;

    // A walk changes the drawing state as it meets state commands, so both walks start from a copy
    // of st0 and see the same commands under the same state.
    QzState st = st0;
    qz_collect_begin();
    const int walked = qz_build(&v, &st, ot);
    qz_collect_end();
    if (!walked || s_rec_over) {
        count("morvane.fps60.refused");
        s_prev_ok = 0;
        return;
    }

    // A shift of 48 still counts as motion and 49 as a cut. The frame was collected in full, so it
    // still serves as the base for the next pass.
    if (!same_view || ddx < -48 || ddx > 48 || ddy < -48 || ddy > 48) {
        count(same_view ? "morvane.fps60.cut" : "morvane.fps60.view_changed");
        s_prev_ok = 1;
        return;
    }

    const int was_ok = s_prev_ok;
    const int moved = was_ok ? qz_match((int)-ddx, (int)-ddy, 1) : 0;
    s_prev_ok = 1;
    // When neither the camera nor any unit moved, the in-between frame would equal the real one,
    // so the second walk is saved.
    if (!was_ok || (moved == 0 && ddx == 0 && ddy == 0))
        return;
    if (moved > 0)
        psx_mod_counter_add("morvane.fps60.units_moved", moved);

    // From here on the snapshot belongs to this pass: either it goes into a slot through
    // qz_publish or it is released on the way out.
    const uint64_t texture = op_snapshot();
    if (!texture) {
        count("morvane.fps60.no_snapshot");
        return;
    }
    v.texture = texture;

    st = st0;
    qz_build_begin();
    const int built = qz_build(&v, &st, ot) && qz_build_consistent();
    const int ok = built && s_ntri > 0 && op_render(s_tris, s_ntri, s_mats, s_nmat);
    if (!ok) {
        count("morvane.fps60.refused");
        op_release(texture);
        return;
    }
    count("morvane.fps60.built");

    s_ready_x.store(v.out_x);
    s_ready_y.store(v.out_y);
    s_ready_w.store(v.out_w);
    s_ready_h.store(v.out_h);
    // The rectangle is stored and the frame published before s_ready goes up, so a provider that
    // sees the flag also finds both. What gets released here is the older snapshot of the reused
    // slot.
    op_release(qz_publish(texture));
    s_ready.exchange(1);
}

void morvane_fps60_activate(void)
{
    count("morvane.fps60.activated");
    s_enabled = 1;
    forget_history();
    s_ready.exchange(0);
    psx_presentation_gpu_set_provider(qz_provider, nullptr);
    psx_presentation_gpu_set_display_rate(qz_prepare);
    psx_presentation_gpu_set_wide_display_rate(1);
    const char* fps = std::getenv("PSX_MORVANE_DISPLAY_FPS");
    if (fps && *fps) {
        // A huge value must stay out of range rather than wrap into it.
        const long n = std::strtol(fps, nullptr, 10);
        // Unset or empty text keeps the renderer's own target. Text without digits gives 0, "5000"
        // gives 1001 and "-7" gives -1.
        psx_presentation_gpu_set_target_fps(n < -1 ? -1 : n > 1001 ? 1001 : (int)n);
    }
}

// The loaded RAM does not continue the frame seen last, so matching across it would invent motion.
void morvane_state_loaded(void)
{
    forget_history();
    s_ready.exchange(0);
}

// The callbacks are removed before the withdrawal, and the newest snapshot is released after
// qz_unpublish has waited for a running prepare.
void morvane_reset(void)
{
    if (s_enabled) {
        psx_presentation_gpu_set_display_rate(nullptr);
        psx_presentation_gpu_set_provider(nullptr, nullptr);
        op_release(qz_unpublish());
    }
    s_enabled = 0;
    forget_history();
    s_ready.exchange(0);
}
