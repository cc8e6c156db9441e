#include "setup_wizard.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <float.h>

#include <algorithm>

#include <imgui.h>

#include "builtin_picker_view.h"
#include "launcher_model.h"
#include "launcher_model_prep.h"
#include "launcher_model_setup.h"
#include "launcher_pick.h"
#include "launcher_profiles.h"
#include "launcher_rom_pickers.h"
#include "launcher_theme.h"
#include "shell_widgets.h"
#include "setup_parts.h"
#include "verdict_block.h"

namespace {

const char* const kPopup = "First-run setup";
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kDiscDesc = "Disc image (.cue .bin .img .iso .car .chd)";
const char* const kDumperUrl = "https://github.com/superg/redumper";
const char* const kPsxDiscNote =
    "This game requires a .cue + .bin dump of the disc, a .chd compressed dump, or an official re-release image "
    "(.car, from the game's official digital re-release).\n\n"
    "A single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the usual source; you "
    "can make your own from the original disc with redumper (https://github.com/superg/redumper).\n\n"
    "Always point Generate at the .cue when one exists.";

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
bool given(const char* s) { return s && *s; }

void note(const LngColor& c, const char* text)
{
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(c), "%s", text);
    ImGui::PopTextWrapPos();
}

void tooltip_when_hovered(const char* text)
{
    if (given(text) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

bool open_condition(const LauncherModel* m)
{
    return (m->setup_wizard_supported || m->setup_preparing) && (m->setup_wizard_open || m->setup_preparing);
}

bool verifies_discs(const LauncherModel* m) { return m->profile && m->profile->verify.mode == 1; }

bool gamecube_or_wii(const LauncherModel* m)
{
    const char* id = m->profile ? m->profile->id : "";
    return lps_streq_ci(id, "gamecube") || lps_streq_ci(id, "gcn") || lps_streq_ci(id, "wii") ||
           lps_streq_ci(id, "nintendowii");
}

void header(LauncherModel* m, const LauncherTheme& th, int kind, bool confirm_only, bool regen, bool builtin,
            const char* noun, const char* game)
{
    char title[160], body[768];
    const bool psx = kind == SETUP_PLAT_PSX;
    if (regen && launcher_model_bios_prepare_available(m)) {
        snprintf(title, sizeof title, "%s", launcher_model_bios_prepare_title(m));
        snprintf(body, sizeof body, "%s", launcher_model_bios_prepare_note(m));
    } else if (regen) {
        snprintf(title, sizeof title, "Rebuild required for this BIOS");
        snprintf(body, sizeof body,
                 builtin ? "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                           "rebuild to compile this one in (you need a disc image for that), or switch back to "
                           "OpenBIOS to play now."
                         : "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                           "rebuild to compile this one in (you need a disc image for that).",
                 game);
    } else if (confirm_only && m->has_bios) {
        snprintf(title, sizeof title, "Confirm BIOS and %s", noun);
        if (psx)
            snprintf(body, sizeof body,
                     builtin ? "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                               "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                               "picks were cleared from settings."
                             : "This build is already generated. Select a PlayStation BIOS and a Redump-style .cue "
                               "with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared "
                               "from settings.",
                     game);
        else
            snprintf(body, sizeof body,
                     "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous "
                     "picks were cleared from settings.",
                     noun);
    } else if (confirm_only) {
        snprintf(title, sizeof title, "Confirm %s", noun);
        snprintf(body, sizeof body,
                 "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was cleared "
                 "from settings.",
                 noun);
    } else {
        snprintf(title, sizeof title, "Setup required");
        if (psx && m->has_bios)
            snprintf(body, sizeof body, "%s needs a %s to launch. You must legally own the dumps.", game, noun);
        else if (kind == SETUP_PLAT_GBA && m->has_bios)
            snprintf(body, sizeof body,
                     "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                     "(you must legally own these dumps).",
                     game, noun);
        else if (kind == SETUP_PLAT_SNES)
            snprintf(body, sizeof body,
                     "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                     "legally own this dump).",
                     game, noun);
        else if (m->has_bios)
            snprintf(body, sizeof body,
                     "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                     "own these dumps).",
                     game, noun);
        else
            snprintf(body, sizeof body,
                     "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                     "dump).",
                     game, noun);
    }
    ImGui::TextColored(colour(th.accent), "%s", title);
    note(th.text, body);
    ImGui::Dummy(ImVec2(0, 10));
}

void bios_step(LauncherModel* m, const LauncherTheme& th, int kind, bool builtin)
{
    const bool picked = m->s.bios_path[0] != 0;
    const bool openbios = kind == SETUP_PLAT_PSX && builtin;
    const char* heading = kind == SETUP_PLAT_GBA   ? "1. GBA BIOS (required)"
                          : kind == SETUP_PLAT_PSX ? (openbios ? "1. PlayStation BIOS (optional)" : "1. PlayStation BIOS")
                                                   : "1. BIOS";
    ImGui::TextUnformatted(heading);
    if (kind == SETUP_PLAT_PSX)
        note(th.text_muted, openbios ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump "
                                       "(exactly 512 KB)."
                                     : "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own "
                                       "dump.");
    else if (kind == SETUP_PLAT_GBA)
        note(th.text_muted, "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped "
                            "from a Game Boy Advance). Setup packages do not ship a redistributable GBA BIOS.");
    else
        note(th.text_muted, "Browse for a BIOS image required by this console.");
    ImGui::AlignTextToFramePadding();
    if (m->setup_bios_ok)
        ImGui::TextColored(colour(th.good), "OK");
    else
        ImGui::TextColored(colour(th.warn), "Needed");
    ImGui::SameLine();
    char cut[220];
    const char* shown = picked ? m->s.bios_path : openbios ? "OpenBIOS" : "(none selected)";
    ImGui::TextColored(colour(picked ? th.text : th.text_muted), "%s", elide_left(shown, 300, cut, sizeof cut));
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32)))
        request_bios_picker(m,
                            kind == SETUP_PLAT_GBA   ? "Select GBA BIOS (gba_bios.bin)"
                            : kind == SETUP_PLAT_PSX ? "Select PlayStation BIOS"
                                                     : "Select BIOS file",
                            true);
    if (openbios) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!picked);
        if (ImGui::Button("Use OpenBIOS##setup", ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        tooltip_when_hovered(picked ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    ImGui::PopStyleVar();
    if (m->setup_bios_detail[0])
        note(m->setup_bios_warn || m->setup_bios_needs_regen ? th.warn : th.text_muted, m->setup_bios_detail);
    ImGui::Dummy(ImVec2(0, 12));
}

void image_step(LauncherModel* m, const LauncherTheme& th, int kind, const char* step, const char* noun)
{
    const int discs = launcher_model_disc_count(m);
    if (discs >= 2) {
        ImGui::Text("%s. Disc images (%d)", step, discs);
        draw_setup_disc_frame(m, th, kDiscPatterns, 6, kDiscDesc, kPsxDiscNote);
        return;
    }
    ImGui::Text("%s. %s image", step, noun);
    if (kind == SETUP_PLAT_PSX) {
        note(th.text_muted,
             "NOTE: tarnwheel games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
             "re-release image (.car, e.g. from the game's official digital re-release). Note the number of tracks "
             "required by this project; multitrack discs are often Redump-formatted dumps. You can generate your own "
             "from the original disc with redumper (https://github.com/superg/redumper). You cannot convert a "
             "single-track .bin or .iso to multitrack.");
        setup_url_link("Open redumper", kDumperUrl);
    } else if (kind == SETUP_PLAT_GBA) {
        note(th.text_muted, "Select your verified Game Boy Advance ROM (.gba).");
    } else if (kind == SETUP_PLAT_SNES) {
        note(th.text_muted, "Select your Super Nintendo ROM (.sfc / .smc).");
    } else {
        note(th.text_muted, "Select your game ROM file.");
    }
    const bool ok = m->rom_present && strcmp(m->rom_size, "--") != 0 &&
                    !(verifies_discs(m) && (m->verify.verdict == 0 || m->verify.verdict == 3));
    ImGui::AlignTextToFramePadding();
    if (ok)
        ImGui::TextColored(colour(th.good), "OK");
    else
        ImGui::TextColored(colour(th.warn), "Needed");
    ImGui::SameLine();
    char cut[220];
    ImGui::TextColored(colour(th.text), "%s",
                       elide_left(m->rom_full[0] ? m->rom_full : "(none selected)", 360, cut, sizeof cut));
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    char label[48];
    snprintf(label, sizeof label, "Browse %s##setup", noun);
    if (ImGui::Button(label, ImVec2(128, 32))) {
        char title[96];
        if (kind == SETUP_PLAT_PSX)
            snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", noun);
        else
            snprintf(title, sizeof title, "Select %s", noun);
        const RomFilterSpec f = active_rom_filter(m, m->profile);
        request_rom_picker(m, title, f.patterns, f.patterns ? f.pattern_count : 0, f.desc, true);
    }
    ImGui::PopStyleVar();
    if (verifies_discs(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x, true, false);
    if (kind == SETUP_PLAT_PSX && m->rom_full[0]) {
        const char* dot = strrchr(m->rom_full, '.');
        if (dot && (strcasecmp(dot, ".bin") == 0 || strcasecmp(dot, ".img") == 0)) {
            char w[256];
            snprintf(w, sizeof w,
                     "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                     "are handled correctly.",
                     dot);
            note(th.warn, w);
        }
    }
}

// True when a job started here: the caller shows the progress modal.
bool generate_step(LauncherModel* m, const LauncherTheme& th, int kind, const char* step, const char* noun)
{
    ImGui::Dummy(ImVec2(0, 12));
    const bool psx = kind == SETUP_PLAT_PSX;
    char heading[128];
    if (given(m->prepare_section_title))
        snprintf(heading, sizeof heading, "%s. %s", step, m->prepare_section_title);
    else
        snprintf(heading, sizeof heading, "%s. %s", step, psx ? "Generate from disc" : "Convert raw dump (optional)");
    ImGui::TextUnformatted(heading);
    note(th.text_muted, given(m->prepare_disc_note) ? m->prepare_disc_note
                        : psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                "with the local SDK, then verifies digests against the game identity. Always point "
                                "Generate at the .cue when one exists."
                              : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                "here. Output is written next to the game.");
    const char* label = given(m->prepare_disc_label) ? m->prepare_disc_label
                        : m->rebuild_after_prepare && m->rebuild_with_progress_cb ? "Generate & rebuild\xE2\x80\xA6"
                        : psx ? "Prepare disc\xE2\x80\xA6"
                              : "Convert raw dump\xE2\x80\xA6";
    const bool was = m->setup_preparing;
    if (m->prepare_use_selected_rom) {
        const bool blocks = launcher_model_setup_bios_blocks_generate(m);
        const bool enabled = m->rom_full[0] && strcmp(m->rom_size, "--") != 0 && !blocks;
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_full);
        ImGui::EndDisabled();
        if (!enabled) {
            char why[96];
            if (blocks)
                snprintf(why, sizeof why, "Select a PlayStation BIOS first");
            else
                snprintf(why, sizeof why, "Select a verified %s first", noun);
            tooltip_when_hovered(why);
        }
    } else if (ImGui::Button(label, ImVec2(240, 32))) {
        PickRequest r;
        r.mode = OpenFile;
        r.from_setup = true;
        if (psx) {
            r.title = "Select disc (.cue/.bin/.car)";
            r.patterns = {"*.cue", "*.bin", "*.car"};
            r.description = "PlayStation disc (.cue/.bin/.car)";
        } else {
            r.title = "Select raw disc dump to convert";
            r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            r.description = "Disc dump";
        }
        r.on_pick = [m](const char* path) {
            if (path) launcher_model_start_prepare_disc(m, path);
        };
        ui_pick(m, std::move(r));
    }
    return !was && m->setup_preparing;
}

void finish_button(LauncherModel* m, bool confirm_only, bool builtin, const char* noun)
{
    char label[64];
    if (confirm_only && m->has_bios)
        snprintf(label, sizeof label, "Confirm BIOS and %s", noun);
    else if (confirm_only)
        snprintf(label, sizeof label, "Confirm %s", noun);
    else
        snprintf(label, sizeof label, "Continue to launcher");
    const bool can = launcher_model_can_finish_setup(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(label, ImVec2(220, 34))) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    if (can) return;
    char why[96] = "";
    const bool prep = launcher_model_bios_prepare_available(m);
    if (!m->rom_present || !m->rom_full[0])
        snprintf(why, sizeof why, "Select a %s first", noun);
    else if (m->setup_preparing)
        snprintf(why, sizeof why, "Wait for the current job to finish");
    else if (launcher_model_setup_needs_bios_regen(m) && builtin)
        snprintf(why, sizeof why, "%s",
                 prep ? "Prepare this BIOS first, or switch to OpenBIOS"
                      : "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    else if (launcher_model_setup_needs_bios_regen(m))
        snprintf(why, sizeof why, "%s", prep ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first");
    else if (m->has_bios && !m->setup_bios_ok)
        snprintf(why, sizeof why, "BIOS check required");
    else if (m->netplay_supported && verifies_discs(m) && !m->verify.netplay_ok)
        snprintf(why, sizeof why, "Disc mount / track layout not accepted");
    tooltip_when_hovered(why);
}

}  // namespace

bool draw_setup_wizard_contents(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return false;
    const int kind = setup_platform_kind(m->platform);
    const bool confirm_only = launcher_model_setup_media_confirm_only(m);
    const bool regen = launcher_model_setup_needs_bios_regen(m);
    const bool gen_shown = !confirm_only && (m->prepare_disc_cb || m->prepare_with_progress_cb);
    const bool builtin = launcher_model_bundled_bios_offered(m);
    const char* noun = given(m->rom_noun) ? m->rom_noun : "ROM";
    const char* game = given(m->game_name) ? m->game_name : "this game";
    const char* image_step_no = m->has_bios ? "2" : "1";
    const char* gen_step_no = m->has_bios ? "3" : "2";

    header(m, th, kind, confirm_only, regen, builtin, noun, game);
    if (m->has_bios) bios_step(m, th, kind, builtin);
    image_step(m, th, kind, image_step_no, noun);
    if (gen_shown && generate_step(m, th, kind, gen_step_no, noun)) return true;
    if (m->setup_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        note(th.good, m->setup_status);
    }
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        note(th.warn, m->setup_error);
    }
    ImGui::Dummy(ImVec2(0, 14));

    if (regen && !gen_shown) {
        const bool prep = launcher_model_bios_prepare_available(m);
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(prep ? launcher_model_bios_prepare_button(m) : "Generate & rebuild", ImVec2(220, 34)))
            launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        tooltip_when_hovered(blocker);
        if (builtin) {
            ImGui::SameLine();
            if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
            tooltip_when_hovered("Play now with the bundled OpenBIOS (no rebuild).");
        }
        ImGui::SameLine();
    } else if (!m->prepare_required_before_continue || (m->setup_prepare_satisfied && gamecube_or_wii(m))) {
        finish_button(m, confirm_only, builtin, noun);
        ImGui::SameLine();
    } else if (launcher_model_can_finish_setup(m) && m->action != LNG_ACTION_RELAUNCH) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->action = LNG_ACTION_QUIT;
    return false;
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || !open_condition(m)) return;
    launcher_model_poll_prepare_disc(m);
    if (!open_condition(m)) return;
    if (m->setup_preparing) {
        draw_setup_progress_modal(m, th);
        return;
    }
    if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const bool inline_picker = g_picker.active && g_picker.from_setup;
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(inline_picker ? 720.0f : 640.0f, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
    if (!ImGui::BeginPopupModal(kPopup, nullptr, ImGuiWindowFlags_NoMove)) return;
    if (inline_picker) {
        draw_builtin_rom_picker_contents(m, th, false);
        ImGui::EndPopup();
        return;
    }
    if (draw_setup_wizard_contents(m, th)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        draw_setup_progress_modal(m, th);
        return;
    }
    if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
    ImGui::EndPopup();
    if (m->setup_wizard_open && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
}
