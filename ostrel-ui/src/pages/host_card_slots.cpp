/*
 * Draws the host's memory card slots, either stacked one below the other or behind a row of tabs,
 * as the model decides. Labels, file patterns and the create option come from the host's slot
 * descriptions, while use, status and errors come from the model's arrays with the same slot
 * index. Buttons and the switch call the model, and file picks do so later through callbacks. The
 * next frame reads the new state back, so nothing is kept here.
 */
#include "host_card_slots.h"

#include <stdio.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_model_host_cards.h"
#include "launcher_theme.h"
#include "memcard_slots.h"
#include "player_tabs.h"
#include "shell_router.h"
#include "shell_widgets.h"

namespace {

// Does no checking: card_paths must be set and the slot in range. draw_host_card_slot tests the
// slot against the model's count before it comes here.
const OstrelLauncherCCardPathSlot& slot_desc(const LauncherModel* m, int slot) { return m->card_paths->slots[slot]; }

// Uses the host's label if it has one, else a number counted from one: slot 0 becomes "Card 1".
void slot_label(const LauncherModel* m, int slot, char* out, size_t cap)
{
    const char* l = slot_desc(m, slot).label;
    if (l && l[0])
        snprintf(out, cap, "%s", l);
    else
        snprintf(out, cap, "%s %d", ui_text("Card"), slot + 1);
}

// Copies the host's patterns into strings. A null list gives an empty vector, and null entries
// inside the list are skipped.
std::vector<std::string> slot_patterns(const OstrelLauncherCCardPathSlot& d)
{
    std::vector<std::string> v;
    for (int i = 0; d.patterns && i < d.num_patterns; ++i)
        if (d.patterns[i]) v.emplace_back(d.patterns[i]);
    return v;
}

void wrapped(const LngColor& c, const char* s)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextWrapped("%s", s);
    ImGui::PopStyleColor();
}

}  // namespace

// Draws one card from top to bottom: name or switch, use, path, status, buttons, errors. An
// invalid slot or a null model draws nothing, and the early return comes before PushID, so the id
// stack stays balanced.
void draw_host_card_slot(LauncherModel* m, const LauncherTheme& th, int slot)
{
    if (!m || slot < 0 || slot >= launcher_model_host_card_slot_count(m)) return;
    ImGui::PushID(slot);
    const OstrelLauncherCCardPathSlot& d = slot_desc(m, slot);
    char name[96];
    slot_label(m, slot, name, sizeof name);
    const bool has_switch = launcher_model_host_card_has_switch(m) != 0;
    const bool enabled = launcher_model_host_card_enabled(m, slot) != 0;
    // Use and status are shown only after an inspection; before that the info record is not taken
    // as a result.
    const bool inspected = m->host_card_inspected[slot] != 0;
    const OstrelLauncherCCardInfo& info = m->host_card_info[slot];
    if (!has_switch) {
        ImGui::TextUnformatted(name);
    } else {
        eyebrow_tracked(name);
        ImGui::BeginDisabled(m->in_session != 0);
        // The checkbox works on a local copy. A click asks the model to toggle, and the next frame
        // shows what the model made of it.
        bool on = enabled;
        if (ImGui::Checkbox(ui_text("Enabled"), &on)) launcher_model_toggle_host_card(m, slot);
        ImGui::EndDisabled();
    }
    if (inspected && info.capacity > 0) {
        ImGui::SameLine(0, px(12));
        ImGui::TextColored(col(th.text_muted), "%d / %d", info.used, info.capacity);
    }
    const bool dim = has_switch && !enabled;
    // Multiplies the current alpha instead of replacing it, so fading set further out still
    // counts. This is only a visual cue: Browse and New still work for a card that is switched
    // off.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (dim ? 0.4f : 1.0f));
    const bool has_card = m->s.memcard_path[slot][0] != 0;
    if (has_card) {
        char card[512];
        memcard_slot_name(m, slot, card, sizeof card);
        ImGui::TextWrapped("%s", card);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->s.memcard_path[slot]);
    } else {
        ImGui::TextWrapped("%s", d.empty_label && d.empty_label[0] ? d.empty_label : ui_text("No card"));
    }
    if (inspected) {
        // Guards the division below. A card with 5 of 15 used fills a third of the bar.
        if (info.capacity > 0) {
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, col(th.accent));
            ImGui::ProgressBar((float)info.used / (float)info.capacity, ImVec2(-1, px(18)), "");
            ImGui::PopStyleColor();
        }
        if (info.status[0]) wrapped(info.valid ? th.text_muted : th.warn, info.status);
    }
    const std::vector<std::string> patterns = slot_patterns(d);
    ImGui::BeginDisabled(m->in_session != 0);
    // The callback may run in a later frame, so it keeps the slot by value; a null path means
    // there is nothing to import.
    if (ImGui::Button(ui_text("Browse")))
        ui_pick_file(m, name, patterns, d.filter_desc, [m, slot](const char* path) {
            if (path) launcher_model_import_card_path(m, slot, path);
        });
    // New appears only if the host supplies a create callback. It selects the path with the last
    // argument set to 1, where Browse goes through the import call.
    if (m->card_paths->create) {
        ImGui::SameLine(0, px(th.spacing_sm));
        if (ImGui::Button(ui_text("New")))
            ui_pick_save_file(m, name, patterns, d.filter_desc, [m, slot](const char* path) {
                if (path) launcher_model_select_card_path(m, slot, path, 1);
            });
    }
    // With a switch the card is turned off instead, so Eject is left out. The nested disable greys
    // it when no card is chosen, on top of the block during a session.
    if (!has_switch) {
        ImGui::SameLine(0, px(th.spacing_sm));
        ImGui::BeginDisabled(!has_card);
        if (ImGui::Button(ui_text("Eject"))) launcher_model_select_card_path(m, slot, "", 0);
        ImGui::EndDisabled();
    }
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    // Drawn after the alpha is restored, so this notice and the error below stay fully readable
    // for a dimmed card.
    if (m->in_session) ImGui::TextWrapped("%s", ui_text("Close the game before changing memory cards."));
    if (m->card_path_error[slot][0]) wrapped(th.warn, m->card_path_error[slot]);
    ImGui::PopID();
}

// Draws all slots stacked when the model wants no tabs, otherwise a tab row and just the selected
// slot. No slots draws nothing.
void draw_host_card_paths(LauncherModel* m, const LauncherTheme& th)
{
    const int n = launcher_model_host_card_slot_count(m);
    if (n <= 0) return;
    const float w = ImGui::GetContentRegionAvail().x;
    if (launcher_model_card_tabs(m) == 0) {
        for (int i = 0; i < n; ++i) {
            // Every slot opens a panel with the same name, so the index in the id scope keeps them
            // apart.
            ImGui::PushID(i);
            if (i > 0) ImGui::Dummy(ImVec2(0, px(th.spacing_sm)));
            // This ImGui has no self-sizing children: the panel's framed
            // group is as tall as its content.
            if (begin_panel("host_mc", 0, false, false)) draw_host_card_slot(m, th, i);
            end_panel();
            ImGui::PopID();
        }
        return;
    }
    char base[2][32], labels[2][96];
    const char* lp[2];
    bool dots[2];
    OuiTabIcon icons[2];
    const bool has_switch = launcher_model_host_card_has_switch(m) != 0;
    for (int i = 0; i < n; ++i) {
        slot_label(m, i, base[i], sizeof base[i]);
        // Adds the use to the tab, with the two escaped bytes being a middle dot in UTF-8: "Card 1
        // · 5/15". Without an inspected capacity the plain label stands alone.
        if (m->host_card_inspected[i] && m->host_card_info[i].capacity > 0)
            snprintf(labels[i], sizeof labels[i], "%s \xC2\xB7 %d/%d", base[i], m->host_card_info[i].used,
                     m->host_card_info[i].capacity);
        else
            snprintf(labels[i], sizeof labels[i], "%s", base[i]);
        // Points into the labels array, which therefore has to outlive the tab row call below.
        lp[i] = labels[i];
        dots[i] = launcher_model_host_card_enabled(m, i) != 0;
        // Without a switch there is nothing for a dot to say.
        icons[i] = has_switch ? OUI_TAB_STATUS_DOT : OUI_TAB_NONE;
    }
    const int t = oui_tab_rows("host_card_tabs", n, launcher_model_card_tab(m), lp, has_switch ? dots : nullptr, w,
                               dash_tabs_look(th), n, 0, icons, nullptr);
    // The tab the row returns is stored and drawn in the same frame, so the card below matches the
    // row at once.
    launcher_model_set_card_tab(m, t);
    // No self-sizing children here: an id scope stands for the container.
    ImGui::PushID("host_mc_tab");
    if (begin_panel("host_mc", 0, false, false)) draw_host_card_slot(m, th, t);
    end_panel();
    ImGui::PopID();
}
