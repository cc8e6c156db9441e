// The runtime menu's software renderer: a 640x480 frame measured with
// numpy (panel, rows), pointer presses at row centres, clipping and the
// font, the toast and the backdrop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_theme.h"
#include "runtime_ui_software.h"
#include "test_support.h"

namespace {

// Drives one menu through the real UI calls, with its values held here in place of a game's
// settings. The constructor creates, opens and enters the menu, and the get and set callbacks turn
// an item pointer back into an index into values. The tests then press, draw or lay out through ui
// and read the result from values, ui->row_index or the pixel buffer. The UI holds this as its
// context, so a SwMenu must stay where it was built.
struct SwMenu {
    std::vector<std::string> keys;
    std::vector<OstrelRuntimeUiItem> items;
    OstrelRuntimeUi* ui = nullptr;
    static int get(void* c, const OstrelRuntimeUiItem* item, int* out)
    {
        // The index comes from pointer subtraction, so it is right only for an item that lies
        // inside the items vector.
        auto* m = static_cast<SwMenu*>(c);
        *out = m->values[(size_t)(item - m->items.data())];
        return 1;
    }
    static int set(void* c, const OstrelRuntimeUiItem* item, int v)
    {
        auto* m = static_cast<SwMenu*>(c);
        m->values[(size_t)(item - m->items.data())] = v;
        return 1;
    }
    std::vector<int> values;
    SwMenu(int count, uint32_t presentation)
    {
        // All keys are added before an item takes a c_str(). A later push_back could reallocate
        // the vector and move short strings, leaving those pointers dangling.
        for (int i = 0; i < count; ++i) keys.push_back("Option " + std::to_string(i));
        for (int i = 0; i < count; ++i)
            items.push_back({keys[(size_t)i].c_str(), "Video", keys[(size_t)i].c_str(), "", OSTREL_RUNTIME_UI_BOOL, 0, 1,
                             1, nullptr, 0, nullptr});
        // Sized before the UI exists, so the callbacks find a value for each row from the first
        // call on.
        values.assign((size_t)count, 0);
        OstrelRuntimeUiConfig c{};
        c.title = "Game Menu";
        c.items = items.data();
        c.item_count = count;
        c.callbacks.context = this;
        c.callbacks.get_value = get;
        c.callbacks.set_value = set;
        c.theme = "psx";
        c.presentation_flags = presentation;
        ui = ostrel_runtime_ui_create(&c);
        ostrel_runtime_ui_open(ui);
        // All items share the section "Video", so section 0 holds the whole list and row_index
        // equals the item index.
        ostrel_runtime_ui_enter_section(ui, 0);
    }
    // The UI goes first, while the vectors it was given pointers to are still alive; members are
    // destroyed after this body.
    ~SwMenu() { ostrel_runtime_ui_destroy(ui); }
};

uint32_t argb(const LngColor& c)
{
    // Fractions are cut, not rounded: a channel of 0.5 gives 127.5 and so 127. Channels must lie
    // in 0 to 1, or they spill into the neighbouring byte.
    return 0xFF000000u | (uint32_t)(int)(c.r * 255) << 16 | (uint32_t)(int)(c.g * 255) << 8 | (uint32_t)(int)(c.b * 255);
}

std::string numpy_python()
{
    // A failed import selects the system Python without trying numpy there; if that lacks it too,
    // the frame test fails on the script's exit status.
    const auto r = psx_test::run({PSX_PYTHON, "-c", "import numpy"});
    return r.status == 0 ? PSX_PYTHON : "/usr/bin/python3";
}

TEST(RuntimeUiSoftware, FrameMeasuredWithNumpy)
{
    SwMenu m(15, 0);
    const RuntimeLayout l = ostrel_runtime_ui_layout(m.ui, 640, 480);
    EXPECT_EQ(l.scale, 2);
    EXPECT_EQ(l.list_y, 76);
    EXPECT_EQ(l.footer_y, 412);
    EXPECT_EQ(l.row_h, 30);
    // From list_y 76 to footer_y 412 there are 336 pixels: 11 rows of 30 take 330, a twelfth would
    // need 360.
    EXPECT_EQ(l.visible, 11);
    LauncherTheme th;
    // The same theme name as in SwMenu, so the colours handed to the script are those the menu is
    // expected to draw with.
    launcher_theme_for_game(&th, "psx");
    char accent[16], selected[16];
    snprintf(accent, sizeof accent, "%08X", argb(th.accent2));
    snprintf(selected, sizeof selected, "%08X", argb(th.control_hovered));
    psx_test::TempDir dir;
    std::vector<std::string> selected_boxes;
    for (int row : {0, 1, 14}) {
        // Set directly, without input; the scroll position has to follow from row_index when the
        // frame is drawn.
        m.ui->row_index = row;
        std::vector<uint32_t> img(640 * 480, 0xFF10151Cu);
        ostrel_runtime_ui_render_argb8888(m.ui, img.data(), 640, 480, 640 * 4);
        const std::string raw = dir / ("frame" + std::to_string(row) + ".raw");
        // The pixels are written as raw bytes in the machine's own byte order, 640 x 480 x 4 =
        // 1228800 of them, with no header.
        psx_test::write_file(raw, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(img.data()),
                                                       reinterpret_cast<uint8_t*>(img.data() + img.size())));
        const auto r = psx_test::run({numpy_python(), PSX_MENU_SCRIPT, raw, accent, selected});
        ASSERT_EQ(r.status, 0) << r.output;
        std::istringstream out(r.output);
        std::string word, panel, sel, outside;
        // The script's output is read by position: panel, selected row, then outside. A missing
        // line leaves its string empty and fails the comparison.
        std::getline(out, panel);
        std::getline(out, sel);
        std::getline(out, outside);
        EXPECT_EQ(panel, "panel 76 12 488 456") << "row " << row;
        EXPECT_EQ(outside, "outside 1") << "row " << row;
        selected_boxes.push_back(sel);
    }
    // Rows are 30 pixels apart; row 14 of 15 with 11 lines is on the last line.
    EXPECT_EQ(selected_boxes[0], "selected 84 70 472 30");
    EXPECT_EQ(selected_boxes[1], "selected 84 100 472 30");
    EXPECT_EQ(selected_boxes[2], "selected 84 370 472 30");
    // The loop left row_index at 14, so the window starts at 14 - 10 = 4.
    EXPECT_EQ(ostrel_runtime_ui_layout(m.ui, 640, 480).first, 4);
}

TEST(RuntimeUiSoftware, PointerAtRowCentresSelectsThoseRows)
{
    for (uint32_t presentation : {0u, (uint32_t)OSTREL_RUNTIME_UI_PRESENTATION_TOUCH_FRIENDLY}) {
        SwMenu m(15, presentation);
        // Taken once before the presses; the loop stays within the lines shown here, so first is
        // expected to hold while rows are selected.
        const RuntimeLayout l = ostrel_runtime_ui_layout(m.ui, 640, 480);
        for (int n = 0; n < l.visible; ++n) {
            const RuntimeRect r = ostrel_runtime_ui_line_rect(&l, n);
            // Left of any value button, so the press is on the row itself.
            const int x = r.x + 20, y = r.y + r.h / 2;
            EXPECT_EQ(ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, x, y, 1), 1);
            EXPECT_EQ(ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, x, y, 0), 1);
            EXPECT_EQ(m.ui->row_index, l.first + n) << "line " << n << " touch " << presentation;
            // Each row is clicked once from 0, so 1 also shows that press and release together
            // toggle once, not twice.
            EXPECT_EQ(m.values[(size_t)(l.first + n)], 1) << "a BOOL row toggles";
        }
        // Press on one row, release on another: nothing.
        const RuntimeRect a = ostrel_runtime_ui_line_rect(&l, 0), b = ostrel_runtime_ui_line_rect(&l, 2);
        m.ui->row_index = 5;
        ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, a.x + 20, a.y + 10, 1);
        ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, b.x + 20, b.y + 10, 0);
        EXPECT_EQ(m.ui->row_index, 5);
        // A lost pointer ends the press.
        ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, a.x + 20, a.y + 10, 1);
        // Without this -1 the next release, at the same point as the press, would count as a click
        // like those in the loop above.
        ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, a.x + 20, a.y + 10, -1);
        ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, a.x + 20, a.y + 10, 0);
        EXPECT_EQ(m.ui->row_index, 5);
        if (presentation) {
            // The Close footer button closes the menu.
            const RuntimeRect c = l.footer[3];
            // Kept as the last step, since the menu is closed afterwards and takes no more row
            // presses.
            ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, c.x + c.w / 2, c.y + c.h / 2, 1);
            ostrel_runtime_ui_handle_pointer(m.ui, 640, 480, c.x + c.w / 2, c.y + c.h / 2, 0);
            EXPECT_FALSE(ostrel_runtime_ui_is_open(m.ui));
        }
    }
}

TEST(RuntimeUiSoftware, SmallTargetsBackdropAndRefusals)
{
    SwMenu m(3, 0);
    RuntimeLayout l = ostrel_runtime_ui_layout(m.ui, 200, 100);
    EXPECT_EQ(l.scale, 1);
    EXPECT_EQ(l.panel.w, 200 - 12);
    // Default dim: the game behind is blended with black at alpha 130.
    std::vector<uint32_t> img(640 * 480, 0xFFC8C8C8u);
    ostrel_runtime_ui_render_argb8888(m.ui, img.data(), 640, 480, 640 * 4);
    // Worked out: 125 x 200 / 255 = 98 = 0x62, copied to three channels gives 0xFF626262. Pixel 0
    // is the top left corner, outside the panel.
    EXPECT_EQ(img[0], 0xFF000000u | ((125u * 200 / 255) * 0x010101u));
    ostrel_runtime_ui_set_backdrop(m.ui, 0.0f, 1.0f);
    // The renderer blends into what the buffer holds, so it is refilled; otherwise the pixel
    // dimmed above would be the starting point.
    img.assign(img.size(), 0xFFC8C8C8u);
    ostrel_runtime_ui_render_argb8888(m.ui, img.data(), 640, 480, 640 * 4);
    EXPECT_EQ(img[0], 0xFFC8C8C8u);
    // A pitch below 4 x width draws nothing.
    img.assign(img.size(), 0x12345678u);
    ostrel_runtime_ui_render_argb8888(m.ui, img.data(), 640, 480, 640 * 4 - 1);
    ostrel_runtime_ui_render_argb8888(m.ui, nullptr, 640, 480, 640 * 4);
    // ASSERT stops at the first changed pixel instead of reporting up to 307200 of them.
    for (uint32_t p : img) ASSERT_EQ(p, 0x12345678u);
}

TEST(RuntimeUiSoftware, ToastAloneWhenClosed)
{
    SwMenu m(3, 0);
    ostrel_runtime_ui_close(m.ui);
    std::string body;
    // Twelve lines, more than the toast shows, so the measured height also proves the cut. The
    // last has no line break, which keeps an empty line out of the count.
    for (int i = 0; i < 12; ++i) body += "line " + std::to_string(i) + (i < 11 ? "\n" : "");
    ostrel_runtime_ui_set_toast(m.ui, "Saved", body.c_str());
    std::vector<uint32_t> img(640 * 480, 0xFF000000u);
    ostrel_runtime_ui_render_argb8888(m.ui, img.data(), 640, 480, 640 * 4);
    // Eight lines at scale 2: height 8 x 18 + 16 - 4 = 156, from y = 8.
    int top = -1, bottom = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (img[(size_t)y * 640 + (size_t)x] != 0xFF000000u) {
                // Rows are scanned downwards: the first differing pixel fixes top and the last one
                // leaves bottom. Both stay -1 if nothing is drawn, and the checks fail.
                if (top < 0) top = y;
                bottom = y;
            }
    EXPECT_EQ(top, 8);
    EXPECT_EQ(bottom, 8 + 156 - 1);
}

}  // namespace
