// Capture files that cannot be written whole: the run fails, a frame cut
// short is removed, and the message names the file and the system's reason.
// The disc filling up is played by a file-size limit (SIGXFSZ ignored, so
// the write returns EFBIG) in a child process, which keeps the limit away
// from the test program.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "states/psx_capture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct ChildRun {
    int status = -1;
    std::string err;
};

// Runs body in a child whose files may grow to limit bytes; its stderr and
// its status come back.
template <class Body>
ChildRun under_size_limit(const fs::path& dir, rlim_t limit, Body body)
{
    const fs::path err_path = dir / "child.err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            _exit(120);
        dup2(fd, 2);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0)
            _exit(121);
        psx_capture_reset();
        body();
        std::fflush(stderr);
        _exit(psx_capture_failed() ? 1 : 0);
    }
    ChildRun c;
    waitpid(pid, &c.status, 0);
    std::ifstream in(err_path);
    std::stringstream s;
    s << in.rdbuf();
    c.err = s.str();
    fs::remove(err_path);
    return c;
}

int parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tarnwheel");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    int taken = 0;
    for (int i = 1; i < (int)argv.size(); ++i)
        taken += psx_capture_parse_arg((int)argv.size(), argv.data(), &i);
    return taken;
}

TEST(CaptureWriteFailure, FrameCutShortIsRemovedAndTheReasonSaid)
{
    struct Case {
        const char* format;
        rlim_t limit;
        bool fits;
    };
    // A 64x64 picture is 12 KiB and more in either format.
    const Case cases[] = {
        {"ppm", 4096, false},
        {"png", 4096, false},
        {"ppm", 1 << 20, true},
        {"png", 1 << 20, true},
    };
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        const fs::path out = fs::path(dir / "frames");
        const std::string frame = (out / (std::string("frame_000000.") + c.format)).string();
        const ChildRun r = under_size_limit(dir.path(), c.limit, [&] {
            parse({"--capture-out", out.string(), "--capture-format", c.format});
            psx_capture_begin();
            std::vector<uint8_t> rgb(64 * 64 * 3);
            for (size_t i = 0; i < rgb.size(); ++i)
                rgb[i] = (uint8_t)(i * 7);
            psx_capture_store_frame(rgb.data(), 64, 64);
            psx_capture_vblank();
            psx_capture_vblank();  // writes frame 0
        });
        const std::string what = std::string(c.format) + " limit " + std::to_string(c.limit);
        ASSERT_TRUE(WIFEXITED(r.status)) << what << "\n" << r.err;
        // The frame is written under a temporary name: none stays behind.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.fits ? std::vector<std::string>{fs::path(frame).filename().string()}
                               : std::vector<std::string>{})
            << what;
        if (c.fits) {
            EXPECT_EQ(WEXITSTATUS(r.status), 0) << what << "\n" << r.err;
            EXPECT_TRUE(fs::exists(frame)) << what;
            EXPECT_GT(fs::exists(frame) ? fs::file_size(frame) : 0, 12288u) << what;
            EXPECT_EQ(r.err, "") << what;
        } else {
            EXPECT_EQ(WEXITSTATUS(r.status), 1) << what << "\n" << r.err;
            EXPECT_FALSE(fs::exists(frame)) << what << ": a half-written frame is left";
            EXPECT_EQ(r.err, "tarnwheel capture: cannot write '" + frame + "': " + std::strerror(EFBIG) + "\n")
                << what;
        }
    }
}

TEST(CaptureWriteFailure, WavWriteFailureNamesTheFileAndWhy)
{
    psx_test::TempDir dir;
    const std::string wav = dir / "a.wav";
    const ChildRun r = under_size_limit(dir.path(), 1000, [&] {
        parse({"--capture-wav", wav});
        psx_capture_begin();
        psx_capture_vblank();  // frame 0: appending starts
        std::vector<int16_t> block(2 * 4096, 0x1234);
        psx_capture_audio(block.data(), 4096);
        psx_capture_finish();
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.err;
    const std::string line =
        "tarnwheel capture: cannot write WAV samples to '" + wav + "': " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
}

}  // namespace

// The capture folder may be a shared one: a link planted at a frame's
// temporary name is not written through.
TEST(CaptureWriteFailure, ALinkAtAFramesTemporaryIsNotFollowed)
{
    psx_test::TempDir dir;
    const fs::path out = fs::path(dir / "frames"), victim = dir / "victim";
    fs::create_directories(out);
    psx_test::write_text(victim, "keep");
    fs::create_symlink(victim, out / "frame_000000.ppm.tmp");
    const ChildRun r = under_size_limit(dir.path(), 1 << 20, [&] {
        parse({"--capture-out", out.string(), "--capture-format", "ppm"});
        psx_capture_begin();
        std::vector<uint8_t> rgb(16 * 16 * 3, 0x55);
        psx_capture_store_frame(rgb.data(), 16, 16);
        psx_capture_vblank();
        psx_capture_vblank();  // writes frame 0
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    const auto kept = psx_test::read_file(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    EXPECT_TRUE(fs::is_regular_file(out / "frame_000000.ppm"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "frame_000000.ppm.tmp")));
}
