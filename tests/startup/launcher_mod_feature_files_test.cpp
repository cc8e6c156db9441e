// The launcher's mod table over a real mods tree: a feature's files
// (listing under option conditions, choosing, refusing, the texture pack
// check), the status line read from the game folder, and which features
// force vsync off. State files are read back by Python's tomllib; the long
// status line is cut by Python's own UTF-8 decoder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "mods/mod_commit.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_host_services.h"
#include "mods/mod_runtime.h"
#include "startup/launcher_mod_provider.h"
#include "test_support.h"
#include "texture/texture_pack_install.h"

namespace fs = std::filesystem;

namespace {

// Packs one small mod into an archive, installs it through the provider's table of functions, and
// then reads and changes it through that same table. A typical check takes one path through the
// code: the test changes an option, a path or the disk, then asks the table for the feature or
// resource record again and compares its text. Some expected values come from outside the table,
// such as a direct call of the texture check or a Python run. The manifest is the shared ground,
// so the ids, their order and the resource counts in the tests depend on it.
const char kManifest[] =
    "format_version = 14\n"
    "id = \"test.files\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Files\"\n"
    "\n[[target]]\ngame_id = \"*\"\n"
    "\n[[feature]]\nid = \"look\"\nname = \"Look\"\nstatus_file = \"status/look.txt\"\n"
    "\n[[feature]]\nid = \"fast\"\nname = \"Fast\"\nvsync = \"off\"\n"
    "\n[[feature]]\nid = \"smooth\"\nname = \"Smooth\"\n"
    "\n[[feature]]\nid = \"tex\"\nname = \"Textures\"\n"
    "\n[[option]]\nfeature = \"look\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"sd\"\n"
    "[[option.choice]]\nvalue = \"sd\"\nlabel = \"SD\"\n[[option.choice]]\nvalue = \"hd\"\nlabel = \"HD\"\n"
    "\n[[option]]\nfeature = \"tex\"\nid = \"replacements\"\nlabel = \"Replace\"\ntype = \"boolean\"\n"
    "default = \"true\"\n"
    "\n[[resource]]\nfeature = \"look\"\nid = \"art\"\nlabel = \"Artwork\"\ndescription = \"Title art\"\n"
    "file_patterns = \"*.png,*.bmp\"\nfile_description = \"Images\"\nrequired = true\n"
    "\n[[resource]]\nfeature = \"look\"\nid = \"secret\"\nlabel = \"Secret\"\nhidden = true\n"
    "\n[[resource]]\nfeature = \"look\"\nid = \"pack\"\nlabel = \"Pack folder\"\nformat = \"folder\"\n"
    "\n[[resource]]\nfeature = \"look\"\nid = \"hd\"\nlabel = \"HD art\"\nwhen_option = \"mode\"\n"
    "when_value = \"hd\"\n"
    "\n[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Texture pack\"\nformat = \"directory\"\n"
    "texture_game_id = \"SLUS-00001\"\n";

// Runs a short Python program with one argument and returns what it printed without the line ends
// at its tail. A failing run is only an EXPECT, so the caller goes on and compares whatever text
// came out.
std::string python(const std::string& program, const std::string& arg)
{
    const psx_test::RunResult r = psx_test::run({PSX_PYTHON, "-c", program, arg});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The expression is evaluated with d bound to the parsed document, and the answer is Python's
// printed form of it. An expected list of pairs is therefore written as Python shows it, for
// example "[('pack', '/some/path')]", quotes included.
std::string python_toml(const fs::path& file, const std::string& expr)
{
    const psx_test::RunResult r =
        psx_test::run({PSX_PYTHON, "-c",
                       "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\nprint(eval(sys.argv[2]))",
                       file.string(), expr});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Each test gets its own temporary folder and a fresh install of the package. The steps in SetUp
// are assertions, and a fatal failure there keeps the test body from running with a null p_ or
// without the package.
class ModFeatureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(dir_.path() / "mods", "SLUS_000.01", 0x80010000u, {}, &error))
            << error;
        p_ = mod_runtime_launcher_provider();
        const fs::path src = dir_.path() / "src";
        fs::create_directories(src);
        psx_test::write_text(src / "manifest.toml", kManifest);
        const fs::path zip = dir_.path() / "files.tarnmod";
        // The shell changes into the source folder first so that manifest.toml lies at the root of
        // the archive and not under a src folder. The paths stand in single quotes, so the
        // temporary path must not contain one, and the zip program must be on the PATH.
        ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + zip.string() + "' . >/dev/null 2>&1")
                                  .c_str()),
                  0);
        ASSERT_EQ(p_->install_archive(nullptr, zip.c_str()), 1) << p_->last_error(nullptr);
    }

    // The listed feature of that id, or an empty record.
    OstrelLauncherCModFeature feature(const char* id)
    {
        OstrelLauncherCModFeature f;
        for (int i = 0; i < p_->feature_count(nullptr); ++i) {
            // The record is cleared before each read, so nothing from the previous feature can be
            // left in it.
            std::memset(&f, 0, sizeof f);
            if (p_->feature_get(nullptr, i, &f) && std::strcmp(f.id, id) == 0) return f;
        }
        ADD_FAILURE() << "no feature " << id;
        // Needed even after the loop: with no features f was never set, and otherwise it still
        // holds the last feature read. ADD_FAILURE does not stop the test, so the caller must be
        // able to read empty strings and zeros here.
        std::memset(&f, 0, sizeof f);
        return f;
    }

    // Joins the ids with commas in the order of their index, giving "" when nothing is listed.
    // Each index below the count must be readable, so this also checks that the count and the
    // reads use the same filtered list.
    std::string listed(const char* feature_id)
    {
        std::string ids;
        const int n = p_->feature_resource_count(nullptr, "test.files", feature_id);
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCModResource r;
            EXPECT_EQ(p_->feature_resource_get(nullptr, "test.files", feature_id, i, &r), 1);
            ids += std::string(ids.empty() ? "" : ",") + r.id;
        }
        return ids;
    }

    OstrelLauncherCModResource resource(const char* feature_id, int index)
    {
        OstrelLauncherCModResource r;
        // Filled with a non-zero pattern, so a field the table forgets to write cannot pass for an
        // empty string or a 0 in the checks that follow.
        std::memset(&r, 0x7F, sizeof r);
        EXPECT_EQ(p_->feature_resource_get(nullptr, "test.files", feature_id, index, &r), 1);
        return r;
    }

    psx_test::TempDir dir_;
    const OstrelLauncherCModProvider* p_ = nullptr;
};

TEST_F(ModFeatureFiles, TableHandsOutTheFileSlotsButNoImport)
{
    EXPECT_NE(p_->feature_resource_count, nullptr);
    EXPECT_NE(p_->feature_resource_get, nullptr);
    EXPECT_NE(p_->feature_resource_set_path, nullptr);
    // The empty slot agrees with the records, which report import_on_select as 0.
    EXPECT_EQ(p_->feature_resource_import, nullptr);
}

TEST_F(ModFeatureFiles, ListingKeepsManifestOrderHidesHiddenAndFollowsConditions)
{
    // The manifest gives look four resources. The hidden one is never counted, and hd waits for
    // mode to be "hd" while the default is "sd", so two are left.
    EXPECT_EQ(listed("look"), "art,pack") << "hidden and conditional-off resources are not listed";
    ASSERT_EQ(p_->feature_set_option(nullptr, "test.files", "look", "mode", "hd"), 1) << p_->last_error(nullptr);
    EXPECT_EQ(listed("look"), "art,pack,hd");
    EXPECT_EQ(listed("fast"), "");
    // Unknown ids and null ids both give a count of 0, the same answer as a feature without
    // resources such as fast.
    EXPECT_EQ(p_->feature_resource_count(nullptr, "test.files", "nosuch"), 0);
    EXPECT_EQ(p_->feature_resource_count(nullptr, "no.package", "look"), 0);
    EXPECT_EQ(p_->feature_resource_count(nullptr, nullptr, "look"), 0);
    EXPECT_EQ(p_->feature_resource_count(nullptr, "test.files", nullptr), 0);

    OstrelLauncherCModResource r;
    std::memset(&r, 0x55, sizeof r);
    // With mode at "hd" three resources are listed, so 0 to 2 are valid. Index 3 matters most: the
    // manifest declares four for this feature, and a read that indexed the unfiltered list would
    // find something there.
    for (int index : {-1, 3, 4})
        EXPECT_EQ(p_->feature_resource_get(nullptr, "test.files", "look", index, &r), 0) << index;
    EXPECT_EQ(p_->feature_resource_get(nullptr, "test.files", "look", 0, nullptr), 0);
    EXPECT_EQ((unsigned char)r.id[0], 0x55) << "a refused read leaves the record alone";

    r = resource("look", 0);
    EXPECT_STREQ(r.id, "art");
    EXPECT_STREQ(r.label, "Artwork");
    EXPECT_STREQ(r.description, "Title art");
    EXPECT_STREQ(r.file_patterns, "*.png,*.bmp");
    EXPECT_STREQ(r.file_description, "Images");
    // The manifest names no format for art, so this is the default. The pack resource below gets
    // back the word "folder" just as its manifest entry spells it.
    EXPECT_STREQ(r.format, "file");
    EXPECT_STREQ(r.path, "");
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(r.required, 1);
    // A required resource without a choice is still listed normally; it is merely not verified.
    EXPECT_EQ(r.verified, 0);
    EXPECT_EQ(r.import_on_select, 0);
    r = resource("look", 1);
    EXPECT_STREQ(r.format, "folder");
    EXPECT_EQ(r.required, 0);
}

TEST_F(ModFeatureFiles, ChosenPathsAreCheckedByKindSavedAndReported)
{
    const fs::path art = dir_.path() / "art.png";
    const fs::path pack = dir_.path() / "pack";
    psx_test::write_text(art, "png");
    fs::create_directories(pack);
    const fs::path fifo = dir_.path() / "pipe";
    // A pipe exists on disk but is neither a regular file nor a folder, so it shows that the check
    // asks for the right kind and not just for something at the path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* resource;
        fs::path path;
        int ok;
        const char* error;
    };
    // The rows run in order against one state. A success after a refusal must empty the error
    // text, as the cleared art does after the refused pack. The last two rows leave art and pack
    // chosen, and the checks after the loop build on that.
    const Case cases[] = {
        {"art", pack, 0, "selected resource path is not a file"},
        {"art", fifo, 0, "selected resource path is not a file"},
        {"art", dir_.path() / "none.png", 0, "selected resource path is not a file"},
        {"pack", art, 0, "selected resource path is not a directory"},
        {"art", fs::path(), 1, ""},  // nothing chosen yet: clearing it is no error
        {"nosuch", art, 0, "unknown feature resource"},
        {"art", art, 1, ""},
        {"pack", pack, 1, ""},
    };
    const fs::path state = dir_.path() / "mods" / "state.toml";
    for (const Case& c : cases) {
        // Read anew for each row, because refused choices count too: an unknown resource moves the
        // revision by one just as an accepted path does.
        const uint64_t before = TarnwheelV4::mod_runtime_state().preparation_revision;
        EXPECT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "look", c.resource, c.path.c_str()), c.ok)
            << c.resource << " " << c.path;
        EXPECT_STREQ(p_->last_error(nullptr), c.error) << c.resource << " " << c.path;
        EXPECT_EQ(TarnwheelV4::mod_runtime_state().preparation_revision, before + 1) << "each choice is one change";
    }

    OstrelLauncherCModResource r = resource("look", 0);
    EXPECT_STREQ(r.path, art.c_str());
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.verified, 1);
    r = resource("look", 1);
    EXPECT_STREQ(r.path, pack.c_str());
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.verified, 1);
    // Reads the saved file and not the table, to show that the choices reached the disk. The pairs
    // are sorted so that the order in which the file stores them does not matter.
    EXPECT_EQ(python_toml(state, "sorted((k, v) for x in d.get('feature', []) for k, v in "
                                 "x.get('resources', {}).items())"),
              "[('art', '" + art.string() + "'), ('pack', '" + pack.string() + "')]");

    // Gone from disk after it was chosen; a folder standing where the file was.
    fs::remove(art);
    r = resource("look", 0);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.verified, 0);
    // Now something exists at the path again, but of the wrong kind. The status must stay the
    // same, so the listing has to test for a regular file each time it is read and not only when
    // the path is chosen.
    fs::create_directories(art);
    r = resource("look", 0);
    EXPECT_STREQ(r.status, "Selected path is missing");

    // "Clear selection" sends no path: the choice is forgotten, saved, and
    // the other resource keeps its own.
    ASSERT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "look", "art", ""), 1) << p_->last_error(nullptr);
    r = resource("look", 0);
    EXPECT_STREQ(r.path, "");
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_STREQ(resource("look", 1).path, pack.c_str());
    EXPECT_EQ(python_toml(state, "sorted((k, v) for x in d.get('feature', []) for k, v in "
                                 "x.get('resources', {}).items())"),
              "[('pack', '" + pack.string() + "')]");

    // Copied into a string so that the later comparison has its own text. Null arguments differ
    // from a refused choice: they return 0 as well, but leave both the error text and the revision
    // as they were.
    const std::string before = p_->last_error(nullptr);
    const uint64_t revision = TarnwheelV4::mod_runtime_state().preparation_revision;
    EXPECT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "look", "art", nullptr), 0);
    EXPECT_EQ(p_->feature_resource_set_path(nullptr, nullptr, "look", "art", "x"), 0);
    EXPECT_EQ(p_->feature_resource_set_path(nullptr, "test.files", nullptr, "art", "x"), 0);
    EXPECT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "look", nullptr, "x"), 0);
    EXPECT_EQ(p_->last_error(nullptr), before) << "a null argument changes nothing";
    EXPECT_EQ(TarnwheelV4::mod_runtime_state().preparation_revision, revision);
}

// The pack folder must pass the install check; the verdict is the check's
// own line, and with replacements off the folder is kept unchecked.
TEST_F(ModFeatureFiles, TexturePackFolderGoesThroughTheInstallCheck)
{
    const fs::path empty = dir_.path() / "emptypack";
    fs::create_directories(empty);
    char resolved[4096] = {};
    char message[1024] = {};
    // The direct call supplies the expected text. It must refuse the empty folder with a message
    // that is not empty, or comparing the table's error with it would prove nothing.
    ASSERT_EQ(gpu_hd_textures_validate_install(empty.c_str(), "SLUS-00001", resolved, sizeof resolved, message,
                                               sizeof message),
              0);
    ASSERT_STRNE(message, "");

    // With replacements at its default of "true", the refusal carries the check's message
    // unchanged, and the path stays empty.
    EXPECT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "tex", "pack", empty.c_str()), 0);
    EXPECT_STREQ(p_->last_error(nullptr), message);
    OstrelLauncherCModResource r = resource("tex", 0);
    EXPECT_STREQ(r.path, "") << "a refused folder is not kept";

    // Only the option changes here. The same folder, still failing the check, is now accepted,
    // which shows that the option decides whether a failed check blocks the choice.
    ASSERT_EQ(p_->feature_set_option(nullptr, "test.files", "tex", "replacements", "false"), 1)
        << p_->last_error(nullptr);
    ASSERT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "tex", "pack", empty.c_str()), 1)
        << p_->last_error(nullptr);
    r = resource("tex", 0);
    EXPECT_STREQ(r.path, empty.c_str());
    // For a texture pack the status is the check's message and not the plain "Selected" of other
    // folders, and verified stays 0 although a path is stored.
    EXPECT_STREQ(r.status, message) << "the listing still reports the check's verdict";
    EXPECT_EQ(r.verified, 0);
}

// Asks the check directly, past the table, so the answer reflects the disk as it is now and not a
// verdict the table has kept. The return value is ignored because only the text is compared, and
// the zeroed buffer gives "" if nothing is written.
std::string install_check_message(const fs::path& folder)
{
    char resolved[4096] = {};
    char message[1024] = {};
    gpu_hd_textures_validate_install(folder.c_str(), "SLUS-00001", resolved, sizeof resolved, message, sizeof message);
    return message;
}

// A verdict is kept for its path, whatever happens on disk, until a pack
// folder is chosen again (even a choice that is then refused).
TEST_F(ModFeatureFiles, TexturePackVerdictIsKeptUntilAFolderIsChosenAgain)
{
    const fs::path pack = dir_.path() / "keptpack";
    fs::create_directories(pack);
    // Replacements must be off first, or the empty folder could not be stored as the choice.
    ASSERT_EQ(p_->feature_set_option(nullptr, "test.files", "tex", "replacements", "false"), 1);
    ASSERT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "tex", "pack", pack.c_str()), 1)
        << p_->last_error(nullptr);
    const std::string first = install_check_message(pack);
    EXPECT_EQ(std::string(resource("tex", 0).status), first);

    // The path text stays the same while the thing behind it turns from a folder into a file. A
    // verdict kept by path therefore still matches, and only a new look at the disk could tell the
    // difference.
    fs::remove_all(pack);
    psx_test::write_text(pack, "not a folder");
    const std::string now = install_check_message(pack);
    ASSERT_NE(now, first) << "the check must tell the two apart for this test to mean anything";
    EXPECT_EQ(std::string(resource("tex", 0).status), first) << "the kept verdict";

    // The test for a folder applies even with replacements off, so this choice fails. The earlier
    // choice of the same path stays stored, which is why the next listing checks that path afresh
    // and shows the new message.
    EXPECT_EQ(p_->feature_resource_set_path(nullptr, "test.files", "tex", "pack", pack.c_str()), 0);
    EXPECT_STREQ(p_->last_error(nullptr), "selected resource path is not a directory");
    EXPECT_EQ(std::string(resource("tex", 0).status), now) << "choosing again dropped the kept verdict";
}

TEST_F(ModFeatureFiles, StatusLineComesFromTheGameFolder)
{
    // A second temporary folder outside the game folder gives the link case a real, readable
    // target, so an empty status there means that the link was refused and not that the file was
    // missing.
    psx_test::TempDir elsewhere;
    psx_test::write_text(elsewhere.path() / "secret.txt", "Secret\n");
    const fs::path game = dir_.path();  // the folder that holds the mods
    const fs::path file = game / "status" / "look.txt";
    // The cut comes at 255 bytes. With 253 letters before it, the three-byte character takes
    // offsets 253 to 255, so the cut keeps two of its bytes. Those two must go as well, leaving
    // 253 bytes.
    std::string long_line(253, 'a');
    long_line += "\xe2\x82\xac";  // bytes 253 to 255: one character the cut must not split
    long_line += std::string(40, 'b') + "\n";

    // A marker and not a status: a case holding it gets its expected text from Python once its
    // file has been written.
    const std::string kByPython = "(by python)";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string status;
    };
    // Only one carriage return before the newline is removed, so "Two\r\r\n" keeps the other. A
    // link is followed if its target lies in the game folder. The pipe has no writer, and a plain
    // blocking open for reading would hang on it. The long line must stay last, because the size
    // check after the loop reads its file.
    const Case cases[] = {
        {"absent", [] {}, ""},
        {"crlf", [&] { psx_test::write_text(file, "Ready 3/4\r\nsecond line\n"); }, "Ready 3/4"},
        {"one cr only", [&] { psx_test::write_text(file, "Two\r\r\nx"); }, "Two\r"},
        {"no newline", [&] { psx_test::write_text(file, "Only line"); }, "Only line"},
        {"link outside", [&] { fs::create_symlink(elsewhere.path() / "secret.txt", file); }, ""},
        {"link inside",
         [&] {
             psx_test::write_text(game / "inside.txt", "Inside\n");
             fs::create_symlink(game / "inside.txt", file);
         },
         "Inside"},
        {"folder", [&] { fs::create_directories(file); }, ""},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, ""},
        {"long utf-8", [&] { psx_test::write_text(file, long_line); }, kByPython},
    };
    // Must come before the loop, because a feature that is off shows an empty status and the cases
    // expecting text would fail.
    ASSERT_EQ(p_->feature_enable(nullptr, "test.files", "look", 1), 1) << p_->last_error(nullptr);
    for (const Case& c : cases) {
        // The cases put different kinds of things at the same path, and making a link or a pipe
        // fails where something already exists. Removing the folder deletes a link itself and not
        // its target.
        fs::remove_all(game / "status");
        fs::remove_all(game / "inside.txt");
        fs::create_directories(game / "status");
        c.make();
        // Python's decoder drops the split character's bytes the same way.
        const std::string want =
            c.status == kByPython
                ? python("import sys\nb = open(sys.argv[1], 'rb').read(256).split(b'\\n')[0]\n"
                         "sys.stdout.write(b[:255].decode('utf-8', 'ignore'))",
                         file.string())
                : c.status;
        EXPECT_EQ(std::string(feature("look").status), want) << c.name;
        // A status that cannot be read is simply empty; it does not mark the feature as being in
        // error.
        EXPECT_EQ(feature("look").has_error, 0) << c.name;
    }
    // Still reads the file of the last case: 253 letters, with the split character gone entirely.
    EXPECT_EQ(std::string(feature("look").status).size(), 253u);

    psx_test::write_text(file, "Ready\n");
    EXPECT_STREQ(feature("look").status, "Ready");
    ASSERT_EQ(p_->feature_enable(nullptr, "test.files", "look", 0), 1);
    EXPECT_STREQ(feature("look").status, "") << "a feature that is off shows no status";
    EXPECT_STREQ(feature("smooth").status, "") << "no status file";
}

TEST_F(ModFeatureFiles, VsyncOffComesFromTheManifestOrFromAPluginSeenBefore)
{
    EXPECT_EQ(feature("fast").forces_vsync_off, 1) << "declared vsync = \"off\"";
    EXPECT_EQ(feature("smooth").forces_vsync_off, 0);
    EXPECT_EQ(feature("look").forces_vsync_off, 0);

    // A plug-in of smooth turns vsync off while it runs.
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    // The plan belongs to the shared runtime state, so it is copied here and put back below.
    const TarnwheelV4::ModResolution saved = s.plan;
    s.plan.ok = true;
    // Ties the plug-in id to the smooth feature of the package. The scope below makes that plug-in
    // the running one, and through this entry the note can be booked to its feature.
    s.plan.plugins.push_back({"files.smooth", "test.files", "smooth"});
    // Keeps whatever the call prints out of the test's output; the captured text is not looked at.
    testing::internal::CaptureStdout();
    {
        ModPluginScope scope("files.smooth", nullptr, false);
        mod_runtime_note_vsync_forced_off();
    }
    testing::internal::GetCapturedStdout();
    // Restored before the checks, so the answer must come from what was noted and not from the
    // altered plan. Only smooth may change; look still reports 0.
    s.plan = saved;
    EXPECT_EQ(feature("smooth").forces_vsync_off, 1);
    EXPECT_EQ(feature("look").forces_vsync_off, 0);
}

}  // namespace
