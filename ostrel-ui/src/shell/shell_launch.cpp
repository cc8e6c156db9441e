#include "shell_launch.h"

#include <stdio.h>

#include "launcher_model_extras.h"

int press_play(LauncherModel* m)
{
    if (!m || launcher_model_launch_announced(m) || provider_job_pending() || m->save_import_request ||
        m->save_import_confirm_open || !launcher_model_rom_sources_ready(m) || !launcher_model_system_files_ready(m))
        return 0;
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return 0;
    }
    if (!launcher_model_can_launch(m)) return 0;
    if (m->in_session) return launch_play_now(m) ? 1 : 0;
    launcher_model_launch_request(m);
    return 1;
}

void launch_play_if_due(LauncherModel* m)
{
    if (launcher_model_launch_due(m)) launcher_model_launch_finish(m, launch_play_now(m));
}

bool launch_play_now(LauncherModel* m)
{
    if (!m) return false;
    if (launcher_model_tpak_blocking_port(m) >= 0) return false;
    if (launcher_model_host_card_blocking_slot(m) >= 0) return false;
    if (!launcher_model_prepare_rom_patch(m)) {
        if (m->rom_patch_supported && m->s.rom_patch_enabled) launcher_model_set_view(m, LNG_VIEW_MODS);
        return false;
    }
    request_mod_commit_launch(m);
    return m->action == LNG_ACTION_LAUNCH || launch_commit_pending();
}

bool launch_commit_pending() { return false; }

bool provider_job_pending() { return launch_commit_pending(); }

bool mod_commit_launch(LauncherModel* m)
{
    if (!m) return false;
    if (m->has_bios && m->bios_verify_for_rom_cb) {
        launcher_model_refresh_bios_status(m);
        if (!m->setup_bios_ok) {
            safe_copy(m->mod_status, sizeof m->mod_status,
                      m->setup_bios_detail[0] ? m->setup_bios_detail : "The BIOS does not suit this game image.");
            return false;
        }
    }
    return true;
}

void request_mod_commit_launch(LauncherModel* m)
{
    if (!m) return;
    if (mod_commit_launch(m)) {
        m->mod_status[0] = 0;
        m->action = LNG_ACTION_LAUNCH;
    } else {
        launcher_model_set_view(m, LNG_VIEW_MODS);
    }
}
