/*
 * Draws the file browser from the shared g_picker state and turns each widget's input into a
 * builtin_picker_ call. The contents run from title and folder row through the listing to a footer
 * that depends on the mode; the standalone function wraps them in a modal. Handlers can end the
 * pick in mid-frame, so active is tested again after the listing and a finishing button returns at
 * once.
 */
#include "builtin_picker_view.h"

#include <algorithm>
#include <stdio.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "launcher_i18n.h"
#include "launcher_pick.h"
#include "launcher_theme.h"

namespace {

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

const char* tr(const char* english) { return launcher_i18n_text(english); }

// A finished pick closes the modal; when the completion opened the next
// pick, the next frame opens the modal again for it.
void close_popup_if(bool standalone)
{
    // CloseCurrentPopup acts on the popup being built. Inside another dialog it would close that
    // dialog, so the embedded case leaves it alone.
    if (standalone) ImGui::CloseCurrentPopup();
}

void entry_list()
{
    const std::vector<PickerEntry>& entries = builtin_picker_listing();
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
    // -1 means no row was clicked in this frame.
    int clicked = -1;
    ImGuiListClipper clip;
    // Only the rows in view are built, so a long folder costs no string building or selection
    // search for the others.
    clip.Begin((int)entries.size());
    while (clip.Step()) {
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const PickerEntry& e = entries[(size_t)i];
            const std::string full = e.path.string();
            // ImGui hides what follows "##" but keeps it in the ID, so the full path tells apart
            // rows with equal names. A folder roms in /data gives "[Folder] roms##/data/roms" and
            // shows as "[Folder] roms".
            std::string label = (e.directory ? std::string("[Folder] ") : std::string()) + e.name + "##" + full;
            if (g_picker.mode == OpenFiles && !e.directory) {
                bool checked = false;
                for (const std::string& s : g_picker.selected_many) checked = checked || s == full;
                // The checkbox flips only this local copy; the toggle call carries the new state
                // into selected_many.
                if (ImGui::Checkbox(label.c_str(), &checked)) builtin_picker_toggle_many(full, checked);
            } else {
                const bool sel = !e.directory && full == g_picker.selected;
                if (ImGui::Selectable(label.c_str(), sel)) clicked = i;
            }
        }
    }
    ImGui::EndChild();
    // Copied first: entering a folder replaces the listing.
    if (clicked >= 0) {
        const PickerEntry e = entries[(size_t)clicked];
        builtin_picker_click(e);
    }
}

}  // namespace

void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& th, bool standalone_popup)
{
    (void)m;
    if (!g_picker.active) return;
    ImGui::TextColored(colour(th.accent), "%s", g_picker.title);
    if (g_picker.mode != OpenFiles)
        ImGui::TextColored(colour(th.text_muted), "%s", tr("Built-in browser (no desktop file-picker service required)"));
    if (!g_picker.description.empty())
        ImGui::TextColored(colour(th.text_muted), tr("Showing: %s"), g_picker.description.c_str());
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Folder"));
    ImGui::SameLine();
    // The folder field takes what the three buttons leave of the row.
    const float buttons = 3 * 82 + 3 * ImGui::GetStyle().ItemSpacing.x;
    // With a spacing of 8 the buttons take 3 * 82 + 3 * 8 = 270, so a row of 700 leaves 430 for
    // the field. The floor of 120 takes over below 390.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - buttons));
    // With this flag the call returns true on Enter, so a half-typed path is not opened.
    if (ImGui::InputText("##builtin_picker_directory", g_picker.directory, sizeof g_picker.directory,
                         ImGuiInputTextFlags_EnterReturnsTrue))
        builtin_picker_directory_entered();
    ImGui::SameLine();
    if (ImGui::Button(tr("Up"), ImVec2(82, 30))) builtin_picker_up();
    ImGui::SameLine();
    if (ImGui::Button(tr("Home"), ImVec2(82, 30))) builtin_picker_home();
    ImGui::SameLine();
    // The listing is kept per folder; this reads the folder again.
    if (ImGui::Button(tr("Refresh"), ImVec2(82, 30))) builtin_picker_refresh();

    entry_list();
    if (!g_picker.active) return;

    // Read before the footer's buttons run: a first message set by one of them shows from the next
    // frame on.
    const bool warn_line = g_picker.error[0] != 0;
    if (g_picker.mode != OpenFiles) {
        if (g_picker.mode != Folder) {
            ImGui::TextUnformatted(tr(g_picker.mode == SaveFile ? "Save as" : "File"));
            ImGui::SetNextItemWidth(-1);
            // Focus goes to the widget that follows, so this stays right before the field. The
            // flag is cleared because focus requested in every frame could never leave the field.
            if (g_picker.focus_path) {
                ImGui::SetKeyboardFocusHere();
                g_picker.focus_path = false;
            }
            if (ImGui::InputText("##builtin_picker_selected", g_picker.selected, sizeof g_picker.selected))
                builtin_picker_selected_edited();
        }
        if (warn_line) ImGui::TextColored(colour(th.warn), "%s", g_picker.error);
        ImGui::Dummy(ImVec2(0, 6));
        if (ImGui::Button(tr(builtin_picker_confirm_label()), ImVec2(180, 34))) {
            // A refused confirm leaves the modal open with the pick still active.
            if (builtin_picker_confirm()) close_popup_if(standalone_popup);
            return;
        }
        ImGui::SameLine();
        if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) {
            builtin_picker_cancel();
            close_popup_if(standalone_popup);
            return;
        }
        return;
    }

    ImGui::Text(tr("%zu selected"), g_picker.selected_many.size());
    // When nothing is added the call returns false and the rest of the footer is drawn as usual.
    if (ImGui::Button(tr("Add selected"), ImVec2(160, 34)) && builtin_picker_add_selected()) {
        close_popup_if(standalone_popup);
        return;
    }
    if (g_picker.allow_folder) {
        ImGui::SameLine();
        if (ImGui::Button(tr("Use this folder"), ImVec2(160, 34)) && builtin_picker_use_folder()) {
            close_popup_if(standalone_popup);
            return;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) {
        builtin_picker_cancel();
        close_popup_if(standalone_popup);
        return;
    }
    if (warn_line) ImGui::TextColored(colour(th.warn), "%s", g_picker.error);
}

void draw_standalone_builtin_rom_picker(LauncherModel* m, const LauncherTheme& th)
{
    if (!g_picker.active || g_picker.from_setup) return;
    // Tested in each frame, so an active pick gets its modal back if the popup was closed.
    if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // A height of 0 lets the window fit its contents, which differ by mode.
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) {
        draw_builtin_rom_picker_contents(m, th, true);
        ImGui::EndPopup();
    }
}
