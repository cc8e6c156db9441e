// The in-game menu against a recording menu model: which items a game gets,
// the values and actions the model reaches through its callbacks, the disc
// change it offers, the image it draws, and the fallback to the slot menu's
// image with the build's own model, which has no menu.
#include <string>
#include <vector>

#include "cd_host.h"
#include "machine/psx_run_flags.h"
#include "states/disc_tray.h"
#include "states/runtime_menu.h"

using namespace cdt;

namespace {

// What the bridge gave the model and asked of it.
struct RecordingUi {
    OstrelRuntimeUiConfig config{};
    int creates = 0, destroys = 0;
    bool open = false, fail = false;
    const char* status = "unset";
    std::vector<std::vector<int>> inputs;
};
RecordingUi g_ui;

OstrelRuntimeUi* as_model() { return reinterpret_cast<OstrelRuntimeUi*>(&g_ui); }
OstrelRuntimeUi* rec_create(const OstrelRuntimeUiConfig* c)
{
    ++g_ui.creates;
    if (g_ui.fail)
        return nullptr;
    g_ui.config = *c;
    g_ui.open = false;
    return as_model();
}
void rec_destroy(OstrelRuntimeUi* ui)
{
    EXPECT_EQ(ui, as_model());
    ++g_ui.destroys;
}
int rec_is_open(OstrelRuntimeUi*) { return g_ui.open; }
void rec_open(OstrelRuntimeUi*) { g_ui.open = true; }
void rec_close(OstrelRuntimeUi*) { g_ui.open = false; }
void rec_status(OstrelRuntimeUi*, const char* text) { g_ui.status = text; }
void rec_input(OstrelRuntimeUi*, int input, int pressed, int repeat) { g_ui.inputs.push_back({input, pressed, repeat}); }
// Draws one pixel, so the test sees the model drew into the bridge's image.
void rec_render(OstrelRuntimeUi*, uint32_t* pixels, int w, int h, int pitch)
{
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(pitch, 2560);
    pixels[w * 10 + 20] = 0xFFFFFFFF;
}
const OstrelRuntimeUiApi kRecording = {rec_create, rec_destroy, rec_is_open, rec_open,
                                       rec_close,  rec_status,  rec_input,   rec_render};

// A host whose settings are an array; window size can be switched off.
struct Host {
    int values[PSX_MENU_SETTING_COUNT] = {1, 2, 60};
    int sets = 0;
    int scale_enabled = 1;
};
Host g_host;
int host_get(void* c, int s, int* out)
{
    EXPECT_EQ(c, &g_host);
    *out = g_host.values[s];
    return 1;
}
int host_set(void*, int s, int v)
{
    ++g_host.sets;
    g_host.values[s] = v;
    return 1;
}
int host_enabled(void*, int s) { return s == PSX_MENU_SETTING_WINDOW_SCALE ? g_host.scale_enabled : 1; }
const PsxRuntimeMenuHost kHost = {&g_host, host_get, host_set, host_enabled};

const uint32_t g_slot_pixels[4] = {1, 2, 3, 4};
int slot_menu_image(const uint32_t** p, int* w, int* h)
{
    *p = g_slot_pixels;
    *w = 2;
    *h = 2;
    return 1;
}

const char* const kSet[] = {TRAY_DISC1_CUE, TRAY_DISC2_CUE};
const char* const kBrokenSet[] = {TRAY_DISC1_CUE, "/nonexistent/tray_disc2.cue"};

class RuntimeMenu : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        g_ui = RecordingUi{};
        g_host = Host{};
        psx_runtime_menu_set_model_api(&kRecording);
        psx_host_menu_set_slot_menu_image(nullptr);
    }
    void TearDown() override
    {
        g_psx_netplay_running = 0;
        psx_runtime_menu_set_host(nullptr);
        psx_runtime_menu_set_model_api(nullptr);
        psx_host_menu_set_slot_menu_image(nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);
        CdMachine::TearDown();
    }
    // discs: 1 or 2; selected 0 leaves no disc chosen.
    void game(int discs, bool host, int selected = 1, const char* const* set = kSet)
    {
        insert(set[0]);
        cdrom_disc_roster_set(set, discs, selected);
        psx_runtime_menu_set_host(host ? &kHost : nullptr);
        psx_runtime_menu_init();
    }
    const OstrelRuntimeUiItem* item(const char* key)
    {
        for (int i = 0; i < g_ui.config.item_count; ++i)
            if (std::string(g_ui.config.items[i].key) == key)
                return &g_ui.config.items[i];
        ADD_FAILURE() << "no item " << key;
        return nullptr;
    }
    int value(const char* key)
    {
        int v = -1;
        EXPECT_TRUE(g_ui.config.callbacks.get_value(g_ui.config.callbacks.context, item(key), &v)) << key;
        return v;
    }
    int set(const char* key, int v) { return g_ui.config.callbacks.set_value(g_ui.config.callbacks.context, item(key), v); }
    int enabled(const char* key) { return g_ui.config.callbacks.is_enabled(g_ui.config.callbacks.context, item(key)); }
    void act(const char* key) { g_ui.config.callbacks.run_action(g_ui.config.callbacks.context, item(key)); }
};

std::vector<std::string> keys_of(const OstrelRuntimeUiConfig& c)
{
    std::vector<std::string> out;
    for (int i = 0; i < c.item_count; ++i)
        out.push_back(c.items[i].key);
    return out;
}

}  // namespace

TEST_F(RuntimeMenu, ItemsFollowTheDiscCountAndTheHost)
{
    using Keys = std::vector<std::string>;
    struct Case { int discs; bool host; Keys keys; };
    const Case cases[] = {
        {2, true, {"media.disc", "media.insert", "display.fullscreen", "display.window_scale", "audio.volume",
                   "system.resume"}},
        {2, false, {"media.disc", "media.insert", "system.resume"}},
        {1, true, {"display.fullscreen", "display.window_scale", "audio.volume", "system.resume"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.discs) + (c.host ? " with host" : " without host"));
        const int creates = g_ui.creates;
        game(c.discs, c.host);
        ASSERT_EQ(g_ui.creates, creates + 1);
        EXPECT_EQ(keys_of(g_ui.config), c.keys);
        EXPECT_EQ(psx_runtime_menu_model(), as_model());
    }
    // The last menu was destroyed by each new one.
    EXPECT_EQ(g_ui.destroys, 2);

    game(2, true);
    const OstrelRuntimeUiConfig& c = g_ui.config;
    EXPECT_STREQ(c.title, "Game menu");
    EXPECT_STREQ(c.theme, "psx");
    EXPECT_STREQ(c.accept_label, "Enter / Cross");
    EXPECT_STREQ(c.back_label, "Esc / Circle");
    EXPECT_EQ(c.presentation_flags | c.navigation_flags, 0u);
    EXPECT_EQ(c.subtitle, psx_runtime_menu_subtitle());
    EXPECT_TRUE(c.callbacks.get_value && c.callbacks.set_value && c.callbacks.run_action && c.callbacks.is_enabled);
    EXPECT_FALSE(c.callbacks.save || c.callbacks.visibility_changed || c.callbacks.get_text || c.callbacks.set_text);

    struct Want { const char* key; const char* section; const char* label; int type, min, max, step, choices; };
    const Want wants[] = {
        {"media.disc", "Disc", "Selected disc", OSTREL_RUNTIME_UI_INT, 1, 2, 1, 0},
        {"media.insert", "Disc", "Insert disc and resume", OSTREL_RUNTIME_UI_ACTION, 0, 0, 0, 0},
        {"display.fullscreen", "Display", "Fullscreen", OSTREL_RUNTIME_UI_CHOICE, 0, 2, 1, 3},
        {"display.window_scale", "Display", "Window size", OSTREL_RUNTIME_UI_CHOICE, 1, 4, 1, 4},
        {"audio.volume", "Audio", "Volume", OSTREL_RUNTIME_UI_INT, 0, 100, 5, 0},
        {"system.resume", "Game", "Resume", OSTREL_RUNTIME_UI_ACTION, 0, 0, 0, 0},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.key);
        const OstrelRuntimeUiItem* it = item(w.key);
        ASSERT_TRUE(it);
        EXPECT_STREQ(it->section, w.section);
        EXPECT_STREQ(it->label, w.label);
        EXPECT_TRUE(it->description && it->description[0]);
        EXPECT_EQ(it->type, w.type);
        EXPECT_EQ(it->minimum, w.min);
        EXPECT_EQ(it->maximum, w.max);
        EXPECT_EQ(it->step, w.step);
        EXPECT_EQ(it->choice_count, w.choices);
    }
    EXPECT_STREQ(item("display.fullscreen")->choices[2], "Exclusive");
    EXPECT_STREQ(item("display.window_scale")->choices[0], "1x");
}

TEST_F(RuntimeMenu, SingleDiscGameWithoutHostHasNoMenu)
{
    game(1, false);
    EXPECT_EQ(g_ui.creates, 0);
    EXPECT_EQ(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    // A host without set counts as none.
    PsxRuntimeMenuHost half = kHost;
    half.set = nullptr;
    psx_runtime_menu_set_host(&half);
    psx_runtime_menu_init();
    EXPECT_EQ(g_ui.creates, 0);
}

TEST_F(RuntimeMenu, OpeningShowsTheMountedDiscAndPreselectsIt)
{
    struct Case { int discs, selected; const char* subtitle; int preselected; };
    const Case cases[] = {
        {2, 0, "No disc inserted", 1}, {2, 2, "Mounted: Disc 2", 2}, {2, 1, "Mounted: Disc 1", 1},
        {1, 1, "Paused", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtitle);
        game(c.discs, true, c.selected);
        g_ui.status = "stale";
        ASSERT_EQ(psx_runtime_menu_open(), 1);
        EXPECT_TRUE(g_ui.open);
        EXPECT_STREQ(g_ui.config.subtitle, c.subtitle);
        EXPECT_EQ(psx_runtime_menu_selected_disc(), c.preselected);
        EXPECT_EQ(g_ui.status, nullptr) << "status cleared";
    }
    g_psx_netplay_running = 1;
    psx_runtime_menu_close();
    EXPECT_EQ(psx_runtime_menu_open(), 0) << "no menu in a netplay session";
}

TEST_F(RuntimeMenu, ValuesGoToTheSelectedDiscAndTheHost)
{
    game(2, true);
    EXPECT_EQ(set("media.disc", 2), 0) << "nothing is selected while closed";
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(value("media.disc"), 1);
    EXPECT_EQ(set("media.disc", 2), 1);
    EXPECT_EQ(value("media.disc"), 2);
    EXPECT_EQ(set("media.disc", 3), 0);
    EXPECT_EQ(set("media.disc", 0), 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);

    EXPECT_EQ(value("display.fullscreen"), 1);
    EXPECT_EQ(value("audio.volume"), 60);
    EXPECT_EQ(set("audio.volume", 75), 1);
    EXPECT_EQ(g_host.values[PSX_MENU_SETTING_VOLUME], 75);
    // A disabled setting refuses the change and the host never sees it.
    g_host.scale_enabled = 0;
    EXPECT_EQ(enabled("display.window_scale"), 0);
    const int sets = g_host.sets;
    EXPECT_EQ(set("display.window_scale", 3), 0);
    EXPECT_EQ(g_host.sets, sets);
    EXPECT_EQ(g_host.values[PSX_MENU_SETTING_WINDOW_SCALE], 2);

    EXPECT_EQ(enabled("media.insert"), 1);
    EXPECT_EQ(enabled("system.resume"), 1);
    g_psx_netplay_running = 1;
    EXPECT_EQ(enabled("media.disc"), 0);
    EXPECT_EQ(set("media.disc", 1), 0);
}

TEST_F(RuntimeMenu, InsertChangesTheDiscAndClosesResumeOnlyCloses)
{
    game(2, false);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    act("system.resume");
    EXPECT_FALSE(g_ui.open);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);

    EXPECT_EQ(psx_runtime_menu_insert(), 0) << "only while open";
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(set("media.disc", 2), 1);
    const uint64_t events = psx_disc_tray_log(nullptr);
    act("media.insert");
    EXPECT_FALSE(g_ui.open);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    const PsxDiscTrayEvent* ring = nullptr;
    ASSERT_EQ(psx_disc_tray_log(&ring), events + 1);
    EXPECT_EQ(ring[events % PSX_DISC_TRAY_LOG_SIZE].origin, PSX_DISC_TRAY_ORIGIN_MENU);
}

TEST_F(RuntimeMenu, FailedInsertKeepsTheMenuAndSaysWhy)
{
    game(2, false, 1, kBrokenSet);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(set("media.disc", 2), 1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_TRUE(g_ui.open);
    EXPECT_STREQ(g_ui.status, "Could not open that disc. Check its image files and try again.");
    EXPECT_STREQ(g_ui.config.subtitle, "No disc inserted");
}

TEST_F(RuntimeMenu, InputsZeroToSixReachTheModelOthersDoNot)
{
    game(2, false);
    for (int input : {-1, 0, 3, 6, 7, 100})
        psx_runtime_menu_input(input, input == 3);
    const std::vector<std::vector<int>> want = {{0, 1, 0}, {3, 1, 1}, {6, 1, 0}};
    EXPECT_EQ(g_ui.inputs, want);
}

TEST_F(RuntimeMenu, FallbackSwitchClosesAndRefusesUntilTheNextInit)
{
    game(2, false);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_FALSE(g_ui.open);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_set_fallback_enabled(1);
    EXPECT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_set_fallback_enabled(0);
    psx_runtime_menu_init();
    EXPECT_EQ(psx_runtime_menu_open(), 1);
}

TEST_F(RuntimeMenu, ImageIsTheOpenMenuElseTheSlotMenus)
{
    game(2, false);
    const uint32_t* px = nullptr;
    int w = -1, h = -1;
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, -1) << "outputs untouched while closed";
    EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0) << "no slot menu registered";

    psx_host_menu_set_slot_menu_image(slot_menu_image);
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(px, g_slot_pixels);

    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    EXPECT_EQ(px[0], 0xFF10151Cu);
    EXPECT_EQ(px[640 * 480 - 1], 0xFF10151Cu);
    EXPECT_EQ(px[640 * 10 + 20], 0xFFFFFFFFu) << "the model drew into the image";
}

// The build's own model cannot be created: no game has the built-in menu
// and the presenters get the slot menu's image.
TEST_F(RuntimeMenu, BuildsOwnModelHasNoMenuAndTheSlotMenuShows)
{
    psx_runtime_menu_set_model_api(nullptr);
    game(2, true);
    EXPECT_EQ(g_ui.creates, 0);
    EXPECT_EQ(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_input(PSX_MENU_ACCEPT, 0);
    EXPECT_TRUE(g_ui.inputs.empty());
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0);
    psx_host_menu_set_slot_menu_image(slot_menu_image);
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(px, g_slot_pixels);
    EXPECT_EQ(w, 2);
    // A model that fails to create leaves no menu either.
    psx_runtime_menu_set_model_api(&kRecording);
    g_ui.fail = true;
    psx_runtime_menu_init();
    EXPECT_EQ(g_ui.creates, 1);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
}
