/*
 * Draws the dashboard's game card and turns clicks into model calls or file picks. Each frame it
 * first estimates the height of everything below the cover, gives the cover what is left, then
 * draws the sections from top to bottom out of the model's fields. System media and PS2 have their
 * own shorter layouts that return early. Picks finish later through callbacks holding the model
 * pointer, and a failed folder pick leaves its message in setup_error, which a later frame shows.
 */
#include "game_panel.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "artwork_gallery.h"
#include "dlc_import.h"
#include "save_import_view.h"
#include "save_panel.h"
#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_pick.h"
#include "launcher_rom_pickers.h"
#include "launcher_theme.h"
#include "shell_widgets.h"
#include "system_media.h"
#include "verdict_block.h"

namespace fs = std::filesystem;

namespace {

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 ink(const LngColor& c) { return ImGui::GetColorU32(colour(c)); }
const char* tr(const char* english) { return launcher_i18n_text(english); }
bool given(const char* s) { return s && *s; }

// Height the text takes when wrapped at width. ImGui measures an empty string as one line high, so
// an empty status still reserves a line.
float wrapped_height(const char* text, float width)
{
    return ImGui::CalcTextSize(text, nullptr, false, width).y;
}

// A wrap position of 0 wraps at the right edge of the content area. The text goes through "%s" so
// that a percent sign in it is not read as a format.
void wrapped(const LngColor& c, const char* text)
{
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(c), "%s", text);
    ImGui::PopTextWrapPos();
}

// Adds up the estimated heights of the sections that will follow and returns what remains for the
// cover, capped at 368. With verdict mode, two discs and player tabs the reserve is 198 + 174 + 92
// = 464; a visible height of 700 with a padding of 8 leaves 700 - 16 - 464 = 220. Each condition
// mirrors a section drawn further down, so a new or taller section needs its share here too. The
// result can be negative; the caller skips the cover below 96.
float artwork_height(LauncherModel* m, float availw, bool verdict_mode, bool tabbed)
{
    const ImGuiStyle& st = ImGui::GetStyle();
    float reserve = 198;
    if (verdict_mode) reserve += 54 + 120;
    if (launcher_model_disc_count(m) >= 2) reserve += verdict_mode && tabbed ? 92 : 62;
    if (m->import_dlc_cb) {
        reserve += 88;
        if (m->dlc_path[0]) reserve += ImGui::GetTextLineHeightWithSpacing();
        reserve += wrapped_height(m->dlc_status, availw);
    }
    if (m->saves_supported) reserve += 96;
    if (given(m->password_save_path) || given(m->password_sram_path)) reserve += 96;
    if (given(m->bios_name) && launcher_model_bios_missing(m)) reserve += 110;
    if (m->msu1_patch_available) reserve += 198;
    if (builtin_file_picker_should_be_offered()) reserve += 84;
    if (m->setup_error[0]) reserve += wrapped_height(m->setup_error, availw) + st.ItemSpacing.y;
    if (!verdict_mode && m->rom_detail[0]) reserve += wrapped_height(m->rom_detail, availw) + 40;
    return std::min(368.0f, g_game_visible_h - 2.0f * st.WindowPadding.y - reserve);
}

// Draws a plain disc from circles. The diameter is limited by height and by 80% of the width: 368
// high in a 300 wide panel gives min(368, 240) = 240, and an outer radius of 115.2.
void ps2_disc(const LauncherTheme& th, float h, float availw)
{
    const float d = std::min(h, 0.8f * availw);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const ImVec2 c(o.x + availw * 0.5f, o.y + d * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(c, 0.48f * d, ink(th.panel_hovered), 80);
    dl->AddCircle(c, 0.48f * d, ink(th.border), 80, 2.0f);
    dl->AddCircle(c, 0.40f * d, ink(th.accent_dim), 80, 1.0f);
    dl->AddCircleFilled(c, 0.07f * d, ink(th.panel), 32);
    dl->AddCircle(c, 0.07f * d, ink(th.border), 32, 1.0f);
    // Draw list calls do not move the layout cursor, so this dummy item claims the space; without
    // it the next widget would land on the disc.
    ImGui::Dummy(ImVec2(availw, d));
}

// Needs an open table with at least two columns. The key is translated, the value is shown as it
// is.
void facts_row(const char* k, const char* v)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(tr(k));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(v);
}

// Draws the browse button and, when the built-in picker should be offered, a reason and a second
// button for it. A disc locked before the game started replaces both with a notice.
void image_buttons(LauncherModel* m, const LauncherTheme& th, float availw, const char* noun)
{
    if (m->disc_selection_locked) {
        ImGui::TextDisabled("%s", tr("This disc was chosen before the game started. To change it, quit and start again."));
        return;
    }
    // Zero means there is no disc number to show. With English text, the noun "Disc", number 2 and
    // an SBI import callback, the label becomes "Browse For Disc 2 / SBI".
    const int n = launcher_model_disc_count(m) >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    const char* sbi = m->import_sbi_cb ? " / SBI" : "";
    char label[48];
    if (n >= 1)
        snprintf(label, sizeof label, "%s %s %d%s", tr("Browse For"), tr(noun), n, sbi);
    else
        snprintf(label, sizeof label, "%s %s%s", tr("Browse For"), tr(noun), sbi);
    const RomFilterSpec f = active_rom_filter(m, m->profile);
    if (ImGui::Button(label, ImVec2(availw, 34))) {
        char title[64];
        if (n >= 1)
            snprintf(title, sizeof title, "Select %s %d", noun, n);
        else
            snprintf(title, sizeof title, "Select %s%s", noun, sbi);
        // The count is forced to 0 when there is no pattern list, so a stale count is not passed
        // along with a null pointer.
        request_rom_picker(m, title, f.patterns, f.patterns ? f.pattern_count : 0, f.desc, false);
    }
    if (!builtin_file_picker_should_be_offered()) return;
    ImGui::TextColored(colour(th.text_muted), "%s",
                       g_native_picker_failed ? "The desktop file picker could not run."
                                              : "No desktop file picker (zenity/kdialog) found.");
    char blabel[64];
    snprintf(blabel, sizeof blabel, "%s %s (built-in)", tr("Browse For"), tr(noun));
    if (ImGui::Button(blabel, ImVec2(availw, 28))) {
        char title[64];
        snprintf(title, sizeof title, "Select %s", noun);
        PickRequest r = rom_pick_request(m, title, f.patterns, f.patterns ? f.pattern_count : 0, f.desc, false);
        // A null path leaves the chosen image as it was. The model is captured as a raw pointer,
        // so the pick must not finish after the model is gone; the run's end hook resets the
        // pending built-in pick for that reason.
        r.on_pick = [m](const char* path) {
            if (path) launcher_model_set_rom(m, path);
        };
        open_builtin_picker(m, std::move(r));
    }
}

// Offers the patch in a framed child window. Neither button changes anything here: the block
// disappears once the model clears msu1_patch_available.
void msu1_block(LauncherModel* m, const LauncherTheme& th, float availw)
{
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(th.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(th.warn));
    // The return value is ignored because ImGui wants EndChild after BeginChild in either case.
    ImGui::BeginChild("msu1_patch_block", ImVec2(availw, 0), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextColored(colour(th.warn), "MSU-1 patch available");
    wrapped(th.text_muted, given(m->msu1_note) ? m->msu1_note
                                                : "An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                                                  "(the original is never modified)?");
    ImGui::Dummy(ImVec2(0, 8));
    // Measured inside the child, so the buttons fit within its padding, which availw does not
    // account for.
    const float inner = ImGui::GetContentRegionAvail().x;
    if (ImGui::Button(tr("Patch ROM"), ImVec2(inner, 32))) launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0, th.spacing_xs));
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(inner, 32))) launcher_model_skip_msu1_patch(m);
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}

}  // namespace

// Accepts a bare name such as "disc.iso" and refuses null, empty, "." and "..", as well as
// anything with a slash, backslash or colon, such as "sub/disc.iso". The name is later joined to
// the picked folder and must name something directly inside it.
bool game_panel_plain_entry(const char* e)
{
    if (!given(e) || strcmp(e, ".") == 0 || strcmp(e, "..") == 0) return false;
    return !strpbrk(e, "/\\:");
}

// Completion of the folder pick. It tries the exact name first and scans the folder only if that
// fails; a null or empty folder changes nothing. One match becomes the chosen image, while none,
// several or a read error set setup_error and leave the image alone.
void game_panel_folder_picked(LauncherModel* m, const std::string& entry, const char* folder)
{
    if (!m || !given(folder)) return;
    const fs::path dir(folder);
    std::error_code ec;
    // An exact match wins at once, even if the folder also holds the same name in another case.
    if (fs::is_regular_file(dir / entry, ec)) {
        launcher_model_set_rom(m, (dir / entry).string().c_str());
        return;
    }
    fs::path match;
    int matches = 0;
    // Opening the folder also resets ec, which the failed lookup above may have set; otherwise a
    // missing exact name would look like an unreadable folder.
    fs::directory_iterator it(dir, ec);
    if (!ec) {
        // The error_code form of increment does not throw. After a failure ec stays set and is
        // reported below the loop.
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (strcasecmp(it->path().filename().c_str(), entry.c_str()) != 0) continue;
            // A separate error code per entry: one file that cannot be examined is skipped without
            // marking the whole folder as unreadable.
            std::error_code sec;
            if (!it->is_regular_file(sec) || sec) continue;
            // A second match ends the search, since "MAIN.BIN" and "Main.bin" fit the entry
            // equally well and directory order should not decide between them.
            if (++matches > 1) {
                snprintf(m->setup_error, sizeof m->setup_error,
                         "This folder contains more than one file named %s. Select the intended file directly.",
                         entry.c_str());
                return;
            }
            match = it->path();
        }
    }
    // The error comes before the match count, because a scan that broke off may have missed a
    // second match; one found before the failure is therefore not used.
    if (ec)
        snprintf(m->setup_error, sizeof m->setup_error, "The extracted folder could not be read.");
    else if (matches == 0)
        snprintf(m->setup_error, sizeof m->setup_error, "The extracted folder does not contain %s.", entry.c_str());
    else
        launcher_model_set_rom(m, match.string().c_str());
}

// Draws the card into the current window, branching three ways: system media hands over and
// returns, PS2 draws its facts table and returns, and everything else runs through verdict or
// headline, file row, buttons, imports, warnings and saves. Sections after the PS2 return are not
// drawn for that console. A null model draws nothing.
void draw_game_panel_contents(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    const float availw = ImGui::GetContentRegionAvail().x;
    if (m->system_media_title) {
        draw_system_media(m, th, availw);
        return;
    }
    const char* noun = given(m->rom_noun) ? m->rom_noun : "ROM";
    const bool verdict_mode = m->profile && m->profile->verify.mode == 1;
    const bool ps2 = m->profile && strcmp(m->profile->id, "ps2") == 0;
    const bool tabbed = m->profile && m->profile->controller.player_tabs != 0;

    // Saved before the cover moves the cursor, because the cover's line and buttons are placed
    // from this corner.
    const ImVec2 top = ImGui::GetCursorPos();
    const float art_h = artwork_height(m, availw, verdict_mode, tabbed);
    // With less than 96 of height the cover is left out along with its buttons, so the facts and
    // controls keep the room.
    if (art_h >= 96) {
        // The drawn disc stands in only while no box art texture is loaded, which an id of 0
        // shows.
        if (ps2 && g_boxart.id == 0)
            ps2_disc(th, art_h, availw);
        else if (verdict_mode)
            draw_artwork_gallery(m, art_h, availw);
        else
            hero_boxart_centered(g_boxart, art_h, availw, &th);
        if (verdict_mode && cover_applies(m)) {
            // Reads the rectangle of the last item, so nothing may be drawn between the gallery
            // and this line.
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            // The saved corner is relative to the window while the item rectangle is in screen
            // coordinates, so the window position is added.
            const float x0 = ImGui::GetWindowPos().x + top.x;
            draw_cover_line(th, a, b, x0, x0 + availw);
            draw_cover_buttons(m, th, top, availw);
        }
        ImGui::Dummy(ImVec2(0, 10));
    }
    if (ps2) {
        wrapped(th.text, m->game_name ? m->game_name : "");
        ImGui::Dummy(ImVec2(0, 12));
        if (ImGui::BeginTable("ps2_game_facts", 3)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 84);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("status", ImGuiTableColumnFlags_WidthFixed, 1);
            facts_row("Platform", given(m->platform) ? m->platform : "PLAYSTATION 2");
            if (given(m->region)) facts_row("Region", m->region);
            // In this layout the model's rom_file text is shown as the game ID, and only when an
            // image is present.
            if (m->rom_present && m->rom_file[0]) facts_row("Game ID", m->rom_file);
            ImGui::EndTable();
        }
        if (!m->in_session && m->rom_patterns && m->num_rom_patterns > 0) {
            ImGui::Dummy(ImVec2(0, 12));
            if (ImGui::Button(tr("Change Game..."), ImVec2(availw, 34)))
                request_rom_picker(m, "Select game image", m->rom_patterns, m->num_rom_patterns, m->rom_filter_desc,
                                   false);
        }
        return;
    }
    if (verdict_mode) {
        draw_verdict_block(m, th, availw, !tabbed, true);
    } else {
        char head[64];
        launcher_model_rom_headline(m, head, sizeof head);
        const bool ok = launcher_model_rom_verified(m);
        const float row = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(head).x;
        // Centres mark, gap and text as one row. With a width of 300, a line height of 14 and text
        // 180 wide the row takes 14 + 6 + 180 = 200 and shifts right by 50. A row wider than the
        // panel gets no shift instead of a negative one.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (availw - row) * 0.5f));
        state_mark(ok, th, nullptr);
        ImGui::SameLine(0, 6);
        ImGui::TextColored(colour(ok ? th.good : th.warn), "%s", head);
        if (m->rom_detail[0]) {
            ImGui::Dummy(ImVec2(0, 4));
            wrapped(th.text_muted, m->rom_detail);
            if (ImGui::SmallButton(tr("Copy details"))) {
                // The report is built on the click, not in every frame.
                char report[2048];
                launcher_model_rom_report(m, report, sizeof report);
                ImGui::SetClipboardText(report);
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
        }
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        if (!verdict_mode && given(m->region)) facts_row("Region", m->region);
        facts_row("File", m->rom_file);
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    image_buttons(m, th, availw, noun);
    if (m->prepare_on_select && m->setup_status[0]) wrapped(th.text_muted, m->setup_status);
    // Changing the image is not offered while a session runs or the disc is locked, and the entry
    // must be a plain name because it gets joined to a folder.
    if (game_panel_plain_entry(m->rom_directory_entry) && !m->in_session && !m->disc_selection_locked) {
        if (ImGui::Button(tr("Choose extracted folder..."), ImVec2(availw, 30))) {
            PickRequest r;
            r.mode = Folder;
            r.title = "Select extracted game folder";
            r.start_path = m->rom_full;
            // Copied into a string that the callback owns, so the pick does not rely on the
            // model's pointer when it finishes in a later frame.
            const std::string entry = m->rom_directory_entry;
            r.on_pick = [m, entry](const char* path) { game_panel_folder_picked(m, entry, path); };
            ui_pick(m, std::move(r));
        }
    }
    if (verdict_mode && (m->rom_sources || tabbed)) draw_disc_selector(m, th, availw, tabbed);
    draw_dlc_import(m, th, availw);
    draw_save_import(m, th, m->rom_source_selected, availw);
    if (given(m->bios_name) && launcher_model_bios_missing(m)) {
        ImGui::Dummy(ImVec2(0, 10));
        char line[192];
        snprintf(line, sizeof line, "%s %s", m->bios_name, tr("required"));
        // The wrap position is measured from the window's left edge, so the cursor offset is added
        // to the width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + availw);
        ImGui::TextColored(colour(th.warn), "%s", line);
        if (m->setup_bios_detail[0]) ImGui::TextColored(colour(th.text_muted), "%s", m->setup_bios_detail);
        ImGui::TextColored(colour(th.text_muted), "%s", tr("Select it in Settings > System."));
        ImGui::PopTextWrapPos();
    }
    if (m->setup_error[0]) wrapped(th.warn, m->setup_error);
    if (m->msu1_patch_available) msu1_block(m, th, availw);
    // The battery save and the game's password, unless the host converts
    // native saves itself.
    if (!m->save_imports &&
        (m->saves_supported || given(m->password_save_path) || given(m->password_sram_path))) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Separator, colour(th.border));
        ImGui::Separator();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 6));
        draw_save_row(m, th);
    }
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill_h)
{
    // A false result skips the contents, but end_panel still has to run to close what begin_panel
    // opened.
    if (begin_panel("game", 0, fill_h, false)) draw_game_panel_contents(m, th);
    end_panel();
}
