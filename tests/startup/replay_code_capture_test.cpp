// The replay host paces autocapture: a paced schedule stops the periodic
// check, and the capture hook first lets pending work finish, then writes
// the snapshot through the real capture store.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "bus/dma.h"
#include "dirty_ram_interp.h"
#include "dynamic/code_provider.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_history.h"
#include "psx_memory.h"
#include "startup/replay_host_services.h"
#include "states/replay_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(ReplayHostCode, PacedCapturesGoThroughTheHook)
{
    const std::vector<uint8_t> bios(512 * 1024, 0);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(bios.data(), bios.size(), err, sizeof err), 1) << err;
    psx_test::TempDir dir;
    const std::string store = dir / "overlay_captures.json";
    overlay_capture_reset_for_test();
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    overlay_capture_set_enabled(1);
    const DmaHooks hooks = {nullptr, nullptr, overlay_capture_before_dma, overlay_capture_on_dma};
    dma_set_hooks(&hooks);
    const uint32_t w = 0;
    dma_host_cdrom_write(0x80100000u, &w, 4, -1);  // the first load activates capture
    ASSERT_EQ(overlay_capture_active(), 1);
    code_provider_init(nullptr, 0);
    overlay_autocapture_set_enabled(1);
    replay_host_services_install();

    const struct {
        int schedule;
        bool paced;
    } cases[] = {{2, true}, {7, true}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        replay_host_code_capture_schedule(c.schedule);
        overlay_autocapture_tick();
        EXPECT_EQ(std::string(overlay_autocapture_gate_name()) == "disabled", c.paced) << c.schedule;
    }
    g_dirty_ram_exec_pc_bitmap[0x60010 >> 7] |= 1u << ((0x60010 >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[0x60010 >> 17] |= 1u << ((0x60010 >> 12) & 31);
    ASSERT_EQ(replay_host_code_capture(), 1);
    // The next capture waits for the first write to be joined.
    ASSERT_EQ(replay_host_code_capture(), 1);
    for (int i = 0; i < 1000 && overlay_autocapture_replay_has_work(); ++i) {
        overlay_autocapture_tick();
        usleep(2000);
    }
    EXPECT_TRUE(fs::exists(store));
    replay_host_code_capture_schedule(0);
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_capture_set_enabled(0);
    overlay_capture_set_path(nullptr);
    overlay_capture_reset_for_test();
    dma_set_hooks(nullptr);
}

}  // namespace
