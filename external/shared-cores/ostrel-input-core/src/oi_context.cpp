// The player half of the shared input core: the roster of the last update,
// the players' stored selections and their live connections, sampling,
// binding capture and the axis conversions.
//
// A player is reconnected by identity (its physical key when it has one,
// else its guid). Players are handled in order, so when several wait for
// one identity the lowest takes a lone matching device; while two or more
// unclaimed devices match, none connects by itself (the user assigns one).
// Every change of the selections except a restore is offered to the persist
// callback first, and a veto leaves selections, connections and captures
// exactly as they were.
#include "ostrel_input.h"

#include <cstdio>
#include <cstring>
#include <new>

struct oi_context {
    uint32_t players, actions;
    oi_persist_fn persist;
    void *user;
    oi_player selected[OI_MAX_PLAYERS];
    oi_device devices[OI_MAX_DEVICES];
    uint32_t device_count;
    uint32_t live_id[OI_MAX_PLAYERS];
    int connected[OI_MAX_PLAYERS];
    uint8_t keys[OI_KEYS];
    int capture[OI_MAX_PLAYERS];  // 0 idle, 1 waiting for rest, 2 listening
    int blocked;
};

namespace {

enum { CAPTURE_IDLE = 0, CAPTURE_WAIT_REST = 1, CAPTURE_LISTEN = 2 };
constexpr int32_t kRestLimit = 8000, kCaptureAxis = 20000;

template <size_t N>
bool terminated(const char (&text)[N])
{
    return std::memchr(text, 0, N) != nullptr;
}

template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M])
{
    std::snprintf(dst, N, "%s", src);
}

bool valid_p(const oi_context *c, uint32_t p) { return c && p < c->players; }

const oi_device *find_device(const oi_context *c, uint32_t id)
{
    for (uint32_t i = 0; i < c->device_count; ++i)
        if (c->devices[i].id == id)
            return &c->devices[i];
    return nullptr;
}

bool identity_matches(const oi_player &sel, const oi_device &d)
{
    if (sel.physical_key[0])
        return std::strcmp(sel.physical_key, d.physical_key) == 0;
    return std::strcmp(sel.guid, d.guid) == 0;
}

bool claimed(const oi_context *c, uint32_t p, uint32_t id)
{
    for (uint32_t q = 0; q < c->players; ++q)
        if (q != p && c->connected[q] && c->live_id[q] == id)
            return true;
    return false;
}

bool code_valid(uint32_t code) { return !(code >= 33 && code <= 99) && !(code >= 112 && code <= 999); }

bool valid_player(const oi_context *c, const oi_player &r)
{
    if (r.sources > 3 || r.deadzone_pct > 100 || !terminated(r.guid) || !terminated(r.physical_key) ||
        !terminated(r.name))
        return false;
    for (uint32_t a = 0; a < c->actions; ++a)
        if (r.key_binding[a] > 511 || !code_valid(r.pad_binding[a]))
            return false;
    return true;
}

void name_from_device(oi_player &sel, const oi_device &d)
{
    if (d.name[0])
        copy_text(sel.name, d.name);
    else
        std::snprintf(sel.name, sizeof sel.name, "%s", "Gamepad");
}

// The device a player is connected to, when it is still in the roster.
const oi_device *live_device(const oi_context *c, uint32_t p)
{
    if (!(c->selected[p].sources & OI_SOURCE_GAMEPAD) || !c->connected[p])
        return nullptr;
    return find_device(c, c->live_id[p]);
}

void reconnect(oi_context *c)
{
    for (uint32_t p = 0; p < c->players; ++p) {
        oi_player &sel = c->selected[p];
        if (!(sel.sources & OI_SOURCE_GAMEPAD)) {
            c->connected[p] = 0;
            continue;
        }
        if (c->connected[p]) {
            const oi_device *d = find_device(c, c->live_id[p]);
            if (d && identity_matches(sel, *d))
                continue;
        }
        c->connected[p] = 0;
        c->capture[p] = CAPTURE_IDLE;
        if (!sel.physical_key[0] && !sel.guid[0])
            continue;
        const oi_device *match = nullptr;
        int matches = 0;
        for (uint32_t i = 0; i < c->device_count; ++i) {
            const oi_device &d = c->devices[i];
            if (identity_matches(sel, d) && !claimed(c, p, d.id)) {
                match = &d;
                ++matches;
            }
        }
        if (matches != 1)
            continue;
        c->live_id[p] = match->id;
        c->connected[p] = 1;
        if (!sel.name_custom)
            name_from_device(sel, *match);
    }
}

// The working copy goes to the persist callback, then replaces the
// selections; false when vetoed.
bool publish(oi_context *c, const oi_player *copy)
{
    if (c->persist && !c->persist(c->user, copy, c->players))
        return false;
    std::memcpy(c->selected, copy, sizeof(oi_player) * c->players);
    return true;
}

}  // namespace

extern "C" {

oi_context *oi_create(uint32_t players, uint32_t actions, oi_persist_fn persist, void *user)
{
    if (players == 0 || players > OI_MAX_PLAYERS || actions == 0 || actions > OI_MAX_ACTIONS)
        return nullptr;
    oi_context *c = new (std::nothrow) oi_context{};
    if (!c)
        return nullptr;
    c->players = players;
    c->actions = actions;
    c->persist = persist;
    c->user = user;
    for (oi_player &p : c->selected)
        p.deadzone_pct = 25;
    return c;
}

void oi_destroy(oi_context *ctx) { delete ctx; }

void oi_update(oi_context *ctx, const oi_device *devices, uint32_t count, const uint8_t *keys, uint32_t key_len)
{
    if (!ctx)
        return;
    ctx->device_count = 0;
    for (uint32_t i = 0; devices && i < count && ctx->device_count < OI_MAX_DEVICES; ++i) {
        const oi_device &d = devices[i];
        if (!terminated(d.name) || !terminated(d.guid) || !terminated(d.physical_key) || find_device(ctx, d.id))
            continue;
        ctx->devices[ctx->device_count++] = d;
    }
    std::memset(ctx->keys, 0, sizeof ctx->keys);
    if (keys)
        std::memcpy(ctx->keys, keys, key_len < OI_KEYS ? key_len : OI_KEYS);
    reconnect(ctx);
}

uint32_t oi_devices(const oi_context *ctx, oi_device *out, uint32_t capacity)
{
    if (!ctx || !out)
        return 0;
    const uint32_t n = ctx->device_count < capacity ? ctx->device_count : capacity;
    std::memcpy(out, ctx->devices, sizeof(oi_device) * n);
    return n;
}

int oi_device_label(const oi_context *ctx, uint32_t id, char *out, uint32_t capacity)
{
    if (out && capacity)
        out[0] = 0;
    if (!ctx)
        return 0;
    const oi_device *d = find_device(ctx, id);
    if (!d)
        return 0;
    uint32_t namesakes = 0, position = 0;
    for (uint32_t i = 0; i < ctx->device_count; ++i) {
        if (std::strcmp(ctx->devices[i].name, d->name) != 0)
            continue;
        ++namesakes;
        if (&ctx->devices[i] == d)
            position = namesakes;
    }
    const char *name = d->name[0] ? d->name : "Gamepad";
    if (out && capacity) {
        if (namesakes >= 2)
            std::snprintf(out, capacity, "%s (%u)", name, position);
        else
            std::snprintf(out, capacity, "%s", name);
    }
    return 1;
}

int oi_assign(oi_context *ctx, uint32_t p, uint32_t sources, uint32_t device_id)
{
    if (!valid_p(ctx, p) || sources > 3)
        return 0;
    const bool with_device = (sources & OI_SOURCE_GAMEPAD) != 0;
    const oi_device *d = with_device ? find_device(ctx, device_id) : nullptr;
    if (with_device && !d)
        return 0;
    oi_player copy[OI_MAX_PLAYERS];
    std::memcpy(copy, ctx->selected, sizeof copy);
    oi_player &me = copy[p];
    me.sources = sources;
    if (d) {
        for (uint32_t q = 0; q < ctx->players; ++q) {
            if (q == p || !ctx->connected[q] || ctx->live_id[q] != d->id)
                continue;
            copy[q].sources &= ~(uint32_t)OI_SOURCE_GAMEPAD;
            copy[q].guid[0] = copy[q].physical_key[0] = copy[q].name[0] = 0;
            copy[q].name_custom = 0;
        }
        const bool keep_name = me.name_custom && identity_matches(ctx->selected[p], *d);
        copy_text(me.guid, d->guid);
        copy_text(me.physical_key, d->physical_key);
        if (!keep_name) {
            name_from_device(me, *d);
            me.name_custom = 0;
        }
    } else {
        me.name[0] = me.physical_key[0] = me.guid[0] = 0;
        me.name_custom = 0;
    }
    if (!publish(ctx, copy))
        return 0;
    for (uint32_t q = 0; q < ctx->players; ++q)
        if (!(ctx->selected[q].sources & OI_SOURCE_GAMEPAD))
            ctx->connected[q] = 0;
    ctx->connected[p] = d ? 1 : 0;
    if (d)
        ctx->live_id[p] = d->id;
    ctx->capture[p] = CAPTURE_IDLE;
    return 1;
}

int oi_configure(oi_context *ctx, uint32_t p, const oi_player *record)
{
    if (!valid_p(ctx, p) || !record || !valid_player(ctx, *record))
        return 0;
    const oi_player &old = ctx->selected[p];
    const bool same_identity =
        std::strcmp(old.guid, record->guid) == 0 && std::strcmp(old.physical_key, record->physical_key) == 0;
    oi_player copy[OI_MAX_PLAYERS];
    std::memcpy(copy, ctx->selected, sizeof copy);
    copy[p] = *record;
    if (!publish(ctx, copy))
        return 0;
    if (!same_identity || !(record->sources & OI_SOURCE_GAMEPAD))
        ctx->connected[p] = 0;
    ctx->capture[p] = CAPTURE_IDLE;
    reconnect(ctx);
    return 1;
}

int oi_get_player(const oi_context *ctx, uint32_t p, oi_player *out)
{
    if (!valid_p(ctx, p) || !out)
        return 0;
    *out = ctx->selected[p];
    return 1;
}

int oi_restore(oi_context *ctx, const oi_player *players, uint32_t count)
{
    if (!ctx || !players || count != ctx->players)
        return 0;
    for (uint32_t p = 0; p < count; ++p)
        if (!valid_player(ctx, players[p]))
            return 0;
    std::memcpy(ctx->selected, players, sizeof(oi_player) * count);
    for (uint32_t p = 0; p < ctx->players; ++p) {
        ctx->connected[p] = 0;
        ctx->capture[p] = CAPTURE_IDLE;
    }
    reconnect(ctx);
    return 1;
}

int oi_connected(const oi_context *ctx, uint32_t p)
{
    if (!valid_p(ctx, p))
        return 0;
    return (ctx->selected[p].sources & OI_SOURCE_KEYBOARD) || ctx->connected[p] ? 1 : 0;
}

const char *oi_player_label(const oi_context *ctx, uint32_t p)
{
    if (!valid_p(ctx, p) || ctx->selected[p].sources == 0)
        return "None";
    const oi_player &sel = ctx->selected[p];
    if (sel.sources == OI_SOURCE_KEYBOARD)
        return "Keyboard";
    if (sel.name[0])
        return sel.name;
    return ctx->connected[p] ? "Gamepad" : "Disconnected gamepad";
}

int oi_binding_held(const oi_device *device, uint32_t b, int32_t t)
{
    if (!device || b == 0)
        return 0;
    if (b >= 1000) {
        const uint32_t mask = b - 1000;
        return mask && (device->buttons & mask) == mask ? 1 : 0;
    }
    if (b >= 100) {
        const uint32_t k = (b - 100) / 2;
        if (k >= OI_AXES)
            return 0;
        const int32_t v = device->axes[k];
        return ((b - 100) % 2 ? v > t : v < -t) ? 1 : 0;
    }
    if (b <= 32)
        return (device->buttons >> (b - 1) & 1) ? 1 : 0;
    return 0;
}

uint32_t oi_sample(const oi_context *ctx, uint32_t p)
{
    if (!valid_p(ctx, p) || ctx->blocked)
        return 0;
    const oi_player &sel = ctx->selected[p];
    const int32_t t = (int32_t)(sel.deadzone_pct * 32767u / 100u);
    const oi_device *d = live_device(ctx, p);
    uint32_t mask = 0;
    for (uint32_t a = 0; a < ctx->actions; ++a) {
        const uint16_t key = sel.key_binding[a];
        bool held = (sel.sources & OI_SOURCE_KEYBOARD) && key && key < OI_KEYS && ctx->keys[key];
        held = held || (d && oi_binding_held(d, sel.pad_binding[a], t));
        if (held)
            mask |= 1u << a;
    }
    return mask;
}

void oi_gameplay_blocked(oi_context *ctx, int blocked)
{
    if (ctx)
        ctx->blocked = blocked ? 1 : 0;
}

int oi_at_rest(const oi_context *ctx, uint32_t p)
{
    if (!valid_p(ctx, p))
        return 1;
    const oi_device *d = live_device(ctx, p);
    if (!d)
        return 1;
    if (d->buttons)
        return 0;
    for (int16_t v : d->axes)
        if (v <= -kRestLimit || v >= kRestLimit)
            return 0;
    return 1;
}

int oi_capture_begin(oi_context *ctx, uint32_t p)
{
    if (!valid_p(ctx, p))
        return 0;
    ctx->capture[p] = CAPTURE_WAIT_REST;
    return 1;
}

uint32_t oi_capture_poll(oi_context *ctx, uint32_t p)
{
    if (!valid_p(ctx, p))
        return 0;
    int &state = ctx->capture[p];
    if (state == CAPTURE_IDLE)
        return 0;
    if (state == CAPTURE_WAIT_REST) {
        if (oi_at_rest(ctx, p))
            state = CAPTURE_LISTEN;
        return 0;
    }
    const oi_device *d = live_device(ctx, p);
    if (!d)
        return 0;
    uint32_t code = 0;
    for (uint32_t i = 0; i < 32 && !code; ++i)
        if (d->buttons >> i & 1)
            code = i + 1;
    for (uint32_t k = 0; k < OI_AXES && !code; ++k) {
        const int32_t v = d->axes[k];
        if (v < -kCaptureAxis || v > kCaptureAxis)
            code = 100 + 2 * k + (v > 0 ? 1 : 0);
    }
    if (code)
        state = CAPTURE_IDLE;
    return code;
}

uint8_t oi_axis_u8(int32_t v, uint32_t deadzone_pct, oi_axis_u8_profile profile)
{
    int32_t t = (int32_t)((deadzone_pct < 100 ? deadzone_pct : 100) * 32767u / 100u);
    if (profile == OI_AXIS_U8_CLIPPED_256) {
        if (t < 1)
            t = 1;
        if (v > -t && v < t)
            v = 0;
        const int32_t r = v / 256 + 128;
        return (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
    }
    int64_t m = v < 0 ? -(int64_t)v : v;
    if (m > 32767)
        m = 32767;
    if (m <= t || t == 32767)
        return 128;
    const uint32_t s = (uint32_t)(m - t) * 127u / (uint32_t)(32767 - t);
    return (uint8_t)(v < 0 ? 127 - s : 128 + s);
}

int32_t oi_axis_half(int32_t m, uint32_t deadzone_pct)
{
    const int64_t t = (int64_t)(deadzone_pct < 90 ? deadzone_pct : 90) * 32768 / 100;
    if (t == 0)
        return m;
    if (m <= t)
        return 0;
    return (int32_t)(((int64_t)m - t) * 32768 / (32768 - t));
}

}  // extern "C"
