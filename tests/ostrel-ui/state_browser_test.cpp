// The save-state slot browser: what it refuses, its input steps and
// timing, the requests it makes, and its panel checked pixel by pixel
// against text drawn here from the font8x8 glyphs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "state_browser.h"

namespace {

// Plays the host behind the browser: tests set what its slots hold and whether it accepts
// requests, and the callbacks record what the browser asks for and why it closes. The callbacks
// ignore their context argument and reach the current Host through g, which must be set before a
// browser can call them. Tests then send input by press or poll, and check the records and the
// drawn panel, where shows compares text with the font. In occupied_mask bit n stands for slot n,
// counted from 0.
struct Host {
    int accept = 1;
    std::vector<std::pair<int, int>> requests;
    std::vector<int> closes;
    int occupied_mask = 0;
    const char* label = nullptr;
    int64_t saved_unix = 0;
};
// Points at the running test's Host. The fixture sets it in SetUp and clears it in TearDown; a
// test without the fixture has to do both itself.
Host* g;

int slot_info(void*, int slot, OstrelStateBrowserSlotInfo* out)
{
    // The mask is an int, so slot numbers must stay below 31 here. A mask of 3 means that slots 0
    // and 1 are occupied and slot 2 is empty.
    if (!(g->occupied_mask & (1 << slot)))
        return 0;
    out->occupied = 1;
    out->saved_unix = g->saved_unix;
    // Without a label the field is left as the browser passed it in; a long one is cut to the
    // field's size by snprintf.
    if (g->label)
        std::snprintf(out->label, sizeof out->label, "%s", g->label);
    return 1;
}
int read_thumb(void*, int slot, uint32_t* px, int w, int h)
{
    // Slot 0 alone has a picture, so an occupied slot 1 exercises the case of a save without a
    // thumbnail.
    if (slot != 0)
        return 0;
    // Red carries the column and green the row, so a drawn pixel tells which source pixel it came
    // from. At 16 x 12 the largest values are 240 and 176, which still fit a byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * w + x] = uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8;  // alpha 0
    return 1;
}
int request(void*, int slot, OstrelStateBrowserOp op)
{
    // Recorded before the answer, so refused requests are listed too.
    g->requests.push_back({slot, int(op)});
    return g->accept;
}
void closed(void*, OstrelStateBrowserCloseReason r) { g->closes.push_back(int(r)); }

// The smallest configuration the browser accepts: no thumbnails, no hints, no key label. Tests
// change single fields from here.
OstrelStateBrowserConfig config(int slots)
{
    OstrelStateBrowserConfig c{};
    c.api_version = 1;
    c.slot_count = slots;
    c.callbacks.slot_info = slot_info;
    c.callbacks.request = request;
    c.callbacks.closed = closed;
    return c;
}

class StateBrowser : public ::testing::Test {
protected:
    void SetUp() override { g = &host; }
    void TearDown() override
    {
        // Destroyed while g is still set, so a callback made on the way out would find its Host.
        ostrel_state_browser_destroy(b);
        g = nullptr;
    }
    // Overwrites b, so a test that calls it twice must destroy the first browser itself. The
    // ASSERT leaves make alone, not the calling test.
    void make(int slots)
    {
        OstrelStateBrowserConfig c = config(slots);
        b = ostrel_state_browser_create(&c);
        ASSERT_NE(b, nullptr);
    }
    // Fetches the current panel, 640 pixels a line without padding, so pixel (x, y) is p[y * 640 +
    // x]. The browser must be open: a closed one gives a null pointer and size 0 x 0.
    const uint32_t* image()
    {
        int w = 0, h = 0;
        const uint32_t* p = ostrel_state_browser_image(b, &w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        return p;
    }
    Host host;
    OstrelStateBrowser* b = nullptr;
};

// Whether the panel shows s at (x, y) in colour c: every set font bit is c
// and every clear one is not.
::testing::AssertionResult shows(const uint32_t* p, int x, int y, const std::string& s, uint32_t c)
{
    for (size_t i = 0; i < s.size(); ++i) {
        // s may hold only characters the font has. Lowercase letters have no glyph, so callers
        // pass the text in capitals, as the panel draws it.
        const uint8_t* gl = ostrel_state_browser_glyph(s[i]);
        for (int row = 0; row < 8; ++row)
            for (int bit = 0; bit < 8; ++bit) {
                const int px = x + int(i) * 8 + bit, py = y + row;
                // Text running past the right edge is compared up to the edge; without this the
                // index would land on the start of the next line.
                if (px >= 640)
                    continue;
                // The lowest bit is the leftmost pixel: 0x0C, the top row of 'A', sets bits 2 and
                // 3 and so lights x + 2 and x + 3.
                const bool set = (gl[row] >> bit) & 1;
                const uint32_t got = p[py * 640 + px];
                // Fails both ways, for a lit pixel that lacks the colour and for a clear one that
                // has it, so the wrong letter or a filled box does not pass.
                if (set != (got == c))
                    return ::testing::AssertionFailure() << "'" << s << "' char " << i << " at " << px << "," << py
                                                         << " is " << std::hex << got;
            }
    }
    return ::testing::AssertionSuccess();
}

TEST(StateBrowserFont, IsFont8x8Basic)
{
    // Eight rows from the top, one byte each: the second, 0x1E, lights columns 1 to 4.
    const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    EXPECT_EQ(std::memcmp(ostrel_state_browser_glyph('A'), a, 8), 0);
    const uint8_t zero[8] = {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00};
    EXPECT_EQ(std::memcmp(ostrel_state_browser_glyph('0'), zero, 8), 0);
    const uint8_t z[8] = {0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00};
    EXPECT_EQ(std::memcmp(ostrel_state_browser_glyph('Z'), z, 8), 0);
    // The font has no lowercase; the browser capitalises text before drawing, as the label "boss"
    // shown as "BOSS" further down proves.
    EXPECT_EQ(ostrel_state_browser_glyph('a'), nullptr);
}

TEST(StateBrowserCreate, Refusals)
{
    Host h;
    // This test runs without the fixture, so it points g at its own Host and clears it at the end,
    // before h goes out of scope.
    g = &h;
    const OstrelStateBrowserHint hint{OSTREL_STATE_BROWSER_GLYPH_KEY, "F1", "LOAD", OSTREL_STATE_BROWSER_LOAD};
    OstrelStateBrowserHint seven[7] = {hint, hint, hint, hint, hint, hint, hint};
    // Each case spoils one point of a configuration that is otherwise accepted, so a null result
    // can be put down to that point.
    struct Case {
        const char* what;
        void (*edit)(OstrelStateBrowserConfig&);
    } cases[] = {
        {"slot count 100", [](OstrelStateBrowserConfig& c) { c.slot_count = 100; }},
        {"slot count 0", [](OstrelStateBrowserConfig& c) { c.slot_count = 0; }},
        {"api 2", [](OstrelStateBrowserConfig& c) { c.api_version = 2; }},
        {"no slot_info", [](OstrelStateBrowserConfig& c) { c.callbacks.slot_info = nullptr; }},
        {"no request", [](OstrelStateBrowserConfig& c) { c.callbacks.request = nullptr; }},
        {"thumbs 160 x 0",
         [](OstrelStateBrowserConfig& c) {
             // The reader is supplied, which leaves the zero height as the only reason to refuse.
             c.thumb_width = 160;
             c.callbacks.read_thumbnail = read_thumb;
         }},
        {"negative thumb", [](OstrelStateBrowserConfig& c) { c.thumb_height = -1; }},
        {"thumb side 1025",
         [](OstrelStateBrowserConfig& c) {
             c.thumb_width = 1025;
             c.thumb_height = 4;
             c.callbacks.read_thumbnail = read_thumb;
         }},
        {"thumbs without reader",
         [](OstrelStateBrowserConfig& c) {
             // The reverse of the case at the end of this test: a size without a reader is
             // refused, a reader without a size is not.
             c.thumb_width = 16;
             c.thumb_height = 12;
         }},
        {"hints missing", [](OstrelStateBrowserConfig& c) { c.hint_count = 2; }},
    };
    for (const Case& k : cases) {
        OstrelStateBrowserConfig c = config(4);
        k.edit(c);
        EXPECT_EQ(ostrel_state_browser_create(&c), nullptr) << k.what;
    }
    EXPECT_EQ(ostrel_state_browser_create(nullptr), nullptr);
    OstrelStateBrowserConfig c = config(4);
    c.hints = seven;
    c.hint_count = 7;
    EXPECT_EQ(ostrel_state_browser_create(&c), nullptr);
    // The same array with a count one lower is accepted, so six hints are the limit and the array
    // itself was not the reason.
    c.hint_count = 6;
    OstrelStateBrowser* ok = ostrel_state_browser_create(&c);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->hint_count, 6);
    ostrel_state_browser_destroy(ok);
    // A reader without a size: thumbnails are off and the reader dropped.
    c = config(99);
    // The count of 99 is also the highest accepted, next to the refused 100.
    c.callbacks.read_thumbnail = read_thumb;
    ok = ostrel_state_browser_create(&c);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->thumb_w, 0);
    EXPECT_EQ(ok->callbacks.read_thumbnail, nullptr);
    EXPECT_FALSE(ostrel_state_browser_is_open(ok));
    EXPECT_EQ(ostrel_state_browser_selected_slot(ok), 0);
    // A new browser starts with both flags set, so slot data and picture are still to be produced
    // after it is created.
    EXPECT_TRUE(ok->dirty && ok->need_refresh);
    ostrel_state_browser_destroy(ok);
    g = nullptr;
}

TEST_F(StateBrowser, RangeLineAndShownRows)
{
    make(2);
    ostrel_state_browser_open(b);
    // The panel has room for three rows, but the range ends at the slot count. Numbers on screen
    // start at 1, slot indexes at 0.
    EXPECT_TRUE(shows(image(), 24, 42, "01-02 / 02", 0xFF7F8796));
    EXPECT_TRUE(shows(image(), 46, 58 + 18, "SLOT 01", 0xFFFFD24D));  // selected
    // Rows are 114 pixels apart from y = 58, with the title 18 below the row's top.
    EXPECT_TRUE(shows(image(), 46, 58 + 114 + 18, "SLOT 02", 0xFFE2E5EB));
    EXPECT_TRUE(shows(image(), 524, 58 + 82, "SELECT", 0xFFFFD24D));
    // An empty key label: the title bar names F7.
    EXPECT_TRUE(shows(image(), 432, 18, "F7 MENU", 0xFFB8BDC8));
    ostrel_state_browser_set_open_key_label(b, "F2");
    EXPECT_TRUE(shows(image(), 432, 18, "F2 MENU", 0xFFB8BDC8));
    // make is about to replace b, and TearDown destroys just the last browser.
    ostrel_state_browser_destroy(b);

    make(10);
    ostrel_state_browser_open(b);
    ASSERT_EQ(ostrel_state_browser_select_slot(b, 9), 1);
    // Selecting index 9 scrolls the window to indexes 7 to 9, shown as 08 to 10, with the selected
    // slot on the third row.
    EXPECT_TRUE(shows(image(), 24, 42, "08-10 / 10", 0xFF7F8796));
    EXPECT_TRUE(shows(image(), 46, 58 + 18, "SLOT 08", 0xFFE2E5EB));
    EXPECT_TRUE(shows(image(), 46, 58 + 228 + 18, "SLOT 10", 0xFFFFD24D));
    ostrel_state_browser_close(b);
    // Start at 1, so that the zeros checked below must have been written by the call. The image
    // helper can't be used, as it expects 640 x 480.
    int w = 1, h = 1;
    EXPECT_EQ(ostrel_state_browser_image(b, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // One entry, although the first browser was destroyed while open: destroying is not expected
    // to report a close.
    EXPECT_EQ(host.closes, std::vector<int>{OSTREL_STATE_BROWSER_CLOSED_HOST});
}

TEST_F(StateBrowser, WrapAndHeldRepeat)
{
    make(5);
    ostrel_state_browser_open(b);
    // From slot 0 back to the last, index 4 of 5. The polls here hold no button, so the step comes
    // from the press alone.
    EXPECT_EQ(ostrel_state_browser_press(b, OSTREL_STATE_BROWSER_PREV), 1);
    ostrel_state_browser_poll(b, 0, 1000);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 4);
    ostrel_state_browser_press(b, OSTREL_STATE_BROWSER_NEXT);
    ostrel_state_browser_poll(b, 0, 1010);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 0);
    // Held NEXT: once at once, then every 160 ms.
    const unsigned next = OSTREL_STATE_BROWSER_HELD_NEXT;
    ostrel_state_browser_poll(b, next, 2000);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 1);
    // 159 ms after the step at 2000, one short of the repeat.
    ostrel_state_browser_poll(b, next, 2159);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 1);
    ostrel_state_browser_poll(b, next, 2160);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 2);
    ostrel_state_browser_poll(b, 0, 2170);
    // Just 15 ms after the last step, but the poll at 2170 saw the button up, so this counts as a
    // new press and does not wait for the repeat.
    ostrel_state_browser_poll(b, next, 2175);  // released and pressed again: at once
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 3);
    // The millisecond counter wrapping around is still 160 ms apart.
    ostrel_state_browser_poll(b, 0, 0);
    // A new press steps from 3 to 4 just before the counter wraps.
    ostrel_state_browser_poll(b, next, 0xFFFFFFF0u);
    // Unsigned subtraction gives 0x90 - 0xFFFFFFF0 = 0xA0 = 160, so one repeat is due, and it goes
    // from slot 4 round to 0. Comparing the raw times would miss it.
    ostrel_state_browser_poll(b, next, 0x00000090u);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 0);
    ostrel_state_browser_close(b);
    // A closed browser takes no input and says so with 0.
    EXPECT_EQ(ostrel_state_browser_press(b, OSTREL_STATE_BROWSER_NEXT), 0);
}

TEST_F(StateBrowser, ToggleKeyMustBeReleasedFirst)
{
    make(3);
    const unsigned toggle = OSTREL_STATE_BROWSER_HELD_TOGGLE;
    ostrel_state_browser_open(b);
    // The key is down from the first poll after opening, as when the same key opened the browser.
    // Taking it as a press would close the panel at once.
    ostrel_state_browser_poll(b, toggle, 10);
    ostrel_state_browser_poll(b, toggle, 20);
    EXPECT_TRUE(ostrel_state_browser_is_open(b));
    ostrel_state_browser_poll(b, 0, 30);
    EXPECT_TRUE(ostrel_state_browser_is_open(b));
    // The poll at 30 saw the key up, so this is a fresh press and closes.
    ostrel_state_browser_poll(b, toggle, 40);
    EXPECT_FALSE(ostrel_state_browser_is_open(b));
    EXPECT_EQ(host.closes, std::vector<int>{OSTREL_STATE_BROWSER_CLOSED_BACK});
}

TEST_F(StateBrowser, RequestsAndUnavailable)
{
    make(4);
    ostrel_state_browser_open(b);
    ostrel_state_browser_select_slot(b, 2);
    host.accept = 0;
    ostrel_state_browser_poll(b, OSTREL_STATE_BROWSER_HELD_SAVE, 10);
    ostrel_state_browser_poll(b, OSTREL_STATE_BROWSER_HELD_SAVE, 20);  // held: asked once
    // A refused request leaves the browser open on the same slot, so the user can try again or
    // choose another.
    EXPECT_TRUE(ostrel_state_browser_is_open(b));
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 2);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0], std::make_pair(2, int(OSTREL_STATE_BROWSER_OP_SAVE)));
    // The reason greys nothing but the hints and does not block.
    ostrel_state_browser_set_unavailable(b, "Not during netplay");
    EXPECT_STREQ(ostrel_state_browser_unavailable(b), "Not during netplay");
    EXPECT_TRUE(shows(image(), 32, 454, "NOT DURING NETPLAY", 0xFFFFD24D));
    host.accept = 1;
    // Goes through although a reason is set: what decides is the host's answer, now 1, and that
    // closes the browser without a poll.
    EXPECT_EQ(ostrel_state_browser_press(b, OSTREL_STATE_BROWSER_LOAD), 1);
    EXPECT_FALSE(ostrel_state_browser_is_open(b));
    EXPECT_EQ(host.requests.back(), std::make_pair(2, int(OSTREL_STATE_BROWSER_OP_LOAD)));
    EXPECT_EQ(host.closes, std::vector<int>{OSTREL_STATE_BROWSER_CLOSED_REQUESTED});
    // Opening again keeps the selection.
    ostrel_state_browser_open(b);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), 2);
    // A null pointer clears the reason, which frees the line at y = 454 for the status text below.
    ostrel_state_browser_set_unavailable(b, nullptr);
    EXPECT_EQ(ostrel_state_browser_unavailable(b), nullptr);
    ostrel_state_browser_set_status(b, "Saved to slot 3");
    EXPECT_TRUE(shows(image(), 32, 454, "SAVED TO SLOT 3", 0xFFE2E5EB));
    // Cleared by hand, so that a 1 afterwards could come only from the call under test.
    b->dirty = 0;
    ostrel_state_browser_set_status(b, "Saved to slot 3");
    EXPECT_EQ(b->dirty, 0);  // unchanged text: no redraw
}

TEST_F(StateBrowser, SlotsLabelsAndThumbnails)
{
    // Built here and not by make, since thumbnails and hints must be in the configuration when the
    // browser is created.
    OstrelStateBrowserConfig c = config(3);
    c.thumb_width = 16;
    c.thumb_height = 12;
    c.callbacks.read_thumbnail = read_thumb;
    const OstrelStateBrowserHint hints[2] = {
        {OSTREL_STATE_BROWSER_GLYPH_KEY, "F5", "SAVE", OSTREL_STATE_BROWSER_SAVE},
        {OSTREL_STATE_BROWSER_GLYPH_DPAD, nullptr, "Choose", OSTREL_STATE_BROWSER_ACTION_NONE}};
    c.hints = hints;
    c.hint_count = 2;
    b = ostrel_state_browser_create(&c);
    ASSERT_NE(b, nullptr);
    // Slots 0 and 1 are occupied and slot 2 is empty. As saved_unix stays 0, the rows read "SAVED"
    // in place of a time.
    host.occupied_mask = 3;
    host.label = "boss";
    ostrel_state_browser_open(b);
    const uint32_t* p = image();
    EXPECT_TRUE(shows(p, 46, 58 + 18, "BOSS", 0xFFFFD24D));
    EXPECT_TRUE(shows(p, 306, 58 + 42, "SAVED", 0xFFFFFFFF));
    EXPECT_TRUE(shows(p, 306, 58 + 114 + 42, "SAVED", 0xFFB2B8C2));
    // Centred across the picture, which starts at x = 146 and is 136 wide: eight letters take 64
    // pixels, so 146 + 68 - 32 = 182.
    EXPECT_TRUE(shows(p, 182, 58 + 114 + 46, "NO IMAGE", 0xFF707887));  // occupied, no thumbnail
    EXPECT_TRUE(shows(p, 197, 58 + 228 + 46, "NEW", 0xFF707887));
    EXPECT_TRUE(shows(p, 306, 58 + 228 + 42, "NEW SLOT", 0xFFB2B8C2));
    // Nearest samples of the 16 x 12 thumbnail in 136 x 102, alpha forced.
    for (int y : {0, 50, 101})
        for (int x : {0, 67, 135}) {
            // Integer division picks the source pixel. For x = 67 and y = 50 it is column 1072 /
            // 136 = 7 and row 600 / 102 = 5, giving 0xFF705000.
            const uint32_t want = 0xFF000000u | uint32_t(x * 16 / 136 * 16) << 16 | uint32_t(y * 12 / 102 * 16) << 8;
            EXPECT_EQ(p[(58 + 3 + y) * 640 + 146 + x], want) << x << "," << y;
        }
    // Footer: the key glyph's outline and text, the labels beside.
    EXPECT_EQ(p[(424 + 1) * 640 + 32 + 1], 0xFFD7DCE6u);
    // The two letters are 16 pixels wide and centred on x = 32 + 10, so they start 8 to the left
    // of it.
    EXPECT_TRUE(shows(p, 32 + 10 - 8, 424 + 6, "F5", 0xFFD7DCE6));
    EXPECT_TRUE(shows(p, 32 + 24, 428, "SAVE", 0xFFE2E5EB));
    // The second hint starts 100 pixels right of the first, and its label is capitalised like
    // other text.
    EXPECT_TRUE(shows(p, 132 + 24, 428, "CHOOSE", 0xFFE2E5EB));
    EXPECT_EQ(p[(424 + 9) * 640 + 132 + 9], 0xFFD7DCE6u);  // the d-pad's centre
    // The reason greys SAVE, a hint bound to an action, but not CHOOSE, whose action is NONE.
    ostrel_state_browser_set_unavailable(b, "x");
    EXPECT_TRUE(shows(image(), 32 + 24, 428, "SAVE", 0xFF707887));
    EXPECT_TRUE(shows(image(), 132 + 24, 428, "CHOOSE", 0xFFE2E5EB));
}

TEST_F(StateBrowser, SaveTimeInLocalTime)
{
    // The time is drawn in local time, so the zone is fixed to make the text the same on any
    // machine. tzset makes the C library take up the new value, which stays for the rest of the
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    make(2);
    // Set after create and still in time, because the slots are read once the browser is open.
    host.occupied_mask = 1;
    host.saved_unix = 1700000000;  // 2023-11-14 22:13:20 UTC
    ostrel_state_browser_open(b);
    // The text stops at the minute; the 20 seconds are dropped.
    EXPECT_TRUE(shows(image(), 306, 58 + 42, "2023-11-14 22:13", 0xFFFFFFFF));
    // The browser fetches slot data again only after open or invalidate.
    host.saved_unix = 0;
    // Moving the selection redraws row 0 in the unselected colour but keeps the time already
    // fetched, though the host now answers 0.
    ostrel_state_browser_select_slot(b, 1);
    EXPECT_TRUE(shows(image(), 306, 58 + 42, "2023-11-14 22:13", 0xFFB2B8C2));
    ostrel_state_browser_invalidate(b);
    EXPECT_TRUE(shows(image(), 306, 58 + 42, "SAVED", 0xFFB2B8C2));
}

TEST_F(StateBrowser, FitsIntoTheHostFrame)
{
    make(3);
    ostrel_state_browser_open(b);
    // Calls image twice, so the range is valid only because an unchanged browser returns the same
    // buffer both times. The copy is the reference for the scaled frames.
    const std::vector<uint32_t> panel(image(), image() + 640 * 480);
    // A host frame of w x h and the 4:3 picture expected in it: fw x fh at (ox, oy). A frame 800
    // wide leaves (800 - 640) / 2 = 80 at each side, one 600 high leaves 60 above and below.
    struct Frame {
        int w, h, ox, oy, fw, fh;
    } frames[] = {{800, 480, 80, 0, 640, 480}, {640, 600, 0, 60, 640, 480}, {320, 240, 0, 0, 320, 240}};
    for (const Frame& f : frames) {
        // Counted in pixels, three more than the width; the renderer is given bytes, hence the x 4
        // in the call.
        const int pitch = f.w + 3;
        std::vector<uint32_t> out(size_t(pitch) * f.h, 0x12345678u);
        ostrel_state_browser_render_argb8888(b, out.data(), f.w, f.h, pitch * 4);
        int wrong = 0;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                const bool in = x >= f.ox && x < f.ox + f.fw && y >= f.oy && y < f.oy + f.fh;
                // Nearest sample from the copy: in the 320 x 240 frame, pixel (10, 5) comes from
                // (20, 10) of the panel. Outside the picture the bar colour is expected.
                const uint32_t want = in ? panel[size_t((y - f.oy) * 480 / f.fh) * 640 + (x - f.ox) * 640 / f.fw]
                                         : 0xFF0F1118u;
                // Counted and checked once a frame, so a shifted picture gives one message and not
                // one for each pixel.
                wrong += out[size_t(y) * pitch + x] != want;
            }
        EXPECT_EQ(wrong, 0) << f.w << "x" << f.h;
        EXPECT_EQ(out[size_t(pitch) - 1], 0x12345678u);  // the pitch's slack is left alone
    }
    std::vector<uint32_t> small(16, 7);
    // A width of 4 needs 16 bytes a line and 12 are given, so the call must leave the buffer as it
    // was.
    ostrel_state_browser_render_argb8888(b, small.data(), 4, 4, 12);  // pitch below width x 4
    EXPECT_EQ(small[0], 7u);
}

}  // namespace
