/*
 * Plugs the page drawing code into the shell's tables of panels, views and modals, and manages
 * what one launcher run lends to the pages. Installing registers draw functions by string id, view
 * or modal slot and sets the run and event hooks; uninstalling passes null for the same keys, so
 * the two functions must stay in step. In between, the begin hook fills the shared texture
 * globals, the theme and the gallery's base folder, and the end hook clears them again.
 */
#include "game_pages.h"

#include <string>

#include "artwork_gallery.h"
#include "audio_settings.h"
#include "builtin_picker_view.h"
#include "card_manager_actions.h"
#include "card_manager_imgui.h"
#include "controller_page.h"
#include "custom_content_page.h"
#include "display_settings.h"
#include "game_panel.h"
#include "input_system_settings.h"
#include "launcher_backend.h"
#include "launcher_pick.h"
#include "memcard_slots.h"
#include "mod_option_controls.h"
#include "mods_page.h"
#include "netplay_pages.h"
#include "save_import_view.h"
#include "save_panel.h"
#include "settings_view.h"
#include "setup_parts.h"
#include "setup_wizard.h"
#include "shell_dashboard.h"
#include "shell_fonts.h"
#include "shell_panels.h"
#include "verdict_block.h"

namespace {

// The registry passes the theme as a pointer while the page code takes a reference, so a null
// theme draws nothing instead of being dereferenced.
void panel_game_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_game_panel(m, *th, g_game_fill_h);
}

void panel_save(LauncherModel* m, const LauncherTheme* th)
{
    if (th) panel_save_draw(m, *th);
}

// The unused theme parameter is there to fit the signature the modal table expects.
void card_manager_modal(LauncherModel* m, const LauncherTheme&) { card_manager_ui::draw(m); }

// The icons stay the shell's (it frees them); the box art becomes ours.
void run_begin(LauncherModel* m, const LauncherTheme* th)
{
    const ShellTextures* t = shell_textures();
    g_verdict_ok = t->verdict_ok;
    g_verdict_warn = t->verdict_warn;
    g_verdict_bad = t->verdict_bad;
    g_verdict_none = t->verdict_none;
    g_memcard = t->memcard;
    // The previous cover has to be freed before the next line overwrites its handle; afterwards
    // nothing here could reach that texture.
    launcher_texture_free(&g_boxart);
    g_boxart = shell_take_boxart();
    artwork_set_theme(th);
    mod_binding_capture_reset();
    // The folder that holds the assets folder, when the run names one.
    const char* dir = launcher_backend_assets_dir();
    // A null or empty assets folder gives an empty base, which is passed on below as null rather
    // than as an empty path.
    const std::string base = dir && dir[0] ? asset("") : std::string();
    artwork_set_base_folder(base.empty() ? nullptr : base.c_str());
    // Comes last so that the theme and the base folder are already set when the cover is shown.
    if (cover_applies(m)) cover_show(m);
}

void run_end(void)
{
    // An open pick's completion holds this run's model: drop it unanswered.
    g_picker = BuiltinPickerState();
    card_manager_ui::shutdown();
    g_artwork.clear();
    launcher_texture_free(&g_boxart);
    // Zeroing the handles is enough for the icons: the shell frees those textures, so freeing them
    // here as well would release them twice.
    g_verdict_ok = g_verdict_warn = g_verdict_bad = g_verdict_none = LauncherTexture{0, 0, 0};
    g_memcard = LauncherTexture{0, 0, 0};
    artwork_set_theme(nullptr);
}

// The order is begin, then end. The shell is given this object's address, so it has to live as
// long as the hooks are installed.
const LauncherRunHooks kHooks = {run_begin, run_end};

// The settings cards as the registry's panels, for the generic settings page.
void panel_video_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_display_controls(m, *th);
}
void panel_audio_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_audio_controls(m, *th);
}
void panel_input_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_input_controls(m, *th);
}
void panel_system_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_system_controls(m, *th);
}
void panel_solar_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_solar_controls(m, *th);
}

struct PanelRow {
    const char* id;
    void (*draw)(LauncherModel* m, const LauncherTheme* th);
};

// Install and uninstall both walk this table, so a settings card added here is registered and
// removed without further code.
const PanelRow kSettingsPanels[] = {
    {"video", panel_video_draw},
    {"audio", panel_audio_draw},
    {"input", panel_input_draw},
    {"system", panel_system_draw},
    {"solar", panel_solar_draw},
};

struct ModalRow {
    LauncherModalSlot slot;
    LauncherModalDraw draw;
};

// Each row is registered on install and set to null on uninstall through its slot; a slot listed
// twice would be registered twice.
const ModalRow kModals[] = {
    {LNG_MODAL_CONTENT_IMPORT, draw_content_import_modal},
    {LNG_MODAL_SETUP_WIZARD, draw_setup_wizard_modal},
    {LNG_MODAL_BIOS_CONFIRM, draw_bios_confirm_modal},
    {LNG_MODAL_BIOS_PLAY, draw_bios_play_modal},
    {LNG_MODAL_PGO_CONFIRM, draw_pgo_confirm_modal},
    {LNG_MODAL_FMV_TIMING_CONFIRM, draw_fmv_timing_confirm_modal},
    {LNG_MODAL_BUILTIN_PICKER, draw_standalone_builtin_rom_picker},
    {LNG_MODAL_SAVE_IMPORT_CONFIRM, draw_save_import_confirm},
    {LNG_MODAL_SAVE_CLEAR_CONFIRM, draw_clear_save_confirm},
    {LNG_MODAL_CARD_MANAGER, card_manager_modal},
};

}  // namespace

void game_pages_install(void)
{
    launcher_panel_set_draw("game", panel_game_draw);
    launcher_panel_set_draw("save", panel_save);
    launcher_view_register(LNG_VIEW_SETTINGS, draw_settings);
    for (const PanelRow& r : kSettingsPanels) launcher_panel_set_draw(r.id, r.draw);
    for (const ModalRow& r : kModals) launcher_modal_register(r.slot, r.draw);
    launcher_view_register(LNG_VIEW_MODS, mods_page_draw);
    launcher_view_register(LNG_VIEW_CUSTOM_CONTENT, custom_content_page_draw);
    launcher_backend_set_run_hooks(&kHooks);
    netplay_pages_install();
    launcher_backend_set_event_hook(capture_mod_binding);
    controller_pages_install();
}

void game_pages_uninstall(void)
{
    launcher_panel_set_draw("game", nullptr);
    launcher_panel_set_draw("save", nullptr);
    launcher_view_register(LNG_VIEW_SETTINGS, nullptr);
    for (const PanelRow& r : kSettingsPanels) launcher_panel_set_draw(r.id, nullptr);
    for (const ModalRow& r : kModals) launcher_modal_register(r.slot, nullptr);
    launcher_view_register(LNG_VIEW_MODS, nullptr);
    launcher_view_register(LNG_VIEW_CUSTOM_CONTENT, nullptr);
    launcher_backend_set_run_hooks(nullptr);
    netplay_pages_uninstall();
    launcher_backend_set_event_hook(nullptr);
    controller_pages_uninstall();
}
