/*
 * Connects controller polling, binding and capture to the launcher backend through a table of
 * hooks. Each frame refreshes one shared pad list, which the binding, source and capture steps
 * then read, and which other pages see through the two accessors. The hooks take effect only once
 * controller_input_install has registered them.
 */
#include "controller_input.h"

#include "binding_tables.h"
#include "controller_cards.h"
#include "launcher_backend.h"
#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_snes_pads.h"
#include "launcher_console_profiles.h"
#include "launcher_model.h"
#include "launcher_model_seats.h"

namespace {

LauncherPad s_pads[LAUNCHER_MAX_PADS];
int s_pad_count;

void on_load(LauncherModel* m, const char* config_path, const char* keybinds_path)
{
    s_pad_count = 0;
    launcher_binds_load(m, config_path, keybinds_path);
}

void on_frame(LauncherModel* m)
{
    // Polling comes first, since every step down to the capture works on this frame's pads.
    s_pad_count = launcher_input_poll(s_pads, LAUNCHER_MAX_PADS, m->has_gyro_controls);
    launcher_binds_sync_psx_pad_sources(m, s_pads, s_pad_count);
    launcher_binds_hydrate_snes_pad_names(m, s_pads, s_pad_count);
    const char* id = m->profile ? m->profile->id : nullptr;
    if (launcher_console_is_wii(id) || launcher_console_is_gamecube(id))
        launcher_model_sync_physical_sources(m, s_pads, s_pad_count);
    launcher_capture_frame(m, s_pads, s_pad_count);
    fixed_controller_stop_hidden_test(m);
}

bool on_event(LauncherModel* m, const SDL_Event* e) { return try_capture(m, e); }

bool on_busy(const LauncherModel* m)
{
    return m->capturing || m->hk_capturing || m->camera_capturing || automap_in_progress();
}

void on_launch(LauncherModel* m) { launcher_binds_prepare_psx_launch(m, s_pads, s_pad_count); }

void on_end(void)
{
    launcher_input_shutdown();
    // The array keeps its old entries after shutdown, so the zero count is what marks them as
    // gone.
    s_pad_count = 0;
}

const LauncherInputHooks kHooks = {on_load, on_frame, on_event, on_busy, on_launch, on_end};

}  // namespace

// Only the first controller_pad_count() entries are current, and the next frame's poll overwrites
// them.
const LauncherPad* controller_pads(void) { return s_pads; }

int controller_pad_count(void) { return s_pad_count; }

void controller_input_install(void) { launcher_backend_set_input_hooks(&kHooks); }

void controller_input_uninstall(void) { launcher_backend_set_input_hooks(nullptr); }
