// What many test programs need: running a host program and reading its
// output, temporary folders, whole-file reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace psx_test {

struct RunResult {
    int status = -1;     // exit status, -1 when the program did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs argv[0] with the arguments, no shell interpretation of them.
RunResult run(const std::vector<std::string>& argv);
// The standard output of a shell command line (empty when it cannot start).
std::string run_shell_output(const std::string& command);

// Throw std::runtime_error when the file cannot be read or written. A read
// takes regular files of at most max_bytes only.
constexpr uint64_t kReadFileLimit = 256ull << 20;
std::vector<uint8_t> read_file(const std::filesystem::path& path, uint64_t max_bytes = kReadFileLimit);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);
void write_text(const std::filesystem::path& path, const std::string& text);

// The bytes of a literal, a NUL inside among them.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// A raw data track of `sectors` numbered Mode 2 sectors (2352 bytes each:
// sync, the header's MSF from LBA 0 at 00:02:00, mode 2, then bytes
// lba * 31 + i * 7), for the drive's tests to stream.
void write_numbered_mode2_bin(const std::filesystem::path& path, int sectors);

// What this process holds now, for tests that repeat an operation and
// check that nothing piles up: open descriptors, threads, and the open
// descriptors without close-on-exec (each is inherited by every child the
// runtime starts; those the program was started with are left out).
int open_fd_count();
int thread_count();
// Resident pages of 4 KiB (statm's second field).
long resident_pages();
// False under AddressSanitizer, which holds freed memory back (its
// quarantine), so resident size grows without a leak; LeakSanitizer checks
// those builds instead.
bool resident_size_meaningful();
std::vector<std::string> inheritable_fds();

// An operation a player may repeat without end holds nothing: round(i) is
// run for i in [0, warm) to settle caches, then for [warm, warm + rounds);
// "" when the second run left no more descriptors or threads than the slack
// allows, resident size (where meaningful) at most `bytes` above, and nothing
// inheritable; else a line saying what was left. A round returning false
// ends the run ("round N failed"; the round says why).
struct RepeatSlack {
    int fds = 0, threads = 0;
    long bytes = 16l << 20;
};
std::string repeat_holds_nothing(int warm, int rounds, const std::function<bool(int)>& round, RepeatSlack slack = {});

// A fresh directory, removed with its contents at scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace psx_test
