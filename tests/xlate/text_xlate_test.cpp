// Text translation: the table key and hex decoders, the full-width codes
// and the debug replies against Python (shift_jis codec, json.loads, an
// FNV-1a written there), table loading from real files, and the dispatch
// hook over guest RAM.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dispatch/psx_fntrace.h"
#include "psx_memory.h"
#include "xlate/text_xlate.h"
#include "xlate/text_xlate_internal.h"

namespace fs = std::filesystem;
using namespace text_xlate;

namespace {

// Runs a Python script with stdin text; returns its stdout.
std::string python(const std::string& script, const std::string& input)
{
    const fs::path dir = fs::temp_directory_path() / ("xlate_py_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "s.py") << script;
    std::ofstream(dir / "in.txt", std::ios::binary) << input;
    const std::string cmd = std::string(PSX_PYTHON) + " " + (dir / "s.py").string() + " < " + (dir / "in.txt").string();
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    fs::remove_all(dir);
    return out;
}

struct TempDir {
    fs::path root;
    TempDir()
    {
        root = fs::temp_directory_path() / ("xlate_t_" + std::to_string(::getpid()) + "_" + std::to_string(rand()));
        fs::create_directories(root / "translations");
    }
    ~TempDir() { fs::remove_all(root); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(root / "translations" / name) << text;
    }
};

struct XlateEnv : ::testing::Test {
    void SetUp() override
    {
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        unsetenv("PSX_XLATE_LE");
        unsetenv("PSX_XLATE_ALLOW_NUL");
        reset_for_test();
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
    }
    void TearDown() override { reset_for_test(); }
};

uint8_t* ram() { return memory_get_ram_ptr(); }
void put(uint32_t va, const std::vector<uint8_t>& b)
{
    std::memcpy(ram() + (va & 0x1FFFFF), b.data(), b.size());
}
std::vector<uint8_t> get(uint32_t va, size_t n)
{
    const uint8_t* p = ram() + (va & 0x1FFFFF);
    return std::vector<uint8_t>(p, p + n);
}

// "テスト" and "メニュー" in Shift-JIS.
const std::vector<uint8_t> kTesuto = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};
const std::vector<uint8_t> kMenu = {0x83, 0x81, 0x83, 0x6A, 0x83, 0x85, 0x81, 0x5B};

}  // namespace

TEST(TextXlate, FullWidthCodesMatchPythonShiftJis)
{
    std::string cps, ours;
    for (uint32_t cp = 0x20; cp < 0x7F; ++cp) {
        const bool alnum = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
        if (!alnum && cp != ' ') continue;
        cps += std::to_string(cp) + "\n";
        char b[8];
        std::snprintf(b, sizeof b, "%04X\n", fw_sjis_for_ascii(cp));
        ours += b;
    }
    const std::string py = python(
        "import sys\n"
        "for l in sys.stdin.read().split():\n"
        "    cp=int(l); ch='\\u3000' if cp==32 else chr(cp+0xFEE0)\n"
        "    print(ch.encode('shift_jis').hex().upper())\n",
        cps);
    EXPECT_EQ(py, ours);
    EXPECT_EQ(fw_sjis_for_ascii('A'), 0x8260);
    EXPECT_EQ(fw_sjis_for_ascii('0'), 0x824F);
    EXPECT_EQ(fw_sjis_for_ascii('a'), 0x8281);
    EXPECT_EQ(fw_sjis_for_ascii(' '), 0x8140);
}

TEST(TextXlate, Fnv1aMatchesPython)
{
    std::mt19937 rng(7);
    std::string input, ours;
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> b(rng() % 40);
        for (auto& c : b) c = (uint8_t)rng();
        std::string hex;
        for (uint8_t c : b) {
            char x[3];
            std::snprintf(x, sizeof x, "%02x", c);
            hex += x;
        }
        input += (hex.empty() ? "-" : hex) + "\n";
        char o[24];
        std::snprintf(o, sizeof o, "%016llx\n", (unsigned long long)fnv1a(b.data(), (uint32_t)b.size()));
        ours += o;
    }
    const std::string py = python(
        "import sys\n"
        "for l in sys.stdin.read().split():\n"
        "    b=b'' if l=='-' else bytes.fromhex(l); h=0xcbf29ce484222325\n"
        "    for c in b: h=((h^c)*0x100000001b3)&0xffffffffffffffff\n"
        "    print('%016x'%h)\n",
        input);
    EXPECT_EQ(py, ours);
    EXPECT_EQ(fnv1a(reinterpret_cast<const uint8_t*>("a"), 1), 0xaf63dc4c8601ec8cull);
}

TEST(TextXlate, HexDecoders)
{
    struct Case {
        const char* hex;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> half;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"00ff", {0x00, 0xFF}, {0xFF00}},
        {"AbCd", {0xAB, 0xCD}, {0xCDAB}},
        {"12345", {0x12, 0x34}, {0x3412}},   // a last unpaired digit is ignored
        {"1234z", {0x12, 0x34}, {0x3412}},   // whatever it is
        {"12 34", {}, {}},                   // a blank inside a pair
        {"0x12", {}, {}},                    // no prefix
        {"123456", {0x12, 0x34, 0x56}, {}},  // odd byte count: no pixels
        {"g0", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_to_bytes(c.hex), c.bytes) << c.hex;
        EXPECT_EQ(hex_to_halfwords(c.hex), c.half) << c.hex;
    }
}

TEST(TextXlate, Transcoders)
{
    std::vector<uint8_t> out;
    sj_transcode("A\n\xEF\xBC\xA1\xE3\x80\x80~", out);  // A, LF, full-width A, ideographic space, tilde
    EXPECT_EQ(out, (std::vector<uint8_t>{0x82, 0x60, 0x0A, 0x82, 0x60, 0x81, 0x40, 0x81, 0x40}));
    EXPECT_EQ(msg_inplace_build("a\n\r"), (std::vector<uint8_t>{0x81, 0x82, 0xFE, 0xFF, 0x10, 0xFC}));
    EXPECT_EQ(label_transcode_le("AB", 7), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x40, 0x81}));
    EXPECT_EQ(label_transcode_le("ABCD", 4), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82}));
}

TEST_F(XlateEnv, LoadsSortedSoTheLastNameWinsAndSkipsBadRecords)
{
    TempDir d;
    // Written in reverse name order: the listing order must not matter.
    d.write("b.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Second\"\n");
    d.write("a.toml",
            "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"First\"\n"
            "[[entry]]\nsrc_hex = \"8365 8358\"\nen = \"bad hex\"\n"
            "[[entry]]\nsrc_hex = \"8381836a\"\nen = \"x\"\nde = \"\"\n"
            "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"01020304\"\nwidth = 3\nen = \"no\"\n"
            "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" +
                std::string(96, '1') + "\"\nen_hex = \"" + std::string(96, '2') +
                "\"\n"
                "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" +
                std::string(100, '1') + "\"\nen_hex = \"" + std::string(100, '2') +
                "\"\n"
                // x + w past the largest integer: off VRAM, not wrapped back onto it.
                "[[vram_patch]]\nx = 9223372036854775800\ny = 0\nw = 23\nh = 1\nsrc_hex = \"" +
                std::string(92, '1') + "\"\nen_hex = \"" + std::string(92, '2') + "\"\n");
    d.write("c.txt", "not toml [[[");
    d.write("z.toml", "this is [not toml");
    // Neither a FIFO without a writer nor a folder is waited on or read.
    const fs::path fifo = d.root / "translations" / "f.toml", folder = d.root / "translations" / "d.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    testing::internal::CaptureStderr();
    text_xlate_init(d.root.c_str(), "en");
    const std::string err = testing::internal::GetCapturedStderr();
    // One line per skipped file, naming it and why, in the sorted order.
    const std::string z = (d.root / "translations" / "z.toml").string();
    std::vector<std::string> skipped;
    for (size_t at = 0; (at = err.find("[xlate] skipped ", at)) != std::string::npos;) {
        const size_t end = err.find('\n', at);
        skipped.push_back(err.substr(at, end - at));
        at = end;
    }
    ASSERT_EQ(skipped.size(), 3u) << err;
    EXPECT_EQ(skipped[0], "[xlate] skipped " + folder.string() + " is a directory");
    EXPECT_EQ(skipped[1], "[xlate] skipped " + fifo.string() + " is not a regular file (a FIFO)");
    EXPECT_EQ(skipped[2].rfind("[xlate] skipped " + z + ": TOML syntax error: ", 0), 0u) << skipped[2];
    EXPECT_NE(err.find("from 2 file(s)"), std::string::npos) << err;
    EXPECT_EQ(table_size(), 2u);
    EXPECT_TRUE(apply_armed());
    char buf[4096];
    int n = text_xlate_debug_json("vpatch", buf, sizeof buf);
    EXPECT_NE(std::string(buf, (size_t)n).find("\"patches\":[{\"x\":1000,\"y\":0,\"w\":24"), std::string::npos);
    EXPECT_EQ(std::string(buf, (size_t)n).find("\"w\":25"), std::string::npos);
    EXPECT_EQ(std::string(buf, (size_t)n).find("\"w\":23"), std::string::npos);

    // Redirection uses the winner of the sorted order: "Second".
    put(0x80100000, kTesuto);
    CPUState cpu{};
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[29] = 0x801FF000;
    text_xlate_on_dispatch(&cpu, 0x80010000);
    ASSERT_NE(cpu.gpr[4], 0x80100000u);
    std::vector<uint8_t> want;
    sj_transcode("Second", want);
    EXPECT_EQ(get(cpu.gpr[4], want.size()), want);

    // A language the entries do not name falls back to "en"; "de" = "" skips.
    setenv("PSX_LANG", "de", 1);
    text_xlate_set_language("en");
    EXPECT_EQ(table_size(), 1u);
    setenv("PSX_LANG", "jp", 1);
    text_xlate_set_language("en");
    EXPECT_EQ(table_size(), 2u);
    EXPECT_FALSE(apply_armed());
    EXPECT_EQ(g_psx_dispatch_entry_hook, nullptr);
}

TEST_F(XlateEnv, NoTablesLeavesTheDispatcherUntouched)
{
    TempDir d;
    text_xlate_init(d.root.c_str(), "en");
    EXPECT_FALSE(apply_armed());
    EXPECT_EQ(g_psx_dispatch_entry_hook, nullptr);
    text_xlate_init(nullptr, nullptr);
    EXPECT_EQ(g_psx_dispatch_entry_hook, nullptr);
}

TEST_F(XlateEnv, EachTextArgumentGetsItsOwnCopy)
{
    TempDir d;
    d.write("t.toml",
            "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\n"
            "[[entry]]\nsrc_hex = \"8381836a8385815b\"\nen = \"Menu\\nX\"\nterm = \"none\"\n");
    text_xlate_init(d.root.c_str(), "en");
    std::vector<uint8_t> a = kTesuto, b = kMenu;
    a.push_back(0);
    b.push_back(0);
    put(0x80100000, a);
    put(0x80100100, b);
    CPUState cpu{};
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[6] = 0x80100100;
    cpu.gpr[29] = 0x801FF000;
    text_xlate_on_dispatch(&cpu, 0x80010000);
    ASSERT_NE(cpu.gpr[4], cpu.gpr[6]);
    std::vector<uint8_t> t, m;
    sj_transcode("Test", t);
    sj_transcode("MenuX", m);  // the line break goes for a NUL-terminated record
    t.push_back(0);
    m.push_back(0);  // "none" still gets one 0x00 after the copy
    EXPECT_EQ(get(cpu.gpr[4], t.size()), t);
    EXPECT_EQ(get(cpu.gpr[6], m.size()), m);
    EXPECT_LT(cpu.gpr[4], 0x801FF000u - 2304u + 1u);
    EXPECT_EQ(hits(), 2u);
    // The game's own text is untouched, and a register already pointing at a
    // copy is left alone.
    EXPECT_EQ(get(0x80100000, 6), kTesuto);
    const uint32_t copy = cpu.gpr[4];
    text_xlate_on_dispatch(&cpu, 0x80010000);
    EXPECT_EQ(cpu.gpr[4], copy);
}

TEST_F(XlateEnv, StackPointerBoundAndByteOrder)
{
    TempDir d;
    d.write("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    text_xlate_init(d.root.c_str(), "en");
    std::vector<uint8_t> a = kTesuto;
    a.push_back(0);
    put(0x80100000, a);
    CPUState cpu{};
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[29] = 0x80000FFF;
    text_xlate_on_dispatch(&cpu, 0);
    EXPECT_EQ(cpu.gpr[4], 0x80100000u);
    cpu.gpr[29] = 0x801FF000;
    text_xlate_on_dispatch(&cpu, 0);
    EXPECT_EQ(get(cpu.gpr[4], 2), (std::vector<uint8_t>{0x82, 0x60}));

    reset_for_test();
    setenv("PSX_XLATE_LE", "1", 1);
    text_xlate_init(d.root.c_str(), "en");
    cpu.gpr[4] = 0x80100000;
    text_xlate_on_dispatch(&cpu, 0);
    EXPECT_EQ(get(cpu.gpr[4], 2), (std::vector<uint8_t>{0x60, 0x82}));
}

TEST_F(XlateEnv, RecordsAndCapture)
{
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    text_xlate_init(nullptr, nullptr);
    ASSERT_NE(g_psx_dispatch_entry_hook, nullptr);
    uint8_t buf[512];
    uint32_t len;
    Term term;
    put(0x80100000, {0x83, 0x65, 0x00});  // one double-byte character: no record
    EXPECT_FALSE(sj_read_record(ram(), 0x80100000, buf, &len, &term));
    put(0x80100000, {'a', 'b', 'c', 0x00});
    EXPECT_TRUE(sj_read_record(ram(), 0x80100000, buf, &len, &term));
    EXPECT_EQ(len, 3u);
    std::vector<uint8_t> rec = kMenu;
    rec.push_back(0xFF);
    rec.push_back(0xFF);
    put(0x80100011, rec);  // after a 0x00: a record start
    CPUState cpu{};
    cpu.gpr[29] = 0x801FF000;
    cpu.gpr[5] = 0x80100011;
    cpu.gpr[31] = 0x80012345;
    text_xlate_on_dispatch(&cpu, 0x80011000);
    cpu.gpr[5] = 0x80100013;  // the middle of the string: never captured
    text_xlate_on_dispatch(&cpu, 0x80011000);
    char out[4096];
    const int n = text_xlate_debug_json("todo", out, sizeof out);
    const std::string s(out, (size_t)n);
    EXPECT_NE(s.find("\"addr\":\"80100011\",\"pc\":\"80011000\",\"ra\":\"80012345\",\"len\":8,\"count\":1,"
                     "\"term\":\"ffff\",\"xl\":false,\"hex\":\"8381836a8385815b\""),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("80100013"), std::string::npos);
}

TEST_F(XlateEnv, EveryReplyParsesAsJson)
{
    TempDir d;
    d.write("t.toml",
            "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"x\"\n"
            "[[glyph_label]]\naddr = 0x80100200\nsrc_hex = \"01020304\"\n"
            "\"q\\\"b\\\\l\" = \"say \\\"hi\\\" c:\\\\dir\\ttab \\u0001\"\n"
            "en = \"plain\"\n");
    setenv("PSX_LANG", "q\"b\\l", 1);
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    text_xlate_init(d.root.c_str(), "en");
    std::vector<uint8_t> a = kMenu;
    a.push_back(0);
    put(0x80100001, a);
    CPUState cpu{};
    cpu.gpr[4] = 0x80100001;
    cpu.gpr[29] = 0x801FF000;
    text_xlate_on_dispatch(&cpu, 0);
    std::string all;
    for (const char* sub : {"stats", "glyph", "vpatch", "todo", "all", "reload"}) {
        std::vector<char> out(1 << 16);
        const int n = text_xlate_debug_json(sub, out.data(), (int)out.size());
        ASSERT_GT(n, 0) << sub;
        all += std::string(out.data(), (size_t)n) + "\n";
    }
    const std::string py = python(
        "import sys, json\n"
        "ls=sys.stdin.buffer.read().decode('utf-8').splitlines()\n"
        "v=[json.loads(l) for l in ls]\n"
        "print(v[0]['lang']); print(v[1][0]['en']); print(len(v[3]), len(v[4]), v[5]['entries'])\n",
        all);
    EXPECT_EQ(py, "q\"b\\l\nsay \"hi\" c:\\dir\ttab \x01\n1 1 1\n") << all;
    // A small buffer still gives whole JSON.
    char small[300];
    const int n = text_xlate_debug_json("all", small, sizeof small);
    EXPECT_EQ(python("import sys,json; json.loads(sys.stdin.read()); print('ok')", std::string(small, (size_t)n)),
              "ok\n");
}

TEST_F(XlateEnv, InPlacePatchesOnceTheSourceAppears)
{
    TempDir d;
    d.write("t.toml",
            "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"ABCD\"\nram_addr = 0x80100400\nterm = \"ffff\"\n"
            "[[msg_sep]]\naddr = 0x80100500\n");
    text_xlate_init(d.root.c_str(), "en");
    CPUState cpu{};
    cpu.gpr[29] = 0x801FF000;
    text_xlate_on_dispatch(&cpu, 0);  // first counted dispatch: nothing in RAM yet
    put(0x80100400, kTesuto);
    put(0x80100500, {0x40, 0x81});
    for (int i = 0; i < 512; ++i) text_xlate_on_dispatch(&cpu, 0);
    // Cut to the six source bytes, two at a time, then 0xFF 0xFF.
    EXPECT_EQ(get(0x80100400, 8), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0xFF, 0xFF}));
    EXPECT_EQ(get(0x80100500, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

// Many entries over three files (sources repeated within and across files,
// bad and odd-length hex, escapes, one file only the TOML library reads)
// written and worked out by Python with tomllib and an FNV-1a of its own:
// the loaded table holds exactly its keys and texts, the last read winning.
TEST_F(XlateEnv, LoadedTableEqualsPythonsReading)
{
    TempDir d;
    const std::string py = python(
        "import random, sys, tomllib, os\n"
        "root = sys.stdin.read().strip()\n"
        "rnd = random.Random(79)\n"
        "pool = [bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 21))) for _ in range(9000)]\n"
        "def hexof(b):\n"
        "    h = b.hex()\n"
        "    r = rnd.random()\n"
        "    if r < 0.1: h = h.upper()\n"
        "    elif r < 0.15: h += 'z'\n"
        "    elif r < 0.18: h = h[:2] + ' ' + h[2:]\n"
        "    elif r < 0.2: h = 'g' + h[1:]\n"
        "    return h\n"
        "def text():\n"
        "    t = ''.join(rnd.choice('abcXYZ 09.,!?') for _ in range(rnd.randrange(0, 30)))\n"
        "    r = rnd.random()\n"
        "    if r < 0.1: return t + '\\\\\"q\\\\\\\\'\n"
        "    if r < 0.2: return t + '\\\\u00e9\\\\n'\n"
        "    return t\n"
        "names = ['c.toml', 'a.toml', 'b.toml']\n"
        "for n, name in enumerate(names):\n"
        "    with open(os.path.join(root, 'translations', name), 'w') as f:\n"
        "        if name == 'b.toml': f.write('version = 1.5\\n')\n"
        "        for _ in range(7000):\n"
        "            f.write('[[entry]]\\nsrc_hex = \"%s\"\\nen = \"%s\"\\n' % (hexof(rnd.choice(pool)), text()))\n"
        "            if rnd.random() < 0.05: f.write('term = \"ffff\"\\n')\n"
        "table = {}\n"
        "for name in sorted(names):\n"
        "    with open(os.path.join(root, 'translations', name), 'rb') as f: doc = tomllib.load(f)\n"
        "    for e in doc.get('entry', []):\n"
        "        h = e.get('src_hex'); t = e.get('en')\n"
        "        if not isinstance(h, str) or not isinstance(t, str) or not t: continue\n"
        "        try: src = bytes(int(h[i:i+2], 16) for i in range(0, len(h) - 1, 2))\n"
        "        except ValueError: continue\n"
        "        if any(c not in '0123456789abcdefABCDEF' for c in h[:len(h) // 2 * 2]) or not src: continue\n"
        "        k = 0xcbf29ce484222325\n"
        "        for c in src: k = ((k ^ c) * 0x100000001b3) & 0xffffffffffffffff\n"
        "        table[k] = t\n"
        "print(len(table))\n"
        "for k in sorted(table): print('%016x %s' % (k, table[k].encode().hex() or '-'))\n",
        d.root.string());
    std::istringstream in(py);
    size_t want = 0;
    ASSERT_TRUE(in >> want) << py;
    ASSERT_GT(want, 5000u);
    text_xlate_init(d.root.c_str(), "en");
    EXPECT_EQ(table_size(), want);
    std::lock_guard<std::mutex> lk(g_mtx);
    size_t seen = 0;
    std::string key, hex;
    while (in >> key >> hex) {
        const EntryTable::Slot* s = g_table.find(std::stoull(key, nullptr, 16));
        ASSERT_NE(s, nullptr) << key;
        const std::string text = g_table.entry(*s).target;
        std::string got;
        for (unsigned char c : text) {
            char x[3];
            std::snprintf(x, sizeof x, "%02x", c);
            got += x;
        }
        EXPECT_EQ(got, hex) << key;
        ++seen;
    }
    EXPECT_EQ(seen, want);
}

// The flat table against a hash map of the library's over random puts
// (keys repeated, keys sharing their home slot), reserves and clears.
TEST(TextXlate, EntryTableMatchesAHashMap)
{
    std::mt19937_64 rng(52);
    EntryTable t;
    std::unordered_map<uint64_t, std::pair<std::string, Term>> ref;
    std::vector<uint64_t> keys;
    for (int round = 0; round < 3; ++round) {
        t.clear();
        ref.clear();
        keys.clear();
        if (round == 1) t.reserve(5000);
        for (int i = 0; i < 20000; ++i) {
            uint64_t k;
            const unsigned pick = rng() % 4;
            if (pick == 0 && !keys.empty()) {
                k = keys[rng() % keys.size()];
            } else if (pick == 1 && !keys.empty()) {
                // Another key of the same home in any table (the same high
                // half of the product; 0xF1DE... inverts the multiplier).
                const uint64_t other = keys[rng() % keys.size()];
                const uint64_t h = other * 0x9E3779B97F4A7C15ull;
                k = ((h & ~0xFFFFFFFFull) | (rng() & 0xFFFFFFFFull)) * 0xF1DE83E19937733Dull;
                EXPECT_EQ(EntryTable::home(k, 0xFFFFFFFFu), EntryTable::home(other, 0xFFFFFFFFu));
            } else {
                k = rng();
            }
            keys.push_back(k);
            const std::string text(1 + rng() % 40, (char)('a' + rng() % 26));
            const Term term = (Term)(rng() % 3);
            t.put(k, text.data(), text.size(), term);
            ref[k] = {text, term};
        }
        ASSERT_EQ(t.size(), ref.size());
        for (const auto& kv : ref) {
            const EntryTable::Slot* s = t.find(kv.first);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(t.entry(*s).target, kv.second.first);
            EXPECT_EQ(s->term, kv.second.second);
        }
        for (int i = 0; i < 2000; ++i) {
            const uint64_t k = rng();
            EXPECT_EQ(t.count(k), ref.count(k) != 0);
        }
    }
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find(1), nullptr);
}
