// The hooks the session registers carry the drive's news to the layers
// above it: a disc swap files the save-state slots under the disc it
// mounted, and the drive's interrupts reach the execution event ring. The
// mod and live-video services reach the OpenGL renderer's scanlines and
// the HUD re-layout's sizing.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "controllers/sio.h"
#include "dynamic/event_ring.h"
#include "game_config.h"
#include "geometry/ws_scene.h"
#include "gl/gl_present.h"
#include "machine_fixture.h"
#include "media/cdrom.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime.h"
#include "startup/mod_services.h"
#include "startup/savestate_notify.h"
#include "startup/session_hooks.h"
#include "startup/widescreen_startup.h"
#include "states/savestate_menu.h"
#include "states/savestate_scope.h"

namespace {

class SessionHooks : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        image_ = (std::filesystem::temp_directory_path() / ("hooks_" + std::to_string(::getpid()) + ".iso")).string();
        std::ofstream(image_, std::ios::binary) << std::string(64 * 2048, '\0');
    }
    void TearDown() override
    {
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_init(nullptr);
        cdrom_set_hooks(nullptr);
        sio_set_hooks(nullptr);
        savestate_set_disc_scope(0);
        std::filesystem::remove(image_);
        Machine::TearDown();
    }
    std::string image_;
};

std::string ring_json()
{
    std::string json(64 * 1024, '\0');
    json.resize(size_t(event_ring_dump_json(json.data(), json.size(), 64)));
    return json;
}

TEST_F(SessionHooks, DiscSwapSetsTheScopeAndTheLidInterruptReachesTheRing)
{
    session_register_hooks();
    cdrom_init(image_.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    const char* roster[] = {image_.c_str(), image_.c_str()};
    cdrom_disc_roster_set(roster, 2, 1);
    savestate_set_disc_scope(1);
    event_ring_clear();
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(savestate_disc_scope(), 2) << "slots filed under the disc the swap mounted";
    // The lid's INT5 is set at once: an interrupt-queue event of the drive's
    // interrupt source (19) with the type as its aux.
    const std::string json = ring_json();
    EXPECT_TRUE(std::regex_search(json, std::regex("\"kind\":\"DEQ\"[^}]*\"detail\":19,\"aux\":\"0x00000005\"")))
        << json;
}

// A plug-in of a multi-disc game reads the disc the drive holds and learns
// its number, through a swap; a single-disc game's plug-ins read the
// committed disc and are told no number.
TEST_F(SessionHooks, PluginsOfARosterGameAskTheDriveForTheMountedDisc)
{
    TarnwheelV4::RuntimeMods& mods = TarnwheelV4::mod_runtime_state();
    mods.disc_path = "/nonexistent/committed.cue";
    cdrom_init(image_.c_str());
    const char* roster[] = {image_.c_str(), image_.c_str()};
    cdrom_disc_roster_set(roster, 2, 1);
    const struct {
        bool roster;
        int select;
        int number;
        const char* error;
    } cases[] = {{true, 0, 1, "X.BIN: not found on the disc"},
                 {true, 2, 2, "X.BIN: not found on the disc"},
                 {false, 0, 0, "X.BIN: cannot open disc"}};
    for (const auto& c : cases) {
        session_mounted_disc_resolver_install(c.roster);
        if (c.select)
            ASSERT_EQ(cdrom_disc_select(c.select), 1);
        EXPECT_EQ(psx_mod_mounted_disc(), c.number) << c.roster << c.select;
        std::vector<uint8_t> padded;
        uint32_t lba = 0, size = 0;
        std::string error;
        EXPECT_FALSE(TarnwheelV4::mod_runtime_read_disc_file_sectors("X.BIN", 0, padded, lba, size, &error));
        EXPECT_EQ(error, c.error) << c.roster << c.select;
    }
    mods = TarnwheelV4::RuntimeMods{};
}

TEST_F(SessionHooks, ModServicesReachTheScanlinesAndTheHudSizing)
{
    session_register_hooks();
    gl_renderer_set_scanlines(0, 0.0f);
    float strength = 0.0f;
    psx_video_set_scanlines(1, 0.25f);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    psx_video_set_scanlines(0, 2.0f);  // out of range: the strength stays
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 0);
    EXPECT_FLOAT_EQ(strength, 0.25f);

    // The description asks for proportional sizing; a mod turns it off,
    // and the next session's reset gives the description's back.
    TarnwheelV4::GameConfig g;
    g.ws_auto_ui_proportional = true;
    widescreen_startup_apply(g);
    ASSERT_EQ(ws_auto_ui_proportional(), 1);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(0), 1);
    EXPECT_EQ(ws_auto_ui_proportional(), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
    EXPECT_EQ(ws_auto_ui_proportional(), 1);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(0), 1);
    reset_mod_owned_presentation();
    EXPECT_EQ(ws_auto_ui_proportional(), 1);
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
    EXPECT_EQ(ws_auto_ui_proportional(), 0);
    mod_services_set_hooks(nullptr);
}

// A successful save through the session's own notice marks the save-state
// menu for a redraw, so the slot shows its new thumbnail and time; a
// failed one does not.
TEST_F(SessionHooks, ASavedSlotRedrawsTheSaveStateMenu)
{
    session_register_hooks();
    psx_savestate_menu_set_state(1, 0);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(psx_savestate_menu_dirty(), 0);
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_notify(0, 3, 0);
    EXPECT_EQ(psx_savestate_menu_dirty(), 0) << "a failed save";
    psx_frontend_on_savestate_notify(0, 3, 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_savestate_menu_dirty(), 1);
    psx_savestate_menu_set_state(0, 0);
}

}  // namespace
