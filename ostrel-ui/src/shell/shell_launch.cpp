/*
 * Carries a press of Play through its checks to the point where the model's action becomes LAUNCH.
 * press_play either announces the launch, which launch_play_if_due completes later, or in a
 * session goes straight to launch_play_now. That checks the chosen files again, prepares the ROM
 * patch and requests the mod commit, which runs at once or through the published launch-commit
 * state.
 */
#include "shell_launch.h"

#include <stdio.h>

#include "launcher_mod_commit_job.h"
#include "launcher_mod_preparation.h"
#include "launcher_model_extras.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_paks.h"
#include "lobby_state.h"
#include "shell_save_import.h"

namespace {

// Not owned. While it is null, request_mod_commit_launch runs the commit synchronously.
LaunchCommitState* s_launch_commit;

}  // namespace

void launch_commit_publish(LaunchCommitState* state) { s_launch_commit = state; }

LaunchCommitState* launch_commit_state() { return s_launch_commit; }

// Returns 1 when the launch was announced or got under way, 0 when it was refused. An announced
// launch or a pending job refuses too, so a second press does not start another.
int press_play(LauncherModel* m)
{
    if (!m || launcher_model_launch_announced(m) || provider_job_pending() || m->save_import_request ||
        m->save_import_confirm_open || !launcher_model_rom_sources_ready(m) || !launcher_model_system_files_ready(m))
        return 0;
    // Asked before can_launch, so a BIOS block brings up its prompt instead of a silent refusal.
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
    // Cartridge and card files may have changed since they were chosen.
    launcher_model_refresh_tpak_files(m);
    if (launcher_model_tpak_blocking_port(m) >= 0) return false;
    launcher_model_refresh_host_cards(m);
    if (launcher_model_host_card_blocking_slot(m) >= 0) return false;
    if (!launcher_model_prepare_rom_patch(m)) {
        if (m->rom_patch_supported && m->s.rom_patch_enabled) launcher_model_set_view(m, LNG_VIEW_MODS);
        return false;
    }
    request_mod_commit_launch(m);
    // True also covers a commit that is only queued, so the action may not be set yet.
    return m->action == LNG_ACTION_LAUNCH || launch_commit_pending();
}

bool launch_commit_pending() { return s_launch_commit && s_launch_commit->prep.job.pending(); }

bool provider_job_pending() { return launch_commit_pending() || save_import_pending(); }

bool mod_commit_launch(LauncherModel* m)
{
    if (!m) return false;
    const OstrelLauncherCModProvider* p = m->mods;
    if (p && p->commit) {
        // A throwing provider is a failed commit with its text, not a crash.
        char error[1024];
        if (!LauncherModCommitJob::commit_now(p->commit, p->last_error, p->ctx,
                                              launcher_model_effective_rom_path(m), error, sizeof error)) {
            safe_copy(m->mod_status, sizeof m->mod_status, error);
            return false;
        }
    }
    // Comes after the provider's commit, so an unsuitable BIOS stops the launch even when the mods
    // were committed.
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
    if (!s_launch_commit) {
        if (mod_commit_launch(m)) {
            m->mod_status[0] = 0;
            m->action = LNG_ACTION_LAUNCH;
        } else {
            launcher_model_set_view(m, LNG_VIEW_MODS);
        }
        return;
    }
    switch (s_launch_commit->prep.launch(m->mods, m->in_session != 0, launcher_model_effective_rom_path(m))) {
    case LauncherModPreparation::REQUEST_READY:
        m->mod_status[0] = 0;
        m->action = LNG_ACTION_LAUNCH;
        break;
    case LauncherModPreparation::REQUEST_FAILED:
        snprintf(m->mod_status, sizeof m->mod_status, "%s", s_launch_commit->prep.error());
        launcher_model_set_view(m, LNG_VIEW_MODS);
        break;
    default:
        break;  // queued: the frame loop completes it
    }
}
