// Inspections of the accessories the launch gate and the card pages read:
// memory cards through the host's card reader, host-managed cards through
// the card-path table, Transfer Paks through the host's pak reader. Host
// answers are trusted only as far as their buffers and ranges go.
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_model_files.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_paks.h"

void lm_inspect_memcard(LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 1) return;
    m->memcard_inspected[slot] = 0;
    m->memcard_valid[slot] = 0;
    if (!m->memcard_inspect_cb || !m->s.memcard_path[slot][0]) return;
    OstrelLauncherCMemcard r;
    memset(&r, 0, sizeof r);
    if (!m->memcard_inspect_cb(m->s.memcard_path[slot], &r)) return;
    uint16_t mask = 0;
    for (int i = 0; i < 15; ++i)
        if (r.block_used[i]) mask = (uint16_t)(mask | (1u << i));
    m->memcard_blocks_used[slot] = mask;
    m->memcard_valid[slot] = r.valid ? 1 : 0;
    m->memcard_inspected[slot] = 1;
}

void lm_inspect_host_card(LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 1 || !m->card_paths || slot >= m->card_paths->slot_count) return;
    memset(&m->host_card_info[slot], 0, sizeof m->host_card_info[slot]);
    m->host_card_inspected[slot] = 0;
    const OstrelLauncherCCardPaths* c = m->card_paths;
    // An enabled slot without a card gets the host's default one; the host
    // may make it, so it is asked only outside a session.
    if (!m->in_session && c->resolve_empty && !m->s.memcard_path[slot][0] &&
        launcher_model_host_card_enabled(m, slot)) {
        char* err = m->card_path_error[slot];
        const size_t cap = sizeof m->card_path_error[slot];
        err[0] = 0;
        char path[512] = "";
        const int rc = c->resolve_empty(c->ctx, slot, path, sizeof path, err, cap);
        path[sizeof path - 1] = 0;
        err[cap - 1] = 0;
        // Selecting inspects the card it chose.
        if (rc == 0 && path[0] && launcher_model_select_card_path(m, slot, path, 0)) return;
        if (!err[0]) snprintf(err, cap, "The default memory card could not be prepared.");
        snprintf(m->host_card_info[slot].status, sizeof m->host_card_info[slot].status, "%s", err);
        m->host_card_inspected[slot] = 1;
        return;
    }
    if (!c->inspect || !m->s.memcard_path[slot][0]) return;
    OstrelLauncherCCardInfo info;
    memset(&info, 0, sizeof info);
    if (c->inspect(c->ctx, slot, m->s.memcard_path[slot], &info) != 0) return;
    info.status[sizeof info.status - 1] = 0;
    info.valid = info.valid ? 1 : 0;
    if (info.capacity < 0) info.capacity = 0;
    info.used = info.capacity == 0 ? 0 : clampi(info.used, 0, info.capacity);
    m->host_card_info[slot] = info;
    m->host_card_inspected[slot] = 1;
}

void lm_inspect_tpak(LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 3) return;
    memset(&m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
    m->tpak_inspected[slot] = 0;
    const char* rom = m->s.tpak_rom_path[slot];
    const char* save = m->s.tpak_save_path[slot];
    lm_refresh_tpak_port(m, slot);
    if (!m->tpak_inspect_cb || !rom[0]) return;
    OstrelLauncherCTpak r;
    memset(&r, 0, sizeof r);
    if (!m->tpak_inspect_cb(rom, save[0] ? save : nullptr, &r)) return;
    r.cart_label[sizeof r.cart_label - 1] = 0;
    r.trainer_name[sizeof r.trainer_name - 1] = 0;
    r.refusal[sizeof r.refusal - 1] = 0;
    m->tpak_info[slot] = r;
    m->tpak_inspected[slot] = 1;
}
