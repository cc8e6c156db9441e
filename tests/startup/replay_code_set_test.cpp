// The replay host's code set over the real overlay loader: a recording's
// code log hears the cache's libraries (its set's digest checked with
// Python hashlib), and a playback admits only the recorded units, loads
// the one the log loaded and leaves an unrecorded one interpreted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "overlay_codeset.h"
#include "overlay_fixture.h"
#include "overlay_loader.h"
#include "startup/replay_host_services.h"
#include "states/replay_code_log.h"
#include "states/replay_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using overlay_test::kOvlDir;
using overlay_test::kTag;
using overlay_test::py;

uint32_t g_frame;
uint32_t frames_now() { return g_frame; }

class ReplayCodeSet : public overlay_test::OverlayDispatch {
protected:
    void SetUp() override
    {
        OverlayDispatch::SetUp();
        replay_host_services_install();
    }
    void TearDown() override
    {
        code_play_end();
        code_log_free();
        OverlayDispatch::TearDown();
    }
    fs::path lib_dir() const { return fs::path(tmp_.path()) / "cache/GAME/gcc/linux-x64" / kTag; }
    std::string publish_as(const std::string& stem, const std::string& manifest)
    {
        fs::create_directories(lib_dir());
        for (fs::path p = lib_dir(); p != tmp_.path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        const fs::path lib = lib_dir() / (stem + ".so");
        fs::copy_file(kOvlDir + "/fixture_faithful.so", lib, fs::copy_options::overwrite_existing);
        chmod(lib.c_str(), 0755);
        psx_test::write_text((lib_dir() / (stem + ".ranges")).string(), manifest);
        return lib.string();
    }
    static std::string unit_of(const std::string& stem)
    {
        return std::string("gcc/linux-x64/") + kTag + "/" + stem + ".so";
    }
};

TEST_F(ReplayCodeSet, RecordThenPlayBackTheCodeSet)
{
    // Recording: one library in the cache at the start, one announced by
    // the compiler at frame 7 and one more a rescan finds at frame 9.
    const std::string first = "00100000_0000aaaa";
    publish_as(first, "F 80100100 00000000\nR 80100100 A0\n");  // bytes RAM does not hold
    init_loader();
    char set[4097];
    code_log_start(set, sizeof set, frames_now);
    const std::string digest = py("import hashlib;print(hashlib.sha256(b'" + unit_of(first) + "\\n').hexdigest())");
    EXPECT_EQ(std::string(set), "count=1\ndigest=" + digest + "\nunit=" + unit_of(first) + "\n");

    g_frame = 7;
    const std::string good = "00100000_" + crc_;
    const std::string lib = publish_as(good, good_manifest());
    ASSERT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(lib.c_str())), 1)
        << overlay_loader_last_msg();
    g_frame = 8;
    ASSERT_EQ(overlay_loader_rescan(), 2) << "the committed library is indexed now";
    g_frame = 9;
    const std::string late = "00100000_0000cccc";
    publish_as(late, good_manifest());
    ASSERT_EQ(overlay_loader_rescan(), 3);
    code_log_commit();
    size_t len = 0;
    const char* log = code_log_committed(&len);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::string(log, len), "0 S " + unit_of(first) + "\n0 A -\n0 K -\n7 L " + unit_of(good) + "\n8 I " +
                                         unit_of(good) + "\n8 R -\n9 I " + unit_of(late) + "\n9 R -\n");
    const std::string text(log, len);
    code_log_free();

    // Playback in a fresh run of the same cache, whose last library comes
    // only before frame 9.
    overlay_loader_shutdown_for_tests();
    const fs::path late_lib = lib_dir() / (late + ".so");
    fs::rename(late_lib, tmp_ / "late.so");
    init_loader();
    const int libs = stats().libraries;
    char* copy = strdup(text.c_str());
    ASSERT_EQ(code_log_parse(copy, 100), nullptr);
    code_play_keep_text(copy);
    code_play_admit();
    EXPECT_EQ(overlay_loader_admitting(), 1);
    EXPECT_EQ(code_match_state()->missing_at_start, 0u);
    EXPECT_EQ(overlay_loader_rescan(), 0) << "the game's own rescans wait for the log's";
    const char* why = nullptr;
    ASSERT_EQ(code_apply(6, &why), 1);
    run_loop();
    EXPECT_EQ(stats().native, 0u) << "before frame 7 no recorded unit holds the routine's bytes";
    ASSERT_EQ(code_apply(7, &why), 1) << (why ? why : "");
    EXPECT_EQ(stats().libraries, libs + 1);
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_cache_count(), 2);
    fs::rename(tmp_ / "late.so", late_lib);
    EXPECT_EQ(overlay_loader_rescan(), 0);
    ASSERT_EQ(code_apply(9, &why), 1) << (why ? why : "");
    EXPECT_EQ(overlay_loader_cache_count(), 3) << "the log's rescan runs under admission";

    // A log that loads a unit this cache lacks stops the playback.
    code_play_end();
    EXPECT_EQ(overlay_loader_admitting(), 0);
    const std::string missing = "0 A -\n3 L " + unit_of("00100000_00000bad") + "\n";
    copy = strdup(missing.c_str());
    ASSERT_EQ(code_log_parse(copy, 100), nullptr);
    code_play_keep_text(copy);
    code_play_admit();
    why = nullptr;
    EXPECT_EQ(code_apply(3, &why), 0);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "Replay stopped: a native code unit is unavailable after local compilation");
}

}  // namespace
