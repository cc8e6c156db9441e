// Disc identification: the pick is resolved, the TOC read through a reader,
// then the data read through the reader (CHD) or as the plain bytes of the
// data file (everything else).
#include "media/disc_identity.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_user_file.h"
#include "media/disc_path.h"
#include "media/disc_toc_fingerprint.h"
#include "ostrel_image/cue_sheet.h"
#include "ostrel_image/image_reader.h"
#include "psx_hash.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

constexpr uint64_t kRawPvdOffset = 16 * 2352 + 24;  // 37656
constexpr uint64_t kIsoPvdOffset = 16 * 2048;       // 32768
constexpr uint32_t kChdScanSectors = 8192;
constexpr uint64_t kFileScanBytes = 0x1000000;
constexpr size_t kScanPiece = 64 * 1024;
constexpr size_t kCrcChunk = 1u << 20;

bool is_iso_pvd(const uint8_t* s)
{
    return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

std::string uppercase_ascii(const std::string& s)
{
    std::string out = s;
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string volume_id_of(const uint8_t* pvd)
{
    std::string v(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

std::string normalize_serial(const std::string& raw)
{
    std::string s;
    for (char c : raw)
        if (std::isalnum(static_cast<unsigned char>(c))) s += char(std::toupper(static_cast<unsigned char>(c)));
    if (s.size() == 10 && std::isalpha(static_cast<unsigned char>(s[4])) && !region_from_serial(s.substr(0, 4)).empty())
        s.erase(4, 1);
    if (s.size() > 8) {
        bool ok = true;
        for (size_t i = 0; ok && i < 9; ++i)
            ok = i < 4 ? std::isalpha(static_cast<unsigned char>(s[i])) != 0
                       : std::isdigit(static_cast<unsigned char>(s[i])) != 0;
        if (ok) return s.substr(0, 4) + "-" + s.substr(4, 5);
    }
    return {};
}

// Up to len bytes at offset; fewer only at the end of the file or on an error.
uint64_t read_upto(int fd, uint64_t offset, uint8_t* buf, uint64_t len)
{
    uint64_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, buf + got, size_t(len - got), off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += uint64_t(n);
    }
    return got;
}

bool read_at(int fd, uint64_t offset, uint8_t* buf, uint64_t len) { return read_upto(fd, offset, buf, len) == len; }

// The open data file, closed on every way out.
struct DataFile {
    int fd = -1;
    ~DataFile()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool crc32_chd(ostrel_image::ImageReader& reader, uint32_t& result)
{
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t sector[ostrel_image::kRawSectorBytes];
    const uint32_t n = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < n; ++lba) {
        if (!reader.ReadRawSector(lba, sector)) return false;
        crc = crc32_update(crc, sector, sizeof sector);
    }
    result = ~crc;
    return true;
}

uint32_t crc32_stream(int fd)
{
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kCrcChunk]);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t at = 0;;) {
        const uint64_t got = read_upto(fd, at, chunk.get(), kCrcChunk);
        if (got == 0) break;
        crc = crc32_update(crc, chunk.get(), size_t(got));
        at += got;
    }
    return ~crc;
}

// One boot-serial candidate: the word after the colon at p in b[0, have).
// False when it runs into the end of what is there while more follows.
bool candidate_at(const uint8_t* b, size_t have, size_t p, bool complete, std::string& raw)
{
    size_t j = p + 1;
    while (j < have && (b[j] == '\\' || b[j] == '/')) ++j;
    raw.clear();
    for (; j < have; ++j) {
        const char c = char(b[j]);
        if (c == ';' || c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\0') break;
        raw += c;
        if (raw.size() > 32) break;
    }
    return j < have || complete;
}

// The serial of one candidate word, empty when it names none.
std::string serial_of_word(std::string raw)
{
    const size_t sep = raw.find_last_of("/\\");
    if (sep != std::string::npos) raw = raw.substr(sep + 1);
    return normalize_serial(raw);
}

bool is_cdrom_word(const uint8_t* w)
{
    for (size_t k = 0; k < 5; ++k)
        if (char(std::tolower(w[k])) != "cdrom"[k]) return false;
    return true;
}

// The scan of the first bytes of an image, fed in pieces: the boot serial
// (scan_boot_serial) and the serial match over all of them, as over one
// buffer, with only a short tail kept between pieces. It can tell when the
// rest would change nothing, so a disc is not read further than its answer.
class BootScan {
public:
    BootScan(uint64_t total, bool want_serial, const std::string& expected) : total_(total), want_serial_(want_serial)
    {
        if (expected.empty()) return;
        needles_[0] = uppercase_ascii(expected);
        needles_[1] = needles_[0];
        if (needles_[0].size() == 10 && needles_[0][4] == '-')
            needles_[1] = needles_[0].substr(0, 4) + "_" + needles_[0].substr(5, 3) + "." + needles_[0].substr(8, 2);
        keep_for_needles_ = std::max(needles_[0].size(), needles_[1].size()) - 1;
        match_pending_ = true;
    }

    // Room for the next len bytes; take() then says how many arrived.
    uint8_t* room(size_t len)
    {
        // Room for the tail too, so the buffer is not moved at each piece.
        if (buf_.capacity() < used_ + len) buf_.reserve(used_ + len + 256);
        buf_.resize(used_ + len);
        return buf_.data() + used_;
    }

    // False once the answer is known.
    bool take(size_t got)
    {
        used_ += got;
        fed_ += got;
        scan();
        return !done();
    }

    bool done() const { return (!want_serial_ || !serial_.empty()) && !match_pending_; }
    const std::string& serial() const { return serial_; }
    bool matched() const { return matched_; }
    const std::string& needle() const { return needles_[0]; }

private:
    void scan()
    {
        const bool complete = fed_ >= total_;
        const uint8_t* b = buf_.data();
        const size_t have = used_;
        // A colon at the start of the next piece needs the five bytes before it.
        size_t keep = have > 5 ? have - 5 : 0;
        if (want_serial_ && serial_.empty()) {
            size_t from = size_t(colon_from_ - base_);
            // A colon must leave a byte after it; before the end, that byte may still come.
            const size_t end = complete ? (have ? have - 1 : 0) : have;
            std::string raw;
            while (from < end) {
                const auto* colon = static_cast<const uint8_t*>(std::memchr(b + from, ':', end - from));
                if (!colon) {
                    from = end;
                    break;
                }
                const size_t p = size_t(colon - b);
                if (base_ + p < 5 || !is_cdrom_word(colon - 5)) {
                    from = p + 1;
                    continue;
                }
                if (!candidate_at(b, have, p, complete, raw)) {
                    from = p;  // again once more bytes are here
                    break;
                }
                from = p + 1;
                serial_ = serial_of_word(raw);
                if (!serial_.empty()) break;
            }
            colon_from_ = base_ + from;
            if (serial_.empty()) keep = std::min(keep, from > 5 ? from - 5 : 0);
        }
        if (match_pending_) {
            for (const std::string& n : needles_)
                if (n.size() <= have && ::memmem(b, have, n.data(), n.size())) matched_ = true;
            match_pending_ = !matched_;
            if (match_pending_) keep = std::min(keep, have > keep_for_needles_ ? have - keep_for_needles_ : 0);
        }
        if (keep) {
            std::memmove(buf_.data(), buf_.data() + keep, have - keep);
            used_ = have - keep;
            base_ += keep;
        }
    }

    uint64_t total_ = 0, fed_ = 0, base_ = 0, colon_from_ = 5;
    bool want_serial_ = false, match_pending_ = false, matched_ = false;
    std::string needles_[2], serial_;
    size_t keep_for_needles_ = 0, used_ = 0;
    std::vector<uint8_t> buf_;
};

// The identity's serial and match from a finished scan.
void apply_scan(DiscIdentity& id, const BootScan& scan, const std::string& expected)
{
    if (id.detected_serial.empty()) id.detected_serial = scan.serial();
    if (!expected.empty())
        id.serial_matches = scan.matched() || (!id.detected_serial.empty() && id.detected_serial == scan.needle());
}

void fill_toc_from_mount(DiscIdentity& id, const DiscPathResolution& r)
{
    id.from_cue = r.from_cue;
    id.cue_fallback = r.cue_fallback;
    id.upgraded_to_cue = r.upgraded_to_cue;
    ostrel_image::ImageReader reader;
    if (!reader.Open(r.mount.string())) {
        id.toc_opened = false;
        if (id.detail.empty())
            id.detail = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    id.toc_opened = true;
    uint8_t sector[ostrel_image::kUserSectorBytes];
    if (reader.ReadSector(16, sector) && is_iso_pvd(sector)) {
        uint8_t cnf[4096];
        const size_t n = reader.ReadFile("SYSTEM.CNF", cnf, sizeof cnf);
        id.detected_serial = scan_boot_serial(cnf, n);
    }
    id.track_count = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
    id.leadout_lba = reader.GetSectorCount();
    id.disc_fp = disc_toc_fingerprint(reader);
}

void identify_chd(DiscIdentity& id, const fs::path& mount, const std::string& expected, uint32_t expected_crc,
                  bool compute_crc)
{
    ostrel_image::ImageReader reader;
    if (!reader.Open(mount.string())) {
        id.detail = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    uint8_t pvd[ostrel_image::kUserSectorBytes];
    id.has_header = reader.ReadSector(16, pvd) && is_iso_pvd(pvd);
    if (!id.has_header) {
        id.detail = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected);
        return;
    }
    id.volume_id = volume_id_of(pvd);
    // As for raw images: no scan when it has nothing to find.
    if (id.detected_serial.empty() || !expected.empty()) {
        const uint32_t n = std::min(reader.GetSectorCount(), kChdScanSectors);
        BootScan scan(uint64_t(n) * ostrel_image::kUserSectorBytes, id.detected_serial.empty(), expected);
        bool ok = true, more = true;
        for (uint32_t lba = 0; ok && more && lba < n; ++lba) {
            ok = reader.ReadSector(lba, scan.room(ostrel_image::kUserSectorBytes));
            if (ok) more = scan.take(ostrel_image::kUserSectorBytes);
        }
        if (ok) {
            apply_scan(id, scan, expected);
        } else {
            id.detail = "The CHD header is present, but its data track could not be scanned.";
        }
    }
    id.region = region_from_serial(id.detected_serial.empty() ? expected : id.detected_serial);
    if (compute_crc) {
        id.crc_computed = crc32_chd(reader, id.crc);
        if (!id.crc_computed) {
            id.crc = 0;
            id.detail = "The CHD opened, but a raw sector could not be decoded.";
        } else if (id.expected_crc_given) {
            id.crc_matches = id.crc == expected_crc;
        }
    }
}

}  // namespace

std::string region_from_serial(const std::string& serial)
{
    if (serial.size() <= 3) return {};
    const std::string p = uppercase_ascii(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

std::string scan_boot_serial(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 6) return {};
    // Every "cdrom:" ends in a colon, which lowering leaves as it is: the
    // colons are found with memchr, in order, and the five bytes before
    // each compared. A colon must leave a byte after it.
    std::string raw;
    for (size_t from = 5; from < size - 1;) {
        const auto* colon = static_cast<const uint8_t*>(std::memchr(bytes + from, ':', size - 1 - from));
        if (!colon) break;
        from = size_t(colon - bytes) + 1;
        if (!is_cdrom_word(colon - 5)) continue;
        candidate_at(bytes, size, from - 1, true, raw);
        std::string serial = serial_of_word(raw);
        if (!serial.empty()) return serial;
    }
    return {};
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect)
{
    id.netplay_ok = true;
    id.netplay_detail.clear();
    char buf[160];
    if (!id.toc_opened) {
        id.netplay_detail = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && !(id.from_cue && !id.cue_fallback)) {
        id.netplay_detail = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && id.track_count != expect.required_tracks) {
        std::snprintf(buf, sizeof buf,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.track_count, expect.required_tracks);
        id.netplay_detail = buf;
    } else if (expect.has_required_leadout && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                      expect.required_leadout_lba);
        id.netplay_detail = buf;
    } else if (!expect.required_disc_fp.empty() && id.disc_fp != expect.required_disc_fp) {
        id.netplay_detail = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        return;
    }
    id.netplay_ok = false;
}

DiscIdentity identify_disc(const fs::path& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* netplay_expect)
{
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.expected_crc_given = has_expected_crc;
    const DiscPathResolution r = resolve_disc_path(path);
    fill_toc_from_mount(id, r);

    if (ostrel_image::path_has_extension_ci(r.mount, ".chd")) {
        identify_chd(id, r.mount, expected_serial, expected_crc, compute_crc);
        return id;
    }

    // Only regular files are opened, and never waited on: a FIFO would block.
    DataFile in;
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    in.fd = host_user_file_open(r.data.c_str(), UINT64_MAX, &size, &result, why);
    if (in.fd < 0) {
        id.detail = !r.note.empty() ? r.note
                                    : "Could not open the disc image or its CUE-referenced BIN file: " + why + ".";
        if (netplay_expect)
            apply_netplay_disc_expect(id, *netplay_expect);
        else if (!id.toc_opened)
            id.netplay_ok = false;
        return id;
    }
    id.opened = true;
    uint8_t pvd[2048];
    if (size > 39703) id.has_header = read_at(in.fd, kRawPvdOffset, pvd, sizeof pvd) && is_iso_pvd(pvd);
    if (!id.has_header && size > 34815) id.has_header = read_at(in.fd, kIsoPvdOffset, pvd, sizeof pvd) && is_iso_pvd(pvd);
    if (!id.has_header) {
        id.detail = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        if (netplay_expect) apply_netplay_disc_expect(id, *netplay_expect);
        return id;
    }
    id.volume_id = volume_id_of(pvd);
    // The scan looks for a serial SYSTEM.CNF did not give, or the one
    // expected: with neither, the 16 MiB would be read for nothing.
    if (id.detected_serial.empty() || !expected_serial.empty()) {
        const uint64_t n = std::min(size, kFileScanBytes);
        BootScan scan(n, id.detected_serial.empty(), expected_serial);
        bool ok = true;
        for (uint64_t at = 0; ok && at < n;) {
            const size_t len = size_t(std::min<uint64_t>(n - at, kScanPiece));
            ok = read_at(in.fd, at, scan.room(len), len);
            at += len;
            if (ok && !scan.take(len)) break;
        }
        if (ok) {
            apply_scan(id, scan, expected_serial);
        } else {
            id.detail = "The ISO header is present, but the image could not be scanned.";
        }
    }
    id.region = region_from_serial(id.detected_serial.empty() ? expected_serial : id.detected_serial);
    if (compute_crc) {
        id.crc = crc32_stream(in.fd);
        id.crc_computed = true;
        if (has_expected_crc) id.crc_matches = id.crc == expected_crc;
    }
    if (netplay_expect) apply_netplay_disc_expect(id, *netplay_expect);
    return id;
}

}  // namespace TarnwheelV4
