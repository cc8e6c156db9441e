// The plan: patch encodings against words mipsel-linux-gnu-as assembled
// and bytes Python's struct packed, the overlap merge, the canonical text
// through sha256sum and Python's hashlib, and the resolver on real trees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_launch_timing.h"
#include "mods/mod_activation.h"
#include "mods/mod_canonical.h"
#include "mods/mod_catalog.h"
#include "mods/mod_overlap.h"
#include "mods/mod_patch_encoding.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolvers.h"
#include "mods/mod_runtime.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;
using Bytes = std::vector<uint8_t>;

namespace {

// Text that does not parse fails the test without stopping it, and the caller goes on with
// whatever was parsed.
Bytes unhex(const std::string& text)
{
    Bytes out;
    EXPECT_TRUE(parse_hex_bytes(text, out)) << text;
    return out;
}

// The first `words` instruction words of a little assembly program (the
// section is padded to its alignment).
Bytes assemble(const psx_test::TempDir& dir, const std::string& source, size_t words)
{
    // noreorder keeps the assembler from moving or adding instructions around delays, and noat
    // keeps it from borrowing $1, so the words come out as written.
    const std::string s = dir / "a.s", o = dir / "a.o", b = dir / "a.bin";
    psx_test::write_text(s, ".set noreorder\n.set noat\n" + source + "\n");
    psx_test::RunResult r = psx_test::run({"mipsel-linux-gnu-as", "-EL", "-mips1", "-o", o, s});
    EXPECT_EQ(r.status, 0) << r.output;
    r = psx_test::run({"mipsel-linux-gnu-objcopy", "-O", "binary", "-j", ".text", o, b});
    EXPECT_EQ(r.status, 0) << r.output;
    Bytes text = psx_test::read_file(b);
    // Cuts the alignment padding so that the result compares byte for byte with a patch. The size
    // is checked first because resize would fill a short section with zeros.
    EXPECT_GE(text.size(), words * 4);
    text.resize(words * 4);
    return text;
}

// Runs a one-line program with args as sys.argv[1] onwards. Trailing line ends are stripped so
// that the result can be compared directly with a string.
std::string python(const std::string& program, const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv{"python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    const psx_test::RunResult r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// One feature "f" with integer option "v" over the whole u32 range.
ModPackage value_package(const std::string& value, int64_t min = 0, int64_t max = 0xFFFFFFFFll)
{
    ModPackage p;
    p.id = "pkg";
    p.version = "1.0.0";
    p.features.push_back({});
    p.features[0].id = "f";
    p.features[0].default_enabled = true;
    ModOption o;
    o.feature_id = "f";
    o.id = "v";
    o.type = ModOptionType::Integer;
    o.min_value = min;
    o.max_value = max;
    // The "default omitted" case in WholeAndSparseRules relies on this being "0".
    o.default_value = "0";
    p.options.push_back(o);
    (void)value;
    return p;
}

// The value goes in as plain text, unchecked, so that forms such as "05" or "x" reach the encoder.
ModSelection value_selection(const std::string& value)
{
    ModSelection s;
    s.features["f"].values["v"] = value;
    return s;
}

// A patch whose replacement is the guard with the option's encoded value laid over it at offset,
// after addend is added to the value. Target and address keep their defaults, since these tests
// look at the bytes.
ModPatch whole_patch(const Bytes& guard, ModValueEncoding encoding, uint64_t offset = 0, int64_t addend = 0)
{
    ModPatch patch;
    patch.feature_id = "f";
    patch.expected = guard;
    patch.replace_from_option = "v";
    patch.replace_encoding = encoding;
    patch.replace_offset = offset;
    patch.replace_addend = addend;
    return patch;
}

}  // namespace

TEST(ModPatchEncoding, LuiOriWholePatchMatchesTheAssembler)
{
    psx_test::TempDir dir;
    // Both immediates are zero, so the guard supplies just the opcodes and register numbers, which
    // the encoder has to keep.
    const Bytes guard = assemble(dir, "lui $8, 0\nori $8, $8, 0", 2);
    ASSERT_EQ(guard.size(), 8u);
    // Low halves of 0x8000 and above: ORI takes them unadjusted.
    for (uint32_t value : {0x12345678u, 0x1234abcdu, 0x00008000u, 0xffff8000u, 0xffffffffu, 0u}) {
        // The value is split at bit 16: 0x1234abcd gives lui 0x1234 and ori 0xabcd. ORI
        // zero-extends its immediate, so the upper half is not raised by one when the lower half
        // has its top bit set.
        char src[96];
        std::snprintf(src, sizeof src, "lui $8, 0x%x\nori $8, $8, 0x%x", value >> 16, value & 0xffff);
        const Bytes want = assemble(dir, src, 2);
        std::vector<ModResolution::Write> writes;
        std::vector<std::string> errors;
        mod_patch_to_write(value_package(""), value_selection(std::to_string(value)),
                           whole_patch(guard, ModValueEncoding::MipsLuiOriU32), writes, errors);
        EXPECT_TRUE(errors.empty()) << value;
        if (value == 0) {
            EXPECT_TRUE(writes.empty()) << "a value equal to the guard changes nothing";
            continue;
        }
        ASSERT_EQ(writes.size(), 1u) << value;
        EXPECT_EQ(writes[0].replacement, want) << std::hex << value;
        EXPECT_EQ(writes[0].expected, guard);
    }
}

TEST(ModPatchEncoding, LuiOriSparseFieldKeepsOnlyChangedHalves)
{
    psx_test::TempDir dir;
    // A guard whose LUI already loads 0x1234: only the ORI half changes.
    const Bytes guard = assemble(dir, "nop\nlui $9, 0x1234\nori $9, $9, 0\nnop", 4);
    const Bytes want = assemble(dir, "nop\nlui $9, 0x1234\nori $9, $9, 0x9abc\nnop", 4);
    ModPatch patch;
    patch.feature_id = "f";
    patch.expected = guard;
    ModPatchField field;
    // Field offsets count from the start of the patch. 4 skips the first nop and lands on the LUI,
    // and the encoding covers the eight bytes from there.
    field.offset = 4;
    field.replace_from_option = "v";
    field.replace_encoding = ModValueEncoding::MipsLuiOriU32;
    patch.fields.push_back(field);
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    mod_patch_to_write(value_package(""), value_selection(std::to_string(0x12349abc)), patch, writes, errors);
    ASSERT_TRUE(errors.empty());
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].fields.size(), 1u);
    // The ORI word starts at byte 8, and a little-endian instruction holds its immediate in its
    // first two bytes. Just bc 9a at 8 and 9 is written; the LUI half, 34 12 at byte 4, already
    // matches the guard and is dropped.
    EXPECT_EQ(writes[0].fields[0].offset, 8u);
    EXPECT_EQ(writes[0].fields[0].replacement, Bytes(want.begin() + 8, want.begin() + 10));
}

TEST(ModPatchEncoding, UnsignedEncodingsMatchPythonStruct)
{
    // format is a Python struct code; the "<" makes it little-endian with no padding.
    struct Case {
        ModValueEncoding encoding;
        const char* format;
        int64_t value;
    };
    const Case cases[] = {
        {ModValueEncoding::U8, "<B", 0},          {ModValueEncoding::U8, "<B", 255},
        {ModValueEncoding::U16LE, "<H", 0x1234},  {ModValueEncoding::U16LE, "<H", 65535},
        {ModValueEncoding::U32LE, "<I", 0x80000001ll}, {ModValueEncoding::U32LE, "<I", 0xffffffffll},
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(encode_unsigned_value(c.encoding, c.value, out));
        // Python packs the same number on its own, so 0x80000001 must give 01000080 from both
        // sides.
        EXPECT_EQ(hex_bytes(out), python("import struct,sys; print(struct.pack(sys.argv[1], int(sys.argv[2])).hex())",
                                         {c.format, std::to_string(c.value)}))
            << c.format << " " << c.value;
    }
    Bytes out;
    // One past the top of each width and a negative value are refused, not truncated. The last row
    // has a value that would fit; it is refused because this function does not encode the LUI/ORI
    // pair.
    for (auto [encoding, value] : std::vector<std::pair<ModValueEncoding, int64_t>>{
             {ModValueEncoding::U8, 256}, {ModValueEncoding::U16LE, 65536}, {ModValueEncoding::U16LE, -1},
             {ModValueEncoding::U32LE, 0x100000000ll}, {ModValueEncoding::MipsLuiOriU32, 5}})
        EXPECT_FALSE(encode_unsigned_value(encoding, value, out)) << int(encoding) << " " << value;
}

TEST(ModPatchEncoding, WholeAndSparseRules)
{
    struct Case {
        const char* name;
        ModPatch patch;
        std::string value;
        std::string want;  // canonical replacement, "" for no write, "!" for an error
    };
    // With this flag a value equal to the option's default yields no write, so "0" gives none and
    // "1" gives 0100.
    ModPatch omit = whole_patch(unhex("0000"), ModValueEncoding::U16LE);
    omit.replace_omit_when_default = true;
    ModPatch sparse;
    sparse.feature_id = "f";
    sparse.expected = unhex("000000000000000000");
    // The fields are listed with offset 8 before offset 0 to show that the write comes out sorted.
    // The guard is nine bytes long so that offset 8 lies inside it.
    sparse.fields.push_back({8, unhex("bb"), "", ModValueEncoding::U8, 0});
    sparse.fields.push_back({0, {}, "v", ModValueEncoding::U8, 0});
    // A literal replacement is kept even when it equals the guard, while one built from an option
    // is dropped in that case, as the row with value 7 shows.
    ModPatch literal_same;
    literal_same.feature_id = "f";
    literal_same.expected = unhex("aabb");
    literal_same.replacement = unhex("aabb");
    // 4660 is 0x1234, stored as 34 12 from byte 2. 250 + 5 = 255 fits a byte as ff, while 250 + 6
    // = 256 is an error. 1 + INT64_MAX does not fit a signed 64-bit sum and must be an error, not
    // a wrapped value. "05" is refused because the canonical decimal form has no leading zero.
    const Case cases[] = {
        {"offset 2", whole_patch(unhex("00000000"), ModValueEncoding::U16LE, 2), "4660", "00003412"},
        {"addend", whole_patch(unhex("00"), ModValueEncoding::U8, 0, 5), "250", "ff"},
        {"addend past range", whole_patch(unhex("00"), ModValueEncoding::U8, 0, 6), "250", "!"},
        {"addend overflow", whole_patch(unhex("0000000000000000"), ModValueEncoding::U8, 0, INT64_MAX),
         "1", "!"},
        {"not canonical", whole_patch(unhex("00"), ModValueEncoding::U8), "05", "!"},
        {"negative lui", whole_patch(unhex("0000083c00000835"), ModValueEncoding::MipsLuiOriU32), "-1", "!"},
        {"default omitted", omit, "0", ""},
        {"non-default kept", omit, "1", "0100"},
        {"equal to guard", whole_patch(unhex("07"), ModValueEncoding::U8), "7", ""},
        {"literal equal to guard", literal_same, "0", "aabb"},
        {"sparse sorted", sparse, "170", "0=aa,8=bb,"},
        {"sparse bad value", sparse, "x", "!"},
    };
    for (const Case& c : cases) {
        std::vector<ModResolution::Write> writes;
        std::vector<std::string> errors;
        mod_patch_to_write(value_package(""), value_selection(c.value), c.patch, writes, errors);
        // A failed encoding drops the patch as a whole: in the sparse case the literal bb at
        // offset 8 is not written either.
        if (c.want == "!") {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_TRUE(writes.empty()) << c.name;
            // The wording of the error depends on whether the patch has fields or one whole
            // replacement.
            const bool sparse_case = !c.patch.fields.empty();
            EXPECT_EQ(errors[0], std::string("pkg/f: could not encode ") +
                                     (sparse_case ? "sparse field option v" : "replace_from option v"))
                << c.name;
            continue;
        }
        EXPECT_TRUE(errors.empty()) << c.name;
        if (c.want.empty()) {
            EXPECT_TRUE(writes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(writes.size(), 1u) << c.name;
        std::string got;
        // A whole write is shown as plain hex and a sparse one as offset=hex pairs in the order
        // the write holds them, so a missing sort would change the text: 170 is aa, giving
        // 0=aa,8=bb,.
        if (writes[0].fields.empty())
            got = hex_bytes(writes[0].replacement);
        else
            for (const auto& f : writes[0].fields)
                got += std::to_string(f.offset) + "=" + hex_bytes(f.replacement) + ",";
        EXPECT_EQ(got, c.want) << c.name;
    }
}

namespace {

// guard and bytes are hex and normally of equal length; the "invalid write" case passes two guard
// bytes and one replacement byte on purpose. The feature is "f" throughout, which is why the
// expected errors read a/f and b/f.
ModResolution::Write write_of(const char* pkg, ModPatchTarget target, uint64_t at, const std::string& guard,
                              const std::string& bytes)
{
    ModResolution::Write w;
    w.target = target;
    w.location = at;
    w.expected = unhex(guard);
    w.replacement = unhex(bytes);
    w.package_id = pkg;
    w.feature_id = "f";
    return w;
}

// A write whose guard covers the whole range while its fields name the bytes that change. Field
// offsets count from at, and the whole replacement stays empty.
ModResolution::Write sparse_of(const char* pkg, uint64_t at, const std::string& guard,
                               std::vector<ModResolution::Write::Field> fields)
{
    ModResolution::Write w = write_of(pkg, ModPatchTarget::MainExe, at, guard, "");
    w.fields = std::move(fields);
    return w;
}

// Unlike a write, an overlay carries no guard, so the merge can compare it with others by its
// payload bytes alone.
ModResolution::Overlay overlay_of(const char* pkg, ModPatchTarget target, uint64_t at, const std::string& bytes)
{
    ModResolution::Overlay o;
    o.target = target;
    o.location = at;
    o.payload = unhex(bytes);
    o.package_id = pkg;
    o.feature_id = "f";
    return o;
}

}  // namespace

TEST(ModOverlap, MergeCases)
{
    using T = ModPatchTarget;
    // Each row gives the contributions in order, a before b, and what must be left of them after
    // the merge.
    struct Case {
        const char* name;
        // Two writes may overlap if both their guards and their new bytes agree on the shared
        // range. With a at 0x10 writing 0a0b0c0d and b at 0x12 writing 0c0d, bytes 0x12 and 0x13
        // agree and both writes stay. With 0c0e instead, byte 0x13 is 0d against 0e and b is
        // dropped. Sparse writes clash on the bytes their fields change, not on the range of their
        // guards.
        std::vector<ModResolution::Write> writes;
        // The same byte rule holds between an overlay and a write and between two overlays. An
        // overlay of 16 bytes from 0xf0 has its last two, 11 22, at 0xfe and 0xff, just what the
        // write puts there. The same offset in disc_raw and disc_user is not an overlap, since
        // each target is its own space.
        std::vector<ModResolution::Overlay> overlays;
        // An exact repeat is folded into one without an error. Contributions that merely agree on
        // shared bytes are both kept, so "equal shared bytes" keeps 2 and "same write twice" keeps
        // 1.
        size_t kept_writes, kept_overlays;
        // Ranges in the message have an exclusive end: 0x13-0x14 is the one byte at 0x13. The
        // later contribution is named first.
        std::string error;  // the one expected error, "" for none
    };
    const Case cases[] = {
        {"same write twice", {write_of("a", T::MainExe, 0x1c, "0102", "0304"), write_of("b", T::MainExe, 0x1c, "0102", "0304")},
         {}, 1, 0, ""},
        {"equal shared bytes", {write_of("a", T::MainExe, 0x10, "01020304", "0a0b0c0d"), write_of("b", T::MainExe, 0x12, "0304", "0c0d")},
         {}, 2, 0, ""},
        {"one differing byte", {write_of("a", T::MainExe, 0x10, "01020304", "0a0b0c0d"), write_of("b", T::MainExe, 0x12, "0304", "0c0e")},
         {}, 1, 0, "b/f collides at main_exe:0x13-0x14 with a/f"},
        {"guards differ", {write_of("a", T::MainExe, 0x10, "0102", "0a02"), write_of("b", T::MainExe, 0x11, "0903", "0904")},
         {}, 1, 0, "b/f has an incompatible guard at main_exe:0x11-0x12 with a/f"},
        {"sparse disjoint", {sparse_of("a", 0, "00000000", {{0, unhex("aa")}}), sparse_of("b", 0, "00000000", {{2, unhex("bb")}})},
         {}, 2, 0, ""},
        {"sparse shared byte", {sparse_of("a", 0, "00000000", {{1, unhex("aa")}}), sparse_of("b", 0, "00000000", {{1, unhex("bb")}})},
         {}, 1, 0, "b/f collides at main_exe:0x1-0x2 with a/f"},
        {"raw and user apart", {write_of("a", T::DiscRaw, 0, "00", "01"), write_of("b", T::DiscUser, 0, "00", "02")},
         {}, 2, 0, ""},
        {"invalid write", {write_of("a", T::MainExe, 0, "0000", "01")}, {}, 0, 0, "a/f: resolver emitted invalid write"},
        {"overlay agrees", {write_of("a", T::DiscUser, 0xfe, "0000", "1122")}, {overlay_of("b", T::DiscUser, 0xf0, "00000000000000000000000000001122")},
         1, 1, ""},
        {"overlay differs", {write_of("a", T::DiscUser, 0xfe, "0000", "1122")}, {overlay_of("b", T::DiscUser, 0xff, "33")},
         1, 0, "b/f collides at disc_user:0xff-0x100 with a/f"},
        {"overlays agree", {}, {overlay_of("a", T::DiscRaw, 0, "0102"), overlay_of("b", T::DiscRaw, 1, "0203")}, 0, 2, ""},
        {"overlay duplicate", {}, {overlay_of("a", T::DiscRaw, 0, "0102"), overlay_of("b", T::DiscRaw, 0, "0102")}, 0, 1, ""},
        {"overlays differ", {}, {overlay_of("a", T::DiscRaw, 0, "0102"), overlay_of("b", T::DiscRaw, 1, "0903")}, 0, 1,
         "b/f collides at disc_raw:0x1-0x2 with a/f"},
    };
    for (const Case& c : cases) {
        ModResolution plan;
        plan.writes = c.writes;
        plan.overlays = c.overlays;
        // Works in place: refused and repeated entries leave the plan's lists, and the reasons are
        // added to errors and diagnostics.
        merge_plan_contributions(plan);
        EXPECT_EQ(plan.writes.size(), c.kept_writes) << c.name;
        EXPECT_EQ(plan.overlays.size(), c.kept_overlays) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(plan.errors.empty()) << c.name << ": " << (plan.errors.empty() ? "" : plan.errors[0]);
            EXPECT_TRUE(plan.diagnostics.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(plan.errors.size(), 1u) << c.name;
        EXPECT_EQ(plan.errors[0], c.error) << c.name;
        // An invalid write is the fault of one contribution, so there is no second package to
        // check in a diagnostic.
        if (c.error.find("invalid write") == std::string::npos) {
            ASSERT_EQ(plan.diagnostics.size(), 1u) << c.name;
            EXPECT_EQ(plan.diagnostics[0].package_id, "b");
            EXPECT_EQ(plan.diagnostics[0].other_package_id, "a");
            EXPECT_EQ(plan.diagnostics[0].message, c.error);
        }
    }
}

TEST(ModOverlap, PluginsCollideByIdAcrossOwners)
{
    ModResolution plan;
    // The second entry repeats the first exactly and is folded away silently. The third has the
    // same id but another owner, which is a collision even though nothing else tells the two
    // plug-ins apart.
    plan.plugins = {{"x.p", "a", "f"}, {"x.p", "a", "f"}, {"x.p", "b", "g"}};
    merge_plan_contributions(plan);
    ASSERT_EQ(plan.plugins.size(), 1u);
    ASSERT_EQ(plan.errors.size(), 1u);
    EXPECT_EQ(plan.errors[0], "b/g collides at plugin:x.p with a/f");
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:x.p");
}

TEST(ModCanonical, WorkedExampleThroughSha256sum)
{
    // Any 64 characters will do here, as the disc digest is copied into the first line of the
    // text.
    const std::string disc(64, 'd');
    ModPackage p;
    p.id = "demo.hud";
    p.version = "1.2.0";
    p.features.push_back({});
    p.features[0].id = "hud";
    ModOption scale;
    scale.feature_id = "hud";
    scale.id = "scale";
    scale.default_value = "1";
    p.options.push_back(scale);
    std::map<std::string, ModSelection> selections;
    selections["demo.hud"].features["hud"] = {true, true, {{"scale", "2"}}, {}};
    std::vector<ModResolution::Write> writes{
        write_of("demo.hud", ModPatchTarget::MainExe, 0x1c, "2400023c", "0100023c")};
    // write_of names the feature "f", and the canonical line ends with the owning package and
    // feature, so it has to be changed to match.
    writes[0].feature_id = "hud";
    // This entry leaves no line of its own in the text expected below.
    std::vector<ModResolution::Plugin> plugins{{"demo.host", "demo.hud", "hud", false, false, false, true}};
    const std::string text = canonical_resolution({&p}, selections, writes, {}, {}, plugins, {}, disc);
    // Locations print as lowercase hex without 0x, so 0x1c reads 1c, followed by guard >
    // replacement and the owner. Every byte counts, the final newline included, because the
    // fingerprint is taken over this text.
    EXPECT_EQ(text, "source_disc=" + disc +
                        "\ndemo.hud@1.2.0\nfeature:hud=enabled\nfeature:hud:scale=2\n"
                        "main_exe@1c:2400023c>0100023c:demo.hud:hud\n");
    psx_test::TempDir dir;
    psx_test::write_text(dir / "plan.txt", text);
    // sha256sum prints the digest and then the file name, so the first 64 characters are the
    // digest.
    const std::string sum = psx_test::run_shell_output("sha256sum '" + (dir / "plan.txt") + "'");
    EXPECT_EQ(fingerprint_text(text), sum.substr(0, 64));

    // A value equal to the default prints like no selection; another value does not.
    selections["demo.hud"].features["hud"].values["scale"] = "1";
    const std::string at_default = canonical_resolution({&p}, selections, {}, {}, {}, {}, {}, disc);
    selections.erase("demo.hud");
    // With the selection erased, the feature's state comes from its own default. It has to be on
    // here, or the two texts would differ in the feature line and not test the option value.
    p.features[0].default_enabled = true;
    EXPECT_EQ(canonical_resolution({&p}, selections, {}, {}, {}, {}, {}, disc), at_default);
}

namespace {

// Top-level keys of body (those before its first table) go to the header.
std::string manifest(const std::string& id, const std::string& body)
{
    // In TOML a key after a table header belongs to that table, so keys such as conflicts or
    // resolver must be placed ahead of [[target]]. A body that begins with a newline and
    // [[feature]] gives tables = 0 and an empty first part. The body must contain at least one
    // table: with none, find returns npos and the second substr throws.
    const size_t tables = body.find("\n[[");
    return "format_version = 15\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" +
           body.substr(0, tables) + "\n[[target]]\ngame_id = \"*\"\n" + body.substr(tables);
}

// Lays a package out as the manager's scan finds it, under installed, id and version. The folder's
// 1.0.0 matches the version that manifest writes.
void put(const fs::path& root, const std::string& id, const std::string& text)
{
    fs::create_directories(root / "installed" / id / "1.0.0");
    psx_test::write_text(root / "installed" / id / "1.0.0" / "manifest.toml", text);
}

// The first patch takes its bytes from the option and its guard equals the option's default, 1 as
// 01000000, so at the default it writes nothing. The second is a literal change that does not
// depend on the option. A plan therefore has one write at scale 1 and two at scale 3.
const std::string kHud =
    "\n[[feature]]\nid = \"hud\"\nname = \"Hud\"\ndefault_enabled = true\n"
    "\n[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 1\n"
    "\n[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"01000000\"\n"
    "replace_from = { option = \"scale\", encoding = \"u32le\" }\n"
    "\n[[patch]]\nfeature = \"hud\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"aa\"\nreplace = \"bb\"\n";

}  // namespace

TEST(ModResolve, FixturePlanFingerprintMatchesPythonHashlib)
{
    psx_test::TempDir dir;
    const fs::path root = dir.path() / "mods";
    put(root, "demo.hud", manifest("demo.hud", kHud));
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    const std::string disc(64, 'a');
    // The hash is computed outside the program, over text written out by hand below, so an error
    // in either the text or the digest code shows.
    const char* hash = "import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())";

    // The manifest's target is "*", so the game id given here can be any.
    ModResolution plan = manager.resolve("SLUS-00000", "", disc, false, {});
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    const std::string text_default = "source_disc=" + disc +
                                     "\ndemo.hud@1.0.0\nfeature:hud=enabled\nfeature:hud:scale=1\n"
                                     "disc_user@0:aa>bb:demo.hud:hud\n";
    // The chosen scale is listed in the text even though it led to no write.
    EXPECT_EQ(plan.fingerprint, python(hash, {text_default}));
    EXPECT_EQ(plan.writes.size(), 1u) << "scale 1 equals the guard";

    // The choice is kept in the manager, and the next resolve sees it without another scan.
    ASSERT_TRUE(manager.set_feature_option("demo.hud", "hud", "scale", "3", &error)) << error;
    plan = manager.resolve("SLUS-00000", "", disc, false, {});
    ASSERT_TRUE(plan.ok);
    // Scale 3 is stored as a little-endian word, 03000000. In this plan the main_exe line comes
    // before the disc_user line, and swapping them would change the fingerprint.
    const std::string text_three = "source_disc=" + disc +
                                   "\ndemo.hud@1.0.0\nfeature:hud=enabled\nfeature:hud:scale=3\n"
                                   "main_exe@80010000:01000000>03000000:demo.hud:hud\n"
                                   "disc_user@0:aa>bb:demo.hud:hud\n";
    EXPECT_EQ(plan.fingerprint, python(hash, {text_three}));
}

TEST(ModResolve, PackageRulesFailThePlanAsAWhole)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> packages;
        std::string error;
    };
    // The feature is on by default, so each package takes part in the plan with no selection made.
    const std::string on = "\n[[feature]]\nid = \"main\"\nname = \"M\"\ndefault_enabled = true\n";
    // In the cycle each package needs the other, and the error names a.pkg. For the missing
    // dependency c.pkg is not installed at all. The conflict is declared by a.pkg alone, which is
    // enough to refuse the pair. The plug-in id is one that no code registers.
    const Case cases[] = {
        {"cycle",
         {{"a.pkg", on + "\n[[dependency]]\nid = \"b.pkg\"\n"}, {"b.pkg", on + "\n[[dependency]]\nid = \"a.pkg\"\n"}},
         "dependency cycle includes a.pkg"},
        {"missing dependency", {{"a.pkg", on + "\n[[dependency]]\nid = \"c.pkg\"\n"}},
         "a.pkg requires enabled package c.pkg"},
        {"conflict", {{"a.pkg", "conflicts = [\"b.pkg\"]\n" + on}, {"b.pkg", on}}, "a.pkg conflicts with b.pkg"},
        {"plugin unavailable", {{"a.pkg", on + "\n[[plugin]]\nfeature = \"main\"\nid = \"no.such.plugin\"\n"}},
         "a.pkg/main: trusted plugin is unavailable: no.such.plugin"},
    };
    for (const Case& c : cases) {
        // Every case gets its own folder, so packages of one row cannot turn up in the next.
        psx_test::TempDir dir;
        const fs::path root = dir.path() / "mods";
        for (const auto& [id, body] : c.packages)
            put(root, id, manifest(id, body));
        ModPackageManager manager(root);
        std::string error;
        ASSERT_TRUE(manager.scan(&error)) << c.name << ": " << error;
        // A manifest that did not parse would also make the plan fail, so this makes sure that the
        // error below comes from the resolver.
        ASSERT_TRUE(manager.scan_errors().empty()) << c.name << ": " << manager.scan_errors()[0];
        const ModResolution plan = manager.resolve("SLUS-00000", "", std::string(64, 'a'), false, {});
        EXPECT_FALSE(plan.ok) << c.name;
        ASSERT_FALSE(plan.errors.empty()) << c.name;
        // Just the first error is compared; others may follow it.
        EXPECT_EQ(plan.errors[0], c.error) << c.name;
        // A failed plan keeps none of its parts, so a caller cannot apply half of it by mistake.
        // The fingerprint is empty too and cannot be taken for that of a real plan.
        EXPECT_TRUE(plan.ordered.empty() && plan.writes.empty() && plan.plugins.empty()) << c.name;
        EXPECT_TRUE(plan.fingerprint.empty()) << c.name;
    }
}

TEST(ModResolve, DependenciesComeFirstAndEmptyCatalogIsOk)
{
    psx_test::TempDir dir;
    const fs::path root = dir.path() / "mods";
    // The mods folder does not exist yet at this point, and the scan still succeeds with nothing
    // found.
    ModPackageManager empty(root);
    std::string error;
    ASSERT_TRUE(empty.scan(&error)) << error;
    const std::string disc(64, 'c');
    ModResolution plan = empty.resolve("G", "", disc, false, {});
    ASSERT_TRUE(plan.ok);
    // With no packages the canonical text is the source_disc line alone, so the fingerprint still
    // depends on the disc.
    EXPECT_EQ(plan.fingerprint, fingerprint_text("source_disc=" + disc + "\n"));

    const std::string on = "\n[[feature]]\nid = \"main\"\nname = \"M\"\ndefault_enabled = true\n";
    // a.pkg comes first both by name and by creation, so b.pkg can come ahead of it only because
    // of the dependency.
    put(root, "a.pkg", manifest("a.pkg", on + "\n[[dependency]]\nid = \"b.pkg\"\n"));
    put(root, "b.pkg", manifest("b.pkg", on));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan(&error)) << error;
    plan = manager.resolve("G", "", disc, false, {});
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    ASSERT_EQ(plan.ordered.size(), 2u);
    EXPECT_EQ(plan.ordered[0]->id, "b.pkg");
    EXPECT_EQ(plan.ordered[1]->id, "a.pkg");
}

TEST(ModResolve, DiscFileTargetReportsTheFirstMismatch)
{
    // Built by hand without a manifest, since target_matches needs just the package's targets.
    ModPackage p;
    p.id = "a.pkg";
    ModTarget t;
    t.game_id = "*";
    t.disc_files["SYSTEM.CNF;1"] = std::string(64, 'e');
    p.targets.push_back(t);
    std::string reason;
    // No disc files are supplied, so the required SYSTEM.CNF;1 has no digest to compare and is
    // reported as missing or unreadable. The game id matches through "*", which leaves the file as
    // the first mismatch.
    EXPECT_FALSE(target_matches(p, "G", "", "", {}, &reason));
    EXPECT_EQ(reason, "SYSTEM.CNF;1 differs; expected SHA-256 " + std::string(64, 'e') +
                          "; found missing or unreadable file");
    // One matching target is enough: the first still fails, and this one asks for nothing beyond
    // "*". The reason pointer may be null when the caller does not need the text.
    p.targets.push_back({"*", "", "", {}});
    EXPECT_TRUE(target_matches(p, "G", "", "", {}, nullptr));
}

namespace {
// The callbacks take no arguments, so counters at file level are how a test learns which of them
// ran.
int g_first_calls, g_second_calls;
void first_cb() { ++g_first_calls; }
void second_cb() { ++g_second_calls; }
}  // namespace

TEST(ModPluginRegistry, NamedRegistrationKeepsTheFirstAndChecksTheId)
{
    EXPECT_EQ(psx_mod_register_activation_plugin("reg.first", first_cb), 1);
    // A second activation callback under the same id is refused, and the first stays in place.
    EXPECT_EQ(psx_mod_register_activation_plugin("reg.first", second_cb), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("reg.first", second_cb), 1) << "another kind is still free";
    const char* ids[] = {"reg.first"};
    g_first_calls = g_second_calls = 0;
    // Runs the activation callback alone. second_cb is registered under the same id for vblank, so
    // a count of 0 for it shows both that the refused registration had no effect and that
    // activation does not run vblank callbacks.
    mod_runtime_activate_plugins(ids, 1);
    EXPECT_EQ(g_first_calls, 1);
    EXPECT_EQ(g_second_calls, 0);
    mod_runtime_end_plugins();

    // 96 characters is the longest id accepted and 97 the shortest refused for length.
    const std::string id96(96, 'a'), id97(97, 'a');
    // Besides the length, an id may not be empty, may not begin or end with a dot, and may not
    // hold uppercase letters, spaces or slashes. Dots, dashes and underscores inside it are fine,
    // as a-b_c.d shows below.
    for (const std::string& bad : {id97, std::string(".a"), std::string("a."), std::string("A"),
                                   std::string("a b"), std::string("a/b"), std::string("")})
        EXPECT_EQ(psx_mod_register_session_reset_plugin(bad.c_str(), first_cb), 0) << bad;
    EXPECT_EQ(psx_mod_register_session_reset_plugin(nullptr, first_cb), 0);
    EXPECT_EQ(psx_mod_register_session_reset_plugin("reg.null", nullptr), 0);
    EXPECT_FALSE(mod_plugin_registered("reg.null")) << "a refused registration creates nothing";
    EXPECT_EQ(psx_mod_register_session_reset_plugin(id96.c_str(), first_cb), 1);
    EXPECT_EQ(psx_mod_register_savestate_plugin("a-b_c.d", first_cb), 1);
    EXPECT_TRUE(mod_plugin_registered(id96.c_str()));
    const std::vector<std::string> listed = mod_registered_plugin_ids();
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "reg.first"), listed.end());
}

TEST(ModResolve, BuiltinResolverWritesAndRegisteredPluginsJoinThePlan)
{
    // Has to be registered before resolve: a manifest that names an unknown plug-in fails the
    // plan, as PackageRulesFailThePlanAsAWhole shows.
    ASSERT_EQ(psx_mod_register_activation_plugin("builtin.test.plugin", first_cb), 1);
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.writer", [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& context,
                          std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
            // Returning false would report a failure, so the test also proves that the package
            // being resolved is in the active set handed to its resolver.
            if (!context.active_packages || !context.active_packages->count(p.id))
                return false;
            ModResolution::Write w;
            w.location = 0x80020000;
            w.expected = {1};
            w.replacement = {2};
            // A resolver labels its own writes; merging and error messages go by these two ids.
            w.package_id = p.id;
            w.feature_id = "main";
            writes.push_back(w);
            return true;
        }));
    // A name can be taken once. The generic lambda fits whatever signature the resolver type has,
    // and it is never stored.
    EXPECT_FALSE(mod_register_builtin_resolver("test.writer", [](auto&&...) { return true; }));
    psx_test::TempDir dir;
    const fs::path root = dir.path() / "mods";
    const std::string on = "\n[[feature]]\nid = \"main\"\nname = \"M\"\ndefault_enabled = true\n";
    put(root, "a.pkg", manifest("a.pkg", "resolver = \"builtin:test.writer\"\n" + on +
                                             "\n[[plugin]]\nfeature = \"main\"\nid = \"builtin.test.plugin\"\n"));
    // The manifest names a resolver with the builtin: prefix, while registration uses the bare
    // name. This one is not registered, which fails the plan although a.pkg is in order.
    put(root, "b.pkg", manifest("b.pkg", "resolver = \"builtin:test.missing\"\n" + on));
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_TRUE(manager.scan_errors().empty()) << manager.scan_errors()[0];
    ModResolution plan = manager.resolve("G", "", std::string(64, 'a'), false, {});
    ASSERT_EQ(plan.errors.size(), 1u);
    EXPECT_EQ(plan.errors[0], "b.pkg: built-in resolver is unavailable: test.missing");

    // The new disabled set is followed by a scan before the plan is resolved again. With b.pkg
    // out, the write and the plug-in of a.pkg make up the plan.
    manager.set_disabled_packages({"b.pkg"});
    ASSERT_TRUE(manager.scan(&error)) << error;
    plan = manager.resolve("G", "", std::string(64, 'a'), false, {});
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].location, 0x80020000u);
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].id, "builtin.test.plugin");
    // The registry outlives the test, so the resolver is taken out again for the tests that
    // follow.
    mod_clear_builtin_resolvers_for_tests();
}

TEST(ModPrepare, PreparedOutputsBecomeVerifiedResources)
{
    psx_test::TempDir dir;
    const fs::path root = dir.path() / "mods";
    const std::string content = "prepared bytes";
    const std::string sha = fingerprint_text(content);
    // prepare is a top-level key, so it stands before the first table for manifest to move it into
    // the header. The size and digest declared here are what the prepared file is checked against.
    const std::string body = "prepare = \"test.prep\"\n"
                             "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                             "\n[[resource]]\nfeature = \"main\"\nid = \"out\"\nlabel = \"Out\"\nrequired = true\nsize = " +
                             std::to_string(content.size()) + "\nsha256 = \"" + sha + "\"\n";
    put(root, "p.pkg", manifest("p.pkg", body));
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_TRUE(manager.scan_errors().empty()) << manager.scan_errors()[0];

    // The scan accepted a package whose preparer is not known; the lack is reported when
    // preparation is asked for.
    EXPECT_FALSE(manager.prepare_resources("G", "", dir.path(), &error, false, {}));
    EXPECT_EQ(error, "p.pkg: media preparer is not installed");

    // Static so that the lambda can read it without a capture and the test can change the output's
    // name after registration. content is captured by copy, which leaves no reference to a local
    // of this test in the registry.
    static std::string s_output_name = "out";
    ASSERT_TRUE(mod_register_media_preparer(
        "test.prep",
        [content](const ModPrepareContext& c, std::map<std::string, fs::path>& outputs, std::string&) {
            const fs::path out = c.cache_root / "out.bin";
            psx_test::write_text(out, content);
            // Keyed by resource id, which has to be one the manifest declares: "out" is and
            // "other" is not.
            outputs[s_output_name] = out;
            return true;
        },
        {}));
    // Resolving does not run the preparer. Until prepare_resources has succeeded, the required
    // resource counts as not selected.
    ModResolution plan = manager.resolve("G", "", std::string(64, 'a'), false, {});
    ASSERT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors[0], "p.pkg/main: required resource not selected: out");

    // The true asks for an answer from the cache. The registration passed an empty probe, so there
    // is no detail to report and the message ends after the package prefix.
    EXPECT_FALSE(manager.prepare_resources("G", "", dir.path(), &error, true, {}));
    EXPECT_EQ(error, "p.pkg: ") << "no probe to answer from the cache";
    // The file itself has the right bytes, so the refusal is about the undeclared name. It is set
    // back to "out" below, or the later runs would fail in the same way.
    s_output_name = "other";
    EXPECT_FALSE(manager.prepare_resources("G", "", dir.path(), &error, false, {}));
    EXPECT_EQ(error, "preparer returned an undeclared or unverified output");
    s_output_name = "out";
    std::vector<std::string> steps;
    // Called before each step, and returning false cancels. Canceling at the second step means
    // that the preparer has already written its file but the result has not been accepted.
    auto cancel_at_verify = [&](float fraction, const std::string& text) {
        EXPECT_EQ(fraction, -1.0f);
        steps.push_back(text);
        return text != "Verifying prepared content";
    };
    EXPECT_FALSE(manager.prepare_resources("G", "", dir.path(), &error, false, cancel_at_verify));
    EXPECT_EQ(error, "Preparation canceled.");
    // The list also shows that no step is announced after the canceled one.
    EXPECT_EQ(steps, (std::vector<std::string>{"Preparing Main", "Verifying prepared content"}));
    EXPECT_TRUE(manager.feature_resource_path("p.pkg", "main", "out").empty()) << "a cancel keeps nothing";

    // An empty progress function is allowed. This is the first run that goes through, and from
    // here on the manager knows the resource's path.
    ASSERT_TRUE(manager.prepare_resources("G", "", dir.path(), &error, false, {})) << error;
    plan = manager.resolve("G", "", std::string(64, 'a'), false, {});
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.resources.size(), 1u);
    ASSERT_TRUE(plan.resources[0].bytes);
    // The plan holds the bytes themselves, not just the path.
    EXPECT_EQ(std::string(plan.resources[0].bytes->begin(), plan.resources[0].bytes->end()), content);
    // The same manager has the resource prepared, yet with true as the fourth argument the plan is
    // still ok and lists none.
    plan = manager.resolve("G", "", std::string(64, 'a'), true, {});
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.resources.empty()) << "deferred preparation leaves the resources out";
}

TEST(ModResolve, OverlaysAreCheckedAgainstTheirInstalledDigest)
{
    psx_test::TempDir dir;
    const fs::path root = dir.path() / "mods";
    const std::string payload = "overlay payload";
    // The offset is decimal in the manifest and hex in the canonical text: 4096 reads 1000 in the
    // fingerprint below.
    const std::string body = "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                             "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\n"
                             "file = \"data/o.bin\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n";
    const std::string disc(64, 'a');
    std::string text = manifest("o.pkg", body);
    const std::string target = "game_id = \"*\"\n";
    // Adds the disc digest to the [[target]] table that manifest wrote, since that helper has no
    // argument for it. The same digest is passed to resolve, so the target matches.
    text.replace(text.find(target), target.size(), target + "disc_sha256 = \"" + disc + "\"\n");
    put(root, "o.pkg", text);
    const fs::path file = root / "installed" / "o.pkg" / "1.0.0" / "data" / "o.bin";
    fs::create_directories(file.parent_path());
    psx_test::write_text(file, payload);
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_TRUE(manager.scan_errors().empty()) << manager.scan_errors()[0];
    ModResolution plan = manager.resolve("G", "", disc, false, {});
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.overlays.size(), 1u);
    EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), payload);
    // The canonical line carries the payload's digest in place of its bytes. An overlay has no
    // guard to print.
    EXPECT_EQ(plan.fingerprint, fingerprint_text("source_disc=" + disc + "\no.pkg@1.0.0\nfeature:main=enabled\n"
                                                 "disc_user_overlay@1000:" + fingerprint_text(payload) +
                                                 "::o.pkg:main\n"));

    // The length stays the same and one letter changes, so a size check would not notice; only the
    // digest can. There is no new scan in between, which shows that resolve reads the file again.
    psx_test::write_text(file, "overlay pAyload");
    plan = manager.resolve("G", "", disc, false, {});
    EXPECT_FALSE(plan.ok);
    ASSERT_EQ(plan.errors.size(), 1u);
    EXPECT_EQ(plan.errors[0], "o.pkg/main: overlay payload changed after installation");
    EXPECT_TRUE(plan.overlays.empty());
}

namespace {
// The two return different numbers so that the test can tell which one the registry hands back.
int option_first(const char*, const char*) { return 1; }
int option_second(const char*, const char*) { return 2; }
}  // namespace

TEST(ModPluginRegistry, OptionCallbacksAndTheInternalResolutionRequest)
{
    EXPECT_EQ(psx_mod_register_option_changed_plugin("opt.plugin", option_first), 1);
    // Option callbacks replace each other, unlike activation callbacks, where a second
    // registration under the same id returns 0.
    EXPECT_EQ(psx_mod_register_option_changed_plugin("opt.plugin", option_second), 1) << "the last one wins";
    EXPECT_EQ(mod_option_changed_callback("opt.plugin")("x", "1"), 2);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("", option_first), 0);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("opt.none", nullptr), 0);
    EXPECT_EQ(mod_option_changed_callback("opt.none"), nullptr);

    // 120 and 8192 are the ends of the accepted range, both included. 0 is accepted as well,
    // though it lies below the range, and is also the value that a reset leaves.
    for (uint32_t lines : {120u, 8192u, 0u})
        EXPECT_EQ(psx_mod_set_internal_resolution(lines), 1) << lines;
    // Set after the loop, whose last value was 0, so that a request kept through the refusals
    // below can be seen.
    ASSERT_EQ(psx_mod_set_internal_resolution(720), 1);
    for (uint32_t lines : {119u, 8193u})
        EXPECT_EQ(psx_mod_set_internal_resolution(lines), 0) << lines;
    EXPECT_EQ(psx_mod_internal_resolution_request(), 720u) << "a refusal keeps the request";
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

TEST(ModResolve, FeatureStatusTextIsTheFirstLineCutAtACharacter)
{
    psx_test::TempDir dir;
    fs::create_directories(dir.path() / "status");
    // 254 + 3 + 43 = 300 bytes, more than the status text may hold. The limit falls inside the
    // three-byte character, which must be dropped whole, because half of it would not be valid
    // UTF-8. The result is the 254 x's.
    std::string long_line(254, 'x');
    long_line += "\xe2\x82\xac";  // bytes 254 to 256: one character
    long_line += std::string(43, 'y');
    psx_test::write_text(dir.path() / "status" / "long.txt", long_line);
    psx_test::write_text(dir.path() / "status" / "crlf.txt", "Ready\r\nsecond line\n");
    // This file exists and can be read, so refusing ../outside.txt and the link to it is a matter
    // of where it lies, not of a failed open.
    psx_test::write_text(dir / "outside.txt", "secret\n");
    fs::create_directories(dir.path() / "exe");
    fs::create_symlink(dir / "outside.txt", dir.path() / "exe" / "link.txt");
    fs::create_directories(dir.path() / "exe" / "status");
    fs::rename(dir.path() / "status" / "long.txt", dir.path() / "exe" / "status" / "long.txt");
    fs::rename(dir.path() / "status" / "crlf.txt", dir.path() / "exe" / "status" / "crlf.txt");
    const fs::path exe = dir.path() / "exe";
    EXPECT_EQ(mod_feature_status_text(exe, "status/long.txt"), std::string(254, 'x'));
    EXPECT_EQ(mod_feature_status_text(exe, "status/crlf.txt"), "Ready");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((exe / "status" / "pipe.txt").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // In order: an empty name, a path that climbs out, a link that leads out, a folder, an
    // absolute path, a missing file and a FIFO. Each gives an empty text, whatever the reason.
    for (const char* refused :
         {"", "../outside.txt", "link.txt", "status", "/etc/hostname", "status/none.txt", "status/pipe.txt"})
        EXPECT_EQ(mod_feature_status_text(exe, refused), "") << refused;
    // Asked again, as every launcher refresh does: no second line.
    EXPECT_EQ(mod_feature_status_text(exe, "status/pipe.txt"), "");
    // A folder or a FIFO (not waited on) in the file's place says so once;
    // what is missing or outside the folder stays quiet.
    const fs::path real = fs::canonical(exe);
    // Just two of the seven names leave a line, and the FIFO leaves one although it was asked for
    // twice. The messages carry resolved paths, hence the canonical form of the folder: the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: mod status file ignored: " + (real / "status").string() + " is a directory\n"
              "tarnwheel: mod status file ignored: " + (real / "status" / "pipe.txt").string() +
                  " is not a regular file (a FIFO)\n");
}

namespace {

uint32_t s_aspect_num, s_aspect_den;
// Takes the place of the hook that would set the display aspect and records what it was given.
int record_aspect(uint32_t num, uint32_t den)
{
    s_aspect_num = num;
    s_aspect_den = den;
    return 1;
}
// Makes the plug-in id known under the vblank kind without giving it an activation callback.
void no_op_vblank() {}

}  // namespace

// A plan entry whose feature option "aspect" is "16:9" fixes a 16:9
// display aspect at activation, although its plug-in has no activation
// callback; the activation and the entry's callback turn are timed with
// the entry's package and feature.
TEST(ModActivation, AspectOptionFixesTheDisplayAspect)
{
    ASSERT_EQ(psx_mod_register_vblank_plugin("test.aspect.plugin", no_op_vblank), 1);
    psx_test::TempDir dir;
    const fs::path root = dir.path() / "mods";
    // The option's default is already 16:9, so the first plan needs no selection.
    put(root, "w.pkg", manifest("w.pkg", "\n[[feature]]\nid = \"wide\"\nname = \"W\"\ndefault_enabled = true\n"
                                         "\n[[option]]\nfeature = \"wide\"\nid = \"aspect\"\nlabel = \"A\"\n"
                                         "type = \"choice\"\ndefault = \"16:9\"\n"
                                         "choice = [{ value = \"4:3\", label = \"N\" }, { value = \"16:9\", label = "
                                         "\"W\" }]\n"
                                         "\n[[plugin]]\nfeature = \"wide\"\nid = \"test.aspect.plugin\"\n"));
    // A reference to the state shared by the whole process. It is cleared first and then filled by
    // hand in order: root, scan, plan and the initialized mark, all before the activation.
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.manager.set_root(root);
    std::string error;
    ASSERT_TRUE(s.manager.scan(&error)) << error;
    s.plan = s.manager.resolve("G", "", std::string(64, 'a'), false, {});
    ASSERT_TRUE(s.plan.ok) << s.plan.errors[0];
    s.initialized = true;
    mod_activation_set_fixed_aspect(record_aspect);
    // Cleared so that 16 and 9 below can come only from this activation.
    s_aspect_num = s_aspect_den = 0;
    const char* const ids[] = {"test.aspect.plugin"};
    EXPECT_EQ(mod_runtime_activate_plugins(ids, 1), 1);
    EXPECT_EQ(s_aspect_num, 16u);
    EXPECT_EQ(s_aspect_den, 9u);

    TarnwheelV4::HostLaunchTimingEvent ev[2];
    // The callback's event comes ahead of the activation that encloses it, so the link between
    // them is ev[0]'s parent_id and not their order.
    ASSERT_EQ(host_launch_timing_snapshot(ev, 2, nullptr, nullptr), 2u);
    EXPECT_EQ(ev[0].stage, (uint32_t)TarnwheelV4::HOST_LAUNCH_PLUGIN_CALLBACK);
    EXPECT_STREQ(ev[0].package_id, "w.pkg");
    EXPECT_STREQ(ev[0].feature_id, "wide");
    EXPECT_EQ(ev[0].parent_id, ev[1].scope_id) << "inside the activation";
    EXPECT_EQ(ev[1].stage, (uint32_t)TarnwheelV4::HOST_LAUNCH_PLUGIN_ACTIVATION);
    EXPECT_EQ(ev[1].ok, 1u);

    // Zero is no aspect numerator, so finding it still there after the activation shows that the
    // hook was not called.
    s_aspect_num = 0;
    ASSERT_TRUE(s.manager.set_feature_option("w.pkg", "wide", "aspect", "4:3", &error)) << error;
    // The changed option takes effect through a new plan; the old one was resolved with 16:9.
    s.plan = s.manager.resolve("G", "", std::string(64, 'a'), false, {});
    EXPECT_EQ(mod_runtime_activate_plugins(ids, 1), 1);
    EXPECT_EQ(s_aspect_num, 0u) << "4:3 leaves the aspect alone";
    mod_runtime_end_plugins();
    // The hook and the state belong to the process, so both are put back for the tests that
    // follow, after the plug-ins have ended.
    mod_activation_set_fixed_aspect(nullptr);
    s = TarnwheelV4::RuntimeMods{};
}
