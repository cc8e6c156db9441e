// Values reach the guard little-endian; a LUI/ORI pair takes the upper
// half in the LUI immediate and the lower half unadjusted in the ORI one,
// because ORI zero-extends. A value that does not parse canonically, whose
// addend overflows or that leaves the encoding's range fails the patch;
// nothing ever wraps.
#include "mods/mod_patch_encoding.h"

#include <algorithm>

#include "mods/mod_catalog.h"

namespace TarnwheelV4 {

bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, std::vector<uint8_t>& out)
{
    if (value < 0 || static_cast<uint64_t>(value) > value_encoding_max(encoding))
        return false;
    out.assign(value_encoding_size(encoding), 0);
    if (encoding == ModValueEncoding::MipsLuiOriU32)
        return false;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return true;
}

namespace {

bool option_sum(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                const std::string& option_id, int64_t addend, int64_t& sum)
{
    int64_t parsed = 0;
    return parse_canonical_int64(effective_option_value(package, selection, feature_id, option_id), parsed) &&
           checked_add_int64(parsed, addend, sum);
}

bool in_u32(int64_t v) { return v >= 0 && v <= 0xFFFFFFFFll; }

// A field's bytes at offset, kept only where they differ from the guard.
void add_field(const std::vector<uint8_t>& guard, uint64_t offset, std::vector<uint8_t> bytes,
               std::vector<ModResolution::Write::Field>& fields)
{
    if (offset > guard.size() || guard.size() - offset < bytes.size())
        return;  // outside the guard: the manifest reader never admits it
    if (std::equal(bytes.begin(), bytes.end(), guard.begin() + static_cast<std::ptrdiff_t>(offset)))
        return;
    fields.push_back({offset, std::move(bytes)});
}

}  // namespace

void mod_patch_to_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)
{
    ModResolution::Write w;
    w.target = patch.target;
    w.location = patch.location;
    w.expected = patch.expected;
    w.package_id = package.id;
    w.feature_id = patch.feature_id;
    const std::string subject = package.id + "/" + patch.feature_id + ": ";

    if (patch.fields.empty() && patch.replace_from_option.empty()) {
        w.replacement = patch.replacement;
        writes.push_back(std::move(w));
        return;
    }
    if (patch.fields.empty()) {
        const std::string& oid = patch.replace_from_option;
        const std::string error = subject + "could not encode replace_from option " + oid;
        const std::string value = effective_option_value(package, selection, patch.feature_id, oid);
        const ModOption* option = find_option(package, patch.feature_id, oid);
        if (patch.replace_omit_when_default && option && value == option->default_value)
            return;
        int64_t sum = 0;
        if (!option_sum(package, selection, patch.feature_id, oid, patch.replace_addend, sum)) {
            errors.push_back(error);
            return;
        }
        w.replacement = w.expected;
        if (patch.replace_encoding == ModValueEncoding::MipsLuiOriU32) {
            if (!in_u32(sum) || w.replacement.size() < 8) {
                errors.push_back(error);
                return;
            }
            const uint32_t v = static_cast<uint32_t>(sum);
            w.replacement[0] = static_cast<uint8_t>(v >> 16);
            w.replacement[1] = static_cast<uint8_t>(v >> 24);
            w.replacement[4] = static_cast<uint8_t>(v);
            w.replacement[5] = static_cast<uint8_t>(v >> 8);
        } else {
            std::vector<uint8_t> bytes;
            if (!encode_unsigned_value(patch.replace_encoding, sum, bytes) ||
                patch.replace_offset > w.replacement.size() ||
                w.replacement.size() - patch.replace_offset < bytes.size()) {
                errors.push_back(error);
                return;
            }
            std::copy(bytes.begin(), bytes.end(),
                      w.replacement.begin() + static_cast<std::ptrdiff_t>(patch.replace_offset));
        }
        if (w.replacement == w.expected && !patch.replace_omit_when_default)
            return;
        writes.push_back(std::move(w));
        return;
    }
    for (const ModPatchField& field : patch.fields) {
        if (!field.replacement.empty()) {
            add_field(w.expected, field.offset, field.replacement, w.fields);
            continue;
        }
        const std::string error = subject + "could not encode sparse field option " + field.replace_from_option;
        int64_t sum = 0;
        if (!option_sum(package, selection, patch.feature_id, field.replace_from_option, field.replace_addend, sum)) {
            errors.push_back(error);
            return;
        }
        if (field.replace_encoding == ModValueEncoding::MipsLuiOriU32) {
            if (!in_u32(sum)) {
                errors.push_back(error);
                return;
            }
            const uint32_t v = static_cast<uint32_t>(sum);
            add_field(w.expected, field.offset, {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)},
                      w.fields);
            add_field(w.expected, field.offset + 4, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)},
                      w.fields);
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!encode_unsigned_value(field.replace_encoding, sum, bytes)) {
            errors.push_back(error);
            return;
        }
        add_field(w.expected, field.offset, std::move(bytes), w.fields);
    }
    if (w.fields.empty())
        return;
    std::stable_sort(w.fields.begin(), w.fields.end(),
                     [](const ModResolution::Write::Field& a, const ModResolution::Write::Field& b) {
                         return a.offset < b.offset;
                     });
    writes.push_back(std::move(w));
}

}  // namespace TarnwheelV4
