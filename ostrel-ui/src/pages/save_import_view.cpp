/*
 * Draws the save-import section for one game source, opens its file picker and shows the modal
 * that confirms the import. Control passes through the model: the picker hands a path to the
 * preview, and the dialog opens while save_import_confirm_open is set and ends through confirm or
 * cancel. Each drawn frame fetches the preview anew, so no import state is kept here between
 * frames.
 */
#include "save_import_view.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_model_save_import.h"
#include "launcher_pick.h"
#include "launcher_theme.h"
#include "shell_launch.h"
#include "shell_widgets.h"
#include "system_media.h"

namespace {

// Doubles as the popup's ID, so the open, query and begin calls must use this same string.
const char* kConfirmTitle = "Import save?";

void warn_wrapped(const LauncherTheme& th, const char* s)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
    ImGui::TextWrapped("%s", s);
    ImGui::PopStyleColor();
}

}  // namespace

bool draw_save_import(LauncherModel* m, const LauncherTheme& th, int source, float width)
{
    OstrelLauncherCSaveImportPreview p;
    if (!m || !launcher_model_save_import_get(m, source, &p)) return false;
    const float top = ImGui::GetCursorPosY();
    ImGui::PushID("native_save_import");
    ImGui::Separator();
    const LngColor& c = p.state == OSTREL_LAUNCHER_SAVE_IMPORT_INVALID ? th.warn
                        : p.state == OSTREL_LAUNCHER_SAVE_IMPORT_DONE  ? th.good
                                                                       : th.text_muted;
    ImGui::TextColored(col(c), "%s", p.path[0] ? oui_basename(p.path) : ui_text("No file selected"));
    if (p.path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.path);
    ImGui::Dummy(ImVec2(0, px(10)));
    // No file may be swapped while a session runs, setup is being prepared or an import request
    // stands.
    const bool locked = m->in_session || m->setup_preparing || m->save_import_request;
    ImGui::BeginDisabled(locked);
    // Choose Save takes what Clear and the gap leave: where px changes nothing, a width of 300
    // gives 222 + 8 + 70. Below a width of 158 it stays at 80.
    if (ImGui::Button("Choose Save", ImVec2(std::max(px(80), width - px(70) - px(8)), px(34))))
        request_save_import_picker(m, source, false);
    ImGui::SameLine(0, px(8));
    ImGui::BeginDisabled(!p.path[0]);
    if (ImGui::Button(ui_text("Clear"), ImVec2(px(70), px(34)))) launcher_model_save_import_preview(m, source, "");
    ImGui::EndDisabled();
    if (builtin_file_picker_should_be_offered() && ImGui::Button("Browse (built-in)", ImVec2(width, px(28))))
        request_save_import_picker(m, source, true);
    ImGui::EndDisabled();
    if (p.state == OSTREL_LAUNCHER_SAVE_IMPORT_INVALID && p.status_text[0]) warn_wrapped(th, p.status_text);
    // Shown only under the source it belongs to, and left out when it equals the preview's status
    // text, to avoid the same warning twice.
    if (m->save_import_error[0] && m->save_import_source == source && strcmp(m->save_import_error, p.status_text) != 0)
        warn_wrapped(th, m->save_import_error);
    // Scrolls to this section once, after any provider job or import request has ended; clearing
    // the flag gives the user the scroll position back.
    if (m->save_import_reveal && m->save_import_source == source && !provider_job_pending() &&
        !m->save_import_request) {
        ImGui::SetScrollY(top);
        m->save_import_reveal = 0;
    }
    ImGui::PopID();
    return true;
}

void request_save_import_picker(LauncherModel* m, int source, bool builtin)
{
    OstrelLauncherCSaveImportPreview p;
    if (!m || provider_job_pending() || !launcher_model_save_import_get(m, source, &p)) return;
    PickRequest r;
    r.mode = OpenFile;
    r.title = "Choose a native save";
    for (int i = 0; i < p.num_patterns; ++i)
        if (p.patterns[i]) r.patterns.emplace_back(p.patterns[i]);
    if (p.filter_desc) r.description = p.filter_desc;
    r.start_path = p.path;
    // The job check is repeated because one may have started while the picker was open. The
    // callback keeps the raw model pointer, so the model must outlive the picker.
    r.on_pick = [m, source](const char* path) {
        if (path && !provider_job_pending()) launcher_model_save_import_preview(m, source, path);
    };
    if (builtin)
        open_builtin_picker(m, std::move(r));
    else
        ui_pick(m, std::move(r));
}

void draw_save_import_confirm(LauncherModel* m, const LauncherTheme&)
{
    if (!m) return;
    // Later frames find the popup open and skip this, so the dialog is placed only when it opens.
    if (m->save_import_confirm_open && !ImGui::IsPopupOpen(kConfirmTitle)) {
        ImGui::OpenPopup(kConfirmTitle);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(px(430), 0), ImGuiCond_Always);
    }
    if (!ImGui::BeginPopupModal(kConfirmTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const int source = m->save_import_source;
    OstrelLauncherCRomSource rom;
    OstrelLauncherCSaveImportPreview p;
    memset(&rom, 0, sizeof rom);
    const bool ok = m->save_import_confirm_open && launcher_model_rom_source_get(m, source, &rom) &&
                    launcher_model_save_import_get(m, source, &p);
    // Covers a confirm flag dropped elsewhere and a source or preview that is gone. EndPopup is
    // still due, since BeginPopupModal returned true.
    if (!ok) {
        launcher_model_save_import_cancel(m);
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::PushTextWrapPos(px(410));
    if (p.file_count > 1) {
        for (int i = 0; i < p.file_count; ++i) {
            const OstrelLauncherCSaveImportFile& f = p.files[i];
            // Keyed by number, so entries with equal labels stay separate.
            ImGui::PushID(f.number);
            char label[160];
            if (f.label[0])
                snprintf(label, sizeof label, "%s", f.label);
            else
                snprintf(label, sizeof label, "Save %d", f.number);
            ImGui::BeginDisabled(!f.valid);
            if (ImGui::RadioButton(label, m->save_import_file[source] == f.number))
                launcher_model_save_import_select_file(m, source, f.number);
            ImGui::EndDisabled();
            if (f.summary[0]) ImGui::TextWrapped("%s", f.summary);
            ImGui::PopID();
        }
        ImGui::Spacing();
    }
    const char* name = rom.label[0] ? rom.label : "this game";
    // A file number of 0 means none is chosen; it changes the text here and disables the import
    // button below.
    if (m->save_import_confirm_file)
        ImGui::TextWrapped("Use this save for %s?", name);
    else
        ImGui::TextWrapped("Choose a saved file for %s.", name);
    ImGui::TextWrapped("%s", p.target_exists
                                 ? "This replaces the selected destination save. Other saved progress is preserved."
                                 : "Other saved progress is preserved.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(px(120), 0))) {
        launcher_model_save_import_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(m->save_import_confirm_file == 0);
    if (ImGui::Button(p.target_exists ? "Replace Save" : "Import Save", ImVec2(px(150), 0))) {
        // The confirm call can refuse, and then the error text asks for a new choice. The cancel
        // below runs either way to end the dialog.
        if (!launcher_model_save_import_confirm(m, source))
            snprintf(m->save_import_error, sizeof m->save_import_error, "%s",
                     "The save preview changed. Choose the source file again.");
        launcher_model_save_import_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
}
