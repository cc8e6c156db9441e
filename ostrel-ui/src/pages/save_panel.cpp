/*
 * Chooses and draws the save panel that fits the game's profile: host card paths, memory cards as
 * a grid or tabs, or a row for a single battery save with an optional password. Data comes from
 * the model each frame, and changes go back through launcher_model calls. The password draft and
 * the pending Clear question live in file-level variables, one copy for all draws. The Clear
 * button only raises a flag; draw_clear_save_confirm, called separately, opens the dialog and does
 * the clearing.
 */
#include "save_panel.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include <imgui.h>

#include "card_manager_actions.h"
#include "host_card_slots.h"
#include "launcher_model.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_memcards.h"
#include "launcher_model_password.h"
#include "launcher_model_saves.h"
#include "launcher_profiles.h"
#include "launcher_theme.h"
#include "memcard_slots.h"
#include "mod_features_view.h"
#include "player_tabs.h"
#include "shell_dashboard.h"
#include "shell_router.h"
#include "shell_widgets.h"

namespace {

bool s_pw_editing;
// Draft of the password; the model keeps its old text until Save. It holds 127 bytes plus the
// terminator, so longer text is cut.
char s_pw_buf[128];
// Carries the click out of the row's ID scope: popup IDs depend on the ID stack, so the popup is
// opened where it is begun.
bool s_clear_asked;

const char* kClearTitle = "Clear save?";

SaveKind save_kind(const LauncherModel* m) { return m && m->profile ? m->profile->save.kind : SAVE_NONE; }

// Accepts 1 or 2 and turns any other count, such as 0 or 4, into 2.
int profile_slots(const LauncherModel* m)
{
    const int p = m->profile ? m->profile->save.slots : 0;
    return p == 1 || p == 2 ? p : 2;
}

// Returns a pointer into path, past the last slash of either kind: saves/a\b.srm gives b.srm, and
// a trailing slash gives an empty string. The path must not be null.
const char* base_name(const char* path)
{
    const char* b = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') b = c + 1;
    return b;
}

// The longest "<first n bytes>…" that fits max_w; "…" when none does.
// Cuts land on character boundaries.
std::string cut_to_width(const char* name, float max_w)
{
    // A width of zero or less counts as no limit, and the name returns uncut.
    if (max_w <= 0 || ImGui::CalcTextSize(name).x <= max_w) return name;
    static const char kEll[] = "\xE2\x80\xA6";
    for (size_t n = strlen(name); n >= 1; --n) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character. For é.srm, n = 1 would split the
        // two-byte é and is passed over.
        if (((unsigned char)name[n] & 0xC0) == 0x80) continue;
        std::string s(name, n);
        s += kEll;
        if (ImGui::CalcTextSize(s.c_str()).x <= max_w) return s;
    }
    return kEll;
}

// On the same line at a window x (never back over what is drawn): the
// offset of SameLine would count an enclosing group's start twice.
void same_line_at(float x)
{
    ImGui::SameLine();
    // If x is 100 but the line already reaches 130, drawing goes on at 130.
    ImGui::SetCursorPosX(std::max(x, ImGui::GetCursorPosX()));
}

// Works in two states: the stored text with Edit, or a field with Save and Cancel. The early
// return keeps them apart, so a click on Edit shows the field on the next frame.
void password_line(LauncherModel* m, const LauncherTheme& th, float bw, float bh)
{
    const char* caption = m->password_sram_label && m->password_sram_label[0]   ? m->password_sram_label
                          : m->password_save_label && m->password_save_label[0] ? m->password_save_label
                                                                                : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", caption);
    ImGui::SameLine(0, px(th.spacing_lg));
    const float right = ImGui::GetCursorPosX() + panel_avail_width();
    if (!s_pw_editing) {
        if (m->password_text[0])
            ImGui::TextUnformatted(m->password_text);
        else
            ImGui::TextColored(col(th.text_muted), "%s", "(Not set)");
        same_line_at(right - bw);
        if (ImGui::Button(ui_text("Edit"), ImVec2(bw, bh))) {
            snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
            s_pw_editing = true;
        }
        return;
    }
    // Leaves room for two buttons and two gaps, but never shrinks the field below px(80).
    ImGui::SetNextItemWidth(std::max(panel_avail_width() - 2 * bw - 2 * px(th.spacing_sm), px(80)));
    ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
    ImGui::SameLine(0, px(th.spacing_sm));
    if (ImGui::Button(ui_text("Save"), ImVec2(bw, bh))) {
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
    }
    ImGui::SameLine(0, px(th.spacing_sm));
    if (ImGui::Button(ui_text("Cancel"), ImVec2(bw, bh))) s_pw_editing = false;
}

void memcard_grid(LauncherModel* m, const LauncherTheme& th)
{
    const int slots = launcher_model_memcard_slot_count(m, profile_slots(m));
    // With the dashboard's quick controls the last card is Quick Mods.
    const int count = m->dashboard_quick_controls ? slots + 1 : slots;
    const float gap = px(th.spacing_sm);
    const float availw = ImGui::GetContentRegionAvail().x;
    const float cardw = dash_card_width(availw, gap, count);
    const int cols = dash_card_columns(availw, gap, cardw, count);
    const float avail_h = ImGui::GetContentRegionAvail().y;
    // Filling must be requested and needs more than px(180) of height. The shared flag holds the
    // outcome while the cards are drawn and is cleared at the end, so the request must be made
    // anew for each draw.
    const bool fill = g_save_fill_h && avail_h > px(180);
    g_save_fill_h = fill;
    for (int i = 0; i < count; ++i) {
        // A card whose index divides by cols starts a row: with cols at 2, card 2 does. cols must
        // be at least 1.
        if (i > 0 && i % cols == 0)
            ImGui::Dummy(ImVec2(0, gap));
        else if (i > 0)
            ImGui::SameLine(0, gap);
        char cid[16], pid[16];
        snprintf(cid, sizeof cid, "mcc%d", i);
        snprintf(pid, sizeof pid, "mcp%d", i);
        if (i >= slots) {
            begin_container(cid, ImVec2(cardw, px(250)), false, 0);
            if (begin_panel(pid, 0, true, false)) draw_quick_mods(m, th);
            end_panel();
            end_container();
        } else if (fill) {
            // A child as tall as the column, the panel filling it.
            begin_container(cid, ImVec2(cardw, avail_h), false, ImGuiWindowFlags_NoScrollbar);
            // The result of begin_panel decides only whether the contents are drawn; end_panel
            // runs in both cases.
            if (begin_panel(pid, 0, true, true)) draw_memcard_slot(m, th, i);
            end_panel();
            end_container();
        } else {
            // This ImGui has no self-sizing children: a framed group as
            // tall as the card.
            ImGui::BeginGroup();
            ImGui::PushID(cid);
            if (begin_panel(pid, cardw, false, false)) draw_memcard_slot(m, th, i);
            end_panel();
            ImGui::PopID();
            ImGui::EndGroup();
        }
    }
    g_save_fill_h = false;
}

void memcard_tabs(LauncherModel* m, const LauncherTheme& th, int tabs)
{
    const float w = ImGui::GetContentRegionAvail().x;
    char labels[2][48];
    const char* lp[2];
    bool dots[2];
    // The arrays labels, lp and dots have two entries, so more tabs would run past them.
    tabs = std::min(tabs, 2);
    for (int i = 0; i < tabs; ++i) {
        // Reads like "Card 1 · 5/15" when the count is 5.
        snprintf(labels[i], sizeof labels[i], "%s %d \xC2\xB7 %d/15", ui_text("Card"), i + 1,
                 launcher_model_memcard_block_count(launcher_model_memcard_blocks_used(m, i)));
        lp[i] = labels[i];
        dots[i] = m->s.memcard_enabled[i] != 0;
    }
    const int cur = launcher_model_card_tab(m);
    const int t = oui_tab_rows("card_tabs", tabs, cur, lp, dots, w, dash_tabs_look(th), tabs, 0, nullptr, nullptr);
    if (t != cur) launcher_model_set_card_tab(m, t);
    // Read back rather than taken from t, so the panel shows the tab the model settled on.
    const int sel = launcher_model_card_tab(m);
    ImGui::PushID("mc_tab");
    if (begin_panel("mcp", w, false, false)) {
        if (panel_avail_width() < px(480))
            draw_memcard_slot(m, th, sel);
        else
            draw_memcard_slot_wide(m, th, sel);
    }
    end_panel();
    ImGui::PopID();
    if (m->dashboard_quick_controls) {
        ImGui::Dummy(ImVec2(0, px(th.spacing_sm)));
        if (begin_container("mc_quick", ImVec2(w, px(250)), false, 0)) {
            if (begin_panel("mcq", 0, true, false)) draw_quick_mods(m, th);
            end_panel();
        }
        end_container();
    }
}

}  // namespace

void draw_save_row(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    const float bw = px(84), bh = px(30);
    ImGui::PushID("save_row");
    // Either path brings up the password line. Without battery save support the row ends there,
    // and its ID must be popped first.
    if ((m->password_save_path && m->password_save_path[0]) || (m->password_sram_path && m->password_sram_path[0])) {
        password_line(m, th, bw, bh);
        if (!m->saves_supported) {
            ImGui::PopID();
            return;
        }
        ImGui::Dummy(ImVec2(0, px(4)));
    }
    const char* path = launcher_model_native_save_path(m);
    if (!path) path = "";
    const long size = launcher_native_save_size(path);
    // A negative size stands for a missing save, so a file of size 0 still counts as one.
    const bool has = size >= 0;
    const float x0 = ImGui::GetCursorPosX();
    const float right = x0 + panel_avail_width();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", ui_text("Save"));
    same_line_at(x0 + px(76));
    if (!has) {
        ImGui::TextColored(col(th.text_muted), "%s", "no save yet");
    } else {
        const float room = panel_avail_width() - (2 * bw + px(th.spacing_sm)) - px(th.spacing_md);
        ImGui::TextUnformatted(cut_to_width(base_name(path), room).c_str());
    }
    same_line_at(right - 2 * bw - px(th.spacing_sm));
    // Import needs only a path; Clear sits inside a second disabled block and needs an existing
    // save as well.
    ImGui::BeginDisabled(!path[0]);
    if (ImGui::Button("Import", ImVec2(bw, bh)))
        ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* p) {
            if (p) launcher_model_import_sram(m, p);
        });
    ImGui::SameLine(0, px(th.spacing_sm));
    ImGui::BeginDisabled(!has);
    // Clearing asks first: the save goes to a backup, but a slip should
    // not cost a click through the folder.
    if (ImGui::Button(ui_text("Clear"), ImVec2(bw, bh))) s_clear_asked = true;
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    if (m->sram_status[0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextWrapped("%s", m->sram_status);
        ImGui::PopTextWrapPos();
    }
    ImGui::PopID();
}

void draw_clear_save_confirm(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    // The flag is lowered at once, so OpenPopup runs once per click and a closed dialog stays
    // closed.
    if (s_clear_asked) {
        ImGui::OpenPopup(kClearTitle);
        s_clear_asked = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(px(430), 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(kClearTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const char* path = launcher_model_native_save_path(m);
    ImGui::PushTextWrapPos(px(400));
    ImGui::TextWrapped("%s", ui_text("The battery save is removed; a backup is kept beside it."));
    if (path && path[0]) ImGui::TextColored(col(th.text_muted), "%s", base_name(path));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(px(120), 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Clear"), ImVec2(px(120), 0))) {
        launcher_model_clear_sram(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void panel_save_draw(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    const SaveKind kind = save_kind(m);
    // Host cards are handled first, so the card manager button is not offered for them here.
    if (kind == SAVE_HOST_MEMCARD) {
        draw_host_card_paths(m, th);
        return;
    }
    if (card_manager_ui::available(m)) {
        ImGui::BeginDisabled(m->in_session != 0);
        if (ImGui::Button("Open Memory Card Manager")) card_manager_ui::start(m);
        ImGui::EndDisabled();
        // Must come before Spacing: the hover test looks at the last item, which is still the
        // button here.
        if (m->in_session && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", "Close the game before editing memory cards.");
        ImGui::Spacing();
    }
    if (kind == SAVE_MEMCARD) {
        const int tabs = launcher_model_card_tabs(m);
        if (tabs == 0)
            memcard_grid(m, th);
        else
            memcard_tabs(m, th, tabs);
        return;
    }
    // Reached by every other kind, including SAVE_NONE when there is no profile.
    if (begin_panel("save", 0, false, false)) {
        eyebrow("SAVES");
        draw_save_row(m, th);
    }
    end_panel();
}
