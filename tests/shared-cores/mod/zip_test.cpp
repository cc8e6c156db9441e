// The core's ZIP reader over archives Info-ZIP's zip (deflated and stored)
// and Python's zipfile made: extraction is diff -r-equal to the source;
// links, names equal but for case and names that climb out are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ostrel_mod/archive.h"
#include "test_support.h"

namespace fs = std::filesystem;
using ostrel::mods::extract_zip;
using ostrel::mods::parse_zip;
using ostrel::mods::ZipEntry;

namespace {

void make_source(const fs::path& src)
{
    fs::create_directories(src / "data" / "deep");
    psx_test::write_text(src / "manifest.toml", "id = \"zip.test\"\n");
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "row " + std::to_string(i * 7919 % 1013) + "\n";
    psx_test::write_text(src / "data" / "rows.txt", big);
    psx_test::write_text(src / "data" / "deep" / "empty.bin", "");
    std::vector<uint8_t> noise(3000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 2654435761u >> 13);
    psx_test::write_file(src / "data" / "noise.bin", noise);
}

std::string load_error(const fs::path& archive, std::vector<ZipEntry>& entries)
{
    std::string error;
    EXPECT_FALSE(parse_zip(psx_test::read_file(archive), entries, &error)) << archive;
    return error;
}

}  // namespace

TEST(ModCoreZip, ArchivesFromZipAndPythonExtractEqualToTheirSource)
{
    psx_test::TempDir dir;
    const fs::path src = dir.path() / "src";
    make_source(src);
    const std::string py =
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for base, dirs, files in os.walk(sys.argv[1]):\n"
        "        for f in files:\n"
        "            p = os.path.join(base, f)\n"
        "            z.write(p, os.path.relpath(p, sys.argv[1]))\n";
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"zip-r.omod", {"sh", "-c", "cd \"$1\" && zip -q -r \"$2\" .", "sh", src.string(), dir / "zip-r.omod"}},
        {"zip-0.omod", {"sh", "-c", "cd \"$1\" && zip -q -0 -r \"$2\" .", "sh", src.string(), dir / "zip-0.omod"}},
        {"python.omod", {"python3", "-c", py, src.string(), dir / "python.omod"}},
    };
    for (const auto& [name, argv] : makers) {
        psx_test::RunResult r = psx_test::run(argv);
        ASSERT_EQ(r.status, 0) << name << ": " << r.output;
        std::vector<ZipEntry> entries;
        std::string error;
        const std::vector<uint8_t> bytes = psx_test::read_file(dir / name);
        ASSERT_TRUE(parse_zip(bytes, entries, &error)) << name << ": " << error;
        const fs::path out = dir.path() / ("out-" + name);
        ASSERT_TRUE(extract_zip(bytes, entries, out, &error)) << name << ": " << error;
        r = psx_test::run({"diff", "-r", src.string(), out.string()});
        EXPECT_EQ(r.status, 0) << name << ": " << r.output;
    }
}

TEST(ModCoreZip, LinksCaseTwinsAndClimbingNamesAreRefused)
{
    psx_test::TempDir dir;
    const fs::path src = dir.path() / "src";
    make_source(src);
    fs::create_symlink("/etc/passwd", src / "data" / "link");
    psx_test::RunResult r = psx_test::run(
        {"sh", "-c", "cd \"$1\" && zip -q -y -r \"$2\" .", "sh", src.string(), dir / "links.omod"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<ZipEntry> entries;
    EXPECT_EQ(load_error(dir / "links.omod", entries), "unsafe ZIP path: data/link");

    r = psx_test::run({"python3", "-c",
                       "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr('Data/Read.txt', 'a')\n"
                       "    z.writestr('data/read.TXT', 'b')\n"
                       "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                       "    z.writestr('dir\\\\file.txt', 'slashed')\n",
                       dir / "case.omod", dir / "backslash.omod"});
    ASSERT_EQ(r.status, 0) << r.output;
    entries.clear();
    EXPECT_EQ(load_error(dir / "case.omod", entries), "duplicate ZIP path: data/read.TXT");

    const std::vector<uint8_t> bytes = psx_test::read_file(dir / "backslash.omod");
    entries.clear();
    std::string error;
    ASSERT_TRUE(parse_zip(bytes, entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "dir/file.txt");
    ASSERT_TRUE(extract_zip(bytes, entries, dir.path() / "bs", &error)) << error;
    EXPECT_EQ(psx_test::read_file(dir.path() / "bs" / "dir" / "file.txt").size(), 7u);

    // A list that did not come from parse_zip is checked all the same.
    for (const std::string& bad : {std::string("../escape.txt"), std::string("/abs.txt"), std::string("c:x")}) {
        std::vector<ZipEntry> forged = entries;
        forged[0].name = bad;
        EXPECT_FALSE(extract_zip(bytes, forged, dir.path() / "forged", &error)) << bad;
        EXPECT_EQ(error, "unsafe ZIP path: " + bad);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    std::vector<ZipEntry> twins = {entries[0], entries[0]};
    twins[1].name = "DIR/file.txt";
    EXPECT_FALSE(extract_zip(bytes, twins, dir.path() / "twins", &error));
    EXPECT_EQ(error, "duplicate ZIP path: DIR/file.txt");
}

// A run of slashes is one separator, so names that differ only there (or
// there and in case) are one file on disk and refused as twins, by the
// reader and by the extractor given a list of its own; so is a file named
// like a folder the other entry needs.
TEST(ModCoreZip, TwinsThroughRunsOfSlashesAreRefused)
{
    psx_test::TempDir dir;
    // Python's zipfile writes both names as given.
    const auto two_entries = [](const fs::path& archive, const std::string& first, const std::string& second) {
        const psx_test::RunResult r = psx_test::run({"python3", "-c",
                                                     "import sys, zipfile\n"
                                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                     "    z.writestr(sys.argv[2], 'first')\n"
                                                     "    z.writestr(sys.argv[3], 'second')\n",
                                                     archive.string(), first, second});
        ASSERT_EQ(r.status, 0) << r.output;
    };
    const std::vector<std::pair<std::string, std::string>> twins = {
        {"data/read.txt", "data//read.txt"},
        {"Data/Read.txt", "data///read.TXT"},
        {"data/", "data//"},
        {"a//b/c.txt", "a/b//c.txt"},
    };
    for (const auto& [first, second] : twins) {
        SCOPED_TRACE(first + " and " + second);
        const fs::path archive = dir.path() / "twins.omod";
        ASSERT_NO_FATAL_FAILURE(two_entries(archive, first, second));
        std::vector<ZipEntry> entries;
        const std::string shown = second.back() == '/' ? second.substr(0, second.size() - 1) : second;
        EXPECT_EQ(load_error(archive, entries), "duplicate ZIP path: " + shown);
    }
    // A file standing where the other entry needs a folder, either order.
    const std::vector<std::pair<std::string, std::string>> clashes = {
        {"data", "data/read.txt"},
        {"data/read.txt", "DATA//read.txt/more.txt"},
        {"a/b/c.txt", "a/B"},
    };
    for (const auto& [first, second] : clashes) {
        SCOPED_TRACE(first + " and " + second);
        const fs::path archive = dir.path() / "clash.omod";
        ASSERT_NO_FATAL_FAILURE(two_entries(archive, first, second));
        std::vector<ZipEntry> entries;
        EXPECT_EQ(load_error(archive, entries), "ZIP path is both a file and a folder: " + second);
    }

    const fs::path archive = dir.path() / "one.omod";
    ASSERT_EQ(psx_test::run({"python3", "-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    z.writestr('dir/file.txt', 'one')\n",
                             archive.string()})
                  .status,
              0);
    const std::vector<uint8_t> bytes = psx_test::read_file(archive);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_zip(bytes, entries, &error)) << error;
    std::vector<ZipEntry> forged = {entries[0], entries[0]};
    forged[1].name = "dir//file.txt";
    EXPECT_FALSE(extract_zip(bytes, forged, dir.path() / "forged", &error));
    EXPECT_EQ(error, "duplicate ZIP path: dir//file.txt");
}

// zipfile at level 0 deflates an empty file to one empty stored block; it
// extracts to an empty file (and, under the sanitizers, copies nothing into
// an output that never had storage).
TEST(ModCoreZip, EmptyEntryStoredInsideDeflateExtracts)
{
    psx_test::TempDir dir;
    const fs::path archive = dir.path() / "empty.omod";
    const psx_test::RunResult r = psx_test::run({"python3", "-c",
                                                 "import sys, zipfile\n"
                                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED,\n"
                                                 "                     compresslevel=0) as z:\n"
                                                 "    z.writestr('empty.bin', b'')\n"
                                                 "    z.writestr('data/one.txt', b'1')\n",
                                                 archive.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> bytes = psx_test::read_file(archive);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_zip(bytes, entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].compressed_size, 5u);
    const fs::path out = dir.path() / "out";
    ASSERT_TRUE(extract_zip(bytes, entries, out, &error)) << error;
    EXPECT_TRUE(fs::is_regular_file(out / "empty.bin"));
    EXPECT_EQ(fs::file_size(out / "empty.bin"), 0u);
    EXPECT_EQ(psx_test::read_file(out / "data" / "one.txt"), std::vector<uint8_t>{'1'});
}
