// Start-up's widescreen set-up hands the game description's 2D background
// layout to the column refill.
#include <gtest/gtest.h>

#include "game_config.h"
#include "geometry/ws_bg2d_refill.h"
#include "startup/widescreen_startup.h"

namespace {

TEST(WidescreenStartup, Bg2dTakesTheDescriptionsLayout)
{
    TarnwheelV4::GameConfig g;
    g.ws_bg2d_layer_base = 0x80011111u;
    g.ws_bg2d_ring_base = 0x80022222u;
    g.ws_bg2d_map_size_addr = 0x80033333u;
    g.ws_bg2d_layer_stride_addr = 0x80044444u;
    g.ws_bg2d_ring_cols = 128;
    g.ws_bg2d_layer_count = 5;
    g.ws_bg2d_layer_struct_stride = 96;
    g.ws_bg2d_packet_cap = 2222;
    widescreen_startup_apply(g);
    const uint32_t got[] = {g_bg2d_layer_base,  g_bg2d_ring_base,   g_bg2d_map_size_addr,       g_bg2d_layer_stride_addr,
                            g_bg2d_ring_cols,   g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap};
    const uint32_t want[] = {0x80011111u, 0x80022222u, 0x80033333u, 0x80044444u, 128, 5, 96, 2222};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
    EXPECT_EQ(g_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(g_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(g_bg2d_packet_cap, 1000u);
}

}  // namespace
