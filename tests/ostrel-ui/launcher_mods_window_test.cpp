// The Mods page inside the real launcher window on a private Xvfb with
// Mesa's llvmpipe, over the real mod runtime: a package zipped by
// Info-ZIP's zip is installed, the script opens the Mods page, clicks the
// feature's checkbox, sets its option and presses Play; the launch commit
// runs on the launcher's worker and the state file, read by Python's
// tomllib, holds the choices. The shots pass pngcheck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "custom_content_page.h"
#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_script.h"
#include "launcher_test_display.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "startup/launcher_mod_provider.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

launcher_test::Display* g_display;

// Where the feature list was drawn and what the model held, frame by frame.
struct Seen {
    ImVec2 list_pos{0, 0};
    ImVec2 padding{0, 0}, spacing{0, 0};
    float frame_h = 0;
    int view = -1;
    bool modal = false;
    int modal_frames = 0;
    int close_after = 0;  // modal frames before the window is asked to close (0: never)
    std::string status;
};
Seen g_seen;

void frame_hook(void*, void* model, void* platform, unsigned phase)
{
    LauncherModel* m = static_cast<LauncherModel*>(model);
    if (!m || phase != 1) return;
    g_seen.view = m->view;
    g_seen.status = m->mod_status;
    g_seen.padding = ImGui::GetStyle().WindowPadding;
    g_seen.spacing = ImGui::GetStyle().ItemSpacing;
    g_seen.frame_h = ImGui::GetFrameHeight();
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->WasActive) continue;
        if (strstr(w->Name, "##mod_feature_list")) g_seen.list_pos = w->Pos;
        if (strstr(w->Name, "Preparing game##launch_commit")) {
            g_seen.modal = true;
            ++g_seen.modal_frames;
        }
    }
    // The window's close button, as a player would press it.
    if (g_seen.close_after && g_seen.modal_frames >= g_seen.close_after && platform)
        static_cast<LauncherPlatform*>(platform)->should_quit = true;
}

const char kManifest[] =
    "format_version = 7\nid = \"test.wide\"\nversion = \"1.2.0\"\nname = \"Wide View\"\n"
    "\n[[target]]\ngame_id = \"*\"\n"
    "\n[[feature]]\nid = \"wide\"\nname = \"Widescreen\"\ngroup = \"Display\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"wide\"\nid = \"zoom\"\nlabel = \"Zoom\"\ntype = \"integer\"\n"
    "min = 0\nmax = 100\nstep = 5\ndefault = 10\n";

std::string toml(const fs::path& file, const std::string& expr)
{
    const psx_test::RunResult r =
        psx_test::run({PSX_PYTHON, "-c",
                       "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\nprint(eval(sys.argv[2]))",
                       file.string(), expr});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

OstrelLauncherCModProvider g_table;

const OstrelLauncherCCustomContentProvider* g_content;

int run_launcher(const std::string& script, const std::string& disc)
{
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
        out->verdict = 1;
        snprintf(out->serial, sizeof out->serial, "SLUS-00001");
        return 1;
    };
    g.mods = &g_table;
    g.custom_content = g_content;
    OstrelLauncherCSettings io{};
    char out[1024] = "";
    return ostrel_launcher_run_window("mods-check", &io, &g, nullptr, disc.c_str(), out, sizeof out);
}

class ModsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new launcher_test::Display();
    }
    void SetUp() override
    {
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        setenv("LNG_TEST_HIDDEN", "1", 1);
        launcher_debug_install();
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        game_pages_install();
        g_seen = Seen();
        g_content = nullptr;

        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(t_.path() / "mods", "SLUS_000.01", 0x80010000u, {}, &error))
            << error;
        const fs::path src = t_.path() / "src";
        fs::create_directories(src);
        psx_test::write_text(src / "manifest.toml", kManifest);
        zip_ = t_.path() / "wide.tarnmod";
        ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + zip_.string() + "' .").c_str()), 0);
        disc_ = t_.path() / "game.iso";
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
        // The runtime's table as the start-up hands it over, its commit
        // allowed on the worker so that Play runs it behind the modal.
        g_table = *mod_runtime_launcher_provider();
        g_table.commit_worker_safe = 1;
        ASSERT_EQ(g_table.install_archive(nullptr, zip_.c_str()), 1) << g_table.last_error(nullptr);
    }
    void TearDown() override
    {
        game_pages_uninstall();
        ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
        unsetenv("LNG_SCRIPT");
        unsetenv("LNG_TEST_HIDDEN");
    }
    TempDir t_;
    fs::path zip_, disc_;
};

TEST_F(ModsWindow, ScriptSwitchesAFeatureSetsItsOptionAndPlays)
{
    // A first run finds where the feature list sits at this size.
    const std::string before = t_ / "before.png";
    EXPECT_EQ(run_launcher("view:mods;wait:4;shot:" + before + ";quit", disc_.string()), 1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_MODS);
    ASSERT_GT(g_seen.list_pos.x, 0) << "the Features view drew its list";
    const auto check = psx_test::run({"pngcheck", before});
    EXPECT_EQ(check.status, 0) << check.output;

    // The checkbox of the one feature: below the group's header.
    const int x = (int)(g_seen.list_pos.x + g_seen.padding.x + g_seen.frame_h / 2);
    const int y = (int)(g_seen.list_pos.y + g_seen.padding.y + g_seen.frame_h + g_seen.spacing.y + g_seen.frame_h / 2);
    const std::string after = t_ / "after.png";
    const int code = run_launcher("view:mods;wait:4;click:" + std::to_string(x) + "," + std::to_string(y) +
                                      ";wait:3;mod-select:0;mod-option:zoom:20;wait:3;shot:" + after + ";play;wait:10",
                                  disc_.string());
    EXPECT_EQ(code, 0) << "launched; mod status: " << g_seen.status;

    OstrelLauncherCModFeature f;
    ASSERT_EQ(g_table.feature_get(nullptr, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1) << "the click switched the feature";
    const fs::path state = t_.path() / "mods" / "state.toml";
    EXPECT_EQ(toml(state, "[(x['id'], x['enabled'], x.get('values', {}).get('zoom')) for x in d['feature']]"),
              "[('wide', True, '20')]");
    const TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    EXPECT_TRUE(s.plan_committed) << "Play committed the selection";
    ASSERT_EQ(s.plan.ordered.size(), 1u);
    EXPECT_EQ(s.plan.ordered[0]->id, "test.wide");
    const auto shot = psx_test::run({"pngcheck", after});
    EXPECT_EQ(shot.status, 0) << shot.output;
    EXPECT_NE(psx_test::read_file(before), psx_test::read_file(after)) << "the page shows the change";
}

// A stand-in importer: it asks for one detail once the import started.
struct Importer {
    std::string started, submitted;
    int state = 0;
} g_imp;

OstrelLauncherCCustomContentProvider importer()
{
    OstrelLauncherCCustomContentProvider p{};
    p.entry_count = [](void*) { return 0; };
    p.entry_get = [](void*, int, OstrelLauncherCCustomContentEntry*) { return 0; };
    p.import_start = [](void*, const char* type, const char* src, const char*, const char* name) {
        g_imp.started = std::string(type) + "|" + src + "|" + name;
        g_imp.state = 4;
        return 1;
    };
    p.import_status = [](void*, OstrelLauncherCCustomContentStatus* st) {
        st->state = g_imp.state;
        return 1;
    };
    p.review_field_count = [](void*) { return 1; };
    p.review_field_get = [](void*, int, OstrelLauncherCCustomContentField* f) {
        snprintf(f->id, sizeof f->id, "%s", "title");
        snprintf(f->label, sizeof f->label, "%s", "Title");
        snprintf(f->value, sizeof f->value, "%s", "Theme A");
        return 1;
    };
    p.review_submit = [](void*, const OstrelLauncherCCustomContentValue* v, int n) {
        g_imp.submitted = n == 1 ? std::string(v[0].id) + "=" + v[0].value : "?";
        g_imp.state = 2;
        return 1;
    };
    p.review_cancel = [](void*) { return 1; };
    return p;
}

TEST_F(ModsWindow, ScriptImportsCustomContentThroughTheReview)
{
    static OstrelLauncherCCustomContentProvider p = importer();
    g_content = &p;
    g_imp = Importer();
    const std::string shot = t_ / "review.png";
    EXPECT_EQ(run_launcher("content-import:music|" + zip_.string() + "|My Pack;wait:4;shot:" + shot +
                               ";content-submit;wait:2;quit",
                           disc_.string()),
              1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_CUSTOM_CONTENT);
    EXPECT_EQ(g_imp.started, "music|" + zip_.string() + "|My Pack");
    EXPECT_EQ(g_imp.submitted, "title=Theme A") << "the review's answer reached the importer";
    const auto check = psx_test::run({"pngcheck", shot});
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(ContentNames, PickedPathsNameTheContent)
{
    struct Case {
        const char* path;
        bool directory;
        const char* name;
    } cases[] = {
        {"/music/Pack One.zip", false, "Pack One"}, {"/music/Pack One/", true, "Pack One"},
        {"C:\\packs\\Tex.v2.pak", false, "Tex.v2"}, {"/music/Dir.d", true, "Dir.d"},
        {"/", true, "Custom content"},            {".hidden", false, ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_default_name(c.path, c.directory), c.name);
    }
}

// A provider whose commit runs until it is cancelled, reporting as it goes.
std::atomic<int> g_reports{0};
std::atomic<bool> g_endless_ended{false};
int endless_commit(void*, const char*, OstrelLauncherCModReport report, void* rctx)
{
    for (;;) {
        if (!report(rctx, 0.25f, "Building the derived disc")) {
            g_endless_ended = true;
            return 0;
        }
        ++g_reports;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Play behind the progress modal, then the window's close: the modal shows
// while the commit runs, the close cancels it and the window ends without
// launching.
TEST_F(ModsWindow, CloseDuringTheLaunchCommitCancelsIt)
{
    g_table.commit_with_progress = endless_commit;
    g_reports = 0;
    g_endless_ended = false;
    g_seen.close_after = 8;
    const int code = run_launcher("play", disc_.string());
    // Ended by the cancel before the window returned, not left running when
    // the close gave up waiting (how long that takes depends on the machine).
    EXPECT_TRUE(g_endless_ended) << "the cancel ended the commit";
    EXPECT_EQ(code, 1) << "closed, not launched";
    EXPECT_TRUE(g_seen.modal) << "the progress modal was drawn";
    EXPECT_GT(g_reports.load(), 0);
    EXPECT_GE(g_seen.modal_frames, 8) << "frames went on while the commit ran";
    EXPECT_FALSE(TarnwheelV4::mod_runtime_state().plan_committed);
}

// A plain commit that ignores everything until released.
std::atomic<bool> g_release{false};
std::atomic<bool> g_stuck_ended{false};
int stuck_commit(void*, const char*)
{
    while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_stuck_ended = true;
    return 1;
}

// A provider that cannot be cancelled does not hold the window open: the
// close gives up waiting after its time limit.
TEST_F(ModsWindow, CloseStopsWaitingForAStuckCommit)
{
    g_table.commit = stuck_commit;
    g_table.commit_with_progress = nullptr;
    g_release = false;
    g_stuck_ended = false;
    g_seen.close_after = 4;
    const auto t0 = std::chrono::steady_clock::now();
    const int code = run_launcher("play", disc_.string());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(code, 1);
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_FALSE(g_stuck_ended) << "the window closed while the provider was still stuck";
    g_release = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_stuck_ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(g_stuck_ended) << "the left worker ends on its own";
}

// A provider import that records its arguments and reports progress.
std::string g_import_args;
int record_import(void*, const char* pkg, const char* feat, const char* res, const char* src, const char* image,
                  OstrelLauncherCPrepareProgressFn progress, void* pctx, char* err, size_t cap)
{
    progress(pctx, 0.5f, "Copying");
    g_import_args = std::string(pkg) + "|" + feat + "|" + res + "|" + src + "|" + image;
    if (std::string(src).find("bad") != std::string::npos) {
        snprintf(err, cap, "%s", "not a texture pack");
        return 0;
    }
    return 1;
}

TEST_F(ModsWindow, ScriptImportsAFeatureResourceOnTheWorker)
{
    g_table.feature_resource_import = record_import;
    g_import_args.clear();
    EXPECT_EQ(run_launcher("view:mods;mod-select:0;resource-import:pack:/packs/hd.zip;wait:12;quit", disc_.string()),
              1);
    EXPECT_EQ(g_import_args, "test.wide|wide|pack|/packs/hd.zip|" + disc_.string());
    EXPECT_EQ(g_seen.status, "Content imported. Changes apply on PLAY.");
    EXPECT_EQ(run_launcher("view:mods;mod-select:0;resource-import:pack:/packs/bad.zip;wait:12;quit", disc_.string()),
              1);
    EXPECT_EQ(g_seen.status, "not a texture pack");
}

}  // namespace
