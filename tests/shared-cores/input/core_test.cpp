// The player half of the shared input core: reconnection by identity with
// ambiguous twins, assignment taking a device from another player, the
// persist veto, binding codes, capture after rest, and the axis bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel_input.h"

namespace {

// Builds one roster entry with every button and axis at zero. snprintf with sizeof cuts a long
// text to its field and still terminates it, so this helper can't produce the unterminated entry
// that the roster test needs.
oi_device pad(uint32_t id, const char* name, const char* guid, const char* key = "")
{
    oi_device d{};
    d.id = id;
    std::snprintf(d.name, sizeof d.name, "%s", name);
    std::snprintf(d.guid, sizeof d.guid, "%s", guid);
    std::snprintf(d.physical_key, sizeof d.physical_key, "%s", key);
    return d;
}

// Describes a saved player by identity alone: there is no device id, so oi_restore followed by a
// roster update has to find the device. All bindings stay 0, and a test must configure one before
// sampling returns anything.
oi_player gamepad_player(const char* guid, const char* key = "")
{
    oi_player p{};
    p.sources = OI_SOURCE_GAMEPAD;
    p.deadzone_pct = 25;
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    std::snprintf(p.physical_key, sizeof p.physical_key, "%s", key);
    return p;
}

// Owns one context per test, so a fatal ASSERT that leaves the test early still destroys it.
struct Ctx {
    oi_context* c;
    explicit Ctx(uint32_t players = 2, oi_persist_fn fn = nullptr, void* user = nullptr)
        : c(oi_create(players, 24, fn, user))
    {
    }
    ~Ctx() { oi_destroy(c); }
    // Passes no key state. Tests that need keys call oi_update themselves.
    void update(const std::vector<oi_device>& d) { oi_update(c, d.data(), (uint32_t)d.size(), nullptr, 0); }
};

TEST(InputCore, CreateRefusesSizesItCannotHoldAndEveryCallTakesNoContext)
{
    EXPECT_EQ(oi_create(0, 24, nullptr, nullptr), nullptr);
    EXPECT_EQ(oi_create(9, 24, nullptr, nullptr), nullptr);
    EXPECT_EQ(oi_create(2, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(oi_create(2, 25, nullptr, nullptr), nullptr);
    // Without a context each call gives its neutral answer: no controls, the label "None", or 0
    // for failure.
    EXPECT_EQ(oi_sample(nullptr, 0), 0u);
    EXPECT_STREQ(oi_player_label(nullptr, 0), "None");
    EXPECT_EQ(oi_assign(nullptr, 0, 1, 0), 0);
    Ctx ctx;
    oi_player p{};
    ASSERT_EQ(oi_get_player(ctx.c, 1, &p), 1);
    EXPECT_EQ(p.deadzone_pct, 25u) << "a new player's dead zone";
    // Two players have the indexes 0 and 1, so index 2 is already out of range.
    EXPECT_EQ(oi_get_player(ctx.c, 2, &p), 0);
}

TEST(InputCore, IdenticalTwinsWaitForAnAssignmentThenTheOtherPlayerTakesTheRest)
{
    Ctx ctx;
    const oi_player twin = gamepad_player("03000000aaaa");
    const oi_player both[2] = {twin, twin};
    ASSERT_EQ(oi_restore(ctx.c, both, 2), 1);
    // Neither player has a physical key and both devices carry the same GUID, so the GUID alone
    // finds two candidates for each player.
    ctx.update({pad(7, "Pad", "03000000aaaa"), pad(9, "Pad", "03000000aaaa")});
    EXPECT_EQ(oi_connected(ctx.c, 0), 0) << "two matches: neither connects";
    EXPECT_EQ(oi_connected(ctx.c, 1), 0);
    // Naming id 9 breaks the tie for player 0 only. Player 1 gets device 7 at the next update,
    // once 9 no longer counts as a candidate.
    ASSERT_EQ(oi_assign(ctx.c, 0, OI_SOURCE_GAMEPAD, 9), 1);
    EXPECT_EQ(oi_connected(ctx.c, 0), 1);
    ctx.update({pad(7, "Pad", "03000000aaaa"), pad(9, "Pad", "03000000aaaa")});
    EXPECT_EQ(oi_connected(ctx.c, 1), 1) << "one unclaimed match left";
    // Which device each has shows in what it samples.
    oi_player p0{}, p1{};
    oi_get_player(ctx.c, 0, &p0);
    // Code 1 is the first button, bit 0 of the device's buttons. Both players bind it to control
    // 0, so whichever one samples 1 must hold the device that is pressed.
    p0.pad_binding[0] = 1;
    ASSERT_EQ(oi_configure(ctx.c, 0, &p0), 1);
    oi_get_player(ctx.c, 1, &p1);
    p1.pad_binding[0] = 1;
    ASSERT_EQ(oi_configure(ctx.c, 1, &p1), 1);
    oi_device d7 = pad(7, "Pad", "03000000aaaa"), d9 = pad(9, "Pad", "03000000aaaa");
    d7.buttons = 1;
    const oi_device roster[2] = {d7, d9};
    oi_update(ctx.c, roster, 2, nullptr, 0);
    EXPECT_EQ(oi_sample(ctx.c, 0), 0u) << "player 0 holds device 9";
    EXPECT_EQ(oi_sample(ctx.c, 1), 1u) << "player 1 holds device 7";
    char label[32];
    // Twins are numbered in the label, and 9 is the second in the roster. The unknown id 8 fails
    // but still overwrites the buffer with an empty text.
    ASSERT_EQ(oi_device_label(ctx.c, 9, label, sizeof label), 1);
    EXPECT_STREQ(label, "Pad (2)");
    EXPECT_EQ(oi_device_label(ctx.c, 8, label, sizeof label), 0);
    EXPECT_STREQ(label, "");
}

TEST(InputCore, APhysicalKeyBindsOnlyThatDeviceWhateverItsGuid)
{
    Ctx ctx;
    // The GUID points at device 1 and the key at device 2, so the name "B" shows that the key
    // decided.
    const oi_player keyed[2] = {gamepad_player("guid-a", "usb-1-2"), oi_player{}};
    ASSERT_EQ(oi_restore(ctx.c, keyed, 2), 1);
    ctx.update({pad(1, "A", "guid-a", "usb-1-3"), pad(2, "B", "guid-b", "usb-1-2")});
    ASSERT_EQ(oi_connected(ctx.c, 0), 1);
    EXPECT_STREQ(oi_player_label(ctx.c, 0), "B") << "the device's name is copied in";
    // Only the device with the matching GUID is left. A player with a key doesn't fall back to it.
    ctx.update({pad(1, "A", "guid-a", "usb-1-3")});
    EXPECT_EQ(oi_connected(ctx.c, 0), 0);
    EXPECT_STREQ(oi_player_label(ctx.c, 0), "B") << "the stored name stays";
}

TEST(InputCore, AssigningAnotherPlayersDeviceTakesItAndItsIdentity)
{
    Ctx ctx;
    ctx.update({pad(5, "Wheel", "guid-w", "usb-5")});
    ASSERT_EQ(oi_assign(ctx.c, 1, OI_SOURCE_GAMEPAD | OI_SOURCE_KEYBOARD, 5), 1);
    ASSERT_EQ(oi_connected(ctx.c, 1), 1);
    // Player 1 loses the gamepad bit along with the GUID, key and name, so no identity remains for
    // a later update to match. The keyboard bit is untouched.
    ASSERT_EQ(oi_assign(ctx.c, 0, OI_SOURCE_GAMEPAD, 5), 1);
    oi_player p1{};
    oi_get_player(ctx.c, 1, &p1);
    EXPECT_EQ(p1.sources, (uint32_t)OI_SOURCE_KEYBOARD);
    EXPECT_STREQ(p1.guid, "");
    EXPECT_STREQ(p1.physical_key, "");
    EXPECT_STREQ(p1.name, "");
    EXPECT_STREQ(oi_player_label(ctx.c, 1), "Keyboard");
    EXPECT_STREQ(oi_player_label(ctx.c, 0), "Wheel");
    EXPECT_EQ(oi_assign(ctx.c, 0, OI_SOURCE_GAMEPAD, 6), 0) << "not in the roster";
    // Device 5 is present here, so it is the source value 4 that gets refused.
    EXPECT_EQ(oi_assign(ctx.c, 0, 4, 5), 0);
}

// The callback's user data: answer 0 refuses a change and 1 accepts it. It starts at 0, so the
// test has to set 1 before its first assignment.
struct Veto {
    int answer = 0;
    int calls = 0;
};
int veto(void* user, const oi_player*, uint32_t count)
{
    auto* v = static_cast<Veto*>(user);
    ++v->calls;
    // The callback receives the whole player array, so the count is the context's 2 even when one
    // player changes.
    EXPECT_EQ(count, 2u);
    return v->answer;
}

TEST(InputCore, AVetoedChangeLeavesSelectionsAndConnectionsAsTheyWere)
{
    Veto v;
    Ctx ctx(2, veto, &v);
    ctx.update({pad(3, "Pad", "guid-p")});
    v.answer = 1;
    ASSERT_EQ(oi_assign(ctx.c, 0, OI_SOURCE_GAMEPAD, 3), 1);
    ASSERT_EQ(oi_capture_begin(ctx.c, 0), 1);
    oi_player before{};
    oi_get_player(ctx.c, 0, &before);
    v.answer = 0;
    EXPECT_EQ(oi_assign(ctx.c, 0, OI_SOURCE_KEYBOARD, 0), 0);
    oi_player changed = before;
    changed.deadzone_pct = 50;
    EXPECT_EQ(oi_configure(ctx.c, 0, &changed), 0);
    oi_player after{};
    oi_get_player(ctx.c, 0, &after);
    // Comparing the whole record covers the bindings and identity texts as well as the two fields
    // the refused calls tried to change.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(oi_connected(ctx.c, 0), 1);
    // The capture armed before the vetoes still runs.
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u);
    // The poll above saw the pad at rest and began listening. Bit 4 then yields code 5, because
    // button codes count from 1.
    oi_device pressed = pad(3, "Pad", "guid-p");
    pressed.buttons = 1u << 4;
    oi_update(ctx.c, &pressed, 1, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 5u);
    const int calls = v.calls;
    const oi_player both[2] = {before, oi_player{}};
    EXPECT_EQ(oi_restore(ctx.c, both, 2), 1);
    EXPECT_EQ(v.calls, calls) << "a restore is not offered to the callback";
}

TEST(InputCore, InvalidCodesMakeARecordInvalidAndChordsNeedEveryButton)
{
    Ctx ctx;
    // These values sit at the edges of the gaps between the code ranges: buttons are 1 to 32, axis
    // directions 100 to 111, and chords start at 1000.
    for (uint32_t code : {33u, 99u, 112u, 999u}) {
        oi_player p = gamepad_player("g");
        p.pad_binding[3] = code;
        EXPECT_EQ(oi_configure(ctx.c, 0, &p), 0) << code;
    }
    oi_player p = gamepad_player("g");
    // A chord is 1000 plus a button mask, so 1003 means buttons 1 and 2 together. 1000 has an
    // empty mask: a record may store it, but it is never held. Key codes end at 511.
    p.pad_binding[0] = 1000;
    p.pad_binding[1] = 1003;
    p.key_binding[2] = 511;
    EXPECT_EQ(oi_configure(ctx.c, 0, &p), 1);
    p.key_binding[2] = 512;
    EXPECT_EQ(oi_configure(ctx.c, 0, &p), 0);
    oi_device d = pad(1, "", "g");
    // Axis a uses code 100 + 2a for negative and 101 + 2a for positive, so 106 and 107 are the two
    // directions of axis 3. A chord tolerates extra buttons: 1003 is held with mask 7 but not with
    // mask 1. The value must be past the threshold, so 8191 fails and 8192 passes.
    struct {
        uint32_t code, buttons;
        int16_t axis3;
        int held;
    } const cases[] = {
        {0, ~0u, 0, 0},         {1000, ~0u, 0, 0},     {1003, 1, 0, 0},      {1003, 3, 0, 1},
        {1003, 7, 0, 1},        {32, 1u << 31, 0, 1},  {33, ~0u, 0, 0},      {107, 0, 8192, 1},
        {107, 0, 8191, 0},      {106, 0, -8192, 1},    {106, 0, 8192, 0},    {112, 0, 32767, 0},
    };
    for (const auto& c : cases) {
        d.buttons = c.buttons;
        d.axes[3] = c.axis3;
        EXPECT_EQ(oi_binding_held(&d, c.code, 8191), c.held) << c.code << " " << c.buttons << " " << c.axis3;
    }
    EXPECT_EQ(oi_binding_held(nullptr, 1, 0), 0);
}

TEST(InputCore, SamplingJoinsKeysAndPadAndStopsWhileBlocked)
{
    Ctx ctx;
    ctx.update({pad(2, "Pad", "g")});
    ASSERT_EQ(oi_assign(ctx.c, 0, 3, 2), 1);
    oi_player p{};
    oi_get_player(ctx.c, 0, &p);
    // Key 40 drives control 0 and the axis drives control 1, so the joined sample is 1 | 2 = 3.
    p.key_binding[0] = 40;
    p.pad_binding[1] = 101;  // axis 0 positive
    ASSERT_EQ(oi_configure(ctx.c, 0, &p), 1);
    uint8_t keys[512] = {};
    keys[40] = 1;
    oi_device d = pad(2, "Pad", "g");
    d.axes[0] = 20000;
    oi_update(ctx.c, &d, 1, keys, sizeof keys);
    EXPECT_EQ(oi_sample(ctx.c, 0), 3u);
    oi_gameplay_blocked(ctx.c, 1);
    EXPECT_EQ(oi_sample(ctx.c, 0), 0u);
    oi_gameplay_blocked(ctx.c, 0);
    oi_update(ctx.c, &d, 1, keys, 10);  // a short state leaves the rest released
    EXPECT_EQ(oi_sample(ctx.c, 0), 2u);
}

TEST(InputCore, CaptureWaitsForRestThenTakesTheNextControl)
{
    Ctx ctx;
    oi_device d = pad(4, "Pad", "g");
    // The button is down before the capture begins, as when a press in a menu starts it. Taking it
    // at once would bind the wrong control.
    d.buttons = 1u << 2;
    oi_update(ctx.c, &d, 1, nullptr, 0);
    ASSERT_EQ(oi_assign(ctx.c, 0, OI_SOURCE_GAMEPAD, 4), 1);
    ASSERT_EQ(oi_capture_begin(ctx.c, 0), 1);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u) << "the button that opened the capture";
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u);
    d.buttons = 0;
    d.axes[1] = -8000;  // not strictly inside +-8000
    oi_update(ctx.c, &d, 1, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u);
    d.axes[1] = -7999;
    oi_update(ctx.c, &d, 1, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u) << "at rest: now listening";
    d.axes[1] = -20000;
    oi_update(ctx.c, &d, 1, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u) << "-20000 is not past -20000";
    // Two axes are past the limit in one update. Axis 1 negative is 100 + 2 = 102, and it wins
    // over axis 4, whose code would be 109.
    d.axes[1] = -20001;
    d.axes[4] = 30000;
    oi_update(ctx.c, &d, 1, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 102u) << "the first axis in index order";
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u) << "back to idle";
    ASSERT_EQ(oi_capture_begin(ctx.c, 0), 1);
    oi_update(ctx.c, nullptr, 0, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u) << "a player whose device left is cancelled";
    oi_update(ctx.c, &d, 1, nullptr, 0);
    EXPECT_EQ(oi_capture_poll(ctx.c, 0), 0u);
}

TEST(InputCore, RosterDropsUnterminatedTextsAndDuplicateIds)
{
    Ctx ctx;
    oi_device bad = pad(1, "", "g");
    // Fills the field to its last byte, leaving no terminator. Such an entry is dropped whole, not
    // shortened.
    std::memset(bad.guid, 'x', sizeof bad.guid);
    // The empty name read back below shows that the first of two equal ids is kept.
    const oi_device given[3] = {bad, pad(2, "", "g"), pad(2, "dup", "g")};
    oi_update(ctx.c, given, 3, nullptr, 0);
    oi_device out[8];
    ASSERT_EQ(oi_devices(ctx.c, out, 8), 1u);
    EXPECT_EQ(out[0].id, 2u);
    EXPECT_STREQ(out[0].name, "");
    // Four bytes hold three characters and the terminator. The device has no name, so the text
    // comes from a fallback label.
    char label[4];
    ASSERT_EQ(oi_device_label(ctx.c, 2, label, sizeof label), 1);
    EXPECT_STREQ(label, "Gam") << "cut to its capacity, terminated";
}

TEST(InputCore, AxisBytesAndHalfAxes)
{
    // Rescaling starts from 0 at the dead zone's edge, so 8192 doesn't jump. With the edge at
    // 8191, 16479 gives 8288 * 127 / 24576 = 42.8, cut to 42 above the centre 128. The clipped
    // profile divides by 256 and rounds towards zero: -255 stays at 128 and -256 gives 127.
    struct {
        int32_t v;
        uint32_t dz;
        oi_axis_u8_profile prof;
        uint8_t want;
    } const cases[] = {
        {8191, 25, OI_AXIS_U8_RESCALED_127, 128},   {-8191, 25, OI_AXIS_U8_RESCALED_127, 128},
        {8192, 25, OI_AXIS_U8_RESCALED_127, 128},   {32767, 25, OI_AXIS_U8_RESCALED_127, 255},
        {-32768, 25, OI_AXIS_U8_RESCALED_127, 0},   {16479, 25, OI_AXIS_U8_RESCALED_127, 128 + 42},
        {-32768, 0, OI_AXIS_U8_CLIPPED_256, 0},     {-255, 0, OI_AXIS_U8_CLIPPED_256, 128},
        {255, 0, OI_AXIS_U8_CLIPPED_256, 128},      {32767, 0, OI_AXIS_U8_CLIPPED_256, 255},
        {-256, 0, OI_AXIS_U8_CLIPPED_256, 127},     {32767, 100, OI_AXIS_U8_RESCALED_127, 128},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oi_axis_u8(c.v, c.dz, c.prof), c.want) << c.v << " dz " << c.dz << " profile " << c.prof;
    EXPECT_EQ(oi_axis_half(1234, 0), 1234);
    // Ten percent of 32768, rounded down, is 3276, so 3277 is the first value to count: 1 * 32768
    // / 29492 is cut to 1. At 90 % the edge is 29491, which still reads 0.
    EXPECT_EQ(oi_axis_half(3276, 10), 0);
    EXPECT_EQ(oi_axis_half(3277, 10), 1);
    EXPECT_EQ(oi_axis_half(32768, 95), 32768) << "the dead zone stops at 90 %";
    EXPECT_EQ(oi_axis_half(29491, 95), 0);
}

}  // namespace
