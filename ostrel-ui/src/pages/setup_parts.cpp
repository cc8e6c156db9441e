/*
 * Draws the setup pieces shared between screens: the disc list, the progress modal, the file
 * pickers and the confirm modals for BIOS, PGO and FMV timing. State lives in the LauncherModel:
 * open flags, status text and paths are read from it each frame, and buttons call launcher_model
 * functions. The pickers hand a request with a callback to ui_pick, and the callback passes the
 * chosen path to the model. The confirm modals share begin_confirm, and each ends the popup itself
 * only when that returned true.
 */
#include "setup_parts.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <imgui.h>

#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_model_prep.h"
#include "launcher_model_setup.h"
#include "launcher_rom_pickers.h"
#include "launcher_theme.h"
#include "shell_widgets.h"
#include "launcher_url_open.h"

namespace {

const char* const kEllipsis = "\xE2\x80\xA6";

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
const char* tr(const char* english) { return launcher_i18n_text(english); }
bool given(const char* s) { return s && *s; }
// Changes ASCII letters only and leaves other bytes alone, so UTF-8 text and the locale do not
// affect a match.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
// True for the second and later bytes of a UTF-8 character, 0x80 to 0xBF; a cut must not fall just
// before one.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool fits_two_lines(const std::string& s, float wrap)
{
    // The extra unit absorbs rounding in the measured height: with lines of 16 the limit is 33,
    // while three lines measure 48.
    const float limit = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    return ImGui::CalcTextSize(s.c_str(), nullptr, false, wrap).y <= limit;
}

// Disabled items show their reason on hover too.
void tooltip_when_hovered(const char* text)
{
    if (given(text) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The common frame of the confirm modals: open while the flag is set,
// closed on the first frame it is clear. True while its body should draw.
bool begin_confirm(const char* name, bool open_flag)
{
    // OpenPopup is called only while the popup is closed, so an open one is not restarted each
    // frame.
    if (open_flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    // A popup can only be closed from inside its own Begin and End, so it is begun once more,
    // closed and ended here. On false the caller must not call EndPopup.
    if (!open_flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

void wrapped(const LngColor& c, float wrap, const char* text)
{
    // ImGui takes the wrap position from the window's left side, so the cursor is added to make
    // wrap a width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextColored(colour(c), "%s", text);
    ImGui::PopTextWrapPos();
}

// Two ways lead to a build: the model can prepare the BIOS itself, or a disc is present with its
// path and one of the prepare callbacks is set.
bool generate_enabled(const LauncherModel* m)
{
    return launcher_model_bios_prepare_available(m) ||
           (m->rom_present && m->rom_full[0] && (m->prepare_with_progress_cb || m->prepare_disc_cb));
}

void bios_modal_body(LauncherModel* m, const LauncherTheme& th, float wrap, const char* note_offered,
                     const char* note_plain, const char* selected_label, const char* path)
{
    // The model's own note wins. The caller's two notes differ in whether they mention switching
    // to OpenBIOS, so the text matches the buttons on show.
    const char* note = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
                       : launcher_model_bundled_bios_offered(m) ? note_offered
                                                                : note_plain;
    wrapped(th.text, wrap, note);
    ImGui::Dummy(ImVec2(0, 8));
    // A null or empty path is shown as OpenBIOS.
    if (given(path)) {
        ImGui::TextColored(colour(th.text_muted), "%s", selected_label);
        wrapped(th.text, wrap, path);
    } else {
        ImGui::TextColored(colour(th.text_muted), "%s OpenBIOS", selected_label);
    }
    if (m->setup_bios_detail[0]) wrapped(th.warn, wrap, m->setup_bios_detail);
    ImGui::Dummy(ImVec2(0, 12));
}

}  // namespace

// Tries each position in hay, ignoring ASCII case, so "psx" is found in "Sony PSX". Null input and
// an empty needle count as not found.
bool setup_plat_contains_ci(const char* hay, const char* needle)
{
    if (!hay || !needle || !*needle) return false;
    const size_t n = strlen(needle);
    for (const char* h = hay; *h; ++h) {
        // The test of h[i] stops the comparison at the end of hay, so a needle longer than the
        // rest is never read past the terminator.
        size_t i = 0;
        while (i < n && h[i] && lower(h[i]) == lower(needle[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

// The first match wins, so a text naming both PSX and SNES gives SETUP_PLAT_PSX. Null or unknown
// names fall through to SETUP_PLAT_GENERIC.
int setup_platform_kind(const char* platform)
{
    if (setup_plat_contains_ci(platform, "PLAYSTATION") || setup_plat_contains_ci(platform, "PSX") ||
        setup_plat_contains_ci(platform, "PS1"))
        return SETUP_PLAT_PSX;
    if (setup_plat_contains_ci(platform, "GAME BOY ADVANCE") || setup_plat_contains_ci(platform, "GBA"))
        return SETUP_PLAT_GBA;
    if (setup_plat_contains_ci(platform, "SUPER NINTENDO") || setup_plat_contains_ci(platform, "SNES"))
        return SETUP_PLAT_SNES;
    return SETUP_PLAT_GENERIC;
}

void setup_help_marker(const LauncherTheme& th, const char* text)
{
    ImGui::TextColored(colour(th.text_muted), "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        // The wrap width follows the font: at size 16 the tooltip breaks at 512.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(text ? text : "");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

void setup_url_link(const char* label, const char* url)
{
    ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered), "%s", label ? label : "");
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url ? url : "");
    }
    if (ImGui::IsItemClicked()) launcher_open_url(url);
}

void request_disc_slot_picker(LauncherModel* m, int slot, const char* title, const char* const* patterns,
                              int pattern_count, const char* description, bool from_setup)
{
    PickRequest r = rom_pick_request(m, title, patterns, pattern_count, description, from_setup);
    // The callback keeps the model pointer and the slot number, so the model must live until the
    // picker is done. A null path leaves the slot as it is.
    r.on_pick = [m, slot](const char* path) {
        if (path) launcher_model_set_disc_path(m, slot, path);
    };
    ui_pick(m, std::move(r));
}

void request_bios_picker(LauncherModel* m, const char* title, bool from_setup)
{
    if (!m) return;
    PickRequest r;
    r.title = given(title) ? title : "Select BIOS file";
    // A missing list and null entries are skipped; if no pattern is left, the fallback below also
    // sets its own description, so filter and text agree.
    for (int i = 0; m->bios_patterns && i < m->num_bios_patterns; ++i)
        if (m->bios_patterns[i]) r.patterns.emplace_back(m->bios_patterns[i]);
    if (!r.patterns.empty()) {
        r.description = given(m->bios_filter_desc) ? m->bios_filter_desc : "BIOS image";
    } else {
        r.patterns = {"*.bin", "*.rom"};
        r.description = "BIOS image (.bin .rom)";
    }
    if (m->s.bios_path[0]) r.start_path = m->s.bios_path;
    r.from_setup = from_setup;
    // The path goes through launcher_model_request_bios_path instead of being written to bios_path
    // here, so the model decides what the choice leads to.
    r.on_pick = [m](const char* path) {
        if (path) launcher_model_request_bios_path(m, path);
    };
    ui_pick(m, std::move(r));
}

// Text that fits is copied whole; otherwise the longest prefix found that fits together with an
// ellipsis is used. Null counts as empty text. The result is written to out, which is also
// returned.
const char* setup_status_two_lines(const char* status, float wrap, char* out, size_t cap)
{
    const std::string s = status ? status : "";
    if (fits_two_lines(s, wrap)) {
        snprintf(out, cap, "%s", s.c_str());
        return out;
    }
    // Binary search over byte lengths, where lo sits on a character boundary. If 120 of 200 bytes
    // fit, mid runs 100, 150, 125, 112, 118, 121, 119, 120 and lo ends at 120.
    size_t lo = 0, hi = s.size();
    while (lo < hi) {
        // Rounding up keeps the search moving: with lo 119 and hi 120 rounding down would give 119
        // again and never end.
        size_t mid = (lo + hi + 1) / 2;
        while (mid > lo && mid < s.size() && continuation((unsigned char)s[mid])) --mid;
        // Stepping back over continuation bytes reached lo, so no character starts between lo and
        // the first mid; the search ends with the current lo.
        if (mid == lo) {
            hi = mid;
            break;
        }
        if (fits_two_lines(s.substr(0, mid) + kEllipsis, wrap))
            lo = mid;
        else
            hi = mid - 1;
    }
    snprintf(out, cap, "%s%s", s.substr(0, lo).c_str(), kEllipsis);
    return out;
}

// There is no open flag: calling this is what opens the modal and keeps it drawn, so the caller
// decides when it is shown.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    // The same string must reach IsPopupOpen, OpenPopup and BeginPopupModal, since ImGui derives
    // the popup's ID from it.
    const char* id = m->prepare_on_select ? "Preparing game image###Setup progress" : "Setup progress";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    // Centred in every frame, because the height follows the content and grows when an error or
    // the cancel row appears.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (!ImGui::BeginPopupModal(id, nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
        return;
    const char* title = m->setup_progress_title[0] ? m->setup_progress_title
                        : given(m->prepare_disc_label) ? m->prepare_disc_label
                                                       : "Setup";
    ImGui::TextColored(colour(th.accent), "%s", title);
    const bool can_cancel = launcher_model_prepare_can_cancel(m);
    ImGui::PushTextWrapPos(0.0f);
    if (can_cancel) {
        ImGui::TextColored(colour(th.text_muted), "%s", tr("Preparing your original game image."));
    } else {
        ImGui::TextColored(colour(th.text_muted), "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                           given(m->game_name) ? m->game_name : "this game");
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 14));
    const char* status = m->setup_status[0] ? m->setup_status : "Working\xE2\x80\xA6";
    // The colour depends on the status wording, and case counts: "Do not close" is a warning, "do
    // not close" is not.
    const bool warning =
        strncmp(status, "WARNING", 7) == 0 || strstr(status, "Do not close") || strstr(status, "DO NOT");
    const float wrap = ImGui::GetContentRegionAvail().x;
    char shown[260];
    setup_status_two_lines(status, wrap, shown, sizeof shown);
    const float y0 = ImGui::GetCursorPosY();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(warning ? th.warn : th.accent), "%s", shown);
    ImGui::PopTextWrapPos();
    // Two lines are reserved whatever the status needs: with lines of 16 the bar starts from y0 +
    // 32, so it does not jump when the text changes length.
    ImGui::SetCursorPosY(y0 + 2.0f * ImGui::GetTextLineHeight());
    ImGui::Dummy(ImVec2(0, 8));
    // A negative fraction means the progress is not known, and the pulse value moves the bar
    // instead. The empty overlay text replaces ImGui's percentage.
    const float f = m->setup_prepare_fraction >= 0 ? m->setup_prepare_fraction : m->setup_prepare_pulse;
    ImGui::ProgressBar(f, ImVec2(-1, 14), "");
    if (can_cancel) {
        // Once cancelling is requested the text takes the button's place, so it cannot be pressed
        // again while the work winds down.
        if (launcher_model_prepare_cancel_requested(m))
            ImGui::TextUnformatted(tr("Canceling preparation..."));
        else if (ImGui::Button(tr("Cancel")))
            launcher_model_cancel_prepare(m);
    }
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(colour(th.warn), "%s", m->setup_error);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndPopup();
}

void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& th, const char* const* patterns, int pattern_count,
                           const char* pattern_desc, const char* long_note)
{
    if (!m) return;
    const int n = launcher_model_disc_count(m), ready = launcher_model_discs_ready_count(m);
    ImGui::TextColored(colour(ready < n ? th.warn : th.good), "%d of %d located", ready, n);
    ImGui::SameLine();
    ImGui::TextColored(colour(th.text_muted), "- all discs are required.");
    ImGui::SameLine();
    setup_help_marker(th, long_note);
    // The child has no scrollbar, so it is sized for all rows: two discs at 26 each with padding 8
    // need 52 + 16 = 68.
    const float h = (float)n * ImGui::GetFrameHeightWithSpacing() + 2.0f * ImGui::GetStyle().WindowPadding.y;
    ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < n; ++i) {
        // Each row has a button named Browse; the index gives them separate IDs.
        ImGui::PushID(i);
        const char* label = launcher_model_disc_label(m, i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(th.text), "%s", label ? label : "");
        ImGui::SameLine(72);
        // Keeps 88 for the Browse button and 12 as a gap: 400 left after the label gives the path
        // 300. The full path remains in the tooltip.
        const float area = ImGui::GetContentRegionAvail().x - 88 - 12;
        char cut[260];
        if (launcher_model_disc_ready(m, i)) {
            const char* p = launcher_model_disc_path(m, i);
            ImGui::TextColored(colour(th.text), "%s", elide_left(p, area, cut, sizeof cut));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p ? p : "");
        } else if (const char* want = launcher_model_disc_suggested_name(m, i); want && want[0]) {
            // The name the game expects tells the player what to look for.
            ImGui::TextColored(colour(th.text_muted), "%s", elide_left(want, area, cut, sizeof cut));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", want);
        } else {
            ImGui::TextColored(colour(th.text_muted), "(not selected)");
        }
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
        if (ImGui::Button("Browse", ImVec2(88, 0))) {
            char title[96];
            snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label ? label : "");
            request_disc_slot_picker(m, i, title, patterns, pattern_count, pattern_desc, true);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The search needs one located disc to start from and one still missing: 1 of 3 enables the
    // button, 0 of 3 and 3 of 3 do not.
    const bool can = ready > 0 && ready < n;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button("Find other discs", ImVec2(150, 28))) {
        // The outcome goes into setup_status, the same text the progress modal shows, and replaces
        // what was there.
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            snprintf(m->setup_status, sizeof m->setup_status, "Located %d more disc image(s).", found);
        else
            snprintf(m->setup_status, sizeof m->setup_status,
                     "No sibling disc images found next to the one you picked -- browse for them.");
    }
    ImGui::EndDisabled();
    // Must follow the button directly, as the hover test refers to the last item. With all discs
    // located no reason is shown.
    if (ready == 0) tooltip_when_hovered("Pick one disc first, then this looks for the rest.");
}

// Explains a false generate_enabled, so its tests must stay in step with that function. If a
// prepare callback exists, the missing part is normally the disc; without one, no build can be
// started from here.
const char* generate_disabled_reason(const LauncherModel* m)
{
    if (!m) return "Generate is unavailable.";
    if (m->prepare_with_progress_cb || m->prepare_disc_cb)
        return !m->rom_present || !m->rom_full[0] ? "Select a disc image first" : "Generate is unavailable.";
    return "Generate is unavailable (project/SDK not found).\nLaunch the game from the launcher that installed it, "
           "or run it from its source tree (src/current).";
}

void draw_bios_confirm_modal(LauncherModel* m, const LauncherTheme& th)
{
    // The null test comes first because the flag is read from the model in the same expression.
    if (!m || !begin_confirm("Switch BIOS?", m->bios_confirm_open)) return;
    bios_modal_body(m, th, 420,
                    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                    "BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never "
                    "need this \xE2\x80\x94 use Use OpenBIOS instead.",
                    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                    "BIOS C and rebuild the game binary with your current disc and toolchain.",
                    "Selected:", m->bios_pending_path);
    const bool prep = launcher_model_bios_prepare_available(m);
    // generate_enabled is asked again below for the tooltip, which has to come before the next
    // button so that it belongs to this one.
    ImGui::BeginDisabled(!generate_enabled(m));
    if (ImGui::Button(prep ? launcher_model_bios_prepare_button(m) : "Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32)))
        launcher_model_bios_confirm_accept(m);
    ImGui::EndDisabled();
    if (!generate_enabled(m)) tooltip_when_hovered(generate_disabled_reason(m));
    if (launcher_model_bundled_bios_offered(m)) {
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
            // The pending switch is dropped before the new request, so the cancel cannot undo what
            // the request sets up.
            launcher_model_bios_confirm_cancel(m);
            launcher_model_request_bios_path(m, "");
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
    ImGui::EndPopup();
}

void draw_bios_play_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || !begin_confirm("BIOS not ready to Play", m->bios_play_modal_open)) return;
    bios_modal_body(m, th, 440,
                    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                    "and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current "
                    "selection.",
                    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                    "and toolchain), or cancel and keep the current selection.",
                    "Current selection:", m->s.bios_path);
    const bool prep = launcher_model_bios_prepare_available(m);
    ImGui::BeginDisabled(!generate_enabled(m));
    if (ImGui::Button(prep ? launcher_model_bios_prepare_button(m) : "Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32)))
        launcher_model_bios_play_generate(m);
    ImGui::EndDisabled();
    if (!generate_enabled(m)) tooltip_when_hovered(generate_disabled_reason(m));
    if (launcher_model_bundled_bios_offered(m)) {
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
    ImGui::EndPopup();
}

void draw_pgo_confirm_modal(LauncherModel* m, const LauncherTheme& th)
{
    // The popup follows pgo_confirm_open alone: the buttons below do not close it, so it goes away
    // in the next frame drawn with the flag clear.
    if (!m || !begin_confirm("Optimize FMV Playback?", m->pgo_confirm_open)) return;
    wrapped(th.text, 460,
            "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
            "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
            "generated C is reused; the setup wizard is not run.");
    ImGui::Dummy(ImVec2(0, 8));
    wrapped(th.warn, 460,
            "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
            "relaunches.");
    ImGui::Dummy(ImVec2(0, 6));
    wrapped(th.text_muted, 460, "Each peer may run this independently for rollback netplay. Digests must still match.");
    ImGui::Dummy(ImVec2(0, 12));
    // Nothing is started before this click; drawing the modal only reads the model.
    if (ImGui::Button("Start training", ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
    ImGui::EndPopup();
}

void draw_fmv_timing_confirm_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || !begin_confirm("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) return;
    wrapped(th.text, 460,
            "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
            "does not disable load-delay and does not run PGO training.");
    ImGui::Dummy(ImVec2(0, 8));
    wrapped(th.warn, 460,
            "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.");
    ImGui::Dummy(ImVec2(0, 6));
    wrapped(th.text_muted, 460, "Both peers need the same load_charge_batch setting for matching rollback digests.");
    ImGui::Dummy(ImVec2(0, 12));
    // As in the other confirm modals, the click only informs the model, and the popup stays until
    // fmv_timing_confirm_open is clear.
    if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
    ImGui::EndPopup();
}
