// The artwork catalog over real folders, and directory URLs against
// Python's pathlib.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_artwork.h"
#include "launcher_directory.h"
#include "test_support.h"

namespace fs = std::filesystem;
using psx_test::TempDir;

// Checks the artwork catalog and the folder URLs the launcher builds. The catalog half covers
// which serials may name a folder, which files a scan keeps and in what order, and the helpers
// that step through images and fit them to a box. The URL half compares the converter with
// Python's pathlib on the same paths, then checks the errors for folders that cannot be opened.
// Files are made in temporary folders, so nothing depends on the machine's own artwork.
TEST(ArtworkCatalog, SerialNames)
{
    EXPECT_TRUE(launcher_artwork::supported("SLUS-09173"));
    EXPECT_TRUE(launcher_artwork::supported(std::string(64, 'a')));
    EXPECT_FALSE(launcher_artwork::supported(""));
    EXPECT_FALSE(launcher_artwork::supported(std::string(65, 'a')));
    EXPECT_FALSE(launcher_artwork::supported(".hidden"));
    EXPECT_FALSE(launcher_artwork::supported("SLUS 00001"));
    EXPECT_FALSE(launcher_artwork::supported("../x"));
    EXPECT_FALSE(launcher_artwork::supported("a/b"));
    EXPECT_TRUE(launcher_artwork::folder("/home", "..").empty());
}

TEST(ArtworkCatalog, RankedOrderSkipsOthersAndOversized)
{
    TempDir home;
    const fs::path dir = home.path() / "SLUS-00001";
    fs::create_directory(dir);
    for (const char* n : {"other.jpeg", "disc.tga", "back.jpg", "Front.PNG", "notes.txt", "cover.gif", "alpha.jpg"})
        psx_test::write_text(dir / n, "x");
    // A folder and a symlink with image names: both must be left out, although the extension alone
    // would admit them.
    fs::create_directory(dir / "front_folder.png");
    fs::create_symlink(dir / "back.jpg", dir / "back_link.jpg");
    // 40 MiB, sparse: over the limit without filling the disk.
    FILE* f = fopen((dir / "front.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Seeking past the end and writing one byte gives a file of 41943041 bytes that takes up
    // almost no disk space.
    ASSERT_EQ(fseek(f, 40L << 20, SEEK_SET), 0);
    fputc(0, f);
    fclose(f);

    launcher_artwork::Catalog c = launcher_artwork::scan(home.path(), "SLUS-00001");
    std::vector<std::string> names;
    for (const fs::path& p : c.images) names.push_back(p.filename().string());
    // Front, back and disc come first, whatever their letter case, and the remaining images follow
    // by name. The .txt and .gif files and the oversized front.png are missing.
    EXPECT_EQ(names, (std::vector<std::string>{"Front.PNG", "back.jpg", "disc.tga", "alpha.jpg", "other.jpeg"}));
    EXPECT_TRUE(launcher_artwork::scan(home.path(), "SLUS-00002").images.empty()) << "no folder";
    EXPECT_TRUE(launcher_artwork::scan(home.path(), "..").images.empty());
    EXPECT_EQ(launcher_artwork::root("/opt/game/"), fs::path("/opt/game/artwork"));
    EXPECT_EQ(launcher_artwork::root("/opt/game"), fs::path("/opt/game/artwork"));
}

TEST(ArtworkCatalog, StepAndFit)
{
    // Stepping wraps at both ends: back from 0 of 3 gives 2, and on from 2 gives 0. An empty list
    // gives 0 whatever the index.
    EXPECT_EQ(launcher_artwork::step(0, 3, -1), 2u);
    EXPECT_EQ(launcher_artwork::step(2, 3, 1), 0u);
    EXPECT_EQ(launcher_artwork::step(5, 0, 1), 0u);
    EXPECT_EQ(launcher_artwork::step(0, 2, -1), 1u);
    // The smaller ratio decides and keeps the shape: min(50/200, 50/100) = 0.25, so 200x100
    // becomes 50x25.
    auto a = launcher_artwork::fit(200, 100, 50, 50);
    EXPECT_FLOAT_EQ(a.first, 50);
    EXPECT_FLOAT_EQ(a.second, 25);
    // A picture without width has no ratio, so the result is 0 by 0.
    auto b = launcher_artwork::fit(0, 10, 50, 50);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.second, 0);
    auto c = launcher_artwork::fit(100, 400, 300, 200);
    EXPECT_FLOAT_EQ(c.first, 50);
    EXPECT_FLOAT_EQ(c.second, 200);
}

TEST(DirectoryUrl, MatchesPathlibAsUri)
{
    // One literal is split after \x9C because the b and e that follow are hex digits and would be
    // read as part of the escape.
    const std::vector<std::string> paths = {
        "/",
        "/tmp",
        "/tmp/My Disc",
        "/home/user/Spiele/\xC3\x9C" "ber 100%",
        "/data/\xE6\x97\xA5\xE6\x9C\xAC/ga#me?x&y=1",
        "/a//b/./c",
        "/with~tilde/and-dash_under.score",
        "/odd'quote\"s/[brackets]{braces}",
        "/tab\there/plus+comma,semi;at@",
    };
    TempDir d;
    // Paths arrive separated by NUL bytes, which no path can contain. The [:-1] drops the empty
    // piece after the last NUL, and one URI is printed per line.
    std::string script = "import pathlib,sys\nfor line in open(sys.argv[1],'rb').read().split(b'\\0')[:-1]:\n"
                         "    p=pathlib.PurePosixPath(line.decode('utf-8'))\n"
                         "    sys.stdout.write(p.as_uri()+'\\n')\n";
    psx_test::write_text(d / "uri.py", script);
    std::string list;
    // The NUL is added as a one-character string, since a plain "\0" literal would append nothing.
    for (const std::string& p : paths) list += p + std::string(1, '\0');
    psx_test::write_text(d / "paths", list);
    psx_test::RunResult r = psx_test::run({PSX_PYTHON, d / "uri.py", d / "paths"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> want;
    size_t at = 0;
    for (size_t nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1)
        want.push_back(r.output.substr(at, nl - at));
    // Stops here on a count mismatch, because the loop below indexes want by the position in
    // paths.
    ASSERT_EQ(want.size(), paths.size()) << r.output;
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(launcher_directory_path_url(paths[i]), want[i]) << paths[i];
}

TEST(DirectoryUrl, DrivesNetworkPathsAndFolderChecks)
{
    // Backslashes become slashes. A drive path gets an empty host, while a network path puts its
    // server name in the host's place.
    EXPECT_EQ(launcher_directory_path_url("C:\\Games\\My Disc"), "file:///C:/Games/My%20Disc");
    EXPECT_EQ(launcher_directory_path_url("\\\\server\\share"), "file://server/share");

    std::string url, err;
    EXPECT_FALSE(launcher_directory_url(nullptr, url, err));
    EXPECT_EQ(err, "No folder selected.");
    EXPECT_FALSE(launcher_directory_url("", url, err));
    EXPECT_EQ(err, "No folder selected.");
    TempDir d;
    psx_test::write_text(d / "file.txt", "x");
    EXPECT_FALSE(launcher_directory_url((d / "file.txt").c_str(), url, err));
    EXPECT_EQ(err, "The selected folder does not exist.");
    // A refused folder leaves url empty, so no stale address can be opened.
    EXPECT_TRUE(url.empty());
    EXPECT_FALSE(launcher_directory_url((d / "missing").c_str(), url, err));
    EXPECT_EQ(err, "The selected folder does not exist.");
    fs::create_directory(d.path() / "a b");
    EXPECT_TRUE(launcher_directory_url((d / "a b").c_str(), url, err));
    EXPECT_EQ(url, launcher_directory_path_url(d.path() / "a b"));
    EXPECT_NE(url.find("a%20b"), std::string::npos);
    // err still held the text of the failed call before, so success has to clear it.
    EXPECT_TRUE(err.empty());
    // A relative folder is made absolute first.
    const fs::path old = fs::current_path();
    fs::current_path(d.path());
    EXPECT_TRUE(launcher_directory_url("a b", url, err));
    EXPECT_EQ(url, launcher_directory_path_url(d.path() / "a b"));
    // The working directory belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    fs::current_path(old);
}
