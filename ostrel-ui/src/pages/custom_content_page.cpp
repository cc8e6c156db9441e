/*
 * Lets the user import custom content, review it, and open or remove what is installed.
 * content_pick turns a content type into a pending source, type and name in the model, and sets
 * content_import_open; draw_content_import_modal then asks for the name and starts the import.
 * Review-only types and managed music skip that dialog. Progress comes back through
 * content_status, whose state selects between the progress lines and the review form. Errors from
 * the different steps share content_error, so a later one replaces an earlier one.
 */
#include "custom_content_page.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "builtin_picker_view.h"
#include "launcher_model_content.h"
#include "shell_widgets.h"

namespace {

// Splits a comma-separated pattern list and drops empty parts. With trim, "*.ogg, *.mp3," gives
// "*.ogg" and "*.mp3"; without it, the second keeps its leading space. text must not be null.
std::vector<std::string> patterns_of(const char* text, bool trim)
{
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (trim) {
            const size_t a = cur.find_first_not_of(" \t"), b = cur.find_last_not_of(" \t");
            // A part made only of blanks has no first character to find and becomes empty. For "
            // *.zip " the bounds are 1 and 5, so 5 characters are kept.
            cur = a == std::string::npos ? std::string() : cur.substr(a, b - a + 1);
        }
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
    };
    for (const char* c = text; *c; ++c) {
        if (*c == ',')
            flush();
        else
            cur += *c;
    }
    // The last pattern has no comma after it and would be lost without this call.
    flush();
    return out;
}

// Both separators count on every platform, so a path is split the same way wherever it came from.
bool is_sep(char c) { return c == '/' || c == '\\'; }

// The text goes through "%s" because it may come from a provider or a path, where a percent sign
// must not be taken as a format.
void wrapped(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// State 4 is the review step. The form and the page's error line both use this test, so that an
// error appears in one of the two places and not in both.
bool review_shown(const LauncherModel* m)
{
    return m->content_status.state == 4 && launcher_model_custom_content_review_available(m);
}

}  // namespace

// Proposes a name from the last part of a path. "/music/My.Pack.zip" gives "My.Pack", while the
// folder "/music/Album.v2/" gives "Album.v2", since a dot in a folder name is no extension. A null
// or empty path, or one made only of separators, gives "Custom content".
std::string content_default_name(const char* path, bool directory)
{
    std::string p = path ? path : "";
    while (!p.empty() && is_sep(p.back())) p.pop_back();
    size_t slash = p.size();
    while (slash > 0 && !is_sep(p[slash - 1])) --slash;
    std::string name = p.substr(slash);
    if (!directory) {
        // Only the last dot is cut, and not when it comes first: ".pack" would otherwise end up as
        // an empty name.
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.resize(dot);
    }
    return name.empty() ? "Custom content" : name;
}

// Starts an import for one content type. It returns before the user has chosen anything; the rest
// happens in the callback given to the picker.
void content_pick(LauncherModel* m, const OstrelLauncherCCustomContentType& type)
{
    // Such a type has no source to pick: the import starts with an empty path and name, and the
    // page is brought up to show what follows.
    if (type.review_only) {
        launcher_model_set_view(m, LNG_VIEW_CUSTOM_CONTENT);
        launcher_model_custom_content_import(m, type.id, "", "");
        return;
    }
    // The callback may run in a later frame, when the caller's type is gone, so it captures this
    // copy by value. The model is captured as a pointer and has to live until the picker answers.
    const OstrelLauncherCCustomContentType t = type;
    // The managed soundtrack's own types: named as music, and imported at
    // once under the file's name, without the name modal.
    const OstrelLauncherCMusicProvider* music = m->managed_music;
    auto same = [&t](const char* id) { return id && strcmp(id, t.id) == 0; };
    const bool is_music = music && (same(music->import_type_id) || same(music->folder_type_id));
    auto chosen = [m, t, is_music](const char* path) {
        // An empty answer leaves the pending import and the last error as they were.
        if (!path || !path[0]) return;
        // The terminator needs a byte too, so a path as long as the buffer is already too long. It
        // is refused because a shortened path would name something else.
        if (strlen(path) >= sizeof m->content_pending_source) {
            safe_copy(m->content_error, sizeof m->content_error, "The selected path is too long to import.");
            return;
        }
        safe_copy(m->content_pending_type, sizeof m->content_pending_type, t.id);
        safe_copy(m->content_pending_source, sizeof m->content_pending_source, path);
        safe_copy(m->content_pending_name, sizeof m->content_pending_name,
                  content_default_name(path, t.directory != 0).c_str());
        // Clears the message of an earlier attempt, so that it does not show up in the new dialog.
        m->content_error[0] = 0;
        if (is_music) {
            launcher_model_set_view(m, LNG_VIEW_CUSTOM_CONTENT);
            launcher_model_custom_content_import(m, t.id, m->content_pending_source, m->content_pending_name);
            return;
        }
        // Only a request: the popup is opened by draw_content_import_modal when it next runs.
        m->content_import_open = 1;
    };
    if (type.directory)
        ui_pick_folder(m, is_music ? "Import music folder" : "Import custom content folder", chosen);
    else
        ui_pick_file(m, is_music ? "Import music pack" : "Import custom content", patterns_of(type.file_patterns, true),
                     type.file_description[0] ? type.file_description : nullptr, chosen);
}

// Form for the details the provider asks about before it imports. Fields describe the inputs, and
// the values at the same index hold the answers, which the widgets edit in place. Import submits
// them, and Cancel drops the review.
void draw_content_review(LauncherModel* m, const LauncherTheme& th)
{
    if (!review_shown(m)) return;
    const OstrelLauncherCCustomContentStatus& st = m->content_status;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(col(th.accent2), "%s", st.message[0] ? st.message : ui_text("Review your content"));
    ImGui::TextWrapped("%s", st.detail[0] ? st.detail : ui_text("Check the details below, then choose Import."));
    ImGui::Spacing();
    // The values are touched only once the model has marked them as initialized; until then the
    // form has its heading and buttons but no fields.
    for (int i = 0; m->content_review_initialized && i < m->content_review_count; ++i) {
        const OstrelLauncherCCustomContentField& f = m->content_review_fields[i];
        OstrelLauncherCCustomContentValue& v = m->content_review_values[i];
        // Widgets of the same kind have the same label in each field, so the field's id keeps them
        // apart.
        ImGui::PushID(f.id);
        const char* label = f.label[0] ? f.label : f.id;
        const float width = std::min(ImGui::GetContentRegionAvail().x, px(620));
        if (f.type == OSTREL_CONTENT_FIELD_CHOICE) {
            ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, px(2)));
            const bool table = ImGui::BeginTable("##review_choice_row", 2, 0, ImVec2(width, 0));
            ImGui::PopStyleVar();
            if (!table) {
                // This path skips the PopID at the end of the loop and must do its own, or the ID
                // stack would be left unbalanced.
                ImGui::PopID();
                continue;
            }
            // The label column takes 45 percent of the row, up to 240: at unit scale, a row of 400
            // gives 180, and a row of 620 gives 240 instead of 279.
            ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, std::min(px(240), width * 0.45f));
            ImGui::TableSetupColumn("##choice", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextWrapped("%s", label);
            ImGui::TableNextColumn();
            std::vector<OstrelLauncherCCustomContentOption> opts;
            for (int k = 0; k < f.option_count; ++k) {
                OstrelLauncherCCustomContentOption o;
                if (launcher_model_custom_content_option_get(m, f.id, k, &o)) opts.push_back(o);
            }
            // Starts from the stored value, so one that matches no option is shown as it is
            // instead of as a blank.
            std::string preview = v.value;
            for (const auto& o : opts)
                if (strcmp(o.value, v.value) == 0) preview = o.label[0] ? o.label : o.value;
            ImGui::SetNextItemWidth(-1);
            if (ImGui::BeginCombo("##review_choice", preview.c_str())) {
                for (const auto& o : opts)
                    if (ImGui::Selectable(o.label[0] ? o.label : o.value, strcmp(o.value, v.value) == 0))
                        safe_copy(v.value, sizeof v.value, o.value);
                ImGui::EndCombo();
            }
            ImGui::EndTable();
        } else if (f.type == OSTREL_CONTENT_FIELD_FILE) {
            ImGui::TextWrapped("%s", label);
            // Leaves 100 for the Browse button, with the field held between 100 and 520. At unit
            // scale, 400 available gives 300, 800 gives 520, and 150 gives the minimum of 100.
            float w = std::min(ImGui::GetContentRegionAvail().x - px(100), px(520));
            ImGui::SetNextItemWidth(std::max(w, px(100)));
            ImGui::InputText("##review_path", v.path, sizeof v.path);
            ImGui::SameLine();
            if (ImGui::Button(ui_text("Browse..."))) {
                // The picker answers later, when the list of fields may have changed. The callback
                // therefore carries the id and searches for it again; if the field is gone, the
                // path is dropped.
                const std::string id = f.id;
                ui_pick_file(m, label, patterns_of(f.file_patterns, false),
                             f.file_description[0] ? f.file_description : nullptr, [m, id](const char* path) {
                                 if (!path || !path[0]) return;
                                 // sizeof does not evaluate its operand, so naming element 0 is
                                 // fine even when the review has no values.
                                 if (strlen(path) >= sizeof m->content_review_values[0].path) {
                                     safe_copy(m->content_error, sizeof m->content_error,
                                               "The selected path is too long.");
                                     return;
                                 }
                                 for (int k = 0; m->content_review_initialized && k < m->content_review_count; ++k)
                                     if (id == m->content_review_values[k].id)
                                         safe_copy(m->content_review_values[k].path,
                                                   sizeof m->content_review_values[k].path, path);
                             });
            }
        } else {
            ImGui::TextWrapped("%s", label);
            ImGui::SetNextItemWidth(width);
            ImGui::InputText("##review_text", v.value, sizeof v.value);
        }
        if (f.description[0]) wrapped(th.text_muted, f.description);
        // Choice rows without a description follow each other closely; other fields get a gap.
        if (f.type != OSTREL_CONTENT_FIELD_CHOICE || f.description[0]) ImGui::Spacing();
        ImGui::PopID();
    }
    if (m->content_error[0]) {
        wrapped(th.warn, m->content_error);
        ImGui::Spacing();
    }
    if (neon_cta("##review_import", ui_text("Import"), ImVec2(px(180), px(36)), m->content_review_initialized != 0,
                 true))
        launcher_model_custom_content_review_submit(m);
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(px(120), px(36)))) launcher_model_custom_content_review_cancel(m);
}

// The page itself: import buttons, status of the running or last import, review form, error line
// and the installed entries. Parts whose provider callbacks are missing are left out.
void draw_custom_content(LauncherModel* m, const LauncherTheme& th)
{
    if (!launcher_model_custom_content_available(m)) return;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    ImGui::TextColored(col(th.accent2), "%s", ui_text("Custom Content"));
    if (p->description && p->description[0]) ImGui::TextWrapped("%s", p->description);
    ImGui::Spacing();

    bool shown = false;
    // Importing needs all four callbacks. Opening the folder is checked separately, so a provider
    // can offer that alone.
    if (p->import_start && p->import_status && p->type_count && p->type_get) {
        OstrelLauncherCCustomContentType file{}, folder{};
        bool have_file = false, have_folder = false;
        const int n = p->type_count(p->ctx);
        // Takes the first file type and the first folder type, and stops once it has both. Further
        // types get no button here, so the provider's order decides which ones are offered.
        for (int i = 0; i < n && !(have_file && have_folder); ++i) {
            OstrelLauncherCCustomContentType t;
            if (!launcher_model_custom_content_type_get(m, i, &t) || !t.id[0]) continue;
            if (t.directory && !have_folder) {
                folder = t;
                have_folder = true;
            } else if (!t.directory && !have_file) {
                file = t;
                have_file = true;
            }
        }
        // A new pick would overwrite the pending import, so the buttons wait while an import runs,
        // the name dialog is open or a picker is active.
        const bool idle = !launcher_model_custom_content_busy(m) && !m->content_import_open && !g_picker.active;
        ImGui::BeginDisabled(!idle);
        if (have_file) {
            if (ImGui::Button(ui_text("Import..."), ImVec2(px(140), px(34)))) content_pick(m, file);
            // ImGui reports no hover on disabled items by default; the flag keeps the description
            // readable while the buttons are greyed out.
            if (file.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", file.description);
        }
        if (have_folder) {
            if (have_file) ImGui::SameLine();
            if (ImGui::Button(ui_text("Import folder..."), ImVec2(px(160), px(34)))) content_pick(m, folder);
            if (folder.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", folder.description);
        }
        ImGui::EndDisabled();
        shown = have_file || have_folder;
    }
    if (p->open_folder) {
        if (shown) ImGui::SameLine();
        if (ImGui::Button(ui_text("Open folder"), ImVec2(px(140), px(34))))
            launcher_model_custom_content_open_folder(m, "");
    }

    const OstrelLauncherCCustomContentStatus& st = m->content_status;
    // The range check also guards the index into kDefault, where entry 0 is only a filler. State 1
    // is running, 2 complete and 3 failed.
    if (st.state >= 1 && st.state <= 3) {
        ImGui::Spacing();
        static const char* const kDefault[] = {"", "Importing custom content...", "Import complete.", "Import failed."};
        const LngColor& c = st.state == 1 ? th.accent : st.state == 2 ? th.good : th.warn;
        wrapped(c, st.message[0] ? st.message : ui_text(kDefault[st.state]));
        if (st.state == 1) {
            char overlay[16];
            snprintf(overlay, sizeof overlay, "%d%%", st.progress);
            // A progress of 45 fills the bar to 0.45 and prints "45%". A negative value means the
            // amount is unknown and shows an empty bar with text.
            if (st.progress >= 0)
                ImGui::ProgressBar((float)st.progress / 100.0f, ImVec2(-1, px(22)), overlay);
            else
                ImGui::ProgressBar(0.0f, ImVec2(-1, px(22)), ui_text("Working..."));
        }
        if (st.detail[0]) ImGui::TextWrapped("%s", st.detail);
    }
    draw_content_review(m, th);
    if (m->content_error[0] && !review_shown(m)) {
        ImGui::Spacing();
        wrapped(th.warn, m->content_error);
    }

    ImGui::Dummy(ImVec2(0, px(12)));
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(col(th.accent2), "%s", ui_text("Installed content"));
    ImGui::Spacing();
    const int entries = p->entry_count(p->ctx);
    if (entries < 1) {
        wrapped(th.text_muted, ui_text("No custom content installed yet."));
        return;
    }
    for (int i = 0; i < entries; ++i) {
        OstrelLauncherCCustomContentEntry e;
        // The count is taken before the loop, and a removal during it may shorten the list; an
        // entry that can't be read is skipped.
        if (!launcher_model_custom_content_entry_get(m, i, &e)) continue;
        ImGui::PushID(e.id);
        // An id may be empty or repeated, so the index is added to keep each row's widgets
        // distinct.
        ImGui::PushID(i);
        ImGui::TextUnformatted(e.name[0] ? e.name : e.id);
        if (e.kind[0]) {
            ImGui::SameLine();
            ImGui::TextColored(col(th.text_muted), "(%s)", e.kind);
        }
        if (e.description[0]) ImGui::TextWrapped("%s", e.description);
        if (e.status[0]) wrapped(e.has_error ? th.warn : th.text_muted, e.status);
        if (p->open_folder && e.id[0] && ImGui::SmallButton(ui_text("Open folder")))
            launcher_model_custom_content_open_folder(m, e.id);
        // The hover test applies to the item drawn last: the Open folder button if there is one,
        // otherwise the last line of text above it.
        if (e.path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path);
        if (e.notice[0]) {
            // The "(?)" tells the user that the notice has a tooltip, and is left off when there
            // is none.
            ImGui::TextColored(col(th.warn), "%s%s", e.notice, e.notice_tooltip[0] ? " (?)" : "");
            if (e.notice_tooltip[0] && ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
                ImGui::TextUnformatted(e.notice_tooltip);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        if (e.removable && p->remove_entry) {
            ImGui::BeginDisabled(launcher_model_custom_content_busy(m));
            if (ImGui::SmallButton(ui_text("Remove..."))) ImGui::OpenPopup("Remove content");
            ImGui::EndDisabled();
            // All rows use the same popup title. It works because opening and drawing both happen
            // under this row's IDs, so only the clicked row asks for confirmation.
            if (ImGui::BeginPopupModal("Remove content", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::Text("Remove %s?", e.name[0] ? e.name : e.id);
                ImGui::TextUnformatted("The installed copy will be deleted.");
                if (ImGui::Button("Remove")) {
                    // On failure the provider's own reason is preferred, with a general text if it
                    // gives none. The error line sits above the list and has already been drawn,
                    // so the message appears in the next frame.
                    if (!p->remove_entry(p->ctx, e.id)) {
                        const char* why = p->last_error ? p->last_error(p->ctx) : nullptr;
                        safe_copy(m->content_error, sizeof m->content_error,
                                  why && why[0] ? why : "Could not remove this pack.");
                    }
                    ImGui::CloseCurrentPopup();
                }
                ImGui::SameLine();
                if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Asks for the content's name before the import starts. It must be called every frame, as it also
// watches for the request flag that content_pick sets.
void draw_content_import_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!launcher_model_custom_content_available(m)) return;
    const char* title = "Import custom content";
    if (m->content_import_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(px(520), 0), ImGuiCond_Appearing);
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The title bar's close box ends up here. Without clearing the flag, the popup would open
        // again in the next frame.
        if (!open) m->content_import_open = 0;
        return;
    }
    if (!open) {
        m->content_import_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::TextUnformatted(ui_text("Content name"));
    ImGui::SetNextItemWidth(-1);
    // Only in the first frame; asking for focus each time would keep the user from reaching the
    // other controls.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##content_name", m->content_pending_name, sizeof m->content_pending_name);
    ImGui::Spacing();
    wrapped(th.text_muted, m->content_pending_source);
    ImGui::Spacing();
    ImGui::TextWrapped("%s", ui_text("This content will be checked before anything is installed."));
    ImGui::Spacing();
    ImGui::BeginDisabled(launcher_model_custom_content_busy(m) || !m->content_pending_name[0]);
    // The import call runs only on a click, and the dialog closes only if the call succeeds. If it
    // is refused, the name stays for another try and the error shows below.
    if (ImGui::Button(ui_text("Import"), ImVec2(px(120), px(34))) &&
        launcher_model_custom_content_import(m, m->content_pending_type, m->content_pending_source,
                                             m->content_pending_name)) {
        m->content_import_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(px(120), px(34)))) {
        m->content_import_open = 0;
        ImGui::CloseCurrentPopup();
    }
    if (m->content_error[0]) wrapped(th.warn, m->content_error);
    ImGui::EndPopup();
}

// Fits the page to a draw function with a width argument, which it ignores. The name dialog is not
// part of it and has to be drawn by its own call.
void custom_content_page_draw(LauncherModel* m, const LauncherTheme& th, int) { draw_custom_content(m, th); }
