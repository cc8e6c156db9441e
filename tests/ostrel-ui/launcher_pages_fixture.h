#pragma once
// The pages tests' fixture: the launcher's own GL context on SDL's
// offscreen driver with Mesa, a frame runner that feeds mouse input, and
// the reads of windows and pixels; every pick goes to the built-in browser.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "artwork_gallery.h"
#include "backends/imgui_impl_opengl3.h"
#include "builtin_picker_view.h"
#include "dlc_import.h"
#include "game_panel.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_cover.h"
#include "launcher_gl.h"
#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_pick.h"
#include "launcher_rom_pickers.h"
#include "launcher_platform.h"
#include "launcher_model_files.h"
#include "launcher_model_prep.h"
#include "launcher_model_memcards.h"
#include "memcard_slots.h"
#include "assist_shortcuts.h"
#include "controller_cards.h"
#include "controller_input.h"
#include "controller_page.h"
#include "host_card_slots.h"
#include "hotkeys_card.h"
#include "input_sources.h"
#include "kb_profile_row.h"
#include "launcher_backend.h"
#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_paks.h"
#include "launcher_model_seats.h"
#include "pak_cards.h"
#include "player_tabs.h"
#include "save_panel.h"
#include "shell_dashboard.h"
#include "card_manager_imgui.h"
#include "card_service_fixture.h"
#include "memcard_formatter.h"
#include "launcher_model_setup.h"
#include "launcher_url_open.h"
#include "setup_parts.h"
#include "setup_wizard.h"
#include "shell_widgets.h"
#include "launcher_theme.h"
#include "system_media.h"
#include "test_support.h"
#include "verdict_block.h"

namespace fs = std::filesystem;
using psx_test::TempDir;

namespace {

constexpr int kW = 900, kH = 700;

ImGuiWindow* window_named(const char* part)
{
    for (ImGuiWindow* w : GImGui->Windows)
        if (strstr(w->Name, part) && w->Active) return w;
    return nullptr;
}

// No zenity on PATH: every pick goes to the built-in browser.
class NoNativeDialog : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* p = getenv("PATH");
        old_ = p ? p : "";
        setenv("PATH", dir_.path().c_str(), 1);
        launcher_i18n_set_language("en");  // the texts below are the English ones
        // Sidecar files land in a folder of the test's own.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        lm_set_running_exe_dir(dir_.path().c_str());
    }
    void TearDown() override
    {
        setenv("PATH", old_.c_str(), 1);
        fs::current_path(old_cwd_);
        lm_set_running_exe_dir(nullptr);
    }

private:
    TempDir dir_;
    std::string old_;
    fs::path old_cwd_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new NoNativeDialog);

class Pages : public ::testing::Test {
protected:
    static LauncherPlatform* s_p;
    static void SetUpTestSuite()
    {
        unsetenv("DISPLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LNG_FORCE_USABLE_BOUNDS", "1600x1200", 1);
        s_p = new LauncherPlatform();
        if (!launcher_platform_open(s_p, "pages", kW, kH)) {
            delete s_p;
            s_p = nullptr;
            return;
        }
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2((float)s_p->pixel_w, (float)s_p->pixel_h);
        ImGui_ImplOpenGL3_Init("#version 330 core");
    }
    static void TearDownTestSuite()
    {
        if (!s_p) return;
        g_artwork.clear();
        launcher_texture_free(&g_boxart);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
        launcher_platform_close(s_p);
        delete s_p;
        s_p = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(s_p, nullptr) << "no GL context on the offscreen driver";
        launcher_theme_for_game(&th, "psx");
        artwork_set_theme(&th);
    }
    void TearDown() override { artwork_set_theme(nullptr); }

    // One frame: `body` draws inside a full-window host at (0,0) without
    // padding; the mouse is at `mouse` with the left button as given.
    template <class F>
    void frame(F body, ImVec2 mouse = ImVec2(-1, -1), bool down = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        body();
        ImGui::End();
        ImGui::Render();
        const LauncherGl* gl = launcher_gl();
        gl->Viewport(0, 0, s_p->pixel_w, s_p->pixel_h);
        gl->ClearColor(0, 0, 0, 1);
        gl->Clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    template <class F>
    void click(F body, ImVec2 at)
    {
        frame(body, at, false);
        frame(body, at, true);
        frame(body, at, false);
    }
    // RGBA at a point in ImGui's coordinates (top left origin).
    std::vector<int> pixel(float x, float y)
    {
        unsigned char c[4] = {0, 0, 0, 0};
        const LauncherGl* gl = launcher_gl();
        gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->ReadPixels((int)x, s_p->pixel_h - 1 - (int)y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
        return {c[0], c[1], c[2], c[3]};
    }

    // The texts one frame of `body` shows (tooltips included).
    template <class F>
    std::string texts(F body, ImVec2 mouse = ImVec2(-1, -1))
    {
        std::string out;
        frame(
            [&] {
                ImGui::LogToBuffer();
                body();
                out = GImGui->LogBuffer.c_str();
                ImGui::LogFinish();
            },
            mouse);
        return out;
    }

    // Where the item with this label sits in the host window: the mouse
    // walks down the column at x until ImGui reports the item hovered.
    template <class F>
    ImVec2 find_item(F body, const char* label, float x)
    {
        ImGuiID id = 0;
        frame([&] {
            id = ImGui::GetID(label);
            body();
        });
        for (float y = 1; y < kH; y += 3) {
            frame(body, ImVec2(x, y));
            if (GImGui->HoveredId == id) return ImVec2(x, y);
        }
        return ImVec2(-1, -1);
    }

    // The same inside another window (a popup), found by part of its name;
    // the walk runs over that window's column at its x offset `dx`.
    template <class F>
    ImVec2 find_in_window(F body, const char* window_part, const char* label, float dx)
    {
        frame(body);
        ImGuiWindow* w = window_named(window_part);
        if (!w) return ImVec2(-1, -1);
        const ImGuiID id = w->GetID(label);
        const float x = w->Pos.x + dx;
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 3) {
            frame(body, ImVec2(x, y));
            if (GImGui->HoveredId == id) return ImVec2(x, y);
        }
        return ImVec2(-1, -1);
    }

    LauncherTheme th{};
};
LauncherPlatform* Pages::s_p = nullptr;


[[maybe_unused]] int byte(float c) { return (int)std::lround(c * 255.0f); }

}  // namespace
