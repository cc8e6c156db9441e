// The linked-list UI prepass driven by DMA channel 2: an eight-entry
// ordering table in guest RAM with a world triangle early on, a full-screen
// quad and a panel one slot before the HUD, and three HUD sprites in the
// last slot that draws. The sprites anchor left, centre and right by the
// third they lie in, the panel that frames the left sprite is kept as its
// backing and shares its anchor, the full-screen quad is too big, and the
// triangle is dropped by rank. A payload word rewritten after the transfer
// started is caught when the DMA reaches that node (reason 5); an unchanged
// list keeps its result to the end.
#include <algorithm>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "dma_fixture.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_ui_prepass.h"
#include "gpu/gpu.h"
#include "gpu/gpu_dma_port.h"
#include "test_support.h"

using namespace dmatest;

namespace {

constexpr uint32_t vtx(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }
constexpr uint32_t wh(int w, int h) { return (uint32_t)h << 16 | (uint32_t)w; }

struct OtNode {
    uint32_t addr;
    std::vector<uint32_t> payload;
};

class WsPrepass : public Dma {
protected:
    void SetUp() override
    {
        Dma::SetUp();
        enable(2);
        arm(2);
        gpu_write_gp1(0x08000001u);  // 320 wide
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
        gpu_write_gp0(0xE5000000u);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
    }
    void TearDown() override
    {
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        Dma::TearDown();
    }
    static void put(uint32_t a, uint32_t v) { psx_host_write_word(a, v); }

    // OT entries 0..7 at 0x20000 + 16 i; packets between them as listed.
    static std::vector<OtNode> ordering_table()
    {
        const uint32_t tri = 0x30000, full = 0x30100, panel = 0x30200, left = 0x30300, centre = 0x30400,
                       right = 0x30500;
        std::vector<OtNode> l;
        for (int i = 0; i < 8; ++i) {
            l.push_back({0x20000u + 16u * i, {}});
            if (i == 2)
                l.push_back({tri, {0x20406080u, vtx(100, 100), vtx(140, 100), vtx(120, 130)}});
            if (i == 5) {
                l.push_back({full, {0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)}});
                l.push_back({panel, {0x60202020u, vtx(6, 16), wh(28, 16)}});
            }
            if (i == 6) {
                // Textured 20 x 8 sprites, one palette.
                for (auto [a, x] : {std::pair{left, 10}, std::pair{centre, 150}, std::pair{right, 290}})
                    l.push_back({a, {0x64808080u, vtx(x, 20), 0x7FC00000u, wh(20, 8)}});
            }
        }
        return l;
    }
    static uint32_t write_list(const std::vector<OtNode>& nodes)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].addr : 0x00FFFFFFu;
            put(nodes[i].addr, (uint32_t)nodes[i].payload.size() << 24 | next);
            for (size_t k = 0; k < nodes[i].payload.size(); ++k)
                put(nodes[i].addr + 4 + 4 * (uint32_t)k, nodes[i].payload[k]);
        }
        return nodes.front().addr;
    }
    static const WsUiPrepassItem* item_at(uint32_t packet) { return ws_ui_prepass_find_item(packet + 4); }

    void start_stepped(uint32_t head)
    {
        psx_in_device_service = 1;
        start(2, head, 0, FROM_RAM | SYNC_LIST);
        psx_in_device_service = 0;
    }
    void run_to_end()
    {
        for (int i = 0; i < 10000 && dma_gpu_linked_list_active(); ++i)
            dma_advance(4);
        ASSERT_FALSE(dma_gpu_linked_list_active());
    }

    static void expect_anchors()
    {
        ASSERT_EQ(ws_disp_w(), 320);
        ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
        EXPECT_EQ(ws_ui_prepass_result_rank(), 6);
        ASSERT_NE(item_at(0x30300), nullptr);
        ASSERT_NE(item_at(0x30400), nullptr);
        ASSERT_NE(item_at(0x30500), nullptr);
        ASSERT_NE(item_at(0x30200), nullptr);
        EXPECT_EQ(item_at(0x30300)->group.anchor, 0);
        EXPECT_EQ(item_at(0x30400)->group.anchor, 160);
        EXPECT_EQ(item_at(0x30500)->group.anchor, 320);
        // The panel frames the left sprite: same group, same anchor.
        EXPECT_EQ(item_at(0x30200)->group.anchor, 0);
        EXPECT_EQ(item_at(0x30200)->group.root, item_at(0x30300)->group.root);
        EXPECT_EQ(item_at(0x30100), nullptr);
        EXPECT_EQ(item_at(0x30000), nullptr);
        WsUiRejectCounters c{};
        ws_ui_prepass_counters(&c);
        EXPECT_EQ(c.backing, 1u);
        EXPECT_EQ(c.too_big, 1u);
        EXPECT_EQ(c.rank, 1u);  // the triangle
        // Upper half: scaled about the top of the group.
        EXPECT_EQ(item_at(0x30300)->anchor_y, 16);
    }
};

}  // namespace

TEST_F(WsPrepass, SynchronousListGivesEdgeAnchorsAndABackingPanel)
{
    ASSERT_EQ(ws_active(), 1);
    start(2, write_list(ordering_table()), 0, FROM_RAM | SYNC_LIST);
    ASSERT_FALSE(dma_gpu_linked_list_active());
    expect_anchors();
}

// The debug report, read back by Python: the counters, the dropped
// triangle and each item with the band and family worked out from its
// own rectangle and opcode.
TEST_F(WsPrepass, TheReportListsTheItemsAndWhatWasDropped)
{
    start(2, write_list(ordering_table()), 0, FROM_RAM | SYNC_LIST);
    ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
    std::vector<char> buf(524288);
    const int n = psx_ws_ui_groups_json(buf.data(), (int)buf.size());
    ASSERT_GT(n, 0);
    ASSERT_EQ(n, (int)std::strlen(buf.data()));
    const std::string out =
        psx_test::run({PSX_PYTHON3, "-c",
                       "import json,sys\n"
                       "o=json.loads('{'+sys.argv[1]+'}')\n"
                       "r=o['rejected']\n"
                       "print(o['n'],o['rank'],o['disp_w'],o['join_gap'],r['too_big'],r['rank'],o['backing_panels'],"
                       "[(d['op'],d['rank'],d['x'],d['w']) for d in o['rank_dropped']])\n"
                       "for i in sorted(o['items'],key=lambda i:i['src']):\n"
                       "  c=i['y']+i['h']//2\n"
                       "  ok=i['band']==(0 if c<0 else c//24)&31 and i['family']==(1 if int(i['op'],16)<0x60 else 2)\n"
                       "  print(i['op'],i['src'],i['x'],i['w'],i['anchor'],ok)\n",
                       buf.data()})
            .output;
    EXPECT_EQ(out,
              "4 6 320 24 1 1 1 [('20', 2, 100, 40)]\n"
              "60 00030204 6 28 0 True\n"
              "64 00030304 10 20 0 True\n"
              "64 00030404 150 20 160 True\n"
              "64 00030504 290 20 320 True\n");
}

TEST_F(WsPrepass, TimedWalkKeepsAnUnchangedResult)
{
    start_stepped(write_list(ordering_table()));
    ASSERT_TRUE(dma_gpu_linked_list_active());
    expect_anchors();
    run_to_end();
    uint32_t why[6] = {};
    ws_ui_prepass_stale_why(why, nullptr);
    EXPECT_EQ(why[2] + why[3] + why[4] + why[5], 0u);
    EXPECT_EQ(ws_ui_prepass_item_count(), 4u);
}

TEST_F(WsPrepass, PayloadRewrittenMidTransferDropsTheResult)
{
    start_stepped(write_list(ordering_table()));
    ASSERT_TRUE(dma_gpu_linked_list_active());
    ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
    uint32_t before[6] = {};
    ws_ui_prepass_stale_why(before, nullptr);
    put(0x30500 + 8, vtx(200, 20));  // the right sprite moves
    run_to_end();
    uint32_t why[6] = {}, addr = 0;
    ws_ui_prepass_stale_why(why, &addr);
    EXPECT_EQ(why[5], before[5] + 1);
    EXPECT_EQ(addr, 0x30500u);
    EXPECT_EQ(ws_ui_prepass_item_count(), 0u);
    EXPECT_EQ(item_at(0x30300), nullptr);
}

TEST_F(WsPrepass, RelinkedHeaderDropsTheResult)
{
    start_stepped(write_list(ordering_table()));
    ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
    uint32_t before[6] = {};
    ws_ui_prepass_stale_why(before, nullptr);
    put(0x20000u + 16u * 6, 0x00FFFFFFu);  // entry 6 now ends the list
    run_to_end();
    uint32_t why[6] = {};
    ws_ui_prepass_stale_why(why, nullptr);
    EXPECT_EQ(why[3], before[3] + 1);
    EXPECT_EQ(ws_ui_prepass_item_count(), 0u);
}

TEST_F(WsPrepass, NothingCollectedWithoutAutoUi)
{
    gpu_ws_set_auto_ui_squash(0);
    start(2, write_list(ordering_table()), 0, FROM_RAM | SYNC_LIST);
    EXPECT_EQ(ws_ui_prepass_item_count(), 0u);
}

// An empty entry, a sprite, then empty entries: n nodes in all.
static void long_list(uint32_t n)
{
    psx_host_write_word(0x3F000, 0x03F100u);
    psx_host_write_word(0x3F100, 4u << 24 | 0x040000u);
    psx_host_write_word(0x3F104, 0x64808080u);
    psx_host_write_word(0x3F108, vtx(10, 20));
    psx_host_write_word(0x3F10C, 0x7FC00000u);
    psx_host_write_word(0x3F110, wh(20, 8));
    for (uint32_t i = 0; i + 2 < n; ++i)
        psx_host_write_word(0x40000 + 4 * i, i + 3 < n ? 0x040000u + 4 * (i + 1) : 0x00FFFFFFu);
}

TEST_F(WsPrepass, TheNodeCapDropsTheWholeResult)
{
    long_list(8192);
    gpu_ws_prepass_linked_list(0x3F000);
    EXPECT_EQ(ws_ui_prepass_item_count(), 1u);
    long_list(8193);
    gpu_ws_prepass_linked_list(0x3F000);
    WsUiRejectCounters c{};
    ws_ui_prepass_counters(&c);
    EXPECT_EQ(c.cap, 1u);
    EXPECT_EQ(ws_ui_prepass_item_count(), 0u);
}

// More small world primitives than the item table holds come before the
// HUD: the items that can no longer be kept make room, so the HUD is still
// found and the dropped ones are counted as dropped by rank.
TEST_F(WsPrepass, ABusyFrameKeepsItsHud)
{
    uint32_t a = 0x50000;
    const auto link = [&](uint32_t count) {
        const uint32_t next = a + 4 + 4 * count;
        put(a, count << 24 | next);
        return next;
    };
    for (int slot = 0; slot < 3; ++slot) {
        a = link(0);
        for (int i = 0; i < 700; ++i) {
            const uint32_t next = link(2);
            put(a + 4, 0x68FFFFFFu);  // a dot
            put(a + 8, vtx(i % 300, 200 + slot));
            a = next;
        }
    }
    a = link(0);
    for (int x : {10, 150, 290}) {
        const uint32_t next = link(4);
        put(a + 4, 0x64808080u);
        put(a + 8, vtx(x, 20));
        put(a + 12, 0x7FC00000u);
        put(a + 16, wh(20, 8));
        a = next;
    }
    put(a, 0x00FFFFFFu);
    gpu_ws_prepass_linked_list(0x50000);
    WsUiRejectCounters c{};
    ws_ui_prepass_counters(&c);
    EXPECT_EQ(c.cap, 0u);
    EXPECT_EQ(c.rank, 2100u);
    ASSERT_EQ(ws_ui_prepass_item_count(), 3u);
    EXPECT_EQ(ws_ui_prepass_result_rank(), 3);
    EXPECT_EQ(ws_ui_prepass_items()[0].group.anchor, 0);
    EXPECT_EQ(ws_ui_prepass_items()[2].group.anchor, 320);
    WsUiRankDrop d[8];
    EXPECT_EQ(ws_ui_prepass_rankdrops(d), 8u);
    EXPECT_EQ(d[0].rank, 0);
}

// The DMA may check the walked nodes in any order and through any RAM
// mirror: each is found, a node the walk never saw is not, and a changed
// header or length is caught wherever it comes in the order.
TEST_F(WsPrepass, NodesAreCheckedInAnyOrderAndThroughMirrors)
{
    const std::vector<OtNode> list = ordering_table();
    const uint32_t head = write_list(list);
    struct Case {
        const char* name;
        bool reverse;
        uint32_t mirror;
    };
    for (const Case& c : {Case{"in order", false, 0}, Case{"reversed", true, 0}, Case{"kseg0", false, 0x80000000u},
                          Case{"mirror, reversed", true, 0x00200000u}}) {
        SCOPED_TRACE(c.name);
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(head);
        ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
        for (size_t k = 0; k < list.size(); ++k) {
            const OtNode& n = list[c.reverse ? list.size() - 1 - k : k];
            const size_t i = (size_t)(&n - list.data());
            const uint32_t next = i + 1 < list.size() ? list[i + 1].addr : 0x00FFFFFFu;
            gpu_ws_validate_linked_list_header(n.addr | c.mirror, (uint32_t)n.payload.size() << 24 | next);
            gpu_ws_validate_linked_list_node(n.addr | c.mirror, (uint32_t)n.payload.size());
        }
        EXPECT_EQ(ws_ui_prepass_item_count(), 4u);
        expect_anchors();
        gpu_ws_end_linked_list();
    }
    struct Bad {
        const char* name;
        uint32_t addr, header, words;
        int why;
    };
    const uint32_t panel_header = 3u << 24 | 0x20060u;  // then entry 6
    for (const bool in_order : {false, true})
    for (const Bad& b : {Bad{"never walked", 0x31000u, 0, 0, 2}, Bad{"header", 0x30200u, panel_header + 0x10u, 3, 3},
                         Bad{"length", 0x30200u, panel_header, 2, 4},
                         Bad{"never walked, with the next node's header", 0x31000u, panel_header, 3, 2}}) {
        SCOPED_TRACE(std::string(b.name) + (in_order ? ", after the nodes before it" : ", out of order"));
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(head);
        if (in_order) {
            // The nodes before the panel as the DMA walks them: the bad one
            // is the next in order.
            for (size_t i = 0; list[i].addr != 0x30200u; ++i) {
                gpu_ws_validate_linked_list_header(list[i].addr,
                                                   (uint32_t)list[i].payload.size() << 24 | list[i + 1].addr);
                gpu_ws_validate_linked_list_node(list[i].addr, (uint32_t)list[i].payload.size());
            }
        } else {
            // The last node first, so that the bad one is not the next in order.
            gpu_ws_validate_linked_list_node(0x20070u, 0);
        }
        ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
        uint32_t before[6] = {}, after[6] = {}, addr = 0;
        ws_ui_prepass_stale_why(before, nullptr);
        gpu_ws_validate_linked_list_header(b.addr, b.header);
        if (b.why != 3)
            gpu_ws_validate_linked_list_node(b.addr, b.words);
        ws_ui_prepass_stale_why(after, &addr);
        EXPECT_EQ(after[b.why], before[b.why] + 1);
        EXPECT_EQ(addr, b.addr);
        EXPECT_EQ(ws_ui_prepass_item_count(), 0u);
        gpu_ws_end_linked_list();
    }
}

// A list whose payloads overflow the walk's copies: the nodes past them
// keep their payload's fingerprint, and a rewritten word is caught there as
// it is in a node with a copy; unchanged nodes pass in order.
TEST_F(WsPrepass, NodesPastTheCopiesAreCheckedByTheirGuards)
{
    std::vector<OtNode> nodes = ordering_table();
    constexpr uint32_t kBig = 1100, kBase = 0x40000;  // 1100 x 255 words: more than the copies hold
    std::vector<OtNode> big;
    for (uint32_t i = 0; i < kBig; ++i) {
        OtNode n{kBase + 1024 * i, {}};
        for (uint32_t k = 0; k < 255; ++k)
            n.payload.push_back(0xE1000000u | ((i * 255 + k) & 0x3FFu));  // draw mode words
        big.push_back(std::move(n));
    }
    nodes.insert(nodes.begin() + 2, big.begin(), big.end());
    write_list(nodes);
    struct Case {
        const char* name;
        uint32_t node;  // index in big; kBig: none rewritten
        bool in_order;
    };
    for (const Case& c : {Case{"unchanged", kBig, true}, Case{"a node with a copy", 3, false},
                          Case{"a node past the copies", kBig - 2, false},
                          Case{"a node past the copies, in order", kBig - 1, true}}) {
        SCOPED_TRACE(c.name);
        write_list(nodes);
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(nodes.front().addr);
        ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
        const uint32_t changed = c.node < kBig ? big[c.node].addr + 4 + 4 * 200 : 0;
        if (changed)
            put(changed, 0xE1000000u | 0x5A5A5u);
        uint32_t before[6], after[6], addr = 0;
        ws_ui_prepass_stale_why(before, nullptr);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const bool probe = c.node < kBig && nodes[i].addr == big[c.node].addr;
            if (!c.in_order && !probe)
                continue;
            const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].addr : 0x00FFFFFFu;
            gpu_ws_validate_linked_list_header(nodes[i].addr, (uint32_t)nodes[i].payload.size() << 24 | next);
            gpu_ws_validate_linked_list_node(nodes[i].addr, (uint32_t)nodes[i].payload.size());
            if (probe)
                break;
        }
        ws_ui_prepass_stale_why(after, &addr);
        EXPECT_EQ(after[5] - before[5], changed ? 1u : 0u);
        EXPECT_EQ(after[2] + after[3] + after[4], before[2] + before[3] + before[4]);
        EXPECT_EQ(ws_ui_prepass_item_count(), changed ? 0u : 4u);
        if (changed)
            EXPECT_EQ(addr, big[c.node].addr);
        gpu_ws_end_linked_list();
    }
    for (const OtNode& n : big)
        for (uint32_t k = 0; k <= 255; ++k)
            put(n.addr + 4 * k, 0);
}

// A node the walk never met, holding a copy of the payload of the node
// whose header was just checked: not that node.
TEST_F(WsPrepass, ACopyOfTheCheckedNodeElsewhereIsNotIt)
{
    const std::vector<OtNode> list = ordering_table();
    const uint32_t head = write_list(list);
    const OtNode* panel = nullptr;
    for (const OtNode& n : list)
        if (n.addr == 0x30200u)
            panel = &n;
    ASSERT_NE(panel, nullptr);
    for (size_t k = 0; k < panel->payload.size(); ++k)
        put(0x31004u + 4 * (uint32_t)k, panel->payload[k]);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(head);
    size_t i = 0;
    for (; list[i].addr != 0x30200u; ++i) {
        gpu_ws_validate_linked_list_header(list[i].addr, (uint32_t)list[i].payload.size() << 24 | list[i + 1].addr);
        gpu_ws_validate_linked_list_node(list[i].addr, (uint32_t)list[i].payload.size());
    }
    gpu_ws_validate_linked_list_header(0x30200u, 3u << 24 | list[i + 1].addr);
    ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
    uint32_t before[6] = {}, after[6] = {};
    ws_ui_prepass_stale_why(before, nullptr);
    gpu_ws_validate_linked_list_node(0x31000u, 3);
    ws_ui_prepass_stale_why(after, nullptr);
    EXPECT_EQ(after[2], before[2] + 1);
    EXPECT_EQ(ws_ui_prepass_item_count(), 0u);
    gpu_ws_end_linked_list();
    for (uint32_t k = 0; k < 3; ++k)
        put(0x31004u + 4 * k, 0);
}

// The axis test against its definition, over every quad on a 3 x 3 grid:
// the four vertices are the four distinct corners of a box of non-zero
// size, in any order.
TEST(WsAxisAlignedQuad, MatchesTheDefinitionOnAGrid)
{
    int yes = 0;
    for (int code = 0; code < 6561; ++code) {
        int32_t vx[4], vy[4];
        for (int k = 0, c = code; k < 4; ++k, c /= 9)
            vx[k] = c % 3, vy[k] = c / 3 % 3;
        const int32_t x0 = std::min({vx[0], vx[1], vx[2], vx[3]}), x1 = std::max({vx[0], vx[1], vx[2], vx[3]});
        const int32_t y0 = std::min({vy[0], vy[1], vy[2], vy[3]}), y1 = std::max({vy[0], vy[1], vy[2], vy[3]});
        bool corners[4] = {};
        bool want = x0 < x1 && y0 < y1;
        for (int k = 0; k < 4 && want; ++k) {
            const bool on_x = vx[k] == x0 || vx[k] == x1, on_y = vy[k] == y0 || vy[k] == y1;
            const int corner = (vx[k] == x1 ? 1 : 0) + (vy[k] == y1 ? 2 : 0);
            want = on_x && on_y && !corners[corner];
            corners[corner] = true;
        }
        yes += want;
        ASSERT_EQ(ws_axis_aligned_quad(vx, vy), want ? 1 : 0) << code;
    }
    EXPECT_EQ(yes, 3 * 3 * 24);  // three boxes each way, 24 vertex orders
}

// The timed walk reads its lists from RAM and keeps its items' words in
// its payload copies; the synchronous walk copies each item's words from
// the payload it is handed; and both drop the candidates below the backing
// rank as they go. Over random busy lists (every primitive kind, panels and
// HUD in the last slots, and lists whose last slots alone hold more items
// than the table) each gives the report of the timed walk that keeps every
// candidate until the table fills: items with their keys, guards, anchors
// and groups, the counters and the dropped items.
TEST_F(WsPrepass, TimedSynchronousAndPlainWalksAgreeOnBusyLists)
{
    struct Shape {
        int slots, world, hud, last_slots_busy;
    };
    const Shape shapes[] = {{40, 600, 30, 0}, {120, 3000, 60, 0}, {6, 200, 2500, 1}, {3, 50, 3000, 1}};
    uint64_t caps = 0, ranks = 0;
    struct Report {
        std::vector<WsUiPrepassItem> items;
        std::string json;
    };
    const auto report = [] {
        Report r;
        const uint32_t n = ws_ui_prepass_item_count();
        r.items.assign(ws_ui_prepass_items(), ws_ui_prepass_items() + n);
        std::vector<char> buf(1 << 20);
        r.json.assign(buf.data(), (size_t)psx_ws_ui_groups_json(buf.data(), (int)buf.size()));
        return r;
    };
    const auto expect_same = [](const Report& want, const Report& got, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(got.items.size(), want.items.size());
        for (size_t i = 0; i < want.items.size(); ++i) {
            const WsUiPrepassItem &t = want.items[i], &p = got.items[i];
            const int64_t tf[] = {t.group.key, t.group.x, t.group.width, t.group.y, t.group.height, t.group.anchor,
                                  t.group.root, t.src_addr, t.ot_rank, t.y, t.h, t.display_offset_x, t.op,
                                  t.full_draw_area, t.shared_split_ui, t.enclosed_only, t.anchor_y,
                                  t.packet_guard.word_count, (int64_t)t.packet_guard.fingerprint};
            const int64_t pf[] = {p.group.key, p.group.x, p.group.width, p.group.y, p.group.height, p.group.anchor,
                                  p.group.root, p.src_addr, p.ot_rank, p.y, p.h, p.display_offset_x, p.op,
                                  p.full_draw_area, p.shared_split_ui, p.enclosed_only, p.anchor_y,
                                  p.packet_guard.word_count, (int64_t)p.packet_guard.fingerprint};
            for (size_t f = 0; f < std::size(tf); ++f)
                ASSERT_EQ(tf[f], pf[f]) << "item " << i << " field " << f;
        }
        EXPECT_EQ(got.json, want.json);
    };
    for (int seed = 1; seed <= 12; ++seed) {
        const Shape& sh = shapes[seed % 4];
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng((uint32_t)seed);
        auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
        auto c24 = [&]() { return (uint32_t)(rng() & 0xFFFFFF); };
        auto command = [&](int x, int y, int size) {
            const uint32_t tex = (uint32_t)pick(0x10000) << 16 | (uint32_t)pick(0x10000);
            switch (pick(9)) {
            case 0: return std::vector<uint32_t>{0x20000000u | c24(), vtx(x, y), vtx(x + size, y), vtx(x, y + size)};
            case 1:
                return std::vector<uint32_t>{0x2C808080u, vtx(x, y), tex, vtx(x + size, y), tex, vtx(x, y + size), tex,
                                             vtx(x + size, y + size), tex};
            case 2:
                return std::vector<uint32_t>{0x3E000000u | c24(), vtx(x, y), tex, c24(), vtx(x + size, y), tex, c24(),
                                             vtx(x, y + size), tex, c24(), vtx(x + size, y + size), tex};
            case 3: return std::vector<uint32_t>{0x60000000u | c24(), vtx(x, y), wh(size, size / 2 + 1)};
            case 4: return std::vector<uint32_t>{0x64808080u, vtx(x, y), tex, wh(size, size)};
            case 5: return std::vector<uint32_t>{0x74808080u, vtx(x, y), tex};
            case 6: return std::vector<uint32_t>{0x68000000u | c24(), vtx(x, y)};
            case 7: return std::vector<uint32_t>{0x40000000u | c24(), vtx(x, y), vtx(x + size, y + 3)};
            default:
                return std::vector<uint32_t>{0x28000000u | c24(), vtx(x, y), vtx(x + size, y + 1), vtx(x, y + size),
                                             vtx(x + size, y + size)};
            }
        };
        std::vector<std::vector<std::vector<uint32_t>>> slots((size_t)sh.slots);
        for (int i = 0; i < sh.world; ++i)
            slots[(size_t)pick(sh.slots)].push_back(command(pick(400) - 40, pick(260) - 10, 2 + pick(20)));
        for (int i = 0; i < sh.hud; ++i) {
            const int s = sh.last_slots_busy ? sh.slots - 1 - pick(2) : sh.slots - 1 - (i % 5 == 0);
            slots[(size_t)s].push_back(command(pick(3) * 140 + pick(30), pick(220), 4 + pick(24)));
        }
        // Nodes of one to three commands, after each ordering-table entry.
        std::vector<OtNode> nodes;
        uint32_t a = 0x60000;
        for (auto& slot : slots) {
            nodes.push_back({a, {}});
            a += 4;
            for (size_t k = 0; k < slot.size();) {
                OtNode n{a, {}};
                for (int m = 1 + pick(3); m > 0 && k < slot.size(); --m, ++k)
                    n.payload.insert(n.payload.end(), slot[k].begin(), slot[k].end());
                a += 4 + 4 * (uint32_t)n.payload.size();
                nodes.push_back(std::move(n));
            }
        }
        ASSERT_LT(a, 0x1F0000u);
        ASSERT_LT(nodes.size(), (size_t)WS_UI_PREPASS_NODES);
        write_list(nodes);
        ws_ui_prepass_set_early_drops(0);
        gpu_ws_prepass_linked_list(nodes.front().addr);
        ws_ui_prepass_set_early_drops(1);
        const Report plain = report();
        EXPECT_GT(plain.items.size(), 0u);
        WsUiRejectCounters c{};
        ws_ui_prepass_counters(&c);
        caps += c.cap;
        ranks += c.rank;
        gpu_ws_prepass_linked_list(nodes.front().addr);
        expect_same(plain, report(), "timed");
        gpu_ws_native_list_begin();
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].addr : 0x00FFFFFFu;
            gpu_ws_native_list_node(nodes[i].addr, (uint32_t)nodes[i].payload.size() << 24 | next,
                                    nodes[i].payload.data());
        }
        gpu_ws_native_list_end();
        expect_same(plain, report(), "synchronous");
    }
    EXPECT_GT(caps, 0u) << "some lists overfill the item table";
    EXPECT_GT(ranks, 5000u) << "most items are dropped by rank";
}

namespace {

struct PrepassReport {
    std::vector<WsUiPrepassItem> items;
    std::string json;
    uint16_t rank;
};

PrepassReport prepass_report()
{
    PrepassReport r;
    const uint32_t n = ws_ui_prepass_item_count();
    r.items.assign(ws_ui_prepass_items(), ws_ui_prepass_items() + n);
    std::vector<char> buf(1 << 20);
    r.json.assign(buf.data(), (size_t)psx_ws_ui_groups_json(buf.data(), (int)buf.size()));
    r.rank = ws_ui_prepass_result_rank();
    return r;
}

void expect_same_report(const PrepassReport& want, const PrepassReport& got)
{
    ASSERT_EQ(got.items.size(), want.items.size());
    EXPECT_EQ(got.rank, want.rank);
    for (size_t i = 0; i < want.items.size(); ++i) {
        const WsUiPrepassItem &t = want.items[i], &p = got.items[i];
        const int64_t tf[] = {t.group.key, t.group.x, t.group.width, t.group.y, t.group.height, t.group.anchor,
                              t.group.root, t.src_addr, t.ot_rank, t.y, t.h, t.display_offset_x, t.op,
                              t.full_draw_area, t.shared_split_ui, t.enclosed_only, t.anchor_y,
                              t.packet_guard.word_count, (int64_t)t.packet_guard.fingerprint};
        const int64_t pf[] = {p.group.key, p.group.x, p.group.width, p.group.y, p.group.height, p.group.anchor,
                              p.group.root, p.src_addr, p.ot_rank, p.y, p.h, p.display_offset_x, p.op,
                              p.full_draw_area, p.shared_split_ui, p.enclosed_only, p.anchor_y,
                              p.packet_guard.word_count, (int64_t)p.packet_guard.fingerprint};
        for (size_t f = 0; f < std::size(tf); ++f)
            ASSERT_EQ(tf[f], pf[f]) << "item " << i << " field " << f;
    }
    EXPECT_EQ(got.json, want.json);
}

}  // namespace

// The walk that classifies only the ranks able to hold the result gives
// what the full walk gives: items, result rank, counters and dropped items,
// also when the framebuffer bases move on or the result is dropped before
// the report is read. Random lists mix every command kind (environment
// commands moving the drawing area and offset, lines, polylines and
// transfers that end a node, commands before the first entry), HUD and
// panels in the last slots or none, ranks of triangles only between the
// HUD and its backing, and a last drawing slot with nothing to keep; then
// the eight-entry fixture and a busy frame of six thousand packets.
TEST_F(WsPrepass, RankFirstWalkAgreesWithTheFullWalk)
{
    // The rank-first walk runs first, over copies of another list's size.
    const auto compare = [&](const std::vector<OtNode>& nodes, int variant) {
        write_list(nodes);
        const auto show_bases = [] {
            for (uint32_t x : {512u, 640u, 0u, 320u})
                ws_note_display_base(x);
        };
        show_bases();
        gpu_ws_prepass_linked_list(nodes.front().addr);
        const int fast = ws_ui_prepass_rank_first();
        if (variant == 0) {  // the DMA's checks find every node as the walk copied it
            const uint32_t items = ws_ui_prepass_item_count();
            for (size_t i = 0; i < nodes.size(); ++i) {
                const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].addr : 0x00FFFFFFu;
                gpu_ws_validate_linked_list_header(nodes[i].addr, (uint32_t)nodes[i].payload.size() << 24 | next);
                gpu_ws_validate_linked_list_node(nodes[i].addr, (uint32_t)nodes[i].payload.size());
            }
            EXPECT_EQ(ws_ui_prepass_item_count(), items);
        }
        if (variant == 1)
            ws_ui_prepass_invalidate_stale_why(5, 0x1234);
        if (variant == 2)  // later frames show other framebuffers
            for (uint32_t x : {704u, 960u, 100u, 200u})
                ws_note_display_base(x);
        PrepassReport got = prepass_report();
        show_bases();
        ws_ui_prepass_set_early_drops(0);
        gpu_ws_prepass_linked_list(nodes.front().addr);
        ws_ui_prepass_set_early_drops(1);
        EXPECT_EQ(ws_ui_prepass_rank_first(), 0);
        if (variant == 1)
            ws_ui_prepass_invalidate_stale_why(5, 0x1234);
        PrepassReport want = prepass_report();
        // The reasons are counted over all lists, each time.
        for (std::string* j : {&got.json, &want.json}) {
            const size_t at = j->find("\"stale_why\":[");
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos)
                j->erase(at, j->find(']', at) + 2 - at);
        }
        expect_same_report(want, got);
        return fast;
    };
    int fast = 0, lists = 0, with_items = 0;
    for (int seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng((uint32_t)seed);
        auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
        auto c24 = [&]() { return (uint32_t)(rng() & 0xFFFFFF); };
        const int kind = seed % 5;  // 0 HUD and panels, 1 triangles below the HUD, 2 nothing kept at the top,
                                    // 3 triangles only, 4 dense environment changes
        auto command = [&](int x, int y, int size, int choice) {
            const uint32_t tex = (uint32_t)pick(0x10000) << 16 | (uint32_t)pick(0x10000);
            switch (choice) {
            case 0: return std::vector<uint32_t>{0x20000000u | c24(), vtx(x, y), vtx(x + size, y), vtx(x, y + size)};
            case 1:
                return std::vector<uint32_t>{0x34000000u | c24(), vtx(x, y), tex, c24(), vtx(x + size, y), tex, c24(),
                                             vtx(x, y + size), tex};
            case 2:
                return std::vector<uint32_t>{0x2C808080u, vtx(x, y), tex, vtx(x + size, y), tex, vtx(x, y + size), tex,
                                             vtx(x + size, y + size), tex};
            case 3:
                return std::vector<uint32_t>{0x28000000u | c24(), vtx(x, y), vtx(x + size, y + 1), vtx(x, y + size),
                                             vtx(x + size, y + size)};
            case 4: return std::vector<uint32_t>{0x60000000u | c24(), vtx(x, y), wh(size, size / 2 + 1)};
            case 5: return std::vector<uint32_t>{0x64808080u, vtx(x, y), tex, wh(size, size)};
            case 6: return std::vector<uint32_t>{0x7C808080u, vtx(x, y), tex};
            case 7: return std::vector<uint32_t>{0x68000000u | c24(), vtx(x, y)};
            case 8: return std::vector<uint32_t>{0x40000000u | c24(), vtx(x, y), vtx(x + size, y + 3)};
            case 9: return std::vector<uint32_t>{0x48000000u | c24(), vtx(x, y), vtx(x + 4, y), 0x55555555u};
            case 10: return std::vector<uint32_t>{0xE3000000u | (uint32_t)(pick(3) * 320 + pick(2) * 16)};
            case 11:
                return std::vector<uint32_t>{0xE4000000u | (uint32_t)(pick(3) * 320 + 319 - pick(2) * 16) |
                                             239u << 10};
            case 12: return std::vector<uint32_t>{0xE5000000u | ((uint32_t)(pick(2048) - 1024) & 0x7FFu)};
            case 13: return std::vector<uint32_t>{0xE1000000u | c24()};
            case 14: return std::vector<uint32_t>{0xA0000000u, vtx(0, 0), wh(2, 1), 0u};
            case 15: return std::vector<uint32_t>{0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)};
            default: return std::vector<uint32_t>{0x00000000u};
            }
        };
        const int nslots = 3 + pick(60);
        std::vector<std::vector<std::vector<uint32_t>>> slots((size_t)nslots);
        std::vector<std::vector<uint32_t>> before;
        for (int i = pick(4); i > 0; --i)
            before.push_back(command(pick(300), pick(200), 4 + pick(20), pick(17)));
        const int world = pick(800);
        const int top = nslots - 1 - pick(2);
        for (int i = 0; i < world; ++i) {
            int choice = kind == 3 ? pick(2) : pick(kind == 4 ? 17 : 10);
            if (kind == 4 && pick(3) == 0)
                choice = 10 + pick(4);
            const int s = (kind == 1 || kind == 3) && top > 0 ? pick(top) : pick(nslots);
            slots[(size_t)s].push_back(command(pick(400) - 40, pick(260) - 10, 2 + pick(20), choice));
        }
        if (kind == 1) {
            // Ranks of triangles and slanted quads (enclosed-only items)
            // between the HUD and a panel framing one of its sprites (a
            // rectangle or an axis-aligned quad).
            const int band = std::max(0, top - 1 - pick(3)), enclosed_kinds[] = {0, 1, 3};
            for (int s = band; s < top; ++s) {
                slots[(size_t)s].clear();
                for (int i = 1 + pick(5); i > 0; --i)
                    slots[(size_t)s].push_back(command(pick(300), pick(200), 4 + pick(20), enclosed_kinds[pick(3)]));
            }
            if (band > 0) {
                slots[(size_t)band - 1].clear();
                slots[(size_t)band - 1].push_back(
                    seed % 2 ? std::vector<uint32_t>{0x60202020u, vtx(16, 16), wh(40, 30)}
                             : std::vector<uint32_t>{0x28202020u, vtx(16, 16), vtx(56, 16), vtx(16, 46), vtx(56, 46)});
            }
            slots[(size_t)top].push_back({0x64808080u, vtx(20, 20), 0x7FC00000u, wh(16, 16)});
        }
        if (kind == 2 || kind == 3)  // the last drawing slot holds only what is not taken
            for (int i = 1 + pick(4); i > 0; --i)
                slots[(size_t)top].push_back(command(pick(300), pick(200), 4, pick(2) ? 15 : 8));
        if (kind == 0) {  // a node of sixteen words
            std::vector<uint32_t> w = command(100, 100, 8, 2);
            w.insert(w.begin() + 1, {vtx(0, 0), 0u, 0u});
            w[0] = 0x3C808080u;
            w.insert(w.end(), {0x64808080u, vtx(200, 30), 0x7FC00000u, wh(8, 8)});
            slots[(size_t)top].push_back(std::move(w));
        }
        if (kind != 2 && kind != 3)
            for (int i = pick(40); i > 0; --i) {
                const int s = pick(4) || kind == 1 ? top : top - 1;
                if (s >= 0)
                    slots[(size_t)s].push_back(command(pick(3) * 140 + pick(30), pick(220), 4 + pick(24), 2 + pick(5)));
            }
        if (pick(2))  // environment commands after the last drawing slot
            slots.back().push_back(command(0, 0, 0, 10 + pick(4)));
        std::vector<OtNode> nodes;
        uint32_t a = 0x60000;
        auto put_node = [&](std::vector<std::vector<uint32_t>>& cmds) {
            for (size_t k = 0; k < cmds.size();) {
                OtNode n{a, {}};
                for (int m = cmds[k].size() == 16 ? 1 : 1 + pick(3); m > 0 && k < cmds.size(); --m, ++k)
                    n.payload.insert(n.payload.end(), cmds[k].begin(), cmds[k].end());
                a += 4 + 4 * (uint32_t)n.payload.size();
                nodes.push_back(std::move(n));
            }
        };
        put_node(before);
        for (auto& slot : slots) {
            nodes.push_back({a, {}});
            a += 4;
            put_node(slot);
        }
        ASSERT_LT(a, 0x1F0000u);
        fast += compare(nodes, seed % 3);
        ++lists;
        with_items += ws_ui_prepass_item_count() > 0;
    }
    EXPECT_GE(fast, lists - 2) << "most lists take the rank-first walk";
    EXPECT_GT(with_items, lists / 3);
    // The fixture; then with a sprite after a transfer in the last entry,
    // which the walk of that node never reaches; and a busy frame.
    EXPECT_EQ(compare(ordering_table(), 0), 1);
    EXPECT_EQ(ws_ui_prepass_item_count(), 4u);
    {
        std::vector<OtNode> nodes = ordering_table();
        nodes.push_back({0x30700, {0xA0000000u, vtx(0, 0), wh(2, 1), 0u, 0x64808080u, vtx(100, 100), 0x7FC00000u,
                                   wh(8, 8)}});
        EXPECT_EQ(compare(nodes, 0), 1);
        EXPECT_EQ(ws_ui_prepass_item_count(), 4u);
        EXPECT_EQ(ws_ui_prepass_result_rank(), 6);
    }
    {
        std::mt19937 rng(5);
        auto c = [&]() { return (uint32_t)(rng() & 0xFFFFFF); };
        std::vector<std::vector<std::vector<uint32_t>>> slots(256);
        for (int i = 0; i < 6000; ++i) {
            const int x = (int)(rng() % 400) - 40, y = (int)(rng() % 240);
            std::vector<uint32_t> w;
            switch (i % 4) {
            case 0: w = {0x30000000u | c(), vtx(x, y), c(), vtx(x + 3, y), c(), vtx(x, y + 3)}; break;
            case 1: w = {0x28000000u | c(), vtx(x, y), vtx(x + 3, y), vtx(x, y + 3), vtx(x + 3, y + 3)}; break;
            case 2: w = {0x74808080u, vtx(x, y), 0u}; break;
            default: w = {0x64808080u, vtx(x, y), 0u, 4u << 16 | 6u}; break;
            }
            slots[rng() % 250].push_back(std::move(w));
        }
        for (int i = 0; i < 48; ++i)
            slots[252].push_back(
                {0x64808080u, vtx((i % 2 ? 280 : 8) + (i / 2 % 4) * 8, 8 + (i / 8) * 10), 0x7FC00000u, wh(8, 8)});
        std::vector<OtNode> nodes;
        uint32_t a = 0x60000;
        for (auto& slot : slots) {
            nodes.push_back({a, {}});
            a += 4;
            for (auto& w : slot) {
                nodes.push_back({a, w});
                a += 4 + 4 * (uint32_t)w.size();
            }
        }
        EXPECT_EQ(compare(nodes, 2), 1);
        EXPECT_EQ(ws_ui_prepass_item_count(), 49u);  // the HUD and a world sprite attached to it
    }
}

// A rank holding more drawing commands than half the item table can fill
// it while the rank below is still live: such a list is walked the full
// way, which keeps only the attached panels that found room.
TEST_F(WsPrepass, ARankTooFullForTheTableIsWalkedTheFullWay)
{
    std::vector<OtNode> nodes;
    uint32_t a = 0x60000;
    const auto add = [&](std::vector<uint32_t> w) {
        a += 4 + 4 * (uint32_t)w.size();
        nodes.push_back({a - 4 - 4 * (uint32_t)w.size(), std::move(w)});
    };
    for (int rank = 0; rank < 3; ++rank) {
        add({});
        for (int i = 0; rank < 2 && i < 1500; ++i)  // dots far off, then dots just under the HUD sprite
            add({0x60000000u, rank ? vtx(100 + i % 38, 30) : vtx(i % 300, 200), wh(2, 2)});
    }
    add({0x64808080u, vtx(100, 20), 0x7FC00000u, wh(40, 8)});
    write_list(nodes);
    ws_ui_prepass_set_early_drops(0);
    gpu_ws_prepass_linked_list(nodes.front().addr);
    ws_ui_prepass_set_early_drops(1);
    const PrepassReport plain = prepass_report();
    WsUiRejectCounters c{};
    ws_ui_prepass_counters(&c);
    EXPECT_EQ(c.cap, 1500u - 548u);
    EXPECT_EQ(ws_ui_prepass_item_count(), 1u + 548u);
    gpu_ws_prepass_linked_list(nodes.front().addr);
    EXPECT_EQ(ws_ui_prepass_rank_first(), 0);
    expect_same_report(plain, prepass_report());
}

// The DMA's check of a node compares its words with the walk's copy: for
// every payload length up to sixteen words and every word of it, a word
// rewritten after the walk drops the result (reason 5), while a change to
// the word after the payload (the next node's header) does not.
TEST_F(WsPrepass, EveryRewrittenPayloadWordIsCaught)
{
    // The node checked on its own, and after the nodes before it in the
    // order the DMA walks them.
    for (const bool in_order : {false, true})
    for (uint32_t count = 1; count <= 16; ++count)
        for (uint32_t changed = 0; changed <= count; ++changed) {
            SCOPED_TRACE("count " + std::to_string(count) + " word " + std::to_string(changed) +
                         (in_order ? " in order" : " alone"));
            std::vector<OtNode> nodes = ordering_table();
            OtNode probe{0x30600, {}};
            for (uint32_t k = 0; k < count; ++k)
                probe.payload.push_back(0xE1000000u | k);  // draw mode words, one word each
            nodes.insert(nodes.begin() + 2, probe);
            write_list(nodes);
            gpu_ws_prepass_linked_list(nodes.front().addr);
            ASSERT_EQ(ws_ui_prepass_rank_first(), 1);
            ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
            put(0x30604 + 4 * changed, 0xE1000000u | 0x5A5A5u);
            for (size_t k = 0; in_order && k < 2; ++k) {
                gpu_ws_validate_linked_list_header(nodes[k].addr, (uint32_t)nodes[k].payload.size() << 24 |
                                                                      nodes[k + 1].addr);
                gpu_ws_validate_linked_list_node(nodes[k].addr, (uint32_t)nodes[k].payload.size());
            }
            ASSERT_EQ(ws_ui_prepass_item_count(), 4u);
            uint32_t before[6], after[6];
            ws_ui_prepass_stale_why(before, nullptr);
            gpu_ws_validate_linked_list_header(0x30600, count << 24 | nodes[3].addr);
            gpu_ws_validate_linked_list_node(0x30600, count);
            ws_ui_prepass_stale_why(after, nullptr);
            EXPECT_EQ(after[5] - before[5], changed < count ? 1u : 0u);
            EXPECT_EQ(ws_ui_prepass_item_count(), changed < count ? 0u : 4u);
        }
}
