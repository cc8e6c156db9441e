/*
 * Draws the host's cartridge entries with a file picker for each, and in netplay either the host's
 * import note or a combo for this player's own cartridge and save. The host owns all the state:
 * each frame reads it through the library's callbacks, and each pick is handed straight back
 * through them. Apart from the count and the list reader, a callback that is not set just drops
 * its control's effect or its text.
 */
#include "cartridge_library.h"

#include <stdio.h>

#include <imgui.h>

#include "shell_widgets.h"

namespace {

// The entry's label, or false when the host does not know the entry.
bool entry_label(const OstrelLauncherCCartridgeLibrary* lib, int index, char* label, int cap)
{
    // The host's reader fills path and verified as well, so both need room here although only the
    // label is kept.
    char path[4096] = "";
    int verified = 0;
    label[0] = 0;
    if (!lib->get || index < 0 || index >= lib->count) return false;
    if (!lib->get(lib->ctx, index, label, cap, path, (int)sizeof path, &verified)) return false;
    // The last byte is forced to zero so that a label filling the whole buffer still ends.
    label[cap - 1] = 0;
    return true;
}

// This player's cartridge for the room and the battery save that goes
// with it.
void room_choice(LauncherModel* m, const OstrelLauncherCCartridgeLibrary* lib)
{
    // The choice is one-based with 0 for no cartridge, so choice 3 shows entry 2, and Selectable i
    // stores i + 1.
    const int choice = lib->choice_get ? lib->choice_get(lib->ctx) : 0;
    char preview[96] = "";
    // A choice past the end of the list, or one the host cannot describe, also previews as "No
    // cartridge", while the stored choice stays as it was.
    if (choice <= 0 || !entry_label(lib, choice - 1, preview, (int)sizeof preview))
        snprintf(preview, sizeof preview, "%s", "No cartridge");
    if (ImGui::BeginCombo("My game", preview)) {
        if (ImGui::Selectable("No cartridge", choice == 0) && lib->choice_set) lib->choice_set(lib->ctx, 0);
        for (int i = 0; i < lib->count; ++i) {
            char label[96];
            if (!entry_label(lib, i, label, (int)sizeof label)) continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(label, choice == i + 1) && lib->choice_set) lib->choice_set(lib->ctx, i + 1);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (choice != 0) {
        const bool tabbed = lib->tabbed_room != 0;
        const char* save = lib->save_get ? lib->save_get(lib->ctx) : nullptr;
        const bool has_save = save && save[0];
        if (tabbed) {
            ImGui::TextUnformatted("My Transfer Pak cartridge save");
            ImGui::TextWrapped("%s", has_save ? save : "Select your Game Boy cartridge's battery save");
        } else {
            ImGui::TextWrapped("My save: %s", has_save ? save : "Select a battery save");
        }
        // The picker's callback holds only the model pointer and looks the library up again when
        // it runs; a null path leaves the save alone.
        if (ImGui::Button(tabbed ? "Select Transfer Pak save" : "Select my save"))
            ui_pick_file(m, tabbed ? "Select your Transfer Pak cartridge save" : "Select your battery save",
                         {"*.sav", "*.srm"}, "Game Boy battery save", [m](const char* picked) {
                             const OstrelLauncherCCartridgeLibrary* l = m->cartridge_library;
                             if (picked && l && l->save_set) l->save_set(l->ctx, picked);
                         });
    }
    ImGui::TextWrapped("%s", "Cartridge saves are updated only when you disconnect.");
    if (lib->room_notice) ImGui::TextWrapped("%s", lib->room_notice);
}

}  // namespace

void draw_cartridge_library(LauncherModel* m, bool netplay, bool tab_content)
{
    const OstrelLauncherCCartridgeLibrary* lib = m ? m->cartridge_library : nullptr;
    if (!lib) return;
    ImGui::PushID(netplay ? "room_cartridges" : "cartridge_library");
    if (!tab_content && !ImGui::CollapsingHeader("Cartridges", ImGuiTreeNodeFlags_DefaultOpen)) {
        // The ID pushed above must come off on this early return too, or the ID stack is left
        // unbalanced.
        ImGui::PopID();
        return;
    }
    const bool locked = lib->locked && lib->locked(lib->ctx) != 0;
    // The lock greys out the entries and the room controls together. The status line is drawn
    // after EndDisabled, so it keeps its normal look.
    ImGui::BeginDisabled(locked);
    for (int i = 0; i < lib->count && lib->get; ++i) {
        char label[96] = "", path[4096] = "";
        int verified = 0;
        if (!lib->get(lib->ctx, i, label, (int)sizeof label, path, (int)sizeof path, &verified)) continue;
        label[sizeof label - 1] = 0;
        ImGui::PushID(i);
        ImGui::Text("%s: %s", label, verified ? "Verified" : "Select cartridge");
        ImGui::SameLine();
        // The callback copies i, because the loop variable is gone by the time a file is picked.
        if (ImGui::SmallButton("Browse"))
            ui_pick_file(m, label, {"*.gb", "*.gbc"}, "Game Boy cartridge", [m, i](const char* picked) {
                const OstrelLauncherCCartridgeLibrary* l = m->cartridge_library;
                if (picked && l && l->set_path) l->set_path(l->ctx, i, picked);
            });
        ImGui::PopID();
    }
    // An import note takes the place of the room's cartridge and save pickers; the two are not
    // shown together.
    if (netplay && lib->import_note) {
        const char* note = lib->import_note(lib->ctx);
        ImGui::TextUnformatted("My game and save");
        ImGui::TextWrapped("%s", note ? note : "");
        ImGui::TextWrapped("%s", "Cartridge saves are updated only when you disconnect.");
        if (lib->room_notice) ImGui::TextWrapped("%s", lib->room_notice);
    } else if (netplay) {
        room_choice(m, lib);
    }
    ImGui::EndDisabled();
    if (lib->status) {
        const char* s = lib->status(lib->ctx);
        if (s && s[0]) ImGui::TextWrapped("%s", s);
    }
    ImGui::PopID();
}
