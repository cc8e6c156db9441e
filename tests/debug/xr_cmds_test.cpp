// The headset bridge commands through a real owner mailbox, with no
// OpenXR runtime: zero statistics with the stage "off", then
// "not_compiled" after a switch-off, the switch-on refused, the eye views
// in four lines that together are one object, and the input and hand
// records showing what was injected. Replies are parsed by Python's json.
// The stage moves on for the process, so the tests that start from "off"
// run in a process of their own.
#include <gtest/gtest.h>

#include <string>

#include "debug_request.h"
#include "machine/psx_clock.h"
#include "own_process.h"
#include "presentation/vr_bridge.h"

namespace {

using debug_test::expect_json;
using debug_test::expect_py;
using debug_test::has;
using debug_test::run;

// Spliced as a Python list literal after "assert list(r) == ", so a stats reply must hold exactly
// these keys in this order: a field added, dropped or moved fails. Replies to openxr_control are
// held to the same list.
const char* const kStatsKeys =
    "['id','ok','compiled','enabled','initialized','running','state','tracking','frame_open','result','stage',"
    "'runtime','last_failure','last_failure_result','view_flags','waits','submitted','empty','failures',"
    "'session_generation','submitted_session_generation','predicted_time','ipd_m','origin_up_dot',"
    "'origin_inversion_streak','origin_ambiguous','units_per_meter','gl_version','min_gl_version','max_gl_version',"
    "'swapchain_format','submitted_layer','quad_submitted','submitted_source','native_submitted',"
    "'submitted_native_frame','quad_distance_m','quad_width_m','quad_height_m','losses','submitted_surfaces',"
    "'surface_uploads','surface_failures']";

TEST(XrCommands, StatsAndTheSwitch)
{
    // Has to come before the first command. GTEST_SKIP returns from the test here, so nothing
    // below runs in a process where an earlier test may already have moved the stage.
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the stage is \"off\" only before the first switch";
    std::string r = run(R"({"cmd":"openxr_stats","id":1})");
    // Past the key order, each field but the five named must equal 0. Python counts false as equal
    // to 0, so a flag written either way passes.
    expect_py(r, std::string("assert list(r) == ") + kStatsKeys + ", list(r)\n"
                 "assert r['stage'] == 'off' and r['runtime'] == '' and r['last_failure'] == ''\n"
                 "assert all(r[k] == 0 for k in r if k not in ('id', 'ok', 'stage', 'runtime', 'last_failure')), r");
    // The order matters, as each request sees the state the one before it left: id 2 is refused
    // yet moves the stage, which id 3 then reads as "not_compiled". Ids 5 and 6 leave enable out
    // or give -1, and are still answered with the statistics.
    struct Case {
        const char* request;
        const char* want;  // a whole reply, or a part of it
        bool whole;
    } cases[] = {
        {R"({"cmd":"openxr_control","id":2,"enable":1})",
         "{\"id\":2,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n", true},
        {R"({"cmd":"openxr_stats","id":3})", "\"stage\":\"not_compiled\"", false},  // the attempt shut it down
        {R"({"cmd":"openxr_control","id":4,"enable":0})", "{\"id\":4,\"ok\":true,\"compiled\":0,", false},
        {R"({"cmd":"openxr_control","id":5})", "\"stage\":\"not_compiled\"", false},
        {R"({"cmd":"openxr_control","id":6,"enable":-1,"recenter":0})", "\"frame_open\":0,", false},
    };
    for (const Case& k : cases) {
        r = run(k.request);
        expect_json(r);
        // r is a std::string, so this compares the text, the closing newline included, and not
        // pointers.
        if (k.whole)
            EXPECT_EQ(r, k.want) << k.request;
        else
            EXPECT_TRUE(has(r, k.want)) << k.request << " -> " << r;
    }
    // Sent without an id, yet the reply must still carry the 'id' key, since the list compared
    // against starts with it.
    r = run(R"({"cmd":"openxr_control","enable":0})");
    expect_py(r, std::string("assert list(r) == ") + kStatsKeys);
}

// Here the first control request is enable 0, so the move from "off" to "not_compiled" comes from
// the switch-off itself and not from a refused switch-on.
TEST(XrCommands, SwitchingOffFirstShutsTheBridgeDown)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the stage is \"off\" only before the first switch";
    EXPECT_TRUE(has(run(R"({"cmd":"openxr_stats"})"), "\"stage\":\"off\","));
    const std::string r = run(R"({"cmd":"openxr_control","id":3,"enable":0})");
    EXPECT_TRUE(has(r, "{\"id\":3,\"ok\":true,\"compiled\":0,")) << r;
    EXPECT_TRUE(has(r, "\"stage\":\"not_compiled\",")) << r;
}

TEST(XrCommands, NoSwitchDuringARenderPass)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the stage is \"off\" only before the first switch";
    // While this is set even enable 0 is refused, with the same error text as a switch-on. The
    // checks up to the reset are EXPECTs, so a failed one still lets the flag go back to 0.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(run(R"({"cmd":"openxr_control","id":4,"enable":0})"),
              "{\"id\":4,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"openxr_stats"})"), "\"stage\":\"off\",")) << "the bridge was left alone";
    g_psx_render_pass_active = 0;
    // The same kind of request goes through once the flag is down, which shows that the flag alone
    // caused the refusal.
    EXPECT_TRUE(has(run(R"({"cmd":"openxr_control","enable":0})"), "\"stage\":\"not_compiled\","));
}

TEST(XrCommands, ViewsArriveAsFourLines)
{
    const std::string r = run(R"({"cmd":"openxr_views","id":7})");
    int lines = 0;
    for (char c : r)
        lines += c == '\n';
    EXPECT_EQ(lines, 4) << r;
    EXPECT_EQ(r.back(), '\n');
    // Newlines between JSON tokens are plain whitespace, so the four lines parse as one object.
    expect_py(r, "assert r['id'] == 7 and r['ok'] is True and r['submitted_pair_id'] == 0\n"
                 "assert [e['eye'] for e in r['eyes']] == [0, 1]\n"
                 "for e in r['eyes']:\n"
                 "    assert len(e['position_m']) == 3 and len(e['orientation_xyzw']) == 4\n"
                 "    assert len(e['fov_lrud']) == 4 and len(e['rotation_q12']) == 9\n"
                 "    assert len(e['translation']) == 3 and len(e['projection_q16']) == 4");
    // The header, one line per eye, and the close.
    const size_t l1 = r.find('\n'), l2 = r.find('\n', l1 + 1), l3 = r.find('\n', l2 + 1);
    // The last 8 characters of the header line, exactly the length of "eyes":[ with its quotes, so
    // the array opens at the line's end.
    EXPECT_EQ(r.substr(0, l1).substr(l1 - 8), "\"eyes\":[") << r;
    EXPECT_EQ(r.substr(l1 + 1, 9), "{\"eye\":0,") << r;
    // The comma between the two eyes leads the second line, hence 10 characters here against 9 for
    // eye 0.
    EXPECT_EQ(r.substr(l2 + 1, 10), ",{\"eye\":1,") << r;
    EXPECT_EQ(r.substr(l3 + 1), "]}\n") << r;
}

TEST(XrCommands, HandsLiveThenInjected)
{
    std::string r = run(R"({"cmd":"openxr_hands","id":8})");
    // 4294967295 is the largest unsigned 32-bit value, the age shown while there is no hand
    // record. Synthetic must still be 0, so no hands may be injected in this process before this
    // point.
    expect_py(r, "assert r['age_ms'] == 4294967295 and r['synthetic'] == 0, r\n"
                 "assert len(r['pose']) == 2 and all(len(h) == 2 for h in r['pose'])\n"
                 "assert all(p['active'] == 0 and p['position_m'] == [0, 0, 0] for h in r['pose'] for p in h)");
    // The key with its quotes and colon takes 11 of the 20 characters, leaving 9 for the number
    // and whatever follows. Only a difference is looked for, so the text is compared without
    // parsing it.
    const std::string seq_before = r.substr(r.find("\"sequence\":"), 20);
    r = run(R"({"cmd":"openxr_control","recenter":1})");
    EXPECT_TRUE(has(r, "\"compiled\":0,")) << r;
    r = run(R"({"cmd":"openxr_hands"})");
    EXPECT_NE(r.substr(r.find("\"sequence\":"), 20), seq_before) << "recentre clears the live record: " << r;
    EXPECT_TRUE(has(r, "\"age_ms\":4294967295,")) << r;

    TarnModOpenXRHands h{};
    h.struct_size = 240;
    h.focused = 1;
    h.origin_valid = 1;
    h.age_ms = 12;
    h.origin_orientation_xyzw[3] = 1.0;
    // Only one of the four poses is filled, so the check below that pose[0][0] stays inactive
    // would catch swapped indices. The fractions are exact in binary, so they can be compared with
    // == after the trip through JSON.
    h.pose[1][0] = TarnModTrackedPose{1, 15, {0.25f, -0.5f, 1.125f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    ASSERT_EQ(psx_openxr_hands_override(&h), 1);
    r = run(R"({"cmd":"openxr_hands"})");
    expect_py(r, "p = r['pose'][1][0]\n"
                 "assert r['focused'] == 1 and r['origin_valid'] == 1 and r['age_ms'] == 12, r\n"
                 "assert p['active'] == 1 and p['flags'] == 15, p\n"
                 "assert p['position_m'] == [0.25, -0.5, 1.125] and p['orientation_xyzw'] == [0, 0, 0, 1], p\n"
                 "assert r['pose'][0][0]['active'] == 0 and r['origin_orientation_xyzw'] == [0, 0, 0, 1]");
}

TEST(XrCommands, InputShowsTheInjectedRecord)
{
    std::string r = run(R"({"cmd":"openxr_input","id":9})");
    expect_py(r, "assert r['synthetic'] == 0 and r['active'] == [0, 0] and r['stick'] == [[0, 0], [0, 0]], r\n"
                 "assert r['p1_source'] == 0");
    // The two sides get different values (stick and buttons on 1, trigger on 0), so swapped sides
    // would show in the reply.
    TarnModOpenXRInput in{};
    in.struct_size = 96;
    in.focused = 1;
    in.active[0] = in.active[1] = 1;
    in.stick[1][0] = 0.5f;
    in.stick[1][1] = -0.25f;
    in.trigger[0] = 0.75f;
    in.trigger_active[0] = 1;
    in.buttons[1] = 3;
    in.buttons_active[1] = 3;
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    TarnModOpenXRInput polled{};
    polled.struct_size = 96;
    ASSERT_EQ(psx_openxr_input(&polled), 1);  // a poll takes the injected record
    r = run(R"({"cmd":"openxr_input"})");
    expect_py(r, "assert r['focused'] == 1 and r['active'] == [1, 1], r\n"
                 "assert r['stick'] == [[0, 0], [0.5, -0.25]] and r['trigger'] == [0.75, 0], r\n"
                 "assert r['trigger_active'] == [1, 0] and r['buttons'] == [0, 3] and r['buttons_active'] == [0, 3], r\n"
                 "assert list(r)[-1] == 'p1_source'");
}

}  // namespace
