// The settings pages inside the real launcher window, opened by the start-up
// hand-off on a private Xvfb with Mesa's llvmpipe: the scripted driver and
// the picture presets change settings through the pages' provider, and the
// hand-off's save keeps them in settings.toml (read back by tomllib); the
// PSX settings view is drawn (pngcheck, and not the placeholder's picture).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_model.h"
#include "launcher_model_settings.h"
#include "launcher_script.h"
#include "launcher_test_display.h"
#include "psx_settings_page.h"
#include "shell_widgets.h"
#include "startup/launcher_handoff.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

launcher_test::Display* g_display;

struct Seen {
    bool apply_best = false;   // apply the Best preset on the settings view
    bool applied = false;
    bool apply_ok = false;
    int preset_after = -2;     // what the page shows once the values are in
    int preset_after_change = -2;
    bool change_aspect = false;
    bool tab_bar = false;
    bool table = false;
};
Seen g_seen;

// The settings tab bar's tabs in order and the selected one, frame by frame;
// asks once for the Display tab, as a click on it would.
struct Tabs {
    bool pick_display = false;
    bool picked = false;
    std::vector<std::string> names;
    std::vector<std::string> selected;  // one per settings frame
};
Tabs g_tabs;

void watch_tabs()
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.TabBars.GetMapSize(); ++i) {
        ImGuiTabBar* bar = g.TabBars.TryGetMapData(i);
        if (!bar || bar->Tabs.Size == 0 || bar->PrevFrameVisible < g.FrameCount - 1) continue;
        std::vector<std::string> names;
        std::string chosen;
        ImGuiID display = 0;
        for (const ImGuiTabItem& t : bar->Tabs) {
            names.push_back(bar->GetTabName(&t));
            if (t.ID == bar->SelectedTabId) chosen = names.back();
            if (names.back() == ui_text("Display")) display = t.ID;
        }
        g_tabs.names = names;
        g_tabs.selected.push_back(chosen);
        if (g_tabs.pick_display && !g_tabs.picked && g_tabs.selected.size() == 2) {
            bar->NextSelectedTabId = display;
            g_tabs.picked = true;
        }
    }
}

void frame_hook(void*, void* model, void*, unsigned phase)
{
    LauncherModel* m = static_cast<LauncherModel*>(model);
    if (!m || phase != 1 || m->view != LNG_VIEW_SETTINGS) return;
    watch_tabs();
    g_seen.tab_bar = g_seen.tab_bar || ImGui::GetCurrentContext()->TabBars.GetSize() > 0;
    g_seen.table = g_seen.table || ImGui::GetCurrentContext()->Tables.GetSize() > 0;
    if (g_seen.apply_best && !g_seen.applied) {
        g_seen.applied = true;
        // The pages open once a verified disc is chosen; this run has none.
        m->rom_present = 1;
        std::snprintf(m->rom_full, sizeof m->rom_full, "/discs/game.cue");
        m->verify.verdict = 1;
        g_seen.apply_ok = psx_apply_preset(m, true);
    } else if (g_seen.applied && g_seen.preset_after == -2) {
        g_seen.preset_after = psx_current_preset(m);
        // A model setting the preset sets, changed afterwards, makes the line
        // read Custom although no runtime option changed.
        if (g_seen.change_aspect) m->s.aspect_index = 1;
    } else if (g_seen.preset_after != -2 && g_seen.preset_after_change == -2) {
        g_seen.preset_after_change = psx_current_preset(m);
    }
}

class SettingsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new launcher_test::Display();
    }
    void SetUp() override
    {
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        launcher_debug_install();
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        g_seen = Seen();
        g_tabs = Tabs();
        psx_test::write_text(dir_.path() / "settings.toml", "[audio]\nvolume = 35\n\n[video]\nbloom = 0.25\n");
        argv0_ = (dir_.path() / "tarnwheel").string();
        v_.game_name = "Morvane - Ember Road";
    }
    void TearDown() override
    {
        ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
        launcher_debug_set_play_handler(nullptr);
        unsetenv("LNG_SCRIPT");
    }
    int run(const std::string& script)
    {
        launcher_debug_init_script("");
        setenv("LNG_SCRIPT", script.c_str(), 1);
        return launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path());
    }
    std::string toml(const std::string& expr)
    {
        const auto r = psx_test::run({PSX_PYTHON, "-c",
                                      "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); print(" + expr + ")",
                                      (dir_.path() / "settings.toml").string()});
        return r.output;
    }
    psx_test::TempDir dir_;
    std::string argv0_;
    StartCommandLine cl_;
    StartValues v_;
};

int play(LauncherModel* m)
{
    m->action = LNG_ACTION_LAUNCH;
    return 1;
}

// Feature 1 of the stand-alone pages is "display", 0 is "general".
TEST_F(SettingsWindow, ScriptedPageChangesReachSettingsToml)
{
    launcher_debug_set_play_handler(play);
    testing::internal::CaptureStderr();
    const int rc = run("view:settings;wait:2;mod-select:1;mod-option:video.dithering:fine;"
                       "mod-option:video.anisotropic_filtering:8;mod-select:0;mod-option:audio.buffer_ms:95;"
                       "mod-option:audio.buffer_ms:9999;wait:2;play");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(rc, 0) << "a launch continues the start-up";
    EXPECT_NE(err.find("Launcher script: mod option rejected: audio.buffer_ms\n"), std::string::npos) << err;
    EXPECT_TRUE(g_seen.tab_bar);
    EXPECT_TRUE(g_seen.table);
    // Set at once by the pages, then kept by the launch's own save; the
    // refused value wrote nothing; the other keys stay.
    EXPECT_EQ(toml("d['video']['dithering'], d['video']['anisotropic_filtering'], d['audio']['buffer_ms'], "
                   "d['audio']['volume'], d['video']['bloom']"),
              "fine 8 95 35 0.25\n");
    EXPECT_EQ(v_.resolved_audio_buffer_ms, 95) << "the launch applies the player settings";
}

TEST_F(SettingsWindow, BestPresetThroughTheRealProvider)
{
    g_seen.apply_best = true;
    g_seen.change_aspect = true;
    EXPECT_EQ(run("view:settings;wait:6;quit"), 0);
    EXPECT_TRUE(g_seen.apply_ok);
    EXPECT_EQ(g_seen.preset_after, 1) << "the page reads Best";
    EXPECT_EQ(g_seen.preset_after_change, -1) << "then Custom";
    EXPECT_EQ(toml("' '.join(str(d['video'][k]) for k in ['antialiasing','texture_filtering','fmv_filter',"
                   "'geometry_correction','perspective_texturing','antialiasing_mode','texture_lod',"
                   "'anisotropic_filtering','fmv_chroma_smoothing','accurate_blending','bloom','post_shader',"
                   "'crt_filter','scanlines','supersample','internal_resolution'])"),
              "True bilinear bicubic True True fxaa_hq mipmap 16 True True 0  raw False 1 4x\n");
    EXPECT_EQ(toml("d['video']['dithering']"), "fine\n");
}

// Entering the view opens General; a chosen tab stays while the view stays;
// a frame away and back opens General again.
TEST_F(SettingsWindow, TabsOpenOnGeneralWhenTheViewIsEntered)
{
    g_tabs.pick_display = true;
    EXPECT_EQ(run("view:settings;wait:5;view:dashboard;wait:1;view:settings;wait:2;quit"), 0);
    const std::string general = ui_text("General"), display = ui_text("Display");
    EXPECT_EQ(g_tabs.names, (std::vector<std::string>{general, display, ui_text("PGXP"), ui_text("Hotkeys")}));
    ASSERT_GE(g_tabs.selected.size(), 9u);
    EXPECT_EQ(g_tabs.selected[0], general);
    EXPECT_EQ(g_tabs.selected[4], display) << "the chosen tab stays";
    EXPECT_EQ(g_tabs.selected.back(), general) << "back from another view";
}

std::string png_colours(const std::string& png)
{
    const char* probe =
        "import sys,zlib,struct\n"
        "d=open(sys.argv[1],'rb').read(); p=8; idat=b''\n"
        "while p<len(d):\n"
        "  n,t=struct.unpack('>I4s',d[p:p+8]); c=d[p+8:p+8+n]; p+=12+n\n"
        "  if t==b'IHDR': w,h=struct.unpack('>II',c[:8])\n"
        "  if t==b'IDAT': idat+=c\n"
        "raw=zlib.decompress(idat); row=w*3; prev=bytearray(row); seen=set()\n"
        "for y in range(h):\n"
        "  f=raw[y*(row+1)]; line=bytearray(raw[y*(row+1)+1:(y+1)*(row+1)])\n"
        "  for i in range(row):\n"
        "    a=line[i-3] if i>=3 else 0; b=prev[i]; c=prev[i-3] if i>=3 else 0\n"
        "    if f==1: line[i]=(line[i]+a)&255\n"
        "    elif f==2: line[i]=(line[i]+b)&255\n"
        "    elif f==3: line[i]=(line[i]+(a+b)//2)&255\n"
        "    elif f==4:\n"
        "      pa=abs(b-c); pb=abs(a-c); pc=abs(a+b-2*c)\n"
        "      line[i]=(line[i]+(a if pa<=pb and pa<=pc else b if pb<=pc else c))&255\n"
        "  seen.update(bytes(line[i:i+3]) for i in range(0,row,3)); prev=line\n"
        "print(w,h,len(seen))\n";
    const auto r = psx_test::run({PSX_PYTHON, "-c", probe, png});
    return r.status == 0 ? r.output : "python failed: " + r.output;
}

TEST_F(SettingsWindow, ShotShowsTheSettingsView)
{
    const std::string with = dir_.path() / "settings.png";
    EXPECT_EQ(run("view:settings;wait:3;shot:" + with + ";quit"), 0);
    const auto check = psx_test::run({"pngcheck", with});
    ASSERT_EQ(check.status, 0) << check.output;
    // The same view without the pages is the shell's placeholder.
    const std::string without = dir_.path() / "placeholder.png";
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", ("view:settings;wait:3;shot:" + without + ";quit").c_str(), 1);
    OstrelLauncherCSettings io{};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    char out[64] = "";
    ostrel_launcher_run_window("placeholder", &io, &g, dir_.path().c_str(), "", out, sizeof out);
    ASSERT_EQ(psx_test::run({"pngcheck", without}).status, 0);
    int w1 = 0, h1 = 0, c1 = 0, w2 = 0, h2 = 0, c2 = 0;
    ASSERT_EQ(std::sscanf(png_colours(with).c_str(), "%d %d %d", &w1, &h1, &c1), 3);
    ASSERT_EQ(std::sscanf(png_colours(without).c_str(), "%d %d %d", &w2, &h2, &c2), 3);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_GT(c1, 50) << "a drawn page";
    EXPECT_NE(psx_test::read_file(with), psx_test::read_file(without));
    EXPECT_GT(c1, c2) << "the settings cards add text and controls to the placeholder's panel";
}

}  // namespace
