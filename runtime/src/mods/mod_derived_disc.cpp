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
#include <fstream>
#include <system_error>
#include <vector>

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

// SHA-256 of a regular file (links are not followed).
bool file_sha256(const fs::path& path, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    psx_sha256_ctx sha;
    psx_sha256_init(&sha);
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        psx_sha256_update(&sha, chunk.data(), size_t(n));
    }
    ::close(fd);
    uint8_t digest[32];
    psx_sha256_final(&sha, digest);
    out = hex(digest);
    return true;
}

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
    struct stat st;
    if (::lstat(stamp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096)
        return false;
    std::ifstream in(stamp, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    struct stat st;
    std::ifstream in;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxCueBytes ||
        (in.open(path), !in)) {
        fail(error, "cannot open disc CUE: " + path.string());
        return {};
    }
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
        if (name.empty())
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
    std::string digest;
    if (!file_sha256(d.patch, digest) || digest != d.patch_sha256)
        return fail(error, d.package_id + ": derived-disc patch checksum failed");
    const fs::path cache = s.manager.root() / "cache";
    const fs::path target = cache / (plan.fingerprint + ".bin");
    if (right_size(target, d.output_size)) {
        if (stamp_holds(target, d.output_sha256)) {
            out = target;
            return true;
        }
        // Hashed once; a match is remembered in the stamp.
        if (file_sha256(target, digest) && digest == d.output_sha256) {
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
    std::string why;
    if (!run_xdelta_decode(decoder, source, d.patch, temporary, kDecodeTimeoutMs, &why))
        return discard(why);
    if (!right_size(temporary, d.output_size))
        return discard(d.package_id + ": derived disc has the wrong output size");
    if (!file_sha256(temporary, digest) || digest != d.output_sha256)
        return discard(d.package_id + ": derived disc checksum failed");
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
