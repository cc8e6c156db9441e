// BIOS choice and setup gating. The host's verifier judges a BIOS path (the
// empty path means the built-in OpenBIOS); without one a file is usable
// when it opens. A PlayStation BIOS image is exactly 512 KiB: any other
// size is refused before the verifier is asked, so a truncated or wrong
// file never becomes the chosen BIOS. Paths compare exactly.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "launcher_model.h"
#include "launcher_model_files.h"

namespace {

// 512 * 1024 is 524288 bytes. The type is long long so that the file size, cast to the same type,
// compares without narrowing.
constexpr long long kBiosImageBytes = 512 * 1024;

bool empty(const char* s) { return !s || !*s; }

bool job_running(const LauncherModel* m) { return m->setup_preparing; }

// A size text of "--" counts as no readable image even while rom_present is set.
bool image_readable(const LauncherModel* m) { return m->rom_present && strcmp(m->rom_size, "--") != 0; }

// Applies to verify mode 1 with verdict 0 or 3; without a profile, or in another mode, nothing is
// refused here.
bool disc_refused(const LauncherModel* m)
{
    return m->profile && m->profile->verify.mode == 1 && (m->verify.verdict == 0 || m->verify.verdict == 3);
}

// 1: a regular file of the BIOS size; 0: missing; -1: another size or kind.
int bios_file_shape(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    if (!S_ISREG(st.st_mode) || (long long)st.st_size != kBiosImageBytes) return -1;
    // A file of the right size that cannot be opened also gives 0, so callers report it as not
    // found rather than as the wrong size.
    return lm_path_readable(path) ? 1 : 0;
}

const char* kWrongSize = "A BIOS image is exactly 512 KiB; this file is not.";

}  // namespace

// Three results: -1 when no verifier is installed, 0 when the verifier call failed, 1 when it
// filled in out. Callers must treat -1 and 0 differently, since -1 means a readable file is good
// enough.
int lm_bios_verify(const LauncherModel* m, const char* path, OstrelLauncherCBiosVerify* out)
{
    // Cleared first, so with no verifier every field reads as zero instead of leftovers from an
    // earlier call.
    memset(out, 0, sizeof *out);
    if (!path) path = "";
    int r = -1;
    // The verifier that also takes the game image wins over the plain one; it gets an empty image
    // path while no ROM is present.
    if (m->bios_verify_for_rom_cb)
        r = m->bios_verify_for_rom_cb(m->bios_verify_ctx, path, m->rom_present ? m->rom_full : "", out) ? 1 : 0;
    else if (m->bios_verify_cb)
        r = m->bios_verify_cb(path, out) ? 1 : 0;
    out->detail[sizeof out->detail - 1] = 0;
    return r;
}

// Rebuilds all BIOS status fields from the stored path, so it has to run after every change to
// bios_path. It also clears bios_pick_rejected, which makes a rejection last only until the next
// refresh.
void launcher_model_refresh_bios_status(LauncherModel* m)
{
    if (!m) return;
    m->setup_bios_ok = m->setup_bios_warn = m->setup_bios_needs_regen = 0;
    m->bundled_bios_offered = 1;
    m->bios_not_needed = m->bios_pick_rejected = 0;
    m->setup_bios_detail[0] = 0;
    if (!m->has_bios) {
        m->setup_bios_ok = 1;
        return;
    }
    OstrelLauncherCBiosVerify v;
    // The empty path is asked about even when a file is chosen, because the answer decides whether
    // the built-in BIOS is offered. With no file chosen, the same r and v are used again in the
    // branches below.
    int r = lm_bios_verify(m, "", &v);
    if (r == 1) m->bundled_bios_offered = (v.ok || v.not_needed) ? 1 : 0;
    std::string detail;
    if (m->s.bios_path[0]) {
        const int shape = bios_file_shape(m->s.bios_path);
        if (shape <= 0) {
            detail = shape == 0 ? "BIOS file not found." : kWrongSize;
        } else {
            r = lm_bios_verify(m, m->s.bios_path, &v);
            // No verifier: passing the size and open checks is enough.
            if (r < 0) {
                m->setup_bios_ok = 1;
            } else if (r == 1) {
                m->bios_not_needed = v.not_needed ? 1 : 0;
                m->setup_bios_ok = (v.ok || v.not_needed) ? 1 : 0;
                m->setup_bios_warn = v.warn ? 1 : 0;
                m->setup_bios_needs_regen = v.needs_regen ? 1 : 0;
                detail = v.detail;
            } else {
                detail = "BIOS verification failed.";
            }
        }
    } else if (r < 0) {
        m->setup_bios_ok = 1;
        detail = "Using OpenBIOS.";
    } else if (r == 1) {
        m->bios_not_needed = v.not_needed ? 1 : 0;
        m->setup_bios_ok = (v.ok || v.not_needed) ? 1 : 0;
        m->setup_bios_warn = v.warn ? 1 : 0;
        detail = v.detail;
        if (detail.empty() && m->setup_bios_ok && !m->bios_name) detail = "Using OpenBIOS.";
    } else {
        detail = "BIOS verification failed.";
    }
    safe_copy(m->setup_bios_detail, sizeof m->setup_bios_detail, detail.c_str());
}

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->has_bios && !m->bios_not_needed; }

bool launcher_model_bios_missing(const LauncherModel* m) { return launcher_model_bios_applies(m) && !m->setup_bios_ok; }

void lm_normalize_bios_path(const char* path, char* out, size_t out_cap)
{
    if (!out || out_cap == 0) return;
    // Cleared before path is read, so path must not point into out.
    out[0] = 0;
    if (empty(path)) return;
    std::string full = path;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + path;
    }
    // An absolute path that does not fit gives way to the path as it was passed in, rather than
    // being cut. With a 512-byte buffer the joined path may have at most 511 characters.
    safe_copy(out, out_cap, full.size() < out_cap ? full.c_str() : path);
}

// Null and the empty string are equal, both meaning no chosen file. Nothing is resolved on disk,
// so two spellings of one file differ.
int lm_bios_paths_equal(const char* a, const char* b)
{
    if (empty(a) && empty(b)) return 1;
    if (empty(a) || empty(b)) return 0;
    return strcmp(a, b) == 0;
}

// Commits a path without judging it: drops any pending or revertible choice, refreshes the status,
// then saves. The refresh comes after the path is stored because it reads bios_path.
void launcher_model_set_bios_path(LauncherModel* m, const char* path)
{
    if (!m) return;
    lm_normalize_bios_path(path, m->s.bios_path, sizeof m->s.bios_path);
    m->bios_switch_uncommitted = 0;
    m->bios_pending_path[0] = 0;
    m->bios_revert_path[0] = 0;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Judges a pick before it replaces the current one. It ends in one of three ways: rejected with a
// reason, held as pending because a rebuild is needed, or committed through
// launcher_model_set_bios_path.
void launcher_model_request_bios_path(LauncherModel* m, const char* path)
{
    if (!m) return;
    char p[512];
    lm_normalize_bios_path(path, p, sizeof p);
    if (lm_bios_paths_equal(p, m->s.bios_path)) return;
    if (p[0] && bios_file_shape(p) <= 0) {
        safe_copy(m->setup_bios_detail, sizeof m->setup_bios_detail,
                  bios_file_shape(p) == 0 ? "BIOS file not found." : kWrongSize);
        m->bios_pick_rejected = 1;
        return;
    }
    OstrelLauncherCBiosVerify v;
    const int r = lm_bios_verify(m, p, &v);
    // Going back to the built-in BIOS is committed whatever the verifier said; the refresh then
    // shows its verdict.
    if (r < 0 || !p[0]) {
        launcher_model_set_bios_path(m, p);
        return;
    }
    // A failed verifier call is treated like a BIOS that needs regenerating, so the pick goes to
    // the pending branch below instead of being rejected.
    if (r == 0) {
        memset(&v, 0, sizeof v);
        safe_copy(v.detail, sizeof v.detail, "BIOS verification failed.");
        v.needs_regen = 1;
    }
    if (!v.ok && !v.needs_regen) {
        safe_copy(m->setup_bios_detail, sizeof m->setup_bios_detail, v.detail[0] ? v.detail : "That file is not a usable BIOS.");
        m->bios_pick_rejected = 1;
        return;
    }
    if (!v.ok || v.needs_regen) {
        const char* why = v.detail[0] ? v.detail
                                      : "This retail BIOS is not compiled into the current build. Generate & rebuild "
                                        "to add it (or Use OpenBIOS).";
        safe_copy(m->bios_pending_path, sizeof m->bios_pending_path, p);
        safe_copy(m->setup_bios_detail, sizeof m->setup_bios_detail, why);
        if (m->setup_wizard_open) {
            // Only the first uncommitted switch records the path to go back to. Picking B and then
            // C while A was set keeps A, not B.
            if (!m->bios_switch_uncommitted) safe_copy(m->bios_revert_path, sizeof m->bios_revert_path, m->s.bios_path);
            safe_copy(m->s.bios_path, sizeof m->s.bios_path, p);
            m->bios_switch_uncommitted = 1;
            // The refresh rewrites setup_bios_detail, so the reason is kept aside and put back if
            // the refresh leaves the text empty.
            char keep[256];
            safe_copy(keep, sizeof keep, why);
            launcher_model_refresh_bios_status(m);
            if (!m->setup_bios_detail[0]) safe_copy(m->setup_bios_detail, sizeof m->setup_bios_detail, keep);
        } else {
            // Outside the wizard the current path stays in force; only the pending path and the
            // confirmation flag are set.
            m->bios_confirm_open = 1;
        }
        return;
    }
    launcher_model_set_bios_path(m, p);
}

// Drops the pending pick and reopens the wizard if it was suspended for this question. The refresh
// replaces the pick's message with the status of the path still in force.
void launcher_model_bios_confirm_cancel(LauncherModel* m)
{
    if (!m) return;
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = 0;
    if (m->setup_wizard_suspended_for_bios) {
        m->setup_wizard_suspended_for_bios = 0;
        m->setup_wizard_open = 1;
    }
    launcher_model_refresh_bios_status(m);
}

bool launcher_model_bios_blocks_play(const LauncherModel* m)
{
    if (!m || !m->has_bios || job_running(m) || !image_readable(m) || disc_refused(m)) return false;
    if (!m->s.bios_path[0]) return false;
    // When the host names its BIOS, a failed check alone does not block play; only the need to
    // regenerate does.
    if (m->bios_name && !m->setup_bios_needs_regen) return false;
    if (m->setup_bios_needs_regen) return true;
    return !m->setup_bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* m)
{
    if (m) m->bios_play_modal_open = 1;
}

// The empty path skips the file checks and is committed at once; if it is already in force, the
// request changes nothing.
void launcher_model_bios_play_use_openbios(LauncherModel* m)
{
    if (!m) return;
    m->bios_play_modal_open = 0;
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel* m)
{
    if (m) m->bios_play_modal_open = 0;
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m)
{
    return m && m->setup_wizard_supported && m->has_bios && m->s.bios_path[0] && m->setup_bios_needs_regen;
}

bool launcher_model_can_finish_setup(const LauncherModel* m)
{
    if (!m || job_running(m)) return false;
    if (!m->rom_present || !m->rom_full[0]) return false;
    if (m->has_bios && !m->setup_bios_ok) return false;
    // For a game with several discs, all of them must be ready: 3 of 4 still holds setup open.
    if (m->num_discs > 1 && launcher_model_discs_ready_count(m) < m->num_discs) return false;
    if (m->prepare_required_before_continue && !m->setup_prepare_satisfied) return false;
    if (m->profile && m->profile->verify.mode == 1) {
        if (m->verify.verdict == 0 || m->verify.verdict == 3) return false;
        if (m->netplay_supported && !m->verify.netplay_ok) return false;
    }
    return true;
}
