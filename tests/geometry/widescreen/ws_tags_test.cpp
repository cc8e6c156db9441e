// Primitive tags: a mark is found in its frame and the next two and reads
// as stale after or before; a packet rebuilt under a mark fails its guard;
// a full probe window evicts the slot's first entry; roles accumulate
// within a frame and start empty in the next; the taggers refuse packets
// of the wrong shape and addresses outside RAM without touching the bus;
// the guard's hash agrees with one computed in Python.
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "cpu_state.h"
#include "geometry/ws_hud.h"
#include "geometry/ws_screen_tags.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render_backend.h"
#include "psx_memory.h"
#include "ws_support.h"

using namespace ws_test;

namespace {

constexpr uint32_t kPacket = 0x80012000u;  // header; the command follows

void put_packet(uint32_t prim, const std::vector<uint32_t>& words)
{
    psx_write_word_raw(prim, (uint32_t)words.size() << 24 | 0xFFFFFFu);
    for (size_t i = 0; i < words.size(); ++i)
        psx_write_word_raw(prim + 4 + 4 * (uint32_t)i, words[i]);
}

// A textured rectangle at (x, y), u = 0, 16 x 16.
std::vector<uint32_t> rect(int x, int y, uint32_t uv = 0, uint32_t size = 16u << 16 | 16u)
{
    return {0x64808080u, (uint32_t)y << 16 | (uint32_t)x, uv, size};
}

int hud_anchor_now(uint32_t prim, const std::vector<uint32_t>& words, int* anchor, int* projected = nullptr)
{
    return ws_explicit_hud_anchor_at(prim + 4, words.data(), (int)words.size(), anchor, projected);
}

class WsTags : public WsLayer {
protected:
    void SetUp() override
    {
        WsLayer::SetUp();
        saved_ = s_frame_count;
        s_frame_count = 7000;
        ws_tags_clear_for_gpu_reset();
        gpu_ws_set_gte_sxy_tracking(0);
    }
    void TearDown() override
    {
        ws_tags_clear_for_gpu_reset();
        gpu_ws_set_gte_sxy_tracking(0);
        s_frame_count = saved_;
        WsLayer::TearDown();
    }
    uint64_t saved_ = 0;
};

}  // namespace

TEST(WsTagGuard, FingerprintAgreesWithPython)
{
    const std::vector<std::vector<uint32_t>> cases = {
        {}, {0x64808080u}, {0x2C808080u, 0x00100020u, 0x7C000000u, 0x00100120u, 0x00240000u, 0x01200020u, 0x1020u,
                            0x01200120u, 0x1020u}};
    std::ostringstream py;
    py << "M = (1 << 64) - 1\n"
          "def fp(ws):\n"
          "    h = 0x14650FB0739D0383\n"
          "    for w in ws:\n"
          "        for b in w.to_bytes(4, 'little'):\n"
          "            h = ((h ^ b) * 0x100000001B3) & M\n"
          "    return ((h ^ len(ws)) * 0x100000001B3) & M\n";
    for (const auto& c : cases) {
        py << "print(fp([";
        for (uint32_t w : c)
            py << w << ",";
        py << "]))\n";
    }
    int status = 0;
    std::istringstream out(run_python(py.str(), &status));
    ASSERT_EQ(status, 0);
    for (const auto& c : cases) {
        unsigned long long want = 0;
        ASSERT_TRUE(out >> want);
        EXPECT_EQ(ws_prepass_packet_fingerprint(c.data(), (uint32_t)c.size()), want);
        const WsPrepassPacketGuard g = ws_prepass_packet_guard(c.data(), (uint32_t)c.size());
        EXPECT_EQ(ws_prepass_packet_matches(&g, c.data(), (uint32_t)c.size()), 1);
    }
    // One word more or one byte changed is another packet.
    const uint32_t w[2] = {0x64808080u, 0};
    const WsPrepassPacketGuard g = ws_prepass_packet_guard(w, 1);
    EXPECT_EQ(ws_prepass_packet_matches(&g, w, 2), 0);
    const uint32_t other = 0x64808081u;
    EXPECT_EQ(ws_prepass_packet_matches(&g, &other, 1), 0);
    EXPECT_EQ(ws_prepass_packet_matches(nullptr, w, 1), 0);
}

TEST_F(WsTags, HudAnchorLivesThreeFramesAndFutureStampsAreStale)
{
    wide(1);
    const auto words = rect(290, 10);
    put_packet(kPacket, words);
    GpuWsTagStats before{}, after{};
    gpu_ws_get_tag_stats(&before, nullptr);
    gpu_ws_tag_hud_prim_projected(kPacket, 5);  // clamped to +1
    for (int age = 0; age < 3; ++age) {
        int anchor = 0, projected = 0;
        EXPECT_EQ(hud_anchor_now(kPacket, words, &anchor, &projected), 1) << age;
        EXPECT_EQ(anchor, 1);
        EXPECT_EQ(projected, 1);
        ++s_frame_count;
    }
    int anchor = 7;
    EXPECT_EQ(hud_anchor_now(kPacket, words, &anchor), 0);
    EXPECT_EQ(anchor, 7);
    // Through the table directly: the same entry read from before its frame.
    uint32_t w[12];
    int n = 0;
    ASSERT_EQ(ws_hud_command_words(kPacket + 4, w, &n), 4);
    static WsHudAnchorTag table[WS_ANCHOR_TAG_COUNT];
    ws_hud_anchor_clear(table, WS_ANCHOR_TAG_COUNT);
    const WsPrepassPacketGuard g = ws_prepass_packet_guard(w, 4);
    ws_hud_anchor_insert(table, WS_ANCHOR_TAG_COUNT, 0x12004u, -3, &g, 100);
    EXPECT_EQ(ws_hud_anchor_lookup_result(table, WS_ANCHOR_TAG_COUNT, 0x12004u, w, 4, 99, &anchor), -1);
    EXPECT_EQ(ws_hud_anchor_lookup_result(table, WS_ANCHOR_TAG_COUNT, 0x12004u, w, 4, 103, &anchor), -1);
    EXPECT_EQ(ws_hud_anchor_lookup_result(table, WS_ANCHOR_TAG_COUNT, 0x12004u, w, 4, 102, &anchor), 1);
    EXPECT_EQ(anchor, -1);
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.tag_calls - before.tag_calls, 1u);
    EXPECT_EQ(after.tag_rejected, before.tag_rejected);
    EXPECT_EQ(after.hit - before.hit, 3u);
    EXPECT_EQ(after.stale - before.stale, 1u);
    EXPECT_EQ(after.last_tag_frame, 7000u);
    EXPECT_EQ(after.last_hit_frame, 7002u);
}

TEST_F(WsTags, RebuiltPacketFailsTheGuard)
{
    wide(2);
    const auto words = rect(10, 10);
    put_packet(kPacket, words);
    gpu_ws_tag_hud_prim(kPacket, -1);
    GpuWsTagStats before{}, after{};
    gpu_ws_get_tag_stats(&before, nullptr);
    const auto moved = rect(11, 10);
    int anchor = 0;
    EXPECT_EQ(hud_anchor_now(kPacket, moved, &anchor), 0);
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.guard_mismatch - before.guard_mismatch, 1u);
    EXPECT_EQ(hud_anchor_now(kPacket, words, &anchor), 1);
    EXPECT_EQ(anchor, -1);
    // A mirror of the same RAM word reaches the same packet.
    EXPECT_EQ(ws_explicit_hud_anchor_at(0x00012004u, words.data(), 4, &anchor, nullptr), 1);
}

TEST_F(WsTags, TaggersRefuseWhatCannotBeTagged)
{
    struct Case {
        const char* what;
        int mode;
        uint32_t prim;
        std::vector<uint32_t> words;
    };
    const std::vector<Case> cases = {
        {"widescreen off", 0, kPacket, rect(0, 0)},
        {"unaligned packet", 1, kPacket + 2, rect(0, 0)},
        {"top of the address space", 1, 0xFFFFFFFCu, rect(0, 0)},
        {"fill, not a primitive", 1, kPacket, {0x02000000u, 0, 0x00100010u}},
        {"polyline", 1, kPacket, {0x48FFFFFFu, 0, 0x00100010u, 0x55555555u}},
        {"GPU register, never read", 1, 0x1F80180Cu, {}},
        {"rectangle running past the end of RAM", 1, 0x801FFFF8u, {}},
    };
    psx_write_word_raw(0x801FFFFCu, 0x64808080u);
    for (const Case& c : cases) {
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        if (!c.words.empty())
            put_packet(kPacket, c.words);
        GpuWsTagStats before{}, after{};
        gpu_ws_get_tag_stats(&before, nullptr);
        gpu_ws_tag_hud_prim(c.prim, 1);
        gpu_ws_get_tag_stats(&after, nullptr);
        EXPECT_EQ(after.tag_rejected - before.tag_rejected, 1u) << c.what;
        if (!c.words.empty()) {
            int anchor = 0;
            EXPECT_EQ(ws_explicit_hud_anchor_at(kPacket + 4, c.words.data(), (int)c.words.size(), &anchor, nullptr), 0)
                << c.what;
        }
    }
    // The same rectangle wholly inside RAM is read.
    uint32_t w[12];
    int n = 0;
    psx_write_word_raw(0x801FFFF0u, 0x64808080u);
    EXPECT_EQ(ws_hud_command_words(0x801FFFF0u, w, &n), 4);
    EXPECT_EQ(ws_hud_command_words(0x801FFFF2u, w, &n), 0);
    psx_write_word_raw(0x801FFFF0u, 0);
    psx_write_word_raw(0x801FFFFCu, 0);
}

// The command words of a packet against their definition, for commands of
// every length at each word of RAM's last 64 bytes (where a command starts
// to run past its end) and at its start, through kseg0 and kseg1: the count
// and words when the opcode draws and all its words lie in RAM, else 0.
TEST_F(WsTags, CommandWordsEndWithRam)
{
    const uint32_t ram = memory_get_ram_bytes();
    ASSERT_GE(ram, 0x200000u);
    const uint32_t ops[] = {0x20u, 0x2Cu, 0x3Eu, 0x60u, 0x74u, 0x7Cu, 0x02u, 0x48u, 0xE1u, 0x1Fu};
    std::vector<uint32_t> starts;
    for (uint32_t a = ram - 64; a < ram; a += 4)
        starts.push_back(a);
    starts.push_back(0x1000u);
    for (uint32_t op : ops)
        for (uint32_t at : starts)
            for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u}) {
                SCOPED_TRACE(testing::Message() << "op 0x" << std::hex << op << " at 0x" << at << " seg 0x" << seg);
                for (uint32_t k = 0; at + 4 * k < ram && k < 12; ++k)
                    psx_write_word_raw(at + 4 * k, k ? 0x01010101u * (k + 3) : op << 24 | 0x123456u);
                const int n = gp0_command_word_count(op);
                const bool ok = op >= 0x20 && op <= 0x7F && n >= 1 && n <= 12 && at + 4u * (uint32_t)n <= ram;
                uint32_t w[12] = {};
                int count = -1;
                ASSERT_EQ(ws_hud_command_words(seg | at, w, &count), ok ? n : 0);
                if (!ok)
                    continue;
                EXPECT_EQ(count, n);
                for (int k = 0; k < n; ++k)
                    EXPECT_EQ(w[k], ws_peek_word(at + 4u * (uint32_t)k)) << k;
            }
    for (uint32_t at : starts)
        for (uint32_t k = 0; at + 4 * k < ram && k < 12; ++k)
            psx_write_word_raw(at + 4 * k, 0);
}

TEST_F(WsTags, NineCollidingPacketsEvictTheSlotsFirstEntry)
{
    static WsHudAnchorTag table[WS_ANCHOR_TAG_COUNT];
    ws_hud_anchor_clear(table, WS_ANCHOR_TAG_COUNT);
    const uint32_t w = 0x64000000u;
    const WsPrepassPacketGuard g = ws_prepass_packet_guard(&w, 1);
    auto key = [](uint32_t i) { return 0x1000u + i * 4u * WS_ANCHOR_TAG_COUNT; };  // one slot
    for (uint32_t i = 0; i < 9; ++i)
        ws_hud_anchor_insert(table, WS_ANCHOR_TAG_COUNT, key(i), (int)i % 3 - 1, &g, 50);
    int anchor = 0;
    EXPECT_EQ(ws_hud_anchor_lookup_result(table, WS_ANCHOR_TAG_COUNT, key(0), &w, 1, 50, &anchor), 0);
    for (uint32_t i = 1; i < 9; ++i)
        EXPECT_EQ(ws_hud_anchor_lookup(table, WS_ANCHOR_TAG_COUNT, key(i), &w, 1, 50, &anchor), 1) << i;
    // Re-tagging updates in place.
    ws_hud_anchor_insert(table, WS_ANCHOR_TAG_COUNT, key(4), 1, &g, 50);
    EXPECT_EQ(ws_hud_anchor_lookup(table, WS_ANCHOR_TAG_COUNT, key(4), &w, 1, 50, &anchor), 1);
    EXPECT_EQ(anchor, 1);
    // With one entry of the window three frames old, that one goes instead.
    ws_hud_anchor_clear(table, WS_ANCHOR_TAG_COUNT);
    for (uint32_t i = 0; i < 8; ++i)
        ws_hud_anchor_insert(table, WS_ANCHOR_TAG_COUNT, key(i), 0, &g, i == 5 ? 47 : 50);
    ws_hud_anchor_insert(table, WS_ANCHOR_TAG_COUNT, key(8), 0, &g, 50);
    EXPECT_EQ(ws_hud_anchor_lookup_result(table, WS_ANCHOR_TAG_COUNT, key(5), &w, 1, 50, &anchor), 0);
    EXPECT_EQ(ws_hud_anchor_lookup(table, WS_ANCHOR_TAG_COUNT, key(0), &w, 1, 50, &anchor), 1);
    EXPECT_EQ(ws_hud_anchor_lookup(table, WS_ANCHOR_TAG_COUNT, key(8), &w, 1, 50, &anchor), 1);
}

TEST_F(WsTags, RolesAccumulateWithinAFrameOnly)
{
    put_packet(kPacket, rect(0, 0));
    const uint32_t source = kPacket + 4;
    EXPECT_EQ(ws_tagged_smooth_primitive_at(source), 0);
    gpu_ws_tag_world_primitive(kPacket, 1);
    gpu_tag_smooth_primitive(kPacket);
    EXPECT_EQ(ws_tagged_world_primitive_at(source), 1);
    EXPECT_EQ(ws_tagged_smooth_primitive_at(source), 1);
    gpu_tag_lit_primitive(kPacket);
    EXPECT_EQ(ws_tagged_smooth_primitive_at(source), 3);
    ++s_frame_count;
    gpu_tag_smooth_primitive(kPacket);
    EXPECT_EQ(ws_tagged_world_primitive_at(source), 0);
    EXPECT_EQ(ws_tagged_smooth_primitive_at(source), 1);
    gpu_ws_tag_hud_primitive(kPacket, -9);
    EXPECT_EQ(ws_tagged_hud_edge_at(source), -1);
    s_frame_count += 3;
    EXPECT_EQ(ws_tagged_hud_edge_at(source), 0);
    EXPECT_EQ(ws_role_at(source), nullptr);
    EXPECT_EQ(ws_role_at(0xFFFFFFFFu), nullptr);
    // Address 0 has key 0: never a role.
    gpu_tag_smooth_primitive(0x80000000u);
    EXPECT_EQ(ws_role_at(0x80000004u), nullptr);
}

TEST_F(WsTags, QuadAndRectangleShapes)
{
    wide(2);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int period;  // repeat rectangles
        int accepted;
    };
    const std::vector<Case> repeats = {
        {"in range", rect(0, 0, 0x10, 64u << 16 | 32u), 64, 1},
        {"width 256 from u 1", rect(0, 0, 1, 16u << 16 | 256u), 64, 0},
        {"width 256 from u 0", rect(0, 0, 0, 16u << 16 | 256u), 64, 1},
        {"period 4097", rect(0, 0, 0, 16u << 16 | 16u), 4097, 0},
        {"period 0", rect(0, 0, 0, 16u << 16 | 16u), 0, 0},
        {"height 512", rect(0, 0, 0, 512u << 16 | 16u), 64, 0},
        {"untextured", {0x60808080u, 0, 16u << 16 | 16u}, 64, 0},
    };
    for (const Case& c : repeats) {
        ws_tags_clear_for_gpu_reset();
        put_packet(kPacket, c.words);
        gpu_ws_tag_repeat_rect(kPacket, c.period);
        EXPECT_EQ(ws_repeat_rect_tag_at(kPacket + 4, c.words.data(), (int)c.words.size()),
                  c.accepted ? c.period : 0)
            << c.what;
    }
    // Reveal edges: a textured quad counts only with one texel at every corner.
    const std::vector<uint32_t> flat_tex = {0x2C808080u, 0, 0x1020u, 100, 0x1020u, 100u << 16, 0x1020u,
                                            100u << 16 | 100u, 0x1020u};
    std::vector<uint32_t> real_tex = flat_tex;
    real_tex[8] = 0x2030u;
    const std::vector<uint32_t> mono = {0x28000000u, 0, 100, 100u << 16, 100u << 16 | 100u};
    struct Edge {
        const char* what;
        std::vector<uint32_t> words;
        int edges, accepted, anchor;
    };
    const std::vector<Edge> edges = {
        {"textured, one texel, left", flat_tex, 1, 1, -1},
        {"textured, real texture", real_tex, 3, 0, 0},
        {"mono, right", mono, 2, 1, 1},
        {"mono, both", mono, 7, 1, 0},
        {"mono, no edge", mono, 4, 0, 0},
    };
    for (const Edge& e : edges) {
        ws_tags_clear_for_gpu_reset();
        put_packet(kPacket, e.words);
        gpu_ws_tag_reveal_edge_quad(kPacket, e.edges);
        int anchor = 9;
        EXPECT_EQ(ws_reveal_edge_tag_at(kPacket + 4, e.words.data(), (int)e.words.size(), &anchor), e.accepted)
            << e.what;
        if (e.accepted) {
            EXPECT_EQ(anchor, e.anchor) << e.what;
        }
    }
    // Radial masks take scales 1..64 only.
    put_packet(kPacket, mono);
    for (float s : {0.5f, 64.5f, std::nanf("")}) {
        ws_tags_clear_for_gpu_reset();
        gpu_ws_tag_radial_screen_mask_quad(kPacket, s);
        float got = 0;
        EXPECT_EQ(ws_radial_mask_tag_at(kPacket + 4, mono.data(), 5, &got), 0) << s;
    }
    gpu_ws_tag_radial_screen_mask_quad(kPacket, 1.5f);
    float got = 0;
    EXPECT_EQ(ws_radial_mask_tag_at(kPacket + 4, mono.data(), 5, &got), 1);
    EXPECT_EQ(got, 1.5f);
    gpu_ws_tag_screen_mask_quad(kPacket);
    EXPECT_EQ(ws_screen_mask_tag_at(kPacket + 4, mono.data(), 5), 1);
    // Squeezed mode is not native-wide: the quad taggers do nothing there.
    ws_tags_clear_for_gpu_reset();
    wide(1);
    gpu_ws_tag_screen_mask_quad(kPacket);
    EXPECT_EQ(ws_screen_mask_tag_at(kPacket + 4, mono.data(), 5), 0);
}

TEST_F(WsTags, GpuResetEmptiesContentTagsButRolesAge)
{
    wide(2);
    const auto words = rect(0, 0);
    put_packet(kPacket, words);
    gpu_ws_tag_hud_prim(kPacket, 1);
    gpu_ws_tag_feedback_rect(kPacket);
    gpu_tag_smooth_primitive(kPacket);
    int anchor = 0;
    EXPECT_EQ(hud_anchor_now(kPacket, words, &anchor), 1);
    EXPECT_EQ(ws_feedback_rect_tag_at(kPacket + 4, words.data(), 4), 1);
    gpu_reset_state(0);
    EXPECT_EQ(hud_anchor_now(kPacket, words, &anchor), 0);
    EXPECT_EQ(ws_feedback_rect_tag_at(kPacket + 4, words.data(), 4), 0);
    EXPECT_EQ(ws_tagged_smooth_primitive_at(kPacket + 4), 1);
}

// Every tag table, tagged alone and then all together, is found before a
// GPU reset and empty after it, each time round (a reset clears only the
// tables stored into since the last one); a table tagged again after a
// reset with another packet holds that one only.
TEST_F(WsTags, GpuResetEmptiesEveryTagTableEachTime)
{
    wide(2);
    constexpr uint32_t kRects[2] = {kPacket, kPacket + 0x200u}, kQuads[2] = {kPacket + 0x100u, kPacket + 0x300u};
    const auto r = rect(0, 0, 0x10, 64u << 16 | 32u);
    const std::vector<uint32_t> mono = {0x28000000u, 0, 100, 100u << 16, 100u << 16 | 100u};
    for (int k = 0; k < 2; ++k) {
        put_packet(kRects[k], r);
        put_packet(kQuads[k], mono);
    }
    struct Table {
        const char* what;
        std::function<void(int)> tag;   // the packet of the pair
        std::function<int(int)> found;
    };
    int anchor = 0;
    float scale = 0;
    const std::vector<Table> tables = {
        {"hud", [&](int k) { gpu_ws_tag_hud_prim(kRects[k], 1); },
         [&](int k) { return hud_anchor_now(kRects[k], r, &anchor); }},
        {"background", [&](int k) { gpu_ws_tag_background_prim(kRects[k]); },
         [&](int k) { return ws_background_tag_at(kRects[k] + 4, r.data(), 4); }},
        {"reveal clear", [&](int k) { gpu_ws_tag_black_reveal_rect(kRects[k]); },
         [&](int k) { return ws_reveal_clear_tag_at(kRects[k] + 4, r.data(), 4); }},
        {"repeat", [&](int k) { gpu_ws_tag_repeat_rect(kRects[k], 64); },
         [&](int k) { return (int)(ws_repeat_rect_tag_at(kRects[k] + 4, r.data(), 4) == 64); }},
        {"feedback", [&](int k) { gpu_ws_tag_feedback_rect(kRects[k]); },
         [&](int k) { return ws_feedback_rect_tag_at(kRects[k] + 4, r.data(), 4); }},
        {"screen mask", [&](int k) { gpu_ws_tag_screen_mask_quad(kQuads[k]); },
         [&](int k) { return ws_screen_mask_tag_at(kQuads[k] + 4, mono.data(), 5); }},
        {"reveal edge", [&](int k) { gpu_ws_tag_reveal_edge_quad(kQuads[k], 2); },
         [&](int k) { return ws_reveal_edge_tag_at(kQuads[k] + 4, mono.data(), 5, &anchor); }},
        {"radial", [&](int k) { gpu_ws_tag_radial_screen_mask_quad(kQuads[k], 1.5f); },
         [&](int k) { return ws_radial_mask_tag_at(kQuads[k] + 4, mono.data(), 5, &scale); }},
    };
    for (const Table& t : tables) {
        t.tag(0);
        EXPECT_EQ(t.found(0), 1) << t.what;
        gpu_reset_state(0);
        EXPECT_EQ(t.found(0), 0) << t.what;
        t.tag(1);
        EXPECT_EQ(t.found(1), 1) << t.what;
        EXPECT_EQ(t.found(0), 0) << t.what << ": the first packet's tag came back";
        gpu_reset_state(0);
        EXPECT_EQ(t.found(1), 0) << t.what;
    }
    for (int round = 0; round < 2; ++round) {
        for (const Table& t : tables)
            t.tag(round);
        for (const Table& t : tables)
            EXPECT_EQ(t.found(round), 1) << t.what << " all, round " << round;
        gpu_reset_state(0);
        for (const Table& t : tables)
            EXPECT_EQ(t.found(round), 0) << t.what << " all, round " << round;
    }
    for (const Table& t : tables)
        t.tag(1);
    for (const Table& t : tables)
        EXPECT_EQ(t.found(0), 0) << t.what << ": round 0's tag came back";
}

// The HUD anchor tagger keeps each tag's words, re-tags unchanged words
// without hashing them and matches a lookup's words against them. Random
// tagging, rewriting, lookups, frame steps and resets against the plain
// table operations fed the same packets: every lookup gives the same
// result, anchor and projected flag, and the statistics the same counts.
TEST_F(WsTags, HudAnchorTaggerAgreesWithThePlainTable)
{
    wide(1);
    // Six packets, four of them sharing one slot of the table.
    const uint32_t prims[] = {kPacket,           kPacket + 0x40u,           kPacket + 4u * 4096u,
                              kPacket + 8u * 4096u, kPacket + 12u * 4096u, kPacket + 0x100u};
    // Word sets: a rectangle; the same rectangle moved; a sprite whose three
    // words are the rectangle's moved: another count; a triangle; a quad.
    const std::vector<std::vector<uint32_t>> sets = {
        rect(10, 10),
        rect(11, 10),
        {0x74808080u, 10u << 16 | 10u, 0u},
        {0x20FF00FFu, 0x00100010u, 0x00100030u, 0x00300010u},
        {0x28123456u, 0x00100010u, 0x00100030u, 0x00300010u, 0x00300030u},
    };
    static WsHudAnchorTag ref[WS_ANCHOR_TAG_COUNT];
    ws_hud_anchor_clear(ref, WS_ANCHOR_TAG_COUNT);
    std::vector<int> held(6, 0);  // the set each packet holds in RAM
    for (int i = 0; i < 6; ++i)
        put_packet(prims[i], sets[0]);
    std::mt19937 rng(70);
    GpuWsTagStats before{}, after{};
    uint64_t hits = 0, stale = 0, mismatched = 0;
    gpu_ws_get_tag_stats(&before, nullptr);
    for (int step = 0; step < 20000; ++step) {
        const int i = (int)(rng() % 6);
        const uint32_t prim = prims[i], key = (prim + 4) & 0x1FFFFCu;
        switch (rng() % 8) {
        case 0:  // the game rebuilds the packet
            held[i] = (int)(rng() % sets.size());
            put_packet(prim, sets[(size_t)held[i]]);
            break;
        case 1:
        case 2: {  // tagged
            const int anchor = (int)(rng() % 5) - 2, projected = (int)(rng() % 2);
            (projected ? gpu_ws_tag_hud_prim_projected : gpu_ws_tag_hud_prim)(prim, anchor);
            const auto& w = sets[(size_t)held[i]];
            const WsPrepassPacketGuard g = ws_prepass_packet_guard(w.data(), (uint32_t)w.size());
            ws_hud_anchor_insert_stored(ref, WS_ANCHOR_TAG_COUNT, key, anchor, projected, &g, (uint32_t)s_frame_count);
            break;
        }
        case 3:
            if (rng() % 4 == 0)
                ++s_frame_count;
            if (rng() % 200 == 0) {
                ws_tags_clear_for_gpu_reset();
                ws_hud_anchor_clear(ref, WS_ANCHOR_TAG_COUNT);
            }
            break;
        default: {  // executed with the words in RAM or others
            const auto& w = sets[rng() % 3 == 0 ? rng() % sets.size() : (size_t)held[i]];
            int a = 9, p = 9, ra = 8, rp = 8;
            const int got = ws_explicit_hud_anchor_at(prim + 4, w.data(), (int)w.size(), &a, &p);
            const int want = ws_hud_anchor_lookup_result_ex(ref, WS_ANCHOR_TAG_COUNT, key, w.data(),
                                                            (uint32_t)w.size(), (uint32_t)s_frame_count, &ra, &rp);
            ASSERT_EQ(got, want == 1 ? 1 : 0) << "step " << step;
            if (want == 1) {
                EXPECT_EQ(a, ra) << step;
                EXPECT_EQ(p, rp) << step;
            }
            hits += want == 1;
            stale += want == -1;
            mismatched += want == -2;
        }
        }
    }
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.hit - before.hit, hits);
    EXPECT_EQ(after.stale - before.stale, stale);
    EXPECT_EQ(after.guard_mismatch - before.guard_mismatch, mismatched);
    EXPECT_GT(hits, 1000u);
    EXPECT_GT(mismatched, 500u);
    EXPECT_GT(stale, 100u);
    for (uint32_t prim : prims)
        psx_write_word_raw(prim, 0);
}

TEST_F(WsTags, GteScreenPointsAreRecentForEightFrames)
{
    wide(1);
    ASSERT_EQ(ws_active(), 1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 0);
    gpu_ws_note_gte_sxy(10, 20);  // tracking off: not noted
    gpu_ws_set_gte_sxy_tracking(1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 0);
    gpu_ws_note_gte_sxy(10, 20);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(10 + 1024, 20 - 512), 1);  // same cell
    EXPECT_EQ(gpu_ws_gte_sxy_recent(11, 20), 0);
    s_frame_count += 8;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 1);
    ++s_frame_count;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 0);
}

// Sprite tags from the guest's sprite functions: the packet in a0 takes the
// anchor stored at the configured address, is seen for its frame and the
// next two, and never with a sprite anchor unset.
TEST(WsSpriteTags, AnchorFromGuestMemoryAndAging)
{
    if (memory_get_ram_bytes() < 0x10000)
        GTEST_SKIP() << "no guest RAM";
    psx_host_write_word(0x9000, 0x0000FFF6u);  // anchor -10
    CPUState cpu{};
    cpu.gpr[4] = 0x80009100u;
    gpu_ws_configure(16, 9, 0, 1, 1);
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(ws_presentation_tagged(0x80009104u), 0) << "no sprite anchor configured";
    gpu_ws_configure(16, 9, 0x80009000u, 1, 1);
    const uint64_t f0 = s_frame_count;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(ws_presentation_tagged(0x80009104u), 1);
    EXPECT_EQ(ws_presentation_tagged(0x00009100u), 1) << "the command word itself";
    EXPECT_EQ(ws_presentation_tagged(0x80009204u), 0);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_active(), 1);
    const uint32_t saved = gpu_core::gp0_cmd_source_addr;
    gpu_core::gp0_cmd_source_addr = 0x80009104u;
    int32_t ax = 0;
    EXPECT_EQ(ws_tagged_anchor(&ax), 1);
    EXPECT_EQ(ax, -10);
    gpu_core::gp0_cmd_source_addr = saved;
    gpu_ws_set_full_2d(0);
    s_frame_count = f0 + 2;
    EXPECT_EQ(ws_presentation_tagged(0x80009104u), 1);
    s_frame_count = f0 + 3;
    EXPECT_EQ(ws_presentation_tagged(0x80009104u), 0);
    s_frame_count = f0;
    gpu_ws_configure(4, 3, 0, 0, 0);
}

namespace {

int s_native_vote;
int native_vote() { return s_native_vote; }

}  // namespace

// Whether the layer is live is asked several times per command. Every change
// of its inputs reaches the next question, asked twice and in either order:
// configuration and scene switches within a frame, a gameplay word rewritten
// in guest RAM, a mod predicate changing its mind, and GTE evidence running
// out at a later frame with nothing else changed.
TEST_F(WsTags, LiveAnswerFollowsEveryChangeOfItsInputs)
{
    constexpr uint32_t kGate = 0x80013000u;
    struct Step {
        const char* name;
        void (*change)();
        int active, native_wide;
    };
    const Step steps[] = {
        {"16:9 squeezed, every scene gameplay", [] { wide(1); }, 1, 0},
        {"same frame, nothing changed", [] {}, 1, 0},
        {"full 2D off: no evidence", [] { gpu_ws_set_full_2d(0); }, 0, 0},
        {"full 2D on again", [] { gpu_ws_set_full_2d(1); }, 1, 0},
        {"native-wide", [] { wide(2); }, 0, 1},
        {"off", [] { gpu_ws_configure(4, 3, 0, 0, 0); }, 0, 0},
        {"squeezed again", [] { wide(1); }, 1, 0},
        {"gameplay word matches",
         [] {
             psx_write_word_raw(kGate, 5);
             const uint32_t v = 5;
             gpu_ws_set_gameplay_state_gate(kGate, &v, 1);
         },
         1, 0},
        {"gameplay word rewritten", [] { psx_write_word_raw(kGate, 6); }, 0, 0},
        {"gameplay word back", [] { psx_write_word_raw(kGate, 5); }, 1, 0},
        {"next frame, word rewritten", [] { ++s_frame_count; psx_write_word_raw(kGate, 7); }, 0, 0},
        {"gate dropped", [] { gpu_ws_set_gameplay_state_gate(0, nullptr, 0); }, 1, 0},
        {"predicate says 4:3",
         [] {
             s_native_vote = 1;
             gpu_ws_set_native_scene_predicate(native_vote);
         },
         0, 0},
        {"predicate changes its mind", [] { s_native_vote = 0; }, 1, 0},
        {"native-wide under the predicate", [] { wide(2); }, 0, 1},
        {"predicate says 4:3 again", [] { s_native_vote = 1; }, 0, 0},
        {"predicate dropped", [] { gpu_ws_set_native_scene_predicate(nullptr); }, 0, 1},
        {"GTE evidence only",
         [] {
             gpu_ws_set_full_2d(0);
             gpu_ws_set_gte_game_mode(1);
             psx_ws_note_gte_project(3);
         },
         0, 1},
        {"45 frames on", [] { s_frame_count += 45; }, 0, 1},
        {"46 frames on", [] { ++s_frame_count; }, 0, 0},
        {"squeezed, GTE evidence again", [] { wide(1); gpu_ws_set_full_2d(0); psx_ws_note_gte_project(3); }, 1, 0},
        {"45 frames on, squeezed", [] { s_frame_count += 45; }, 1, 0},
        {"46 frames on, squeezed", [] { ++s_frame_count; }, 0, 0},
    };
    for (int order = 0; order < 2; ++order) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.name) + (order ? " (wide first)" : ""));
            s.change();
            for (int ask = 0; ask < 2; ++ask) {
                if (order) {
                    EXPECT_EQ(ws_native_wide_active(), s.native_wide);
                    EXPECT_EQ(ws_active(), s.active);
                } else {
                    EXPECT_EQ(ws_active(), s.active);
                    EXPECT_EQ(ws_native_wide_active(), s.native_wide);
                }
            }
            EXPECT_EQ(gpu_ws_present_native_43(), ws_engaged() && !s.active && !s.native_wide);
        }
        gpu_ws_set_gte_game_mode(0);
        ws_reset_scene_history();
    }
    gpu_ws_set_full_2d(0);
}

// Commands executed with the layer engaged draw exactly what widescreen off
// draws for their transformed forms: HUD-anchored ones narrowed about their
// edge of the shown picture by the layer's own scale, the rest as they are. Between commands the
// scene switches off and on, the frame moves on and tags age out, so each
// command's answer must follow the changes made just before it.
TEST_F(WsTags, CommandsDrawnWithTheLayerEqualTheirPlainForms)
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    enum Before { kNone, kSceneOff, kSceneOn, kGteOnly, kFramesOn, kRetag };
    struct Cmd {
        std::vector<uint32_t> words;
        int edge;  // HUD anchor edge, or 9 for none
        Before before;
    };
    auto v = [](int x, int y) { return (uint32_t)(y & 0x7FF) << 16 | (uint32_t)(x & 0x7FF); };
    const std::vector<Cmd> cmds = {
        {{0x60FF0000u, v(10, 10), 0x000C0014u}, -1, kNone},
        {{0x6000FF00u, v(280, 10), 0x000C0014u}, 1, kNone},
        {{0x600000FFu, v(150, 30), 0x000C0014u}, 0, kNone},
        {{0x60FFFF00u, v(40, 30), 0x000C0014u}, 9, kNone},
        {{0x7000FFFFu, v(300, 50)}, 1, kNone},
        {{0x70FF00FFu, v(4, 50)}, -1, kNone},
        {{0x20FF8000u, v(20, 70), v(40, 70), v(20, 90)}, -1, kNone},
        {{0x28008040u, v(270, 70), v(300, 70), v(270, 90), v(300, 90)}, 1, kNone},
        {{0x30FF0000u, v(150, 100), 0x0000FF00u, v(180, 100), 0x000000FFu, v(150, 120)}, 0, kNone},
        {{0x60804020u, v(10, 130), 0x000C0014u}, -1, kSceneOff},
        {{0x28408020u, v(270, 130), v(300, 130), v(270, 150), v(300, 150)}, 1, kNone},
        {{0x60204080u, v(10, 160), 0x000C0014u}, -1, kSceneOn},
        {{0x20802040u, v(280, 160), v(300, 160), v(280, 180)}, 1, kGteOnly},
        {{0x60FF8080u, v(200, 160), 0x000C0014u}, 1, kNone},
        {{0x6080FF80u, v(10, 190), 0x000C0014u}, -1, kFramesOn},
        {{0x608080FFu, v(280, 190), 0x000C0014u}, 1, kRetag},
        {{0x70FFFFFFu, v(100, 210)}, -1, kSceneOn},
    };
    auto setup = [] {
        gpu_reset_state(1);
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
        gpu_write_gp0(0xE5000000u);
        gpu_write_gp0(0xE1000000u);
    };
    // Engaged: each packet in guest RAM, tagged when the game would, and
    // executed with its source known. The model of what is live follows.
    wide(1);
    setup();
    std::vector<std::vector<uint32_t>> plain;
    bool full_2d = true, gte = false;
    uint64_t gte_frame = 0;
    uint32_t prim = 0x80014000u;
    int scaled = 0;
    for (const Cmd& c : cmds) {
        switch (c.before) {
        case kSceneOff: gpu_ws_set_full_2d(0), full_2d = false; break;
        case kSceneOn: gpu_ws_set_full_2d(1), full_2d = true; break;
        case kGteOnly:
            gpu_ws_set_full_2d(0), full_2d = false;
            gpu_ws_set_gte_game_mode(1), gte = true;
            psx_ws_note_gte_project(3), gte_frame = s_frame_count;
            break;
        case kFramesOn: s_frame_count += 3; break;  // tags of earlier frames are stale
        case kRetag: s_frame_count += 40; break;
        case kNone: break;
        }
        prim += 0x40;
        put_packet(prim, c.words);
        if (c.edge != 9 && c.before != kFramesOn)
            gpu_ws_tag_hud_prim(prim, c.edge);
        const bool live = full_2d || (gte && s_frame_count - gte_frame <= 45);
        ASSERT_EQ(ws_active(), live ? 1 : 0);
        std::vector<uint32_t> p = c.words;
        if (live && c.edge != 9 && c.before != kFramesOn) {
            const int32_t X = ws_disp_x(), W = ws_disp_w();
            const int32_t a = c.edge < 0 ? X : c.edge > 0 ? X + W : X + W / 2;
            const uint32_t op = c.words[0] >> 24;
            auto sx = [&](uint32_t w) {
                const int32_t x = (int32_t)((w & 0x7FFu) ^ 0x400u) - 0x400;
                return (w & 0xFFFF0000u) | ((uint32_t)ws_scale_about(x, a) & 0x7FFu);
            };
            if (op == 0x60u) {
                p[1] = sx(p[1]);
                p[2] = (p[2] & 0xFFFF0000u) | (uint32_t)ws_scale_len((int32_t)(p[2] & 0xFFFFu));
            } else if (op == 0x70u) {
                p = {0x60000000u | (c.words[0] & 0xFFFFFFu), sx(p[1]), 8u << 16 | (uint32_t)ws_scale_len(8)};
            } else {
                const size_t stride = op >= 0x30u ? 2 : 1;
                for (size_t k = 1; k < p.size(); k += stride)
                    p[k] = sx(p[k]);
            }
            scaled += p != c.words;
        }
        plain.push_back(p);
        gpu_set_gp0_source(prim + 4);
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
    }
    EXPECT_GE(scaled, 8);
    std::vector<uint16_t> engaged(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    setup();
    for (const auto& p : plain)
        for (uint32_t w : p)
            gpu_write_gp0(w);
    const uint16_t* off = gpu_get_vram_ptr();
    int differing = 0, drawn = 0;
    for (int i = 0; i < 1024 * 512; ++i) {
        differing += engaged[(size_t)i] != off[i];
        drawn += off[i] != 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(drawn, 3000);
    for (uint32_t a = 0x80014000u; a <= prim + 0x40; a += 4)
        psx_write_word_raw(a, 0);
}
