// The settings pages' operations: cycles with their wrap and unlisted
// values, gates, clamps and the labels the controls show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_settings.h"

namespace {

// Gives each test a model of its own, initialised from a game info in which only the platform is
// set. Tests therefore set the has_ switches, masks and tables they rely on before stepping or
// reading a label.
std::unique_ptr<LauncherModel> model()
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

// Puts start into the field, calls step n times and collects the value found after each call, so
// start itself is not in the result. The field must belong to the model passed in, and it keeps
// the last value, which later checks can build on.
template <typename F>
std::vector<int> walk(LauncherModel* m, int* field, int start, F step, int n)
{
    *field = start;
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        step(m);
        out.push_back(*field);
    }
    return out;
}

TEST(LauncherSettingsOps, CyclesAndUnlistedValues)
{
    auto m = model();
    LauncherModel* p = m.get();
    // The width 1000 is not in the cycle, yet one step lands on 1280; from there 1920 wraps to
    // 960. Five steps are enough to pass the wrap and return to the first result.
    EXPECT_EQ(walk(p, &p->s.window_width, 1000, launcher_model_cycle_window_size, 5),
              (std::vector<int>{1280, 1600, 1920, 960, 1280}));
    // The order is not numeric: 32040 comes after 48000 and just before the wrap to 32000. An
    // unlisted 22050 enters at 32000.
    EXPECT_EQ(walk(p, &p->s.audio_freq, 22050, launcher_model_cycle_freq, 5),
              (std::vector<int>{32000, 44100, 48000, 32040, 32000}));
    // Unlisted values do not all enter their cycle at the same place. Antialiasing 3 goes to 0,
    // the first entry, while supersampling 0 goes to 2, as if it had stood at 1.
    EXPECT_EQ(walk(p, &p->s.antialiasing, 3, launcher_model_cycle_aa, 5), (std::vector<int>{0, 2, 4, 8, 0}));
    EXPECT_EQ(walk(p, &p->s.supersampling, 0, launcher_model_cycle_supersampling, 4), (std::vector<int>{2, 3, 4, 1}));
    p->s.fullscreen = 0;
    EXPECT_EQ(walk(p, &p->s.window_scale, 5, launcher_model_cycle_scale, 3), (std::vector<int>{6, 1, 2}));
    // In fullscreen the scale step must leave the field alone, so 3 stays 3; windowed, the same
    // step goes from 6 back to 1.
    p->s.fullscreen = 1;
    EXPECT_EQ(walk(p, &p->s.window_scale, 3, launcher_model_cycle_scale, 1), (std::vector<int>{3}));
    // One step takes 27 up to the next multiple of ten, 30. It also writes the second slot,
    // although only slot 0 was set here, so both slots end up equal.
    EXPECT_EQ(walk(p, &p->s.deadzone[0], 27, launcher_model_cycle_deadzone_pct, 1), (std::vector<int>{30}));
    EXPECT_EQ(p->s.deadzone[1], 30);
    EXPECT_EQ(walk(p, &p->s.deadzone[0], 50, launcher_model_cycle_deadzone_pct, 1), (std::vector<int>{0}));
    // The label limits what it shows without needing a step first: a stored 73 reads as 50%, the
    // last value before the wrap to 0.
    p->s.deadzone[0] = 73;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(p), "50%");
    // Both switches are set before the walk, which then covers the values 1 to 4. An unlisted 7 is
    // treated like 1, so the first step gives 2, and 4 wraps to 1 rather than 0.
    p->has_vsync = 1;
    p->has_vsync_vrr = 1;
    EXPECT_EQ(walk(p, &p->s.vsync, 7, launcher_model_cycle_vsync, 4), (std::vector<int>{2, 3, 4, 1}));
    p->has_rewind_depth = 1;
    // An unlisted interval counts as 15, the same fallback that restoring defaults uses, so the
    // first step from 7 gives 30. Depth works alike with 50 as its fallback: 7 steps to 100, and a
    // stored 75 is labelled 50.
    EXPECT_EQ(walk(p, &p->s.rewind_interval, 7, launcher_model_cycle_rewind_interval, 3),
              (std::vector<int>{30, 1, 4}));
    EXPECT_EQ(walk(p, &p->s.rewind_depth, 7, launcher_model_cycle_rewind_depth, 2), (std::vector<int>{100, 150}));
    p->s.rewind_depth = 75;
    EXPECT_STREQ(launcher_model_rewind_depth_label(p), "50");
    p->has_fmv_filter = 1;
    EXPECT_EQ(walk(p, &p->s.fmv_filter, 9, launcher_model_cycle_fmv_filter, 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST(LauncherSettingsOps, AspectAndViewMode)
{
    auto m = model();
    LauncherModel* p = m.get();
    p->aspect_labels = nullptr;
    p->num_aspect_labels = 0;
    // The mask has one bit per aspect index: 4 is 1 << 2, so only index 2 is offered by it. Index
    // 0 stays reachable without its bit, which is why the walk alternates between 2 and 0.
    p->aspect_mask = 4;
    EXPECT_EQ(walk(p, &p->s.aspect_index, 0, launcher_model_cycle_aspect, 3), (std::vector<int>{2, 0, 2}));
    // With an empty mask there is nothing to step to, and the index keeps even a value other than
    // 0.
    p->aspect_mask = 0;
    EXPECT_EQ(walk(p, &p->s.aspect_index, 1, launcher_model_cycle_aspect, 1), (std::vector<int>{1}));
    // Without aspect choices: Native, 16:9 fixed, Adaptive, Native.
    p->widescreen_supported = 1;
    p->adaptive_view_supported = 1;
    p->s.widescreen = p->s.adaptive_view = 0;
    std::vector<std::string> labels;
    // The label is read before each step, so the first entry is the starting state and the fourth
    // shows that three steps lead back to it.
    for (int i = 0; i < 4; ++i) {
        labels.push_back(launcher_model_view_mode_label(p));
        launcher_model_cycle_view_mode(p);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));
    // The height is worked out from the width and the aspect choice. 1280 by 548 is close to 21:9,
    // as 1280 * 9 / 21 is 548.57. The escaped bytes are the UTF-8 multiplication sign.
    p->s.window_width = 1280;
    p->s.aspect_index = 2;
    EXPECT_STREQ(launcher_model_window_size_label(p), "1280 \xc3\x97 548");
}

TEST(LauncherSettingsOps, RendererShaderAndFilters)
{
    auto m = model();
    LauncherModel* p = m.get();
    // With the switch off the path is dropped and the field stays empty. The same call is repeated
    // below with the switch on, so the switch alone makes the difference.
    p->has_shader = 0;
    launcher_model_set_shader_path(p, "/crt.glsl");
    EXPECT_STREQ(p->s.shader_path, "");
    p->has_shader = 1;
    // Starts from renderer 0 to show that choosing a shader also moves the renderer to 1 and the
    // output method to 2.
    p->s.renderer = 0;
    launcher_model_set_shader_path(p, "/crt.glsl");
    EXPECT_STREQ(p->s.shader_path, "/crt.glsl");
    EXPECT_EQ(p->s.renderer, 1);
    EXPECT_EQ(p->s.output_method, 2);
    // The setting holds the host's value, not a position in the table. With 0, 1, 3 offered, 2 is
    // unlisted and steps to 0, while 3 is found at position 2 and labelled xBR.
    static const int values[] = {0, 1, 3};
    static const char* const names[] = {"Nearest", "Linear", "xBR"};
    p->texture_filter_values = values;
    p->texture_filter_labels = names;
    p->num_texture_filters = 3;
    p->s.texture_filter = 2;
    launcher_model_toggle_texture_filter(p);
    EXPECT_EQ(p->s.texture_filter, 0);
    p->s.texture_filter = 3;
    EXPECT_STREQ(launcher_model_texture_filter_label(p), "xBR");
    // Here the setting is a position in the table, with the id kept beside it: choosing vk gives
    // 2, and the toggle wraps to 0 and must update renderer_id to sw as well. The empty label in
    // the middle makes the lookup fall back to the id, gl.
    static const char* const ids[] = {"sw", "gl", "vk"};
    static const char* const rl[] = {"Software", "", "Vulkan"};
    p->renderer_ids = ids;
    p->renderer_labels = rl;
    p->num_renderers = 3;
    p->has_renderer = 1;
    launcher_model_set_renderer_id(p, "vk");
    EXPECT_EQ(p->s.renderer, 2);
    EXPECT_STREQ(launcher_model_renderer_id(p), "vk");
    EXPECT_STREQ(launcher_model_renderer_label_at(p, 1), "gl");
    launcher_model_toggle_renderer(p);
    EXPECT_EQ(p->s.renderer, 0);
    EXPECT_STREQ(p->s.renderer_id, "sw");
    // Every label of a cycle, on a copy: the model does not change.
    std::vector<std::string> seen;
    // The callback captures nothing, so it can be passed as a plain function pointer; the vector
    // reaches it through the context argument. Labels come in cycle order from the current
    // renderer, each once, and the return value is their count.
    const int n = launcher_model_each_cycle_label(
        p, launcher_model_toggle_renderer, launcher_model_renderer_label,
        [](const char* l, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(l); }, &seen);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"Software", "gl", "Vulkan"}));
    EXPECT_EQ(p->s.renderer, 0);
}

// Restoring defaults: the host's record over the settings, replay
// recording kept, rewind and run-ahead brought into their sets, the host
// card switches re-derived and the host cards inspected again.
TEST(LauncherSettingsOps, RestoreDefaultsTable)
{
    // Depth and interval are replaced when not in their sets, not moved to the nearest entry:
    // depth 75 and 250 both become 50, and interval 2 becomes 15. Run-ahead is clamped to 0 to 4
    // instead, so -1 gives 0 and 9 gives 4.
    const struct {
        int depth, interval, run_ahead, want_depth, want_interval, want_run_ahead;
    } cases[] = {
        {50, 1, 0, 50, 1, 0},      {100, 4, 2, 100, 4, 2}, {150, 8, 4, 150, 8, 4}, {200, 12, 5, 200, 12, 4},
        {75, 30, -1, 50, 15, 0},   {0, 0, 9, 50, 15, 4},   {250, 15, 3, 50, 15, 3}, {-50, 2, 1, 50, 15, 1},
    };
    for (const auto& c : cases) {
        auto m = model();
        m->has_default_settings = 1;
        m->default_settings.rewind_depth = c.depth;
        m->default_settings.rewind_interval = c.interval;
        m->default_settings.run_ahead = c.run_ahead;
        m->default_settings.window_scale = 5;
        // The default and the current value differ for both recording and scale, so the checks can
        // tell a kept value from a copied one.
        m->default_settings.record_replay = 0;
        m->s.record_replay = 1;
        m->s.window_scale = 2;
        // The request only opens the dialog; the settings are replaced by the restore call, which
        // also closes it.
        launcher_model_request_restore_defaults(m.get());
        EXPECT_EQ(m->defaults_modal_open, 1);
        launcher_model_restore_defaults(m.get());
        EXPECT_EQ(m->s.rewind_depth, c.want_depth) << c.depth;
        EXPECT_EQ(m->s.rewind_interval, c.want_interval) << c.interval;
        EXPECT_EQ(m->s.run_ahead, c.want_run_ahead) << c.run_ahead;
        EXPECT_EQ(m->s.window_scale, 5);
        EXPECT_EQ(m->s.record_replay, 1) << "recording keeps the value it had";
        EXPECT_EQ(m->defaults_modal_open, 0);
    }

    // Without defaults nothing opens and nothing changes.
    auto m = model();
    m->s.window_scale = 3;
    // The record differs from the settings, but has_default_settings is not set, so even a direct
    // restore call must not copy it.
    m->default_settings.window_scale = 6;
    EXPECT_FALSE(launcher_model_can_restore_defaults(m.get()));
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->defaults_modal_open, 0);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->s.window_scale, 3);
    m->has_default_settings = 1;
    launcher_model_request_restore_defaults(m.get());
    launcher_model_cancel_restore_defaults(m.get());
    EXPECT_EQ(m->defaults_modal_open, 0);
    EXPECT_EQ(m->s.window_scale, 3);
    EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
    launcher_model_restore_defaults(nullptr);
}

// Counts calls of the inspect callback below. It lives at namespace scope because a lambda without
// captures can still reach it there.
int g_host_inspections;

// A host that keeps its own cards with an on/off switch per slot.
TEST(LauncherSettingsOps, RestoreDefaultsRederivesHostCardSwitches)
{
    // The model reads the card description through the pointer it was given: enable_switch is
    // changed further down and the next restore follows it. The description must therefore outlive
    // the model, which static storage ensures.
    static OstrelLauncherCCardPathSlot slots[2] = {};
    static OstrelLauncherCCardPaths c{};
    c.slots = slots;
    c.slot_count = 2;
    c.enable_switch = 1;
    c.validate = [](void*, int, const char*, char*, size_t) { return 0; };
    c.inspect = [](void*, int, const char*, OstrelLauncherCCardInfo* out) {
        ++g_host_inspections;
        out->valid = 1;
        return 0;
    };
    OstrelLauncherCGameInfo g{};
    g.platform = "NINTENDO GAMECUBE";
    g.card_paths = &c;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->has_default_settings = 1;
    // With the switch on, restoring turns the host's 0 into 1 and its -2 into 0. Both slots have a
    // path, so the result comes from the stored value and not from whether a path is set.
    m->default_settings.memcard_enabled[0] = 0;
    m->default_settings.memcard_enabled[1] = -2;
    strcpy(m->default_settings.memcard_path[0], "/cards/a.raw");
    strcpy(m->default_settings.memcard_path[1], "/cards/b.raw");
    // Cleared just before the restore so that inspections made earlier, during initialisation,
    // cannot count towards the expected one per slot.
    g_host_inspections = 0;
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->s.memcard_enabled[0], 1);
    EXPECT_EQ(m->s.memcard_enabled[1], 0);
    EXPECT_EQ(g_host_inspections, 2);
    EXPECT_TRUE(m->host_card_inspected[0] && m->host_card_inspected[1]);

    c.enable_switch = 0;
    m->default_settings.memcard_enabled[1] = -2;
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->s.memcard_enabled[1], -2) << "no switch: the value is the host's";
}

// Replay recording: the host's tooltip or none, the switch only where the
// host offers it outside a running game.
TEST(LauncherSettingsOps, RecordReplaySwitchAndTooltip)
{
    auto m = model();
    EXPECT_EQ(launcher_model_record_replay_tooltip(m.get()), nullptr);
    // An empty text counts as no tooltip, so callers get nullptr and need to test for that alone.
    m->record_replay_tooltip = "";
    EXPECT_EQ(launcher_model_record_replay_tooltip(m.get()), nullptr);
    m->record_replay_tooltip = "Saves a replay.";
    EXPECT_STREQ(launcher_model_record_replay_tooltip(m.get()), "Saves a replay.");
    EXPECT_EQ(launcher_model_record_replay_tooltip(nullptr), nullptr);
    const struct {
        int offered, in_session, want;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {1, 1, 0}};
    for (const auto& c : cases) {
        m->has_record_replay = c.offered;
        m->in_session = c.in_session;
        m->s.record_replay = 0;
        // The first toggle turns recording on only in the case that is offered and outside a
        // session. The second must end at 0 in all three: it turns an accepted value off again and
        // leaves a refused one alone.
        launcher_model_toggle_record_replay(m.get());
        EXPECT_EQ(m->s.record_replay, c.want) << c.offered << c.in_session;
        launcher_model_toggle_record_replay(m.get());
        EXPECT_EQ(m->s.record_replay, 0);
    }
    launcher_model_toggle_record_replay(nullptr);
}

// The skip-launcher switch turns off at once and on only through the
// confirmation; the scale label never shows below 1x.
TEST(LauncherSettingsOps, SkipToggleAndScaleLabel)
{
    auto m = model();
    m->s.skip_launcher = 0;
    // From off, the request changes only the dialog flag. Cancel closes it with the setting
    // untouched, and confirm is what sets the value to 1.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->s.skip_launcher, 0);
    EXPECT_EQ(m->skip_modal_open, 1);
    launcher_model_skip_cancel(m.get());
    EXPECT_EQ(m->skip_modal_open, 0);
    EXPECT_EQ(m->s.skip_launcher, 0);
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->s.skip_launcher, 1);
    EXPECT_EQ(m->skip_modal_open, 0);
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->s.skip_launcher, 0);
    EXPECT_EQ(m->skip_modal_open, 0) << "turning it off asks nothing";
    launcher_model_request_skip_toggle(nullptr);
    launcher_model_skip_confirm(nullptr);

    // The label raises values below 1 to 1x but has no upper limit of its own: 12 shows as 12x,
    // although the scale cycle wraps after 6.
    const struct {
        int scale;
        const char* want;
    } labels[] = {{0, "1x"}, {-4, "1x"}, {1, "1x"}, {3, "3x"}, {8, "8x"}, {12, "12x"}};
    for (const auto& c : labels) {
        m->s.window_scale = c.scale;
        EXPECT_STREQ(launcher_model_scale_label(m.get()), c.want) << c.scale;
    }
}

// Every entry of the three name tables, and "?" on both sides of them.
TEST(LauncherSettingsOps, NameTables)
{
    // Each position must match its enum value, because the loops below look names up by index.
    // Inserting an enum entry in the middle means inserting its name at the same place here.
    const std::vector<std::string> buttons = {"Up", "Down", "Left", "Right", "A", "B",
                                              "X",  "Y",    "L",    "R",     "Start", "Select"};
    const std::vector<std::string> hotkeys = {
        "Fullscreen",       "Reset",          "Pause",           "Pause (dimmed)",      "Fast-forward",
        "Window bigger",    "Window smaller", "Volume up",       "Volume down",         "FPS readout",
        "Toggle renderer",  "Solar level up", "Solar level down", "Resume live solar",  "Rewind",
        "Save states menu", "Open launcher",  "Fast-forward toggle", "Quick save",      "Quick load",
        "Screenshot"};
    const std::vector<std::string> views = {"Dashboard", "Settings", "Controller", "Netplay",
                                            "Mods",      "Assist Tools", "Credits", "Lobby",
                                            "Netplay mode", "Sign in", "Custom Content"};
    // These are assertions rather than expectations because the loops run to the enum counts; a
    // shorter list would be read past its end.
    ASSERT_EQ(buttons.size(), (size_t)LNG_BTN_COUNT);
    ASSERT_EQ(hotkeys.size(), (size_t)LNG_HK_COUNT);
    ASSERT_EQ(views.size(), (size_t)LNG_VIEW__COUNT);
    for (int i = 0; i < LNG_BTN_COUNT; ++i) EXPECT_EQ(launcher_button_name(i), buttons[i]) << i;
    for (int i = 0; i < LNG_HK_COUNT; ++i) EXPECT_EQ(launcher_hotkey_name(i), hotkeys[i]) << i;
    for (int i = 0; i < LNG_VIEW__COUNT; ++i) EXPECT_EQ(launcher_view_name(i), views[i]) << i;
    // The count is the first index past the table and -1 the last one before it, so both bounds
    // are tested at their edge.
    EXPECT_STREQ(launcher_button_name(LNG_BTN_COUNT), "?");
    EXPECT_STREQ(launcher_button_name(-1), "?");
    EXPECT_STREQ(launcher_hotkey_name(LNG_HK_COUNT), "?");
    EXPECT_STREQ(launcher_hotkey_name(-1), "?");
    EXPECT_STREQ(launcher_view_name(LNG_VIEW__COUNT), "?");
    EXPECT_STREQ(launcher_view_name(-1), "?");
}

}  // namespace
