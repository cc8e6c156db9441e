// Sprite and screen tags: one 4096-entry open-addressed table keyed by the
// packet key of the packet address, 8 probes. Inserts take the first empty
// entry or the one with the key; a full window takes its last entry old
// enough to go (sprite tags: age >= 3, screen tags: age > 2), else the slot
// itself. Entries are never emptied, so a query ends at the first empty
// entry. Queries try the packet address (source - 4) and then the command
// word itself, for callers that tagged the command word.
// The sprite anchor is read with ws_peek_word: the address comes from the
// game description, so no device register can be touched.
// Main thread only.
#include "ws_screen_tags.h"

#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "gpu/gpu_internal.h"
#include "machine/psx_mod_arena.h"
#include "ws_hud.h"
#include "ws_scene.h"
#include "cpu_state.h"

using namespace gpu_core;

namespace {

// A tiled strip was ever tagged: until then no rectangle is one.
int s_tiled_strips_used;

constexpr uint32_t kCount = 4096, kProbe = 8, kUnknown = 0xFFFFFFFFu;
WsTag s_tags[kCount];
// Frame of the newest tag, and whether there was one: with none fresh, a
// query needs no probing.
uint32_t s_last_frame;
int s_any;

inline uint32_t now() { return (uint32_t)s_frame_count; }
inline bool fresh(uint32_t f, uint32_t stamp) { return f >= stamp && f - stamp <= 2; }

inline bool none_fresh(uint32_t f) { return !s_any || !fresh(f, s_last_frame); }

inline void note_write(uint32_t f)
{
    s_any = 1;
    s_last_frame = f;
}

inline uint32_t key_of(uint32_t address)
{
    const uint32_t a = address & 0x1FFFFFFCu;
    return a < PSX_RAM_REGION ? a & g_psx_ram_mask & ~3u : psx_gpu_packet_key(address);
}

WsTag* insert(uint32_t key, uint32_t f, bool old_at_3)
{
    const uint32_t slot = (key >> 2) & (kCount - 1);
    WsTag* old = nullptr;
    for (uint32_t i = 0; i < kProbe; ++i) {
        WsTag* t = &s_tags[(slot + i) & (kCount - 1)];
        if (!t->key || t->key == key)
            return t;
        const uint32_t age = f - t->stamp;
        if (old_at_3 ? age >= 3 : age > 2)
            old = t;
    }
    return old ? old : &s_tags[slot];
}

WsTag* tag_screen_packet(uint32_t prim, int anchor, int period, int source_width)
{
    if (!ws_engaged() || (prim & 3u) || prim > 0xFFFFFFFBu)
        return nullptr;
    uint32_t words[12];
    int n = 0;
    if (!ws_hud_command_words(prim + 4, words, &n))
        return nullptr;
    const uint32_t key = key_of(prim);
    if (!key)
        return nullptr;
    const uint32_t f = now();
    WsTag* t = insert(key, f, false);
    std::memset(t, 0, sizeof *t);
    t->key = key;
    t->stamp = f;
    t->anchor_x = anchor;
    t->repeat_period = period;
    t->source_width = source_width;
    t->screen_space = 1;
    t->packet_guard = ws_prepass_packet_guard(words, (uint32_t)n);
    note_write(f);
    return t;
}

bool guard_ok(const WsTag* t)
{
    return gp0_words_needed >= 1 && gp0_words_needed <= 12 &&
           ws_prepass_packet_matches(&t->packet_guard, gp0_cmd_buf, (uint32_t)gp0_words_needed);
}

// The hit of psx_ws_prim_is_tagged's search (sprite tags, or screen tags in
// mode 1 on the packet address), or null.
const WsTag* tagged_hit(uint32_t source, bool sprite_only)
{
    const uint32_t f = now();
    if (none_fresh(f))
        return nullptr;
    for (int variant = 0; variant < 2; ++variant) {
        const uint32_t key = key_of(variant ? source : source - 4);
        if (!key)
            continue;
        const uint32_t slot = (key >> 2) & (kCount - 1);
        for (uint32_t i = 0; i < kProbe; ++i) {
            const WsTag* t = &s_tags[(slot + i) & (kCount - 1)];
            if (!t->key)
                break;
            if (t->key != key || !fresh(f, t->stamp))
                continue;
            if (!t->screen_space)
                return t;
            if (!sprite_only && ws_mode() == 1 && variant == 0 && guard_ok(t))
                return t;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

void psx_ws_sprite_tag(CPUState* cpu)
{
    if (!cpu || !ws_engaged() || !ws_anchor_addr())
        return;
    const uint32_t prim = cpu->gpr[4];
    const uint32_t key = key_of(prim);
    if (!key)
        return;
    const uint32_t f = now();
    WsTag* t = insert(key, f, true);
    t->key = key;
    t->stamp = f;
    t->anchor_x = (int16_t)(ws_peek_word(ws_anchor_addr()) & 0xFFFF);
    t->repeat_period = 0;
    t->source_width = 0;
    t->screen_space = 0;
    note_write(f);
    ws_note_tagged_sprite();
}

void gpu_ws_tag_screen_prim(uint32_t prim, int anchor) { tag_screen_packet(prim, anchor, 0, 0); }

void gpu_ws_tag_tiled_strip(uint32_t prim, int anchor, int period, int source_width)
{
    if (source_width <= 0 || source_width > 256 || period < source_width || period > 4096)
        return;
    if (tag_screen_packet(prim, anchor, period, source_width))
        s_tiled_strips_used = 1;
}

int ws_tiled_strips_used(void) { return s_tiled_strips_used; }

void gpu_ws_tag_stretched_prim(uint32_t prim, int left, int right, int left_anchor, int right_anchor)
{
    if (left >= right)
        return;
    WsTag* t = tag_screen_packet(prim, left_anchor, 0, 0);
    if (!t)
        return;
    t->stretch_left = left;
    t->stretch_right = right;
    t->left_anchor = left_anchor;
    t->right_anchor = right_anchor;
}

int psx_ws_prim_is_tagged(void)
{
    if (!ws_engaged() || gp0_cmd_source_addr == kUnknown)
        return 0;
    return tagged_hit(gp0_cmd_source_addr, false) != nullptr;
}

int ws_presentation_tagged(uint32_t source)
{
    if (!ws_engaged() || source == kUnknown)
        return 0;
    return tagged_hit(source, true) != nullptr;
}

int ws_tagged_anchor(int32_t* ax)
{
    if (!ws_active() || gp0_cmd_source_addr == kUnknown)
        return 0;
    const WsTag* t = tagged_hit(gp0_cmd_source_addr, false);
    if (!t || ws_explicit_hud_anchor_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, nullptr, nullptr))
        return 0;
    if (ax)
        *ax = t->anchor_x;
    return 1;
}

const WsTag* ws_screen_tag(void)
{
    if (ws_mode() != 1 || !ws_active() || gp0_cmd_source_addr == kUnknown)
        return nullptr;
    const uint32_t key = key_of(gp0_cmd_source_addr - 4), f = now();
    if (!key || none_fresh(f))
        return nullptr;
    const uint32_t slot = (key >> 2) & (kCount - 1);
    for (uint32_t i = 0; i < kProbe; ++i) {
        const WsTag* t = &s_tags[(slot + i) & (kCount - 1)];
        if (!t->key)
            break;
        if (t->key == key && t->screen_space && fresh(f, t->stamp) && guard_ok(t))
            return t;
    }
    return nullptr;
}

int ws_screen_packet_matches(const WsTag* tag) { return tag && guard_ok(tag); }

void ws_screen_transform_quad(int32_t* vx)
{
    const WsTag* t = ws_screen_tag();
    if (!t)
        return;
    if (t->stretch_left < t->stretch_right) {
        const int64_t L = ws_scale_about(t->stretch_left, t->left_anchor);
        const int64_t R = ws_scale_about(t->stretch_right, t->right_anchor);
        const int64_t span = (int64_t)t->stretch_right - t->stretch_left;
        for (int i = 0; i < 4; ++i) {
            const int64_t a = ((int64_t)vx[i] - t->stretch_left) * (R - L);
            vx[i] = (int32_t)(L + (a + (a >= 0 ? span / 2 : -(span / 2))) / span);
        }
        return;
    }
    for (int i = 0; i < 4; ++i)
        vx[i] = ws_scale_about(vx[i], t->anchor_x);
}

}  // extern "C"
