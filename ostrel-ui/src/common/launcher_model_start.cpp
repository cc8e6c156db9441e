/*
 * Keeps the list of places a game can start from and the user's pick, where -1 means power-on.
 * Installing a list resets the pick, selecting an entry checks its kind and may change the disc,
 * and the handover turns the pick into a slot or a path at launch. Picking an entry and recording
 * a replay exclude each other: selecting clears the recording flag, and the sync clears the pick
 * while that flag is set.
 */
#include "launcher_model_start.h"

#include <cstring>

namespace {
constexpr int kMaxEntries = 48;
}

int launcher_model_start_from_available(const LauncherModel* m) { return m && m->has_start_from ? 1 : 0; }

void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const LauncherStartNotes* notes)
{
    if (!m)
        return;
    if (!entries || count < 0)
        count = 0;
    if (count > kMaxEntries)
        count = kMaxEntries;
    if (count > 0)
        std::memcpy(m->start_entries, entries, sizeof(LauncherStartEntry) * static_cast<size_t>(count));
    m->start_count = count;
    m->start_selected = -1;
    if (notes)
        m->start_notes = *notes;
    else
        std::memset(&m->start_notes, 0, sizeof m->start_notes);
}

int launcher_model_start_count(const LauncherModel* m)
{
    return launcher_model_start_from_available(m) ? m->start_count : 0;
}

void launcher_model_select_start(LauncherModel* m, int idx)
{
    if (!m)
        return;
    const LauncherStartEntry* e = launcher_model_start_entry(m, idx);
    if (!e || (e->kind != LNG_START_STATE && e->kind != LNG_START_REPLAY)) {
        m->start_selected = -1;
        return;
    }
    // Discs are matched by number, not by position: an entry for disc 2 selects the position whose
    // number is 2. Without a match the current disc stays.
    if (e->kind == LNG_START_STATE && e->disc > 0) {
        const int discs = launcher_model_disc_count(m);
        for (int d = 0; d < discs; ++d)
            if (launcher_model_disc_number(m, d) == e->disc)
                launcher_model_select_disc(m, d);
    }
    m->s.record_replay = 0;
    m->start_selected = idx;
}

void launcher_model_start_sync(LauncherModel* m)
{
    if (m && m->s.record_replay)
        m->start_selected = -1;
}

int launcher_model_start_handover(const LauncherModel* m, int* slot_out, const char** path_out)
{
    // Both outputs are reset first, so a caller never reads a leftover value when the result is 0
    // or concerns the other output.
    if (slot_out)
        *slot_out = -1;
    if (path_out)
        *path_out = nullptr;
    const LauncherStartEntry* e = launcher_model_start_entry(m, launcher_model_start_selected(m));
    if (!e)
        return 0;
    if (e->kind == LNG_START_REPLAY && e->path[0]) {
        if (path_out)
            *path_out = e->path;
        return 2;
    }
    if (e->kind == LNG_START_STATE && e->slot >= 0) {
        if (slot_out)
            *slot_out = e->slot;
        return 1;
    }
    return 0;
}
