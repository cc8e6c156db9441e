// The manifest reader over tables of manifests: every format gate one
// version below and at its version, and every refusal with its message.
// Each fixture is first read by Python's tomllib, so a case that fails
// here fails because of the rule, not because the fixture is no TOML.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// SHA-256 of "abc" and of nothing, as FIPS 180-2 gives them.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Serves as a well-formed but wrong hash for payload.bin, so that case fails on the checksum and
// not on the spelling of the hash. For empty.bin it is the right hash, which leaves emptiness as
// the only reason to refuse.
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One manifest and its expected outcome. TOML gives a key to the table opened last, so the place
// where text is inserted decides which table owns it; that is why there are two strings and not
// one.
struct Case {
    int format;
    std::string header;  // top-level keys after the identity
    std::string body;    // after the [[feature]] table: leading keys land in it
    std::string message; // empty: accepted
    // Leaves out the [[feature]] table. The body then follows [[target]] directly, and its leading
    // keys land in the target.
    bool legacy = false;
};

// The order of the parts matters: identity, header, one [[target]], the optional [[feature]], then
// body. The header begins at top level, so it can hold plain keys such as channel and may then
// open tables of its own; the [[target]] after it closes whatever it left open.
std::string manifest_text(const Case& c)
{
    // The identity is always valid here. Refusals of the identity itself need complete texts of
    // their own, as in TheRemainingRefusals.
    std::string t = "format_version = " + std::to_string(c.format) +
                    "\nid = \"test.pkg\"\nversion = \"1.0.0\"\nname = \"Test\"\n" + c.header +
                    "\n[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kAbc + "\"\n";
    if (!c.legacy) t += "\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    return t + c.body + "\n";
}

// Writes every case as its own package folder (with a payload.bin of
// "abc" and a patch.vcdiff) and checks all of them parse with tomllib.
std::vector<fs::path> write_cases(const psx_test::TempDir& dir, const std::vector<Case>& cases)
{
    std::vector<fs::path> paths;
    // All paths go to one python3 process, which prints the first file it cannot parse and exits
    // with 1. Starting an interpreter for each case would be far slower.
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys, tomllib\n"
                                     "for p in sys.argv[1:]:\n"
                                     "    with open(p, 'rb') as f:\n"
                                     "        try: tomllib.load(f)\n"
                                     "        except Exception as e: print(p, e); sys.exit(1)\n"};
    for (size_t i = 0; i < cases.size(); ++i) {
        // A file named in a manifest is looked up beside that manifest, so every case needs its
        // own copies of the payload files.
        const fs::path root = dir.path() / ("case" + std::to_string(i));
        fs::create_directories(root);
        psx_test::write_text(root / "payload.bin", "abc");
        // The content is not "abc", yet the accepted derived_disc case declares kAbc as
        // patch_sha256: reading a manifest checks that the patch file exists, not that it matches
        // its hash.
        psx_test::write_text(root / "patch.vcdiff", "patch");
        // For the case in which an overlay names a file that exists, has the declared hash and is
        // still refused.
        psx_test::write_text(root / "empty.bin", "");
        psx_test::write_text(root / "manifest.toml", manifest_text(cases[i]));
        paths.push_back(root / "manifest.toml");
        argv.push_back(paths.back().string());
    }
    const psx_test::RunResult r = psx_test::run(argv);
    // EXPECT and not ASSERT, because ASSERT leaves the function without a value and so does not
    // compile where a value is returned. The cases still run after a bad fixture has been
    // reported.
    EXPECT_EQ(r.status, 0) << r.output;
    return paths;
}

// The folder is deleted with dir, so dir stays in scope until the last manifest and its payloads
// have been read.
void run_cases(const std::vector<Case>& cases)
{
    psx_test::TempDir dir;
    const std::vector<fs::path> paths = write_cases(dir, cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The trace lasts for one pass of the loop and puts the complete manifest into a failure,
        // since the case number alone says little in a long table.
        SCOPED_TRACE("case " + std::to_string(i) + ":\n" + manifest_text(cases[i]));
        // Fresh for each case, so nothing an earlier manifest left behind can influence the
        // result.
        ModPackage p;
        std::string error;
        const bool ok = mod_read_manifest(paths[i], p, &error);
        if (cases[i].message.empty()) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            // The whole text is compared, path prefix included. That proves which rule refused the
            // manifest, not just that one did, and it means that rewording a message in the reader
            // needs the same change in the tables.
            EXPECT_EQ(error, paths[i].string() + ": " + cases[i].message);
        }
    }
}

// The range 0 to 255 fills an unsigned byte exactly. With encoding u8 it is accepted as it stands,
// while an addend of 1 raises the top to 256 and is refused.
const std::string kInt = "\n[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                         "min = 0\nmax = 255\ndefault = 1\n";

// The extra text continues the open [[patch]] table. A [[patch.fields]] entry in it has to come
// after the plain patch keys, because keys behind it would belong to the field. The address is a
// multiple of four, which the LUI/ORI encoding requires.
std::string patch(const std::string& extra) { return "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n" + extra; }

// The gates: (lowest version, header, body, message below it).
struct Gate {
    // The lowest version that accepts the construct; the test derives both of its cases from this
    // number.
    int version;
    std::string header, body, message;
};

// Each gate yields a pair: the same text is refused at version - 1 and accepted at version. The
// accepted half matters as much as the refused one, since it shows that nothing else in the
// fixture is wrong.
TEST(ModManifest, EachFormatGateRefusesOneVersionBelowAndAcceptsAtIt)
{
    // Everything in a fixture except the gated construct must already be allowed one version
    // below, or an older gate would answer first. The display_divisor row shows this: at 12
    // sliders are legal, so only the divisor can be refused, whereas at 11 the slider itself would
    // be. For the same reason the resource overlay row, tried at 9, can rely on size and sha256,
    // which version 8 allows. Several rows share a version because they are separate checks.
    const std::vector<Gate> gates = {
        {2, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n"),
         "replace_from requires format_version 2"},
        {3, "", kInt + "\n[[option]]\nfeature = \"main\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
                   "\n[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"m\"]\n",
         "constraints require format_version 3"},
        {3, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", omit_when_default = true }\n"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {4, "", "\n[[feature]]\nid = \"other\"\nname = \"Other\"\n\n[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"other\"\n",
         "requires_feature constraints require format_version 4"},
        {4, "", kInt + patch("expected = \"0000\"\n[[patch.fields]]\noffset = 0\noption = \"n\"\nencoding = \"u8\"\n"),
         "sparse patch fields require format_version 4"},
        {4, "", kInt + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 3 }\n"),
         "when_integer requires format_version 4"},
        {4, "", "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + kAbc +
                    "\"\nwhen_feature = { package = \"other.pkg\", feature = \"x\", enabled = true }\n",
         "overlay when_feature requires format_version 4"},
        {5, "", "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n", "resources require format_version 5"},
        {5, "", "\n[[plugin]]\nfeature = \"main\"\nid = \"some.plugin\"\n", "plugins require format_version 5"},
        {6, "", "channel = \"experimental\"\n", "per-feature channel requires format_version 6"},
        {7, "", "\n[[requirement]]\nfeature = \"main\"\npackage = \"other.pkg\"\nrequires_feature = \"x\"\n",
         "requirements require format_version 7"},
        {8, "", "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 3\nsha256 = \"" + kAbc + "\"\n",
         "verified media requires format_version 8"},
        {8, "", "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 3\nsha256 = \"" + kAbc + "\"\n",
         "verified media requires format_version 8"},
        {9, "prepare = \"some.preparer\"\n", "", "media preparation requires format_version 9 and a valid provider id"},
        {9, "", "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n",
         "source bindings require format_version 9"},
        {10, "", kInt + "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nwhen = { n = \"1\" }\n",
         "conditional resources require format_version 10"},
        {10, "", "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" + kAbc +
                     "\"\n\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\nsize = 10\nsha256 = \"" +
                     kAbc + "\"\nexpected_sha256 = \"" + kEmpty + "\"\n",
         "resource overlays require format_version 10"},
        {11, "", "vsync = \"off\"\n", "feature vsync requires format_version 11"},
        {11, "", "\n[[plugin]]\nfeature = \"main\"\nid = \"some.plugin\"\nnetplay = \"host_only\"\n",
         "plugin netplay = \"host_only\" requires format_version 11"},
        {12, "", "\n[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"binding\"\ndefault = \"key:4,mouse:1\"\n",
         "binding/slider options require format_version 12"},
        {12, "", "\n[[option]]\nfeature = \"main\"\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 9\ndefault = 1\n",
         "binding/slider options require format_version 12"},
        {13, "", "\n[[option]]\nfeature = \"main\"\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nslider = true\ndisplay_divisor = 1\nmin = 0\nmax = 9\ndefault = 1\n",
         "display_divisor requires a format-13 integer slider"},
        {14, "", "status_file = \"status/line.txt\"\n", "feature status_file requires format_version 14"},
        {15, "", "", "target disc_files requires format_version 15"},
    };
    std::vector<Case> cases;
    for (const Gate& g : gates) {
        std::string body = g.body;
        // rfind with position 0 is a prefix test. The row has an empty body because its fixture
        // does not fit the common layout and is built here.
        if (g.message.rfind("target disc_files", 0) == 0) {
            // disc_files belongs in the target: a legacy package whose only
            // table is that target.
            const std::string files = "disc_files = { \"SYSTEM.CNF\" = \"" + kAbc + "\" }\n";
            // With a [[feature]] table present the key would end up in the feature. The legacy
            // layout keeps [[target]] open, so disc_files belongs to it; this gives one case at
            // 14, refused, and one at 15, accepted.
            cases.push_back({g.version - 1, g.header, files, g.message, true});
            cases.push_back({g.version, g.header, files, "", true});
            continue;
        }
        cases.push_back({g.version - 1, g.header, body, g.message});
        // An empty message means that the manifest must be accepted.
        cases.push_back({g.version, g.header, body, ""});
    }
    run_cases(cases);
}

// Where a text breaks more than one rule, the message also fixes the order of the checks. Format
// 99 with an ftp address reports the address, so the version is judged later. A constraint with
// direction "up" and the same option twice reports the direction. An empty [[overlay]] or
// [[plugin]] table in a package without features reports the missing ownership, not the missing
// keys. Moving a check in the reader can therefore break a row although every rule still holds.
TEST(ModManifest, EachRuleRefusesWithItsMessage)
{
    // An open table: rows append further resource keys first and may then start other tables. On
    // its own it is valid from version 5, while rows that add size and sha256 need 8.
    const std::string res = "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n";
    // lui $1, 1; ori $1, $1, 1 (little-endian words).
    const std::string lui = "expected = \"0100013C01002134\"\n";
    // Accepted rows stand next to refused ones to pin a limit from both sides. With min 0 and step
    // 3, a default of 9 is selectable; 10 is not, although it equals max. Three bytes at raw
    // offset 2349 end at 2352, exactly one raw sector, and at 2350 they cross into the next.
    // 8796093022208 is 2048 * 2^32, the first user-data offset whose sector number no longer fits
    // 32 bits. Four bytes at 0xFFFFFFFC reach the end of the address space, and a fifth passes it.
    // A slice of 11 bytes at 90 ends at 101 of 100.
    const std::vector<Case> cases = {
        // Header, in reading order.
        {0, "", "", "unsupported format_version"},
        {16, "", "", "unsupported format_version"},
        {-1, "", "", "unsupported format_version"},
        {99, "source_url = \"ftp://x\"\n", "", "source URL must use http or https"},
        {1, "resolver = \"magic\"\n", "", "resolver must be declarative or builtin:<id>"},
        {1, "resolver = \"builtin:\"\n", "", ""},
        {1, "save_compatibility = \"apart\"\n", "", "save_compatibility must be shared or isolated"},
        {1, "channel = \"beta\"\n", "", "channel must be stable, experimental or developer"},
        {1, "prepare = 5\n", "", ""},
        {1, "[[author_link]]\nname = \"A\"\nurl = \"https://a\"\n[[author_link]]\nname = \"A\"\nurl = \"https://b\"\n", "",
         "empty or duplicate author link name"},
        {1, "[[author_link]]\nname = \"A\"\nurl = \"mailto:a\"\n", "", "author link URL must use http or https"},
        {1, "conflicts = [\"Bad\"]\n", "", "invalid conflict id"},
        {1, "[[dependency]]\nid = \".x\"\n", "", "invalid dependency id"},
        // Features.
        {1, "", "hidden = \"yes\"\n", ""},
        {11, "", "vsync = \"on\"\n", "feature vsync must be \"off\""},
        {14, "", "status_file = \"../x.txt\"\n", "feature status_file must be a relative path inside the game folder"},
        {1, "", "\n[[feature]]\nid = \"main\"\nname = \"Again\"\n", "invalid or duplicate feature id"},
        {1, "", "\n[[feature]]\nid = \"x\"\nname = \"\"\n", "feature name is empty"},
        // Options.
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"i\"\nlabel = \"I\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n", ""},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"i\"\nlabel = \"I\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n",
         "invalid integer bounds/default"},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\nmin = -5\nmax = 5\ndefault = \"-1\"\n",
         "invalid decimal bounds/default"},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"z\"\nchoice = [{ value = \"a\", label = \"A\" }]\n",
         "choice default is not declared"},
        {12, "", "\n[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"binding\"\ndefault = \"wheel:up\"\n", "invalid input binding default"},
        {12, "", "\n[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\nallow_wheel = true\n", "allow_wheel requires a binding option"},
        {13, "", "\n[[option]]\nfeature = \"main\"\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nslider = true\ndisplay_divisor = 20\nmin = 0\nmax = 9\ndefault = 1\n",
         "display_divisor must be a power of ten from 1 to 1000000"},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"o\"\n", "option disabled_by references itself"},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"later\"\n"
                "\n[[option]]\nfeature = \"main\"\nid = \"later\"\nlabel = \"L\"\ntype = \"boolean\"\n", ""},
        {1, "", kInt + "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"n\"\n",
         "option disabled_by must name a boolean option in the same feature"},
        {1, "", "\n[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n", "option references unknown feature"},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"colour\"\n", "unknown option type"},
        // Resources.
        {8, "", res + "format = \"psx-mode2\"\nsize = 1051200000\nsha256 = \"" + kAbc + "\"\n", ""},
        {8, "", res + "format = \"psx-mode2\"\nsize = 1051200001\nsha256 = \"" + kAbc + "\"\n", "invalid verified media identity or format"},
        {8, "", res + "format = \"directory\"\nsha256 = \"" + kAbc + "\"\nsize = 1\n", "invalid verified media identity or format"},
        {9, "", res + "input_only = true\n", "source inputs require a trusted preparer"},
        {9, "", res + "input_only = true\ndefault = \"payload.bin\"\n", "resource default must be a safe package-relative file or folder"},
        {9, "", res + "default = \"../payload.bin\"\n", "resource default must be a safe package-relative file or folder"},
        {9, "prepare = \"p\"\n", res + "input_only = true\nshared_source = \"Bad\"\n", "shared_source requires an input resource and valid id"},
        {10, "", kInt + res + "when_option = \"n\"\n", "resource condition requires both when_option and when_value"},
        {10, "", kInt + res + "when_option = \"n\"\nwhen_value = \"1\"\nwhen = { n = \"2\" }\n", "resource has conflicting conditions for n"},
        {10, "", kInt + res + "when = { q = \"2\" }\n", "resource references unknown option"},
        {10, "", kInt + res + "when = { n = \"01\" }\n", "resource condition has invalid option value"},
        {5, "", res + "format = \"tape\"\n", "unsupported resource format"},
        {5, "", res + "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"Again\"\n", "invalid or duplicate resource id"},
        // Constraints and requirements.
        {3, "", "\n[[option]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"First\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
                "\n[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"Second\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
                "\n[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
         "constraint defaults are invalid: First must be less than or equal to Second"},
        {3, "", kInt + "\n[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"n\", \"n\"]\n",
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {3, "", kInt + "\n[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\noptions = [\"n\", \"n\"]\n",
         "ordered_integer contains a duplicate option"},
        {3, "", "\n[[constraint]]\nfeature = \"main\"\nkind = \"sum\"\n", "unknown constraint kind"},
        {4, "", "\n[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"ghost\"\n", "requires_feature references unknown feature"},
        {7, "", "\n[[requirement]]\nfeature = \"main\"\npackage = \"o.pkg\"\nrequires_feature = \"x\"\ncomment = \"hi\"\n", "requirement has unknown field: comment"},
        {7, "", "\n[[requirement]]\nfeature = \"main\"\npackage = \"test.pkg\"\nrequires_feature = \"x\"\n",
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {7, "", "\n[[requirement]]\nfeature = \"main\"\npackage = \"o.pkg\"\nrequires_feature = \"x\"\nversion = \"\"\n", "requirement version is empty"},
        {7, "[[requirement]]\nfeature = \"legacy\"\npackage = \"o.pkg\"\nrequires_feature = \"x\"\n", "",
         "requirements require explicit [[feature]] ownership", true},
        // Patches.
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 2349\nexpected = \"000000\"\nreplace = \"010101\"\n", ""},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n",
         "disc patch may not cross a sector boundary"},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n",
         "disc patch LBA exceeds runtime index range"},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\nreplace = \"0101010101\"\n",
         "main_exe patch exceeds 32-bit guest address space"},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"12 34_56\\n78\"\nreplace = \"01010101\"\n", ""},
        {1, "", patch("expected = \"123\"\nreplace = \"010\"\n"), "patch expected must be non-empty hex"},
        {1, "", patch("expected = \"00\"\n"), "patch requires exactly one of replace, replace_from, or fields"},
        {1, "", patch("expected = \"00\"\nreplace = \"0101\"\n"), "patch expected/replace must be equal-length non-empty hex"},
        {2, "", kInt + patch("expected = \"0000\"\nreplace_from = { option = \"n\", encoding = \"u16le\", offset = 1 }\n"),
         "replace_from value exceeds expected byte range"},
        {2, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", addend = 1 }\n"),
         "replace_from option range/addend does not fit encoding"},
        {2, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", shift = 1 }\n"),
         "replace_from has unknown field: shift"},
        {3, "", kInt + patch(lui + "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"), ""},
        {3, "", kInt + patch("expected = \"0100003C01002134\"\nreplace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {4, "", kInt + patch("expected = \"00000000\"\n[[patch.fields]]\noffset = 0\nreplace = \"0101\"\n[[patch.fields]]\noffset = 1\noption = \"n\"\nencoding = \"u8\"\n"),
         "sparse patch fields overlap"},
        {4, "", kInt + patch(lui + "[[patch.fields]]\noffset = 0\noption = \"n\"\nencoding = \"mips_lui_ori_u32\"\n[[patch.fields]]\noffset = 2\nreplace = \"0101\"\n"), ""},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\naddend = 1\n"), "sparse dynamic field requires option and encoding"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\nreplace = \"01\"\naddend = 1\n"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {4, "", "\n[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\nstep = 2\ndefault = 0\n" +
                    patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", value = 3 }\n"),
         "when_integer equality value is not selectable"},
        {4, "", kInt + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", operator = \"eq\", value = 3 }\n"),
         "when_integer has unknown field: operator"},
        // Overlays, plug-ins, derived discs, host-only features.
        {1, "[[overlay]]\n", "", "disc overlays require explicit [[feature]] ownership", true},
        {1, "", "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + kAbc + "\"\n",
         "overlay target must be disc_raw or disc_user"},
        {1, "", "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../payload.bin\"\nsha256 = \"" + kAbc + "\"\n",
         "overlay file path is unsafe"},
        {1, "", "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + kEmpty + "\"\n",
         "overlay payload checksum failed"},
        {1, "", "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" +
                    std::string(64, 'A') + "\"\n",
         "overlay hashes must be lowercase SHA-256"},
        {10, "", res + "size = 100\nsha256 = \"" + kAbc + "\"\n\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                     "resource_offset = 90\nsize = 11\nsha256 = \"" + kAbc + "\"\nexpected_sha256 = \"" + kEmpty + "\"\n",
         "overlay resource slice is out of bounds"},
        {10, "", res + "size = 100\nsha256 = \"" + kAbc + "\"\n\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                     "resource_offset = 90\nsize = 10\nsha256 = \"" + kAbc + "\"\n",
         "resource overlay requires expected_sha256"},
        {5, "[[plugin]]\n", "", "plugins require explicit [[feature]] ownership", true},
        {11, "", "\n[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"HOST_ONLY\"\n",
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {11, "", "\n[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"host_only\"\n" +
                     patch("expected = \"00\"\nreplace = \"01\"\n"),
         "feature main: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
        {1, "", "\n[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + kAbc + "\"\noutput_size = 1\noutput_sha256 = \"" + kAbc + "\"\n",
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {1, "[[derived_disc]]\nkind = \"xdelta\"\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + kAbc + "\"\noutput_size = 1\noutput_sha256 = \"" + kAbc + "\"\n",
         "", "derived_disc kind must be vcdiff", true},
        {1, "[[derived_disc]]\npatch = \"gone.vcdiff\"\npatch_sha256 = \"" + kAbc + "\"\noutput_size = 1\noutput_sha256 = \"" + kAbc + "\"\n",
         "", "derived_disc patch asset is missing: gone.vcdiff", true},
        {1, "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + kAbc + "\"\noutput_size = 1\noutput_sha256 = \"" + kAbc + "\"\n",
         "", "", true},
    };
    // The LUI/ORI rows depend on byte order: 0100013C is the word 0x3C010001, with the immediate
    // in bytes 0 and 1 and the register in byte 2. Changing 01 to 00 there makes LUI load $0 while
    // ORI still uses $1, so the pair is no longer linked. The typed field fills only the two
    // immediates, bytes 0-1 and 4-5 of the guard, which is why a literal field at bytes 2-3 does
    // not overlap it.
    run_cases(cases);
}

// Covers the rules that the tables above leave out, in the same form, and then the identity keys,
// which need manifests written out in full.
TEST(ModManifest, TheRemainingRefusals)
{
    // Valid from version 5 but without size and sha256, so it is not verified media; an overlay
    // that names it is refused for that reason.
    const std::string res = "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n";
    // Lacks a source and a hash on purpose. Each row adds a file or a resource, and the table
    // stays open for keys such as when_feature.
    const std::string ovl = "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\n";
    // The right hash for payload.bin, so rows that use it with that file get past the checksum and
    // fail, or pass, on the rule they are about.
    const std::string sha = "sha256 = \"" + kAbc + "\"\n";
    // Lacks output_size, which the row supplies as 0. It is used as a header, so the added key
    // still falls into the [[derived_disc]] table.
    const std::string dd = "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + kAbc + "\"\noutput_sha256 = \"" + kAbc + "\"\n";
    // A properly linked pair. The row that uses it puts the patch at 0x80010002, so alignment is
    // the only thing wrong with it.
    const std::string lui = "expected = \"0100013C01002134\"\n";
    // Some rows differ by very little. An empty feature array is refused, while leaving the key
    // out altogether gives a legacy package. An empty overlay array is accepted beside a target
    // without disc_sha256, because the exact-disc rule applies only when an overlay exists. The
    // row with an empty game_id and an absolute disc_files path reports disc_files, so that key is
    // checked first. A when_integer value of 256 lies just above kInt's range, and a one-byte
    // field at offset 1 lies just past a one-byte guard.
    std::vector<Case> cases = {
        {15, "", "disc_files = {}\n", "target disc_files must not be empty", true},
        {15, "", "\n[[target]]\ngame_id = \"\"\ndisc_files = { \"/abs\" = \"" + kAbc + "\" }\n",
         "target disc_files requires safe relative ISO paths and SHA-256 values", true},
        {15, "", "disc_files = { \"A/B\" = \"" + std::string(64, 'F') + "\" }\n",
         "target disc_files requires safe relative ISO paths and SHA-256 values", true},
        {1, "", "\n[[target]]\ngame_id = \"\"\n", "target game_id is empty", true},
        {1, "feature = []\n", "", "package has no [[feature]] entries", true},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = \"yes\"\n",
         "boolean default must be true or false"},
        {12, "", "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\nslider = true\n", "slider requires an integer option"},
        {1, "", "\n[[option]]\nfeature = \"main\"\nid = \"O\"\nlabel = \"O\"\ntype = \"boolean\"\n", "invalid or duplicate option id"},
        {5, "", "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n", "resource label is empty"},
        {5, "", "\n[[resource]]\nfeature = \"ghost\"\nid = \"r\"\nlabel = \"R\"\n", "resource references unknown feature"},
        {3, "", "\n[[constraint]]\nfeature = \"ghost\"\nkind = \"ordered_integer\"\n", "constraint references unknown feature"},
        {3, "", kInt + "\n[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\"]\n",
         "ordered_integer requires at least two options"},
        {3, "", kInt + "\n[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"q\"]\n",
         "ordered_integer must reference same-feature integer options"},
        {4, "", "\n[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\nrequires_option = \"x\"\n",
         "requires_feature option constraint requires both requires_option and requires_value"},
        {4, "", "\n[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\nrequires_option = \"x\"\nrequires_value = \"1\"\n",
         "requires_feature references unknown option"},
        {4, "", kInt + "\n[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\nrequires_option = \"n\"\nrequires_value = \"x\"\n",
         "requires_feature references invalid option value"},
        {7, "", "\n[[requirement]]\nfeature = \"ghost\"\npackage = \"o.pkg\"\nrequires_feature = \"x\"\n", "requirement references unknown feature"},
        {7, "", "\n[[requirement]]\nfeature = \"main\"\npackage = \"O\"\nrequires_feature = \"x\"\n", "requirement references an invalid id"},
        {1, "", "\n[[patch]]\nfeature = \"ghost\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n", "patch references unknown feature"},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = -4\nexpected = \"00\"\nreplace = \"01\"\n", "patch address is negative"},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = -1\nexpected = \"00\"\nreplace = \"01\"\n", "patch offset is negative"},
        {1, "", "\n[[patch]]\nfeature = \"main\"\ntarget = \"ram\"\nexpected = \"00\"\nreplace = \"01\"\n", "patch target must be main_exe, disc_raw, or disc_user"},
        {2, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u24\" }\n"), "replace_from encoding is unsupported"},
        {2, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"q\", encoding = \"u8\" }\n"),
         "replace_from must reference a same-feature integer option"},
        {2, "", kInt + patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", offset = -1 }\n"),
         "replace_from offset must not be negative"},
        {3, "", kInt + "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010002\n" + lui +
                    "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n",
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {4, "", kInt + patch("expected = \"00\"\nfields = []\n"), "sparse patch fields must not be empty"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\nwidth = 1\n"), "sparse patch field has unknown field: width"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\noffset = -1\nreplace = \"01\"\n"), "sparse patch field offset must not be negative"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\nreplace = \"\"\n"), "sparse patch literal field must be non-empty hex"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\noption = \"n\"\nencoding = \"u7\"\n"), "sparse dynamic field encoding is unsupported"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\noption = \"q\"\nencoding = \"u8\"\n"),
         "sparse dynamic field must reference a same-feature integer option"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\noption = \"n\"\nencoding = \"u8\"\naddend = 1\n"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {4, "", kInt + patch("expected = \"0000000000000000\"\n[[patch.fields]]\noption = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {4, "", kInt + patch("expected = \"00\"\n[[patch.fields]]\noffset = 1\nreplace = \"01\"\n"), "sparse patch field exceeds expected guard"},
        {4, "", kInt + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"is\", value = 3 }\n"),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {4, "", kInt + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"q\", op = \"eq\", value = 3 }\n"),
         "when_integer must reference a same-feature integer option"},
        {4, "", kInt + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 256 }\n"),
         "when_integer value is outside option bounds"},
        {1, "", "\n[[overlay]]\nfeature = \"ghost\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n" + sha, "overlay references unknown feature"},
        {1, "", "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -1\nfile = \"payload.bin\"\n" + sha, "overlay offset is negative"},
        {10, "", res + ovl + "file = \"payload.bin\"\nresource = \"r\"\n" + sha, "overlay requires exactly one file or resource"},
        {10, "", res + ovl + "resource = \"r\"\nsize = 1\n" + sha, "overlay requires a verified same-feature file resource"},
        {1, "", ovl + "file = \"empty.bin\"\nsha256 = \"" + kEmpty + "\"\n", "overlay payload is empty"},
        {4, "", ovl + "file = \"payload.bin\"\n" + sha + "when_feature = { package = \"o.pkg\", feature = \"x\", enabled = true, why = 1 }\n",
         "overlay when_feature has unknown field: why"},
        {4, "", ovl + "file = \"payload.bin\"\n" + sha + "when_feature = { package = \"O\", feature = \"x\", enabled = true }\n",
         "overlay when_feature references an invalid id"},
        {1, "[[target]]\ngame_id = \"other\"\n", ovl + "file = \"payload.bin\"\n" + sha,
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {1, "[[target]]\ngame_id = \"other\"\n", "overlay = []\n", ""},
        {5, "", "\n[[plugin]]\nfeature = \"ghost\"\nid = \"p\"\n", "plugin references unknown feature"},
        {5, "", "\n[[plugin]]\nfeature = \"main\"\nid = \"P\"\n", "invalid plugin id"},
        {1, "[[derived_disc]]\npatch = \"../patch.vcdiff\"\npatch_sha256 = \"" + kAbc + "\"\noutput_size = 1\noutput_sha256 = \"" + kAbc + "\"\n",
         "", "derived_disc patch path is unsafe", true},
        {1, "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"x\"\noutput_size = 1\noutput_sha256 = \"" + kAbc + "\"\n",
         "", "derived_disc hashes must be lowercase SHA-256", true},
        {1, dd + "output_size = 0\n", "", "derived_disc output_size must be positive", true},
    };
    // The table must run before the raw texts only for reading's sake: run_cases uses a folder of
    // its own, and the loop below makes another.
    run_cases(cases);

    // The identity keys, checked after the whole header in their order.
    struct Raw {
        // Only the complete text and the message; there is no accepted form here, so every entry
        // must be refused.
        std::string text, message;
    };
    // Has no disc_sha256, unlike the target in manifest_text.
    const std::string target = "\n[[target]]\ngame_id = \"*\"\n";
    // Each text repairs the fault that the one before it reported. The first has a bad id, a bad
    // version and an empty name, and only the id is named. The third passes the version check with
    // "1.2.3-" and stops at the name. The last places the overlay ahead of the feature it belongs
    // to and still gets as far as opening the payload, so the order of these tables in the file
    // does not matter. It also shows that the payload is opened before the missing disc_sha256 is
    // noticed.
    const std::vector<Raw> raw = {
        {"format_version = 1\nid = \"Bad\"\nversion = \"x\"\nname = \"\"\n" + target, "invalid package id"},
        {"format_version = 1\nid = \"a\"\nversion = \"1.2\"\nname = \"\"\n" + target, "invalid semantic version"},
        {"format_version = 1\nid = \"a\"\nversion = \"1.2.3-\"\nname = \"\"\n" + target, "package name is empty"},
        {"format_version = 1\nid = \"a\"\nversion = \"1.2.3\"\nname = \"n\"\ntarget = []\n", "package has no [[target]] entries"},
        {"format_version = 1\nid = \"a\"\nversion = \"1.2.3\"\nname = \"n\"\n" + target +
             "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"absent.bin\"\nsha256 = \"" + kAbc +
             "\"\n\n[[feature]]\nid = \"main\"\nname = \"M\"\n",
         "cannot open ABSENT"},
    };
    psx_test::TempDir dir;
    for (size_t i = 0; i < raw.size(); ++i) {
        // The reader takes whatever path it is given; the file does not have to be called
        // manifest.toml.
        const fs::path path = dir.path() / ("raw" + std::to_string(i) + ".toml");
        psx_test::write_text(path, raw[i].text);
        // These texts do not pass through write_cases, so the tomllib check is repeated here. A
        // text that is no TOML would be refused for the wrong reason.
        ASSERT_EQ(psx_test::run({"python3", "-c", "import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb'))", path.string()}).status, 0);
        ModPackage p;
        std::string error, want = raw[i].message;
        // The temporary folder does not exist yet when the table is written, so ABSENT stands in
        // for the full path. The reader looks for the payload beside the manifest, which makes
        // that path predictable.
        if (want == "cannot open ABSENT") want = "cannot open " + (dir.path() / "absent.bin").string();
        EXPECT_FALSE(mod_read_manifest(path, p, &error));
        // The prefix is the manifest's path even when the message goes on to name another file.
        EXPECT_EQ(error, path.string() + ": " + want);
    }
}

// The other manifest tests look at acceptance and messages; this one looks at the values stored,
// above all those the reader fills in when a key is left out.
TEST(ModManifest, RecordsHoldWhatTheManifestSays)
{
    psx_test::TempDir dir;
    // quick comes first in the body and so belongs to the feature. The three patches share one
    // address and differ in their replacement; the first two leave out order and the third sets it
    // to 0. The second manifest has no feature table at all.
    const std::vector<Case> cases = {
        {15, "source_url = \"https://example.org\"\n",
         "quick = true\n" + kInt + patch("expected = \"00\"\nreplace = \"01\"\n") + patch("expected = \"00\"\nreplace = \"02\"\n") +
             patch("expected = \"00\"\nreplace = \"03\"\norder = 0\n"),
         ""},
        {1, "", "", "", true},
    };
    const std::vector<fs::path> paths = write_cases(dir, cases);
    ModPackage p;
    std::string error;
    ASSERT_TRUE(mod_read_manifest(paths[0], p, &error)) << error;
    // The manifest gives a source_url but no name for it, so this is the default label.
    EXPECT_EQ(p.source_name, "Project page");
    // The folder that holds the manifest.
    EXPECT_EQ(p.root, paths[0].parent_path());
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_TRUE(p.features[0].quick);
    ASSERT_EQ(p.patches.size(), 3u);
    // Without an order key a patch takes its position in the list, here 1. The third would have
    // been 2, but its explicit 0 is kept even though the first patch has 0 as well.
    EXPECT_EQ(p.patches[1].order, 1);
    EXPECT_EQ(p.patches[2].order, 0);
    // Defaults are stored as text whatever the option's type; the manifest has the integer 1.
    EXPECT_EQ(p.options[0].default_value, "1");

    // p still holds the first package. The checks below would fail if the reader added to the old
    // features instead of replacing them.
    ASSERT_TRUE(mod_read_manifest(paths[1], p, &error)) << error;
    ASSERT_EQ(p.features.size(), 1u);
    // A package without a feature table receives one feature of this id, marked legacy and named
    // after the package. Code that works through features therefore finds one in old packages too.
    EXPECT_EQ(p.features[0].id, "legacy");
    EXPECT_TRUE(p.features[0].legacy);
    EXPECT_EQ(p.features[0].name, "Test");

    // Not TOML: one line, naming the file.
    psx_test::write_text(dir / "bad.toml", "format_version = = 1\n[x\n");
    // The text has two errors, a doubled equals sign and an unclosed header, but the message must
    // stay on one line.
    EXPECT_FALSE(mod_read_manifest(dir / "bad.toml", p, &error));
    // rfind with position 0 succeeds only if the message begins with the path. The parser's own
    // wording is left open.
    EXPECT_EQ(error.rfind(dir / "bad.toml", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A required key of the wrong type.
    psx_test::write_text(dir / "typed.toml", "format_version = \"1\"\n");
    EXPECT_FALSE(mod_read_manifest(dir / "typed.toml", p, &error));
    // Names the key, the type wanted and the type found. A quoted number is not converted.
    EXPECT_EQ(error, (dir / "typed.toml") + ": key format_version must be an integer, not a string");
}

// The list follows semantic version precedence: numeric parts compare as numbers, so rc.9 is below
// rc.10 and 1.9.0 below 1.10.0; a numeric identifier is below an alphabetic one, so alpha.1 comes
// before alpha.beta; and a pre-release is below its release.
TEST(ModRules, VersionsOrderBySemanticVersionPrecedence)
{
    // Each is below the next.
    const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0-rc.9",
                                                "1.0.0-rc.10", "1.0.0", "1.9.0", "1.10.0", "9.0.0", "10.0.0"};
    // Neighbours are compared both ways round, so a comparison that returned the same sign for
    // either order would fail.
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(compare_semver(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(ascending[i + 1], ascending[i]), 0);
    }
    // The numbers decide, not their spelling: leading zeros are accepted and ignored.
    EXPECT_EQ(compare_semver("1.2.3", "01.02.03"), 0);
    // Neither text has three numbers, so the comparison falls back to bytes. At the third
    // character '1' is below '2', the opposite of the numeric order of 10 and 2.
    EXPECT_LT(compare_semver("1.10", "1.2"), 0);  // no versions: bytes
    // One invalid side is enough for the byte comparison, where the digit '1' sorts before the
    // letter 'v'.
    EXPECT_LT(compare_semver("1.2.3", "v1.2.3"), 0);
    // The last entry has three well-formed parts, but its third number, 20 digits long, is larger
    // than 64 bits can hold; it must be refused and not wrapped round.
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", "1.2.3x", "1.2.3.", "+1.2.3", "1.2.99999999999999999999"})
        EXPECT_FALSE(parse_semver(bad).valid) << bad;
    // A hyphen with nothing behind it still counts as valid, which the package reader relies on
    // when it accepts "1.2.3-".
    EXPECT_TRUE(parse_semver("1.2.3-").valid);
    // The suffix is kept without its hyphen.
    EXPECT_EQ(parse_semver("1.2.3-rc.1").suffix, "rc.1");
}

TEST(ModRules, OptionValuesAndBindings)
{
    ModOption i;
    i.type = ModOptionType::Integer;
    // The widest range possible. The distance between the bounds is 2^64 - 1, which does not fit a
    // signed 64-bit integer, so a step test that subtracted min_value as signed numbers would
    // overflow for the largest value.
    i.min_value = INT64_MIN;
    i.max_value = INT64_MAX;
    EXPECT_TRUE(valid_option_value(i, "-9223372036854775808"));
    EXPECT_TRUE(valid_option_value(i, "9223372036854775807"));
    // Selectable values are now 0, 3, 6 and 9. The maximum of 10 is not one of them.
    i.min_value = 0, i.max_value = 10, i.step = 3;
    for (const char* ok : {"9", "3", "0"}) EXPECT_TRUE(valid_option_value(i, ok)) << ok;
    // 12 lies on the step grid but above the maximum. The others are refused for their spelling: a
    // value must be written exactly as the number would be printed, so "09" fails although 9 is
    // allowed.
    for (const char* bad : {"09", "+3", "3.0", "12", "-0", " 3", ""}) EXPECT_FALSE(valid_option_value(i, bad)) << bad;

    ModOption d;
    d.type = ModOptionType::Decimal;
    // Only the upper bound is set; the refusal of "-1" below depends on the minimum a new
    // ModOption starts with.
    d.max_value = 100;
    // "1e2" is exactly 100, so the upper bound is inclusive and exponents are read. A point needs
    // a digit before it but none after it: "1." passes and ".5" does not.
    for (const char* ok : {"2.5", "1e2", "1."}) EXPECT_TRUE(valid_option_value(d, ok)) << ok;
    // "default" is refused here because the option's own default is not that word yet.
    for (const char* bad : {".5", "inf", "nan", "2,5", "100.5", "default", "-1"}) EXPECT_FALSE(valid_option_value(d, bad)) << bad;
    // The word becomes a legal value only when the option declares it as its default, although it
    // is no number.
    d.default_value = "default";
    EXPECT_TRUE(valid_option_value(d, "default"));

    ModOption b;
    b.type = ModOptionType::Binding;
    // 511 and 5 are the highest codes accepted for key and mouse. "none" may stand alone or beside
    // other entries.
    for (const char* ok : {"key:4,mouse:1", "none", "key:511", "mouse:5", "none,key:32"})
        EXPECT_TRUE(valid_option_value(b, ok)) << ok;
    // Covers codes just outside the range (0 and 512 for keys, 6 for the mouse), a leading zero, a
    // trailing comma, a list of four and missing codes. "wheel:up" is well formed and fails only
    // because allow_wheel is not set.
    for (const char* bad : {"key:0", "key:512", "key:01", "mouse:6", "key:4,", "key:1,key:2,key:3,key:4", "wheel:up",
                            "wheel:left", "key:", ""})
        EXPECT_FALSE(valid_option_value(b, bad)) << bad;
    // The same option now takes wheel directions, so the permission comes from the option and not
    // from the syntax.
    b.allow_wheel = true;
    EXPECT_TRUE(valid_option_value(b, "wheel:down"));
    TarnModInputBindings list{};
    // "none" takes up an entry of its own: the count is 2, and the key is at index 1, not 0.
    ASSERT_EQ(psx_mod_parse_input_bindings("none,key:32", &list), 1);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.input[1].kind, 1);
    EXPECT_EQ(list.input[1].code, 32);
    // A valid first entry does not rescue the list. The second is a long run of letters without a
    // known prefix, and the whole parse returns 0.
    EXPECT_EQ(psx_mod_parse_input_bindings((std::string("key:1,") + std::string(24, 'k')).c_str(), &list), 0);

    // 96 characters is the longest id accepted; the next line tries one more.
    EXPECT_TRUE(valid_id(std::string(96, 'a')));
    EXPECT_FALSE(valid_id(std::string(97, 'a')));
    // A dot may separate parts but not begin or end an id, and capitals are refused, as is the
    // empty string.
    for (const char* bad : {".ab", "ab.", "Ab", ""}) EXPECT_FALSE(valid_id(bad)) << bad;
    EXPECT_TRUE(valid_id("a.b"));
}

}  // namespace
