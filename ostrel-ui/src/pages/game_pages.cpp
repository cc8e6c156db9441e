#include "game_pages.h"

#include <string>

#include "artwork_gallery.h"
#include "builtin_picker_view.h"
#include "game_panel.h"
#include "launcher_backend.h"
#include "launcher_pick.h"
#include "setup_parts.h"
#include "setup_wizard.h"
#include "shell_dashboard.h"
#include "shell_fonts.h"
#include "shell_panels.h"
#include "verdict_block.h"

namespace {

void panel_game_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_game_panel(m, *th, g_game_fill_h);
}

// The icons stay the shell's (it frees them); the box art becomes ours.
void run_begin(LauncherModel* m, const LauncherTheme* th)
{
    const ShellTextures* t = shell_textures();
    g_verdict_ok = t->verdict_ok;
    g_verdict_warn = t->verdict_warn;
    g_verdict_bad = t->verdict_bad;
    g_verdict_none = t->verdict_none;
    launcher_texture_free(&g_boxart);
    g_boxart = shell_take_boxart();
    artwork_set_theme(th);
    // The folder that holds the assets folder, when the run names one.
    const char* dir = launcher_backend_assets_dir();
    const std::string base = dir && dir[0] ? asset("") : std::string();
    artwork_set_base_folder(base.empty() ? nullptr : base.c_str());
    if (cover_applies(m)) cover_show(m);
}

void run_end(void)
{
    // An open pick's completion holds this run's model: drop it unanswered.
    g_picker = BuiltinPickerState();
    g_artwork.clear();
    launcher_texture_free(&g_boxart);
    g_verdict_ok = g_verdict_warn = g_verdict_bad = g_verdict_none = LauncherTexture{0, 0, 0};
    artwork_set_theme(nullptr);
}

const LauncherRunHooks kHooks = {run_begin, run_end};

struct ModalRow {
    LauncherModalSlot slot;
    LauncherModalDraw draw;
};

const ModalRow kModals[] = {
    {LNG_MODAL_SETUP_WIZARD, draw_setup_wizard_modal},
    {LNG_MODAL_BIOS_CONFIRM, draw_bios_confirm_modal},
    {LNG_MODAL_BIOS_PLAY, draw_bios_play_modal},
    {LNG_MODAL_PGO_CONFIRM, draw_pgo_confirm_modal},
    {LNG_MODAL_FMV_TIMING_CONFIRM, draw_fmv_timing_confirm_modal},
    {LNG_MODAL_BUILTIN_PICKER, draw_standalone_builtin_rom_picker},
};

}  // namespace

void game_pages_install(void)
{
    launcher_panel_set_draw("game", panel_game_draw);
    for (const ModalRow& r : kModals) launcher_modal_register(r.slot, r.draw);
    launcher_backend_set_run_hooks(&kHooks);
}

void game_pages_uninstall(void)
{
    launcher_panel_set_draw("game", nullptr);
    for (const ModalRow& r : kModals) launcher_modal_register(r.slot, nullptr);
    launcher_backend_set_run_hooks(nullptr);
}
