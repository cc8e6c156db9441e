// Projection extensions of RTPS and RTPT. The squash narrows projected X
// about the screen centre by xnum/xden (the 4:3 picture is shown wider, so
// horizontal distances shrink and proportions hold), unless the frame is
// shown at native 4:3, the projection comes from a sky-dome call site
// (matched on the caller's return address minus 8), or, with suppression
// on, the vertex lies at or beyond the far threshold. Far geometry that is
// not squashed may instead be expanded by the dome ratio. The render pose
// (camera offset, rotation, precise double pose, projection override) is
// kept here for the projection routine in gte.cpp.
//
// Settings come from the frame code, the render-pass bridge and debug
// commands, all on the main thread.
#include "gte_projection_ext.h"

#include <cstring>

#include "ws_scene.h"

namespace {

// Projected X is multiplied by xnum/xden; equal values mean no squash, which is how
// gte_ext_x_configured() and gte_ext_x_scale() test for it.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
int s_ws_suppress;
int32_t s_ws_far_threshold = 900;
// The minimum starts at the largest int32 so that the first sample always replaces it.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max;
uint32_t s_ws_sz_n, s_ws_sz_far;
int s_ws_dome_on;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[32];
int s_ws_dome_call_sites_n;

struct DomeProbeEntry {
    uint32_t func, count;
    int32_t max_sz;
};
int s_dome_probe_on;
int32_t s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[48];

TarnModRenderView s_render_pose;
bool s_render_rotate;
int32_t s_render_view[3];
int (*s_projective_query)(void);

int gcd(int a, int b)
{
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The return address lies 8 bytes past the call (the jump and its delay slot). The mask drops the
// segment bits, so 0x80012348 gives site 0x00012340, the form in which
// gte_ws_configure_dome_sites() stores its entries.
bool dome_call_matches(uint32_t caller_ra)
{
    const uint32_t site = (caller_ra - 8) & 0x1FFFFFFFu;
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site)
            return true;
    return false;
}

void sz_sample(int32_t sz)
{
    if (sz < s_ws_sz_min)
        s_ws_sz_min = sz;
    if (sz > s_ws_sz_max)
        s_ws_sz_max = sz;
    ++s_ws_sz_n;
}

}  // namespace

extern "C" {

void gte_set_display_aspect(int num, int den)
{
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    // The squash is 4:3 divided by the display aspect, reduced: 16:9 gives 36/48, the gcd is 12,
    // and the result is 3/4.
    const int n = 4 * den, d = 3 * num, g = gcd(n, d);
    s_ws_xnum = n / g;
    s_ws_xden = d / g;
}

void gte_get_display_squash(int32_t* num, int32_t* den)
{
    if (num)
        *num = s_ws_xnum;
    if (den)
        *den = s_ws_xden;
}

void gte_ws_set_suppress(int on) { s_ws_suppress = on != 0; }
void gte_ws_set_far_threshold(int t) { s_ws_far_threshold = t; }
int gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

// Reading also starts a new sampling window, whichever pointers are null. An empty window reports
// a minimum of 0 instead of the start value.
void gte_ws_get_sz_stats(int* mn, int* mx, unsigned* n, unsigned* far_n)
{
    if (mn)
        *mn = s_ws_sz_n ? s_ws_sz_min : 0;
    if (mx)
        *mx = s_ws_sz_max;
    if (n)
        *n = s_ws_sz_n;
    if (far_n)
        *far_n = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = 0;
    s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int aspect_num, int aspect_den)
{
    s_ws_dome_on = on != 0;
    const int64_t a = 3 * (int64_t)aspect_num, b = 4 * (int64_t)aspect_den;
    // Only an aspect wider than 4:3 expands the dome; 16:9 gives 48/36, left unreduced. The upper
    // limit on a also covers b, which is smaller, so both casts keep their values.
    if (a > 0 && b > 0 && a > b && a <= 0x7FFFFFFF) {
        s_ws_dome_num = (int32_t)a;
        s_ws_dome_den = (int32_t)b;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count)
{
    // A null list or negative count clears the table, and entries past the 32nd are ignored.
    const int n = !sites || count < 0 ? 0 : count > 32 ? 32 : count;
    for (int i = 0; i < n; ++i)
        s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

void gte_dome_probe(int on, int thr)
{
    s_dome_probe_on = on != 0;
    if (thr > 0)
        s_dome_probe_thr = thr;
    // Switching the probe on starts from an empty table, even if it was on already. Switching it
    // off keeps the rows for a later dump.
    if (on)
        std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Used rows are packed to the front of the output arrays, at most cap of them, and the return
// value is the number of rows. A null array just skips that column.
int gte_dome_probe_dump(uint32_t* funcs, uint32_t* counts, int32_t* maxsz, int cap)
{
    int n = 0;
    for (const DomeProbeEntry& e : s_dome_probe) {
        if (n >= cap)
            break;
        if (!e.count)
            continue;
        if (funcs)
            funcs[n] = e.func;
        if (counts)
            counts[n] = e.count;
        if (maxsz)
            maxsz[n] = e.max_sz;
        ++n;
    }
    return n;
}

void gte_render_pose_set(const TarnModRenderView* view)
{
    if (!view)
        return;
    s_render_pose = *view;
    bool identity = true;
    // Indices 0, 4 and 8 are the diagonal, where 4096 is 1.0 in Q12. An identity rotation clears
    // s_render_rotate, as does a struct_size of 0, while the translation is copied in either case.
    for (int i = 0; i < 9; ++i)
        if (view->rotation_q12[i] != (i % 4 == 0 ? 4096 : 0))
            identity = false;
    s_render_rotate = view->struct_size != 0 && !identity;
    for (int i = 0; i < 3; ++i)
        s_render_view[i] = view->translation[i];
}

void gte_render_pose_get(TarnModRenderView* view)
{
    if (view)
        *view = s_render_pose;
}

// Moves the camera only: the rotation flag and the projection override of the last pose stay in
// force.
void gte_render_view_set(const int32_t* xyz)
{
    if (!xyz)
        return;
    for (int i = 0; i < 3; ++i)
        s_render_pose.translation[i] = s_render_view[i] = xyz[i];
}

void gte_render_view_get(int32_t* xyz)
{
    if (xyz)
        for (int i = 0; i < 3; ++i)
            xyz[i] = s_render_view[i];
}

void gte_set_projective_query(int (*enabled)(void)) { s_projective_query = enabled; }
}

namespace Tarnwheel::GTE {

bool gte_ext_x_configured() { return s_ws_xnum != s_ws_xden || s_ws_dome_on; }

// Picks one factor per vertex: squash, else dome expansion, else 1/1. Native 4:3 display rules out
// both. A sandbox call gets the same factor but leaves the depth statistics alone.
GteXScale gte_ext_x_scale(uint16_t sz3, bool sandbox, uint32_t caller_ra)
{
    GteXScale r{1, 1, false, false};
    const bool native_43 = gpu_ws_present_native_43() != 0;
    bool do_squash = s_ws_xnum != s_ws_xden && !native_43;
    if (do_squash && s_ws_dome_call_sites_n && dome_call_matches(caller_ra))
        do_squash = false;
    if (do_squash && s_ws_suppress) {
        if (!sandbox)
            sz_sample(sz3);
        // The threshold itself counts as far, so with the default of 900 a depth of 899 is
        // squashed and 900 is not.
        if (sz3 >= s_ws_far_threshold) {
            do_squash = false;
            if (!sandbox)
                ++s_ws_sz_far;
        }
    }
    if (do_squash) {
        r.num = s_ws_xnum;
        r.den = s_ws_xden;
        r.squash = true;
    } else if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native_43) {
        if (!sandbox)
            sz_sample(sz3);
        if (sz3 >= s_ws_far_threshold) {
            r.num = s_ws_dome_num;
            r.den = s_ws_dome_den;
            r.dome = true;
            if (!sandbox)
                ++s_ws_sz_far;
        }
    }
    return r;
}

void gte_ext_dome_probe_note(int32_t sz, uint32_t caller_ra, bool sandbox)
{
    if (sandbox || !s_dome_probe_on || sz < s_dome_probe_thr)
        return;
    // Rows are keyed by the raw return address, and a count of 0 marks a free one. The whole table
    // is searched for the caller before a free row is taken, so no caller gets two; once all 48
    // are used, new callers are dropped.
    DomeProbeEntry* slot = nullptr;
    for (DomeProbeEntry& e : s_dome_probe)
        if (e.count && e.func == caller_ra) {
            slot = &e;
            break;
        }
    if (!slot)
        for (DomeProbeEntry& e : s_dome_probe)
            if (!e.count) {
                slot = &e;
                break;
            }
    if (!slot)
        return;
    slot->func = caller_ra;
    ++slot->count;
    if (sz > slot->max_sz)
        slot->max_sz = sz;
}

const TarnModRenderView& gte_ext_pose() { return s_render_pose; }
bool gte_ext_pose_rotate() { return s_render_rotate; }
const int32_t* gte_ext_render_view() { return s_render_view; }
// Without a registered query the answer is no, even if the pose asks for its own projection.
bool gte_ext_render_projective() { return s_render_pose.projection && s_projective_query && s_projective_query(); }

}  // namespace Tarnwheel::GTE
