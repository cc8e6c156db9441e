// The remembered regional choice, europe-selection.toml beside the
// catalogue: read back by Python's tomllib, never written through a link
// planted in the package folder, and an old record kept when the disk is
// full.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "file_size_cap.h"
#include "startup/regional_launch.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace regional = TarnwheelV4::regional;

namespace {

std::string read_text(const fs::path& p)
{
    const auto bytes = psx_test::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

struct Package {
    psx_test::TempDir dir;
    fs::path selection = dir.path() / "europe-selection.toml";
    regional::Profile profile{"SLES_123.45", std::string(64, 'a'), 1234, {}};
    Package() { regional::root = dir.path(); }
    ~Package() { regional::root.clear(); }
};

TEST(RegionalSelection, RecordReadsBackInTomllib)
{
    Package p;
    const fs::path disc = p.dir.path() / "a disc \"quoted\".cue";
    regional::remember(p.profile, disc);
    const psx_test::RunResult r = psx_test::run(
        {PSX_PYTHON, "-c",
         "import sys, tomllib\n"
         "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
         "sys.exit(0 if d == {'profile': sys.argv[2], 'disc': sys.argv[3]} else print(d) or 1)\n",
         p.selection.string(), p.profile.id, disc.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& e : fs::directory_iterator(p.dir.path()))
        EXPECT_EQ(e.path().filename(), "europe-selection.toml") << "left beside it";
}

// The package folder may be shared by the users of one machine: a link at
// the name a temporary once had leads nowhere the record is written.
TEST(RegionalSelection, ALinkPlantedInThePackageIsNotWrittenThrough)
{
    Package p;
    psx_test::TempDir other;
    const fs::path victim = other.path() / "victim.txt";
    psx_test::write_text(victim, "someone else's\n");
    fs::create_symlink(victim, p.dir.path() / ("europe-selection-" + std::to_string((long long)getpid()) + ".tmp"));
    regional::remember(p.profile, "/discs/game.cue");
    EXPECT_EQ(read_text(victim), "someone else's\n");
    EXPECT_FALSE(fs::is_symlink(p.selection));
    EXPECT_NE(read_text(p.selection).find("SLES_123.45"), std::string::npos);
}

TEST(RegionalSelection, AFullDiskKeepsTheOldRecord)
{
    Package p;
    regional::remember(p.profile, "/discs/old.cue");
    const std::string before = read_text(p.selection);
    const std::string log = (p.dir.path() / "log.txt").string();
    const int r = psx_test::run_with_file_cap(16, log, [&] {
        try {
            regional::remember(p.profile, "/discs/" + std::string(200, 'n') + ".cue");
        } catch (const std::runtime_error& e) {
            return std::string(e.what()) == "Cannot save regional selection" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(r, 0) << "the failed write was not said as such (1: not at all, 2: as another failure)";
    EXPECT_EQ(read_text(p.selection), before);
    for (const auto& e : fs::directory_iterator(p.dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "europe-selection.toml" || name == "log.txt") << name << " left beside it";
    }
}

// The record was written whole but cannot take the place of what stands
// at its name (here a folder): the rename is what failed.
TEST(RegionalSelection, AFolderAtTheRecordsNameFailsTheCommit)
{
    Package p;
    fs::create_directory(p.selection);
    psx_test::write_text(p.selection / "keep.txt", "x\n");
    try {
        regional::remember(p.profile, "/discs/game.cue");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot commit regional selection");
    }
    EXPECT_TRUE(fs::is_directory(p.selection));
    for (const auto& e : fs::directory_iterator(p.dir.path()))
        EXPECT_EQ(e.path().filename(), "europe-selection.toml") << "left beside it";
}

}  // namespace
