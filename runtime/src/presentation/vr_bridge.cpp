// Without a runtime the bridge stays stopped: compiled, initialized,
// running and frame_open are 0, so views, frames, quads and surfaces are
// refused, while input and hand polls deliver zeros or what was injected.
// Input and hands each keep a sequence that every poll, clear or override
// advances. Everything runs on the main thread; no locks.
#include "vr_bridge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The counters are wiped only by psx_openxr_enable. psx_openxr_shutdown clears surfaces, quad,
// input and hands but keeps them, and the head-bob offset outlives both calls.
PSXOpenXRStats s_stats;
// Slot id owns the pixels its record points to: s_surface[id].rgba is s_surface_px[id], and
// s_surface_cap[id] is the allocated size in bytes, which can exceed the current image. Bit id of
// s_surface_mask marks an uploaded slot.
TarnModOpenXRSurface s_surface[2];
uint8_t* s_surface_px[2];
size_t s_surface_cap[2];
uint32_t s_surface_mask;
double s_quad_distance, s_quad_width, s_quad_height;

// s_input is the result of the last poll and carries the sequence. s_input_injected stays as the
// caller gave it, so each poll masks it afresh.
TarnModOpenXRInput s_input, s_input_injected;
bool s_input_override;

TarnModOpenXRHands s_hands, s_hands_injected;
bool s_hands_override;
uint64_t s_hands_seq;
uint64_t s_hand_sample_time;

uint64_t s_pair_id, s_pair_cycle, s_native_frame;
uint32_t s_source;

bool s_bob_armed;
double s_bob_offset[3], s_bob_pitch;

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Puts an inactive live record in place under a new number. s_hands_seq lives outside the record,
// so numbering continues across clears and shutdown. An injected record is a separate copy and
// stays in force.
void hands_clear()
{
    s_hands = TarnModOpenXRHands{};
    s_hands.struct_size = 240;
    s_hands.sequence = ++s_hands_seq;
    s_hands.age_ms = 0xFFFFFFFFu;
    s_hand_sample_time = 0;
}

// The test for a usable pose: squared quaternion length 0.5 to 1.5, so slightly unnormalized input
// passes but a zero quaternion does not, and each coordinate within 100 either way. vr_quat_matrix
// accepts the same length range.
template <class T>
bool valid_pose_numbers(const T q[4], const T p[3])
{
    const double n = (double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2] + (double)q[3] * q[3];
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite((double)q[i]))
            return false;
    if (!(n >= 0.5 && n <= 1.5))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!within(p[i], -100.0, 100.0))
            return false;
    return true;
}

// The weaker test for poses not marked valid: length is ignored, so an all-zero record passes,
// while NaN and infinity are still kept out.
template <class T>
bool finite_pose(const T q[4], const T p[3])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite((double)q[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!within(p[i], -100.0, 100.0))
            return false;
    return true;
}

bool frame_open() { return s_stats.frame_open != 0; }
bool quad_shown() { return s_quad_distance > 0; }

}  // namespace

extern "C" {

// A request to disable succeeds with 1, a request to enable answers 0. Shutdown runs either way,
// so injected input and hands are lost and have to be set again afterwards.
int psx_openxr_enable(int enabled)
{
    psx_openxr_shutdown();
    s_stats = PSXOpenXRStats{};
    s_stats.stage = "not_compiled";
    return enabled ? 0 : 1;
}

void psx_openxr_shutdown(void)
{
    for (int i = 0; i < 2; ++i) {
        std::free(s_surface_px[i]);
        s_surface_px[i] = nullptr;
        s_surface_cap[i] = 0;
        s_surface[i] = TarnModOpenXRSurface{};
    }
    s_surface_mask = 0;
    s_stats.enabled = 0;
    s_quad_distance = s_quad_width = s_quad_height = 0;
    s_input = TarnModOpenXRInput{};
    s_input_injected = TarnModOpenXRInput{};
    s_input_override = false;
    s_hands_injected = TarnModOpenXRHands{};
    s_hands_override = false;
    hands_clear();
}

int psx_openxr_interp_gate(uint32_t compiled, uint32_t enabled, uint32_t initialized, uint32_t running)
{
    return compiled && enabled && initialized && running;
}

int psx_openxr_session_active(void)
{
    return psx_openxr_interp_gate(s_stats.compiled, s_stats.enabled, s_stats.initialized, s_stats.running);
}

void psx_openxr_stats(PSXOpenXRStats* out)
{
    if (out)
        *out = s_stats;
}

int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_view(uint32_t, TarnModRenderView*) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_end(int, PSXOpenXRCopy) { return 0; }

void psx_openxr_pair_metadata(uint64_t id, uint64_t cycle)
{
    s_pair_id = id, s_pair_cycle = cycle;
    s_source = 1;
    s_native_frame = 0;
}

void psx_openxr_native_metadata(uint64_t frame)
{
    s_native_frame = frame;
    s_source = 2;
    s_pair_id = s_pair_cycle = 0;
}

void psx_openxr_recenter(void) { hands_clear(); }

// The caller sets out->struct_size to 96 first; otherwise nothing is written and the sequence
// stands still. An accepted poll builds a new record, stores it for psx_openxr_input_snapshot and
// numbers it one above the last, ignoring any injected sequence.
int psx_openxr_input(TarnModOpenXRInput* out)
{
    if (!out || out->struct_size != 96)
        return 0;
    const uint64_t seq = s_input.sequence + 1;
    TarnModOpenXRInput r{};
    if (s_input_override) {
        r = s_input_injected;
        r.synthetic = 1;
        const bool f = r.focused != 0;
        for (int h = 0; h < 2; ++h) {
            if (!(f && r.active[h]))
                r.stick[h][0] = r.stick[h][1] = 0.0f;
            if (!(f && r.trigger_active[h]))
                r.trigger[h] = 0.0f;
            if (!(f && r.squeeze_active[h]))
                r.squeeze[h] = 0.0f;
            // Without focus everything reads zero; with focus each control also needs its own
            // active flag. Buttons 11 with buttons_active 3 give 3.
            r.buttons[h] = f ? r.buttons[h] & r.buttons_active[h] : 0;
        }
    }
    r.struct_size = 96;
    r.sequence = seq;
    s_input = r;
    // An unfocused poll also invalidates the live hands, so polling without an override advances
    // the hand sequence each time.
    if (!r.focused)
        hands_clear();
    *out = r;
    return 1;
}

void psx_openxr_input_snapshot(TarnModOpenXRInput* out)
{
    if (out)
        *out = s_input;
}

// Null ends the override. Nothing is stored until every check has passed, so a refused record
// leaves the earlier override running. Values under inactive flags must be in range too.
int psx_openxr_input_override(const TarnModOpenXRInput* in)
{
    if (!in) {
        s_input_override = false;
        s_input_injected = TarnModOpenXRInput{};
        return 1;
    }
    if (in->struct_size != 96 || in->focused > 1)
        return 0;
    for (int h = 0; h < 2; ++h) {
        if (in->active[h] > 1 || in->trigger_active[h] > 1 || in->squeeze_active[h] > 1 || in->buttons[h] > 15 ||
            in->buttons_active[h] > 15)
            return 0;
        if (!within(in->stick[h][0], -1.0, 1.0) || !within(in->stick[h][1], -1.0, 1.0) ||
            !within(in->trigger[h], 0.0, 1.0) || !within(in->squeeze[h], 0.0, 1.0))
            return 0;
    }
    s_input_injected = *in;
    s_input_override = true;
    return 1;
}

int psx_openxr_hands(TarnModOpenXRHands* out)
{
    if (!out || out->struct_size != 240)
        return 0;
    if (s_hands_override) {
        *out = s_hands_injected;
    } else {
        *out = s_hands;
        // Needed before the first hands_clear, while s_hands is still all zero.
        out->struct_size = 240;
        out->age_ms = 0xFFFFFFFFu;
    }
    return 1;
}

int psx_openxr_hands_override(const TarnModOpenXRHands* in)
{
    if (!in) {
        s_hands_override = false;
        hands_clear();
        return 1;
    }
    if (in->struct_size != 240 || in->focused > 1 || in->origin_valid > 1 ||
        !finite_pose(in->origin_orientation_xyzw, in->origin_position_m) ||
        (in->origin_valid && !valid_pose_numbers(in->origin_orientation_xyzw, in->origin_position_m)))
        return 0;
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k) {
            const TarnModTrackedPose& p = in->pose[h][k];
            if (p.active > 1 || p.flags > 15 || !finite_pose(p.orientation_xyzw, p.position_m))
                return 0;
            // Bits 0 and 1 claim a valid orientation and a valid position; either claim demands
            // the full test of both.
            if ((p.flags & 3) && !valid_pose_numbers(p.orientation_xyzw, p.position_m))
                return 0;
        }
    TarnModOpenXRHands r = *in;
    r.synthetic = 1;
    r.sequence = ++s_hands_seq;
    // Blanks the stored copy, not the caller's record: without focus or a valid origin all four
    // poses go, otherwise just the inactive ones. Readers never find flags or coordinates in an
    // inactive pose.
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k)
            if (!r.focused || !r.origin_valid || !r.pose[h][k].active)
                r.pose[h][k] = TarnModTrackedPose{};
    s_hands_injected = r;
    s_hands_override = true;
    return 1;
}

int psx_openxr_surface_valid(const TarnModOpenXRSurface* v)
{
    if (!v || v->struct_size != 64 || v->id > 1 || !v->rgba || v->width_px < 1 || v->width_px > 1024 ||
        v->height_px < 1 || v->height_px > 1024 || v->flags > 1)
        return 0;
    double n = 0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(v->orientation_xyzw[i]))
            return 0;
        n += (double)v->orientation_xyzw[i] * v->orientation_xyzw[i];
    }
    // Tighter than for hand poses: a squared length of 1.02 is refused here.
    if (std::fabs(n - 1.0) > 0.01)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (!within(v->position_m[i], -100.0, 100.0))
            return 0;
    for (int i = 0; i < 2; ++i)
        if (!within(v->size_m[i], 0.001, 2.0))
            return 0;
    return 1;
}

// Needs an open, tracked frame and no quad, since quad and surfaces exclude each other. The pixels
// are copied, so rgba must span width_px * height_px * 4 bytes (at most 4194304) but need not
// outlive the call.
int psx_openxr_surface(const TarnModOpenXRSurface* v)
{
    if (!psx_openxr_surface_valid(v) || !frame_open() || !s_stats.tracking || quad_shown())
        return 0;
    const uint32_t id = v->id;
    const size_t bytes = (size_t)v->width_px * v->height_px * 4;
    // The buffer grows and is never shrunk before shutdown. After a failed realloc the old block
    // is still valid, so pointer, capacity and the earlier surface are left as they were.
    if (bytes > s_surface_cap[id]) {
        void* grown = std::realloc(s_surface_px[id], bytes);
        if (!grown) {
            ++s_stats.surface_failures;
            return 0;
        }
        s_surface_px[id] = static_cast<uint8_t*>(grown);
        s_surface_cap[id] = bytes;
    }
    std::memcpy(s_surface_px[id], v->rgba, bytes);
    s_surface[id] = *v;
    s_surface[id].rgba = s_surface_px[id];
    s_surface_mask |= 1u << id;
    ++s_stats.surface_uploads;
    return 1;
}

// A null out just asks whether the surface exists. The returned rgba is borrowed: the next upload
// to this id may overwrite or move it, and shutdown frees it.
int psx_openxr_surface_get(uint32_t id, TarnModOpenXRSurface* out)
{
    if (id > 1 || !(s_surface_mask & (1u << id)) || !frame_open() || quad_shown())
        return 0;
    if (out)
        *out = s_surface[id];
    return 1;
}

// Either override arms both parts; the one not set keeps its last value, which is zero at start
// and after psx_openxr_pose_clear.
int psx_openxr_pose_override(double x_m, double y_m, double z_m)
{
    if (!within(x_m, -10.0, 10.0) || !within(y_m, -10.0, 10.0) || !within(z_m, -10.0, 10.0))
        return 0;
    s_bob_offset[0] = x_m, s_bob_offset[1] = y_m, s_bob_offset[2] = z_m;
    s_bob_armed = true;
    return 1;
}

int psx_openxr_pose_pitch_override(double pitch_deg)
{
    if (!within(pitch_deg, -90.0, 90.0))
        return 0;
    s_bob_pitch = pitch_deg;
    s_bob_armed = true;
    return 1;
}

void psx_openxr_pose_clear(void)
{
    s_bob_offset[0] = s_bob_offset[1] = s_bob_offset[2] = 0;
    s_bob_pitch = 0;
    s_bob_armed = false;
}

void psx_openxr_pose_bob(double q[2][4], double p[2][3])
{
    if (!s_bob_armed || !q || !p)
        return;
    // Half the pitch in radians, as a quaternion needs. A pitch of 90 gives pi/4 and turns the
    // identity (0, 0, 0, 1) into (0.707, 0, 0, 0.707).
    const double h = s_bob_pitch * M_PI / 360.0, c = std::cos(h), s = std::sin(h);
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 3; ++i)
            p[e][i] += s_bob_offset[i];
        if (s_bob_pitch == 0)
            continue;
        // Multiplies by (s, 0, 0, c) from the left, which pitches about the x axis of tracking
        // space, not the eye's own. The old components are copied first because each new one mixes
        // two of them.
        const double x = q[e][0], y = q[e][1], z = q[e][2], w = q[e][3];
        q[e][0] = s * w + c * x;
        q[e][1] = c * y - s * z;
        q[e][2] = s * y + c * z;
        q[e][3] = c * w - s * x;
    }
}

}  // extern "C"

// The struct_size checks above use these sizes as literals, so a changed field must update both.
// The surface record reaches 64 only with 8-byte pointers.
static_assert(sizeof(TarnModOpenXRInput) == 96, "input record");
static_assert(sizeof(TarnModTrackedPose) == 36, "pose record");
static_assert(sizeof(TarnModOpenXRHands) == 240, "hands record");
static_assert(sizeof(TarnModOpenXRSurface) == 64, "surface record");
static_assert(sizeof(TarnModRenderView) == 176, "render view");
