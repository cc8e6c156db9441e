/*
 * Lays out equal-width tabs in rows, draws them by hand over invisible buttons and returns the
 * index now selected. oui_player_tabs builds the numbered labels, reads the shoulder buttons and
 * passes both to oui_tab_rows, which measures the labels, settles the tabs per row and then draws.
 * The caller must store the returned index and pass it back on the next frame, since nothing is
 * remembered here.
 */
#include "player_tabs.h"

#include <stdio.h>

#include <imgui_internal.h>

// These match the drawn shapes: the controller outline reaches 8 to each side of its centre, and
// the dot has a radius of 5.
float oui_tab_icon_width(OuiTabIcon icon)
{
    if (icon == OUI_TAB_NONE) return 0;
    return icon == OUI_TAB_CONTROLLER ? 16 : 10;
}

// A dot and 60 pixels of text need 10 + 6 + 60 + 16 = 92. The 6 is the icon gap that oui_tab_rows
// uses again when it centres the content.
float oui_tab_label_width(const char* label, OuiTabIcon icon)
{
    const float w = oui_tab_icon_width(icon);
    return w + (icon != OUI_TAB_NONE ? 6 : 0) + ImGui::CalcTextSize(label ? label : "").x + 16;
}

// Four tabs in a width of 400 with a gap of 8 get 94 each; a label needing 110 does not fit, so
// the row drops to 2 tabs of 196. One tab is the floor, even if its label is too wide.
int oui_tabs_per_row(int count, int row_len, float width, float gap, float widest_label)
{
    int n = count < row_len ? count : row_len;
    if (n < 1) n = 1;
    // A row of 4 that does not fit becomes 2, then 1; never 3.
    while (n > 1 && widest_label > (width - gap * (n - 1)) / n) n = n > 2 ? 2 : 1;
    return n;
}

void oui_tab_controller_icon(ImDrawList* dl, ImVec2 c, ImU32 colour)
{
    const ImVec2 body[8] = {{c.x - 5, c.y - 4}, {c.x + 5, c.y - 4}, {c.x + 8, c.y + 3}, {c.x + 6, c.y + 5},
                            {c.x + 2, c.y + 2}, {c.x - 2, c.y + 2}, {c.x - 6, c.y + 5}, {c.x - 8, c.y + 3}};
    dl->AddPolyline(body, 8, colour, ImDrawFlags_Closed, 1.5f);
    dl->AddLine(ImVec2(c.x - 5.5f, c.y), ImVec2(c.x - 1.5f, c.y), colour, 1.3f);
    dl->AddLine(ImVec2(c.x - 3.5f, c.y - 2), ImVec2(c.x - 3.5f, c.y + 2), colour, 1.3f);
    dl->AddCircleFilled(ImVec2(c.x + 3, c.y - 1), 1.1f, colour);
    dl->AddCircleFilled(ImVec2(c.x + 5, c.y + 1), 1.1f, colour);
}

int oui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const OuiPlayerTabsLook& look, int row_len, int step, const OuiTabIcon* icons,
                 const ImU32* dot_colours)
{
    if (count <= 0) return 0;
    if (count > OUI_TABS_MAX) count = OUI_TABS_MAX;
    if (selected < 0) selected = 0;
    if (selected > count - 1) selected = count - 1;
    // Wraps both ways: with 4 tabs, 3 and step 1 gives 0, and 0 and step -1 gives 3. The second
    // addition covers steps below -count, whose remainder would be negative.
    if (step != 0) selected = ((selected + count + step) % count + count) % count;
    int result = selected;

    float widest = 0;
    for (int i = 0; i < count; ++i) {
        const float w = oui_tab_label_width(labels[i], icons ? icons[i] : OUI_TAB_STATUS_DOT);
        if (w > widest) widest = w;
    }
    const int n = oui_tabs_per_row(count, row_len, width, look.gap, widest);
    const float tab_w = (width - look.gap * (n - 1)) / n;

    ImGui::PushID(id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < count; ++i) {
        if (i % n != 0) {
            ImGui::SameLine(0, look.gap);
        } else if (i > 0) {
            // ImGui has already added its own item spacing after the last row, so that is taken
            // off and the look's gap used instead.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + look.gap);
        }
        ImGui::PushID(i);
        // Read before the button is submitted, because the button moves the cursor.
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const ImVec2 b(a.x + tab_w, a.y + look.height);
        // A click changes the result but not selected, so the highlight moves once the caller
        // passes the new index back.
        if (ImGui::InvisibleButton("##tab", ImVec2(tab_w, look.height))) result = i;
        const bool hovered = ImGui::IsItemHovered();
        // The offset -1 means the item just submitted, so keyboard and pad focus follows a
        // shoulder step.
        if (step != 0 && i == selected) ImGui::SetKeyboardFocusHere(-1);
        const bool sel = i == selected;
        dl->AddRectFilled(a, b, sel ? look.tab_selected : hovered ? look.tab_hovered : look.tab, look.rounding);
        if (sel) {
            dl->AddRect(a, b, look.border, look.rounding, 0, 1);
            dl->AddRectFilled(ImVec2(a.x + look.rounding, b.y - 3), ImVec2(b.x - look.rounding, b.y), look.accent,
                              1.5f);
        }
        const OuiTabIcon icon = icons ? icons[i] : OUI_TAB_STATUS_DOT;
        const float w = oui_tab_icon_width(icon), g = icon == OUI_TAB_NONE ? 0.0f : 6.0f;
        const char* label = labels[i] ? labels[i] : "";
        const float t = ImGui::CalcTextSize(label).x;
        const float x = a.x + (tab_w - (w + g + t)) / 2;
        const ImVec2 centre(x + w / 2, a.y + look.height / 2);
        const bool on = dots && dots[i];
        if (icon == OUI_TAB_CONTROLLER) {
            oui_tab_controller_icon(dl, centre, on ? look.dot_on : look.dot_off);
        } else if (icon == OUI_TAB_STATUS_DOT) {
            // A given colour replaces the on and off pair, while the on state still decides
            // between a filled dot and a ring.
            const ImU32 c = dot_colours ? dot_colours[i] : on ? look.dot_on : look.dot_off;
            if (on) dl->AddCircleFilled(centre, 5, c);
            else dl->AddCircle(centre, 5, c, 0, 1.5f);
        }
        dl->AddText(ImVec2(x + w + g, a.y + (look.height - ImGui::GetTextLineHeight()) / 2),
                    sel ? look.text_selected : look.text, label);
        ImGui::PopID();
    }
    ImGui::PopID();
    return result;
}

int oui_player_tabs_shoulder_step(void)
{
    ImGuiIO& io = ImGui::GetIO();
    // No step while text is typed, an item is held or a popup is open, so the tabs do not change
    // under them.
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return 0;
    // This ImGui's pad inputs: the left face button is Menu, the shoulders
    // FocusPrev and FocusNext; Pressed ignores the repeat.
    if (io.NavInputs[ImGuiNavInput_Menu] > 0) return 0;
    // Both shoulders pressed together cancel out to 0.
    return (ImGui::IsNavInputTest(ImGuiNavInput_FocusNext, ImGuiInputReadMode_Pressed) ? 1 : 0) -
           (ImGui::IsNavInputTest(ImGuiNavInput_FocusPrev, ImGuiInputReadMode_Pressed) ? 1 : 0);
}

int oui_player_tabs(int count, int selected, const bool* assigned, float width, const OuiPlayerTabsLook& look,
                    const char* word, const int* ports)
{
    // Limited before the loop, because the label buffers have OUI_TABS_MAX rows.
    if (count > OUI_TABS_MAX) count = OUI_TABS_MAX;
    char buf[OUI_TABS_MAX][48];
    const char* labels[OUI_TABS_MAX];
    for (int i = 0; i < count; ++i) {
        // Ports {0, 2} are numbered 1 and 3, but the function still returns the position in the
        // row, not the port.
        snprintf(buf[i], sizeof buf[i], "%s %d", word ? word : "", (ports ? ports[i] : i) + 1);
        labels[i] = buf[i];
    }
    return oui_tab_rows("player_tabs", count, selected, labels, assigned, width, look, 4,
                        oui_player_tabs_shoulder_step(), nullptr, nullptr);
}
