// The game pages' ImGui pieces on the launcher's own GL context (SDL's
// offscreen driver with Mesa), driven by mouse input as a user would: the
// built-in browser's rows over a real folder, the cover gallery over real
// pictures made by ImageMagick, its placeholder read back pixel by pixel,
// and the cover download button; the card pages' strip, picture fill and
// host-card use bar read back from the frame, and the battery-save row.
#include "launcher_pages_fixture.h"
#include "launcher_model_settings.h"


// Lays out a real folder, drives the standalone picker through ImGui frames, and checks g_picker
// after each click. The rows have no ids the test can ask for, so it works out their positions
// from the list's font size and spacing. A change to the list's layout therefore breaks the clicks
// here, even if picking still works.
TEST_F(Pages, BrowserRowsFollowTheMouse)
{
    // The folder mixes what the list must sort and filter: two images whose extensions differ in
    // case, a file the pattern does not cover, and a subfolder holding one image of its own.
    TempDir t;
    psx_test::write_text(t / "b disc.cue", "x");
    psx_test::write_text(t / "A Disc.CUE", "x");
    psx_test::write_text(t / "c.bin", "x");
    fs::create_directory(t.path() / "zz sub");
    psx_test::write_text(t.path() / "zz sub" / "inner.cue", "x");
    PickRequest r;
    // The pattern is lower case while one file ends in .CUE, so the row expected for "A Disc.CUE"
    // exists only if matching ignores case.
    r.patterns = {"*.cue"};
    r.start_path = t.path().string();
    std::string got = "unset";
    // Three outcomes stay distinct: "unset" means the callback never ran, "null" means it ran
    // without a path, and anything else is the path. got is captured by reference, so it has to
    // outlive the request.
    r.on_pick = [&](const char* p) { got = p ? p : "null"; };
    open_builtin_picker(nullptr, std::move(r));
    auto body = [&] { draw_standalone_builtin_rom_picker(nullptr, th); };
    // ImGui knows a window's content size only after the window has been drawn once, so the
    // geometry below is read after the second frame.
    frame(body);
    frame(body);
    ImGuiWindow* modal = window_named("##builtin_picker_modal");
    ASSERT_NE(modal, nullptr);
    EXPECT_FLOAT_EQ(modal->Size.x, 720.0f);
    EXPECT_NEAR(modal->Pos.x + modal->Size.x * 0.5f, kW * 0.5f, 1.0f) << "centred";
    ImGuiWindow* list = window_named("##builtin_picker_entries");
    ASSERT_NE(list, nullptr);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The folder row with its three buttons fits the modal's width.
    EXPECT_LE(modal->ContentSize.x, modal->Size.x - 2 * st.WindowPadding.x + 0.5f);
    // The distance from one row to the next is the font's height plus the vertical item spacing.
    // With a 13 high font and 4 of spacing that is 17, so row 2 starts 34 below the list's padding
    // and is clicked 6.5 further down, in the middle of its text.
    const float row = ImGui::GetFontSize() + st.ItemSpacing.y;
    auto row_at = [&](int i) {
        return ImVec2(list->Pos.x + 40, list->Pos.y + st.WindowPadding.y + row * (float)i + ImGui::GetFontSize() * 0.5f);
    };
    // Rows: [Folder] zz sub, A Disc.CUE, b disc.cue (c.bin is not shown).
    click(body, row_at(2));
    EXPECT_EQ(fs::path(g_picker.selected), t.path() / "b disc.cue");
    click(body, row_at(1));
    EXPECT_EQ(fs::path(g_picker.selected), t.path() / "A Disc.CUE");
    // Index 3 points below the last of the three rows. The selection must stay on the file picked
    // before it, which also shows that c.bin takes up no row.
    click(body, row_at(3));
    EXPECT_EQ(fs::path(g_picker.selected), t.path() / "A Disc.CUE") << "no fourth row";
    // One click on the folder row enters the folder and drops the selection, so a file chosen in
    // the parent cannot be confirmed from inside the subfolder.
    click(body, row_at(0));
    EXPECT_EQ(fs::path(g_picker.directory), t.path() / "zz sub");
    EXPECT_STREQ(g_picker.selected, "");
    // Row 0 now means something else: the subfolder's list begins with its only image, with no row
    // for the parent above it.
    click(body, row_at(0));
    EXPECT_EQ(fs::path(g_picker.selected), t.path() / "zz sub" / "inner.cue");
    EXPECT_TRUE(g_picker.active);
    // Confirming is called directly instead of through the button; the path is checked once
    // another frame has run, and by then the modal must be gone as well.
    EXPECT_TRUE(builtin_picker_confirm());
    frame(body);
    EXPECT_EQ(fs::path(got), t.path() / "zz sub" / "inner.cue");
    EXPECT_EQ(window_named("##builtin_picker_modal"), nullptr) << "the modal closed";
}

// Checks the gallery by its state in g_artwork and by the colours that reach the framebuffer. It
// goes from two pictures, through both arrows and the enlarged view, to a serial that has no
// pictures.
TEST_F(Pages, GalleryStepsThroughTheUsersPictures)
{
    TempDir art;
    fs::create_directories(art.path() / "SLUS-00001");
    // The two pictures differ in both size and colour: a width of 40 identifies the front one in
    // the texture list, and red against blue identifies the one drawn.
    ASSERT_EQ(psx_test::run({PSX_CONVERT, "-size", "40x60", "xc:#ff0000", art.path() / "SLUS-00001" / "front.png"}).status, 0);
    ASSERT_EQ(psx_test::run({PSX_CONVERT, "-size", "60x40", "xc:#0000ff", art.path() / "SLUS-00001" / "back.png"}).status, 0);
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // The model keeps the pointer to this string's buffer, so the string has to stay alive and
    // unchanged for as long as artwork_root is set.
    const std::string root = art.path().string();
    m->artwork_root = root.c_str();
    // The serial is also the name of the folder looked up below the artwork root, so it must match
    // the directory made above.
    snprintf(m->verify.serial, sizeof m->verify.serial, "SLUS-00001");
    const float H = 300, W = 400;
    auto body = [&] { draw_artwork_gallery(m.get(), H, W); };
    // A single frame is enough to load the pictures: the texture list is checked straight after
    // it, without waiting.
    frame(body);
    ASSERT_EQ(g_artwork.textures.size(), 2u);
    EXPECT_EQ(g_artwork.textures[0].w, 40) << "front first";
    EXPECT_EQ(g_artwork.index, 0u);
    // The front picture (red) fills the middle of the slot.
    std::vector<int> c = pixel(W * 0.5f, H * 0.5f);
    EXPECT_GT(c[0], 200);
    EXPECT_LT(c[2], 40);
    // Each arrow is clicked half a frame height in from its edge of the 400 wide slot, at mid
    // height.
    const float fh = ImGui::GetFrameHeight();
    const ImVec2 left(fh * 0.5f, H * 0.5f);
    // Stepping left from index 0 wraps round to the last picture, which is index 1 of two.
    click(body, left);
    EXPECT_EQ(g_artwork.index, 1u) << "the left arrow from the first shows the second";
    // The frame that handled the click may have drawn the old picture before the index changed, so
    // another one is drawn before its pixels are read.
    frame(body);
    c = pixel(W * 0.5f, H * 0.5f);
    EXPECT_LT(c[0], 40);
    EXPECT_GT(c[2], 200);
    // The right arrow wraps too: from index 1, the last of two, it returns to 0.
    click(body, ImVec2(W - fh * 0.5f, H * 0.5f));
    EXPECT_EQ(g_artwork.index, 0u);
    // Clicking the picture opens the enlarged view.
    click(body, ImVec2(W * 0.5f, H * 0.5f));
    EXPECT_TRUE(g_artwork.enlarged);
    // The click only sets the enlarged flag; the window is looked for after a further frame. Its
    // width is a share of the host's: 0.8 of 900 is 720.
    frame(body);
    ImGuiWindow* big = window_named("Cover gallery");
    ASSERT_NE(big, nullptr);
    EXPECT_NEAR(big->Size.x, kW * 0.8f, 1.0f);
    // Clearing the flag is enough to close the view. window_named counts only windows active in
    // the current frame, so the closed one stops being found although ImGui still holds its
    // record.
    g_artwork.enlarged = false;
    frame(body);
    frame(body);
    EXPECT_EQ(window_named("Cover gallery"), nullptr);

    // Another serial with no folder and no box art: the placeholder.
    snprintf(m->verify.serial, sizeof m->verify.serial, "SLUS-00002");
    // The gallery compares the model's serial with the one it loaded for. The change alone makes
    // it drop the old textures and remember the new serial, even though nothing is found for it.
    frame(body);
    EXPECT_TRUE(g_artwork.textures.empty());
    EXPECT_EQ(g_artwork.serial, "SLUS-00002");
    // The placeholder's geometry is worked out again here. For H = 300 and W = 400: pw = min(216,
    // 400) = 216, bw = 112.3 and bh = 116.8, which puts the box at about (143.8, 91.6). The
    // samples then fall at about (200, 115) for the box, (200, 162) for its label and (95, 150)
    // for the fill beside it.
    const float pw = std::min(0.72f * H, W), bw = 0.52f * pw, bh = 1.04f * bw;
    const float bx = (W - pw) * 0.5f + (pw - bw) * 0.5f, by = (H - bh) * 0.5f;
    c = pixel(bx + bw * 0.5f, by + bh * 0.2f);
    // A difference of 2 per channel is allowed for the rounding between the theme's float colours
    // and the 8-bit framebuffer.
    EXPECT_NEAR(c[0], byte(th.accent_dim.r), 2);
    EXPECT_NEAR(c[1], byte(th.accent_dim.g), 2);
    EXPECT_NEAR(c[2], byte(th.accent_dim.b), 2);
    c = pixel(bx + bw * 0.5f, by + bh * 0.6f);  // the label
    EXPECT_NEAR(c[0], byte(th.panel.r), 2);
    EXPECT_NEAR(c[2], byte(th.panel.b), 2);
    c = pixel((W - pw) * 0.5f + 3, H * 0.5f);  // the placeholder's own fill
    EXPECT_NEAR(c[0], byte(th.panel_hovered.r), 2);
    EXPECT_NEAR(c[2], byte(th.panel_hovered.b), 2);
    // g_artwork is shared by the tests of this program, and its textures belong to the GL context,
    // so it is emptied here while that context is still open.
    g_artwork.clear();
    // The model only borrowed the string's buffer; the pointer is dropped before the model is
    // released.
    m->artwork_root = nullptr;
    launcher_model_release(m.get());
}

// Clicks the download button with each precondition missing in turn, first the game folder and
// then the serial, and checks the message and that no job is running. The last part reads the
// message band's blending from pixels.
TEST_F(Pages, CoverButtonNeedsAFolderAndASerial)
{
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    // The .invalid domain is reserved and never resolves, so this address could not deliver a
    // picture even if a job were started.
    g.cover_url_template = "https://covers.invalid/{serial}.jpg";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->verify.serial[0] = 0;
    m->user_dir[0] = 0;
    // The cover path and the message line are globals that an earlier test may have filled, so
    // both are emptied before anything is compared with them.
    g_cover_path.clear();
    g_cover_line[0] = 0;
    ASSERT_TRUE(cover_applies(m.get()));
    auto body = [&] { draw_cover_buttons(m.get(), th, ImVec2(0, 0), 300); };
    // The middle of the button, 15 in from the right end of the 300 wide slot and 15 down.
    const ImVec2 button(300 - 15, 15);
    click(body, button);
    EXPECT_STREQ(g_cover_line, "") << "disabled without a game folder";
    TempDir user;
    // user_dir carries its trailing slash, because the file name is appended to it directly.
    snprintf(m->user_dir, sizeof m->user_dir, "%s/", user.path().c_str());
    click(body, button);
    EXPECT_EQ(g_cover_path, user.path().string() + "/launcher-cover.jpg");
    // With a folder but no serial the click is accepted and answered with a message, and the cover
    // path is already filled in.
    EXPECT_STREQ(g_cover_line, "This disc has no serial to look up.");
    EXPECT_EQ(launcher_cover_job_poll(nullptr), 0) << "no job started";
    // Shown on the slot for 8 seconds, over the host window's background.
    frame([&] { draw_cover_line(th, ImVec2(0, 0), ImVec2(300, 200), 0, 300); });
    // Two samples from one frame: (150, 100) lies in the middle of the 200 high slot, outside the
    // message band, and gives the bare background; (150, 195) lies inside the band near the bottom
    // edge.
    const std::vector<int> bg = pixel(150, 100), c = pixel(150, 195);
    // The band is the panel colour at 92% over the background. For a panel blue of 0.2 and a
    // background of 10, that is 46.92 + 0.8, rounded to 48.
    EXPECT_NEAR(c[2], std::lround(th.panel.b * 0.92f * 255.0f + bg[2] * 0.08f), 3);
    // Moving the deadline into the past makes the message expire at once, without waiting out its
    // time. The pixel must then equal the background exactly, with no trace of the band.
    g_cover_line_until = ImGui::GetTime() - 1.0;
    frame([&] { draw_cover_line(th, ImVec2(0, 0), ImVec2(300, 200), 0, 300); });
    EXPECT_EQ(pixel(150, 195), bg);
    launcher_model_release(m.get());
}

namespace {

// The paths the import callback received, in call order. It is shared by the tests that use
// record_dlc, so each must clear it before it counts.
std::vector<std::string> g_imported;
// An import callback that notes the path and reports success with 1. It leaves the message buffer
// as it was.
int record_dlc(void*, const char* path, char*, size_t)
{
    g_imported.emplace_back(path);
    return 1;
}

// Drives a background preparation to its end from the test's thread: it polls the model every 2 ms
// until setup_preparing drops. After 60 seconds it returns without a word, so a hung job shows up
// as failures in the caller's own checks.
void finish_job(LauncherModel* m)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m->setup_preparing && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        launcher_model_poll_prepare_disc(m);
    }
}

}  // namespace

// Follows a pick from the chosen paths to the order in which the import callback sees them, then
// checks the two empty cases: nothing chosen, and a folder with nothing to import.
TEST(DlcImport, FoldersExpandFilesStayAsChosen)
{
    TempDir d;
    fs::create_directory(d.path() / "packs");
    fs::create_directory(d.path() / "empty");
    psx_test::write_text(d.path() / "packs" / "b.pak", "x");
    psx_test::write_text(d.path() / "packs" / "a.PAK", "x");
    psx_test::write_text(d.path() / "packs" / "readme.txt", "x");
    // A directory whose name matches the pattern. It must not reach the callback, so expanding a
    // folder has to look at the file type as well as the name.
    fs::create_directory(d.path() / "packs" / "nested.pak");
    psx_test::write_text(d.path() / "loose.txt", "x");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.import_dlc = record_dlc;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const std::vector<std::string> pats = {"*.pak"};
    const std::string a = (d.path() / "packs" / "a.PAK").string(), b = (d.path() / "packs" / "b.pak").string();
    g_imported.clear();
    // b.pak is chosen twice, once by itself and once through its folder, and must be imported
    // once. loose.txt does not match the pattern, but it was picked by hand and is kept.
    dlc_pick_finished(m.get(), pats, {(d.path() / "packs").string(), b, (d.path() / "loose.txt").string()});
    finish_job(m.get());
    // The order is that of the full paths: loose.txt comes before packs/a.PAK, and that before
    // packs/b.pak, whatever order they were chosen in.
    EXPECT_EQ(g_imported, (std::vector<std::string>{(d.path() / "loose.txt").string(), a, b}))
        << "sorted, once each; the chosen file unchecked, the folder's readme left out";

    g_imported.clear();
    // An empty list leaves the failure flag unset, unlike the next pick, where a folder was chosen
    // but held nothing.
    dlc_pick_finished(m.get(), pats, {});
    EXPECT_FALSE(m->dlc_failed) << "an empty choice does nothing";
    dlc_pick_finished(m.get(), pats, {(d.path() / "empty").string()});
    finish_job(m.get());
    EXPECT_TRUE(g_imported.empty());
    EXPECT_TRUE(m->dlc_failed);
    EXPECT_STREQ(m->dlc_status, "No DLC files found");
    EXPECT_EQ(m->dlc_report, nullptr);
    launcher_model_release(m.get());
}

// Reads the import block's texts, then works its button in both states. The position is computed
// from the style, and the same point is used for the tooltip, the refused click and the click that
// opens the picker.
TEST_F(Pages, DlcBlockOpensTheBrowserUnlessTheKeyIsMissing)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.import_dlc = record_dlc;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The pattern list contains a null entry and the count includes it. The picker must leave it
    // out, which the comparison with a single pattern checks further down.
    const char* pats[] = {"*.pak", nullptr};
    m->dlc_patterns = pats;
    m->num_dlc_patterns = 2;
    // Keys that are required but not ready are what disables the button; setting the ready flag
    // later enables it with nothing else changed.
    m->system_media_keys_required = 1;
    m->system_media_keys_ready = 0;
    m->dlc_failed = 1;
    snprintf(m->dlc_status, sizeof m->dlc_status, "No DLC files found");
    auto body = [&] { draw_dlc_import(m.get(), th, 300); };
    std::string t = texts(body);
    EXPECT_NE(t.find("DLC"), std::string::npos);
    EXPECT_NE(t.find("Some files could not be added"), std::string::npos) << t;
    frame(body);
    // The button sits under the 12-unit gap and the heading line.
    const float y = 12 + ImGui::GetStyle().ItemSpacing.y * 2 + ImGui::GetTextLineHeight() + 17;
    // The mouse rests on the button for two frames before the tooltip's window is looked for.
    frame(body, ImVec2(150, y));
    frame(body, ImVec2(150, y));
    EXPECT_NE(window_named("##Tooltip"), nullptr) << "the disabled button explains itself";
    // A point 40 lower is off the button, so the tooltip must be gone within that same frame.
    frame(body, ImVec2(150, y + 40));
    EXPECT_EQ(window_named("##Tooltip"), nullptr);
    click(body, ImVec2(150, y));
    EXPECT_FALSE(g_picker.active) << "disabled while the key is missing";
    m->system_media_keys_ready = 1;
    click(body, ImVec2(150, y));
    ASSERT_TRUE(g_picker.active);
    EXPECT_STREQ(g_picker.title, "DLC");
    EXPECT_EQ(g_picker.mode, OpenFiles);
    EXPECT_TRUE(g_picker.allow_folder);
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.pak"}));
    // The description is made from the pattern: "*.pak" turns into "DLC pack (.pak)".
    EXPECT_EQ(g_picker.description, "DLC pack (.pak)");
    // g_picker is global. Left active, it would carry this request into the next test.
    builtin_picker_cancel();
    m->dlc_patterns = nullptr;
    launcher_model_release(m.get());
}

// Reads the card's texts in its two modes: with required keys it asks for a game WAD, and without
// them it shows a system memory title with an optional keys row. It then draws that row alone,
// with and without a key file.
TEST_F(Pages, SystemMediaCardModes)
{
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // The path lives in this buffer and the model holds only a pointer and a capacity. Writing to
    // the buffer is therefore enough to change what the next frame shows.
    char keys[256] = "";
    m->system_media_keys_path = keys;
    m->system_media_keys_capacity = sizeof keys;
    m->system_media_keys_required = 1;
    snprintf(m->system_media_pending, sizeof m->system_media_pending, "/games/wads/Game (USA).wad");
    std::string t = texts([&] { draw_system_media(m.get(), th, 400); });
    EXPECT_NE(t.find("Game WAD"), std::string::npos);
    EXPECT_NE(t.find("Game (USA).wad"), std::string::npos);
    EXPECT_EQ(t.find("/games/wads"), std::string::npos) << "the name only, the path in the tooltip";
    EXPECT_EQ(t.find("Original system data"), std::string::npos) << "no advanced switch";
    EXPECT_EQ(t.find("System file details"), std::string::npos);
    // An empty pending path counts as nothing chosen.
    m->system_media_pending[0] = 0;
    t = texts([&] { draw_system_media(m.get(), th, 400); });
    EXPECT_NE(t.find("Not selected"), std::string::npos);

    // Backup mode: the optional keys row starts collapsed.
    m->system_media_keys_required = 0;
    m->system_media_title = "System memory";
    snprintf(keys, sizeof keys, "/keys/keys.bin");
    t = texts([&] { draw_system_media(m.get(), th, 400); });
    EXPECT_NE(t.find("System memory"), std::string::npos);
    EXPECT_NE(t.find("System files have not been imported."), std::string::npos);
    EXPECT_NE(t.find("Console keys (optional)"), std::string::npos);
    // ImGui's log writes ">" in front of a plain tree node's label, which tells the node apart
    // from an ordinary line of the same text.
    EXPECT_NE(t.find("> Console keys (optional)"), std::string::npos) << "optional keys sit in a tree node" << t;
    // A collapsed node does not draw its children, so their texts would be missing from the log.
    // SetNextItemOpen applies to the next item only and has to come directly before the row.
    t = texts([&] {
        ImGui::SetNextItemOpen(true);
        draw_system_media_keys(m.get(), th);
    });
    EXPECT_NE(t.find("keys.bin"), std::string::npos) << t;
    EXPECT_NE(t.find("Clear"), std::string::npos);
    // With the path emptied there is nothing to clear, so the Clear button goes and the row reads
    // as not selected.
    keys[0] = 0;
    t = texts([&] {
        ImGui::SetNextItemOpen(true);
        draw_system_media_keys(m.get(), th);
    });
    EXPECT_EQ(t.find("Clear"), std::string::npos);
    EXPECT_NE(t.find("Not selected"), std::string::npos);
    m->system_media_keys_path = nullptr;
    launcher_model_release(m.get());
}

// Calls request_system_media with each combination and compares what it put into g_picker. No
// frame is drawn, so this needs neither a window nor a GL context.
TEST(SystemMediaPick, TitlesAndFilters)
{
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // A null in the middle of the list, counted in num_rom_patterns, has to be skipped without
    // ending the list: "*.bin" after it is still expected.
    const char* pats[] = {"*.wad", nullptr, "*.bin"};
    m->rom_patterns = pats;
    m->num_rom_patterns = 3;
    m->rom_filter_desc = nullptr;
    // One row per kind of pick. A folder pick carries no patterns, and a backup pick uses "*.bin"
    // instead of the model's list. The other two use the model's patterns and differ only in
    // title, by whether keys are required.
    struct Case {
        bool folder, backup, wad;
        const char* title;
        std::vector<std::string> patterns;
        PickMode mode;
    } cases[] = {
        {true, false, false, "Select extracted system folder", {}, Folder},
        {false, true, false, "Select original system NAND backup", {"*.bin"}, OpenFile},
        {false, false, true, "Select original game WAD", {"*.wad", "*.bin"}, OpenFile},
        {false, false, false, "Select system NAND backup", {"*.wad", "*.bin"}, OpenFile},
    };
    for (const Case& c : cases) {
        // The WAD case is not an argument: the function reads it from the model, while folder and
        // backup are passed in.
        m->system_media_keys_required = c.wad;
        // A folder pick with zenity absent opens the built-in browser.
        request_system_media(m.get(), c.folder, c.backup);
        ASSERT_TRUE(g_picker.active);
        EXPECT_STREQ(g_picker.title, c.title);
        EXPECT_EQ(g_picker.patterns, c.patterns) << c.title;
        EXPECT_EQ(g_picker.mode, c.mode);
        builtin_picker_cancel();
    }
    EXPECT_FALSE(m->setup_preparing) << "a cancel starts nothing";
    // Both separators count whichever system the launcher runs on, and a name without one comes
    // back whole.
    EXPECT_STREQ(oui_basename("C:\\games\\x.wad"), "x.wad");
    EXPECT_STREQ(oui_basename("plain"), "plain");
    m->rom_patterns = nullptr;
    launcher_model_release(m.get());
}

// Checks the block twice over: its words through ImGui's log, and its marks by counting coloured
// pixels, since the marks leave no text that could be compared.
TEST_F(Pages, VerdictBlockRowsAndMarks)
{
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->netplay_supported = 1;
    const float W = 400;
    auto body = [&] { draw_verdict_block(m.get(), th, W, true, false); };
    std::string t = texts(body);
    EXPECT_NE(t.find("No disc selected"), std::string::npos) << t;
    // The log separates table columns with "|", so this matches a label together with its value.
    // The three bytes are the UTF-8 form of the dash shown for a value not yet known.
    EXPECT_NE(t.find("| Serial | \xE2\x80\x94 |"), std::string::npos) << t;
    EXPECT_NE(t.find("| SBI File | \xE2\x80\x94 |"), std::string::npos) << t;
    EXPECT_EQ(t.find("Tracks"), std::string::npos);
    EXPECT_EQ(t.find("Disc Selection"), std::string::npos) << "one disc: no selector";

    // Count the marks' colours in the third column.
    auto count = [&](const LngColor& c) {
        int n = 0;
        // The scan covers the last 40 columns of the 400 wide block and its first 200 rows, so
        // coloured text further left does not count.
        for (int y = 0; y < 200; ++y)
            for (int x = (int)W - 40; x < (int)W; ++x) {
                const std::vector<int> p = pixel((float)x, (float)y);
                // Each channel may be off by 8 of 255. That takes in the solid part of a mark,
                // while most of its blended edge pixels fall outside.
                if (std::abs(p[0] - byte(c.r)) <= 8 && std::abs(p[1] - byte(c.g)) <= 8 && std::abs(p[2] - byte(c.b)) <= 8)
                    ++n;
            }
        return n;
    };
    // The refusal red is written out here, as 241, 82, 82 in bytes, because it is compared
    // separately from the theme's good and warn colours.
    const LngColor red = {0.945f, 0.322f, 0.322f, 1.0f};
    frame(body);
    EXPECT_EQ(count(th.good) + count(th.warn) + count(red), 0) << "no marks while pending";

    // The model is filled by hand with a mixed result, some rows passing and others failing, so
    // that all three mark colours must appear in one frame.
    m->rom_present = 1;
    m->verify.verdict = 3;
    m->verify.serial_status = 2;
    snprintf(m->verify.serial, sizeof m->verify.serial, "SLUS-00002");
    snprintf(m->verify.region, sizeof m->verify.region, "NTSC-U");
    m->verify.iso_ok = 0;
    m->verify.sbi_status = 1;
    m->verify.track_count = 2;
    m->verify.netplay_ok = 1;
    t = texts(body);
    EXPECT_NE(t.find("Disc verification failed"), std::string::npos) << t;
    EXPECT_NE(t.find("SLUS-00002"), std::string::npos);
    EXPECT_NE(t.find("Mismatch"), std::string::npos);
    EXPECT_NE(t.find("Missing"), std::string::npos);
    EXPECT_NE(t.find("| Tracks | 2 |"), std::string::npos) << t;
    frame(body);
    EXPECT_GT(count(red), 0) << "the refused serial's cross is red";
    EXPECT_GT(count(th.warn), 0) << "the other failed rows keep warn";
    EXPECT_GT(count(th.good), 0) << "region and tracks pass";
    // Only the serial's status changes between the two counts, so the red pixels of the previous
    // frame can have come from nothing else.
    m->verify.serial_status = 0;
    frame(body);
    EXPECT_EQ(count(red), 0);

    // The headline depends on the kind of refusal: 3 gave "Disc verification failed", and 7 gives
    // a text of its own.
    m->verify.verdict = 7;
    t = texts(body);
    EXPECT_NE(t.find("Disc not recognized"), std::string::npos);
    launcher_model_release(m.get());
}

// Maps platform names to a kind: 1 for the PlayStation spellings, 2 for Game Boy Advance, 3 for
// Super Nintendo, and 0 for a name that is unknown, empty or null. Matching ignores case and finds
// the key inside a longer name.
TEST(SetupParts, PlatformKinds)
{
    struct Case {
        const char* p;
        int kind;
    } cases[] = {{"Sony Playstation", 1}, {"sony psx", 1}, {"PS1", 1}, {"Nintendo Game Boy Advance", 2},
                 {"gba", 2},             {"Super Nintendo", 3}, {"snes", 3}, {"Super Famicom", 0},
                 {nullptr, 0},           {"", 0}};
    // The message needs its own null check, because streaming a null char pointer is undefined.
    for (const Case& c : cases) EXPECT_EQ(setup_platform_kind(c.p), c.kind) << (c.p ? c.p : "null");
    // An empty search text must count as not found; taken as a substring of everything, it would
    // match any platform.
    EXPECT_FALSE(setup_plat_contains_ci("abc", ""));
    EXPECT_FALSE(setup_plat_contains_ci(nullptr, "a"));
}

// Checks the two shorteners on text with multi-byte characters: one keeps the start of a status
// within two wrapped lines, the other keeps the end of a path within a width. Both mark the cut
// with one ellipsis character.
TEST_F(Pages, StatusAndPathCutsKeepWholeCharacters)
{
    std::string status;
    // Each round adds 6 bytes, since "é" takes two, which makes 600 in all. That is more than out
    // can hold, so the buffer's size limits the result as well as the two lines.
    for (int i = 0; i < 100; ++i) status += "\xC3\xA9t\xC3\xA9 ";  // "été " 300+ bytes
    char out[260];
    // Text can be measured only while a frame has its font set, so the result is kept here and
    // checked after the frame.
    bool ok = true;
    frame([&] {
        setup_status_two_lines(status.c_str(), 300, out, sizeof out);
        // The text is measured with the same wrap width of 300 that the function was given. The
        // extra 1 absorbs rounding.
        const float h = ImGui::CalcTextSize(out, nullptr, false, 300).y;
        ok = h <= 2 * ImGui::GetTextLineHeight() + 1;
    });
    EXPECT_TRUE(ok) << out;
    const std::string cut = out;
    ASSERT_GE(cut.size(), 3u);
    // The ellipsis is one character of three bytes; the checks below leave those three off before
    // comparing.
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(status.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0) << "a prefix of the status";
    // The byte just before the ellipsis. 0xC3 is the first half of "é", so finding it here would
    // mean that the cut split the character.
    const unsigned char last = (unsigned char)cut[cut.size() - 4];
    EXPECT_FALSE(last == 0xC3) << "no lead byte without its continuation";
    frame([&] {
        // The cut is made on the left: the ellipsis comes first and the file name, the part that
        // tells paths apart, must survive.
        elide_left("/a/very/long/\xC3\xA9/path/disc.cue", 80, out, sizeof out);
        EXPECT_LE(ImGui::CalcTextSize(out).x, 80);
        EXPECT_EQ(std::string(out).substr(0, 3), "\xE2\x80\xA6");
        EXPECT_NE(std::string(out).find("disc.cue"), std::string::npos);
        // A text that already fits comes back unchanged, with no ellipsis.
        elide_left("short", 80, out, sizeof out);
        EXPECT_STREQ(out, "short");
        // When not even one character fits, the ellipsis alone remains, although it is itself
        // wider than 1.
        elide_left("abcdef", 1, out, sizeof out);
        EXPECT_STREQ(out, "\xE2\x80\xA6");
    });
}

namespace {

// Makes a model for the given platform with the wizard both supported and open. The caller sets
// the rest and must call launcher_model_release before the pointer goes out of scope.
std::unique_ptr<LauncherModel> wizard_model(const char* platform)
{
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = platform;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->setup_wizard_supported = 1;
    m->setup_wizard_open = 1;
    return m;
}

}  // namespace

// Checks the wizard in its fullest form, a BIOS step followed by a disc step. The window is
// checked through the modal, and the texts through the contents function.
TEST_F(Pages, WizardStepsAndOpenBios)
{
    auto m = wizard_model("PLAYSTATION");
    // The step texts below are written for a platform whose profile verifies in mode 1. If
    // PLAYSTATION stopped selecting such a profile, the test ends here instead of failing on each
    // text.
    ASSERT_EQ(m->profile->verify.mode, 1);
    m->rom_noun = "Disc";
    m->has_bios = 1;
    // A bundled BIOS on offer together with an empty path is the state in which the step is marked
    // optional and OpenBIOS is named.
    m->bundled_bios_offered = 1;
    m->s.bios_path[0] = 0;
    auto body = [&] { draw_setup_wizard_modal(m.get(), th); };
    frame(body);
    frame(body);
    ImGuiWindow* w = window_named("First-run setup");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 640.0f);
    // The same contents are drawn straight into the host window, because closing a window of its
    // own, such as the modal, would end ImGui's text log.
    auto steps = [&] { draw_setup_wizard_contents(m.get(), th); };
    std::string t = texts(steps);
    EXPECT_NE(t.find("Setup required"), std::string::npos) << t;
    EXPECT_NE(t.find("1. PlayStation BIOS (optional)"), std::string::npos);
    EXPECT_NE(t.find("OpenBIOS"), std::string::npos);
    EXPECT_NE(t.find("2. Disc image"), std::string::npos) << t;
    EXPECT_NE(t.find("No disc selected"), std::string::npos) << "the verdict block";
    EXPECT_NE(t.find("Continue to launcher"), std::string::npos);

    // A track image gets the .cue advice.
    snprintf(m->rom_full, sizeof m->rom_full, "/games/Disc (Track 1).BIN");
    // The extension is quoted as it was written in the chosen name, in capitals here.
    t = texts(steps);
    EXPECT_NE(t.find("You picked a track image (.BIN)"), std::string::npos) << t;
    snprintf(m->rom_full, sizeof m->rom_full, "/games/Disc.cue");
    t = texts(steps);
    EXPECT_EQ(t.find("You picked a track image"), std::string::npos);

    // Quit is the wizard's only direct write.
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    launcher_model_release(m.get());
}

// Without a BIOS the numbering has to start at the image step, so the numbers are counted over the
// steps shown. The second half checks when the wizard closes on its own.
TEST_F(Pages, WizardWithoutBiosNumbersFromOne)
{
    auto m = wizard_model("Sega Genesis");
    m->has_bios = 0;
    // Having this callback is what adds the conversion step. A lambda without captures converts to
    // the plain function pointer the model expects.
    m->prepare_disc_cb = [](const char*, char*, size_t, char*, size_t) { return 1; };
    // Makes the preparation compulsory, which turns an optional extra into a reason to hold back
    // the Continue button.
    m->prepare_required_before_continue = 1;
    auto body = [&] { draw_setup_wizard_modal(m.get(), th); };
    frame(body);
    std::string t = texts([&] { draw_setup_wizard_contents(m.get(), th); });
    EXPECT_NE(t.find("1. ROM image"), std::string::npos) << t;
    EXPECT_NE(t.find("2. Convert raw dump (optional)"), std::string::npos) << t;
    EXPECT_EQ(t.find("BIOS"), std::string::npos);
    EXPECT_EQ(t.find("Continue to launcher"), std::string::npos) << "preparation must come first";
    // Once it can finish the wizard closes by itself, but not while a
    // relaunch is pending.
    m->rom_present = 1;
    snprintf(m->rom_full, sizeof m->rom_full, "/games/game.bin");
    // With an image present and the preparation satisfied, the wizard could finish. The relaunch
    // action is then the only thing that keeps it open for the next frame.
    m->setup_prepare_satisfied = 1;
    m->action = LNG_ACTION_RELAUNCH;
    frame(body);
    EXPECT_TRUE(m->setup_wizard_open);
    // Clearing the action is the only change, and the very next frame closes the wizard.
    m->action = LNG_ACTION_NONE;
    frame(body);
    EXPECT_FALSE(m->setup_wizard_open);
    launcher_model_release(m.get());
}

// A picker opened from the wizard is drawn inside the wizard's window, which widens from 640 to
// 720 for it and returns to 640 afterwards.
TEST_F(Pages, WizardHostsTheBrowserAndTwoDiscFrames)
{
    TempDir d;
    auto m = wizard_model("PlayStation");
    m->has_bios = 0;
    auto body = [&] { draw_setup_wizard_modal(m.get(), th); };
    PickRequest r;
    // This mark ties the request to the wizard: the list appears in the wizard's window and the
    // standalone modal must not open.
    r.from_setup = true;
    r.start_path = d.path().string();
    open_builtin_picker(m.get(), std::move(r));
    frame(body);
    frame(body);
    ImGuiWindow* w = window_named("First-run setup");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
    EXPECT_NE(window_named("##builtin_picker_entries"), nullptr);
    EXPECT_EQ(window_named("##builtin_picker_modal"), nullptr) << "inline, not its own modal";
    builtin_picker_cancel();
    frame(body);
    // The window is looked up again after the cancel, so that its size is read from a window known
    // to be active in this frame.
    w = window_named("First-run setup");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 640.0f);
    launcher_model_release(m.get());
}

// A disc of the set that is not there yet shows the file name the game
// expects, and its tooltip says to look for it; a ready disc shows its path.
TEST_F(Pages, SetupDiscFrameNamesTheFileToLookFor)
{
    TempDir d;
    // The disc table below stores a pointer to this string's buffer, so it has to be complete
    // before the table is built and must outlive it.
    const std::string ready = (d.path() / "Game (Disc 1).cue").string();
    // Disc 1 counts as ready because its file really exists; the path given for disc 2 does not,
    // which makes it the missing one.
    psx_test::write_text(ready, "FILE \"x.bin\" BINARY\n");
    const OstrelLauncherCDisc discs[2] = {{1, "Disc 1", ready.c_str()}, {2, "Disc 2", "/nowhere/Game (Disc 2).cue"}};
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "PlayStation";
    g.discs = discs;
    g.num_discs = 2;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_EQ(launcher_model_disc_count(m.get()), 2);
    static const char* const kPatterns[] = {"*.cue"};
    auto body = [&] { draw_setup_disc_frame(m.get(), th, kPatterns, 1, "Disc images", "note"); };
    std::string t = texts(body);
    EXPECT_NE(t.find("Game (Disc 2).cue"), std::string::npos) << t;
    // A missing disc whose expected path is known shows that file's name, not the general
    // placeholder text.
    EXPECT_EQ(t.find("(not selected)"), std::string::npos) << t;
    frame(body);
    ImGuiWindow* w = window_named("##setup_discs");
    ASSERT_NE(w, nullptr);
    // The second row's name, from x = 72 in the frame.
    const ImVec2 at(w->Pos.x + 80, w->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeightWithSpacing() +
                                      ImGui::GetFrameHeight() / 2);
    frame(body, at);
    frame(body, at);
    // A tooltip window ends any log, so its text is measured instead: two
    // lines, as wide as the longer one.
    ImGuiWindow* tip = window_named("##Tooltip");
    ASSERT_NE(tip, nullptr) << "hovering the missing disc's name";
    // Measured with the current font, the expected text gives the size that the tooltip's content
    // must have. A different wording would be caught if it changed either the width or the height.
    const ImVec2 want = ImGui::CalcTextSize("Look for a file named:\nGame (Disc 2).cue");
    EXPECT_FLOAT_EQ(tip->ContentSize.x, want.x);
    EXPECT_FLOAT_EQ(tip->ContentSize.y, want.y);
    launcher_model_release(m.get());
}

// The model's flag decides whether the modal is open: the draw function opens the popup while it
// is set and has to close it once something else clears it.
TEST_F(Pages, ConfirmModalClosesWhenItsFlagClears)
{
    auto m = wizard_model("PlayStation");
    // The helper opens the wizard; it is switched off so that the confirmation is the only dialog
    // the model asks for.
    m->setup_wizard_open = 0;
    m->pgo_confirm_open = 1;
    auto body = [&] { draw_pgo_confirm_modal(m.get(), th); };
    frame(body);
    frame(body);
    EXPECT_NE(window_named("Optimize FMV Playback?"), nullptr);
    m->pgo_confirm_open = 0;
    frame(body);
    frame(body);
    EXPECT_EQ(window_named("Optimize FMV Playback?"), nullptr);
    launcher_model_release(m.get());
}

// The two footer confirmations act through the model: Restore Defaults
// puts the host's settings back (replay recording kept), Skip on Boot
// switches the launcher off; each modal closes after its button.
TEST_F(Pages, RestoreDefaultsAndSkipModalsReachTheModel)
{
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->has_default_settings = 1;
    // The defaults differ from the current settings, so a restore that did nothing would show. The
    // interval of 30 is there to be changed on the way, as checked after the click.
    m->default_settings.window_scale = 6;
    m->default_settings.rewind_interval = 30;
    m->s.window_scale = 2;
    m->s.record_replay = 1;
    // The request only opens the question; the settings are compared after the button has been
    // clicked.
    launcher_model_request_restore_defaults(m.get());
    auto defaults = [&] { draw_restore_defaults_modal(m.get(), th); };
    frame(defaults);
    frame(defaults);
    // find_in_window builds the id from the label in the window's own scope, so this works only
    // while the button is drawn without extra pushed ids. 190 is the distance from the window's
    // left edge to the column the mouse walks down.
    const ImVec2 restore = find_in_window(defaults, "Restore default settings?", "Restore Defaults", 190);
    ASSERT_GE(restore.y, 0) << "the restore button is in the modal";
    click(defaults, restore);
    EXPECT_EQ(m->s.window_scale, 6);
    // 30 was asked for and 15 arrives, so restoring does not copy this value as it stands.
    EXPECT_EQ(m->s.rewind_interval, 15);
    // Recording was on before the restore and has to stay on, as it is left out of what the
    // defaults replace.
    EXPECT_EQ(m->s.record_replay, 1);
    EXPECT_EQ(m->defaults_modal_open, 0);
    frame(defaults);
    frame(defaults);
    EXPECT_EQ(window_named("Restore default settings?"), nullptr);

    m->s.skip_launcher = 0;
    launcher_model_request_skip_toggle(m.get());
    auto skip = [&] { draw_skip_modal(m.get(), th); };
    frame(skip);
    frame(skip);
    // The button is found the same way, by its label and a column 190 in. A result of -1 means
    // that the walk never hovered it, which the assertion below turns into a clear failure.
    const ImVec2 yes = find_in_window(skip, "Skip the launcher on boot?", "Skip on Boot", 190);
    ASSERT_GE(yes.y, 0);
    click(skip, yes);
    EXPECT_EQ(m->s.skip_launcher, 1);
    EXPECT_EQ(m->skip_modal_open, 0);
    launcher_model_release(m.get());
}

// Walks through the reasons that can hold up a BIOS regeneration, removing one at a time. The
// answer names the first that applies: no way to generate, then no disc, then a refused disc, then
// null for none.
TEST(SetupModel, RegenBlockerOrder)
{
    auto m = wizard_model("PlayStation");
    m->has_bios = 1;
    snprintf(m->s.bios_path, sizeof m->s.bios_path, "/bios/retail.bin");
    // Null means nothing stands in the way, and that is also the answer while no regeneration is
    // needed at all.
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr) << "no regeneration needed";
    m->setup_bios_needs_regen = 1;
    ASSERT_TRUE(launcher_model_setup_needs_bios_regen(m.get()));
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Generate is unavailable (project/SDK not found)");
    // With a callback present the first reason falls away and the next one shows. Its return value
    // plays no part in the messages.
    m->prepare_disc_cb = [](const char*, char*, size_t, char*, size_t) { return 1; };
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Select a disc image first");
    m->rom_present = 1;
    snprintf(m->rom_full, sizeof m->rom_full, "/games/disc.cue");
    snprintf(m->rom_size, sizeof m->rom_size, "700 MB");
    // The same image is judged twice, first with verdict 3, which is refused, and then with 1,
    // which clears the last reason.
    m->verify.verdict = 3;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Disc image not accepted");
    m->verify.verdict = 1;
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
    EXPECT_TRUE(launcher_model_can_start_bios_regen(m.get()));
    // The second half asks another question, whether the BIOS blocks Generate. With no usable BIOS
    // and none bundled, it blocks unless a regeneration is due; offering the bundled one lifts the
    // block again.
    m->setup_bios_ok = 0;
    m->bundled_bios_offered = 0;
    EXPECT_FALSE(launcher_model_setup_bios_blocks_generate(m.get())) << "regeneration would fix it";
    m->setup_bios_needs_regen = 0;
    EXPECT_TRUE(launcher_model_setup_bios_blocks_generate(m.get()));
    m->bundled_bios_offered = 1;
    EXPECT_FALSE(launcher_model_setup_bios_blocks_generate(m.get()));
    EXPECT_STREQ(launcher_model_bios_prepare_button(m.get()), "Prepare BIOS");
    m->prepare_disc_cb = nullptr;
    launcher_model_release(m.get());
}

// Puts a script named xdg-open first on PATH and reads back the arguments it was started with, so
// no real browser is involved.
TEST(UrlOpen, OnlyWebLinksByArgument)
{
    TempDir d;
    const std::string log = d / "args";
    // The script writes each argument on a line of its own, so a link broken into several
    // arguments would show up as several lines.
    psx_test::write_text(d / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log + "\n");
    chmod((d / "xdg-open").c_str(), 0755);
    const char* old = getenv("PATH");
    // The value is copied before PATH is changed, because a later setenv may invalidate the
    // pointer that getenv returned.
    const std::string keep = old ? old : "";
    // The test's folder comes first, so its script is found before any installed one. The system
    // folders are added because the test environment's PATH holds none, and the script and the
    // reading back need a shell and cat.
    setenv("PATH", (d.path().string() + ":/usr/bin:/bin").c_str(), 1);
    // Four refusals: two schemes that are not web links, a link with a space in it, and a scheme
    // with no host after it.
    EXPECT_FALSE(launcher_open_url("file:///etc/passwd"));
    EXPECT_FALSE(launcher_open_url("javascript:alert(1)"));
    EXPECT_FALSE(launcher_open_url("https://a b"));
    EXPECT_FALSE(launcher_open_url("https://"));
    EXPECT_FALSE(fs::exists(log));
    // The link is full of characters a shell would act on: a semicolon, an ampersand, a variable
    // and a command substitution. It can arrive unchanged only if no shell interprets it on the
    // way.
    const std::string url = "https://example.org/p?q=1;touch${IFS}x&y=$(id)";
    ASSERT_TRUE(launcher_open_url(url.c_str()));
    // The opener runs as a process of its own, so its log may appear after the call returns; the
    // test waits for it up to 30 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string got;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(log)) {
            got = psx_test::run_shell_output("cat '" + log + "'");
            // The shell creates the log before the first line is written to it, so an empty file
            // means "not yet" and the loop goes on.
            if (!got.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, url + "\n") << "one argument, exactly the link";
    EXPECT_FALSE(fs::exists(d / "x"));
    // The remaining tests count on the PATH without dialog programs, which makes each pick go to
    // the built-in browser, so the earlier value has to come back.
    setenv("PATH", keep.c_str(), 1);
}

// Looks for a named file in a folder the user picked. An exact name wins, a single match that
// differs only in case is accepted, several such matches are refused, and a folder without a match
// differs in its message from one that cannot be read.
TEST(GamePanel, ExtractedFolderPick)
{
    EXPECT_TRUE(game_panel_plain_entry("SLUS_000.01"));
    // Only a bare file name passes. Separators of both kinds, the two dot names and a drive prefix
    // could each lead out of the picked folder.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x"}) EXPECT_FALSE(game_panel_plain_entry(bad)) << bad;
    EXPECT_FALSE(game_panel_plain_entry(nullptr));

    TempDir d;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    fs::create_directories(d.path() / "exact");
    psx_test::write_text(d.path() / "exact" / "GAME.BIN", "x");
    game_panel_folder_picked(m.get(), "GAME.BIN", (d.path() / "exact").c_str());
    EXPECT_EQ(fs::path(m->rom_full), d.path() / "exact" / "GAME.BIN");

    fs::create_directories(d.path() / "twice");
    // Neither spelling equals GAME.BIN, so there is no exact match to settle it. This needs a file
    // system that keeps the two names apart.
    psx_test::write_text(d.path() / "twice" / "game.bin", "x");
    psx_test::write_text(d.path() / "twice" / "Game.Bin", "x");
    game_panel_folder_picked(m.get(), "GAME.BIN", (d.path() / "twice").c_str());
    EXPECT_STREQ(m->setup_error,
                 "This folder contains more than one file named GAME.BIN. Select the intended file directly.");
    // The path of the earlier, successful pick is still in place: a refusal only sets the error
    // text.
    EXPECT_EQ(fs::path(m->rom_full), d.path() / "exact" / "GAME.BIN") << "nothing chosen";

    fs::create_directories(d.path() / "case");
    psx_test::write_text(d.path() / "case" / "game.bin", "x");
    // A directory whose name merely begins with the wanted one must not turn the single match into
    // an ambiguous one.
    fs::create_directories(d.path() / "case" / "GAME.BIN.d");
    game_panel_folder_picked(m.get(), "GAME.BIN", (d.path() / "case").c_str());
    // The chosen path has the name as it is spelled on disk, not as it was asked for.
    EXPECT_EQ(fs::path(m->rom_full), d.path() / "case" / "game.bin");

    fs::create_directories(d.path() / "none");
    game_panel_folder_picked(m.get(), "GAME.BIN", (d.path() / "none").c_str());
    EXPECT_STREQ(m->setup_error, "The extracted folder does not contain GAME.BIN.");
    game_panel_folder_picked(m.get(), "GAME.BIN", (d.path() / "missing").c_str());
    EXPECT_STREQ(m->setup_error, "The extracted folder could not be read.");
    launcher_model_release(m.get());
}

// Checks the browse button's label, the picker it opens, and that a locked selection replaces it
// with an explanation.
TEST_F(Pages, GamePanelButtonsAndLockedDisc)
{
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "Super Nintendo";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->rom_noun = "ROM";
    // Having this callback is what adds "/ SBI" to the button and to the picker's title.
    m->import_sbi_cb = [](const char*, const char*, char*, size_t, char*, size_t) { return 1; };
    auto body = [&] { draw_game_panel_contents(m.get(), th); };
    std::string t = texts(body);
    // ImGui's log puts a button's label in square brackets, so this finds the button and not just
    // the words.
    EXPECT_NE(t.find("[ Browse For ROM / SBI ]"), std::string::npos) << t;
    EXPECT_NE(t.find("No desktop file picker (zenity/kdialog) found."), std::string::npos);
    // The mouse walks down the column at x = 200 until the button's id is hovered. The id is taken
    // in the host window's scope, so the panel must draw the button without pushing ids around it.
    const ImVec2 at = find_item(body, "Browse For ROM / SBI", 200);
    ASSERT_GE(at.y, 0) << "the browse button is on the panel";
    click(body, at);
    ASSERT_TRUE(g_picker.active);
    EXPECT_STREQ(g_picker.title, "Select ROM / SBI");
    builtin_picker_cancel();

    // Locking the selection takes the button away altogether, where the disabled buttons in other
    // cards stay visible.
    m->disc_selection_locked = 1;
    t = texts(body);
    EXPECT_NE(t.find("This disc was chosen before the game started. To change it, quit and start again."),
              std::string::npos);
    EXPECT_EQ(t.find("Browse For"), std::string::npos);
    m->import_sbi_cb = nullptr;
    launcher_model_release(m.get());
}

// The game panel ends with the battery-save row, unless the host brings
// its own native-save converter.
TEST_F(Pages, GamePanelShowsTheBatterySaveRow)
{
    TempDir t;
    // Nothing exists at this path yet. The file is written between two frames, and the row must
    // notice it without the model being set up again.
    const std::string save = t / "game.srm";
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.sram_path = save.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    auto body = [&] { draw_game_panel_contents(m.get(), th); };
    EXPECT_NE(texts(body).find("no save yet"), std::string::npos);
    psx_test::write_text(save, "sram");
    std::string shown = texts(body);
    EXPECT_NE(shown.find("game.srm"), std::string::npos) << shown;
    // Every member of the converter is empty: its presence alone has to hide the row.
    const OstrelLauncherCSaveImportProvider converter{};
    m->save_imports = &converter;
    shown = texts(body);
    EXPECT_EQ(shown.find("game.srm"), std::string::npos) << shown;
    // The converter is a local object that the model merely points to, so it is detached before
    // the release.
    m->save_imports = nullptr;
    launcher_model_release(m.get());
}

// Takes one pick the whole way with the mouse: the click on the row, the click on the confirm
// button, the model's new path and the host's disc check.
TEST_F(Pages, MousePickInTheModalReachesTheModel)
{
    TempDir t;
    psx_test::write_text(t / "disc.bin", "x");
    psx_test::write_text(t / "Disc One.CUE", "x");
    // The disc check is a plain function pointer, so its lambda cannot capture anything. A static
    // string can be reached without a capture; it is cleared first because it would keep its value
    // if the test were repeated.
    static std::string s_verified;
    s_verified.clear();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_verify = [](const char* path, OstrelLauncherCDiscVerify* out) {
        s_verified = path;
        out->verdict = 1;
        return 1;
    };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const char* pats[] = {"*.cue"};
    setenv("HOME", t.path().c_str(), 1);  // the browser starts there without a chosen image
    // One pattern, and only "Disc One.CUE" matches it, so the image must be the list's first row.
    request_rom_picker(m.get(), nullptr, pats, 1, "Disc image", false);
    ASSERT_TRUE(g_picker.active);
    auto body = [&] { draw_standalone_builtin_rom_picker(m.get(), th); };
    frame(body);
    frame(body);
    ImGuiWindow* list = window_named("##builtin_picker_entries");
    ASSERT_NE(list, nullptr);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The first row's middle: the list's padding plus half the font height.
    click(body, ImVec2(list->Pos.x + 40, list->Pos.y + st.WindowPadding.y + ImGui::GetFontSize() * 0.5f));
    EXPECT_EQ(fs::path(g_picker.selected), t.path() / "Disc One.CUE");
    const ImVec2 ok = find_in_window(body, "##builtin_picker_modal", "Use selected file", 60);
    ASSERT_GE(ok.y, 0) << "the confirm button is in the modal";
    // When the click returns, the picker has closed, the model has the path and the check has run,
    // all within the click's three frames.
    click(body, ok);
    EXPECT_FALSE(g_picker.active);
    EXPECT_EQ(fs::path(m->rom_full), t.path() / "Disc One.CUE");
    EXPECT_EQ(fs::path(s_verified), t.path() / "Disc One.CUE") << "the host's disc check ran on the pick";
    frame(body);
    EXPECT_EQ(window_named("##builtin_picker_modal"), nullptr);
    launcher_model_release(m.get());
}

// Writes two pictures to the same cover path one after the other, the first too narrow and the
// second acceptable, and checks what becomes of the shared box art.
TEST_F(Pages, UserCoverReplacesTheBoxArtOnlyWhenItPasses)
{
    TempDir user;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    snprintf(m->user_dir, sizeof m->user_dir, "%s/", user.path().c_str());
    const std::string cover = user / "launcher-cover.jpg";
    // 40 pixels wide: a picture, but under the cover check's 64.
    ASSERT_EQ(psx_test::run({PSX_CONVERT, "-size", "40x200", "plasma:", "-quality", "95", cover}).status, 0);
    // The box art is a global texture. Freeing it first sets its id to 0, so an id found
    // afterwards must come from cover_show.
    launcher_texture_free(&g_boxart);
    cover_show(m.get());
    // The path is recorded even though the picture is then refused, so g_cover_path alone does not
    // mean that a cover is shown.
    EXPECT_EQ(g_cover_path, cover);
    EXPECT_EQ(g_boxart.id, 0u) << "refused by the check";
    ASSERT_EQ(psx_test::run({PSX_CONVERT, "-size", "120x160", "plasma:", "-quality", "95", cover}).status, 0);
    // A second call reads the file again under its unchanged name, so a replaced cover is picked
    // up.
    cover_show(m.get());
    EXPECT_NE(g_boxart.id, 0u);
    EXPECT_EQ(g_boxart.w, 120);
    EXPECT_EQ(g_boxart.h, 160);
    launcher_texture_free(&g_boxart);
    launcher_model_release(m.get());
}

// A slot's count and block strip follow the card's used blocks; New asks
// for a file to create and the fresh card shows empty.
TEST_F(Pages, MemcardSlotStripAndNewCard)
{
    TempDir t;
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->s.memcard_enabled[0] = 1;
    // Marks the block mask below as already read from the card; once this is cleared further down,
    // the count has to come from elsewhere.
    m->memcard_inspected[0] = 1;
    m->memcard_blocks_used[0] = 0x25;  // blocks 1, 3 and 6
    auto body = [&] { draw_memcard_slot(m.get(), th, 0); };
    const std::string shown = texts(body);
    EXPECT_NE(shown.find("3 / 15"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Memory Card 1"), std::string::npos) << shown;
    frame(body);
    // The strip sits under the 108-high picture: 18-wide cells 4 apart.
    const float y = 108 + 14 + 9;
    // Cell i is sampled in its middle, at 22 * i + 9. The mask 0x25 is binary 100101, so bits 0, 2
    // and 5 colour the cells at x = 9, 53 and 119, and the other twelve must stay plain.
    for (int i = 0; i < 15; ++i) {
        const auto px = pixel((float)i * 22 + 9, y);
        const bool accent = std::abs(px[0] - byte(th.accent.r)) <= 2 && std::abs(px[1] - byte(th.accent.g)) <= 2 &&
                            std::abs(px[2] - byte(th.accent.b)) <= 2;
        EXPECT_EQ(accent, i == 0 || i == 2 || i == 5) << "block " << i + 1;
    }

    ImGuiID id = 0;
    // The button is drawn under two pushed ids, so its id is built here with the same stack: 0 for
    // the slot, then "memcard_files". find_item takes the label in the window's own scope and
    // would not find it.
    frame([&] {
        ImGui::PushID(0);
        ImGui::PushID("memcard_files");
        id = ImGui::GetID("New");
        ImGui::PopID();
        ImGui::PopID();
    });
    ImVec2 at(-1, -1);
    // The same walk find_item makes, down the column at x = 600 in steps of 3, but looking for the
    // id built above.
    for (float yy = 1; yy < kH && at.y < 0; yy += 3) {
        frame(body, ImVec2(600, yy));
        if (GImGui->HoveredId == id) at = ImVec2(600, yy);
    }
    ASSERT_GE(at.y, 0) << "New sits right of Browse";
    click(body, at);
    ASSERT_TRUE(g_picker.active) << "no system dialog: the built-in browser asks";
    EXPECT_EQ(g_picker.mode, SaveFile);
    EXPECT_STREQ(g_picker.title, "Create new memory card");
    const std::string card = t / "new.mcd";
    // Ends the picker with a path directly, in place of typing a name into it; the card is created
    // by the request's own completion.
    builtin_picker_finish(card.c_str());
    // 131072 bytes are 16 blocks of 8 KiB. One holds the directory, which is why the count shown
    // is out of 15.
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_STREQ(m->s.memcard_path[0], card.c_str());
    m->memcard_inspected[0] = 0;  // no host reader here: the fresh flag answers
    EXPECT_NE(texts(body).find("0 / 15"), std::string::npos);
    EXPECT_NE(texts(body).find("new.mcd"), std::string::npos);
    launcher_model_release(m.get());
}

// The accent-coloured run of pixels on one row of the frame.
bool near_colour(const unsigned char* p, const LngColor& c)
{
    // Each channel may differ by 3, which covers rounding but keeps the theme's colours apart.
    // Alpha is not compared.
    return std::abs(p[0] - byte(c.r)) <= 3 && std::abs(p[1] - byte(c.g)) <= 3 && std::abs(p[2] - byte(c.b)) <= 3;
}

// The same comparison for the vector that the fixture's pixel() returns.
bool near_colour(const std::vector<int>& p, const LngColor& c)
{
    return std::abs(p[0] - byte(c.r)) <= 3 && std::abs(p[1] - byte(c.g)) <= 3 && std::abs(p[2] - byte(c.b)) <= 3;
}

// Reads a whole row in one call instead of pixel by pixel. GL counts rows from the bottom, so row
// y from the top is kH - 1 - y: row 0 is read at 699. It counts matching pixels wherever they lie
// on the row, so two separate patches add up.
int accent_count(const LauncherTheme& th, int y)
{
    std::vector<unsigned char> row((size_t)kW * 4);
    const LauncherGl* gl = launcher_gl();
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->ReadPixels(0, kH - 1 - y, kW, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    int n = 0;
    for (int x = 0; x < kW; ++x) n += near_colour(&row[(size_t)x * 4], th.accent);
    return n;
}

// Answers 0 for whatever path it is given and writes no message.
int host_validate(void*, int, const char*, char*, size_t) { return 0; }
// A slot with nothing filled in, for the texts the panel supplies by itself, such as the number in
// place of a label.
const OstrelLauncherCCardPathSlot kPageHostSlots[1] = {{nullptr, nullptr, nullptr, 0, nullptr}};

// A host card's use fills its bar in the accent colour in proportion, and
// its texts follow the host's answers: count, name, "No card", Eject.
TEST_F(Pages, HostCardBarFillsWithUse)
{
    OstrelLauncherCCardPaths paths{};
    paths.slots = kPageHostSlots;
    paths.slot_count = 1;
    paths.validate = host_validate;
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    g.platform = "NINTENDO GAMECUBE";
    g.card_paths = &paths;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    ASSERT_EQ(launcher_model_host_card_slot_count(m.get()), 1);
    auto body = [&] { draw_host_card_slot(m.get(), th, 0); };

    std::string shown = texts(body);
    EXPECT_NE(shown.find("Card 1"), std::string::npos) << "a slot without a label is numbered: " << shown;
    EXPECT_NE(shown.find("No card"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Eject"), std::string::npos) << "no switch: the card can be ejected";

    snprintf(m->s.memcard_path[0], sizeof m->s.memcard_path[0], "/cards/Mcd001.ps2");
    // Marks the card's information as already fetched, so the values set in the loop are the ones
    // drawn.
    m->host_card_inspected[0] = 1;
    const struct {
        int used, capacity;
    } cases[] = {{5, 15}, {10, 15}, {15, 15}, {1, 8}};
    for (const auto& c : cases) {
        // The capacity comes before the used count in this initialiser, the reverse of the order
        // in the case table.
        m->host_card_info[0] = OstrelLauncherCCardInfo{1, c.capacity, c.used, "ok"};
        shown = texts(body);
        EXPECT_NE(shown.find(std::to_string(c.used) + " / " + std::to_string(c.capacity)), std::string::npos) << shown;
        EXPECT_NE(shown.find("Mcd001.ps2"), std::string::npos) << shown;
        frame(body);
        // The bar's height is not known here, so the widest accent row among the first 200 is
        // taken. At 5 of 15 it should be about 300 of the 900 pixels, at 1 of 8 about 112.
        int best = 0;
        for (int y = 0; y < 200; ++y) best = std::max(best, accent_count(th, y));
        // The bar spans the window's width (less its frame's rounding).
        const double want = (double)kW * c.used / c.capacity;
        EXPECT_NEAR(best, want, 6.0) << c.used << "/" << c.capacity;
    }
    // A capacity of 0 offers nothing to divide by, so the card must draw no bar at all, not an
    // empty or a full one.
    m->host_card_info[0] = OstrelLauncherCCardInfo{1, 0, 0, ""};
    frame(body);
    int any = 0;
    for (int y = 0; y < 200; ++y) any = std::max(any, accent_count(th, y));
    EXPECT_EQ(any, 0) << "no capacity: no bar";
    launcher_model_release(m.get());
}

// The card picture grows with a column the dashboard asks it to fill: the
// block strip starts 14 under it. Without the request it is 108 high;
// with it, the height left minus 110, at most half the width at the
// picture's aspect, and within 92..200.
TEST_F(Pages, MemcardPictureFillsTheColumn)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->s.memcard_enabled[0] = 1;
    m->memcard_inspected[0] = 1;
    m->memcard_blocks_used[0] = 0x1;
    // Each row gives a column size and the picture height it must lead to. With filling on, 600
    // high leaves 490, limited to 200 by the cap, or to 166 by half of a 300 width; 250 leaves
    // 140; 150 leaves 40, raised to 92.
    const struct {
        bool fill;
        float w, h, picture;
    } cases[] = {
        {false, 400, 600, 108},
        {true, 400, 600, 200},                    // capped
        {true, 300, 600, 0.5f * 300 * 1.1081082f},  // half the width
        {true, 400, 250, 140},                    // the height left
        {true, 400, 150, 92},                     // at least
    };
    for (const auto& c : cases) {
        auto body = [&] {
            // The request is a global flag, so it is set just before the draw and cleared right
            // after it. Left set, it would change the card's height in other tests.
            g_save_fill_h = c.fill;
            ImGui::BeginChild("col", ImVec2(c.w, c.h), false, ImGuiWindowFlags_NoScrollbar);
            draw_memcard_slot(m.get(), th, 0);
            ImGui::EndChild();
            g_save_fill_h = false;
        };
        frame(body);
        // The width of a cell in the strip: 15 cells with 14 gaps of 4 between them. A width of
        // 400 would give 22.9 and is held at 18; 300 gives 16.3.
        const float cell = std::min((c.w - 56) / 15.0f, 18.0f);
        // Block 1 is the only used one, so the first accent pixel going down through the middle of
        // the first cell marks the strip's top edge.
        int top = -1;
        for (int y = 0; y < kH && top < 0; ++y)
            if (near_colour(pixel(cell / 2, (float)y), th.accent)) top = y;
        // (an edge between pixels lands on the next whole row)
        EXPECT_NEAR(top, c.picture + 14, 2.0) << c.fill << " " << c.w << "x" << c.h;
        // Filling, Browse and New sit on the column's bottom edge, under an
        // empty gap; otherwise the bottom of a tall column is as empty as
        // the space above it.
        if (c.h >= 250) {
            const auto bottom = pixel(c.w * 0.25f, c.h - 12), gap = pixel(c.w * 0.25f, c.h - 60);
            // The three channels' differences are added up. More than 30 means that something is
            // drawn at the bottom which the space above it lacks.
            const int diff = std::abs(bottom[0] - gap[0]) + std::abs(bottom[1] - gap[1]) + std::abs(bottom[2] - gap[2]);
            EXPECT_EQ(diff > 30, c.fill) << c.w << "x" << c.h << " differ by " << diff;
        }
    }
    launcher_model_release(m.get());
}

// The battery-save row: a long file name is cut with "…" before the
// buttons; Clear asks first and only the dialog's Clear removes the save,
// keeping a backup.
TEST_F(Pages, SaveRowCutsLongNamesAndClearAsksFirst)
{
    TempDir t;
    // The name is long on purpose: at a row width of 420 it cannot fit beside the buttons.
    const std::string save = t / "An uncommonly long battery save name for this one game.srm";
    psx_test::write_text(save, "progress");
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.sram_path = save.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const float w = 420;
    // The confirmation is drawn after the child window has ended, so the dialog belongs to the
    // host window and not to the narrow row.
    auto body = [&] {
        ImGui::BeginChild("row", ImVec2(w, 200), false, 0);
        draw_save_row(m.get(), th);
        ImGui::EndChild();
        draw_clear_save_confirm(m.get(), th);
    };
    const std::string shown = texts(body);
    EXPECT_EQ(shown.find("for this one game.srm"), std::string::npos) << "cut: " << shown;
    EXPECT_NE(shown.find("An uncommonly"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\xE2\x80\xA6"), std::string::npos) << shown;

    // Clear sits at the row's right end, 84 wide and 30 high.
    click(body, ImVec2(w - 42, 15));
    frame(body);
    ImGuiWindow* dlg = window_named("Clear save?");
    ASSERT_NE(dlg, nullptr) << "Clear asks before removing the save";
    EXPECT_TRUE(fs::exists(save));
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    // The dialog's buttons stand on its bottom edge, so their middle is the padding and half a
    // frame height up from there.
    const float by = dlg->Pos.y + dlg->Size.y - pad.y - ImGui::GetFrameHeight() / 2;
    click(body, ImVec2(dlg->Pos.x + pad.x + 60, by));  // Cancel
    frame(body);
    EXPECT_EQ(window_named("Clear save?"), nullptr);
    EXPECT_TRUE(fs::exists(save)) << "Cancel keeps the save";

    click(body, ImVec2(w - 42, 15));
    frame(body);
    dlg = window_named("Clear save?");
    ASSERT_NE(dlg, nullptr);
    // Clear is the second button: past Cancel's width of 120 and the item spacing, then 60 into
    // its own. The height is reused from the first time the dialog was open.
    click(body, ImVec2(dlg->Pos.x + pad.x + 120 + ImGui::GetStyle().ItemSpacing.x + 60, by));
    EXPECT_FALSE(fs::exists(save));
    // "progress" is 8 bytes long, so the backup beside the save holds the whole file.
    EXPECT_EQ(psx_test::read_file(save + ".bak").size(), 8u);
    EXPECT_STREQ(m->sram_status, "Save cleared; a backup was kept beside it.");
    launcher_model_release(m.get());
}

// The PlayStation's save panel holds its memory cards, never the
// battery-save row.
TEST_F(Pages, PlayStationSavePanelShowsTheCards)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const std::string shown = texts([&] { panel_save_draw(m.get(), th); });
    EXPECT_NE(shown.find("Memory Card 1"), std::string::npos) << shown;
    // No card is chosen, and the count is still shown, as zero of 15.
    EXPECT_NE(shown.find("0 / 15"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("no save yet"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("SAVES"), std::string::npos) << shown;
    // A New over a file that exists is refused, and the card says so.
    TempDir t;
    const std::string taken = t / "taken.mcd";
    psx_test::write_text(taken, "not a card");
    // 0 reports the refusal; the reason reaches the user through the panel's text, with only the
    // file's name in it.
    EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, taken.c_str()), 0);
    const std::string after = texts([&] { panel_save_draw(m.get(), th); });
    EXPECT_NE(after.find("Could not create the memory card taken.mcd"), std::string::npos) << after;
    launcher_model_release(m.get());
}

// The save panel's way into the card manager: offered with a card
// service, closed during a session, and opening the manager's drafts.
TEST_F(Pages, SavePanelOpensTheCardManager)
{
    namespace cm = card_manager_ui;
    TempDir t;
    // The manager opens cards as files, so both have to exist and be formatted before their paths
    // are set.
    ASSERT_EQ(ostrelui_memcard_format_file((t / "a.mcd").c_str()), 0);
    ASSERT_EQ(ostrelui_memcard_format_file((t / "b.mcd").c_str()), 0);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.card_manager = card_fixture::table();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    snprintf(m->s.memcard_path[0], 512, "%s", (t / "a.mcd").c_str());
    snprintf(m->s.memcard_path[1], 512, "%s", (t / "b.mcd").c_str());
    auto body = [&] { panel_save_draw(m.get(), th); };
    EXPECT_NE(texts(body).find("Open Memory Card Manager"), std::string::npos);
    // The button keeps its place during a session, so the same click at (40, 10) is made twice and
    // only the session flag differs.
    m->in_session = 1;
    click(body, ImVec2(40, 10));
    EXPECT_FALSE(cm::state().open) << "not while a game runs";
    m->in_session = 0;
    click(body, ImVec2(40, 10));
    EXPECT_TRUE(cm::state().open) << cm::state().notice;
    // The manager's state is global and works on the files in this test's folder, so it is shut
    // down before the model is released and the folder removed.
    cm::shutdown();
    launcher_model_release(m.get());
}

// The password line: Edit copies the shown password into the editor;
// Save writes the typed one through the model; Cancel writes nothing.
TEST_F(Pages, PasswordLineEditsAndCommits)
{
    TempDir t;
    const std::string file = t / "password.txt";
    // The file ends in a newline that is not part of the password: it has to be absent from the
    // editor and be written again on saving.
    psx_test::write_text(file, "1234-5678-1234\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.password_save_path = file.c_str();
    g.password_save_label = "Sibling password";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    auto body = [&] {
        ImGui::BeginChild("row", ImVec2(500, 200), false, 0);
        draw_save_row(m.get(), th);
        ImGui::EndChild();
    };
    std::string shown = texts(body);
    EXPECT_NE(shown.find("Sibling password"), std::string::npos) << shown;
    EXPECT_NE(shown.find("1234-5678-1234"), std::string::npos) << shown;
    // Edit sits at the row's right end (84 wide, 30 high); editing, the
    // editor ends before Save and Cancel (84 wide each, gaps between).
    const float gap = th.spacing_sm;
    // 500 - 42 is the middle of the 84 wide Edit button.
    click(body, ImVec2(500 - 42, 15));
    frame(body);
    EXPECT_NE(texts(body).find("Cancel"), std::string::npos) << "Edit opened the editor";
    // With a gap of 8, for instance, this is x = 312, 4 inside the editor's right end and past the
    // end of the text, so typing adds to the password instead of breaking into it.
    click(body, ImVec2(500 - 2 * 84 - 2 * gap - 4, 15));  // the editor's end: the cursor after the text
    // The characters wait in ImGui's input queue; a text field takes them only in a later frame,
    // so frames are run before Save is clicked.
    ImGui::GetIO().AddInputCharactersUTF8("-9");
    frame(body);
    frame(body);
    // Save lies one button and one gap to the left of Cancel, which stands at the row's end.
    click(body, ImVec2(500 - 84 - gap - 42, 15));  // Save
    EXPECT_EQ(std::string(m->password_text), "1234-5678-1234-9");
    const auto written = psx_test::read_file(file);
    EXPECT_EQ(std::string(written.begin(), written.end()), "1234-5678-1234-9\n");

    click(body, ImVec2(500 - 42, 15));  // Edit again, then Cancel
    frame(body);
    click(body, ImVec2(500 - 2 * 84 - 2 * gap - 4, 15));
    ImGui::GetIO().AddInputCharactersUTF8("77");
    frame(body);
    // While editing, Cancel occupies the place Edit had, so the same point now does something
    // else.
    click(body, ImVec2(500 - 42, 15));  // Cancel
    EXPECT_EQ(std::string(m->password_text), "1234-5678-1234-9") << "Cancel writes nothing";
    EXPECT_EQ(texts(body).find("Cancel"), std::string::npos);
    launcher_model_release(m.get());
}

// The first slot has a label but no text of its own for an empty card, the second the reverse, so
// one table covers both the given and the built-in texts.
const OstrelLauncherCCardPathSlot kTwoHostSlots[2] = {{"Slot A", nullptr, nullptr, 0, nullptr},
                                                      {nullptr, "Insert a card", nullptr, 0, nullptr}};

// The PlayStation's cards on a tabbed dashboard: a click on the second tab
// selects that card; with the dashboard's quick controls the Quick Mods
// list follows the card, inside the panel's own container.
TEST_F(Pages, PlayStationCardTabsAndQuickMods)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_EQ(launcher_model_card_tabs(m.get()), 2);
    std::string quick;
    // The body also notes the name of the Quick Mods window from inside the frame, after clearing
    // it, so the name always belongs to the frame just drawn.
    auto body = [&] {
        panel_save_draw(m.get(), th);
        quick.clear();
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && strstr(w->Name, "##quick_mod_list")) quick = w->Name;
    };
    frame(body);
    EXPECT_EQ(quick, "") << "no quick controls, no Quick Mods";
    EXPECT_EQ(launcher_model_card_tab(m.get()), 0);
    // The tabs share the width of 900, so x = 675 is the middle of the second one.
    click(body, ImVec2(kW * 0.75f, 17));
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1) << "the second tab was clicked";
    m->dashboard_quick_controls = 1;
    // A provider with no features is enough, because only the list's window is looked for. The
    // version has to be filled in along with the feature_enable callback.
    OstrelLauncherCModProvider mods{};
    mods.feature_count = [](void*) { return 0; };
    mods.feature_get = [](void*, int, OstrelLauncherCModFeature*) { return 0; };
    mods.feature_enable_version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
    mods.feature_enable = [](void*, const char*, const char*, int) { return 1; };
    m->mods = &mods;
    frame(body);
    // ImGui builds a child window's name from its parent's, so finding the container's name in it
    // proves where the list was placed.
    EXPECT_NE(quick.find("mc_quick"), std::string::npos) << "Quick Mods under the card: " << quick;
    launcher_model_release(m.get());
}

// On a tabbed dashboard the host's cards are tabs: a click on the second
// selects it, the panel then shows that slot, and the model keeps it.
TEST_F(Pages, HostCardTabsSwitchTheSlotShown)
{
    OstrelLauncherCCardPaths paths{};
    paths.slots = kTwoHostSlots;
    paths.slot_count = 2;
    paths.validate = host_validate;
    // With an enable switch the card is turned off instead of removed, so the Eject button must
    // not appear.
    paths.enable_switch = 1;
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    g.platform = "NINTENDO GAMECUBE";
    g.card_paths = &paths;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    ASSERT_EQ(launcher_model_card_tabs(m.get()), 2);
    auto body = [&] { draw_host_card_paths(m.get(), th); };
    std::string shown = texts(body);
    EXPECT_NE(shown.find("No card"), std::string::npos) << "the first slot, without a card: " << shown;
    EXPECT_EQ(shown.find("Insert a card"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Eject"), std::string::npos) << "a switch instead of Eject";
    click(body, ImVec2(kW * 0.75f, 17));
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1);
    // The body passes no slot index: which card is drawn follows from the tab the model remembers.
    shown = texts(body);
    EXPECT_NE(shown.find("Insert a card"), std::string::npos) << "the second slot's own empty text: " << shown;
    launcher_model_release(m.get());
}

// The host's card tabs are the launcher's shared tab row: in a column too
// narrow for two long labels side by side they stack, one per row, the
// second a gap below the first, and a click on the lower row selects the
// second card. Without an enable switch the tabs carry no dot.
TEST_F(Pages, HostCardTabsStackWhenTheLabelsDoNotFit)
{
    static const OstrelLauncherCCardPathSlot slots[2] = {
        {"Memory card in the upper slot", nullptr, nullptr, 0, nullptr},
        {"Memory card in the lower slot", "Insert the lower card", nullptr, 0, nullptr}};
    OstrelLauncherCCardPaths paths{};
    paths.slots = slots;
    paths.slot_count = 2;
    paths.validate = host_validate;
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    g.platform = "NINTENDO GAMECUBE";
    g.card_paths = &paths;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    ASSERT_EQ(launcher_model_card_tabs(m.get()), 2);
    const OuiPlayerTabsLook look = dash_tabs_look(th);
    frame([] {});  // text sizes need the frame's font
    // The column is one label and one gap wide, measured with the real font, so it stays too
    // narrow for two tabs whatever the font size is.
    const float narrow = ImGui::CalcTextSize(slots[0].label).x + look.gap;  // one label a row, not two
    auto body = [&] {
        ImGui::BeginChild("narrow", ImVec2(narrow, kH));
        draw_host_card_paths(m.get(), th);
        ImGui::EndChild();
    };
    frame(body);
    EXPECT_EQ(launcher_model_card_tab(m.get()), 0);
    // The lower row starts one gap below the upper one.
    click(body, ImVec2(narrow / 2, look.height + look.gap + look.height / 2));
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1) << "the second row holds the second card";
    EXPECT_NE(texts(body).find("Insert the lower card"), std::string::npos);
    // Going back through the upper row shows that the two rows are separate targets and not one
    // area that always picks the second card.
    click(body, ImVec2(narrow / 2, look.height / 2));
    EXPECT_EQ(launcher_model_card_tab(m.get()), 0);

    // Without a switch no dot: no shape (text aside) in a dot's colour is
    // drawn in the tabs' rows.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    // ImGui draws plain shapes with the atlas's white pixel and text with glyph coordinates, so
    // this texture position separates dots from letters. The height limit covers the two tab rows
    // and the gap between them.
    const auto shape = [&](const ImDrawVert& x) {
        return x.uv.x == white.x && x.uv.y == white.y && x.pos.y < 2 * look.height + look.gap;
    };
    frame(body);
    ImGuiWindow* w = window_named("narrow");
    ASSERT_NE(w, nullptr);
    int dotted = 0;
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    for (const ImDrawVert& x : v)
        if (shape(x) && (x.col == look.dot_off || x.col == look.dot_on)) ++dotted;
    EXPECT_EQ(dotted, 0) << "no status dots without a switch";
    // The switch is turned on in the host's own table after the model was set up, and the next
    // frame must already follow it.
    paths.enable_switch = 1;
    frame(body);
    w = window_named("narrow");
    dotted = 0;
    for (const ImDrawVert& x : w->DrawList->VtxBuffer)
        if (shape(x) && (x.col == look.dot_off || x.col == look.dot_on)) ++dotted;
    EXPECT_GT(dotted, 0) << "with a switch each tab carries its dot";
    launcher_model_release(m.get());
}

// Checks two helpers of the card window without drawing it: the title shortener, which needs only
// a font, and the choice of an icon's frame, which needs only a time.
TEST(CardWindow, FitCutsWholeCharactersAndIconsAnimate)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels;
    int w, h;
    // Fetching the pixels builds the font atlas. There is no renderer here to do it, and NewFrame
    // requires a built atlas.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    // Eight two-byte letters, a space and two three-byte stars, 23 bytes together, so most cuts at
    // an arbitrary byte would land inside a character.
    const std::string title = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xe2\x98\x85\xe2\x98\x85";
    for (float width : {1.0f, 20.0f, 35.0f, 48.0f, 60.0f, 80.0f, 1000.0f}) {
        SCOPED_TRACE(width);
        const std::string got = card_manager_ui::fit(title, width);
        // A width the whole title fits into returns it unchanged; the other widths must end in
        // three dots.
        if (width >= ImGui::CalcTextSize(title.c_str()).x) {
            EXPECT_EQ(got, title);
            continue;
        }
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.substr(got.size() - 3), "...");
        const std::string kept = got.substr(0, got.size() - 3);
        EXPECT_EQ(title.compare(0, kept.size(), kept), 0);
        // The cut falls before a lead byte (or at the end), never inside a character.
        if (kept.size() < title.size()) {
            EXPECT_NE((unsigned char)title[kept.size()] & 0xC0, 0x80);
        }
        // When nothing of the title is kept, the three dots stand alone and may be wider than the
        // limit, so the width is checked only if some of it remains.
        if (!kept.empty()) {
            EXPECT_LE(ImGui::CalcTextSize(got.c_str()).x, width);
        }
    }
    EXPECT_EQ(card_manager_ui::fit(title, 1.0f), "...");
    ImGui::EndFrame();
    ImGui::DestroyContext();

    // Times are in seconds. With two frames, 0.33 is already the second and 0.65 the first again;
    // with three, 0.23, 0.45 and 0.67 step through 1, 2 and back to 0. One frame stays at 0, and
    // so must a count of zero.
    struct { size_t frames; double t; int want; } cases[] = {
        {2, 0.0, 0}, {2, 0.33, 1}, {2, 0.65, 0}, {3, 0.23, 1}, {3, 0.45, 2}, {3, 0.67, 0}, {1, 5.0, 0}, {0, 1.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(card_manager_ui::icon_frame(c.frames, c.t), c.want) << c.frames << " " << c.t;
}

// The window over a card service on real files: both panes with their
// status and saves, and closing with an unsaved draft raises the guard.
TEST_F(Pages, CardManagerWindowShowsDraftsAndGuardsClose)
{
    namespace cm = card_manager_ui;
    TempDir t;
    std::vector<unsigned char> img(OSTRELUI_MEMCARD_SIZE);
    ostrelui_memcard_format(img.data());
    // Each directory entry takes 128 bytes and the header takes the first 128, so this is the
    // entry of the card's first save block.
    unsigned char* f = img.data() + 128;
    memset(f, 0, 128);
    f[0] = 0x51;
    // The save's size, low byte first: 0x2000, or 8192 bytes, which is one block.
    f[4] = 0x00; f[5] = 0x20;
    f[8] = f[9] = 0xFF;
    // Exactly 16 characters are copied, without a terminator; the zeros from the memset end the
    // name.
    memcpy(f + 10, "BESLES-12345SAVE", 16);
    // The entry's last byte is the XOR of the 127 before it, so it has to be computed after every
    // other field is in place.
    unsigned char x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the manager opens it.
        std::ofstream(t / "a.mcd", std::ios::binary).write((const char*)img.data(), (std::streamsize)img.size());
    }
    ASSERT_EQ(ostrelui_memcard_format_file((t / "b.mcd").c_str()), 0);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.card_manager = card_fixture::table();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    snprintf(m->s.memcard_path[0], 512, "%s", (t / "a.mcd").c_str());
    snprintf(m->s.memcard_path[1], 512, "%s", (t / "b.mcd").c_str());
    ASSERT_TRUE(cm::available(m.get()));
    cm::start(m.get());
    ASSERT_TRUE(cm::state().open) << cm::state().notice;
    auto body = [&] { cm::draw(m.get()); };
    frame(body);
    frame(body);
    ASSERT_NE(window_named("Memory Card Manager"), nullptr);
    int panes = 0, bodies = 0;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active) continue;
        // A child window's name contains the names of its parents, so windows nested deeper also
        // match. Leaving out those that contain the next level's name counts each pane, and then
        // each pane's body, once.
        panes += strstr(w->Name, "card_pane") && !strstr(w->Name, "card_body");
        bodies += strstr(w->Name, "card_body") && !strstr(w->Name, "saves");
    }
    EXPECT_EQ(panes, 2);
    EXPECT_EQ(bodies, 2);
    // Each pane's save table holds its card's saves.
    EXPECT_EQ(cm::state().cards[0].card.saves.size(), 1u);
    EXPECT_EQ(cm::state().cards[1].card.saves.size(), 0u);

    // The only save on the first card is selected and copied across. The copy changes the second
    // card's draft, which becomes dirty.
    cm::state().cards[0].selected = 0;
    cm::copy_selected(m.get(), 0);
    EXPECT_TRUE(cm::state().cards[1].dirty());
    // With a dirty draft the request does not close the window; it raises the question, and the
    // manager stays open behind it.
    cm::request_close(false);
    frame(body);
    frame(body);
    EXPECT_TRUE(cm::state().open) << "the dirty draft holds the window";
    EXPECT_NE(window_named("Memory Card Manager"), nullptr);
    EXPECT_NE(window_named("Unsaved card changes"), nullptr);
    // Discarding answers that question, and the window may then close although the draft was
    // dirty.
    cm::discard_guard();
    frame(body);
    frame(body);
    EXPECT_FALSE(cm::state().open);
    EXPECT_EQ(window_named("Memory Card Manager"), nullptr);
    // The services are counted after the shutdown, so a card service that was opened and not given
    // back would show here.
    cm::shutdown();
    EXPECT_EQ(card_fixture::live_services(), 0);
    launcher_model_release(m.get());
}

