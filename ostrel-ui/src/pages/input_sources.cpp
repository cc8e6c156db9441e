/*
 * Builds the list of input sources for one player and applies the choice. Player 0 uses the host's
 * own input record when the host offers both reading and writing it; other cases go by the port's
 * pointer device, then by console, listing pads either by connection or by identity. A choice goes
 * to the model, and some consoles also need their bindings refreshed afterwards. For the host path
 * the record is offered first, and the model follows only if the host accepts it.
 */
#include "input_sources.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "controller_input.h"
#include "launcher_backend.h"
#include "launcher_binds.h"
#include "launcher_console_profiles.h"
#include "launcher_model.h"
#include "launcher_model_seats.h"
#include "launcher_pad_sources.h"
#include "launcher_profiles.h"
#include "launcher_snes_pads.h"
#include "shell_widgets.h"

namespace {

const char* profile_id(const LauncherModel* m) { return m && m->profile ? m->profile->id : nullptr; }

bool is_id(const LauncherModel* m, const char* id)
{
    const char* p = profile_id(m);
    return p && strcmp(p, id) == 0;
}

// Picks a source that has no pad, so the pad id is 0 and name and GUID are null. PSX bindings are
// refreshed after the change so that they fit the new source.
void choose(LauncherModel* m, int p, int kind)
{
    launcher_model_choose_source(m, p, kind, 0, nullptr, nullptr);
    if (is_id(m, "psx")) launcher_binds_refresh(m);
}

// Wii, GameCube, NES and PS2 list the pads connected now, one by one.
void connected_pads(LauncherModel* m, int p)
{
    const int count = controller_pad_count();
    const LauncherPad* pads = controller_pads();
    if (count == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(ui_text("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    const char* id = profile_id(m);
    const bool wii_gc = launcher_console_is_wii(id) || launcher_console_is_gamecube(id);
    const bool ps2 = is_id(m, "ps2"), nes = is_id(m, "nes");
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < count; ++i) {
        const LauncherPad& pad = pads[i];
        ImGui::PushID(i);
        // Kind 2 stands for a gamepad throughout these functions; a pad id is compared only when
        // the player really uses one.
        const bool gp = m->s.player_src[p] == 2;
        bool selected = false;
        if (gp && (ps2 || wii_gc)) selected = m->player_pad_id[p] == pad.id;
        if (gp && nes) {
            // The stored instance is the pad id plus one, so pad 3 is kept as 4 and 0 means none
            // is recorded. Then the GUID decides, and two pads sharing a GUID would both show as
            // selected.
            const uint32_t inst = m->s.player_gamepad_instance[p];
            selected = inst ? inst == pad.id + 1
                            : m->s.player_gamepad_guid[p][0] && strcmp(m->s.player_gamepad_guid[p], pad.guid) == 0;
        }
        // Marks a pad another player holds. PS2 compares ids for the first two players, Wii and
        // GameCube compare instances for the visible players, and NES marks none as taken.
        bool taken = false;
        for (int o = 0; o < 8; ++o) {
            if (o == p || m->s.player_src[o] != 2) continue;
            if (ps2 && o < 2 && m->player_pad_id[o] == pad.id) taken = true;
            if (wii_gc && o < visible && m->s.player_gamepad_instance[o] == pad.id + 1) taken = true;
        }
        char label[96];
        if (wii_gc) launcher_input_pad_label(pads, count, i, label, sizeof label);
        else snprintf(label, sizeof label, "%s", pad.name);
        if (taken) ImGui::BeginDisabled();
        if (ImGui::Selectable(label, selected) && !taken) {
            // The model call differs by console: Wii and GameCube store the physical pad, PS2 sets
            // the source and refreshes its bindings, and NES goes through the general choice.
            if (wii_gc) {
                launcher_model_set_physical_source(m, p, &pad);
            } else if (ps2) {
                launcher_model_set_source(m, p, 2, pad.id, pad.name, pad.guid);
                launcher_binds_refresh(m);
            } else {
                launcher_model_choose_source(m, p, 2, pad.id, pad.name, pad.guid);
            }
        }
        if (taken) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Every other console lists pads by identity (the PSX also lists the
// pads its mapping file remembers).
void identity_pads(LauncherModel* m, int p)
{
    LauncherPadOption opts[LAUNCHER_PAD_OPTIONS_MAX];
    const int n = launcher_pad_options_build(m, p, controller_pads(), controller_pad_count(), opts,
                                             LAUNCHER_PAD_OPTIONS_MAX);
    const bool psx = is_id(m, "psx"), snes = is_id(m, "snes"), n64 = is_id(m, "n64");
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < n; ++i) {
        const LauncherPadOption& o = opts[i];
        ImGui::PushID(i);
        // A pad counts as claimed when another visible player holds it; hidden players do not
        // block a choice.
        bool claimed = false;
        for (int s = 0; s < visible && s < 8; ++s)
            if (s != p && launcher_pad_option_held_by(m, s, &o)) claimed = true;
        char label[96];
        launcher_pad_option_label(&o, label, sizeof label);
        // On SNES a connected pad stays selectable although another player has it, because
        // choosing it moves it over. Elsewhere a claimed pad is greyed out.
        const bool disabled = claimed && !(snes && o.live);
        if (disabled) ImGui::BeginDisabled();
        if (ImGui::Selectable(label, launcher_pad_option_held_by(m, p, &o)) && !disabled) {
            launcher_model_choose_source(m, p, 2, o.id, o.name, o.guid);
            if (psx) {
                // The source is chosen first, then the pad's profile is applied for that player,
                // and the refresh comes last to pick up both.
                launcher_binds_apply_psx_pad_profile(m, p);
                launcher_binds_refresh(m);
            } else if (n64) {
                launcher_binds_refresh(m);
            } else if (snes) {
                // This call counts players from one, unlike the index used here, so player 0 is
                // passed as 1.
                launcher_binds_apply_snes_pad_profile(m, p + 1);
                launcher_binds_refresh(m);
            }
        }
        if (disabled) ImGui::EndDisabled();
        if (snes && claimed && o.live && ImGui::IsItemHovered())
            ImGui::SetTooltip("Move this controller to this player. Its current player will be unassigned.");
        ImGui::PopID();
    }
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(ui_text("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}

// Static because host_source_label returns a pointer into it; a local record would be gone by
// then.
OstrelLauncherCHostInput s_host_label_input;

// Decides whether a pad can be put into a host record: a path of 1 to 1024 characters, a GUID of
// exactly 32 and a name under 256. The path is handed back through the pointer and may be null
// when the result is false.
bool host_pad_ok(const LauncherPad& pad, const char** path)
{
    *path = launcher_input_pad_path(pad.id);
    return *path && **path && strlen(*path) <= 1024 && strlen(pad.guid) == 32 && strlen(pad.name) < 256;
}

// Offers a record; true when the host took it.
bool host_offer(const OstrelLauncherCHostInput& in)
{
    const OstrelLauncherCHostControls* h = launcher_host_controls();
    return h && h->set_input && h->set_input(h->ctx, &in) != 0;
}

}  // namespace

// Both callbacks are needed, since each choice starts from the record the host holds and ends by
// offering a changed one.
bool host_input_available(void)
{
    const OstrelLauncherCHostControls* h = launcher_host_controls();
    return h && h->get_input && h->set_input;
}

// Reads the host's record, or leaves it all zero when there is none. Reading can also write:
// sources 0 and 2 are offered back as the keyboard (1), and the caller sees that change only if
// the host took it.
void host_input(OstrelLauncherCHostInput* out)
{
    memset(out, 0, sizeof *out);
    if (!host_input_available()) return;
    const OstrelLauncherCHostControls* h = launcher_host_controls();
    h->get_input(h->ctx, out);
    // The text fields are filled by the host, so each gets a final terminator before string
    // functions read it.
    out->controller_guid[sizeof out->controller_guid - 1] = 0;
    out->controller_path[sizeof out->controller_path - 1] = 0;
    out->controller_name[sizeof out->controller_name - 1] = 0;
    if (out->source == 0 || out->source == 2) {
        OstrelLauncherCHostInput k = *out;
        k.source = 1;
        if (host_offer(k)) *out = k;
    }
}

// Returns text for the current host source. A controller name points into the static record, so it
// holds only until the next call; any source other than 3 or 4 reads as "Keyboard".
const char* host_source_label(void)
{
    host_input(&s_host_label_input);
    const OstrelLauncherCHostInput& in = s_host_label_input;
    if (in.source == 4) return in.controller_name[0] ? in.controller_name : "Selected controller";
    return in.source == 3 ? "None" : "Keyboard";
}

// None counts as not live and the keyboard as live. A controller must be connected with both the
// same path and the same GUID; one alone is not enough.
bool host_selected_pad_live(void)
{
    OstrelLauncherCHostInput in;
    host_input(&in);
    if (in.source != 4) return in.source != 3;
    for (int i = 0; i < controller_pad_count(); ++i) {
        const LauncherPad& pad = controller_pads()[i];
        const char* path = launcher_input_pad_path(pad.id);
        if (path && strcmp(path, in.controller_path) == 0 && strcmp(pad.guid, in.controller_guid) == 0) return true;
    }
    return false;
}

void host_choose_source(LauncherModel* m, int source)
{
    OstrelLauncherCHostInput in;
    host_input(&in);
    // Only the source changes; the controller fields of the record stay as the host had them.
    in.source = source;
    if (!host_offer(in)) return;
    // The host numbers sources differently from the model: 3 (none) becomes 0, 1 (keyboard) stays
    // 1, and the rest become 2, a gamepad.
    launcher_model_set_source(m, 0, source == 3 ? 0 : source == 1 ? 1 : 2, 0, nullptr, nullptr);
}

void draw_host_sources(LauncherModel* m)
{
    OstrelLauncherCHostInput in;
    host_input(&in);
    if (ImGui::Selectable("None", in.source == 3)) host_choose_source(m, 3);
    if (ImGui::Selectable("Keyboard", in.source == 1)) host_choose_source(m, 1);
    int listed = 0;
    for (int i = 0; i < controller_pad_count(); ++i) {
        const LauncherPad& pad = controller_pads()[i];
        const char* path = nullptr;
        if (!host_pad_ok(pad, &path)) continue;
        ++listed;
        // The path serves as the id because two pads of one model can share a name.
        ImGui::PushID(path);
        const bool on = in.source == 4 && strcmp(in.controller_path, path) == 0 && strcmp(in.controller_guid, pad.guid) == 0;
        if (ImGui::Selectable(pad.name, on)) {
            // Works on a copy, so a record the host refuses leaves the state used for the
            // remaining rows untouched.
            OstrelLauncherCHostInput c = in;
            c.source = 4;
            snprintf(c.controller_guid, sizeof c.controller_guid, "%s", pad.guid);
            snprintf(c.controller_path, sizeof c.controller_path, "%s", path);
            snprintf(c.controller_name, sizeof c.controller_name, "%s", pad.name);
            if (host_offer(c)) launcher_model_set_source(m, 0, 2, pad.id, pad.name, pad.guid);
        }
        ImGui::PopID();
    }
    // Counts the pads that were listed, so the note also appears when pads are connected but none
    // fits a host record.
    if (listed == 0) {
        ImGui::BeginDisabled();
        ImGui::TextUnformatted("(no gamepad connected)");
        ImGui::EndDisabled();
    }
}

// Sources for a port whose device follows the mouse; pointer is the source kind to store. Pads are
// not listed, and a fixed line at the end says why.
void draw_pointer_sources(LauncherModel* m, int p, int pointer)
{
    if (ImGui::Selectable(ui_text("None"), m->s.player_src[p] == 0)) choose(m, p, 0);
    const bool free = launcher_model_pointer_free_for(m, p) != 0;
    if (!free) ImGui::BeginDisabled();
    if (ImGui::Selectable(ui_text("Mouse"), m->s.player_src[p] == pointer) && free) choose(m, p, pointer);
    if (!free) ImGui::EndDisabled();
    // Asks about the Mouse entry just drawn. The flag lets the tooltip show for a disabled entry
    // too, which is where the reason matters.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", ui_text(free ? "Your mouse drives this device." :
                                               "Another player's device already uses the mouse."));
    ImGui::BeginDisabled();
    ImGui::Selectable(ui_text(pointer == 4 ? "A GunCon is aimed with the mouse only." :
                                             "A PS1 Mouse is driven by the mouse only."),
                      false);
    ImGui::EndDisabled();
}

// Picks the list to draw. The order matters: the host's record takes over player 0 before the port
// type is looked at, and a pointer device rules out keyboard and pads. Indexes outside 0 to 7 draw
// nothing.
void draw_source_selectables(LauncherModel* m, int p)
{
    if (!m || p < 0 || p > 7) return;
    if (p == 0 && host_input_available()) {
        draw_host_sources(m);
        return;
    }
    if (const int pointer = launcher_model_port_type_pointer(m, p)) {
        draw_pointer_sources(m, p, pointer);
        return;
    }
    const int src = m->s.player_src[p];
    if (ImGui::Selectable(ui_text("None"), src == 0)) choose(m, p, 0);
    // Player 0 alone gets separate entries with and without the mouse; both are source 1 and
    // differ in mouse_enabled.
    if (p == 0 && m->has_mouse_controls) {
        if (ImGui::Selectable(ui_text("Keyboard + Mouse"), src == 1 && m->s.mouse_enabled))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(ui_text("Keyboard"), src == 1 && !m->s.mouse_enabled))
            launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(ui_text("Keyboard"), src == 1)) {
        choose(m, p, 1);
    }
    const char* id = profile_id(m);
    if (launcher_console_is_wii(id) || launcher_console_is_gamecube(id) || is_id(m, "nes") || is_id(m, "ps2"))
        connected_pads(m, p);
    else
        identity_pads(m, p);
}
