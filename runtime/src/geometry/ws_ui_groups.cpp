// UI anchor grouping. Two items join when they are one element (their x
// spans overlap and they are less than 5 lines apart), when they share a
// family key and lie at most 24 pixels apart horizontally, or when they are
// consecutive and touch (24 across, under 5 down). Groups are the classes
// of a union-find in which, for every joining pair i < j taken in
// lexicographic order, the root of j goes under the root of i; each item
// is anchored by its group's horizontal bounds.
//
// Every join needs the two items within 24 pixels horizontally, so the
// candidate pairs come from a sweep over the items sorted by x; the joining
// pairs are then applied in the lexicographic order, which gives the same
// roots as trying every pair. All storage is preallocated for the
// prepass's 2048 items; a pair list that overflows its buffer falls back to
// the plain pairwise loop. Main thread only.
#include "ws_ui_groups.h"

#include <algorithm>

namespace {

constexpr uint32_t kMaxItems = 2048;
constexpr uint32_t kMaxPairs = 1u << 20;
constexpr int32_t kJoinGap = 24;
constexpr int32_t kFit = 1 << 29;

uint32_t s_parent[kMaxItems];
uint32_t s_order[kMaxItems];
uint64_t s_pairs[kMaxPairs];
uint32_t s_second[kMaxPairs];
uint32_t s_start[kMaxItems + 1], s_fill[kMaxItems];
int32_t s_min_x[kMaxItems], s_max_x[kMaxItems];
uint32_t s_key[kMaxItems];
// Bounds in sweep order; the sweeps run only on items whose bounds fit.
int32_t s_x0[kMaxItems], s_x1[kMaxItems], s_y0[kMaxItems], s_y1[kMaxItems];

int64_t axis_gap(int64_t a0, int64_t a1, int64_t b0, int64_t b1)
{
    if (a1 < b0)
        return b0 - a1;
    if (b1 < a0)
        return a0 - b1;
    return 0;
}

bool items_join(const WsUiGroupItem* items, uint32_t i, uint32_t j)
{
    const WsUiGroupItem &a = items[i], &b = items[j];
    const int64_t ax1 = (int64_t)a.x + a.width, bx1 = (int64_t)b.x + b.width;
    const int64_t hgap = axis_gap(a.x, ax1, b.x, bx1);
    const int64_t vgap = axis_gap(a.y, (int64_t)a.y + a.height, b.y, (int64_t)b.y + b.height);
    if (a.x < bx1 && b.x < ax1 && vgap < 5)
        return true;
    if (a.key == b.key && hgap <= kJoinGap)
        return true;
    return j == i + 1 && hgap <= kJoinGap && vgap < 5;
}

uint32_t root_of(uint32_t i)
{
    while (s_parent[i] != i) {
        s_parent[i] = s_parent[s_parent[i]];
        i = s_parent[i];
    }
    return i;
}

void unite(uint32_t i, uint32_t j)
{
    const uint32_t ri = root_of(i), rj = root_of(j);
    if (ri != rj)
        s_parent[rj] = ri;
}

void pairwise(const WsUiGroupItem* items, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (items_join(items, i, j))
                unite(i, j);
}

// False when the pair buffer overflowed. Three sweeps give every joining
// pair (a pair may come twice, which changes nothing): items of one key in
// x order, each against the later ones starting within 24 pixels of its
// right edge; all items in x order, each against the later ones whose x
// span overlaps its own, kept when less than 5 lines apart; and each item
// with the next one. The sweeps read the items' bounds copied out in sweep
// order, so the inner loops walk contiguous arrays.
bool swept(const WsUiGroupItem* items, uint32_t n)
{
    uint32_t np = 0;
    auto add = [&](uint32_t i, uint32_t j) {
        if (np == kMaxPairs)
            return false;
        s_pairs[np++] = i < j ? (uint64_t)i << 32 | j : (uint64_t)j << 32 | i;
        return true;
    };
    for (uint32_t i = 0; i < n; ++i)
        s_order[i] = i;
    std::sort(s_order, s_order + n, [&](uint32_t a, uint32_t b) {
        if (items[a].key != items[b].key)
            return items[a].key < items[b].key;
        return items[a].x != items[b].x ? items[a].x < items[b].x : a < b;
    });
    for (uint32_t p = 0; p < n; ++p) {
        const WsUiGroupItem& a = items[s_order[p]];
        s_key[p] = a.key;
        s_x0[p] = a.x;
        s_x1[p] = a.x + a.width;
    }
    for (uint32_t p = 0; p < n; ++p) {
        const int32_t reach = s_x1[p] + kJoinGap;
        for (uint32_t q = p + 1; q < n && s_key[q] == s_key[p] && s_x0[q] <= reach; ++q)
            if (!add(s_order[p], s_order[q]))
                return false;
    }
    std::sort(s_order, s_order + n, [&](uint32_t a, uint32_t b) {
        return items[a].x != items[b].x ? items[a].x < items[b].x : a < b;
    });
    for (uint32_t p = 0; p < n; ++p) {
        const WsUiGroupItem& a = items[s_order[p]];
        s_x0[p] = a.x;
        s_x1[p] = a.x + a.width;
        s_y0[p] = a.y;
        s_y1[p] = a.y + a.height;
    }
    for (uint32_t p = 0; p < n; ++p) {
        const int32_t ax0 = s_x0[p], ax1 = s_x1[p], ay0 = s_y0[p], ay1 = s_y1[p];
        for (uint32_t q = p + 1; q < n && s_x0[q] < ax1; ++q) {
            // Less than 5 lines apart: b0 - a1 < 5 and a0 - b1 < 5.
            if (ax0 < s_x1[q] && s_y0[q] - ay1 < 5 && ay0 - s_y1[q] < 5 && !add(s_order[p], s_order[q]))
                return false;
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const int64_t a0 = items[i].x, a1 = a0 + items[i].width, b0 = items[i + 1].x, b1 = b0 + items[i + 1].width;
        const int64_t hgap = a1 < b0 ? b0 - a1 : b1 < a0 ? a0 - b1 : 0;
        const int64_t c0 = items[i].y, c1 = c0 + items[i].height, d0 = items[i + 1].y, d1 = d0 + items[i + 1].height;
        const int64_t vgap = c1 < d0 ? d0 - c1 : d1 < c0 ? c0 - d1 : 0;
        if (hgap <= kJoinGap && vgap < 5 && !add(i, i + 1))
            return false;
    }
    // The pairs in the order of their first index. Within one first index
    // i the order does not matter: no union of i's pairs moves i's root, so
    // each later index ends under that root whatever the order. One
    // counting pass does it.
    std::fill(s_start, s_start + n + 1, 0u);
    for (uint32_t k = 0; k < np; ++k)
        ++s_start[(uint32_t)(s_pairs[k] >> 32) + 1];
    for (uint32_t i = 0; i < n; ++i)
        s_start[i + 1] += s_start[i];
    std::copy(s_start, s_start + n, s_fill);
    for (uint32_t k = 0; k < np; ++k)
        s_second[s_fill[(uint32_t)(s_pairs[k] >> 32)]++] = (uint32_t)s_pairs[k];
    for (uint32_t i = 0; i < n; ++i) {
        if (s_start[i] == s_start[i + 1])
            continue;
        const uint32_t ri = root_of(i);
        for (uint32_t k = s_start[i]; k < s_start[i + 1]; ++k) {
            const uint32_t rj = root_of(s_second[k]);
            if (rj != ri)
                s_parent[rj] = ri;
        }
    }
    return true;
}

int32_t run_anchor(int64_t x, int64_t width, int32_t display_width, int in_place)
{
    if (in_place)
        return (int32_t)(x + width / 2);
    return ws_ui_anchor_for_bounds((int32_t)x, (int32_t)width, display_width);
}

}  // namespace

extern "C" {

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t width, int32_t display_width)
{
    const int64_t t = 3 * (2 * (int64_t)x + width);
    if (t < 2 * (int64_t)display_width)
        return 0;
    if (t > 4 * (int64_t)display_width)
        return display_width;
    return display_width / 2;
}

void ws_ui_group_assign(WsUiGroupItem* items, uint32_t count, int32_t display_width, int dense_menu, int in_place)
{
    if (!items || count == 0 || display_width <= 0)
        return;
    if (dense_menu) {
        for (uint32_t i = 0; i < count; ++i) {
            items[i].anchor = display_width / 2;
            items[i].root = i;
        }
        return;
    }
    const uint32_t n = count < kMaxItems ? count : kMaxItems;
    bool sweepable = true;
    for (uint32_t i = 0; i < n; ++i) {
        s_parent[i] = i;
        // Non-negative sizes, and bounds far enough inside int32 that the
        // sweeps' sums and differences cannot overflow.
        const WsUiGroupItem& it = items[i];
        if (it.width < 0 || it.height < 0 || it.x < -kFit || it.x > kFit || it.width > kFit || it.y < -kFit ||
            it.y > kFit || it.height > kFit)
            sweepable = false;
    }
    if (!sweepable || !swept(items, n)) {
        for (uint32_t i = 0; i < n; ++i)
            s_parent[i] = i;
        pairwise(items, n);
    }
    for (uint32_t i = 0; i < n; ++i) {
        s_min_x[i] = INT32_MAX;
        s_max_x[i] = INT32_MIN;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = root_of(i);
        s_min_x[r] = std::min(s_min_x[r], items[i].x);
        s_max_x[r] = (int32_t)std::min<int64_t>(INT32_MAX, std::max<int64_t>(s_max_x[r], (int64_t)items[i].x + items[i].width));
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = root_of(i);
        items[i].root = r;
        items[i].anchor = run_anchor(s_min_x[r], (int64_t)s_max_x[r] - s_min_x[r], display_width, in_place);
    }
    // Past the cap: each item by its own bounds.
    for (uint32_t i = n; i < count; ++i) {
        items[i].root = i;
        items[i].anchor = run_anchor(items[i].x, items[i].width, display_width, in_place);
    }
}
}
