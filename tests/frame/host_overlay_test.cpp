// The host overlay services: the pause stack, the draw callbacks while
// another thread draws (records and contexts freed only when no draw can
// still use them, none leaked; the sanitizer build sees any use after
// free), the input sink and the video-setting comparisons.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/host_overlay.h"

namespace {

// Exercises the overlay services through their plain C functions, mostly by counting callback runs
// and checking return codes. The services keep their state outside the fixture, so it is reset
// before and after each test, and no pause, callback or sink is meant to carry over. Callbacks are
// bare function pointers with a context pointer, and the tests use that context to see which
// callback ran. One test adds a second thread that draws while the main thread swaps callbacks.
class HostOverlay : public ::testing::Test {
protected:
    void SetUp() override { psx_host_overlay_reset(); }
    void TearDown() override
    {
        psx_host_overlay_reset();
    }
};

// Kept at file scope because the probe takes no context argument; the test flips it between
// pushes.
int g_refuse;
int refuse_probe() { return g_refuse; }

TEST_F(HostOverlay, PauseStackHoldsEightReasonsInnermostLast)
{
    const char* names[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(psx_host_pause_push(names[i]), 1) << i;
    EXPECT_EQ(psx_host_pause_push("ninth"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    EXPECT_STREQ(psx_host_pause_reason(), "h");
    // Unwinds in reverse: i = 7 must read "h" and i = 0 must read "a", each checked before its own
    // pop.
    for (int i = 7; i >= 0; --i) {
        EXPECT_STREQ(psx_host_pause_reason(), names[i]);
        psx_host_pause_pop();
    }
    // One pop more than there were pushes: the depth must stay 0 and not go to -1.
    psx_host_pause_pop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    // A null reason is accepted but reads back as "host", which keeps it distinct from the nullptr
    // an empty stack gives.
    ASSERT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    psx_host_pause_pop();

    psx_host_pause_set_refuse_probe(refuse_probe);
    g_refuse = 1;
    EXPECT_EQ(psx_host_pause_push("overlay"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    g_refuse = 0;
    EXPECT_EQ(psx_host_pause_push("overlay"), 1);
}

// Shared as the context of several callbacks, so the counts carry on across a replacement.
struct Replacer {
    int calls = 0;
    int replaced_by_calls = 0;
};
void replaced_cb(int, int, void* ctx) { ++static_cast<Replacer*>(ctx)->replaced_by_calls; }
// Calls the setter from inside a draw, on the drawing thread itself. A setter that waited here for
// the running draw to end would never return.
void replacing_cb(int, int, void* ctx)
{
    auto* r = static_cast<Replacer*>(ctx);
    ++r->calls;
    // Twice in one draw: both records it replaces run no more once it returns.
    psx_host_overlay_set_draw_cb(replaced_cb, ctx);
    psx_host_overlay_set_draw_cb(replaced_cb, ctx);
}
void remove_self_cb(int, int, void* ctx)
{
    ++static_cast<Replacer*>(ctx)->calls;
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

TEST_F(HostOverlay, CallbackReplacedDuringItsDrawIsFreedOnceTheDrawReturns)
{
    Replacer r;
    psx_host_overlay_set_draw_cb(replacing_cb, &r);
    EXPECT_EQ(psx_host_overlay_records(), 1);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(r.calls, 1);
    // The draw began with one record and its callback set two more; the two replaced ones are gone
    // again, so 1 + 2 - 2 = 1.
    EXPECT_EQ(psx_host_overlay_records(), 1) << "the replaced records are freed after the draw, the last stays";
    psx_host_overlay_draw(640, 480);
    // Only the last record set runs in the second draw, so the count is 1 although replaced_cb was
    // set twice.
    EXPECT_EQ(r.replaced_by_calls, 1);
    psx_host_overlay_set_draw_cb(remove_self_cb, &r);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    EXPECT_EQ(psx_host_overlay_records(), 0);
}

TEST_F(HostOverlay, DrawsBelowOnePixelCallNothing)
{
    Replacer r;
    psx_host_overlay_set_draw_cb(replaced_cb, &r);
    psx_host_set_hud_draw_cb(replaced_cb, &r);
    // Tries zero and a negative size in each dimension alone, for both the overlay and the HUD.
    // The 1 by 1 draws afterwards prove that the callbacks were set all along, one call from each.
    for (int wh : {0, -1}) {
        psx_host_overlay_draw(wh, 480);
        psx_host_overlay_draw(640, wh);
        psx_host_hud_draw(wh, 480);
        psx_host_hud_draw(640, wh);
    }
    EXPECT_EQ(r.replaced_by_calls, 0);
    psx_host_overlay_draw(1, 1);
    psx_host_hud_draw(1, 1);
    EXPECT_EQ(r.replaced_by_calls, 2);
}

// Each context is a heap int its callback reads; once a setter returns,
// the old context is deleted at once, as a caller may.
void read_ctx(int, int, void* ctx) { (void)*static_cast<volatile int*>(ctx); }

// Has no expectations of its own: it fails by a crash, a hang or a sanitizer report.
TEST_F(HostOverlay, SettersWaitForDrawsOnAnotherThread)
{
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        while (!stop) {
            psx_host_overlay_draw(320, 240);
            psx_host_hud_draw(320, 240);
        }
    });
    int* overlay_ctx = new int(1);
    int* hud_ctx = new int(1);
    psx_host_overlay_set_draw_cb(read_ctx, overlay_ctx);
    psx_host_set_hud_draw_cb(read_ctx, hud_ctx);
    // Many rounds, so that some swaps land while the other thread is inside a callback.
    for (int i = 0; i < 3000; ++i) {
        int* next = new int(i);
        psx_host_overlay_set_draw_cb(read_ctx, next);
        // Valid only if the setter returns after the last draw using the old context has ended and
        // later draws see the new one.
        delete overlay_ctx;
        overlay_ctx = next;
        int* hud_next = new int(i);
        psx_host_set_hud_draw_cb(read_ctx, hud_next);
        delete hud_ctx;
        hud_ctx = hud_next;
    }
    // The drawer is still running here, so both callbacks must be cleared before their contexts
    // are deleted.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    delete overlay_ctx;
    delete hud_ctx;
    stop = true;
    // Must come before the end of the scope: the thread reads stop by reference, and destroying a
    // joinable std::thread terminates the program.
    drawer.join();
}

// Takes odd values: 3 & 1 is 1, 2 & 1 is 0. It reads the event unchecked, so the null dispatch
// below must return 0 without calling it.
int sink_takes_odd(const void* event, void*) { return *static_cast<const int*>(event) & 1; }

TEST_F(HostOverlay, InputSinkAndUiCapture)
{
    const int even = 2, odd = 3;
    EXPECT_EQ(psx_host_input_sink_dispatch(&odd), 0) << "no sink";
    psx_host_set_input_sink(sink_takes_odd, nullptr);
    EXPECT_EQ(psx_host_input_sink_dispatch(&odd), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&even), 0);
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    // Any nonzero value counts as on and reads back as exactly 1.
    psx_host_set_ui_capture(5);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    psx_host_set_ui_capture(0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST_F(HostOverlay, VideoSettingComparisons)
{
    const PsxHostVideoSettings base{0, 0, 1, -1, 0, 0, 0, 1000, 1};
    struct Case {
        void (*change)(PsxHostVideoSettings&);
        // The expected masks: live changes, restart bits, and restart bits when the backend call
        // gets 0 as its last argument. With 1 there, the result must equal the plain restart bits.
        unsigned live, restart, restart_fixed_res;
    };
    // The two resolution rows show the difference: live bit 0x80 in both, and restart bit 2 only
    // in the last column. The final row changes three settings at once and expects the bits
    // combined, 4 | 1 = 5.
    const Case cases[] = {
        {[](PsxHostVideoSettings&) {}, 0, 0, 0},
        {[](PsxHostVideoSettings& s) { s.vsync = 0; }, 0x100, 0, 0},
        {[](PsxHostVideoSettings& s) { s.fullscreen = 1; }, 0x1, 0, 0},
        {[](PsxHostVideoSettings& s) { s.frame_generation = 1; }, 0x40, 0, 0},
        {[](PsxHostVideoSettings& s) { s.internal_resolution = 4; }, 0x80, 0, 2},
        {[](PsxHostVideoSettings& s) { s.supersample_milli = 2000; }, 0x80, 0, 2},
        {[](PsxHostVideoSettings& s) { s.renderer = 2; }, 0, 1, 1},
        {[](PsxHostVideoSettings& s) { s.supersampling = 2; }, 0, 2, 2},
        {[](PsxHostVideoSettings& s) { s.present_thread = 1; }, 0, 4, 4},
        {[](PsxHostVideoSettings& s) { s.render_thread = 1, s.renderer = 0, s.vsync = 2; }, 0x100, 5, 5},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // A fresh copy for each row, so changes do not add up from one to the next.
        PsxHostVideoSettings next = base;
        cases[i].change(next);
        EXPECT_EQ(psx_host_video_live_changes(&base, &next), cases[i].live) << i;
        EXPECT_EQ(psx_host_video_restart_bits(&base, &next), cases[i].restart) << i;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &next, 1), cases[i].restart) << i;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &next, 0), cases[i].restart_fixed_res) << i;
    }
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0u);
    EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0u);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, nullptr, 0), 0u);
}

TEST_F(HostOverlay, MenuProviderOfAnotherVersionIsRefused)
{
    PsxMenuProvider v2{};
    v2.abi_version = 2;
    // Copied from v2, so the version number is the only difference that can cause the refusal.
    PsxMenuProvider v1 = v2;
    v1.abi_version = 1;
    EXPECT_EQ(psx_menu_set_provider(&v2), 1);
    EXPECT_EQ(psx_menu_set_provider(&v1), 0);
    // The refused call leaves the earlier provider in place. The address itself is handed back, so
    // a provider must outlive its registration; the null call below ends it before v2 goes out of
    // scope.
    EXPECT_EQ(psx_menu_provider(), &v2);
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
}

}  // namespace
