// Replies and dumps that do not fit their buffer: what is there parses
// with Python's json and says "truncated" when entries or members are
// left out; the whole text, when it fits, is unchanged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug/debug_server_gprof.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_video.h"
#include "debug_request.h"
#include "diagnostics/latency_ring.h"
#include "dynamic/event_ring.h"
#include "dynamic/interp_diag.h"
#include "dynamic/ls_lockstep.h"
#include "dynamic/overlay_diag.h"
#include "dynamic/overlay_internal.h"
#include "frame/display_timing.h"
#include "frame/present_cadence.h"
#include "geometry/ws_backdrop_ring.h"
#include "geometry/ws_ui_prepass.h"
#include "machine/dirty_ram.h"
#include "media/cdrom.h"
#include "media/cdrom_diag.h"
#include "psx_memory.h"
#include "startup/game_options.h"
#include "states/savestate_requests.h"

namespace {

using debug_test::expect_py;

// Python over the small text s and the whole text f: s is all of f, or
// says it is cut and holds only what f holds (a list may end early).
const char* kPrefixOfWhole =
    "s, f = r['small'], r['whole']\n"
    "assert 'truncated' not in f, f\n"
    "if s != f:\n"
    "    assert s.get('truncated') is True, s\n"
    "    for k, v in s.items():\n"
    "        if k == 'truncated': continue\n"
    "        assert k in f, k\n"
    "        assert v == f[k] or (isinstance(v, list) and v == f[k][:len(v)]), (k, v)\n";

TEST(CutReplies, WritersCloseWhatTheyCut)
{
    for (int i = 0; i < 3000; ++i)
        event_ring_record(1u + (uint32_t)(i % 5), (uint32_t)i * 7u);
    ls_lockstep_reset_for_tests();
    // Watched crossings all in one frame: the summary gains a like entry
    // each dump, the watched list fills any buffer here first.
    dirty_ram_diag_reset();
    dirty_ram_xprobe_watch_set("0x80010000");
    for (int i = 0; i < 3000; ++i)
        dirty_ram_xprobe_event(0x80020000u + 4u * (uint32_t)i, 0x80010000u, (uint32_t)i, 0x801FFF00u, 0, XOP_RES, 20, 0);
    for (int i = 0; i < 3000; ++i)
        ovl::nring_note(0x80100000u + 16u * (uint32_t)i, (uint32_t)i * 2654435761u);
    struct Writer {
        const char* name;
        std::function<long(char*, size_t)> write;
    } writers[] = {
        {"event_ring_dump_json", [](char* o, size_t c) { return (long)event_ring_dump_json(o, c, 2000); }},
        {"ls_get_diverge_json", [](char* o, size_t c) { return (long)ls_get_diverge_json(o, (int)c); }},
        {"ls_get_func_json", [](char* o, size_t c) { return (long)ls_get_func_json(o, (int)c); }},
        {"latency_ring_summary_json", [](char* o, size_t c) { return (long)latency_ring_summary_json(o, c, 240); }},
        {"ce_profile_json", [](char* o, size_t c) { return (long)ce_profile_json(o, (int)c); }},
        {"dirty_ram_xprobe_json", [](char* o, size_t c) { return (long)dirty_ram_xprobe_json(o, c); }},
        {"overlay_loader_dump_native_ring", [](char* o, size_t c) { return (long)overlay_loader_dump_native_ring(o, c); }},
    };
    for (const Writer& w : writers) {
        std::vector<char> whole(1 << 20);
        const long nw = w.write(whole.data(), whole.size());
        ASSERT_GT(nw, 0) << w.name;
        for (size_t cap : {size_t(4096), size_t(200), size_t(64), size_t(24)}) {
            // Bytes past cap must stay as they are.
            std::vector<char> buf(cap + 16, '\x7f');
            const long n = w.write(buf.data(), cap);
            ASSERT_GE(n, 0) << w.name << " " << cap;
            ASSERT_LT((size_t)n, cap) << w.name << " " << cap;
            EXPECT_EQ(std::strlen(buf.data()), (size_t)n) << w.name << " " << cap;
            for (size_t i = cap; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], '\x7f') << w.name << " " << cap;
            const std::string doc =
                "{\"small\":" + std::string(buf.data(), (size_t)n) + ",\"whole\":" + whole.data() + "}";
            expect_py(doc, kPrefixOfWhole);
        }
    }
    event_ring_clear();
    dirty_ram_diag_reset();
}

// Writers of an object's members without braces, spliced into a reply as
// their commands do: the reply parses and says when members are cut.
TEST(CutReplies, MemberWritersCloseWhatTheyCut)
{
    for (int i = 0; i < 600; ++i)
        psx_ws_backdrop_ring_note(0x80010000u + (uint32_t)i, i % 3, 40, 0x8000u, 0x7FFFu, -2000000000, -1, i,
                                  0xDEADBEEFu, 0xFEEDFACEu);
    struct Writer {
        const char* name;
        std::function<int(char*, int)> write;
    } writers[] = {
        {"cdrom_timing_stats_json", cdrom_timing_stats_json},
        {"cdrom_warm_route_stats_json", cdrom_warm_route_stats_json},
        {"psx_display_timing_json", psx_display_timing_json},
        {"psx_vblank_lock_json", psx_vblank_lock_json},
        {"psx_ws_ui_groups_json", psx_ws_ui_groups_json},
        {"psx_ws_backdrop_ring_json", psx_ws_backdrop_ring_json},
        {"savestate_status_json", [](char* o, int c) { return savestate_status_json(o, (size_t)c); }},
    };
    const auto reply = [](const char* members) { return std::string("{\"id\":1,\"ok\":true,") + members + "}"; };
    for (const Writer& w : writers) {
        std::vector<char> whole(1 << 20);
        ASSERT_GT(w.write(whole.data(), (int)whole.size()), 0) << w.name;
        for (int cap : {4096, 200, 64, 24}) {
            std::vector<char> buf((size_t)cap + 16, '\x7f');
            const int n = w.write(buf.data(), cap);
            ASSERT_GT(n, 0) << w.name << " " << cap;
            ASSERT_LT(n, cap) << w.name << " " << cap;
            EXPECT_EQ(std::strlen(buf.data()), (size_t)n) << w.name << " " << cap;
            for (size_t i = (size_t)cap; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], '\x7f') << w.name << " " << cap;
            expect_py("{\"small\":" + reply(buf.data()) + ",\"whole\":" + reply(whole.data()) + "}",
                      std::string(kPrefixOfWhole) + "assert s == f or list(s)[-1] == 'truncated', list(s)\n");
        }
    }
}

// The server on a free port of 127.0.0.1 (never the fixed 4370-4374); 0
// when none was free.
int start_server()
{
    for (int i = 0; i < 40; ++i) {
        debug_server_init(20000 + (int)((getpid() * 11 + i * 137) % 30000));
        int listening = 0, port = 0;
        debug_server_get_status(&listening, &port, nullptr);
        if (listening)
            return port;
    }
    return 0;
}

// One request; the reply line back.
std::string ask(int port, const std::string& line)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s >= 0)
            ::close(s);
        return "";
    }
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::send(s, line.data(), line.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    while (out.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(s);
    return out.substr(0, out.find('\n') + 1);
}

// The server on a free port and a thread polling it as the owner would.
struct Served {
    int port = start_server();
    std::atomic<bool> done{false};
    std::thread owner{[this] {
        while (!done) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }};
    ~Served()
    {
        done = true;
        owner.join();
        debug_server_shutdown();
    }
};

// overlay_dump's 64 KiB reply holds about 700 regions; every other page of
// 8 MiB of RAM dirty makes 1024, all written, the listing cut.
TEST(CutReplies, OverlayDumpSaysItsListIsCut)
{
    Served sv;
    const int port = sv.port;
    ASSERT_NE(port, 0) << "no free port";
    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    const std::string dir = "cut_dump_" + std::to_string(getpid());
    struct Case {
        uint32_t word;  // every bitmap word
        const char* check;
    } cases[] = {
        {0x55555555u,
         "g = r['regions']\n"
         "assert r['ok'] is True and r['truncated'] is True and list(r)[-1] == 'truncated', list(r)\n"
         "assert 0 < len(g) < 1024, len(g)\n"
         "assert [int(e['addr'], 16) for e in g] == [p * 8192 for p in range(len(g))]\n"},
        {0x00000001u,
         "assert list(r) == ['id', 'ok', 'regions'], list(r)\n"
         "assert [e['addr'] for e in r['regions']] == ['0x%08X' % (w * 131072) for w in range(64)]\n"},
    };
    for (const Case& k : cases) {
        std::vector<uint32_t> words(dirty_ram_get_bitmap_word_count(), k.word);
        dirty_ram_set_bitmap_words(words.data(), (uint32_t)words.size());
        const std::string r = ask(port, R"({"cmd":"overlay_dump","id":3,"lo":"0","dir":")" + dir + "\"}\n");
        ASSERT_FALSE(r.empty());
        expect_py(r, k.check);
    }
    dirty_ram_set_bitmap_words(nullptr, 0);
    psx_mod_set_main_ram_8mb(0);
    psx_ram_apply_size_request();
    std::filesystem::remove_all(debug_test::diag_folder() + "/" + dir);
}

// Replies whose fixed buffers a full ring passes: the reply says so beside
// the list (a bare array keeps its shape) or inside the object it nests.
TEST(CutReplies, RepliesOverFullRingsSayTheyAreCut)
{
    Served sv;
    ASSERT_NE(sv.port, 0) << "no free port";
    latency_ring_reset();
    for (int i = 0; i < LATENCY_RING_FRAMES; ++i) {
        latency_ring_frame_begin();
        for (int st = LAT_PACED; st < LAT_STAGE_COUNT; ++st)
            latency_ring_mark(st);
    }
    dirty_ram_diag_reset();
    dirty_ram_xprobe_watch_set("0x80010000");
    for (int i = 0; i < 3000; ++i)
        dirty_ram_xprobe_event(0x80020000u + 4u * (uint32_t)i, 0x80010000u, (uint32_t)i, 0x801FFF00u, 0, XOP_RES, 20, 0);
    for (int i = 0; i < ovl::kNRingCap + 5; ++i)
        ovl::nring_note(0x80100000u + 16u * (uint32_t)i, (uint32_t)i * 2654435761u);
    for (int i = 0; i < 512; ++i)
        psx_ws_backdrop_ring_note(0x80010000u + (uint32_t)i, i % 3, 40, 0x8000u, 0x7FFFu, -2000000000, -1, i,
                                  0xDEADBEEFu, 0xFEEDFACEu);
    // 32 options of 31-character names: about 5 KiB of fields for 3 KiB.
    std::vector<std::string> names;
    std::vector<const char*> name_ptrs;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    for (int i = 0; i < GAME_OPTIONS_MAX; ++i) {
        names.push_back(std::string(29, 'o') + std::to_string(10 + i));
        addrs.push_back(0x80020000u + 4u * (uint32_t)i);
        sizes.push_back(4);
    }
    for (const std::string& n : names)
        name_ptrs.push_back(n.c_str());
    const std::string state = debug_test::temp_path("tw_cut_go_");
    game_options_configure(state.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr,
                           GAME_OPTIONS_MAX);
    debug_server_set_game_options_report(game_options_debug_json);
    // A dynres report longer than the command's 2 KiB, giving the length it
    // needed as the session's does.
    DebugVideoControls video{};
    video.dynres_status_json = [](char* out, int cap) {
        std::string t;
        for (int i = 0; i < 100; ++i)
            t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::string(30, 'v') + "\"";
        return std::snprintf(out, (size_t)cap, "%s", t.c_str());
    };
    debug_server_set_video_controls(&video);
    struct Case {
        const char* request;
        const char* check;
    } cases[] = {
        {R"({"cmd":"ws_backdrop_ring","id":5})",
         "assert r['ok'] is True and r['truncated'] is True and list(r)[-1] == 'truncated', list(r)\n"
         "e = r['ents']\n"
         "assert r['n'] == 512 and 0 < len(e) < 512 and [x['cnt'] for x in e] == list(range(len(e))), len(e)\n"},
        {R"({"cmd":"game_options","id":6})",
         "g = r['go']\n"
         "assert g['count'] == 32 and g['truncated'] is True and list(g)[-1] == 'truncated', list(g)\n"
         "assert 0 < len(g['fields']) < 32 and g['fields'][-1]['name'] == 'o' * 29 + str(9 + len(g['fields']))\n"},
        {R"({"cmd":"dynres","id":7})",
         "k = [x for x in r if x.startswith('k')]\n"
         "assert r['truncated'] is True and list(r)[-1] == 'truncated' and 0 < len(k) < 100, list(r)[-3:]\n"
         "assert k == ['k%d' % i for i in range(len(k))]\n"},
        {R"({"cmd":"latency","id":1,"raw":1,"count":4096})",
         "assert list(r) == ['id', 'ok', 'summary', 'frames', 'truncated'] and r['truncated'] is True, list(r)\n"
         "f = [e['f'] for e in r['frames']]\n"
         "assert 0 < len(f) < 4096 and f == list(range(f[0], f[0] + len(f))), f[:3]\n"},
        {R"({"cmd":"latency","id":2,"raw":1,"count":40})",
         "assert list(r) == ['id', 'ok', 'summary', 'frames'], list(r)\n"
         "assert len(r['frames']) == 40\n"},
        {R"({"cmd":"xprobe","id":3})",
         "x = r['xprobe']\n"
         "assert r['ok'] is True and x['truncated'] is True and list(x)[-1] == 'truncated', list(x)\n"
         "assert 0 < len(x['watched']) < 3000 and x['watched'][-1]['ds'] == '0x%08X' % (len(x['watched']) - 1)\n"},
        // Every entry of the ring fits its 2 MiB reply: whole, not cut.
        {R"({"cmd":"overlay_native_ring","id":4})",
         "g = r['ring']\n"
         "assert 'truncated' not in g and len(g['recent']) == 16384, (list(g), len(g['recent']))\n"},
    };
    for (const Case& k : cases) {
        const std::string r = ask(sv.port, std::string(k.request) + "\n");
        ASSERT_FALSE(r.empty()) << k.request;
        expect_py(r, k.check);
    }
    debug_server_set_video_controls(nullptr);
    debug_server_set_game_options_report(nullptr);
    game_options_configure(state.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    std::remove(state.c_str());
    latency_ring_reset();
    dirty_ram_diag_reset();
}

std::string hex_of(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// disc_select's roster, echoed through the server: every path whole and
// as JSON, whatever bytes it holds (a stray byte comes back as its code
// point), up to the roster's most of 8 paths of 1023 bytes.
TEST(CutReplies, DiscSelectEchoesEveryPathWhole)
{
    Served sv;
    ASSERT_NE(sv.port, 0) << "no free port";
    const std::string odd = "d/\"q\"\\b\x01\x1f\n\t\x7f\xff\x80\xe2\x82_\xc3\xa9\xf0\x9f\x98\x80.cue";
    const std::vector<std::vector<std::string>> rosters = {
        {odd, "plain.cue"},
        std::vector<std::string>(8, std::string(1023, '\xff')),
        std::vector<std::string>(8, std::string(1023, '\x01')),
        {std::string(1023, '"'), std::string(1023, '\\'), std::string(1020, '\x1f') + "\xc3\xa9"},
    };
    for (const auto& paths : rosters) {
        std::vector<const char*> ptrs;
        std::string want = "want = [";
        for (const std::string& p : paths) {
            ptrs.push_back(p.c_str());
            want += "bytes.fromhex('" + hex_of(p) + "'),";
        }
        cdrom_disc_roster_set(ptrs.data(), (int)ptrs.size(), 1);
        const std::string r = ask(sv.port, "{\"cmd\":\"disc_select\",\"id\":9}\n");
        ASSERT_FALSE(r.empty());
        expect_py(r, want + "]\n"
                     "back = lambda b: ''.join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c\n"
                     "                         for c in b.decode('utf-8', 'surrogateescape'))\n"
                     "assert list(r) == ['id', 'ok', 'count', 'selected', 'discs', 'has_disc', 'sectors', 'tracks'], list(r)\n"
                     "assert r['count'] == len(want) and len(r['discs']) == len(want), (r['count'], len(r['discs']))\n"
                     "for got, w in zip(r['discs'], want):\n"
                     "    assert got == back(w), (len(got), len(w), got[:40])\n");
    }
    cdrom_disc_roster_set(nullptr, 0, 0);
}

// A written file's name echoed back through the server: whole and as
// JSON, up to a name of stray bytes that escapes to six times its length.
TEST(CutReplies, ShotNameEchoedWhole)
{
    Served sv;
    ASSERT_NE(sv.port, 0) << "no free port";
    const std::string tag = std::to_string(getpid()) + ".png";
    for (const std::string& name : {std::string(240, '\xff') + tag, "\xc3\xa9" + std::string(200, '\x80') + tag}) {
        const std::string r = ask(sv.port, "{\"cmd\":\"dump_buffer\",\"id\":4,\"path\":\"" + name + "\"}\n");
        ASSERT_FALSE(r.empty());
        expect_py(r, "want = bytes.fromhex('" + hex_of(name) + "')\n"
                     "back = ''.join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c\n"
                     "               for c in want.decode('utf-8', 'surrogateescape'))\n"
                     "assert r['ok'] is True and list(r) == ['id', 'ok', 'path', 'y'], r\n"
                     "assert r['path'] == back, (len(r['path']), len(back))\n");
        std::remove((debug_test::diag_folder() + "/" + name).c_str());
    }
}

// The Python that turns the reply's echo back into the bytes written: a
// stray byte came back as its code point.
const char* kBackToBytes = "back = lambda b: ''.join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c\n"
                           "                         for c in b.decode('utf-8', 'surrogateescape'))\n";

// Dump files named by the client, echoed whole through the server: names
// up to each command's limit of stray bytes, which escape sixfold, in
// folders made for them (a folder or file name holds 255 bytes at most).
TEST(CutReplies, DumpNamesEchoedWhole)
{
    Served sv;
    ASSERT_NE(sv.port, 0) << "no free port";
    const std::string tag = std::to_string(getpid());
    struct Case {
        const char* cmd;
        const char* key;  // of the name in the request
        const char* echo;  // of the name in the reply
        size_t len;  // of the name, the command's most
        const char* extra;
    } cases[] = {
        {"dirty_insn_dump_file", "path", "file", 511, ""},
        {"dirty_block_dump_file", "path", "file", 511, ""},
        {"overlay_fp_dump", "path", "file", 511, ""},
        {"event_ring_dump", "path", "file", 255, ""},
        {"ws_census", "out", "path", 255, ",\"start\":0,\"end\":1"},
    };
    for (const Case& k : cases) {
        const std::string top = "echo_" + tag + "_" + k.cmd;
        std::string name = top;
        while (name.size() + 201 < k.len)
            name += "/" + std::string(200, '\xff');
        name += "/" + std::string(k.len - name.size() - 1 - tag.size(), '\x80') + tag;
        ASSERT_EQ(name.size(), k.len);
        const std::string dir = debug_test::diag_folder() + "/" + name.substr(0, name.rfind('/'));
        std::filesystem::create_directories(dir);
        const std::string r = ask(sv.port, std::string("{\"cmd\":\"") + k.cmd + "\",\"id\":2,\"" + k.key + "\":\"" +
                                               name + "\"" + k.extra + "}\n");
        ASSERT_FALSE(r.empty()) << k.cmd;
        expect_py(r, std::string(kBackToBytes) + "want = bytes.fromhex('" + hex_of(name) + "')\n" +
                         "assert r['ok'] is True, r\n"
                         "got = r['" + k.echo + "']\n"
                         "assert got == back(want), ('" + k.cmd + "', len(got), len(back(want)))\n");
        std::filesystem::remove_all(debug_test::diag_folder() + "/" + top);
    }
}

// A name holding JSON escapes names the file it decodes to, echoed as
// written; one that cannot be decoded is refused, never the default name.
TEST(CutReplies, RequestNamesDecodedBeforeUse)
{
    Served sv;
    ASSERT_NE(sv.port, 0) << "no free port";
    const std::string tag = std::to_string(getpid());
    struct Case {
        std::string asked;  // the value's JSON text
        std::string file;  // the name it decodes to; empty when refused
    } cases[] = {
        {"cut_q\\\"" + tag + ".png", "cut_q\"" + tag + ".png"},
        {"b\\\\s\\/\\u00e9\\ud83d\\ude00" + tag + ".png", "b\\s/\xc3\xa9\xf0\x9f\x98\x80" + tag + ".png"},
        {"nul\\u0000" + tag + ".png", ""},
        {"bad\\q" + tag + ".png", ""},
        {"lone\\ud800" + tag + ".png", ""},
        {std::string(1100, 'a'), ""},
    };
    std::filesystem::create_directories(debug_test::diag_folder() + "/b\\s");
    const std::string fallback = debug_test::diag_folder() + "/psx_buffer.png";
    for (const Case& k : cases) {
        std::remove(fallback.c_str());
        const std::string r = ask(sv.port, "{\"cmd\":\"dump_buffer\",\"id\":6,\"note\":\"\\\"path\\\":\\\"x\\\"\","
                                           "\"path\":\"" + k.asked + "\"}\n");
        ASSERT_FALSE(r.empty()) << k.asked;
        if (k.file.empty()) {
            EXPECT_EQ(r, "{\"id\":6,\"ok\":false,\"error\":\"bad path\"}\n") << k.asked;
            EXPECT_FALSE(std::filesystem::exists(fallback)) << k.asked;
            continue;
        }
        const std::string full = debug_test::diag_folder() + "/" + k.file;
        expect_py(r, "assert r['ok'] is True and r['path'] == bytes.fromhex('" + hex_of(k.file) +
                         "').decode(), r\n");
        EXPECT_TRUE(std::filesystem::is_regular_file(full)) << full;
        std::remove(full.c_str());
    }
    std::filesystem::remove_all(debug_test::diag_folder() + "/b\\s");
}

}  // namespace
