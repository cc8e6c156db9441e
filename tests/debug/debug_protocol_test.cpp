#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "debug/debug_server_commands.h"
#include "debug/debug_server_frames.h"
#include "debug/debug_server_input.h"
#include "debug/debug_server_protocol.h"
#include "ostrel_diagnostics/od_mailbox.h"

namespace {

// One request through a real mailbox: the caller on a thread of its own,
// this thread as the owner.
std::string run(const std::string& line)
{
    od_owner_mailbox* m = od_owner_mailbox_create_psx();
    std::string out;
    int status = -1;
    std::thread caller([&] {
        od_mailbox_result* r = od_owner_mailbox_call(m, line.c_str(), 5000);
        status = od_mailbox_result_status(r);
        out = od_mailbox_result_data(r);
        od_mailbox_result_destroy(r);
    });
    while (!od_owner_mailbox_poll(m, execute_owner_request, nullptr))
        std::this_thread::yield();
    caller.join();
    od_owner_mailbox_destroy(m);
    EXPECT_EQ(status, 0);
    return out;
}

TEST(DebugProtocol, IntReaderTable)
{
    struct Case {
        const char* json;
        int want;
    } cases[] = {
        {R"({"id":"0x10"})", 16}, {R"({"id":0x10})", 16}, {R"({"id":abc})", -1}, {R"({"x":1})", -1},
        {R"({"id":-3})", -3},     {R"({"id":true})", -1}, {R"({"id":null})", -1}, {R"({"id":+5})", -1},
        {R"({"id":010})", 8},     {R"({"id" : 7})", 7},   {R"({"id":99999999999})", 2147483647},
        // A key only where a key stands: not inside another value.
        {R"({"note":"\"id\":5","id":2})", 2}, {R"({"note":"id","x":3})", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_get_int(c.json, "id", -1), c.want) << c.json;
}

TEST(DebugProtocol, StrReaderAndAddresses)
{
    char out[32];
    EXPECT_STREQ(json_get_str(R"({"addr":2147549184})", "addr", out, sizeof out), "0x80010000");
    EXPECT_EQ(hex_to_u32(out), 0x80010000u);
    EXPECT_STREQ(json_get_str(R"({"addr":"80010000"})", "addr", out, sizeof out), "80010000");
    EXPECT_EQ(hex_to_u32(out), 0x80010000u);
    EXPECT_STREQ(json_get_str(R"({"s":"a\"b"})", "s", out, sizeof out), "a\\");
    EXPECT_STREQ(json_get_str(R"({"s":null})", "s", out, sizeof out), "null");
    EXPECT_EQ(json_get_str(R"({"t":1})", "s", out, sizeof out), nullptr);
    EXPECT_EQ(hex_to_u32("1FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(hex_to_u32(""), 0u);
}

TEST(DebugProtocol, EscaperFitsWholeEscapesOnly)
{
    char buf[4];
    json_escape_string(buf, sizeof buf, "ab\"");
    EXPECT_STREQ(buf, "ab");
    json_escape_string(buf, sizeof buf, "a\"b");
    EXPECT_STREQ(buf, "a\\\"");
    char big[64];
    json_escape_string(big, sizeof big, "q\"\\\x01\xc3\xa9");
    EXPECT_STREQ(big, "q\\\"\\\\\\u0001\xc3\xa9");
    json_escape_string(big, sizeof big, nullptr);
    EXPECT_STREQ(big, "");
    // Bytes that are not UTF-8 (a path's Latin-1 name, a cut sequence)
    // become code points; a sequence that does not fit is left out whole.
    json_escape_string(big, sizeof big, "shots/caf\xe9 \"1\".png");
    EXPECT_STREQ(big, "shots/caf\\u00E9 \\\"1\\\".png");
    json_escape_string(big, sizeof big, "a\xc3");
    EXPECT_STREQ(big, "a\\u00C3");
    json_escape_string(buf, sizeof buf, "ab\xc3\xa9");
    EXPECT_STREQ(buf, "ab");
}

TEST(DebugProtocol, TraceRangeLists)
{
    PSXDebugTraceRange r[2];
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x80010000 , 0x80020000 ; 0x1000 , 0x2000 ", r, 2), 2);
    EXPECT_EQ(r[0].lo, 0x00010000u);
    EXPECT_EQ(r[0].hi, 0x00020000u);
    EXPECT_EQ(r[1].lo, 0x1000u);
    EXPECT_EQ(r[1].hi, 0x2000u);
    struct Case {
        const char* spec;
        int want;
    } cases[] = {{"", 0},           {"  ", 0},         {"0x1000,0x1000", -1}, {"1,2;", -1}, {"1,2;3,4;5,6", -2},
                 {"-1,2", -1},      {"1 2", -1},       {"1,0x100000000", -1}, {"010,011", 1}, {"1,2x", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.spec, r, 2), c.want) << c.spec;
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 2), -1);
}

TEST(DebugProtocol, ClientPaths)
{
    for (const char* ok : {"a.json", "dir/a.json", "/tmp/x..y", "..a"})
        EXPECT_TRUE(debug_server_client_path_ok(ok)) << ok;
    for (const char* bad : {"", "../a", "a/../b", "a/..", "..", "a\nb"})
        EXPECT_FALSE(debug_server_client_path_ok(bad)) << bad;
}

TEST(DebugCommands, TableHoldsEveryNameOnce)
{
    EXPECT_EQ(debug_server_command_count(), 389);
    std::set<std::string> names;
    for (int i = 0; i < debug_server_command_count(); ++i)
        names.insert(debug_server_command_name(i));
    EXPECT_EQ(names.size(), 389u);
    EXPECT_STREQ(debug_server_command_name(10), "ping");
    EXPECT_STREQ(debug_server_command_name(330), "quit");
    EXPECT_EQ(debug_server_command_name(389), nullptr);
}

TEST(DebugCommands, LookupAndReplies)
{
    EXPECT_EQ(run(R"({"cmd":"FRAME","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
    // JSON without "cmd": the line itself is the name.
    EXPECT_EQ(run(R"({"id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
    // Every family is built now: the last one answers for itself.
    EXPECT_EQ(run(R"({"cmd":"qvx6_freshfix","id":2})").rfind("{\"id\":2,\"ok\":true,\"freshfix\":", 0), 0u);
    EXPECT_EQ(run("frame \r").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
    EXPECT_EQ(run(""), "");
    // A format that ends in a newline leaves an empty line.
    const std::string st = run(R"({"cmd":"input_route_status","id":1})");
    EXPECT_EQ(st.substr(st.size() - 2), "\n\n");
}

TEST(DebugCommands, BulkWriteChecks)
{
    struct Case {
        const char* json;
        const char* want;
    } cases[] = {
        {R"({"addr":"0x80000000"})", "missing or invalid hex string"},
        {R"({"addr":"0x80000000","hex":"a\\b"})", "missing or invalid hex string"},
        {R"({"addr":"0x123456789","hex":"00"})", "bad addr"},
        {R"({"addr":0123,"hex":"00"})", "bad addr"},
        {R"({"hex":"00","addr":5)", "bad addr"},
        {R"({"hex":"00"})", "missing or invalid addr"},
        {R"({"addr":"0x80000000","hex":"000"})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"0x80000000","hex":""})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"0x80800000","hex":"00"})", "write outside contiguous main RAM"},
        {R"({"addr":"0x801FFFFF","hex":"0000"})", "write outside contiguous main RAM"},
        {R"({"addr":"0x80000000","hex":"0g"})", "bad hex"},
    };
    for (const Case& c : cases) {
        const char* got = debug_bulk_write(c.json);
        EXPECT_STREQ(got ? got : "(ok)", c.want) << c.json;
    }
}

TEST(DebugFrames, FingerprintFields)
{
    PsxFrameFingerprint a, b;
    psx_fp_reset(&a);
    psx_fp_reset(&b);
    psx_fp_record_write(&a, 0x100, 1, 0x80010000, 0x200000);
    psx_fp_record_write(&a, 0x104, 2, 0x80010004, 0x200000);
    psx_fp_record_write(&b, 0x104, 2, 0x80010004, 0x200000);
    psx_fp_record_write(&b, 0x100, 1, 0x80010000, 0x200000);
    EXPECT_NE(a.wr_hash, b.wr_hash);
    EXPECT_NE(a.pc_hash, b.pc_hash);
    EXPECT_EQ(a.wsum, b.wsum);
    EXPECT_EQ(a.wcount, 2u);
    PsxFrameFingerprint c = a;
    psx_fp_record_write(&c, 0x200000, 9, 0, 0x200000);
    EXPECT_EQ(std::memcmp(&c, &a, sizeof a), 0);
    psx_fp_record_write(&c, 0x1F800000, 9, 0, 0x200000);
    EXPECT_EQ(c.sp_count, 1u);
    EXPECT_EQ(c.wr_hash, a.wr_hash);
    EXPECT_EQ(c.wcount, a.wcount);
}

TEST(DebugInput, PressAndRoutesCountFrames)
{
    run(R"({"cmd":"clear_input"})");
    run(R"({"cmd":"press","buttons":"0xFFBF","frames":2})");
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_LT(debug_server_get_input_override(), 0);
    run(R"({"cmd":"input_route_clear"})");
    run(R"({"cmd":"input_route_append","frames":3,"buttons":1})");
    run(R"({"cmd":"input_route_append","frames":2,"buttons":2})");
    EXPECT_NE(run(R"({"cmd":"input_route_append","frames":0,"buttons":2})").find("frames must be positive"),
              std::string::npos);
    EXPECT_NE(run(R"({"cmd":"input_route_start","after_load":1,"at_frame":5})").find("cannot combine"),
              std::string::npos);
    run(R"({"cmd":"input_route_start"})");
    int seen[6];
    for (int& s : seen)
        s = debug_server_get_input_override();
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[2], 1);
    EXPECT_EQ(seen[3], 2);
    EXPECT_EQ(seen[4], 2);
    EXPECT_LT(seen[5], 0);
    EXPECT_NE(run(R"({"cmd":"input_route_status"})").find("\"active\":false,\"steps\":2"), std::string::npos);
    // A route that waits for a load starts with the load.
    run(R"({"cmd":"input_route_start","after_load":1})");
    EXPECT_LT(debug_server_get_input_override(), 0);
    debug_server_note_savestate_loaded();
    EXPECT_EQ(debug_server_get_input_override(), 1);
    run(R"({"cmd":"clear_input"})");
    EXPECT_NE(run(R"({"cmd":"set_input","buttons":"FFFFFFFF"})").find("\"ok\":true"), std::string::npos);
    EXPECT_LT(debug_server_get_input_override(), 0);
}

}  // namespace
