// UI anchor grouping: items that belong together share one anchor; the
// sorted sweep gives exactly the groups and roots of trying every pair in
// order (checked against a brute-force union-find written here).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/ws_ui_groups.h"

namespace {

WsUiGroupItem item(uint32_t key, int x, int w, int y, int h) { return WsUiGroupItem{key, x, w, y, h, -1, 0xFFFFFFFFu}; }

// Every pair in order, as the grouping is defined.
void brute_force(std::vector<WsUiGroupItem>& v, int display_width)
{
    const size_t n = v.size();
    std::vector<uint32_t> parent(n);
    for (size_t i = 0; i < n; ++i)
        parent[i] = (uint32_t)i;
    auto root = [&](uint32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    auto gap = [](long a0, long a1, long b0, long b1) { return a1 < b0 ? b0 - a1 : b1 < a0 ? a0 - b1 : 0L; };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const auto &a = v[i], &b = v[j];
            const long hg = gap(a.x, a.x + a.width, b.x, b.x + b.width);
            const long vg = gap(a.y, a.y + a.height, b.y, b.y + b.height);
            const bool join = (a.x < b.x + b.width && b.x < a.x + a.width && vg < 5) ||
                              (a.key == b.key && hg <= 24) || (j == i + 1 && hg <= 24 && vg < 5);
            if (join) {
                const uint32_t ri = root((uint32_t)i), rj = root((uint32_t)j);
                if (ri != rj)
                    parent[rj] = ri;
            }
        }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = root((uint32_t)i);
        long lo = 1L << 40, hi = -(1L << 40);
        for (size_t k = 0; k < n; ++k)
            if (root((uint32_t)k) == r) {
                lo = std::min<long>(lo, v[k].x);
                hi = std::max<long>(hi, v[k].x + v[k].width);
            }
        const long t = 3 * (2 * lo + (hi - lo));
        v[i].root = r;
        v[i].anchor = t < 2 * display_width ? 0 : t > 4 * display_width ? display_width : display_width / 2;
    }
}

}  // namespace

TEST(WsUiGroups, CounterDigitsShareOneAnchor)
{
    // Two digits 7 px apart, one in the left third and one just past it.
    std::vector<WsUiGroupItem> v = {item(7, 90, 8, 10, 8), item(7, 105, 8, 100, 8), item(9, 300, 20, 200, 10)};
    ws_ui_group_assign(v.data(), (uint32_t)v.size(), 320, 0, 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(105, 8, 320), 160);
    EXPECT_EQ(v[0].anchor, 0);
    EXPECT_EQ(v[1].anchor, 0);
    EXPECT_EQ(v[0].root, v[1].root);
    EXPECT_EQ(v[2].anchor, 320);
    EXPECT_EQ(v[2].root, 2u);
    // A group across the centre third is centred; in place: its own centre.
    std::vector<WsUiGroupItem> c = {item(1, 120, 40, 50, 10), item(1, 170, 40, 50, 10)};
    ws_ui_group_assign(c.data(), 2, 320, 0, 0);
    EXPECT_EQ(c[0].anchor, 160);
    ws_ui_group_assign(c.data(), 2, 320, 0, 1);
    EXPECT_EQ(c[1].anchor, 120 + 45);
    // A dense menu anchors everything at the centre and groups nothing.
    ws_ui_group_assign(v.data(), 3, 320, 1, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v[i].anchor, 160);
        EXPECT_EQ(v[i].root, i);
    }
}

TEST(WsUiGroups, SweepMatchesEveryPairInOrder)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        const int n = 1 + (int)(rng() % 300);
        std::vector<WsUiGroupItem> v;
        for (int i = 0; i < n; ++i)
            v.push_back(item(rng() % 6, (int)(rng() % 420) - 50, (int)(rng() % 40), (int)(rng() % 240),
                             (int)(rng() % 20)));
        std::vector<WsUiGroupItem> want = v;
        brute_force(want, 320);
        ws_ui_group_assign(v.data(), (uint32_t)n, 320, 0, 0);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(v[i].root, want[i].root) << "round " << round << " item " << i;
            ASSERT_EQ(v[i].anchor, want[i].anchor) << "round " << round << " item " << i;
        }
    }
}
