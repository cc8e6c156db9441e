// The launch gate: one predicate over the independent things that must be
// in order before Play (image accepted, BIOS usable, no job running, host
// files and accessories ready), the finders of the accessory slot that
// blocks it, and the handshake in three states that performs the launch a frame
// or two after Play so the pages can show the announcement first.
#include <cstring>

#include "launcher_model.h"
#include "launcher_model_files.h"

namespace {

// Mode 1 is the case in which the gate goes by `verify.verdict`. In other modes it goes by the ROM
// fingerprint, if there is one.
bool verifies_discs(const LauncherModel* m) { return m->profile && m->profile->verify.mode == 1; }

bool in_netplay_lobby(const LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = m->netplay;
    return np && np->in_lobby && np->in_lobby(np->ctx);
}

// Indexed by the codes `launch_blocker_index` returns, so an entry and its return value must move
// together. Slot 0 is null because code 0 means nothing blocks.
const char* const kBlockers[15] = {
    nullptr,
    "There is no launcher state.",
    "The selected game image is still waiting for its preparation.",
    "The required key files are not ready.",
    "Not every required game image is selected.",
    "The required system files are not ready.",
    "A custom-content import is running or waiting for its review.",
    "No readable game image is selected.",
    "ROM patching is on but no patch file is chosen.",
    "The game image is not accepted.",
    "The BIOS is not usable.",
    "A preparation job is running.",
    "A Transfer Pak or the cartridge library is not ready.",
    "A memory card is not usable.",
    "A peripheral is not ready.",
};

// The checks run in order and the first failure wins, so with both the BIOS and a memory card bad
// the code is 10 and the card is not reported until the BIOS is fixed.
int launch_blocker_index(const LauncherModel* m)
{
    if (!m) return 1;
    if (m->prepare_selection_pending) return 2;
    if (m->system_media_keys_required && !m->system_media_keys_ready) return 3;
    if (!launcher_model_rom_sources_ready(m)) return 4;
    if (!launcher_model_system_files_ready(m)) return 5;
    if (launcher_model_custom_content_busy(m)) return 6;
    // A `rom_size` text of "--" counts as no readable image even while `rom_present` is set.
    if (!m->rom_present || strcmp(m->rom_size, "--") == 0) return 7;
    if (m->rom_patch_supported && m->s.rom_patch_enabled && !m->s.rom_patch_path[0]) return 8;
    if (verifies_discs(m)) {
        // Verdicts 0 and 3 block Play. Verdict 2 passes here, although the mods page and netplay
        // below insist on 1.
        if (m->verify.verdict == 0 || m->verify.verdict == 3) return 9;
    } else if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) {
        return 9;
    }
    if (m->has_bios && !m->setup_bios_ok) return 10;
    if (m->setup_preparing) return 11;
    // In a netplay lobby the cartridge library's own `ready` answer replaces the per-port Transfer
    // Pak check, and a library without that callback blocks nothing.
    if (m->cartridge_library && m->netplay && m->netplay->in_lobby && in_netplay_lobby(m)) {
        if (m->cartridge_library->ready && !m->cartridge_library->ready(m->cartridge_library->ctx)) return 12;
    } else if (launcher_model_tpak_blocking_port(m) != -1) {
        return 12;
    }
    if (launcher_model_host_card_blocking_slot(m) != -1) return 13;
    for (int i = 0; i < m->num_peripherals; ++i)
        if (!m->peripherals[i].ready) return 14;
    return 0;
}

}  // namespace

// Returns null when the launch may go ahead, so callers must test the pointer before printing it.
const char* lm_launch_blocker(const LauncherModel* m) { return kBlockers[launch_blocker_index(m)]; }

bool launcher_model_can_launch(const LauncherModel* m) { return launch_blocker_index(m) == 0; }

int launcher_model_host_card_slot_count(const LauncherModel* m)
{
    if (!m || !m->profile || m->profile->save.kind != SAVE_HOST_MEMCARD) return 0;
    const OstrelLauncherCCardPaths* c = m->card_paths;
    if (!c || !c->slots || !c->validate) return 0;
    // A host count other than 1 or 2 gives 0, which turns the host-card paths off: a count of 3
    // yields no slots, not two. A nonzero result also guarantees that `card_paths` and its
    // `validate` callback exist, and callers rely on that without testing again.
    return c->slot_count == 1 || c->slot_count == 2 ? c->slot_count : 0;
}

int launcher_model_host_card_enabled(const LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 1) return 0;
    // The slot count is tested first because it proves `card_paths` is not null. Without a switch
    // the slot counts as enabled. With one, the stored value must be above 0, so an unset 0 is
    // off.
    const bool has_switch = launcher_model_host_card_slot_count(m) > 0 && m->card_paths->enable_switch;
    return !has_switch || m->s.memcard_enabled[slot] > 0;
}

int launcher_model_tpak_blocking_port(const LauncherModel* m)
{
    if (!m || !m->require_tpak_files || m->in_session) return -1;
    const int ports = launcher_model_pak_ports(m);
    for (int p = 0; p < ports; ++p) {
        // With a cartridge library, a port that has no ROM chosen is passed over. Without one, an
        // enabled port is still held to its readability flags.
        if (m->cartridge_library && !m->s.tpak_rom_path[p][0]) continue;
        if (!launcher_model_tpak_enabled(m, p)) continue;
        const bool refused = m->tpak_inspected[p] && (m->tpak_info[p].rom_refused || m->tpak_info[p].save_refused);
        if (!m->tpak_rom_readable[p] || !m->tpak_save_readable[p] || refused) return p;
    }
    return -1;
}

int launcher_model_host_card_blocking_slot(const LauncherModel* m)
{
    if (!m || m->in_session) return -1;
    const int slots = launcher_model_host_card_slot_count(m);
    for (int s = 0; s < slots; ++s) {
        if (!launcher_model_host_card_enabled(m, s)) continue;
        // An empty path matters just when the host resolves empty paths itself and the slot has
        // been inspected. A card that has not been inspected does not block.
        const bool considered = m->s.memcard_path[s][0] || (m->card_paths->resolve_empty && m->host_card_inspected[s]);
        if (considered && m->host_card_inspected[s] && !m->host_card_info[s].valid) return s;
    }
    return -1;
}

bool launcher_model_can_open_mods(const LauncherModel* m)
{
    if (!m || m->profile_handoff || m->setup_preparing) return false;
    if (!verifies_discs(m)) return true;
    return m->rom_present && m->rom_full[0] && m->verify.verdict == 1;
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m)
{
    if (!m || !m->netplay_supported) return false;
    if (!verifies_discs(m)) return true;
    return m->rom_present && m->verify.verdict == 1 && m->verify.netplay_ok && m->verify.disc_fp[0];
}

void launcher_model_finish_setup(LauncherModel* m)
{
    if (!launcher_model_can_finish_setup(m)) return;
    lm_persist_setup_sidecars(m);
    m->setup_wizard_open = 0;
    m->setup_status[0] = 0;
    m->setup_error[0] = 0;
}

// Requests outside the idle state are dropped, so pressing Play twice cannot restart the
// handshake.
void launcher_model_launch_request(LauncherModel* m)
{
    if (m && m->launch_pending == LNG_LAUNCH_IDLE) m->launch_pending = LNG_LAUNCH_ANNOUNCE;
}

// Meant to be polled: after a request the first call returns false and moves to RUN, and the next
// returns true and moves to WORKING. If another action is pending, the state stays at RUN until
// that action clears.
bool launcher_model_launch_due(LauncherModel* m)
{
    if (!m) return false;
    if (m->launch_pending == LNG_LAUNCH_ANNOUNCE) {
        m->launch_pending = LNG_LAUNCH_RUN;
        return false;
    }
    if (m->launch_pending == LNG_LAUNCH_RUN && m->action == LNG_ACTION_NONE) {
        m->launch_pending = LNG_LAUNCH_WORKING;
        return true;
    }
    return false;
}

// A failed launch goes back to idle, without which `launcher_model_launch_request` would ignore
// the next Play.
void launcher_model_launch_finish(LauncherModel* m, bool launched)
{
    if (m) m->launch_pending = launched ? LNG_LAUNCH_WORKING : LNG_LAUNCH_IDLE;
}
