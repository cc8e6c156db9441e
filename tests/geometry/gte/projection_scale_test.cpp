// Reading [video] fov_scale from the game description.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "geometry/projection_scale_config.h"
#include "fifo_wait.h"

namespace {

namespace fs = std::filesystem;

struct ScaleCase {
    const char* toml;
    double scale;
    const char* reason;  // null: no warning
};

const ScaleCase k_cases[] = {
    {"[video]\nfov_scale = 2\n", 2.0, nullptr},
    {"[video]\nfov_scale = 8.0\n", 8.0, nullptr},
    {"[video]\nfov_scale = 0.25\n", 0.25, nullptr},
    {"[video]\nfov_scale = 8.01\n", 1.0, "must be > 0 and <= 8"},
    {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
    {"[video]\nfov_scale = -1\n", 1.0, "must be > 0 and <= 8"},
    {"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
    {"[video]\nfov_scale = inf\n", 1.0, "must be > 0 and <= 8"},
    {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
    {"[video]\nfov_scale = true\n", 1.0, "must be a number"},
    {"[video]\nwidth = 320\n", 1.0, nullptr},
    {"[game]\nid = \"x\"\n", 1.0, nullptr},
    {"", 1.0, nullptr},
};

class ProjectionScale : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("gte_scale_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& text)
    {
        const fs::path p = dir / "game.toml";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST_F(ProjectionScale, ReadsTheVideoTable)
{
    for (const auto& c : k_cases) {
        const fs::path p = write(c.toml);
        testing::internal::CaptureStderr();
        const double got = psx_projection_scale_load_config(p);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.scale) << c.toml;
        const std::string want =
            c.reason ? std::string("tarnwheel: [video] fov_scale ignored (") + c.reason + "); using 1.0 (faithful)\n"
                     : std::string();
        EXPECT_EQ(err, want) << c.toml;
    }
}

TEST_F(ProjectionScale, UnreadableFilesGiveTheFaithfulScale)
{
    const char* bad[] = {"[video]\nfov_scale = = 2\n", "video = 3\n"};
    for (const char* text : bad) {
        const fs::path p = write(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_projection_scale_load_config(p), 1.0) << text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("tarnwheel: [video] fov_scale ignored (", 0), 0u) << err;
        EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config(dir / "missing.toml"), 1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}

TEST_F(ProjectionScale, FifoIsRefusedWithoutWaiting)
{
    const fs::path p = dir / "fifo.toml";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_test::within_seconds(10, p, [&] { return psx_projection_scale_load_config(p); }), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: [video] fov_scale ignored (" + p.string() + " is not a regular file (a FIFO)); using 1.0 (faithful)\n");
}

}  // namespace
