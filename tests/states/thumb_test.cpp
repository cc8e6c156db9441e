// A slot's thumbnail is the captured frame downscaled by nearest samples:
// the frame as the capture writes it (the display area at its own size)
// and the .thumb of the same moment, compared by thumb_check.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "boot_state_machine.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_display_readout.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace {

TEST(SlotThumbnail, IsTheCapturedFrameByNearestSamples)
{
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) << why;
    bs_machine::run(120);
    psx_test::TempDir dir;
    savestate_configure(dir.path().c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    ASSERT_EQ(savestate_capture_thumb(3), 1);
    char thumb[1024];
    ASSERT_TRUE(savestate_thumb_path(3, thumb, sizeof thumb));

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_FALSE(info.disabled);
    ASSERT_GT(info.width, 0u);
    ASSERT_GT(info.height, 0u);
    const std::string frame = dir / "frame.ppm";
    FILE* f = std::fopen(frame.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%u %u\n255\n", info.width, info.height);
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x) {
            uint8_t rgb[3];
            gpu_display_pixel_rgb(&info, x, y, &rgb[0], &rgb[1], &rgb[2]);
            std::fwrite(rgb, 1, 3, f);
        }
    ASSERT_EQ(std::fclose(f), 0);

    const std::string cmd = std::string(PSX_PYTHON3) + " " + PSX_THUMB_CHECK + " '" + frame + "' '" + thumb + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out.rfind("ok:", 0), 0u) << out;
    savestate_unconfigure();
}

}  // namespace
