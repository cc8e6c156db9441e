/*
 * Draws the mods page afresh on each frame, reading packages, versions, options and presets
 * through the callbacks of the provider in m->mods and writing edits straight back through them.
 * draw_mods is the entry point: it stacks the ROM patch box, presets and load failures, then hands
 * over to the feature view or to draw_mod_packages. What has to last between frames lives in the
 * model, chiefly the selected package index, the search text and the flag for which view is shown.
 * Callbacks may be null, so most are tested before a control that needs them is drawn. A write
 * that fails, or has no callback, ends in mod_note_error.
 */
#include "mods_page.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <imgui.h>

#include "launcher_mod_features.h"
#include "launcher_model_extras.h"
#include "launcher_support.h"
#include "lobby_state.h"
#include "mod_features_view.h"
#include "mod_option_controls.h"
#include "shell_widgets.h"

namespace {

// Decides the shape of the whole page. Both feature callbacks must be set and
// launcher_mod_can_enable must agree; otherwise packages are switched and configured directly in
// the package view.
bool has_features(const OstrelLauncherCModProvider* p) { return p && p->feature_count && p->feature_get && launcher_mod_can_enable(p); }

// Runs after an option or a package's enabled state has been written, even when the write failed.
// It does nothing unless the model has a BIOS and a callback that verifies it for the ROM.
void refresh_bios(LauncherModel* m)
{
    if (m->has_bios && m->bios_verify_for_rom_cb) launcher_model_refresh_bios_status(m);
}

// Listed by the provider rule and not shown by a settings page instead.
bool package_listed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModPackage& pkg)
{
    // The list and the detail pane both apply this test, so an index left over on a hidden package
    // does not bring that package into view.
    return launcher_mod_package_listed(p, pkg.id) && !launcher_settings_group(pkg.id);
}

void muted(const LauncherTheme& th, const char* s)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
}

// Draws the control that fits the option's type and lets it put the new value text into next. The
// provider is called only in a frame where the user changed something, and the option id is pushed
// so that options with equal labels keep separate ImGui state.
void draw_package_option(LauncherModel* m, const OstrelLauncherCModPackage& pkg, const OstrelLauncherCModOption& o)
{
    const OstrelLauncherCModProvider* p = m->mods;
    ImGui::PushID(o.id);
    char next[128];
    snprintf(next, sizeof next, "%s", o.value);
    bool changed = false;
    if (o.type == OSTREL_MOD_OPTION_BOOLEAN) {
        // Just the exact text "true" counts as ticked; other text shows as unticked. A click
        // writes back "true" or "false".
        bool on = strcmp(o.value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
            snprintf(next, sizeof next, "%s", on ? "true" : "false");
            changed = true;
        }
    } else if (o.type == OSTREL_MOD_OPTION_CHOICE) {
        mod_option_control(o.label);
        const char* preview = o.value;
        OstrelLauncherCModChoice c;
        static char preview_buf[128];
        for (int i = 0; p->choice_get && i < o.choice_count; ++i) {
            // c is reused for each choice, so a matching label is copied to preview_buf before the
            // next call overwrites it. If no choice matches the stored value, the raw value stays
            // as the preview.
            memset(&c, 0, sizeof c);
            if (p->choice_get(p->ctx, pkg.id, o.id, i, &c) && strcmp(c.value, o.value) == 0) {
                snprintf(preview_buf, sizeof preview_buf, "%s", c.label[0] ? c.label : c.value);
                preview = preview_buf;
            }
        }
        if (ImGui::BeginCombo("##choice", preview)) {
            for (int i = 0; p->choice_get && i < o.choice_count; ++i) {
                memset(&c, 0, sizeof c);
                if (!p->choice_get(p->ctx, pkg.id, o.id, i, &c)) continue;
                const bool sel = strcmp(c.value, o.value) == 0;
                // A choice with an empty label is shown by its value. It is the value that gets
                // stored, never the label.
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, sel)) {
                    snprintf(next, sizeof next, "%s", c.value);
                    changed = true;
                }
                if (sel) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    } else if (o.type == OSTREL_MOD_OPTION_TEXT) {
        changed = draw_mod_text_option(m, pkg.id, nullptr, o, next, sizeof next);
    } else if (o.type == OSTREL_MOD_OPTION_BINDING) {
        changed = draw_mod_binding_option(o, next, sizeof next);
    } else {
        changed = draw_mod_integer_option(o, next, sizeof next);
    }
    mod_option_tooltip(o);
    if (changed) {
        // A provider without set_option is treated like one that refused the value, so the user
        // gets an error rather than a silent no-op.
        if (!p->set_option || !p->set_option(p->ctx, pkg.id, o.id, next)) mod_note_error(m);
        refresh_bios(m);
    }
    ImGui::PopID();
}

}  // namespace

void draw_rom_patch(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || !m->rom_patch_supported) return;
    ImGui::BeginChild("##rom_patch", ImVec2(0, px(170)), true);
    eyebrow(ui_text("ROM PATCH"));
    // The checkbox edits a local copy. The click itself is what calls the toggle function, and the
    // box is filled again from the model on the next frame.
    bool on = m->s.rom_patch_enabled != 0;
    if (ImGui::Checkbox(ui_text("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // Starts the button pair so that it ends at the right edge: 95 for Browse, 70 for Clear and
    // the gap of 8 make 173 scaled pixels.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - px(95 + 70 + 8));
    if (ImGui::Button(ui_text("Browse..."), ImVec2(px(95), px(28))))
        ui_pick_file(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", [m](const char* path) {
            if (path && path[0]) launcher_model_set_rom_patch(m, path);
        });
    ImGui::SameLine(0, px(8));
    ImGui::BeginDisabled(!m->s.rom_patch_path[0]);
    if (ImGui::Button(ui_text("Clear"), ImVec2(px(70), px(28)))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    char shown[384];
    elide_left(m->s.rom_patch_path[0] ? m->s.rom_patch_path : ui_text("No patch selected"),
               ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    muted(th, shown);
    // IsItemHovered refers to the last item drawn, which is the shortened path from muted, so
    // nothing may be drawn between the two. The tooltip gives the path in full.
    if (m->s.rom_patch_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->s.rom_patch_path);
    if (m->rom_patch_note && m->rom_patch_note[0]) ImGui::TextWrapped("%s", m->rom_patch_note);
    if (m->rom_patch_status[0]) ImGui::TextColored(col(th.accent), "%s", m->rom_patch_status);
    ImGui::EndChild();
}

// Leaves the row out when there are no presets. A count other than zero is taken to mean that
// m->mods and its preset_current callback are set, as neither is tested here.
void draw_mod_presets(LauncherModel* m, const LauncherTheme& th)
{
    const int n = launcher_model_preset_count(m);
    if (n == 0) return;
    const char* current = m->mods->preset_current(m->mods->ctx);
    // Stays "Custom" when the provider reports no current preset or one whose id is not in the
    // list.
    std::string preview = "Custom";
    OstrelLauncherCModPreset pr;
    for (int i = 0; i < n; ++i)
        if (launcher_model_preset_get(m, i, &pr) && current && strcmp(pr.id, current) == 0) preview = pr.name;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Preset");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(280));
    if (ImGui::BeginCombo("##mod_preset", preview.c_str())) {
        for (int i = 0; i < n; ++i) {
            if (!launcher_model_preset_get(m, i, &pr)) continue;
            if (ImGui::Selectable(pr.name, current && strcmp(pr.id, current) == 0))
                launcher_model_apply_preset(m, pr.id);
            if (pr.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", pr.description);
        }
        ImGui::EndCombo();
    }
    muted(th, "Individual options remain editable.");
    ImGui::Spacing();
}

void draw_mod_catalog_diagnostics(LauncherModel* m, const LauncherTheme& th)
{
    const OstrelLauncherCModProvider* p = m->mods;
    if (!p || !p->catalog_diagnostic_count || !p->catalog_diagnostic_get) return;
    const int n = p->catalog_diagnostic_count(p->ctx);
    if (n < 1) return;
    char title[128];
    // The text from ui_text serves as the format string, so both the singular and the plural form
    // must keep exactly one %d for n.
    snprintf(title, sizeof title,
             ui_text(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextWrapped("%s", ui_text("These are not installed. Fix the manifest and restart, or run: tarnmod "
                                         "validate <path>"));
        ImGui::PopStyleColor();
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCModDiagnostic d;
            memset(&d, 0, sizeof d);
            // An entry the provider cannot deliver is skipped, so fewer messages than the title's
            // count may appear.
            if (!p->catalog_diagnostic_get(p->ctx, i, &d)) continue;
            ImGui::TextColored(col(th.warn), "%s", d.message);
            if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
        }
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// Shows the package list on the left and the selected package on the right. Both sides share
// m->mod_package_selected, which is an index into the provider's own list and not a row number,
// since hidden and filtered packages leave gaps. Nothing is drawn while setup_preparing is set.
void draw_mod_packages(LauncherModel* m, const LauncherTheme& th)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!m || m->setup_preparing || !p || !p->package_count || !p->package_get) return;
    const bool features = has_features(p);
    if (!is_ps2_host(m) && p->install_archive) {
        char label[96];
        snprintf(label, sizeof label, "%s %s", ui_text("Install"), mod_archive_extension(p));
        if (ImGui::Button(label)) mod_install_pick(m, ui_text("Install Mod Package"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(px(300));
        ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
    }
    if (m->mod_status[0]) {
        ImGui::SameLine();
        ImGui::TextColored(col(th.warn), "%s", m->mod_status);
    }
    ImGui::Spacing();

    ImGui::BeginChild("##mod_list", ImVec2(px(300), 0), true);
    const int n = p->package_count(p->ctx);
    int first = -1;
    bool selected_listed = false, drew = false;
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModPackage pkg;
        memset(&pkg, 0, sizeof pkg);
        if (!p->package_get(p->ctx, i, &pkg) || !package_listed(p, pkg)) continue;
        // first and selected_listed are settled before the search filter, so typing a search does
        // not move the selection. With package 0 hidden, 1 and 2 listed and 0 selected, first
        // becomes 1 and the selection moves to 1 after the loop.
        if (first < 0) first = i;
        if (i == m->mod_package_selected) selected_listed = true;
        if (!mod_text_matches(m->mod_search, pkg)) continue;
        drew = true;
        // ImGui derives the row's identity from its label, so the index is pushed to keep two
        // packages with the same name and version apart.
        ImGui::PushID(i);
        char label[196];
        if (features)
            snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
        else
            snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version, pkg.enabled ? "[enabled]" : "[disabled]");
        if (ImGui::Selectable(label, m->mod_package_selected == i, 0, ImVec2(0, px(52)))) m->mod_package_selected = i;
        if (pkg.has_error) ImGui::TextColored(col(th.warn), "%s", pkg.status);
        ImGui::PopID();
    }
    if (!drew) muted(th, "No matching packages.");
    // This comes before the detail pane, so the pane already shows the replacement in the same
    // frame.
    if (!selected_listed && first >= 0) m->mod_package_selected = first;
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    OstrelLauncherCModPackage pkg;
    memset(&pkg, 0, sizeof pkg);
    // The selection may point past the end or at a hidden package, for instance when nothing is
    // listed. In that case the hint at the bottom takes the place of the details.
    if (p->package_get(p->ctx, m->mod_package_selected, &pkg) && package_listed(p, pkg)) {
        ImGui::TextColored(col(th.accent2), "%s", pkg.name);
        ImGui::SameLine();
        muted(th, pkg.version);
        draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
        if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
        draw_mod_source(pkg.source_name, pkg.source_url, th);
        if (pkg.license[0]) {
            char lic[96];
            snprintf(lic, sizeof lic, "License: %s", pkg.license);
            muted(th, lic);
        }
        ImGui::Spacing();
        if (!features) {
            bool on = pkg.enabled != 0;
            if (ImGui::Checkbox(ui_text("Enabled"), &on)) {
                if (!p->set_enabled || !p->set_enabled(p->ctx, pkg.id, on ? 1 : 0)) mod_note_error(m);
                refresh_bios(m);
            }
        }
        // One installed version leaves nothing to switch to, so the combo needs at least two, as
        // well as all three version callbacks.
        if (p->version_count && p->version_get && p->select_version && p->version_count(p->ctx, pkg.id) >= 2) {
            if (!features) ImGui::SameLine();
            ImGui::SetNextItemWidth(px(170));
            if (ImGui::BeginCombo("##mod_version", pkg.version)) {
                const int vn = p->version_count(p->ctx, pkg.id);
                for (int i = 0; i < vn; ++i) {
                    OstrelLauncherCModVersion v;
                    memset(&v, 0, sizeof v);
                    if (!p->version_get(p->ctx, pkg.id, i, &v)) continue;
                    // select_version runs only on a click because of the short circuit, and a zero
                    // result is reported as an error.
                    if (ImGui::Selectable(v.version, v.selected != 0) && !p->select_version(p->ctx, pkg.id, v.version))
                        mod_note_error(m);
                    if (v.selected) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
        }
        if (pkg.removable) {
            ImGui::SameLine();
            if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
            // The name must match the one given to OpenPopup, at the same ID level, or the dialog
            // would not open. The modal is a window of its own, so its Remove button does not
            // clash with the one outside.
            if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::TextWrapped("Remove %s %s from this installation?", pkg.name, pkg.version);
                if (ImGui::Button(ui_text("Cancel"), ImVec2(px(110), 0))) ImGui::CloseCurrentPopup();
                ImGui::SameLine();
                if (ImGui::Button("Remove", ImVec2(px(110), 0))) {
                    if (p->remove_package && p->remove_package(p->ctx, pkg.id, pkg.version)) {
                        // Moves the selection to the package before the removed one, so removing
                        // index 3 selects 2, while index 0 stays. If that neighbour is not listed,
                        // the list loop picks the first listed package on the next frame.
                        if (m->mod_package_selected >= 1) --m->mod_package_selected;
                    } else {
                        mod_note_error(m);
                    }
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
        }
        ImGui::Separator();
        if (!features && p->option_get) {
            std::string group;
            for (int i = 0; i < pkg.option_count; ++i) {
                OstrelLauncherCModOption o;
                memset(&o, 0, sizeof o);
                if (!p->option_get(p->ctx, pkg.id, i, &o)) continue;
                if (m->mod_search[0]) {
                    // Reuses the package search for options: a copy of the package gets the
                    // option's label as its name, and the option's description plus group as its
                    // description. The other fields still hold the package's own values.
                    OstrelLauncherCModPackage probe = pkg;
                    snprintf(probe.name, sizeof probe.name, "%s", o.label);
                    const std::string text = std::string(o.description) + " " + o.group;
                    safe_copy(probe.description, sizeof probe.description, text.c_str());
                    if (!mod_text_matches(m->mod_search, probe)) continue;
                }
                // A heading is drawn when the group differs from that of the option drawn before,
                // so the provider has to deliver a group's options together: groups A, A, B, A
                // give three headings. The test for i == 0 is needed because group starts out
                // empty and would equal an empty first group, which should be headed "General".
                if (i == 0 || group != o.group) {
                    group = o.group;
                    ImGui::Spacing();
                    ImGui::TextColored(col(th.accent), "%s", o.group[0] ? o.group : "General");
                    ImGui::Separator();
                }
                draw_package_option(m, pkg, o);
            }
        }
    } else {
        muted(th, "Install or select a package to configure it.");
    }
    ImGui::EndChild();
}

// Accepts a model with a provider, with ROM patch support, or with both. With the patch alone the
// page ends after that box, which is why the code further down can use m->mods without testing it.
void draw_mods(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || (!m->mods && !m->rom_patch_supported)) return;
    if (m->rom_patch_supported) {
        draw_rom_patch(m, th);
        if (!m->mods) return;
        ImGui::Dummy(ImVec2(0, px(8)));
    }
    draw_mod_presets(m, th);
    draw_mod_catalog_diagnostics(m, th);
    const bool features = has_features(m->mods);
    // mod_show_packages is forced when there is no choice to offer: to 1 without features, and to
    // 0 on a PS2 host with them. A value left from another provider therefore cannot select a view
    // that does not apply.
    if (!features) {
        m->mod_show_packages = 1;
    } else if (is_ps2_host(m)) {
        m->mod_show_packages = 0;
    } else {
        if (ImGui::RadioButton(ui_text("Features"), !m->mod_show_packages)) m->mod_show_packages = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton(ui_text("Installed packages"), m->mod_show_packages != 0)) m->mod_show_packages = 1;
        ImGui::Spacing();
    }
    // Read after the radio buttons, so a click changes the view in the same frame.
    if (m->mod_show_packages)
        draw_mod_packages(m, th);
    else
        draw_mod_features(m, th);
}

// The width argument is ignored, as the page sizes itself from ImGui's content region and fixed
// scaled sizes.
void mods_page_draw(LauncherModel* m, const LauncherTheme& th, int) { draw_mods(m, th); }
