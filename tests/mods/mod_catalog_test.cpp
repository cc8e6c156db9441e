// The package catalog on a real mods tree: install from archives Python's
// zipfile made, scan, select, save, load again in a new process, remove;
// the state file byte for byte and read back by Python's tomllib; the old
// layout's move; selections under constraints; cross-package requirements;
// resource paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "file_size_cap.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// The text ends inside the [[target]] table, so callers append further tables after it. Top-level
// keys such as id and version must stay ahead of the first table, because TOML would otherwise
// read them as members of that table. The "*" target means no test here depends on a particular
// game id.
std::string header(const std::string& id, const std::string& version, int format = 7)
{
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + "\"\n\n[[target]]\ngame_id = \"*\"\n";
}

// more lands directly after default_enabled, so it has to hold plain key lines for this same
// [[feature]] table, as "quick = true\n" does below. Text that a caller appends after the returned
// string also belongs to the feature until a new table header opens.
std::string feature(const std::string& id, bool on = false, const std::string& more = "")
{
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n" + more;
}

// The id and version are used purely as folder names and are not checked against the manifest
// text, which lets a test build a tree where the two disagree. Calling it again with the same
// tree, id and version overwrites the manifest.
void put_package(const fs::path& tree, const std::string& id, const std::string& version, const std::string& text)
{
    fs::create_directories(tree / id / version);
    psx_test::write_text(tree / id / version / "manifest.toml", text);
}

// A package archive made by Python's zipfile from a folder.
fs::path make_archive(const psx_test::TempDir& dir, const std::string& name, const std::string& manifest,
                      const std::string& prefix = "")
{
    // Each archive gets its own source folder, named after it, so several archives can be built in
    // one temporary folder without one picking up another's files.
    const fs::path src = dir.path() / ("src-" + name);
    fs::create_directories(src / "data");
    psx_test::write_text(src / "manifest.toml", manifest);
    psx_test::write_text(src / "data" / "table.bin", "table");
    const fs::path zip = dir.path() / (name + ".zip");
    // Entry names are the prefix plus the path relative to src. With "pkg/" the manifest is stored
    // as pkg/manifest.toml instead of at the archive root. The arguments go to Python as separate
    // argv items, so the paths need no quoting inside the script.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import os, sys, zipfile\n"
         "src, out, prefix = sys.argv[1], sys.argv[2], sys.argv[3]\n"
         "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    for base, dirs, files in os.walk(src):\n"
         "        for f in files:\n"
         "            p = os.path.join(base, f)\n"
         "            z.write(p, prefix + os.path.relpath(p, src))\n",
         src.string(), zip.string(), prefix});
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a path. The caller still gets the path when Python failed, and the
    // test is marked failed with Python's output.
    EXPECT_EQ(r.status, 0) << r.output;
    return zip;
}

// With nothing selected, the highest version is in force. These four tell numeric order from text
// order: as text 1.9.9 sorts above 1.10.0, as numbers below it. The release 1.10.0 must also beat
// its own prerelease 1.10.0-rc.10.
TEST(ModCatalog, VersionInForceAndRequirements)
{
    psx_test::TempDir dir;
    for (const char* v : {"1.2.0", "1.10.0", "1.9.9", "1.10.0-rc.10"})
        put_package(dir.path() / "installed", "psx.a", v, header("psx.a", v) + feature("main"));
    ModPackageManager m(dir.path());
    ASSERT_TRUE(m.scan(nullptr));
    // Fatal on null, since the next line dereferences the pointer.
    ASSERT_NE(m.selected_package("psx.a"), nullptr);
    EXPECT_EQ(m.selected_package("psx.a")->version, "1.10.0");
    std::string error;
    // A version that is not on disk is refused with a message, while an older installed one can be
    // chosen and then takes precedence over the highest.
    EXPECT_FALSE(m.select_version("psx.a", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    ASSERT_TRUE(m.select_version("psx.a", "1.9.9", &error));
    EXPECT_EQ(m.selected_package("psx.a")->version, "1.9.9");

    // One row of the table: the installed version, the requirement put to it, and whether it must
    // be met.
    struct Req {
        const char* actual;
        const char* requirement;
        bool met;
    };
    // The caret holds the major number and sets a lower bound: ^1.2.0 takes 1.4.0 but neither
    // 2.0.0 nor 1.1.9. A zero major gets no narrower range, so ^0.2.0 takes 0.9.0. Prerelease
    // numbers compare as numbers, putting rc.10 above rc.9. A bare requirement is stricter than
    // numeric equality: 1.0 accepts "1.0" but not "1.0.0". Both "*" and an empty requirement
    // accept 3.1.4.
    for (const Req& r : {Req{"1.4.0", "^1.2.0", true}, Req{"2.0.0", "^1.2.0", false}, Req{"1.1.9", "^1.2.0", false},
                         Req{"0.9.0", "^0.2.0", true}, Req{"1.0.0", ">1.0.0", false}, Req{"10.0.0", ">=9.0.0", true},
                         Req{"1.0.0-rc.10", ">1.0.0-rc.9", true}, Req{"1.0", "1.0", true}, Req{"1.0.0", "1.0", false},
                         Req{"3.1.4", "*", true}, Req{"3.1.4", "", true}, Req{"1.0.0", "<1.0.0", false}})
        EXPECT_EQ(version_satisfies(r.actual, r.requirement), r.met) << r.actual << " " << r.requirement;
}

// Options, patches and plugins point at their feature by id, so removing a feature has to remove
// its dependants too. Otherwise they would name a feature that no longer exists. The package is
// built in memory, with no manifest or scan involved.
TEST(ModCatalog, DeveloperFeaturesStripWithWhatTheyOwn)
{
    ModPackage p;
    p.features.resize(2);
    p.features[0].id = "keep";
    p.features[1].id = "dev";
    // Features 0 and 1 differ here alone: the first keeps the default channel, which the strip
    // leaves in place.
    p.features[1].channel = ModChannel::Developer;
    p.options.resize(2);
    p.options[0].feature_id = "keep";
    p.options[1].feature_id = "dev";
    p.patches.resize(1);
    p.patches[0].feature_id = "dev";
    p.plugins.resize(1);
    p.plugins[0].feature_id = "keep";
    EXPECT_TRUE(strip_developer_features(p));
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "keep");
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature_id, "keep");
    EXPECT_TRUE(p.patches.empty());
    EXPECT_EQ(p.plugins.size(), 1u);
    // The return value says whether any feature is left. A package made solely of developer
    // features comes back empty and false, which lets a caller drop it whole.
    ModPackage only;
    only.features.resize(1);
    only.features[0].channel = ModChannel::Developer;
    EXPECT_FALSE(strip_developer_features(only));
    EXPECT_TRUE(only.features.empty());
}

// Five folders go in and one package comes out. psx.b exists in both trees and the installed copy
// wins, psx.c is an error, psx.d is passed over silently, and psx.off is left out because it is
// disabled.
TEST(ModCatalog, ScanShadowsAndRefusals)
{
    psx_test::TempDir dir;
    put_package(dir.path() / "bundled", "psx.b", "1.0.0", header("psx.b", "1.0.0") + feature("main"));
    // The description is what tells this copy from the bundled one, as id and version are the
    // same. It still falls inside the [[feature]] table because nothing has opened another one.
    put_package(dir.path() / "installed", "psx.b", "1.0.0", header("psx.b", "1.0.0") + feature("main") + "description = \"mine\"\n");
    // The folder says 2.0.0 and the manifest says 3.0.0. The scan must refuse such a package, not
    // trust either side.
    put_package(dir.path() / "installed", "psx.c", "2.0.0", header("psx.c", "3.0.0") + feature("main"));
    fs::create_directories(dir.path() / "installed" / "psx.d" / "1.0.0");  // no manifest: skipped
    put_package(dir.path() / "installed", "psx.off", "1.0.0", header("psx.off", "1.0.0") + feature("main"));
    ModPackageManager m(dir.path());
    // Set before the scan, because the scan is where the disabled package is left out.
    m.set_disabled_packages({"psx.off"});
    ASSERT_TRUE(m.scan(nullptr));
    ASSERT_EQ(m.packages().size(), 1u);
    const ModPackage& b = m.packages().at("psx.b").at("1.0.0");
    EXPECT_TRUE(b.shadows_bundled);
    EXPECT_EQ(b.origin, ModPackageOrigin::Installed);
    EXPECT_EQ(b.features[0].description, "mine");
    // Just psx.c is reported. A folder without a manifest and a disabled package are not errors,
    // and one bad package does not make scan() itself return false.
    ASSERT_EQ(m.scan_errors().size(), 1u);
    EXPECT_EQ(m.scan_errors()[0], (dir.path() / "installed/psx.c/2.0.0/manifest.toml").string() +
                                      ": package path does not match manifest id/version");
}

// Migration from packages/ to installed/ runs as part of scan(), with no separate call. psx.e has
// no counterpart and moves. psx.f 1.0.0 is already installed, so its old copy must neither
// overwrite the installed one nor be lost.
TEST(ModCatalog, OldLayoutMovesAndKeepsWhatItDidNotMove)
{
    psx_test::TempDir dir;
    put_package(dir.path() / "packages", "psx.e", "1.0.0", header("psx.e", "1.0.0") + feature("main"));
    put_package(dir.path() / "packages", "psx.f", "1.0.0", header("psx.f", "1.0.0") + feature("main") + "description = \"old copy\"\n");
    put_package(dir.path() / "installed", "psx.f", "1.0.0", header("psx.f", "1.0.0") + feature("main"));
    // A stray file that is not a package version. It stops the old tree from being simply deleted
    // once the versions have moved.
    psx_test::write_text(dir.path() / "packages" / "notes.txt", "keep me");
    ModPackageManager m(dir.path());
    ASSERT_TRUE(m.scan(nullptr));
    EXPECT_TRUE(fs::exists(dir.path() / "installed/psx.e/1.0.0/manifest.toml"));
    EXPECT_EQ(m.packages().count("psx.e"), 1u);
    // The leftovers end up under packages.old, so packages/ itself is gone and the next scan finds
    // no old layout to migrate.
    EXPECT_FALSE(fs::exists(dir.path() / "packages"));
    // The copy already installed and the stray file are kept, not deleted.
    EXPECT_TRUE(fs::exists(dir.path() / "packages.old/psx.f/1.0.0/manifest.toml"));
    EXPECT_TRUE(fs::exists(dir.path() / "packages.old/notes.txt"));
    ASSERT_EQ(m.scan_errors().size(), 1u);
    EXPECT_NE(m.scan_errors()[0].find("kept in " + (dir.path() / "packages.old").string()), std::string::npos)
        << m.scan_errors()[0];

    // Nothing but moved versions: the old tree goes without a message.
    psx_test::TempDir clean;
    put_package(clean.path() / "packages", "psx.g", "1.0.0", header("psx.g", "1.0.0") + feature("main"));
    ModPackageManager n(clean.path());
    ASSERT_TRUE(n.scan(nullptr));
    EXPECT_TRUE(n.scan_errors().empty());
    EXPECT_FALSE(fs::exists(clean.path() / "packages"));
    EXPECT_FALSE(fs::exists(clean.path() / "packages.old"));
}

// The old tree on another file system (a link to it, here on /dev/shm):
// each version is copied, not renamed. A copy that fails midway (a FIFO
// cannot be copied) leaves nothing under installed/ for a later scan to
// take as installed, nor does a killed one once migration runs again, and
// the old version stays; a complete copy is moved.
TEST(ModCatalog, OldLayoutCopiedAcrossFileSystemsIsAllOrNothing)
{
    psx_test::TempDir dir;
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer, not
    // a literal. The same string then holds the name of the folder made.
    std::string far_name = "/dev/shm/psx-mods-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !mkdtemp(far_name.data())) GTEST_SKIP() << "no /dev/shm";
    // Removes the far folder on every way out of the test, including the GTEST_SKIP and ASSERT
    // returns below. TempDir does not own this folder. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    struct Gone {
        fs::path p;
        ~Gone() { std::error_code ec; fs::remove_all(p, ec); }
    } far_dir{far_name};
    const fs::path& far = far_dir.p;
    // Two paths share a file system when their st_dev values are equal. In that case a plain
    // rename would work, the FIFO would move along with its folder, and the copying path would not
    // be tested at all, so the test is skipped.
    struct stat a {}, b {};
    if (stat(far.c_str(), &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
    // The manager sees an ordinary packages/ folder under its root, while the files behind it live
    // on the other device.
    fs::create_directory_symlink(far, dir.path() / "packages");
    put_package(far, "psx.h", "1.0.0", header("psx.h", "1.0.0") + feature("main"));
    // A regular file is put beside the FIFO, so the version holds data that can be copied as well
    // as an entry that cannot. The copy can therefore have written something before it fails.
    fs::create_directories(far / "psx.h/1.0.0/data");
    psx_test::write_text(far / "psx.h/1.0.0/data/a.bin", "first");
    ASSERT_EQ(mkfifo((far / "psx.h/1.0.0/data/pipe").c_str(), 0600), 0);
    // The control case: a version with nothing uncopyable in it, migrated in the same run. The
    // failure of psx.h must not hold it back.
    put_package(far, "psx.i", "2.0.0", header("psx.i", "2.0.0") + feature("main"));
    fs::create_directories(far / "psx.i/2.0.0/data");
    psx_test::write_text(far / "psx.i/2.0.0/data/b.bin", "second");

    // What a killed migration left: a copy named for a process now gone.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // The leading dot and the process id form the name of a temporary copy. put_package is bent to
    // the purpose here: the temporary's name goes in as id and "data" as version, giving
    // .1.0.0.migrating-<pid>/data/manifest.toml with the text "half".
    const fs::path left = dir.path() / "installed/psx.h" / (".1.0.0.migrating-" + std::to_string(gone));
    put_package(left.parent_path(), left.filename().string(), "data", "half");

    // A new manager per round stands for a later start. Round 0 meets the dead copy and the fresh
    // failure, and round 1 shows that a repeated failure leaves the same clean result and that
    // psx.i stays installed.
    for (int round = 0; round < 2; ++round) {
        ModPackageManager m(dir.path());
        ASSERT_TRUE(m.scan(nullptr)) << round;
        EXPECT_EQ(m.packages().count("psx.h"), 0u) << round;
        // symlink_status does not follow a link, so even a dangling link under that name would
        // count as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "installed/psx.h/1.0.0"))) << round;
        // Lists everything under installed/psx.h, hidden names included, to catch a temporary copy
        // of any name. With the error_code overload a missing folder gives an empty listing, which
        // is equally good. beside.front() is evaluated only when the check fails, when the list
        // has an element.
        std::vector<std::string> beside;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path() / "installed/psx.h", ec))
            beside.push_back(e.path().filename().string());
        EXPECT_TRUE(beside.empty()) << round << ": " << beside.front();
        EXPECT_TRUE(fs::exists(far / "psx.h/1.0.0/manifest.toml")) << round << ": the old version stays";
        EXPECT_TRUE(fs::exists(far / "psx.h/1.0.0/data/a.bin")) << round;
        // One message with a count of 1 in both rounds: psx.h fails each time, and psx.i is never
        // counted as a failure.
        ASSERT_EQ(m.scan_errors().size(), 1u) << round;
        EXPECT_NE(m.scan_errors()[0].find("could not migrate 1 package version(s)"), std::string::npos)
            << m.scan_errors()[0];

        EXPECT_EQ(m.packages().count("psx.i"), 1u) << round;
        const std::vector<uint8_t> copied = psx_test::read_file(dir.path() / "installed/psx.i/2.0.0/data/b.bin");
        EXPECT_EQ(std::string(copied.begin(), copied.end()), "second") << round;
        EXPECT_FALSE(fs::exists(far / "psx.i/2.0.0")) << round << ": a complete copy's original goes";
    }
}

// Follows one package from archive to removal. The order matters: install puts it on disk, scan
// brings it into the catalog, selections are then checked against its manifest, and save_state
// makes them visible to another process.
TEST(ModCatalog, InstallSelectSaveLoadInANewProcessAndRemove)
{
    psx_test::TempDir dir;
    const fs::path mods = dir.path() / "mods";
    const fs::path good = make_archive(dir, "good", header("psx.pkg", "1.2.0") + feature("speed", false) +
                                                        "\n[[option]]\nfeature = \"speed\"\nid = \"rate\"\nlabel = \"Rate\"\n"
                                                        "type = \"integer\"\nmin = 1\nmax = 8\ndefault = 2\n");
    // The three archives differ in one respect each: good is valid, nested has its manifest one
    // folder down, and slash has a version containing "/", which as a folder name would create an
    // extra level below the id.
    const fs::path nested = make_archive(dir, "nested", header("psx.nest", "1.0.0") + feature("main"), "pkg/");
    const fs::path slash = make_archive(dir, "slash", header("psx.sl", "1.0.0-a/b") + feature("main"));
    ModPackageManager m(mods);
    std::string id, version, error;
    ASSERT_TRUE(m.install_archive(good, &id, &version, &error)) << error;
    EXPECT_EQ(id, "psx.pkg");
    EXPECT_EQ(version, "1.2.0");
    // data/table.bin holds the five letters of "table", so the size shows that the contents
    // arrived and not just the names.
    EXPECT_EQ(psx_test::read_file(mods / "installed/psx.pkg/1.2.0/data/table.bin").size(), 5u);
    // The id and version outputs may be null when the caller does not want them. The second
    // install of the same version is refused, not treated as an update.
    EXPECT_FALSE(m.install_archive(good, nullptr, nullptr, &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_FALSE(m.install_archive(nested, nullptr, nullptr, &error));
    EXPECT_EQ(error, "archive root does not contain manifest.toml");
    EXPECT_FALSE(m.install_archive(slash, nullptr, nullptr, &error));
    EXPECT_EQ(error, "invalid semantic version");
    // Checked after one success and three refusals, so staging is cleared on both outcomes. This
    // is_empty overload throws if the folder is missing, which means the folder itself has to
    // remain.
    EXPECT_TRUE(fs::is_empty(mods / ".staging"));

    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_TRUE(m.set_feature_enabled("psx.pkg", "speed", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_option("psx.pkg", "speed", "rate", "4", &error)) << error;
    // The manifest allows 1 to 8, so 4 is stored and 9 is refused. The refused value must leave
    // the 4 in place, which the child process confirms below.
    EXPECT_FALSE(m.set_feature_option("psx.pkg", "speed", "rate", "9", &error));
    EXPECT_EQ(error, "invalid feature option value");
    ASSERT_TRUE(m.save_state(&error)) << error;

    // A new process reads what this one saved.
    const pid_t child = fork();
    if (child == 0) {
        ModPackageManager again(mods);
        std::string why;
        const bool ok = again.scan(&why) && again.load_state(&why) && again.feature_enabled("psx.pkg", "speed") &&
                        again.feature_option_value("psx.pkg", "speed", "rate") == "4";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit. Testing WIFEXITED first makes a child
    // killed by a signal count as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The enabled feature makes this version active, so removal is refused until it is switched
    // off. That protects a saved selection from losing its package while it is in use.
    EXPECT_FALSE(m.remove_version("psx.pkg", "1.2.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    ASSERT_TRUE(m.set_feature_enabled("psx.pkg", "speed", false, &error)) << error;
    ASSERT_TRUE(m.remove_version("psx.pkg", "1.2.0", &error)) << error;
    EXPECT_FALSE(fs::exists(mods / "installed/psx.pkg/1.2.0"));
    EXPECT_EQ(m.packages().count("psx.pkg"), 0u);
    // Removing the files does not erase the user's choices. The selection for psx.pkg remains and
    // is listed as dormant, now that no installed package answers to it.
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"psx.pkg"});
}

// An archive whose entries write one file twice, or whose last entry fails
// its CRC after the others were written, installs nothing; the refusal
// names the archive and the entry.
TEST(ModCatalog, RefusedArchiveInstallsNothing)
{
    psx_test::TempDir dir;
    const fs::path mods = dir.path() / "mods";
    const std::string manifest = header("psx.dup", "1.0.0") + feature("main");
    const fs::path twins = dir.path() / "twins.zip", bad = dir.path() / "bad.zip";
    // "data//table.bin" differs as a string from "data/table.bin" but resolves to the same file,
    // so a comparison of raw names would miss it. For the second archive, rfind locates the last
    // central directory header, that of data/last.bin, whose CRC field starts at offset 16. XOR
    // with a nonzero byte always changes the stored checksum.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import sys, zipfile\n"
         "for out, last in ((sys.argv[1], 'data//table.bin'), (sys.argv[2], 'data/last.bin')):\n"
         "    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "        z.writestr('manifest.toml', sys.argv[3])\n"
         "        z.writestr('data/table.bin', 'table')\n"
         "        z.writestr(last, 'other')\n"
         "data = bytearray(open(sys.argv[2], 'rb').read())\n"
         "data[data.rfind(b'PK\\x01\\x02') + 16] ^= 0x5A\n"
         "open(sys.argv[2], 'wb').write(data)\n",
         twins.string(), bad.string(), manifest});
    ASSERT_EQ(r.status, 0) << r.output;
    ModPackageManager m(mods);
    std::string error;
    EXPECT_FALSE(m.install_archive(twins, nullptr, nullptr, &error));
    EXPECT_EQ(error, twins.string() + ": duplicate ZIP path: data//table.bin");
    EXPECT_FALSE(m.install_archive(bad, nullptr, nullptr, &error));
    EXPECT_EQ(error, bad.string() + ": ZIP entry checksum failed: data/last.bin");
    // Not even the parent folder is made for a refused archive. The later scan must then cope with
    // a root that has no installed/ folder and still return true.
    EXPECT_FALSE(fs::exists(mods / "installed"));
    EXPECT_TRUE(fs::is_empty(mods / ".staging"));
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.packages().empty());
}

// Fixes the exact text of state.toml, including blank lines, quoting and order. Packages come
// first, sorted by id, and then the features of all packages. Any change to the writer that alters
// one byte shows up here.
TEST(ModState, WorkedExampleByteForByte)
{
    psx_test::TempDir dir;
    put_package(dir.path() / "installed", "psx.bezel", "1.0.0",
                header("psx.bezel", "1.0.0") + feature("bezel", false, "quick = true\n") +
                    "\n[[option]]\nfeature = \"bezel\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\ndefault = \"plain\"\n"
                    "choice = [{ value = \"plain\", label = \"Plain\" }, { value = \"arcade\", label = \"Arcade\" }]\n");
    // This package has no [[feature]], so its option belongs to the package itself. Its value is
    // therefore stored under [package.values], and enabled is written in the [[package]] table.
    put_package(dir.path() / "installed", "psx.cd-speed", "1.2.0",
                header("psx.cd-speed", "1.2.0") +
                    "\n[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 8\ndefault = 2\n");
    put_package(dir.path() / "installed", "psx.hd-textures", "1.0.0",
                header("psx.hd-textures", "1.0.0", 9) + feature("hd-textures") +
                    "\n[[option]]\nfeature = \"hd-textures\"\nid = \"filtering\"\nlabel = \"F\"\ntype = \"choice\"\ndefault = \"sharp\"\n"
                    "choice = [{ value = \"sharp\", label = \"S\" }, { value = \"smooth\", label = \"M\" }]\n"
                    "\n[[resource]]\nfeature = \"hd-textures\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n");
    ModPackageManager m(dir.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // The first error is read only when the assertion fails, that is, when the list is known to
    // have an entry.
    ASSERT_TRUE(m.scan_errors().empty()) << m.scan_errors()[0];
    std::map<std::string, ModSelection> s;
    // Only a value is set here. The expected text still has enabled = false for this feature,
    // while its [[package]] entry carries the id alone because no version or package-level choice
    // was made.
    s["psx.bezel"].features["bezel"].values["style"] = "arcade";
    s["psx.cd-speed"].version = "1.2.0";
    s["psx.cd-speed"].enabled = true;
    s["psx.cd-speed"].values["speed"] = "4";
    // A reference into the map, so the lines below change s itself. Map references stay valid
    // while other keys are added.
    ModFeatureSelection& hd = s["psx.hd-textures"].features["hd-textures"];
    hd.enabled = hd.has_enabled = true;
    hd.values["filtering"] = "smooth";
    hd.resources["pack"] = "D:/packs/game";
    m.exchange_selections(s);
    psx_test::write_text(dir.path() / "state.toml",
                         "format_version = 2\n[quick_mods]\n\"psx.bezel/bezel\" = true\n[sources]\n\"donor-disc\" = \"D:/discs/donor.bin\"\n");
    // Quick-mods and sources come in through the file; the selections stay.
    ModPackageManager loader(dir.path());
    ASSERT_TRUE(loader.scan(&error));
    ASSERT_TRUE(loader.load_state(&error)) << error;
    // Replaces the selections alone. The quick-mods and sources just loaded stay in the manager,
    // and the saved file has to contain both groups.
    loader.exchange_selections(s);
    ASSERT_TRUE(loader.save_state(&error)) << error;
    const std::vector<uint8_t> bytes = psx_test::read_file(dir.path() / "state.toml");
    const std::string expected =
        "format_version = 2\n"
        "\n[quick_mods]\n\"psx.bezel/bezel\" = true\n"
        "\n[sources]\n\"donor-disc\" = \"D:/discs/donor.bin\"\n"
        "\n[[package]]\nid = \"psx.bezel\"\n"
        "\n[[package]]\nid = \"psx.cd-speed\"\nversion = \"1.2.0\"\nenabled = true\n[package.values]\n\"speed\" = \"4\"\n"
        "\n[[package]]\nid = \"psx.hd-textures\"\n"
        "\n[[feature]]\npackage_id = \"psx.bezel\"\nid = \"bezel\"\nenabled = false\n[feature.values]\n\"style\" = \"arcade\"\n"
        "\n[[feature]]\npackage_id = \"psx.hd-textures\"\nid = \"hd-textures\"\nenabled = true\n[feature.values]\n"
        "\"filtering\" = \"smooth\"\n[feature.resources]\n\"pack\" = \"D:/packs/game\"\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_FALSE(fs::exists(dir.path() / "state.toml.tmp"));

    // Nothing in the test creates the fresh folder, so saving has to work with a mods root that
    // does not exist yet. An empty state is the version line by itself, without empty tables.
    ModPackageManager empty(dir.path() / "fresh");
    ASSERT_TRUE(empty.save_state(&error));
    const std::vector<uint8_t> one = psx_test::read_file(dir.path() / "fresh" / "state.toml");
    EXPECT_EQ(std::string(one.begin(), one.end()), "format_version = 2\n");
}

TEST(ModState, HardValuesSurviveAndTomllibAgrees)
{
    psx_test::TempDir dir;
    // Holds the characters that a basic TOML string cannot contain as they are: a quote, a
    // backslash, line feed, carriage return and a control byte, plus a tab. A writer that missed
    // one escape would produce a file that fails to parse or reads back differently.
    const std::string hard = std::string("say \"hi\" C:\\dir\nnext\rline \x01 tab\t end");
    ModPackageManager m(dir.path());
    std::map<std::string, ModSelection> s;
    s["psx.x"].features["main"].values["text"] = hard;
    s["psx.x"].features["main"].has_enabled = true;
    m.exchange_selections(s);
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // The expected value travels as hex so that no newline or control byte has to survive the
    // command line. "s" becomes 73, for instance, and each byte gives two digits, with the third
    // char of b for the terminator. Python prints the value it read and exits with 1 on a
    // mismatch, as print returns None.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import sys, tomllib\n"
         "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
         "v = d['feature'][0]['values']['text']\n"
         "sys.exit(0 if v == bytes.fromhex(sys.argv[2]).decode() else print(repr(v)) or 1)\n",
         (dir.path() / "state.toml").string(), [&] {
             std::string hex;
             // unsigned char keeps a byte above 7f from being sign-extended and printed as more
             // than two digits.
             for (unsigned char c : hard) {
                 char b[3];
                 std::snprintf(b, sizeof b, "%02x", c);
                 hex += b;
             }
             return hex;
         }()});
    EXPECT_EQ(r.status, 0) << r.output;
    // Loaded without a scan, in a tree where psx.x is not installed. Selections for unknown
    // packages are kept, not dropped.
    ModPackageManager back(dir.path());
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections().at("psx.x").features.at("main").values.at("text"), hard);

    // A save that cannot replace state.toml (a folder stands there) says so
    // and leaves the folder as it was.
    fs::remove(dir.path() / "state.toml");
    // The inner folder makes state.toml a non-empty directory, which a file cannot be renamed
    // over.
    fs::create_directories(dir.path() / "state.toml" / "inside");
    EXPECT_FALSE(m.save_state(&error));
    // rfind with position 0 matches only at the start, so this tests for a prefix. The system's
    // own reason after the bracket is left open.
    EXPECT_EQ(error.rfind("cannot write mod state: " + (dir.path() / "state.toml").string() + " (", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(dir.path() / "state.toml" / "inside"));
}

// The save never writes through what stands at a temporary's usual name (a
// hard link there to another of the user's files), and a state the user
// made private stays private.
TEST(ModState, ASaveLeavesOtherFilesAloneAndKeepsTheMode)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "notes.txt", "keep me\n");
    // Both names now lead to one file. Opening state.toml.tmp for writing would truncate
    // notes.txt, so the save has to use some other new file.
    fs::create_hard_link(dir.path() / "notes.txt", dir.path() / "state.toml.tmp");
    psx_test::write_text(dir.path() / "state.toml", "format_version = 2\n");
    // Mode 0600. A save that replaces the file with a new one would lose this unless it carries
    // the mode over.
    fs::permissions(dir.path() / "state.toml", fs::perms::owner_read | fs::perms::owner_write);
    ModPackageManager m(dir.path());
    std::map<std::string, ModSelection> s;
    s["psx.x"].features["main"].has_enabled = true;
    m.exchange_selections(s);
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    const std::vector<uint8_t> notes = psx_test::read_file(dir.path() / "notes.txt");
    EXPECT_EQ(std::string(notes.begin(), notes.end()), "keep me\n");
    // The mask keeps the read, write and execute bits and leaves out set-id and sticky bits.
    EXPECT_EQ(fs::status(dir.path() / "state.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ModPackageManager back(dir.path());
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections().count("psx.x"), 1u);
}

// A disk that fills up while the selection is saved: state.toml stays as
// it was, the save says so, and no cut-short temporary is left to hold the
// space.
TEST(ModState, AFullDiskKeepsTheOldStateAndLeavesNoTemporary)
{
    psx_test::TempDir dir;
    const std::string old_state = "format_version = 2\n";
    psx_test::write_text(dir.path() / "state.toml", old_state);
    ModPackageManager m(dir.path());
    std::map<std::string, ModSelection> s;
    // 4000 bytes of value against a cap of 1024, so the write must fail partway whatever the rest
    // of the file takes up.
    s["psx.x"].features["main"].values["text"] = std::string(4000, 'v');
    s["psx.x"].features["main"].has_enabled = true;
    m.exchange_selections(s);
    const std::string log = dir / "log.txt";
    // The callback's result comes back as r: 1 if the save claimed success, 0 if it failed as
    // expected. Its printed message ends up in log.txt, where the exact wording can be compared,
    // including the system's text for exceeding a file size limit.
    const int r = psx_test::run_with_file_cap(1024, log, [&] {
        std::string error;
        if (m.save_state(&error))
            return 1;
        std::printf("%s\n", error.c_str());
        return 0;
    });
    EXPECT_EQ(r, 0) << "the save reported success";
    const std::vector<uint8_t> said = psx_test::read_file(log);
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "cannot write mod state: " + (dir.path() / "state.toml").string() + " (File too large)\n");
    EXPECT_EQ(psx_test::read_file(dir.path() / "state.toml"), std::vector<uint8_t>(old_state.begin(), old_state.end()));
    // Lists the whole folder, so a leftover temporary is found under any name. Directory order is
    // unspecified, hence the sort before comparing.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"log.txt", "state.toml"}));
}

TEST(ModState, LoadRefusals)
{
    // A state file and the reason expected for refusing it. An empty message means the file must
    // load.
    struct Case {
        std::string text, message;
    };
    // Each refused text is well-formed TOML with one thing wrong. Format 1 is read leniently: the
    // last text has a string for enabled and a feature id that format 2 refuses, yet it loads,
    // with the package off and the [[feature]] table ignored.
    const std::vector<Case> cases = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[sources]\n\"Bad\" = \"x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n", "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"B\"\nenabled = true\n", "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.resources]\nr = 5\n",
         "state feature resource paths must be strings"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.resources]\n\"R\" = \"x\"\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.values]\nx = [1]\n",
         "state feature option values must be scalar"},
        {"format_version = 1\n[[package]]\nid = \"a\"\nenabled = \"yes\"\n[[feature]]\npackage_id = \"a\"\nid = \"B\"\n", ""},
    };
    psx_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        psx_test::write_text(dir.path() / "state.toml", c.text);
        // A new manager for each text, so that nothing read from the previous case can affect the
        // result.
        ModPackageManager m(dir.path());
        std::string error;
        const bool ok = m.load_state(&error);
        if (c.message.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_FALSE(m.selections().at("a").enabled);
            EXPECT_TRUE(m.selections().at("a").features.empty());
        } else {
            EXPECT_FALSE(ok);
            // The message starts with the path of the state file, so a user can tell which file to
            // mend.
            EXPECT_EQ(error, (dir.path() / "state.toml").string() + ": " + c.message);
        }
    }
}

// A refusal found past good entries keeps none of them, so a later save
// cannot write half the user's file over it; the TOML library's multi-line
// reasons come back as one line.
TEST(ModState, ARefusalKeepsNothingAndIsOneLine)
{
    // Valid quick-mods, sources and package entries that are read before the bad part. It ends
    // inside a [[package]] table, so each appended text opens a table of its own.
    const std::string good = "format_version = 2\n[quick_mods]\n\"a/b\" = true\n[sources]\nbios = \"/x\"\n"
                             "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n";
    // Three ways to fail late: an id that breaks the naming rule, a string with no closing quote,
    // which the TOML parser itself rejects, and a number where a string belongs.
    const std::vector<std::string> texts = {
        good + "[[feature]]\npackage_id = \"a\"\nid = \"B\"\nenabled = true\n",
        good + "[[package]]\nid = \"a.\n",
        good + "[[package]]\nid = 5\n",
    };
    psx_test::TempDir dir;
    const fs::path path = dir.path() / "state.toml";
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        psx_test::write_text(path, text);
        ModPackageManager m(dir.path());
        std::string error;
        EXPECT_FALSE(m.load_state(&error));
        EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
        EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
        EXPECT_TRUE(m.selections().empty());
        ASSERT_TRUE(m.save_state(&error)) << error;
        const std::vector<uint8_t> saved = psx_test::read_file(path);
        // selections() does not show quick-mods or sources. Saving and finding just the version
        // line proves that those were discarded as well.
        EXPECT_EQ(std::string(saved.begin(), saved.end()), "format_version = 2\n");
    }
}

// Feature a requires b with mode set to "fast", while mode defaults to "slow". Enabling a must
// therefore change two things in b, and undoing either of them must switch a off so that the
// constraint never stands broken.
TEST(ModSelections, RequiredFeaturesSwitchOnAndOffTogether)
{
    psx_test::TempDir dir;
    put_package(dir.path() / "installed", "psx.p", "1.0.0",
                header("psx.p", "1.0.0") + feature("a") + feature("b") +
                    "\n[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\n"
                    "choice = [{ value = \"slow\", label = \"S\" }, { value = \"fast\", label = \"F\" }]\n"
                    "\n[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
                    "requires_option = \"mode\"\nrequires_value = \"fast\"\n");
    ModPackageManager m(dir.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error));
    ASSERT_TRUE(m.scan_errors().empty()) << m.scan_errors()[0];
    ASSERT_TRUE(m.set_feature_enabled("psx.p", "a", true, &error)) << error;
    EXPECT_TRUE(m.feature_enabled("psx.p", "b"));
    EXPECT_EQ(m.feature_option_value("psx.p", "b", "mode"), "fast");
    // The user's direct change wins over the dependent feature: mode becomes slow and a goes off,
    // instead of the change being refused.
    ASSERT_TRUE(m.set_feature_option("psx.p", "b", "mode", "slow", &error)) << error;
    EXPECT_FALSE(m.feature_enabled("psx.p", "a"));
    ASSERT_TRUE(m.set_feature_enabled("psx.p", "a", true, &error));
    ASSERT_TRUE(m.set_feature_enabled("psx.p", "b", false, &error));
    EXPECT_FALSE(m.feature_enabled("psx.p", "a"));
    // A package with features has no single switch, so set_enabled refuses it even though its id
    // is valid.
    EXPECT_FALSE(m.set_enabled("psx.p", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
}

// psx.p/a is on by default and has three requirements. psx.q/b is installed and gets switched on,
// which in turn pulls in psx.r/c. psx.gone does not exist, and psx.s is there at 1.5.0 where
// ^2.0.0 is asked for, so those two become errors.
TEST(ModSelections, CrossPackageRequirementsAndRemoval)
{
    psx_test::TempDir dir;
    const fs::path inst = dir.path() / "installed";
    put_package(inst, "psx.p", "1.0.0",
                header("psx.p", "1.0.0") + feature("a", true) +
                    "\n[[requirement]]\nfeature = \"a\"\npackage = \"psx.q\"\nrequires_feature = \"b\"\n"
                    "\n[[requirement]]\nfeature = \"a\"\npackage = \"psx.gone\"\nrequires_feature = \"z\"\n"
                    "\n[[requirement]]\nfeature = \"a\"\npackage = \"psx.s\"\nversion = \"^2.0.0\"\nrequires_feature = \"c\"\n");
    put_package(inst, "psx.q", "1.0.0",
                header("psx.q", "1.0.0") + feature("b") +
                    "\n[[requirement]]\nfeature = \"b\"\npackage = \"psx.r\"\nrequires_feature = \"c\"\n");
    put_package(inst, "psx.r", "1.0.0", header("psx.r", "1.0.0") + feature("c"));
    put_package(inst, "psx.s", "1.5.0", header("psx.s", "1.5.0") + feature("c"));
    ModPackageManager m(dir.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error));
    ASSERT_TRUE(m.scan_errors().empty()) << m.scan_errors()[0];
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    // Works out what is really on, implied features included, without storing it. The stored
    // selections are still empty afterwards, so an implied feature is not mistaken for a choice of
    // the user.
    const auto effective = m.effective_selections(&implicit, &diagnostics, &errors);
    ASSERT_EQ(implicit.size(), 2u);
    EXPECT_EQ(implicit[0].package_id, "psx.q");
    EXPECT_EQ(implicit[1].package_id, "psx.r");  // found in the next pass
    EXPECT_TRUE(effective.at("psx.r").features.at("c").enabled);
    EXPECT_TRUE(m.selections().empty());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "psx.p/a requires psx.gone/z, but package psx.gone is not in this build's mod catalog");
    EXPECT_EQ(errors[1], "psx.p/a requires psx.s/c, but psx.s 1.5.0 does not satisfy ^2.0.0");
    EXPECT_EQ(diagnostics[0].resource, "requirement:psx.gone/z");
    EXPECT_TRUE(m.feature_implicitly_enabled("psx.q", "b"));

    // psx.q was never selected by hand, but the enabled psx.p/a needs it, so it cannot be removed.
    // psx.s 1.5.0 does not meet its requirement anyway, and removing it is allowed.
    EXPECT_FALSE(m.remove_version("psx.q", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by psx.p/a");
    EXPECT_TRUE(m.remove_version("psx.s", "1.5.0", &error)) << error;
}

TEST(ModResources, PathsSharedSourcesAndGeneratedDefaults)
{
    psx_test::TempDir dir;
    const fs::path inst = dir.path() / "installed";
    // Writes two packages that differ only in id. Both name the shared source "donor-disc", which
    // links their donor resources. pack is a directory that applies when mode is "hd", and cfg has
    // a default file that is never created.
    auto package = [&](const std::string& id, bool on) {
        put_package(inst, id, "1.0.0",
                    "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"n\"\nprepare = \"prep\"\n"
                    "\n[[target]]\ngame_id = \"*\"\n" + feature("main", on) +
                    "\n[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\ndefault = \"sd\"\n"
                    "choice = [{ value = \"sd\", label = \"S\" }, { value = \"hd\", label = \"H\" }]\n"
                    "\n[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor\"\ninput_only = true\nshared_source = \"donor-disc\"\n"
                    "\n[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\nwhen = { mode = \"hd\" }\n"
                    "\n[[resource]]\nfeature = \"main\"\nid = \"cfg\"\nlabel = \"Cfg\"\ndefault = \"missing.cfg\"\n");
    };
    package("psx.one", false);
    package("psx.two", false);
    psx_test::write_text(dir.path() / "donor.bin", "disc");
    fs::create_directories(dir.path() / "packs");
    ModPackageManager m(dir.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error));
    ASSERT_TRUE(m.scan_errors().empty()) << m.scan_errors()[0];

    // Relative to the mods root, whatever the current folder is.
    EXPECT_FALSE(m.set_feature_resource_path("psx.one", "main", "pack", "donor.bin", &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(m.set_feature_resource_path("psx.one", "main", "donor", "packs", &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    ASSERT_TRUE(m.set_feature_resource_path("psx.one", "main", "pack", "packs", &error)) << error;
    EXPECT_EQ(m.feature_resource_path("psx.one", "main", "pack"), dir.path() / "packs");

    // A default naming a missing file wins over a generated default: empty.
    ASSERT_TRUE(m.set_generated_feature_resource_default("psx.one", "main", "cfg", "gen/cfg", &error)) << error;
    EXPECT_TRUE(m.feature_resource_path("psx.one", "main", "cfg").empty());
    // The generated folder does not have to exist yet. It is recorded as an absolute path under
    // the mods root.
    ASSERT_TRUE(m.set_generated_feature_resource_default("psx.one", "main", "pack", "texture-packs/x", &error));
    EXPECT_EQ(m.generated_resource_default("psx.one", "main", "pack"), fs::absolute(dir.path() / "texture-packs/x"));
    // Any "." or ".." component is refused, even in texture-packs/./x, which would still end up
    // inside the root. An absolute path is refused as well, with a message of its own.
    for (const char* bad : {"../x", "texture-packs/./x"}) {
        EXPECT_FALSE(m.set_generated_feature_resource_default("psx.one", "main", "pack", bad, &error));
        EXPECT_EQ(error, "generated resource default must stay relative to mods root");
    }
    EXPECT_FALSE(m.set_generated_feature_resource_default("psx.one", "main", "pack", "/abs", &error));
    EXPECT_EQ(error, "invalid generated resource default");

    // mode starts at its default "sd", so pack does not apply, though a path is already stored for
    // it. Changing the option is enough to make it active.
    EXPECT_FALSE(m.feature_resource_active("psx.one", "main", "pack"));
    ASSERT_TRUE(m.set_feature_option("psx.one", "main", "mode", "hd", &error));
    EXPECT_TRUE(m.feature_resource_active("psx.one", "main", "pack"));

    // Borrowed from another package only while its feature is on.
    std::map<std::string, ModSelection> s = m.exchange_selections({});
    // The path is placed directly into psx.two's own selection, bypassing
    // set_feature_resource_path, so no shared source is recorded yet. psx.one can then get it only
    // by borrowing, and not before psx.two's feature is enabled.
    s["psx.two"].features["main"].resources["donor"] = (dir.path() / "donor.bin").string();
    m.exchange_selections(s);
    EXPECT_TRUE(m.feature_resource_path("psx.one", "main", "donor").empty());
    ASSERT_TRUE(m.set_feature_enabled("psx.two", "main", true, &error)) << error;
    EXPECT_EQ(m.feature_resource_path("psx.one", "main", "donor"), dir.path() / "donor.bin");

    // One stored shared-source path serves both packages.
    ASSERT_TRUE(m.set_feature_resource_path("psx.two", "main", "donor", dir.path() / "donor.bin", &error)) << error;
    EXPECT_EQ(m.feature_resource_path("psx.one", "main", "donor"), dir.path() / "donor.bin");
}

}  // namespace
