// The 60 fps frame pass over ordering tables built in guest RAM: what two
// consecutive game frames publish, the refusals of each step, the
// provider's and the prepare callback's rules, the snapshots' ownership
// and the hand-over to a presenting thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "gl/gl_display_rate.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "mods/mod_commands.h"
#include "morvane_fps60.h"
#include "morvane_geometry.h"
#include "morvane_hud.h"
#include "morvane_remaster.h"
#include "morvane_world.h"
#include "ot_builder.h"

using namespace ot_test;

namespace {

// The presentation GPU as the pass sees it: snapshots with reference
// counts, renders recorded per thread role.
std::mutex g_mu;
// Maps a snapshot to 1 while held and 0 once released. Entries stay after the release, so a second
// release is noticed and a leak shows up as a remaining 1.
std::map<uint64_t, int> g_refs;
uint64_t g_next_id;
int g_render_ok = 1;
int g_syncs;
std::vector<PsxPresentationTriangle> g_built;     // last render of the guest's build
std::vector<PsxPresentationTriangle> g_prepared;  // last render of a prepare
std::atomic<uint64_t> g_version;
GpuDisplayInfo g_display;
GpuDrawingEnvironment g_env;
// Checks a prepare render for a torn publication; set by the thread test.
std::atomic<int> g_torn;
std::atomic<int> g_slow_prepare;
std::atomic<uint32_t> g_sink;
// Set: the guest publishes twice more while a prepare renders.
int g_nested_publish;
int g_nested_intact;

int g_snapshot_ok = 1;

uint64_t fake_snapshot(void)
{
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_snapshot_ok)
        return 0;
    // Incremented before use, so ids begin at 1 and 0 is left to mean that no snapshot could be
    // taken.
    const uint64_t id = ++g_next_id;
    g_refs[id] = 1;
    return id;
}
void fake_release(uint64_t id)
{
    std::lock_guard<std::mutex> l(g_mu);
    auto it = g_refs.find(id);
    if (it == g_refs.end() || it->second <= 0) {
        ADD_FAILURE() << "release of snapshot " << id << " not held";
        return;
    }
    --it->second;
}
int fake_render(const PsxPresentationTriangle* t, uint32_t n, const PsxPresentationMaterial* mat, uint32_t nmat)
{
    // The guest's build passes s_tris itself and a prepare passes another array, so the address
    // tells which of the two is rendering. This block runs before g_mu is taken, because
    // fake_snapshot and fake_release lock it and std::mutex is not recursive.
    if (t != s_tris && g_nested_publish) {
        g_nested_publish = 0;
        std::vector<PsxPresentationMaterial> before(mat, mat + nmat);
        // The flags are changed first, so publishing writes materials that differ from those being
        // rendered; identical ones would hide an overwrite from the comparison below.
        for (uint32_t i = 0; i < s_nmat; ++i)
            s_mats[i].flags ^= 0x5A5A5A5Au;
        // Two rounds, because with a pair of sets the first publication would use the spare one
        // and the second would come back to the set in use. qz_publish returns the snapshot it
        // replaced, which the caller must release.
        for (int k = 0; k < 2; ++k)
            if (const uint64_t old = qz_publish(fake_snapshot()))
                fake_release(old);
        g_nested_intact = std::memcmp(before.data(), mat, sizeof(PsxPresentationMaterial) * nmat) == 0;
    }
    if (t != s_tris && g_slow_prepare) {
        // A render takes time and reads the materials it was given until
        // it ends, as the GPU's upload does.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uint32_t sum = 0;
        for (uint32_t i = 0; i < nmat; ++i)
            sum += (uint32_t)mat[i].flags;
        // Adding the sum to an atomic keeps the reads above from being optimised away, so a
        // concurrent write to the materials stays observable.
        g_sink += sum;
    }
    std::lock_guard<std::mutex> l(g_mu);
    if (t == s_tris) {
        g_built.assign(t, t + n);
    } else {
        g_prepared.assign(t, t + n);
        // Every world triangle of one publication starts at the same x.
        bool have = false;
        float x0 = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Skips the HUD, which sits near the top. The thread test places its first quad at y =
            // 100, so all of its triangles are compared.
            if (t[i].vertices[0].y < 100)
                continue;
            // The leftmost corner identifies the frame whatever order the corners come in, and
            // both halves of a quad share it.
            const float x = std::min({t[i].vertices[0].x, t[i].vertices[1].x, t[i].vertices[2].x});
            if (!have)
                x0 = x, have = true;
            else if (x != x0)
                g_torn = 1;
        }
    }
    ++g_version;
    return g_render_ok;
}
uint64_t fake_version(void) { return g_version; }
void fake_sync(const char*) { ++g_syncs; }
void fake_display(GpuDisplayInfo* d) { *d = g_display; }
void fake_env(GpuDrawingEnvironment* e) { *e = g_env; }

const QzGpuOps kOps = {fake_snapshot, fake_render, fake_release, fake_version, fake_sync, fake_display, fake_env};

// The camera: identity rotation, translation t.
void camera(int tx, int ty, int tz = 1000, int16_t m8 = 0)
{
    const int16_t m[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, m8};
    // The mask turns a console address into an offset in the 2 MiB of main RAM.
    std::memcpy(g_psx_ram + (QZ_CAMERA & 0x1FFFFFu), m, sizeof m);
    const int32_t t[3] = {tx, ty, tz};
    // Nine 16-bit matrix elements fill 18 bytes and two bytes of padding follow, so the 32-bit
    // translation begins at offset 20.
    std::memcpy(g_psx_ram + ((QZ_CAMERA + 20) & 0x1FFFFFu), t, sizeof t);
}

// Totals may include what earlier frames and cases added, so most checks compare with a value read
// beforehand.
uint64_t counter(const char* n) { return psx_mod_counter_get(n); }

class MorvaneFps60 : public ::testing::Test {
protected:
    void SetUp() override
    {
        qz_fps60_set_ops(&kOps);
        qz_world_reset();
        qz_hud_clear();
        s_hud_enabled = s_hud_smooth = s_light = 0;
        g_display = GpuDisplayInfo{};
        g_display.width = 320;
        g_display.height = 240;
        g_env = GpuDrawingEnvironment{};
        // Drawing goes to rows 256 to 495 while the display shows rows from 0, the usual double
        // buffering. Setting display_y to 256 is therefore enough to make a case draw into the
        // shown buffer.
        g_env.area = {0, 256, 319, 495, 0, 256};
        g_render_ok = g_snapshot_ok = 1;
        g_built.clear();
        g_prepared.clear();
        morvane_fps60_activate();
    }
    void TearDown() override
    {
        // The reset has to come first, while the fake operations are still installed, so that held
        // snapshots go back through fake_release. The mutex is locked afterwards because
        // fake_release takes it too.
        morvane_reset();
        qz_fps60_set_ops(nullptr);
        std::lock_guard<std::mutex> l(g_mu);
        for (const auto& r : g_refs)
            EXPECT_EQ(r.second, 0) << "snapshot " << r.first << " still held after the reset";
        g_refs.clear();
    }
    // One game frame: a HUD rectangle, world primitives at (x, y) and the
    // camera; the pass over it.
    static void frame(int x, int y, int cam_x = 0, int cam_y = 0, uint32_t header = QZ_OT_MAIN)
    {
        Ot ot;
        // Yields 5 triangles in this order: two for the HUD rectangle, two for the textured quad
        // and one for the flat triangle. Cases rely on it, with indices 0 and 1 being HUD and 2
        // the first world triangle.
        ot.node({0x64FFFFFFu, vtx(8, 8), 0, 16u | 16u << 16});
        ot.enter_world();
        ot.node({0x2C808080u, vtx(x, y), 0, vtx(x + 16, y), 0x0100u << 16 | 16u, vtx(x, y + 16), 16u << 8,
                 vtx(x + 16, y + 16), 16u << 8 | 16u});
        ot.node({0x20404040u, vtx(x + 40, y), vtx(x + 56, y), vtx(x + 40, y + 12)});
        ot.leave_world();
        camera(cam_x, cam_y);
        qz_frame_begin();
        qz_frame_pass(header);
    }
};

TEST_F(MorvaneFps60, InBetweenTrianglesLieBetweenTheTwoFrames)
{
    struct Row {
        int x0, y0, dx, dy;
    } rows[] = {{100, 120, 4, 0}, {100, 120, 0, 6}, {60, 150, -8, -2}, {200, 130, 3, 5}, {30, 110, 1, -7}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "move " << r.dx << "," << r.dy);
        // Each row starts without a predecessor; otherwise its first frame would be paired with
        // the last frame of the row before.
        morvane_reset();
        morvane_fps60_activate();
        frame(r.x0, r.y0);
        ASSERT_EQ(qz_ready(), 0) << "the first frame only collects";
        const uint64_t built = counter("morvane.fps60.built");
        frame(r.x0 + r.dx, r.y0 + r.dy);
        ASSERT_EQ(counter("morvane.fps60.built"), built + 1);
        ASSERT_EQ(qz_ready(), 1);
        ASSERT_EQ(g_built.size(), 5u) << "HUD rectangle, world quad and triangle";
        int crop[4] = {-1, -1, -1, -1};
        ASSERT_EQ(qz_provider(nullptr, 0, 0, 320, 240, 1, crop), 1);
        EXPECT_EQ(crop[0], 0);
        EXPECT_EQ(crop[2], 320);
        EXPECT_EQ(crop[3], 240);
        for (double alpha : {0.75, 0.6, 0.95}) {
            ASSERT_NE(qz_prepare(nullptr, alpha), 0u) << alpha;
            ASSERT_EQ(g_prepared.size(), g_built.size());
            for (size_t t = 0; t < g_built.size(); ++t) {
                for (int k = 0; k < 3; ++k) {
                    const auto& b = g_built[t].vertices[k];
                    const auto& p = g_prepared[t].vertices[k];
                    if (t < 2) {  // the HUD never moves
                        EXPECT_EQ(p.x, b.x);
                        EXPECT_EQ(p.y, b.y);
                        continue;
                    }
                    // The built frame is the midpoint; alpha walks on to the new frame.
                    const double new_x = b.x + r.dx / 2.0, new_y = b.y + r.dy / 2.0;
                    // For the first row a corner goes from 100 to 104 and is built at 102. That
                    // gives new_x = 104 and old_x = 100, and alpha 0.75 must put it at 103.
                    const double old_x = new_x - r.dx, old_y = new_y - r.dy;
                    EXPECT_NEAR(p.x, old_x + alpha * r.dx, 1e-4);
                    EXPECT_NEAR(p.y, old_y + alpha * r.dy, 1e-4);
                    // Unlike the comparison above, these bounds have no tolerance: rounding must
                    // not carry a corner past either frame's position.
                    EXPECT_GE(p.x, std::min(old_x, new_x));
                    EXPECT_LE(p.x, std::max(old_x, new_x));
                    EXPECT_GE(p.y, std::min(old_y, new_y));
                    EXPECT_LE(p.y, std::max(old_y, new_y));
                }
            }
        }
        EXPECT_EQ(qz_prepare(nullptr, 0.5), 0u) << "alpha 0.5 is the built frame itself";
        EXPECT_EQ(qz_prepare(nullptr, 1.0), 0u);
        // The game's next submit supersedes the published frame.
        const int syncs = g_syncs;
        qz_frame_begin();
        EXPECT_EQ(g_syncs, syncs + 1);
        EXPECT_EQ(qz_ready(), 0);
        EXPECT_EQ(qz_provider(nullptr, 0, 0, 320, 240, 1, crop), 0);
    }
}

TEST_F(MorvaneFps60, RefusalsPublishNothing)
{
    struct Row {
        const char* what;
        const char* counter;
        int cam_x1;
        uint32_t header;
        int depth24, width, same_buffer, still;
    } rows[] = {
        {"camera still, world still", nullptr, 0, QZ_OT_MAIN, 0, 320, 0, 1},
        {"camera x moved by 49", "morvane.fps60.cut", 49, QZ_OT_MAIN, 0, 320, 0, 0},
        {"another table", "morvane.fps60.other_ot", 0, QZ_OT_MAIN + 40, 0, 320, 0, 0},
        {"24-bit display", "morvane.fps60.display", 0, QZ_OT_MAIN, 1, 320, 0, 0},
        {"display 256 wide", "morvane.fps60.display", 0, QZ_OT_MAIN, 0, 256, 0, 0},
        {"drawing into the shown buffer", "morvane.fps60.same_buffer", 0, QZ_OT_MAIN, 0, 320, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        morvane_reset();
        morvane_fps60_activate();
        frame(100, 120);
        g_display.depth24 = r.depth24;
        g_display.width = (uint32_t)r.width;
        // Conditions are changed after the first frame, so a good frame has been collected and the
        // refusal belongs to the second one.
        if (r.same_buffer)
            g_display.display_y = 256;
        const uint64_t before = r.counter ? counter(r.counter) : 0;
        const uint64_t built = counter("morvane.fps60.built");
        // Rows other than the still one move the world by 4, so a lack of motion cannot be what
        // stops them from publishing.
        frame(r.still ? 100 : 104, 120, r.cam_x1, 0, r.header);
        EXPECT_EQ(counter("morvane.fps60.built"), built);
        EXPECT_EQ(qz_ready(), 0);
        if (r.counter)
            EXPECT_EQ(counter(r.counter), before + 1);
        // SetUp runs once for all rows, so each row has to put the display back itself.
        g_display.depth24 = 0;
        g_display.width = 320;
        g_display.display_y = 0;
    }
}

TEST_F(MorvaneFps60, CameraStepOf48IsAcceptedAndATurnedViewNeverPublishes)
{
    frame(100, 120, 0);
    const uint64_t built = counter("morvane.fps60.built");
    frame(104, 120, 48);
    EXPECT_EQ(counter("morvane.fps60.built"), built + 1) << "48 is within the step";

    const uint64_t changed = counter("morvane.fps60.view_changed");
    // The tables are built here because frame() has no parameter for the matrix. The world keeps
    // moving 4 per frame, which leaves the altered ninth element, 7 in place of 0, as the reason
    // for three refusals.
    for (int f = 0; f < 3; ++f) {
        Ot ot;
        ot.enter_world();
        ot.node({0x20404040u, vtx(100 + 4 * f, 120), vtx(116 + 4 * f, 120), vtx(100 + 4 * f, 132)});
        camera(48, 0, 1000, 7);
        qz_frame_begin();
        qz_frame_pass(QZ_OT_MAIN);
    }
    EXPECT_EQ(counter("morvane.fps60.view_changed"), changed + 3);
    EXPECT_EQ(qz_ready(), 0);
}

TEST_F(MorvaneFps60, AFailedRenderOrMissingSnapshotPublishesNothing)
{
    frame(100, 120);
    g_render_ok = 0;
    frame(104, 120);
    EXPECT_EQ(qz_ready(), 0);
    g_render_ok = 1;
    const uint64_t none = counter("morvane.fps60.no_snapshot");
    g_snapshot_ok = 0;
    frame(108, 120);
    EXPECT_EQ(qz_ready(), 0);
    EXPECT_EQ(counter("morvane.fps60.no_snapshot"), none + 1);
    g_snapshot_ok = 1;
    // This frame pairs with the one at x = 108, which was collected although it got no snapshot;
    // had the refusal dropped its records, another frame would be needed first.
    frame(112, 120);
    EXPECT_EQ(qz_ready(), 1) << "the refused frames' records still serve the next one";
}

TEST_F(MorvaneFps60, ProviderShowsOnlyRepeatsOfTheReadyRectangle)
{
    frame(100, 120);
    frame(104, 120);
    // The 7s show that a refused call leaves crop untouched.
    int crop[4] = {7, 7, 7, 7};
    EXPECT_EQ(qz_provider(nullptr, 0, 0, 320, 240, 0, crop), 0) << "not a repeat";
    EXPECT_EQ(crop[0], 7);
    EXPECT_EQ(qz_provider(nullptr, 16, 0, 320, 240, 1, crop), 0) << "320-wide output compares x";
    EXPECT_EQ(qz_provider(nullptr, 0, 8, 320, 240, 1, crop), 0);
    EXPECT_EQ(qz_provider(nullptr, 0, 0, 320, 224, 1, crop), 0);
    EXPECT_EQ(crop[0], 7);
    // The order of calls matters: prepare works on the publication that the provider last
    // accepted, so it returns 0 until the provider has said yes once.
    EXPECT_EQ(qz_prepare(nullptr, 0.75), 0u) << "nothing shown yet";
    EXPECT_EQ(qz_provider(nullptr, 0, 0, 320, 240, 1, crop), 1);
    EXPECT_EQ(qz_shown_id(), qz_pub_id());
    EXPECT_NE(qz_prepare(nullptr, 0.75), 0u);
}

TEST_F(MorvaneFps60, PublishingNeverOverwritesTheSetBeingRendered)
{
    frame(100, 120);
    frame(104, 120);
    int crop[4];
    ASSERT_EQ(qz_provider(nullptr, 0, 0, 320, 240, 1, crop), 1);
    g_nested_publish = 1;
    g_nested_intact = 0;
    EXPECT_NE(qz_prepare(nullptr, 0.75), 0u);
    // The fake clears the flag when the nested publications run, so 0 proves that the render got
    // there and that the next check is not an untested default.
    EXPECT_EQ(g_nested_publish, 0);
    EXPECT_EQ(g_nested_intact, 1) << "the materials being rendered were overwritten";
    // The two nested publications moved the current id past the shown one, and prepare refuses
    // until the provider accepts again.
    EXPECT_EQ(qz_prepare(nullptr, 0.75), 0u) << "newer publications are not shown yet";
}

TEST_F(MorvaneFps60, NativeWideOutputCoversTheWidenedPictureAndAnyDisplayX)
{
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_write_gp0(0xE3000000u);
    // Sets the drawing area's lower right corner to (319, 239). With the corner at the origin
    // before it and a zero drawing offset after it, this describes a plain 320 by 240 picture.
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
    gpu_write_gp0(0xE5000000u);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const int extra = ws_nw_extra();
    ASSERT_GT(extra, 0) << "native-wide output is configured";
    g_display.display_x = 24;
    frame(100, 120);
    frame(104, 120);
    // The widescreen settings are undone before the next ASSERT, since a failing one returns at
    // once and would leave them on for later cases. The publication already made keeps its widened
    // size.
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(qz_ready(), 1);
    int crop[4] = {};
    EXPECT_EQ(qz_provider(nullptr, 0, 0, 320, 240, 1, crop), 0) << "the ready width is the widened one";
    // Halving first keeps both margins equal: an extra of 107, for instance, would give 53 columns
    // on each side and a width of 426. The x of 312 differs from the display's 24 on purpose.
    EXPECT_EQ(qz_provider(nullptr, 312, 0, 320 + 2 * (extra / 2), 240, 1, crop), 1) << "display x is not compared";
    EXPECT_EQ(crop[0], 0);
    EXPECT_EQ(crop[2], 320 + 2 * (extra / 2));
    // The world sits extra / 2 columns further right in the wider output
    // (polygon corners go out at their console positions).
    ASSERT_GE(g_built.size(), 3u);
    // 102 is the midpoint of the two frames' 100 and 104, to which the left margin is added.
    EXPECT_FLOAT_EQ(std::min({g_built[2].vertices[0].x, g_built[2].vertices[1].x, g_built[2].vertices[2].x}),
                    (float)(102 + extra / 2)) << "extra " << extra;
}

TEST_F(MorvaneFps60, StateLoadAndResetStartOver)
{
    frame(100, 120);
    morvane_state_loaded();
    frame(104, 120);
    EXPECT_EQ(qz_ready(), 0) << "the first frame after a load only collects";
    frame(108, 120);
    EXPECT_EQ(qz_ready(), 1);
    const uint32_t id = qz_pub_id();
    morvane_reset();
    // A new id means that a presenter which showed the old publication no longer matches and
    // cannot prepare from it.
    EXPECT_EQ(qz_pub_id(), id + 1) << "the reset withdraws the publication";
    EXPECT_EQ(qz_ready(), 0);
    EXPECT_EQ(qz_prepare(nullptr, 0.75), 0u);
    morvane_fps60_activate();
}

TEST_F(MorvaneFps60, EachSnapshotIsReleasedOnceAcrossManyPublications)
{
    for (int f = 0; f < 12; ++f)
        frame(100 + 2 * (f % 4), 120);
    EXPECT_GE(counter("morvane.fps60.built"), 1u);
    // The last publication still holds its snapshot until this reset, so the counts can be checked
    // only afterwards.
    morvane_reset();
    std::lock_guard<std::mutex> l(g_mu);
    for (const auto& r : g_refs)
        EXPECT_EQ(r.second, 0) << r.first;
}

TEST_F(MorvaneFps60, DisplayFpsFromTheEnvironment)
{
    morvane_reset();
    setenv("PSX_MORVANE_DISPLAY_FPS", "120", 1);
    morvane_fps60_activate();
    EXPECT_EQ(psx_presentation_gpu_target_fps(), 120);
    EXPECT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 1);
    setenv("PSX_MORVANE_DISPLAY_FPS", "", 1);
    morvane_fps60_activate();
    EXPECT_EQ(psx_presentation_gpu_target_fps(), 120) << "an empty value leaves it";
    setenv("PSX_MORVANE_DISPLAY_FPS", "99999999999999999999", 1);
    morvane_fps60_activate();
    EXPECT_EQ(psx_presentation_gpu_target_fps(), 120) << "out of range leaves it";
    // The environment belongs to the whole process, so the variable is removed before the fixture
    // is activated again; otherwise later cases would pick up a rate from it.
    unsetenv("PSX_MORVANE_DISPLAY_FPS");
    morvane_reset();
    EXPECT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 0);
    morvane_fps60_activate();
}

// The presenting thread shows and re-renders while the guest publishes
// frame after frame: every render sees one whole publication.
TEST_F(MorvaneFps60, PublishingUnderAPresentingThread)
{
    // Cleared here because frame() also draws a triangle 40 columns to the right of its quad, so
    // prepares in earlier cases can have set the flag.
    g_torn = 0;
    g_slow_prepare = 1;
    std::atomic<int> stop{0};
    std::atomic<long> prepared{0};
    std::thread presenter([&] {
        int crop[4];
        while (!stop.load()) {
            // Either call may fail when the guest has moved on in between; the loop then just
            // tries again with the newer publication.
            if (qz_provider(nullptr, 0, 0, 320, 240, 1, crop) && qz_prepare(nullptr, 0.75))
                ++prepared;
        }
    });
    for (int f = 0; f < 3000; ++f) {
        Ot ot;
        ot.enter_world();
        // All 120 quads of a frame share this x, and it advances by 4 per frame from 20 to 216
        // before wrapping. Triangles mixed from two publications would thus show different left
        // edges.
        const int x = 20 + 4 * (f % 50);
        for (int q = 0; q < 120; ++q)
            ot.node({0x2C808080u, vtx(x, 100 + q), 0, vtx(x + 16, 100 + q), 0x0100u << 16 | 16u,
                     vtx(x, 116 + q), 16u << 8, vtx(x + 16, 116 + q), 16u << 8 | 16u});
        camera(0, 0);
        qz_frame_begin();
        qz_frame_pass(QZ_OT_MAIN);
    }
    stop = 1;
    // The presenter must have ended before TearDown resets the module and counts the snapshots.
    presenter.join();
    g_slow_prepare = 0;
    EXPECT_EQ(g_torn.load(), 0);
    // Without at least one successful prepare, the check for torn frames would pass having looked
    // at nothing.
    EXPECT_GT(prepared.load(), 0);
}

}  // namespace
