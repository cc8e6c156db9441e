/*
 * Draws the audio settings card afresh each frame from the launcher model, so the code here keeps
 * no state of its own between frames. draw_audio_controls lays out the rows in order and hands
 * most edits to launcher_model calls, while the sound switch writes its setting directly. The
 * MSU-1 rows choose between a managed soundtrack from a provider, a pack list and the player's own
 * folder or file, and provider callbacks are checked before they are used. The buffer row at the
 * end reads and writes an option of a mod feature instead of a launcher setting.
 */
#include "audio_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "custom_content_page.h"
#include "launcher_backend.h"
#include "launcher_model_content.h"
#include "launcher_model_extras.h"
#include "launcher_pick.h"
#include "launcher_model_settings.h"
#include "launcher_support.h"
#include "lobby_state.h"
#include "settings_row_kit.h"
#include "shell_widgets.h"

namespace {

// Applies to the last widget submitted, so it has to be called straight after the widget it
// describes. The text goes through "%s", which keeps a percent sign in it from being read as a
// format.
void tip(const char* text)
{
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text(text));
}

// File and folder picks both end here; a null path leaves the stored folder as it was.
void set_msu1_dir(LauncherModel* m, const char* path)
{
    if (path) launcher_model_set_msu1_dir(m, path);
}

void pick_msu1_file(LauncherModel* m)
{
    // The lambda holds just the raw model pointer, so the model must still exist when the picker
    // reports its result.
    ui_pick_file(m, "Select MSU-1 music file", {"*.msu"}, "MSU-1 music", [m](const char* p) { set_msu1_dir(m, p); });
}

void msu1_pack_combo(LauncherModel* m)
{
    // Stays "Custom..." unless a pack's id equals the stored one, so an empty or unknown stored id
    // also shows this text.
    const char* preview = "Custom...";
    for (int i = 0; i < m->num_msu1_packs; ++i) {
        const OstrelLauncherCMsuPack& p = m->msu1_packs[i];
        if (p.id && p.id[0] && std::strcmp(p.id, m->s.msu1_pack) == 0) preview = p.name ? p.name : "";
    }
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // EndCombo may be called only after BeginCombo returned true, hence the early return while the
    // list is closed.
    if (!ImGui::BeginCombo("##msu_soundtrack", preview)) return;
    for (int i = 0; i < m->num_msu1_packs; ++i) {
        const OstrelLauncherCMsuPack& p = m->msu1_packs[i];
        const bool has_id = p.id && p.id[0];
        ImGui::PushID(i);
        // An empty id stands for "Custom..." in the settings, so a pack without an id is listed
        // but cannot be chosen.
        ImGui::BeginDisabled(!has_id);
        if (ImGui::Selectable(p.name ? p.name : "", has_id && std::strcmp(p.id, m->s.msu1_pack) == 0))
            launcher_model_set_msu1_pack(m, p.id);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (ImGui::Selectable("Custom...", m->s.msu1_pack[0] == 0)) {
        // The pack id is cleared before the picker opens, so the choice of "Custom..." holds
        // whatever the picker returns.
        launcher_model_set_msu1_pack(m, "");
        pick_msu1_file(m);
    }
    ImGui::EndCombo();
}

// With no packs the row continues the checkbox's line, unless the managed
// soundtrack came between them.
void msu1_folder_row(LauncherModel* m, const LauncherTheme& th, bool packs, bool after_checkbox)
{
    if (!packs && after_checkbox) ImGui::SameLine(0, px(14));
    const float bw = px(78);
    // The path gets what the button and the gap leave over, but at least px(50). With 400 pixels
    // free, a 78 pixel button and a gap of 8, that is 314.
    const float t = std::max(px(50), ImGui::GetContentRegionAvail().x - bw - px(th.spacing_sm));
    char shown[192];
    elide_left(m->s.msu1_dir[0] ? m->s.msu1_dir : "(not set)", t, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", shown);
    ImGui::SameLine(0, 0);
    // Pushes the button to the right edge by the width left over; the lower bound of 0 keeps a
    // long path from pulling it back over the text.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - bw));
    if (ImGui::Button(ui_text("Browse"), ImVec2(bw, px(30)))) {
        if (packs) pick_msu1_file(m);
        else ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* p) { set_msu1_dir(m, p); });
    }
}

// managed_soundtrack and the preview call these four callbacks without further null tests, so both
// depend on this check. The description and the import type ids are optional and tested where they
// are used.
bool managed_music_usable(const OstrelLauncherCMusicProvider* p)
{
    return p && p->choice_count && p->choice_get && p->selected && p->select;
}

// The import buttons of the music content types the custom-content
// provider offers.
void managed_music_imports(LauncherModel* m, const OstrelLauncherCMusicProvider* music)
{
    const OstrelLauncherCCustomContentProvider* c = m->custom_content;
    if (!c || !c->type_count || !c->type_get) return;
    const int n = c->type_count(c->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCCustomContentType t;
        if (!launcher_model_custom_content_type_get(m, i, &t)) continue;
        // Directory types are matched against the provider's folder type and the others against
        // its import type; a null id there means no button of that kind.
        const char* wanted = t.directory ? music->folder_type_id : music->import_type_id;
        if (!wanted || std::strcmp(t.id, wanted) != 0) continue;
        ImGui::PushID(i);
        // A second import cannot be started while a picker is active or an import is open.
        ImGui::BeginDisabled(g_picker.active || m->content_import_open);
        if (ImGui::Button(ui_text(t.directory ? "Import music folder..." : "Import music pack...")))
            content_pick(m, t);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// The soundtrack from installed content; a remembered choice that is no
// longer installed is named as such and marks no entry.
void managed_soundtrack(LauncherModel* m, const OstrelLauncherCMusicProvider* p)
{
    // A local copy of the selected id, sized like a choice's id, so the comparisons in the list
    // keep using the same id even after select has been called.
    char sel[sizeof(OstrelLauncherCMusicChoice{}.id)];
    const char* now = p->selected(p->ctx);
    std::snprintf(sel, sizeof sel, "%s", now ? now : "");
    char preview[128];
    audio_managed_soundtrack_preview(m, preview, sizeof preview);
    ImGui::TextUnformatted(ui_text("Soundtrack"));
    // Covers the combo, the description and the import buttons down to the matching EndDisabled.
    ImGui::BeginDisabled(launcher_model_custom_content_busy(m));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##managed_soundtrack", preview)) {
        // The empty id means no particular soundtrack, which plays under the name of the installed
        // pack music.
        if (ImGui::Selectable(ui_text("Installed pack music"), sel[0] == 0)) p->select(p->ctx, "");
        const int n = p->choice_count(p->ctx);
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCMusicChoice c;
            if (!launcher_model_music_choice_get(m, i, &c)) continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(c.name, std::strcmp(c.id, sel) == 0)) p->select(p->ctx, c.id);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (p->description) ImGui::TextWrapped("%s", p->description);
    managed_music_imports(m, p);
    ImGui::EndDisabled();
}

// MSU-1 music: the switch, a pack from the host's list, or a folder or file
// of the player's own.
void msu1_rows(LauncherModel* m, const LauncherTheme& th)
{
    // The checkbox flips this copy only; the setting itself changes through the model's toggle.
    bool on = m->s.msu1_enabled != 0;
    if (ImGui::Checkbox(ui_text("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    const bool managed = managed_music_usable(m->managed_music);
    if (managed) managed_soundtrack(m, m->managed_music);
    // Tests the provider pointer, not whether it is usable, so a provider that lacks callbacks
    // still suppresses the note.
    if (!m->managed_music && m->msu1_note && *m->msu1_note) {
        ImGui::SameLine(0, px(6));
        ImGui::TextColored(col(th.accent), "(?)");
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(px(360));
            ImGui::TextUnformatted(m->msu1_note);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    const bool packs = m->num_msu1_packs >= 1 && m->msu1_packs;
    if (!m->msu1_managed && packs) msu1_pack_combo(m);
    // The folder row belongs to the custom choice. With two packs and an empty pack id both combo
    // and folder row appear, with a pack id set only the combo does, and without packs only the
    // folder row. A host-managed MSU-1 setup hides both.
    if (!m->msu1_managed && (!packs || m->s.msu1_pack[0] == 0)) msu1_folder_row(m, th, packs, !managed);
}

}  // namespace

void audio_managed_soundtrack_preview(const LauncherModel* m, char* out, size_t cap)
{
    if (!out || cap == 0) return;
    out[0] = 0;
    const OstrelLauncherCMusicProvider* p = m ? m->managed_music : nullptr;
    if (!managed_music_usable(p)) return;
    const char* now = p->selected(p->ctx);
    const std::string sel = now ? now : "";
    // Begins with the answer for "no match" and is replaced when an installed choice has the
    // remembered id, so a removed soundtrack keeps the note.
    std::string text = sel.empty() ? "Installed pack music" : "Previously selected soundtrack (not installed)";
    const int n = p->choice_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCMusicChoice c;
        if (launcher_model_music_choice_get(m, i, &c) && sel == c.id) text = c.name;
    }
    // Limits the text to 127 bytes and a terminator even if the caller's buffer is larger.
    std::snprintf(out, std::min(cap, (size_t)128), "%s", text.c_str());
}

void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& th)
{
    const OstrelLauncherCModProvider* p = m->mods;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option) return;
    OstrelLauncherCModFeature f;
    bool found = false;
    const int n = p->feature_count(p->ctx);
    // The test of found comes before the next feature_get, so f still holds the matching feature
    // after the loop.
    for (int i = 0; i < n && !found; ++i)
        found = p->feature_get(p->ctx, i, &f) && std::strcmp(f.package_id, "psx.audio.low-latency") == 0 &&
                std::strcmp(f.id, "low-latency-audio") == 0 && launcher_mod_feature_listed(p, &f);
    if (!found) return;
    ImGui::PushID("audio_buffer_settings");
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m) || !f.enabled);
    for (int j = 0; j < f.option_count; ++j) {
        OstrelLauncherCModOption o;
        if (!p->feature_option_get(p->ctx, f.package_id, f.id, j, &o)) continue;
        // The slider call is given the value but no limits, so an option with any range other than
        // 20 to 180 in steps of 5 gets no row.
        if (std::strcmp(o.id, "target_ms") != 0 || o.min_value != 20 || o.max_value != 180 || o.step != 5) continue;
        ImGui::BeginDisabled(o.disabled != 0);
        row_label_right("Audio Buffer", th, px(150));
        ImGui::SetNextItemWidth(px(150));
        int target = std::atoi(o.value);
        // The option is stored as text: a slider value of 60 is sent as "60". A zero result from
        // the provider is passed on to mod_note_error.
        if (draw_audio_buffer_slider("##buffer", &target) && !o.disabled) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", target);
            if (!p->feature_set_option(p->ctx, f.package_id, f.id, o.id, text)) mod_note_error(m);
        }
        ImGui::EndDisabled();
    }
    ImGui::TextDisabled("%s", ui_text("Applies at next game start."));
    ImGui::EndDisabled();
    ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    eyebrow(ui_text("AUDIO"));
    if (const OstrelLauncherCHostControls* h = launcher_host_controls(); h && h->show_audio_enable)
        if (settings_toggle_row("Enable sound", "##host_sound_enabled", th, m->s.enable_audio != 0))
            m->s.enable_audio = m->s.enable_audio ? 0 : 1;
    // A rate below 1 hides the row; without a profile nothing asks to hide it, so the rate alone
    // decides.
    if (m->s.audio_freq >= 1 && (!m->profile || !m->profile->hide_audio_freq)) {
        settings_cycle_row(m, "Sample rate", th, launcher_model_cycle_freq, launcher_model_freq_label);
        tip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    row_label_right("Volume", th, px(150));
    // The stepper reports the change through delta, which stays 0 in frames without one, so the
    // model is called only for a real change.
    int delta = 0;
    stepper("vol", m->s.volume, "%", &delta, px(150));
    tip("Adjust the game's output volume.");
    if (delta) launcher_model_volume_delta(m, delta);
    if (m->num_audio_devices >= 1 && m->audio_device_labels) {
        row_label("Output device", th, 0);
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        if (ImGui::BeginCombo("##audiodev", ui_text(launcher_model_audio_device_label(m)))) {
            // An empty device name in the settings means the system default, and a null label
            // selects it.
            if (ImGui::Selectable(ui_text("(system default)"), m->s.audio_device[0] == 0))
                launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < m->num_audio_devices; ++i) {
                const char* l = m->audio_device_labels[i];
                // Devices are remembered and compared by label, not by index; null or empty labels
                // are left out.
                if (l && *l && ImGui::Selectable(l, std::strcmp(l, m->s.audio_device) == 0))
                    launcher_model_set_audio_device(m, l);
            }
            ImGui::EndCombo();
        }
    }
    if (m->has_spu_hq) {
        if (settings_toggle_row("High-quality SPU", "##spuhq", th, m->s.spu_hq != 0)) launcher_model_toggle_spu_hq(m);
        tip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original "
            "mix; other unsupported mixes fall back after verification. No extra delay is added.");
    }
    if (m->msu1_supported) msu1_rows(m, th);
    if (m->num_languages >= 1) {
        ImGui::Dummy(ImVec2(0, px(6)));
        eyebrow(ui_text("LOCALIZATION"));
        settings_cycle_row(m, "Language", th, launcher_model_cycle_language, launcher_model_language_label);
    }
    draw_audio_buffer_setting(m, th);
}
