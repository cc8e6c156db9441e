// Mod pad transforms, per player.
#include "input/mod_pad_transform.h"

#include <cstdio>

namespace {

// Passes a player's pad frame through an optional mod callback that may replace its buttons, type
// and axes. mod_pad_transform_run() delivers the callback's result, the unchanged base when it
// declines, or a neutral pad when the result is invalid. Installing and removing only change the
// player's slot; a removal leaves a flag that the next run uses up.
constexpr uint32_t kTransformSize = 24, kOutputSize = 40;
constexpr uint32_t kReportEvery = 600;

struct Transform {
    TarnModPadTransform xf{};
    bool active = false;
    bool release = false;  // one neutral frame pending
    uint32_t bad_count = 0;
};
Transform s_xf[2];

TarnModPadOutput neutral(uint32_t type) { return {kOutputSize, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

// Stands in as the base when the caller has no stock output; the NeGcon fields start at 0.
TarnModPadOutput pass_through(const TarnModPadFrame& f)
{
    return {kOutputSize, f.buttons, f.type, f.lx, f.ly, f.rx, f.ry, 0, 0, 0};
}

// The type is bounded before it is used as a shift count. With a mask of 5, types 0 and 2 pass,
// while type 1 fails because 5 >> 1 & 1 is 0.
bool output_valid(uint32_t allowed, const TarnModPadOutput& o)
{
    return o.struct_size == kOutputSize && o.buttons <= 0xFFFF && o.type <= 3 && (allowed >> o.type & 1) &&
           o.lx < 256 && o.ly < 256 && o.rx < 256 && o.ry < 256 && o.negcon_i < 256 && o.negcon_ii < 256 &&
           o.negcon_l < 256;
}

}  // namespace

extern "C" int psx_mod_set_pad_transform(unsigned player, const TarnModPadTransform* xf)
{
    if (player >= 2)
        return 0;
    Transform& t = s_xf[player];
    if (!xf) {
        // Only an active transform leaves a release, so removing from an empty slot changes
        // nothing for the game.
        if (t.active)
            t.release = true;
        t.active = false;
        t.xf = TarnModPadTransform{};
        return 1;
    }
    // The initial type has to be in the mask: mask 8 goes with type 3 and no other. A rejected
    // request leaves the transform already in the slot running.
    if (xf->struct_size != kTransformSize || !xf->transform || xf->allowed_types < 1 || xf->allowed_types > 15 ||
        xf->initial_type > 3 || !(xf->allowed_types >> xf->initial_type & 1)) {
        std::fprintf(stderr,
                     "tarnwheel: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, xf->struct_size, kTransformSize, xf->transform ? "set" : "NULL", xf->allowed_types,
                     xf->initial_type);
        return 0;
    }
    // The record is copied, so the caller need not keep it. A neutral frame still pending from an
    // earlier removal is cancelled below.
    t.xf = *xf;
    t.active = true;
    t.release = false;
    t.bad_count = 0;
    return 1;
}

void mod_pad_transform_reset()
{
    for (Transform& t : s_xf) {
        if (t.active)
            t.release = true;
        t.active = false;
        t.xf = TarnModPadTransform{};
        t.bad_count = 0;
    }
}

int mod_pad_transform_initial_type(unsigned player)
{
    return player < 2 && s_xf[player].active ? (int)s_xf[player].xf.initial_type : -1;
}

int mod_pad_transform_run(unsigned player, const TarnModPadFrame* frame, const TarnModPadOutput* stock,
                          TarnModPadOutput* out)
{
    if (!frame || !out || player >= 2)
        return 0;
    Transform& t = s_xf[player];
    // Returns 1 with a neutral pad once; later runs return 0 until a transform is installed again.
    if (t.release && !t.active) {
        t.release = false;
        *out = neutral(frame->type);
        return 1;
    }
    if (!t.active)
        return 0;
    const TarnModPadOutput base = stock ? *stock : pass_through(*frame);
    // The callback works on a copy, so base stays whole if it writes some fields and then returns
    // 0.
    TarnModPadOutput o = base;
    const int wrote = t.xf.transform(frame, &o);
    if (wrote && !output_valid(t.xf.allowed_types, o)) {
        // Counts every invalid output but logs by the earlier count: 0 logs the first, 600 the
        // 601st.
        const uint32_t before = t.bad_count++;
        if (before % kReportEvery == 0)
            std::fprintf(stderr,
                         "tarnwheel: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                         "buttons 0x%x); delivering neutral (%u so far)\n",
                         player, o.struct_size, o.type, o.buttons, t.bad_count);
        *out = neutral(frame->type);
        return 1;
    }
    *out = wrote ? o : base;
    return 1;
}
