/*
 * Keeps a modal in front of the player while the lobby snapshot reports the local game image
 * missing, and hands the choice of a file to the shared picker. The dialog opens by itself, closes
 * once the snapshot stops reporting the image missing, and stays away after "Later". That answer
 * lives in one file-wide flag, which a usable image or the rearm call clears.
 */
#include "lobby_rom_popup.h"

#include <stdio.h>

#include <imgui.h>

#include "launcher_pick.h"
#include "launcher_rom_pickers.h"
#include "shell_widgets.h"

namespace {
bool s_lobby_rom_dismissed = false;

const char* noun_of(const LauncherModel* m) { return m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM"; }
}  // namespace

void lobby_rom_popup_rearm(void) { s_lobby_rom_dismissed = false; }

void lobby_pick_game_rom(LauncherModel* m)
{
    char title[64];
    snprintf(title, sizeof title, "Select %s", noun_of(m));
    const RomFilterSpec f = active_rom_filter(m, m->profile);
    // With no patterns to offer, the picker is requested without a filter rather than with an
    // empty one.
    if (f.patterns && f.pattern_count > 0)
        request_rom_picker(m, title, f.patterns, f.pattern_count, f.desc, false);
    else
        request_rom_picker(m, title, nullptr, 0, nullptr, false);
}

void draw_lobby_game_rom_popup(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s)
{
    const char* title = "Game ROM needed";
    if (!s.local_rom_missing) {
        s_lobby_rom_dismissed = false;
        // A popup that is still open has to go on to BeginPopupModal, because CloseCurrentPopup
        // works only from inside it.
        if (!ImGui::IsPopupOpen(title)) return;
    } else if (!s_lobby_rom_dismissed && !g_picker.active && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
    }
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!s.local_rom_missing) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* noun = noun_of(m);
    const char* game = m->game_name && m->game_name[0] ? m->game_name : "this game";
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(520));
    ImGui::TextWrapped("Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                       game, noun);
    // A file is chosen yet the image still counts as missing, so the text names the rejected file.
    if (m->rom_present && m->rom_file[0]) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
        ImGui::TextWrapped("%s is not a recognized copy of %s.", m->rom_file, game);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    char label[64];
    snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
    if (ImGui::Button(label, ImVec2(px(180), 0))) {
        lobby_pick_game_rom(m);
        // The picker is a modal of its own; this one steps aside for it.
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(px(120), 0))) {
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
