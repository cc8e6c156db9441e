// A replaced file's contents become Mode 2 Form 1 sectors appended behind
// the disc (owned by the runtime record, with EDC and ECC so a raw read
// sees a sound sector) and the 16 extent bytes of its directory record are
// patched to point at them; the game's own lookups then find the new data.
// Lookups here walk the directories through the effective view (extents,
// directory patches, plan writes and overlays), so a mod reads what the
// game would read. Replacement runs only during plug-in activation on the
// emulation thread; reads run on the caller's thread, each thread with its
// own read session.
#include "mods/mod_disc_files.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "mods/mod_disc_layer.h"
#include "mods/mod_runtime.h"
#include "ostrel_image/cd_ecc.h"
#include "psx_hash.h"

namespace TarnwheelV4 {

namespace {

// One directory record and the extent it names. record_offset is a byte position counted in
// 2048-byte user sectors (LBA * 2048 + position), the unit disc patches are compared in, not an
// offset into a raw image.
struct FoundFile {
    uint32_t lba = 0;
    uint32_t bytes = 0;
    bool directory = false;
    uint64_t record_offset = 0;
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// ISO 9660 both-endian field: little-endian half, then big-endian. 0x00012345 becomes 45 23 01 00
// 00 01 23 45. Lookups here read only the first half through le32, but both halves must agree for
// other readers.
void put_both(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

// Gives the 2048 user bytes of a sector, from an appended extent if one covers the LBA, else from
// the raw image, else from the reader's plain sector read. Each source passes through the
// committed patches before it is returned.
bool read_effective_user_sector(ostrel_image::ImageReader& reader, uint32_t lba, uint8_t* sector)
{
    const RuntimeMods& s = mod_runtime_state();
    if (const DiscExtent* e = disc_extent_at(s, lba)) {
        // Extent sectors are stored without sync and header, 2336 bytes each, starting with the
        // 8-byte subheader. For the third sector of an extent (index 2) the data starts at 2 *
        // 2336 + 8 = 4680.
        std::memcpy(sector, e->data + size_t(lba - e->lba) * 2336 + 8, 2048);
        patch_committed_disc_sector(lba, false, sector, 2048);
        return !s.disc_guard_failed;
    }
    uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        const uint8_t mode = raw[15];
        // Submode bit 0x20 marks Form 2, which has no 2048-byte user area, so such a sector cannot
        // hold directory or file data for this view.
        if ((mode != 1 && mode != 2) || (mode == 2 && (raw[18] & 0x20)))
            return false;
        patch_committed_disc_sector(lba, true, raw, 2352);
        // User data follows 12 sync and 4 header bytes; Mode 2 adds the 8-byte subheader, hence 24
        // against 16.
        std::memcpy(sector, raw + (mode == 2 ? 24 : 16), 2048);
        if (mode == 1)
            patch_committed_disc_sector(lba, false, sector, 2048);
    } else {
        if (!reader.ReadSector(lba, sector))
            return false;
        patch_committed_disc_sector(lba, false, sector, 2048);
    }
    // Tested after the patch calls, so a sector obtained while the guard has failed counts as
    // unreadable.
    return !s.disc_guard_failed;
}

// ASCII only, so matching names does not depend on the locale.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// Walks from the root record of the primary volume descriptor, one path part at a time. Empty
// parts are skipped, so leading or doubled separators do no harm; a path of separators alone
// yields the root directory, which callers must reject. out is written only on success.
bool find_effective_file(ostrel_image::ImageReader& reader, const std::string& path, FoundFile& out)
{
    uint8_t sector[2048];
    if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    FoundFile at;
    // The root's record sits at byte 156 of the descriptor; within a record the extent is at +2
    // and the size at +10, giving 158 and 166.
    at.lba = le32(sector + 158);
    at.bytes = le32(sector + 166);
    at.directory = true;
    at.record_offset = 16ull * 2048 + 156;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t cut = path.find_first_of("/\\", pos);
        const std::string part = upper(path.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos));
        // size() + 1 ends the loop after the last part: for "A/B" pos goes 0, 2, 4, and 4 is past
        // the length of 3.
        pos = cut == std::string::npos ? path.size() + 1 : cut + 1;
        if (part.empty())
            continue;
        if (!at.directory)
            return false;
        bool found = false;
        // Widened to 64 bits because a damaged size near 4 GiB would wrap when 2047 is added.
        const uint32_t sectors = uint32_t((uint64_t(at.bytes) + 2047) / 2048);
        for (uint32_t i = 0; i < sectors && !found; ++i) {
            if (!read_effective_user_sector(reader, at.lba + i, sector))
                return false;
            // Records do not cross sectors; a zero length byte marks the unused tail, and the
            // search goes on in the next sector.
            for (uint32_t r = 0; r < 2048 && sector[r] != 0 && !found;) {
                const uint32_t length = sector[r];
                // The order matters: only after the first two tests is the name length at r + 32
                // known to lie inside the sector. A malformed record fails the whole lookup.
                if (length <= 33 || r + length > 2048 || length < 33u + sector[r + 32])
                    return false;
                std::string name(reinterpret_cast<const char*>(sector + r + 33), sector[r + 32]);
                const bool self_or_parent = name.size() == 1 && (name[0] == 0 || name[0] == 1);
                // The version suffix is cut from the disc's name only, so "DATA.BIN;1" matches the
                // path "data.bin"; callers pass names without it.
                if (const size_t semi = name.find(';'); semi != std::string::npos)
                    name.resize(semi);
                if (!self_or_parent && upper(name) == part) {
                    found = true;
                    // Must come before at.lba is overwritten, since it needs the parent
                    // directory's LBA.
                    at.record_offset = (uint64_t(at.lba) + i) * 2048 + r;
                    at.lba = le32(sector + r + 2);
                    at.bytes = le32(sector + r + 10);
                    at.directory = (sector[r + 25] & 2) != 0;
                }
                r += length;
            }
        }
        if (!found)
            return false;
    }
    out = at;
    return true;
}

// Set by the host through the setters at the end of the file; each may be null, which selects the
// fallback at its point of use.
ModProgressHook s_progress_hook;
ModMountedDiscPath s_mounted_path;
ModMountedDiscIndex s_mounted_index;

// The drive's disc when the host says which; the derived disc stands for
// the stock disc it was made from.
std::string mounted_disc_path(const RuntimeMods& s)
{
    if (!s_mounted_path)
        return (s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path).string();
    const char* text = s_mounted_path();
    if (!text || !*text)
        return std::string();
    std::error_code ec;
    // Compares the files rather than the spelling of their paths. A failed comparison counts as
    // different, and the host's path is then used as given.
    if (!s.effective_disc_path.empty() && !s.disc_path.empty() &&
        std::filesystem::equivalent(std::filesystem::path(text), s.disc_path, ec))
        return s.effective_disc_path.string();
    return text;
}

// The mounted disc's regular file at path: its reader (through the
// session when one is open) and entry.
enum class Lookup { Found, NoDisc, NoOpen, Absent, BadSize };

// reader may end up pointing at fresh, so the caller must keep fresh alive while using it. On
// BadSize file is already filled in, which lets the caller report the size.
Lookup look_up(const std::string& path, ostrel_image::ImageReader& fresh, ostrel_image::ImageReader*& reader,
               FoundFile& file)
{
    const std::string mount = mounted_disc_path(mod_runtime_state());
    if (mount.empty())
        return Lookup::NoDisc;
    reader = mod_disc_read_reader(mount, fresh);
    if (!reader)
        return Lookup::NoOpen;
    if (!find_effective_file(*reader, path, file) || file.directory)
        return Lookup::Absent;
    if (file.bytes == 0 || file.bytes > kModDiscFileLimit)
        return Lookup::BadSize;
    return Lookup::Found;
}

}  // namespace

// Hashes the file as the image itself holds it, without patches or extents. out is lower-case hex,
// or empty on failure.
bool disc_file_sha256(ostrel_image::ImageReader& disc, const std::string& path, std::string& out)
{
    out.clear();
    ostrel_image::ISOTreeEntry entry;
    std::string why;
    // A size larger than the whole image is refused before anything is read.
    if (!disc.IsOpen() || !disc.FindPath(path, entry, why) || entry.is_directory ||
        entry.size > uint64_t(disc.GetSectorCount()) * 2048u)
        return false;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    std::vector<uint8_t> piece(64 * 1024);
    for (uint64_t at = 0; at < entry.size;) {
        const size_t want = size_t(std::min<uint64_t>(piece.size(), entry.size - at));
        size_t done = 0;
        // A short read is an error, so each pass advances by the full piece: 150000 bytes are
        // hashed as 65536, 65536 and 18928.
        if (!disc.ReadTreeFile(entry, at, piece.data(), want, done, why) || done != want)
            return false;
        psx_sha256_update(&ctx, piece.data(), done);
        at += done;
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return true;
}

bool host_file_identity(const std::filesystem::path&, std::string& identity)
{
    identity.clear();
    return false;
}

ModDiscReadSessionState& mod_disc_read_session_state()
{
    thread_local ModDiscReadSessionState state;
    return state;
}

ModDiscReadSession::ModDiscReadSession() { ++mod_disc_read_session_state().depth; }

// Sessions nest; only the outermost one's end closes the reader. A session must end on the thread
// that began it, because the depth is per thread.
ModDiscReadSession::~ModDiscReadSession()
{
    ModDiscReadSessionState& st = mod_disc_read_session_state();
    if (st.depth > 0 && --st.depth == 0) {
        st.reader.reset();
        st.mount.clear();
    }
}

// Outside a session fresh is opened for this one call. Inside one the kept reader is returned,
// valid until the session ends or another mount is asked for.
ostrel_image::ImageReader* mod_disc_read_reader(const std::string& mount, ostrel_image::ImageReader& fresh)
{
    ModDiscReadSessionState& st = mod_disc_read_session_state();
    std::string why;
    if (st.depth == 0)
        return fresh.Open(mount, why) ? &fresh : nullptr;
    if (!st.reader || st.mount != mount) {
        // Dropped before the new open, so a failure leaves no reader behind and the next call
        // tries again.
        st.reader.reset();
        st.mount.clear();
        auto opened = std::make_unique<ostrel_image::ImageReader>();
        if (!opened->Open(mount, why))
            return nullptr;
        st.reader = std::move(opened);
        st.mount = mount;
    }
    return st.reader.get();
}

// padded holds whole sectors while size is the file's true length. A failure clears padded, but
// lba and size stay set once the file was found, even if it exceeds max_bytes. A max_bytes of 0
// leaves only the general file limit.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& padded,
                                        uint32_t& lba, uint32_t& size, std::string* error)
{
    padded.clear();
    lba = size = 0;
    auto fail = [&](const std::string& why) {
        padded.clear();
        if (error)
            *error = path + ": " + why;
        return false;
    };
    try {
        ostrel_image::ImageReader fresh;
        ostrel_image::ImageReader* reader = nullptr;
        FoundFile file;
        switch (look_up(path, fresh, reader, file)) {
        case Lookup::NoDisc: return fail("no disc mounted");
        case Lookup::NoOpen: return fail("cannot open disc");
        case Lookup::Absent: return fail("not found on the disc");
        case Lookup::BadSize: return fail("unsupported size " + std::to_string(file.bytes));
        case Lookup::Found: break;
        }
        lba = file.lba;
        size = file.bytes;
        if (max_bytes != 0 && file.bytes > max_bytes)
            return fail("unsupported size " + std::to_string(file.bytes));
        // 5000 bytes take 3 sectors, 6144 bytes; the last 1144 are whatever the disc holds there,
        // not zeros.
        const uint32_t sectors = (file.bytes + 2047) / 2048;
        padded.resize(size_t(sectors) * 2048);
        for (uint32_t i = 0; i < sectors; ++i)
            if (!read_effective_user_sector(*reader, file.lba + i, padded.data() + size_t(i) * 2048))
                return fail("unreadable sector " + std::to_string(file.lba + i));
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace TarnwheelV4

using namespace TarnwheelV4;

// Builds everything first and changes the runtime record only at the end, so a refusal leaves
// extents and patches as they were. *first_lba is nonzero only on success.
extern "C" int psx_mod_replace_disc_file(const char* path, const uint8_t* bytes, uint32_t size, uint32_t* first_lba)
{
    if (first_lba)
        *first_lba = 0;
    RuntimeMods& s = mod_runtime_state();
    if (!s.activating || s.current_plugin.empty() || !path || !*path || !bytes || size == 0 ||
        size > kModDiscFileLimit || !first_lba)
        return 0;
    // Exceptions stop here, as the plug-in calls through a C interface.
    try {
        const std::filesystem::path& disc = s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path;
        ostrel_image::ImageReader reader;
        std::string why;
        FoundFile file;
        if (disc.empty() || !reader.Open(disc.string(), why) || !find_effective_file(reader, path, file) ||
            file.directory)
            return 0;
        // The first extent starts where the image ends, later ones behind the last. On a
        // 200000-sector disc a 5000-byte file takes 200000 to 200002 and the next starts at
        // 200003.
        const uint32_t start = s.disc_extents.empty() ? reader.GetSectorCount() : s.extent_start;
        const uint32_t lba =
            s.disc_extents.empty() ? start : s.disc_extents.back().lba + s.disc_extents.back().count;
        const uint32_t count = uint32_t((uint64_t(size) + 2047) / 2048);
        // lba + count may reach 449850: from 449848 two sectors fit and three are refused.
        if (start == 0 || uint64_t(lba) + count + 150 > 450000)
            return 0;
        // An earlier replacement of this record is replaced; any other
        // patch over the record's extent bytes is a conflict.
        const uint64_t at = file.record_offset + 2;
        // size() stands for "none found" and is tested again when the patch is stored.
        size_t earlier = s.derived_disc_patches.size();
        for (size_t i = 0; i < s.derived_disc_patches.size(); ++i) {
            const DerivedDiscPatch& p = s.derived_disc_patches[i];
            if (p.offset >= at + 16 || p.offset + p.bytes.size() <= at)
                continue;
            if (p.offset != at || p.bytes.size() != 16)
                return 0;
            earlier = i;
        }
        std::vector<uint8_t> sectors(size_t(count) * 2336, 0);
        uint8_t raw[2352];
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* out = sectors.data() + size_t(i) * 2336;
            // The subheader is recorded twice, in bytes 0-3 and 4-7, so both copies need the flag.
            out[2] = out[6] = 8;  // submode: data
            const uint32_t offset = i * 2048u;
            std::memcpy(out + 8, bytes + offset, std::min<uint32_t>(2048, size - offset));
            // The EDC covers subheader and data, 8 + 2048 bytes, and must be in place before the
            // parity, which covers it too.
            const uint32_t edc = ostrel_image::cd_edc_compute(out, 2056);
            for (int b = 0; b < 4; ++b)
                out[2056 + b] = uint8_t(edc >> (8 * b));
            // Mode 2 Form 1 parity counts the header as zero, so it does not
            // depend on the LBA the sector ends up at.
            std::memset(raw, 0, 16);
            raw[15] = 2;
            std::memcpy(raw + 16, out, 2336);
            ostrel_image::cd_ecc_generate(raw);
            // out starts at raw + 16, so parity at raw 2076 belongs at 2060, and 2060 + 276 fills
            // the 2336 bytes.
            std::memcpy(out + 2060, raw + 2076, 276);
        }
        DerivedDiscPatch patch;
        patch.offset = at;
        patch.bytes.resize(16);
        put_both(patch.bytes.data(), lba);
        put_both(patch.bytes.data() + 8, size);
        // Room is reserved up front so the insertions below need not allocate; a failure halfway
        // would leave an extent without its directory patch.
        s.derived_disc_storage.reserve(s.derived_disc_storage.size() + 1);
        s.disc_extents.reserve(s.disc_extents.size() + 1);
        s.derived_disc_patches.reserve(s.derived_disc_patches.size() + 1);
        mark_touched_lbas(s, uint32_t(at / 2048), uint32_t((at + 15) / 2048));
        s.derived_disc_storage.push_back(std::move(sectors));
        // The extent keeps a bare pointer, so the stored sectors must live as long as it does.
        s.disc_extents.push_back({lba, count, s.derived_disc_storage.back().data()});
        // The record keeps a single patch, now naming the new extent. The old extent stays, since
        // later ones are placed behind it.
        if (earlier < s.derived_disc_patches.size())
            s.derived_disc_patches[earlier].bytes = std::move(patch.bytes);
        else
            s.derived_disc_patches.push_back(std::move(patch));
        s.extent_start = start;
        *first_lba = lba;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// A null buffer with capacity 0 asks for the size alone. A buffer that is too small, or a sector
// that fails midway, returns 0 with *size 0, though the buffer may then be partly written.
extern "C" int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* size)
{
    if (size)
        *size = 0;
    if (!path || !*path || !size || (!buffer && capacity != 0))
        return 0;
    try {
        ostrel_image::ImageReader fresh;
        ostrel_image::ImageReader* reader = nullptr;
        FoundFile file;
        if (look_up(path, fresh, reader, file) != Lookup::Found)
            return 0;
        if (!buffer) {
            *size = file.bytes;
            return 1;
        }
        if (capacity < file.bytes)
            return 0;
        uint8_t sector[2048];
        for (uint32_t done = 0, i = 0; done < file.bytes; ++i) {
            // done grows by 2048 until the last sector, so it hits each 2 MiB mark exactly: a 5
            // MiB file reports at 0, 2 and 4 MiB, and once more at the end.
            if (done % 0x200000u == 0 && s_progress_hook)
                s_progress_hook();
            if (!read_effective_user_sector(*reader, file.lba + i, sector))
                return 0;
            // Sectors go through a local buffer because a read yields 2048 bytes, more than the
            // caller's buffer may have left at the end.
            const uint32_t n = std::min<uint32_t>(2048, file.bytes - done);
            std::memcpy(buffer + done, sector, n);
            done += n;
        }
        if (s_progress_hook)
            s_progress_hook();
        *size = file.bytes;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// For a replaced file this is the appended extent, since the lookup reads the patched record. An
// empty file gives 0, like a missing one.
extern "C" int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size)
{
    if (lba)
        *lba = 0;
    if (size)
        *size = 0;
    if (!path || !*path || !lba || !size)
        return 0;
    try {
        ostrel_image::ImageReader fresh;
        ostrel_image::ImageReader* reader = nullptr;
        FoundFile file;
        if (look_up(path, fresh, reader, file) != Lookup::Found)
            return 0;
        *lba = file.lba;
        *size = file.bytes;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// Without a resolver the index is 0.
extern "C" int psx_mod_mounted_disc(void) { return s_mounted_index ? s_mounted_index() : 0; }

extern "C" void mod_runtime_set_progress_hook(ModProgressHook hook) { s_progress_hook = hook; }
extern "C" ModProgressHook mod_runtime_progress_hook(void) { return s_progress_hook; }

// Both are replaced together; a null path returns lookups to the committed plan's disc.
extern "C" void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPath path, ModMountedDiscIndex index)
{
    s_mounted_path = path;
    s_mounted_index = index;
}
