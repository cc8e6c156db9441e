// Matching world records of two frames: rigid pairs within 8 pixels of
// the camera's move, ties to the later previous record, unit votes and
// the prediction of a unit without a majority.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "morvane_world.h"

namespace {

struct Prim {
    uint32_t key;
    int tex;
    uint16_t clut, tpage;
    uint32_t addr, bytes;
    std::vector<int> x, y;
};

// Collects one frame of records into the current buffer.
void frame(const std::vector<Prim>& prims)
{
    qz_collect_begin();
    for (const Prim& p : prims) {
        s_tag_addr = p.addr;
        s_tag_bytes = p.bytes;
        double dx = 7, dy = 7;
        qz_world_rec(p.key, p.tex, p.clut, p.tpage, (int)p.x.size(), p.x.data(), p.y.data(), &dx, &dy);
        EXPECT_EQ(dx, 7) << "the collect walk leaves the offsets alone";
    }
    qz_collect_end();
}

Prim quad(uint32_t key, int x, int y, uint32_t addr = 0x80100000u, int tex = 1, uint16_t clut = 5,
          uint16_t tpage = 9)
{
    return Prim{key, tex, clut, tpage, addr, 40, {x, x + 16, x, x + 16}, {y, y, y + 16, y + 16}};
}

Prim moved(Prim p, int dx, int dy)
{
    for (int& v : p.x)
        v += dx;
    for (int& v : p.y)
        v += dy;
    return p;
}

const QzRec& rec(int i) { return s_rec[s_cur][i]; }

struct Case {
    const char* what;
    std::vector<Prim> prev, cur;
    int cam_x, cam_y;
    int moved;                        // qz_match's result
    std::vector<std::pair<int, int>> motion;  // per current record
    std::vector<int> matched;
};

std::vector<Case> cases()
{
    std::vector<Case> c;
    const Prim a = quad(0x1234, 100, 50);
    c.push_back({"camera plus 8 in x is matched", {a}, {moved(a, 10, 2)}, 2, 2, 1, {{10, 2}}, {1}});
    c.push_back({"camera plus 9 in x is not: it moves with the camera", {a}, {moved(a, 11, 2)}, 2, 2, 0, {{2, 2}}, {0}});
    c.push_back({"camera minus 8 in y is matched", {a}, {moved(a, 0, -8)}, 0, 0, 1, {{0, -8}}, {1}});
    {
        // Two candidates 3 away from the camera's move: the later one in
        // the previous frame is met first on the chain and stays.
        const Prim p1 = quad(0x55, 10, 10), p2 = quad(0x55, 16, 10);
        c.push_back({"equal cost: the later previous candidate wins", {p1, p2}, {quad(0x55, 13, 10)}, 0, 0, 1,
                     {{-3, 0}}, {1}});
    }
    {
        Prim bent = moved(a, 4, 0);
        bent.x[3] += 2;
        c.push_back({"a fourth vertex 2 off is not rigid", {a}, {bent}, 0, 0, 0, {{0, 0}}, {0}});
        Prim near = moved(a, 4, 0);
        near.x[3] += 1;
        c.push_back({"one pixel off is still rigid", {a}, {near}, 0, 0, 1, {{4, 0}}, {1}});
    }
    c.push_back({"another key never matches", {a}, {moved(quad(0x1235, 100, 50), 3, 0)}, 0, 0, 0, {{0, 0}}, {0}});
    c.push_back({"a key in the same bucket with another vertex count never matches",
                 {Prim{0x1234, 1, 5, 9, 0x80100000u, 40, {100, 116, 100}, {50, 50, 66}}},
                 {moved(a, 3, 0)}, 0, 0, 0, {{0, 0}}, {0}});
    {
        // Four quads in adjacent nodes, three moved by (5, 0) and one by (2, 0).
        std::vector<Prim> prev, cur;
        for (int i = 0; i < 4; ++i) {
            prev.push_back(quad(0x700 + (uint32_t)i, 20 * i, 0, 0x80100000u + 40u * (uint32_t)i));
            cur.push_back(moved(prev.back(), i == 2 ? 2 : 5, 0));
        }
        c.push_back({"a sprite of four takes the majority's motion", prev, cur, 0, 0, 4,
                     {{5, 0}, {5, 0}, {5, 0}, {5, 0}}, {1, 1, 1, 1}});
        // The same in nodes that are not adjacent: four units of one.
        std::vector<Prim> far = cur;
        for (int i = 0; i < 4; ++i)
            far[i].addr = 0x80100000u + 100u * (uint32_t)i;
        std::vector<Prim> farp = prev;
        for (int i = 0; i < 4; ++i)
            farp[i].addr = far[i].addr;
        c.push_back({"not adjacent: each keeps its own motion", farp, far, 0, 0, 4,
                     {{5, 0}, {5, 0}, {2, 0}, {5, 0}}, {1, 1, 1, 1}});
        // Another palette splits the unit too.
        std::vector<Prim> split = cur;
        split[2].clut = 6;
        std::vector<Prim> splitp = prev;
        splitp[2].clut = 6;
        c.push_back({"another palette splits the unit", splitp, split, 0, 0, 4,
                     {{5, 0}, {5, 0}, {2, 0}, {5, 0}}, {1, 1, 1, 1}});
    }
    {
        // Two quads disagreeing: no strict majority; no previous unit with
        // a velocity exists, so the camera's motion.
        std::vector<Prim> prev = {quad(0x900, 0, 0, 0x80100000u), quad(0x901, 20, 0, 0x80100028u)};
        std::vector<Prim> cur = {moved(prev[0], 3, 0), moved(prev[1], -3, 0)};
        c.push_back({"two quads disagreeing, nothing to predict from: the camera", prev, cur, 1, 1, 0,
                     {{1, 1}, {1, 1}}, {1, 1}});
    }
    c.push_back({"an empty frame", {a}, {}, 3, 4, 0, {}, {}});
    c.push_back({"untextured and unmatched moves with the camera", {},
                 {quad(0x42, 5, 5, 0x80100000u, 0, 0, 0)}, -2, 1, 0, {{-2, 1}}, {0}});
    return c;
}

TEST(MorvaneWorld, MatchingCases)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        qz_world_reset();
        frame(c.prev);
        frame(c.cur);
        EXPECT_EQ(qz_match(c.cam_x, c.cam_y, 1), c.moved);
        ASSERT_EQ(s_nrec[s_cur], c.cur.size());
        for (size_t i = 0; i < c.cur.size(); ++i) {
            EXPECT_EQ(rec((int)i).mx, c.motion[i].first) << i;
            EXPECT_EQ(rec((int)i).my, c.motion[i].second) << i;
            EXPECT_EQ(rec((int)i).matched, c.matched[i]) << i;
        }
    }
}

// A unit without a majority takes the velocity a unit of the same texture
// had last frame, when its predicted place is within 32 (city block).
TEST(MorvaneWorld, UnitWithoutMajorityIsPredicted)
{
    for (int far : {0, 1}) {
        SCOPED_TRACE(far ? "predicted place 33 away" : "predicted place 20 away");
        qz_world_reset();
        // Frame 1 and 2: one textured quad moving by (4, 0) with the camera still.
        frame({quad(0xA00, 100, 0, 0x80100000u)});
        frame({quad(0xA00, 104, 0, 0x80100000u)});
        qz_match(0, 0, 1);
        ASSERT_EQ(rec(0).has_v, 1);
        ASSERT_EQ(rec(0).vx, 4);
        // Frame 3: a two-quad unit of the same texture whose members disagree.
        // The predicted place: 104 + velocity 4 + camera 1.
        const int x = far ? 109 + 33 : 109 + 20;
        std::vector<Prim> cur = {quad(0xB00, x, 0, 0x80100000u), quad(0xB01, x + 16, 0, 0x80100028u)};
        frame(cur);
        EXPECT_EQ(qz_match(1, 0, 1), far ? 0 : 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(rec(i).mx, far ? 1 : 5) << i;
            EXPECT_EQ(rec(i).has_v, 0) << i;
            EXPECT_EQ(rec(i).vx, far ? 0 : 4) << i;
        }
    }
}

// The build walk hands the records out again, half their motion back.
TEST(MorvaneWorld, BuildWalkHandsOutHalfTheMotion)
{
    qz_world_reset();
    const Prim a = quad(0x77, 10, 10);
    frame({a});
    frame({moved(a, 6, -4)});
    qz_match(0, 0, 1);
    qz_build_begin();
    s_fail = 0;
    double dx = 0, dy = 0;
    qz_world_rec(0x77, 1, 5, 9, 4, a.x.data(), a.y.data(), &dx, &dy);
    EXPECT_EQ(dx, -3.0);
    EXPECT_EQ(dy, 2.0);
    EXPECT_EQ(s_emit_mx, 6.0f);
    EXPECT_EQ(s_emit_my, -4.0f);
    EXPECT_TRUE(qz_build_consistent());
    qz_world_rec(0x77, 1, 5, 9, 4, a.x.data(), a.y.data(), &dx, &dy);
    EXPECT_EQ(s_fail, 1) << "one more than collected";
    EXPECT_EQ(dx, 0.0);
    // The previous frame unusable: nothing to match against.
    frame({moved(a, 12, -8)});
    EXPECT_EQ(qz_match(0, 0, 0), 0);
    EXPECT_EQ(rec(0).matched, 0);
}

TEST(MorvaneWorld, OverflowIsFlagged)
{
    qz_world_reset();
    qz_collect_begin();
    const int x[1] = {0}, y[1] = {0};
    double dx = 0, dy = 0;
    for (int i = 0; i < QZ_MAX_RECS; ++i)
        qz_world_rec((uint32_t)i, 0, 0, 0, 1, x, y, &dx, &dy);
    EXPECT_EQ(s_rec_over, 0);
    qz_world_rec(1, 0, 0, 0, 1, x, y, &dx, &dy);
    EXPECT_EQ(s_rec_over, 1);
    EXPECT_EQ(s_nrec[s_cur], (uint32_t)QZ_MAX_RECS);
    qz_collect_end();
}

TEST(MorvaneWorld, HashStepIsFnv1aOverWords)
{
    // FNV-1a's 32-bit prime over whole words from the offset basis.
    EXPECT_EQ(qz_hash_step(0x811C9DC5u, 0), 0x811C9DC5u * 16777619u);
    EXPECT_EQ(qz_hash_step(0x811C9DC5u, 0x61), 0xE40C292Cu) << "FNV-1a of the byte 'a'";
}

// The per-record match as the rule reads: all previous records of the key's
// low 12 bits from the last back, a strictly cheaper rigid pair within 8
// pixels of the camera replacing the one held.
void reference_match(const std::vector<QzRec>& prev, std::vector<QzRec>& cur, int cam_x, int cam_y)
{
    for (QzRec& c : cur) {
        int mx = cam_x, my = cam_y, best = 0x40000000;
        c.matched = 0;
        for (int j = (int)prev.size() - 1; j >= 0; --j) {
            const QzRec& p = prev[(size_t)j];
            if ((p.key & 0xFFF) != (c.key & 0xFFF) || p.key != c.key || p.n != c.n)
                continue;
            const int dx = c.x[0] - p.x[0], dy = c.y[0] - p.y[0];
            bool rigid = true;
            for (int k = 1; k < c.n && rigid; ++k)
                rigid = std::abs(c.x[k] - p.x[k] - dx) <= 1 && std::abs(c.y[k] - p.y[k] - dy) <= 1;
            if (!rigid)
                continue;
            const int rx = std::abs(dx - cam_x), ry = std::abs(dy - cam_y);
            if (rx > 8 || ry > 8)
                continue;
            if (rx + ry < best) {
                best = rx + ry;
                mx = dx;
                my = dy;
                c.matched = 1;
            }
        }
        c.mx = (int16_t)mx;
        c.my = (int16_t)my;
    }
}

// Crowded frames of few keys (the floor tiles of a scene), records near
// each other and across cell edges, negative positions included: the
// indexed matcher picks what the plain rule picks, record for record.
TEST(MorvaneWorld, IndexedMatchAgreesWithThePlainRule)
{
    std::mt19937 rng(83);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int keys = 1 + (int)(rng() % 6), spread = 8 + (int)(rng() % 120);
        const int cam_x = (int)(rng() % 13) - 6, cam_y = (int)(rng() % 13) - 6;
        std::vector<Prim> prev, cur;
        for (int i = 0; i < 300; ++i) {
            const uint32_t key = 0x1000u * (rng() % 3) + (uint32_t)(rng() % keys);  // shared low bits too
            Prim p = quad(key, (int)(rng() % spread) - 20, (int)(rng() % spread) - 20, 0x80100000u + 64u * (uint32_t)i);
            if (rng() % 4 == 0)
                p.x.resize(1), p.y.resize(1);
            prev.push_back(p);
        }
        for (int i = 0; i < 300; ++i) {
            Prim p = prev[rng() % prev.size()];
            p = moved(p, cam_x + (int)(rng() % 21) - 10, cam_y + (int)(rng() % 21) - 10);
            if (rng() % 5 == 0 && p.x.size() == 4)
                p.x[2] += (int)(rng() % 3) - 1;
            p.addr = 0x80200000u + 64u * (uint32_t)i;  // units of one: the matches alone
            cur.push_back(p);
        }
        qz_world_reset();
        frame(prev);
        frame(cur);
        std::vector<QzRec> want_prev(s_rec[s_cur ^ 1], s_rec[s_cur ^ 1] + s_nrec[s_cur ^ 1]);
        std::vector<QzRec> want(s_rec[s_cur], s_rec[s_cur] + s_nrec[s_cur]);
        reference_match(want_prev, want, cam_x, cam_y);
        qz_match(cam_x, cam_y, 1);
        int matched = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(rec((int)i).matched, want[i].matched) << i;
            ASSERT_EQ(rec((int)i).mx, want[i].mx) << i;
            ASSERT_EQ(rec((int)i).my, want[i].my) << i;
            matched += want[i].matched;
        }
        EXPECT_GT(matched, 30);
    }
}

}  // namespace
