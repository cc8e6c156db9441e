#include "launcher_model_paks.h"

#include <string.h>

namespace {

bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m) && port < 4; }

// The host's verdict on a cartridge (and save); true when it refuses,
// with the reason kept for the card.
bool refused(LauncherModel* m, int slot, const char* rom, const char* save)
{
    m->tpak_refusal[slot][0] = 0;
    if (!m->tpak_inspect_cb || !rom || !rom[0]) return false;
    OstrelLauncherCTpak r;
    memset(&r, 0, sizeof r);
    const bool has_save = save && save[0];
    if (!m->tpak_inspect_cb(rom, has_save ? save : nullptr, &r)) return false;
    if (!r.rom_refused && !(has_save && r.save_refused)) return false;
    r.refusal[sizeof r.refusal - 1] = 0;
    safe_copy(m->tpak_refusal[slot], sizeof m->tpak_refusal[slot],
              r.refusal[0] ? r.refusal : "This file cannot be used here.");
    return true;
}

}  // namespace

// No host installs a kind table in this build: the Transfer Pak alone.
unsigned launcher_model_n64_pak_options(void) { return 1; }

int launcher_model_n64_pak_kind(const LauncherModel* m, int port)
{
    if (!port_ok(m, port)) return 0;
    return launcher_model_tpak_enabled(m, port) ? 1 : 0;
}

void launcher_model_set_n64_pak_kind(LauncherModel* m, int port, int kind)
{
    if (!port_ok(m, port) || kind == launcher_model_n64_pak_kind(m, port)) return;
    m->s.tpak_enabled[port] = kind ? 1 : -1;
    if (kind == 1) lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path)
{
    if (!port_ok(m, slot)) return;
    if (!path) path = "";
    if (path[0] && refused(m, slot, path, m->s.tpak_save_path[slot])) return;
    const char* old = m->s.tpak_rom_path[slot];
    if (m->require_tpak_files && old[0] && strcmp(old, path) != 0) m->s.tpak_save_path[slot][0] = 0;
    safe_copy(m->s.tpak_rom_path[slot], sizeof m->s.tpak_rom_path[slot], path);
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
    m->s.tpak_enabled[slot] = 0;
    lm_inspect_tpak(m, slot);
}
