// The refusal record: folder cutting, first-wins, and JSON that Python's
// strict json.loads accepts for any bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/start_refusal.h"
#include "test_support.h"

namespace {

std::string cut(const std::string& s, size_t cap = 1024)
{
    std::vector<char> out(cap + 1, 'X');
    psx_start_refusal_without_folders(out.data(), cap, s.c_str());
    return out.data();
}

std::string refusal_json(size_t cap = kStartRefusalJsonCap)
{
    std::vector<char> out(cap + 1, 0);
    const size_t n = psx_start_refusal_json(out.data(), cap);
    EXPECT_EQ(n, std::string(out.data()).size());
    return out.data();
}

struct CutCase {
    const char* in;
    const char* out;
};

TEST(StartRefusal, FoldersAreCutFromPathsOnly)
{
    const CutCase cases[] = {
        {"Cannot open C:\\Games\\PSX\\disc.cue\nTry again", "Cannot open disc.cue\nTry again"},
        {"D:/x", "x"},
        {"AD:\\x", "AD:\\x"},
        {"\\\\server\\share\\bios.bin", "bios.bin"},
        {"path=/opt/game/bios.bin", "path=bios.bin"},
        {"/x", "/x"},
        {"bios/image.bin", "bios/image.bin"},
        {"see /home/user/cards/card1.mcd now", "see card1.mcd now"},
        {"C:\\Games\\ next", " next"},
        // The text after a path keeps its own slashes and words.
        {"see /home/u/card.mcd and use a/b instead", "see card.mcd and use a/b instead"},
        {"see /x and a/b", "see /x and a/b"},
        // Every path of a line loses its folders, not only the first.
        {"copy /home/u/a.bin to /home/u/b.bin", "copy a.bin to b.bin"},
        // Folders with spaces, and a quoted path with spaces in its name.
        {"C:\\Program Files\\Game\\disc.cue failed", "disc.cue failed"},
        {"open \"/home/u/My Games/x y.cue\" failed", "open \"x y.cue\" failed"},
        {"(/srv/a/b.iso)", "(b.iso)"},
    };
    for (const CutCase& c : cases) EXPECT_EQ(cut(c.in), c.out) << c.in;
    EXPECT_EQ(cut("abcdef", 4), "abc");
    EXPECT_EQ(cut("", 1), "");
}

TEST(StartRefusal, FirstRefusalWinsUntilReset)
{
    psx_start_refusal_reset();
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    EXPECT_EQ(refusal_json(), "null");
    psx_start_refusal_set("", "t", "m");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    psx_start_refusal_set(std::string(60, 'k').c_str(), "First", "C:\\a\\b.cue");
    psx_start_refusal_set("second", "Second", "m");
    EXPECT_EQ(std::string(psx_start_refusal_kind()), std::string(47, 'k'));
    EXPECT_EQ(refusal_json(), "{\"kind\": \"" + std::string(47, 'k') + "\", \"title\": \"First\", \"message\": \"b.cue\"}");
    psx_start_refusal_reset();
    psx_start_refusal_set("second", nullptr, nullptr);
    EXPECT_EQ(refusal_json(), "{\"kind\": \"second\", \"title\": \"\", \"message\": \"\"}");
    psx_start_refusal_reset();
}

TEST(StartRefusal, ByteRulesAndSmallBuffers)
{
    psx_start_refusal_reset();
    psx_start_refusal_set("k", "a\tb\rc\"d", "\xe9 \xc3\xa9 \xed\xa0\x80 \xf4\x90\x80\x80");
    EXPECT_EQ(refusal_json(), "{\"kind\": \"k\", \"title\": \"a bc\\\"d\", \"message\": \"\\u00e9 \xc3\xa9 "
                              "\\u00ed\\u00a0\\u0080 \\u00f4\\u0090\\u0080\\u0080\"}");
    EXPECT_EQ(refusal_json(5), "null");
    std::vector<char> four(4, 'X');
    EXPECT_EQ(psx_start_refusal_json(four.data(), 4), 0u);
    EXPECT_EQ(four[0], 0);
    EXPECT_EQ(psx_start_refusal_json(nullptr, 100), 0u);

    psx_start_refusal_reset();
    char status[kLauncherStatusJsonCap];
    EXPECT_EQ(psx_start_launcher_status_json(status, sizeof status), 4u);
    psx_start_note_launcher("disc", "verdict=1 /home/u/x.cue");
    psx_start_note_launcher("other", "ignored");
    psx_start_launcher_status_json(status, sizeof status);
    EXPECT_STREQ(status, "{\"bios\": \"\", \"disc\": \"verdict=1 x.cue\"}");
    psx_start_refusal_reset();
}

// Random hostile texts at full length: every rendering is strict JSON and
// decodes to the stored text's valid parts.
TEST(StartRefusal, AnyBytesRenderAsStrictJson)
{
    psx_test::TempDir dir;
    std::mt19937 rng(23);
    const char alphabet[] = "\"\\\n\r\t\x01\x1f\x7f/ :C\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80\xbf\xc0\xff\xed\xa0";
    std::string all;
    for (int i = 0; i < 200; ++i) {
        std::string msg;
        const size_t len = rng() % 1400;
        for (size_t k = 0; k < len; ++k) msg += alphabet[rng() % (sizeof alphabet - 1)];
        psx_start_refusal_reset();
        psx_start_refusal_set("kind", msg.substr(0, 200).c_str(), msg.c_str());
        const std::string json = refusal_json();
        ASSERT_NE(json, "null");
        all += json + "\n";
    }
    psx_start_refusal_reset();
    psx_test::write_text(dir.path() / "r.jsonl", all);
    psx_test::write_text(dir.path() / "check.py",
                         "import json,sys\n"
                         "n=0\n"
                         "for line in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
                         "  d=json.loads(line.decode('utf-8','strict'),strict=True)\n"
                         "  assert set(d)=={'kind','title','message'} and d['kind']=='kind'\n"
                         "  n+=1\n"
                         "assert n==200, n\n");
    const std::string cmd = std::string(PSX_PYTHON) + " " + (dir.path() / "check.py").string() + " " +
                            (dir.path() / "r.jsonl").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
