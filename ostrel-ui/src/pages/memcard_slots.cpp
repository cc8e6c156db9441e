/*
 * Draws a memory-card slot in two layouts, a column and a wide row, from the same parts: picture,
 * Enabled switch, file name, block count, block strip and file buttons. Each draw reads the slot's
 * state from the model, and clicks go back through launcher_model calls, directly for the switch
 * and from picker callbacks for the files. Slots are 0 and 1, and the slot functions return early
 * on others.
 */
#include "memcard_slots.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_model_memcards.h"
#include "launcher_theme.h"
#include "shell_dashboard.h"
#include "shell_widgets.h"

LauncherTexture g_memcard = {0, 0, 0};

namespace {

const std::vector<std::string> kCardPatterns = {"*.mcd", "*.mcr", "*.mc"};

// Width that keeps the picture's aspect at height h. Without a usable texture the fixed ratio
// holds the layout: h = 108 gives about 97.5.
float picture_width(float h)
{
    if (g_memcard.id && g_memcard.w > 0 && g_memcard.h > 0) return (float)g_memcard.w * h / (float)g_memcard.h;
    return 0.902439f * h;  // the picture's own 37:41
}

// The Dummy takes the same space as the image, so a missing texture does not shift the column
// beside it.
void picture(float iw, float h)
{
    if (g_memcard.id)
        ImGui::Image(tid(g_memcard), ImVec2(iw, h), ImVec2(0, 0), ImVec2(1, 1));
    else
        ImGui::Dummy(ImVec2(iw, h));
}

// The model toggles its own value, and the local bool serves just to draw the box; it must be
// called once per click.
void enabled_box(LauncherModel* m, int slot)
{
    bool on = m->s.memcard_enabled[slot] != 0;
    if (ImGui::Checkbox(ui_text("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
}

}  // namespace

// Gives the file name after the last '/' or '\\', or "Memory Card 1" style text when the path is
// empty or ends in a separator. Bad arguments leave out empty if it has room.
void memcard_slot_name(const LauncherModel* m, int slot, char* out, size_t cap)
{
    if (!out || cap == 0) return;
    out[0] = 0;
    if (!m || slot < 0 || slot > 1) return;
    const char* p = m->s.memcard_path[slot];
    const char* base = p;
    for (const char* c = p; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    if (base[0]) {
        // Cut on a character boundary when the name is longer than the room.
        size_t n = strlen(base);
        // With cap 40 and a 45-byte name, n starts at 39. If byte 39 continues a UTF-8 character,
        // n steps back to that character's lead byte, which is then left out too.
        if (n >= cap) {
            n = cap - 1;
            while (n > 0 && ((unsigned char)base[n] & 0xC0) == 0x80) --n;
        }
        memcpy(out, base, n);
        out[n] = 0;
        return;
    }
    snprintf(out, cap, "%s %d", ui_text("Memory Card"), slot + 1);
}

// Bit 0 of used is the leftmost cell: 0b101 fills the first and third. Bit 15 is not drawn.
void memcard_block_strip(const LauncherTheme& th, uint16_t used)
{
    const float gap = px(4);
    // Fifteen cells and fourteen gaps share the width, up to 18 a cell: at scale 1, 300 wide gives
    // (300 - 56) / 15, about 16.3.
    const float cell = std::min((panel_avail_width() - 14 * gap) / 15.0f, px(18));
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(o.x + (float)i * (cell + gap), o.y), b(a.x + cell, a.y + cell);
        dl->AddRectFilled(a, b, imcol((used >> i) & 1 ? th.accent : th.control, 1.0f), px(3));
        dl->AddRect(a, b, imcol(th.border, 1.0f), px(3), 0, px(1));
    }
    // Draw-list shapes do not move the layout cursor, so the Dummy reserves their space.
    ImGui::Dummy(ImVec2(15 * cell + 14 * gap, cell));
}

// The callbacks hold m and run when a picker answers, so the model must outlive the dialog. A null
// path changes nothing.
void memcard_browse_new(LauncherModel* m, const LauncherTheme& th, int slot, float bw, float btn_h)
{
    ImGui::PushID("memcard_files");
    if (ImGui::Button(ui_text("Browse"), ImVec2(bw, btn_h)))
        ui_pick_file(m, "Select memory card image", kCardPatterns, "PS1 memory card (.mcd .mcr .mc)",
                     [m, slot](const char* path) {
                         if (path) launcher_model_set_memcard_path(m, slot, path);
                     });
    ImGui::SameLine(0, px(th.spacing_sm));
    if (ImGui::Button(ui_text("New"), ImVec2(bw, btn_h)))
        ui_pick_save_file(m, "Create new memory card", kCardPatterns, "PS1 memory card (.mcd)",
                          [m, slot](const char* path) {
                              if (path) launcher_model_new_memcard(m, slot, path);
                          });
    ImGui::PopID();
}

static void slot_error(const LauncherModel* m, const LauncherTheme& th, int slot)
{
    if (!m->card_path_error[slot][0]) return;
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
    ImGui::TextWrapped("%s", m->card_path_error[slot]);
    ImGui::PopStyleColor();
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot)
{
    if (!m || slot < 0 || slot > 1) return;
    ImGui::PushID(slot);
    const bool enabled = m->s.memcard_enabled[slot] != 0;
    const uint16_t used = launcher_model_memcard_blocks_used(m, slot);
    // Filling a tall column, the picture grows with it, never past half
    // the card's width at the picture's aspect.
    const bool fill = g_save_fill_h;
    const float avail_w = panel_avail_width(), avail_h = ImGui::GetContentRegionAvail().y;
    float h = px(108);
    // At scale 1, a card 300 wide and 400 high gives min(290, 166) = 166, about 150 wide. The
    // floor of 92 wins over the half-width limit on a narrow card, and 200 caps a large one.
    if (fill) h = std::min(std::max(std::min(avail_h - px(110), 0.5f * avail_w * 1.1081082f), px(92)), px(200));
    const float iw = picture_width(h);
    const ImVec2 p0 = ImGui::GetCursorPos();
    picture(iw, h);
    const float rc = p0.x + iw + px(14);
    ImGui::SetCursorPos(ImVec2(rc, p0.y));
    enabled_box(m, slot);
    char name[40];
    memcard_slot_name(m, slot, name, sizeof name);
    const float fh = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(rc, p0.y + fh + px(10)));
    ImGui::TextColored(col(enabled ? th.accent : th.text_muted), "%s", name);
    ImGui::SetCursorPos(ImVec2(rc, p0.y + fh + px(10) + ImGui::GetTextLineHeight() + px(6)));
    ImGui::TextColored(col(th.text_muted), "%d / 15", launcher_model_memcard_block_count(used));
    // Back to the left edge below the picture, since the text beside it was placed by hand.
    ImGui::SetCursorPos(ImVec2(p0.x, p0.y + h + px(14)));
    // A disabled slot dims its strip and buttons but leaves them clickable, so a card can be
    // chosen before it is enabled.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    memcard_block_strip(th, used);
    const float bw = (panel_avail_width() - px(th.spacing_sm)) * 0.5f, bh = px(32);
    // Filling, the buttons sit at the bottom of the card.
    // (a refusal text below them keeps its line)
    const float below = m->card_path_error[slot][0] ? 2 * ImGui::GetTextLineHeightWithSpacing() : 0;
    // The spacer takes what the buttons and a possible two-line error leave over, and at least 16.
    ImGui::Dummy(ImVec2(0, fill ? std::max(ImGui::GetContentRegionAvail().y - bh - below, px(16)) : px(16)));
    memcard_browse_new(m, th, slot, bw, bh);
    ImGui::PopStyleVar();
    // Drawn after the alpha is popped, so an error on a disabled slot keeps full strength.
    slot_error(m, th, slot);
    ImGui::PopID();
}

void draw_memcard_slot_wide(LauncherModel* m, const LauncherTheme& th, int slot)
{
    if (!m || slot < 0 || slot > 1) return;
    ImGui::PushID(slot);
    const bool enabled = m->s.memcard_enabled[slot] != 0;
    const uint16_t used = launcher_model_memcard_blocks_used(m, slot);
    const float h = px(108);
    const float iw = picture_width(h);
    const ImVec2 p0 = ImGui::GetCursorPos();
    picture(iw, h);
    ImGui::SetCursorPos(ImVec2(p0.x + iw + px(18), p0.y));
    ImGui::BeginGroup();
    enabled_box(m, slot);
    char name[40];
    memcard_slot_name(m, slot, name, sizeof name);
    ImGui::SameLine(0, px(16));
    ImGui::TextColored(col(enabled ? th.accent : th.text_muted), "%s", name);
    ImGui::SameLine(0, px(12));
    ImGui::TextColored(col(th.text_muted), "%d / 15", launcher_model_memcard_block_count(used));
    ImGui::Dummy(ImVec2(0, px(4)));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    memcard_block_strip(th, used);
    ImGui::Dummy(ImVec2(0, px(6)));
    memcard_browse_new(m, th, slot, px(150), px(32));
    ImGui::PopStyleVar();
    slot_error(m, th, slot);
    ImGui::EndGroup();
    // If the group ends above the picture's bottom, the cursor moves down to it so that what
    // follows clears the picture. The empty Dummy is needed because moving the cursor alone does
    // not extend the window's content.
    if (ImGui::GetCursorPosY() < p0.y + h) {
        ImGui::SetCursorPosY(p0.y + h);
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::PopID();
}
