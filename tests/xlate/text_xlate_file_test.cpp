// The translation file reader's one-pass form against the TOML library and
// against Python's tomllib: random documents, most in the plain form and
// some with one construct outside it, must read the same three ways, and a
// document the plain reader takes must never be one the others refuse.
// Integers past 64 bits are left out of the random documents: the library
// saturates them where tomllib (and TOML) refuse, and the plain form hands
// them to the library, as the refusal table below checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toml_file.h"
#include "xlate/text_xlate_file.h"

namespace fs = std::filesystem;
using namespace text_xlate;

namespace {

// Compares several readings of the same translation documents by reducing each to one JSON shape.
// A seeded generator writes random documents; each is parsed by the plain reader and by the TOML
// library, then read back from disk by the file reader, whole and with entries streamed to a sink.
// The file reader's results go into one JSON array, which a Python script checks against tomllib
// once every document is on disk. A second test holds a fixed table of texts the plain reader must
// refuse, and one it must read.
nlohmann::json to_json(const XFile& f)
{
    nlohmann::json out = nlohmann::json::object();
    const std::pair<const char*, const std::vector<XTable>*> arrays[] = {
        {"entry", &f.entry}, {"glyph_label", &f.glyph_label}, {"vram_patch", &f.vram_patch}, {"msg_sep", &f.msg_sep}};
    for (const auto& a : arrays) {
        // Empty arrays are left out, as the Python script leaves them out, so an absent array and
        // an empty one compare equal.
        if (a.second->empty()) continue;
        nlohmann::json arr = nlohmann::json::array();
        for (const XTable& t : *a.second) {
            nlohmann::json o = nlohmann::json::object();
            for (const XItem& it : t.items) {
                // Strings and integers keep their value under a tag, so "7" and 7 differ. Other
                // kinds become a bare "o": only the key's presence is compared, and true and false
                // look alike.
                if (it.kind == XKind::String) o[it.key] = {"s", it.str};
                else if (it.kind == XKind::Integer) o[it.key] = {"i", it.num};
                else o[it.key] = {"o"};
            }
            arr.push_back(o);
        }
        out[a.first] = arr;
    }
    return out;
}

// Every choice is drawn from one engine, so an added, removed or reordered draw changes all the
// documents after it, and with them the counts the test checks at its end.
struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    // Gives 0 to n - 1; n must be above zero. The literal counts passed in must match their
    // tables' lengths: one too large reads past the table, one too small never draws the last
    // forms.
    int pick(int n) { return (int)(rng() % (uint32_t)n); }

    // Joins up to five pieces that are valid inside double quotes. Escapes are doubled here so
    // that the document holds the backslash itself, next to raw UTF-8 of two, three and four
    // bytes.
    std::string basic_body()
    {
        static const char* const parts[] = {"a",      "Z9 ",     "\\n",         "\\t",  "\\\"", "\\\\",
                                            "\\u00e9", "\\u65e5", "\\U0001F600", "\xc3\xa9", "\xe6\x97\xa5",
                                            "\xf0\x9f\x98\x80", "\t", "'", "#no comment", "8260824f", "\\b\\f\\r"};
        std::string s;
        for (int n = pick(6); n > 0; --n) s += parts[pick(17)];
        return s;
    }
    // In single quotes a backslash is plain text, so the piece "\\n stays" must come back with its
    // backslash and no newline.
    std::string literal_body()
    {
        static const char* const parts[] = {"x", "\\n stays", "\"", "\xe6\x97\xa5", "\t", " # still text"};
        std::string s;
        for (int n = pick(5); n > 0; --n) s += parts[pick(6)];
        return s;
    }
    // Covers signs, underscores, the three prefixed bases and both ends of the signed 64-bit
    // range.
    std::string integer()
    {
        static const char* const forms[] = {"0",     "-0",         "+0",     "7",           "-17",
                                            "1_000", "0x8001_2345", "0xDEADbeef", "0o755", "0b1011",
                                            "9223372036854775807", "-9223372036854775808", "+42"};
        return forms[pick(13)];
    }
    // One construct the plain form does not take; each is either other
    // TOML or an error.
    std::string outside()
    {
        // The first nine are valid TOML and the other ten are errors, which feeds both the library
        // count and the refused count. None of their keys is in document()'s key list, so an
        // inserted line cannot fail merely as a duplicate.
        static const char* const forms[] = {
            "k = 1.5",        "k = [1, 2]",          "k = {a = 1}",        "\"quoted key\" = 1", "a.b = 1",
            "k = \"\"\"multi\nline\"\"\"", "k = '''lit'''", "k = 1979-05-27", "k = inf", "k = 01",
            "k = 1__0",       "k = 0x",              "k = -0x10",          "k = \"bad \\q escape\"",
            "k = \"unterminated", "k = \"\xff\"", "k = \"ctl \x01\"", "k = \"\\uD800\"", "k = truthy"};
        return forms[pick(19)];
    }
    std::string value()
    {
        switch (pick(6)) {
        case 0:
        case 1: return "\"" + basic_body() + "\"";
        case 2: return "'" + literal_body() + "'";
        case 3:
        case 4: return integer();
        default: return pick(2) ? "true" : "false";
        }
    }
    std::string blank_or_comment(const std::string& nl)
    {
        switch (pick(4)) {
        case 0: return nl;
        case 1: return "  \t" + nl;
        case 2: return "# a comment \xe2\x80\x94 with text" + nl;
        default: return "";
        }
    }
    std::string document(bool with_outside)
    {
        static const char* const arrays[] = {"entry", "glyph_label", "vram_patch", "msg_sep", "other_table"};
        static const char* const keys[] = {"src_hex", "en", "fr", "term", "ram_addr", "addr", "width",
                                           "x",       "y",  "w",  "h",    "en_hex",   "note", "a-b_9"};
        // One line ending serves the whole document; about a quarter of them use "\r\n".
        const std::string nl = pick(4) == 0 ? "\r\n" : "\n";
        std::string doc;
        std::vector<std::string> lines;
        // This must come before any header: after one, the key would belong to that table instead
        // of the document.
        if (pick(3) == 0) lines.push_back("version = " + integer());
        for (int e = pick(8); e > 0; --e) {
            const char* name = arrays[pick(5)];
            switch (pick(4)) {
            case 0: lines.push_back(std::string("[[ ") + name + " ]]"); break;
            case 1: lines.push_back(std::string("[[") + name + "]]  # header"); break;
            default: lines.push_back(std::string("[[") + name + "]]"); break;
            }
            // A key repeated in one table is an error in TOML, so a repeated draw is skipped. The
            // first draw always stands, so each table has at least one key.
            std::vector<int> used;
            for (int k = 1 + pick(5); k > 0; --k) {
                const int key = pick(14);
                bool seen = false;
                for (int u : used) seen = seen || u == key;
                if (seen) continue;
                used.push_back(key);
                std::string line = std::string(keys[key]) + (pick(2) ? " = " : "=\t") + value();
                if (pick(5) == 0) line += "   # trailing";
                lines.push_back(line);
            }
        }
        // The + 1 lets the line land after the last one too, and keeps pick() from getting zero
        // when there are no lines.
        if (with_outside) lines.insert(lines.begin() + pick((int)lines.size() + 1), outside());
        for (const std::string& l : lines) doc += blank_or_comment(nl) + l + nl;
        // Each line was added with its ending, so cutting nl.size() bytes removes a whole "\r\n"
        // and leaves no stray "\r".
        if (!doc.empty() && pick(4) == 0) doc.resize(doc.size() - nl.size());  // no final newline
        return doc;
    }
};

}  // namespace

TEST(TranslationFile, PlainReaderMatchesTheTomlLibraryAndTomllib)
{
    const fs::path dir = fs::temp_directory_path() / ("xlate_file_" + std::to_string(::getpid()));
    // A failed ASSERT returns before the cleanup at the end, so a directory left under the same
    // process id is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Gen gen(20261229);
    constexpr int kDocs = 600;
    int plain = 0, library = 0, refused = 0;
    nlohmann::json ours = nlohmann::json::array();
    for (int i = 0; i < kDocs; ++i) {
        // About one document in three gets an outside construct; the rest should all be plain,
        // well above the 200 asked for below.
        const std::string text = gen.document(gen.pick(3) == 0);
        SCOPED_TRACE(text);
        XFile fast, lib;
        toml::value doc;
        std::string why;
        const bool fast_ok = xfile_parse_plain(text, fast);
        const bool lib_ok = TarnwheelV4::toml_text_read(text, "doc", doc, why) == TarnwheelV4::TomlRead::Ok;
        if (lib_ok) xfile_from_toml(doc, lib);
        if (fast_ok) {
            ++plain;
            // Stops here because lib was never filled if the library refused, and the comparison
            // below would mean nothing.
            ASSERT_TRUE(lib_ok) << why;
            EXPECT_EQ(to_json(fast).dump(), to_json(lib).dump());
        } else if (lib_ok) {
            ++library;
        } else {
            ++refused;
        }
        const fs::path file = dir / ("d" + std::to_string(i) + ".toml");
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before xfile_read opens the file.
        std::ofstream(file, std::ios::binary) << text;
        XFile read;
        const bool read_ok = xfile_read(file, read);
        EXPECT_EQ(read_ok, fast_ok || lib_ok);
        // Entries handed on one by one, with those the document kept, are
        // the entries the document alone holds.
        XFile streamed;
        std::vector<XTable> handed;
        // The lambda captures nothing, so the vector comes in through ctx. Entries are copied; a
        // null one discards all those gathered so far.
        const XEntrySink keep = [](const XTable* e, void* ctx) {
            auto* v = static_cast<std::vector<XTable>*>(ctx);
            if (e) v->push_back(*e);
            else v->clear();
        };
        EXPECT_EQ(xfile_read(file, streamed, keep, &handed), read_ok);
        if (read_ok) {
            // Handed entries go first and kept ones after, since JSON arrays compare in order.
            handed.insert(handed.end(), streamed.entry.begin(), streamed.entry.end());
            streamed.entry = handed;
            EXPECT_EQ(to_json(streamed).dump(), to_json(read).dump());
        }
        // Refused documents are recorded as well: the script pairs position i with the file
        // d<i>.toml, so a skipped one would shift all later pairs.
        ours.push_back(read_ok ? nlohmann::json{{"ok", true}, {"doc", to_json(read)}}
                               : nlohmann::json{{"ok", false}});
    }
    // Every kind of document occurs.
    EXPECT_GT(plain, kDocs / 3);
    EXPECT_GT(library, 20);
    EXPECT_GT(refused, 20);
    std::ofstream(dir / "ours.json") << ours.dump();

    // Python's bool is a subclass of int, so the script excludes it explicitly to tag it "o" as
    // to_json does. A document refused by both sides counts as agreement.
    const std::string script = R"PY(
import json, sys, tomllib, os
d = sys.argv[1]
ours = json.load(open(os.path.join(d, "ours.json"), encoding="utf-8"))
bad = 0
for i, got in enumerate(ours):
    try:
        with open(os.path.join(d, "d%d.toml" % i), "rb") as f:
            doc = tomllib.load(f)
    except Exception:
        doc = None
    if doc is None:
        if got["ok"]:
            bad += 1
            print("doc %d: tomllib refuses, ours reads it" % i)
        continue
    want = {}
    for name in ("entry", "glyph_label", "vram_patch", "msg_sep"):
        arr = doc.get(name)
        if not isinstance(arr, list):
            continue
        out = []
        for e in arr:
            if not isinstance(e, dict):
                continue
            o = {}
            for k, v in e.items():
                if isinstance(v, str): o[k] = ["s", v]
                elif isinstance(v, int) and not isinstance(v, bool): o[k] = ["i", v]
                else: o[k] = ["o"]
            out.append(o)
        if out:
            want[name] = out
    if not got["ok"] or got["doc"] != want:
        bad += 1
        print("doc %d differs: ours %s, tomllib %s" % (i, json.dumps(got), json.dumps(want)))
print("mismatches", bad)
)PY";
    std::ofstream(dir / "check.py") << script;
    const std::string cmd = std::string(PSX_PYTHON) + " " + (dir / "check.py").string() + " " + dir.string() + " 2>&1";
    std::string out;
    // Output is read to its end before pclose, so the script cannot stall on a full pipe.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // The verdict is this printed line, not the exit status. If Python fails to start or the
    // script dies early, the line is missing and the test fails, showing the captured output.
    EXPECT_NE(out.find("mismatches 0"), std::string::npos) << out;
    fs::remove_all(dir);
}

TEST(TranslationFile, PlainFormRefusesWhatItCannotReadExactly)
{
    // Each reads as TOML (or fails) only through the library.
    const char* const cases[] = {
        "k = 1.0\n",          "[table]\n",           "[[a.b]]\n",          "'k' = 1\n",          "k = [\"a\"]\n",
        "k = \"\"\"x\"\"\"\n", "k = 1\nk = 2\n",      "k = 1\n[[k]]\n",     "k = \"a\" x\n",      "k = 1\rj = 2\n",
        "\xef\xbb\xbfk = 1\n", "k = \"\xc0\xaf\"\n", "k = 'a\x7f'\n",      "# \x01\n",            "k = \"\\e\"\n",
        "k = 0b12\n",          "k = 00\n",            "k = _1\n",           "k = 1_\n",           "[[e]\nk = 1\n",
        "k = 9223372036854775808\n", "k = -9223372036854775809\n", "k = 0x8000000000000000\n"};
    // The last three integers lie just outside the signed 64-bit range: one above its maximum, one
    // below its minimum, and 2 to the 63rd in hex.
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        XFile f;
        EXPECT_FALSE(xfile_parse_plain(c, f));
    }
    XFile f;
    // One text joins "\r\n" endings, a trailing comment, an escape, an underscore in a hex number
    // and a missing final newline. The escape must become the UTF-8 bytes C3 A9, and 0x8001_0000
    // must read as 0x80010000.
    ASSERT_TRUE(xfile_parse_plain("[[entry]]\r\nsrc_hex = \"8260\" # c\r\nen = \"A\\u00e9\"\r\nram_addr = 0x8001_0000", f));
    ASSERT_EQ(f.entry.size(), 1u);
    ASSERT_NE(f.entry[0].find("en"), nullptr);
    EXPECT_EQ(f.entry[0].find("en")->str, "A\xc3\xa9");
    EXPECT_EQ(f.entry[0].find("ram_addr")->num, 0x80010000);
}
