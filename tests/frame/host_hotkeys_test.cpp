// The keyboard hotkey rows, the pad shortcuts of player 1 (through the
// host pad layer), the save-state menu's navigation and the small rules
// of the frame (claims, Steam echo, fast-forward target, lock-step, the
// movie skip's bound).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/host_events.h"
#include "frame/host_frame.h"
#include "frame/host_pause.h"
#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/savestate_menu_host.h"
#include "host/host_keymap.h"
#include "input/input_injection.h"
#include "input/pad_sampling.h"
#include "machine/psx_run_flags.h"
#include "states/host_osd.h"
#include "states/runtime_menu.h"
#include "states/savestate_menu.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace {

// SDL gives a key without a character the keycode "scancode with bit 30 set", so F5, scancode 62,
// becomes 0x4000003E. Printable keys are passed to key() as their character instead.
constexpr int32_t fkey(int scancode) { return int32_t(0x40000000 | scancode); }
// SDL modifier bits for the left Shift and left Ctrl keys.
constexpr uint16_t kShift = 0x0001, kCtrl = 0x0040;

HostSdlEvent key(int32_t keycode, int32_t scancode, uint16_t mod = 0, int repeat = 0)
{
    // Zeroed first, so that any field not set below reads as zero to the handler.
    HostSdlEvent e{};
    e.type = HOST_SDL_EV_KEY_DOWN;
    e.keycode = keycode;
    e.scancode = scancode;
    e.mod = mod;
    e.repeat = repeat;
    return e;
}

// Player 1's pad word (active low) through the host pad layer, as SDL
// buttons: bit n of sdl_held is SDL button n.
void hold_pad(uint16_t word)
{
    // Active low means 0xFFFF is nothing held, and a caller clears the bits of the buttons it
    // presses. The word stays in force until the next hold_pad, so a release has to be injected as
    // well.
    PsxInputInjection inj;
    inj.host_pad_valid = 1;
    inj.host_buttons = word;
    psx_input_set_injection(&inj);
}

// The menu's own pad source, apart from the word that hold_pad injects. The callback takes no
// context argument, so the tests steer it through these two globals.
uint16_t g_menu_pad = 0xFFFF;
int g_menu_stick;
void menu_pad(uint16_t* b, int* x)
{
    *b = g_menu_pad;
    *x = g_menu_stick;
}

// The modules under test keep their state in globals, so the fixture puts that state back before
// and after each test. A test that changes a global not handled here has to restore it itself.
class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_osd_reset();
        // Back to the bindings the tests expect, in case an earlier test loaded a config file.
        host_keymap_load(nullptr);
        host_shortcuts_reset();
        host_events_reset();
        savestate_menu_host_reset();
        savestate_menu_set_pad_source(menu_pad);
        g_menu_pad = 0xFFFF;
        g_menu_stick = 0;
        savestate_requests_reset();
        // The tests that expect an empty slot or no quick save depend on this directory holding no
        // states yet.
        savestate_configure(dir.path().c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0);
        psx_input_set_external_enabled(1);
        psx_input_set_headless(1);  // the host pad layer stands for player 1's pad
        hold_pad(0xFFFF);
        // No pad shortcut is bound at the start, so a test meets only the bindings it sets itself.
        for (int s = 0; s < 4; ++s)
            *hotkey_pad_binding_slot(s) = 0;
        // A bit mask: bit n lets shortcut n work without Back.
        g_direct_shortcut_allowed = 0;
        g_fast_forward_toggle_mode = false;
    }
    void TearDown() override
    {
        psx_input_set_external_enabled(0);
        psx_input_set_headless(0);
        savestate_requests_reset();
        savestate_unconfigure();
        savestate_menu_host_reset();
        host_shortcuts_reset();
    }
    std::string message() const { return host_osd_message(); }
    // As a member it is destroyed after TearDown, so the path still exists while the save states
    // are being unconfigured.
    psx_test::TempDir dir;
};

// The rows share one run of state and depend on their order: the second F9 press turns off what
// the first turned on, and the FPS and controller port rows come in pairs that undo each other.
TEST_F(Hotkeys, KeyboardRowsActOnTheirKeysAndOnlySomeOnRepeats)
{
    struct Case {
        HostSdlEvent e;
        int taken;
        const char* message;  // null: none expected
    };
    const Case cases[] = {
        {key(fkey(62), 62, kShift), 1, "No quick save exists"},
        {key(fkey(66), 66), 1, "Fast forward: 4.0x (locked)"},
        {key(fkey(66), 66, 0, 1), 0, nullptr},  // repeats never flip it
        {key(fkey(66), 66), 1, "Fast forward: off"},
        {key('m', 16, kCtrl), 1, "Capture mark needs a debug-tools build"},
        {key('f', 9), 1, "FPS readout on"},
        {key('f', 9), 1, "FPS readout off"},
        {key(fkey(63), 63, kCtrl), 1, "Controller 1 is in console port 2"},
        {key(fkey(63), 63, kCtrl), 1, "Controller 1 is in console port 1"},
        {key(27, 41), 0, nullptr},  // Escape outside netplay: nothing here
        {key(fkey(67), 67), 0, nullptr},  // F10 without a runtime menu opens nothing
    };
    for (const Case& c : cases) {
        // Cleared before each row, so that a key which is not taken must leave the text empty
        // rather than show the previous row's message.
        host_osd_reset();
        EXPECT_EQ(host_events_handle_key(&c.e), c.taken) << c.e.keycode << " mod " << c.e.mod;
        EXPECT_EQ(message(), c.message ? c.message : "") << c.e.keycode << " mod " << c.e.mod;
    }
    // Volume acts on repeats too, 5 percent each.
    host_volume_set(50);
    // 50 plus two steps gives 60, then the repeated minus gives 55.
    const HostSdlEvent plus = key(fkey(87), 87), plus_repeat = key(fkey(87), 87, 0, 1);
    EXPECT_EQ(host_events_handle_key(&plus), 1);
    EXPECT_EQ(host_events_handle_key(&plus_repeat), 1);
    EXPECT_EQ(host_volume_get(), 60);
    const HostSdlEvent minus = key(fkey(86), 86, 0, 1);
    EXPECT_EQ(host_events_handle_key(&minus), 1);
    EXPECT_EQ(host_volume_get(), 55);
}

TEST_F(Hotkeys, QuickSaveAsksForSlotTwelveAndAConflictAsksForNothing)
{
    const HostSdlEvent f5 = key(fkey(62), 62);
    ASSERT_EQ(host_events_handle_key(&f5), 1);
    PSXSavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(st.pending, 1);
    // The first press left a request pending. It has to be dropped here, or the check for no
    // pending request after the conflict would see the old one.
    savestate_requests_reset();
    savestate_configure(dir.path().c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0);

    // Both actions on one key: the press is still taken, but it only reports the conflict.
    psx_test::write_text(dir / "config.ini", "[KeyMap]\nQuickSave = F5\nQuickLoad = F5\n");
    host_keymap_load((dir / "config.ini").c_str());
    host_osd_reset();
    ASSERT_EQ(host_events_handle_key(&f5), 1);
    EXPECT_EQ(message(), "Quick save/load bindings conflict");
    savestate_get_status(&st);
    EXPECT_EQ(st.pending, 0);
}

TEST_F(Hotkeys, SaveStateMenuKeyHeldDoesNotCloseTheMenuItOpened)
{
    const HostSdlEvent f7 = key(fkey(64), 64);
    ASSERT_EQ(host_events_handle_key(&f7), 1);
    ASSERT_EQ(savestate_menu_open, 1);
    // The menu sees the key that opened it a second time with repeat 0, so the repeat flag alone
    // can't protect it. It has to remember that this key is still down.
    savestate_menu_handle_key((uint32_t)fkey(64), 64, 0, 0);  // the same key, not yet released
    EXPECT_EQ(savestate_menu_open, 1);
    // The release ends that protection. From here a repeat is still ignored, and the next real
    // press closes the menu.
    savestate_menu_key_up((uint32_t)fkey(64));
    savestate_menu_handle_key((uint32_t)fkey(64), 64, 0, 1);  // a repeat
    EXPECT_EQ(savestate_menu_open, 1);
    savestate_menu_handle_key((uint32_t)fkey(64), 64, 0, 0);
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(message(), "Save states closed");
}

TEST_F(Hotkeys, SaveStateMenuDirectionRepeatsEvery160MsAndWraps)
{
    savestate_menu_toggle(0);
    // Slots run from 0 to 11, so starting at 10 reaches the wrap on the second step.
    savestate_menu_slot = 10;
    // The complement of an int is a negative int. The cast brings it back to the 16-bit active-low
    // word, here 0xFFDF.
    g_menu_pad = (uint16_t)~0x0020;  // D-pad right held
    const uint32_t t0 = 5000;
    const struct {
        uint32_t at;
        int slot;
    } steps[] = {{t0, 11}, {t0 + 100, 11}, {t0 + 159, 11}, {t0 + 160, 0}, {t0 + 300, 0}, {t0 + 320, 1}};
    // The first poll moves at once, and each later move needs 160 ms since the last one. The poll
    // at 300 is only 140 ms after the move at 160 and does nothing, while the one at 320 moves
    // again.
    for (const auto& s : steps) {
        savestate_menu_poll_nav(s.at);
        EXPECT_EQ(savestate_menu_slot, s.slot) << s.at - t0;
    }
    int open = 0, slot = -1, unavailable = -1;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(slot, 1) << "the drawing follows";
    // A poll has to see the pad released. The left press then moves at 401, only 81 ms after the
    // last step, because a new press doesn't wait for the repeat interval.
    g_menu_pad = 0xFFFF;
    savestate_menu_poll_nav(t0 + 400);
    g_menu_pad = (uint16_t)~0x0080;  // left: at once again
    savestate_menu_poll_nav(t0 + 401);
    EXPECT_EQ(savestate_menu_slot, 0);
}

TEST_F(Hotkeys, SaveStateMenuSubmits)
{
    savestate_menu_toggle(0);
    // The index counts from 0 and the message from 1, so index 2 is reported as slot 3.
    savestate_menu_slot = 2;
    // Cross loads: the third slot is empty; the menu stays open.
    g_menu_pad = (uint16_t)~0x4000;
    savestate_menu_poll_nav(1000);
    EXPECT_EQ(message(), "Slot 3 is empty");
    EXPECT_EQ(savestate_menu_open, 1);
    // Cross is let go, and a poll sees it, before the keyboard takes over.
    g_menu_pad = 0xFFFF;
    savestate_menu_poll_nav(1010);
    // Shift+Return saves into it and closes the menu without a message.
    host_osd_reset();
    // Return, keycode 13 and scancode 40. With Shift it saves, so the empty slot is no obstacle
    // this time.
    savestate_menu_handle_key(13, 40, kShift, 0);
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(message(), "");
    PSXSavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(st.pending, 1);
    // Slot keys select; "=" is the twelfth slot.
    savestate_menu_toggle(0);
    // The row of number keys maps in keyboard order: "0" is the tenth slot, index 9, and "=" is
    // index 11. A key outside the row gives -1.
    savestate_menu_handle_key('=', 46, 0, 0);
    EXPECT_EQ(savestate_menu_slot, 11);
    EXPECT_EQ(savestate_menu_slot_from_key('0'), 9);
    EXPECT_EQ(savestate_menu_slot_from_key('a'), -1);
}

// During a match only the host may save or load: anyone else's menu says
// so when it opens, and a submit is refused on screen.
TEST_F(Hotkeys, SaveStateMenuOfANetplayGuestSaysOnlyTheHostMaySave)
{
    // Only the running flag is set, and nothing makes this player the host, so the guest rules
    // apply.
    g_psx_netplay_running = 1;
    savestate_menu_toggle(0);
    EXPECT_STREQ(psx_savestate_menu_unavailable_text(), "ONLY THE NETPLAY HOST CAN SAVE OR LOAD");
    savestate_menu_handle_key(13, 40, kShift, 0);
    EXPECT_EQ(message(), "Save states are host-only in netplay");
    EXPECT_EQ(savestate_menu_open, 1);
    g_psx_netplay_running = 0;
    // Closed and opened again so that the notice is worked out afresh without the match.
    savestate_menu_close();
    savestate_menu_toggle(0);
    EXPECT_STREQ(psx_savestate_menu_unavailable_text(), "") << "outside a match there is no notice";
    savestate_set_title_blocked(1);
    // Moving the selection is enough to renew the notice while the menu stays open.
    savestate_menu_move(1);
    EXPECT_STREQ(psx_savestate_menu_unavailable_text(), "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
    // The fixture doesn't clear this flag, so it is put back here for the tests that follow.
    savestate_set_title_blocked(0);
}

TEST_F(Hotkeys, PadToggleThatOpenedTheMenuClosesItOnlyOnAFreshPress)
{
    // Back + L1 (SDL 4 and 9): Select + L1 on the pad word.
    g_hotkey_pad_save_state_menu = 1000 + (1 << 4) + (1 << 9);
    // Bit 0x0001 is Select and 0x0400 is L1. Both are cleared in one word, so the chord arrives
    // complete.
    hold_pad((uint16_t)~(0x0001 | 0x0400));
    savestate_menu_poll_toggle_buttons();
    ASSERT_EQ(savestate_menu_open, 1);
    savestate_menu_poll_toggle_buttons();  // held: no second edge
    // The navigation poll also watches the toggle chord, since it can close the menu. It must not
    // take the chord still held from opening as a new press.
    savestate_menu_poll_nav(100);
    savestate_menu_poll_nav(120);
    EXPECT_EQ(savestate_menu_open, 1) << "still the press that opened it";
    hold_pad(0xFFFF);
    // This poll is what notices the release. Without it, the chord at 160 would look like the same
    // long press.
    savestate_menu_poll_nav(140);
    hold_pad((uint16_t)~(0x0001 | 0x0400));
    savestate_menu_poll_nav(160);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(Hotkeys, PadBindingsNeedBackUnlessDirectAndClaimTheirButton)
{
    // A pad binding is 1000 plus a mask of SDL buttons, so L1, button 9, is 1000 + 512 = 1512.
    const int l1 = 1000 + (1 << 9);
    g_hotkey_pad_fast_forward = l1;
    hold_pad((uint16_t)~0x0400);  // L1 alone
    // Shortcut 2 is fast forward. A binding of one button counts only together with Back unless
    // its direct bit is set.
    EXPECT_EQ(hotkey_shortcut_down(2, l1), 0);
    hold_pad((uint16_t)~(0x0400 | 0x0001));
    EXPECT_EQ(hotkey_shortcut_down(2, l1), 1) << "with Back";
    EXPECT_EQ(hotkey_shortcut_down(2, 1000 + (1 << 4) + (1 << 9)), 1) << "a chord needs no Back";
    EXPECT_EQ(hotkey_shortcut_down(2, 1000 + (1 << 26)), 0) << "no such button";

    hold_pad((uint16_t)~0x0400);
    // Bit 2 belongs to shortcut 2, so L1 alone now works.
    g_direct_shortcut_allowed = 1u << 2;
    EXPECT_EQ(hotkey_shortcut_down(2, l1), 1);
    direct_shortcut_claim_update();
    // The claim is a mask in SDL button numbers, not in the bits of the pad word: L1 is 1 << 9
    // here but 0x0400 there.
    EXPECT_EQ(g_p1_claimed_buttons, 1u << 9);
    // No longer direct, but still held: withheld until released.
    g_direct_shortcut_allowed = 0;
    direct_shortcut_claim_update();
    EXPECT_EQ(g_p1_claimed_buttons, 1u << 9);
    hold_pad(0xFFFF);
    direct_shortcut_claim_update();
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    // A direct rewind button is not direct while rewind is off.
    g_direct_shortcut_allowed = 1u;
    EXPECT_EQ(direct_shortcut_active(0), 0);
    // The same rule as a plain function of its arguments. The last one is the title block, which
    // overrides an otherwise active direct shortcut.
    EXPECT_EQ(psx_hotkey_direct_active(1u, 0, 1, 1, 0), 1);
    EXPECT_EQ(psx_hotkey_direct_active(1u, 0, 1, 1, 1), 0) << "title-blocked";
}

TEST_F(Hotkeys, LockedFastForwardFromThePadToggleAndInToggleMode)
{
    g_hotkey_pad_fast_forward_toggle = 1000 + (1 << 4) + (1 << 10);  // Back + R1
    g_hotkey_pad_fast_forward = 1000 + (1 << 4) + (1 << 9);         // Back + L1
    // 0x0800 is R1, so this is the toggle chord.
    hold_pad((uint16_t)~(0x0001 | 0x0800));
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    // A second poll with the chord still down must not flip the latch back, because only the press
    // itself counts.
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 1) << "held";
    hold_pad(0xFFFF);
    // The release has to be polled, or the next chord would not start from a clean edge.
    fast_forward_toggle_poll_buttons();
    // The hold binding flips it only in toggle mode.
    hold_pad((uint16_t)~(0x0001 | 0x0400));
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    // Released before the mode changes, so that the press below is a new edge.
    hold_pad(0xFFFF);
    fast_forward_toggle_poll_buttons();
    g_fast_forward_toggle_mode = true;
    hold_pad((uint16_t)~(0x0001 | 0x0400));
    // The latch was still 1 from the R1 chord, so this flip turns it off.
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 0);
}

TEST(FrameRules, ClaimUpdate)
{
    struct Case {
        uint32_t latched, claimed, held, result, latched_after;
    };
    // The rows follow one rule: the result is the new claim plus whatever was latched and is still
    // held, and the part of it that is held becomes the new latch. In the fourth row 0x8 joins the
    // latched 0x2 to give 0xA. In the last row 0x8 is claimed but not held, so it is returned
    // without being latched.
    const Case cases[] = {
        {0, 0x2, 0x2, 0x2, 0x2}, {0x2, 0, 0x2, 0x2, 0x2}, {0x2, 0, 0, 0, 0},
        {0x2, 0x8, 0xA, 0xA, 0xA}, {0, 0x8, 0, 0x8, 0},
    };
    for (const Case& c : cases) {
        uint32_t latched = c.latched;
        EXPECT_EQ(psx_hotkey_claim_update(&latched, c.claimed, c.held), c.result);
        EXPECT_EQ(latched, c.latched_after);
    }
    // Only a mask with exactly one button has an answer. Two buttons give -1, and so does 10,
    // which is below 1000 and therefore no pad binding.
    EXPECT_EQ(psx_hotkey_pad_single_button(1000 + (1 << 9)), 9);
    EXPECT_EQ(psx_hotkey_pad_single_button(1000 + (1 << 9) + 1), -1);
    EXPECT_EQ(psx_hotkey_pad_single_button(10), -1);
}

TEST(FrameRules, SteamDesktopEcho)
{
    // The first argument switches the whole rule, so false wins even while the second is true.
    EXPECT_FALSE(psx_steam_desktop_echo_active(false, true, 1000, 900, 150));
    EXPECT_TRUE(psx_steam_desktop_echo_active(true, true, 1000, 0, 150));
    // The window includes its end: 1150 - 1000 is exactly 150 and still counts, while 1151
    // doesn't.
    EXPECT_TRUE(psx_steam_desktop_echo_active(true, false, 1150, 1000, 150));
    EXPECT_FALSE(psx_steam_desktop_echo_active(true, false, 1151, 1000, 150));
    EXPECT_FALSE(psx_steam_desktop_echo_active(true, false, 999, 1000, 150)) << "clock went back";
    // A last time of 0 means there was none. Otherwise 100 - 0 would fall inside the window.
    EXPECT_FALSE(psx_steam_desktop_echo_active(true, false, 100, 0, 150)) << "never held";
}

TEST(FrameRules, FastForwardTarget)
{
    struct Case {
        double pref;
        const char* env;
        double mult;
        int every;
    };
    // The text wins over the preference when it is a whole valid number up to 16, rounded to
    // tenths: "2.26" gives 2.3. "17", "abc" and "2x" fall back to the preference, which is itself
    // capped at 5. "max" in either case and "0" give -1, no limit. The present interval is the
    // multiplier rounded up, so 2.3 shows every 3rd frame, and without a limit it is 4.
    const Case cases[] = {
        {4.0, "2.26", 2.3, 3}, {4.0, "17", 4.0, 4}, {4.0, "abc", 4.0, 4}, {4.0, "MAX", -1, 4},
        {4.0, "max", -1, 4},   {4.0, "0", -1, 4},   {9.0, nullptr, 5.0, 5}, {1.5, "", 1.5, 2},
        {4.0, "16", 16, 16},   {4.0, "1", 1, 1},    {4.0, "2x", 4.0, 4},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(psx_fast_forward_target(c.pref, c.env), c.mult) << (c.env ? c.env : "null");
        EXPECT_EQ(psx_fast_forward_present_every(psx_fast_forward_target(c.pref, c.env)), c.every);
    }
    // NaN compares false with everything, so a plain range check could let it through. The result
    // must be the usual 4.0.
    EXPECT_DOUBLE_EQ(psx_fast_forward_target(__builtin_nan(""), nullptr), 4.0);
}

// What native_phase reports. A period of 0 makes it return 0, meaning no sample.
uint64_t g_phase_ns, g_period_ns, g_seq;
int native_phase(uint64_t* phase, uint64_t* period, uint64_t* seq)
{
    *phase = g_phase_ns;
    *period = g_period_ns;
    *seq = g_seq;
    return g_period_ns != 0;
}

TEST(FrameRules, VBlankLockStepFollowsTheNativeRefresh)
{
    // This test doesn't use the fixture, so it saves the two global periods and puts them back at
    // the end.
    const double guest = g_guest_frame_period_ms, pace = g_frame_period_ms;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    psx_vblank_lock_set(1);
    s_frame_pacer.next_deadline = 1000000000ull;
    psx_vblank_lock_set_phase_source(native_phase);
    // Two refreshes make 16.666666 ms against the guest's 16.683 ms, about 0.1% apart, so the
    // frame period locks to the refresh.
    g_period_ns = 8333333;  // 120 Hz: two refreshes per NTSC frame
    // The phase aimed at is 40% of a refresh, and this sample lies 4 ms past it. The deadline
    // moves earlier by the limit of 250000 ns.
    g_phase_ns = 8333333 * 4 / 10 + 4000000;  // 4 ms late: an eighth would be 0.5 ms
    g_seq = 1;
    vblank_lock_step();
    EXPECT_NEAR(g_frame_period_ms, 16.666666, 1e-5);
    EXPECT_EQ(s_frame_pacer.next_deadline, 1000000000ull - 250000) << "clamped to 0.25 ms";
    // The sequence number hasn't changed, so this is the same sample. Applying it twice would
    // correct one error twice.
    vblank_lock_step();
    EXPECT_EQ(s_frame_pacer.next_deadline, 1000000000ull - 250000) << "one nudge per sample";
    char json[256];
    ASSERT_GT(psx_vblank_lock_json(json, sizeof json), 0);
    EXPECT_NE(std::strstr(json, "\"engaged\":1"), nullptr) << json;
    // The nearest whole count is 2 refreshes, 20 ms, far from 16.683 ms. The lock lets go and the
    // guest's own period returns.
    g_period_ns = 10000000;  // 100 Hz: not within 1% of whole refreshes
    vblank_lock_step();
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 59.94) << "restored";
    psx_vblank_lock_set_phase_source(nullptr);
    psx_vblank_lock_set(-1);
    g_guest_frame_period_ms = guest;
    g_frame_period_ms = pace;
}

TEST(FrameRules, MovieSkipEntryStaysInRam)
{
    const uint32_t ram = 2u << 20;
    // The index counts halfwords: 7 adds 14 bytes, 0x0E. In the next two rows 255 adds 510 bytes,
    // which ends on 0x801FFFFE or lands on 0x80200000, just past 2 MB.
    EXPECT_EQ(host_movie_skip_entry(0x80100000u, 7, ram), 0x8010000Eu);
    EXPECT_EQ(host_movie_skip_entry(0x801FFE00u, 255, ram), 0x801FFFFEu) << "the last halfword";
    EXPECT_EQ(host_movie_skip_entry(0x801FFE02u, 255, ram), 0u) << "one past RAM";
    EXPECT_EQ(host_movie_skip_entry(0x1F800000u, 0, ram), 0u) << "not RAM";
    EXPECT_EQ(host_movie_skip_entry(0, 0, ram), 0u);
    // The uncached mirror is accepted too, and the limit follows the RAM size passed in: this is
    // the last halfword of 8 MB.
    EXPECT_EQ(host_movie_skip_entry(0xA07FFFFEu, 0, 8u << 20), 0xA07FFFFEu);
}

}  // namespace

namespace {

// A menu model that plays a script on player 1's pad as the hold loop asks
// whether it is open: South held when the menu opens, then released, then
// pressed again; it closes on its first input or after too long.
struct ScriptedMenu {
    bool open = false;
    // The script's clock: it counts the calls of sm_is_open, so the test doesn't depend on real
    // time.
    int asks = 0;
    // One entry per input: the input, pressed, repeat, and the value of asks when it came.
    std::vector<std::vector<int>> inputs;
};
ScriptedMenu g_menu;
// The handle is just the address of the global, and the callbacks work on g_menu directly. Nothing
// is allocated, so sm_destroy has nothing to free.
OstrelRuntimeUi* sm_create(const OstrelRuntimeUiConfig*) { return reinterpret_cast<OstrelRuntimeUi*>(&g_menu); }
void sm_destroy(OstrelRuntimeUi*) {}
int sm_is_open(OstrelRuntimeUi*)
{
    const int n = ++g_menu.asks;
    // South, bit 0x4000, is down for asks 1 to 39, up for 40 to 79 and down again from 80 on.
    hold_pad(n < 40 ? (uint16_t)~0x4000 : n < 80 ? 0xFFFF : (uint16_t)~0x4000);
    // Ends the hold loop even if no input ever arrives, so a failure shows up as a failed check
    // instead of a hang.
    if (n > 400)
        g_menu.open = false;
    return g_menu.open;
}
void sm_open(OstrelRuntimeUi*) { g_menu.open = true; }
void sm_close(OstrelRuntimeUi*) { g_menu.open = false; }
void sm_status(OstrelRuntimeUi*, const char*) {}
void sm_input(OstrelRuntimeUi*, int input, int pressed, int repeat)
{
    g_menu.inputs.push_back({input, pressed, repeat, g_menu.asks});
    // Closing on the first input ends the loop, which is why the test expects exactly one entry.
    g_menu.open = false;
}
void sm_render(OstrelRuntimeUi*, uint32_t*, int, int, int) {}
const OstrelRuntimeUiApi kScripted = {sm_create, sm_destroy, sm_is_open, sm_open, sm_close, sm_status, sm_input,
                                      sm_render};

TEST_F(Hotkeys, RuntimeMenuIgnoresTheSouthPressHeldWhenItOpened)
{
    g_menu = ScriptedMenu{};
    // The host's settings give a single-disc game its menu.
    const PsxRuntimeMenuHost host = {nullptr, [](void*, int, int* out) { return *out = 0, 1; },
                                     [](void*, int, int) { return 1; }, nullptr};
    psx_runtime_menu_set_host(&host);
    // The host and the model are both in place before the init that builds the menu from them.
    psx_runtime_menu_set_model_api(&kScripted);
    psx_runtime_menu_init();
    // The button is down before the menu opens, which makes it the press that must be ignored.
    hold_pad((uint16_t)~0x4000);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // Opening may already have asked, so the count restarts to line the script up with the loop.
    g_menu.asks = 0;
    const bool headless = g_headless;
    g_headless = true;
    runtime_menu_host_loop();
    g_headless = headless;
    ASSERT_EQ(g_menu.inputs.size(), 1u);
    EXPECT_EQ(g_menu.inputs[0][0], PSX_MENU_ACCEPT);
    EXPECT_EQ(g_menu.inputs[0][2], 0) << "no repeat";
    // The script presses South anew at ask 80, so an earlier count would mean the first press had
    // leaked through.
    EXPECT_GE(g_menu.inputs[0][3], 80) << "not the press held at the start";
    // Both hooks are cleared before the local host goes out of scope, and a last init leaves later
    // tests without the scripted menu.
    psx_runtime_menu_set_model_api(nullptr);
    psx_runtime_menu_set_host(nullptr);
    psx_runtime_menu_init();
}

}  // namespace

namespace {

TEST(FrameRules, NetplayCropsAndMovieDivisor)
{
    // A 6 x 4 image at scale 2 (12 x 8 pixels), each pixel its own value;
    // the 2 x 1 view at (1, 2) becomes a packed 4 x 2 image.
    std::vector<uint32_t> px(12 * 8);
    // With each pixel holding its own index, a wrong row or column shows up directly in the value.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint32_t)i;
    // The view is given in unscaled units: (1, 2) at scale 2 starts at column 2, row 4, which is
    // pixel 4 * 12 + 2 = 50. The result is written over the front of the same buffer with a row
    // length of 4, no longer 12.
    crop_present_to_game_local_view(px.data(), 12, 2, 1, 2, 2, 1);
    const uint32_t want[8] = {4 * 12 + 2, 4 * 12 + 3, 4 * 12 + 4, 4 * 12 + 5,
                              5 * 12 + 2, 5 * 12 + 3, 5 * 12 + 4, 5 * 12 + 5};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(px[i], want[i]) << i;
    // Without netplay there is no local half to crop to.
    int width = 12;
    // A return of 0 means nothing was cropped, and the width passed by pointer must then stay as
    // it was.
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &width, 8), 0);
    EXPECT_EQ(width, 12);
    EXPECT_EQ(netplay_local_viewport_slot(), -1);
    // Values from 1 to 8 are taken as they are. Anything else gives the default 2, so "9" becomes
    // 2 and is not cut down to 8.
    const struct {
        const char* text;
        int div;
    } cases[] = {{"9", 2}, {"1", 1}, {"8", 8}, {"0", 2}, {"", 2}, {"abc", 2}, {nullptr, 2}, {"3", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(netplay_fmv_present_div_parse(c.text), c.div) << (c.text ? c.text : "unset");
}

}  // namespace
