// The runtime menu's ImGui renderer. Mouse and touch act on the rows
// directly; keys and pads reach the menu as abstract inputs through the
// host, so ImGui's own navigation is off except while a text row is being
// edited.
#include "runtime_ui_imgui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher_i18n.h"
#include "launcher_theme.h"

namespace {

// Draws one frame of the menu, or only its toast while the menu is closed.
// ostrel_runtime_ui_render_imgui loads the theme, derives sizes from the display, scales the theme
// by them and then lays out header, content and footer. A wide window shows the section list
// beside the page; a narrow one shows one or the other, as in_section says. Rows write clicks and
// hovers straight into the menu's state and call its functions, so widgets later in the same frame
// already see the change. It has to run between ImGui's NewFrame and Render.
ImVec4 col(const LngColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Null reads as the empty string, so optional texts can be passed straight in.
const char* tr(const char* english) { return launcher_i18n_text(english ? english : ""); }

// What one render call shares among its helpers. The theme is a copy made for this frame, so
// scaling it never adds up over frames.
struct Frame {
    OstrelRuntimeUi* ui;
    LauncherTheme t;
    RuntimeUiImguiMetrics m;
    // Set by page_rows before it draws any row: the selection or the page differs from the last
    // frame's. scroll_into_view_if does nothing without it.
    bool changed;
};

// Finds the label index for a value, or -1. With choice_values the first match wins; otherwise the
// choices count up from minimum, so with minimum 2 and three choices, 4 gives index 2 and 5 gives
// -1.
int choice_index(const OstrelRuntimeUiItem* item, int value)
{
    if (item->choice_values) {
        for (int i = 0; i < item->choice_count; ++i)
            if (item->choice_values[i] == value)
                return i;
        return -1;
    }
    // Widened first, since an int subtraction could overflow at extreme values.
    const long long index = static_cast<long long>(value) - item->minimum;
    return index >= 0 && index < item->choice_count ? static_cast<int>(index) : -1;
}

// Multiplies in place, so it must run just once on a freshly loaded theme.
void scale_theme(LauncherTheme& t, float s)
{
    if (s == 1.0f)
        return;
    t.row_height *= s;
    t.spacing_sm *= s;
    t.spacing_md *= s;
    t.spacing_lg *= s;
    t.radius_sm *= s;
    t.radius_lg *= s;
}

void draw_toast(const OstrelRuntimeUi* ui, const LauncherTheme& t)
{
    if (!ostrel_runtime_ui_toast_visible(ui))
        return;
    const ImGuiIO& io = ImGui::GetIO();
    // The pivot is the middle of the top edge, so the toast stays centred whatever width its text
    // gives it.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, t.spacing_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.spacing_lg, t.spacing_md));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.accent2, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    // NoInputs lets clicks through to the menu below, and NoFocusOnAppearing keeps a toast from
    // taking the focus from a text row being edited.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##ostrel-runtime-ui-toast", nullptr, flags)) {
        const bool title = ui->toast_title[0] != 0, body = ui->toast_body[0] != 0;
        if (title)
            ImGui::TextColored(col(t.accent2), "%s", tr(ui->toast_title));
        if (title && body)
            ImGui::Separator();
        if (body)
            ImGui::TextUnformatted(tr(ui->toast_body));
    }
    // ImGui wants End even when Begin returned false; the pops must match the three colours and
    // three variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// Enters section s as a click or hover on it asks.
void pick_section(OstrelRuntimeUi* ui, int s, bool clicked, bool clicks_enter)
{
    const bool enter = clicked && clicks_enter;
    // A pointer resting on the current section would otherwise enter it again on each frame; a
    // click still goes through.
    if (s == ui->section_index && !enter)
        return;
    // Put back after the call for a hover, which thus shows the section's page without moving the
    // user into or out of it.
    const int was_in = ui->in_section;
    ostrel_runtime_ui_enter_section(ui, s);
    if (!enter)
        ui->in_section = was_in;
}

// hover_enters is set for the wide layout, where the page beside the list can follow the pointer;
// in the narrow one only a click picks a section.
void section_list(Frame& f, bool hover_enters)
{
    OstrelRuntimeUi* ui = f.ui;
    for (int s = 0; s < ui->section_count; ++s) {
        // The index keeps widget IDs apart even if two sections have the same translated name.
        ImGui::PushID(s);
        const bool selected = s == ui->section_index;
        const bool clicked = ImGui::Selectable(tr(ui->sections[s]), selected, 0, ImVec2(0.0f, f.t.row_height));
        const bool hovered = hover_enters && ImGui::IsItemHovered();
        if (clicked || hovered)
            pick_section(ui, s, clicked, true);
        ImGui::PopID();
    }
}

// Works on the last submitted item, so call it right after the row's Selectable. It acts only on a
// frame where the selection or page changed; otherwise it would fight the user's own scrolling.
void scroll_into_view_if(const Frame& f, bool selected)
{
    if (!f.changed || !selected)
        return;
    const float top = ImGui::GetItemRectMin().y, bottom = ImGui::GetItemRectMax().y;
    const float view_top = ImGui::GetWindowPos().y, view_bottom = view_top + ImGui::GetWindowHeight();
    // A fully visible row does not move. With a view from 100 to 500, a row from 490 to 540 is
    // brought to the bottom edge.
    if (top < view_top)
        ImGui::SetScrollHereY(0.0f);
    else if (bottom > view_bottom)
        ImGui::SetScrollHereY(1.0f);
}

// Submits one Selectable over the whole row, paints label, value and description on top of it
// through the draw list, then places the text field or the step buttons over it. The cursor is put
// back at the end, so none of this shifts the next row.
void item_row(Frame& f, int row, const OstrelRuntimeUiItem* item)
{
    OstrelRuntimeUi* ui = f.ui;
    const LauncherTheme& t = f.t;
    const float ds = f.m.desktop_scale;
    const bool touch = f.m.touch != 0;
    const bool enabled = ostrel_runtime_ui_item_enabled(ui, item) != 0;
    // Read before the click is handled, so a newly picked row is highlighted from the next frame
    // on.
    const bool selected = ui->in_section && ui->row_index == row;
    ImGui::PushID(row);
    // A disabled row reports neither click nor hover, so the pointer cannot select it.
    if (!enabled)
        ImGui::BeginDisabled();

    char value[128];
    ostrel_runtime_ui_imgui_value_text(ui, item, value, sizeof value);
    char desc[640] = "";
    if (item->description && item->description[0])
        launcher_i18n_text_into(item->description, desc, sizeof desc);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Kept above zero because ImGui takes a wrap width of 0 as no wrapping.
    const float wrap = std::max(1.0f, avail - 2.0f * t.spacing_md);
    const float line = ImGui::GetTextLineHeight();
    float extra = 0.0f;
    if (desc[0])
        extra = std::max(0.0f, ImGui::CalcTextSize(desc, nullptr, false, wrap).y - line);
    // Grows with the wrapped description. With 20-pixel lines, a row height of 44 and small
    // spacing of 8, one line gives 52 and three lines give 44 + 8 + 40 = 92.
    const float row_h = t.row_height + (desc[0] ? t.spacing_sm + extra : 0.0f);
    const float step_w = touch ? std::max(76.0f, 0.9f * row_h) : 38.0f * ds;
    const float gap = touch ? 12.0f : 6.0f * ds;
    const bool is_int = item->type == OSTREL_RUNTIME_UI_INT;
    // Room at the right edge for both step buttons, so the value ends left of them: at desktop
    // scale 1 with small spacing 8 it is 76 + 6 + 8 = 90 pixels.
    const float reserve = is_int ? 2.0f * step_w + gap + t.spacing_sm : 0.0f;
    // Requiring the selected row keeps the field to a single row, as the model has one editing
    // flag and one buffer.
    const bool editing = item->type == OSTREL_RUNTIME_UI_TEXT && ui->editing_text && selected && enabled;

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The Selectable covers the full row; without this flag it would take the clicks meant for the
    // buttons or field placed over it.
    const ImGuiSelectableFlags sflags =
        (is_int || item->type == OSTREL_RUNTIME_UI_TEXT) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
    if (ImGui::Selectable("##setting", selected, sflags, ImVec2(0.0f, row_h))) {
        // The row must become current first, because the adjust call names no row and works on the
        // current one. An integer row is only selected here; its buttons change the value.
        ui->row_index = row;
        ui->in_section = 1;
        if (!is_int)
            ostrel_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (ImGui::IsItemHovered()) {
        ui->row_index = row;
        ui->in_section = 1;
    }
    // Has to stay ahead of any other widget, since it reads the Selectable's rectangle.
    scroll_into_view_if(f, selected);
    const float right = ImGui::GetItemRectMax().x;
    // Where the next row starts; the widgets below move the cursor away.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 label_pos(origin.x + t.spacing_md, origin.y + t.spacing_sm);
    const ImU32 label_col =
        ImGui::GetColorU32(enabled ? col(t.text) : ImVec4(t.text_muted.r, t.text_muted.g, t.text_muted.b, 0.65f));
    dl->AddText(label_pos, label_col, tr(item->label));
    if (!editing) {
        const float vw = ImGui::CalcTextSize(value).x;
        const ImU32 value_col = ImGui::GetColorU32(selected && enabled ? col(t.accent2) : col(t.text_muted));
        dl->AddText(ImVec2(right - t.spacing_md - reserve - vw, label_pos.y), value_col, value);
    }
    // A null font and size 0 stand for the current font at its current size, so the text wraps
    // just as it was measured for row_h.
    if (desc[0])
        dl->AddText(nullptr, 0.0f, ImVec2(label_pos.x, origin.y + t.spacing_sm + line + 2.0f * ds),
                    ImGui::GetColorU32(col(t.text_muted)), desc, nullptr, wrap);

    if (editing) {
        const float fw = touch ? clampf(0.42f * avail, 240.0f, 520.0f) : 200.0f * ds;
        const float fh = touch ? std::max(ImGui::GetFrameHeight(), 0.72f * row_h) : ImGui::GetFrameHeight();
        ImGui::SetCursorScreenPos(ImVec2(right - t.spacing_md - fw, origin.y + (row_h - fh) * 0.5f));
        ImGui::SetNextItemWidth(fw);
        // Asks for focus only until something is active; asking on each frame would pull it back
        // from a widget the user clicks.
        if (!ImGui::IsAnyItemActive())
            ImGui::SetKeyboardFocusHere();
        // EnterReturnsTrue makes this true on Enter alone. The text typed so far lives in the
        // model's buffer between frames.
        const bool submitted =
            ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                             ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        if (submitted) {
            ostrel_runtime_ui_commit_text(ui, item, ui->edit_buffer);
            ui->editing_text = 0;
        } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
                   (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
            // Escape, or another widget becoming active, ends the edit without a commit.
            ui->editing_text = 0;
        }
    }
    if (is_int && enabled) {
        const float bh = touch ? std::max(ImGui::GetFrameHeight(), 0.72f * row_h) : ImGui::GetFrameHeight();
        const float y = origin.y + (row_h - bh) * 0.5f;
        ImGui::SetCursorScreenPos(ImVec2(right - t.spacing_sm - 2.0f * step_w - gap, y));
        if (ImGui::Button("-", ImVec2(step_w, bh))) {
            // Set ahead of the adjust call, as a button can be pressed on a row that is not yet
            // current.
            ui->row_index = row;
            ui->in_section = 1;
            ostrel_runtime_ui_adjust_current(ui, -1, 0, 0);
        }
        ImGui::SameLine(0.0f, gap);
        if (ImGui::Button("+", ImVec2(step_w, bh))) {
            ui->row_index = row;
            ui->in_section = 1;
            ostrel_runtime_ui_adjust_current(ui, 1, 0, 0);
        }
    }
    ImGui::SetCursorScreenPos(after);
    // Tests the value read at the top, so Begin and End stay paired even if a click on this row
    // changed what is enabled.
    if (!enabled)
        ImGui::EndDisabled();
    ImGui::PopID();
}

// The rows of the current page; false when a folder was entered (the
// page is gone for this frame).
bool page_rows(Frame& f)
{
    OstrelRuntimeUi* ui = f.ui;
    // The last selection is kept in the ImGui window's own storage, under keys made from the
    // menu's address, so it outlives the frame without a field in the model.
    const ImGuiID base = ImGui::GetID(static_cast<const void*>(ui));
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID row_key = ImHashStr("last-selected-row", 0, base);
    const ImGuiID page_key = ImHashStr("last-selected-page", 0, base);
    const int sel = ui->in_section ? ui->row_index : -1;
    char path[224];
    // Section and page together tell pages apart: a page "Video" in section 1 gives "1/Video", in
    // section 2 "2/Video".
    std::snprintf(path, sizeof path, "%d/%s", ui->section_index, ui->page);
    const int page_id = static_cast<int>(ImHashStr(path, 0, 0));
    // Compared before the new values are stored. Being outside a section counts as row -1, so
    // stepping into one is a change too.
    f.changed = st->GetInt(row_key, -1) != sel || st->GetInt(page_key, 0) != page_id;
    st->SetInt(row_key, sel);
    st->SetInt(page_key, page_id);

    const int count = ostrel_runtime_ui_page_entry_count(ui);
    for (int row = 0; row < count; ++row) {
        char folder[96] = "";
        // A null item means a folder row, whose name is then in the buffer.
        const OstrelRuntimeUiItem* item = ostrel_runtime_ui_page_entry(ui, row, folder, sizeof folder);
        if (item) {
            item_row(f, row, item);
            continue;
        }
        char label[112];
        std::snprintf(label, sizeof label, "%s  >", tr(folder));
        ImGui::PushID(row);
        const bool selected = ui->in_section && ui->row_index == row;
        const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0.0f, f.t.row_height));
        // Asked before anything else is submitted, since it refers to the last item.
        const bool hovered = ImGui::IsItemHovered();
        scroll_into_view_if(f, selected);
        ImGui::PopID();
        if (clicked) {
            ui->row_index = row;
            ui->in_section = 1;
            // Once the folder is entered, count and the remaining indexes belong to the page just
            // left, so drawing stops. If entering fails, the rows go on as before.
            if (ostrel_runtime_ui_enter_folder(ui, row))
                return false;
        } else if (hovered) {
            ui->row_index = row;
            ui->in_section = 1;
        }
    }
    return true;
}

void page_header(Frame& f, bool back_leaves_section)
{
    OstrelRuntimeUi* ui = f.ui;
    // Back goes up one folder at a time. On a section's top page it appears only in the narrow
    // layout, where it leads to the section list; the wide layout shows that list already.
    if (ui->page_depth > 0 || back_leaves_section) {
        if (ImGui::SmallButton(tr("< Back"))) {
            if (ui->page_depth > 0)
                ostrel_runtime_ui_leave_folder(ui);
            else
                ostrel_runtime_ui_leave_section(ui);
        }
        ImGui::SameLine();
    }
    char title[128];
    // Fetched after the Back click is handled, so it names the page now current.
    ostrel_runtime_ui_page_title(ui, title, sizeof title);
    ImGui::TextColored(col(f.t.accent2), "%s", tr(title));
    ImGui::Separator();
}

}  // namespace

// Pure arithmetic on the display size, with no ImGui calls. A null menu counts as desktop. For
// 1920x1080 on the desktop the scale is 1.5 and the margin 36, which gives a window of 1170x1008
// at (375, 36), wide because 1170 reaches 640 * 1.5 = 960.
RuntimeUiImguiMetrics ostrel_runtime_ui_imgui_metrics(const OstrelRuntimeUi* ui, float width, float height,
                                                      float theme_row_height)
{
    RuntimeUiImguiMetrics m{};
    const float shorter = std::min(width, height);
    m.touch = ui && (ui->config.presentation_flags & OSTREL_RUNTIME_UI_PRESENTATION_TOUCH_FRIENDLY) ? 1 : 0;
    // Follows the shorter side, from 1 at 720 pixels or less to 3 at 2160 or more.
    m.desktop_scale = m.touch ? 1.0f : clampf(shorter / 720.0f, 1.0f, 3.0f);
    const float touch_row = clampf(0.085f * shorter, 92.0f, 124.0f);
    // Touch scales the theme so that its row becomes touch_row high: for a shorter side of 1200
    // and a theme row of 40, 102 / 40 = 2.55. A theme without a row height falls back to 1 there,
    // which also avoids dividing by zero.
    m.metric_scale = m.touch && theme_row_height > 0.0f ? touch_row / theme_row_height : m.desktop_scale;
    m.margin = m.touch ? std::max(20.0f, 0.025f * shorter) : 24.0f * m.desktop_scale;
    const float max_w = m.touch ? width : 780.0f * m.desktop_scale;
    const float max_h = m.touch ? height : 680.0f * m.desktop_scale;
    // The margins win over the preferred size: a 640x480 desktop gets 592 pixels of width, below
    // 640, and so the narrow layout.
    m.window_w = std::min(max_w, width - 2.0f * m.margin);
    m.window_h = std::min(max_h, height - 2.0f * m.margin);
    m.window_x = (width - m.window_w) * 0.5f;
    m.window_y = (height - m.window_h) * 0.5f;
    m.wide = m.window_w >= (m.touch ? 900.0f : 640.0f * m.desktop_scale) ? 1 : 0;
    return m;
}

void ostrel_runtime_ui_imgui_value_text(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, char* out,
                                        int size)
{
    if (!out || size <= 0)
        return;
    // From here on the buffer holds a terminated string on every path, empty for a null item.
    out[0] = 0;
    if (!item)
        return;
    const size_t cap = static_cast<size_t>(size);
    if (item->type == OSTREL_RUNTIME_UI_ACTION) {
        std::snprintf(out, cap, "%s", tr("OPEN"));
        return;
    }
    if (item->type == OSTREL_RUNTIME_UI_TEXT) {
        char text[128] = "";
        // Text that cannot be read and text that is empty look the same to the user.
        if (!ostrel_runtime_ui_current_text(ui, item, text, sizeof text) || !text[0])
            std::snprintf(out, cap, "%s", tr("(not set)"));
        else
            std::snprintf(out, cap, "%s", text);
        return;
    }
    int value = 0;
    if (!ostrel_runtime_ui_current_value(ui, item, &value)) {
        std::snprintf(out, cap, "%s", tr("Unavailable"));
        return;
    }
    if (item->type == OSTREL_RUNTIME_UI_BOOL) {
        std::snprintf(out, cap, "%s", tr(value ? "On" : "Off"));
    } else if (item->type == OSTREL_RUNTIME_UI_CHOICE && item->choices && item->choice_count > 0) {
        const int i = choice_index(item, value);
        // A value outside the list and a null label both show as unavailable. A choice item with
        // no list at all falls through to the plain number.
        std::snprintf(out, cap, "%s", i >= 0 && item->choices[i] ? tr(item->choices[i]) : tr("Unavailable"));
    } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
        // This one setting is stored in hundredths: 150 shows as "1.50x".
        std::snprintf(out, cap, "%.2fx", value / 100.0);
    } else {
        std::snprintf(out, cap, "%d", value);
    }
}

// Counts a message down by a fractional number of frames and carries the rest. From 120 left and a
// fraction of 0.5, a step of 0.4 leaves 120 and 0.9; the next leaves 119 and about 0.3.
void ostrel_runtime_ui_imgui_status_tick(OstrelRuntimeUi* ui, float frames)
{
    // Written as a negation so that NaN is turned away too.
    if (!ui || ui->status_frames == 0 || !(frames > 0.0f))
        return;
    const float t = ui->status_frame_fraction + frames;
    // Ending here also keeps the unsigned subtraction below from wrapping.
    if (t >= static_cast<float>(ui->status_frames)) {
        ui->status_frames = 0;
        ui->status_frame_fraction = 0.0f;
        return;
    }
    const unsigned whole = static_cast<unsigned>(t);
    ui->status_frames -= whole;
    ui->status_frame_fraction = t - static_cast<float>(whole);
}

extern "C" void ostrel_runtime_ui_render_imgui(OstrelRuntimeUi* ui)
{
    if (!ui || !ImGui::GetCurrentContext())
        return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 d = io.DisplaySize;
    if (d.x <= 0.0f || d.y <= 0.0f)
        return;
    Frame f{};
    f.ui = ui;
    launcher_theme_for_game(&f.t, ui->config.theme);
    // Takes the theme's unscaled row height, so it must come before scale_theme.
    f.m = ostrel_runtime_ui_imgui_metrics(ui, d.x, d.y, f.t.row_height);
    scale_theme(f.t, f.m.metric_scale);
    const LauncherTheme& t = f.t;
    const float ds = f.m.desktop_scale;
    const bool touch = f.m.touch != 0;
    if (!ui->open) {
        draw_toast(ui, t);
        return;
    }
    // Clamped to keep the alpha within a byte: 256 would wrap round to fully transparent. A dim of
    // 0.5 gives 128.
    const int dim = static_cast<int>(std::lround(255.0f * clampf(ui->dim, 0.0f, 1.0f)));
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), d, IM_COL32(0, 0, 0, dim));

    // A reference to the live style, so bar, grab and frame_pad are worked out before the pushes;
    // the subtitle's WindowPadding further down is the pushed one.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = touch ? std::max(30.0f, 1.5f * t.spacing_lg) : style.ScrollbarSize * ds;
    const float grab = touch ? std::max(30.0f, 1.5f * t.spacing_lg) : style.GrabMinSize * ds;
    const ImVec2 frame_pad(style.FramePadding.x * ds, style.FramePadding.y * ds);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.spacing_lg, t.spacing_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.spacing_sm, t.spacing_sm));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, frame_pad);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.background, 0.98f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel, 0.96f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_dim));

    ImGui::SetNextWindowPos(ImVec2(d.x * 0.5f, d.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(f.m.window_w, f.m.window_h), ImGuiCond_Always);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    if (!ui->editing_text)
        flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##ostrel-runtime-ui", nullptr, flags)) {
        const float global = io.FontGlobalScale > 0.0f ? io.FontGlobalScale : 1.0f;
        float font_scale;
        if (touch) {
            const float target = clampf(0.036f * std::min(d.x, d.y), 34.0f, 48.0f);
            const float base = ImGui::GetFontSize() * global;
            font_scale = base > 0.0f ? clampf(target / base, 1.0f, 4.0f) : 1.0f;
        } else {
            // Only the part of the desktop scale that the global font scale does not already give:
            // 1.5 over 1.25 leaves 1.2.
            font_scale = std::max(1.0f, ds / global);
        }
        // Comes before any text is measured, as the footer heights below depend on it.
        ImGui::SetWindowFontScale(font_scale);

        // Header.
        const char* title = ui->config.title && ui->config.title[0] ? ui->config.title : "Settings";
        ImGui::TextColored(col(t.accent2), "%s", tr(title));
        const char* subtitle = ui->config.subtitle;
        if (subtitle && subtitle[0]) {
            ImGui::SameLine(ImGui::GetWindowWidth() - style.WindowPadding.x - ImGui::CalcTextSize(subtitle).x);
            ImGui::TextDisabled("%s", subtitle);
        }
        ImGui::Separator();

        // Footer measures.
        const float avail_w = ImGui::GetContentRegionAvail().x;
        const float avail_h = ImGui::GetContentRegionAvail().y;
        const float frame_h = ImGui::GetFrameHeight();
        const float close_h = touch ? std::max(frame_h, 0.82f * t.row_height) : frame_h;
        const char* close_label = tr("Resume");
        float close_w = ImGui::CalcTextSize(close_label).x + 2.0f * t.spacing_lg;
        if (touch)
            close_w = std::max(close_w, 320.0f);
        // Applied after the touch minimum, so the cap wins: with 600 pixels available the button
        // gets 240, not 320.
        close_w = std::min(close_w, 0.4f * avail_w);
        const float item_spacing = ImGui::GetStyle().ItemSpacing.x;
        const float hint_w = std::max(1.0f, avail_w - close_w - item_spacing);
        char hint[384];
        if (touch) {
            std::snprintf(hint, sizeof hint, "%s", tr("Tap a section or setting"));
        } else {
            char accept[96], back[96];
            launcher_i18n_text_into(ui->config.accept_label ? ui->config.accept_label : "Select", accept,
                                    sizeof accept);
            launcher_i18n_text_into(ui->config.back_label ? ui->config.back_label : "Back", back, sizeof back);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // The translation is itself the format string, so each one must keep exactly two %s,
            // accept label first.
            std::snprintf(hint, sizeof hint, tr("%s  Select    %s  Back    D-pad / Arrows  Navigate"), accept,
                          back);
#pragma GCC diagnostic pop
        }
        // Decided once, so the height reserved for the message and its drawing agree.
        const bool status = ui->status_frames != 0 && ui->status[0];
        char status_text[128] = "";
        if (status)
            launcher_i18n_text_into(ui->status, status_text, sizeof status_text);
        float hint_h = ImGui::CalcTextSize(hint, nullptr, false, hint_w).y;
        if (status)
            hint_h += ImGui::GetStyle().ItemSpacing.y + ImGui::CalcTextSize(status_text).y;
        const float footer_content = std::max(hint_h, std::max(close_h, frame_h));
        const float footer_h = footer_content + t.spacing_lg + 2.0f;
        // A 40-pixel hint with large spacing 16 makes a footer of 58, leaving 442 of 500. The
        // floor of 1 matters because BeginChild reads 0 or less as a size relative to the space
        // left.
        const float content_h = std::max(1.0f, avail_h - footer_h);

        if (f.m.wide) {
            const float sections_w = touch ? clampf(0.2f * f.m.window_w, 280.0f, 520.0f) : 190.0f * ds;
            ImGui::BeginChild("##sections", ImVec2(sections_w, content_h), true);
            section_list(f, true);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0.0f, content_h), true);
            page_header(f, false);
            page_rows(f);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0.0f, content_h), true);
            // Tested once per frame; a section picked from the list below appears as a page on the
            // next frame.
            if (ui->in_section) {
                page_header(f, true);
                page_rows(f);
            } else {
                section_list(f, false);
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        ImGui::BeginChild("##footer", ImVec2(hint_w, footer_content), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", hint);
        ImGui::PopTextWrapPos();
        if (status)
            ImGui::TextColored(col(t.accent2), "%s", status_text);
        ImGui::EndChild();
        // Turns elapsed time into sixtieths of a second, so a message lasts equally long at any
        // frame rate: a 1/30 s frame counts as 2. It runs after the message is drawn, which gives
        // even a short one a frame on screen.
        ostrel_runtime_ui_imgui_status_tick(ui, 60.0f * io.DeltaTime);
        ImGui::SameLine();
        if (ImGui::Button(close_label, ImVec2(close_w, close_h)))
            ostrel_runtime_ui_close(ui);
    }
    ImGui::End();
    // These counts must match the pushes above; adding a colour or variable there means raising
    // them here.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(8);
    // Comes after the pops, so the toast does not inherit the menu window's colours and padding.
    draw_toast(ui, t);
}
