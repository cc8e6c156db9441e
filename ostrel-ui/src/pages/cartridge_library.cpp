#include "cartridge_library.h"

#include <imgui.h>

#include "shell_widgets.h"

void draw_cartridge_library(LauncherModel* m, bool netplay, bool tab_content)
{
    const OstrelLauncherCCartridgeLibrary* lib = m ? m->cartridge_library : nullptr;
    if (!lib) return;
    ImGui::PushID(netplay ? "room_cartridges" : "cartridge_library");
    if (!tab_content && !ImGui::CollapsingHeader("Cartridges", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::PopID();
        return;
    }
    const bool locked = lib->locked && lib->locked(lib->ctx) != 0;
    ImGui::BeginDisabled(locked);
    for (int i = 0; i < lib->count && lib->get; ++i) {
        char label[96] = "", path[4096] = "";
        int verified = 0;
        if (!lib->get(lib->ctx, i, label, (int)sizeof label, path, (int)sizeof path, &verified)) continue;
        label[sizeof label - 1] = 0;
        ImGui::PushID(i);
        ImGui::Text("%s: %s", label, verified ? "Verified" : "Select cartridge");
        ImGui::SameLine();
        if (ImGui::SmallButton("Browse"))
            ui_pick_file(m, label, {"*.gb", "*.gbc"}, "Game Boy cartridge", [m, i](const char* picked) {
                const OstrelLauncherCCartridgeLibrary* l = m->cartridge_library;
                if (picked && l && l->set_path) l->set_path(l->ctx, i, picked);
            });
        ImGui::PopID();
    }
    if (netplay && lib->import_note) {
        ImGui::TextUnformatted("My game and save");
        ImGui::TextWrapped("%s", lib->import_note);
        ImGui::TextWrapped("%s", "Cartridge saves are updated only when you disconnect.");
    }
    ImGui::EndDisabled();
    if (lib->status) {
        const char* s = lib->status(lib->ctx);
        if (s && s[0]) ImGui::TextWrapped("%s", s);
    }
    ImGui::PopID();
}
