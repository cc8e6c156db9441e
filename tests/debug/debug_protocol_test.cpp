/*
 * Tests the debug protocol bottom up: JSON and address readers, the escaper, range and path
 * checks, then whole commands and the state they leave behind. The lower tests call the readers
 * directly and compare exact results, mostly from tables. The command tests send a request line
 * through run(), which pushes it through a fresh owner mailbox and hands back the reply text. The
 * mailbox lasts for one request, but what a command sets stays in the process, so the input tests
 * depend on the order of their calls. Tests that touch files work in folders named after the
 * process id and remove them afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "debug/debug_server_commands.h"
#include "debug/debug_server_frames.h"
#include "debug/debug_server_input.h"
#include "debug/debug_server_protocol.h"
#include "ostrel_diagnostics/od_mailbox.h"
#include "playtest_diagnostic_paths.h"

namespace {

// The process id keeps two test processes running at once from writing the same file.
std::string debug_test_temp(const char* stem) { return testing::TempDir() + stem + std::to_string(getpid()); }

// One request through a real mailbox: the caller on a thread of its own,
// this thread as the owner.
std::string run(const std::string& line)
{
    // A mailbox per request means no reply can be left over from an earlier one.
    od_owner_mailbox* m = od_owner_mailbox_create_psx();
    std::string out;
    int status = -1;
    // The call waits for its answer, and this thread is the one that must give it, so the two need
    // separate threads. Made from here, the call would wait on a poll that has not been reached.
    std::thread caller([&] {
        od_mailbox_result* r = od_owner_mailbox_call(m, line.c_str(), 5000);
        status = od_mailbox_result_status(r);
        // The text is copied into out before the result is destroyed, since run() returns it after
        // r is gone.
        out = od_mailbox_result_data(r);
        od_mailbox_result_destroy(r);
    });
    // A poll may come before the caller has posted its line. It then reports nothing done, and the
    // loop yields and tries again until one request has been executed.
    while (!od_owner_mailbox_poll(m, execute_owner_request, nullptr))
        std::this_thread::yield();
    // status and out are written by the caller thread without a lock. Joining first is what makes
    // reading them below well defined.
    caller.join();
    od_owner_mailbox_destroy(m);
    EXPECT_EQ(status, 0);
    return out;
}

TEST(DebugProtocol, IntReaderTable)
{
    struct Case {
        const char* json;
        // The default passed below is -1, so a row with -1 means no number was read. Negative
        // numbers are still values, as -3 and -0x8 show. A leading 0 means octal (010 is 8), and a
        // number too large for int stops at 2147483647.
        int want;
    } cases[] = {
        {R"({"id":"0x10"})", 16}, {R"({"id":0x10})", 16}, {R"({"id":abc})", -1}, {R"({"x":1})", -1},
        {R"({"id":-3})", -3},     {R"({"id":true})", -1}, {R"({"id":null})", -1}, {R"({"id":+5})", -1},
        {R"({"id":010})", 8},     {R"({"id" : 7})", 7},   {R"({"id":99999999999})", 2147483647},
        {R"({"id":-})", -1},      {R"({"id":"-x"})", -1}, {R"({"id":-0x8})", -8},
        // A key only where a key stands: not inside another value.
        {R"({"note":"\"id\":5","id":2})", 2}, {R"({"note":"id","x":3})", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_get_int(c.json, "id", -1), c.want) << c.json;
}

// Keys of the request only, compared as decoded text; string values with
// a raw control byte refused as JSON refuses them.
TEST(DebugProtocol, RequestKeysTable)
{
    struct Case {
        const char* json;
        const char* key;
        // 1 is found and decoded, 0 is no such key at the top level of the request, -1 is a value
        // that is there but refused.
        int got;            // json_read_str's result
        const char* value;  // when got is 1
    } cases[] = {
        {R"({"pa\u0074h":"a"})", "path", 1, "a"},
        {R"({"\u0063md":"frame","id":1})", "cmd", 1, "frame"},
        {R"({"p\"x":"a"})", "p\"x", 1, "a"},
        {R"({"x":{"path":"a"}})", "path", 0, nullptr},
        {R"({"x":[{"path":"a"}],"path":"b"})", "path", 1, "b"},
        {R"({"x":["path",{"path":1}]})", "path", 0, nullptr},
        {R"({"a":{"b":{}},"x":{"path":"in"} , "path":"top"})", "path", 1, "top"},
        {"{\"path\":\"a\tb\"}", "path", -1, nullptr},
        {"{\"path\":\"\x01\"}", "path", -1, nullptr},
        {"{\"path\":\"x\x1f\"}", "path", -1, nullptr},
        {"{\"pa\x01th\":\"a\"}", "pa\x01th", 0, nullptr},
    };
    for (const Case& c : cases) {
        // The preset text tells the two failures apart: an absent key leaves out alone, while a
        // refused value empties it.
        char out[32] = "untouched";
        EXPECT_EQ(json_read_str(c.json, c.key, out, sizeof out), c.got) << c.json;
        EXPECT_STREQ(out, c.got == 1 ? c.value : c.got == 0 ? "untouched" : "") << c.json;
    }
}

// json_get_int and json_get_ll read a value alike.
TEST(DebugProtocol, IntAndLongReadAlike)
{
    struct Case {
        const char* json;
        // The row with the long run of zeros is octal 12, so 1 * 8 + 2 = 10; the length of the
        // text must not matter. Escapes, a leading space and a plus sign inside the quotes give
        // the default.
        long long want;  // -1: the default
    } cases[] = {
        {R"({"n":010})", 8},
        {R"({"n":"0000000000000000000000000000000000000012"})", 10},
        {R"({"n":"\u0031"})", -1},
        {R"({"n":" 5"})", -1},
        {R"({"n":"+5"})", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_get_int(c.json, "n", -1), c.want) << c.json;
        EXPECT_EQ(json_get_ll(c.json, "n", -1), c.want) << c.json;
    }
}

TEST(DebugProtocol, StrReaderAndAddresses)
{
    char out[32];
    // A bare decimal comes back as hex text, because address arguments go on to hex_to_u32, which
    // would read the digits 2147549184 as hex. A quoted value, as in the next case, is taken to be
    // hex already and kept as written.
    EXPECT_STREQ(json_get_str(R"({"addr":2147549184})", "addr", out, sizeof out), "0x80010000");
    EXPECT_EQ(hex_to_u32(out), 0x80010000u);
    EXPECT_STREQ(json_get_str(R"({"addr":"80010000"})", "addr", out, sizeof out), "80010000");
    EXPECT_EQ(hex_to_u32(out), 0x80010000u);
    EXPECT_STREQ(json_get_str(R"({"s":"a\"b"})", "s", out, sizeof out), "a\"b");
    // A bare null is handed over as its text, so a caller can't take it for an absent key. That
    // one gives nullptr, as the next line shows.
    EXPECT_STREQ(json_get_str(R"({"s":null})", "s", out, sizeof out), "null");
    EXPECT_EQ(json_get_str(R"({"t":1})", "s", out, sizeof out), nullptr);
    EXPECT_EQ(hex_to_u32("1FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(hex_to_u32(""), 0u);
}

// Requests made by Python's json.dumps, each beside the UTF-8 of the value
// it holds ("-" where the value must be refused); the reader gives that
// value, or refuses it with an empty out.
TEST(DebugProtocol, StrReaderDecodesWhatJsonDumpsWrites)
{
    const std::string gen = debug_test_temp("tw_dumps_") + ".py";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before python3 opens it. The raw string passes the backslashes through for Python to
    // interpret.
    std::ofstream(gen) << R"PY(
import json
vals = ['plain', 'cut_q"', 'back\\slash', 'a/b', '\b\f\n\r\t\x01\x1f\x7f', 'caf\u00e9', '\u20ac \u2028',
        '\U0001F600', '\uFFFF', 'x' * 63, 'x' * 64, '\u00e9' * 31 + 'x', '\u00e9' * 32, '\U0001F600' * 15 + 'xyz',
        '"path":"x"', '', ' ', '\\"', '\ud800', '\udc00', 'a\ud83d', '\ude00b', '\x00', 'a\x00b']
for v in vals:
    try:
        want = v.encode('utf-8')
        ok = b'\0' not in want and len(want) < 64
    except UnicodeEncodeError:
        ok = False
    for ascii in (True, False):
        for doc in ({'note': '"path":"x"', 'path': v}, {'path': v, 'note': '"path":"x"', 'n': 1}):
            try:
                req = json.dumps(doc, ensure_ascii=ascii).encode('utf-8')
            except UnicodeEncodeError:
                continue
            print(req.hex(), want.hex() if ok else '-')
)PY";
    FILE* p = popen(("python3 '" + gen + "'").c_str(), "r");
    // This shows just that a shell was started. A missing python3 or a failing script shows up in
    // the exit status that pclose returns.
    ASSERT_NE(p, nullptr);
    // Turns pairs of hex digits back into bytes, so "6162" gives "ab". Hex keeps quotes, newlines
    // and zero bytes in the values from breaking the one-case-per-line format.
    const auto unhex = [](const std::string& h) {
        std::string b;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            b += (char)std::stoi(h.substr(i, 2), nullptr, 16);
        return b;
    };
    // Ample for a line: the longest request holds 32 two-byte letters written as six-character
    // escapes, 192 bytes, and stays under 600 hex digits with its other members.
    char line[4096];
    int cases = 0;
    while (std::fgets(line, sizeof line, p)) {
        // A line is the request, a space, then the expected value or "-". For an empty value
        // nothing but the newline follows the space, so want ends up empty, which is not the same
        // as refused.
        std::string req = line, want = req.substr(req.find(' ') + 1);
        req = unhex(req.substr(0, req.find(' ')));
        // Drops the newline that fgets keeps.
        want.pop_back();
        // The size must match the script's len(want) < 64: 63 bytes and the terminator fit. So 31
        // two-byte letters and an x are read, while 32 such letters, 64 bytes, are refused.
        char out[64];
        // Filled with a nonzero byte so that a missing terminator can't be hidden by zeros already
        // there.
        std::memset(out, '\x7f', sizeof out);
        const int got = json_read_str(req.c_str(), "path", out, sizeof out);
        if (want == "-") {
            EXPECT_EQ(got, -1) << req;
            EXPECT_STREQ(out, "") << req;
            EXPECT_EQ(json_get_str(req.c_str(), "path", out, sizeof out), nullptr) << req;
        } else {
            EXPECT_EQ(got, 1) << req;
            EXPECT_EQ(std::string(out), unhex(want)) << req;
        }
        ++cases;
    }
    EXPECT_EQ(pclose(p), 0);
    // Guards against a loop that ran on little or no input. The script's 24 values, in two
    // encodings and two member orders, make 96; the four with lone surrogates can't be written
    // unescaped, which takes away 8 and leaves 88.
    EXPECT_GT(cases, 80);
    std::remove(gen.c_str());
    // What json.dumps never writes: bad escapes, a cut \u, no closing quote.
    const char* refused[] = {R"({"path":"a\qb"})", R"({"path":"a\x41"})", R"({"path":"\u12G4"})",
                             R"({"path":"\u12"})", R"({"path":"\ud83d\u0041"})", R"({"path":"open)",
                             R"({"path":"a\)"};
    for (const char* r : refused) {
        char out[64] = "untouched";
        EXPECT_EQ(json_read_str(r, "path", out, sizeof out), -1) << r;
        EXPECT_STREQ(out, "") << r;
    }
    // Absent leaves out as it was, so a caller's default stands.
    char out[8] = "def";
    EXPECT_EQ(json_read_str(R"({"note":"\"path\":\"x\""})", "path", out, sizeof out), 0);
    EXPECT_STREQ(out, "def");
    // A bare number too long for out is refused, a decimal one as hex.
    EXPECT_EQ(json_read_str(R"({"path":truetruetrue})", "path", out, sizeof out), -1);
    // out holds 8 bytes here: "0x1E240" is 7 characters and the terminator, an exact fit. The next
    // number, 0x75BCD15, needs 10 and is refused rather than cut.
    EXPECT_EQ(json_read_str(R"({"path":123456})", "path", out, sizeof out), 1);
    EXPECT_STREQ(out, "0x1E240");
    EXPECT_EQ(json_read_str(R"({"path":123456789})", "path", out, sizeof out), -1);
}

TEST(DebugProtocol, EscaperFitsWholeEscapesOnly)
{
    // Room for three characters and the terminator. In "ab\"" the escaped quote needs two places
    // and one is left, so it is dropped whole; in "a\"b" it fits and the b is dropped. Half an
    // escape would spoil the JSON around it.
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
    // The two bytes of the letter would need a fifth place with the terminator, so neither is
    // written.
    json_escape_string(buf, sizeof buf, "ab\xc3\xa9");
    EXPECT_STREQ(buf, "ab");
}

TEST(DebugProtocol, TraceRangeLists)
{
    PSXDebugTraceRange r[2];
    // A comma joins the two ends of a range and a semicolon separates ranges; spaces around them
    // are ignored. The result is the number of ranges stored.
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x80010000 , 0x80020000 ; 0x1000 , 0x2000 ", r, 2), 2);
    // The segment bits are taken off: 0x80010000 is stored as the physical address 0x00010000, so
    // ranges given either way compare alike.
    EXPECT_EQ(r[0].lo, 0x00010000u);
    EXPECT_EQ(r[0].hi, 0x00020000u);
    EXPECT_EQ(r[1].lo, 0x1000u);
    EXPECT_EQ(r[1].hi, 0x2000u);
    struct Case {
        const char* spec;
        // 0 is a blank list, -1 a malformed one, -2 more ranges than r has room for. A range whose
        // ends are equal, a trailing semicolon and an end past 32 bits all count as malformed.
        int want;
    } cases[] = {{"", 0},           {"  ", 0},         {"0x1000,0x1000", -1}, {"1,2;", -1}, {"1,2;3,4;5,6", -2},
                 {"-1,2", -1},      {"1 2", -1},       {"1,0x100000000", -1}, {"010,011", 1}, {"1,2x", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.spec, r, 2), c.want) << c.spec;
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 2), -1);
}

TEST(DebugProtocol, ClientPaths)
{
    // Dots are refused where they make up a whole path component, so "x..y" and "..a" pass. This
    // check looks at the text alone and lets absolute paths through; keeping to the folder is
    // tested with debug_server_client_path below.
    for (const char* ok : {"a.json", "dir/a.json", "/tmp/x..y", "..a"})
        EXPECT_TRUE(debug_server_client_path_ok(ok)) << ok;
    for (const char* bad : {"", "../a", "a/../b", "a/..", "..", "a\nb"})
        EXPECT_FALSE(debug_server_client_path_ok(bad)) << bad;
}

namespace fs = std::filesystem;

// A folder of this process's inside the diagnostics folder beside the test
// executable, and one outside it; both removed at the end.
struct ConfinedFolders {
    // Members are initialised in the order they are declared, and the later ones are built from
    // pid, base and own, so these lines can't be reordered freely.
    const std::string pid = std::to_string(getpid());
    const fs::path base = psx_playtest_diagnostic_application_directory() / "saves" / "diagnostics";
    const std::string own = "proto_paths_" + pid;
    const fs::path inside = base / own;
    const fs::path outside = fs::path(testing::TempDir()) / ("proto_paths_out_" + pid);
    bool made = false;  // the server made the diagnostics folder here
    ConfinedFolders()
    {
        std::error_code ec;
        // Must be looked up before the call below, which may create the folder. Asked afterwards,
        // made would be false and the permission check would be skipped.
        made = !fs::exists(base, ec);
        EXPECT_EQ(debug_server_client_folder("."), base.lexically_normal().string());
        fs::create_directories(inside);
        fs::create_directories(outside);
    }
    // Removes this process's two folders but leaves base, which other test binaries share. The
    // error_code forms keep a failed removal from throwing out of a destructor, and remove_all
    // deletes links without following them.
    ~ConfinedFolders()
    {
        std::error_code ec;
        fs::remove_all(inside, ec);
        fs::remove_all(outside, ec);
    }
    std::string at(const std::string& rel) const { return (inside / rel).lexically_normal().string(); }
};

TEST(DebugProtocol, ClientPathsStayInTheDiagnosticsFolder)
{
    const ConfinedFolders d;
    ASSERT_EQ(debug_server_diagnostics_folder(), d.base.lexically_normal().string());
    // Made private when missing (the test binaries of a folder share it, so
    // only the first to ask sees it made).
    if (d.made) {
        // Owner access and nothing for group or others, mode 0700.
        EXPECT_EQ(fs::status(d.base).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    std::ofstream(d.outside / "target") << "keep";
    fs::create_directories(d.inside / "real");
    // Links inside: out as a folder on the way, out as the file itself,
    // dangling on the way, out as the temporary, and one that stays inside.
    fs::create_symlink(d.outside, d.inside / "out_dir");
    fs::create_symlink(d.outside / "target", d.inside / "out_file");
    fs::create_symlink(d.outside / "not_yet", d.inside / "dangling");
    // The name asked for later is "by_tmp", harmless in itself. It must be refused because its
    // temporary, "by_tmp.tmp", is a link that leads out.
    fs::create_symlink(d.outside / "tmp_target", d.inside / "by_tmp.tmp");
    fs::create_symlink(d.inside / "real", d.inside / "in_dir");
    const std::string own = d.own + "/";
    // The longest name taken is 511 bytes (in parts a file system takes);
    // one more is refused.
    const std::string parts = own + std::string(200, 'n') + "/" + std::string(200, 'n') + "/";
    // Pads the last part so that the whole name is 511 bytes. The 200-byte parts keep each
    // component under the usual 255-byte limit, so a refusal of the longer name is about the
    // total.
    const std::string longest = parts + std::string(511 - parts.size(), 'n');
    struct Case {
        std::string asked;
        // Chooses between debug_server_client_folder and debug_server_client_path. They differ on
        // "." (the diagnostics folder itself, but no file) and on links: a file may lie beyond
        // in_dir, yet in_dir is refused as the folder asked for.
        bool folder;
        std::string want;  // empty: refused
    } cases[] = {
        {own + "a.json", false, d.at("a.json")},
        {"./" + own + "sub/b.json", false, d.at("sub/b.json")},
        {d.at("c.json"), false, d.at("c.json")},
        {(d.base / ".." / "diagnostics" / d.own / "x").string(), false, ""},
        {(d.outside / "e.json").string(), false, ""},
        {"/etc/x.json", false, ""},
        {"/", false, ""},
        {"../x", false, ""},
        {own + "../../x", false, ""},
        {"..", false, ""},
        {".", false, ""},
        {"", false, ""},
        {"a\nb", false, ""},
        {own + "out_dir/f.json", false, ""},
        {own + "out_dir", false, ""},
        {own + "out_file", false, ""},
        {own + "dangling/g.json", false, ""},
        {own + "dangling", false, ""},
        {own + "by_tmp", false, ""},
        {own + "in_dir/h.json", false, d.at("in_dir/h.json")},
        {longest, false, d.at(longest.substr(own.size()))},
        {longest + "n", false, ""},
        {".", true, d.base.lexically_normal().string()},
        {own, true, d.at("")},
        {own + "dumps//", true, d.at("dumps")},
        {own + "in_dir", true, ""},
        {own + "out_dir", true, ""},
        {own + "out_dir/deeper", true, ""},
        {(d.outside / "dumps").string(), true, ""},
        {"../dumps", true, ""},
    };
    for (const Case& k : cases) {
        const std::string got =
            k.folder ? debug_server_client_folder(k.asked.c_str()) : debug_server_client_path(k.asked.c_str());
        std::string want = k.want;
        // d.at("") ends in a slash because the relative part is empty, while the folder function
        // returns names without one. The expected text is trimmed to match.
        while (k.folder && want.size() > 1 && want.back() == '/')
            want.pop_back();
        EXPECT_EQ(got, want) << (k.folder ? "folder " : "file ") << k.asked;
    }
    EXPECT_TRUE(fs::is_directory(d.base));
    std::ifstream keep(d.outside / "target");
    std::string text;
    keep >> text;
    EXPECT_EQ(text, "keep");
    // Resolving a path must not create anything through the link either.
    EXPECT_FALSE(fs::exists(d.outside / "tmp_target"));
}

// Through real commands: a path outside, or a link inside that leads out,
// is refused with the command's own reply and nothing is written there; a
// plain name lands inside.
TEST(DebugCommands, FilesStayInTheDiagnosticsFolder)
{
    const ConfinedFolders d;
    std::ofstream(d.outside / "target") << "keep";
    fs::create_symlink(d.outside / "target", d.inside / "out_file");
    fs::create_symlink(d.outside, d.inside / "out_dir");
    const std::string out = (d.outside / "dump.json").string();
    const std::string refused = "{\"id\":4,\"ok\":false,\"error\":\"bad path\"}\n";
    for (const char* cmd : {"dirty_insn_dump_file", "dirty_block_dump_file", "event_ring_dump"}) {
        // Three ways out: an absolute path, a link standing as the file, and a linked folder on
        // the way to it.
        for (const std::string& path : {out, d.own + "/out_file", d.own + "/out_dir/dump.json"}) {
            const std::string r =
                run(std::string(R"({"cmd":")") + cmd + R"(","id":4,"path":")" + path + "\"}");
            // Compares the beginning alone, so extra newlines after the reply do not matter.
            EXPECT_EQ(r.substr(0, refused.size()), refused) << cmd << " " << path;
        }
    }
    EXPECT_FALSE(fs::exists(out));
    // The temporaries are checked too, since a command could be stopped after writing one and
    // before the final name appears.
    EXPECT_FALSE(fs::exists(d.outside / "dump.json.tmp"));
    EXPECT_FALSE(fs::exists(d.outside / "target.tmp"));
    std::ifstream keep(d.outside / "target");
    std::string text;
    keep >> text;
    EXPECT_EQ(text, "keep");

    const std::string name = d.own + "/insn.json";
    // The reply repeats the name as asked, not the full path it resolved to. With no entries
    // recorded the file is still a valid empty JSON array.
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":5,"path":")" + name + "\"}"),
              "{\"id\":5,\"ok\":true,\"file\":\"" + name + "\",\"entries\":0}\n\n");
    std::ifstream in(d.inside / "insn.json");
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "[\n]\n");
}

TEST(DebugCommands, TableHoldsEveryNameOnce)
{
    // Adding or removing a command means changing this number, the 389s below and perhaps the
    // fixed positions. The set drops duplicates, so its size equals the count just when no name
    // occurs twice.
    EXPECT_EQ(debug_server_command_count(), 389);
    std::set<std::string> names;
    for (int i = 0; i < debug_server_command_count(); ++i)
        names.insert(debug_server_command_name(i));
    EXPECT_EQ(names.size(), 389u);
    EXPECT_STREQ(debug_server_command_name(10), "ping");
    EXPECT_STREQ(debug_server_command_name(330), "quit");
    // One past the last index gives nullptr, not a read beyond the table.
    EXPECT_EQ(debug_server_command_name(389), nullptr);
}

TEST(DebugCommands, LookupAndReplies)
{
    // Names are case sensitive: "FRAME" is unknown, while "frame" is answered below.
    EXPECT_EQ(run(R"({"cmd":"FRAME","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
    // JSON without "cmd": the line itself is the name.
    EXPECT_EQ(run(R"({"id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
    // Every family is built now: the last one answers for itself.
    EXPECT_EQ(run(R"({"cmd":"qvx6_freshfix","id":2})").rfind("{\"id\":2,\"ok\":true,\"freshfix\":", 0), 0u);
    // A bare word is a command as well, with trailing blanks and the carriage return removed and
    // id 0 in the reply. rfind with position 0 tests whether the text starts with the prefix.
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
        // The rows also fix the order of the checks: without hex, the hex error comes back even
        // where addr is fine. 0x801FFFFF with two bytes is refused because the first fits in 2 MiB
        // and the second does not.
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
        // Success is a null pointer, shown as "(ok)" so that an accepted write fails the
        // comparison with readable text.
        const char* got = debug_bulk_write(c.json);
        EXPECT_STREQ(got ? got : "(ok)", c.want) << c.json;
    }
}

TEST(DebugFrames, FingerprintFields)
{
    PsxFrameFingerprint a, b;
    psx_fp_reset(&a);
    psx_fp_reset(&b);
    // a and b get the same two writes in opposite order. The hashes must tell them apart, while
    // wsum must not depend on order.
    psx_fp_record_write(&a, 0x100, 1, 0x80010000, 0x200000);
    psx_fp_record_write(&a, 0x104, 2, 0x80010004, 0x200000);
    psx_fp_record_write(&b, 0x104, 2, 0x80010004, 0x200000);
    psx_fp_record_write(&b, 0x100, 1, 0x80010000, 0x200000);
    EXPECT_NE(a.wr_hash, b.wr_hash);
    EXPECT_NE(a.pc_hash, b.pc_hash);
    EXPECT_EQ(a.wsum, b.wsum);
    EXPECT_EQ(a.wcount, 2u);
    PsxFrameFingerprint c = a;
    // The last argument is the RAM size, and this address is the first one past it, so the write
    // is ignored; the whole struct is compared to show that no field moved.
    psx_fp_record_write(&c, 0x200000, 9, 0, 0x200000);
    EXPECT_EQ(std::memcmp(&c, &a, sizeof a), 0);
    // Scratchpad writes have a count of their own and stay out of the RAM hash and count.
    psx_fp_record_write(&c, 0x1F800000, 9, 0, 0x200000);
    EXPECT_EQ(c.sp_count, 1u);
    EXPECT_EQ(c.wr_hash, a.wr_hash);
    EXPECT_EQ(c.wcount, a.wcount);
}

TEST(DebugInput, PressAndRoutesCountFrames)
{
    run(R"({"cmd":"clear_input"})");
    run(R"({"cmd":"press","buttons":"0xFFBF","frames":2})");
    // Reading the override uses up one frame, so two frames give two reads and the third is
    // negative, meaning none. An extra read anywhere in this test would shift the results after
    // it.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_LT(debug_server_get_input_override(), 0);
    run(R"({"cmd":"input_route_clear"})");
    run(R"({"cmd":"input_route_append","frames":3,"buttons":1})");
    run(R"({"cmd":"input_route_append","frames":2,"buttons":2})");
    // The refused append must leave no step behind; the status below still counts two.
    EXPECT_NE(run(R"({"cmd":"input_route_append","frames":0,"buttons":2})").find("frames must be positive"),
              std::string::npos);
    EXPECT_NE(run(R"({"cmd":"input_route_start","after_load":1,"at_frame":5})").find("cannot combine"),
              std::string::npos);
    run(R"({"cmd":"input_route_start"})");
    // Three frames of 1 and then two of 2 fill the first five reads; the sixth finds the route
    // finished.
    int seen[6];
    for (int& s : seen)
        s = debug_server_get_input_override();
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[2], 1);
    EXPECT_EQ(seen[3], 2);
    EXPECT_EQ(seen[4], 2);
    EXPECT_LT(seen[5], 0);
    // A finished route is inactive but keeps its steps, which lets the next start replay it
    // without appending them again.
    EXPECT_NE(run(R"({"cmd":"input_route_status"})").find("\"active\":false,\"steps\":2"), std::string::npos);
    // A route that waits for a load starts with the load.
    run(R"({"cmd":"input_route_start","after_load":1})");
    EXPECT_LT(debug_server_get_input_override(), 0);
    debug_server_note_savestate_loaded();
    EXPECT_EQ(debug_server_get_input_override(), 1);
    run(R"({"cmd":"clear_input"})");
    // All ones is accepted, yet the next read is negative, just as when a press has run out.
    EXPECT_NE(run(R"({"cmd":"set_input","buttons":"FFFFFFFF"})").find("\"ok\":true"), std::string::npos);
    EXPECT_LT(debug_server_get_input_override(), 0);
}

}  // namespace
