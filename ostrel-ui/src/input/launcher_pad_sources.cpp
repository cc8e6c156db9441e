// Building the identity-based pad list of a seat's source drop-down.
#include "launcher_pad_sources.h"

#include <stdio.h>
#include <string.h>

#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

// Builds the list of pads a seat can pick, gives each entry its text and tells which entry the
// seat holds. With the "psx" profile the list is keyed by GUID and takes remembered pads first,
// then the seat's own pad, then connected ones not yet listed; other profiles get one entry per
// connected pad that has a GUID. The live flag set while building decides the label's suffix and
// whether an entry's id may be compared later.
bool is_id(const LauncherModel* m, const char* id)
{
    return m && m->profile && m->profile->id && !strcmp(m->profile->id, id);
}

bool named(const char* n) { return n && *n && strcmp(n, "Gamepad") != 0; }

void fill(LauncherPadOption& o, const char* guid, const char* name, uint32_t id, bool live)
{
    snprintf(o.guid, sizeof o.guid, "%s", guid ? guid : "");
    snprintf(o.name, sizeof o.name, "%s", named(name) ? name : "Controller");
    o.id = id;
    o.live = live;
}

bool listed(const LauncherPadOption* out, int n, const char* guid)
{
    for (int i = 0; i < n; ++i)
        if (!strcmp(out[i].guid, guid)) return true;
    return false;
}

// The first pad with this GUID wins, and a null or empty GUID matches none. The result points into
// the caller's array.
const LauncherPad* connected(const LauncherPad* pads, int count, const char* guid)
{
    for (int i = 0; guid && *guid && i < count; ++i)
        if (!strcmp(pads[i].guid, guid)) return &pads[i];
    return nullptr;
}

}  // namespace

int launcher_pad_options_build(const LauncherModel* m, int seat, const LauncherPad* pads, int count,
                               LauncherPadOption* out, int max)
{
    if (!m || !out || max <= 0 || seat < 0 || seat > 7) return 0;
    if (!pads) count = 0;
    if (max > LAUNCHER_PAD_OPTIONS_MAX) max = LAUNCHER_PAD_OPTIONS_MAX;
    int n = 0;
    if (is_id(m, "psx")) {
        const int known = launcher_binds_psx_known_count();
        for (int k = 0; k < known && n < max; ++k) {
            char guid[40], name[64];
            launcher_binds_psx_known_at(k, guid, sizeof guid, name, sizeof name);
            if (!guid[0] || listed(out, n, guid)) continue;
            const LauncherPad* live = connected(pads, count, guid);
            // A connected pad's own name replaces the remembered one, unless that one is custom or
            // the pad reports nothing better than "Gamepad".
            if (live && !launcher_binds_psx_name_is_custom(guid) && named(live->name))
                snprintf(name, sizeof name, "%s", live->name);
            fill(out[n++], guid, name, live ? live->id : 0, live != nullptr);
        }
        const char* g = m->s.player_gamepad_guid[seat];
        // Source 2 is a gamepad. The seat's pad stays in the list when unplugged, with the id and
        // name kept in the model.
        if (m->s.player_src[seat] == 2 && g[0] && !listed(out, n, g) && n < max) {
            const LauncherPad* live = connected(pads, count, g);
            fill(out[n++], g, m->player_pad_name[seat], live ? live->id : m->player_pad_id[seat], live != nullptr);
        }
        for (int i = 0; i < count && n < max; ++i)
            if (pads[i].guid[0] && !listed(out, n, pads[i].guid)) fill(out[n++], pads[i].guid, pads[i].name, pads[i].id, true);
        return n;
    }
    for (int i = 0; i < count && n < max; ++i) {
        if (!pads[i].guid[0]) continue;
        int before = 0;
        // For the third pad with one GUID, before is 2 and the name ends in "(3)".
        for (int j = 0; j < i; ++j) before += !strcmp(pads[j].guid, pads[i].guid);
        fill(out[n], pads[i].guid, pads[i].name, pads[i].id, true);
        if (before) {
            char named_k[96];
            // Formatted in a second buffer because out[n].name is both the source and the target.
            snprintf(named_k, sizeof named_k, "%s (%d)", out[n].name, before + 1);
            const size_t len = strnlen(named_k, sizeof out[n].name - 1);
            memcpy(out[n].name, named_k, len);
            out[n].name[len] = 0;
        }
        ++n;
    }
    return n;
}

void launcher_pad_option_label(const LauncherPadOption* o, char* out, size_t cap)
{
    if (!out || !cap) return;
    if (!o) {
        out[0] = 0;
        return;
    }
    if (o->live)
        snprintf(out, cap, "%s", o->name);
    else
        snprintf(out, cap, "%s %s", o->name, "(disconnected)");
}

bool launcher_pad_option_held_by(const LauncherModel* m, int seat, const LauncherPadOption* o)
{
    if (!m || !o || seat < 0 || seat > 7 || m->s.player_src[seat] != 2) return false;
    const bool psx = is_id(m, "psx");
    const uint32_t inst = m->s.player_gamepad_instance[seat];
    // An instance is the pad id plus one, so 0 can mean none: id 0 is held as instance 1. This
    // tells two pads with the same GUID apart; the remaining cases compare GUIDs.
    if (!psx && o->live && (is_id(m, "snes") || inst)) return inst == o->id + 1;
    return m->s.player_gamepad_guid[seat][0] && !strcmp(m->s.player_gamepad_guid[seat], o->guid);
}
