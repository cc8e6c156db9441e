// The HUD pass: every screen-space polygon and rectangle of a main
// ordering table becomes a record with its box; boxes that touch join
// groups, and a group the size of a panel near one side of the frame is
// anchored to that edge of the wider output. The same walk tags world
// primitives lit and HUD primitives smooth. The edge table is open
// addressing over 2,048 slots with linear probing; a key is the command
// address with bit 0 set, so 0 marks an empty slot.
#include "morvane_hud.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "mods/mod_commands.h"
#include "morvane_remaster.h"
#include "startup/mod_services.h"

namespace {

uint32_t s_hud_key[QZ_HUD_SLOTS];
// Parallel to s_hud_key: an entry means something only where the key in the same slot is nonzero.
// It holds -1 for the left edge, 1 for the right.
int8_t s_hud_val[QZ_HUD_SLOTS];

// The report is copied out by the debug thread while the guest writes it.
std::atomic_flag s_report_lock = ATOMIC_FLAG_INIT;
char s_report[QZ_HUD_REPORT];

QzHud s_hud[QZ_MAX_HUD];
int s_nhud;
uint32_t s_light_tagged;

// Sign-extends the low 11 bits and drops the rest, so callers may pass a shifted word unmasked:
// 0x7FF gives -1, 0x400 gives -1024.
int sx11(uint32_t v) { return (int)(v << 21) >> 21; }

// The shift by 21 keeps the top 11 bits of the product, a slot from 0 to 2047; it has to change
// together with QZ_HUD_SLOTS.
uint32_t slot_of(uint32_t p) { return ((p >> 2) * 0x9E3779B1u) >> 21; }

struct ReportLock {
    ReportLock()
    {
        // Spins until the holder clears the flag, and taking it twice on one thread would never
        // return, so the guarded scopes do nothing but copy text.
        while (s_report_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~ReportLock() { s_report_lock.clear(std::memory_order_release); }
};

}  // namespace

void qz_hud_clear(void)
{
    std::memset(s_hud_key, 0, sizeof s_hud_key);
    std::memset(s_hud_val, 0, sizeof s_hud_val);
    s_nhud = 0;
}

// Storing an address again overwrites its edge. If all slots hold other keys, the new entry is
// dropped.
void qz_hud_put(uint32_t p, int edge)
{
    const uint32_t key = p | 1u;
    uint32_t s = slot_of(p);
    for (int n = 0; n < QZ_HUD_SLOTS; ++n, s = (s + 1) & (QZ_HUD_SLOTS - 1)) {
        if (s_hud_key[s] == 0 || s_hud_key[s] == key) {
            s_hud_key[s] = key;
            s_hud_val[s] = (int8_t)edge;
            return;
        }
    }
}

// Returns 0 both for an address that was never stored and for one with no edge.
int qz_hud_edge_of(uint32_t p)
{
    const uint32_t key = p | 1u;
    uint32_t s = slot_of(p);
    for (int n = 0; n < QZ_HUD_SLOTS; ++n, s = (s + 1) & (QZ_HUD_SLOTS - 1)) {
        // An empty slot can end the search because entries are never removed singly; only
        // qz_hud_clear empties slots, and it empties them all.
        if (s_hud_key[s] == 0)
            return 0;
        if (s_hud_key[s] == key)
            return s_hud_val[s];
    }
    return 0;
}

void qz_hud_report_copy(char* out, int capacity)
{
    if (!out || capacity < 1)
        return;
    ReportLock lock;
    std::strncpy(out, s_report, (size_t)capacity - 1);
    out[capacity - 1] = 0;
}

void qz_hud_report_set(const char* text)
{
    ReportLock lock;
    std::strncpy(s_report, text ? text : "", sizeof s_report - 1);
    s_report[sizeof s_report - 1] = 0;
}

int qz_hud_count(void) { return s_nhud; }
const QzHud* qz_hud_records(void) { return s_hud; }

// Writes left, top, right, bottom with the offset added and returns 1. For anything but a polygon
// or rectangle it returns 0 and leaves box untouched.
int qz_hud_box(uint32_t p, uint32_t op, int ox, int oy, int* box)
{
    int xs[4], ys[4], n = 0;
    if (op >= 0x20 && op <= 0x3F) {
        const bool quad = op & 8, textured = op & 4, shaded = op & 16;
        const int nv = quad ? 4 : 3;
        uint32_t a = p + 4;
        for (int i = 0; i < nv; ++i) {
            // The first vertex's colour sits in the command word, so only later vertices have a
            // colour word ahead of them. For op 0x3C, a shaded textured quad, the vertices are
            // read at p+4, p+16, p+28 and p+40.
            if (i > 0 && shaded)
                a += 4;
            const uint32_t w = qz_w(a);
            xs[n] = sx11(w);
            ys[n++] = sx11(w >> 16);
            a += textured ? 8 : 4;
        }
    } else if (op >= 0x60 && op <= 0x7F) {
        const uint32_t w = qz_w(p + 4);
        const int x = sx11(w), y = sx11(w >> 16);
        int wd, ht;
        switch ((op >> 3) & 3) {
        case 0: {
            // A textured rectangle carries a texture word before its size word, which moves the
            // size from p+8 to p+12.
            const uint32_t size = qz_w(p + ((op & 4) ? 12 : 8));
            wd = (int)(size & 0x3FF);
            ht = (int)((size >> 16) & 0x1FF);
            break;
        }
        case 1: wd = ht = 1; break;
        case 2: wd = ht = 8; break;
        default: wd = ht = 16; break;
        }
        xs[0] = x, ys[0] = y, xs[1] = x + wd, ys[1] = y + ht;
        n = 2;
    } else {
        return 0;
    }
    box[0] = *std::min_element(xs, xs + n) + ox;
    box[1] = *std::min_element(ys, ys + n) + oy;
    box[2] = *std::max_element(xs, xs + n) + ox;
    box[3] = *std::max_element(ys, ys + n) + oy;
    return 1;
}

// Follows group links to the record that is its own group, halving the path on the way. It
// terminates because links point only to lower indices.
int qz_hud_root(int i)
{
    while (s_hud[i].group != i) {
        s_hud[i].group = s_hud[s_hud[i].group].group;
        i = s_hud[i].group;
    }
    return i;
}

namespace {

// A command's length in words as the console reads it; a polyline takes
// the rest of its packet.
uint32_t command_words(uint32_t op, uint32_t left)
{
    if (op >= 0x20 && op <= 0x3F) {
        const uint32_t n = (op & 8) ? 4 : 3;
        // One colour is already in the command word, hence n - 1: op 0x3C takes 1 + 4 + 4 + 3 = 12
        // words.
        return 1 + n + ((op & 4) ? n : 0) + ((op & 16) ? n - 1 : 0);
    }
    if (op >= 0x60 && op <= 0x7F)
        return 2 + ((op & 4) ? 1 : 0) + (((op >> 3) & 3) == 0 ? 1 : 0);
    if (op >= 0x40 && op <= 0x5F)
        return (op & 8) ? left : (op & 16) ? 4 : 3;
    if (op == 0x02)
        return 3;
    if (op == 0x80)
        return 4;
    return 1;
}

// The base stays fixed for the whole walk, while ox and oy carry the latest drawing offset from
// one packet to the next.
struct HudWalk {
    int base_x, base_y, ox, oy;
};

int hud_packet(void* user, uint32_t node, uint32_t words, int world)
{
    HudWalk* w = (HudWalk*)user;
    const uint32_t end = node + 4 + words * 4;
    uint32_t p = node + 4;
    while (p < end && s_nhud < QZ_MAX_HUD) {
        const uint32_t word = qz_w(p);
        const uint32_t op = word >> 24;
        const uint32_t left = (end - p) / 4;
        const uint32_t len = command_words(op, left);
        // The offset is tracked in world packets too, since HUD packets later in the list inherit
        // it. X is in bits 0 to 10, Y in bits 11 to 21.
        if (op == 0xE5) {
            w->ox = sx11(word) - w->base_x;
            w->oy = sx11(word >> 11) - w->base_y;
        }
        if (world) {
            if (s_light && op >= 0x20 && op < 0x80) {
                // Tags go by the address of the word before the command, which for a packet's
                // first command is the node itself.
                psx_mod_tag_lit_primitive(p - 4);
                ++s_light_tagged;
            }
        } else if (len <= left) {
            int box[4];
            if (qz_hud_box(p, op, w->ox, w->oy, box)) {
                QzHud& r = s_hud[s_nhud];
                r.p = p;
                r.x0 = (int16_t)box[0];
                r.y0 = (int16_t)box[1];
                r.x1 = (int16_t)box[2];
                r.y1 = (int16_t)box[3];
                r.group = (int16_t)s_nhud;
                r.edge = 0;
                ++s_nhud;
            }
        }
        // The length is at least 1 here, because left is at least 1 inside the loop, so the walk
        // always advances.
        p += len * 4;
    }
    return s_nhud < QZ_MAX_HUD;
}

bool near(const QzHud& a, const QzHud& b)
{
    // The extra 1 lets boxes one unit apart join: a right side of 18 meets a left side of 19, but
    // not 20. Both axes must pass.
    return a.x0 <= b.x1 + 1 && b.x0 <= a.x1 + 1 && a.y0 <= b.y1 + 1 && b.y0 <= a.y1 + 1;
}

}  // namespace

void qz_hud_run(uint32_t ot)
{
    // Clearing comes before the early return, so a skipped pass leaves no edges from an earlier
    // frame behind.
    qz_hud_clear();
    const bool wide = s_hud_enabled && ws_nw_extra() > 0;
    if ((!wide && !s_hud_smooth && !s_light) || (ot != QZ_OT_MAIN && ot != QZ_OT_MAIN + 20))
        return;
    GpuDrawingEnvironment env{};
    gpu_get_drawing_environment(&env);
    HudWalk w;
    w.base_x = (int)env.area.left;
    w.base_y = (int)env.area.top;
    // Seeds the offset for primitives that come before the list's first 0xE5 command.
    w.ox = env.area.offset_x - w.base_x;
    w.oy = env.area.offset_y - w.base_y;
    qz_walk(ot, hud_packet, &w);

    if (s_light_tagged > 0) {
        psx_mod_counter_add("morvane.light.tagged", s_light_tagged);
        s_light_tagged = 0;
    }
    if (s_hud_smooth) {
        for (int i = 0; i < s_nhud; ++i)
            psx_mod_tag_smooth_primitive(s_hud[i].p - 4);
        if (s_nhud > 0)
            psx_mod_counter_add("morvane.hudsmooth.tagged", 1);
    }
    if (!wide)
        return;

    for (int i = 0; i < s_nhud; ++i) {
        // Boxes 300 or wider stay out of the joining, as one backdrop or full-width strip would
        // chain panels from both sides into a single group.
        if (s_hud[i].x1 - s_hud[i].x0 >= 300)
            continue;
        for (int j = i + 1; j < s_nhud; ++j) {
            if (s_hud[j].x1 - s_hud[j].x0 >= 300 || !near(s_hud[i], s_hud[j]))
                continue;
            const int ri = qz_hud_root(i), rj = qz_hud_root(j);
            // Linking the higher root under the lower keeps each root the first record of its
            // group, which qz_hud_root depends on to finish.
            if (ri != rj)
                s_hud[std::max(ri, rj)].group = (int16_t)std::min(ri, rj);
        }
    }

    // Group boxes, kept at each root's index.
    static int16_t gx0[QZ_MAX_HUD], gy0[QZ_MAX_HUD], gx1[QZ_MAX_HUD], gy1[QZ_MAX_HUD];
    static int16_t gn[QZ_MAX_HUD];
    for (int i = 0; i < s_nhud; ++i)
        gn[i] = 0;
    for (int i = 0; i < s_nhud; ++i) {
        const int r = qz_hud_root(i);
        const QzHud& h = s_hud[i];
        // The first member seeds the box, so of these static arrays only the counts need resetting
        // on each run.
        if (gn[r]++ == 0) {
            gx0[r] = h.x0, gy0[r] = h.y0, gx1[r] = h.x1, gy1[r] = h.y1;
        } else {
            gx0[r] = std::min(gx0[r], h.x0);
            gy0[r] = std::min(gy0[r], h.y0);
            gx1[r] = std::max(gx1[r], h.x1);
            gy1[r] = std::max(gy1[r], h.y1);
        }
    }
    char report[QZ_HUD_REPORT];
    size_t len = 0;
    report[0] = 0;
    for (int r = 0; r < s_nhud; ++r) {
        if (s_hud[r].group != r)
            continue;
        const int width = gx1[r] - gx0[r], height = gy1[r] - gy0[r];
        int edge = 0;
        // A group spanning x 200 to 300 goes right, one spanning 10 to 150 goes left, and one
        // spanning 100 to 220 stays put. The two tests cannot both pass, since one needs a right
        // side of at least 240 and the other at most 192.
        if (width >= 40 && width < 300 && height >= 24) {
            if (gx0[r] >= 128 && gx1[r] >= 240)
                edge = 1;
            else if (gx1[r] <= 192 && gx0[r] <= 80)
                edge = -1;
        }
        s_hud[r].edge = (int8_t)edge;
        if (len < 976) {
            const int k = std::snprintf(report + len, sizeof report - len, "%d,%d,%d,%d:%d:%d ", gx0[r], gy0[r],
                                        gx1[r], gy1[r], gn[r], edge);
            // snprintf returns the length it wanted, not what fitted, so the clamp keeps len
            // inside the buffer.
            if (k > 0)
                len = std::min(sizeof report - 1, len + (size_t)k);
        }
    }
    int anchored = 0;
    for (int i = 0; i < s_nhud; ++i) {
        // Only the root's edge was set above, so each member looks it up through its root.
        const int edge = s_hud[qz_hud_root(i)].edge;
        if (!edge)
            continue;
        psx_mod_anchor_hud_primitive(s_hud[i].p - 4, edge);
        qz_hud_put(s_hud[i].p, edge);
        ++anchored;
    }
    if (anchored)
        psx_mod_counter_add("morvane.hud.anchored", 1);
    qz_hud_report_set(report);
}
