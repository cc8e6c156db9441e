// Resolving one seat's pad through the extension hooks.
//
// A seat with a mod controller source gets the source's state, with the
// local pad's presses ANDed in (local presses still count) unless the
// source is exact, which also passes the guard after a state load; the
// frame after a source goes away delivers one neutral pad with the seat's
// SIO profile asserted again. Otherwise the local capture. Then the seat's pad
// transform, if any, and for player 1 the local mouse fold into the right
// stick (reset instead while guarded or presenting a NeGcon).
#include "input/pad_external_input.h"

#include "controllers/sio_pad.h"
#include "input/host_pad_queries.h"
#include "input/input_injection.h"
#include "input/local_mouse_host.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "host_input.h"

namespace {

// Resolves one seat's pad by calling through a table of function pointers, so the order of steps
// stays fixed while the sources of input vary. pad_ext_resolve reads the guard first, then takes a
// mod source or the local capture, runs pad_ext_transform on the result and finishes with the
// mouse step for seat 0. The small functions at the top adapt the runtime's functions to the hook
// signatures. Buttons are active low: 0xFFFF means nothing pressed, ANDing two words merges their
// presses, and 128 is a centred stick.
int main_guard(void*) { return savestate_input_guard_active() ? 1 : 0; }
int main_capture(void*, int s, PsxNetPad* out, int guarded) { return capture_pad_slot(s, out, guarded != 0); }
int main_source_sample(void*, int s, TarnModControllerState* st, int* released)
{
    return mod_controller_source_sample((unsigned)s, st, released);
}
void main_source_release(void*, int s, PsxNetPad* pad) { pad_ext_source_release(s, pad); }
void main_source_resolve(void*, int s, const TarnModControllerState* st, int guarded, PsxNetPad* pad)
{
    pad_ext_source_resolve(s, st, guarded, pad);
}
void main_mouse_reset(void*) { psx_local_mouse_reset(); }
void main_mouse_fold(void*, int connected, int analog, uint16_t buttons, uint8_t* rx, uint8_t* ry)
{
    psx_local_mouse_pad(connected != 0, analog != 0, buttons, *rx, *ry);
}
void main_host_extras(void*, int s, uint32_t* flags, uint32_t* lt, uint32_t* rt) { pad_ext_host_extras(s, flags, lt, rt); }
int main_transform(void*, int s, const TarnModPadFrame* frame, const TarnModPadOutput* stock, TarnModPadOutput* out)
{
    return mod_pad_transform_run((unsigned)s, frame, stock, out);
}
// Captures in host view, where a digital seat keeps its stick bytes and the stick is not folded
// into the d-pad. Passing guarded as false is right because pad_ext_transform calls this hook only
// while unguarded.
int main_host_pad(void*, int s, uint16_t* buttons, uint8_t st[4])
{
    PsxNetPad pad;
    if (!capture_pad_slot_view(s, &pad, false, true))
        return 0;
    *buttons = pad.buttons;
    st[0] = pad.lx;
    st[1] = pad.ly;
    st[2] = pad.rx;
    st[3] = pad.ry;
    return 1;
}

// Filled by position, so the entries must follow the field order of PadExtHooks. ctx is null
// because the adapters ignore it.
const PadExtHooks kMain = {nullptr,          main_guard,       main_capture,     main_source_sample,
                           main_source_release, main_source_resolve, main_mouse_reset, main_mouse_fold,
                           main_host_extras, main_transform,   main_host_pad};

// Headless runs have no local pad but the host pad layer's.
int headless_capture(void*, int s, PsxNetPad* out, int guarded)
{
    // Seat 1, or seat 0 without the layer, returns 0 with out untouched.
    return s == 0 && host_pad_layer_active() ? capture_pad_slot(0, out, guarded != 0) : 0;
}

// Differs from kMain only in the capture entry, so mod sources and transforms still apply to both
// seats.
const PadExtHooks kHeadless = {nullptr,          main_guard,       headless_capture, main_source_sample,
                               main_source_release, main_source_resolve, main_mouse_reset, main_mouse_fold,
                               main_host_extras, main_transform,   main_host_pad};

void mouse_reset(const PadExtHooks* h)
{
    if (h->mouse_reset)
        h->mouse_reset(h->ctx);
}

}  // namespace

const PadExtHooks* pad_ext_main_hooks() { return &kMain; }
const PadExtHooks* pad_ext_headless_hooks() { return &kHeadless; }

// A null gate counts as not live, and one nonzero field is enough to close it.
bool pad_ext_live(const PadExtGate* g)
{
    return g && !g->injected_input && !g->headless && !g->netplay_active && !g->netplay_resim && !g->selfcheck_locked &&
           !g->selfcheck_resim && !g->render_pass && !g->savestate_menu_open && !g->rewind_open && !g->input_guard &&
           !g->ui_capture;
}

// Rewrites out in place. stock is the pad the game would get without a transform, while frame is
// what the transform reads.
void pad_ext_transform(const PadExtHooks* h, int s, int guarded, int from_source, PsxNetPad* out)
{
    if (!h || !out || !h->pad_transform)
        return;
    // Each record starts with its own size in bytes, so a new field means a new number here. The
    // field order differs too: stock has the pad type before the sticks, frame after them.
    const TarnModPadOutput stock{40, out->buttons, out->analog, out->lx, out->ly, out->rx, out->ry, 0, 0, 0};
    TarnModPadFrame frame{44, (uint32_t)s, out->buttons, out->lx, out->ly, out->rx, out->ry, out->analog, 0, 0, 0};
    // A digital pad has already lost its stick position, so the frame takes the host view instead.
    // With the stick held left, stock can show d-pad left and lx 128 while the frame shows the
    // real lx. Mod sources and guarded frames keep the resolved values.
    if (out->analog == PSX_MOD_PAD_DIGITAL && !from_source && !guarded && h->host_pad) {
        uint16_t buttons = 0xFFFF;
        uint8_t st[4] = {128, 128, 128, 128};
        if (h->host_pad(h->ctx, s, &buttons, st)) {
            frame.buttons = buttons;
            frame.lx = st[0];
            frame.ly = st[1];
            frame.rx = st[2];
            frame.ry = st[3];
        }
    }
    if (h->host_extras)
        h->host_extras(h->ctx, s, &frame.host_flags, &frame.host_lt, &frame.host_rt);
    if (from_source)
        frame.host_flags |= PSX_MOD_PAD_HOST_SOURCE;
    // host_extras knows nothing of the guard, so the trigger travel is cleared here; the flags
    // stay and still describe the device.
    if (guarded)
        frame.host_lt = frame.host_rt = 0;
    TarnModPadOutput o{};
    if (!h->pad_transform(h->ctx, s, &frame, &stock, &o))
        return;
    // The transform runs even while guarded and its pad type is kept, but its presses, sticks and
    // pressures are made neutral.
    if (guarded) {
        o.buttons = 0xFFFF;
        o.lx = o.ly = o.rx = o.ry = 128;
        o.negcon_i = o.negcon_ii = o.negcon_l = 0;
    }
    out->buttons = (uint16_t)o.buttons;
    out->analog = (uint8_t)o.type;
    if (o.type == PSX_MOD_PAD_NEGCON) {
        out->lx = (uint8_t)o.lx;
        out->ly = (uint8_t)o.negcon_l;
        out->rx = (uint8_t)o.negcon_i;
        out->ry = (uint8_t)o.negcon_ii;
    } else if (o.type == PSX_MOD_PAD_DUALSHOCK || o.type == PSX_MOD_PAD_JOGCON) {
        out->lx = (uint8_t)o.lx;
        out->ly = (uint8_t)o.ly;
        out->rx = (uint8_t)o.rx;
        out->ry = (uint8_t)o.ry;
    } else {
        out->lx = out->ly = out->rx = out->ry = 128;
    }
}

int pad_ext_resolve(const PadExtHooks* h, int s, PsxNetPad* out)
{
    if (!h || !out)
        return 0;
    int guarded = h->guard_active ? h->guard_active(h->ctx) : 0;
    TarnModControllerState state{};
    int released = 0;
    const bool has_source = h->source_sample && h->source_sample(h->ctx, s, &state, &released);
    // Exactness is asked only of a source that is still present; it then lifts the guard for every
    // later step.
    const bool exact = has_source && !released && mod_controller_source_exact((unsigned)s);
    if (exact)
        guarded = 0;
    // The release frame skips the transform and the mouse fold, and returns 1 so that the neutral
    // pad is delivered.
    if (has_source && released) {
        if (h->source_release)
            h->source_release(h->ctx, s, out);
        if (s == 0)
            mouse_reset(h);
        return 1;
    }
    if (has_source) {
        PsxNetPad local;
        *out = PsxNetPad{};
        out->buttons = (uint16_t)state.buttons;
        // Only the local buttons are merged, not the sticks: source 0xFFFE and local 0xBFFF give
        // 0xBFFE, both pressed. A failed capture leaves the source's word alone.
        if (!exact && h->capture_local && h->capture_local(h->ctx, s, &local, guarded))
            out->buttons &= local.buttons;
        if (h->source_resolve)
            h->source_resolve(h->ctx, s, &state, guarded, out);
    } else if (!h->capture_local || !h->capture_local(h->ctx, s, out, guarded)) {
        if (s == 0)
            mouse_reset(h);
        return 0;
    }
    pad_ext_transform(h, s, guarded, has_source ? 1 : 0, out);
    // Runs after the transform because it depends on the final type: on a NeGcon rx and ry hold
    // pressures, which a fold would corrupt.
    if (s == 0) {
        if (guarded || out->analog == PSX_MOD_PAD_NEGCON)
            mouse_reset(h);
        else if (h->mouse_fold)
            h->mouse_fold(h->ctx, out->connected, out->analog, out->buttons, &out->rx, &out->ry);
    }
    return 1;
}

void pad_ext_source_release(int s, PsxNetPad* pad)
{
    const int boot = assert_sio_pad_profile(s, dev_any_input_enabled() && s == 0);
    *pad = PsxNetPad{};
    pad->analog = (boot == PAD_MODE_ANALOG || boot == PAD_MODE_ANALOG_HOLD) ? 1 : 0;
    pad->connected = 1;
}

void pad_ext_source_resolve(int s, const TarnModControllerState* st, int guarded, PsxNetPad* pad)
{
    pad->lx = (uint8_t)st->lx;
    pad->ly = (uint8_t)st->ly;
    pad->rx = (uint8_t)st->rx;
    pad->ry = (uint8_t)st->ry;
    // A disconnected source takes its own buttons back, dropping the local presses merged earlier,
    // and returns before a mode is resolved.
    if (!mod_controller_source_connected((unsigned)s)) {
        pad->buttons = (uint16_t)st->buttons;
        pad->analog = st->analog ? 1 : 0;
        pad->connected = 0;
        sio_set_pad_connected(s, 0);
        return;
    }
    pad->connected = 1;
    const PlayerInput& seat = g_players[s & 1];
    int mode = effective_player_mode_for_sio(seat, s);
    // -1 means no override; another value replaces the seat's own mode.
    if (g_mod_controller_mode_override[s & 1] != -1)
        mode = g_mod_controller_mode_override[s & 1];
    if (!st->analog)
        mode = PAD_MODE_DIGITAL;
    const uint8_t sticks[4] = {pad->lx, pad->ly, pad->rx, pad->ry};
    int eff = controller_policy_resolve_mode(s, s + 1, mode, pad_sources_for(seat, dev_any_input_enabled() && s == 0),
                                             seat, pad->buttons, sticks);
    // Repeated after the policy, whose callback may have answered analog for a source that has no
    // sticks.
    if (!st->analog)
        eff = PAD_MODE_DIGITAL;
    pad->analog = eff == PAD_MODE_ANALOG ? 1 : 0;
    if (!pad->analog)
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
    // Neutralised last, so the mode is settled from the real input and does not change with the
    // guard.
    if (guarded) {
        pad->buttons = 0xFFFF;
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
    }
    sio_set_pad_connected(s, 1);
    const ModControllerPresentationPolicy& pol = g_mod_controller_policy[s & 1];
    // With a policy callback its own setting decides; otherwise each mode but digital can be
    // configured.
    sio_set_pad_config_capable(s, pol.callback ? pol.config_capable : mode != PAD_MODE_DIGITAL);
}

void pad_ext_host_extras(int s, uint32_t* flags, uint32_t* lt, uint32_t* rt)
{
    *flags = *lt = *rt = 0;
    if (s < 0 || s > 1)
        return;
    if (s == 0 && host_pad_layer_active()) {
        uint16_t buttons;
        uint8_t st[4], l = 0, r = 0;
        host_pad_layer(&buttons, st, &l, &r);
        *flags = PSX_MOD_PAD_HOST_GAMEPAD | PSX_MOD_PAD_HOST_LT | PSX_MOD_PAD_HOST_RT;
        *lt = l;
        *rt = r;
        return;
    }
    const PlayerInput& p = g_players[s];
    if (p.kind != PLAYER_GAMEPAD || !p.handle)
        return;
    *flags = PSX_MOD_PAD_HOST_GAMEPAD;
    // The flag is set only if the axis exists, so a transform can tell a missing trigger from one
    // at rest.
    if (host_input_gamepad_has_axis(p.handle, 4)) {
        *flags |= PSX_MOD_PAD_HOST_LT;
        *lt = psx_trigger_axis_to_u8(host_input_gamepad_axis(p.handle, 4));
    }
    if (host_input_gamepad_has_axis(p.handle, 5)) {
        *flags |= PSX_MOD_PAD_HOST_RT;
        *rt = psx_trigger_axis_to_u8(host_input_gamepad_axis(p.handle, 5));
    }
}
