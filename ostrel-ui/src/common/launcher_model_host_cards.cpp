/*
 * Takes a card path from the user through the host's callbacks and stores it in the model's
 * settings once the host accepts it. Selection clears the slot's error, optionally has the host
 * create or import the file, validates the result, and then stores and inspects it. A refusal
 * leaves the previous path in place with a reason in `card_path_error`. Changes to cards are
 * turned away while a game session is open. The tab functions work out how many card tabs the
 * dashboard has and keep the selected one in range.
 */
#include "launcher_model_host_cards.h"

#include <stdio.h>
#include <string.h>

#include "launcher_model.h"
#include "launcher_model_memcards.h"
#include "launcher_profiles.h"

namespace {

int clamp_tab(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void set_error(LauncherModel* m, int slot, const char* text)
{
    snprintf(m->card_path_error[slot], sizeof m->card_path_error[slot], "%s", text);
}

}  // namespace

int launcher_model_card_tabs(const LauncherModel* m)
{
    if (!m || !m->profile || !m->profile->controller.player_tabs) return 0;
    switch (m->profile->save.kind) {
    case SAVE_HOST_MEMCARD: return launcher_model_host_card_slot_count(m);
    case SAVE_MEMCARD: {
        // A profile slot count other than 1 or 2 is read as 2, and the model's own `memcard_slots`
        // may then lower it.
        const int p = m->profile->save.slots == 1 || m->profile->save.slots == 2 ? m->profile->save.slots : 2;
        return launcher_model_memcard_slot_count(m, p);
    }
    default: return 0;
    }
}

int launcher_model_card_tab(const LauncherModel* m)
{
    const int tabs = launcher_model_card_tabs(m);
    return tabs > 0 ? clamp_tab(m->card_tab, 0, tabs - 1) : 0;
}

// Stores within 0..1 without looking at the current tab count. `launcher_model_card_tab` clamps
// again on reading, so a stored 1 reads as 0 while one tab exists.
void launcher_model_set_card_tab(LauncherModel* m, int slot)
{
    if (m) m->card_tab = clamp_tab(slot, 0, 1);
}

int launcher_model_host_card_has_switch(const LauncherModel* m)
{
    return launcher_model_host_card_slot_count(m) > 0 && m->card_paths->enable_switch ? 1 : 0;
}

int launcher_model_select_card_path(LauncherModel* m, int slot, const char* path, int create)
{
    if (!m || slot < 0 || slot > 1) return 0;
    char* err = m->card_path_error[slot];
    const size_t cap = sizeof m->card_path_error[slot];
    err[0] = 0;
    if (slot >= launcher_model_host_card_slot_count(m)) {
        set_error(m, slot, "Host memory-card paths are unavailable.");
        return 0;
    }
    if (m->in_session) {
        set_error(m, slot, "Close the game before changing memory cards.");
        return 0;
    }
    const char* p = path ? path : "";
    if (strlen(p) >= sizeof m->s.memcard_path[slot]) {
        set_error(m, slot, "The memory-card path is too long.");
        return 0;
    }
    const OstrelLauncherCCardPaths* c = m->card_paths;
    char chosen[512];
    snprintf(chosen, sizeof chosen, "%s", p);
    bool refused = false;
    if (create == 2) {
        // An import with an empty path, or on a host without `import_file`, skips the copy, and
        // the given path goes straight to validation.
        if (p[0] && c->import_file) {
            char out[512] = "";
            refused = c->import_file(c->ctx, slot, p, out, sizeof out, err, cap) != 0;
            out[sizeof out - 1] = 0;
            err[cap - 1] = 0;
            // A host that reports success but names no output file is treated as a refusal, since
            // there would be nothing to store.
            if (!refused && !out[0]) refused = true;
            if (!refused) memcpy(chosen, out, sizeof chosen);
        }
    } else if (create != 0) {
        if (!c->create || !p[0]) {
            set_error(m, slot, "Creating memory cards is unavailable.");
            return 0;
        }
        refused = c->create(c->ctx, slot, p, err, cap) != 0;
        err[cap - 1] = 0;
    }
    // Created and imported files must pass validation too, so a successful create alone does not
    // select the card.
    if (!refused) {
        refused = c->validate(c->ctx, slot, chosen, err, cap) != 0;
        err[cap - 1] = 0;
    }
    if (refused) {
        if (!err[0]) set_error(m, slot, "The host rejected this memory card.");
        return 0;
    }
    // Reached after every refusal path has returned, so the old selection survives a failure. The
    // whole 512-byte buffer is copied, which needs `memcard_path` to be the same size.
    memcpy(m->s.memcard_path[slot], chosen, sizeof chosen);
    err[0] = 0;
    lm_inspect_host_card(m, slot);
    return 1;
}

int launcher_model_import_card_path(LauncherModel* m, int slot, const char* source)
{
    return launcher_model_select_card_path(m, slot, source, 2);
}

void launcher_model_toggle_host_card(LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot >= launcher_model_host_card_slot_count(m)) return;
    if (!m->card_paths->enable_switch || m->in_session) return;
    const bool on = m->s.memcard_enabled[slot] <= 0;
    m->s.memcard_enabled[slot] = on ? 1 : 0;
    // Switching on a slot with no path still triggers an inspection when the host resolves empty
    // paths, because the launch gate judges such a slot by its inspection result.
    if (on && !m->s.memcard_path[slot][0] && m->card_paths->resolve_empty) lm_inspect_host_card(m, slot);
}

void launcher_model_refresh_host_cards(LauncherModel* m)
{
    if (!m || m->in_session) return;
    lm_inspect_host_card(m, 0);
    lm_inspect_host_card(m, 1);
}
