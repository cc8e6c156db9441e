/*
 * Helpers for running commands, moving whole files to and from disk, building a numbered disc
 * track and measuring what the process holds. Both command runners read a popen pipe to its end
 * before pclose collects the exit. The measuring functions read /proc/self, and
 * repeat_holds_nothing ties them together by taking a baseline after its warm rounds and comparing
 * against it at the end. The one thing kept between calls is the list of descriptors open at
 * static initialisation, which inheritable_fds leaves out.
 */
#include "test_support.h"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace psx_test {

namespace {

// Inside single quotes the shell takes everything literally but the quote itself, so a quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// argument becomes '' and still counts as one.
std::string shell_quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

RunResult run(const std::vector<std::string>& argv)
{
    std::string cmd;
    for (const auto& a : argv)
        cmd += shell_quote(a) + " ";
    // Left unquoted so that the shell acts on it; popen's pipe carries stdout alone otherwise.
    cmd += "2>&1";
    RunResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int st = pclose(p);
    // A program the shell cannot find still exits normally, with 127; -1 is left for a popen that
    // failed or an abnormal end.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string run_shell_output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path, uint64_t max_bytes)
{
    // Type and size first: a directory, a device such as /dev/zero or a
    // file far larger than any fixture is refused before it is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check below
    // gets to refuse it.
    if (fd < 0)
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    struct stat st;
    // Stays empty while nothing is wrong; errors gather here so that the descriptor is closed in
    // one place before the throw.
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "is a directory";
    else if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if ((uint64_t)st.st_size > max_bytes)
        why = "holds " + std::to_string((unsigned long long)st.st_size) + " bytes, more than " +
              std::to_string((unsigned long long)max_bytes);
    std::vector<uint8_t> data;
    if (why.empty()) {
        // The size is fixed here: a file that grows meanwhile is read up to this size, one that
        // shrinks ends as a short read.
        data.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (got != data.size())
            why = "short read";
    }
    ::close(fd);
    if (!why.empty())
        throw std::runtime_error("cannot read " + path.string() + ": " + why);
    return data;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // A failed open leaves the stream failed and the write does nothing, so this check covers
    // both.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "psx-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload reports instead of throwing; an exception leaving a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_numbered_mode2_bin(const std::filesystem::path& path, int sectors)
{
    std::vector<uint8_t> bin;
    bin.reserve((size_t)sectors * 2352);
    for (int lba = 0; lba < sectors; ++lba) {
        uint8_t sector[2352] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        const int at = lba + 150;
        // Minute, second and frame are stored as BCD, 75 frames to a second. LBA 10000 gives at =
        // 10150, so the three bytes are 0x02, 0x15, 0x25.
        sector[12] = (uint8_t)((at / 4500 / 10) << 4 | at / 4500 % 10);
        sector[13] = (uint8_t)((at / 75 % 60 / 10) << 4 | at / 75 % 60 % 10);
        sector[14] = (uint8_t)((at % 75 / 10) << 4 | at % 75 % 10);
        sector[15] = 2;
        // Bytes 16 to 23 stay zero. The sum is cut to 8 bits: sector 10 starts with 310 + 168 =
        // 478, stored as 222. As 31 is odd, sectors hold equal data only when their numbers differ
        // by a multiple of 256.
        for (int i = 24; i < 2352; ++i)
            sector[i] = (uint8_t)(lba * 31 + i * 7);
        bin.insert(bin.end(), sector, sector + sizeof sector);
    }
    write_file(path, bin);
}

int open_fd_count()
{
    // The listing's own descriptor is counted too, which cancels out when two counts are compared.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

int thread_count()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

long resident_pages()
{
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = -1;
    in >> size >> resident;
    // statm counts in system pages; with 16 KiB pages, 100 become 400.
    return resident * (sysconf(_SC_PAGESIZE) / 4096);
}

namespace {

// Open descriptors; the listing's own is closed by the time they are checked.
std::vector<int> fds_now()
{
    std::vector<int> listed, fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        listed.push_back(std::atoi(e.path().filename().c_str()));
    for (const int fd : listed)
        if (fcntl(fd, F_GETFD) >= 0)
            fds.push_back(fd);
    return fds;
}

// What the test program was started with is the starter's, not ours.
const std::vector<int> s_fds_at_start = fds_now();

}  // namespace

// The __has_feature test is nested because a compiler without it could not parse the call within
// the same condition.
bool resident_size_meaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

std::vector<std::string> inheritable_fds()
{
    std::vector<std::string> out;
    for (const int fd : fds_now()) {
        const int flags = fcntl(fd, F_GETFD);
        if (fd <= 2 || flags < 0 || (flags & FD_CLOEXEC) ||
            std::find(s_fds_at_start.begin(), s_fds_at_start.end(), fd) != s_fds_at_start.end())
            continue;
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminator, so the text is cut by the returned length.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        out.push_back(std::to_string(fd) + " -> " + (n > 0 ? std::string(target, size_t(n)) : "?"));
    }
    return out;
}

std::string repeat_holds_nothing(int warm, int rounds, const std::function<bool(int)>& round, RepeatSlack slack)
{
    for (int i = 0; i < warm; ++i)
        if (!round(i))
            return "round " + std::to_string(i) + " failed";
    // Taken after the warm rounds, so what they cached is not counted as growth.
    const int fds = open_fd_count(), threads = thread_count();
    const long rss = resident_pages();
    for (int i = warm; i < warm + rounds; ++i)
        if (!round(i))
            return "round " + std::to_string(i) + " failed";
    std::string out;
    if (open_fd_count() > fds + slack.fds)
        out += "descriptors " + std::to_string(fds) + " -> " + std::to_string(open_fd_count()) + "; ";
    if (thread_count() > threads + slack.threads)
        out += "threads " + std::to_string(threads) + " -> " + std::to_string(thread_count()) + "; ";
    // The slack is turned into 4 KiB pages: the default 16 MiB allows 4096 more.
    if (resident_size_meaningful() && resident_pages() > rss + slack.bytes / 4096)
        out += "resident pages " + std::to_string(rss) + " -> " + std::to_string(resident_pages()) + "; ";
    // Measured against program start, not the baseline above, so a descriptor opened before this
    // call is reported too; just the first is named.
    const std::vector<std::string> inherited = inheritable_fds();
    if (!inherited.empty())
        out += "inheritable " + inherited.front() + "; ";
    return out;
}

}  // namespace psx_test
