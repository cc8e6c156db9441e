/*
 * Draws the outcome of a disc check: a centred headline, an optional disc choice, a checklist
 * table and a note. All values come from the LauncherModel each frame, and a missing ROM overrides
 * whatever verdict is still stored there. The table rows share one helper for key, value and mark,
 * and the mark painter also stands in for a headline icon that is not loaded. Picking a disc
 * writes back to the model, and a note that should be revealed leaves its vertical extent in
 * shared globals.
 */
#include "verdict_block.h"

#include <stdio.h>

#include <algorithm>

#include <imgui.h>

#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_model_prep.h"
#include "launcher_model_setup.h"
#include "launcher_theme.h"

// An id of 0 means not loaded, which the headline tests before it draws an image.
LauncherTexture g_verdict_ok = {0, 0, 0}, g_verdict_warn = {0, 0, 0}, g_verdict_bad = {0, 0, 0},
                g_verdict_none = {0, 0, 0};

namespace {

// Fixed rather than taken from the theme, so a failure looks the same under each theme.
const LngColor kFailRed = {0.945f, 0.322f, 0.322f, 1.0f};
// Stands in for a value that is pending or empty.
const char* const kDash = "\xE2\x80\x94";

ImVec4 colour(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 ink(const LngColor& c) { return ImGui::GetColorU32(colour(c)); }
const char* tr(const char* english) { return launcher_i18n_text(english); }


}  // namespace

// Any number other than 1, 2 or 3 selects the icon for no verdict, so an unexpected value still
// gives a valid reference.
const LauncherTexture& verdict_texture(int verdict)
{
    switch (verdict) {
    case 1: return g_verdict_ok;
    case 2: return g_verdict_warn;
    case 3: return g_verdict_bad;
    default: return g_verdict_none;
    }
}

// Strokes a tick or a cross inside a square one text line high, scaled to the font. At s = 20 the
// tick runs from x 3.2 at mid height down to 8 and up to 16.8. A null cross colour means the
// theme's warning colour, and cross is ignored for a tick.
void state_mark(bool ok, const LauncherTheme& th, const LngColor* cross)
{
    const float s = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x, y = p.y + s * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImU32 c = ink(th.good);
        dl->AddLine(ImVec2(x + 0.16f * s, y), ImVec2(x + 0.40f * s, y + 0.26f * s), c, 2.0f);
        dl->AddLine(ImVec2(x + 0.40f * s, y + 0.26f * s), ImVec2(x + 0.84f * s, y - 0.26f * s), c, 2.0f);
    } else {
        const ImU32 c = ink(cross ? *cross : th.warn);
        dl->AddLine(ImVec2(x + 0.22f * s, y - 0.24f * s), ImVec2(x + 0.78f * s, y + 0.24f * s), c, 2.0f);
        dl->AddLine(ImVec2(x + 0.78f * s, y - 0.24f * s), ImVec2(x + 0.22f * s, y + 0.24f * s), c, 2.0f);
    }
    // The lines above are only painted; this item gives the mark its size in the layout, which
    // SameLine and table rows rely on.
    ImGui::Dummy(ImVec2(s, s));
}

// Must be called inside an open table with three columns. The key is translated here, but the
// value is shown as passed, with null as empty. Without show_mark the third cell stays blank, and
// ok and cross have no effect.
void kv_row(const char* k, const char* v, const LauncherTheme& th, bool show_mark, bool ok, const LngColor* cross)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(colour(th.text_muted), "%s", tr(k));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(v ? v : "");
    if (show_mark) {
        ImGui::TableSetColumnIndex(2);
        state_mark(ok, th, cross);
    }
}

void draw_disc_selector(LauncherModel* m, const LauncherTheme& th, float availw, bool inset)
{
    // A single disc offers no choice, so nothing is drawn below two, nor while the selection is
    // locked.
    if (!m || m->disc_selection_locked || launcher_model_disc_count(m) < 2) return;
    const int sel = launcher_model_disc_selected(m);
    // Shared by both layouts, which differ only in what surrounds the combo. A negative selection
    // gives an empty preview.
    auto combo = [&](float width) {
        ImGui::SetNextItemWidth(width);
        const char* preview = sel >= 0 ? launcher_model_disc_label(m, sel) : "";
        if (ImGui::BeginCombo("##disc_selection", preview ? preview : "")) {
            const int n = launcher_model_disc_count(m);
            for (int i = 0; i < n; ++i) {
                const char* label = launcher_model_disc_label(m, i);
                // The index keeps entries apart when two discs have the same label or none.
                ImGui::PushID(i);
                if (ImGui::Selectable(label ? label : "", i == sel)) launcher_model_select_disc(m, i);
                // Sets the focus only in the frame the list opens, so it starts at the current
                // disc without pulling the focus back later.
                if (i == sel && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    };
    if (!inset) {
        ImGui::TextColored(colour(th.text_muted), "%s", tr("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        combo(availw);
        ImGui::Dummy(ImVec2(0, 10));
        return;
    }
    ImGui::Dummy(ImVec2(0, 10));
    // Leaves 8 pixels above and below a control of normal frame height.
    const float h = ImGui::GetFrameHeight() + 16.0f;
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + availw, a.y + h);
    const float r = ImGui::GetStyle().ChildRounding;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Painted before the caption and the combo so that the strip lies behind them.
    dl->AddRectFilled(a, b, ink(th.panel_hovered), r);
    dl->AddRect(a, b, ink(th.border), r, 0, 1.0f);
    const ImVec2 start = ImGui::GetCursorPos();
    // Centres the caption on the combo: with a frame height of 30 and a text height of 18 it
    // starts 8 + 6 = 14 below the strip's top.
    const float text_y = start.y + 8.0f + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) * 0.5f;
    ImGui::SetCursorPos(ImVec2(start.x + 12.0f, text_y));
    const char* cap = tr("Disc to boot");
    ImGui::TextColored(colour(th.text_muted), "%s", cap);
    const float cap_w = ImGui::CalcTextSize(cap).x;
    ImGui::SetCursorPos(ImVec2(start.x + 12.0f + cap_w + 12.0f, start.y + 8.0f));
    // Takes what is left after the caption and the 12 pixel margins: with availw 400 and cap_w 90
    // that is 274. The floor of 1 matters because ImGui gives zero and negative widths a meaning
    // of their own.
    combo(std::max(1.0f, availw - (12.0f + cap_w + 12.0f) - 12.0f));
    // Moves below the strip whatever the widgets did to the cursor. The empty item then makes
    // ImGui count that position in the window's content.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + h));
    ImGui::Dummy(ImVec2(0, 0));
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float availw, bool disc_selector, bool reveal_note)
{
    if (!m) return;
    // Tested before the verdict throughout, so results left from an earlier disc are not shown
    // once no ROM is present.
    const bool pending = !m->rom_present;
    const int verdict = m->verify.verdict;
    const char* head;
    LngColor hc;
    if (pending) {
        head = "No disc selected";
        hc = th.text_muted;
    } else if (verdict == 1) {
        head = "Disc verified";
        hc = th.good;
    } else if (verdict == 2) {
        head = "Disc verified (warnings)";
        hc = th.warn;
    } else if (verdict == 3) {
        head = "Disc verification failed";
        hc = kFailRed;
    } else {
        head = "Disc not recognized";
        hc = th.warn;
    }
    head = tr(head);
    const LauncherTexture& icon = pending ? g_verdict_none : verdict_texture(verdict);
    const float ih = 1.35f * ImGui::GetTextLineHeight();
    // Keeps the icon's proportions, with the height check avoiding a division by zero: at ih = 27
    // a 64 by 32 icon is 54 wide, and an icon that is not loaded counts as square.
    const float iw = icon.h >= 1 ? ih * (float)icon.w / (float)icon.h : ih;
    const float row_w = iw + 6.0f + ImGui::CalcTextSize(head).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (availw - row_w) * 0.5f));
    if (!pending && icon.id) {
        ImGui::Image((ImTextureID)(intptr_t)icon.id, ImVec2(iw, ih));
    } else if (pending) {
        ImGui::Dummy(ImVec2(iw, ih));
    } else {
        // A present disc without a loaded icon gets a drawn mark, and only verdict 1 earns the
        // tick.
        state_mark(verdict == 1, th, nullptr);
    }
    ImGui::SameLine(0, 6.0f);
    ImGui::TextColored(colour(hc), "%s", head);
    ImGui::Dummy(ImVec2(0, 8));

    if (disc_selector) draw_disc_selector(m, th, availw, false);

    // Sized from the translated label so that longer languages fit: a text of 70 gives 88 and is
    // raised to 96, one of 100 gives 118.
    const float kw = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(availw, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kw);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        const VerifyResult& v = m->verify;
        const char* region = pending || !v.region[0] ? kDash : v.region;
        // Such a profile judges the disc by its image alone, so the serial, header and SBI rows
        // are left out.
        if (m->profile && m->profile->verify.image_hash_only) {
            kv_row("Region", region, th, !pending, v.region[0] != 0, nullptr);
            kv_row("Disc image", pending ? kDash : v.iso_ok ? "Matches" : "Mismatch", th, !pending, v.iso_ok,
                   nullptr);
        } else {
            kv_row("Serial", pending || !v.serial[0] ? kDash : v.serial, th, !pending, launcher_model_disc_serial_ok(m),
                   launcher_model_disc_serial_refused(m) ? &kFailRed : nullptr);
            kv_row("Region", region, th, !pending, v.region[0] != 0, nullptr);
            kv_row("ISO header", pending ? kDash : v.iso_ok ? "OK" : "Mismatch", th, !pending, v.iso_ok, nullptr);
            if (launcher_model_disc_refused_by_setup(m)) {
                // Built by hand instead of with kv_row because this sentence has to wrap inside
                // its cell.
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextColored(colour(th.text_muted), "%s", tr("Disc image"));
                ImGui::TableSetColumnIndex(1);
                ImGui::TextWrapped("%s", tr("Not the image this build was made from"));
                ImGui::TableSetColumnIndex(2);
                state_mark(false, th, &kFailRed);
            }
            // Status 2 is OK and 1 is missing; any other value reads N/A and gets no mark.
            const char* sbi = pending ? kDash : v.sbi_status == 2 ? "OK" : v.sbi_status == 1 ? "Missing" : "N/A";
            kv_row("SBI File", sbi, th, !pending && v.sbi_status != 0, v.sbi_status == 2, nullptr);
        }
        // Appears for a present disc when there is a track count or a netplay detail. With a
        // detail but no count the value is a dash, while the mark still tells whether netplay is
        // possible.
        if (m->netplay_supported && !pending && (v.track_count > 0 || v.netplay_detail[0])) {
            char n[32];
            if (v.track_count > 0)
                snprintf(n, sizeof n, "%d", (int)v.track_count);
            else
                snprintf(n, sizeof n, "%s", kDash);
            kv_row("Tracks", n, th, true, v.netplay_ok != 0, nullptr);
        }
        ImGui::EndTable();
    }

    char note[256];
    bool wrong = false;
    const char* text = launcher_model_disc_note(m, note, sizeof note, &wrong);
    if (!text || !*text) return;
    ImGui::Dummy(ImVec2(0, 4));
    const float top = ImGui::GetCursorScreenPos().y;
    // The wrap position is in window coordinates, so the cursor's x has to be added to the
    // available width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + availw);
    ImGui::TextColored(colour(wrong ? kFailRed : th.warn), "%s", text);
    ImGui::PopTextWrapPos();
    // The top was taken before the text and the bottom comes from the item just drawn, so nothing
    // may be drawn between the text and this point.
    if (reveal_note && launcher_model_disc_note_reveal(m)) {
        g_disc_note_reveal = true;
        g_disc_note_top = top;
        g_disc_note_bottom = ImGui::GetItemRectMax().y;
    }
}
