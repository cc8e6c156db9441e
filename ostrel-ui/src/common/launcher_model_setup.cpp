/*
 * Decides what the setup wizard may offer for the BIOS and the disc, and starts the job that makes
 * a newly chosen BIOS usable. The bool checks only read the model and answer false for a null one.
 * Starting a regeneration goes through the blocker check, while accepting a BIOS or generating
 * from the play dialog checks only for a running job. These routes meet in lm_bios_kick_generate,
 * which closes the dialogs and picks BIOS preparation, disc preparation or a way back to the
 * wizard.
 */
#include "launcher_model_setup.h"

#include <string.h>

#include "launcher_model_files.h"
#include "launcher_model_prep.h"

namespace {

bool given(const char* s) { return s && *s; }

// lm_prep_job_busy takes no model, so a job can count as running even while this model's own flag
// is clear.
bool job_running(const LauncherModel* m) { return m->setup_preparing || lm_prep_job_busy(); }

bool has_disc_preparation(const LauncherModel* m) { return m->prepare_with_progress_cb || m->prepare_disc_cb; }

bool readable_image(const LauncherModel* m)
{
    return m->rom_present && m->rom_full[0] && strcmp(m->rom_size, "--") != 0;
}

bool verifies_discs(const LauncherModel* m) { return m->profile && m->profile->verify.mode == 1; }

}  // namespace

bool launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->bundled_bios_offered; }

bool launcher_model_setup_bios_blocks_generate(const LauncherModel* m)
{
    if (!m || !m->has_bios || m->bundled_bios_offered || m->setup_bios_ok) return false;
    // A BIOS that merely needs a regeneration does not block here;
    // launcher_model_setup_start_bios_regen handles that case.
    return !m->setup_bios_needs_regen;
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* m)
{
    return m && m->setup_wizard_supported && !m->prepare_required_before_continue && has_disc_preparation(m);
}

bool launcher_model_bios_prepare_available(const LauncherModel* m)
{
    return m && m->setup_wizard_supported && m->bios_prepare_with_progress_cb;
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m)
{
    return m && given(m->bios_prepare_note)
               ? m->bios_prepare_note
               : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
                 "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m)
{
    return m && given(m->bios_prepare_button) ? m->bios_prepare_button : "Prepare BIOS";
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m)
{
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (job_running(m)) return "Wait for the current job to finish";
    // Preparing the BIOS directly needs no disc, so the disc checks below apply only when the work
    // must go through disc preparation.
    if (m->bios_prepare_with_progress_cb) return nullptr;
    if (!has_disc_preparation(m)) return "Generate is unavailable (project/SDK not found)";
    if (!readable_image(m)) return "Select a disc image first";
    const int n = launcher_model_disc_count(m);
    // With three discs and two ready this refuses; a single-disc game skips the check.
    if (n > 1 && launcher_model_discs_ready_count(m) < n) return "Locate every disc of the set first";
    if (verifies_discs(m) && (m->verify.verdict == 0 || m->verify.verdict == 3)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m)
{
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m)
{
    if (!launcher_model_can_start_bios_regen(m)) return;
    // Recorded before the kick, which clears setup_wizard_open and with it the only sign that the
    // wizard was open.
    if (m->setup_wizard_open) m->setup_wizard_suspended_for_bios = 1;
    lm_bios_kick_generate(m);
}

void lm_bios_kick_generate(LauncherModel* m)
{
    if (!m || job_running(m)) return;
    if (!m->setup_wizard_supported) {
        lm_bios_revert_uncommitted(m);
        m->setup_wizard_suspended_for_bios = 0;
        return;
    }
    m->setup_wizard_open = 0;
    m->bios_confirm_open = 0;
    m->bios_play_modal_open = 0;
    if (m->bios_prepare_with_progress_cb && m->s.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
    } else if (m->rom_present && m->rom_full[0] && has_disc_preparation(m)) {
        // The setup choices are persisted before the disc job starts.
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_full);
    } else {
        // Neither job can run, so the tentative BIOS is undone. If restoring leaves the wizard
        // closed, it is opened at page 1 so that the user can choose again.
        lm_bios_revert_uncommitted(m);
        lm_restore_setup_wizard_after_bios(m, 1);
        if (!m->setup_wizard_open) {
            m->setup_wizard_open = 1;
            m->setup_page = 1;
        }
    }
}

void launcher_model_bios_confirm_accept(LauncherModel* m)
{
    if (!m || job_running(m)) return;
    m->bios_confirm_open = 0;
    // The old path must be saved before the next line overwrites it, as it is what an uncommitted
    // switch can go back to. The status is then refreshed for the new path before the job starts.
    safe_copy(m->bios_revert_path, sizeof m->bios_revert_path, m->s.bios_path);
    safe_copy(m->s.bios_path, sizeof m->s.bios_path, m->bios_pending_path);
    m->bios_switch_uncommitted = 1;
    launcher_model_refresh_bios_status(m);
    lm_bios_kick_generate(m);
}

void launcher_model_bios_play_generate(LauncherModel* m)
{
    if (!m || job_running(m)) return;
    m->bios_play_modal_open = 0;
    lm_bios_kick_generate(m);
}

bool launcher_model_disc_serial_ok(const LauncherModel* m)
{
    return m && m->verify.serial[0] && m->verify.serial_status != 2;
}

bool launcher_model_disc_serial_refused(const LauncherModel* m)
{
    // Both values are needed: another disc's serial without verdict 3 is not reported as a
    // refusal.
    return m && m->rom_present && m->verify.verdict == 3 && m->verify.serial_status == 2;
}
