/*
 * Draws the input, solar sensor and system cards anew each frame: the functions read the model,
 * put up widgets and pass changes on through model or host calls. draw_system_controls decides
 * what the system card holds: the list of further system files when there is one, then at most one
 * of console keys, host fields, a named BIOS or the general BIOS row. File and folder choices
 * finish later, in callbacks that run when the picker ends, so those callbacks carry copies or
 * indexes instead of pointers to a frame's locals. Half-typed postal code and country texts live
 * in file-level statics between frames.
 */
#include "input_system_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_backend.h"
#include "launcher_model_extras.h"
#include "launcher_model_prep.h"
#include "launcher_model_settings.h"
#include "launcher_model_setup.h"
#include "launcher_pick.h"
#include "launcher_profiles.h"
#include "settings_row_kit.h"
#include "setup_parts.h"
#include "shell_widgets.h"
#include "system_media.h"

namespace {

// Belongs to the widget drawn just before the call, because IsItemHovered looks at the last item;
// anything drawn in between would take the tip over. The wrap position keeps a long sentence from
// stretching the tooltip into one wide line.
void wrapped_tip(const char* text)
{
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(px(320));
    ImGui::TextUnformatted(ui_text(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool profile_is(const LauncherModel* m, const char* id) { return m->profile && lps_streq_ci(m->profile->id, id); }

// A path text elided from the left to width, aligned to the frame.
void path_text(const char* text, float width, const LngColor& colour)
{
    // Only the shortened copy is bound by this buffer; the tooltip below prints the full text.
    // Both go through "%s", since a path may itself contain a percent sign.
    char shown[192];
    elide_left(text, width, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(colour), "%s", shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Moves the cursor along the current line so that a widget of width w ends at the right edge. With
// 300 left and w of 96 it skips 204; when less than w is left it skips nothing, so the widget
// never slides back over the text before it.
void at_right_edge(float w)
{
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - w));
}

// The BIOS row used when the model names no particular BIOS. Browse opens the picker, and both
// "Use OpenBIOS" and "Clear" request an empty path, which is how a selection is dropped. bios_path
// being empty is the sole sign that nothing is picked.
void bios_row(LauncherModel* m, const LauncherTheme& th)
{
    const bool gba = profile_is(m, "gba"), psx = profile_is(m, "psx");
    const bool picked = m->s.bios_path[0] != 0;
    const float bw = px(96), bh = px(34);
    row_label("BIOS", th, 0);
    // The path gets what the button and one gap leave over: 500 available, a 96 button and a gap
    // of 8 give 396. The floor of 50 keeps the width positive in a very narrow window.
    const float t = std::max(px(50), ImGui::GetContentRegionAvail().x - bw - px(th.spacing_sm));
    if (picked)
        path_text(m->s.bios_path, t, th.text);
    else
        path_text(gba ? ui_text("Retail GBA BIOS required")
                      : launcher_model_bundled_bios_offered(m) ? "OpenBIOS" : "(none selected)",
                  t, th.text_muted);
    at_right_edge(bw);
    if (ImGui::Button(ui_text("Browse"), ImVec2(bw, bh)))
        request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
    // For psx the second button depends on the bundled BIOS being offered, and is merely greyed
    // out while nothing is picked. For other profiles it appears only once there is a selection to
    // clear.
    if ((psx && launcher_model_bundled_bios_offered(m)) || (!psx && picked)) {
        // Indents by the width of the "BIOS" label plus a gap, to bring the button under the path
        // instead of under the label.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(ui_text("BIOS")).x + px(th.spacing_md));
        if (psx) {
            ImGui::BeginDisabled(!picked);
            if (ImGui::Button(ui_text("Use OpenBIOS"), ImVec2(0, bh))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            // A disabled item normally reports no hover; the flag lets the tip explain why the
            // button is grey.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", ui_text(picked ? "Switch to bundled OpenBIOS (no rebuild)."
                                                       : "OpenBIOS is already selected."));
        } else {
            if (ImGui::Button(ui_text("Clear"), ImVec2(0, bh))) launcher_model_request_bios_path(m, "");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", ui_text(gba ? "Remove this selection. A retail GBA BIOS is required before "
                                                      "the game can launch."
                                                    : "Stop using this BIOS and go back to the one included with this "
                                                      "build."));
        }
    }
    // The optimisation block needs both the psx profile and a host that installed the callback;
    // otherwise nothing of it is drawn.
    if (psx && m->pgo_optimize_with_progress_cb) {
        ImGui::Dummy(ImVec2(0, px(14)));
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextWrapped("%s", ui_text("Train this PC on the intro FMV, then rebuild with profile-guided "
                                         "optimization. Safe for rollback netplay — each peer may optimize "
                                         "independently."));
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, px(8)));
        // A disc counts as ready only when it is present, has a full path and has a size text
        // other than "--".
        const bool ready = m->rom_present && m->rom_full[0] && std::strcmp(m->rom_size, "--") != 0;
        const bool enabled = ready && !m->setup_preparing;
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(ui_text("Optimize FMV Playback"), ImVec2(0, bh))) launcher_model_request_pgo_optimize(m);
        ImGui::EndDisabled();
        // The tip tests its reasons in order: a running job is named before a missing disc, so
        // with both true the user reads about the job.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", ui_text(enabled ? "Instrument → play intro (~3 min) → rebuild with PGO. Uses "
                                                      "existing generated C (no setup wizard)."
                                            : m->setup_preparing ? "A build job is already running."
                                                                 : "Select a disc image first."));
    }
}

// A host's pattern list, split at "," or ";", trimmed, empty entries dropped;
// "*" when nothing remains.
std::vector<std::string> split_patterns(const char* list)
{
    // Example: " *.bin; *.rom,," gives "*.bin" and "*.rom"; the blanks are trimmed and the empty
    // pieces after the commas vanish. A null or blank list gives "*", so the result always has at
    // least one entry.
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        // Trims to the half-open range from a to b. An entry of blanks alone ends with a equal to
        // b and is not stored, but cur is cleared either way so that nothing leaks into the next
        // entry.
        size_t a = 0, b = cur.size();
        while (a < b && (cur[a] == ' ' || cur[a] == '\t')) ++a;
        while (b > a && (cur[b - 1] == ' ' || cur[b - 1] == '\t')) --b;
        if (b > a) out.push_back(cur.substr(a, b - a));
        cur.clear();
    };
    for (const char* c = list; c && *c; ++c) {
        if (*c == ',' || *c == ';') flush();
        else cur += *c;
    }
    // The last entry has no separator behind it, so it must be flushed here.
    flush();
    if (out.empty()) out.push_back("*");
    return out;
}

}  // namespace

std::vector<std::string> system_file_patterns(const char* list) { return split_patterns(list); }

// Draws one block per file: label, path, picker button, status and, with a path set, a Clear
// button. A negative count means the information cannot be had and ends the function; a count of
// zero draws no blocks but still shows a pending error.
void draw_additional_system_files(LauncherModel* m, const LauncherTheme& th)
{
    const int n = launcher_model_system_file_count(m);
    const char* unavailable = ui_text("System file information is unavailable.");
    if (n < 0) {
        ImGui::TextColored(col(th.warn), "%s", unavailable);
        return;
    }
    // Files must not change under a running setup, a session or an announced launch, so the whole
    // list is greyed out during these. No return may come before the matching EndDisabled, which
    // is why a failed record uses continue.
    ImGui::BeginDisabled(m->setup_preparing || m->in_session || launcher_model_launch_announced(m));
    for (int i = 0; i < n; ++i) {
        // The blocks repeat the same button labels, and ImGui tells widgets apart by id; without
        // the index pushed here "Select..." in two blocks would clash. Each way out of the loop
        // body has to pop it.
        ImGui::PushID(i);
        OstrelLauncherCSystemFile f;
        if (!launcher_model_system_file_get(m, i, &f)) {
            ImGui::TextColored(col(th.warn), "%s", unavailable);
            ImGui::PopID();
            continue;
        }
        const char* label = f.label[0] ? f.label : "System file";
        ImGui::TextWrapped("%s", label);
        const float bw = px(104);
        const float t = std::max(px(50), ImGui::GetContentRegionAvail().x - bw - px(th.spacing_sm));
        char shown[256];
        elide_left(f.path[0] ? f.path : ui_text("Not selected"), t, shown, sizeof shown);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(f.path[0] ? th.text : th.text_muted), "%s", shown);
        if (f.path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.path);
        at_right_edge(bw);
        if (ImGui::Button(ui_text("Select..."), ImVec2(bw, px(34)))) {
            PickRequest r;
            r.mode = OpenFile;
            r.title = std::string("Select ") + label;
            r.description = label;
            r.start_path = f.path;
            r.patterns = split_patterns(f.file_patterns);
            // The pick ends after f has gone out of scope, so the callback owns a string copy of
            // the id. The model pointer is captured as it is and has to stay valid until then.
            const std::string id = f.id;
            r.on_pick = [m, id](const char* path) {
                // A null path leaves the current file alone; clearing is done only by the button
                // below, with an empty path.
                if (path) launcher_model_set_system_file(m, id.c_str(), path);
            };
            ui_pick(m, std::move(r));
        }
        // Ready takes both a path and a passed verification. An unverified path is shown as a
        // warning even for an optional file, and so is a required file with no path; an optional
        // file with no path stays muted.
        const bool ready = f.path[0] && f.verified;
        const bool bad = !ready && (f.required || f.path[0]);
        // A status text from the host wins over the built-in words, while the colour still follows
        // the flags above.
        const char* status = f.status[0] ? f.status : ui_text(ready ? "Ready" : f.required ? "Required" : "Optional");
        ImGui::PushStyleColor(ImGuiCol_Text, col(bad ? th.warn : ready ? th.good : th.text_muted));
        ImGui::TextWrapped("%s", status);
        ImGui::PopStyleColor();
        if (f.path[0] && ImGui::SmallButton(ui_text("Clear"))) launcher_model_set_system_file(m, f.id, "");
        ImGui::Dummy(ImVec2(0, px(8)));
        ImGui::PopID();
    }
    ImGui::EndDisabled();
    // Drawn after EndDisabled, so the error keeps its full colour even while the list is greyed
    // out.
    if (m->system_file_error[0]) ImGui::TextColored(col(th.warn), "%s", m->system_file_error);
}

namespace {

// Each text has its own flag and scratch buffer, so both rows can be open for editing at once.
// They outlive the frame because ImGui redraws the input from them every time; the buffers hold 15
// and 7 bytes of text plus the terminator.
bool s_zip_editing = false;
char s_zip_buf[16];
bool s_cc_editing = false;
char s_cc_buf[8];

// One editable short text: the stored value (or a muted placeholder) with
// Edit, or an input with Save and Cancel.
void solar_text_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* stored,
                    const char* placeholder, bool& editing, char* buf, size_t cap, const char* input_id,
                    const char* edit_id, const char* save_id, const char* cancel_id, float min_input,
                    void (*set)(LauncherModel*, const char*))
{
    // Shows one of two states chosen by editing. The stored text is untouched while the user
    // types; only set changes it, and it receives the scratch buffer.
    const ImVec2 b(px(78), px(28));
    row_label(label, th, 0);
    if (!editing) {
        ImGui::AlignTextToFramePadding();
        if (stored[0]) ImGui::TextColored(col(th.text), "%s", stored);
        else ImGui::TextColored(col(th.text_muted), "%s", placeholder);
        at_right_edge(b.x);
        if (ImGui::Button(ui_text(edit_id), b)) {
            // Starting from the stored value on each Edit also discards whatever a cancelled edit
            // left in the buffer.
            std::snprintf(buf, cap, "%s", stored);
            editing = true;
        }
        return;
    }
    ImGui::SetNextItemWidth(std::max(min_input, ImGui::GetContentRegionAvail().x - 2 * b.x - 2 * px(th.spacing_sm)));
    // With this flag InputText returns true on Enter and not on every keystroke, so Enter acts as
    // Save. In that frame the Save button is skipped, as the decision is already made.
    const bool entered = ImGui::InputText(input_id, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
    bool save = entered;
    if (!entered) {
        ImGui::SameLine(0, px(th.spacing_sm));
        save = ImGui::Button(ui_text(save_id), b);
    }
    if (save) {
        set(m, buf);
        editing = false;
    }
    ImGui::SameLine(0, px(th.spacing_sm));
    if (ImGui::Button(ui_text(cancel_id), b)) editing = false;
}

}  // namespace

// Source 0 is live and any other value is treated as fixed. The fixed source shows only the level
// slider and returns; the live one goes on to postal code, country and full-sun level.
void draw_solar_controls(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    eyebrow(ui_text("SOLAR SENSOR"));
    row_label("Light source", th, 0);
    const ImVec2 b(px(96), px(28));
    const bool live = m->s.solar_source == 0;
    at_right_edge(2 * b.x + px(th.spacing_sm));
    if (ImGui::Button(live ? "Live \xe2\x9c\x93" : "Live", b)) launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text("Read the current sunlight where you are."));
    ImGui::SameLine(0, px(th.spacing_sm));
    if (ImGui::Button(live ? "Fixed" : "Fixed \xe2\x9c\x93", b)) launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text("Hold a chosen level. Makes no network request."));
    if (!live) {
        ImGui::Dummy(ImVec2(0, px(4)));
        row_label("Level", th, 0);
        at_right_edge(px(200));
        // The slider moves a local copy, and the setter runs only in frames where the value
        // changed.
        int step = m->s.solar_manual_step;
        ImGui::SetNextItemWidth(px(200));
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
        return;
    }
    ImGui::Dummy(ImVec2(0, px(4)));
    solar_text_row(m, th, "Postal code", m->s.solar_zip, "(not set — sensor stays dark)", s_zip_editing, s_zip_buf,
                   sizeof s_zip_buf, "##solarzip", "Edit", "Save", "Cancel", px(80), launcher_model_set_solar_zip);
    ImGui::Dummy(ImVec2(0, px(4)));
    // ImGui hides the part of a label from "##" on but counts it in the id. The suffix keeps these
    // buttons distinct from those of the postal code row, which show the same words in the same
    // window.
    solar_text_row(m, th, "Country", m->s.solar_country, "us", s_cc_editing, s_cc_buf, sizeof s_cc_buf, "##solarcc",
                   "Edit##cc", "Save##cc", "Cancel##cc", px(60), launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0, px(4)));
    row_label("Full sun", th, 0);
    at_right_edge(px(200));
    // A stored value below 1 counts as unset and is shown as 900. That default is not written back
    // until the user moves the slider.
    int full = m->s.solar_full_sun < 1 ? 900 : m->s.solar_full_sun;
    ImGui::SetNextItemWidth(px(200));
    if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xc2\xb2")) launcher_model_set_solar_full_sun(m, full);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", ui_text("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
}

// Draws a checkbox for each option the model reports as available. The flag above records whether
// something already stands in the card, so that a gap appears between options and not before the
// first.
void draw_input_controls(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    eyebrow(ui_text("INPUT"));
    bool above = false;
    if (launcher_model_multitap_available(m)) {
        bool on = launcher_model_multitap_enabled(m) != 0;
        // The model offers a toggle and not a setter, so a call made when both sides already agree
        // would switch the option the wrong way. Hence the second look at the model before
        // toggling; the options below do the same.
        if (ImGui::Checkbox(ui_text("Multitap"), &on) && on != (launcher_model_multitap_enabled(m) != 0))
            launcher_model_toggle_multitap(m);
        wrapped_tip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                    "ports. Netplay lobbies with 3 or more players always use multitap.");
        above = true;
    }
    if (launcher_model_multitap_analog_available(m)) {
        if (above) ImGui::Dummy(ImVec2(0, px(th.spacing_sm)));
        bool on = launcher_model_multitap_analog_enabled(m) != 0;
        if (ImGui::Checkbox(ui_text("Multitap analog (hack)"), &on) &&
            on != (launcher_model_multitap_analog_enabled(m) != 0))
            launcher_model_toggle_multitap_analog(m);
        wrapped_tip("Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital taps). "
                    "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        above = true;
    }
    if (launcher_model_virtual_stylus_available(m)) {
        if (above) ImGui::Dummy(ImVec2(0, px(th.spacing_sm)));
        bool on = launcher_model_virtual_stylus_enabled(m) != 0;
        if (ImGui::Checkbox(ui_text("Virtual Stylus"), &on) && on != (launcher_model_virtual_stylus_enabled(m) != 0))
            launcher_model_toggle_virtual_stylus(m);
    }
}

const char* named_bios_picker_title(const LauncherModel* m)
{
    // The title lives in one static buffer: the next call overwrites it, so use or copy the result
    // before calling again. Longer names are cut to fit.
    static char buf[160];
    if (!m || !m->bios_name) return nullptr;
    std::snprintf(buf, sizeof buf, "Select %s", m->bios_name);
    return buf;
}

// Needs a non-null bios_name, which is printed below; draw_system_controls calls this only when
// there is one. With no path picked, the BIOS may still be OK because it was found automatically.
void draw_named_system_file(LauncherModel* m, const LauncherTheme& th)
{
    const bool picked = m->s.bios_path[0] != 0;
    const float bh = px(34), sw = px(120);
    row_label("BIOS", th, 0);
    const float t = std::max(px(50), ImGui::GetContentRegionAvail().x - sw - px(th.spacing_sm));
    if (picked)
        path_text(m->s.bios_path, t, th.text);
    else
        path_text(ui_text(m->setup_bios_ok ? "Found automatically" : "Not selected"), t, th.text_muted);
    at_right_edge(sw);
    if (ImGui::Button(ui_text("Select BIOS..."), ImVec2(sw, bh)))
        request_bios_picker(m, named_bios_picker_title(m), false);
    char status[320];
    // A detail text replaces the generic line, which otherwise reads as the name followed by "OK"
    // or "required".
    if (m->setup_bios_detail[0])
        std::snprintf(status, sizeof status, "%s", m->setup_bios_detail);
    else
        std::snprintf(status, sizeof status, "%s %s", m->bios_name, ui_text(m->setup_bios_ok ? "OK" : "required"));
    // Good colour takes both an OK BIOS and no rejected pick; a rejected pick therefore shows as a
    // warning even while the BIOS is OK.
    ImGui::PushStyleColor(ImGuiCol_Text, col(m->setup_bios_ok && !m->bios_pick_rejected ? th.good : th.warn));
    ImGui::TextWrapped("%s", status);
    ImGui::PopStyleColor();
    if (picked) {
        if (ImGui::Button(ui_text("Clear"), ImVec2(0, bh))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered()) {
            char tip[320];
            // The text returned by ui_text serves as the format here, so every wording of it must
            // keep exactly one %s for the name.
            std::snprintf(tip, sizeof tip,
                          ui_text("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                          m->bios_name);
            ImGui::SetTooltip("%s", tip);
        }
    }
}

// Call this after the field's buffer holds its new value. The host may answer with a path, which
// then becomes the game image; null or an empty text changes nothing.
void host_field_changed(LauncherModel* m, int index)
{
    const OstrelLauncherCHostControls* h = launcher_host_controls();
    if (!m || !h || !h->field_changed) return;
    const char* path = h->field_changed(h->ctx, index);
    if (path && path[0]) launcher_model_set_rom(m, path);
}

void draw_host_system(LauncherModel* m)
{
    const OstrelLauncherCHostControls* h = launcher_host_controls();
    if (!m || !h) return;
    if (h->system_title) ImGui::TextUnformatted(h->system_title);
    if (h->system_help) ImGui::TextWrapped("%s", h->system_help);
    if (!h->fields) return;
    // Only fields whose buffer the host sized sensibly; at most sixteen.
    for (int i = 0; i < h->field_count && i < 16; ++i) {
        OstrelLauncherCHostField* f = &h->fields[i];
        // A capacity of 1 would hold only the terminator, so 2 is the least that can carry text. A
        // field that fails the test is skipped without shifting the index of the others, since i
        // is what the host is told.
        if (!f->label || !f->value || f->capacity < 2 || f->capacity > 65536) continue;
        ImGui::PushID(i);
        if (f->help) ImGui::TextWrapped("%s", f->help);
        ImGui::BeginDisabled(f->locked != 0);
        // The input edits the host's own buffer, and the host hears of it only on Enter.
        if (ImGui::InputText(f->label, f->value, (size_t)f->capacity, ImGuiInputTextFlags_EnterReturnsTrue))
            host_field_changed(m, i);
        if (ImGui::Button(ui_text("Choose folder"))) {
            PickRequest r;
            r.mode = Folder;
            r.title = f->label;
            r.start_path = f->value;
            r.on_pick = [m, i](const char* path) {
                // The record as installed when the pick ends; a folder the
                // host's buffer cannot hold is not cut.
                const OstrelLauncherCHostControls* now = launcher_host_controls();
                // The index, not a field pointer, was captured, so it must be checked again: the
                // record installed by now may be gone or have fewer fields.
                if (!path || !now || !now->fields || i >= now->field_count) return;
                OstrelLauncherCHostField* g = &now->fields[i];
                // A capacity of 8 takes at most 7 characters, because the copy below includes the
                // terminator; a path of 8 is refused whole.
                if (!g->value || g->capacity < 2 || g->capacity > 65536 || std::strlen(path) >= (size_t)g->capacity)
                    return;
                std::memcpy(g->value, path, std::strlen(path) + 1);
                host_field_changed(m, i);
            };
            ui_pick(m, std::move(r));
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Chooses the card's content in a fixed order: console keys come before host fields, and those
// before either BIOS row. Each of the first two returns when drawn, so they never appear together
// with a BIOS row.
void draw_system_controls(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    const OstrelLauncherCHostControls* host = launcher_host_controls();
    const bool host_fields = host && host->field_count >= 1;
    if (m->system_files) {
        draw_additional_system_files(m, th);
        // After the file list the card goes on only if another section applies; leaving here also
        // avoids a separator with nothing below it.
        if (!m->system_media_keys_required && !host_fields && !launcher_model_bios_applies(m)) return;
        ImGui::Separator();
    }
    if (m->system_media_keys_required) {
        ImGui::BeginDisabled(m->setup_preparing || m->in_session);
        draw_system_media_keys(m, th);
        if (m->system_media_advanced) {
            ImGui::Dummy(ImVec2(0, px(12)));
            bool on = *m->system_media_advanced != 0;
            if (ImGui::Checkbox(ui_text("Show original system options"), &on)) {
                // The checkbox works on a copy. With a setter installed the flag itself is not
                // written here, so after a refusal (a result of 0) the next frame shows the flag's
                // own value again, along with the error. Without a setter the flag is written
                // directly.
                if (m->system_media_advanced_set)
                    m->system_media_advanced_error = m->system_media_advanced_set(on ? 1 : 0) == 0;
                else
                    *m->system_media_advanced = on ? 1 : 0;
            }
            media_help("Show the original system-data import controls and file details. This is optional; a "
                       "standalone game needs only its WAD and common key.");
            if (m->system_media_advanced_error)
                ImGui::TextColored(col(th.warn), "%s", ui_text("This setting could not be saved."));
        }
        ImGui::EndDisabled();
        return;
    }
    if (host_fields) {
        draw_host_system(m);
        return;
    }
    eyebrow(ui_text("SYSTEM"));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(14), px(8)));
    if (m->bios_name)
        draw_named_system_file(m, th);
    else
        bios_row(m, th);
    ImGui::PopStyleVar();
}
