// The settings pages' operations: cycles with their wrap and unlisted
// values, gates, clamps and the labels the controls show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_settings.h"

namespace {

std::unique_ptr<LauncherModel> model()
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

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
    EXPECT_EQ(walk(p, &p->s.window_width, 1000, launcher_model_cycle_window_size, 5),
              (std::vector<int>{1280, 1600, 1920, 960, 1280}));
    EXPECT_EQ(walk(p, &p->s.audio_freq, 22050, launcher_model_cycle_freq, 5),
              (std::vector<int>{32000, 44100, 48000, 32040, 32000}));
    EXPECT_EQ(walk(p, &p->s.antialiasing, 3, launcher_model_cycle_aa, 5), (std::vector<int>{0, 2, 4, 8, 0}));
    EXPECT_EQ(walk(p, &p->s.supersampling, 0, launcher_model_cycle_supersampling, 4), (std::vector<int>{2, 3, 4, 1}));
    p->s.fullscreen = 0;
    EXPECT_EQ(walk(p, &p->s.window_scale, 5, launcher_model_cycle_scale, 3), (std::vector<int>{6, 1, 2}));
    p->s.fullscreen = 1;
    EXPECT_EQ(walk(p, &p->s.window_scale, 3, launcher_model_cycle_scale, 1), (std::vector<int>{3}));
    EXPECT_EQ(walk(p, &p->s.deadzone[0], 27, launcher_model_cycle_deadzone_pct, 1), (std::vector<int>{30}));
    EXPECT_EQ(p->s.deadzone[1], 30);
    EXPECT_EQ(walk(p, &p->s.deadzone[0], 50, launcher_model_cycle_deadzone_pct, 1), (std::vector<int>{0}));
    p->s.deadzone[0] = 73;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(p), "50%");
    p->has_vsync = 1;
    p->has_vsync_vrr = 1;
    EXPECT_EQ(walk(p, &p->s.vsync, 7, launcher_model_cycle_vsync, 4), (std::vector<int>{2, 3, 4, 1}));
    p->has_rewind_depth = 1;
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
    p->aspect_mask = 4;
    EXPECT_EQ(walk(p, &p->s.aspect_index, 0, launcher_model_cycle_aspect, 3), (std::vector<int>{2, 0, 2}));
    p->aspect_mask = 0;
    EXPECT_EQ(walk(p, &p->s.aspect_index, 1, launcher_model_cycle_aspect, 1), (std::vector<int>{1}));
    // Without aspect choices: Native, 16:9 fixed, Adaptive, Native.
    p->widescreen_supported = 1;
    p->adaptive_view_supported = 1;
    p->s.widescreen = p->s.adaptive_view = 0;
    std::vector<std::string> labels;
    for (int i = 0; i < 4; ++i) {
        labels.push_back(launcher_model_view_mode_label(p));
        launcher_model_cycle_view_mode(p);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));
    p->s.window_width = 1280;
    p->s.aspect_index = 2;
    EXPECT_STREQ(launcher_model_window_size_label(p), "1280 \xc3\x97 548");
}

TEST(LauncherSettingsOps, RendererShaderAndFilters)
{
    auto m = model();
    LauncherModel* p = m.get();
    p->has_shader = 0;
    launcher_model_set_shader_path(p, "/crt.glsl");
    EXPECT_STREQ(p->s.shader_path, "");
    p->has_shader = 1;
    p->s.renderer = 0;
    launcher_model_set_shader_path(p, "/crt.glsl");
    EXPECT_STREQ(p->s.shader_path, "/crt.glsl");
    EXPECT_EQ(p->s.renderer, 1);
    EXPECT_EQ(p->s.output_method, 2);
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
    const int n = launcher_model_each_cycle_label(
        p, launcher_model_toggle_renderer, launcher_model_renderer_label,
        [](const char* l, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(l); }, &seen);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"Software", "gl", "Vulkan"}));
    EXPECT_EQ(p->s.renderer, 0);
}

}  // namespace
