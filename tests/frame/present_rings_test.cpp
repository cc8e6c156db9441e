// The present and load-transition rings: which sequence numbers are still
// readable, what an entry holds, and the present step's entries for a
// display switched off and on (dummy video driver).
#include <gtest/gtest.h>

#include <cstdlib>

#include "diagnostics/diag_stamps.h"
#include "frame/present_rings.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "gpu/gpu.h"
#include "host_sdl.h"

namespace {

// Writes entries into two rings that outlive a single test, so each test empties them before it
// commits anything. Entries are numbered from 0, and a read by number fills the caller's entry and
// returns 1, or returns 0 when that number was overwritten or is not yet written. Frame numbers
// come from a global counter that tests set by hand and then put back to 0. The last test goes
// through the real present step with an SDL window and reads back what it committed.
TEST(PresentRing, KeepsTheLast4096)
{
    present_rings_forget();
    PresRingEntry e{};
    EXPECT_EQ(present_ring_get(0, &e), 0) << "nothing written yet";
    // The width doubles as the entry's own number, so a read shows which entry the slot really
    // holds.
    for (uint32_t i = 0; i < 5000; ++i)
        present_ring_commit(PRES_PATH_NATIVE43, (uint16_t)(i & 0xFFFF), 240, (uint16_t)(i & 0xFFFF));
    const uint64_t total = present_ring_total();
    ASSERT_EQ(total, 5000u);
    // 5000 - 4097 = 903 has been overwritten; 904 is the oldest number still held.
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0) << "left the ring";
    EXPECT_EQ(present_ring_get(0, &e), 0);
    ASSERT_EQ(present_ring_get(total - 4096, &e), 1) << "the oldest entry";
    EXPECT_EQ(e.disp_w, (uint16_t)(total - 4096));
    ASSERT_EQ(present_ring_get(total - 1, &e), 1);
    EXPECT_EQ(e.disp_w, 4999);
    EXPECT_EQ(present_ring_get(total, &e), 0) << "not yet written";
    // The largest 64-bit number: a range check that added 1 to it would wrap to 0 and accept it.
    EXPECT_EQ(present_ring_get(~0ull, &e), 0);
    EXPECT_EQ(present_ring_get(total - 1, nullptr), 0);
}

// At file scope because the source callback gets no context argument.
PresRingWsInfo s_ws;
void fill_ws(PresRingWsInfo* out) { *out = s_ws; }

TEST(PresentRing, EntriesSaturateWhatTheWidescreenLayerReports)
{
    present_rings_forget();
    // Needs 33 bits, so reading back 7 shows that the frame number is cut off, not saturated.
    s_frame_count = 0x100000007ull;
    present_ring_commit(PRES_PATH_BLANK, 320, 240, 0);
    PresRingEntry e{};
    ASSERT_EQ(present_ring_get(0, &e), 1);
    EXPECT_EQ(e.frame, 7u) << "low 32 bits of the frame count";
    EXPECT_EQ(e.native_43, 1) << "no widescreen layer: native 4:3";
    EXPECT_EQ(e.tag_delta, 2147483647) << "nothing tagged, ever";
    EXPECT_EQ(e.path, PRES_PATH_BLANK);
    EXPECT_EQ(e.present_w, 0);

    // Row two clamps -8 to 0 and 70000 to 65535 but keeps the tag distance -5. Row three clamps a
    // distance of 3000000000 to the largest int32. In row four -3000000000 gives that same largest
    // value, not the smallest, so it reads like "never tagged".
    struct Case { PresRingWsInfo in; uint16_t nw, verts, ovh; int32_t tag; } cases[] = {
        {{9, 3, 40, 2, 0, 1200, 7, 1}, 40, 1200, 7, 3},
        {{9, -5, -8, 0, 1, 70000, 65535, 0}, 0, 65535, 65535, -5},
        {{9, 3000000000ll, 70000, 0, 0, 0, 65536, 0}, 65535, 0, 65535, 2147483647},
        {{9, -3000000000ll, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 2147483647},
    };
    present_ring_set_ws_source(fill_ws);
    for (const Case& c : cases) {
        s_ws = c.in;
        present_ring_commit(PRES_PATH_WIDE, 320, 240, 400);
        ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
        EXPECT_EQ(e.frame, 9u);
        EXPECT_EQ(e.nw_extra, c.nw);
        EXPECT_EQ(e.gte_verts, c.verts);
        EXPECT_EQ(e.ovh_prims, c.ovh);
        EXPECT_EQ(e.tag_delta, c.tag);
        EXPECT_EQ(e.wide_fellback, 0);
        EXPECT_EQ(e.present_w, 400);
    }
    // The source stays set beyond this test otherwise, and later commits would take their values
    // from s_ws.
    present_ring_set_ws_source(nullptr);

    // The present step marks a wide present that fell back on its entry.
    PresRingEntry* w = present_ring_commit(PRES_PATH_WIDE, 320, 240, 400);
    // The commit returns a pointer into the ring itself, so changes made after it show up in the
    // next read.
    w->path = PRES_PATH_CANONICAL;
    w->wide_fellback = 1;
    w->present_w = w->disp_w;
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    EXPECT_EQ(e.path, PRES_PATH_CANONICAL);
    EXPECT_EQ(e.wide_fellback, 1);
    EXPECT_EQ(e.present_w, 320);
    s_frame_count = 0;
}

TEST(LoadTransitions, RecordOnlyChangesAndKeepTheLast512)
{
    present_rings_forget();
    s_frame_count = 41;
    load_transition_note(0, 0, 0, 0);
    EXPECT_EQ(load_transition_total(), 1u) << "the first call always records";
    load_transition_note(0, 0, 0, 12);
    EXPECT_EQ(load_transition_total(), 1u) << "a new run count alone is no transition";
    load_transition_note(5, 1, 0, 70000);
    ASSERT_EQ(load_transition_total(), 2u);
    LoadTransitionEntry e{};
    ASSERT_EQ(load_transition_get(1, &e), 1);
    EXPECT_EQ(e.frame, 41u);
    EXPECT_EQ(e.load_run, 65535) << "70000 saturates";
    EXPECT_EQ(e.read_active, 1) << "flags are 0 or 1";
    EXPECT_EQ(e.load_active, 1);
    EXPECT_EQ(e.turbo_active, 0);
    load_transition_note(1, 1, 0, 3);
    EXPECT_EQ(load_transition_total(), 2u) << "5 and 1 are the same flag";

    // The first pass differs from the flags noted before (1, 1, 0), and i & 1 then flips one flag
    // every time, so all 600 calls record: 2 + 600 = 602.
    for (int i = 0; i < 600; ++i)
        load_transition_note(i & 1, 0, 1, i);
    const uint64_t total = load_transition_total();
    ASSERT_EQ(total, 602u);
    EXPECT_EQ(load_transition_get(total - 513, &e), 0);
    ASSERT_EQ(load_transition_get(total - 512, &e), 1);
    // Entry 602 - 512 = 90 came from pass 90 - 2 = 88, which is 599 - 511.
    EXPECT_EQ(e.load_run, 599 - 511);
    EXPECT_EQ(load_transition_get(total, &e), 0);
    s_frame_count = 0;
}

// A display switched off for 100 frames: one blank present and 100 ring
// entries of path blank; switched on, entries of the native 4:3 path.
TEST(PresentRing, ThePresentStepCommitsEveryFrame)
{
    unsetenv("DISPLAY");
    // Set before SDL starts, since the video driver is chosen during initialization.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    sdl_window = psx_sdl_create_window("tarnwheel-ring", 0, 0, 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    // Static so that the captureless lambda can reach it, and zeroed separately because a static
    // is initialized only once, even if the test is repeated.
    static int presents;
    presents = 0;
    sw_present_set_observer([] { ++presents; });
    present_step_reset();
    present_rings_forget();

    frame_test::setup_bars();
    // The top byte 0x03 selects the GPU's display-enable command; bit 0 set means off.
    gpu_write_gp1(0x03000001);  // display off
    for (int i = 0; i < 100; ++i)
        present_step();
    // Later blank frames still commit an entry each but do not present again.
    EXPECT_EQ(presents, 1);
    ASSERT_EQ(present_ring_total(), 100u);
    for (uint64_t i = 0; i < 100; ++i) {
        PresRingEntry e{};
        ASSERT_EQ(present_ring_get(i, &e), 1);
        EXPECT_EQ(e.path, PRES_PATH_BLANK) << i;
        EXPECT_EQ(e.present_w, 0) << i;
    }
    gpu_write_gp1(0x03000000);  // display on
    present_step();
    EXPECT_EQ(presents, 2);
    PresRingEntry e{};
    // Numbers 0 to 99 are the blank frames, so 100 is the first one with the display on.
    ASSERT_EQ(present_ring_get(100, &e), 1);
    EXPECT_EQ(e.path, PRES_PATH_NATIVE43);
    EXPECT_EQ(e.disp_w, 320);
    EXPECT_EQ(e.disp_h, 240);
    EXPECT_EQ(e.present_w, 320);

    // Taken down in reverse: the presenter goes before the window it draws to, and SDL last.
    sw_present_set_observer(nullptr);
    sw_present_shutdown();
    host_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
    host_sdl_quit();
}

}  // namespace
