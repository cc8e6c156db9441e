// The runtime's in-game menu over the launcher library's real menu model
// (the table the session registers): the menu exists, takes the bridge's
// inputs and draws its panel into the bridge's image.
#include <gtest/gtest.h>

#include "runtime_ui_api.h"
#include "runtime_ui_model.h"
#include "states/runtime_menu.h"

namespace {

int g_values[PSX_MENU_SETTING_COUNT] = {0, 2, 60};
int host_get(void*, int s, int* out)
{
    *out = g_values[s];
    return 1;
}
int host_set(void*, int s, int v)
{
    g_values[s] = v;
    return 1;
}
const PsxRuntimeMenuHost kHost = {nullptr, host_get, host_set, nullptr};

TEST(RuntimeMenuBridge, RealModelMakesAMenu)
{
    psx_runtime_menu_set_model_api(ostrel_runtime_ui_api());
    psx_runtime_menu_set_host(&kHost);
    psx_runtime_menu_init();
    OstrelRuntimeUi* ui = psx_runtime_menu_model();
    ASSERT_NE(ui, nullptr);
    EXPECT_FALSE(psx_runtime_menu_is_open());
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_TRUE(psx_runtime_menu_is_open());
    // Sections: Display, Audio, Game. DOWN twice, ACCEPT enters Game,
    // whose one row (Resume) closes the menu.
    psx_runtime_menu_input(PSX_MENU_DOWN, 0);
    EXPECT_EQ(ui->section_index, 1);
    ASSERT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    int drawn = 0;
    for (int i = 0; i < w * h; ++i)
        drawn += px[i] != 0xFF10151Cu;
    EXPECT_GT(drawn, 640 * 480 / 2);  // the panel covers most of the image
    psx_runtime_menu_input(PSX_MENU_DOWN, 0);
    psx_runtime_menu_input(PSX_MENU_ACCEPT, 0);
    EXPECT_EQ(ui->in_section, 1);
    psx_runtime_menu_input(PSX_MENU_ACCEPT, 0);
    EXPECT_FALSE(psx_runtime_menu_is_open());
    psx_runtime_menu_set_host(nullptr);
    psx_runtime_menu_set_model_api(nullptr);
    EXPECT_EQ(psx_runtime_menu_model(), nullptr);
}

}  // namespace
