// The live-command file: its line syntax, the file watcher (complete lines
// only, appends applied once, rewrites from the top with one-shot words
// acting only on new lines), the registry and the log lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/live_commands.h"

namespace {

// kind is 1 for a command, 0 for a line with nothing to do and -1 for a malformed one. key and
// value are what the buffers must hold in all three cases.
struct ParseCase {
    const char* line;
    int kind;
    const char* key;
    const char* value;
};

TEST(LiveCommands, LineSyntax)
{
    // The buffers of 64 and 256 bytes include the terminator, so 63 and 255 characters are the
    // longest that fit. One more makes the line malformed and leaves the shortened text in the
    // buffer.
    const std::string long_key(64, 'k'), key63(63, 'k'), long_value(256, 'v'), value255(255, 'v');
    // The case table keeps only pointers into these strings, so they need names and must live as
    // long as the table.
    const std::string k64 = long_key + "=1", k63 = key63 + "=1", v256 = "K=" + long_value, v255 = "K=" + value255;
    // Only the first equals sign splits a line, so "A=b=c" has the value "b=c". Without one the
    // whole line is the key, which is why "mark hello" is not the word mark with a text.
    const ParseCase cases[] = {
        {"", 0, "", ""},
        {"   \t ", 0, "", ""},
        {"   # a comment", 0, "", ""},
        {";also", 0, "", ""},
        {"=value", -1, "", "value"},
        {"  KEY = some value  ", 1, "KEY", "some value"},
        {"quit", 1, "quit", ""},
        {"mark hello", 1, "mark hello", ""},
        {"mark=hello", 1, "mark", "hello"},
        {"A=b=c", 1, "A", "b=c"},
        {"A=", 1, "A", ""},
        {k63.c_str(), 1, key63.c_str(), "1"},
        {k64.c_str(), -1, key63.c_str(), "1"},
        {v255.c_str(), 1, "K", value255.c_str()},
        {v256.c_str(), -1, "K", value255.c_str()},
    };
    for (const ParseCase& c : cases) {
        // The buffers start with an "x", so a blank line or a comment has to empty them to pass.
        char key[64] = "x", value[256] = "x";
        EXPECT_EQ(psx_live_parse_line(c.line, key, sizeof key, value, sizeof value), c.kind) << "[" << c.line << "]";
        EXPECT_STREQ(key, c.key) << "[" << c.line << "]";
        EXPECT_STREQ(value, c.value) << "[" << c.line << "]";
    }
    char key[64], value[256];
    EXPECT_EQ(psx_live_parse_line(nullptr, key, sizeof key, value, sizeof value), 0);
}

TEST(LiveCommands, BooleansAndResumeOffset)
{
    // Only these exact spellings count: "On" in mixed case and " 1" with a space are neither true
    // nor false.
    const std::pair<const char*, int> bools[] = {{"1", 1},  {"on", 1},  {"ON", 1},   {"true", 1}, {"0", 0},
                                                 {"off", 0}, {"OFF", 0}, {"false", 0}, {"On", -1}, {"yes", -1},
                                                 {"", -1},   {" 1", -1}};
    for (const auto& b : bools)
        EXPECT_EQ(psx_live_parse_bool(b.first), b.second) << b.first;
    EXPECT_EQ(psx_live_parse_bool(nullptr), -1);
    // Reading resumes after the old text only if the new text begins with it: "a\n" followed by
    // "b\n" resumes at 2. A changed or shortened text starts again from 0.
    EXPECT_EQ(psx_live_resume_offset("a\n", 2, "a\nb\n", 4), 2u);
    EXPECT_EQ(psx_live_resume_offset("a\n", 2, "a\n", 2), 2u);
    EXPECT_EQ(psx_live_resume_offset("a\n", 2, "b\nb\n", 4), 0u);
    EXPECT_EQ(psx_live_resume_offset("a\nb\n", 4, "a\n", 2), 0u);
    EXPECT_EQ(psx_live_resume_offset("", 0, "a\n", 2), 0u);
}

// A fresh service over a file of its own; each poll is told a time 300 ms
// later than the last, so it always looks.
class LiveFile : public testing::Test {
protected:
    // The handlers are plain function pointers without a context, so what they record has to be
    // static. SetUp clears it for each test.
    static std::vector<std::string> s_applied;
    static int s_quits;
    std::string path;
    uint64_t now = 1000;

    // The handler's message ends up in the log after the arrow, and a negative result makes the
    // service log a bad value instead.
    static int take(const char* v, char* msg, size_t cap)
    {
        if (std::strcmp(v, "bad") == 0)
            return -1;
        s_applied.push_back(v);
        std::snprintf(msg, cap, "took %s", v);
        return 0;
    }
    static void quit() { ++s_quits; }

    void SetUp() override
    {
        // The reset comes first, since it would also drop a key registered before it. The variable
        // and the key must be set before the first poll, which announces the path and the number
        // of keys.
        psx_live_reset();
        s_applied.clear();
        s_quits = 0;
        char tmpl[] = "/tmp/tw_live_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the name is needed, as write() opens the file anew each time.
        close(fd);
        path = tmpl;
        setenv("PSX_LIVE_FILE", path.c_str(), 1);
        ASSERT_EQ(psx_live_register("K", take), 0);
        psx_live_set_quit_handler(quit);
    }
    void TearDown() override
    {
        unlink(path.c_str());
        unsetenv("PSX_LIVE_FILE");
        psx_live_reset();
    }
    void write(const std::string& text, bool append)
    {
        // The stream closes when the function returns, so the text is in the file before the next
        // poll looks.
        std::ofstream f(path, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary);
        f << text;
    }
    // The stderr of one poll.
    std::string poll()
    {
        now += 300;
        testing::internal::CaptureStderr();
        psx_live_poll(now);
        return testing::internal::GetCapturedStderr();
    }
};
std::vector<std::string> LiveFile::s_applied;
int LiveFile::s_quits;

TEST_F(LiveFile, AppliesCompleteLinesOnceInOrder)
{
    const std::string first = poll();
    EXPECT_NE(first.find("[live] live-command file ON: " + path + " (poll 250 ms, 1 keys + quit, mark)\n"),
              std::string::npos)
        << first;
    // "K=3" may still be half written, so it has to wait for its line feed.
    write("K=1\nK=2\nK=3", true);
    const std::string log = poll();
    EXPECT_EQ(s_applied, (std::vector<std::string>{"1", "2"})) << "the last line has no line feed yet";
    EXPECT_NE(log.find("s K=1 -> took 1\n"), std::string::npos) << log;
    // This completes the waiting line with a carriage return and a line feed, and the handler must
    // get "3" without the carriage return. "K=bad" reaches the handler and is refused there, while
    // "Z=9" has no handler at all.
    write("\r\nK=bad\nZ=9\n=x\nmark hello\nmark=hi\nmark\n# note\n", true);
    const std::string more = poll();
    EXPECT_EQ(s_applied, (std::vector<std::string>{"1", "2", "3"}));
    for (const char* want : {"K: bad value 'bad' (ignored)\n", "unknown key Z (ignored; value '9')\n",
                             "malformed line ignored: =x\n", "unknown key mark hello (ignored; value '')\n",
                             "mark hi\n", "mark \n"})
        EXPECT_NE(more.find(want), std::string::npos) << want << " in\n" << more;
    EXPECT_EQ(more.find("note"), std::string::npos) << "comments are silent";
    EXPECT_EQ(poll(), "") << "nothing changed, nothing read";
}

TEST_F(LiveFile, RewritesReapplyKeysButNotOldOneShotWords)
{
    poll();
    write("K=1\nquit\nmark=m\n", true);
    poll();
    EXPECT_EQ(s_applied, (std::vector<std::string>{"1"}));
    EXPECT_EQ(s_quits, 1);
    // The same text again with a new time: nothing to apply.
    write("K=1\nquit\nmark=m\n", false);
    // A rewrite of equal length may fall within the same time stamp. Null times set the file's
    // time to now, so the poll has a change to notice and has to find by comparing the text that
    // nothing is new.
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    EXPECT_EQ(poll(), "");
    // Changing the first line applies every line again, but the quit and
    // the mark were acted on already.
    write("K=5\nquit\nmark=m\nmark=n\n", false);
    const std::string log = poll();
    EXPECT_EQ(s_applied, (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(s_quits, 1) << log;
    EXPECT_EQ(log.find("mark m"), std::string::npos) << log;
    EXPECT_NE(log.find("mark n\n"), std::string::npos) << log;
    // Cut down to one new line: just that line, which is new there.
    write("quit\n", false);
    poll();
    EXPECT_EQ(s_quits, 2);
    write("quit\nK=7\n", false);
    // The old text is a prefix of the new one, so only the line after it is read.
    poll();
    EXPECT_EQ(s_quits, 2) << "the quit of line 1 was acted on";
    EXPECT_EQ(s_applied.back(), "7");
}

TEST_F(LiveFile, ReadsOnlyTheFirst64KiB)
{
    poll();
    std::string text;
    while (text.size() < 65536 - 8)
        text += "# pad\n";
    // The text is cut to 65533 bytes, and the five added next make 65538. The first 65536 end in
    // "K=", a line with no line feed, which must not be applied.
    text.resize(65536 - 3, '#');
    text += "\nK=9\n";  // its line feed falls past the cut
    ASSERT_GT(text.size(), 65536u);
    write(text, false);
    poll();
    EXPECT_TRUE(s_applied.empty());
}

TEST_F(LiveFile, LooksAtMostEvery250ms)
{
    poll();
    write("K=1\n", true);
    testing::internal::CaptureStderr();
    // This calls the service directly, as the helper would move the time on by 300 ms. The first
    // look was at 1300, this one at 1400 is too soon, and the next at 1600 reads the line.
    psx_live_poll(now + 100);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s_applied.empty()) << "within 250 ms of the last look";
    poll();
    EXPECT_EQ(s_applied.size(), 1u);
}

TEST_F(LiveFile, SaysOnceWhyANonRegularFileIsNotRead)
{
    poll();
    // The path now leads to a FIFO with no writer. An ordinary blocking open for reading would
    // wait there for ever, so the poll has to report it and return.
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string log = poll();
    EXPECT_NE(log.find(path + " is not a regular file (a FIFO)"), std::string::npos) << log;
    EXPECT_EQ(poll(), "") << "said once";
}

TEST(LiveCommandsOff, WithoutTheVariableThePollIsOff)
{
    // The reset makes the service look at the variable again and lets it print its line once more,
    // whatever an earlier test did.
    psx_live_reset();
    unsetenv("PSX_LIVE_FILE");
    testing::internal::CaptureStderr();
    psx_live_poll(0);
    psx_live_poll(1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[live] live-command file OFF (PSX_LIVE_FILE not set)\n");
}

TEST(LiveCommandsRegistry, SixtyFourKeysAndNoMore)
{
    psx_live_reset();
    auto h1 = [](const char*, char* m, size_t c) {
        std::snprintf(m, c, "one");
        return 0;
    };
    // Any result other than 0 counts as a refusal, so psx_live_apply turns this 1 into -1.
    auto h2 = [](const char*, char* m, size_t c) {
        std::snprintf(m, c, "two");
        return 1;
    };
    EXPECT_EQ(psx_live_register(nullptr, h1), -1);
    EXPECT_EQ(psx_live_register("", h1), -1);
    EXPECT_EQ(psx_live_register(std::string(64, 'k').c_str(), h1), -1);
    EXPECT_EQ(psx_live_register("A", nullptr), -1);
    // The four refused calls above must not have used a slot, or the last of these 64 would fail.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(psx_live_register(("KEY" + std::to_string(i)).c_str(), h1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_live_register("EXTRA", h1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[live] registry full (64 keys): live key EXTRA NOT registered\n");
    char msg[32];
    EXPECT_EQ(psx_live_apply("KEY3", "v", msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "one");
    // Replacing a handler needs no free slot, so it works even though the registry is full.
    EXPECT_EQ(psx_live_register("KEY3", h2), 0) << "a registered key gets the new handler";
    EXPECT_EQ(psx_live_apply("KEY3", "v", msg, sizeof msg), -1);
    EXPECT_EQ(psx_live_apply("KEY3", "v", nullptr, 0), -1);
    // -2 means that no handler was called, because the key is unknown or the value is null. -1
    // means that the handler refused the value.
    EXPECT_EQ(psx_live_apply("NONE", "v", msg, sizeof msg), -2);
    EXPECT_EQ(psx_live_apply("KEY3", nullptr, msg, sizeof msg), -2);
    EXPECT_EQ(psx_live_key_count(), 64);
    // The registry is shared by the process, so the 64 keys are removed for the tests that follow.
    psx_live_reset();
}

}  // namespace
