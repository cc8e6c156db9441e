// Where the overlay capture store goes, from the environment and dot-env
// files in a temporary tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "startup/overlay_capture_path.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Scoped environment for one resolver call: the constructor clears both capture variables and
// points HOME at the test tree, and the destructor puts HOME back. The capture variables are not
// restored, so a test that sets them after building an Env has to unset them itself.
struct Env {
    Env(const fs::path& home)
    {
        // Values inherited from the shell that runs the tests would otherwise override the dot-env
        // files.
        unsetenv("PSX_OVERLAY_CAPTURES");
        unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
        const char* h = std::getenv("HOME");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        saved_home = h ? h : "";
        setenv("HOME", home.c_str(), 1);
    }
    ~Env() { setenv("HOME", saved_home.c_str(), 1); }
    std::string saved_home;
};

TEST(OverlayCapturePath, DotEnvRules)
{
    // file and text are null together when a case writes no dot-env file.
    struct Case {
        const char* name;
        const char* file;  // relative to the tree root
        const char* text;
        const char* want;  // relative to the tree root
    };
    // A relative value is joined to the folder of the file that holds it: "up.json" in
    // home/.tarnwheel.env gives home/up.json. A capture root also gains the id passed as third
    // argument and the default file name, so "caps" becomes
    // home/proj/caps/G1/overlay_captures.json.
    const Case cases[] = {
        {"none", nullptr, nullptr, "home/exe/overlay_captures.json"},
        {"root in project .env", "home/proj/.env", "PSX_OVERLAY_CAPTURE_ROOT = caps\n",
         "home/proj/caps/G1/overlay_captures.json"},
        {"quoted with spaces", "home/proj/.tarnwheel.env", "# c\nPSX_OVERLAY_CAPTURES=\"my caps/s.json\"\n",
         "home/proj/my caps/s.json"},
        {"lone quote stays", "home/proj/.tarnwheel.env", "PSX_OVERLAY_CAPTURES=\"\n", "home/proj/\""},
        {"later line wins", "home/proj/.env", "PSX_OVERLAY_CAPTURES=a.json\nPSX_OVERLAY_CAPTURES=b.json\n",
         "home/proj/b.json"},
        {"other keys ignored", "home/proj/.env", "PATH=/x\nPSX_FORCE_INTERP=1\nnot a line\n",
         "home/exe/overlay_captures.json"},
        {"exe folder parent", "home/.tarnwheel.env", "PSX_OVERLAY_CAPTURES=up.json\n", "home/up.json"},
        // Above the user's home folder nothing is read.
        {"above home", ".tarnwheel.env", "PSX_OVERLAY_CAPTURES=/etc/evil.json\n", "home/exe/overlay_captures.json"},
    };
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        // Paths are compared by spelling, so symlinks in the temporary path are resolved once,
        // before HOME, the arguments and the expected result are built from it.
        const fs::path root = fs::weakly_canonical(dir.path());
        fs::create_directories(root / "home/exe");
        fs::create_directories(root / "home/proj");
        if (c.file) psx_test::write_text(root / c.file, c.text);
        // Built per case and declared after dir, so HOME is restored before the tree goes away.
        Env env(root / "home");
        EXPECT_EQ(resolve_overlay_capture_path(root / "home/proj", root / "home/exe", "G1"), root / c.want)
            << c.name;
    }
}

TEST(OverlayCapturePath, EnvironmentWinsAndUnwritableFallsBack)
{
    psx_test::TempDir dir;
    const fs::path root = fs::weakly_canonical(dir.path());
    fs::create_directories(root / "exe");
    fs::create_directories(root / "proj");
    psx_test::write_text(root / "proj/.env", "PSX_OVERLAY_CAPTURES=file.json\n");
    Env env(root);
    // The root variable from the environment beats even the full store path in the .env file, and
    // its relative value is joined to the project folder.
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "envroot", 1);
    EXPECT_EQ(resolve_overlay_capture_path(root / "proj", root / "exe", "G"),
              root / "proj/envroot/G/overlay_captures.json");
    // A regular file stands where a directory is needed, so creating plain/sub fails whatever
    // rights the user has.
    psx_test::write_text(root / "plain", "x");
    setenv("PSX_OVERLAY_CAPTURES", (root / "plain/sub/s.json").c_str(), 1);
    testing::internal::CaptureStderr();
    // The fallback is the exe folder, not envroot or file.json, though both are still set.
    EXPECT_EQ(resolve_overlay_capture_path(root / "proj", root / "exe", "G"), root / "exe/overlay_captures.json");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tarnwheel: cannot create overlay capture store "),
              std::string::npos);
    unsetenv("PSX_OVERLAY_CAPTURES");
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
}

// A dot-env file that another user owns or that others may write is not
// read: it could send the store anywhere.
TEST(OverlayCapturePath, DotEnvTrustedOnlyWhenOwnedAndNotWritableByOthers)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool foreign_owner;
        const char* want;
    } const cases[] = {
        {"owned, 0644", 0644, false, "home/proj/mine.json"},
        {"group-writable", 0664, false, "home/exe/overlay_captures.json"},
        {"world-writable", 0646, false, "home/exe/overlay_captures.json"},
        {"another owner", 0644, true, "home/exe/overlay_captures.json"},
    };
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        const fs::path root = fs::weakly_canonical(dir.path());
        fs::create_directories(root / "home/exe");
        fs::create_directories(root / "home/proj");
        const fs::path env_file = root / "home/proj/.env";
        psx_test::write_text(env_file, "PSX_OVERLAY_CAPTURES=mine.json\n");
        // The mode is set explicitly because the umask affects the one a new file gets.
        ASSERT_EQ(::chmod(env_file.c_str(), c.mode), 0);
        // Only root can give a file away; elsewhere that case is left out.
        if (c.foreign_owner && ::chown(env_file.c_str(), ::geteuid() + 1, (gid_t)-1) != 0) continue;
        Env env(root / "home");
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_overlay_capture_path(root / "home/proj", root / "home/exe", "G1"), root / c.want)
            << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // True when want starts with home/exe/, the default location, so the warning is expected
        // exactly in the cases where the file is refused.
        const bool refused = std::string(c.want).rfind("home/exe/", 0) == 0;
        EXPECT_EQ(err.find("; ignoring it") != std::string::npos, refused) << c.name << ": " << err;
    }
}

}  // namespace
