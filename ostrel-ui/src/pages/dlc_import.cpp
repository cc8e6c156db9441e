/*
 * Lets the user pick DLC files or folders, turns the choice into a flat list of files and hands
 * that to the model for import. draw_dlc_import shows the state and the button, request_dlc_picker
 * opens the picker, and dlc_pick_finished runs later as its callback. They share the dlc fields of
 * the model, where failures are left for the next draw to show.
 */
#include "dlc_import.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_model_prep.h"
#include "launcher_pick.h"
#include "launcher_theme.h"
#include "system_media.h"

namespace fs = std::filesystem;

namespace {

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Frees the old report, so dlc_report must be null or come from malloc, and status must not point
// into it. With the report cleared, the warning's tooltip falls back to dlc_status.
void set_failure(LauncherModel* m, const char* status)
{
    free(m->dlc_report);
    m->dlc_report = nullptr;
    m->dlc_failed = 1;
    snprintf(m->dlc_status, sizeof m->dlc_status, "%s", status);
}

}  // namespace

void dlc_pick_finished(LauncherModel* m, const std::vector<std::string>& patterns,
                       const std::vector<std::string>& chosen)
{
    if (!m || chosen.empty()) return;
    std::vector<std::string> files;
    bool error = false;
    // Any read error abandons the whole pick, including files already collected. Files chosen
    // directly are not checked against the patterns; only those found in a folder are, and
    // subfolders are not searched.
    for (const std::string& c : chosen) {
        std::error_code ec;
        const bool dir = fs::is_directory(c, ec);
        if (ec) {
            error = true;
            break;
        }
        if (!dir) {
            files.push_back(c);
            continue;
        }
        fs::directory_iterator it(c, ec);
        if (ec) {
            error = true;
            break;
        }
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code sec;
            const bool reg = it->is_regular_file(sec);
            if (sec) {
                ec = sec;
                break;
            }
            if (reg && picker_matches(it->path(), patterns)) files.push_back(it->path().string());
        }
        // A failed increment turns the iterator into the end iterator, so the loop may stop before
        // its own check; this one catches that case.
        if (ec) {
            error = true;
            break;
        }
    }
    if (error || files.empty()) {
        set_failure(m, error ? "Folder could not be read" : "No DLC files found");
        return;
    }
    // unique removes only neighbouring duplicates, so the sort must come first: b, a, b becomes a,
    // b.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<const char*> list;
    // These pointers borrow from files, which must not change until the import call has returned.
    for (const std::string& f : files) list.push_back(f.c_str());
    launcher_model_import_dlcs(m, list.data(), list.size());
}

void request_dlc_picker(LauncherModel* m)
{
    if (!m || !m->import_dlc_cb || m->setup_preparing) return;
    PickRequest r;
    r.title = "DLC";
    r.mode = OpenFiles;
    r.allow_folder = true;
    for (int i = 0; m->dlc_patterns && i < m->num_dlc_patterns; ++i)
        if (m->dlc_patterns[i]) r.patterns.emplace_back(m->dlc_patterns[i]);
    r.description = m->dlc_filter_desc && *m->dlc_filter_desc ? m->dlc_filter_desc : "DLC pack";
    r.start_path = m->dlc_path;
    // Copied for the callback, because r is moved into ui_pick and the patterns are needed again
    // when the pick finishes.
    std::vector<std::string> pats = r.patterns;
    r.on_pick_many = [m, pats](const std::vector<std::string>& chosen) { dlc_pick_finished(m, pats, chosen); };
    ui_pick(m, std::move(r));
}

void draw_dlc_import(LauncherModel* m, const LauncherTheme& th, float width)
{
    if (!m || !m->import_dlc_cb) return;
    ImGui::PushID("dlc_import");
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextColored(colour(th.accent), "DLC");
    media_help("Optional downloadable content. Features included in these packs will be missing without them. "
               "Select one or more DLC files, or a folder containing them.");
    if (m->dlc_file_count != 0) {
        if (m->dlc_file_count == 1)
            ImGui::TextWrapped("%s", oui_basename(m->dlc_path));
        else
            ImGui::TextWrapped("%zu files", m->dlc_file_count);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->dlc_report ? m->dlc_report : m->dlc_path);
    }
    // A missing key disables the button just as a running setup does, but only the key gets a
    // tooltip explaining it.
    const bool key_missing = m->system_media_keys_required && !m->system_media_keys_ready;
    const bool disabled = m->setup_preparing || key_missing;
    ImGui::BeginDisabled(disabled);
    if (ImGui::Button("Add DLC packs...", ImVec2(width, 34))) request_dlc_picker(m);
    ImGui::EndDisabled();
    if (key_missing && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Select the common key in Settings first.");
    if (m->dlc_failed) {
        ImGui::TextColored(colour(th.warn), "Some files could not be added");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->dlc_report ? m->dlc_report : m->dlc_status);
    }
    ImGui::PopID();
}
