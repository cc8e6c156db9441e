// The one TOML reader: the nesting check over the raw text (strings and
// comments hold brackets that do not count), the file rules (no FIFO wait,
// regular files only, size cap) and the messages, which start with the path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "bios_config.h"
#include "game_options_config.h"
#include "toml_cases.h"
#include "toml_file.h"
#include "user_settings.h"
#include "fifo_wait.h"

namespace fs = std::filesystem;
using TarnwheelV4::kTomlMaxNesting;
using TarnwheelV4::TomlRead;

namespace {

std::string rep(const char* s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// An array nested n deep around the value 1.
std::string arrays(int n) { return rep("[", n) + "1" + rep("]", n); }
// Inline tables nested n deep: {b = {b = 1}}.
std::string tables(int n) { return rep("{b = ", n) + "1" + rep("}", n); }

const int kOver = kTomlMaxNesting + 1;
const std::string kDeep = "nest deeper than " + std::to_string(kTomlMaxNesting) + " levels (line ";

// A dotted key of n parts: a.a.a.
std::string dotted(int n, const char* part = "a", const char* dot = ".")
{
    std::string out = part;
    for (int i = 1; i < n; ++i) out += std::string(dot) + part;
    return out;
}

const std::string kDeepKeys = "table headers and dotted keys " + kDeep;

struct NestCase {
    const char* name;
    std::string text;
    int refused_line;  // 0: the text must read; else the line of the refusal
    bool toml = true;  // Python's tomllib reads it (false: it cannot, too deep)
    bool keys = false;  // refused for its keys rather than its brackets
};

std::vector<NestCase> nest_cases()
{
    const std::string many = rep("[{", 40) + rep("]}", 40);
    return {
        {"arrays_at_the_limit", "a = " + arrays(kTomlMaxNesting) + "\n", 0},
        {"arrays_past_the_limit", "a = " + arrays(kOver) + "\n", 1},
        {"inline_tables_at_the_limit", "a = " + tables(kTomlMaxNesting) + "\n", 0},
        {"inline_tables_past_the_limit", "x = 1\n\na = " + tables(kOver) + "\n", 3},
        {"mixed_past_the_limit", "a = " + rep("[{b = ", 17) + "1" + rep("}]", 17) + "\n", 1},
        {"eight_thousand_arrays", "a = " + arrays(8000) + "\n", 1, false},
        {"eight_thousand_tables", "[t]\na = " + tables(8000) + "\n", 2, false},
        // Spread over lines: the line named is the one that went too deep.
        {"arrays_over_lines", "a = [\n" + rep("[\n", kTomlMaxNesting) + "1" + rep("]", kOver) + "\n", 33},
        // Brackets that are text do not count.
        {"basic_string", "a = \"" + many + "\"\n", 0},
        {"basic_string_escaped_quote", "a = \"\\\"" + many + "\\\"\"\n", 0},
        {"literal_string", "a = '" + many + "'\n", 0},
        {"multiline_basic", "a = \"\"\"\n" + many + "\n\"\" \\\"\"\" " + many + "\n\"\"\"\n", 0},
        {"multiline_literal", "a = '''\n" + many + " '' ' \n" + many + "'''\n", 0},
        {"comment_lines", "# " + many + "\na = 1 # " + many + "\n", 0},
        {"comment_inside_an_array", "a = [ # " + many + "\n  1, # " + many + "\n]\n", 0},
        {"quoted_keys", "\"" + many + "\" = 1\n'k" + many + "' = 2\nt.\"" + many + "\".x = 3\n", 0},
        {"table_headers", "[\"" + many + "\"]\nx = 1\n[[ 'arr" + many + "' ]]\ny = 2\n[[ 'arr" + many + "' ]]\n",
         0},
        // Brackets after a string ends count again: each string below ends
        // where TOML says, not later.
        {"after_escaped_backslash", "a = [\"\\\\\", " + arrays(kTomlMaxNesting) + "]\n", 1},
        {"after_literal_backslash", "a = ['C:\\', " + arrays(kTomlMaxNesting) + "]\n", 1},
        {"after_four_quote_close", "a = [\"\"\"x\"\"\"\", " + arrays(kTomlMaxNesting) + "]\n", 1},
        {"after_five_quote_close", "a = ['''x''''', " + arrays(kTomlMaxNesting) + "]\n", 1},
        {"after_multiline_basic", "a = [\"\"\"\n]]]\n\"\"\", " + arrays(kTomlMaxNesting) + "]\n", 3},
        // A one-line string ends at its line even after a backslash.
        {"after_one_line_backslash", "a = \"x\\\nb = " + arrays(kOver) + "\n", 2, false},
        // A closing bracket inside a string does not close anything.
        {"closers_in_strings", "a = [\"]]]]\", ']}]}', " + arrays(kTomlMaxNesting) + "]\n", 1},
        {"closers_in_a_comment", "a = [ # ]]]]\n" + arrays(kTomlMaxNesting) + "]\n", 2},
        // Keys: each part of a dotted key or header is a table, the
        // header's parts are under each key that follows it, and inside an
        // inline table a dotted key's parts are around its value.
        {"dotted_key_at_the_limit", dotted(kTomlMaxNesting) + " = 1\n", 0},
        {"dotted_key_past_the_limit", "x = 1\n" + dotted(kOver) + " = 1\n", 2, true, true},
        {"spaced_dots_past_the_limit", dotted(kOver, "a", " . ") + " = 1\n", 1, true, true},
        {"quoted_parts_past_the_limit", dotted(kOver, "'a.b'") + " = 1\n", 1, true, true},
        {"header_at_the_limit", "[" + dotted(kTomlMaxNesting) + "]\n", 0},
        {"header_past_the_limit", "[" + dotted(kOver) + "]\nx = 1\n", 1, true, true},
        {"array_header_past_the_limit", "[[ " + dotted(kOver, "\"a\"") + " ]]\n", 1, true, true},
        {"header_and_key_at_the_limit", "[" + dotted(16) + "]\n" + dotted(16, "b") + " = 1\n", 0},
        {"header_and_key_past_the_limit", "[" + dotted(16) + "]\n" + dotted(17, "b") + " = 1\n", 2, true, true},
        {"later_header_counts_alone", "[" + dotted(30) + "]\nx = 1\n[b]\n" + dotted(31) + " = 1\n", 0},
        {"inline_dotted_at_the_limit", "a = {" + dotted(kTomlMaxNesting) + " = 1}\n", 0},
        {"inline_dotted_past_the_limit", "a = {" + dotted(kOver) + " = 1}\n", 1, true, true},
        {"inline_dotted_second_key", "a = {b = 1, " + dotted(kOver) + " = 2}\n", 1, true, true},
        {"inline_dotted_in_an_array", "a = [{" + dotted(kTomlMaxNesting) + " = 1}]\n", 1, true, true},
        {"inline_dotted_under_brackets", "a = {" + dotted(16) + " = " + arrays(16) + "}\n", 0},
        {"inline_dotted_under_brackets_past", "a = {" + dotted(16) + " = " + arrays(17) + "}\n", 1},
        // The next key of an inline table replaces the last one's parts.
        {"inline_keys_replace", "a = {" + dotted(31) + " = 1, b = " + tables(30) + "}\n", 0},
        {"deep_dotted_key", dotted(100000) + " = 1\n", 1, false, true},
        {"deep_header", "[" + dotted(100000) + "]\n", 1, false, true},
        {"deep_inline_dotted_key", "a = {" + dotted(100000) + " = 1}\n", 1, false, true},
        // Dots in quoted parts are text: each quoted part is one.
        {"quoted_dots",
         "\"" + dotted(200) + "\" = 1\n'" + dotted(200, "b") + "' = 2\n[\"" + dotted(200, "c") +
             "\".'x.y']\nv = {\"" + dotted(200, "d") + "\".e = 3}\n",
         0},
        {"many_short_keys", [] {
             std::string t;
             for (int i = 0; i < 200; ++i) t += "k" + std::to_string(i) + ".x.y = " + std::to_string(i) + "\n";
             return t;
         }(), 0},
        // tomllib takes no byte-order mark; the TOML library skips it.
        {"byte_order_mark", "\xEF\xBB\xBF" + dotted(kOver) + " = 1\n", 1, false, true},
        {"settings_file",
         "# settings as the menus write them\n[video]\ninternal_resolution = \"1080p\"\nscale.mode = \"integer\"\n"
         "[audio]\nvolume = 80\n[controller.p1]\nmode = \"analog\"\n"
         "binds = { cross = \"K\", circle = \"L\", dpad.up = \"W\" }\n"
         "[[recent]]\npath = \"/home/u/discs/a.cue\"\n[[recent]]\npath = 'C:\\discs\\b.cue'\n",
         0},
        // A legal file of moderate nesting with every kind of string.
        {"moderate_file",
         "# game description\n"
         "[game]\nname = \"Q [x] {y}\" # [\n"
         "patches = [\n  { addr = \"80010000\", bytes = [1, 2, [3, [4]]], note = 'a]b' },\n"
         "  { addr = \"80010004\", bytes = [], tags = { k = [{ v = [[1], [2]] }] } },\n]\n"
         "text = \"\"\"\n]}\\\"\"\"\"\"\nlit = '''\n[{''''\n"
         "[[site]]\nat = [[1, 2], [3, 4]]\n[\"odd]key\".sub]\nv = { a = { b = { c = [1] } } }\n",
         0},
    };
}

// The names of the cases whose text Python's tomllib refuses, in one run.
std::string tomllib_refusals(const std::vector<NestCase>& cases)
{
    psx_test::TempDir dir;
    std::vector<std::string> argv = {PSX_PYTHON, "-c",
                                     "import sys, tomllib\n"
                                     "for name in sys.argv[1:]:\n"
                                     "    try:\n"
                                     "        tomllib.load(open(name, 'rb'))\n"
                                     "    except tomllib.TOMLDecodeError:\n"
                                     "        print(name.rsplit('/', 1)[1])\n"};
    for (const NestCase& c : cases) {
        if (!c.toml) continue;
        const fs::path file = dir.path() / c.name;
        psx_test::write_text(file, c.text);
        argv.push_back(file.string());
    }
    const auto r = psx_test::run(argv);
    return r.status == 0 ? r.output : "tomllib failed: " + r.output;
}

TEST(TomlFile, NestingTable)
{
    const std::vector<NestCase> cases = nest_cases();
    // The fixtures are TOML: a refusal here is ours, not a syntax error.
    EXPECT_EQ(tomllib_refusals(cases), "");
    for (const NestCase& c : cases) {
        SCOPED_TRACE(c.name);
        toml::value doc;
        std::string why;
        const TomlRead r = TarnwheelV4::toml_text_read(c.text, "t.toml", doc, why);
        if (c.refused_line == 0) {
            EXPECT_EQ(r, TomlRead::Ok) << why;
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(r, TomlRead::Syntax);
            EXPECT_EQ(why, "t.toml: " + (c.keys ? kDeepKeys : "arrays and inline tables " + kDeep) +
                               std::to_string(c.refused_line) + ")");
        }
    }
}

TEST(TomlFile, ModerateFileReadsAsPythonReadsIt)
{
    const NestCase c = nest_cases().back();
    toml::value doc;
    std::string why;
    ASSERT_EQ(TarnwheelV4::toml_text_read(c.text, "t.toml", doc, why), TomlRead::Ok) << why;
    EXPECT_EQ(toml::find<std::string>(doc, "game", "text"), "]}\"\"");
    EXPECT_EQ(toml::find<std::string>(doc, "game", "lit"), "[{'");
    EXPECT_EQ(toml::find<int>(doc, "odd]key", "sub", "v", "a", "b", "c", 0), 1);
    psx_test::TempDir dir;
    const fs::path file = dir.path() / "m.toml";
    psx_test::write_text(file, c.text);
    const auto py = psx_test::run({PSX_PYTHON, "-c",
                                   "import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb'))['game']; "
                                   "print(repr(d['text']), repr(d['lit']))",
                                   file.string()});
    EXPECT_EQ(py.output, "']}\"\"' \"[{'\"\n");
}

TEST(TomlFile, SyntaxErrorKeepsTheParsersReason)
{
    toml::value doc;
    std::string why;
    EXPECT_EQ(TarnwheelV4::toml_text_read("[video\nx = 1\n", "/p/s.toml", doc, why), TomlRead::Syntax);
    EXPECT_EQ(why.rfind("/p/s.toml: TOML syntax error: ", 0), 0u) << why;
    EXPECT_NE(why.find("--> /p/s.toml"), std::string::npos) << why;
}

// TOML text is UTF-8. A bad sequence inside a string of any kind made the
// library read past its buffer while it reported it; the refusal now names
// the line. Good sequences of every length still read.
TEST(TomlFile, TextThatIsNotUtf8IsRefusedWithItsLine)
{
    struct Case {
        std::string text;
        size_t line;  // 0: reads
    };
    const Case cases[] = {
        {"a = 1\n\nk = 'x\x9fy'\n", 3},
        {"k = \"\xC0\xAF\"\n", 1},                // overlong
        {"k = '''\n\xED\xA0\x80'''\n", 2},        // a surrogate
        {"k = \"\"\"\xF4\x90\x80\x80\"\"\"\n", 1},  // past U+10FFFF
        {"'\x9f\x92' = 1\n", 1},
        {"k = \"\xE2\x82\"\n", 1},                // cut short
        {"k = \"x\" # \xFF\n", 1},
        {"k = 'caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80'\n", 0},
    };
    for (const Case& c : cases) {
        toml::value doc;
        std::string why;
        const TomlRead r = TarnwheelV4::toml_text_read(c.text, "/p/u.toml", doc, why);
        if (c.line == 0) {
            EXPECT_EQ(r, TomlRead::Ok) << why;
            continue;
        }
        EXPECT_EQ(r, TomlRead::Syntax) << c.text;
        EXPECT_EQ(why, "/p/u.toml: not UTF-8 text (line " + std::to_string(c.line) + ")") << c.text;
    }
}

// Runs the read on another thread so a read that waits fails the test
// instead of hanging it.
TomlRead read_within(const fs::path& path, std::string& why, uint64_t max_bytes = TarnwheelV4::kTomlMaxBytes)
{
    return psx_test::within_seconds(10, path, [&] {
        toml::value doc;
        return TarnwheelV4::toml_file_read(path, doc, why, max_bytes);
    });
}

TEST(TomlFile, FileRules)
{
    psx_test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir.path() / "big.toml";
    psx_test::write_text(big, "a = 12345678901\n");
    const fs::path good = dir.path() / "good.toml";
    psx_test::write_text(good, "a = 1\n");
    const fs::path deep = dir.path() / "deep.toml";
    psx_test::write_text(deep, "a = " + arrays(8000) + "\n");
    // Far under the size cap, and deep enough to end the program were its
    // tables built.
    const fs::path deep_keys = dir.path() / "deep_keys.toml";
    psx_test::write_text(deep_keys, "[t]\n" + dotted(200000) + " = 1\n");

    struct FileCase {
        fs::path path;
        uint64_t max_bytes;
        TomlRead want;
        std::string why;
    };
    const FileCase cases[] = {
        {fifo, TarnwheelV4::kTomlMaxBytes, TomlRead::Refused, fifo.string() + " is not a regular file (a FIFO)"},
        {dir.path(), TarnwheelV4::kTomlMaxBytes, TomlRead::Refused, dir.path().string() + " is a directory"},
        {dir.path() / "none.toml", TarnwheelV4::kTomlMaxBytes, TomlRead::Missing,
         (dir.path() / "none.toml").string() + " was not found"},
        {big, 8, TomlRead::Refused, big.string() + " is 16 bytes, over the limit of 8"},
        {good, 6, TomlRead::Ok, ""},
        {DR_SAMPLE_TOML, TarnwheelV4::kTomlMaxBytes, TomlRead::Ok, ""},
        {deep, TarnwheelV4::kTomlMaxBytes, TomlRead::Syntax,
         deep.string() + ": arrays and inline tables " + kDeep + "1)"},
        {deep_keys, TarnwheelV4::kTomlMaxBytes, TomlRead::Syntax, deep_keys.string() + ": " + kDeepKeys + "2)"},
    };
    for (const FileCase& c : cases) {
        std::string why = "stale";
        EXPECT_EQ(read_within(c.path, why, c.max_bytes), c.want) << c.path;
        EXPECT_EQ(why, c.why);
    }
}

TEST(TomlFile, LoadThrowsTheReason)
{
    psx_test::TempDir dir;
    try {
        TarnwheelV4::toml_file_load(dir.path());
        ADD_FAILURE() << "loaded a directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), dir.path().string() + " is a directory");
    }
    psx_test::write_text(dir.path() / "a.toml", "[t]\nv = [[1], [2]]\n");
    EXPECT_EQ(toml::find<int>(TarnwheelV4::toml_file_load(dir.path() / "a.toml"), "t", "v", 1, 0), 2);
}

}  // namespace

namespace {

// The loaders that read through it: a FIFO is refused at once with its
// name, a deep file with the nesting, neither as a crash or a wait.
TEST(TomlFile, EveryLoaderUsesIt)
{
    psx_test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path deep = dir.path() / "deep.toml";
    psx_test::write_text(deep, "a = " + arrays(8000) + "\n");
    const fs::path deep_keys = dir.path() / "deep_keys.toml";
    psx_test::write_text(deep_keys, "[" + dotted(100000) + "]\n");
    const auto message = [&](const std::function<void()>& load) {
        return psx_test::within_seconds(10, fifo, [&] {
            try {
                load();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("loaded");
        });
    };
    for (const fs::path& file : {fifo, deep, deep_keys}) {
        const std::string why = file == fifo   ? fifo.string() + " is not a regular file (a FIFO)"
                                : file == deep ? deep.string() + ": arrays and inline tables " + kDeep + "1)"
                                               : deep_keys.string() + ": " + kDeepKeys + "1)";
        EXPECT_EQ(message([&] { TarnwheelV4::load_game_options(file, "SLUS_000.01"); }), why);
        EXPECT_EQ(message([&] { TarnwheelV4::load_bios_config(file); }), why);
        EXPECT_EQ(message([&] {
                      if (!TarnwheelV4::upsert_game_toml_controller_bool(file, "multitap", true))
                          throw std::runtime_error("not edited");
                  }),
                  "not edited");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(fs::file_size(deep), 4 + 16000 + 2u);
}

}  // namespace
