/*
 * Draws the card manager as one modal with two card panes side by side, and over it the details,
 * save, delete and unsaved-changes dialogs. The State returned by state() links them: pane buttons
 * call request functions or set flags, and the dialogs are drawn from those flags after the panes.
 * File actions that may throw are mostly caught at the button and reported through the notice
 * line, so that the ImGui begin and end calls stay paired.
 */
#include "card_manager_imgui.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_pick.h"

namespace card_manager_ui {

namespace {

// Drag source and drop target must use the same type string, or ImGui does not deliver the
// payload.
constexpr const char* kPayload = "PS1_CARD_SAVE";

std::string file_name(const cardview::View& v)
{
    return cardview::utf8_bytes(v.snapshot.path.filename());
}

// Places a button on the current row, or on a new one when the rest of the row is too narrow.
// NewLine after SameLine only undoes it and leaves no blank row. The wrapping must agree with
// action_rows, which reserves the height for the pane's buttons. A disabled button returns false.
bool action(const char* label, bool enabled, bool& first, float width)
{
    const float bw = std::min(width, button_width(label));
    if (!first) {
        ImGui::SameLine();
        if (ImGui::GetContentRegionAvail().x < bw) ImGui::NewLine();
    }
    first = false;
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, ImVec2(bw, 0));
    if (!enabled) ImGui::EndDisabled();
    return pressed;
}

bool refresh_button()
{
    // The leading spaces leave room for the arrow painted below.
    const bool pressed = ImGui::Button("   Refresh");
    const ImVec2 lo = ImGui::GetItemRectMin();
    const float r = ImGui::GetFontSize() * 0.27f;
    const ImVec2 c(lo.x + ImGui::GetStyle().FramePadding.x + r, lo.y + ImGui::GetFrameHeight() / 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    // The arc spans 4.6 radians, about 264 degrees, and the triangle sits at its open end as the
    // arrow head. Draw-list calls add no item, so the hover test below still refers to the button.
    dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
    dl->PathStroke(text, 0, 1.5f);
    dl->AddTriangleFilled(ImVec2(c.x + r, c.y - r), ImVec2(c.x + r + 2, c.y + 1), ImVec2(c.x - 1, c.y - r), text);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
    return pressed;
}

void icon(const cardview::Save& save, float side)
{
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(o, ImVec2(o.x + side, o.y + side), ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
    if (!save.icons.empty()) {
        // The frame comes from the clock alone, so no animation state is kept per save.
        const auto& px = save.icons[(size_t)icon_frame(save.icons.size(), ImGui::GetTime())];
        const float cell = side / 16;
        for (int i = 0; i < 256; ++i) {
            // A value up to 0x00FFFFFF has a zero top byte, which is the alpha in ImGui's default
            // colour layout, so the pixel is transparent and the background shows.
            if (px[(size_t)i] <= 0x00FFFFFFu) continue;
            // Pixels run row by row, 16 to a row: with a side of 32 a cell is 2 wide, and pixel 35
            // is column 3, row 2, at offset (6, 4).
            const ImVec2 a(o.x + (float)(i % 16) * cell, o.y + (float)(i / 16) * cell);
            dl->AddRectFilled(a, ImVec2(a.x + cell, a.y + cell), px[(size_t)i]);
        }
    }
    // Painting does not move the layout cursor; the dummy claims the square.
    ImGui::Dummy(ImVec2(side, side));
}

// The drop target is the item submitted last, so this must directly follow the widget that takes
// the drop.
void accept_drop(int target)
{
    if (!ImGui::BeginDragDropTarget()) return;
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
        // The size is checked before the bytes are copied into a local Drag, which also avoids
        // reading the struct through a pointer of unknown alignment.
        if (p->DataSize == (int)sizeof(cardview::Drag)) {
            cardview::Drag d;
            memcpy(&d, p->Data, sizeof d);
            copy_entry(d, target);
        }
    }
    ImGui::EndDragDropTarget();
}

void toolbar(LauncherModel*, int slot)
{
    State& st = state();
    const cardview::View& v = st.cards[slot];
    // Turns an exception into the notice, so the rest of the frame is still drawn.
    auto guarded = [&](auto&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            st.notice = e.what();
        }
    };
    if (ImGui::Button("Open Card")) guarded([&] { request_open(slot, {}); });
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x < button_width("   Refresh")) ImGui::NewLine();
    if (refresh_button()) request_refresh(slot);
    // Starts as false because Refresh already stands on this row and the next button should follow
    // it.
    bool first = false;
    const float w = ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX();
    // Saving in place needs changes and a writable card; Save As needs only an editable one, so it
    // stays enabled for a card that cannot be written in place.
    if (action("Save Card", v.dirty() && writable(v), first, w)) request_save(slot, false);
    if (action("Save Card As", editable(v), first, w)) guarded([&] { request_save(slot, true); });
}

void save_table(LauncherModel* model, int slot)
{
    State& st = state();
    cardview::View& v = st.cards[slot];
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
    // One text line is kept free below the table for the hint about an empty card. When BeginTable
    // returns false, EndTable must not be called.
    if (!ImGui::BeginTable("saves", 3, flags, ImVec2(0, std::max(90.0f, ImGui::GetContentRegionAvail().y - line))))
        return;
    ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38);
    ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableHeadersRow();
    const char* copy_label = slot == 0 ? "Copy to Card 2" : "Copy to Card 1";
    for (size_t row = 0; row < v.card.saves.size(); ++row) {
        const cardview::Save& s = v.card.saves[row];
        // The rows share the labels "##save" and "save_actions"; the row number keeps their IDs
        // apart.
        ImGui::PushID((int)row);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        icon(s, 32);
        ImGui::TableSetColumnIndex(1);
        const float h = std::max(36.0f, 2 * line);
        // Position and width are taken before the Selectable moves the cursor, since title and
        // name are painted over it afterwards.
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        const float cw = ImGui::GetContentRegionAvail().x;
        if (ImGui::Selectable("##save", v.selected == (int)row, ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, h)))
            v.selected = (int)row;
        // The source attaches to the Selectable above. The payload names slot and row, with the
        // revision the row number belongs to. ImGui copies the bytes, so the local may go out of
        // scope, but Drag has to stay a plain struct without owning members.
        if (editable(v) && ImGui::BeginDragDropSource()) {
            const cardview::Drag d{slot, row, v.revision};
            ImGui::SetDragDropPayload(kPayload, &d, sizeof d);
            ImGui::TextWrapped("%s", s.title.c_str());
            ImGui::Text("Copy %zu block(s)", s.blocks.size());
            ImGui::EndDragDropSource();
        }
        if (ImGui::BeginPopupContextItem("save_actions")) {
            // The actions below take a slot and no row, and Details shows the selected save, so
            // the row under the menu must become the selection first.
            v.selected = (int)row;
            const bool ed = editable(v);
            if (ImGui::MenuItem(copy_label, nullptr, false, ed)) copy_selected(model, slot);
            if (ImGui::MenuItem("Export", nullptr, false, ed)) {
                try {
                    request_export(slot);
                } catch (const std::exception& e) {
                    st.notice = e.what();
                }
            }
            if (ImGui::MenuItem("Delete from draft", nullptr, false, ed)) request_delete(slot);
            if (ImGui::MenuItem("Details")) {
                st.details_slot = slot;
                st.details = true;
            }
            ImGui::EndPopup();
        }
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The last argument intersects with the clip rectangle in force, so a row scrolled half
        // out of view does not paint over the header.
        dl->PushClipRect(cell, ImVec2(cell.x + cw, cell.y + h), true);
        dl->AddText(cell, ImGui::GetColorU32(ImGuiCol_Text), fit(s.title, cw).c_str());
        dl->AddText(ImVec2(cell.x, cell.y + line), ImGui::GetColorU32(ImGuiCol_TextDisabled), fit(s.name, cw).c_str());
        dl->PopClipRect();
        ImGui::TableSetColumnIndex(2);
        ImGui::Text("%d", (int)s.blocks.size());
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void pane(LauncherModel* model, int slot, ImVec2 size)
{
    State& st = state();
    // Both panes use the same labels, and the slot in the ID stack separates them.
    ImGui::PushID(slot);
    ImGui::BeginChild("card_pane", size, true, ImGuiWindowFlags_NoScrollbar);
    const float w = ImGui::GetContentRegionAvail().x;
    // The action buttons sit below the scrolling body, so their height is taken off first. Two
    // rows of 27 with a padding of 8 reserve 2 * 27 + 2 * 8 = 70.
    const float reserve = (float)action_rows(w, slot) * ImGui::GetFrameHeightWithSpacing() +
                          2 * ImGui::GetStyle().WindowPadding.y;
    ImGui::BeginChild("card_body", ImVec2(0, std::max(1.0f, ImGui::GetContentRegionAvail().y - reserve)));
    cardview::View& v = st.cards[slot];
    ImGui::Text("Memory Card %d%s", slot + 1, v.dirty() ? "  * Unsaved changes" : "");
    const std::string name = v.snapshot.path.empty() ? std::string("No card selected") : file_name(v);
    ImGui::TextUnformatted(fit(name, ImGui::GetContentRegionAvail().x).c_str());
    if (ImGui::IsItemHovered() && !v.snapshot.path.empty())
        ImGui::SetTooltip("%s", cardview::utf8_bytes(v.snapshot.path).c_str());
    toolbar(model, slot);
    // An error hides the card's contents even if the view is loaded. A slot with neither shows
    // just the name line and toolbar.
    if (!v.error.empty()) {
        ImGui::TextWrapped("Unavailable: %s", v.error.c_str());
    } else if (v.loaded()) {
        const ImVec4 good(0.35f, 0.85f, 0.55f, 1), bad(1, 0.4f, 0.35f, 1);
        ImGui::TextColored(v.card.valid() ? good : bad, "%s | %d / 15 blocks free",
                           v.card.valid() ? "Valid card" : "Damaged card", v.card.free_blocks);
        if (v.snapshot.readonly) ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
        for (const std::string& e : v.card.errors) ImGui::TextWrapped("%s", e.c_str());
        for (const std::string& e : v.card.warnings) ImGui::TextWrapped("%s", e.c_str());
        // Fifteen squares with 14 gaps of 3 share the row: a width of 372 gives (372 - 42) / 15 =
        // 22, the upper limit.
        const float cell = std::clamp((ImGui::GetContentRegionAvail().x - 14 * 3) / 15, 2.0f, 22.0f);
        for (int i = 0; i < 15; ++i) {
            if (i) ImGui::SameLine(0, 3);
            const ImVec2 a = ImGui::GetCursorScreenPos();
            // The square is paint only; the invisible button of the same size gives it layout
            // space and the tooltip.
            ImGui::GetWindowDrawList()->AddRectFilled(
                a, ImVec2(a.x + cell, a.y + cell),
                v.card.occupied[(size_t)i] ? 0xFF82A03Cu : ImGui::GetColorU32(ImGuiCol_FrameBg), 3);
            ImGui::InvisibleButton("##block", ImVec2(cell, cell));
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Block %d: %s", i + 1, v.card.occupied[(size_t)i] ? "Used" : "Free / deleted");
        }
        save_table(model, slot);
        if (v.card.saves.empty() && v.card.valid())
            ImGui::TextDisabled("No saves. Drop a save from the other card here.");
    }
    ImGui::EndChild();
    // EndChild has just submitted the body as an item, so the whole body is the drop target, even
    // with no saves in it.
    if (editable(v)) accept_drop(slot);
    bool first = true;
    // Taken once before the buttons, so an action that changes the card does not alter the state
    // of the buttons after it in this frame.
    const bool sel = selected(v), ed = editable(v);
    // The catch comes before EndChild and PopID, so a throwing action cannot leave the window or
    // ID stack unbalanced. Labels and their order must match the list in action_rows.
    try {
        if (action("Export", sel && ed, first, w)) request_export(slot);
        if (action("Import", ed, first, w)) request_import(slot);
        if (action(slot == 0 ? "Copy to Card 2" : "Copy to Card 1", sel && ed, first, w)) copy_selected(model, slot);
        if (action("Delete", sel && ed, first, w)) request_delete(slot);
        if (action("Details", sel, first, w)) {
            st.details_slot = slot;
            st.details = true;
        }
    } catch (const std::exception& e) {
        st.notice = e.what();
    }
    ImGui::EndChild();
    ImGui::PopID();
}

void draw_details()
{
    State& st = state();
    if (!st.details) return;
    ImGui::OpenPopup("Save details");
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(std::min(700.0f, d.x - 40), std::min(570.0f, d.y - 40)), ImGuiCond_Appearing);
    // The title bar's close cross clears st.details itself.
    if (!ImGui::BeginPopupModal("Save details", &st.details)) return;
    const int slot = std::clamp(st.details_slot, 0, 1);
    const cardview::View& v = st.cards[slot];
    // The selection is looked up anew in each frame. If it has gone, only the Close button is
    // left.
    if (selected(v)) {
        const cardview::Save& s = v.card.saves[(size_t)v.selected];
        ImGui::TextWrapped("%s", s.title.c_str());
        ImGui::Separator();
        ImGui::Text("Memory Card: %d", slot + 1);
        ImGui::TextWrapped("Path: %s", cardview::utf8_bytes(v.snapshot.path).c_str());
        ImGui::Text("PS1 file: %s", s.name.c_str());
        ImGui::Text("Game ID: %s", s.game_id.c_str());
        ImGui::Text("Region: %s", s.region.c_str());
        ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", s.bytes, s.blocks.size(), s.icons.size());
        ImGui::Text("Structure: %s",
                    v.card.editable() ? "Valid chain and directory" : "Card has errors / unsupported features");
        ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
        if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", s.raw_title.c_str());
    }
    if (ImGui::Button("Close")) st.details = false;
    ImGui::EndPopup();
}

// Runs a confirmation popup from two flags: active means that a request is waiting, shown that its
// popup has been opened. The body ends the dialog by clearing active and does not close the popup
// itself.
template <class Prompt, class Body>
void prompt_dialog(Prompt& p, const char* title, float width, Body body)
{
    // shown limits OpenPopup to one call per request.
    if (p.active && !p.shown) {
        ImGui::OpenPopup(title);
        p.shown = true;
    }
    if (!p.shown) return;
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        p.shown = p.active;
        return;
    }
    body();
    // Tested after the body, so an answer closes the popup in the same frame, while it is still
    // the current one. Clearing shown lets the next request open it again.
    if (!p.active) {
        p.shown = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void dialogs()
{
    State& st = state();
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    prompt_dialog(st.save_prompt, "Save Card confirmation", std::min(600.0f, d.x - 32), [&] {
        const int s = std::clamp(st.save_prompt.slot, 0, 1);
        ImGui::Text("Save Memory Card %d?", s + 1);
        // An empty output means saving over the card's own file; otherwise it is the target of
        // Save As.
        const auto& target = st.save_prompt.output.empty() ? st.cards[s].snapshot.path : st.save_prompt.output;
        ImGui::TextWrapped("%s", cardview::utf8_bytes(target).c_str());
        ImGui::TextWrapped("Write this complete card draft after validation and verified backups? Existing Save As "
                           "targets are never overwritten.");
        if (ImGui::Button("Cancel")) st.save_prompt.active = false;
        ImGui::SameLine();
        if (ImGui::Button("Save")) confirm_save();
    });
    // Width 0 sets no size, and the popup fits its text.
    prompt_dialog(st.delete_prompt, "Delete save from draft", 0, [&] {
        ImGui::Text("Delete from Memory Card %d draft?", st.delete_prompt.ref.source + 1);
        ImGui::TextWrapped("%s\n%s", st.delete_prompt.title.c_str(), st.delete_prompt.name.c_str());
        ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
        if (ImGui::Button("Cancel")) st.delete_prompt.active = false;
        ImGui::SameLine();
        if (ImGui::Button("Delete")) confirm_delete();
    });
    // The guard holds back an action in next while a card has unsaved changes; none means that
    // nothing waits. It follows the same opened-once scheme as prompt_dialog, with next in the
    // place of active.
    Guard& g = st.guard;
    if (g.next != none && !g.shown) {
        ImGui::OpenPopup("Unsaved card changes");
        g.shown = true;
    }
    if (!g.shown) return;
    ImGui::SetNextWindowSize(ImVec2(std::min(650.0f, d.x - 32), 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        g.shown = g.next != none;
        return;
    }
    // Once nothing waits any more, the popup closes itself without offering its buttons.
    if (g.next == none) {
        g.shown = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const int s = std::clamp(g.slot, 0, 1);
    ImGui::Text("Memory Card %d has unsaved changes.", s + 1);
    ImGui::TextWrapped("%s", cardview::utf8_bytes(st.cards[s].snapshot.path).c_str());
    ImGui::TextWrapped("Save the draft before closing or opening another card?");
    if (ImGui::Button("Keep Editing")) {
        // Drops the waiting action and leaves the draft as it is.
        g.next = none;
        g.shown = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Discard Changes")) discard_guard();
    ImGui::SameLine();
    // Kept in a local because the buttons in between can change the card, and BeginDisabled and
    // EndDisabled must see the same answer.
    const bool can_save = writable(st.cards[s]);
    if (!can_save) ImGui::BeginDisabled();
    // The waiting action goes on only after save_now returns true, so a failed save does not lose
    // the draft.
    if (ImGui::Button("Save and Continue") && save_now(s, {})) continue_guard();
    if (!can_save) ImGui::EndDisabled();
    if (ImGui::Button("Save As and Continue")) {
        try {
            // The slot is captured by value, so the callback does not depend on this frame's
            // locals. Continuing happens inside it, once a path has been chosen and saved.
            pick(cardpicker::save, st.cards[s].snapshot.path, [s](const std::filesystem::path& p) {
                if (save_now(s, p)) continue_guard();
            });
        } catch (const std::exception& e) {
            st.notice = e.what();
        }
    }
    ImGui::EndPopup();
}

}  // namespace

// The same width ImGui gives a button by default: a label of 50 with a padding of 4 makes 58.
// Leading spaces in the label count.
float button_width(const char* label)
{
    return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Counts the rows that the pane's buttons will wrap into, before they are drawn. With a width of
// 200, a spacing of 8 and buttons of 58, 58, 110, 58 and 58, the third would reach 242 and starts
// row 2, the fourth ends at 176 and the fifth starts row 3. A button wider than the row does not
// add an empty one before it.
int action_rows(float width, int slot)
{
    const char* labels[] = {"Export", "Import", slot == 0 ? "Copy to Card 2" : "Copy to Card 1", "Delete", "Details"};
    int rows = 1;
    float used = 0;
    const float sp = ImGui::GetStyle().ItemSpacing.x;
    for (const char* l : labels) {
        const float w = button_width(l);
        if (used != 0 && width < used + sp + w) {
            ++rows;
            used = 0;
        }
        used += w + (used != 0 ? sp : 0);
    }
    return rows;
}

bool editable(const cardview::View& v) { return v.loaded() && v.card.editable(); }
// Writable implies editable, so a test for writable needs no second check.
bool writable(const cardview::View& v) { return editable(v) && v.writable_flag; }

int icon_frame(size_t frames, double t)
{
    if (frames == 0) return 0;
    const double period = frames == 2 ? 0.32 : 0.22;
    // Three frames at t = 1.0 give floor(4.54) = 4, and 4 % 3 shows frame 1; a single frame stays
    // at 0. The step count is 64-bit so that a long session does not overflow it before the
    // modulo.
    return (int)((long long)std::floor(t / period) % (long long)frames);
}

// Shortens from the end until the text with its dots fits. When even the dots are too wide they
// are returned anyway, so callers that need a hard edge must clip.
std::string fit(const std::string& text, float width)
{
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    std::string rest = text;
    while (!rest.empty() && ImGui::CalcTextSize((rest + "...").c_str()).x > width) {
        size_t n = rest.size() - 1;
        // Drop the whole last character: its continuation bytes and its lead.
        while (n > 0 && ((unsigned char)rest[n] & 0xC0) == 0x80) --n;
        rest.resize(n);
    }
    return rest.empty() ? std::string("...") : rest + "...";
}

void draw(LauncherModel* model)
{
    State& st = state();
    if (!st.open) return;
    // Sizes are laid out for a 16 pixel font: a font of 24 gives 1.5, so the preferred width
    // becomes 1920, still capped by the display less 24.
    const float scale = ImGui::GetFontSize() / 16.0f;
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    // Called in each frame while open is set, which brings the modal back after the cross has
    // closed it and lets a question about unsaved changes appear inside it.
    ImGui::OpenPopup("Memory Card Manager");
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(620 * scale, d.x - 24), std::min(330 * scale, d.y - 24)),
                                        ImVec2(d.x - 24, d.y - 24));
    ImGui::SetNextWindowSize(ImVec2(std::min(1280 * scale, d.x - 24), std::min(840 * scale, d.y - 24)),
                             ImGuiCond_Appearing);
    // The cross clears this local and not st.open, so closing remains a request that can be held
    // back.
    bool keep = true;
    if (!ImGui::BeginPopupModal("Memory Card Manager", &keep,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
        // A click on the cross can make BeginPopupModal return false, so the request is made on
        // this path too. EndPopup belongs only to the path where it returned true.
        if (!keep) request_close(false);
        return;
    }
    if (!keep) request_close(false);
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    if (ImGui::CollapsingHeader("Backup locations (required before Save)")) {
        ImGui::TextWrapped("Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. "
                           "Existing backup versions are verified and reused.");
        for (int i = 0; i < 2; ++i) {
            ImGui::PushID(i);
            const std::string b = backup_path(i);
            ImGui::TextWrapped("%s: %s", i == 0 ? "Primary" : "Secondary", b.empty() ? "Not configured" : b.c_str());
            if (ImGui::Button("Choose backup folder")) {
                PickRequest req;
                req.mode = Folder;
                req.title = "Memory card backup folder";
                req.on_pick = [i](const char* folder) {
                    // A null folder changes nothing. The index is captured by value because the
                    // callback can outlive the loop.
                    if (folder) choose_backup(i, cardview::from_utf8(folder));
                };
                ui_pick(model, std::move(req));
            }
            ImGui::PopID();
        }
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves a line for the notice whether or not there is one, so the panes do not jump when it
    // appears.
    const float canvas_h = std::max(70.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() -
                                               style.ItemSpacing.y);
    ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
    const float gap = style.ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Each pane keeps at least 280 * scale. With scale 1 and a gap of 8 the canvas needs 568;
    // below that it scrolls sideways, and the panes give up the scrollbar's height.
    const float width = std::max(avail, 560 * scale + gap);
    float height = ImGui::GetContentRegionAvail().y;
    if (width > avail) height -= style.ScrollbarSize;
    const ImVec2 size((width - gap) / 2, std::max(60.0f, height));
    pane(model, 0, size);
    ImGui::SameLine(0, gap);
    pane(model, 1, size);
    ImGui::EndChild();
    if (!st.notice.empty()) {
        ImGui::TextUnformatted(fit(st.notice, ImGui::GetContentRegionAvail().x).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", st.notice.c_str());
    }
    // Drawn after the panes, so a flag set by a pane button takes effect in this frame, and inside
    // the manager's popup, so that these dialogs stack on top of it.
    draw_details();
    dialogs();
    // Tested last, because a button in the panes or dialogs may have ended the session in this
    // frame.
    if (!st.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace card_manager_ui
