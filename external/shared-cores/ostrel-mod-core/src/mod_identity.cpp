// Links are told apart with lstat (symlink_status), never by following
// them, so a link anywhere refuses the whole content instead of pulling in
// what it points at. Files are sorted by their '/'-separated relative path
// so the order the file system lists them in does not matter.
#include "ostrel_mod/mod_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "ostrel_mod/omod_sha256.h"
#include "ostrel_mod/omod_user_file.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 4096;
constexpr int kMaxDepth = 16;
constexpr uint64_t kMaxBytes = kMaxContentBytes;
const char* const kRefusal = "Active mod contents are linked, unsupported, unreadable or exceed package limits";

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool is_link(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(path, ec);
    return ec || fs::is_symlink(s);
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& hex, std::string* error, uint64_t max_bytes, bool no_follow,
                 bool* read_failed)
{
    if (read_failed)
        *read_failed = false;
    uint64_t size = 0;
    UserFile result = UserFile::Refused;
    std::string why;
    const int fd = user_file_open(path, max_bytes, no_follow, size, result, why);
    if (fd < 0)
        return fail(error, why);
    omod_sha256_state sha;
    omod_sha256_init(&sha);
    std::vector<uint8_t> chunk(65536);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            if (read_failed)
                *read_failed = true;
            return fail(error, user_file_printable(path.string()) + " cannot be read (" + std::strerror(e) + ")");
        }
        if (n == 0)
            break;
        // A file that grows while hashed is refused rather than cut.
        total += uint64_t(n);
        if (total > max_bytes) {
            ::close(fd);
            if (read_failed)
                *read_failed = true;
            return fail(error, user_file_printable(path.string()) + " grew past the limit of " +
                                   std::to_string(max_bytes) + " bytes while read");
        }
        omod_sha256_update(&sha, chunk.data(), size_t(n));
    }
    ::close(fd);
    uint8_t digest[32];
    omod_sha256_final(&sha, digest);
    static const char* digits = "0123456789abcdef";
    hex.clear();
    for (uint8_t b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return true;
}

void identity_text(std::vector<uint8_t>& out, const std::string& text)
{
    const uint64_t n = text.size();
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), text.begin(), text.end());
}

bool identity_content(const fs::path& root, std::vector<uint8_t>& out, std::string* error)
{
    if (root.empty() || is_link(root))
        return fail(error, kRefusal);
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec)
        return fail(error, kRefusal);
    std::string hex;
    if (fs::is_regular_file(status)) {
        if (!sha256_file(root, hex, error))
            return false;
        identity_text(out, "file");
        identity_text(out, hex);
        return true;
    }
    if (!fs::is_directory(status))
        return fail(error, kRefusal);
    const fs::path absolute = fs::absolute(root, ec).lexically_normal();
    if (ec || absolute == absolute.root_path())
        return fail(error, kRefusal);

    std::vector<std::pair<std::string, fs::path>> files;
    size_t count = 0;
    uint64_t total = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (++count > kMaxEntries || it.depth() > kMaxDepth)
            return fail(error, kRefusal);
        const fs::file_status s = it->symlink_status(ec);
        if (ec || fs::is_symlink(s))
            return fail(error, kRefusal);
        const fs::path relative = it->path().lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            return fail(error, kRefusal);
        if (fs::is_directory(s))
            continue;
        if (!fs::is_regular_file(s))
            return fail(error, kRefusal);
        const uint64_t size = it->file_size(ec);
        if (ec || size > kMaxBytes - total)
            return fail(error, kRefusal);
        total += size;
        files.emplace_back(relative.generic_string(), it->path());
    }
    if (ec)
        return fail(error, kRefusal);
    std::sort(files.begin(), files.end());
    identity_text(out, "directory");
    identity_text(out, std::to_string(files.size()));
    for (const auto& [name, path] : files) {
        if (!sha256_file(path, hex, error))
            return false;
        identity_text(out, name);
        identity_text(out, hex);
    }
    return true;
}

}  // namespace OstrelMod
