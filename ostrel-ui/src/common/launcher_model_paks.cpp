/*
 * Keeps the pak choice and Transfer Pak files of up to four controller ports. The pak kind lives
 * in the host's table if one is installed and otherwise in the model's `tpak_enabled` setting. A
 * new cartridge or save path is first put to the host's inspection callback; a refusal keeps the
 * old path and records the reason, while an accepted path is stored and the port inspected again.
 * Readability flags are computed separately from the two paths, and the launch gate reads them.
 */
#include "launcher_model_paks.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Installed by an N64 host: the offered pak kinds and its per-port kinds.
unsigned s_pak_options = 1;
// Borrowed from the host and neither copied nor freed here, so it must outlive its use and hold an
// entry for each port that can be asked about, up to four. Null means the model's settings decide.
int* s_pak_choices;

// The fixed limit of 4 guards the per-port arrays even if the model reports more ports.
bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m) && port < 4; }

// The host's verdict on a cartridge (and save); true when it refuses,
// with the reason kept for the card.
bool refused(LauncherModel* m, int slot, const char* rom, const char* save)
{
    // Cleared before the early returns, so an old reason does not outlast a new check.
    m->tpak_refusal[slot][0] = 0;
    if (!m->tpak_inspect_cb || !rom || !rom[0]) return false;
    OstrelLauncherCTpak r;
    memset(&r, 0, sizeof r);
    const bool has_save = save && save[0];
    // A false return means the host gave no verdict, and the file is then accepted.
    if (!m->tpak_inspect_cb(rom, has_save ? save : nullptr, &r)) return false;
    // A save refusal counts just when a save was actually passed in. A cartridge without one is
    // judged on its ROM alone.
    if (!r.rom_refused && !(has_save && r.save_refused)) return false;
    r.refusal[sizeof r.refusal - 1] = 0;
    safe_copy(m->tpak_refusal[slot], sizeof m->tpak_refusal[slot],
              r.refusal[0] ? r.refusal : "This file cannot be used here.");
    return true;
}

}  // namespace

void ostrel_launcher_set_n64_pak_options(unsigned options, int* choices)
{
    s_pak_choices = choices;
    // Without a table the options fall back to 1, whatever the caller passed.
    s_pak_options = choices ? options : 1;
}

unsigned launcher_model_n64_pak_options(void) { return s_pak_options; }

int launcher_model_n64_pak_kind(const LauncherModel* m, int port)
{
    if (!port_ok(m, port)) return 0;
    if (s_pak_choices) return s_pak_choices[port];
    return launcher_model_tpak_enabled(m, port) ? 1 : 0;
}

void launcher_model_set_n64_pak_kind(LauncherModel* m, int port, int kind)
{
    // Setting the kind a port already has does nothing, so it also skips the inspection below.
    if (!port_ok(m, port) || kind == launcher_model_n64_pak_kind(m, port)) return;
    if (s_pak_choices) s_pak_choices[port] = kind;
    else m->s.tpak_enabled[port] = kind ? 1 : -1;
    if (kind == 1) lm_inspect_tpak(m, port);
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 3) return false;
    if (s_pak_choices) return s_pak_choices[slot] == 1;
    // The setting has three states: above 0 is on, below 0 is off, and 0 follows the cartridge,
    // meaning on once a ROM path is set.
    return m->s.tpak_enabled[slot] > 0 || (m->s.tpak_enabled[slot] == 0 && m->s.tpak_rom_path[slot][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int slot)
{
    if (!port_ok(m, slot)) return;
    m->s.tpak_enabled[slot] = launcher_model_tpak_enabled(m, slot) ? -1 : 1;
}

bool launcher_model_tpak_file_readable(const char* path)
{
    if (!path || !path[0]) return false;
    // Non-blocking, so that a FIFO cannot hold the launcher; only a regular
    // file counts.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char byte;
    // Reading one byte proves that the file is not empty and that its contents can really be read,
    // which a successful open does not show.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, &byte, 1) == 1;
    close(fd);
    return ok;
}

void lm_refresh_tpak_port(LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 3) return;
    const char* save = m->s.tpak_save_path[slot];
    m->tpak_rom_readable[slot] = launcher_model_tpak_file_readable(m->s.tpak_rom_path[slot]) ? 1 : 0;
    // A cartridge without a battery save yet needs none.
    m->tpak_save_readable[slot] = !save[0] || launcher_model_tpak_file_readable(save) ? 1 : 0;
}

void launcher_model_refresh_tpak_files(LauncherModel* m)
{
    // Leaves the flags alone during a session and for games that do not require the files.
    if (!m || !m->require_tpak_files || m->in_session) return;
    const int ports = launcher_model_pak_ports(m);
    for (int p = 0; p < ports && p < 4; ++p)
        if (launcher_model_tpak_enabled(m, p)) lm_refresh_tpak_port(m, p);
}

void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path)
{
    if (!port_ok(m, slot)) return;
    if (!path) path = "";
    if (path[0] && refused(m, slot, path, m->s.tpak_save_path[slot])) return;
    const char* old = m->s.tpak_rom_path[slot];
    // Where the files are required, swapping to a different cartridge drops the old one's save.
    // Choosing the same path again keeps it.
    if (m->require_tpak_files && old[0] && strcmp(old, path) != 0) m->s.tpak_save_path[slot][0] = 0;
    safe_copy(m->s.tpak_rom_path[slot], sizeof m->s.tpak_rom_path[slot], path);
    // Choosing a cartridge overrides an earlier explicit off. Clearing the path leaves the setting
    // as it was.
    if (path[0]) m->s.tpak_enabled[slot] = 1;
    lm_inspect_tpak(m, slot);
}

void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path)
{
    if (!port_ok(m, slot)) return;
    if (!path) path = "";
    if (path[0]) {
        if (refused(m, slot, m->s.tpak_rom_path[slot], path)) return;
    } else {
        m->tpak_refusal[slot][0] = 0;
    }
    safe_copy(m->s.tpak_save_path[slot], sizeof m->s.tpak_save_path[slot], path);
    lm_inspect_tpak(m, slot);
}

void launcher_model_clear_tpak(LauncherModel* m, int slot)
{
    if (!port_ok(m, slot)) return;
    m->tpak_refusal[slot][0] = 0;
    m->s.tpak_rom_path[slot][0] = 0;
    m->s.tpak_save_path[slot][0] = 0;
    // Back to the automatic state, which reads as off now that the ROM path is empty.
    m->s.tpak_enabled[slot] = 0;
    lm_inspect_tpak(m, slot);
}
