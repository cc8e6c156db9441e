/*
 * Draws the mod page and the dashboard's quick list from a mod provider, a table of callbacks in
 * which many entries may be null. Each draw reads the features afresh into local copies, filters
 * and sorts them, and shows the selected one with its options, files and diagnostics. Toggles made
 * here meet in change_mod_feature, which reports failures, asks for missing files and refreshes
 * the BIOS status. The selection is a provider index kept in the model, so it is repaired on each
 * draw before use.
 */
#include "mod_features_view.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_dialogs.h"
#include "launcher_mod_features.h"
#include "launcher_url_open.h"
#include "lobby_state.h"
#include "mod_option_controls.h"
#include "shell_widgets.h"

namespace {

// Keeps the provider's index next to the copy, because sorting and searching change the position
// in the list while the selection is stored by index.
struct ModFeatureListItem {
    int index;
    OstrelLauncherCModFeature feature;
};

// Does nothing unless the model has a BIOS and a callback to check it against the game.
void refresh_bios(LauncherModel* m)
{
    if (m->has_bios && m->bios_verify_for_rom_cb) launcher_model_refresh_bios_status(m);
}

// Passing this test is what lets the drawing code call feature_count and feature_get without
// checking them again; other callbacks still need their own test.
bool has_feature_slots(const OstrelLauncherCModProvider* p)
{
    return p && p->feature_count && p->feature_get && launcher_mod_can_enable(p);
}

// A link the user can follow: manifest urls open only over http(s).
void draw_link(const char* label, const char* url, const LauncherTheme& th)
{
    // A url that cannot be opened still shows its label, in the muted colour and without hover or
    // click.
    const bool ok = launcher_url_openable(url);
    ImGui::PushStyleColor(ImGuiCol_Text, col(ok ? th.accent : th.text_muted));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    if (!ok) return;
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Printed through "%s" because urls often contain percent signs.
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked()) launcher_open_url(url);
}

void muted(const LauncherTheme& th, const char* s)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
}

ImVec4 channel_colour(const LauncherTheme& th, int channel) { return col(channel == 2 ? th.accent2 : th.warn); }

}  // namespace

// An absent provider, a null field and an empty field all fall back to the default, so callers get
// a usable extension.
const char* mod_archive_extension(const OstrelLauncherCModProvider* p)
{
    return p && p->archive_extension && p->archive_extension[0] ? p->archive_extension : ".tarnmod";
}

const char* mod_archive_description(const OstrelLauncherCModProvider* p)
{
    return p && p->archive_description && p->archive_description[0] ? p->archive_description
                                                                      : "Tarnwheel mod package (.tarnmod)";
}

// The file filter is built from the extension, "*.tarnmod" by default. The title is passed
// straight to the picker, while m must still be alive when the picker answers.
void mod_install_pick(LauncherModel* m, const char* title)
{
    const OstrelLauncherCModProvider* p = m->mods;
    const std::string pattern = std::string("*") + mod_archive_extension(p);
    ui_pick_file(m, title, {pattern}, mod_archive_description(p), [m](const char* path) {
        if (!path || !path[0]) return;
        // The provider is read from the model again because this runs after the picker closes,
        // when the pointer taken above may be out of date. No provider or a failed install ends in
        // the error note.
        const OstrelLauncherCModProvider* q = m->mods;
        if (q && q->install_archive && q->install_archive(q->ctx, path))
            snprintf(m->mod_status, sizeof m->mod_status, "%s",
                     "Package installed. Changes apply when you press PLAY.");
        else
            mod_note_error(m);
    });
}

// The shared path for switching a feature. Failure leaves a note, success when enabling may ask
// for the files the feature lacks, and the BIOS refresh follows in both cases. The provider is
// changed, not f, so the caller's copy keeps the old state until it is fetched again.
void change_mod_feature(LauncherModel* m, const OstrelLauncherCModFeature& f, bool enabled)
{
    if (!launcher_mod_enable_feature(m, f, enabled))
        mod_note_error(m);
    else if (enabled)
        prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    refresh_bios(m);
}

// Prints the author text with the known names turned into links. For "Red, Blue" with links for
// Blue and Red, Red is found first at offset 0, then ", " is printed muted, then Blue. Text that
// matches no link is printed as it stands.
void draw_linkified_mod_author(const char* author, const OstrelLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& th)
{
    if (!author || !author[0]) return;
    muted(th, "by: ");
    const char* at = author;
    for (;;) {
        const char* best = nullptr;
        int which = -1;
        for (int i = 0; links && i < count; ++i) {
            // An empty name would match at the current position without advancing, and the loop
            // would not end.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const char* hit = strstr(at, links[i].name);
            // The earliest match wins, whatever the order of the links; at the same position the
            // link listed first is kept.
            if (hit && (!best || hit < best)) {
                best = hit;
                which = i;
            }
        }
        // Zero spacing joins the pieces, so the separate text items read as one line.
        ImGui::SameLine(0, 0);
        if (!best) {
            muted(th, at);
            break;
        }
        if (best > at) {
            const std::string before(at, best);
            muted(th, before.c_str());
            ImGui::SameLine(0, 0);
        }
        draw_link(links[which].name, links[which].url, th);
        // The search resumes behind the linked name, so a name that occurs twice is linked twice.
        at = best + strlen(links[which].name);
        if (!*at) break;
    }
}

// Without a url there is nothing to print, even if a name is given; a url without a name is shown
// as "Project page".
void draw_mod_source(const char* name, const char* url, const LauncherTheme& th)
{
    if (!url || !url[0]) return;
    muted(th, "Source: ");
    ImGui::SameLine(0, 0);
    draw_link(name && name[0] ? name : "Project page", url, th);
}

// Shows the feature's own status, then the provider's validation messages. It reads m->mods
// without a null check, so it may be called only while a provider is set.
void draw_mod_feature_diagnostics(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCModFeature& f)
{
    if (f.status[0]) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, col(f.has_error ? th.warn : th.text_muted));
        ImGui::TextWrapped("%s", f.status);
        ImGui::PopStyleColor();
    }
    const OstrelLauncherCModProvider* p = m->mods;
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int n = p->diagnostic_count(p->ctx, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::TextColored(col(th.accent), "Validation");
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModDiagnostic d;
        // Zeroed first, so text fields the provider leaves alone read as empty and their lines are
        // skipped.
        memset(&d, 0, sizeof d);
        if (!p->diagnostic_get(p->ctx, f.package_id, f.id, i, &d)) continue;
        ImGui::PushStyleColor(ImGuiCol_Text, col(d.severity == 2 ? th.warn : th.text_muted));
        ImGui::TextWrapped("%s", d.message);
        ImGui::PopStyleColor();
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        if (d.resource[0]) ImGui::TextWrapped("Resource: %s", d.resource);
        // Reads "pack / feature" when a package is given and just "feature" when it is not.
        if (d.related_feature_id[0])
            ImGui::TextWrapped("Also involved: %s%s%s", d.related_package_id, d.related_package_id[0] ? " / " : "",
                               d.related_feature_id);
        ImGui::PopStyleColor();
    }
}

// The "osd" feature is offered as an Off/On choice on the page of its sibling "inputs". For any
// other feature, or when the sibling is not found, nothing is drawn; osd is read only after the
// lookup has filled it.
void draw_input_display(LauncherModel* m, const OstrelLauncherCModFeature& f)
{
    OstrelLauncherCModFeature osd;
    if (strcmp(f.id, "inputs") != 0 || !diagnostic_sibling(m->mods, &f, "osd", &osd)) return;
    ImGui::Spacing();
    ImGui::TextUnformatted(ui_text("Input Display"));
    ImGui::SetNextItemWidth(px(220));
    const char* items[2] = {ui_text("Off"), ui_text("On")};
    if (ImGui::BeginCombo("##input_display", items[osd.enabled ? 1 : 0])) {
        for (int i = 0; i < 2; ++i)
            if (ImGui::Selectable(items[i], (osd.enabled != 0) == (i != 0))) change_mod_feature(m, osd, i != 0);
        ImGui::EndCombo();
    }
    // Refers to the combo box, the last item drawn, and shows the sibling's description rather
    // than that of f.
    if (osd.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", osd.description);
}

namespace {

// One file or folder a feature needs: what it is, its state, the chosen
// path and the buttons that change it.
void draw_mod_resource(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCModFeature& f,
                       const OstrelLauncherCModResource& r)
{
    const OstrelLauncherCModProvider* p = m->mods;
    // Managed resources get no controls here.
    if (ostrel_mod_resource_is_managed(&r)) return;
    // A selection needs somewhere to go: either the path setter, or an import callback for a
    // resource that imports on selection.
    if (!p->feature_resource_set_path && !(r.import_on_select && p->feature_resource_import)) return;
    ImGui::PushID(r.id);
    if (r.required)
        ImGui::TextUnformatted(r.label);
    else
        ImGui::Text("%s %s", r.label, ui_text("(optional)"));
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    const bool dir = mod_resource_is_directory(r);
    // Splits the comma-separated patterns for display. The closing zero is handled like a comma,
    // so the last pattern is stored before the loop ends, and empty parts are dropped:
    // "*.png,,*.dds" gives two.
    if (!dir && r.file_patterns[0]) {
        std::vector<std::string> parts;
        std::string cur;
        for (const char* c = r.file_patterns;; ++c) {
            if (!*c || *c == ',') {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
                if (!*c) break;
            } else {
                cur += *c;
            }
        }
        // These pointers refer to the strings in parts, which must not change until the text has
        // been built.
        std::vector<const char*> ptrs;
        for (const std::string& s : parts) ptrs.push_back(s.c_str());
        char types[512];
        launcher_file_types_text(ptrs.data(), (int)ptrs.size(), types, sizeof types);
        ImGui::TextWrapped("File types: %s", types);
    }
    // Recognised by this exact description text; it affects the colour and the button label, not
    // how the path is stored.
    const bool hd_pack = strcmp(r.file_description, "HD texture pack") == 0;
    // The order decides the colour. Verified comes first; then a status that begins with one of
    // the two "not installed" texts stays muted even for a required file; then a required or
    // chosen but unverified file warns. An optional file with no path keeps the muted default.
    ImVec4 c = col(th.text_muted);
    if (r.verified && hd_pack)
        c = ImVec4(0.25f, 0.80f, 0.35f, 1.0f);
    else if (r.verified)
        c = col(th.accent2);
    else if (strncmp(r.status, "Not installed", 13) == 0 || strncmp(r.status, "No texture pack installed", 25) == 0)
        c = col(th.text_muted);
    else if (r.required || r.path[0])
        c = col(th.warn);
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextWrapped("%s", r.status[0] ? r.status : "Not selected");
    ImGui::PopStyleColor();
    if (r.path[0]) {
        // Shows the part after the last separator of either kind, and the whole path on hover.
        const char* last = r.path;
        for (const char* q = r.path; *q; ++q)
            if (*q == '/' || *q == '\\') last = q + 1;
        muted(th, last);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    const char* pick = hd_pack ? "Select Texture Pack Folder"
                       : r.path[0] ? (dir ? "Change folder" : "Change file")
                                   : (dir ? "Select folder" : "Select file");
    if (ImGui::Button(hd_pack ? pick : ui_text(pick))) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
    // One picker request covers files or folders, so this format gets a second button. It sends a
    // copy of the resource with its format changed to "directory", which leaves r as the provider
    // gave it.
    if (strcmp(r.format, "file-or-directory") == 0) {
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Select folder"))) {
            OstrelLauncherCModResource folder = r;
            snprintf(folder.format, sizeof folder.format, "%s", "directory");
            pick_mod_feature_resource(m, f.package_id, f.id, folder, nullptr);
        }
    }
    // A required file can be replaced but not cleared. Clearing sends an empty path through the
    // setter, so it is not offered where importing is the sole way in.
    if (!r.required && r.path[0] && p->feature_resource_set_path) {
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Clear selection"))) {
            if (p->feature_resource_set_path(p->ctx, f.package_id, f.id, r.id, ""))
                snprintf(m->mod_status, sizeof m->mod_status, "%s selection cleared. Changes apply on PLAY.", r.label);
            else
                mod_note_error(m);
        }
    }
    ImGui::Spacing();
    ImGui::PopID();
}

}  // namespace

// Draws the header row, then the list, then the details, in that order: a click in the list
// changes the selection before the details fetch it. Nothing is drawn during setup or without a
// provider that can list and enable features.
void draw_mod_features(LauncherModel* m, const LauncherTheme& th)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!m || m->setup_preparing || !has_feature_slots(p)) return;
    const bool ps2 = is_ps2_host(m);

    // Header row.
    const bool install = !ps2 && p->install_archive;
    // Installing from an archive needs the provider's callback and is not offered on a PS2 host.
    if (install) {
        char label[96];
        snprintf(label, sizeof label, "Install %s", mod_archive_extension(p));
        if (ImGui::Button(label)) mod_install_pick(m, "Install Mod Package");
        ImGui::SameLine();
    }
    if (ImGui::Button(ui_text("Disable all"))) disable_all_mod_features(m);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", ui_text(ps2 ? "Disable every mod feature" : "Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(300));
    ImGui::InputTextWithHint("##mod_search", ui_text(ps2 ? "Search mods..." : "Search features, groups, packages..."),
                             m->mod_search, sizeof m->mod_search);
    if (m->mod_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
        ImGui::TextWrapped("%s", m->mod_status);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();

    // The features, repaired selection, order and search.
    const int count = p->feature_count(p->ctx);
    // Brings the stored index back into range when the features have changed: with 5 features, 7
    // becomes 4; with none, it becomes 0.
    if (count <= 0) m->mod_selected = 0;
    else if (m->mod_selected >= count) m->mod_selected = count - 1;
    if (m->mod_selected < 0) m->mod_selected = 0;
    std::vector<ModFeatureListItem> items;
    // listed counts the features that may be shown, before the search is applied. It tells an
    // empty search result from an empty list, and keeps the selection valid while the search hides
    // it.
    int listed = 0, first_listed = -1;
    bool selection_listed = false;
    for (int i = 0; i < count; ++i) {
        ModFeatureListItem it{i, {}};
        memset(&it.feature, 0, sizeof it.feature);
        if (!p->feature_get(p->ctx, i, &it.feature) || !mod_feature_view_listed(p, &it.feature)) continue;
        ++listed;
        if (first_listed < 0) first_listed = i;
        // Noted before the search test, so typing in the search box does not move the selection or
        // replace the details on the right.
        if (i == m->mod_selected) selection_listed = true;
        if (mod_feature_text_matches(m->mod_search, it.feature)) items.push_back(it);
    }
    // A stable sort leaves features that compare equal in the provider's order, so rows do not
    // swap between frames.
    std::stable_sort(items.begin(), items.end(), [](const ModFeatureListItem& a, const ModFeatureListItem& b) {
        return mod_feature_less(a.feature, b.feature);
    });
    // If the selected feature may not be shown, the top row takes its place, or the first listed
    // feature when the search matches nothing.
    if (!selection_listed && listed > 0) m->mod_selected = items.empty() ? first_listed : items[0].index;
    const bool searching = m->mod_search[0] != 0;

    ImGui::BeginChild("##mod_feature_list", ImVec2(px(330), 0), true);
    // Points into the current item's group text, so items must not be changed during the loop. A
    // header is drawn whenever the group differs from the previous row's, which relies on the sort
    // to keep a group together.
    const char* run_group = nullptr;
    bool open = true;
    for (const ModFeatureListItem& it : items) {
        const OstrelLauncherCModFeature& f = it.feature;
        if (!run_group || strcmp(run_group, f.group) != 0) {
            run_group = it.feature.group;
            // While searching, groups are forced open so that a collapsed header cannot hide a
            // match.
            if (searching) ImGui::SetNextItemOpen(true);
            // ImGui shows the part before "##" but takes the id from the whole label. Features
            // without a group get "General##general", while a group really named "General" gets
            // "General##General", so the two open and close separately.
            const std::string label = std::string(f.group[0] ? f.group : ui_text("General")) + "##" +
                                      (f.group[0] ? f.group : "general");
            open = ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        }
        if (!open) continue;
        // Both ids are pushed because two packages may use the same feature id, and each row
        // reuses the "##enabled" label.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        // f is a copy in items, so the row is finished with the old state, and the new one is seen
        // on the next fetch.
        if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
        if (ImGui::IsItemHovered()) {
            std::string tip = std::string(ui_text(f.enabled ? "Disable" : "Enable")) + " " + f.name + "\n" +
                              f.description;
            if (f.status[0]) tip += std::string("\n") + f.status;
            ImGui::SetTooltip("%s", tip.c_str());
        }
        if (f.has_error) {
            ImGui::SameLine();
            ImGui::TextColored(col(th.warn), "!");
            if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
        }
        if (const char* tag = mod_channel_tag_short(f.channel)) {
            ImGui::SameLine();
            ImGui::TextColored(channel_colour(th, f.channel), "%s", tag);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", mod_channel_tag(f.channel), mod_channel_blurb(f.channel));
        }
        ImGui::SameLine();
        char label[320];
        // The package name goes on a second line unless it is empty or repeats the feature's name.
        // The row is 44 high to hold both lines.
        if (f.package_name[0] && strcmp(f.package_name, f.name) != 0)
            snprintf(label, sizeof label, "%s\n%s", f.name, f.package_name);
        else
            snprintf(label, sizeof label, "%s", f.name[0] ? f.name : f.id);
        if (ImGui::Selectable(label, m->mod_selected == it.index, 0, ImVec2(0, px(44)))) m->mod_selected = it.index;
        ImGui::PopID();
        ImGui::PopID();
    }
    // Tells a search without hits from a provider with nothing to show.
    if (items.empty()) {
        if (listed > 0)
            muted(th, ui_text("No matching features."));
        else
            ImGui::TextUnformatted(ui_text("No mod features installed."));
    }
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    OstrelLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    // Fetched again because a click in the list may just have changed the selection or the
    // feature's state; the listing test is repeated since the index alone does not prove that the
    // feature may be shown.
    if (listed > 0 && p->feature_get(p->ctx, m->mod_selected, &f) && mod_feature_view_listed(p, &f)) {
        ImGui::TextColored(col(th.accent2), "%s", f.name[0] ? f.name : f.id);
        if (m->dashboard_quick_controls && p->feature_set_quick) {
            bool quick = f.quick != 0;
            // The setter runs only when the box was clicked, and a refusal leaves the error note.
            if (ImGui::Checkbox(ui_text("Show in Quick Mods"), &quick) &&
                !p->feature_set_quick(p->ctx, f.package_id, f.id, quick ? 1 : 0))
                mod_note_error(m);
        }
        if (const char* tag = mod_channel_tag(f.channel)) {
            ImGui::SameLine();
            ImGui::TextColored(channel_colour(th, f.channel), "%s", tag);
        }
        if (f.group[0]) {
            ImGui::SameLine();
            muted(th, f.group);
        }
        char from[320];
        // The separator depends on the version: "From Pack 1.2" with one, "From Pack" without. The
        // package id stands in for a missing name.
        snprintf(from, sizeof from, "%s %s%s%s", ui_text("From"), f.package_name[0] ? f.package_name : f.package_id,
                 f.package_version[0] ? " " : "", f.package_version);
        muted(th, from);
        draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
        draw_mod_source(f.source_name, f.source_url, th);
        if (const char* blurb = mod_channel_blurb(f.channel)) {
            ImGui::PushStyleColor(ImGuiCol_Text, channel_colour(th, f.channel));
            ImGui::TextWrapped("%s", blurb);
            ImGui::PopStyleColor();
            ImGui::Spacing();
        }
        if (f.description[0]) ImGui::TextWrapped("%s", f.description);
        ImGui::Spacing();
        draw_input_display(m, f);
        if (p->feature_option_get && p->feature_set_option && f.option_count >= 1) {
            ImGui::Separator();
            // An owned copy of the last heading, because the option it came from is gone by the
            // next pass. The i == 0 test gives a first option with an empty group its
            // "Configuration" heading.
            std::string group;
            for (int i = 0; i < f.option_count; ++i) {
                OstrelLauncherCModOption o;
                memset(&o, 0, sizeof o);
                if (!p->feature_option_get(p->ctx, f.package_id, f.id, i, &o)) continue;
                if (i == 0 || group != o.group) {
                    group = o.group;
                    ImGui::Spacing();
                    ImGui::TextColored(col(th.accent), "%s", o.group[0] ? o.group : ui_text("Configuration"));
                    ImGui::Separator();
                }
                draw_mod_feature_option(m, f, o);
            }
        }
        // Files are listed only if the provider can report them and also accept a choice, by path
        // or by import.
        if (p->feature_resource_count && p->feature_resource_get &&
            (p->feature_resource_set_path || p->feature_resource_import)) {
            // A count of zero or less draws neither the heading nor any rows.
            const int n = p->feature_resource_count(p->ctx, f.package_id, f.id);
            if (n >= 1) {
                ImGui::Spacing();
                ImGui::Separator();
                ImGui::Spacing();
                ImGui::TextColored(col(th.accent), "%s", ui_text("Files"));
            }
            for (int i = 0; i < n; ++i) {
                OstrelLauncherCModResource r;
                memset(&r, 0, sizeof r);
                if (!p->feature_resource_get(p->ctx, f.package_id, f.id, i, &r)) continue;
                draw_mod_resource(m, th, f, r);
            }
        }
        draw_mod_feature_diagnostics(m, th, f);
    } else {
        muted(th, ui_text("Install or select a feature to configure it."));
    }
    ImGui::EndChild();
}

// Draws the heading even when there is no provider, then the features picked out by
// launcher_quick_listed. A null m returns before it is used, since the provider is then null as
// well.
void draw_quick_mods(LauncherModel* m, const LauncherTheme& th)
{
    eyebrow(ui_text("Quick Mods"));
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!has_feature_slots(p)) return;
    std::vector<OstrelLauncherCModFeature> quick;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        if (p->feature_get(p->ctx, i, &f) && launcher_quick_listed(p, &f)) quick.push_back(f);
    }
    // Uses the same ordering as the mod page, so features keep their relative order in both
    // places.
    std::stable_sort(quick.begin(), quick.end(), mod_feature_less);
    ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false);
    // While the mod page may not be opened the list stays visible but cannot be changed. This
    // covers the clickable names too, because ImGui does not report hover or clicks on disabled
    // items by default.
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    for (const OstrelLauncherCModFeature& f : quick) {
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        bool hovered = false;
        if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
        hovered = ImGui::IsItemHovered();
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0);
        ImGui::TextWrapped("%s", f.name[0] ? f.name : f.id);
        ImGui::PopTextWrapPos();
        // The name acts as a second switch beside the checkbox. It passes the opposite of the
        // state fetched for this frame.
        if (ImGui::IsItemClicked()) change_mod_feature(m, f, !f.enabled);
        hovered = hovered || ImGui::IsItemHovered();
        // A failing feature explains itself; otherwise hovering shows the last general mod
        // message, if there is one.
        const char* tip = f.has_error ? f.status : m->mod_status;
        if (hovered && tip[0]) ImGui::SetTooltip("%s", tip);
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndDisabled();
    ImGui::EndChild();
    (void)th;
}
