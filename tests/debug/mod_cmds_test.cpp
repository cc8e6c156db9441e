// "mod_cmd" and "mod_counters" through a real owner mailbox: the reply
// text with quotes, a backslash and line breaks arrives as Python's json
// reads it back, the refusals, and a counter name with a quote listed
// without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "debug_request.h"
#include "mods/mod_commands.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

// Registers a test command whose reply holds characters that JSON must escape or that the server
// drops, runs it by name through the debug server, and compares what a JSON reader gets back.
// tricky echoes its arguments through snprintf, bounded by cap, and returns 42, which has to come
// back as the result. Commands and counters live in process-wide tables, so both tests reset them
// at the start and at the end.
int tricky(const char* args, char* reply, int cap)
{
    std::snprintf(reply, (size_t)cap, "got \"%s\"\\\nline two\r\x01!", args);
    return 42;
}

// The "reply" member as Python's json reads it, written back as raw bytes.
std::string python_reply(const std::string& reply)
{
    const std::string in = debug_test::temp_path("tw_modcmd_in_"), out = debug_test::temp_path("tw_modcmd_out_");
    // The reply reaches Python through a file, so the shell never gets to interpret its quotes and
    // backslashes.
    std::ofstream(in) << reply;
    const std::string cmd = "python3 -c 'import json,sys; open(sys.argv[2],\"wb\").write(json.load(open(sys.argv[1]))"
                            "[\"reply\"].encode())' '" + in + "' '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return text;
}

TEST(ModDebugCommands, CommandRepliesAndRefusals)
{
    psx_mod_commands_reset();
    ASSERT_EQ(psx_mod_register_command("test.tricky", tricky), 1);
    std::string r = run("{\"cmd\":\"mod_cmd\",\"id\":11,\"name\":\"test.tricky\",\"args\":\"a b\"}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":11,\"ok\":true,\"result\":42,\"reply\":\"")) << r;
    EXPECT_EQ(python_reply(r), "got \"a b\"\\\nline two!") << "control characters other than the line feed dropped";
    EXPECT_EQ(r.substr(r.size() - 2), "\n\n") << "the reply ends with an empty line";

    EXPECT_TRUE(has(run("{\"cmd\":\"mod_cmd\"}"), "\"error\":\"name required\""));
    EXPECT_TRUE(has(run("{\"cmd\":\"mod_cmd\",\"name\":\"test.none\"}"), "\"error\":\"unknown mod command\""));
    const std::string cut = std::string(64, 'x');
    // The registered name is the first 63 of the 64 characters sent below, so a lookup that cut
    // the request to 63 would find it and run the command.
    ASSERT_EQ(psx_mod_register_command(cut.substr(0, 63).c_str(), tricky), 1);
    EXPECT_TRUE(has(run("{\"cmd\":\"mod_cmd\",\"name\":\"" + cut + "\"}"), "\"error\":\"unknown mod command\""))
        << "a longer name never runs the one it starts with";
    // Overlong arguments are refused whole, not cut to fit.
    EXPECT_TRUE(has(run("{\"cmd\":\"mod_cmd\",\"name\":\"test.tricky\",\"args\":\"" + std::string(1024, 'a') + "\"}"),
                    "\"error\":\"args too long\""));
    psx_mod_commands_reset();
}

TEST(ModDebugCommands, CountersListed)
{
    psx_mod_commands_reset();
    psx_mod_counter_add("plain.count", 3);
    psx_mod_counter_add("with\"quote\\and\x01", 2);
    const std::string r = run("{\"cmd\":\"mod_counters\",\"id\":12}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":12,\"ok\":true,\"frame\":")) << r;
    EXPECT_TRUE(has(r, "\"counters\":[{\"name\":\"plain.count\",\"count\":3,\"last_frame\":")) << r;
    // The quote, the backslash and the control byte are dropped from the listed name, not escaped.
    EXPECT_TRUE(has(r, "{\"name\":\"withquoteand\",\"count\":2,")) << r;
    EXPECT_TRUE(has(r, "],\"overflow\":0}")) << r;
    psx_mod_commands_reset();
}

}  // namespace
