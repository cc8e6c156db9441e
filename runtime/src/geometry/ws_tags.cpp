// Primitive tags and roles. Every table is a fixed open-addressed hash: the
// slot is (key >> 2) masked to the table, probing goes forward (wrapping) up
// to a small limit, and an insert takes the first empty entry or the one
// holding the same key; when the window is full it takes the last entry of
// the window at least three frames old, else the slot's own entry, so marks
// of earlier frames are evicted first. A mark is fresh in its frame and the
// next two; one stamped in the future (the frame counter went back, as after
// a state load) is stale.
//
// Entries are emptied only table by table and an insert takes the first
// empty entry of its window, so a lookup ends at the first empty entry.
//
// Content marks (anchor, radial, repeat) hold a guard of the command words:
// their count and a 64-bit FNV-style hash with its own basis. A packet
// rebuilt at a tagged address with other words fails the guard and is drawn
// untagged. Roles (HUD edge, world, smooth, lit) given to one packet in one
// frame accumulate; a role entry of an earlier frame starts empty.
//
// Command words are read with ws_peek_word from guest RAM, or from the mod
// GPU-DMA memory, never through the bus, so tagging at a game-derived address
// cannot touch a device register. Only commands of 1..12 words with opcodes
// 0x20..0x7F are tagged (no polylines).
//
// Main thread only: taggers run inside guest code, mod hooks and overlay
// code, and the GPU executes the tagged packets on the same thread.
#include "ws_tags.h"

#include <cmath>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "gpu/gpu.h"
#include "machine/psx_mod_arena.h"
#include "psx_memory.h"
#include "ws_scene.h"

namespace {

constexpr uint32_t kProbe = 8;
constexpr uint32_t kRoleProbe = 4;
constexpr uint32_t kRoleCount = 4096;
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

WsHudAnchorTag s_background_tags[WS_ANCHOR_TAG_COUNT];
WsHudAnchorTag s_reveal_clear_tags[WS_ANCHOR_TAG_COUNT];
WsHudAnchorTag s_screen_mask_tags[WS_ANCHOR_TAG_COUNT];
WsHudAnchorTag s_reveal_edge_tags[WS_ANCHOR_TAG_COUNT];
WsRadialScreenMaskTag s_radial_tags[WS_ANCHOR_TAG_COUNT];
WsRepeatRectTag s_repeat_tags[WS_REPEAT_TAG_COUNT];
WsRepeatRectTag s_feedback_tags[WS_REPEAT_TAG_COUNT];
WsPrimitiveRole s_roles[kRoleCount];
// Whether any role was ever written: every primitive asks for its role,
// and with widescreen off none is.
bool s_roles_written;
uint16_t s_gte_sxy[1024 * 512];

int s_background_tags_used;
uint32_t s_background_tag_frame;
int s_reveal_edge_tags_used;
// The other tag tables stored into since the GPU's last reset: only those
// are cleared at the next, so a reset leaves untouched tables' memory
// untouched.
enum : uint32_t {
    kFilledRevealClear = 1,
    kFilledScreenMask = 2,
    kFilledRadial = 4,
    kFilledRepeat = 8,
    kFilledFeedback = 16,
};
uint32_t s_tables_filled;
int s_gte_sxy_tracking;
GpuWsTagStats s_hud_stats, s_background_stats, s_hud_role_stats, s_world_role_stats;

inline uint32_t frame_now() { return (uint32_t)s_frame_count; }

// psx_gpu_packet_key with RAM's case inline: the aperture lies above RAM's
// region, so an address inside it keys by its folded RAM offset.
inline uint32_t packet_key(uint32_t address)
{
    const uint32_t a = address & 0x1FFFFFFCu;
    return a < PSX_RAM_REGION ? a & g_psx_ram_mask & ~3u : psx_gpu_packet_key(address);
}

inline uint32_t slot_of(uint32_t key, uint32_t mask) { return (key >> 2) & mask; }

// Fresh: stamped no later than now and at most two frames before.
inline bool fresh(uint32_t now, uint32_t stamp) { return now >= stamp && now - stamp <= 2; }

// Guest RAM (mirrors folded) or the used mod GPU-DMA memory.
bool word_readable(uint32_t addr)
{
    const uint32_t ram = memory_get_ram_bytes();
    if (ram >= 4 && (addr & 0x1FFFFFFFu) <= ram - 4)
        return true;
    return psx_mod_gpu_dma_memory_contains(addr, 4) != 0;
}

uint32_t read_word(uint32_t addr)
{
    const uint32_t ram = memory_get_ram_bytes();
    if (ram >= 4 && (addr & 0x1FFFFFFFu) <= ram - 4)
        return ws_peek_word(addr);
    const uint8_t* p = psx_mod_gpu_dma_read_view(addr, 4);
    if (!p)
        return 0;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The words and guard of the packet at prim, for every tagging entry point.
bool packet_words(uint32_t prim, uint32_t* words, int* n, WsPrepassPacketGuard* guard)
{
    if ((prim & 3u) || prim > 0xFFFFFFFBu)
        return false;
    if (!ws_hud_command_words(prim + 4, words, n))
        return false;
    *guard = ws_prepass_packet_guard(words, (uint32_t)*n);
    return true;
}

inline uint32_t opcode_of(const uint32_t* w) { return w[0] >> 24; }

void note_stored(GpuWsTagStats* s) { s->last_tag_frame = frame_now(); }

// The entry an insert takes (the common rule above); old_when_over_2 is the
// radial table's age test.
template <typename T, typename KeyOf>
T* probe_insert(T* tags, uint32_t count, uint32_t key, uint32_t now, bool old_when_over_2, KeyOf)
{
    const uint32_t mask = count - 1;
    const uint32_t slot = slot_of(key, mask);
    const uint32_t limit = count < kProbe ? count : kProbe;
    T* old = nullptr;
    for (uint32_t i = 0; i < limit; ++i) {
        T* e = &tags[(slot + i) & mask];
        const uint32_t k = KeyOf::key(e);
        if (!KeyOf::used(e) || k == key)
            return e;
        const uint32_t age = now - KeyOf::frame(e);
        if (old_when_over_2 ? age > 2 : age >= 3)
            old = e;
    }
    return old ? old : &tags[slot];
}

struct AnchorKey {
    static uint32_t key(const WsHudAnchorTag* e) { return e->command_addr; }
    static bool used(const WsHudAnchorTag* e) { return e->used != 0; }
    static uint32_t frame(const WsHudAnchorTag* e) { return e->frame; }
};
struct RadialKey {
    static uint32_t key(const WsRadialScreenMaskTag* e) { return e->packet.command_addr; }
    static bool used(const WsRadialScreenMaskTag* e) { return e->packet.used != 0; }
    static uint32_t frame(const WsRadialScreenMaskTag* e) { return e->packet.frame; }
};
struct RepeatKey {
    static uint32_t key(const WsRepeatRectTag* e) { return e->command_addr; }
    static bool used(const WsRepeatRectTag* e) { return e->used != 0; }
    static uint32_t frame(const WsRepeatRectTag* e) { return e->frame; }
};

// A role entry for primitive in frame now: cleared first unless it already
// holds this packet's roles of this frame.
WsPrimitiveRole* role_write(uint32_t primitive, uint32_t now)
{
    const uint32_t key = packet_key(primitive);
    if (!key)
        return nullptr;
    const uint32_t mask = kRoleCount - 1;
    const uint32_t slot = slot_of(key, mask);
    WsPrimitiveRole* pick = nullptr;
    WsPrimitiveRole* old = nullptr;
    for (uint32_t i = 0; i < kRoleProbe; ++i) {
        WsPrimitiveRole* e = &s_roles[(slot + i) & mask];
        if (e->key == 0 || e->key == key) {
            pick = e;
            break;
        }
        if (now - e->stamp >= 3)
            old = e;
    }
    if (!pick)
        pick = old ? old : &s_roles[slot];
    s_roles_written = true;
    if (pick->key != key || pick->stamp != now) {
        pick->hud_edge = 0;
        pick->world = pick->smooth = pick->lit = 0;
    }
    pick->key = key;
    pick->stamp = now;
    return pick;
}

// The key of a command's own address when it may carry an anchor-type tag.
bool command_key(uint32_t source, int word_count, uint32_t* key)
{
    if (source == kUnknown || word_count < 1 || word_count > 12)
        return false;
    const uint32_t a = source & 0x1FFFFFFFu;
    if (a & 3u)
        return false;
    const uint32_t ram = memory_get_ram_bytes();
    if (!(ram >= 4 && a <= ram - 4) && !psx_mod_gpu_dma_memory_contains(source, 4))
        return false;
    *key = packet_key(source);
    return true;
}

int anchor_lookup_at(const WsHudAnchorTag* tags, uint32_t source, const uint32_t* words, int word_count,
                     int* anchor, int* projected)
{
    uint32_t key;
    if (!words || !command_key(source, word_count, &key))
        return 0;
    return ws_hud_anchor_lookup_result_ex(tags, WS_ANCHOR_TAG_COUNT, key, words, (uint32_t)word_count, frame_now(),
                                          anchor, projected);
}

bool reveal_edge_packet_ok(const uint32_t* w, int n)
{
    const uint32_t op = opcode_of(w);
    if ((op & 0xFCu) == 0x28u)
        return n == 5;
    if ((op & 0xFCu) == 0x2Cu && n == 9) {
        const uint32_t uv = w[2] & 0xFFFFu;
        return (w[4] & 0xFFFFu) == uv && (w[6] & 0xFFFFu) == uv && (w[8] & 0xFFFFu) == uv;
    }
    return false;
}

int reveal_edge_to_anchor(int edges)
{
    switch (edges & 3) {
    case 1: return -1;
    case 2: return 1;
    default: return 0;
    }
}

void store_anchor(WsHudAnchorTag* e, uint32_t command_addr, int anchor, int projected,
                  const WsPrepassPacketGuard& guard, uint32_t frame)
{
    e->used = 1;
    e->command_addr = command_addr;
    e->frame = frame;
    e->anchor = (int8_t)ws_hud_anchor_clamp(anchor);
    e->projected = projected != 0;
    e->guard = guard;
}

// HUD anchor tags, each beside the words its guard was made from. A game
// tags the same packets frame after frame, mostly with the same words:
// re-tagging them keeps the guard, and a lookup with the same words
// matches without hashing them (other words still match when their
// fingerprints agree). A tag and its words share their cache lines: a
// lookup reads the tag anyway.
struct HudSlot {
    WsHudAnchorTag tag;
    uint32_t words[12];
};
HudSlot s_hud_slots[WS_ANCHOR_TAG_COUNT];
// Whether any HUD anchor tag was stored since the table was emptied: every
// primitive asks for one, and a game that tags none needs no probe.
bool s_hud_slots_used;

struct HudSlotKey {
    static uint32_t key(const HudSlot* e) { return e->tag.command_addr; }
    static bool used(const HudSlot* e) { return e->tag.used != 0; }
    static uint32_t frame(const HudSlot* e) { return e->tag.frame; }
};

inline bool same_words(const uint32_t* a, const uint32_t* b, uint32_t n)
{
    uint32_t diff = 0;
    for (uint32_t i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

inline bool hud_guard_matches(const HudSlot* e, const uint32_t* words, uint32_t n)
{
    if (e->tag.guard.word_count == n && n <= 12 && same_words(e->words, words, n))
        return true;
    return ws_prepass_packet_matches(&e->tag.guard, words, n) != 0;
}

// ws_hud_anchor_lookup_result_ex on the HUD anchor table, its guard
// matched as above.
int hud_anchor_lookup(uint32_t key, const uint32_t* words, uint32_t n, uint32_t now, int* anchor, int* projected)
{
    constexpr uint32_t mask = WS_ANCHOR_TAG_COUNT - 1;
    const uint32_t slot = slot_of(key, mask);
    for (uint32_t i = 0; i < kProbe; ++i) {
        const HudSlot* e = &s_hud_slots[(slot + i) & mask];
        if (!e->tag.used)
            return 0;
        if (e->tag.command_addr != key)
            continue;
        if (!fresh(now, e->tag.frame))
            return -1;
        if (!hud_guard_matches(e, words, n))
            return -2;
        *anchor = e->tag.anchor;
        *projected = e->tag.projected;
        return 1;
    }
    return 0;
}

void ws_tag_hud_prim(uint32_t prim, int anchor, int projected)
{
    ++s_hud_stats.tag_calls;
    uint32_t w[12];
    int n;
    if (!(ws_native_wide_configured() || ws_configured()) || (prim & 3u) || prim > 0xFFFFFFFBu ||
        !ws_hud_command_words(prim + 4, w, &n)) {
        ++s_hud_stats.tag_rejected;
        return;
    }
    const uint32_t key = packet_key(prim + 4), now = frame_now();
    HudSlot* e = probe_insert(s_hud_slots, WS_ANCHOR_TAG_COUNT, key, now, false, HudSlotKey{});
    uint32_t* kept = e->words;
    WsPrepassPacketGuard g;
    if (e->tag.used && e->tag.command_addr == key && e->tag.guard.word_count == (uint32_t)n &&
        same_words(kept, w, (uint32_t)n)) {
        g = e->tag.guard;
    } else {
        g = ws_prepass_packet_guard(w, (uint32_t)n);
        for (int i = 0; i < n; ++i)
            kept[i] = w[i];
    }
    store_anchor(&e->tag, key, anchor, projected, g, now);
    s_hud_slots_used = true;
    note_stored(&s_hud_stats);
}

// The native-wide quad and rectangle taggers share this shape: words read,
// the packet's shape checked, an anchor-type tag stored.
bool nw_packet(uint32_t prim, uint32_t* w, int* n, WsPrepassPacketGuard* g)
{
    return ws_native_wide_configured() && packet_words(prim, w, n, g);
}

}  // namespace

extern "C" {

uint64_t ws_prepass_packet_fingerprint(const uint32_t* words, uint32_t n)
{
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; words && i < n; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= kPrime;
        }
    return (h ^ n) * kPrime;
}

WsPrepassPacketGuard ws_prepass_packet_guard(const uint32_t* words, uint32_t n)
{
    return WsPrepassPacketGuard{n, ws_prepass_packet_fingerprint(words, n)};
}

int ws_prepass_packet_matches(const WsPrepassPacketGuard* guard, const uint32_t* words, uint32_t n)
{
    return guard && guard->word_count == n && guard->fingerprint == ws_prepass_packet_fingerprint(words, n);
}

int ws_hud_command_words(uint32_t command_addr, uint32_t* words, int* count)
{
    if (!words || !count || (command_addr & 3u))
        return 0;
    // Twelve words inside RAM: read where they lie, as ws_peek_word would.
    const uint8_t* ram_ptr = g_psx_ram;
    const uint32_t ram_size = g_psx_ram_size, at = command_addr & 0x1FFFFFFFu;
    if (ram_ptr && ram_size >= 48u && at <= ram_size - 48u) {
        std::memcpy(words, ram_ptr + at, 4);
        const uint32_t op = opcode_of(words);
        const int n = op >= 0x20u && op <= 0x7Fu ? gp0_command_word_count(op) : 0;
        if (n < 1 || n > 12)
            return 0;
        for (int i = 1; i < n; ++i)
            std::memcpy(words + i, ram_ptr + at + 4 * (uint32_t)i, 4);
        *count = n;
        return n;
    }
    if (!word_readable(command_addr))
        return 0;
    words[0] = read_word(command_addr);
    const uint32_t op = opcode_of(words);
    if (op < 0x20u || op > 0x7Fu)
        return 0;
    const int n = gp0_command_word_count(op);
    if (n < 1 || n > 12)
        return 0;
    const uint32_t ram = memory_get_ram_bytes(), a = command_addr & 0x1FFFFFFFu;
    if (ram >= 4u * (uint32_t)n && a <= ram - 4u * (uint32_t)n) {
        // Wholly in RAM, the common case: one peek per word.
        for (int i = 1; i < n; ++i)
            words[i] = ws_peek_word(command_addr + 4u * (uint32_t)i);
        *count = n;
        return n;
    }
    for (int i = 1; i < n; ++i)
        if (!word_readable(command_addr + 4u * (uint32_t)i))
            return 0;
    for (int i = 1; i < n; ++i)
        words[i] = read_word(command_addr + 4u * (uint32_t)i);
    *count = n;
    return n;
}

int ws_hud_anchor_clamp(int anchor) { return anchor < 0 ? -1 : anchor > 0 ? 1 : 0; }

void ws_hud_anchor_insert_stored(WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, int anchor,
                                 int projected, const WsPrepassPacketGuard* guard, uint32_t frame)
{
    if (!tags || !guard || count == 0)
        return;
    store_anchor(probe_insert(tags, count, command_addr, frame, false, AnchorKey{}), command_addr, anchor, projected,
                 *guard, frame);
}

void ws_hud_anchor_insert(WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, int anchor,
                          const WsPrepassPacketGuard* guard, uint32_t frame)
{
    ws_hud_anchor_insert_stored(tags, count, command_addr, anchor, 0, guard, frame);
}

void ws_hud_anchor_insert_projected(WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, int anchor,
                                    const WsPrepassPacketGuard* guard, uint32_t frame)
{
    ws_hud_anchor_insert_stored(tags, count, command_addr, anchor, 1, guard, frame);
}

int ws_hud_anchor_lookup_result_ex(const WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr,
                                   const uint32_t* words, uint32_t word_count, uint32_t frame, int* anchor,
                                   int* projected)
{
    if (!tags || !words || count == 0)
        return 0;
    const uint32_t mask = count - 1;
    const uint32_t slot = slot_of(command_addr, mask);
    const uint32_t limit = count < kProbe ? count : kProbe;
    for (uint32_t i = 0; i < limit; ++i) {
        const WsHudAnchorTag* e = &tags[(slot + i) & mask];
        if (!e->used)
            return 0;
        if (e->command_addr != command_addr)
            continue;
        if (!fresh(frame, e->frame))
            return -1;
        if (!ws_prepass_packet_matches(&e->guard, words, word_count))
            return -2;
        if (anchor)
            *anchor = e->anchor;
        if (projected)
            *projected = e->projected;
        return 1;
    }
    return 0;
}

int ws_hud_anchor_lookup_result(const WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr,
                                const uint32_t* words, uint32_t word_count, uint32_t frame, int* anchor)
{
    return ws_hud_anchor_lookup_result_ex(tags, count, command_addr, words, word_count, frame, anchor, nullptr);
}

int ws_hud_anchor_lookup(const WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, const uint32_t* words,
                         uint32_t word_count, uint32_t frame, int* anchor)
{
    return ws_hud_anchor_lookup_result(tags, count, command_addr, words, word_count, frame, anchor) == 1;
}

void ws_hud_anchor_clear(WsHudAnchorTag* tags, uint32_t count)
{
    for (uint32_t i = 0; tags && i < count; ++i)
        tags[i].used = 0;
}

void ws_radial_mask_insert(WsRadialScreenMaskTag* tags, uint32_t key, const WsPrepassPacketGuard* guard,
                           uint32_t frame, float scale)
{
    if (!tags || !guard)
        return;
    WsRadialScreenMaskTag* e = probe_insert(tags, WS_ANCHOR_TAG_COUNT, key, frame, true, RadialKey{});
    e->packet.command_addr = key;
    e->packet.frame = frame;
    e->packet.anchor = 0;
    e->packet.used = 1;
    e->packet.projected = 0;
    e->packet.guard = *guard;
    e->scale = scale;
}

int ws_radial_mask_lookup(const WsRadialScreenMaskTag* tags, uint32_t key, const uint32_t* words, uint32_t count,
                          uint32_t frame, float* scale)
{
    if (!tags || !words)
        return 0;
    const uint32_t mask = WS_ANCHOR_TAG_COUNT - 1;
    const uint32_t slot = slot_of(key, mask);
    for (uint32_t i = 0; i < kProbe; ++i) {
        const WsRadialScreenMaskTag* e = &tags[(slot + i) & mask];
        if (!e->packet.used)
            return 0;
        if (e->packet.command_addr != key)
            continue;
        if (!fresh(frame, e->packet.frame) || !ws_prepass_packet_matches(&e->packet.guard, words, count))
            return 0;
        if (scale)
            *scale = e->scale;
        return 1;
    }
    return 0;
}

void ws_radial_mask_clear(WsRadialScreenMaskTag* tags)
{
    for (uint32_t i = 0; tags && i < WS_ANCHOR_TAG_COUNT; ++i)
        tags[i].packet.used = 0;
}

void ws_repeat_rect_tag_insert(WsRepeatRectTag* tags, uint32_t command_addr, int32_t period,
                               const WsPrepassPacketGuard* guard, uint32_t frame)
{
    if (period <= 0 || !tags || !guard)
        return;
    WsRepeatRectTag* e = probe_insert(tags, WS_REPEAT_TAG_COUNT, command_addr, frame, false, RepeatKey{});
    e->used = 1;
    e->command_addr = command_addr;
    e->frame = frame;
    e->period = period;
    e->guard = *guard;
}

int32_t ws_repeat_rect_tag_lookup(const WsRepeatRectTag* tags, uint32_t command_addr, const uint32_t* words,
                                  uint32_t word_count, uint32_t frame)
{
    if (!tags || !words)
        return 0;
    const uint32_t mask = WS_REPEAT_TAG_COUNT - 1;
    const uint32_t slot = slot_of(command_addr, mask);
    for (uint32_t i = 0; i < kProbe; ++i) {
        const WsRepeatRectTag* e = &tags[(slot + i) & mask];
        if (!e->used)
            return 0;
        if (e->command_addr != command_addr)
            continue;
        return fresh(frame, e->frame) && ws_prepass_packet_matches(&e->guard, words, word_count) ? e->period : 0;
    }
    return 0;
}

void ws_repeat_rect_tag_clear(WsRepeatRectTag* tags)
{
    for (uint32_t i = 0; tags && i < WS_REPEAT_TAG_COUNT; ++i)
        tags[i].used = 0;
}

void ws_tag_stats_note_lookup(GpuWsTagStats* stats, int result)
{
    if (!stats)
        return;
    switch (result) {
    case -2: ++stats->guard_mismatch; break;
    case -1: ++stats->stale; break;
    case 1:
        ++stats->hit;
        stats->last_hit_frame = frame_now();
        break;
    default: break;
    }
}

void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background)
{
    if (hud)
        *hud = s_hud_stats;
    if (background)
        *background = s_background_stats;
}

void gpu_ws_get_role_stats(GpuWsTagStats* hud, GpuWsTagStats* world)
{
    if (hud)
        *hud = s_hud_role_stats;
    if (world)
        *world = s_world_role_stats;
}

void gpu_ws_tag_hud_prim(uint32_t prim, int anchor) { ws_tag_hud_prim(prim, anchor, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t prim, int anchor) { ws_tag_hud_prim(prim, anchor, 1); }

void gpu_ws_tag_background_prim(uint32_t prim)
{
    ++s_background_stats.tag_calls;
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    bool ok = nw_packet(prim, w, &n, &g);
    if (ok) {
        const uint32_t op = opcode_of(w);
        ok = (op >= 0x20u && op <= 0x3Fu && !(op & 0x02u)) || op == 0x64u || op == 0x65u;
    }
    if (!ok) {
        ++s_background_stats.tag_rejected;
        return;
    }
    const uint32_t now = frame_now();
    ws_hud_anchor_insert(s_background_tags, WS_ANCHOR_TAG_COUNT, packet_key(prim + 4), 0, &g, now);
    s_background_tags_used = 1;
    s_background_tag_frame = now;
    note_stored(&s_background_stats);
}

void gpu_ws_tag_black_reveal_rect(uint32_t prim)
{
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    if (!nw_packet(prim, w, &n, &g) || (opcode_of(w) != 0x64u && opcode_of(w) != 0x65u))
        return;
    ws_hud_anchor_insert(s_reveal_clear_tags, WS_ANCHOR_TAG_COUNT, packet_key(prim + 4), 0, &g, frame_now());
    s_tables_filled |= kFilledRevealClear;
}

void gpu_ws_tag_repeat_rect(uint32_t prim, int period)
{
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    if (period < 1 || period > 4096 || !nw_packet(prim, w, &n, &g))
        return;
    const uint32_t op = opcode_of(w);
    if ((op != 0x64u && op != 0x65u) || n < 4)
        return;
    const uint32_t width = w[3] & 0xFFFFu, height = w[3] >> 16, u = w[2] & 0xFFu;
    if (width < 1 || width > 256 || width + u > 256 || height < 1 || height > 511)
        return;
    ws_repeat_rect_tag_insert(s_repeat_tags, packet_key(prim + 4), period, &g, frame_now());
    s_tables_filled |= kFilledRepeat;
}

void gpu_ws_tag_feedback_rect(uint32_t prim)
{
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    if (!nw_packet(prim, w, &n, &g) || (w[0] >> 26) != (0x64u >> 2))
        return;
    ws_repeat_rect_tag_insert(s_feedback_tags, packet_key(prim + 4), 1, &g, frame_now());
    s_tables_filled |= kFilledFeedback;
}

void gpu_ws_tag_screen_mask_quad(uint32_t prim)
{
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    if (!nw_packet(prim, w, &n, &g) || n != 5 || (opcode_of(w) & 0xFDu) != 0x28u)
        return;
    ws_hud_anchor_insert(s_screen_mask_tags, WS_ANCHOR_TAG_COUNT, packet_key(prim + 4), 0, &g, frame_now());
    s_tables_filled |= kFilledScreenMask;
}

void gpu_ws_tag_reveal_edge_quad(uint32_t prim, int edges)
{
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    if (!(edges & 3) || !nw_packet(prim, w, &n, &g) || !reveal_edge_packet_ok(w, n))
        return;
    ws_hud_anchor_insert(s_reveal_edge_tags, WS_ANCHOR_TAG_COUNT, packet_key(prim + 4),
                         reveal_edge_to_anchor(edges), &g, frame_now());
    s_reveal_edge_tags_used = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t prim, float scale)
{
    uint32_t w[12];
    int n;
    WsPrepassPacketGuard g;
    if (std::isnan(scale) || scale < 1.0f || scale > 64.0f || !nw_packet(prim, w, &n, &g))
        return;
    const uint32_t op = opcode_of(w) & 0xFDu;
    if (!((n == 5 && op == 0x28u) || (n == 8 && op == 0x38u)))
        return;
    ws_radial_mask_insert(s_radial_tags, packet_key(prim + 4), &g, frame_now(), scale);
    s_tables_filled |= kFilledRadial;
}

void gpu_ws_tag_hud_primitive(uint32_t primitive, int edge)
{
    if (WsPrimitiveRole* r = role_write(primitive, frame_now()))
        r->hud_edge = (int8_t)(edge < 0 ? -1 : edge > 0 ? 1 : 0);
}

void gpu_ws_tag_world_primitive(uint32_t primitive, int is_world)
{
    if (WsPrimitiveRole* r = role_write(primitive, frame_now()))
        r->world = is_world != 0;
}

void gpu_tag_smooth_primitive(uint32_t primitive)
{
    if (WsPrimitiveRole* r = role_write(primitive, frame_now()))
        r->smooth = 1;
}

void gpu_tag_lit_primitive(uint32_t primitive)
{
    if (WsPrimitiveRole* r = role_write(primitive, frame_now()))
        r->lit = 1;
}

int ws_explicit_hud_anchor_at(uint32_t source, const uint32_t* words, int word_count, int* anchor, int* projected)
{
    uint32_t key;
    if (!s_hud_slots_used || !words || !command_key(source, word_count, &key))
        return 0;
    int a = 0, p = 0;
    const int r = hud_anchor_lookup(key, words, (uint32_t)word_count, frame_now(), &a, &p);
    ws_tag_stats_note_lookup(&s_hud_stats, r);
    if (r != 1)
        return 0;
    if (anchor)
        *anchor = a;
    if (projected)
        *projected = p;
    return 1;
}

int ws_background_tags_in_use(void) { return s_background_tags_used; }

int ws_background_tag_at(uint32_t source, const uint32_t* words, int word_count)
{
    const uint32_t now = frame_now();
    if (!s_background_tags_used || !ws_native_wide_active() || !fresh(now, s_background_tag_frame))
        return 0;
    const uint32_t a = source & 0x1FFFFFFFu;
    if (source == kUnknown || !words || word_count < 1 || word_count > 12 || a >= 0x200000u || (a & 3u))
        return 0;
    const int r = ws_hud_anchor_lookup_result(s_background_tags, WS_ANCHOR_TAG_COUNT, a, words, (uint32_t)word_count,
                                              now, nullptr);
    ws_tag_stats_note_lookup(&s_background_stats, r);
    return r == 1;
}

int ws_reveal_clear_tag_at(uint32_t source, const uint32_t* words, int word_count)
{
    return anchor_lookup_at(s_reveal_clear_tags, source, words, word_count, nullptr, nullptr) == 1;
}

int ws_screen_mask_tag_at(uint32_t source, const uint32_t* words, int word_count)
{
    return anchor_lookup_at(s_screen_mask_tags, source, words, word_count, nullptr, nullptr) == 1;
}

int ws_reveal_edge_tag_at(uint32_t source, const uint32_t* words, int word_count, int* anchor)
{
    if (!s_reveal_edge_tags_used)
        return 0;
    return anchor_lookup_at(s_reveal_edge_tags, source, words, word_count, anchor, nullptr) == 1;
}

int ws_radial_mask_tag_at(uint32_t source, const uint32_t* words, int word_count, float* scale)
{
    uint32_t key;
    if (!words || !command_key(source, word_count, &key))
        return 0;
    return ws_radial_mask_lookup(s_radial_tags, key, words, (uint32_t)word_count, frame_now(), scale);
}

int32_t ws_repeat_rect_tag_at(uint32_t source, const uint32_t* words, int word_count)
{
    uint32_t key;
    if (!words || !command_key(source, word_count, &key))
        return 0;
    return ws_repeat_rect_tag_lookup(s_repeat_tags, key, words, (uint32_t)word_count, frame_now());
}

int ws_feedback_rect_tag_at(uint32_t source, const uint32_t* words, int word_count)
{
    uint32_t key;
    if (!words || !command_key(source, word_count, &key))
        return 0;
    return ws_repeat_rect_tag_lookup(s_feedback_tags, key, words, (uint32_t)word_count, frame_now()) > 0;
}

const WsPrimitiveRole* ws_role_at(uint32_t source)
{
    if (!s_roles_written || source == kUnknown)
        return nullptr;
    const uint32_t key = packet_key(source - 4);
    if (!key)
        return nullptr;
    const uint32_t now = frame_now();
    const uint32_t mask = kRoleCount - 1;
    const uint32_t slot = slot_of(key, mask);
    for (uint32_t i = 0; i < kRoleProbe; ++i) {
        const WsPrimitiveRole* e = &s_roles[(slot + i) & mask];
        if (e->key == key && now - e->stamp <= 2)
            return e;
    }
    return nullptr;
}

int ws_tagged_world_primitive_at(uint32_t source)
{
    const WsPrimitiveRole* r = ws_role_at(source);
    return r && r->world;
}

int ws_tagged_hud_edge_at(uint32_t source)
{
    const WsPrimitiveRole* r = ws_role_at(source);
    return r ? r->hud_edge : 0;
}

int ws_tagged_smooth_primitive_at(uint32_t source)
{
    const WsPrimitiveRole* r = ws_role_at(source);
    return r ? (r->smooth != 0) + 2 * (r->lit != 0) : 0;
}

void gpu_ws_set_gte_sxy_tracking(int on) { s_gte_sxy_tracking = on != 0; }
int gpu_ws_gte_sxy_tracking(void) { return s_gte_sxy_tracking; }

void gpu_ws_note_gte_sxy(int32_t x, int32_t y)
{
    if (!s_gte_sxy_tracking || !ws_active())
        return;
    const uint32_t cell = (((uint32_t)(y + 256) & 0x1FFu) << 10) | ((uint32_t)(x + 512) & 0x3FFu);
    s_gte_sxy[cell] = (uint16_t)((frame_now() & 0x7FFFu) | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int32_t x, int32_t y)
{
    if (!s_gte_sxy_tracking)
        return 0;
    const uint32_t cell = (((uint32_t)(y + 256) & 0x1FFu) << 10) | ((uint32_t)(x + 512) & 0x3FFu);
    const uint16_t c = s_gte_sxy[cell];
    return c != 0 && ((frame_now() - c) & 0x7FFFu) <= 8;
}

void ws_tags_clear_for_gpu_reset(void)
{
    // A table not stored into since the last reset holds no used entry.
    if (s_hud_slots_used)
        for (HudSlot& e : s_hud_slots)
            e.tag.used = 0;
    s_hud_slots_used = false;
    if (s_background_tags_used)
        ws_hud_anchor_clear(s_background_tags, WS_ANCHOR_TAG_COUNT);
    if (s_tables_filled & kFilledRevealClear)
        ws_hud_anchor_clear(s_reveal_clear_tags, WS_ANCHOR_TAG_COUNT);
    if (s_tables_filled & kFilledScreenMask)
        ws_hud_anchor_clear(s_screen_mask_tags, WS_ANCHOR_TAG_COUNT);
    if (s_reveal_edge_tags_used)
        ws_hud_anchor_clear(s_reveal_edge_tags, WS_ANCHOR_TAG_COUNT);
    if (s_tables_filled & kFilledRadial)
        ws_radial_mask_clear(s_radial_tags);
    if (s_tables_filled & kFilledRepeat)
        ws_repeat_rect_tag_clear(s_repeat_tags);
    if (s_tables_filled & kFilledFeedback)
        ws_repeat_rect_tag_clear(s_feedback_tags);
    s_tables_filled = 0;
    s_background_tags_used = 0;
    s_reveal_edge_tags_used = 0;
}

}  // extern "C"
