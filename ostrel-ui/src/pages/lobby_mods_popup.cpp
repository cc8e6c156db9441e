/*
 * Draws two modal dialogs over the lobby page: one for the lobby's mod set and one for game files
 * that enabled mods still lack. Both are immediate mode, so lists, progress and install states are
 * asked from the callbacks again on every frame and little is kept here. The mods dialog follows a
 * flag in the model and shows either the host's switches, which go to the mod provider, or the
 * guest's rows, which start downloads through the netplay callbacks. The files dialog follows two
 * statics that remember the last missing set and whether the dialog is wanted. Rows and buttons
 * also note their position in g_lobby_geometry, which the page resets before drawing.
 */
#include "lobby_mods_popup.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher_mod_features.h"
#include "launcher_pick.h"
#include "launcher_support.h"
#include "lobby_page.h"
#include "lobby_state.h"
#include "mod_option_controls.h"
#include "shell_widgets.h"

namespace {

// Key of the missing set as last compared. It must outlive the frame: without it the same set
// would look new on every draw and "Later" could not keep the dialog shut.
std::string s_lobby_files_seen;
// Whether the dialog is wanted, apart from whether ImGui has it open. A growing set raises it;
// "Later", the title bar's X and an empty set lower it.
bool s_lobby_files_open = false;

// Passes the text through "%s" because names and status strings come from elsewhere; a percent
// sign in them must not be read as a format.
void wrapped_in(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void text_in(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Ends each text array at its last byte. The callback fills these arrays, and the code after it
// runs strstr, strlen and "%s" over them, which would read past an array that was filled to the
// brim.
void bound(OstrelLauncherCNetplayLobbyMod& mod)
{
    mod.id[sizeof mod.id - 1] = 0;
    mod.version[sizeof mod.version - 1] = 0;
    mod.name[sizeof mod.name - 1] = 0;
    mod.reason[sizeof mod.reason - 1] = 0;
    mod.options[sizeof mod.options - 1] = 0;
    mod.features[sizeof mod.features - 1] = 0;
}

// Each file adds one ';' to the key, so counting them gives the number of files: "a/b/c;a/b/d;"
// has 2 and an empty key has 0.
size_t entries(const std::string& key) { return (size_t)std::count(key.begin(), key.end(), ';'); }

// One lobby mod row of the guest's list: state, name, note and the
// download control; true when the mod was not installed.
void lobby_mod_row(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np, int i,
                   const OstrelLauncherCNetplayLobbyMod& mod, bool can_download, float icon)
{
    void* ctx = np->ctx;
    // From 0 to 99 the row counts as in flight and shows a bar; -2 marks a failed download. Other
    // values, including the -1 used when the callback is absent, leave the button in place.
    const int p = np->lobby_mods_progress_one ? np->lobby_mods_progress_one(ctx, i) : -1;
    const bool in_flight = p >= 0 && p < 100, failed = p == -2;
    // The button below is named "##get" in every row, so the index is what keeps their ImGui ids
    // apart.
    ImGui::PushID(i);
    if (mod.installed)
        text_in(th.good, "OK");
    else
        text_in(th.warn, "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(mod.name);
    ImGui::SameLine();
    // One note at most, by priority: a failed download hides the reason, and a reason hides the
    // plain "not installed". An installed mod without a reason gets no note and no dash.
    const char* note = failed ? "download failed" : mod.reason[0] ? mod.reason : !mod.installed ? "not installed" : "";
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::Text("%s%s%s%s", mod.version, note[0] ? "  \xE2\x80\x94 " : "", note, mod.builtin ? "  [built-in]" : "");
    ImGui::PopStyleColor();
    ImGui::SameLine();
    // Right-aligns the control, but never moves the cursor back to the left: after a long name and
    // note it follows the text instead of covering it.
    const float right = ImGui::GetWindowContentRegionMax().x - icon;
    if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
    if (in_flight) {
        ImGui::ProgressBar(p / 100.0f, ImVec2(icon, icon), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", p);
    } else {
        char tip[224];
        if (!can_download)
            snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", mod.name, mod.version);
        else if (!mod.installed)
            snprintf(tip, sizeof tip, "Download %s %s from the host", mod.name, mod.version);
        else
            snprintf(tip, sizeof tip,
                     "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                     "working)",
                     mod.name, mod.version);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // mod_rows grows at the end of this function, so zero means the first drawn row. If that
        // row is in flight there is no button, and the rectangle keeps its reset value.
        if (g_lobby_geometry.mod_rows == 0) {
            g_lobby_geometry.first_get_min = at;
            g_lobby_geometry.first_get_max = ImVec2(at.x + icon, at.y + icon);
        }
        if (download_icon_button("##get", icon, can_download, th, tip)) {
            // Three outcomes: -2 means another download is running, 0 means accepted and clears
            // the old message, and the rest, a missing callback included, is reported as a failed
            // start.
            const int rc = np->lobby_mods_download_one ? np->lobby_mods_download_one(ctx, i) : -1;
            if (rc == -2)
                snprintf(m->mod_status, sizeof m->mod_status,
                         "Already downloading \xE2\x80\x94 let it finish, then get %s.", mod.name);
            else if (rc == 0)
                m->mod_status[0] = 0;
            else
                snprintf(m->mod_status, sizeof m->mod_status, "Could not start the download for %s.", mod.name);
        }
    }
    if (mod.options[0]) {
        ImGui::Indent(px(24));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(460));
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        // Prints one paragraph per '\n'-separated line without altering the buffer, hence the
        // explicit length. "a=1\nb=2" gives lengths 3 and 3; the last line has no newline, so the
        // pointer lands on the terminator and the loop ends.
        for (const char* line = mod.options; *line;) {
            const char* nl = strchr(line, '\n');
            const int len = nl ? (int)(nl - line) : (int)strlen(line);
            ImGui::TextWrapped("host runs: %.*s", len, line);
            line = nl ? nl + 1 : line + len;
        }
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ImGui::Unindent(px(24));
    }
    ImGui::Separator();
    ImGui::PopID();
    ++g_lobby_geometry.mod_rows;
}

// Lists the host's mods in a scrolling box, then explains below it what is missing and offers the
// bulk download. The rows depend on lobby_mods_get, while the text below depends on the service's
// own missing count, so the two come from separate calls.
void guest_part(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np)
{
    void* ctx = np->ctx;
    const int n = np->lobby_mods_count ? np->lobby_mods_count(ctx) : 0;
    const int missing = np->lobby_mods_missing ? np->lobby_mods_missing(ctx) : 0;
    const int progress = np->mod_xfer_progress ? np->mod_xfer_progress(ctx) : -1;
    // A service that does not say whether it can fetch mods is taken as
    // one that cannot: the buttons would promise a download nobody makes.
    const bool can_download = np_lobby_mods_can_download(np);
    bool image_mismatch = false, any = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(px(520), px(260)), true);
    const float icon = ImGui::GetTextLineHeight() + px(4);
    // A service without lobby_mods_get gives no rows at all, whatever count it reports, and the
    // vanilla text appears.
    for (int i = 0; i < n && np->lobby_mods_get; ++i) {
        OstrelLauncherCNetplayLobbyMod mod;
        // Cleared for every entry, so a field the callback leaves untouched reads as empty or zero
        // and not as the previous row's value.
        memset(&mod, 0, sizeof mod);
        if (!np->lobby_mods_get(ctx, i, &mod)) continue;
        bound(mod);
        // Matches the word "image" in the service's reason text. A reason worded without it would
        // still show in its row but would not bring up the disc image warning below.
        if (!mod.installed && strstr(mod.reason, "image")) image_mismatch = true;
        // Hides an installed mod whose package the provider does not list. A mod that is not
        // installed skips this test, so the guest can see what blocks the start.
        if (mod.installed && !launcher_mod_package_listed(m->mods, mod.id)) continue;
        any = true;
        lobby_mod_row(m, th, np, i, mod, can_download, icon);
    }
    if (!any) wrapped_in(th.text_muted, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    ImGui::EndChild();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(520));
    if (missing >= 1) {
        ImGui::Spacing();
        char t[320];
        snprintf(t, sizeof t, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        wrapped_in(th.warn, t);
        // Said before the download offer, because a mismatched image is the one case here where
        // fetching the mods does not make the match playable.
        if (image_mismatch)
            wrapped_in(th.warn, "One or more mods target a different dump of this game than yours. Downloading will "
                                "not help \xE2\x80\x94 the host and you need the same disc image.");
        if (!can_download) {
            wrapped_in(th.text_muted,
                       "This build cannot download mods from the host yet. Install them yourself to play. You can "
                       "stay in the lobby \xE2\x80\x94 the match simply will not start until every player has them.");
        } else {
            snprintf(t, sizeof t,
                     "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                     "just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods "
                     "from a host you trust.",
                     missing);
            wrapped_in(th.text_muted, t);
            // 0 to 99 is a running transfer: 40 draws the bar at 0.4 with Cancel beside it.
            // Outside that range, -1 or 100 for instance, the button is offered.
            if (progress < 0 || progress > 99) {
                const char* label = missing > 1 ? "Download All" : "Download";
                snprintf(g_lobby_geometry.bulk_label, sizeof g_lobby_geometry.bulk_label, "%s", label);
                // ImGui reports the rectangle of the last item, so both corners must be read
                // before anything else is drawn; the click is kept in a local and handled
                // afterwards.
                const bool clicked = ImGui::Button(label, ImVec2(px(200), 0));
                g_lobby_geometry.bulk_min = ImGui::GetItemRectMin();
                g_lobby_geometry.bulk_max = ImGui::GetItemRectMax();
                if (clicked) {
                    const int rc = np->lobby_mods_download ? np->lobby_mods_download(ctx) : -1;
                    if (rc == 0)
                        m->mod_status[0] = 0;
                    else
                        snprintf(m->mod_status, sizeof m->mod_status, "%s",
                                 "The download did not start. Leave and re-join to be offered these mods, or install "
                                 "them yourself.");
                }
            } else {
                ImGui::ProgressBar(progress / 100.0f, ImVec2(px(320), 0));
                ImGui::SameLine();
                if (ImGui::Button("Cancel", ImVec2(px(100), 0)) && np->mod_xfer_cancel) np->mod_xfer_cancel(ctx);
            }
        }
        // A nonzero return says a failure text was written. The buffer is ended by hand, and t has
        // room for it: 17 characters of prefix plus at most 255 of text fit in 320.
        char failed[256] = "";
        if (np->mod_xfer_failed && np->mod_xfer_failed(ctx, failed, (int)sizeof failed) != 0) {
            failed[sizeof failed - 1] = 0;
            if (failed[0]) {
                snprintf(t, sizeof t, "Transfer failed: %s", failed);
                wrapped_in(th.warn, t);
            }
        }
    } else if (n >= 1) {
        ImGui::Spacing();
        wrapped_in(th.good, "You have every mod this lobby needs.");
    }
    ImGui::PopTextWrapPos();
}

// One provider feature of the host's list: its switch, error mark, name
// and, when enabled, its options.
void host_feature_row(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                      const OstrelLauncherCModFeature& f)
{
    const OstrelLauncherCModProvider* p = m->mods;
    // Two nested ids, package then feature, so that features with the same id in two packages do
    // not share a checkbox. They are popped in pairs at the end.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // ImGui edits this copy, not f. The next frame reads the provider again, so if the provider
    // refuses a change the box goes back to what the provider reports.
    bool on = f.enabled != 0;
    const bool changed = ImGui::Checkbox("##en", &on);
    if (g_lobby_geometry.feature_rows == 0) {
        g_lobby_geometry.first_enable_min = ImGui::GetItemRectMin();
        g_lobby_geometry.first_enable_max = ImGui::GetItemRectMax();
    }
    if (changed) {
        // The provider's ability to switch features is tested first, so feature_enable is not
        // reached when the answer is no. Both refusals end in the same error note.
        if (!launcher_mod_can_enable(p) || !p->feature_enable(p->ctx, f.package_id, f.id, on ? 1 : 0)) {
            mod_note_error(m);
        } else {
            // Sent after switching off as well as on, since either changes the set for the match.
            // The prompt for missing resources makes sense only when switching on.
            if (np->push_match_caps) np->push_match_caps(np->ctx);
            if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
        }
    }
    if (f.has_error) {
        ImGui::SameLine();
        text_in(th.warn, "!");
        if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    if (f.package_name[0] || f.package_version[0]) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::Text("(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.package_version);
        ImGui::PopStyleColor();
    }
    // Goes by the state read at the start of the frame, not by the box: a feature ticked now shows
    // its options on the next frame, once the provider reports it enabled.
    if (f.enabled && f.option_count >= 1 && p->feature_option_get) {
        ImGui::Indent(px(24));
        for (int k = 0; k < f.option_count; ++k) {
            OstrelLauncherCModOption option;
            memset(&option, 0, sizeof option);
            if (!p->feature_option_get(p->ctx, f.package_id, f.id, k, &option)) continue;
            draw_mod_feature_option(m, f, option);
        }
        ImGui::Unindent(px(24));
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
    ++g_lobby_geometry.feature_rows;
}

void host_part(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np, int count)
{
    const OstrelLauncherCModProvider* p = m->mods;
    ImGui::BeginChild("##lobby_mod_list", ImVec2(px(520), px(300)), true);
    bool listed = false;
    // count is what the caller got from feature_count. Entries may still fail to load or be
    // filtered out, so listed, not count, decides about the placeholder text.
    for (int j = 0; j < count && p->feature_get; ++j) {
        OstrelLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        // The order matters: launcher_mod_feature_listed looks at f, which holds only zeros until
        // feature_get has succeeded.
        if (!p->feature_get(p->ctx, j, &f) || !launcher_mod_feature_listed(p, &f)) continue;
        listed = true;
        host_feature_row(m, th, np, f);
    }
    // Tells two empty lists apart: the provider has no listed features, or it has some but none
    // was drawn here.
    if (!listed)
        wrapped_in(th.text_muted, launcher_mod_listed_feature_count(p) == 0 ? "No mod features installed."
                                                                            : "No mods enabled \xE2\x80\x94 vanilla match.");
    ImGui::EndChild();
}

}  // namespace

// Builds the button from an invisible item plus shapes on the draw list. When disabled a Dummy of
// equal size takes its place, so the layout does not shift and no click can arise.
bool download_icon_button(const char* id, float side, bool enabled, const LauncherTheme& th, const char* tooltip)
{
    const ImVec2 mn = ImGui::GetCursorScreenPos();
    bool clicked = false;
    if (enabled)
        clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
    else
        ImGui::Dummy(ImVec2(side, side));
    // Asked right after the item, while it is still ImGui's last one. Hover is tracked for the
    // disabled form too, since its tooltip is where the user learns why it cannot be used.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const bool hot = enabled && hovered;
    ImU32 c;
    if (!enabled) {
        ImVec4 v = col(th.text_muted);
        v.w *= 0.45f;
        c = ImGui::ColorConvertFloat4ToU32(v);
    } else {
        c = ImGui::ColorConvertFloat4ToU32(col(hot ? th.accent : th.text));
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 cc(mn.x + side / 2, mn.y + side / 2);
    // Everything scales with side. For side 20 the line is 1.8 thick, a is 6 and b is 4.8; below
    // about 11 pixels the thickness stays at 1 so that the lines remain visible.
    const float t = std::max(0.09f * side, 1.0f), a = 0.3f * side, b = 0.24f * side;
    if (hot) {
        ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
        v.w *= 0.14f;
        dl->AddRectFilled(mn, ImVec2(mn.x + side, mn.y + side), ImGui::ColorConvertFloat4ToU32(v), 0.2f * side);
    }
    // Offsets are from the centre, y downwards. With side 20 the shaft runs from -6 to 2.1 and the
    // head from 0.3 to its tip at 3.72, overlapping so that no gap shows.
    dl->AddLine(ImVec2(cc.x, cc.y - a), ImVec2(cc.x, cc.y + 0.35f * a), c, t);
    dl->AddTriangleFilled(ImVec2(cc.x - b, cc.y + 0.05f * a), ImVec2(cc.x + b, cc.y + 0.05f * a),
                          ImVec2(cc.x, cc.y + 0.62f * a), c);
    // The tray lies below the tip, at 4.8 for side 20, and its two lips rise to 2.52, so the arrow
    // appears to drop into it.
    const float tray = cc.y + 0.8f * a, up = cc.y + 0.42f * a;
    dl->AddLine(ImVec2(cc.x - 1.35f * b, tray), ImVec2(cc.x + 1.35f * b, tray), c, t);
    dl->AddLine(ImVec2(cc.x - 1.35f * b, tray), ImVec2(cc.x - 1.35f * b, up), c, t);
    dl->AddLine(ImVec2(cc.x + 1.35f * b, tray), ImVec2(cc.x + 1.35f * b, up), c, t);
    if (hovered && tooltip && tooltip[0]) ImGui::SetTooltip("%s", tooltip);
    return enabled && clicked;
}

// Keeps the model's flag and ImGui's own popup state in step, in both directions. Without a mod
// provider nothing is drawn, even for a guest.
void draw_lobby_mods_popup(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                           bool is_host)
{
    if (!m || !np || !m->mods) return;
    const char* title = "Lobby Mods";
    // The flag is a standing request, so the popup is opened just once and not again while it is
    // up. During a file pick it is not reopened, but the flag stays set and brings it back
    // afterwards.
    if (m->netplay_lobby_mods_open && !g_picker.active && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Returning false with open still true just means the popup is not showing. The X makes
        // open false, and then the flag must drop too or the next frame would reopen the dialog.
        // EndPopup belongs only to the true case.
        if (!open) m->netplay_lobby_mods_open = 0;
        return;
    }
    g_lobby_geometry.mods_popup = true;
    const OstrelLauncherCModProvider* p = m->mods;
    const int count = p->feature_count ? p->feature_count(p->ctx) : 0;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(520));
    wrapped_in(th.text_muted, is_host ? "Everyone in this lobby runs the mods you pick here."
                                      : "The host picks this lobby's mods. You will run this set when the match "
                                        "starts.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (is_host)
        host_part(m, th, np, count);
    else
        guest_part(m, th, np);
    if (m->mod_status[0]) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(520));
        wrapped_in(th.warn, m->mod_status);
        ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();
    // Clearing the flag from elsewhere closes the dialog as well, because the popup would
    // otherwise stay in ImGui's stack without anyone wanting it.
    if (ImGui::Button("Close", ImVec2(px(120), 0)) || !open || !m->netplay_lobby_mods_open) {
        m->netplay_lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Compares file counts, not contents. From "a/b/c;" to "a/b/c;a/b/d;" is 1 to 2 and opens; to
// "a/b/x;" is 1 to 1 and stays quiet. The new key is stored after quiet changes too, so going 3,
// 1, 2 opens at the last step.
bool lobby_files_key_opens(std::string* seen, const std::string& key)
{
    if (!seen || key == *seen) return false;
    // The set grew (or appeared): a shrinking or swapped set stays quiet.
    const bool opens = entries(key) > entries(*seen) || (!key.empty() && seen->empty());
    *seen = key;
    return opens;
}

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                                bool is_host)
{
    if (!m || !np) return;
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, np);
    std::string key;
    // The key depends on the order of the list. A mere reordering counts as a change and is
    // stored, but with an equal count it does not open the dialog.
    for (const LobbyMissingFile& f : files) key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    if (lobby_files_key_opens(&s_lobby_files_seen, key)) s_lobby_files_open = true;
    // Comes after the comparison, which has then stored the empty key. The next file to go missing
    // therefore opens the dialog again, even if it is the same one as before.
    if (files.empty()) s_lobby_files_open = false;
    const char* title = "Mod files needed";
    if (s_lobby_files_open && !g_picker.active && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!open) s_lobby_files_open = false;
        return;
    }
    g_lobby_geometry.files_popup = true;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(520));
    ImGui::TextWrapped("%s", is_host ? "Mods enabled for this lobby use files from your own copy of other games. "
                                       "Select them before you start the match."
                                     : "The host enabled mods that use files from your own copy of other games. "
                                       "Select them so the match can start.");
    ImGui::Spacing();
    // Rows come from the list taken at the top of this frame, so a file that has been supplied
    // leaves the dialog when a later frame builds the list again.
    for (const LobbyMissingFile& f : files) {
        // One feature may need several files and the button text repeats from row to row, so
        // package, feature and resource together form the id.
        ImGui::PushID(f.package_id.c_str());
        ImGui::PushID(f.feature_id.c_str());
        ImGui::PushID(f.resource.id);
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::Text("(%s)", f.mod_name.c_str());
        ImGui::PopStyleColor();
        if (f.resource.description[0]) wrapped_in(th.text_muted, f.resource.description);
        wrapped_in(th.warn, f.resource.status[0] ? f.resource.status : "Not selected");
        // A path may be set and the file still be listed here, so the label offers a change in
        // that case.
        if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file"))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        ++g_lobby_geometry.file_rows;
    }
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    ImGui::Spacing();
    const bool later = ImGui::Button("Later", ImVec2(px(120), 0));
    g_lobby_geometry.later_min = ImGui::GetItemRectMin();
    g_lobby_geometry.later_max = ImGui::GetItemRectMax();
    // The third test covers the set becoming empty while the dialog is up: the flag was lowered
    // above, and the popup has to be closed here to follow it.
    if (later || !open || !s_lobby_files_open) {
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
