/*
 * Paints a row of equal tabs straight onto the window's draw list, with an invisible button under
 * each one to take hover and clicks. No selection is stored here: the caller passes the current
 * index in and feeds the returned one back next frame, so the highlight follows a click one frame
 * later.
 */
#include "card_tabs.h"

#include <imgui.h>

int card_tab_row(const char* id, int count, int current, const char* const* labels, const bool* dots, float width,
                 const OuiPlayerTabsLook& look)
{
    if (count <= 0) return 0;
    if (current < 0 || current >= count) current = 0;
    ImGui::PushID(id);
    // The gaps come off before dividing: 320 wide with 4 tabs and a gap of 8 gives (320 - 24) / 4
    // = 74 each.
    const float tw = (width - look.gap * (float)(count - 1)) / (float)count;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    int chosen = current;
    for (int i = 0; i < count; ++i) {
        const ImVec2 a(o.x + (float)i * (tw + look.gap), o.y), b(a.x + tw, a.y + look.height);
        ImGui::SetCursorScreenPos(a);
        ImGui::PushID(i);
        if (ImGui::InvisibleButton("tab", ImVec2(tw > 1 ? tw : 1, look.height))) chosen = i;
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        const bool sel = i == current;
        dl->AddRectFilled(a, b, sel ? look.tab_selected : hovered ? look.tab_hovered : look.tab, look.rounding);
        dl->AddRect(a, b, look.border, look.rounding);
        if (sel) dl->AddRectFilled(ImVec2(a.x + 2, b.y - 3), ImVec2(b.x - 2, b.y - 1), look.accent);
        const char* label = labels && labels[i] ? labels[i] : "";
        const ImVec2 ts = ImGui::CalcTextSize(label);
        const float dot = dots ? 10.0f : 0.0f;
        const float x = a.x + (tw - ts.x - dot) * 0.5f;
        if (dots) {
            dl->AddCircleFilled(ImVec2(x + 3, a.y + look.height * 0.5f), 3.5f, dots[i] ? look.dot_on : look.dot_off);
        }
        dl->PushClipRect(a, b, true);
        dl->AddText(ImVec2(x + dot, a.y + (look.height - ts.y) * 0.5f), sel ? look.text_selected : look.text, label);
        dl->PopClipRect();
    }
    // The loop moved the cursor about, so it goes back to the origin and one Dummy claims the
    // whole row for the layout.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(width, look.height));
    ImGui::PopID();
    return chosen;
}
