// The mod option controls in a headless Dear ImGui frame loop with
// synthesised mouse input: a binding slot captures a key, a mouse button
// or the wheel and writes the joined value; Escape cancels; the Mods entry
// explains why it is off. SDL events are built as SDL delivers them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "mod_option_controls.h"
#include "shell_widgets.h"

namespace {

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000, 700);
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        mod_binding_capture_reset();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame with the control in a window at the origin; returns what
    // the control reported.
    bool frame(const std::function<bool()>& draw)
    {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("controls", nullptr, ImGuiWindowFlags_NoDecoration);
        const bool r = draw();
        ImGui::End();
        ImGui::EndFrame();
        return r;
    }
    // A click at the centre of binding slot i.
    ImVec2 slot(int i) const
    {
        const ImGuiStyle& s = ImGui::GetStyle();
        return ImVec2(s.WindowPadding.x + 260 + i * (120 + s.ItemSpacing.x) + 60,
                      s.WindowPadding.y + ImGui::GetFrameHeight() / 2);
    }
    void click(ImVec2 at, int button, const std::function<bool()>& draw)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        io.MouseDown[button] = true;
        frame(draw);
        io.MouseDown[button] = false;
        frame(draw);
    }
};

OstrelLauncherCModOption binding(const char* value, int wheel)
{
    OstrelLauncherCModOption o;
    memset(&o, 0, sizeof o);
    snprintf(o.id, sizeof o.id, "%s", "look");
    snprintf(o.label, sizeof o.label, "%s", "Look");
    snprintf(o.value, sizeof o.value, "%s", value);
    snprintf(o.default_value, sizeof o.default_value, "%s", "key:4");
    o.type = OSTREL_MOD_OPTION_BINDING;
    o.allow_wheel = wheel;
    return o;
}

SDL_Event key_down(SDL_Scancode sc, SDL_Keycode sym, int repeat = 0)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.repeat = (Uint8)repeat;
    return e;
}

TEST_F(Controls, BindingSlotCapturesKeyMouseAndWheel)
{
    OstrelLauncherCModOption o = binding("key:4", 1);
    char next[128] = "";
    auto draw = [&] { return draw_mod_binding_option(o, next, sizeof next); };
    frame(draw);
    SDL_Event quiet = key_down(SDL_SCANCODE_F5, SDLK_F5);
    EXPECT_FALSE(capture_mod_binding(&quiet)) << "nothing captures yet";

    // The second slot takes F5; the value keeps the first.
    click(slot(1), 0, draw);
    SDL_Event repeat = key_down(SDL_SCANCODE_F5, SDLK_F5, 1);
    EXPECT_FALSE(capture_mod_binding(&repeat)) << "a held key is not a binding";
    EXPECT_TRUE(capture_mod_binding(&quiet));
    ASSERT_TRUE(frame(draw));
    EXPECT_STREQ(next, "key:4,key:62");

    // The third slot takes the wheel (up, as SDL reports a flipped wheel's down).
    snprintf(o.value, sizeof o.value, "%s", next);
    click(slot(2), 0, draw);
    SDL_Event wheel;
    memset(&wheel, 0, sizeof wheel);
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_TRUE(capture_mod_binding(&wheel));
    ASSERT_TRUE(frame(draw));
    EXPECT_STREQ(next, "key:4,key:62,wheel:up");

    // Escape cancels: the value stays.
    snprintf(o.value, sizeof o.value, "%s", next);
    click(slot(0), 0, draw);
    SDL_Event esc = key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_TRUE(capture_mod_binding(&esc));
    EXPECT_FALSE(frame(draw));
    EXPECT_FALSE(capture_mod_binding(&quiet)) << "the capture ended";

    // A right click clears a slot; trailing empty slots are dropped.
    next[0] = 0;
    click(slot(2), 1, draw);
    EXPECT_STREQ(next, "key:4,key:62");
    snprintf(o.value, sizeof o.value, "%s", "none,mouse:3");
    click(slot(1), 1, draw);
    EXPECT_STREQ(next, "none") << "the first slot is always kept";
}

TEST_F(Controls, WheelOnlyWhereAllowed)
{
    OstrelLauncherCModOption o = binding("none", 0);
    char next[128] = "";
    auto draw = [&] { return draw_mod_binding_option(o, next, sizeof next); };
    frame(draw);
    click(slot(0), 0, draw);
    SDL_Event wheel;
    memset(&wheel, 0, sizeof wheel);
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    EXPECT_TRUE(capture_mod_binding(&wheel)) << "consumed";
    EXPECT_FALSE(frame(draw)) << "but not bound";
    SDL_Event button;
    memset(&button, 0, sizeof button);
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = 3;
    EXPECT_TRUE(capture_mod_binding(&button));
    ASSERT_TRUE(frame(draw));
    EXPECT_STREQ(next, "mouse:3");
}

TEST_F(Controls, BindingLabels)
{
    const struct {
        const char* token;
        const char* label;
    } cases[] = {{"none", "Add..."},        {"", "Add..."},           {"wheel:down", "Wheel down"},
                 {"mouse:1", "Left mouse"}, {"mouse:5", "Mouse X2"},  {"mouse:6", "mouse:6"},
                 {"key:62", "F5"},          {"key:512", "key:512"},   {"pad:1", "pad:1"}};
    for (const auto& c : cases) EXPECT_EQ(mod_binding_label(c.token), c.label) << c.token;
}

// The Mods entry: pressed only while enabled; hovering it disabled says why.
TEST_F(Controls, ModsButtonExplainsWhyItIsOff)
{
    const ImVec2 centre(ImGui::GetStyle().WindowPadding.x + 55, ImGui::GetStyle().WindowPadding.y + 17);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        int pressed = 0;
        bool hint = false;
        auto draw = [&] {
            if (oui_mods_button(enabled, "Mods", ImVec2(110, 34))) ++pressed;
            hint = hint || oui_mods_button_tooltip(enabled);
            return false;
        };
        frame(draw);
        click(centre, 0, draw);
        EXPECT_EQ(pressed, enabled ? 1 : 0);
        EXPECT_EQ(hint, !enabled);
    }
}

}  // namespace
