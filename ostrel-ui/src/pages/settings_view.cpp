/*
 * Draws the settings view in one of two layouts, chosen by the profile's id. The PSX layout is a
 * tab bar whose pages are drawn elsewhere. The generic one places the video card, then audio
 * beside or below it, stacks further panels under audio, and ends with hotkeys. Positions are
 * tracked in screen coordinates from the bottom of each item just drawn, so the drawing order
 * matters.
 */
#include "settings_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_profiles.h"
#include "psx_option_rows.h"
#include "psx_settings_page.h"
#include "settings_row_kit.h"
#include "shell_panels.h"
#include "shell_widgets.h"

// Rewritten on each generic draw; the PSX layout leaves it as it was.
bool g_settings_two_col = false;

namespace {

int last_settings_frame = 0;

// The list ends with a null entry; without a profile there is no list.
const char* const* settings_panels(const LauncherModel* m)
{
    return m->profile ? m->profile->panels_settings : nullptr;
}

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& th)
{
    if (p && p->draw) p->draw(m, &th);
}

void draw_psx(LauncherModel* m, const LauncherTheme& th)
{
    // Coming back to the view after a frame away opens General again.
    const int frame = ImGui::GetFrameCount();
    // Drawn in frames 100 and 101 and then again in 250, the view counts as reopened, since 250 is
    // not 102. General is forced only in that frame, so later tab clicks hold.
    const bool first = frame != last_settings_frame + 1;
    last_settings_frame = frame;
    if (!ImGui::BeginTabBar("Settings tabs")) return;
    if (ImGui::BeginTabItem(ui_text("General"), nullptr, first ? ImGuiTabItemFlags_SetSelected : 0)) {
        draw_psx_settings_page(m, th, 0);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(ui_text("Display"))) {
        draw_psx_settings_page(m, th, 1);
        ImGui::EndTabItem();
    }
    if (psx_has_pgxp_page(m) && ImGui::BeginTabItem(ui_text("PGXP"))) {
        draw_psx_settings_page(m, th, 2);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(ui_text("Hotkeys"))) {
        draw_panel(launcher_panel_find("hotkeys"), m, th);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

// Call right after the item ends, since ImGui only remembers the last one.
float bottom_of_last_item() { return ImGui::GetItemRectMax().y; }

void draw_generic(LauncherModel* m, const LauncherTheme& th)
{
    if (m->settings_saved_on_exit) {
        ImGui::TextDisabled("%s", ui_text("Changes are saved when you press Play or close the launcher."));
        ImGui::Spacing();
    }
    const float gap = px(th.spacing_md);
    const float band = px(240);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Narrowest useful card: a long label, the 150 minimum of settings_fit_w and three gaps. With
    // a text of 200 and gaps of 12 that is 386, so two columns need at least 2 * 386 + 12 = 784.
    const float floor = ImGui::CalcTextSize("Affine background smoothing").x + px(150) + 3 * px(th.spacing_md);
    const float half = (avail - gap) * 0.5f;
    const bool two = floor <= half;
    g_settings_two_col = two;
    const float w = two ? half : avail;
    const bool deep_display = video_card_grows(m);
    const bool deep_audio = m->managed_music || m->num_msu1_packs > 0 || m->has_spu_hq || m->num_languages > 0 ||
                            m->num_audio_devices > 0;
    const char* const* ids = settings_panels(m);
    const LauncherPanel* video = find_composed(ids, "video", m);
    const LauncherPanel* audio = find_composed(ids, "audio", m);
    const LauncherPanel* hotkeys = find_composed(ids, "hotkeys", m);
    // A card that does not grow takes the fixed band while two columns show.
    auto card = [&](const char* id, const LauncherPanel* p, bool deep) {
        const bool fixed = two && !deep;
        begin_container(id, ImVec2(w, fixed ? band : 0), false, fixed ? 0 : ImGuiWindowFlags_AlwaysAutoResize);
        draw_panel(p, m, th);
        end_container();
    };
    const float left_x = ImGui::GetCursorScreenPos().x;
    float left_bottom = ImGui::GetCursorScreenPos().y;
    if (video) {
        card("set_l", video, deep_display);
        left_bottom = bottom_of_last_item();
    }
    if (video && audio) {
        if (two) ImGui::SameLine(0, gap);
        else ImGui::SetCursorScreenPos(ImVec2(left_x, left_bottom + gap));
    }
    // In one column, or without a video card, this equals left_x, so the extra panels stack there.
    const float right_x = ImGui::GetCursorScreenPos().x;
    float stack_bottom = left_bottom;
    if (audio) {
        card("set_r", audio, deep_audio);
        stack_bottom = bottom_of_last_item();
    }
    bool side = false;
    for (int i = 0; ids && ids[i]; ++i) {
        const char* id = ids[i];
        // These three have their own places in the layout; drawing them here would show them
        // twice.
        if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio") || !std::strcmp(id, "hotkeys")) continue;
        const LauncherPanel* p = launcher_panel_find(id);
        if (!p || p->slot != 1 || !launcher_panel_available(p, m)) continue;
        side = true;
        if (audio) {
            ImGui::SetCursorScreenPos(ImVec2(right_x, stack_bottom + gap));
            char cid[48];
            std::snprintf(cid, sizeof cid, "set_r_%s", id);
            begin_container(cid, ImVec2(w, 0), false, ImGuiWindowFlags_AlwaysAutoResize);
            draw_panel(p, m, th);
            end_container();
        } else {
            draw_panel(p, m, th);
        }
        stack_bottom = bottom_of_last_item();
    }
    // Extra panels were placed by hand, so hotkeys must be moved below the taller column: bottoms
    // at 500 and 620 with a gap of 12 give 632.
    if (side && audio) ImGui::SetCursorScreenPos(ImVec2(left_x, std::max(left_bottom, stack_bottom) + gap));
    if (hotkeys) draw_panel(hotkeys, m, th);
}

}  // namespace

void draw_settings(LauncherModel* m, const LauncherTheme& th, int)
{
    if (!m) return;
    if (m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0) draw_psx(m, th);
    else draw_generic(m, th);
}
