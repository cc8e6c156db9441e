// Disc writes are guarded by expected bytes; the guards are checked
// against the stock disc when the plan is committed, so a disc that does
// not match refuses the start instead of being patched in part. A sector a
// read delivers is patched by the writes and overlays its index lists;
// a raw Mode 1 or Mode 2 sector whose bytes changed gets its EDC and ECC
// computed anew (ECMA-130), so the drive sees a sector as sound as a
// pressed one. A Mode 2 Form 1 raw sector is patched in raw addressing and
// then in user addressing over its 2048 data bytes. The common case, a
// sector no patch touches, costs one bit test.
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
    const auto& writes = raw ? s.raw_disc_index : s.user_disc_index;
    const auto& overlays = raw ? s.raw_overlay_index : s.user_overlay_index;
    const auto w = writes.find(lba);
    const auto o = overlays.find(lba);
    if (w == writes.end() && o == overlays.end())
        return false;
    const uint64_t start = uint64_t(lba) * size, end = start + size;
    auto inside = [&](const ModResolution::Write& x) {
        return x.target == target && x.location >= start && x.location + x.expected.size() <= end;
    };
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
                s.disc_guard_failed = true;
                return false;
            }
        }
    }
    bool changed = false;
    auto put = [&](uint64_t location, const std::vector<uint8_t>& data) {
        const uint64_t lo = location > start ? location : start;
        const uint64_t hi = location + data.size() < end ? location + data.size() : end;
        if (lo >= hi)
            return;
        std::memcpy(bytes + (lo - start), data.data() + (lo - location), size_t(hi - lo));
        changed = true;
    };
    if (w != writes.end())
        for (uint64_t i : w->second) {
            const ModResolution::Write& x = s.plan.writes[i];
            if (!inside(x))
                continue;
            if (x.fields.empty())
                put(x.location, x.replacement);
            for (const ModResolution::Write::Field& f : x.fields)
                put(x.location + f.offset, f.replacement);
        }
    if (o != overlays.end())
        for (uint64_t i : o->second)
            put(s.plan.overlays[i].location, s.plan.overlays[i].payload);
    return changed;
}

}  // namespace

void build_disc_index(RuntimeMods& s)
{
    s.raw_disc_index.clear();
    s.user_disc_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    for (size_t i = 0; i < s.plan.writes.size(); ++i) {
        const ModResolution::Write& w = s.plan.writes[i];
        if (w.target == ModPatchTarget::DiscRaw)
            s.raw_disc_index[uint32_t(w.location / 2352)].push_back(i);
        else if (w.target == ModPatchTarget::DiscUser)
            s.user_disc_index[uint32_t(w.location / 2048)].push_back(i);
    }
    for (size_t i = 0; i < s.plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = s.plan.overlays[i];
        if (o.payload.empty())
            continue;
        const uint32_t size = sector_size(o.target);
        auto& index = o.target == ModPatchTarget::DiscRaw ? s.raw_overlay_index : s.user_overlay_index;
        for (uint64_t lba = o.location / size; lba <= (o.location + o.payload.size() - 1) / size; ++lba)
            index[uint32_t(lba)].push_back(i);
    }
    s.touched_lbas.clear();
    for (const auto* index : {&s.raw_disc_index, &s.user_disc_index, &s.raw_overlay_index, &s.user_overlay_index})
        for (const auto& entry : *index) {
            const uint32_t lba = entry.first;
            if (s.touched_lbas.size() <= lba / 64)
                s.touched_lbas.resize(lba / 64 + 1);
            s.touched_lbas[lba / 64] |= uint64_t(1) << (lba % 64);
        }
}

bool disc_plan_matches(const RuntimeMods& s, const ModResolution& plan, const std::filesystem::path& mounted,
                       std::string* error)
{
    bool writes = false;
    for (const ModResolution::Write& w : plan.writes)
        writes = writes || w.target != ModPatchTarget::MainExe;
    if (!writes && plan.overlays.empty())
        return true;
    std::string why;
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
        static const char* digits = "0123456789abcdef";
        for (uint8_t b : digest)
            hex += digits[b >> 4], hex += digits[b & 15];
        if (!read || hex != o.expected_sha256)
            return fail(error, o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed");
    }
    return true;
}

void mod_runtime_enable_disc_patches() { mod_runtime_state().disc_enabled = true; }

}  // namespace TarnwheelV4

using namespace TarnwheelV4;

extern "C" void mod_runtime_patch_disc_sector(uint32_t lba, int raw_sector, uint8_t* bytes, uint32_t size)
{
    RuntimeMods& s = mod_runtime_state();
    if (!s.disc_enabled || !s.initialized || s.disc_guard_failed || !bytes || size == 0 ||
        lba / 64 >= s.touched_lbas.size() || !(s.touched_lbas[lba / 64] >> (lba % 64) & 1))
        return;
    const bool raw = raw_sector != 0;
    const bool form1 = raw && size >= 2072 && bytes[15] == 2 && !(bytes[18] & 0x20);
    if (!form1) {
        if (patch_sector(s, lba, raw, bytes, size) && raw && size >= 2352)
            ostrel_image::cd_sector_protect(bytes);
        return;
    }
    // Both passes or neither: a guard failing in the second one puts the
    // sector back as read.
    uint8_t before[2352];
    const uint32_t kept = size < sizeof before ? size : uint32_t(sizeof before);
    std::memcpy(before, bytes, kept);
    bool changed = patch_sector(s, lba, true, bytes, size);
    if (!s.disc_guard_failed)
        changed = patch_sector(s, lba, false, bytes + 24, 2048) || changed;
    if (s.disc_guard_failed)
        std::memcpy(bytes, before, kept);
    else if (changed && size >= 2352)
        ostrel_image::cd_sector_protect(bytes);
}
