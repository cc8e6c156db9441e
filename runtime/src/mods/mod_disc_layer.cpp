// Disc writes are guarded by expected bytes; the guards are checked
// against the stock disc when the plan is committed, so a disc that does
// not match refuses the start instead of being patched in part. A sector a
// read delivers is patched by the writes and overlays its index lists;
// a raw Mode 1 or Mode 2 sector whose bytes changed gets its EDC and ECC
// computed anew (ECMA-130), so the drive sees a sector as sound as a
// pressed one. A Mode 2 Form 1 raw sector is patched in raw addressing and
// then in user addressing over its 2048 data bytes. The common case, a
// sector no patch touches, costs one bit test. Sectors appended behind the
// disc (replaced files' data) are served from their stored 2336 bytes with
// a sync and header made up for their LBA.
#include "mods/mod_disc_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/cdrom_image.h"
#include "mods/mod_runtime.h"
#include "ostrel_image/cd_ecc.h"
#include "ostrel_image/image_reader.h"
#include "psx_hash.h"

namespace TarnwheelV4 {

namespace {

// Carries a mod plan into the sectors the drive reads, with RuntimeMods as the shared state.
// disc_plan_matches checks a plan on images it opens itself and changes nothing; build_disc_index
// then turns the installed plan into per-sector lists and a bitmap of touched sectors. On each
// read mod_runtime_patch_disc_sector asks the bitmap and passes a hit to
// patch_committed_disc_sector, which runs patch_sector in one or both addressings. The lists hold
// positions in the plan's vectors, so the index must be rebuilt whenever the plan changes.
// Appended extents take a separate path through disc_extent_at.
uint32_t sector_size(ModPatchTarget target) { return target == ModPatchTarget::DiscRaw ? 2352u : 2048u; }

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool read_sector(ostrel_image::ImageReader& reader, ModPatchTarget target, uint32_t lba, uint8_t* out)
{
    return target == ModPatchTarget::DiscRaw ? reader.ReadRawSector(lba, out) : reader.ReadSector(lba, out);
}

// Applies the plan to one sector in one addressing; true when any byte
// was written. A failed guard stops all disc patching for the session.
bool patch_sector(RuntimeMods& s, uint32_t lba, bool raw, uint8_t* bytes, uint32_t size)
{
    const ModPatchTarget target = raw ? ModPatchTarget::DiscRaw : ModPatchTarget::DiscUser;
    // Byte range of the sector within its own addressing; 64 bits are needed because user offsets
    // pass 4 GiB at LBA 2097152.
    const uint64_t start = uint64_t(lba) * size, end = start + size;
    bool changed = false;
    // Copies only the part that falls in this sector. With user LBA 16 (32768 to 34816), 2000
    // bytes at 34000 give 816 bytes at offset 1232; the call for LBA 17 copies the other 1184.
    auto put = [&](uint64_t location, const std::vector<uint8_t>& data) {
        const uint64_t lo = location > start ? location : start;
        const uint64_t hi = location + data.size() < end ? location + data.size() : end;
        if (lo >= hi)
            return;
        std::memcpy(bytes + (lo - start), data.data() + (lo - location), size_t(hi - lo));
        changed = true;
    };
    // Directory patches exist in user addressing only and go in first, so the guards below compare
    // against bytes that already contain them.
    if (!raw)
        for (const DerivedDiscPatch& p : s.derived_disc_patches)
            put(p.offset, p.bytes);
    const auto& writes = raw ? s.raw_disc_index : s.user_disc_index;
    const auto& overlays = raw ? s.raw_overlay_index : s.user_overlay_index;
    const auto w = writes.find(lba);
    const auto o = overlays.find(lba);
    if (w == writes.end() && o == overlays.end())
        return changed;
    // A write is indexed under the sector of its first byte alone, so one that runs over the
    // sector's end is skipped rather than applied in part.
    auto inside = [&](const ModResolution::Write& x) {
        return x.target == target && x.location >= start && x.location + x.expected.size() <= end;
    };
    // Every guard of the sector is compared before the first write goes in; otherwise one write
    // could change the bytes that the next one expects.
    if (w != writes.end()) {
        for (uint64_t i : w->second) {
            const ModResolution::Write& x = s.plan.writes[i];
            if (!inside(x))
                continue;
            const size_t at = size_t(x.location - start);
            if (std::memcmp(bytes + at, x.expected.data(), x.expected.size()) != 0) {
                std::fprintf(stderr,
                             "tarnwheel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             s.plan.fingerprint.c_str(), lba, at);
                // patch_committed_disc_sector tests this flag on entry, so later sectors are
                // delivered as read.
                s.disc_guard_failed = true;
                return false;
            }
        }
    }
    if (w != writes.end())
        for (uint64_t i : w->second) {
            const ModResolution::Write& x = s.plan.writes[i];
            if (!inside(x))
                continue;
            // A write with fields changes only those pieces, each offset counted from the write's
            // location; the bytes between them keep what the disc holds.
            if (x.fields.empty())
                put(x.location, x.replacement);
            for (const ModResolution::Write::Field& f : x.fields)
                put(x.location + f.offset, f.replacement);
        }
    // Overlays go in last and so win over writes to the same bytes; among themselves the later one
    // in the plan wins. Their digest was checked in disc_plan_matches, not here.
    if (o != overlays.end())
        for (uint64_t i : o->second)
            put(s.plan.overlays[i].location, s.plan.overlays[i].payload);
    return changed;
}

}  // namespace

// Starts from empty lists and an empty bitmap, so it must run after both the plan and
// derived_disc_patches are in place; marks set earlier through mark_touched_lbas are lost.
void build_disc_index(RuntimeMods& s)
{
    s.raw_disc_index.clear();
    s.user_disc_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    for (size_t i = 0; i < s.plan.writes.size(); ++i) {
        const ModResolution::Write& w = s.plan.writes[i];
        // Raw location 235210 is byte 10 of LBA 100. Writes to the main executable are in neither
        // list.
        if (w.target == ModPatchTarget::DiscRaw)
            s.raw_disc_index[uint32_t(w.location / 2352)].push_back(i);
        else if (w.target == ModPatchTarget::DiscUser)
            s.user_disc_index[uint32_t(w.location / 2048)].push_back(i);
    }
    for (size_t i = 0; i < s.plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = s.plan.overlays[i];
        // An empty payload at location 0 would make the last-sector sum below wrap round to a huge
        // LBA.
        if (o.payload.empty())
            continue;
        const uint32_t size = sector_size(o.target);
        auto& index = o.target == ModPatchTarget::DiscRaw ? s.raw_overlay_index : s.user_overlay_index;
        // Unlike a write, an overlay is listed under every sector it reaches: 2000 bytes at user
        // offset 34000 go under LBA 16 and 17.
        for (uint64_t lba = o.location / size; lba <= (o.location + o.payload.size() - 1) / size; ++lba)
            index[uint32_t(lba)].push_back(i);
    }
    s.touched_lbas.clear();
    for (const auto* index : {&s.raw_disc_index, &s.user_disc_index, &s.raw_overlay_index, &s.user_overlay_index})
        for (const auto& entry : *index)
            mark_touched_lbas(s, entry.first, entry.first);
    // These patches are in none of the four lists, so without their own marks a read of a
    // directory sector would never reach patch_sector.
    for (const DerivedDiscPatch& p : s.derived_disc_patches)
        if (!p.bytes.empty())
            mark_touched_lbas(s, uint32_t(p.offset / 2048), uint32_t((p.offset + p.bytes.size() - 1) / 2048));
}

// One bit per sector, 64 to a word: LBA 130 is bit 2 of word 2. The bitmap only grows here, and
// marks are added to those present.
void mark_touched_lbas(RuntimeMods& s, uint32_t first, uint32_t last)
{
    if (s.touched_lbas.size() <= last / 64)
        s.touched_lbas.resize(last / 64 + 1);
    // The counter is 64 bits wide so that the loop also ends when last is 0xFFFFFFFF.
    for (uint64_t lba = first; lba <= last; ++lba)
        s.touched_lbas[lba / 64] |= uint64_t(1) << (lba % 64);
}

// Pointers obtained from disc_extent_at are dead after this. The touched bits stay set until
// build_disc_index runs again.
void clear_disc_extents(RuntimeMods& s)
{
    s.disc_extents.clear();
    s.derived_disc_patches.clear();
    s.derived_disc_storage.clear();
    s.audio_tracks.clear();
    s.extent_start = 0;
}

// Relies on extents sorted by lba and not overlapping; the first test guarantees that the search
// has an extent before its result.
const DiscExtent* disc_extent_at(const RuntimeMods& s, uint32_t lba)
{
    if (s.disc_extents.empty() || lba < s.disc_extents.front().lba)
        return nullptr;
    auto it = std::upper_bound(s.disc_extents.begin(), s.disc_extents.end(), lba,
                               [](uint32_t l, const DiscExtent& e) { return l < e.lba; });
    const DiscExtent& e = *(it - 1);
    // An extent at LBA 1000 with count 10 holds 1009 but not 1010; an LBA in a gap between extents
    // gives null.
    return lba - e.lba < e.count ? &e : nullptr;
}

bool disc_plan_matches(const RuntimeMods& s, const ModResolution& plan, const std::filesystem::path& mounted,
                       std::string* error)
{
    // A plan that changes only the main executable, or nothing, passes without any image being
    // opened.
    bool writes = false;
    for (const ModResolution::Write& w : plan.writes)
        writes = writes || w.target != ModPatchTarget::MainExe;
    if (!writes && plan.overlays.empty())
        return true;
    std::string why;
    // Two images, because writes are checked on the disc to be mounted and overlays on the stock
    // disc; each is opened only when the plan needs it.
    ostrel_image::ImageReader reader, stock;
    const std::filesystem::path& disc = mounted.empty() ? s.disc_path : mounted;
    if (writes && (disc.empty() || !reader.Open(disc.string(), why)))
        return fail(error, "cannot open the disc to check its mod patches: " + why);
    if (!plan.overlays.empty() && (s.disc_path.empty() || !stock.Open(s.disc_path.string(), why)))
        return fail(error, "cannot open the stock disc to check its overlays: " + why);
    uint8_t sector[2352];
    for (const ModResolution::Write& w : plan.writes) {
        if (w.target == ModPatchTarget::MainExe)
            continue;
        const uint32_t size = sector_size(w.target);
        const uint32_t lba = uint32_t(w.location / size);
        const size_t at = size_t(w.location % size);
        char where[64];
        std::snprintf(where, sizeof where, " at LBA %u+%zu", lba, at);
        // The length test comes before the compare so it never reads past the sector. 16 expected
        // bytes at offset 2040 of a user sector are refused, which matches what patch_sector would
        // skip.
        if (!read_sector(reader, w.target, lba, sector) || at + w.expected.size() > size ||
            std::memcmp(sector + at, w.expected.data(), w.expected.size()) != 0)
            return fail(error, w.package_id + "/" + w.feature_id + ": disc expected-byte guard failed" + where);
    }
    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty())
            continue;
        const uint32_t size = sector_size(o.target);
        psx_sha256_ctx sha;
        psx_sha256_init(&sha);
        bool read = true;
        // Hashes the range piece by piece, only the first piece starting inside a sector. A failed
        // read ends the loop, and the test on read below refuses the plan whatever the digest came
        // to.
        for (uint64_t at = o.location; read && at < o.location + o.payload.size();) {
            const uint32_t lba = uint32_t(at / size), offset = uint32_t(at % size);
            const uint64_t n = std::min<uint64_t>(size - offset, o.location + o.payload.size() - at);
            read = read_sector(stock, o.target, lba, sector);
            psx_sha256_update(&sha, sector + offset, size_t(n));
            at += n;
        }
        uint8_t digest[32];
        psx_sha256_final(&sha, digest);
        std::string hex;
        // The comparison is of text, so the plan's digest has to be in lowercase too.
        static const char* digits = "0123456789abcdef";
        for (uint8_t b : digest)
            hex += digits[b >> 4], hex += digits[b & 15];
        if (!read || hex != o.expected_sha256)
            return fail(error, o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed");
    }
    return true;
}

void mod_runtime_enable_disc_patches() { mod_runtime_state().disc_enabled = true; }


bool patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* bytes, uint32_t size)
{
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || s.disc_guard_failed || !bytes || size == 0)
        return false;
    // Byte 15 is the mode and bit 0x20 of byte 18 marks Form 2. The 2072 bytes are sync, header
    // and subheader (24) plus 2048 of data, which the second pass needs.
    const bool form1 = raw && size >= 2072 && bytes[15] == 2 && !(bytes[18] & 0x20);
    if (!form1) {
        const bool changed = patch_sector(s, lba, raw, bytes, size);
        // EDC and ECC cover a full raw sector, so a shorter buffer is patched without them.
        if (changed && raw && size >= 2352)
            ostrel_image::cd_sector_protect(bytes);
        return changed;
    }
    // Both passes or neither: a guard failing in the second one puts the
    // sector back as read.
    uint8_t before[2352];
    const uint32_t kept = size < sizeof before ? size : uint32_t(sizeof before);
    std::memcpy(before, bytes, kept);
    bool changed = patch_sector(s, lba, true, bytes, size);
    // The raw pass comes first, so user patches win on shared bytes and their guards see its
    // result. The call stands left of the "or" so that it runs even when changed is already true.
    if (!s.disc_guard_failed)
        changed = patch_sector(s, lba, false, bytes + 24, 2048) || changed;
    if (s.disc_guard_failed) {
        std::memcpy(bytes, before, kept);
        return false;
    }
    if (changed && size >= 2352)
        ostrel_image::cd_sector_protect(bytes);
    return changed;
}

}  // namespace TarnwheelV4

using namespace TarnwheelV4;

extern "C" void mod_runtime_patch_disc_sector(uint32_t lba, int raw_sector, uint8_t* bytes, uint32_t size)
{
    const RuntimeMods& s = mod_runtime_state();
    // The bound test must precede the lookup, since the bitmap ends at the highest marked word;
    // sectors beyond it have no patches.
    if (!s.disc_enabled || lba / 64 >= s.touched_lbas.size() || !(s.touched_lbas[lba / 64] >> (lba % 64) & 1))
        return;
    patch_committed_disc_sector(lba, raw_sector != 0, bytes, size);
}

extern "C" uint32_t mod_runtime_disc_extent_start(void)
{
    const RuntimeMods& s = mod_runtime_state();
    // Zero doubles as "no extents served", and the two functions below use it as that test.
    return s.disc_enabled && !s.disc_extents.empty() ? s.extent_start : 0;
}

extern "C" uint32_t mod_runtime_disc_sector_count(uint32_t base_count)
{
    if (mod_runtime_disc_extent_start() == 0)
        return base_count;
    const DiscExtent& last = mod_runtime_state().disc_extents.back();
    // The last extent ends highest because the list is sorted: a base of 300000 and a last extent
    // of 100 sectors at 300150 give 300250.
    return std::max(base_count, last.lba + last.count);
}

extern "C" int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* bytes, uint32_t size)
{
    if (!bytes || size < (raw ? 2352u : 2048u) || mod_runtime_disc_extent_start() == 0)
        return 0;
    const DiscExtent* e = disc_extent_at(mod_runtime_state(), lba);
    if (!e)
        return 0;
    // A stored sector starts at the subheader: 8 bytes of it, then 2048 of user data, then the
    // rest up to 2336.
    const uint8_t* stored = e->data + size_t(lba - e->lba) * 2336;
    if (!raw) {
        std::memcpy(bytes, stored + 8, 2048);
        return 1;
    }
    auto bcd = [](uint32_t v) { return uint8_t(v / 10 * 16 + v % 10); };
    // Disc time starts 150 frames before LBA 0, at 75 frames a second and 4500 a minute. LBA 16
    // becomes frame 166, written as 00:02:16 in BCD.
    const uint32_t m = lba + 150;
    std::memcpy(bytes, ostrel_image::kCdSync, 12);
    bytes[12] = bcd(m / 4500);
    bytes[13] = bcd(m / 75 % 60);
    bytes[14] = bcd(m % 75);
    bytes[15] = 2;
    std::memcpy(bytes + 16, stored, 2336);
    return 1;
}
