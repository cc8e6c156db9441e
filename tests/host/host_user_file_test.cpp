#include "host/host_user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Dir {
    fs::path p = fs::temp_directory_path() / ("user_file_" + std::to_string(::getpid()));
    Dir() { fs::create_directories(p); }
    ~Dir() { std::error_code ec; fs::remove_all(p, ec); }
};

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace

// The private reader, for files that steer what code runs: the same rules,
// and no link, and no file others may have written.
TEST(HostUserFile, PrivateReaderRefusesLinksAndFilesOpenToOtherWriters)
{
    Dir d;
    struct Case { std::string name; mode_t mode; HostUserFile want; std::string said; };
    const Case cases[] = {
        {"own.txt", 0644, HostUserFile::Ok, ""},
        {"read-only.txt", 0400, HostUserFile::Ok, ""},
        {"group.txt", 0664, HostUserFile::Refused, "is writable by group or others, or not owned by this user"},
        {"other.txt", 0646, HostUserFile::Refused, "is writable by group or others, or not owned by this user"},
        {"link", 0, HostUserFile::Refused, "is a symbolic link"},
        {"big.txt", 0644, HostUserFile::Refused, "is 101 bytes, over the limit of 100"},
        {"missing", 0, HostUserFile::Missing, "was not found"},
    };
    for (const Case& c : cases) {
        const fs::path path = d.p / c.name;
        if (c.name == "link") {
            write(d.p / "target.txt", "hello");
            ::chmod((d.p / "target.txt").c_str(), 0644);
            fs::create_symlink(d.p / "target.txt", path);
        } else if (c.mode) {
            write(path, c.name == "big.txt" ? std::string(101, 'x') : "hello");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
        }
        std::string out = "stale", why;
        EXPECT_EQ(host_user_file_read_text_private(path.c_str(), 100, out, why), c.want) << c.name;
        EXPECT_EQ(out, c.want == HostUserFile::Ok ? "hello" : "") << c.name;
        EXPECT_EQ(why, c.said.empty() ? "" : path.string() + " " + c.said) << c.name;
        uint64_t size = 0;
        HostUserFile got = HostUserFile::Ok;
        const int fd = host_user_file_open_private(path.c_str(), 100, &size, &got, why);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(fd >= 0, c.want == HostUserFile::Ok) << c.name;
        if (fd >= 0)
            ::close(fd);
    }
}

// Every kind of thing a user can name in place of a file, and what we say.
TEST(HostUserFile, RefusesAllButRegularFilesWithOneLineNamingTheFile)
{
    Dir d;
    write(d.p / "ok.txt", "hello");
    write(d.p / "big.txt", std::string(101, 'x'));
    write(d.p / "edge.txt", std::string(100, 'y'));
    ASSERT_EQ(::mkfifo((d.p / "fifo").c_str(), 0600), 0);
    fs::create_directory(d.p / "folder");
    fs::create_symlink(d.p / "ok.txt", d.p / "link");

    struct Case { std::string name; HostUserFile want; std::string said; size_t bytes; };
    const Case cases[] = {
        {"ok.txt", HostUserFile::Ok, "", 5},
        {"link", HostUserFile::Ok, "", 5},
        {"edge.txt", HostUserFile::Ok, "", 100},
        {"big.txt", HostUserFile::Refused, "is 101 bytes, over the limit of 100", 0},
        {"fifo", HostUserFile::Refused, "is not a regular file (a FIFO)", 0},
        {"folder", HostUserFile::Refused, "is a directory", 0},
        {"missing", HostUserFile::Missing, "was not found", 0},
        {"ok.txt/inside", HostUserFile::Missing, "was not found", 0},
    };
    for (const Case& c : cases) {
        const std::string path = (d.p / c.name).string();
        std::string out = "stale", why;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(host_user_file_read_text(path.c_str(), 100, out, why), c.want) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.name << " blocked";
        EXPECT_EQ(out.size(), c.bytes) << c.name;
        if (c.said.empty()) {
            EXPECT_TRUE(why.empty()) << why;
        } else {
            EXPECT_EQ(why, path + " " + c.said);
            EXPECT_EQ(why.find('\n'), std::string::npos);
        }
    }
}

TEST(HostUserFile, DevicesAreRefusedUnread)
{
    std::vector<uint8_t> out;
    std::string why;
    EXPECT_EQ(host_user_file_read("/dev/zero", 1 << 20, out, why), HostUserFile::Refused);
    EXPECT_EQ(why, "/dev/zero is not a regular file (a character device)");
    EXPECT_TRUE(out.empty());
}

TEST(HostUserFile, OpenHandsBackABlockingDescriptorAndTheSize)
{
    Dir d;
    write(d.p / "f", "abcdef");
    uint64_t size = 0;
    HostUserFile r = HostUserFile::Refused;
    std::string why;
    const int fd = host_user_file_open((d.p / "f").c_str(), 6, &size, &r, why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(r, HostUserFile::Ok);
    EXPECT_EQ(size, 6u);
    char buf[8] = {};
    EXPECT_EQ(::read(fd, buf, sizeof buf), 6);
    ::close(fd);
    EXPECT_LT(host_user_file_open((d.p / "f").c_str(), 5, &size, &r, why), 0);
    EXPECT_EQ(r, HostUserFile::Refused);
}

// Lines as the readers of keybinds.ini and the input script take them: the
// last one may lack its '\n', and a long one is cut, not split.
TEST(HostUserFile, LinesAreCutNotSplit)
{
    const std::string text = "ab\n\n123456789\nlast";
    const char* want[] = {"ab", "", "12345", "last"};
    char line[6];
    size_t at = 0;
    for (const char* w : want) {
        ASSERT_LT(at, text.size());
        at = host_user_file_line(text, at, line, sizeof line);
        EXPECT_STREQ(line, w);
    }
    EXPECT_GE(at, text.size());
}

// A cap of UINT64_MAX means no cap: the probe past it must not wrap to a
// buffer of nothing. Files of sizes around the read step, and one empty.
TEST(HostUserFile, UnlimitedCapReadsTheWholeFile)
{
    Dir d;
    for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(70000)}) {
        std::string text(n, 'a');
        for (size_t i = 0; i < n; ++i)
            text[i] = char('a' + i % 26);
        write(d.p / "f", text);
        std::string out, why;
        ASSERT_EQ(host_user_file_read_text((d.p / "f").c_str(), UINT64_MAX, out, why), HostUserFile::Ok) << n;
        EXPECT_EQ(out, text) << n;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(host_user_file_read((d.p / "f").c_str(), UINT64_MAX, bytes, why), HostUserFile::Ok) << n;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << n;
    }
}

// Asked for a line past the end, or with no room for one, it neither reads
// past the text nor writes past line.
TEST(HostUserFile, LineOutsideTheTextOrWithoutRoom)
{
    const std::string text = "ab\ncd";
    char line[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(host_user_file_line(text, 9, line, sizeof line), text.size() + 1);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(host_user_file_line(text, text.size(), line, sizeof line), text.size() + 1);
    EXPECT_STREQ(line, "");
    line[0] = 'x';
    EXPECT_EQ(host_user_file_line(text, 0, line, 0), 3u);
    EXPECT_EQ(line[0], 'x') << "cap 0 writes nothing";
    EXPECT_EQ(host_user_file_line(text, 3, line, 1), text.size() + 1);
    EXPECT_STREQ(line, "");
}
