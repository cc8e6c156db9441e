/*
 * Draws the keyboard profile row with its save, rename and delete modals, the button that loads
 * keys from a file, and the short notes on how an action went. One shared record caches the
 * profile list and the state of the row; it is read again when marked stale, when another player
 * is shown or when that player's key stamp changes. Buttons only raise a flag or call the
 * bindings, and the modals are drawn from those flags at the end of the row. Each action leaves a
 * timed note and marks the record stale, so the next drawing of the row picks up the result.
 */
#include "kb_profile_row.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "launcher_binds.h"
#include "launcher_model.h"
#include "oui_kb_profiles.h"
#include "shell_widgets.h"

namespace {

// The list holds at most 64 names, and a name's buffer has one byte more than the longest name for
// the terminator.
enum { kNames = 64, kName = OUI_KBP_NAME_MAX + 1 };

// One record serves all players, counted from 0 here. The initial player of -1 matches none, so
// the first draw always reads.
struct KbProfileRow {
    int player = -1;
    // Stamp of the player's keys at the last read; a different stamp means the keys changed
    // elsewhere and in_use may be out of date.
    uint32_t keys = 0;
    bool stale = true;
    char names[kNames][kName] = {};
    int count = 0;
    // What the drop-down shows, which can differ from in_use: choosing a name changes no keys
    // until Load is pressed.
    char selected[kName] = "";
    char in_use[kName] = "";
    // Text typed in the save and rename modals, which share it; each button fills it before its
    // modal opens.
    char edit[kName] = "";
    bool save_open = false, rename_open = false, delete_open = false;
    char note[200] = "";
    bool note_bad = false;
    double note_until = 0;
};
KbProfileRow g_kb_profiles;
int s_kb_profile_load_ok;
double s_kb_profile_loaded_until;

// Cut to the buffer, as every name here is.
void copy(char* dst, size_t cap, const char* src)
{
    // A null source gives an empty string. The capacity must be at least 1, as the terminator is
    // always written; memmove also allows source and target to overlap.
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memmove(dst, src, n);
    dst[n] = 0;
}

// Returns the list's own spelling, which may differ from name in letter case, or null. The pointer
// leads into the record and holds only until the list is read again.
const char* kb_profile_listed(const KbProfileRow& row, const char* name)
{
    for (int i = 0; i < row.count; ++i)
        if (kb_profile_same_name(row.names[i], name)) return row.names[i];
    return nullptr;
}

void kb_profile_read(LauncherModel* m, int p)
{
    KbProfileRow& r = g_kb_profiles;
    r.count = launcher_binds_kb_profile_list(m, r.names, kNames);
    if (r.count < 0) r.count = 0;
    // Emptied first, so that it stays empty if the call writes nothing. The bindings count players
    // from 1, hence p + 1.
    r.in_use[0] = 0;
    launcher_binds_kb_profile_in_use(m, p + 1, r.in_use, sizeof r.in_use);
    // The selection survives a read only for the same player and while it is still listed.
    // Otherwise it falls back to the profile in use, and then to "Default".
    const char* listed = r.player == p ? kb_profile_listed(r, r.selected) : nullptr;
    char kept[kName];
    copy(kept, sizeof kept, listed ? listed : r.in_use[0] ? r.in_use : "Default");
    copy(r.selected, sizeof r.selected, kept);
    r.player = p;
    r.keys = launcher_binds_kb_keys_stamp(m, p + 1);
    r.stale = false;
}

void kb_profile_note(OuiKbpResult result, const char* done, const char* name)
{
    KbProfileRow& r = g_kb_profiles;
    r.note_bad = result != OUI_KBP_OK;
    switch (result) {
    case OUI_KBP_OK: snprintf(r.note, sizeof r.note, "%s: %s", done, name); break;
    case OUI_KBP_BAD_NAME: copy(r.note, sizeof r.note, "Not a profile name."); break;
    case OUI_KBP_PROTECTED:
        copy(r.note, sizeof r.note, "Default is built in. It cannot be replaced, renamed or deleted.");
        break;
    case OUI_KBP_EXISTS: copy(r.note, sizeof r.note, "A profile of that name exists."); break;
    case OUI_KBP_NOT_FOUND: copy(r.note, sizeof r.note, "That profile is no longer in the folder."); break;
    case OUI_KBP_NOT_A_PROFILE: copy(r.note, sizeof r.note, "That file holds no keys; keys unchanged."); break;
    default: copy(r.note, sizeof r.note, "The profile could not be read or written."); break;
    }
    r.note_until = ImGui::GetTime() + 3.0;
    // Set on failures too: a profile reported as not found means that the cached list no longer
    // matches the folder.
    r.stale = true;
}

// The name field of the save and rename modals; true when the name may be
// used.
bool kb_profile_name_box(const LauncherTheme& th, const char* id, char* name, size_t name_cap, const char* taken_text,
                         bool taken_ok)
{
    KbProfileRow& r = g_kb_profiles;
    // Only in the modal's first frame; taking the focus every frame would keep it from ever
    // reaching the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(px(320));
    ImGui::InputText(id, r.edit, sizeof r.edit);
    // Strips spaces at both ends without touching the text being edited: "  My keys " yields the
    // name "My keys", which is what gets checked and used.
    const char* b = r.edit;
    while (*b == ' ') ++b;
    size_t n = strlen(b);
    while (n > 0 && b[n - 1] == ' ') --n;
    snprintf(name, name_cap, "%.*s", (int)n, b);
    const OuiKbpResult verdict = oui_kbp_check_name(name);
    const char* same = kb_profile_listed(r, name);
    // When renaming, the profile's own name does not count as taken, so "racing" can become
    // "Racing". When saving, any listed name counts, but it only brings up the replace text.
    const bool taken = same && (taken_ok || !kb_profile_same_name(same, r.selected));
    // A blank line by default keeps the modal's height steady as messages come and go.
    const char* line = " ";
    bool usable = true;
    // An empty name blocks the button without a message, so a freshly opened box shows no warning.
    if (!name[0]) {
        usable = false;
    } else if (verdict == OUI_KBP_PROTECTED) {
        line = "Default is built in and cannot be replaced.";
        usable = false;
    } else if (verdict != OUI_KBP_OK) {
        line = "Use letters, digits, spaces and - _ . ( ) +  (32 at most).";
        usable = false;
    } else if (taken) {
        line = taken_text;
        usable = taken_ok;
    }
    ImGui::TextColored(col(usable ? th.text_muted : th.warn), "%s", line);
    return usable;
}

// Opens the popup once the flag is set and begins it. On true the caller must draw the content and
// call EndPopup; on false it must do neither.
bool begin_modal(const char* title, bool* flag)
{
    if (*flag && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // The pivot of one half on both axes puts the window's middle, not its corner, on the
        // middle of the viewport.
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
    }
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!keep) *flag = false;
        return false;
    }
    // Reached when the title bar's close button was used or the flag was dropped while the popup
    // was open. The popup has begun by now, so it has to be ended here before returning false.
    if (!keep || !*flag) {
        *flag = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// Cancel, then the confirm button; true when confirmed. Both close.
bool modal_buttons(bool* flag, const char* confirm, bool enabled)
{
    ImGui::Spacing();
    bool done = ImGui::Button("Cancel", ImVec2(px(120), 0));
    ImGui::SameLine();
    // A disabled button cannot be pressed, so a true result also means that enabled was true.
    ImGui::BeginDisabled(!enabled);
    const bool ok = ImGui::Button(confirm, ImVec2(px(120), 0));
    ImGui::EndDisabled();
    if (done || ok) {
        *flag = false;
        ImGui::CloseCurrentPopup();
    }
    return ok;
}

// Continues the line when w still fits and breaks it otherwise: with 500 left, a group of 600
// starts a new line.
void line_or_break(float w, float gap)
{
    ImGui::SameLine(0, gap);
    if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();
}

}  // namespace

// Compares byte by byte without regard to case, so "Racing" equals "racing"; a null on either side
// is never equal. The cast matters because tolower is undefined for negative char values. Equal
// lengths are checked first, which lets the loop watch only one terminator.
bool kb_profile_same_name(const char* a, const char* b)
{
    if (!a || !b || strlen(a) != strlen(b)) return false;
    for (; *a; ++a, ++b)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
    return true;
}

void draw_kb_profile_row(LauncherModel* m, const LauncherTheme& th, int p)
{
    KbProfileRow& r = g_kb_profiles;
    if (r.stale || r.player != p || launcher_binds_kb_keys_stamp(m, p + 1) != r.keys) kb_profile_read(m, p);
    const bool builtin = strcmp(r.selected, "Default") == 0;
    const ImGuiStyle& st = ImGui::GetStyle();
    // Adds up the whole row before drawing it, so that it wraps as one group: label, drop-down and
    // four buttons make six items with five gaps. Each button is its text plus padding on both
    // sides.
    float group = ImGui::CalcTextSize("Profile").x + px(220) + 5 * st.ItemSpacing.x;
    for (const char* b : {"Load", "Save as...", "Rename", "Delete"})
        group += ImGui::CalcTextSize(b).x + 2 * st.FramePadding.x;
    line_or_break(group, px(18));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "Profile");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(220));
    if (ImGui::BeginCombo("##kb_profile", r.selected)) {
        // In the frame the drop-down opens, the cached list is dropped and read anew, so files
        // added or removed meanwhile show up.
        if (ImGui::IsWindowAppearing()) {
            oui_kbp_invalidate();
            kb_profile_read(m, p);
        }
        for (int i = 0; i < r.count; ++i) {
            const bool on = strcmp(r.names[i], r.selected) == 0;
            if (ImGui::Selectable(r.names[i], on)) copy(r.selected, sizeof r.selected, r.names[i]);
            if (on) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("Load")) {
        char name[kName];
        copy(name, sizeof name, r.selected);
        kb_profile_note(launcher_binds_kb_profile_load(m, p + 1, name), "Profile loaded", name);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Put the keys of \"%s\" on Player %d.", r.selected, p + 1);
    ImGui::SameLine();
    if (ImGui::Button("Save as...")) {
        // "Default" cannot be saved over, so it is not offered as a starting name.
        copy(r.edit, sizeof r.edit, builtin ? "" : r.selected);
        r.save_open = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Save Player %d's keys under a name. Every game lists it.\n%s", p + 1,
                          launcher_binds_kb_profiles_dir(m) ? launcher_binds_kb_profiles_dir(m) : "");
    ImGui::SameLine();
    ImGui::BeginDisabled(builtin);
    if (ImGui::Button("Rename")) {
        copy(r.edit, sizeof r.edit, r.selected);
        r.rename_open = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete")) r.delete_open = true;
    ImGui::EndDisabled();
    if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Default is built in. It cannot be renamed or deleted.");
    char keys[96];
    if (r.in_use[0]) snprintf(keys, sizeof keys, "Keys in use: %.32s", r.in_use);
    else copy(keys, sizeof keys, "Keys in use: not saved as a profile");
    line_or_break(ImGui::CalcTextSize(keys).x, px(18));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", keys);

    char name[kName];
    if (begin_modal("Save keyboard profile", &r.save_open)) {
        ImGui::Text("Save Player %d's keys as a profile. Every game lists it.", p + 1);
        const bool ok = kb_profile_name_box(th, "##kb_profile_save", name, sizeof name,
                                            "A profile of that name exists. Saving replaces its keys.", true);
        const char* listed = kb_profile_listed(r, name);
        // Saving over a profile keeps its listed spelling: typing "racing" when "Racing" exists
        // selects "Racing". With nothing listed the copy is empty and unused.
        char listed_copy[kName];
        copy(listed_copy, sizeof listed_copy, listed);
        if (modal_buttons(&r.save_open, listed ? "Replace" : "Save", ok)) {
            const OuiKbpResult res = launcher_binds_kb_profile_save_as(m, p + 1, name, listed ? 1 : 0);
            if (res == OUI_KBP_OK) copy(r.selected, sizeof r.selected, listed ? listed_copy : name);
            kb_profile_note(res, "Profile saved", r.selected);
        }
        ImGui::EndPopup();
    }
    if (begin_modal("Rename keyboard profile", &r.rename_open)) {
        ImGui::Text("New name for the profile \"%s\":", r.selected);
        const bool ok =
            kb_profile_name_box(th, "##kb_profile_rename", name, sizeof name, "A profile of that name exists.", false);
        if (modal_buttons(&r.rename_open, "Rename", ok)) {
            const OuiKbpResult res = launcher_binds_kb_profile_rename(m, r.selected, name);
            // Selecting the new name before the next read lets that read find it in the list and
            // keep it selected.
            if (res == OUI_KBP_OK) copy(r.selected, sizeof r.selected, name);
            kb_profile_note(res, "Profile renamed", r.selected);
        }
        ImGui::EndPopup();
    }
    if (begin_modal("Delete keyboard profile?", &r.delete_open)) {
        ImGui::Text("Delete the profile \"%s\"? Every game loses it.", r.selected);
        ImGui::TextColored(col(th.text_muted), "The keys in use do not change.");
        if (modal_buttons(&r.delete_open, "Delete", true)) {
            // The selection is left as it is; the next read no longer finds it listed and falls
            // back to the keys in use or "Default".
            copy(name, sizeof name, r.selected);
            kb_profile_note(launcher_binds_kb_profile_delete(m, name), "Profile deleted", name);
        }
        ImGui::EndPopup();
    }
}

void draw_kb_load_file_button(LauncherModel* m, int p)
{
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // If the line already reaches into the last 140 units, the button moves to a new line; either
    // way it ends at the right edge.
    if (ImGui::GetCursorPosX() > right - px(140)) ImGui::NewLine();
    ImGui::SetCursorPosX(right - px(140));
    if (ImGui::Button("Load from file", ImVec2(px(140), 0)))
        ui_pick_file(m, "Load keyboard profile", {"*.ini"}, "Keybinds profile (*.ini)", [m, p](const char* path) {
            // Runs when the pick ends, with null when no file was chosen; then neither the keys
            // nor the note change.
            if (!path) return;
            s_kb_profile_load_ok = launcher_binds_load_keyboard_file(m, p + 1, path);
            s_kb_profile_loaded_until = ImGui::GetTime() + 3.0;
            g_kb_profiles.stale = true;
        });
}

// Two independent notes, each shown for three seconds after its action, so both can be visible
// together. A deadline of 0 means nothing has been reported yet.
void draw_kb_profile_notes(const LauncherTheme& th)
{
    const KbProfileRow& r = g_kb_profiles;
    const double now = ImGui::GetTime();
    if (now < r.note_until) ImGui::TextColored(col(r.note_bad ? th.warn : th.accent2), "%s", r.note);
    if (now < s_kb_profile_loaded_until) {
        if (s_kb_profile_load_ok) ImGui::TextColored(col(th.accent2), "Input Profile Loaded!");
        else ImGui::TextColored(col(th.warn), "Not a keybinds profile; keys unchanged.");
    }
}
