// The Windows quoting rule against Python's subprocess.list2cmdline (a
// quoting we did not write, undone by the same splitting rule), the
// rule's own examples, and the argument list a relaunch builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/self_relaunch.h"
#include "test_support.h"

namespace {

std::string quote(const char* arg)
{
    const size_t n = psx_win_cmdline_quote(arg, nullptr, 0);
    std::string out(n + 1, '\0');
    EXPECT_EQ(psx_win_cmdline_quote(arg, out.data(), out.size()), n);
    out.resize(n);
    return out;
}

// Python's list2cmdline of each argument alone, then of all of them; each
// passed and returned as hex so no shell or encoding touches them.
std::vector<std::string> python_quotes(const std::vector<std::string>& args)
{
    const std::string code =
        "import subprocess,sys;a=[bytes.fromhex(h).decode() for h in sys.argv[1:]];"
        "print('\\n'.join(subprocess.list2cmdline(x).encode().hex() for x in [[w] for w in a]+[a]))";
    std::vector<std::string> argv = {PSX_PYTHON, "-c", code};
    for (const std::string& a : args) {
        std::string hex;
        for (unsigned char c : a) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        argv.push_back(hex.empty() ? "" : hex);
    }
    const psx_test::RunResult r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        if (end == std::string::npos)
            end = r.output.size();
        std::string text;
        for (size_t i = pos; i + 1 < end; i += 2)
            text += (char)std::strtol(r.output.substr(i, 2).c_str(), nullptr, 16);
        out.push_back(text);
        pos = end + 1;
    }
    return out;
}

TEST(WindowsQuoting, JoinEqualsPythonsList2cmdline)
{
    // Words both rules leave bare, and words both enclose in quotes (space,
    // tab or empty): here the two must agree byte for byte.
    const std::vector<std::string> args = {
        "abc", "", "a b", "C:\\dir with space\\", "say \"hi\"", "a\tb", "x\\\\\" y", "trail\\\\ ",
        "\\\\server\\share", "p\\", "plain\\path\\", "un\xC3\xAF" "code space", "  ", "a\\\"b c", "--flag=1",
        "\\", "end with \\\\\\",
    };
    const std::vector<std::string> py = python_quotes(args);
    ASSERT_EQ(py.size(), args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(quote(args[i].c_str()), py[i]) << args[i];
    std::vector<const char*> ptrs;
    for (const std::string& a : args)
        ptrs.push_back(a.c_str());
    char* mine = psx_win_cmdline_join((int)ptrs.size(), ptrs.data());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(std::string(mine), py.back());
    std::free(mine);
}

TEST(WindowsQuoting, QuotesWithoutSpaceAreEnclosedToo)
{
    // Python leaves these bare (escaping the quote); the rule encloses any
    // word with a quote or a line break. Both split back to the same word.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"", "\"\\\"\""},
        {"\\", "\\"},
        {"a b\\", "\"a b\\\\\""},
        {"say\"hi\"", "\"say\\\"hi\\\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"v\vtab", "\"v\vtab\""},
        {"\\\\\"", "\"\\\\\\\\\\\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.in), c.out) << c.in;
    EXPECT_EQ(quote(nullptr), "\"\"");
}

TEST(WindowsQuoting, ShortBuffersKeepTheTerminatorAndTheFullLength)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(psx_win_cmdline_quote("a b", out, sizeof out), 5u);
    EXPECT_EQ(std::string(out), "\"a ");
    EXPECT_EQ(psx_win_cmdline_quote("a b", out, 0), 5u);
    EXPECT_EQ(std::string(out), "\"a ") << "cap 0 writes nothing";
    EXPECT_EQ(psx_win_cmdline_quote("abc", nullptr, 100), 3u);
    char one[1] = {'z'};
    EXPECT_EQ(psx_win_cmdline_quote("abc", one, 1), 3u);
    EXPECT_EQ(one[0], '\0');
    char* empty = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
}

int drop_flag(int, char** argv, int i, const char* const*, int) { return std::string(argv[i]) == "--once" ? 2 : 0; }

TEST(Relaunch, ArgumentsAreTheProgramsMinusDroppedSpansPlusTheExtra)
{
    const char* raw[] = {"/x/tarnwheel", "--keep", "--once", "value", "word with space", "--once"};
    char* argv[6];
    for (int i = 0; i < 6; ++i)
        argv[i] = const_cast<char*>(raw[i]);
    const char* extra[] = {"--launcher"};
    psx_relaunch_set_drop_rule(drop_flag);
    EXPECT_EQ(psx_relaunch_arguments(6, argv, extra, 1),
              (std::vector<std::string>{"/x/tarnwheel", "--keep", "word with space", "--launcher"}));
    EXPECT_EQ(psx_relaunch_arguments(6, argv, extra, -1),
              (std::vector<std::string>{"/x/tarnwheel", "--keep", "word with space"}));
    psx_relaunch_set_drop_rule(nullptr);
    EXPECT_EQ(psx_relaunch_arguments(2, argv, nullptr, 3), (std::vector<std::string>{"/x/tarnwheel", "--keep"}));
    EXPECT_TRUE(psx_relaunch_arguments(0, argv, extra, 1).empty());
}

}  // namespace
