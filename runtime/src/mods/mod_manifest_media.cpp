// The manifest's writes and media: [[patch]] (guarded byte writes, literal,
// from an integer option in one of four encodings, or sparse fields),
// [[overlay]] (disc ranges replaced by a package file or a slice of a
// verified resource; a file payload is hashed here), [[plugin]],
// [[derived_disc]], and the closing rule for features with host-only
// plug-ins. A MIPS LUI/ORI encoding writes only the two 16-bit immediates
// of a linked pair, so a field covering it overlaps only bytes 0-1 and 4-5.
#include <set>

#include "mods/mod_archive.h"
#include "mods/mod_manifest_read.h"

namespace TarnwheelV4 {

namespace {

// A half-open byte span, [offset, offset + size), counted from the start of a patch's expected
// guard and not from the patch address. patch_field_ranges returns these for the overlap test on
// sparse fields.
struct RelativeRange {
    uint64_t offset;
    uint64_t size;
};

// Joins four bytes little-endian, so 34 12 08 3C becomes 0x3C081234. It has no bounds check of its
// own: the caller must know that at + 3 lies inside the vector, as valid_mips_lui_ori_guard does
// before its two reads.
uint32_t word_at(const std::vector<uint8_t>& b, uint64_t at)
{
    // Each byte is widened to uint32_t before its shift. Left as a promoted signed int, a top byte
    // of 0x80 or more would be shifted into the sign bit.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Stops the load at a key that is not listed, so a misspelled optional key such as "adend" cannot
// quietly leave the real one at its default.
void check_keys(const toml::value& t, const std::set<std::string>& allowed, const std::string& prefix)
{
    for (const std::string& key : manifest_keys(t))
        if (!allowed.count(key)) manifest_fail(prefix + key);
}

// Gives null both for a missing option and for one of another type, so callers need a single test.
// They dereference the result right after manifest_fail, so they depend on that call not
// returning.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id)
{
    const ModOption* o = find_option(p, feature, id);
    return o && o->type == ModOptionType::Integer ? o : nullptr;
}

}  // namespace

// Accepts eight bytes only if they decode as LUI followed by ORI on one register. For example 34
// 12 08 3C 78 56 08 35 reads as 0x3C081234 and 0x35085678, both on register 8, and passes. The two
// immediates are not examined, since they are the part a patch replaces.
bool valid_mips_lui_ori_guard(const std::vector<uint8_t>& expected, uint64_t offset)
{
    // The size test must come first: size() - 8 is unsigned and would wrap to a huge limit for a
    // short guard.
    if (expected.size() < 8 || offset > expected.size() - 8) return false;
    const uint32_t lui = word_at(expected, offset), ori = word_at(expected, offset + 4);
    const uint32_t rt = (lui >> 16) & 31;
    // 0x0F and 0x0D are the LUI and ORI opcodes. ORI must both read and write the register LUI
    // loaded, or the two halves would not build one constant. Register 0 is refused because MIPS
    // discards writes to it.
    return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && rt != 0 && (ori >> 26) == 0x0D &&
           ((ori >> 21) & 31) == rt && ((ori >> 16) & 31) == rt;
}

// Lists the bytes a field really writes. An empty replacement marks an option-driven field, which
// works because the reader refuses empty literals; a new way of building fields must keep that
// rule.
std::vector<RelativeRange> patch_field_ranges(const ModPatchField& field)
{
    if (!field.replacement.empty()) return {{field.offset, field.replacement.size()}};
    // A field at offset 8 yields [8, 10) and [12, 14), the low halves of two little-endian
    // instruction words. Bytes 10-11 and 14-15 hold the opcodes and registers and stay untouched.
    if (field.replace_encoding == ModValueEncoding::MipsLuiOriU32) return {{field.offset, 2}, {field.offset + 4, 2}};
    return {{field.offset, value_encoding_size(field.replace_encoding)}};
}

// Appends one ModPatch per table, and only after that table has passed its checks. The format
// version, features and options must already be in out, because references to them are resolved
// here and not later.
void read_manifest_patches(const toml::value& doc, ModPackage& out, bool feature_style)
{
    int64_t counter = 0;
    for (const toml::value* t : manifest_tables(doc, "patch")) {
        ModPatch p;
        // Without feature style the patch belongs to the id "legacy". The lookup below still
        // applies, so a feature with that id must already be in out.features.
        p.feature_id = feature_style ? manifest_str(*t, "feature") : std::string("legacy");
        if (!find_feature(out, p.feature_id)) manifest_fail("patch references unknown feature");
        const std::string target = manifest_str(*t, "target");
        if (target == "main_exe") {
            p.target = ModPatchTarget::MainExe;
            const int64_t a = manifest_int(*t, "address");
            // The sign is tested before the cast, since -1 would otherwise turn into the largest
            // 64-bit location.
            if (a < 0) manifest_fail("patch address is negative");
            p.location = uint64_t(a);
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is accepted as a second spelling of "disc_raw". The choice made here also
            // decides the sector size used by the boundary check further down.
            p.target = target == "disc_user" ? ModPatchTarget::DiscUser : ModPatchTarget::DiscRaw;
            const int64_t o = manifest_int(*t, "offset");
            if (o < 0) manifest_fail("patch offset is negative");
            p.location = uint64_t(o);
        } else {
            manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
        }
        // The expected bytes also fix the patch's extent: each replacement form below is measured
        // against their count, as are the sector and address limits.
        if (!parse_hex_bytes(manifest_str(*t, "expected"), p.expected) || p.expected.empty())
            manifest_fail("patch expected must be non-empty hex");
        const int kinds = int(manifest_has(*t, "replace")) + int(manifest_has(*t, "replace_from")) +
                          int(manifest_has(*t, "fields"));
        if (kinds != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (manifest_has(*t, "replace")) {
            // Equal length also rules out an empty replacement, because expected is already known
            // to be non-empty.
            if (!parse_hex_bytes(manifest_str(*t, "replace"), p.replacement) ||
                p.replacement.size() != p.expected.size())
                manifest_fail("patch expected/replace must be equal-length non-empty hex");
        } else if (manifest_has(*t, "replace_from")) {
            if (out.format_version < 2) manifest_fail("replace_from requires format_version 2");
            const toml::value& rf = manifest_table(*t, "replace_from");
            check_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"},
                       "replace_from has unknown field: ");
            p.replace_from_option = manifest_str(rf, "option");
            const std::string encoding = manifest_str(rf, "encoding");
            const int64_t offset = manifest_int_lenient(rf, "offset", 0);
            if (offset < 0) manifest_fail("replace_from offset must not be negative");
            p.replace_offset = uint64_t(offset);
            p.replace_addend = manifest_int_lenient(rf, "addend", 0);
            p.replace_omit_when_default = manifest_bool_lenient(rf, "omit_when_default", false);
            if (!parse_value_encoding(encoding, p.replace_encoding)) manifest_fail("replace_from encoding is unsupported");
            const bool mips = p.replace_encoding == ModValueEncoding::MipsLuiOriU32;
            if ((mips || p.replace_omit_when_default) && out.format_version < 3)
                manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
            const ModOption* o = integer_option(out, p.feature_id, p.replace_from_option);
            if (!o) manifest_fail("replace_from must reference a same-feature integer option");
            // With an eight-byte guard and a four-byte value, offset 4 fits and offset 5 fails.
            // The sum cannot wrap, because the offset came from a non-negative int64_t.
            if (p.replace_offset + value_encoding_size(p.replace_encoding) > p.expected.size())
                manifest_fail("replace_from value exceeds expected byte range");
            // The test takes the option's declared range and not a chosen value, so a range that
            // is too wide is refused at load time, before a number is picked.
            if (!option_range_fits_encoding(*o, p.replace_encoding, p.replace_addend))
                manifest_fail("replace_from option range/addend does not fit encoding");
            if (mips) {
                // In this form the guard must be exactly the instruction pair, hence size eight
                // and offset zero. A pair inside a longer guard has to be written as a sparse
                // field. MIPS instructions sit on four-byte boundaries, hence the location test.
                if (p.target != ModPatchTarget::MainExe || p.expected.size() != 8 || p.replace_offset != 0 ||
                    p.replace_addend != 0 || p.location % 4 != 0)
                    manifest_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction "
                                  "pair at offset zero without an addend");
                if (!valid_mips_lui_ori_guard(p.expected, 0))
                    manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
            }
        } else {
            if (out.format_version < 4) manifest_fail("sparse patch fields require format_version 4");
            const std::vector<const toml::value*> fields = manifest_tables(*t, "fields");
            if (fields.empty()) manifest_fail("sparse patch fields must not be empty");
            // Holds the ranges of this patch's earlier fields only. Two separate patches are not
            // compared with each other here.
            std::vector<RelativeRange> taken;
            for (const toml::value* f : fields) {
                check_keys(*f, {"offset", "replace", "option", "encoding", "addend"},
                           "sparse patch field has unknown field: ");
                ModPatchField field;
                const int64_t offset = manifest_int_lenient(*f, "offset", 0);
                if (offset < 0) manifest_fail("sparse patch field offset must not be negative");
                field.offset = uint64_t(offset);
                const bool literal = manifest_has(*f, "replace");
                // Any one of the three keys makes the field dynamic, so a literal with a stray
                // addend is refused and the addend is not silently ignored.
                const bool dynamic = manifest_has(*f, "option") || manifest_has(*f, "encoding") || manifest_has(*f, "addend");
                // Equal flags mean that both forms are present or that neither is.
                if (literal == dynamic)
                    manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
                uint64_t width = 0;
                if (literal) {
                    if (!parse_hex_bytes(manifest_str(*f, "replace"), field.replacement) || field.replacement.empty())
                        manifest_fail("sparse patch literal field must be non-empty hex");
                    width = field.replacement.size();
                } else {
                    // Needed because an addend or an encoding alone is enough to set dynamic.
                    if (!manifest_has(*f, "option") || !manifest_has(*f, "encoding"))
                        manifest_fail("sparse dynamic field requires option and encoding");
                    field.replace_from_option = manifest_str(*f, "option");
                    if (!parse_value_encoding(manifest_str(*f, "encoding"), field.replace_encoding))
                        manifest_fail("sparse dynamic field encoding is unsupported");
                    field.replace_addend = manifest_int_lenient(*f, "addend", 0);
                    const ModOption* o = integer_option(out, p.feature_id, field.replace_from_option);
                    if (!o) manifest_fail("sparse dynamic field must reference a same-feature integer option");
                    if (!option_range_fits_encoding(*o, field.replace_encoding, field.replace_addend))
                        manifest_fail("sparse dynamic field option range/addend does not fit encoding");
                    // The pair may lie anywhere in the guard, so alignment is tested on the sum:
                    // location 0x80010002 with offset 2 passes. The guard function does its own
                    // bounds test, which is why it may run before the range check below.
                    if (field.replace_encoding == ModValueEncoding::MipsLuiOriU32 &&
                        (p.target != ModPatchTarget::MainExe || field.replace_addend != 0 ||
                         (p.location + field.offset) % 4 != 0 || !valid_mips_lui_ori_guard(p.expected, field.offset)))
                        manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard "
                                      "without an addend");
                    width = value_encoding_size(field.replace_encoding);
                }
                // The offset is compared first so that the subtraction cannot wrap. In a 16-byte
                // guard, offset 12 with width 4 fits, while offset 13 leaves only 3 bytes and
                // fails.
                if (field.offset > p.expected.size() || width > p.expected.size() - field.offset)
                    manifest_fail("sparse patch field exceeds expected guard");
                const std::vector<RelativeRange> mine = patch_field_ranges(field);
                // Ranges that merely touch are allowed: [0, 4) and [4, 8) pass, [0, 4) and [3, 5)
                // fail. The field's own ranges join taken after the loop, so they are not tested
                // against each other.
                for (const RelativeRange& a : mine)
                    for (const RelativeRange& b : taken)
                        if (a.offset < b.offset + b.size && b.offset < a.offset + a.size)
                            manifest_fail("sparse patch fields overlap");
                taken.insert(taken.end(), mine.begin(), mine.end());
                p.fields.push_back(field);
            }
        }
        if (p.target != ModPatchTarget::MainExe) {
            // Disc locations are byte offsets in the target's own sector layout: 2352 bytes for
            // each raw sector, 2048 when only user data is counted.
            const uint64_t sector = p.target == ModPatchTarget::DiscRaw ? 2352 : 2048;
            // For a raw target at 4700 the position in the sector is 2348, so four bytes just fit
            // and five fail. A longer change has to be split into one patch per sector.
            if (p.location % sector + p.expected.size() > sector) manifest_fail("disc patch may not cross a sector boundary");
            if (p.location / sector > 0xFFFFFFFFu) manifest_fail("disc patch LBA exceeds runtime index range");
        } else if (p.location > 0xFFFFFFFFu || p.location + p.expected.size() > 0x100000000ull) {
            // The end address is exclusive: four bytes at 0xFFFFFFFC end exactly at 0x100000000
            // and pass, while eight bytes there fail.
            manifest_fail("main_exe patch exceeds 32-bit guest address space");
        }
        // The default order is the table's position, and explicit orders do not stop the count.
        // Three patches with no order, 10 and no order get 0, 10 and 2.
        p.order = manifest_int_lenient(*t, "order", counter);
        read_conditions(*t, out, p.feature_id, p.when, "patch");
        // Copies the first entry in iteration order into the single-condition fields. With several
        // conditions that pair is only part of the rule, and p.when holds the whole of it.
        if (!p.when.empty()) {
            p.when_option = p.when.begin()->first;
            p.when_value = p.when.begin()->second;
        }
        if (manifest_has(*t, "when_integer")) {
            if (out.format_version < 4) manifest_fail("when_integer requires format_version 4");
            const toml::value& wi = manifest_table(*t, "when_integer");
            check_keys(wi, {"option", "op", "value"}, "when_integer has unknown field: ");
            p.when_integer.present = true;
            p.when_integer.option = manifest_str(wi, "option");
            if (!parse_integer_predicate_op(manifest_str(wi, "op"), p.when_integer.op))
                manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
            p.when_integer.value = manifest_int(wi, "value");
            const ModOption* o = integer_option(out, p.feature_id, p.when_integer.option);
            if (!o) manifest_fail("when_integer must reference a same-feature integer option");
            // A value outside the bounds would make the comparison come out the same for each
            // setting the option can take, so it is treated as a mistake.
            if (p.when_integer.value < o->min_value || p.when_integer.value > o->max_value)
                manifest_fail("when_integer value is outside option bounds");
            const bool equality = p.when_integer.op == ModIntegerPredicateOp::Equal ||
                                  p.when_integer.op == ModIntegerPredicateOp::NotEqual;
            // Only eq and ne need a value the option can really take. With minimum 0 and step 5,
            // eq 7 could never match, while lt 7 still separates 5 from 10.
            if (equality && !integer_step_aligned(p.when_integer.value, o->min_value, o->step))
                manifest_fail("when_integer equality value is not selectable");
        }
        out.patches.push_back(p);
        ++counter;
    }
}

// Run this after features, options, resources and targets have been read: a resource overlay takes
// its limits from the resource entry, and the closing check walks out.targets.
void read_manifest_overlays(const toml::value& doc, ModPackage& out, bool feature_style)
{
    if (!manifest_has(doc, "overlay")) return;
    if (!feature_style) manifest_fail("disc overlays require explicit [[feature]] ownership");
    int64_t counter = 0;
    for (const toml::value* t : manifest_tables(doc, "overlay")) {
        ModOverlay o;
        o.feature_id = manifest_str(*t, "feature");
        if (!find_feature(out, o.feature_id)) manifest_fail("overlay references unknown feature");
        const std::string target = manifest_str(*t, "target");
        if (target == "disc_raw") o.target = ModPatchTarget::DiscRaw;
        else if (target == "disc_user") o.target = ModPatchTarget::DiscUser;
        else manifest_fail("overlay target must be disc_raw or disc_user");
        const int64_t offset = manifest_int(*t, "offset");
        if (offset < 0) manifest_fail("overlay offset is negative");
        o.location = uint64_t(offset);
        const bool file = manifest_has(*t, "file"), resource = manifest_has(*t, "resource");
        if (file == resource) manifest_fail("overlay requires exactly one file or resource");
        std::string file_name;
        if (resource) {
            if (out.format_version < 10) manifest_fail("resource overlays require format_version 10");
            o.resource_id = manifest_str(*t, "resource");
            const ModResource* r = find_resource(out, o.feature_id, o.resource_id);
            // Only a plain file resource with a declared size and hash qualifies. The size is what
            // the slice below is measured against, so a resource without one cannot be cut.
            if (!r || r->input_only || r->format != "file" || r->size == 0 || !valid_sha256(r->sha256))
                manifest_fail("overlay requires a verified same-feature file resource");
            const int64_t slice_at = manifest_int_lenient(*t, "resource_offset", 0);
            const int64_t size = manifest_int(*t, "size");
            // The start is compared before the subtraction so that it cannot wrap. For a 100-byte
            // resource, start 40 with size 60 passes and size 61 fails; start 100 leaves nothing,
            // and a size of at least 1 is required.
            if (slice_at < 0 || size < 1 || uint64_t(slice_at) > r->size || uint64_t(size) > r->size - uint64_t(slice_at))
                manifest_fail("overlay resource slice is out of bounds");
            o.resource_offset = uint64_t(slice_at);
            o.size = uint64_t(size);
        } else {
            file_name = manifest_str(*t, "file");
            // The name is checked before it is joined to the package root, because std::filesystem
            // drops the left side when the right side is an absolute path.
            if (!safe_archive_name(file_name)) manifest_fail("overlay file path is unsafe");
            o.file = out.root / std::filesystem::path(file_name);
        }
        o.sha256 = manifest_str(*t, "sha256");
        o.expected_sha256 = manifest_str(*t, "expected_sha256", "");
        if (!valid_sha256(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)))
            manifest_fail("overlay hashes must be lowercase SHA-256");
        // A file payload is read and hashed now, and its size is the number of bytes read, not a
        // manifest value. For a resource slice the hash is only recorded here, since none of its
        // bytes are read.
        if (file) {
            std::vector<uint8_t> payload;
            std::string why;
            if (!read_file(o.file, payload, &why)) manifest_fail(why);
            if (payload.empty()) manifest_fail("overlay payload is empty");
            if (fingerprint_text(std::string(payload.begin(), payload.end())) != o.sha256)
                manifest_fail("overlay payload checksum failed");
            o.size = payload.size();
        } else if (o.expected_sha256.empty()) {
            // expected_sha256 is optional for a file overlay but mandatory for a resource slice.
            manifest_fail("resource overlay requires expected_sha256");
        }
        o.order = manifest_int_lenient(*t, "order", counter);
        read_conditions(*t, out, o.feature_id, o.when, "overlay");
        if (manifest_has(*t, "when_feature")) {
            if (out.format_version < 4) manifest_fail("overlay when_feature requires format_version 4");
            const toml::value& wf = manifest_table(*t, "when_feature");
            check_keys(wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            o.when_feature.present = true;
            o.when_feature.package_id = manifest_str(wf, "package");
            o.when_feature.feature_id = manifest_str(wf, "feature");
            o.when_feature.enabled = manifest_bool(wf, "enabled");
            // Only the form of the two ids is checked. They may name another package, so nothing
            // is looked up in out.
            if (!valid_id(o.when_feature.package_id) || !valid_id(o.when_feature.feature_id))
                manifest_fail("overlay when_feature references an invalid id");
        }
        out.overlays.push_back(o);
        ++counter;
    }
    // Tested once after the loop, so packages without overlays may have targets with no exact disc
    // hash.
    if (!out.overlays.empty())
        for (const ModTarget& t : out.targets)
            if (!valid_sha256(t.disc_sha256))
                manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Records which plug-ins a feature uses and how each behaves in netplay. Features and options must
// be read first, and check_manifest_host_only later relies on the flags set here.
void read_manifest_plugins(const toml::value& doc, ModPackage& out, bool feature_style)
{
    if (!manifest_has(doc, "plugin")) return;
    if (!feature_style) manifest_fail("plugins require explicit [[feature]] ownership");
    if (out.format_version < 5) manifest_fail("plugins require format_version 5");
    int64_t counter = 0;
    for (const toml::value* t : manifest_tables(doc, "plugin")) {
        ModPlugin p;
        p.feature_id = manifest_str(*t, "feature");
        if (!find_feature(out, p.feature_id)) manifest_fail("plugin references unknown feature");
        p.id = manifest_str(*t, "id");
        if (!valid_id(p.id)) manifest_fail("invalid plugin id");
        p.order = manifest_int_lenient(*t, "order", counter);
        // The key may be absent or empty, which leaves all four flags below false. Any other
        // unlisted word fails.
        const std::string netplay = manifest_str_lenient(*t, "netplay", "");
        if (!netplay.empty() && netplay != "local_view" && netplay != "input" && netplay != "host_output" &&
            netplay != "host_only")
            manifest_fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
        if (netplay == "host_only" && out.format_version < 11)
            manifest_fail("plugin netplay = \"host_only\" requires format_version 11");
        // One word is spread over four flags, so at most one of them is true for a plug-in. A new
        // word needs a flag here and a place in the test above.
        p.netplay_local_view = netplay == "local_view";
        p.netplay_input = netplay == "input";
        p.netplay_host_output = netplay == "host_output";
        p.netplay_host_only = netplay == "host_only";
        read_conditions(*t, out, p.feature_id, p.when, "plugin");
        out.plugins.push_back(p);
        ++counter;
    }
}

// Handles packages without feature style only, the reverse of overlays and plug-ins. Conditions
// are therefore looked up under the "legacy" feature.
void read_manifest_derived_discs(const toml::value& doc, ModPackage& out, bool feature_style)
{
    if (!manifest_has(doc, "derived_disc")) return;
    if (feature_style)
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value* t : manifest_tables(doc, "derived_disc")) {
        ModDerivedDisc d;
        d.kind = manifest_str_lenient(*t, "kind", "vcdiff");
        const std::string patch = manifest_str(*t, "patch");
        d.patch_sha256 = manifest_str(*t, "patch_sha256");
        const int64_t size = manifest_int(*t, "output_size");
        d.output_sha256 = manifest_str(*t, "output_sha256");
        if (d.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
        if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        if (size < 1) manifest_fail("derived_disc output_size must be positive");
        d.output_size = uint64_t(size);
        read_conditions(*t, out, "legacy", d.when, "derived_disc");
        // As with patches, the single-condition fields receive only the first entry; d.when keeps
        // the full set.
        if (!d.when.empty()) {
            d.when_option = d.when.begin()->first;
            d.when_value = d.when.begin()->second;
        }
        d.patch = out.root / std::filesystem::path(patch);
        // The error_code overload does not throw on a filesystem error but returns false, so an
        // unreadable path and a missing file both end in the same manifest error.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(d.patch, ec)) manifest_fail("derived_disc patch asset is missing: " + patch);
        out.derived_discs.push_back(d);
    }
}

// Call this after plug-ins, patches, overlays, requirements and resources have been read. It
// judges a feature by what is already in out, so an entry added later would escape the rule.
void check_manifest_host_only(ModPackage& out)
{
    for (ModFeature& f : out.features) {
        bool host_only = false, other = false;
        // The conditional picks which of the two flags to set, so one pass shows whether the
        // feature has host-only plug-ins, others, or both.
        for (const ModPlugin& p : out.plugins)
            if (p.feature_id == f.id) (p.netplay_host_only ? host_only : other) = true;
        if (!host_only) continue;
        // Starts true when host-only and other plug-ins are mixed; each loop below can only add a
        // reason to refuse, never remove one.
        bool breaks = other;
        for (const ModPatch& p : out.patches) breaks = breaks || p.feature_id == f.id;
        for (const ModOverlay& o : out.overlays) breaks = breaks || o.feature_id == f.id;
        for (const ModFeatureRequirement& r : out.requirements) breaks = breaks || r.feature_id == f.id;
        // A plain file resource is the one kind allowed. Folders, media images and input-only
        // sources count as a breach.
        for (const ModResource& r : out.resources)
            breaks = breaks || (r.feature_id == f.id && (r.format != "file" || r.input_only));
        if (breaks)
            manifest_fail("feature " + f.id +
                          ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and "
                          "local files");
        // Reached only when nothing broke the rule, so the flag means that the feature has a
        // host-only plug-in and none of the contributions tested above.
        f.host_only = true;
    }
}

}  // namespace TarnwheelV4
