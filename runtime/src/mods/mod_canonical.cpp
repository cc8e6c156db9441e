// One line per fact, each ended by a line feed; lists keep plan order and
// nothing is escaped, because ids hold only [a-z0-9._-].
#include "mods/mod_canonical.h"

#include <algorithm>
#include <cstdio>

#include "mods/mod_overlap.h"

namespace TarnwheelV4 {

// Each byte becomes two lower-case digits, high half first, so 0x0f gives "0f" and an empty vector
// gives empty text.
std::string hex_bytes(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

// Hexadecimal without a prefix or leading zeros: 0 gives "0" and 0x1000 gives "1000". A 64-bit
// value needs at most 16 digits and the ending NUL, which fit the buffer.
std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Also true for a package without features, since all_of accepts an empty range.
bool all_host_only(const ModPackage& p)
{
    return std::all_of(p.features.begin(), p.features.end(), [](const ModFeature& f) { return f.host_only; });
}

// Appends the package's header line, then the state and option values of each feature that is not
// host-only. Defaults are written out in full, so a selection that merely repeats them gives the
// same text as no selection.
void package_lines(std::string& out, const ModPackage& p, const std::map<std::string, ModSelection>& selections)
{
    if (p.features.empty() || all_host_only(p))
        return;
    out += p.id + "@" + p.version + "\n";
    auto sel = selections.find(p.id);
    for (const ModFeature& f : p.features) {
        if (f.host_only)
            continue;
        // The default stands until a selection overrides it. A legacy feature takes its state and
        // values from the package-level selection, any other from the entry under its own id.
        bool enabled = f.default_enabled;
        const std::map<std::string, std::string>* values = nullptr;
        if (sel != selections.end()) {
            if (f.legacy) {
                enabled = sel->second.enabled;
                values = &sel->second.values;
            } else if (auto fs = sel->second.features.find(f.id); fs != sel->second.features.end()) {
                // An entry can carry option values without deciding the state; the default state
                // then stays, but the values still count.
                if (fs->second.has_enabled)
                    enabled = fs->second.enabled;
                values = &fs->second.values;
            }
        }
        out += "feature:" + f.id + "=" + (enabled ? "enabled" : "disabled") + "\n";
        for (const ModOption& o : p.options) {
            if (o.feature_id != f.id)
                continue;
            const std::string* value = &o.default_value;
            // An option the selection leaves out keeps its default, and a selected value for an
            // undeclared option is never looked up.
            if (values)
                if (auto v = values->find(o.id); v != values->end())
                    value = &v->second;
            out += "feature:" + f.id + ":" + o.id + "=" + *value + "\n";
        }
    }
}

// The first package with the resource's package id decides. If that package or the feature is not
// found, the answer is false and the resource stays in the text.
bool resource_host_only(const std::vector<const ModPackage*>& ordered, const ModResolution::Resource& r)
{
    for (const ModPackage* p : ordered)
        if (p->id == r.package_id) {
            const ModFeature* f = find_feature(*p, r.feature_id);
            return f && f->host_only;
        }
    return false;
}

}  // namespace

// The text is hashed, so the order of the sections, the separators and the prefixes are all part
// of the result: changing one changes the fingerprint of an unchanged plan.
std::string canonical_resolution(const std::vector<const ModPackage*>& ordered,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc_sha256)
{
    std::string out = "source_disc=" + source_disc_sha256 + "\n";
    for (const ModPackage* p : ordered)
        package_lines(out, *p, selections);
    for (const auto& w : writes) {
        const std::string target = mod_patch_target_name(w.target);
        if (w.fields.empty()) {
            // For example, expected 0a and replacement ff at 0x1000 give "@1000:0a>ff" after the
            // target name.
            out += target + "@" + hex(w.location) + ":" + hex_bytes(w.expected) + ">" + hex_bytes(w.replacement);
        } else {
            // A write with fields lists the guard bytes once, then each owned piece with its
            // offset: ff at offset 4 gives "4=ff,". The "sparse_" prefix keeps the two forms
            // apart.
            out += "sparse_" + target + "@" + hex(w.location) + ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const auto& f : w.fields)
                out += hex(f.offset) + "=" + hex_bytes(f.replacement) + ",";
        }
        out += ":" + w.package_id + ":" + w.feature_id + "\n";
    }
    for (const auto& o : overlays)
        out += std::string(o.target == ModPatchTarget::DiscRaw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
               hex(o.location) + ":" + o.payload_sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
               o.feature_id + "\n";
    for (const auto& d : derived_discs)
        out += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
               d.output_sha256 + ":" + d.package_id + "\n";
    for (const auto& p : plugins)
        if (!p.netplay_host_only)
            out += "plugin:" + p.id + ":" + p.package_id + ":" + p.feature_id + "\n";
    for (const auto& r : resources) {
        if (resource_host_only(ordered, r))
            continue;
        out += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.id + "=";
        if (r.bytes)
            out += r.format + ":" + std::to_string(r.bytes->size()) + ":" + r.sha256;
        else
            out += r.path.string();
        out += "\n";
    }
    return out;
}

}  // namespace TarnwheelV4
