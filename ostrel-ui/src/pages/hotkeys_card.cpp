/*
 * Draws the table of hotkeys, one name and one button per visible key. A first pass measures the
 * names so the buttons line up, and a second draws the cells. A click only starts a capture in the
 * model, whose fields then decide the caption in the following frames.
 */
#include "hotkeys_card.h"

#include <string.h>

#include <imgui.h>

#include "launcher_assist.h"
#include "launcher_capture.h"
#include "launcher_model_settings.h"
#include "shell_widgets.h"

void draw_hotkeys_controls(LauncherModel* m, const LauncherTheme& th)
{
    eyebrow("HOTKEYS");
    // One column per 280 scaled pixels, held between 1 and 3: at scale 1 a width of 700 gives 2,
    // 200 gives 1 instead of 0, and 1200 gives 3 instead of 4.
    int cols = (int)(ImGui::GetContentRegionAvail().x / px(280));
    cols = cols < 1 ? 1 : cols > 3 ? 3 : cols;
    const uint32_t visible = launcher_hotkeys_visible_mask(m);
    float label_w = 0;
    for (int h = 0; h < LNG_HK_COUNT; ++h)
        if (visible & (1u << h)) {
            const float w = ImGui::CalcTextSize(ui_text(launcher_hotkey_name(h))).x;
            if (w > label_w) label_w = w;
        }
    label_w += px(16);
    if (!ImGui::BeginTable("hk", cols)) return;
    for (int h = 0; h < LNG_HK_COUNT; ++h) {
        if (!(visible & (1u << h))) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(h);
        const char* name = ui_text(launcher_hotkey_name(h));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(th.text_muted), "%s", name);
        // The gap makes up for the name's own width. If label_w is 106, a name 60 wide gets 46, so
        // each button starts at the same offset.
        ImGui::SameLine(0, label_w - ImGui::CalcTextSize(name).x);
        const bool cap = m->hk_capturing && m->capture_hk == h;
        const char* key = m->hotkeys[h];
        const char* caption = cap ? ui_text("[ press... ]") : key[0] ? key : ui_text("(unbound)");
        // A negative value means no duplicate. The key being captured is not checked, since its
        // old binding is about to be replaced.
        const int dup = cap ? -1 : launcher_hotkey_duplicate(m, h, visible);
        int pushed = 0;
        if (dup >= 0) {
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
            ++pushed;
        }
        if (cap) {
            ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
            ++pushed;
        }
        if (ImGui::Button(caption, ImVec2(px(130), 0))) launcher_model_begin_hk_capture(m, h);
        // Pops as many colours as were pushed, which can be none, one or two.
        ImGui::PopStyleColor(pushed);
        if (dup >= 0 && ImGui::IsItemHovered())
            ImGui::SetTooltip("Also assigned to %s", ui_text(launcher_hotkey_name(dup)));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th) return;
    if (begin_panel("hotkeys", 0, false, false)) draw_hotkeys_controls(m, *th);
    end_panel();
}
