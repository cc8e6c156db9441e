// The registry is a fixed table; only the drawers change, so a page that
// is built later takes its place without the router changing.
#include "shell_panels.h"

#include <string.h>

#include <imgui.h>

#include "shell_widgets.h"

namespace {

// The predicates from here to solar_available decide whether a registry row is offered. They
// accept a null model and answer 0 for it.
int has_player_name(const LauncherModel* m) { return m && m->has_player_name; }

// Depends on the save kind in the game's profile: SRAM follows the host's support flag, a memory
// card is offered outright, and host cards need at least one slot. Other kinds, or no profile,
// give 0.
int save_available(const LauncherModel* m)
{
    if (!m || !m->profile) return 0;
    switch (m->profile->save.kind) {
    case SAVE_SRAM:
        return m->saves_supported;
    case SAVE_MEMCARD:
        return 1;
    case SAVE_HOST_MEMCARD:
        return launcher_model_host_card_slot_count(m) > 0;
    default:
        return 0;
    }
}

int tpak_available(const LauncherModel* m)
{
    // All three must hold: a locked device, at least one port that takes a pak, and at least one
    // Transfer Pak slot.
    return m && m->lock_device && launcher_model_pak_ports(m) > 0 && m->tpak_slots > 0;
}

// A single-player game without a virtual stylus gets no input panel.
int input_available(const LauncherModel* m) { return m && (m->player_count > 1 || m->has_virtual_stylus); }

int system_available(const LauncherModel* m)
{
    // One reason is enough: system files to list, required media keys, or a BIOS that applies.
    return m && (launcher_model_system_file_count(m) > 0 || m->system_media_keys_required ||
                 launcher_model_bios_applies(m));
}

int solar_available(const LauncherModel* m) { return m && m->has_solar_sensor; }

// A working drawer rather than a placeholder, used both as the registry's initial drawer and as
// the one a reset restores.
void draw_identity(LauncherModel* m, const LauncherTheme* th)
{
    if (begin_panel("identity", 0, false, false)) {
        eyebrow("ONLINE");
        ImGui::TextUnformatted(ui_text("Player name"));
        ImGui::SetNextItemWidth(-1);
        // Edits the model's buffer in place, bounded by its size, so there is no separate apply
        // step. The hint shows while the name is empty.
        ImGui::InputTextWithHint("##identity_name", ui_text("console default"), m->s.player_name,
                                 sizeof m->s.player_name);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
        if (m->identity_detail && m->identity_detail[0]) {
            ImGui::Dummy(ImVec2(0, px(4)));
            ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_muted));
            ImGui::TextWrapped("%s", m->identity_detail);
            ImGui::PopStyleColor();
        }
    }
    // Called whether or not begin_panel returned true, so it stays outside the if.
    end_panel();
}

// Declared ahead because the registry below takes their addresses before the macro defines them.
void placeholder_game(LauncherModel*, const LauncherTheme*);
void placeholder_controller(LauncherModel*, const LauncherTheme*);
void placeholder_save(LauncherModel*, const LauncherTheme*);
void placeholder_tpak(LauncherModel*, const LauncherTheme*);
void placeholder_video(LauncherModel*, const LauncherTheme*);
void placeholder_audio(LauncherModel*, const LauncherTheme*);
void placeholder_input(LauncherModel*, const LauncherTheme*);
void placeholder_system(LauncherModel*, const LauncherTheme*);
void placeholder_solar(LauncherModel*, const LauncherTheme*);
void placeholder_hotkeys(LauncherModel*, const LauncherTheme*);
void placeholder_controller_config(LauncherModel*, const LauncherTheme*);

// Not const, because launcher_panel_set_draw swaps the drawers in place. A null predicate means
// the panel is available whatever the model says. The last row's null id ends the walks over the
// table, so new rows go above it.
LauncherPanel s_registry[] = {
    {"game", LNG_VIEW_DASHBOARD, 0, nullptr, placeholder_game},
    {"controller", LNG_VIEW_DASHBOARD, 1, nullptr, placeholder_controller},
    {"identity", LNG_VIEW_DASHBOARD, 1, has_player_name, draw_identity},
    {"save", LNG_VIEW_DASHBOARD, 2, save_available, placeholder_save},
    {"tpak", LNG_VIEW_DASHBOARD, 1, tpak_available, placeholder_tpak},
    {"video", LNG_VIEW_SETTINGS, 0, nullptr, placeholder_video},
    {"audio", LNG_VIEW_SETTINGS, 1, nullptr, placeholder_audio},
    {"input", LNG_VIEW_SETTINGS, 1, input_available, placeholder_input},
    {"system", LNG_VIEW_SETTINGS, 1, system_available, placeholder_system},
    {"solar", LNG_VIEW_SETTINGS, 1, solar_available, placeholder_solar},
    {"hotkeys", LNG_VIEW_SETTINGS, 2, nullptr, placeholder_hotkeys},
    {"controller_config", LNG_VIEW_CONTROLLER, 2, nullptr, placeholder_controller_config},
    {nullptr, LNG_VIEW_DASHBOARD, 0, nullptr, nullptr},
};

// Pairs a panel id with the drawer that launcher_panel_set_draw falls back to. An id in the
// registry but not in this table cannot have its drawer changed.
struct Placeholder {
    const char* id;
    const char* title;
    void (*draw)(LauncherModel*, const LauncherTheme*);
};

// Stamps out a drawer with the signature the registry needs; it ignores the model and theme and
// passes its fixed id and title on.
#define OUI_PLACEHOLDER(fn, id, title) \
    void fn(LauncherModel*, const LauncherTheme*) { launcher_placeholder_panel(id, title); }
OUI_PLACEHOLDER(placeholder_game, "game", "GAME")
OUI_PLACEHOLDER(placeholder_controller, "controller", "CONTROLLERS")
OUI_PLACEHOLDER(placeholder_save, "save", "SAVES")
OUI_PLACEHOLDER(placeholder_tpak, "tpak", "TRANSFER PAK")
OUI_PLACEHOLDER(placeholder_video, "disp", "DISPLAY")
OUI_PLACEHOLDER(placeholder_audio, "audio", "AUDIO")
OUI_PLACEHOLDER(placeholder_input, "input", "INPUT")
OUI_PLACEHOLDER(placeholder_system, "system", "SYSTEM")
OUI_PLACEHOLDER(placeholder_solar, "solar", "SOLAR SENSOR")
OUI_PLACEHOLDER(placeholder_hotkeys, "hotkeys", "HOTKEYS")
OUI_PLACEHOLDER(placeholder_controller_config, "controller_config", "CONTROLLER")
#undef OUI_PLACEHOLDER

const Placeholder kPlaceholders[] = {
    {"game", "GAME", placeholder_game},
    {"controller", "CONTROLLERS", placeholder_controller},
    {"identity", "ONLINE", draw_identity},
    {"save", "SAVES", placeholder_save},
    {"tpak", "TRANSFER PAK", placeholder_tpak},
    {"video", "DISPLAY", placeholder_video},
    {"audio", "AUDIO", placeholder_audio},
    {"input", "INPUT", placeholder_input},
    {"system", "SYSTEM", placeholder_system},
    {"solar", "SOLAR SENSOR", placeholder_solar},
    {"hotkeys", "HOTKEYS", placeholder_hotkeys},
    {"controller_config", "CONTROLLER", placeholder_controller_config},
};

// Indexed by LngView, so the order must follow that enum. A view added without a title here would
// leave a null entry, which launcher_view_title would hand out.
const char* const kViewTitles[LNG_VIEW__COUNT] = {
    "HOME", "SETTINGS", "CONTROLLERS", "NETPLAY", "MODS", "ASSIST TOOLS", "CREDITS", "LOBBY", "NETPLAY", "SIGN IN",
    "CUSTOM CONTENT",
};

// Static storage starts as null, so a view or modal reads as having no drawer until one is
// registered.
LauncherViewDraw s_views[LNG_VIEW__COUNT];
LauncherModalDraw s_modals[LNG_MODAL__COUNT];

}  // namespace

// Gives the first row only; the caller walks on until it meets a null id.
const LauncherPanel* launcher_panels_all() { return s_registry; }

// Compares ids exactly, case included. An unknown or null id gives null, which
// launcher_panel_available accepts and answers with false.
const LauncherPanel* launcher_panel_find(const char* id)
{
    if (!id) return nullptr;
    for (const LauncherPanel* p = s_registry; p->id; ++p)
        if (strcmp(p->id, id) == 0) return p;
    return nullptr;
}

// The model goes to the predicate as it is, null included, so a new predicate must cope with that
// as the present ones do.
bool launcher_panel_available(const LauncherPanel* p, const LauncherModel* m)
{
    return p && (!p->available || p->available(m) != 0);
}

// Looks the id up among the fallbacks first, so an unknown id returns false with the registry
// untouched. A null draw restores the fallback: for "save" that is placeholder_save, for
// "identity" it is draw_identity.
bool launcher_panel_set_draw(const char* id, void (*draw)(LauncherModel* m, const LauncherTheme* th))
{
    if (!id) return false;
    for (size_t i = 0; i < sizeof kPlaceholders / sizeof kPlaceholders[0]; ++i) {
        if (strcmp(kPlaceholders[i].id, id) != 0) continue;
        for (LauncherPanel* p = s_registry; p->id; ++p)
            if (strcmp(p->id, id) == 0) p->draw = draw ? draw : kPlaceholders[i].draw;
        return true;
    }
    return false;
}

// An out-of-range view is ignored without a report. A later call replaces the earlier drawer, and
// null removes it.
void launcher_view_register(LngView view, LauncherViewDraw draw)
{
    if (view >= 0 && view < LNG_VIEW__COUNT) s_views[view] = draw;
}

// Null stands for both an unregistered and an out-of-range view, so the caller must test it before
// the call.
LauncherViewDraw launcher_view_drawer(LngView view) { return view >= 0 && view < LNG_VIEW__COUNT ? s_views[view] : nullptr; }

namespace {
// Kept apart from s_views, so a view can have a page without a footer.
LauncherFooterDraw s_footers[LNG_VIEW__COUNT];
}

void launcher_footer_register(LngView view, LauncherFooterDraw draw)
{
    if (view >= 0 && view < LNG_VIEW__COUNT) s_footers[view] = draw;
}

LauncherFooterDraw launcher_footer_drawer(LngView view)
{
    return view >= 0 && view < LNG_VIEW__COUNT ? s_footers[view] : nullptr;
}

// Out of range gives an empty string rather than null, so the result can be printed without a
// test.
const char* launcher_view_title(LngView view) { return view >= 0 && view < LNG_VIEW__COUNT ? kViewTitles[view] : ""; }

// Follows the view table's rules: a bad slot is ignored, the last registration wins and null
// clears it.
void launcher_modal_register(LauncherModalSlot slot, LauncherModalDraw draw)
{
    if (slot >= 0 && slot < LNG_MODAL__COUNT) s_modals[slot] = draw;
}

LauncherModalDraw launcher_modal_drawer(LauncherModalSlot slot)
{
    return slot >= 0 && slot < LNG_MODAL__COUNT ? s_modals[slot] : nullptr;
}

void launcher_placeholder_panel(const char* id, const char* title)
{
    if (begin_panel(id ? id : "placeholder", 0, false, false)) {
        eyebrow(title ? title : "");
        if (g_th) ImGui::PushStyleColor(ImGuiCol_Text, col(g_th->text_muted));
        ImGui::TextWrapped("%s", ui_text("This page is not available in this build."));
        if (g_th) ImGui::PopStyleColor();
    }
    end_panel();
}
