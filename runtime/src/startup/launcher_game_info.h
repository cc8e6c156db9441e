#pragma once
// The launcher game record for this title: the PSX console profile, the
// rows this runtime offers, the renderers, the hotkey bindings, the
// languages and the host checks the launcher calls. Texts it points to are
// constants or strings of this unit that live for the whole process.
#include <string>

#include "ostrel_launcher_c.h"

// What the game description offers the launcher and the game menu: the
// Vulkan renderer, the render-pipeline rows, the dashboard's quick controls.
extern bool g_launcher_vulkan_available;
extern bool g_offer_render_pipeline;
extern bool g_launcher_quick_controls;

extern "C" {

// Fills gi, which the caller zero-filled; nothing for a null gi. name and
// region may be null. Returns gi.
OstrelLauncherCGameInfo* ae_fill_psx_launcher_game_info(OstrelLauncherCGameInfo* gi, const char* name,
                                                        const char* region, int players, bool skip_fmv_offered,
                                                        bool turbo_loads_offered, bool vulkan_offered,
                                                        bool ctrl_lock_mode, bool ctrl_lock_device,
                                                        int locked_pad_mode, const char* const* language_labels,
                                                        int num_languages, int resume_netplay_room);
// The rows the enhancement mods own are hidden from the launcher.
void psx_launcher_hide_mod_owned_rows(OstrelLauncherCGameInfo* gi);
// keybinds.ini and config.ini beside the program (null counts as "").
void ae_oui_set_sidecar_paths(const char* argv0);

}

// "(USA)", "(Europe)", "(Japan)" by the serial's prefix; "" otherwise.
std::string region_label_from_serial(const std::string& serial);
