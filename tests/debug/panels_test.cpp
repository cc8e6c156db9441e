// The save-state and rewind reports through a real owner mailbox: the
// snapshot guard's state, rewind's switches, the two panels' state, and the
// save-state panel written as a PNG that Python decodes (zlib alone, every
// chunk CRC checked) to the very pixels the panel shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "debug_request.h"
#include "machine/psx_irq.h"
#include "states/rewind.h"
#include "states/savestate_menu.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

// State is set by direct psx_ calls and read back through run. The settings outlive each call, so
// later replies depend on earlier steps and the end of the test undoes them.
TEST(PanelCommands, SnapshotRewindAndPanelState)
{
    std::string r = run("{\"cmd\":\"snapshot_status\",\"id\":5}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":5,\"ok\":true,\"callback_active\":false,\"host_call_depth\":0,")) << r;
    // The begin and end calls must stay paired around the request: the depth reads 1 only for this
    // reply, and an unmatched begin would carry into later requests.
    psx_snapshot_host_call_begin();
    r = run("{\"cmd\":\"snapshot_status\"}");
    psx_snapshot_host_call_end();
    EXPECT_TRUE(has(r, "\"host_call_depth\":1,")) << r;
    EXPECT_TRUE(has(r, "\"safe\":false}")) << "never inside a host call: " << r;

    // Starting from a reset keeps the expected snapshot count at 0 whatever ran earlier in the
    // process.
    psx_rewind_reset();
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0, 0x80010000u);
    psx_rewind_set_title_blocked(1);
    r = run("{\"cmd\":\"rewind_status\",\"id\":6}");
    expect_json(r);
    // The object is flat, so the first brace found closes it, and adding 2 keeps that brace plus
    // one newline. With no brace at all, npos + 2 wraps to 1 and the comparison fails instead of
    // throwing.
    EXPECT_EQ(r.substr(0, r.find('}') + 2),
              "{\"id\":6,\"ok\":true,\"enabled\":true,\"open\":false,\"title_blocked\":true,\"snaps\":0,"
              "\"hd_residency_bytes\":0}\n")
        << "the reply ends with an empty line: " << r;

    // Slot 7 differs from the 0 restored below, so a default value could not pass. The expected
    // rewind_blocked comes from the title block set earlier, which must still be in force here.
    psx_savestate_menu_set_state(1, 7);
    psx_savestate_menu_set_unavailable("no safe point");
    r = run("{\"cmd\":\"overlay_status\",\"id\":8}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":8,\"ok\":true,\"save_menu_open\":true,\"save_slot\":7,\"save_unavailable\":true,"
                       "\"rewind_open\":false,\"rewind_blocked\":true}"))
        << r;
    // The next test expects save_states to be refused as not open, so the menu has to be closed
    // again here.
    psx_savestate_menu_set_unavailable(nullptr);
    psx_savestate_menu_set_state(0, 0);
    psx_rewind_set_title_blocked(0);
    psx_rewind_shutdown();
    psx_rewind_reset();
}

TEST(PanelCommands, OverlayImageWritesTheShownPanel)
{
    const debug_test::DiagFile file("tw_panel_png_");
    const std::string& png = file.path;
    const std::string outside = debug_test::temp_path("tw_panel_outside_") + ".png";
    struct Refusal {
        const char* request;
        const char* error;
    } refusals[] = {
        {"{\"cmd\":\"overlay_image\",\"path\":\"x.png\"}", "panel and path required"},
        {"{\"cmd\":\"overlay_image\",\"panel\":\"rewind\"}", "panel and path required"},
        {"{\"cmd\":\"overlay_image\",\"panel\":\"Rewind\",\"path\":\"x.png\"}", "panel must be save_states or rewind"},
        {"{\"cmd\":\"overlay_image\",\"panel\":\"rewind\",\"path\":\"x.png\"}", "overlay is not open"},
        {"{\"cmd\":\"overlay_image\",\"panel\":\"save_states\",\"path\":\"x.png\"}", "overlay is not open"},
        {"{\"cmd\":\"overlay_image\",\"panel\":\"save_states\",\"path\":\"../x.png\"}", "bad path"},
    };
    // With both panels closed, x.png is refused as not open but ../x.png as a bad path, which pins
    // the path check ahead of the open check.
    for (const Refusal& c : refusals) {
        const std::string r = run(c.request);
        EXPECT_TRUE(has(r, "\"ok\":false,\"error\":\"" + std::string(c.error) + "\"")) << c.request << " -> " << r;
    }

    psx_savestate_menu_set_state(1, 4);
    // Outside the diagnostics folder: refused while the panel is open, and
    // nothing written there.
    std::string r = run("{\"cmd\":\"overlay_image\",\"id\":9,\"panel\":\"save_states\",\"path\":\"" + outside + "\"}");
    EXPECT_TRUE(has(r, "{\"id\":9,\"ok\":false,\"error\":\"bad path\"}")) << r;
    EXPECT_FALSE(std::ifstream(outside).good()) << outside;
    // This relative path passes the path check and fails only at the write, because the folder
    // does not exist; the process id makes a chance match unlikely.
    r = run("{\"cmd\":\"overlay_image\",\"id\":9,\"panel\":\"save_states\",\"path\":\"no_such_dir_" +
            std::to_string(getpid()) + "/p.png\"}");
    EXPECT_TRUE(has(r, "\"error\":\"overlay PNG write failed\"")) << r;
    // The request carries the bare name, while the test itself opens the same file through its
    // full path.
    r = run("{\"cmd\":\"overlay_image\",\"id\":9,\"panel\":\"save_states\",\"path\":\"" + file.name + "\"}");
    EXPECT_TRUE(has(r, "{\"id\":9,\"ok\":true,\"width\":640,\"height\":480}")) << r;

    // The panel must not change between the PNG request and this fetch, or the two images would
    // differ.
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    std::vector<uint8_t> want((size_t)w * h * 3);
    // Each pixel becomes three bytes, red first, and the top byte is dropped: 0xFF102030 gives 10,
    // 20, 30 in hex. The whole buffer is 640 * 480 * 3 = 921600 bytes.
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        want[i * 3] = (uint8_t)(px[i] >> 16);
        want[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        want[i * 3 + 2] = (uint8_t)px[i];
    }
    const std::string decoded = png + ".rgb";
    const std::string cmd = std::string(PSX_PYTHON) + " " + PSX_PNG_DECODE + " '" + png + "' '" + decoded + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(decoded, std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing inside EXPECT_TRUE keeps a failure message to the byte count instead of dumping
    // pixel data.
    EXPECT_TRUE(got == want) << "decoded " << got.size() << " bytes";
    EXPECT_FALSE(std::ifstream(png + ".tmp").good()) << "no temporary left";
    std::remove(png.c_str());
    std::remove(decoded.c_str());
    psx_savestate_menu_set_state(0, 0);
}

}  // namespace
