/*
 * Draws the import card for console system media with Dear ImGui and turns its buttons into file
 * or folder picks. The card runs in one of two modes, chosen from whether the model says keys are
 * required: a game WAD, or a NAND backup or extracted folder. Each frame reads its state afresh
 * from the LauncherModel; the drawing code keeps none of its own. A press builds a PickRequest,
 * and the chosen path reaches the model later through the request's callback, which starts the
 * import or stores the key path.
 */
#include "system_media.h"

#include <string.h>

#include <algorithm>
#include <string>

#include <imgui.h>

#include "artwork_gallery.h"
#include "dlc_import.h"
#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_model_prep.h"
#include "launcher_pick.h"
#include "launcher_theme.h"

namespace {

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
bool empty(const char* s) { return !s || !*s; }
const char* or_text(const char* s, const char* fallback) { return empty(s) ? fallback : s; }
// The model holds this setting as a pointer, so a host that supplies none counts as advanced off.
bool advanced_on(const LauncherModel* m) { return m->system_media_advanced && *m->system_media_advanced != 0; }

// Overwrites *pressed on each call instead of only setting it, so one variable can serve several
// buttons in a row as long as it is tested before the next call.
void wide_button(const char* label, float width, bool* pressed)
{
    *pressed = ImGui::Button(label, ImVec2(width, 34));
}

}  // namespace

// Returns a pointer into path, not a copy, so the result lives only as long as path does. Both
// separators count on every platform: "a/b\c.bin" gives "c.bin". A path that ends in a separator
// gives an empty string, and so does null.
const char* oui_basename(const char* path)
{
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

void media_help(const char* text)
{
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    // The text goes through "%s" because it can come from the model, where a percent sign would
    // otherwise be read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text ? text : "");
}

// Folder wins over backup in the mode, the title and the patterns, so backup matters only when
// folder is false. With both false the request is the card's main import, and its title then
// depends on whether keys are required.
void request_system_media(LauncherModel* m, bool folder, bool backup)
{
    if (!m) return;
    PickRequest r;
    r.mode = folder ? Folder : OpenFile;
    r.title = folder ? "Select extracted system folder"
              : backup ? "Select original system NAND backup"
              : m->system_media_keys_required ? "Select original game WAD"
                                               : "Select system NAND backup";
    if (backup && !folder) {
        r.patterns = {"*.bin"};
        r.description = "Original BootMii NAND backup (nand.bin)";
    } else if (!folder) {
        // A null pattern array or a null entry is skipped, so the list can end up empty here; no
        // default pattern is added.
        for (int i = 0; m->rom_patterns && i < m->num_rom_patterns; ++i)
            if (m->rom_patterns[i]) r.patterns.emplace_back(m->rom_patterns[i]);
        r.description = or_text(m->rom_filter_desc, "System backup");
    }
    // The callback runs after this function has returned and holds only the pointer, so the model
    // must outlive the pick. A null path leaves the model unchanged.
    r.on_pick = [m](const char* path) {
        if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
}

// Draws nothing unless the model offers a key path buffer with some capacity. Required keys are
// drawn open; optional ones sit in a tree node that starts collapsed.
void draw_system_media_keys(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || !m->system_media_keys_path || m->system_media_keys_capacity == 0) return;
    const char* name = or_text(m->system_media_keys_name, "Console keys (optional)");
    const bool required = m->system_media_keys_required;
    // This return comes before PushID, so a collapsed node leaves nothing on the ID stack. An open
    // node is closed by the TreePop at the end, after PopID, which keeps the two nested in the
    // right order.
    if (!required && !ImGui::TreeNode(name)) return;
    ImGui::PushID("system_media_keys");
    ImGui::TextColored(colour(th.accent), "%s", name);
    media_help(or_text(m->system_media_keys_note, "Select matching keys.bin for an encrypted NAND backup without "
                                                  "embedded keys. Extracted folders do not need it."));
    const char* path = m->system_media_keys_path;
    ImGui::TextWrapped("%s", path[0] ? oui_basename(path) : "Not selected");
    if (path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    if (ImGui::Button(required ? "Select key file..." : "Select keys backup...")) {
        PickRequest r;
        r.title = required ? "Wii common key" : "Console keys";
        for (int i = 0; m->system_media_keys_patterns && i < m->num_system_media_keys_patterns; ++i)
            if (m->system_media_keys_patterns[i]) r.patterns.emplace_back(m->system_media_keys_patterns[i]);
        // Unlike the main import, an empty pattern list falls back to *.bin here.
        if (r.patterns.empty()) r.patterns = {"*.bin"};
        r.description = or_text(m->system_media_keys_filter_desc, "Console keys backup (keys.bin)");
        r.on_pick = [m](const char* p) {
            if (p) launcher_model_set_system_media_key_path(m, p);
        };
        ui_pick(m, std::move(r));
    }
    if (m->system_media_keys_path[0]) {
        ImGui::SameLine();
        // Clearing goes through the same setter as a pick, with an empty path standing for no
        // selection.
        if (ImGui::Button("Clear")) launcher_model_set_system_media_key_path(m, "");
    }
    if (required) {
        ImGui::SameLine();
        if (m->system_media_keys_ready)
            ImGui::TextColored(colour(th.good), "Ready");
        else
            ImGui::TextColored(colour(th.warn), "Required");
    }
    if (m->system_media_keys_error[0]) {
        ImGui::TextColored(colour(th.warn), "File rejected");
        media_help(m->system_media_keys_error);
    }
    ImGui::PopID();
    if (!required) ImGui::TreePop();
}

// Paints a placeholder with a 1.6 to 1 shape, the largest that fits both limits, centred in width.
// With width 400 and height 120, w is min(400, 192) = 192 and h is 120, so the picture starts 104
// to the right.
void channel_grid_art(float width, float height)
{
    const float w = std::min(width, 1.6f * height), h = w / 1.6f;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) * 0.5f));
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 tile_fill = IM_COL32(239, 246, 249, 255), line = IM_COL32(54, 183, 221, 255);
    dl->AddRectFilled(o, ImVec2(o.x + w, o.y + h), IM_COL32(207, 221, 228, 255), 0.045f * w);
    // Five gaps and four tiles fill the width exactly: at w = 192, g is 4.8 and tw is (192 - 24) /
    // 4 = 42. Three rows of 0.22h leave a strip at the bottom for the dot and the bar.
    const float g = 0.025f * w, tw = (w - 5 * g) / 4, tht = 0.22f * h;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            const ImVec2 a(o.x + g + (tw + g) * (float)c, o.y + g + (tht + g) * (float)r), b(a.x + tw, a.y + tht);
            dl->AddRectFilled(a, b, tile_fill, 0.018f * w);
            dl->AddRect(a, b, line, 0.018f * w, 0, std::max(1.0f, 0.003f * w));
            if (r == 0 && c == 0) {
                const ImVec2 mid((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
                dl->AddCircle(mid, 0.31f * tht, line, 24, std::max(1.0f, 0.005f * w));
                dl->AddCircleFilled(mid, 0.08f * tht, line, 16);
            } else {
                dl->AddRectFilled(ImVec2(a.x + 0.2f * tw, a.y + 0.28f * tht), ImVec2(b.x - 0.2f * tw, b.y - 0.28f * tht),
                                  IM_COL32(126 + 20 * c, 180 + 15 * r, 208 + 8 * c, 255), 0.015f * w);
            }
        }
    }
    const ImVec2 dot(o.x + 0.08f * w, o.y + 0.9f * h);
    dl->AddCircleFilled(dot, 0.045f * h, tile_fill, 24);
    dl->AddCircle(dot, 0.045f * h, line, 24, 0.003f * w);
    dl->AddRectFilled(ImVec2(o.x + 0.76f * w, o.y + 0.87f * h), ImVec2(o.x + 0.94f * w, o.y + 0.93f * h), tile_fill,
                      0.015f * w);
    // Draw list calls do not move the layout cursor, so this item reserves the space the picture
    // covers.
    ImGui::Dummy(ImVec2(w, h));
}

void draw_system_media(LauncherModel* m, const LauncherTheme& th, float width)
{
    if (!m) return;
    const bool wad = m->system_media_keys_required;
    ImGui::PushID("system_media");
    // Box art takes the place of the grid whenever it is loaded. A WAD card without box art shows
    // no picture unless the model asks for the grid.
    if (m->channel_grid_art || (wad && g_boxart.id != 0)) {
        if (g_boxart.id != 0)
            hero_boxart_centered(g_boxart, 120, width, &th);
        else
            channel_grid_art(width, 120);
        ImGui::Dummy(ImVec2(0, 16));
    }
    if (wad) {
        ImGui::TextColored(colour(th.accent), "%s", or_text(m->prepare_section_title, "Game WAD"));
        media_help(or_text(m->system_media_note, "Select your original game file."));
        // A WAD still waiting for its key is shown ahead of the imported source.
        const char* src = m->system_media_pending[0] ? m->system_media_pending : m->system_media_source;
        if (src[0]) {
            ImGui::TextWrapped("%s", oui_basename(src));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", src);
        } else if (launcher_model_rom_verified(m)) {
            ImGui::TextColored(colour(th.good), "Ready");
        } else {
            ImGui::TextColored(colour(th.text_muted), "Not selected");
        }
        if (m->system_media_pending[0]) media_help("Select the common key in Settings to finish importing this WAD.");
    } else {
        ImGui::TextColored(colour(th.accent), "%s", m->system_media_title ? m->system_media_title : "");
        ImGui::TextWrapped("%s", or_text(m->system_media_status, "System files have not been imported."));
        if (!empty(m->system_media_note)) ImGui::TextWrapped("%s", m->system_media_note);
    }

    // Imports are blocked while one is being prepared, during a session, and when the host gave no
    // prepare callback. EndDisabled must be reached on every path from here on, so no return may
    // be added in between.
    const bool locked = m->setup_preparing || m->in_session || !m->prepare_disc_cb;
    ImGui::BeginDisabled(locked);
    bool pressed = false;
    wide_button(wad ? or_text(m->prepare_disc_label, "Import NAND backup...") : "Import NAND backup...", width,
                &pressed);
    if (pressed) request_system_media(m, false, false);
    if (wad) {
        draw_dlc_import(m, th, width);
        if (m->system_media_folders && advanced_on(m)) {
            ImGui::Dummy(ImVec2(0, 16));
            ImGui::Separator();
            ImGui::TextColored(colour(th.accent), "Original system data");
            media_help("Use an original console backup or extracted system folder. Matching console keys must be "
                       "beside nand.bin or in its footer. Existing profiles and saves are preserved.");
            wide_button("Import system backup...", width, &pressed);
            // Passing backup as true limits this pick to *.bin, whereas the main button uses the
            // model's own ROM patterns.
            if (pressed) request_system_media(m, false, true);
            wide_button("Import extracted folder...", width, &pressed);
            if (pressed) request_system_media(m, true, false);
            if (!empty(m->system_media_status)) ImGui::TextWrapped("%s", m->system_media_status);
        }
    } else {
        if (m->system_media_folders) {
            wide_button("Import extracted folder...", width, &pressed);
            if (pressed) request_system_media(m, true, false);
        }
        draw_system_media_keys(m, th);
    }
    ImGui::EndDisabled();

    if (m->setup_error[0]) {
        ImGui::TextColored(colour(th.warn), "Import failed");
        media_help(m->setup_error);
    }
    if (!wad && m->setup_status[0]) ImGui::TextWrapped("%s", m->setup_status);
    // In WAD mode the full ROM path is an advanced detail; otherwise it is offered as soon as a
    // ROM is present.
    if ((!wad || advanced_on(m)) && m->rom_present && m->rom_full[0]) {
        if (ImGui::TreeNode("System file details")) {
            ImGui::TextWrapped("%s", m->rom_full);
            ImGui::TreePop();
        }
    }
    ImGui::PopID();
}
