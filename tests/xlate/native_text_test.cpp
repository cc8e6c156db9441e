// The native-text facility: the UTF-8 check against Python's strict
// decoder on fuzzed bytes, the catalog reader (a catalog written by
// Python's json module among its cases), the glyph-word encoder and the
// font composer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "xlate/native_text.h"

using namespace TarnwheelV4;

namespace {

// Runs the script in the interpreter named by PSX_PYTHON and returns what it wrote to standard
// output. Its error output and exit status are not returned: a script that fails shows up as an
// empty or short string, so the caller has to check the shape of the result, as the catalog test
// does by counting lines.
std::string run_python(const std::string& script)
{
    // The process ID keeps test processes that run side by side apart. Calls within one process
    // share the name, so they must not overlap.
    const auto path = std::filesystem::temp_directory_path() / ("nt_py_" + std::to_string(::getpid()) + ".py");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path) << script;
    std::string out;
    if (FILE* p = popen((std::string(PSX_PYTHON) + " " + path.string()).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}

// 64 lower-case hex digits, a form the catalog reader accepts. The refusal cases show that 64
// capital letters count as a missing hash.
const std::string kSha(64, 'a');

std::string entry_json(const std::string& id, const std::string& original, const std::string& translation_member)
{
    return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\"" + translation_member +
           ",\"source_sha256\":\"" + kSha + "\"}";
}

// The entries text goes between the brackets as it is: several entries need their own commas, and
// a test can put in something that is no object at all.
std::string catalog_json(const std::string& entries, const std::string& language = "fr")
{
    return "{\"schema\":1,\"language\":\"" + language + "\",\"entries\":[" + entries + "]}";
}

}  // namespace

// Both decoders turn each case into one line, the code points in hex or a single x for a refusal,
// and the two whole outputs are compared. Cases and lines must therefore stay in step, one for
// one.
TEST(NativeTextUtf8, AgreesWithPythonStrictDecoder)
{
    // The fixed seed gives the same cases on each run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    std::vector<std::string> cases;
    const uint8_t interesting[] = {0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                   0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 'a'};
    for (int i = 0; i < 4000; ++i) {
        // One to eight bytes. An empty case would give an empty line, which split() in the script
        // drops, and every later answer would be off by one.
        std::string s(1 + rng() % 8, '\0');
        // About half the bytes come from the list above, so that lead and continuation bytes meet
        // often enough to form valid sequences. The rest run from 1 to 255: zero is left out
        // because native_text_utf8 refuses it while Python decodes it.
        for (auto& c : s) c = (char)(rng() % 2 ? interesting[rng() % sizeof interesting] : 1 + rng() % 255);
        cases.push_back(s);
    }
    const auto dir = std::filesystem::temp_directory_path() / ("nt_utf8_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The enclosing block closes this stream before the script reads the file. The cases
        // travel as hex because their raw bytes may include newlines and blanks.
        std::ofstream in(dir / "in.txt");
        for (const auto& s : cases) {
            // The byte must be unsigned: a negative char would widen to an int printed as
            // ffffffc0, and the three-byte buffer would keep just "ff".
            for (unsigned char c : s) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", c);
                in << b;
            }
            in << "\n";
        }
        // The script writes the format rebuilt below. The letter x is no hex digit, so a refusal
        // cannot be mistaken for a code point.
        std::ofstream(dir / "s.py") << "import sys\n"
                                       "for l in open(sys.argv[1]).read().split():\n"
                                       "    b=bytes.fromhex(l)\n"
                                       "    try: t=b.decode('utf-8','strict'); print(' '.join('%x'%ord(c) for c in t))\n"
                                       "    except UnicodeDecodeError: print('x')\n";
    }
    // Stays empty if the interpreter cannot be started, and the comparison at the end then fails.
    std::string py;
    const std::string cmd = std::string(PSX_PYTHON) + " " + (dir / "s.py").string() + " " + (dir / "in.txt").string();
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) py.append(buf, n);
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    std::string ours;
    int valid = 0;
    for (const auto& s : cases) {
        std::vector<uint32_t> cps;
        std::string err;
        if (native_text_utf8(s, cps, err)) {
            ++valid;
            for (size_t i = 0; i < cps.size(); ++i) {
                char b[16];
                // Same format as the script's: lower-case hex without padding, with a space before
                // each code point but the first. A line for the bytes 61 C3 A9 reads "61 e9".
                std::snprintf(b, sizeof b, "%s%x", i ? " " : "", cps[i]);
                ours += b;
            }
            ours += "\n";
        } else {
            ours += "x\n";
        }
    }
    EXPECT_EQ(ours, py);
    EXPECT_GT(valid, 100);  // the fuzz reaches both answers
}

// Ties each kind of bad input to its message. E3 81 stops one byte short, while E3 41 41 is long
// enough but has no continuation byte. The scalar cases are an overlong form, ED A0 80, which
// works out to the surrogate D800, and F4 90 80 80, which works out to 110000, one past the last
// code point.
TEST(NativeTextUtf8, Messages)
{
    const struct {
        // A std::string, since the first case holds a zero byte and needs its explicit length of
        // 3; a plain C string would end after the "a".
        std::string text;
        const char* error;
    } cases[] = {
        {std::string("a\0b", 3), "Invalid UTF-8 text"},
        {"\xC0\x80", "Invalid UTF-8 text"},
        {"\xC1\xBF", "Invalid UTF-8 text"},
        {"\xE3\x81", "Truncated UTF-8 text"},
        {"\xE3\x41\x41", "Invalid UTF-8 continuation"},
        {"\xE0\x80\x80", "Invalid Unicode scalar"},
        {"\xED\xA0\x80", "Invalid Unicode scalar"},
        {"\xF4\x90\x80\x80", "Invalid Unicode scalar"},
    };
    for (const auto& c : cases) {
        // Starts with an element in it, so the check for an empty vector shows that a refusal
        // clears the output.
        std::vector<uint32_t> cps = {1};
        std::string err;
        EXPECT_FALSE(native_text_utf8(c.text, cps, err));
        EXPECT_EQ(err, c.error);
        EXPECT_TRUE(cps.empty());
    }
}

TEST(NativeTextCatalog, LoadsAndFinds)
{
    NativeTextCatalog cat;
    // Success has to clear the message too, so it starts out non-empty.
    std::string err = "stale";
    ASSERT_TRUE(cat.load(catalog_json(entry_json("m1", "a", ",\"translation\":\"b\"") + "," +
                                      entry_json("m2", "c", ",\"translation\":\"\",\"extra\":5")),
                         "fr", err))
        << err;
    EXPECT_EQ(err, "");
    ASSERT_NE(cat.find("m1"), nullptr);
    EXPECT_EQ(cat.find("m1")->translation, "b");
    EXPECT_EQ(cat.find("m1")->source_sha256, kSha);
    ASSERT_NE(cat.find("m2"), nullptr);
    // An empty translation is a valid entry that can be found, unlike an absent member, which
    // fails the load. The unknown member "extra" of the same entry is ignored.
    EXPECT_EQ(cat.find("m2")->translation, "");
    EXPECT_EQ(cat.find("m3"), nullptr);
    // Any language when none is asked for; a failed load leaves it empty.
    EXPECT_TRUE(cat.load(catalog_json(entry_json("m1", "a", ",\"translation\":\"b\""), "de"), "", err));
    EXPECT_FALSE(cat.load(catalog_json(entry_json("m1", "a", ""), "de"), "", err));
    // The load two steps earlier had put an m1 in this same catalog, so a null here shows that the
    // refused load dropped the old entries and kept none of the new.
    EXPECT_EQ(cat.find("m1"), nullptr);
}

// The cases go from the outside in: schema, language and the type of the entries member, then the
// ID, original and translation of an entry, then its hash, and last the text itself. An entry that
// is no object has no ID to report, so its message ends after the colon.
TEST(NativeTextCatalog, Refusals)
{
    const std::string tr = ",\"translation\":\"x\"";
    // Valid alone. It is refused in the table through its surroundings: once for the language
    // asked for, once for standing in the catalog twice.
    const std::string e1 = entry_json("m1", "a", tr);
    const struct {
        std::string source, language, error;
    } cases[] = {
        {catalog_json(e1, "de"), "fr", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":2,\"language\":\"fr\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":\"1\",\"language\":\"fr\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":1,\"language\":\"\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":1,\"language\":\"fr\",\"entries\":{}}", "", "Expected native-text schema 1 and the selected language"},
        {"[1]", "", "Expected native-text schema 1 and the selected language"},
        {catalog_json(entry_json("m1", "a", "")), "fr", "Invalid or duplicate translation ID: m1"},
        {catalog_json(entry_json("m1", "a", ",\"translation\":3")), "fr", "Invalid or duplicate translation ID: m1"},
        {catalog_json(e1 + "," + e1), "fr", "Invalid or duplicate translation ID: m1"},
        {catalog_json(entry_json(std::string(161, 'i'), "a", tr)), "fr",
         "Invalid or duplicate translation ID: " + std::string(161, 'i')},
        {catalog_json(entry_json("m1", "", tr)), "fr", "Invalid or duplicate translation ID: m1"},
        {catalog_json("7"), "fr", "Invalid or duplicate translation ID: "},
        {catalog_json("{\"id\":\"m1\",\"original\":\"a\",\"translation\":\"x\",\"source_sha256\":\"" +
                      std::string(64, 'A') + "\"}"),
         "fr", "Missing source SHA-256: m1"},
        {catalog_json("{\"id\":\"m1\",\"original\":\"a\",\"translation\":\"x\"}"), "fr", "Missing source SHA-256: m1"},
        {catalog_json(entry_json("m1", "a\\u0000b", tr)), "fr", "m1: Invalid UTF-8 text"},
        {catalog_json(entry_json("m1", "a", ",\"translation\":\"\\u0000\"")), "fr", "m1: Invalid UTF-8 text"},
    };
    for (const auto& c : cases) {
        // A new catalog for each case, so no entry of an earlier one can count as a duplicate.
        NativeTextCatalog cat;
        std::string err;
        EXPECT_FALSE(cat.load(c.source, c.language, err)) << c.source;
        EXPECT_EQ(err, c.error) << c.source;
    }
    // A parse error carries the JSON reader's own message.
    NativeTextCatalog cat;
    std::string err;
    EXPECT_FALSE(cat.load("{\"schema\":1,", "", err));
    // Just this fragment is looked for, because the rest of the wording belongs to the JSON
    // library.
    EXPECT_NE(err.find("parse error"), std::string::npos) << err;
}

TEST(NativeTextCatalog, SizeLimitIsEightMiB)
{
    std::string body = catalog_json(entry_json("m1", "a", ",\"translation\":\"b\""));
    // 8 x 1048576 = 8388608 bytes. Blanks after the closing brace are legal JSON, so the padding
    // changes the size and nothing else: the exact limit loads, and one more blank is refused for
    // its size.
    const size_t limit = 8u << 20;
    std::string exact = body + std::string(limit - body.size(), ' ');
    NativeTextCatalog cat;
    std::string err;
    EXPECT_TRUE(cat.load(exact, "fr", err)) << err;
    EXPECT_FALSE(cat.load(exact + " ", "fr", err));
    EXPECT_EQ(err, "Translation catalog exceeds 8 MiB");
}

TEST(NativeTextCatalog, PythonWrittenCatalogDecodesToPythonsUtf8)
{
    // json.dumps escapes every non-ASCII character (surrogate pairs above
    // U+FFFF); the loaded text must be exactly Python's UTF-8 encoding.
    const std::string out = run_python(
        "import json\n"
        "t=['caf\\u00e9 \\u00e0 la cr\\u00e8me', '\\u65e5\\u672c\\u8a9e', 'smile \\U0001F600', 'tab\\tquote\"back\\\\']\n"
        "c={'schema':1,'language':'fr','entries':[{'id':'m%d'%i,'original':'o','translation':s,"
        "'source_sha256':'0'*64} for i,s in enumerate(t)]}\n"
        "print(json.dumps(c))\n"
        "for s in t: print(s.encode('utf-8').hex())\n");
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 5u) << out;
    NativeTextCatalog cat;
    std::string err;
    ASSERT_TRUE(cat.load(lines[0], "fr", err)) << err;
    for (int i = 0; i < 4; ++i) {
        const NativeTextEntry* e = cat.find("m" + std::to_string(i));
        ASSERT_NE(e, nullptr);
        std::string hex;
        for (unsigned char c : e->translation) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        EXPECT_EQ(hex, lines[1 + i]);
    }
}

namespace {

// The glyph number sits in the low byte and each mark has a bit of its own above it, so marks can
// be joined to a glyph with OR and read back apart.
constexpr uint16_t kSpace = 0x00FF, kLine = 0x0100, kPage = 0x0200, kText = 0x0400, kStyle = 0x1000,
                   kProg = 0x2000;

// Fills in the fixed code words and leaves the page size to the caller, since the size is what the
// cases vary, out-of-range values included.
NativeTextLayout layout(uint32_t columns, uint32_t rows)
{
    NativeTextLayout l;
    l.columns = columns, l.rows = rows;
    l.space = kSpace, l.line_end = kLine, l.page_end = kPage, l.text_end = kText;
    l.style = kStyle, l.progressive = kProg;
    return l;
}

// Maps A to Z to 1 to 26 and nothing else. Lower-case and accented letters are therefore
// unsupported glyphs, and the blank needs no entry because its word comes from the layout.
NativeGlyphMap letters()
{
    NativeGlyphMap g;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) g[c] = (uint16_t)(c - 'A' + 1);
    return g;
}

}  // namespace

// Breaks take no word of their own: they are marks on the word before. In "AB CD" with 4 columns,
// CD would need column 5, so the blank is dropped and B becomes 3102; with a single row the same
// break ends the page and B becomes 3202. With 5 columns the blank stays as 30FF. The final word
// carries both the text and page ends, so D is 3604.
TEST(NativeTextEncode, Layouts)
{
    // Style and progressive bits, 3000 together, are expected on each word, blanks included.
    const uint16_t S = kStyle | kProg;
    const uint16_t A = 1 | S, B = 2 | S, C = 3 | S, D = 4 | S, sp = kSpace | S;
    const struct {
        const char* text;
        uint32_t columns, rows;
        std::vector<uint16_t> words;
        const char* error;
    } cases[] = {
        {"AB CD", 4, 2, {A, (uint16_t)(B | kLine), C, (uint16_t)(D | kText | kPage)}, ""},
        {"AB CD", 4, 1, {A, (uint16_t)(B | kPage), C, (uint16_t)(D | kText | kPage)}, ""},
        {"AB CD", 5, 1, {A, B, sp, C, (uint16_t)(D | kText | kPage)}, ""},
        // A break on a page's last row ends the page and starts at row 0.
        {"A\nB\nC", 4, 2, {(uint16_t)(A | kLine), (uint16_t)(B | kPage), (uint16_t)(C | kText | kPage)}, ""},
        {"A\fB", 4, 8, {(uint16_t)(A | kPage), (uint16_t)(B | kText | kPage)}, ""},
        {" A", 4, 2, {(uint16_t)(A | kText | kPage)}, ""},
        {"A\n\nB", 4, 2, {}, "Empty translated line/page"},
        {"\nA", 4, 2, {}, "Empty translated line/page"},
        {"A\n", 4, 2, {}, "Translation ends with an empty line/page"},
        {"   ", 4, 2, {}, "Translation ends with an empty line/page"},
        {"", 4, 2, {}, "Empty translated message"},
        {"ABCDE", 4, 2, {}, "A translated word exceeds the native line width"},
        {"A BCDEF", 4, 2, {}, "A translated word exceeds the native line width"},
        {"A\xC3\xA9", 4, 2, {}, "Unsupported native glyph U+00E9"},
        {"\xF0\x9F\x98\x80", 4, 2, {}, "Unsupported native glyph U+1F600"},
        {"a", 4, 2, {}, "Unsupported native glyph U+0061"},
        {"\xC0\x80", 4, 2, {}, "Invalid UTF-8 text"},
        {"A", 0, 2, {}, "Invalid native text layout"},
        {"A", 1025, 2, {}, "Invalid native text layout"},
        {"A", 4, 129, {}, "Invalid native text layout"},
        {"A", 4, 0, {}, "Invalid native text layout"},
    };
    for (const auto& c : cases) {
        // Both outputs start with stale content: a success must replace the words and clear the
        // message, and a refusal must leave no words behind.
        std::vector<uint16_t> words = {7};
        std::string err = "stale";
        const bool ok = native_text_encode(c.text, letters(), layout(c.columns, c.rows), words, err);
        // An empty error string in the table marks a case that should succeed.
        EXPECT_EQ(ok, *c.error == 0) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
}

TEST(NativeTextEncode, BufferLimit)
{
    // The largest page the encoder takes here: the layout cases show 1025 columns and 129 rows
    // refused. With 128 rows, the 33 lines used below still fit one page.
    const NativeTextLayout l = layout(1024, 128);
    std::vector<uint16_t> words;
    std::string err;
    std::string text;
    // 32 full lines of 1024 letters make 32768 words, as the newlines become marks rather than
    // words. One more line with a single letter makes 32769 and crosses the limit.
    for (int i = 0; i < 32; ++i) text += std::string(i ? "\n" : "") + std::string(1024, 'A');
    EXPECT_TRUE(native_text_encode(text, letters(), l, words, err)) << err;
    EXPECT_EQ(words.size(), 32768u);
    EXPECT_FALSE(native_text_encode(text + "\nA", letters(), l, words, err));
    EXPECT_EQ(err, "Translated message exceeds native buffer limit");
    EXPECT_TRUE(words.empty());
}

namespace {

// A 4bpp atlas of 2 x 1 cells; cells of odd width put the second cell's
// pixels across byte halves.
struct Atlas {
    NativeFontAtlas a;
    // Lays the cells side by side in one row, all pixels 0, which is blank. Two pixels share a
    // byte, so width times height must be even: 18 x 12 gives 108 bytes.
    Atlas(uint32_t cw, uint32_t ch, uint32_t cols = 2)
    {
        a.cell_width = cw, a.cell_height = ch;
        a.width = cw * cols, a.height = ch;
        a.packed.assign(a.width * a.height / 2, 0);
    }
    uint8_t get(uint32_t cell, uint32_t x, uint32_t y) const
    {
        // Pixels are counted across the whole atlas and the even one is the low half of its byte.
        // With cells 9 wide, pixel (0, 0) of cell 1 is number 9, the high half of byte 4.
        const uint32_t p = y * a.width + cell * a.cell_width + x;
        return a.packed[p / 2] >> (4 * (p % 2)) & 15;
    }
    void set(uint32_t cell, uint32_t x, uint32_t y, uint8_t v)
    {
        const uint32_t p = y * a.width + cell * a.cell_width + x;
        // Clears the pixel's four bits and puts the new ones in, keeping the neighbour in the
        // other half. The colour must be at most 15 or it would spill over.
        a.packed[p / 2] = (uint8_t)((a.packed[p / 2] & ~(15 << (4 * (p % 2)))) | v << (4 * (p % 2)));
    }
    // Rows of a cell as text: '.' blank, hex digit a colour.
    std::vector<std::string> rows(uint32_t cell) const
    {
        std::vector<std::string> out;
        for (uint32_t y = 0; y < a.cell_height; ++y) {
            std::string r;
            for (uint32_t x = 0; x < a.cell_width; ++x) {
                const uint8_t v = get(cell, x, y);
                r += v ? "0123456789abcdef"[v] : '.';
            }
            out.push_back(r);
        }
        return out;
    }
    // The reverse of rows(). A dot leaves the pixel as it is instead of clearing it, and rows or
    // columns not given stay untouched, so a short picture is enough on a new atlas.
    void draw(uint32_t cell, const std::vector<std::string>& rows)
    {
        for (uint32_t y = 0; y < rows.size(); ++y)
            for (uint32_t x = 0; x < rows[y].size(); ++x)
                if (rows[y][x] != '.') set(cell, x, y, (uint8_t)std::stoi(std::string(1, rows[y][x]), nullptr, 16));
    }
};

}  // namespace

TEST(NativeFontCompose, AcuteOnAGlyphAtTheTopMovesItDown)
{
    // 9 pixels wide: the destination cell starts in the middle of a byte.
    Atlas t(9, 12);
    // Seventeen pixels of colour 2 against one of colour 3, so the accent has to come out in 2.
    // The glyph fills rows 0 to 4; the accent's two rows and a blank one below it push it down by
    // 3, to rows 3 to 7 of 12.
    t.draw(0, {".22222...", ".2.....3.", ".22222...", ".2.......", ".22222..."});
    std::string err = "stale";
    ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark::Acute, err)) << err;
    EXPECT_EQ(err, "");
    // Ink is colour 2 (the most frequent); mx = 4, py = 0.
    const std::vector<std::string> want = {
        "....22...", "...22....", ".........", ".22222...", ".2.....3.", ".22222...",
        ".2.......", ".22222...", ".........", ".........", ".........", "........."};
    EXPECT_EQ(t.rows(1), want);
    // The base is untouched.
    EXPECT_EQ(t.rows(0)[0], ".22222...");
}

TEST(NativeFontCompose, MarksAndInversion)
{
    // Ink in rows 4 to 6 leaves room for a mark above and for a cedilla below, so the letter
    // itself stays where it is in each result.
    const std::vector<std::string> letter = {"........", "........", "........", "........", "..1111..",
                                             "..1..1..", "..1111..", "........", "........", "........",
                                             "........", "........"};
    auto compose = [&](NativeGlyphMark m) {
        // Each mark gets its own atlas, because composing into a cell that already holds ink is
        // refused.
        Atlas t(8, 12);
        t.draw(0, letter);
        std::string err;
        EXPECT_TRUE(native_font_compose(t.a, 0, 1, m, err)) << err;
        return t.rows(1);
    };
    // top = 4, so py = 1; mx = 4.
    auto with = [&](std::vector<std::pair<int, int>> px) {
        // The expected picture is the letter plus the listed (column, row) pixels in its own
        // colour.
        std::vector<std::string> r = letter;
        for (auto [x, y] : px) r[y][x] = '1';
        return r;
    };
    EXPECT_EQ(compose(NativeGlyphMark::Acute), with({{4, 1}, {5, 1}, {3, 2}, {4, 2}}));
    EXPECT_EQ(compose(NativeGlyphMark::Tilde), with({{2, 2}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 1}}));
    EXPECT_EQ(compose(NativeGlyphMark::Diaeresis), with({{2, 1}, {3, 1}, {6, 1}, {7, 1}}));
    // The value 9 gives the same pixels as the diaeresis.
    EXPECT_EQ(compose((NativeGlyphMark)9), with({{2, 1}, {3, 1}, {6, 1}, {7, 1}}));
    EXPECT_EQ(compose(NativeGlyphMark::Grave), with({{2, 1}, {3, 1}, {3, 2}, {4, 2}}));
    EXPECT_EQ(compose(NativeGlyphMark::Circumflex), with({{4, 1}, {5, 1}, {3, 2}, {6, 2}}));
    // The cedilla hangs from the row right below the letter's last one, 6, and takes rows 7 to 9.
    EXPECT_EQ(compose(NativeGlyphMark::Cedilla), with({{4, 7}, {5, 8}, {4, 9}, {3, 9}}));
    // A question mark turned upside down, in a cell too small for accents.
    Atlas q(4, 5);
    // A half turn, so rows and columns are both reversed: the last row "..3." comes out first as
    // ".3..". A plain top-to-bottom flip would fail the check.
    q.draw(0, {".33.", "3..3", "..3.", "....", "..3."});
    std::string err;
    ASSERT_TRUE(native_font_compose(q.a, 0, 1, NativeGlyphMark::Inverted, err)) << err;
    EXPECT_EQ(q.rows(1), (std::vector<std::string>{".3..", "....", ".3..", "3..3", ".33."}));
}

TEST(NativeFontCompose, OmittedTopRows)
{
    // An i whose dot is cleared before the acute goes on.
    Atlas t(8, 12);
    // Omitting three rows removes the dot in row 1, so the top is row 5 and the accent goes to
    // rows 2 and 3 without moving the stem. The mark stands around column 4, half the cell width,
    // though the stem is in column 3.
    t.draw(0, {"........", "...5....", "........", "........", "........", "...4....", "...4....", "...4...."});
    std::string err;
    ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark::Acute, err, 3)) << err;
    const std::vector<std::string> want = {"........", "........", "....44..", "...44...", "........",
                                           "...4....", "...4....", "...4....", "........", "........",
                                           "........", "........"};
    EXPECT_EQ(t.rows(1), want);
}

TEST(NativeFontCompose, RefusalsLeaveTheAtlasUnchanged)
{
    // Ink down to row 10 leaves one row, and a cedilla needs three.
    const std::vector<std::string> low = {"........", "........", "........", "........", "........",
                                          "........", "........", "........", "........", "..11....",
                                          "..11....", "........"};
    // Ten rows of ink plus the three an accent needs make 13, one more than the cell has.
    const std::vector<std::string> tall = {"..1.....", "..1.....", "..1.....", "..1.....", "..1.....",
                                           "..1.....", "..1.....", "..1.....", "..1.....", "..1.....",
                                           "........", "........"};
    // Besides the cells that lack room, the table covers a source left blank by omitting its one
    // inked row, a cell number past the last, the same cell as source and destination, and an
    // omission as tall as the cell.
    const struct {
        uint32_t cw, ch;
        std::vector<std::string> base;
        bool dest_used;
        uint16_t base_cell, dest_cell;
        NativeGlyphMark mark;
        uint32_t omit;
        const char* error;
    } cases[] = {
        {7, 12, {"..1...."}, false, 0, 1, NativeGlyphMark::Acute, 0, "Native cell too small for an accent"},
        {8, 11, {"..1....."}, false, 0, 1, NativeGlyphMark::Tilde, 0, "Native cell too small for an accent"},
        {8, 12, tall, false, 0, 1, NativeGlyphMark::Acute, 0, "No native-font headroom for accent"},
        {8, 12, low, false, 0, 1, NativeGlyphMark::Cedilla, 0, "No native-font room for cedilla"},
        {7, 12, {"..1...."}, false, 0, 1, NativeGlyphMark::Cedilla, 0, "No native-font room for cedilla"},
        {8, 12, {}, false, 0, 1, NativeGlyphMark::Acute, 0, "Source font glyph is blank"},
        {8, 12, {"..1....."}, false, 0, 1, NativeGlyphMark::Acute, 1, "Source font glyph is blank"},
        {8, 12, {"..1....."}, true, 0, 1, NativeGlyphMark::Acute, 0, "Destination glyph cell is occupied"},
        {8, 12, {"..1....."}, false, 0, 2, NativeGlyphMark::Acute, 0, "Glyph cell outside native atlas"},
        {8, 12, {"..1....."}, false, 1, 1, NativeGlyphMark::Acute, 0, "Glyph cell outside native atlas"},
        {8, 12, {"..1....."}, false, 0, 1, NativeGlyphMark::Acute, 12, "Glyph cell outside native atlas"},
    };
    for (const auto& c : cases) {
        Atlas t(c.cw, c.ch);
        t.draw(0, c.base);
        // One pixel in the far corner is enough to make the destination count as occupied.
        if (c.dest_used) t.set(1, c.cw - 1, c.ch - 1, 1);
        // A copy of all the bytes, so a change in either cell shows, even one made before the
        // refusal.
        const auto before = t.a.packed;
        std::string err;
        EXPECT_FALSE(native_font_compose(t.a, c.base_cell, c.dest_cell, c.mark, err, c.omit)) << c.error;
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(t.a.packed, before) << c.error;
    }
    // Malformed atlases.
    auto bad = [](auto change) {
        // This atlas and glyph are fit for composing until the change is applied, so the refusal
        // comes from the change alone.
        Atlas t(8, 12);
        t.draw(0, {"..1....."});
        change(t.a);
        std::string err;
        EXPECT_FALSE(native_font_compose(t.a, 0, 1, NativeGlyphMark::Acute, err));
        EXPECT_EQ(err, "Invalid native font atlas");
    };
    // 95 bytes where 16 x 12 pixels need 96.
    bad([](NativeFontAtlas& a) { a.packed.pop_back(); });
    bad([](NativeFontAtlas& a) { a.cell_width = 0; });
    // 15 is no multiple of the cell width 8. The buffer is resized to match, so its length is not
    // what gets refused.
    bad([](NativeFontAtlas& a) { a.width = 15, a.packed.resize(15 * 12 / 2); });
    // Twelve rows do not divide into cells of 5.
    bad([](NativeFontAtlas& a) { a.cell_height = 5; });
    // Width and buffer agree with the cell here, which leaves the cell width of 128 itself to be
    // refused. Cell 1 would also lie outside this atlas, yet the atlas message is the one
    // expected.
    bad([](NativeFontAtlas& a) { a.cell_width = 128, a.width = 128, a.packed.resize(128 * 12 / 2); });
}
