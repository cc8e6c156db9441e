// The verdict file read back by Python's json: every field in its place,
// and valid JSON whatever bytes the replay's path holds.
#include <gtest/gtest.h>

#include <string>

#include "states/replay_verdict.h"
#include "test_support.h"

namespace {

// Both arguments are pasted into a shell command: expr stands within double quotes and must hold
// none, and path within single quotes likewise. Standard error is joined to the output, so a
// Python traceback shows up in the failed comparison instead of an empty string.
std::string python_reads(const std::string& path, const std::string& expr)
{
    return psx_test::run_shell_output("python3 -c \"import json,sys; v=json.load(open(sys.argv[1], encoding='utf-8')); "
                                      "print(" + expr + ")\" '" + path + "' 2>&1");
}

// Well-formed UTF-8 comes back as its characters, while each byte of a malformed sequence becomes
// the character with that byte's number: 0xFF reads back as U+00FF, and the cut-off E2 82 as
// U+00E2 U+0082. The pair C2 85 is valid UTF-8 for a control character, yet it is also taken byte
// by byte.
TEST(ReplayVerdict, AnyPathGivesJsonThatKeepsItsUtf8)
{
    psx_test::TempDir dir;
    const std::string path = dir / "v.json";
    const struct {
        const char* replay;
        const char* as_python;  // ascii() of the decoded "replay" value
    } cases[] = {
        {"plain/run.psxrpl", "'plain/run.psxrpl'"},
        {"caf\xc3\xa9/\xe2\x82\xac.psxrpl", "'caf\\xe9/\\u20ac.psxrpl'"},
        {"bad\xff\xfe byte", "'bad\\xff\\xfe byte'"},
        {"cut \xe2\x82", "'cut \\xe2\\x82'"},
        {"overlong \xc0\xaf", "'overlong \\xc0\\xaf'"},
        {"surrogate \xed\xa0\x80", "'surrogate \\xed\\xa0\\x80'"},
        {"c1 \xc2\x85 control", "'c1 \\xc2\\x85 control'"},
        {"tab\tnl\nquote\"back\\del\x7f", "'tab\\tnl\\nquote\"back\\\\del\\x7f'"},
    };
    for (const auto& c : cases) {
        ReplayVerdict v{};
        v.result = 2;
        v.replay = c.replay;
        v.reason = "Replay finished (out of sync: 1 RAM pages, cycle +0)";
        // Each case writes to the same path, so an existing verdict is replaced, unlike an
        // existing replay.
        ASSERT_EQ(replay_verdict_write(path.c_str(), &v), 1);
        // The echo runs just when json.tool exits with 0, so "ok" means the whole file parsed.
        const std::string tool = psx_test::run_shell_output("python3 -m json.tool '" + path + "' >/dev/null && echo ok");
        EXPECT_EQ(tool, "ok\n") << c.replay;
        EXPECT_EQ(python_reads(path, "ascii(v['replay'])"), std::string(c.as_python) + "\n") << c.replay;
    }
}

TEST(ReplayVerdict, FieldsComeInTheirOrderWithNullsForTheUnknown)
{
    psx_test::TempDir dir;
    const std::string path = dir / "v.json";
    ReplayCodeMatch code{};
    // -1 stands for unknown in both fields and must come out as null, not as a number.
    code.match = -1;
    code.log_events = -1;
    ReplayVerdict v{};
    v.result = 1;
    v.frames_played = v.frames_total = 1800;
    v.digests_checked = 31;
    v.end_reached = 1;
    v.end_cycle = v.recorded_end_cycle = 1016628480;
    v.code = &code;
    v.recorded_build = v.player_build = "0123456789abcdef0123456789abcdef01234567";
    v.power_on = 1;
    v.replay = "r.psxrpl";
    v.reason = "Replay finished (in sync)";
    ASSERT_EQ(replay_verdict_write(path.c_str(), &v), 1);
    // Python dictionaries keep the order of insertion, so the list of keys is the order of the
    // fields in the file.
    EXPECT_EQ(python_reads(path, "list(v)"),
              "['schema', 'result', 'frames_played', 'frames_total', 'first_divergence_frame', 'divergence_parts', "
              "'divergence_parts_seen', 'digests_checked', 'end_cycle', 'recorded_end_cycle', 'differing_ram_pages', "
              "'recorded_build', 'player_build', 'recorded_exe_sha256', 'player_exe_sha256', 'recorded_platform', "
              "'player_platform', 'recorded_codegen', 'player_codegen', 'cross_platform', 'power_on', "
              "'recorded_code_units', 'player_code_units', 'recorded_code_digest', 'player_code_digest', "
              "'code_set_match', 'code_log_events', 'code_units_missing_at_start', 'native_unit_unavailable', "
              "'replay', 'reason']\n");
    EXPECT_EQ(python_reads(path, "v['result'], v['first_divergence_frame'], v['divergence_parts_seen'], "
                                 "v['code_set_match'], v['code_log_events'], v['recorded_code_units'], v['power_on']"),
              "in_sync None none None None None True\n");
    // Parsing hides spacing and line ends, so the first and last lines are compared as raw text.
    const std::vector<uint8_t> bytes = psx_test::read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::string head = "{\n  \"schema\": \"tarnwheel-replay-verdict/1\",\n  \"result\": \"in_sync\",\n";
    const std::string tail = ",\n  \"reason\": \"Replay finished (in sync)\"\n}\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Without this the unsigned subtraction below could wrap around for a short file, and substr
    // would throw.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // Before the total: no end fields; a first divergence names its parts.
    v.end_reached = 0;
    // A result outside the named ones is written as "incomplete".
    v.result = 99;
    v.has_divergence = 1;
    v.first_divergence_frame = 120;
    // Bits 1, 2, 4 and 8 are core, av, aux and ext, so 1 | 8 reads "core+ext" and 15 names all
    // four.
    v.divergence_parts = 1 | 8;
    v.divergence_parts_seen = 15;
    ASSERT_EQ(replay_verdict_write(path.c_str(), &v), 1);
    // The end cycles are still set in v, but with end_reached at 0 the end_cycle key is left out
    // altogether and not written as null.
    EXPECT_EQ(python_reads(path, "v['result'], v['first_divergence_frame'], v['divergence_parts'], "
                                 "v['divergence_parts_seen'], 'end_cycle' in v"),
              "incomplete 120 core+ext core+av+aux+ext False\n");
}

}  // namespace
