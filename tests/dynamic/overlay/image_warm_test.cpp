// The overlay image warm-up: the boot text's libraries are mapped by a
// background thread after the start-up delay, without running anything of
// them, and the lazy load releases the mapping once it holds the library.
// The mapping is checked in the kernel's own view (/proc/self/maps).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "overlay_fixture.h"
#include "overlay_image_warm.h"
#include "overlay_internal.h"
#include "stand_in.h"
#include "overlay_loader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using overlay_test::kOvlDir;
using overlay_test::kTag;

bool mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// The counters the thread changes, read as the debug server reads them.
long pending() { return __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_RELAXED); }
long loaded() { return __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED); }

class ImageWarm : public overlay_test::OverlayDispatch {
protected:
    void TearDown() override
    {
        overlay_image_warm_set_delay_ms(5000);
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        OverlayDispatch::TearDown();
        overlay_image_warm_join();
    }
    // A boot-text library (region 0x10000) and an ordinary one.
    std::string publish_boot_text(const std::string& manifest)
    {
        const fs::path dir = fs::path(tmp_.path()) / "cache/GAME/gcc/linux-x64" / kTag;
        fs::create_directories(dir);
        for (fs::path p = dir; p != tmp_.path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        const fs::path lib = dir / ("00010000_" + crc_ + ".so");
        fs::copy_file(kOvlDir + "/fixture_faithful.so", lib);
        chmod(lib.c_str(), 0755);
        psx_test::write_text((dir / ("00010000_" + crc_ + ".ranges")).string(), manifest);
        return fs::canonical(lib).string();
    }
    static bool wait_state(int ci, int want, int ms)
    {
        for (int i = 0; i < ms / 10 && overlay_image_warm_state(ci) != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return overlay_image_warm_state(ci) == want;
    }
};

TEST_F(ImageWarm, BootTextMappedAfterTheDelayThenReleasedByTheLoad)
{
    // The other library's manifest names bytes RAM does not hold: the
    // lazy load can take only the boot text.
    const std::string other =
        fs::canonical(publish("faithful", "F 80100100 00000000\nR 80100100 A0\n")).string();
    const std::string boot = publish_boot_text(good_manifest());
    overlay_image_warm_set_delay_ms(400);
    const long loaded0 = loaded();
    const auto t0 = std::chrono::steady_clock::now();
    init_loader();
    ASSERT_EQ(overlay_loader_cache_count(), 2);
    // The index is in scan order; find the boot text's entry.
    int boot_ci = -1, other_ci = -1;
    for (int ci = 0; ci < 2; ++ci)
        (overlay_image_warm_state(ci) == 1 ? boot_ci : other_ci) = ci;
    ASSERT_GE(boot_ci, 0) << "the boot text is queued";
    ASSERT_GE(other_ci, 0) << "only the boot text is queued";
    EXPECT_EQ(pending(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(overlay_image_warm_state(boot_ci), 1) << "nothing loads before the delay";
    EXPECT_FALSE(mapped(boot));
    ASSERT_TRUE(wait_state(boot_ci, 2, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    EXPECT_EQ(loaded(), loaded0 + 1);
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(mapped(boot));
    EXPECT_FALSE(mapped(other));
    EXPECT_FALSE(fs::exists(marker_)) << "a warm image runs nothing of the library";

    // The lazy load holds the library itself and gives the warm image up.
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
    EXPECT_TRUE(fs::exists(marker_));
    EXPECT_EQ(overlay_image_warm_state(boot_ci), 0);
}

// A released image is unmapped; a dropped queue is never loaded.
TEST_F(ImageWarm, ReleaseUnmapsAndDropStopsTheThread)
{
    const std::string boot = publish_boot_text(good_manifest());
    overlay_image_warm_set_delay_ms(0);
    init_loader();
    ASSERT_TRUE(wait_state(0, 2, 3000));
    EXPECT_TRUE(mapped(boot));
    overlay_image_warm_release(0);
    EXPECT_EQ(overlay_image_warm_state(0), 0);
    EXPECT_FALSE(mapped(boot));
    EXPECT_FALSE(fs::exists(marker_));

    overlay_loader_shutdown_for_tests();
    overlay_image_warm_set_delay_ms(300);
    init_loader();
    EXPECT_EQ(overlay_image_warm_state(0), 1);
    overlay_loader_shutdown_for_tests();  // drops every entry
    overlay_image_warm_join();
    EXPECT_EQ(overlay_image_warm_state(0), 0);
    EXPECT_FALSE(mapped(boot));
    EXPECT_EQ(pending(), 0);
}

TEST_F(ImageWarm, QueueCases)
{
    publish_boot_text(good_manifest());
    const struct {
        const char* what;
        const char* env;
        int state;  // just after the loader's initialisation
    } cases[] = {
        {"on by default", nullptr, 1},
        {"off: 0", "0", 0},
        {"off: no", "no", 0},
        {"off: N", "N", 0},
        {"on: 1", "1", 1},
        {"on: yes", "yes", 1},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        if (c.env)
            setenv("PSX_OVERLAY_IMAGE_WARM", c.env, 1);
        else
            unsetenv("PSX_OVERLAY_IMAGE_WARM");
        init_loader();
        EXPECT_EQ(overlay_image_warm_state(0), c.state) << c.what;
    }
    // A cancelled entry is skipped by the thread and never queued again.
    overlay_loader_shutdown_for_tests();
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    overlay_image_warm_set_delay_ms(50);
    init_loader();
    overlay_image_warm_cancel(0);
    EXPECT_EQ(overlay_image_warm_state(0), 3);
    const int one = 0;
    overlay_image_warm_queue(&one, 1);
    EXPECT_EQ(overlay_image_warm_state(0), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(overlay_image_warm_state(0), 3);
    EXPECT_EQ(pending(), 0);
}

// Settle hooks: the job's thread stops between its handle and its state.
void cancel_meanwhile(int ci) { overlay_image_warm_cancel(ci); }

std::atomic<int> g_settles;
std::atomic<bool> g_let_first_go;
void hold_the_first(int)
{
    if (g_settles.fetch_add(1) > 0)
        return;
    for (int i = 0; i < 5000 && !g_let_first_go.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Cancelled while its file was being mapped, a job ends idle whether the
// mapping worked or not, and the entry is queued and loaded again.
TEST_F(ImageWarm, CancelledWhileMappingEndsIdle)
{
    const std::string boot = publish_boot_text(good_manifest());
    const std::vector<uint8_t> bytes = psx_test::read_file(boot);
    const std::string whole(bytes.begin(), bytes.end());
    for (const bool maps : {true, false}) {
        SCOPED_TRACE(maps ? "mapped" : "not mapped");
        overlay_loader_shutdown_for_tests();
        overlay_image_warm_join();
        overlay_image_warm_set_delay_ms(300);
        init_loader();
        ASSERT_EQ(overlay_image_warm_state(0), 1);
        if (!maps)
            fs::resize_file(boot, 0);
        overlay_image_warm_set_settle_hook(cancel_meanwhile);
        overlay_image_warm_join();
        overlay_image_warm_set_settle_hook(nullptr);
        EXPECT_EQ(overlay_image_warm_state(0), 0);
        EXPECT_FALSE(mapped(boot));
        EXPECT_EQ(pending(), 0);
        psx_test::write_text(boot, whole);
        const int entry = 0;
        overlay_image_warm_queue(&entry, 1);
        EXPECT_TRUE(wait_state(0, 2, 3000)) << overlay_image_warm_state(0);
    }
}

// A job whose file maps while the slot still holds the image of a job from
// before the index was dropped does not fail: it ends idle, the older job
// unmaps its own, and the entry is queued and loaded again.
TEST_F(ImageWarm, ASlotStillHeldIsNoFailure)
{
    const std::string boot = publish_boot_text(good_manifest());
    g_settles = 0;
    g_let_first_go = false;
    overlay_image_warm_set_settle_hook(hold_the_first);
    overlay_image_warm_set_delay_ms(0);
    init_loader();
    for (int i = 0; i < 3000 && g_settles.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_settles.load(), 1) << "the first job holds its image";
    overlay_image_warm_drop_all();
    EXPECT_EQ(overlay_image_warm_state(0), 0);
    const int entry = 0;
    overlay_image_warm_queue(&entry, 1);
    for (int i = 0; i < 3000 && overlay_image_warm_state(0) == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_settles.load(), 2);
    g_let_first_go = true;
    overlay_image_warm_join();
    overlay_image_warm_set_settle_hook(nullptr);
    EXPECT_EQ(overlay_image_warm_state(0), 0);
    EXPECT_FALSE(mapped(boot));
    EXPECT_EQ(pending(), 0);
    overlay_image_warm_queue(&entry, 1);
    EXPECT_TRUE(wait_state(0, 2, 3000)) << overlay_image_warm_state(0);
}

// The candidate table, not the warm-up's own queue, says when no library
// more fits: with 32768 candidates registered nothing is queued, with one
// fewer the boot text is.
TEST_F(ImageWarm, AFullCandidateTableQueuesNothing)
{
    publish_boot_text(good_manifest());
    for (const int candidates : {32767, 32768}) {
        SCOPED_TRACE(candidates);
        overlay_loader_shutdown_for_tests();
        init_loader();
        overlay_image_warm_drop_all();  // what the start seeded goes
        ASSERT_EQ(overlay_image_warm_state(0), 0);
        overlay_test::fill_candidates_to(candidates);
        const int entry = 0;
        overlay_image_warm_queue(&entry, 1);
        EXPECT_EQ(overlay_image_warm_state(0), candidates < 32768 ? 1 : 0);
    }
}

// A boot-text entry with no manifest functions, or more than eight, is
// not queued.
TEST_F(ImageWarm, OnlySmallBootTextIsSeeded)
{
    std::string nine;
    for (int k = 0; k < 9; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "F %08X 00000000\nR %08X 4\n", 0x80100200u + 4u * k, 0x80100200u + 4u * k);
        nine += line;
    }
    const struct {
        const char* what;
        std::string manifest;
        int state;
    } cases[] = {
        {"one function", good_manifest(), 1},
        {"nine functions", nine, 0},
        {"a manifest that fails", "F 80100100\n", 0},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        fs::remove_all(fs::path(tmp_.path()) / "cache");
        publish_boot_text(c.manifest);
        init_loader();
        EXPECT_EQ(overlay_image_warm_state(0), c.state) << c.what;
    }
}

}  // namespace
