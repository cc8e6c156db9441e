// Memory-card slots of the launcher: selection, fresh cards and block use.
#include "launcher_model_memcards.h"

#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_model_host_cards.h"
#include "launcher_profiles.h"
#include "memcard_formatter.h"

// On a console whose cards the host keeps, a slot's file goes through the
// host's checks instead.
static bool host_cards(const LauncherModel* m) { return m->profile && m->profile->save.kind == SAVE_HOST_MEMCARD; }

// The model can lower the profile's count but not raise it: with 2 profile slots, `memcard_slots`
// of 1 gives 1, while 0 or 3 leaves 2.
int launcher_model_memcard_slot_count(const LauncherModel* m, int profile_slots)
{
    if (m && m->memcard_slots > 0 && m->memcard_slots < profile_slots) return m->memcard_slots;
    return profile_slots;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 1) return;
    m->s.memcard_enabled[slot] = m->s.memcard_enabled[slot] ? 0 : 1;
}

// On the launcher-managed path, an overlong name sets the slot's error and keeps the old card. A
// null path is stored as empty, which clears the slot.
void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path)
{
    if (!m || slot < 0 || slot > 1) return;
    if (host_cards(m)) {
        launcher_model_select_card_path(m, slot, path, 0);
        return;
    }
    const char* p = path ? path : "";
    char(&dst)[512] = m->s.memcard_path[slot];
    if (strlen(p) >= sizeof dst) {
        snprintf(m->card_path_error[slot], sizeof m->card_path_error[slot], "The memory card path is too long.");
        return;
    }
    memcpy(dst, p, strlen(p) + 1);
    m->card_path_error[slot][0] = 0;
    // A newly chosen file is not known to be blank, so the flag must drop before its blocks are
    // counted.
    m->memcard_freshly_formatted[slot] = 0;
    lm_inspect_memcard(m, slot);
}

static const char* base_name(const char* path)
{
    const char* b = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') b = c + 1;
    return b;
}

int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path)
{
    if (m && host_cards(m)) return launcher_model_select_card_path(m, slot, path, 1);
    if (!m || slot < 0 || slot > 1 || !path || !path[0]) return 0;
    char* err = m->card_path_error[slot];
    const size_t cap = sizeof m->card_path_error[slot];
    // The length is checked before formatting, so no file is created that the settings could not
    // hold.
    if (strlen(path) >= sizeof m->s.memcard_path[slot]) {
        snprintf(err, cap, "The memory card path is too long.");
        return 0;
    }
    if (ostrelui_memcard_format_file(path) != 0) {
        // An existing file is never formatted over, so say which file failed.
        snprintf(err, cap, "Could not create the memory card %s (the file exists or the folder cannot be written).",
                 base_name(path));
        return 0;
    }
    launcher_model_set_memcard_path(m, slot, path);
    // Must follow `launcher_model_set_memcard_path`, which resets this flag to 0.
    m->memcard_freshly_formatted[slot] = 1;
    return 1;
}

// Takes the mask from the best source there is: a finished inspection first, then 0 for a fresh
// card or one whose inspector has not reported, and last the profile's probe, whose true return
// means the stored mask can be used.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot)
{
    if (!m || slot < 0 || slot > 1) return 0;
    if (m->memcard_inspected[slot]) return m->memcard_blocks_used[slot];
    if (m->memcard_freshly_formatted[slot] || m->memcard_inspect_cb) return 0;
    if (m->profile && m->profile->save.probe && m->profile->save.probe(m)) return m->memcard_blocks_used[slot];
    return 0;  // nobody can read the card: claim no use rather than invent one
}

// Counts bits 0 to 14 and ignores bit 15, so a mask of 0x8003 gives 2.
int launcher_model_memcard_block_count(uint16_t used)
{
    int n = 0;
    for (int i = 0; i < 15; ++i) n += (used >> i) & 1;
    return n;
}
