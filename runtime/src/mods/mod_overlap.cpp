// A write owns only the bytes it changes (its replacement, or each sparse
// field), but its whole guard must agree with every other guard it meets.
// All walks go from low to high address so that the first disagreeing
// byte reported is the lowest one in span order.
#include "mods/mod_overlap.h"

#include <algorithm>
#include <cstdio>

namespace TarnwheelV4 {

// Reduces the plugins, writes and overlays of a plan to merged lists and reports those that
// disagree. merge_plan_contributions handles them in that order, since overlays are compared with
// the writes already merged. An earlier contribution stays; a later one that repeats it is
// dropped, and one that conflicts is dropped with an error. The comparison helpers see a write
// through for_each_owned_span, which passes address, guard bytes, new bytes and length. It indexes
// the guard unchecked, so writes must have passed valid_write first.
void for_each_owned_span(const ModResolution::Write& w, const ModSpanVisitor& visitor)
{
    if (w.fields.empty()) {
        visitor(w.location, w.expected.data(), w.replacement.data(), w.replacement.size());
        return;
    }
    // The guard covers the whole write but each field holds just its own bytes, so only the guard
    // pointer moves by the offset. A field at offset 8 of a write at 0x1000 is visited at 0x1008.
    for (const auto& f : w.fields)
        visitor(w.location + f.offset, w.expected.data() + f.offset, f.replacement.data(), f.replacement.size());
}

// Compares content and leaves out the package and feature ids, so the same patch from two mods
// counts as one.
bool identical_write(const ModResolution::Write& a, const ModResolution::Write& b)
{
    if (a.target != b.target || a.location != b.location || a.expected != b.expected ||
        a.replacement != b.replacement || a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].replacement != b.fields[i].replacement)
            return false;
    return true;
}

// Compares the full guards, including bytes that neither write changes. When they do not meet,
// start is not below end, the result is false and mismatch keeps its old value.
bool write_guard_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& mismatch)
{
    if (a.target != b.target)
        return false;
    const uint64_t start = std::max(a.location, b.location);
    const uint64_t end = std::min(a.location + a.expected.size(), b.location + b.expected.size());
    for (uint64_t x = start; x < end; ++x)
        if (a.expected[x - a.location] != b.expected[x - b.location]) {
            mismatch = x;
            return true;
        }
    return false;
}

// Ranges are half-open: 0x100 with size 0x10 does not meet a range that starts at 0x110.
bool ranges_overlap(ModPatchTarget a_target, uint64_t a_location, uint64_t a_size, ModPatchTarget b_target,
                    uint64_t b_location, uint64_t b_size)
{
    return a_target == b_target && a_location < b_location + b_size && b_location < a_location + a_size;
}

// Tries each pair of spans, so two sparse writes may interleave: fields at 0-4 and 4-8 do not
// overlap even under a shared guard.
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b)
{
    if (a.target != b.target)
        return false;
    bool hit = false;
    for_each_owned_span(a, [&](uint64_t aa, const uint8_t*, const uint8_t*, size_t an) {
        for_each_owned_span(b, [&](uint64_t ba, const uint8_t*, const uint8_t*, size_t bn) {
            hit = hit || ranges_overlap(a.target, aa, an, b.target, ba, bn);
        });
    });
    return hit;
}

// Shared owned bytes must match in both guard and new value. Bytes owned by one write alone are
// not compared.
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& mismatch)
{
    bool found = false;
    for_each_owned_span(a, [&](uint64_t aa, const uint8_t* ag, const uint8_t* an, size_t as) {
        for_each_owned_span(b, [&](uint64_t ba, const uint8_t* bg, const uint8_t* bn, size_t bs) {
            // The visitor cannot stop the walk, so the flag skips the remaining spans and
            // preserves the first mismatch.
            if (found)
                return;
            const uint64_t end = std::min(aa + as, ba + bs);
            for (uint64_t x = std::max(aa, ba); x < end; ++x)
                if (ag[x - aa] != bg[x - ba] || an[x - aa] != bn[x - ba]) {
                    mismatch = x;
                    found = true;
                    return;
                }
        });
    });
    return found;
}

bool write_overlaps_range(const ModResolution::Write& w, ModPatchTarget target, uint64_t location, uint64_t size)
{
    if (w.target != target)
        return false;
    bool hit = false;
    for_each_owned_span(w, [&](uint64_t a, const uint8_t*, const uint8_t*, size_t n) {
        hit = hit || ranges_overlap(target, a, n, target, location, size);
    });
    return hit;
}

// Compares new bytes with the payload and ignores the guard. It does not look at the targets, so
// the caller must have matched them.
bool write_overlay_mismatch(const ModResolution::Write& w, const ModResolution::Overlay& o, uint64_t& mismatch)
{
    bool found = false;
    const uint64_t o_end = o.location + o.payload.size();
    for_each_owned_span(w, [&](uint64_t a, const uint8_t*, const uint8_t* bytes, size_t n) {
        if (found)
            return;
        const uint64_t end = std::min(a + n, o_end);
        for (uint64_t x = std::max(a, o.location); x < end; ++x)
            if (bytes[x - a] != o.payload[x - o.location]) {
                mismatch = x;
                found = true;
                return;
            }
    });
    return found;
}

// Also leaves the target check to the caller, which filters with ranges_overlap.
bool overlay_overlap_mismatch(const ModResolution::Overlay& a, const ModResolution::Overlay& b, uint64_t& mismatch)
{
    const uint64_t end = std::min(a.location + a.payload.size(), b.location + b.payload.size());
    for (uint64_t x = std::max(a.location, b.location); x < end; ++x)
        if (a.payload[x - a.location] != b.payload[x - b.location]) {
            mismatch = x;
            return true;
        }
    return false;
}

const char* mod_patch_target_name(ModPatchTarget target)
{
    switch (target) {
    case ModPatchTarget::MainExe: return "main_exe";
    case ModPatchTarget::DiscRaw: return "disc_raw";
    default: return "disc_user";
    }
}

std::string overlap_resource(ModPatchTarget target, uint64_t a_location, uint64_t a_size, uint64_t b_location,
                             uint64_t b_size)
{
    char buf[80];
    // The later start and the earlier end give the shared part, end exclusive: 0x100 and 0x110,
    // both of size 0x20, give :0x110-0x120. Two full 64-bit values take 38 characters, well within
    // buf.
    std::snprintf(buf, sizeof buf, ":0x%llx-0x%llx",
                  static_cast<unsigned long long>(std::max(a_location, b_location)),
                  static_cast<unsigned long long>(std::min(a_location + a_size, b_location + b_size)));
    return mod_patch_target_name(target) + std::string(buf);
}

std::string byte_resource(ModPatchTarget target, uint64_t location)
{
    return overlap_resource(target, location, 1, location, 1);
}

bool valid_write(const ModResolution::Write& w)
{
    // A write without a guard is refused.
    if (w.expected.empty())
        return false;
    if (w.fields.empty())
        return w.replacement.size() == w.expected.size();
    // A write is either whole or sparse; with fields present, a whole replacement must be absent.
    if (!w.replacement.empty())
        return false;
    uint64_t previous_end = 0;
    for (const auto& f : w.fields) {
        // The offset is tested before the subtraction, which would otherwise wrap. With a 16-byte
        // guard, offset 12 allows 4 bytes but not 5. Fields must ascend without overlap, though
        // they may touch: after 0-4 the next may start at 4, not at 3.
        if (f.replacement.empty() || f.offset > w.expected.size() ||
            w.expected.size() - f.offset < f.replacement.size() || f.offset < previous_end)
            return false;
        previous_end = f.offset + f.replacement.size();
    }
    return true;
}

namespace {

// The verb carries its own spaces on both sides. The message is copied to errors before the
// diagnostic is moved away.
void collide(ModResolution& plan, const std::string& resource, const std::string& pkg, const std::string& feat,
             const std::string& other_pkg, const std::string& other_feat, const char* verb)
{
    ModResolution::Diagnostic d;
    d.resource = resource;
    d.package_id = pkg;
    d.feature_id = feat;
    d.other_package_id = other_pkg;
    d.other_feature_id = other_feat;
    d.message = pkg + "/" + feat + verb + resource + " with " + other_pkg + "/" + other_feat;
    plan.errors.push_back(d.message);
    plan.diagnostics.push_back(std::move(d));
}

}  // namespace

// A conflict does not stop the merge, so one call can report several.
void merge_plan_contributions(ModResolution& plan)
{
    std::vector<ModResolution::Plugin> plugins;
    for (auto& n : plan.plugins) {
        bool keep = true;
        for (const auto& p : plugins) {
            if (p.id != n.id)
                continue;
            keep = false;
            // A repeat within the same feature is dropped silently; the same id from another
            // feature is an error.
            if (p.package_id != n.package_id || p.feature_id != n.feature_id)
                collide(plan, "plugin:" + n.id, n.package_id, n.feature_id, p.package_id, p.feature_id,
                        " collides at ");
            break;
        }
        if (keep)
            plugins.push_back(std::move(n));
    }
    plan.plugins = std::move(plugins);

    std::vector<ModResolution::Write> writes;
    for (auto& w : plan.writes) {
        // Must precede the comparisons, which index guards and fields by the sizes checked here.
        if (!valid_write(w)) {
            plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        for (const auto& p : writes) {
            // Owned bytes lie inside the guard, and identical writes share a
            // location: writes whose guards do not meet cannot disagree.
            if (!ranges_overlap(p.target, p.location, p.expected.size(), w.target, w.location, w.expected.size()))
                continue;
            uint64_t m = 0;
            // Tested first so that a repeated patch goes without an error.
            if (identical_write(p, w)) {
                keep = false;
            } else if (write_guard_overlap_mismatch(p, w, m)) {
                // Two guards that expect different bytes at one address cannot both hold, even if
                // the writes change separate bytes.
                collide(plan, byte_resource(w.target, m), w.package_id, w.feature_id, p.package_id, p.feature_id,
                        " has an incompatible guard at ");
                keep = false;
            } else if (writes_overlap(p, w) && write_overlap_mismatch(p, w, m)) {
                collide(plan, byte_resource(w.target, m), w.package_id, w.feature_id, p.package_id, p.feature_id,
                        " collides at ");
                keep = false;
            }
            // Stopping here reports a dropped write once. Writes that overlap with equal bytes are
            // both kept.
            if (!keep)
                break;
        }
        if (keep)
            writes.push_back(std::move(w));
    }
    plan.writes = std::move(writes);

    std::vector<ModResolution::Overlay> overlays;
    for (auto& o : plan.overlays) {
        bool keep = true;
        for (const auto& p : plan.writes) {
            if (!ranges_overlap(p.target, p.location, p.expected.size(), o.target, o.location, o.payload.size()))
                continue;
            uint64_t m = 0;
            // An overlay that touches only guard bytes passes, as does one whose payload equals
            // the new bytes it covers.
            if (write_overlaps_range(p, o.target, o.location, o.payload.size()) && write_overlay_mismatch(p, o, m)) {
                collide(plan, byte_resource(o.target, m), o.package_id, o.feature_id, p.package_id, p.feature_id,
                        " collides at ");
                keep = false;
                break;
            }
        }
        // An overlay already refused by a write is not compared further, so it yields one error at
        // most.
        if (keep) {
            for (const auto& q : overlays) {
                if (!ranges_overlap(q.target, q.location, q.payload.size(), o.target, o.location, o.payload.size()))
                    continue;
                uint64_t m = 0;
                // Equal payloads with different expected_sha256 are not duplicates; the byte
                // comparison below finds no mismatch and both stay.
                if (q.location == o.location && q.payload == o.payload && q.expected_sha256 == o.expected_sha256) {
                    keep = false;
                    break;
                }
                if (overlay_overlap_mismatch(q, o, m)) {
                    collide(plan, byte_resource(o.target, m), o.package_id, o.feature_id, q.package_id,
                            q.feature_id, " collides at ");
                    keep = false;
                    break;
                }
            }
        }
        if (keep)
            overlays.push_back(std::move(o));
    }
    plan.overlays = std::move(overlays);
}

}  // namespace TarnwheelV4
