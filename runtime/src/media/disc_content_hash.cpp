// The content digest of a disc and the check against the required
// original discs and track layouts.
#include "media/disc_content_hash.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/host_user_file.h"
#include "media/disc_path.h"
#include "media/disc_toc_fingerprint.h"
#include "ostrel_image/cue_sheet.h"
#include "ostrel_image/image_reader.h"
#include "psx_hash.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

constexpr uint64_t kProgressStep = 16ull << 20;
constexpr size_t kFileChunk = 1u << 20;
// A CD's addresses end at 99:59:74, a little over 1 GB of raw sectors;
// four times that is no disc.
constexpr uint64_t kMaxImageBytes = 4ull << 30;

std::string hex_digest(const uint8_t* d)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

bool is_iso_pvd(const uint8_t* s) { return s[0] == 1 && std::string(reinterpret_cast<const char*>(s + 1), 5) == "CD001" && s[6] == 1; }

void set_error(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

struct Progress {
    DiscHashProgress fn;
    void* user;
    uint64_t total;
    uint64_t next = kProgressStep;
    bool tick(uint64_t done)
    {
        if (!fn || done < next) return true;
        next = done + kProgressStep;
        return fn(user, done, total);
    }
};

bool hash_chd(const fs::path& mount, std::string& out, std::string* error, Progress& progress)
{
    ostrel_image::ImageReader reader;
    if (!reader.Open(mount.string())) {
        set_error(error, "cannot decode image fingerprint: " + mount.string());
        return false;
    }
    const uint32_t count = reader.GetSectorCount();
    progress.total = uint64_t(count) * ostrel_image::kRawSectorBytes;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t sector[ostrel_image::kRawSectorBytes];
    for (uint32_t lba = 0; lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, sector) ||
            !progress.tick(uint64_t(lba + 1) * ostrel_image::kRawSectorBytes)) {
            set_error(error, "cannot finish decoding image fingerprint: " + mount.string());
            return false;
        }
        psx_sha256_update(&ctx, sector, sizeof sector);
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    out = hex_digest(digest);
    return true;
}

bool hash_file(const fs::path& data, std::string& out, std::string* error, Progress& progress)
{
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    const int fd = host_user_file_open(data.c_str(), kMaxImageBytes, &size, &result, why);
    if (fd < 0) {
        set_error(error, "cannot fingerprint image: " + why);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    progress.total = size;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kFileChunk]);
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    uint64_t done = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kFileChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            set_error(error,
                      "cannot finish fingerprinting image: " + data.string() + " (" + std::strerror(errno) + ")");
            return false;
        }
        if (got == 0) break;
        done += uint64_t(got);
        // A file that keeps growing is not hashed without end.
        if (done > kMaxImageBytes) {
            set_error(error, "cannot finish fingerprinting image: " + data.string() + " grew past the limit of " +
                                 std::to_string(kMaxImageBytes) + " bytes while read");
            return false;
        }
        psx_sha256_update(&ctx, chunk.get(), size_t(got));
        if (!progress.tick(done)) {
            set_error(error, "cannot finish fingerprinting image: " + data.string());
            return false;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    out = hex_digest(digest);
    return true;
}

bool listed(const std::vector<std::string>& list, const std::string& value)
{
    for (const auto& v : list)
        if (v == value) return true;
    return false;
}

}  // namespace

std::vector<std::string>& required_disc_sha256()
{
    static std::vector<std::string> list;
    return list;
}

std::vector<std::string>& required_disc_fps()
{
    static std::vector<std::string> list;
    return list;
}

bool disc_content_sha256(const fs::path& path, std::string& out, std::string* error, DiscHashProgress progress_fn,
                         void* progress_user)
{
    out.clear();
    if (path.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(path);
    Progress progress{progress_fn, progress_user, 0};
    if (ostrel_image::path_has_extension_ci(r.mount, ".chd")) return hash_chd(r.mount, out, error, progress);
    return hash_file(r.data, out, error, progress);
}

bool required_disc_content_matches(const fs::path& path, const std::vector<std::string>& expected,
                                   std::string* error, const std::vector<std::string>& expected_fps,
                                   DiscHashProgress progress, void* progress_user)
{
    if (expected.empty() && expected_fps.empty()) return true;
    if (!expected_fps.empty()) {
        bool verifiable = false;
        std::string fp;
        if (!path.empty()) {
            const DiscPathResolution r = resolve_disc_path(path);
            ostrel_image::ImageReader reader;
            uint8_t sector[ostrel_image::kUserSectorBytes];
            if (reader.Open(r.mount.string()) && reader.ReadSector(16, sector) && is_iso_pvd(sector)) {
                verifiable = true;
                fp = disc_toc_fingerprint(reader);
            }
        }
        if (!verifiable) {
            set_error(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
            return false;
        }
        if (!listed(expected_fps, fp)) {
            set_error(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
            return false;
        }
    }
    if (expected.empty()) return true;
    std::string digest, hash_error;
    const bool computed = !path.empty() && disc_content_sha256(path, digest, &hash_error, progress, progress_user);
    if (computed) {
        if (listed(expected, digest)) return true;
        set_error(error, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                             digest);
        return false;
    }
    set_error(error, "Cannot verify the required original disc. " +
                         (hash_error.empty() ? std::string("Select the original supported disc image.") : hash_error));
    return false;
}

bool required_original_disc_matches(const fs::path& path, std::string* error, DiscHashProgress progress,
                                    void* progress_user)
{
    return required_disc_content_matches(path, required_disc_sha256(), error, required_disc_fps(), progress,
                                         progress_user);
}

}  // namespace TarnwheelV4
