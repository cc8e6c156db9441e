// Aspect cone. Some games decide whether an object is worth processing from
// a view cone as wide as the 4:3 screen: a dot product with the camera's
// forward vector against a cosine threshold. At such a site (the SLT/SLTI
// producing "outside") the widened decision keeps the cone's vertical
// half-angle and widens only its horizontal extent by the cull margin
// rescaled to a 320-wide screen. Objects only in the guard band are kept
// while their spawn queue has room, and an object already kept may drift a
// little further (hysteresis) so that it does not flicker at the border.
// With the margin at 0 every site returns the game's own decision, and the
// first such decision after widened ones forgets all object state.
//
// Object state is a 512-slot open-addressed table keyed by (site, object);
// guest data (forward vector, object type, queue counts) is read with the
// side-effect-free peeks of ws_scene. Main thread only.
#include "ws_wide_cone.h"

#include <cmath>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "ws_scene.h"

namespace {

// Widens a game's view-cone rejections for a wide screen. gpu_ws_set_aspect_cone must come first:
// it replaces the site table and clears the object states and totals. psx_ws_aspect_cone_site then
// matches an instruction to a site, reads the object pointer and its three offsets from the
// registers the site names, and hands them to psx_ws_aspect_cone_result. That function tests the
// offsets against cones of growing width through psx_ws_aspect_cone_contains, and remembers in
// s_state whether the object was kept, which its next decision uses. Throughout, 0 means keep and
// 1 means outside.
struct WsAspectConeSite {
    uint32_t address, expected, cosine_threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};

// One object's memory at one site. An object value of 0 marks a free slot, and active holds the
// last widened decision, which is what allows hysteresis next time.
struct WsAspectConeState {
    uint32_t site, object, last_seen_frame;
    uint8_t active;
};

WsAspectConeSite s_sites[256];
int s_n;
uint32_t s_forward_addr;
// Offsets from s_forward_addr in the order x, z, y, the order in which the decision reads them;
// the default is three consecutive halfwords.
uint32_t s_forward_off[3] = {0, 2, 4};
uint32_t s_type_off, s_hyst_px, s_reserve;
uint32_t s_queue_addr[3], s_queue_cap[3], s_queue_mask[3];
// The size must stay a power of two, since slot numbers wrap with the mask 0x1FF.
WsAspectConeState s_state[512];
GpuWsAspectConeTotals s_tot;
int s_wide_latched;

// Returns the first match of a linear scan, or null. Passing 0 as expected accepts whatever
// instruction the site has.
WsAspectConeSite* find(uint32_t address, uint32_t expected)
{
    // Dropping the top three bits makes the cached and uncached mirrors of an address equal:
    // 0x80012340 and 0xA0012340 both become 0x00012340.
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_n; ++i)
        if (s_sites[i].address == p && (!expected || s_sites[i].expected == expected))
            return &s_sites[i];
    return nullptr;
}

// Rescales a pixel count from the current half width to a half width of 160, rounding to nearest.
// With a half width of 240, 24 pixels give (3840 + 120) / 240 = 16. A half width of 0 or less
// returns the input, which also avoids dividing by zero.
int px_to_320(int px)
{
    const int64_t half = ws_cull_half_width();
    if (half == 160 || half <= 0)
        return px;
    return (int)(((int64_t)px * 160 + half / 2) / half);
}

// Raises the peak count of each configured queue. It runs only on widened decisions, so peaks
// reached with the margin at 0 are not recorded.
void sample_queues()
{
    for (int q = 0; q < 3; ++q)
        if (s_queue_addr[q]) {
            const uint32_t c = ws_peek_half(s_queue_addr[q]);
            if (c > s_tot.queue_highwater[q])
                s_tot.queue_highwater[q] = c;
        }
}

// Finds or claims the slot of an object at a site, looking at no more than eight neighbouring
// slots. It never returns null: if none of the eight matches or is free, the one seen longest ago
// is overwritten. A claimed slot starts inactive, so a new object gets no hysteresis.
WsAspectConeState* object_state(uint32_t site, uint32_t object)
{
    const uint32_t now = (uint32_t)s_frame_count;
    const uint32_t start = (((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u)) & 0x1FFu;
    WsAspectConeState* oldest = nullptr;
    for (uint32_t probe = 0; probe < 8; ++probe) {
        WsAspectConeState* s = &s_state[(start + probe) & 0x1FFu];
        if (s->object == object && s->site == site && object) {
            s->last_seen_frame = now;
            return s;
        }
        // The unsigned difference stays right when the frame counter wraps. A slot last seen at
        // frame 100 is still held at 220 and may be reused from 221.
        if (!s->object || now - s->last_seen_frame > 120) {
            *s = WsAspectConeState{site, object, now, 0};
            return s;
        }
        if (!oldest || s->last_seen_frame < oldest->last_seen_frame)
            oldest = s;
    }
    *oldest = WsAspectConeState{site, object, now, 0};
    return oldest;
}

// Tells whether an object outside the visible area may still be kept. The first queue whose mask
// has the bit of the object's type decides; a type that no queue claims is not limited.
bool queue_has_guard_room(uint32_t object)
{
    if (!object)
        return false;
    const uint32_t type = ws_peek_byte(object + s_type_off);
    // The masks have 32 bits, and shifting by 32 or more would be undefined.
    if (type >= 32)
        return true;
    for (int q = 0; q < 3; ++q) {
        if (!((s_queue_mask[q] >> type) & 1))
            continue;
        if (!s_queue_cap[q] || !s_queue_addr[q])
            return true;
        // With a capacity of 20 and a reserve of 4 the limit is 16, so a count of 15 leaves room
        // and 16 does not. A reserve as large as the capacity gives 0, which refuses every object.
        const uint32_t limit = s_reserve < s_queue_cap[q] ? s_queue_cap[q] - s_reserve : 0;
        return ws_peek_half(s_queue_addr[q]) < limit;
    }
    return true;
}

}  // namespace

extern "C" {

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosine_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int nsites, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, uint32_t hysteresis_pixels,
                            uint32_t queue_reserve, const uint32_t* queue_count_addrs,
                            const uint32_t* queue_capacities, const uint32_t* queue_type_masks)
{
    // At most 256 sites are taken, and none without both the address and the instruction array.
    // The other arrays may be null and fall back to defaults.
    int n = nsites < 0 ? 0 : nsites > 256 ? 256 : nsites;
    if (!addresses || !expected)
        n = 0;
    std::memset(s_sites, 0, sizeof s_sites);
    for (int i = 0; i < n; ++i) {
        WsAspectConeSite& s = s_sites[i];
        s.address = addresses[i] & 0x1FFFFFFFu;
        s.expected = expected[i];
        s.cosine_threshold = cosine_thresholds ? cosine_thresholds[i] : 0;
        s.object_reg = object_regs ? (uint8_t)(object_regs[i] & 31) : 0;
        s.x_reg = x_regs ? (uint8_t)(x_regs[i] & 31) : 0;
        s.z_reg = z_regs ? (uint8_t)(z_regs[i] & 31) : 0;
        s.y_reg = y_regs ? (uint8_t)(y_regs[i] & 31) : 0;
        // Without this array each site respects the queues.
        s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
    }
    s_n = n;
    s_forward_addr = forward_addr;
    for (int k = 0; k < 3; ++k) {
        s_forward_off[k] = forward_offsets ? forward_offsets[k] : (uint32_t)(2 * k);
        s_queue_addr[k] = queue_count_addrs ? queue_count_addrs[k] : 0;
        s_queue_cap[k] = queue_capacities ? queue_capacities[k] : 0;
        s_queue_mask[k] = queue_type_masks ? queue_type_masks[k] : 0;
    }
    s_type_off = object_type_offset;
    s_hyst_px = hysteresis_pixels;
    s_reserve = queue_reserve;
    std::memset(s_state, 0, sizeof s_state);
    s_wide_latched = 0;
    s_tot = GpuWsAspectConeTotals{};
}

int gpu_ws_aspect_cone_count(void) { return s_n; }

// Tests an offset against a pyramid around the forward vector, whose components use 4096 as 1.0;
// the threshold is the cosine of the half-angle times 1024. Looking along z with threshold 724 the
// tangent is about 1, so x = 1100 at z = 1000 fails with no extra extent (limit 1000) but passes
// with 40 pixels (1000 * 200 / 160 = 1250).
int psx_ws_aspect_cone_contains(double x, double z, double y, double fx, double fz, double fy, uint32_t threshold,
                                double extent_pixels)
{
    // A threshold of 0 would divide by zero below, and one of 1024 or more leaves no opening.
    if (threshold == 0 || threshold >= 1024 || extent_pixels < 0)
        return 0;
    const double h = std::hypot(fx, fz);
    // Looking straight up or down leaves no horizontal direction to divide by.
    if (h < 1)
        return 0;
    const double forward = (fx * x + fz * z + fy * y) / 4096.0;
    if (forward <= 0)
        return 0;
    const double horizontal = (fz * x - fx * z) / h;
    const double vertical = (fx * fy * x - h * h * y + fz * fy * z) / (h * 4096.0);
    const double c = threshold / 1024.0;
    const double tangent = std::sqrt((1 - c * c) / (c * c));
    // The height limit uses the plain tangent, so extra pixels never admit objects above or below
    // the original angle.
    if (std::fabs(vertical) > forward * tangent)
        return 0;
    return forward * tangent * (160 + extent_pixels) / 160 >= std::fabs(horizontal) ? 1 : 0;
}

uint32_t psx_ws_aspect_cone_result(uint32_t site_address, uint32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                   int32_t y)
{
    WsAspectConeSite* site = find(site_address, 0);
    if (!site)
        return vanilla;
    ++s_tot.calls;
    ++site->calls;
    const int total = psx_ws_x_margin_320();
    if (total <= 0) {
        ++s_tot.identity_43;
        ++site->identity_43;
        // The latch makes the table get cleared once on the way back to 4:3, not on each later
        // call.
        if (s_wide_latched) {
            std::memset(s_state, 0, sizeof s_state);
            s_wide_latched = 0;
        }
        return vanilla;
    }
    s_wide_latched = 1;
    sample_queues();
    // The slot is fetched before the game's own answer is looked at, so an object the game keeps
    // is also marked active and can use hysteresis when it leaves the cone.
    WsAspectConeState* st = object_state(site->address, object);
    if (vanilla == 0) {
        st->active = 1;
        ++s_tot.vanilla_keep;
        ++site->vanilla_keep;
        return 0;
    }
    const int g = px_to_320(ws_cull_guard_pixels_value());
    // The margin includes the guard band: a margin of 64 with a guard of 16 leaves 48 visible. A
    // guard at least as wide as the margin leaves no visible extra, only guard.
    const int visible = g < total ? total - g : 0;
    const double fx = (int16_t)ws_peek_half(s_forward_addr + s_forward_off[0]);
    const double fz = (int16_t)ws_peek_half(s_forward_addr + s_forward_off[1]);
    const double fy = (int16_t)ws_peek_half(s_forward_addr + s_forward_off[2]);
    const uint32_t thr = site->cosine_threshold;
    auto contains = [&](int e) { return psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, thr, e) != 0; };
    const bool in_visible = contains(visible);
    const bool in_guard = !in_visible && contains(total);
    const bool in_hyst = !in_visible && !in_guard && st->active && contains(total + px_to_320((int)s_hyst_px));
    if (!in_visible && !in_guard && !in_hyst) {
        st->active = 0;
        ++s_tot.outside_reject;
        ++site->outside_reject;
        return 1;
    }
    // Objects in the visible part skip the queue test, since refusing them would leave a hole on
    // screen.
    if (in_visible || !site->queue_guard || queue_has_guard_room(object)) {
        st->active = 1;
        if (in_visible) {
            ++s_tot.visible_keep;
            ++site->visible_keep;
        } else if (in_guard) {
            ++s_tot.guard_keep;
            ++site->guard_keep;
        } else {
            ++s_tot.hysteresis_keep;
            ++site->hysteresis_keep;
        }
        return 0;
    }
    // Clearing the flag means a refused object must come back inside the margin before hysteresis
    // can hold it again.
    st->active = 0;
    ++s_tot.queue_reject;
    ++site->queue_reject;
    return 1;
}

int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out)
{
    if (!s_n)
        return 0;
    const WsAspectConeSite* s = find(pc, instr);
    // This matters when instr is 0, which find takes as a wildcard.
    if (!s || s->expected != instr)
        return 0;
    const uint32_t* r = cpu->gpr;
    // Only the low halfword of each coordinate register counts, sign-extended: 0x0000FFF0 is -16.
    // The object pointer keeps its 32 bits.
    const uint32_t v = psx_ws_aspect_cone_result(pc, vanilla, r[s->object_reg], (int16_t)r[s->x_reg],
                                                 (int16_t)r[s->z_reg], (int16_t)r[s->y_reg]);
    if (out)
        *out = v;
    return 1;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out)
{
    const WsAspectConeSite* s = find(address, 0);
    if (!s || !out)
        return 0;
    *out = GpuWsAspectConeSiteDebug{s->address | 0x80000000u, s->calls,          s->identity_43,
                                    s->vanilla_keep,           s->visible_keep,   s->guard_keep,
                                    s->hysteresis_keep,        s->outside_reject, s->queue_reject};
    return 1;
}

void gpu_ws_get_aspect_cone_totals(GpuWsAspectConeTotals* out)
{
    if (out)
        *out = s_tot;
}
}
