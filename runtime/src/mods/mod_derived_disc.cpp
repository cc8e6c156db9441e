// The decoder runs as a child from an argv, never through a shell, and is
// killed when it outlives its time limit. Its output is written under a
// temporary name, checked by size and SHA-256 and then renamed into place.
// A cached disc is trusted only through the stamp a full SHA-256 match
// wrote beside it, naming the file's inode, size and modification and
// change times: any write to the file moves its change time, so a file
// that merely has the right size is hashed again (and rebuilt when it
// differs) rather than mounted.
#include "mods/mod_derived_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

#include "host/host_user_file.h"
#include "host_platform.h"
#include "mods/mod_runtime.h"
#include "psx_hash.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

namespace {

constexpr int kDecodeTimeoutMs = 10 * 60 * 1000;
constexpr size_t kMaxCueBytes = 1 << 20;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

std::string hex(const uint8_t* digest)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i)
        out += digits[digest[i] >> 4], out += digits[digest[i] & 15];
    return out;
}

// SHA-256 of a regular file of at most max_bytes, opened without blocking;
// links are not followed (the cache and a package's files are never links).
// false with why naming the file.
bool file_sha256(const fs::path& path, uint64_t max_bytes, std::string& out, std::string& why)
{
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    const int fd = host_user_file_open(path.c_str(), max_bytes, &size, &result, why);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The open followed a link: the name itself must be the file opened.
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
        why = path.string() + " is a link, not the file itself";
        return false;
    }
    psx_sha256_ctx sha;
    psx_sha256_init(&sha);
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = path.string() + " cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        if (n == 0)
            break;
        // A file that grows while read is not streamed without end.
        total += uint64_t(n);
        if (total > max_bytes) {
            why = path.string() + " grew past the limit of " + std::to_string(max_bytes) + " bytes while read";
            return false;
        }
        psx_sha256_update(&sha, chunk.data(), size_t(n));
    }
    uint8_t digest[32];
    psx_sha256_final(&sha, digest);
    out = hex(digest);
    return true;
}

// A VCDIFF delta that adds every byte anew is its output plus a few bytes
// of instructions per window; anything much larger is not a delta.
uint64_t patch_cap(uint64_t output_size) { return output_size + output_size / 16 + (1u << 20); }

std::string stamp_text(const fs::path& file, const std::string& sha256)
{
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    char text[256];
    std::snprintf(text, sizeof text, "sha256 %s\nsize %lld\ninode %llu\nmtime %lld.%09ld\nctime %lld.%09ld\n",
                  sha256.c_str(), (long long)st.st_size, (unsigned long long)st.st_ino, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    return text;
}

fs::path stamp_path(const fs::path& target) { return fs::path(target.string() + ".verified"); }

bool stamp_holds(const fs::path& target, const std::string& sha256)
{
    const fs::path stamp = stamp_path(target);
    std::string text, why;
    const HostUserFile read = host_user_file_read_text(stamp.c_str(), 4096, text, why);
    if (read != HostUserFile::Ok) {
        // No stamp is the usual first run; anything else there is worth a line.
        if (read == HostUserFile::Refused)
            std::fprintf(stderr, "tarnwheel: derived-disc stamp ignored: %s\n", why.c_str());
        return false;
    }
    const std::string want = stamp_text(target, sha256);
    return !want.empty() && text == want;
}

void write_stamp(const fs::path& target, const std::string& sha256)
{
    const std::string text = stamp_text(target, sha256);
    const fs::path stamp = stamp_path(target);
    std::error_code ec;
    fs::remove(stamp, ec);
    const int fd = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (::close(fd) != 0 || !ok)
        fs::remove(stamp, ec);
}

// The bytes on the disk before the name and the stamp: the stamp is kept by
// size, inode and times, which a power cut that lost the data would keep too.
bool sync_file(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool right_size(const fs::path& path, uint64_t size)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
}

fs::path decoder_path(const RuntimeMods& s)
{
    if (const char* env = std::getenv("TARNWHEEL_XDELTA3"); env && *env)
        return env;
    const fs::path beside = s.manager.root().parent_path() / "xdelta3";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec))
        return beside;
    return "/usr/bin/xdelta3";
}

}  // namespace

fs::path raw_image_path(const fs::path& path, std::string* error)
{
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".cue")
        return path;
    std::string text, why;
    if (host_user_file_read_text(path.c_str(), kMaxCueBytes, text, why) != HostUserFile::Ok) {
        fail(error, "cannot open disc CUE: " + why);
        return {};
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() - i < 4)
            continue;
        std::string word = line.substr(i, 4);
        for (char& c : word)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word != "FILE")
            continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos)
            continue;
        std::string name;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                continue;
            name = line.substr(i + 1, end - i - 1);
        } else {
            name = line.substr(i, line.find_first_of(" \t\r", i) - i);
        }
        // The decoder is handed the name as C text: a NUL would name another file.
        if (name.empty() || name.find('\0') != std::string::npos)
            continue;
        return (path.parent_path() / name).lexically_normal();
    }
    fail(error, "disc CUE has no source file: " + path.string());
    return {};
}

bool run_xdelta_decode(const fs::path& executable, const fs::path& source, const fs::path& patch,
                       const fs::path& output, int timeout_ms, std::string* error)
{
    const std::string exe = executable.string(), src = source.string(), pat = patch.string(), out = output.string();
    const char* argv[] = {exe.c_str(), "-f", "-n", "-d", "-s", src.c_str(), pat.c_str(), out.c_str(), nullptr};
    host_process* child = host_process_spawn(argv, nullptr);
    if (!child)
        return fail(error, std::string("cannot start trusted xdelta3 decoder: ") + std::strerror(errno));
    host_process_status status{};
    const int ended = host_process_wait(child, timeout_ms, &status);
    if (ended != 1) {
        host_process_kill(child);
        host_process_destroy(child);
        return fail(error, "trusted xdelta3 decoder did not finish in time");
    }
    host_process_destroy(child);
    if (!status.exited)
        return fail(error, "trusted xdelta3 decoder ended by signal " + std::to_string(status.code));
    if (status.code != 0)
        return fail(error, "trusted xdelta3 decoder failed with exit code " + std::to_string(status.code));
    return true;
}

bool materialize_derived_disc(const RuntimeMods& s, const ModResolution& plan, fs::path& out, std::string* error)
{
    out.clear();
    if (plan.derived_discs.empty())
        return true;
    const ModResolution::DerivedDisc& d = plan.derived_discs.front();
    std::string digest, why;
    if (!file_sha256(d.patch, patch_cap(d.output_size), digest, why))
        return fail(error, d.package_id + ": derived-disc patch refused: " + why);
    if (digest != d.patch_sha256)
        return fail(error, d.package_id + ": derived-disc patch checksum failed");
    const fs::path cache = s.manager.root() / "cache";
    const fs::path target = cache / (plan.fingerprint + ".bin");
    if (right_size(target, d.output_size)) {
        if (stamp_holds(target, d.output_sha256)) {
            out = target;
            return true;
        }
        // Hashed once; a match is remembered in the stamp.
        if (!file_sha256(target, d.output_size, digest, why))
            std::fprintf(stderr, "tarnwheel: derived-disc cache not trusted: %s\n", why.c_str());
        else if (digest == d.output_sha256) {
            write_stamp(target, d.output_sha256);
            out = target;
            return true;
        }
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec)
        return fail(error, "cannot create derived-disc cache: " + ec.message());
    ::chmod(cache.c_str(), 0700);
    const fs::path decoder = decoder_path(s);
    if (!fs::is_regular_file(decoder, ec))
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path source = raw_image_path(s.disc_path, error);
    if (source.empty())
        return false;
    const fs::path temporary = cache / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    fs::remove(temporary, ec);
    std::printf("tarnwheel: building derived disc for %s...\n", d.package_id.c_str());
    auto discard = [&](const std::string& why) {
        std::error_code rec;
        fs::remove(temporary, rec);
        return fail(error, why);
    };
    if (!run_xdelta_decode(decoder, source, d.patch, temporary, kDecodeTimeoutMs, &why))
        return discard(why);
    if (!right_size(temporary, d.output_size))
        return discard(d.package_id + ": derived disc has the wrong output size");
    if (!file_sha256(temporary, d.output_size, digest, why))
        return discard(d.package_id + ": derived disc cannot be checked: " + why);
    if (digest != d.output_sha256)
        return discard(d.package_id + ": derived disc checksum failed");
    if (!sync_file(temporary))
        return discard(d.package_id + ": derived disc cannot be synced: " + std::strerror(errno));
    fs::remove(stamp_path(target), ec);
    fs::rename(temporary, target, ec);
    if (ec)
        return discard("cannot publish derived-disc cache: " + ec.message());
    write_stamp(target, d.output_sha256);
    std::printf("tarnwheel: cached derived disc %s\n", target.string().c_str());
    out = target;
    return true;
}

const fs::path& mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

}  // namespace TarnwheelV4
