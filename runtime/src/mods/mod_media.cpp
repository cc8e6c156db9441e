// Discs open through the CD-ROM image reader, so BIN/CUE and CHD give the
// same bytes. The data track ends where track 2's pregap starts. A
// "psx-mode2" donor needs raw sectors: a cooked ISO has lost the subheaders
// and Form 2 data the mod wants. Everything is checked before the digest
// is taken, and the digest is taken over exactly the bytes handed out.
#include "mods/mod_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "host/host_user_file.h"
#include "media/cdrom_image.h"
#include "psx_hash.h"

namespace TarnwheelV4 {

// Loads a donor disc or file whole and hands it over only after its size, structure and digest
// fit. load_mod_media checks the declared limits, picks one loader by the format string, then
// hashes the result. The loader fills a buffer the caller cannot see yet, so a failure part way
// leaves no partial bytes behind. The digest is lowercase hex and is compared as an exact string.
std::string mod_sha256_hex(const uint8_t* data, size_t size)
{
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

namespace {

// Exactly 450000 sectors of 2336 bytes.
constexpr uint64_t kMode2Limit = 1051200000ull;
constexpr uint64_t kMediaLimit = 536870912ull;
// 64 MiB, tested in load_file on top of kMediaLimit.
constexpr uint64_t kN64Limit = 67108864ull;

// Lets each early return in the loaders close the image. unique_ptr skips the deleter for null, so
// a failed open is not closed.
struct DiscCloser {
    void operator()(iso_handle_s* h) const { iso_close(h); }
};
using Disc = std::unique_ptr<iso_handle_s, DiscCloser>;

// Bytes promote to int, so the one shifted by 24 is cast first to keep it out of the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Returns false so that a loader can report and leave in one statement; a null error drops the
// text.
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Sector count of the data track, 0 when track 1 is audio or starts late.
uint32_t data_track_length(iso_handle h)
{
    // Both callers refuse a length of 16 or less, so 0 is enough to reject the disc.
    if (iso_track_is_audio(h, 1) || iso_track_start_lba(h, 1) != 0)
        return 0;
    return iso_track_count(h) < 2 ? iso_sector_count(h) : iso_track_pregap_lba(h, 2);
}

// An ISO9660 primary volume descriptor: type 1, the identifier, version 1.
bool iso_volume_ok(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }
// The block size is stored in both byte orders, so 2048 (0x0800) reads 00 08 08 00.
bool block_size_ok(const uint8_t* d) { return d[128] == 0 && d[129] == 8 && d[130] == 8 && d[131] == 0; }

// 2048 user bytes of one sector, from the raw form when the image has it.
bool read_user_sector(iso_handle h, uint32_t lba, uint8_t* out, std::string& why)
{
    uint8_t raw[2352];
    if (iso_read_raw_sector(h, lba, raw, sizeof raw)) {
        // Byte 15 is the mode, after 12 sync bytes and a 3-byte address. Mode 1 user data follows
        // at 16; Mode 2 has an 8-byte subheader first, so it starts at 24.
        if (raw[15] == 1)
            std::memcpy(out, raw + 16, 2048);
        else if (raw[15] == 2)
            std::memcpy(out, raw + 24, 2048);
        else {
            why = "donor volume contains a non-data sector";
            return false;
        }
        return true;
    }
    // An image without raw sectors can still serve the 2048 user bytes.
    if (iso_read_sector(h, lba, out, 2048))
        return true;
    why = "cannot read donor volume sector";
    return false;
}

bool load_mode2(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& out, std::string* error)
{
    Disc disc(iso_open(path.c_str(), nullptr, 0));
    if (!disc)
        return fail(error, "cannot open Mode-2 donor disc");
    const uint32_t length = data_track_length(disc.get());
    // Sector 16 must exist because the volume descriptor is read from it. A track of 300000
    // sectors needs a declared size of 700800000, and a wrong size fails before the buffer is
    // allocated.
    if (length <= 16 || uint64_t(length) * 2336 != size)
        return fail(error, "Mode-2 donor data-track size does not match");
    out.resize(size);
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < length; ++lba) {
        // The 4-byte subheader is stored twice in a real Mode-2 sector, so differing copies refuse
        // the disc.
        if (!iso_read_raw_sector(disc.get(), lba, raw, sizeof raw) || raw[15] != 2 ||
            std::memcmp(raw + 16, raw + 20, 4) != 0)
            return fail(error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        std::memcpy(out.data() + uint64_t(lba) * 2336, raw + 16, 2336);
    }
    // Stored sectors begin with the subheader, so the descriptor of sector 16 is at 37376 + 8.
    const uint8_t* pvd = out.data() + 16 * 2336 + 8;
    // The volume's sector count, at 80 and 84 in both byte orders, must agree with itself and may
    // exceed the track length but not fall below it.
    if (!iso_volume_ok(pvd) || le32(pvd + 80) != be32(pvd + 84) || le32(pvd + 80) < length || !block_size_ok(pvd))
        return fail(error, "Mode-2 donor has an invalid ISO9660 volume");
    return true;
}

bool load_disc(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& out, std::string* error)
{
    Disc disc(iso_open(path.c_str(), nullptr, 0));
    if (!disc)
        return fail(error, "cannot open donor disc");
    uint8_t pvd[2048];
    std::string why;
    if (!read_user_sector(disc.get(), 16, pvd, why))
        return fail(error, why);
    if (!iso_volume_ok(pvd) || !block_size_ok(pvd))
        return fail(error, "donor disc is not a 2048-byte ISO9660 volume");
    const uint32_t length = data_track_length(disc.get());
    if (length <= 16 || le32(pvd + 80) != be32(pvd + 84) || le32(pvd + 80) < length ||
        uint64_t(length) * 2048 != size)
        return fail(error, "donor data-track size does not match");
    out.resize(size);
    // A single unreadable or non-data sector fails the whole load.
    for (uint32_t lba = 0; lba < length; ++lba)
        if (!read_user_sector(disc.get(), lba, out.data() + uint64_t(lba) * 2048, why))
            return fail(error, why);
    return true;
}

bool load_file(const std::filesystem::path& path, uint64_t size, bool n64, std::vector<uint8_t>& out,
               std::string* error)
{
    uint64_t actual = 0;
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    const int fd = host_user_file_open(path.c_str(), UINT64_MAX, &actual, &result, why);
    if (fd < 0)
        return fail(error, why);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (actual != size)
        return fail(error, "donor file size does not match: " + path.string() + " is " + std::to_string(actual) +
                               " bytes, not " + std::to_string(size));
    // The byte swaps below work on groups of 2 or 4, and be32 needs the first four bytes.
    if (n64 && (size < 64 || size % 4 != 0 || size > kN64Limit))
        return fail(error, "invalid N64 ROM size");
    // The spare byte exposes a file that grew after it was opened: got then reaches size + 1. It
    // also keeps the request above zero bytes once size is reached, so a read of 0 means end of
    // file.
    out.resize(size + 1);
    uint64_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0)
            return fail(error, "cannot read complete donor file");
        if (n == 0)
            break;
        got += uint64_t(n);
        if (got > size)
            break;
    }
    if (got != size)
        return fail(error, "cannot read complete donor file");
    out.resize(size);
    if (!n64)
        return true;
    const uint32_t first = be32(out.data());
    // 37 80 40 12 has each pair swapped; undoing that gives 80 37 12 40.
    if (first == 0x37804012u) {
        for (size_t i = 0; i < out.size(); i += 2)
            std::swap(out[i], out[i + 1]);
    } else if (first == 0x40123780u) {
        // 40 12 37 80 has each word reversed, so both outer and inner bytes trade places.
        for (size_t i = 0; i < out.size(); i += 4) {
            std::swap(out[i], out[i + 3]);
            std::swap(out[i + 1], out[i + 2]);
        }
    } else if (first != 0x80371240u) {
        return fail(error, "unrecognized N64 ROM byte order");
    }
    return true;
}

}  // namespace

bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t expected_size,
                    const std::string& expected_sha256, ModBytes& bytes, std::string* error)
{
    // Done before any check, so a refused call cannot leave earlier media in place.
    bytes.reset();
    if (error)
        error->clear();
    const uint64_t limit = format == "psx-mode2" ? kMode2Limit : kMediaLimit;
    if (expected_size < 1 || expected_size > limit || !valid_sha256(expected_sha256))
        return fail(error, "invalid donor size or SHA-256");
    try {
        auto out = std::make_shared<std::vector<uint8_t>>();
        bool ok;
        if (format == "psx-mode2")
            ok = load_mode2(path, expected_size, *out, error);
        else if (format == "psx-disc")
            ok = load_disc(path, expected_size, *out, error);
        else if (format == "file" || format == "n64-rom")
            ok = load_file(path, expected_size, format == "n64-rom", *out, error);
        else
            return fail(error, "unsupported donor media format");
        if (!ok)
            return false;
        // Taken after byte reordering, so the declared digest of an N64 image must be that of its
        // big-endian form.
        if (mod_sha256_hex(out->data(), out->size()) != expected_sha256)
            return fail(error, "donor SHA-256 does not match");
        bytes = std::move(out);
        return true;
    } catch (const std::exception& e) {
        // A failed allocation for a large donor also ends here, as an ordinary error with bytes
        // still empty.
        return fail(error, e.what());
    }
}

}  // namespace TarnwheelV4
