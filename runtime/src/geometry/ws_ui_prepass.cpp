// Automatic UI re-layout: the linked-list prepass. A list is a chain of
// nodes (header: payload count in bits 24..31, next node in bits 0..23);
// an empty node is an ordering-table entry, and a packet's rank is the
// number of empty nodes before it minus one. The HUD of most games is drawn
// in the last slot that draws, so the walk keeps the small screen-aligned
// items of the highest rank, plus panels one rank earlier that frame or
// touch them and triangles the kept rectangles cover, groups them and
// writes each item's anchor in its own vertex space. A busy frame can hold
// more small primitives than the item table before its HUD: when the table
// fills, the items that can no longer be kept make room.
//
// Guest words are read without side effects (RAM, or the mod GPU-DMA
// memory), never through the bus. All storage is fixed; the node order for
// validation is sorted once per walk, at the first validation.
// Main thread only.
#include "ws_ui_prepass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_dma_port.h"
#include "host/host_json_cut.h"
#include "machine/psx_mod_arena.h"
#include "psx_memory.h"
#include "ws_scene.h"

namespace {

constexpr uint16_t kNoRank = 0xFFFF;
constexpr uint32_t kListEnd = 0xFFFFFFu;
constexpr uint32_t kIndexSize = 4096;  // item lookup by key, twice the item cap

// A walked node: its key, header, payload copy and resolved address. The
// payload's guard is its count (the header's) and its words: a payload
// without a copy keeps its fingerprint aside (s_node_fp). Kept small: the
// walk writes one for every node and the DMA's checks read it back.
struct WsUiPrepassNode {
    uint32_t addr;
    uint32_t header;
    uint32_t words_at;  // the payload's copy in s_words, or kNoCopy
    uint32_t at;        // the resolved node address
};

constexpr uint32_t kNoCopy = 0xFFFFFFFFu;
constexpr uint32_t kWordsCap = 1u << 18;
constexpr uint32_t kNodeIndex = 2 * WS_UI_PREPASS_NODES;
static_assert((kNodeIndex & (kNodeIndex - 1)) == 0 && kNodeIndex == 1u << 14, "node index: 14-bit slots");

// First probe slot of a node key. Keys of one list are a few words apart,
// so the word index alone would fill runs of neighbouring slots and every
// later key would probe along them: the keys are scattered first.
inline uint32_t node_slot(uint32_t key) { return ((key >> 2) * 0x9E3779B1u) >> 18; }

// One walk's drawing state (the timed walk keeps it on the stack, the
// synchronous path across its node calls).
struct WalkState {
    GpuDisplayInfo display;
    int enabled;
    int area_left, area_right, offset_x;
    uint16_t rank, max_rank;
    // target_x_for of the area it was last worked out for.
    int target_x, target_left = -1, target_right = -1;
};

WsUiPrepassItem s_items[WS_UI_PREPASS_ITEMS];
uint32_t s_count;
uint16_t s_rank = kNoRank;
WsUiPrepassNode s_nodes[WS_UI_PREPASS_NODES];
uint64_t s_node_fp[WS_UI_PREPASS_NODES];
uint32_t s_node_count;
uint32_t s_gen;
// Node lookup: key -> first node index + 1 (0 empty), for the nodes of
// generation s_index_gen; and the timed walk's payload copies, so that an
// unchanged node is recognised by its words without hashing them again.
uint16_t s_node_index[kNodeIndex];
uint32_t s_node_index_keys[kNodeIndex];
uint32_t s_node_index_gen = 0xFFFFFFFFu, s_nodes_epoch;
// The epoch whose nodes the timed walk recorded, whether all of them lay
// in RAM, and the node the last lookup found.
uint32_t s_nodes_recorded = 0xFFFFFFFFu;
int s_nodes_ram_only;
uint32_t s_node_hint;
// Slack after the copies: short payloads are copied a whole block at once.
constexpr uint32_t kCopyBlock = 16;
uint32_t s_words[kWordsCap + kCopyBlock];
uint32_t s_words_used;
int s_dense;
WsUiRejectCounters s_reject;
WsUiRankDrop s_rankdrop[8];
uint32_t s_rankdrop_count;
uint32_t s_stale_why[6];
uint32_t s_stale_addr;
WalkState s_native;
// The walk's highest drawing rank so far, items already dropped because no
// later command can make them kept, and the rank of the last such sweep.
uint16_t s_walk_max = kNoRank;
uint32_t s_predropped;
uint16_t s_swept_rank = kNoRank;
// Early drops: once the first eight drops are recorded (later ones are
// only counted), the items below the backing rank are dropped as the walk
// goes, from the front of the table: items are kept in rank order, so they
// are its first ones, s_items[0..s_first). The two highest ranks holding
// an item that is not enclosed-only give the backing rank.
int s_early_drops = 1;
uint32_t s_first;
uint16_t s_ne_hi = kNoRank, s_ne_below = kNoRank;
uint8_t s_keep[WS_UI_PREPASS_ITEMS];
uint16_t s_kept_list[WS_UI_PREPASS_ITEMS];
int32_t s_run_y0[WS_UI_PREPASS_ITEMS], s_run_y1[WS_UI_PREPASS_ITEMS];
WsUiGroupItem s_groups[WS_UI_PREPASS_ITEMS];
// Each item's command words; the guards are made for the kept items only.
// An item from the timed walk names its words in the walk's payload copies
// (s_item_at) and gets them here only when kept; other items are copied.
uint32_t s_item_words[WS_UI_PREPASS_ITEMS][12];
uint32_t s_item_at[WS_UI_PREPASS_ITEMS];
// Key -> first item index + 1 (0 empty), built at finalisation.
uint16_t s_index[kIndexSize];
uint32_t s_index_keys[kIndexSize];

inline uint32_t key_of(uint32_t address)
{
    const uint32_t a = address & 0x1FFFFFFCu;
    return a < PSX_RAM_REGION ? a & g_psx_ram_mask & ~3u : psx_gpu_packet_key(address);
}

// A word at a resolved DMA address: RAM offset or aperture address.
uint32_t peek(uint32_t resolved)
{
    if (resolved < PSX_RAM_REGION)
        return ws_peek_word(resolved);
    const uint8_t* p = psx_mod_gpu_dma_read_view(resolved, 4);
    return p ? (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24 : 0;
}

inline uint32_t resolve(uint32_t a) { return psx_mod_gpu_dma_resolve_inline(a); }

// A node's header at a resolved address: straight from RAM when the walk
// may read it there (RAM does not move while a list is walked), else as
// peek reads it.
inline uint32_t node_header(const uint8_t* ram, uint32_t ram_mask, bool ram_direct, uint32_t addr)
{
    if (ram_direct && addr < PSX_RAM_REGION) {
        const uint8_t* h = ram + (addr & ram_mask);
        return (uint32_t)h[0] | (uint32_t)h[1] << 8 | (uint32_t)h[2] << 16 | (uint32_t)h[3] << 24;
    }
    return peek(addr);
}

// count words from addr on when they lie inside one RAM mirror (each word
// resolving to the next): where they are in RAM, else null.
inline const uint8_t* ram_run(const uint8_t* ram, uint32_t ram_bytes, uint32_t addr, uint32_t count)
{
    const uint32_t first = resolve(addr), a = addr & 0xFFFFFCu;
    if (ram && ram_bytes && first < PSX_RAM_REGION && a + 4 * count <= PSX_RAM_REGION &&
        first + 4 * count <= ram_bytes && (a & (ram_bytes - 1)) == first)
        return ram + first;
    return nullptr;
}

// Most payloads are a few words: copied and compared in place rather than
// through the library's calls.
inline void copy_words(uint32_t* out, const uint8_t* p, uint32_t count)
{
    if (count > 16) {
        std::memcpy(out, p, 4 * (size_t)count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(out + i, p + 4 * i, 4);
}

inline bool same_words(const uint32_t* a, const uint8_t* p, uint32_t count)
{
    if (count > 16)
        return !std::memcmp(a, p, 4 * (size_t)count);
    uint32_t diff = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        diff |= w ^ a[i];
    }
    return diff == 0;
}

// count words from addr on, each resolved as the DMA resolves it; a run
// inside one RAM mirror is copied at once.
[[gnu::always_inline]] inline void read_words_in(const uint8_t* ram, uint32_t ram_bytes, uint32_t addr, uint32_t count,
                                                 uint32_t* out)
{
    if (const uint8_t* p = ram_run(ram, ram_bytes, addr, count)) {
        copy_words(out, p, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = peek(resolve(addr + 4 * i));
}

void read_words(uint32_t addr, uint32_t count, uint32_t* out)
{
    read_words_in(memory_get_ram_ptr(), memory_get_ram_bytes(), addr, count, out);
}

// gp0_command_word_count of every opcode, asked once: the walk looks one
// up for each command.
int s_words_of[256];
bool s_words_of_ready;

inline const int* words_of_table()
{
    if (!s_words_of_ready) {
        for (uint32_t op = 0; op < 256; ++op)
            s_words_of[op] = gp0_command_word_count(op);
        s_words_of_ready = true;
    }
    return s_words_of;
}

inline void vtx(uint32_t w, int32_t* x, int32_t* y)
{
    *x = (int32_t)(w << 21) >> 21;
    *y = (int32_t)((w >> 16) << 21) >> 21;
}

// The display's x, width and height for the current walk: nothing runs
// on the GPU while a list is walked, so they are asked once.
int32_t s_X, s_W = 320, s_H = 240;
// The size limits of an item in this display, worked out with the display
// (each add would otherwise divide five times).
struct SizeLimits {
    int32_t span_lo, span_hi;  // reaching both: spans the display
    int32_t half_w, quarter_h, quarter_w, half_h;
};
SizeLimits s_lim;

// What the counters of a rank-first walk are worked out from.
struct PendingReport {
    bool pending;
    WalkState start;
    uint32_t nodes;
    int32_t X, W, H;
    SizeLimits lim;
};
PendingReport s_report;

void set_limits()
{
    const int32_t X = s_X, W = s_W, H = s_H;
    s_lim = {X + W / 64, X + W - W / 64, W / 2, H / 4, W / 4, H / 2};
}

int32_t disp_h()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.height ? (int32_t)d.height : 240;
}

void nodes_reset()
{
    s_node_count = 0;
    s_words_used = 0;
    ++s_gen;
    ++s_nodes_epoch;
}

void clear_result()
{
    s_count = 0;
    s_first = 0;
    s_ne_hi = s_ne_below = kNoRank;
    nodes_reset();
    s_rank = kNoRank;
    s_dense = 0;
}

void reset_walk()
{
    clear_result();
    s_reject = {};
    s_report.pending = false;
    s_rankdrop_count = 0;
    s_walk_max = s_swept_rank = kNoRank;
    s_predropped = 0;
}

void note_drop(const WsUiPrepassItem& it)
{
    if (s_rankdrop_count < 8)
        s_rankdrop[s_rankdrop_count++] = {it.group.x, it.y, it.group.width, it.h, it.ot_rank, it.op};
}

// With the table full, drops the items no later command can keep. Ranks
// only grow along a list, so the final UI rank is at least M, the highest
// drawing rank so far, and the final backing rank at least B, the highest
// rank below M holding an item that is not enclosed-only. Items below B,
// and enclosed-only items below M, are dropped as finalisation would drop
// them. Once per rank.
// The items dropped early leave the table: the rest move to its front.
void compact_front()
{
    if (!s_first)
        return;
    uint32_t kept = 0;
    for (uint32_t i = s_first; i < s_count; ++i, ++kept) {
        s_items[kept] = s_items[i];
        s_item_at[kept] = s_item_at[i];
        if (s_item_at[i] == kNoCopy)
            std::memcpy(s_item_words[kept], s_item_words[i], sizeof s_item_words[i]);
    }
    s_count = kept;
    s_first = 0;
}

// The backing rank as it stands (see s_ne_hi): the highest rank below M
// holding an item that is not enclosed-only.
inline uint16_t backing_below(uint16_t M)
{
    if (s_ne_hi == kNoRank)
        return kNoRank;
    return s_ne_hi < M ? s_ne_hi : s_ne_below;
}

bool sweep_dead_items()
{
    compact_front();
    const uint16_t M = s_walk_max;
    if (M == kNoRank || s_swept_rank == M)
        return false;
    s_swept_rank = M;
    uint16_t B = kNoRank;
    for (uint32_t i = 0; i < s_count; ++i) {
        const WsUiPrepassItem& it = s_items[i];
        if (!it.enclosed_only && it.ot_rank < M && (B == kNoRank || it.ot_rank > B))
            B = it.ot_rank;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        const WsUiPrepassItem& it = s_items[i];
        const bool dead = (it.enclosed_only && it.ot_rank < M) || (B != kNoRank && it.ot_rank < B);
        if (dead) {
            note_drop(it);
            ++s_predropped;
            continue;
        }
        if (kept != i) {
            s_items[kept] = it;
            s_item_at[kept] = s_item_at[i];
            if (s_item_at[i] == kNoCopy)
                std::memcpy(s_item_words[kept], s_item_words[i], sizeof s_item_words[i]);
        }
        ++kept;
    }
    s_count = kept;
    return kept < WS_UI_PREPASS_ITEMS;
}

void begin_state(WalkState* w)
{
    s_X = ws_disp_x();
    s_W = ws_disp_w();
    s_H = disp_h();
    set_limits();
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    w->area_left = (int)a.left;
    w->area_right = (int)a.right;
    w->offset_x = a.offset_x;
    w->rank = w->max_rank = kNoRank;
    gpu_get_display_info(&w->display);
}

// The four vertices are exactly the corners of their bounding box, each
// corner once (inline for the walk).
[[gnu::always_inline]] inline int axis_aligned(const int32_t* vx, const int32_t* vy)
{
    const int32_t x0 = std::min(std::min(vx[0], vx[1]), std::min(vx[2], vx[3]));
    const int32_t x1 = std::max(std::max(vx[0], vx[1]), std::max(vx[2], vx[3]));
    const int32_t y0 = std::min(std::min(vy[0], vy[1]), std::min(vy[2], vy[3]));
    const int32_t y1 = std::max(std::max(vy[0], vy[1]), std::max(vy[2], vy[3]));
    // Each corner once: a degenerate box (x0 = x1 or y0 = y1) cannot be.
    if (x0 == x1 || y0 == y1)
        return 0;
    int seen = 0;
    for (int k = 0; k < 4; ++k) {
        const bool l = vx[k] == x0, r = vx[k] == x1, t = vy[k] == y0, b = vy[k] == y1;
        if (!(l || r) || !(t || b))
            return 0;
        const int bit = 1 << ((r ? 1 : 0) + (b ? 2 : 0));
        if (seen & bit)
            return 0;
        seen |= bit;
    }
    return seen == 0xF;
}

// words: the command in the node's payload (at least the opcode's word
// count), at words_at in s_words when it lies there (else kNoCopy); an
// accepted item keeps its first 12 words, zero-padded.
void add(const uint32_t* words, uint32_t words_at, int n, uint32_t source, uint16_t rank, int full_draw_area,
         int offset_x, int target_x)
{
    if (rank == kNoRank)
        return;
    if (s_rankdrop_count >= 8 && s_early_drops) {
        const uint16_t B = backing_below(s_walk_max);
        if (B != kNoRank)
            while (s_first < s_count && s_items[s_first].ot_rank < B) {
                ++s_predropped;
                ++s_first;
            }
    }
    if (s_count >= WS_UI_PREPASS_ITEMS) {
        compact_front();
        if (s_count >= WS_UI_PREPASS_ITEMS && !sweep_dead_items()) {
            ++s_reject.cap;
            return;
        }
    }
    const uint32_t op = words[0] >> 24;
    const bool textured = op & 0x04, shaded = op & 0x10;
    int32_t xmin, xmax, ymin, ymax;
    uint8_t enclosed_only = 0;
    if (op >= 0x20 && op <= 0x3F) {
        int32_t vx[4], vy[4];
        int nv;
        if (!(op & 0x08)) {
            const int stride = 1 + textured + shaded;
            nv = 3;
            for (int k = 0; k < 3; ++k)
                vtx(words[1 + k * stride], &vx[k], &vy[k]);
            enclosed_only = 1;
        } else {
            const int stride = textured && shaded ? 3 : textured || shaded ? 2 : 1;
            nv = 4;
            for (int k = 0; k < 4; ++k)
                vtx(words[1 + k * stride], &vx[k], &vy[k]);
            if (!axis_aligned(vx, vy)) {
                ++s_reject.not_axis;
                enclosed_only = 1;
            }
        }
        xmin = xmax = vx[0];
        ymin = ymax = vy[0];
        for (int k = 1; k < nv; ++k) {
            xmin = std::min(xmin, vx[k]), xmax = std::max(xmax, vx[k]);
            ymin = std::min(ymin, vy[k]), ymax = std::max(ymax, vy[k]);
        }
    } else if (op >= 0x60 && op <= 0x7F) {
        int32_t x, y, w, h;
        vtx(words[1], &x, &y);
        switch ((op >> 3) & 3) {
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        case 3: w = h = 16; break;
        default:
            if (textured) {
                w = (int32_t)(words[3] & 0x3FF);
                h = (int32_t)((words[3] >> 16) & 0x1FF);
            } else {
                w = (int32_t)(words[2] & 0xFFFF);
                h = (int32_t)(words[2] >> 16);
                w = w >= 1024 ? 1023 : w;
                h = h >= 512 ? 511 : h;
            }
        }
        if (w <= 0 || h <= 0) {
            ++s_reject.degenerate;
            return;
        }
        xmin = x;
        xmax = x + w;
        ymin = y;
        ymax = y + h;
    } else {
        ++s_reject.opcode;
        return;
    }
    const int32_t width = xmax - xmin, height = ymax - ymin;
    const int32_t dox = offset_x - target_x;
    xmin += dox;
    xmax += dox;
    const int32_t X = s_X;
    const SizeLimits& L = s_lim;
    if ((xmin <= L.span_lo && xmax >= L.span_hi) || (width > L.half_w && height > L.quarter_h) ||
        (width >= L.quarter_w && height >= L.half_h)) {
        ++s_reject.too_big;
        return;
    }
    const uint32_t i = s_count++;
    WsUiPrepassItem& it = s_items[i];
    it.group.key = 0;  // made at finalisation, for the kept items
    it.group.x = xmin - X;
    it.group.width = width;
    it.group.y = ymin;
    it.group.height = height;
    it.group.anchor = 0;
    it.group.root = i;
    it.src_addr = key_of(source);
    it.ot_rank = rank;
    it.y = ymin;
    it.h = height;
    it.display_offset_x = dox;
    it.op = (uint8_t)op;
    it.full_draw_area = full_draw_area != 0;
    it.shared_split_ui = 0;
    it.enclosed_only = enclosed_only;
    it.anchor_y = ymin;
    it.packet_guard = {(uint32_t)n, 0};
    if (!enclosed_only && (s_ne_hi == kNoRank || rank > s_ne_hi)) {
        s_ne_below = s_ne_hi;
        s_ne_hi = rank;
    }
    s_item_at[i] = words_at;
    if (words_at == kNoCopy) {
        const size_t copied = n < 12 ? (size_t)n : 12;
        std::memcpy(s_item_words[i], words, 4 * copied);
        std::memset(s_item_words[i] + copied, 0, 4 * (12 - copied));
    }
}

inline bool boxes_overlap(const WsUiPrepassItem& a, const WsUiPrepassItem& b)
{
    return a.group.x < b.group.x + b.group.width && b.group.x < a.group.x + a.group.width && a.y < b.y + b.h &&
           b.y < a.y + a.h;
}

void build_index()
{
    std::memset(s_index, 0, sizeof s_index);
    for (uint32_t i = 0; i < s_count; ++i) {
        const uint32_t k = s_items[i].src_addr;
        for (uint32_t s = (k >> 2) & (kIndexSize - 1);; s = (s + 1) & (kIndexSize - 1)) {
            if (!s_index[s]) {
                s_index[s] = (uint16_t)(i + 1);
                s_index_keys[s] = k;
                break;
            }
            if (s_index_keys[s] == k)
                break;  // the first item with the key stays
        }
    }
}

// Keeps the items at the UI rank, the backing panels and the enclosed
// items, moves them to the front and counts the rest as dropped by rank.
// had_items: items were stored that are no longer in the table. False
// when no item was ever stored (there is no result).
bool finalize_keep(uint16_t max_rank, bool had_items)
{
    const bool dropped_early = s_first != 0;
    compact_front();
    if (!s_count && !dropped_early && !had_items)
        return false;
    s_rank = max_rank;
    uint16_t backing = kNoRank;
    for (uint32_t i = 0; i < s_count; ++i) {
        const WsUiPrepassItem& it = s_items[i];
        if (!it.enclosed_only && it.ot_rank < max_rank && (backing == kNoRank || it.ot_rank > backing))
            backing = it.ot_rank;
    }
    // The kept items so far, in the order they were kept: only they can
    // make a panel kept.
    uint32_t nkept = 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        s_keep[i] = s_items[i].ot_rank == max_rank && !s_items[i].enclosed_only;
        if (s_keep[i])
            s_kept_list[nkept++] = (uint16_t)i;
    }
    for (bool changed = true; changed && backing != kNoRank;) {
        changed = false;
        for (uint32_t i = 0; i < s_count; ++i) {
            const WsUiPrepassItem& it = s_items[i];
            if (s_keep[i] || it.enclosed_only || it.ot_rank != backing)
                continue;
            const bool small = it.group.width <= s_lim.quarter_w && it.h <= s_lim.quarter_h;
            const bool untextured = ws_ui_untextured_op(it.op);
            if (!small && !untextured)
                continue;
            for (uint32_t k = 0; k < nkept; ++k) {
                const uint32_t j = s_kept_list[k];
                if ((untextured && ws_ui_encloses(&it, &s_items[j])) || (small && ws_ui_attached(&it, &s_items[j]))) {
                    s_keep[i] = 1;
                    s_kept_list[nkept++] = (uint16_t)i;
                    ++s_reject.backing;
                    changed = true;
                    break;
                }
            }
        }
    }
    for (uint32_t i = 0; i < s_count; ++i) {
        const WsUiPrepassItem& it = s_items[i];
        if (!it.enclosed_only || it.ot_rank != max_rank)
            continue;
        bool any = false;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (uint32_t q = 0; q < nkept; ++q) {
            const WsUiPrepassItem& k = s_items[s_kept_list[q]];
            if (k.enclosed_only || !boxes_overlap(it, k))
                continue;
            const int32_t kx1 = k.group.x + k.group.width, ky1 = k.y + k.h;
            if (!any) {
                x0 = k.group.x, y0 = k.y, x1 = kx1, y1 = ky1;
                any = true;
            } else {
                x0 = std::min(x0, k.group.x), y0 = std::min(y0, k.y);
                x1 = std::max(x1, kx1), y1 = std::max(y1, ky1);
            }
        }
        if (any && x0 <= it.group.x && y0 <= it.y && it.group.x + it.group.width <= x1 && it.y + it.h <= y1) {
            s_keep[i] = 1;
            ++s_reject.enclosed;
        }
    }
    uint32_t kept = 0, dropped = 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        if (s_keep[i]) {
            if (kept != i)
                s_items[kept] = s_items[i];
            if (s_item_at[i] != kNoCopy) {
                const uint32_t n = s_items[kept].packet_guard.word_count, copied = n < 12 ? n : 12;
                std::memcpy(s_item_words[kept], s_words + s_item_at[i], 4 * (size_t)copied);
                std::memset(s_item_words[kept] + copied, 0, 4 * (size_t)(12 - copied));
            } else if (kept != i) {
                std::memcpy(s_item_words[kept], s_item_words[i], sizeof s_item_words[i]);
            }
            s_item_at[kept] = kNoCopy;
            WsUiPrepassItem& k = s_items[kept];
            k.group.key = ws_auto_ui_group_key_words(s_item_words[kept], k.op, k.y, k.h);
            // Commands of more than 12 words are guarded over their first 12.
            const uint32_t n = s_items[kept].packet_guard.word_count;
            s_items[kept].packet_guard.fingerprint = ws_prepass_packet_fingerprint(s_item_words[kept], n < 12 ? n : 12);
            ++kept;
            continue;
        }
        note_drop(s_items[i]);
        ++dropped;
    }
    s_reject.rank = s_predropped + dropped;
    s_count = kept;
    return true;
}

void finalize(uint16_t max_rank, bool had_items = false)
{
    if (!finalize_keep(max_rank, had_items))
        return;
    const int32_t W = s_W, H = s_H, X = s_X;
    const uint32_t kept = s_count;
    s_dense = kept >= 32 && !ws_gte_game_mode_cfg() && !ws_local_native_split();
    if (!kept)
        return;
    for (uint32_t i = 0; i < kept; ++i)
        s_groups[i] = s_items[i].group;
    ws_ui_group_assign(s_groups, kept, W, s_dense, ws_auto_ui_in_place());
    for (uint32_t i = 0; i < kept; ++i) {
        s_items[i].group.anchor = X + s_groups[i].anchor - s_items[i].display_offset_x;
        s_items[i].group.root = s_groups[i].root;
        s_run_y0[i] = INT32_MAX;
        s_run_y1[i] = INT32_MIN;
    }
    for (uint32_t i = 0; i < kept; ++i) {
        const uint32_t r = s_groups[i].root;
        if (r >= kept)
            continue;
        s_run_y0[r] = std::min(s_run_y0[r], s_items[i].group.y);
        s_run_y1[r] = std::max(s_run_y1[r], s_items[i].group.y + s_items[i].group.height);
    }
    for (uint32_t i = 0; i < kept; ++i) {
        const uint32_t r = s_groups[i].root;
        int32_t y0 = s_items[i].group.y, y1 = y0 + s_items[i].group.height;
        if (r < kept && s_run_y0[r] <= s_run_y1[r])
            y0 = s_run_y0[r], y1 = s_run_y1[r];
        s_items[i].anchor_y = (y0 + y1) / 2 < H / 2 ? y0 : y1;
    }
    if (ws_local_viewport_cfg() && ws_mode() != 2 && ws_vertical_split_active()) {
        const int32_t seam = W / 2;
        for (uint32_t i = 0; i < kept; ++i) {
            const uint32_t r = s_groups[i].root;
            int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
            bool all_full = true;
            for (uint32_t j = 0; j < kept; ++j) {
                if (s_groups[j].root != r)
                    continue;
                x0 = std::min(x0, s_groups[j].x), x1 = std::max(x1, s_groups[j].x + s_groups[j].width);
                y0 = std::min(y0, s_groups[j].y), y1 = std::max(y1, s_groups[j].y + s_groups[j].height);
                all_full = all_full && s_items[j].full_draw_area;
            }
            if (all_full && x0 < seam && seam < x1 && x1 - x0 <= W / 2 && y1 - y0 <= H / 4) {
                s_items[i].shared_split_ui = 1;
                s_items[i].group.anchor = X + seam - s_items[i].display_offset_x;
            }
        }
    }
    build_index();
}

// The drawing areas met by the last walk with the target x each gave:
// the drawing counters of a walk are worked out again after the walk,
// when the framebuffer bases may have moved on.
struct AreaTarget {
    int32_t left, right, x;
};
constexpr uint32_t kAreaTargets = 64;
AreaTarget s_area_targets[kAreaTargets];
uint32_t s_area_target_count;
bool s_replaying;

int target_x_for(const WalkState& w)
{
    if (s_replaying)
        for (uint32_t i = 0; i < s_area_target_count; ++i)
            if (s_area_targets[i].left == w.area_left && s_area_targets[i].right == w.area_right)
                return s_area_targets[i].x;
    const int dw = (int)w.display.width;
    if (w.area_right - w.area_left + 1 == dw || ws_is_fb_base((uint32_t)w.area_left))
        return w.area_left;
    const uint32_t b = ws_fb_base_holding((uint32_t)w.area_left, (uint32_t)dw);
    return b != 0xFFFFFFFFu ? (int)b : (int)w.display.display_x;
}

// One node's payload (words already read; at payload_at in s_words when
// they lie there, else kNoCopy), its first command word at addr.
void walk_payload(WalkState* w, const uint32_t* payload, uint32_t payload_at, uint32_t count, uint32_t addr)
{
    if (!count) {
        w->rank = w->rank == kNoRank ? 0 : (uint16_t)(w->rank + 1);
        return;
    }
    const int* words_of = words_of_table();
    for (uint32_t i = 0; i < count;) {
        const uint32_t word = payload[i], op = word >> 24;
        const int n = words_of[op];
        if (n < 1 || i + (uint32_t)n > count || (op >= 0xA0 && op <= 0xBF))
            return;
        if (op >= 0x20 && op <= 0x7F && w->rank != kNoRank && (w->max_rank == kNoRank || w->max_rank < w->rank))
            w->max_rank = w->rank;
        s_walk_max = w->max_rank;
        if (w->rank != kNoRank) {
            const int dw = (int)w->display.width;
            if (w->target_left != w->area_left || w->target_right != w->area_right) {
                w->target_x = target_x_for(*w);
                w->target_left = w->area_left;
                w->target_right = w->area_right;
            }
            add(payload + i, payload_at == kNoCopy ? kNoCopy : payload_at + i, n, resolve(addr + 4 * i), w->rank,
                w->area_right - w->area_left + 1 >= dw, w->offset_x, w->target_x);
        }
        if (op == 0xE3)
            w->area_left = (int)(word & 0x3FF);
        else if (op == 0xE4)
            w->area_right = (int)(word & 0x3FF);
        else if (op == 0xE5)
            w->offset_x = (int32_t)(word << 21) >> 21;
        i += (uint32_t)n;
    }
}

// The first recorded node with the key. The DMA checks the nodes in the
// order the walk recorded them, so the node after the last one found is
// tried first. That is the answer only when no earlier node shares its
// key: true of a walk that stayed in RAM and reached the list's end (a key
// there is the node's RAM offset, and a node seen twice would have made the
// list a loop). Otherwise the key index answers, built once per walk on
// first need.
void build_node_index()
{
    std::memset(s_node_index, 0, sizeof s_node_index);
    s_node_index_gen = s_nodes_epoch;
    for (uint32_t n = 0; n < s_node_count; ++n) {
        const uint32_t k = s_nodes[n].addr;
        for (uint32_t s = node_slot(k);; s = (s + 1) & (kNodeIndex - 1)) {
            if (!s_node_index[s]) {
                s_node_index[s] = (uint16_t)(n + 1);
                s_node_index_keys[s] = k;
                break;
            }
            if (s_node_index_keys[s] == k)
                break;
        }
    }
}

[[gnu::always_inline]] inline const WsUiPrepassNode* find_node(uint32_t key)
{
    if (s_nodes_recorded != s_nodes_epoch || !s_node_count)
        return nullptr;
    if (s_nodes_ram_only) {
        for (uint32_t n = s_node_hint; n < s_node_count && n <= s_node_hint + 1; ++n)
            if (s_nodes[n].addr == key) {
                s_node_hint = n;
                return &s_nodes[n];
            }
    }
    if (s_node_index_gen != s_nodes_epoch)
        build_node_index();
    for (uint32_t s = node_slot(key);; s = (s + 1) & (kNodeIndex - 1)) {
        const uint16_t v = s_node_index[s];
        if (!v)
            return nullptr;
        if (s_node_index_keys[s] == key) {
            s_node_hint = v - 1u;
            return &s_nodes[v - 1];
        }
    }
}

// The auto-UI switch was set since the result was built: it is dropped
// (with the counters), as the switch asks.
uint32_t s_seen_serial;

inline void follow_switch()
{
    const uint32_t v = g_ws_auto_ui_serial;
    if (v != s_seen_serial) {
        s_seen_serial = v;
        clear_result();
        s_reject = {};
        s_report.pending = false;
    }
}

void invalidate_stale()
{
    clear_result();
    ++s_reject.stale;
}

uint32_t s_payload[256];

struct CheckedNode {
    const WsUiPrepassNode* node;
    uint32_t key, epoch;
};
CheckedNode s_checked;

// ---- the rank-first walk ----
// Only the UI rank (the last that draws) and the backing rank below it can
// hold the result, and the commands of the other ranks are needed for the
// counters alone. So the walk first records the nodes and copies their
// words, deciding per command only its word count, whether it draws and
// the drawing area; the ranks that can hold the result are then classified
// from the copies, and the counters of the whole list are worked out from
// the copies when someone asks for them. A list whose table could fill
// (a rank with more than half as many drawing commands as there are
// items), or that the copies or the area list cannot hold, is walked the
// full way instead.

struct RankStart {
    uint32_t node;  // the empty node the rank begins with
    int32_t area_left, area_right, offset_x;
    uint32_t drawing;  // drawing commands
    uint32_t framing;  // rectangles and quads: the commands that can back UI
};
RankStart s_rank_starts[WS_UI_PREPASS_NODES];
uint32_t s_rank_count;

int s_rank_first;
// The live result while the counters are worked out.
WsUiPrepassItem s_saved_items[WS_UI_PREPASS_ITEMS];
uint32_t s_saved_words[WS_UI_PREPASS_ITEMS][12];

bool note_area_target(const WalkState& w)
{
    for (uint32_t i = 0; i < s_area_target_count; ++i)
        if (s_area_targets[i].left == w.area_left && s_area_targets[i].right == w.area_right)
            return true;
    if (s_area_target_count >= kAreaTargets)
        return false;
    s_area_targets[s_area_target_count++] = {w.area_left, w.area_right, target_x_for(w)};
    return true;
}

// What the recording walk needs of an opcode, in one word: the words the
// walk advances by (0: the node's walk stops there, at a polyline or a
// transfer), whether it draws, whether it can back UI (rectangles and
// quads) and whether it sets the drawing area or offset.
constexpr uint32_t kScanWords = 0xFF, kScanDrawsBit = 8, kScanFramesBit = 9, kScanArea = 1u << 10;
uint32_t s_scan_of[256];
bool s_scan_ready;

const uint32_t* scan_table()
{
    if (!s_scan_ready) {
        const int* words_of = words_of_table();
        for (uint32_t op = 0; op < 256; ++op) {
            const bool stops = words_of[op] < 1 || (op >= 0xA0 && op <= 0xBF);
            const bool draws = op >= 0x20 && op <= 0x7F;
            const bool frames = op >= 0x60 || (op < 0x40 && (op & 0x08));
            s_scan_of[op] = (stops ? 0u : (uint32_t)words_of[op]) | (uint32_t)draws << kScanDrawsBit |
                            (uint32_t)(draws && frames) << kScanFramesBit | (op >= 0xE3 && op <= 0xE5 ? kScanArea : 0u);
        }
        s_scan_ready = true;
    }
    return s_scan_of;
}

// The recording part: false when the list is left to the full walk. The
// counts and the drawing state stay in locals while the list is walked
// (stores into the copies could otherwise reach any global).
bool rank_first_scan(uint32_t start_addr, WalkState* w)
{
    s_nodes_recorded = s_nodes_epoch;
    s_node_hint = 0;
    s_area_target_count = 0;
    const uint32_t* scan_of = scan_table();
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_bytes = memory_get_ram_bytes(), ram_mask = ram_bytes - 1u;
    const bool ram_direct = ram && ram_mask != 0xFFFFFFFFu;
    uint32_t nodes = s_node_count, used = s_words_used, drawing = 0, framing = 0;
    uint16_t rank = kNoRank, max_rank = kNoRank;
    int ram_only = 1, area_left = w->area_left, area_right = w->area_right, offset_x = w->offset_x;
    // Every area the walk meets is noted (a ranked command may draw into
    // it), the last one noted first.
    int noted_left = -1, noted_right = -1;
    const auto note_area = [&](int left, int right) {
        if (left == noted_left && right == noted_right)
            return true;
        WalkState at = *w;
        at.area_left = noted_left = left;
        at.area_right = noted_right = right;
        return note_area_target(at);
    };
    if (!note_area(area_left, area_right))
        return false;
    const auto finish = [&](bool whole) {
        if (rank != kNoRank) {
            s_rank_starts[rank].drawing = drawing;
            s_rank_starts[rank].framing = framing;
        }
        s_rank_count = rank == kNoRank ? 0 : rank + 1u;
        s_gen += nodes - s_node_count;
        s_node_count = nodes;
        s_words_used = used;
        s_nodes_ram_only = ram_only;
        w->max_rank = max_rank;
        return whole;
    };
    uint32_t addr = resolve(start_addr);
    for (;;) {
        const uint32_t header = node_header(ram, ram_mask, ram_direct, addr);
        const uint32_t count = header >> 24;
        if (nodes >= WS_UI_PREPASS_NODES || used + count > kWordsCap)
            return finish(false);
        // A resolved RAM address is its own packet key, and a block after
        // it that stays inside RAM is read as it stands there.
        const bool in_ram = ram_direct && addr < PSX_RAM_REGION;
        WsUiPrepassNode& node = s_nodes[nodes++];
        node.addr = in_ram ? addr : key_of(addr);
        node.header = header;
        node.words_at = used;
        node.at = addr;
        // The commands are decoded from where the words lie: RAM when the
        // block copy took them from there.
        uint32_t* copy = s_words + used;
        const uint8_t* cmd = reinterpret_cast<const uint8_t*>(copy);
        if (in_ram && count <= kCopyBlock && addr + 4 * (kCopyBlock + 1) <= ram_bytes) {
            cmd = ram + addr + 4;
            std::memcpy(copy, cmd, 4 * kCopyBlock);
        } else {
            read_words_in(ram, ram_bytes, addr + 4, count, copy);
        }
        used += count;
        if (addr >= PSX_RAM_REGION)
            ram_only = 0;
        if (!count) {
            if (rank != kNoRank) {
                s_rank_starts[rank].drawing = drawing;
                s_rank_starts[rank].framing = framing;
            }
            rank = rank == kNoRank ? 0 : (uint16_t)(rank + 1);
            s_rank_starts[rank] = {nodes - 1, area_left, area_right, offset_x, 0, 0};
            drawing = framing = 0;
        }
        const uint32_t ranked = rank != kNoRank;
        for (uint32_t i = 0; i < count;) {
            uint32_t word;
            std::memcpy(&word, cmd + 4 * i, 4);
            const uint32_t op = word >> 24, e = scan_of[op], n = e & kScanWords;
            if (!n || i + n > count)
                break;
            // Counted without branches: the kinds come in any order.
            const uint32_t draws = (e >> kScanDrawsBit) & ranked;
            drawing += draws;
            framing += (e >> kScanFramesBit) & ranked;
            max_rank = draws ? rank : max_rank;
            if (e & kScanArea) {
                if (op == 0xE3)
                    area_left = (int)(word & 0x3FF);
                else if (op == 0xE4)
                    area_right = (int)(word & 0x3FF);
                else
                    offset_x = (int32_t)(word << 21) >> 21;
                if (!note_area(area_left, area_right))
                    return finish(false);
            }
            i += n;
        }
        if (drawing > WS_UI_PREPASS_ITEMS / 2)
            return finish(false);
        if ((header & kListEnd) == kListEnd)
            return finish(true);
        addr = resolve(header & kListEnd);
    }
}

// The items of rank r, classified from the copies as the full walk would
// classify them, appended to the table.
void classify_rank(const WalkState& start, uint16_t r)
{
    const RankStart& rs = s_rank_starts[r];
    WalkState w = start;
    w.area_left = rs.area_left;
    w.area_right = rs.area_right;
    w.offset_x = rs.offset_x;
    w.rank = w.max_rank = r;
    w.target_left = w.target_right = -1;
    s_walk_max = r;
    const uint32_t end = r + 1u < s_rank_count ? s_rank_starts[r + 1].node : s_node_count;
    for (uint32_t k = rs.node + 1; k < end; ++k) {
        const WsUiPrepassNode& n = s_nodes[k];
        walk_payload(&w, s_words + n.words_at, n.words_at, n.header >> 24, n.at + 4);
    }
}

// With no drawing rank holding more than half the table, the table never
// fills: every candidate of the two ranks is stored, and the ranks
// between them hold enclosed-only items, which finalisation drops.
void rank_first_result(const WalkState& start, uint16_t max_rank)
{
    s_report = {true, start, s_node_count, s_X, s_W, s_H, s_lim};
    s_rank_first = 1;
    if (max_rank == kNoRank)
        return;
    // The backing rank: the highest rank below that holds an item that is
    // not enclosed-only. Its items stay in the table, the UI rank's follow.
    uint16_t backing = kNoRank;
    bool any = false;
    for (int r = (int)max_rank - 1; r >= 0 && backing == kNoRank; --r) {
        if (!s_rank_starts[r].framing)
            continue;
        classify_rank(start, (uint16_t)r);
        any = any || s_count;
        for (uint32_t i = 0; i < s_count && backing == kNoRank; ++i)
            if (!s_items[i].enclosed_only)
                backing = (uint16_t)r;
        if (backing == kNoRank)
            s_count = 0;
    }
    classify_rank(start, max_rank);
    // Without items there is a result only when some rank stored one.
    for (int r = (int)max_rank - 1; r >= 0 && !s_count && !any; --r) {
        if (!s_rank_starts[r].drawing)
            continue;
        classify_rank(start, (uint16_t)r);
        any = s_count != 0;
        s_count = 0;
    }
    finalize(max_rank, any);
}

// Works out the counters and the dropped items of a rank-first walk: the
// full walk replayed over the copies, with the live result put aside.
void settle_report()
{
    if (!s_report.pending)
        return;
    s_report.pending = false;
    const uint32_t live = s_count;
    std::memcpy(s_saved_items, s_items, sizeof s_items[0] * live);
    std::memcpy(s_saved_words, s_item_words, sizeof s_item_words[0] * live);
    const uint16_t rank = s_rank;
    const int32_t X = s_X, W = s_W, H = s_H;
    const SizeLimits lim = s_lim;
    const uint32_t stale = s_reject.stale;
    s_count = s_first = 0;
    s_ne_hi = s_ne_below = kNoRank;
    s_walk_max = s_swept_rank = kNoRank;
    s_predropped = 0;
    s_reject = {};
    s_rankdrop_count = 0;
    s_X = s_report.X, s_W = s_report.W, s_H = s_report.H, s_lim = s_report.lim;
    s_replaying = true;
    WalkState w = s_report.start;
    for (uint32_t k = 0; k < s_report.nodes; ++k) {
        const WsUiPrepassNode& n = s_nodes[k];
        walk_payload(&w, s_words + n.words_at, n.words_at, n.header >> 24, n.at + 4);
    }
    finalize_keep(w.max_rank, false);
    s_replaying = false;
    s_reject.stale = stale;
    s_X = X, s_W = W, s_H = H, s_lim = lim;
    s_rank = rank;
    s_count = live;
    s_first = 0;
    std::memcpy(s_items, s_saved_items, sizeof s_items[0] * live);
    std::memcpy(s_item_words, s_saved_words, sizeof s_item_words[0] * live);
    for (uint32_t i = 0; i < live; ++i)
        s_item_at[i] = kNoCopy;
}

// The walk that classifies every command as it goes (lists the rank-first
// walk leaves to it, and the plain form for tests).
void full_walk(uint32_t start_addr, WalkState w)
{
    s_nodes_recorded = s_nodes_epoch;
    s_nodes_ram_only = 1;
    s_node_hint = 0;
    // RAM does not move while a list is walked: headers there are read
    // straight from it, as peek reads them.
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_mask = memory_get_ram_bytes() - 1u;
    const bool ram_direct = ram && ram_mask != 0xFFFFFFFFu;
    uint32_t addr = resolve(start_addr);
    for (;;) {
        const uint32_t header = node_header(ram, ram_mask, ram_direct, addr);
        const uint32_t count = header >> 24;
        if (s_node_count >= WS_UI_PREPASS_NODES) {
            ++s_reject.cap;
            s_count = 0;
            nodes_reset();
            return;
        }
        WsUiPrepassNode& node = s_nodes[s_node_count];
        node.addr = key_of(addr);
        node.header = header;
        node.at = addr;
        const uint32_t* payload = s_payload;
        if (s_words_used + count <= kWordsCap) {
            node.words_at = s_words_used;
            read_words_in(ram, ram_mask + 1u, addr + 4, count, s_words + s_words_used);
            payload = s_words + s_words_used;
            s_words_used += count;
        } else {
            node.words_at = kNoCopy;
            read_words_in(ram, ram_mask + 1u, addr + 4, count, s_payload);
            s_node_fp[s_node_count] = ws_prepass_packet_fingerprint(s_payload, count);
        }
        if (addr >= PSX_RAM_REGION)
            s_nodes_ram_only = 0;
        ++s_node_count;
        ++s_gen;
        walk_payload(&w, payload, node.words_at, count, addr + 4);
        if ((header & kListEnd) == kListEnd) {
            finalize(w.max_rank);
            return;
        }
        addr = resolve(header & kListEnd);
    }
}


[[gnu::noinline]] void check_header(uint32_t addr, uint32_t header)
{
    const uint32_t key = key_of(resolve(addr));
    const WsUiPrepassNode* n = find_node(key);
    if (n && n->header == header) {
        s_checked = {n, key, s_nodes_epoch};
        return;
    }
    ws_ui_prepass_invalidate_stale_why(n ? 3 : 2, key);
}

[[gnu::noinline]] void check_node(uint32_t addr, uint32_t num_words)
{
    const uint32_t a = resolve(addr), key = key_of(a);
    const WsUiPrepassNode* n =
        s_checked.node && s_checked.key == key && s_checked.epoch == s_nodes_epoch ? s_checked.node : find_node(key);
    if (!n) {
        ws_ui_prepass_invalidate_stale_why(2, key);
        return;
    }
    if ((n->header >> 24) != num_words || num_words > 255) {
        ws_ui_prepass_invalidate_stale_why(4, key);
        return;
    }
    // Unchanged words match; changed ones match only when their guards do.
    if (n->words_at != kNoCopy) {
        const uint8_t* ram = g_psx_ram;  // memory_get_ram_ptr() and _bytes(), without the calls
        const uint32_t ram_bytes = g_psx_ram_size;
        if (const uint8_t* p = ram_run(ram, ram_bytes, addr + 4, num_words)) {
            // The copies have a block's slack after them.
            if (same_words(s_words + n->words_at, p, num_words))
                return;
        }
    }
    read_words(addr + 4, num_words, s_payload);
    uint64_t fp = s_node_fp[n - s_nodes];
    if (n->words_at != kNoCopy) {
        if (!std::memcmp(s_words + n->words_at, s_payload, 4 * (size_t)num_words))
            return;
        fp = ws_prepass_packet_fingerprint(s_words + n->words_at, num_words);
    }
    if (ws_prepass_packet_fingerprint(s_payload, num_words) != fp)
        ws_ui_prepass_invalidate_stale_why(5, key);
}

}  // namespace

extern "C" {

int ws_axis_aligned_quad(const int32_t* vx, const int32_t* vy) { return axis_aligned(vx, vy); }

uint32_t ws_auto_ui_group_key_words(const uint32_t* words, uint32_t op, int32_t y, int32_t h)
{
    const bool poly = op < 0x60, textured = op & 0x04, shaded = op & 0x10;
    const uint32_t clut = (!poly || textured) ? words[2] >> 16 : 0;
    const uint32_t tpage = poly && textured ? (words[shaded ? 5 : 4] >> 16) & 0x1FF : 0;
    const int32_t c = y + h / 2;
    const uint32_t band = c < 0 ? 0 : (uint32_t)(c / 24) & 0x1F;
    const uint32_t kind = poly ? 1 : 2;
    const uint32_t key = (clut * 0x9E3779B1u) ^ (tpage << 11) ^ (band << 3) ^ kind;
    return key ? key : 1;
}

int ws_ui_untextured_op(uint32_t op)
{
    return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

int ws_ui_encloses(const WsUiPrepassItem* p, const WsUiPrepassItem* u)
{
    return p->group.x <= u->group.x && u->group.x + u->group.width <= p->group.x + p->group.width && p->y <= u->y &&
           u->y + u->h <= p->y + p->h;
}

int ws_ui_attached(const WsUiPrepassItem* a, const WsUiPrepassItem* b)
{
    if (!(a->group.x < b->group.x + b->group.width && b->group.x < a->group.x + a->group.width))
        return 0;
    const int32_t a1 = a->y + a->h, b1 = b->y + b->h;
    const int32_t gap = a1 < b->y ? b->y - a1 : b1 < a->y ? a->y - b1 : 0;
    return gap <= 4;
}

uint32_t ws_ui_prepass_item_count(void)
{
    follow_switch();
    return s_count;
}
const WsUiPrepassItem* ws_ui_prepass_items(void) { return s_items; }
uint16_t ws_ui_prepass_result_rank(void) { return s_rank; }
int ws_auto_ui_dense_menu(void) { return s_dense; }

const WsUiPrepassItem* ws_ui_prepass_find_item(uint32_t key)
{
    follow_switch();
    if (!s_count)
        return nullptr;
    for (uint32_t s = (key >> 2) & (kIndexSize - 1);; s = (s + 1) & (kIndexSize - 1)) {
        if (!s_index[s])
            return nullptr;
        if (s_index_keys[s] == key)
            return &s_items[s_index[s] - 1];
    }
}

void ws_ui_prepass_counters(WsUiRejectCounters* out)
{
    settle_report();
    if (out)
        *out = s_reject;
}

void ws_ui_prepass_stale_why(uint32_t out[6], uint32_t* addr)
{
    if (out)
        std::memcpy(out, s_stale_why, sizeof s_stale_why);
    if (addr)
        *addr = s_stale_addr;
}

uint32_t ws_ui_prepass_rankdrops(WsUiRankDrop out[8])
{
    settle_report();
    if (out)
        std::memcpy(out, s_rankdrop, sizeof s_rankdrop);
    return s_rankdrop_count;
}

void ws_ui_prepass_invalidate_stale_why(int why, uint32_t addr)
{
    if (why >= 1 && why <= 5)
        ++s_stale_why[why];
    s_stale_addr = addr;
    invalidate_stale();
}

void ws_ui_prepass_set_early_drops(int on) { s_early_drops = on != 0; }
int ws_ui_prepass_rank_first(void) { return s_rank_first; }

void ws_ui_prepass_reset(void)
{
    clear_result();
    s_reject = {};
    s_report.pending = false;
}

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_restore_linked_list_rank(uint32_t rank) { gp0_ot_rank = rank == 0xFFFFFFFFu ? 0xFFFF : (uint16_t)rank; }

void gpu_ws_prepass_linked_list(uint32_t start_addr)
{
    follow_switch();
    reset_walk();
    s_rank_first = 0;
    if (!ws_auto_ui_squash() || !ws_active())
        return;
    WalkState w{};
    begin_state(&w);
    if (s_early_drops) {
        WalkState scan = w;
        if (rank_first_scan(start_addr, &scan)) {
            rank_first_result(w, scan.max_rank);
            return;
        }
        reset_walk();
    }
    full_walk(start_addr, w);
}

void gpu_ws_native_list_begin(void)
{
    follow_switch();
    reset_walk();
    s_native = {};
    s_native.enabled = ws_auto_ui_squash() && ws_active();
    begin_state(&s_native);
}

void gpu_ws_native_list_node(uint32_t addr, uint32_t header, const uint32_t* payload)
{
    if (!s_native.enabled)
        return;
    if (s_node_count >= WS_UI_PREPASS_NODES) {
        ++s_reject.cap;
        s_count = 0;
        nodes_reset();
        s_native.enabled = 0;
        return;
    }
    ++s_node_count;
    const uint32_t count = header >> 24;
    if (count && !payload)
        return;
    walk_payload(&s_native, payload, kNoCopy, count, addr + 4);
}

void gpu_ws_native_list_end(void)
{
    if (s_native.enabled)
        finalize(s_native.max_rank);
    s_native.enabled = 0;
}

void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header)
{
    follow_switch();
    if (!s_count)
        return;
    // The DMA walks the nodes in the order the walk recorded them: in RAM
    // (a resolved address there is its own key) the node after the last
    // one found is the one find_node would find.
    const uint32_t a = addr & 0xFFFFFCu, k = s_node_hint + 1;
    if (a < PSX_RAM_REGION && s_nodes_ram_only && s_nodes_recorded == s_nodes_epoch && k < s_node_count) {
        const uint32_t key = a & g_psx_ram_mask;
        if (s_nodes[k].addr == key && s_nodes[k].header == header) {
            s_node_hint = k;
            s_checked = {&s_nodes[k], key, s_nodes_epoch};
            return;
        }
    }
    check_header(addr, header);
}

void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t num_words)
{
    follow_switch();
    if (!s_count)
        return;
    // The DMA checks a node's header just before its payload: the node the
    // header check found is the one a lookup would find again. A payload
    // inside RAM is compared with its copy where it lies.
    const uint32_t at = addr & 0xFFFFFCu;
    const WsUiPrepassNode* n = s_checked.node;
    if (n && s_checked.key == at && s_checked.epoch == s_nodes_epoch &&
        (uint64_t)at + 4 + 4ull * num_words <= g_psx_ram_size && (n->header >> 24) == num_words &&
        n->words_at != kNoCopy && same_words(s_words + n->words_at, g_psx_ram + at + 4, num_words))
        return;
    check_node(addr, num_words);
}

int psx_ws_ui_groups_json(char* buf, int cap)
{
    if (!buf || cap <= 0)
        return 0;
    int n = 0;
    bool over = false;  // a put did not fit: the text ends mid-member
    auto put = [&](const char* fmt, auto... args) {
        if (n >= cap - 1) {
            over = true;
            return;
        }
        const int k = std::snprintf(buf + n, (size_t)(cap - n), fmt, args...);
        over = over || k >= cap - n;
        n = k < 0 ? n : std::min(n + k, cap - 1);
    };
    // Lists stop early with room for this closing left.
    static const char kCut[] = "],\"truncated\":true";
    auto done = [&]() { return over ? (int)host_json_close_cut_members(buf, (size_t)cap, (size_t)n, 0) : n; };
    const uint32_t count = ws_ui_prepass_item_count();
    settle_report();
    uint32_t why[6], stale_addr = 0;
    ws_ui_prepass_stale_why(why, &stale_addr);
    const uint16_t rank = ws_ui_prepass_result_rank();
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
        "\"enclosed_parts\":%u,\"n\":%u,",
        ws_active(), ws_auto_ui_squash(), ws_auto_ui_dense_menu(), rank == 0xFFFF ? -1 : (int)rank, ws_disp_x(),
        ws_disp_w(), 24, s_reject.opcode, s_reject.not_axis, s_reject.degenerate, s_reject.too_big, s_reject.cap,
        s_reject.rank, s_reject.stale, why[1], why[2], why[3], why[4], why[5], stale_addr, s_reject.backing,
        s_reject.enclosed, count);
    put("\"rank_dropped\":[");
    WsUiRankDrop drops[8];
    const uint32_t nd = std::min<uint32_t>(ws_ui_prepass_rankdrops(drops), 8);
    for (uint32_t i = 0; i < nd; ++i) {
        if (n >= cap - 120) {
            put(kCut);
            return done();
        }
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", drops[i].op,
            drops[i].rank, drops[i].x, drops[i].w, drops[i].y, drops[i].h);
    }
    put("],\"items\":[");
    const WsUiPrepassItem* items = ws_ui_prepass_items();
    uint32_t i = 0;
    for (; i < count && n < cap - 220; ++i) {
        const WsUiPrepassItem& it = items[i];
        const int32_t centre = it.y + it.h / 2;
        const uint32_t band = (uint32_t)(centre < 0 ? 0 : centre / 24) & 31;
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%u,"
            "\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, it.op, it.group.key, it.group.root, it.group.x, it.group.width, it.y, it.h, band,
            it.op < 0x60 ? 1u : 2u, it.group.anchor, it.src_addr);
    }
    put(i < count ? kCut : "]");
    return done();
}

}  // extern "C"
