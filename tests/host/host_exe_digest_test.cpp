/*
 * Checks SHA-256 digests of files, open descriptors and the running executable against independent
 * tools, and checks the one-line cache that spares a second hashing. Tests write seeded random
 * bytes into a temporary folder, call the host functions, turn the 32 raw bytes into text and
 * compare that with what sha256sum or Python's hashlib prints. A result of 1 means a digest was
 * given and 0 that none was. The cache tests depend on time: a file must rest for over a second
 * before its digest is stored, so they wait between writing and the call that should keep it.
 */
#include "host/host_exe_digest.h"
#include "host/host_user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives the high half of a byte first, in lower case, so the text compares directly with
// sha256sum's: 0xAF becomes "af", and 32 bytes become 64 digits.
std::string hex(const uint8_t* d)
{
    static const char h[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += h[d[i] >> 4];
        s += h[d[i] & 15];
    }
    return s;
}

// The path goes into a shell command between single quotes, so it must not hold one itself. Taking
// 64 characters drops the newline that cut leaves at the end.
std::string sha256sum(const fs::path& p)
{
    return psx_test::run_shell_output("sha256sum '" + p.string() + "' | cut -c1-64").substr(0, 64);
}

// The same seed and size give the same bytes on every run, as the sequence of mt19937 is fixed by
// the C++ standard.
void write_random(const fs::path& p, size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the caller hashes the file. Opening it also empties an existing file.
    std::ofstream(p, std::ios::binary) << s;
}

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Past the second in which a file's change time must lie before it is kept.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

}  // namespace

TEST(HostExeDigest, StoredDigestServesOnlyTheFileItWasMadeFrom)
{
    psx_test::TempDir dir;
    const fs::path f = dir.path() / "program";
    const std::string cache = (dir.path() / "cache" / "tarnwheel" / "exe_sha256").string();
    write_random(f, 300000, 1);
    uint8_t d[32];
    std::string why;

    // Just written: right, but not kept (its times may not move again).
    ASSERT_EQ(host_file_sha256_cached(f.c_str(), cache, d, why), 1);
    EXPECT_EQ(hex(d), sha256sum(f));
    EXPECT_FALSE(fs::exists(cache));

    // Without this wait the next call would again leave the cache unwritten, and the checks on the
    // stored line would fail.
    settle();
    ASSERT_EQ(host_file_sha256_cached(f.c_str(), cache, d, why), 1) << why;
    EXPECT_EQ(hex(d), sha256sum(f));
    // This must stop the test: a missing file reads as an empty string, and size() - 65 below
    // would wrap round and make substr throw.
    ASSERT_TRUE(fs::exists(cache)) << why;
    const std::string line = read_text(cache);
    EXPECT_EQ(line.rfind("tarnwheel-exe-sha256 1 ", 0), 0u) << line;
    // The line's last 65 characters are the 64 digits and the newline; what stands before them is
    // the key.
    EXPECT_EQ(line.substr(line.size() - 65), sha256sum(f) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "cache" / "tarnwheel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The stored line is what a second start reads: an altered digest under
    // the same key comes back, so the file is not hashed again.
    const std::string zeros(64, '0');
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << line.substr(0, line.size() - 65) + zeros + "\n";
    ASSERT_EQ(host_file_sha256_cached(f.c_str(), cache, d, why), 1);
    EXPECT_EQ(hex(d), zeros);

    // Any change to the file, even one of the same size, is another key.
    write_random(f, 300000, 2);
    // The size is 300000 as before, so a key resting on size alone would bring back the zeros
    // stored above.
    ASSERT_EQ(host_file_sha256_cached(f.c_str(), cache, d, why), 1);
    EXPECT_EQ(hex(d), sha256sum(f));
    const fs::path g = dir.path() / "other";
    fs::copy_file(f, g);
    ASSERT_EQ(host_file_sha256_cached(g.c_str(), cache, d, why), 1);
    EXPECT_EQ(hex(d), sha256sum(g));
}

TEST(HostExeDigest, DamagedCacheIsSaidAndMadeAgain)
{
    psx_test::TempDir dir;
    const fs::path f = dir.path() / "program";
    write_random(f, 5000, 3);
    settle();
    const std::string right = sha256sum(f);
    struct Case {
        const char* name;
        std::string text;  // empty: a directory at the cache path
        bool rewritten;
    };
    // The names also serve as folder names, giving each case a cache path of its own. 'G' is the
    // first letter past the hexadecimal digits, while 'A' is a digit but not in the lower case
    // that the cache is written in.
    const Case cases[] = {
        {"not a digest line", "hello\n", true},
        {"too few fields", "tarnwheel-exe-sha256 1 1 2 3\n", true},
        {"not hexadecimal", "tarnwheel-exe-sha256 1 1 2 3 4 5 " + std::string(64, 'G') + "\n", true},
        {"upper case", "tarnwheel-exe-sha256 1 1 2 3 4 5 " + std::string(64, 'A') + "\n", true},
        {"short digest", "tarnwheel-exe-sha256 1 1 2 3 4 5 abcd\n", true},
        {"over the size cap", std::string(600, 'x'), true},
        {"a directory", "", false},
    };
    for (const Case& c : cases) {
        const fs::path cache = dir.path() / c.name / "exe_sha256";
        fs::create_directories(c.text.empty() ? cache : cache.parent_path());
        if (!c.text.empty())
            std::ofstream(cache, std::ios::binary) << c.text;
        uint8_t d[32];
        std::string why;
        ASSERT_EQ(host_file_sha256_cached(f.c_str(), cache.string(), d, why), 1) << c.name;
        EXPECT_EQ(hex(d), right) << c.name;
        // The call succeeds and still fills why: a bad cache costs a fresh hash and a message, not
        // the digest.
        EXPECT_NE(why.find(cache.string()), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.name;
        if (c.rewritten) {
            const std::string line = read_text(cache);
            EXPECT_EQ(line.substr(line.size() - 65), right + "\n") << c.name;
            // Emptied so that any text found after the second call is its own; silence then shows
            // that the rewritten line was accepted.
            why.clear();
            ASSERT_EQ(host_file_sha256_cached(f.c_str(), cache.string(), d, why), 1);
            EXPECT_TRUE(why.empty()) << c.name << ": " << why;
        }
    }
    uint8_t d[32];
    std::string why;
    EXPECT_EQ(host_file_sha256_cached((dir.path() / "missing").c_str(), "", d, why), 0);
    EXPECT_EQ(host_file_sha256_cached(dir.path().c_str(), "", d, why), 0) << "a directory is not hashed";
}

// The running image, as sha256sum reads it, and kept in the cache folder
// XDG_CACHE_HOME names.
TEST(HostExeDigest, ExecutableDigestIsSha256sumOfTheRunningImage)
{
    psx_test::TempDir dir;
    // Set before the first digest call, so that the cache line lands in the temporary folder and
    // not in the user's own.
    ASSERT_EQ(::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1), 0);
    EXPECT_EQ(host_exe_digest_cache_path(), (dir.path() / "tarnwheel" / "exe_sha256").string());
    char h[65];
    ASSERT_EQ(host_exe_sha256_hex(h), 1);
    // The process number is spelled out because sha256sum runs as another process, where
    // /proc/self/exe would be sha256sum itself.
    const std::string ours = sha256sum("/proc/" + std::to_string(::getpid()) + "/exe");
    EXPECT_EQ(std::string(h), ours);
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
    // A test program linked moments ago is not yet kept in the cache, so the stored line is
    // checked only when the change time is well past: with tv_sec 100, the clock must be beyond
    // 102.
    if (std::chrono::system_clock::now().time_since_epoch() > std::chrono::seconds(st.st_ctim.tv_sec + 2)) {
        EXPECT_EQ(read_text(host_exe_digest_cache_path()).substr(0, 21), "tarnwheel-exe-sha256 ");
    }
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", "/nonexistent-home", 1);
    EXPECT_EQ(host_exe_digest_cache_path(), "/nonexistent-home/.cache/tarnwheel/exe_sha256");
    ::setenv("HOME", "relative", 1);
    EXPECT_EQ(host_exe_digest_cache_path(), "");
    EXPECT_EQ(host_exe_sha256(nullptr), 0);
}

// Files of sizes about the read's piece, hashed from an open descriptor as
// the disc and replay readers do, against Python's hashlib.
TEST(HostExeDigest, DescriptorDigestIsHashlibs)
{
    psx_test::TempDir dir;
    const size_t piece = size_t(1) << 20;
    // 55 bytes is the longest message whose SHA-256 padding still fits in one 64-byte block. The
    // others lie on and beside the edge of the 1048576-byte piece, and the last needs three full
    // pieces and 5 bytes more.
    const size_t sizes[] = {0, 1, 55, piece - 1, piece, piece + 1, 3 * piece + 5};
    std::vector<std::string> argv = {PSX_PYTHON, "-c",
                                     "import sys, hashlib\n"
                                     "for p in sys.argv[1:]:\n"
                                     "    print(hashlib.sha256(open(p, 'rb').read()).hexdigest())\n"};
    // Gathers one digest per line in the order the paths join argv, which is the order Python
    // prints them, so one run can check the lot.
    std::string ours;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const fs::path f = dir.path() / ("f" + std::to_string(i));
        write_random(f, sizes[i], unsigned(10 + i));
        argv.push_back(f.string());
        uint64_t size = 0;
        HostUserFile r;
        std::string why;
        const int fd = host_user_file_open(f.c_str(), UINT64_MAX, &size, &r, why);
        ASSERT_GE(fd, 0) << why;
        uint8_t d[32];
        EXPECT_EQ(host_fd_sha256(fd, size, d), 1) << sizes[i];
        ::close(fd);
        ours += hex(d) + "\n";
    }
    const psx_test::RunResult py = psx_test::run(argv);
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(ours, py.output);
}

// A file cut short or grown after its size was taken: no digest, and no
// SIGBUS from a mapping past the new end.
TEST(HostExeDigest, FileChangedWhileHashedGivesNoDigest)
{
    psx_test::TempDir dir;
    const fs::path f = dir.path() / "disc.bin";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // An ASSERT inside these lambdas leaves only the lambda, so a failed truncate is reported but
    // the test body goes on.
    const Case cases[] = {
        {"cut to a page", [&] { ASSERT_EQ(::truncate(f.c_str(), 4096), 0); }},
        {"cut to nothing", [&] { ASSERT_EQ(::truncate(f.c_str(), 0), 0); }},
        {"cut by a byte", [&] { ASSERT_EQ(::truncate(f.c_str(), 3 * 1048576 - 1), 0); }},
        {"grown by a byte", [&] { std::ofstream(f, std::ios::binary | std::ios::app) << 'x'; }},
    };
    for (const Case& c : cases) {
        // Restores the full 3145728 bytes, since the case before left the file shorter or longer.
        write_random(f, 3 * 1048576, 7);
        uint64_t size = 0;
        HostUserFile r;
        std::string why;
        const int fd = host_user_file_open(f.c_str(), UINT64_MAX, &size, &r, why);
        ASSERT_GE(fd, 0) << why;
        // Must come after the open, which took the size, and before the hash, which is handed that
        // now outdated size.
        c.change();
        uint8_t d[32];
        EXPECT_EQ(host_fd_sha256(fd, size, d), 0) << c.name;
        ::close(fd);
    }
}

// What was not hashed is said, naming the file.
TEST(HostExeDigest, FileNotHashedSaysWhy)
{
    psx_test::TempDir dir;
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // the refusal has to come without such a wait.
    const fs::path fifo = dir.path() / "track.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::string said;
    } cases[] = {
        {dir.path(), " is a directory"},
        {fifo, " is not a regular file (a FIFO)"},
        {dir.path() / "missing", " was not found"},
    };
    for (const auto& c : cases) {
        uint8_t d[32];
        std::string why;
        EXPECT_EQ(host_file_sha256_cached(c.path.c_str(), "", d, why), 0) << c.path;
        // The message is compared whole: the path as given, then the reason, with no newline at
        // the end.
        EXPECT_EQ(why, c.path.string() + c.said);
    }
}
