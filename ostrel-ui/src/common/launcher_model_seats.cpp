/*
 * Works out which input device drives each of up to eight seats and which controller type its port
 * presents, and holds both in the launcher model. A seat's source is 0 none, 1 keyboard, 2
 * gamepad, 3 PS1 mouse or 4 GunCon, and its pad mode is a separate number. Explicit choices mostly
 * pass through launcher_model_set_source, which updates the remembered pointer type, the gamepad
 * fields and the default pad mode along with the source. The port type functions build one ordered
 * list from the game's profile and translate between list indexes and those two values.
 * launcher_model_sync_physical_sources later matches saved gamepad choices against the pads that
 * are present.
 */
#include "launcher_model_seats.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "launcher_model_settings.h"
#include "launcher_profiles.h"

namespace {

// Both pointer sources are the host mouse.
const char* const kSrcNames[5] = {"None", "Keyboard", "Gamepad", "Mouse", "Mouse"};
const char kAnalogHoldHelp[] = "DualShock held in analog mode; F3 does not switch it.";
const char kNegconHelp[] = "Namco neGcon racing pad; twist with the left stick.";
const char kPs1MouseHelp[] = "Sony PS1 Mouse, driven by your mouse.";
const char kGunconHelp[] = "Namco GunCon, aimed and fired with your mouse.";

// The per-seat arrays are indexed 0 to 7, so public functions test a seat with this before they
// touch one.
bool seat_ok(int p) { return p >= 0 && p < 8; }

bool is_profile(const LauncherModel* m, const char* id)
{
    return m && m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}

bool empty(const char* s) { return !s || !*s; }

const ControllerSpec* pad_layout(const LauncherModel* m) { return m && m->profile ? &m->profile->controller : nullptr; }

// True when the profile lists no pad modes of its own, a missing profile included. The pad then
// has the built-in modes 1 (analog) and 2 (D-pad). False therefore guarantees that the layout and
// its mode table are not null, which launcher_model_set_pad_mode relies on.
bool two_mode(const LauncherModel* m)
{
    const ControllerSpec* c = pad_layout(m);
    return !(c && c->modes && c->mode_count > 0);
}

bool mouse_pair_available(const LauncherModel* m) { return launcher_model_mouse_pair_available(m) != 0; }

// The first visible seat other than p driving a pointer device; under mouse
// pairing seat 1 does not count for seat 0.
int pointer_holder(const LauncherModel* m, int p)
{
    // Only visible seats are searched, so a pointer left in a hidden seat does not block the mouse
    // for the others.
    const int n = launcher_model_visible_player_count(m);
    for (int o = 0; o < n && o < 8; ++o) {
        if (o == p || !launcher_model_source_is_pointer(m->s.player_src[o])) continue;
        // Seat 0 may take the mouse over from seat 1 here because launcher_model_set_port_type
        // releases seat 1 before it assigns the pointer.
        if (o == 1 && p == 0 && mouse_pair_available(m)) continue;
        return o;
    }
    return -1;
}

// Counts the entry even when it is not stored, so a caller with a null or short array still learns
// the full number of types.
void add(LauncherPortType* out, int max, int* n, int mode, int pointer, const char* label, const char* help)
{
    if (out && *n < max) out[*n] = LauncherPortType{mode, pointer, label, help};
    ++*n;
}

// Looks a mode up in order: the profile's locked modes, NeGcon, the profile's selectable modes,
// then the two built-in names. On false the label is untouched, so the caller must set a fallback
// before the call.
bool locked_mode_name(const LauncherModel* m, int mode, const char** label, const char** help)
{
    const ControllerSpec* c = pad_layout(m);
    if (c && c->locked_modes)
        for (int i = 0; i < c->locked_mode_count; ++i)
            if (c->locked_modes[i].mode == mode) {
                *label = c->locked_modes[i].label;
                *help = c->locked_modes[i].help;
                return true;
            }
    if (mode == 3 && launcher_model_negcon_mode_available(m)) {
        *label = "NeGcon";
        *help = kNegconHelp;
        return true;
    }
    if (c && c->modes && c->mode_count > 0) {
        for (int i = 0; i < c->mode_count; ++i)
            if (c->modes[i].mode == mode) {
                *label = c->modes[i].label;
                *help = c->modes[i].help;
                return true;
            }
        return false;
    }
    *help = nullptr;
    if (mode == 1) *label = "Analog";
    else if (mode == 2) *label = "D-Pad";
    else return false;
    return true;
}

void default_pad_mode(LauncherModel* m, int p)
{
    if (!m->pad_mode_supported || !m->pad_mode_selectable || !two_mode(m)) return;
    // NeGcon is kept when the source changes. Otherwise a keyboard selects D-pad (2) and a gamepad
    // selects analog (1), while seats with no source or a pointer keep their mode.
    if (m->s.pad_mode[p] == 3) return;
    if (m->s.player_src[p] == 1) m->s.pad_mode[p] = 2;
    else if (m->s.player_src[p] == 2) m->s.pad_mode[p] = 1;
}

void swap_seats01(LauncherModel* m)
{
    OstrelLauncherCSettings& s = m->s;
    std::swap(s.player_src[0], s.player_src[1]);
    std::swap(s.pad_mode[0], s.pad_mode[1]);
    std::swap(s.deadzone[0], s.deadzone[1]);
    std::swap(m->port_pointer_type[0], m->port_pointer_type[1]);
    std::swap(s.player_gamepad_guid[0], s.player_gamepad_guid[1]);
    std::swap(m->player_pad_name[0], m->player_pad_name[1]);
    std::swap(m->player_pad_id[0], m->player_pad_id[1]);
    std::swap(s.player_gamepad_instance[0], s.player_gamepad_instance[1]);
}

bool is_manual(const char* identity) { return identity && strcmp(identity, "manual") == 0; }

}  // namespace

int launcher_model_visible_player_count(const LauncherModel* m)
{
    if (!m) return 1;
    int n = m->player_count < 1 ? 1 : m->player_count;
    // The paired mouse keeps its own seat in either port, so the pad it
    // was traded with stays on screen.
    if (n == 1 && m->has_native_mouse && (m->s.player_src[0] == 3 || m->s.player_src[1] == 3)) n = 2;
    if (n > 8) n = 8;
    // Without the multitap enabled only two ports exist: with player_count 5 this gives 2, and 5
    // once it is enabled.
    if (launcher_model_multitap_available(m) && !m->s.multitap_enabled && n >= 3) return 2;
    return n;
}

// Number of seat tabs to show, where 0 means no tab bar: a single seat needs none, and a locked
// device offers no choice.
int launcher_model_player_tabs(const LauncherModel* m)
{
    if (!m || m->lock_device) return 0;
    int n = 0;
    if (m->controller_port_mask) {
        for (int b = 0; b < 8; ++b)
            if (m->controller_port_mask & (1u << b)) ++n;
    } else {
        n = launcher_model_visible_player_count(m);
    }
    return n <= 1 ? 0 : n;
}

int launcher_model_player_tab(const LauncherModel* m)
{
    const int n = launcher_model_player_tabs(m);
    if (n == 0) return 0;
    // The stored tab may lie beyond the present number of tabs, since the setter accepts 0 to 7
    // whatever is visible. It is limited here on reading, so a shrinking tab count needs no update
    // elsewhere.
    return clampi(m->player_tab, 0, n - 1);
}

void launcher_model_set_player_tab(LauncherModel* m, int player)
{
    if (m) m->player_tab = clampi(player, 0, 7);
}

// Turns a tab position into a port number. With a port mask, tabs count only the set bits: for
// mask 5 (bits 0 and 2) tab 0 is port 0, tab 1 is port 2 and tab 2 gives -1. Without a mask the
// tab is the port, as long as that seat is visible.
int launcher_model_controller_port(const LauncherModel* m, int tab)
{
    if (!m || tab < 0) return -1;
    if (m->controller_port_mask) {
        int k = 0;
        for (int b = 0; b < 8; ++b)
            if (m->controller_port_mask & (1u << b)) {
                if (k == tab) return b;
                ++k;
            }
        return -1;
    }
    return tab < launcher_model_visible_player_count(m) ? tab : -1;
}

const OstrelLauncherCFixedController* launcher_model_fixed_controller(const LauncherModel* m, int port)
{
    const OstrelLauncherCFixedController* f = m ? m->fixed_controller : nullptr;
    // An entry without a name counts as no fixed controller, even when its port matches.
    return f && f->port == port && f->name && f->name[0] ? f : nullptr;
}

int launcher_model_dashboard_tabbed(const LauncherModel* m)
{
    const ControllerSpec* c = pad_layout(m);
    return c ? c->player_tabs : 0;
}

void launcher_model_open_config(LauncherModel* m, int player)
{
    if (!m) return;
    // The player is set before the view changes, so the controller view opens on the right seat.
    m->cfg_player = clampi(player, 0, 7);
    launcher_model_set_view(m, LNG_VIEW_CONTROLLER);
}

int launcher_model_mouse_source_available(const LauncherModel* m)
{
    return m && m->has_native_mouse && is_profile(m, "psx");
}

int launcher_model_guncon_source_available(const LauncherModel* m)
{
    return m && m->has_native_guncon && is_profile(m, "psx");
}

int launcher_model_source_is_pointer(int kind) { return kind == 3 || kind == 4; }

// Lists the types a port can take: pad types first, then the PS1 mouse and the GunCon. Pad entries
// have pointer 0, and pointer entries have pad mode -1. The position in this list is the index the
// other port type functions use, so they must all see the same order. The result can exceed max,
// and callers must limit it before they read the array.
int launcher_model_port_types(const LauncherModel* m, LauncherPortType* out, int max)
{
    if (!m) return 0;
    int n = 0;
    const ControllerSpec* c = pad_layout(m);
    if (m->pad_mode_supported) {
        if (!m->pad_mode_selectable) {
            const char *label = "\xE2\x80\x94", *help = nullptr;
            // When no name is found the placeholder label set above stays, so the locked type is
            // still listed.
            locked_mode_name(m, m->locked_pad_mode, &label, &help);
            add(out, max, &n, m->locked_pad_mode, 0, label, help);
        } else {
            if (c && c->modes && c->mode_count > 0) {
                for (int i = 0; i < c->mode_count; ++i)
                    add(out, max, &n, c->modes[i].mode, 0, c->modes[i].label, c->modes[i].help);
            } else {
                add(out, max, &n, 1, 0, "Analog", nullptr);
                add(out, max, &n, 2, 0, "D-Pad", nullptr);
            }
            if (launcher_model_analog_hold_mode_available(m))
                add(out, max, &n, 4, 0, "DualShock (Analog)", kAnalogHoldHelp);
            if (launcher_model_negcon_mode_available(m)) add(out, max, &n, 3, 0, "NeGcon", kNegconHelp);
        }
    }
    if (launcher_model_mouse_source_available(m)) add(out, max, &n, -1, 3, "PS1 Mouse", kPs1MouseHelp);
    if (launcher_model_guncon_source_available(m)) add(out, max, &n, -1, 4, "GunCon", kGunconHelp);
    return n;
}

// Returns 3 or 4 when the port holds a pointer device, otherwise 0. A seat with source none
// reports the type remembered in port_pointer_type, so a mouse that is switched off still shows as
// a mouse port. A device the game does not offer counts as none.
int launcher_model_port_type_pointer(const LauncherModel* m, int player)
{
    if (!m || !seat_ok(player)) return 0;
    const int src = m->s.player_src[player];
    int kind = 0;
    if (src == 3 || src == 4) kind = src;
    else if (src == 0) kind = m->port_pointer_type[player];
    if (kind == 3 && !launcher_model_mouse_source_available(m)) return 0;
    if (kind == 4 && !launcher_model_guncon_source_available(m)) return 0;
    return kind == 3 || kind == 4 ? kind : 0;
}

int launcher_model_port_type_index(const LauncherModel* m, int player)
{
    if (!m || !seat_ok(player)) return -1;
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    int n = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    if (n > LAUNCHER_PORT_TYPES_MAX) n = LAUNCHER_PORT_TYPES_MAX;
    if (const int pointer = launcher_model_port_type_pointer(m, player)) {
        for (int i = 0; i < n; ++i)
            if (t[i].pointer == pointer) return i;
        return -1;
    }
    if (m->pad_mode_supported && m->pad_mode_selectable) {
        int mode = m->s.pad_mode[player];
        // A keyboard cannot act as the analog pad, so a stored mode 1 is shown as the D-pad entry
        // rather than as a type that launcher_model_port_type_unavailable refuses.
        if (two_mode(m) && m->s.player_src[player] == 1 && mode == 1) mode = 2;
        for (int i = 0; i < n; ++i)
            if (t[i].pointer == 0 && t[i].pad_mode == mode) return i;
        return -1;
    }
    // A locked pad has exactly one entry, and it comes first in the list.
    if (m->pad_mode_supported) return n > 0 && t[0].pointer == 0 ? 0 : -1;
    return -1;
}

const char* launcher_model_port_type_label(const LauncherModel* m, int player)
{
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    const int n = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    const int i = launcher_model_port_type_index(m, player);
    return i >= 0 && i < n && i < LAUNCHER_PORT_TYPES_MAX ? t[i].label : "\xE2\x80\x94";
}

// Returns null when the type can be chosen, otherwise the reason it can't. The text naming another
// player is in a static buffer that the next such answer overwrites, so copy it if it must be
// kept.
const char* launcher_model_port_type_unavailable(const LauncherModel* m, int player, int index)
{
    static char why[96];
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    int n = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    if (n > LAUNCHER_PORT_TYPES_MAX) n = LAUNCHER_PORT_TYPES_MAX;
    if (!m || !seat_ok(player) || index < 0 || index >= n) return "Not offered for this game.";
    if (t[index].pointer) {
        // The PS1 mouse and the GunCon share the one host mouse, so either kind in another seat
        // blocks both. If seat 1 holds the GunCon, the text is "Player 2's GunCon already uses the
        // mouse."
        const int holder = pointer_holder(m, player);
        if (holder >= 0) {
            snprintf(why, sizeof why, "Player %d's %s already uses the mouse.", holder + 1,
                     m->s.player_src[holder] == 4 ? "GunCon" : "PS1 Mouse");
            return why;
        }
    }
    if (two_mode(m) && m->pad_mode_selectable && m->s.player_src[player] == 1 && t[index].pointer == 0 &&
        t[index].pad_mode == 1)
        return "A keyboard has no analog sticks.";
    return nullptr;
}

void launcher_model_set_port_type(LauncherModel* m, int player, int index)
{
    // This check also proves the index lies inside the list and the local array, which makes the
    // later t[index] valid.
    if (!m || !seat_ok(player) || launcher_model_port_type_unavailable(m, player, index)) return;
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    const LauncherPortType& e = t[index];
    if (e.pointer) {
        if (m->s.player_src[player] != e.pointer) {
            // Seat 1 gives up the mouse first, so that two seats never drive it at once after this
            // call.
            if (player == 0 && mouse_pair_available(m) && launcher_model_source_is_pointer(m->s.player_src[1]))
                launcher_model_set_source(m, 1, 0, 0, nullptr, nullptr);
            launcher_model_set_source(m, player, e.pointer, 0, nullptr, nullptr);
        }
        m->port_pointer_type[player] = e.pointer;
        return;
    }
    // Changing from a pointer to a pad type must forget the remembered pointer, or a seat with
    // source none would go on reporting the mouse. A seat actively driven by a pointer falls back
    // to the keyboard, because a pointer source can't work a pad.
    if (launcher_model_port_type_pointer(m, player)) {
        m->port_pointer_type[player] = 0;
        if (launcher_model_source_is_pointer(m->s.player_src[player]))
            launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
    }
    launcher_model_set_pad_mode(m, player, e.pad_mode);
}

int launcher_model_pointer_free_for(const LauncherModel* m, int player)
{
    return m && pointer_holder(m, player) < 0;
}

// Gives a seat its source and rewrites the fields that depend on it. A pointer the game does not
// offer becomes none. The saved identity is cleared on each call, so a caller that has one must
// store it afterwards, as launcher_model_set_physical_source does.
void launcher_model_set_source(LauncherModel* m, int p, int kind, uint32_t pad_id, const char* pad_name,
                               const char* pad_guid)
{
    if (!m || !seat_ok(p)) return;
    if (kind == 3 && !launcher_model_mouse_source_available(m)) kind = 0;
    if (kind == 4 && !launcher_model_guncon_source_available(m)) kind = 0;
    kind = clampi(kind, 0, 4);
    // The old source is needed below: going from a pointer to none keeps that pointer type, so
    // that launcher_model_cycle_player_src can switch it on again. Keyboard and gamepad clear it.
    const int before = m->s.player_src[p];
    m->s.player_src[p] = kind;
    if (launcher_model_source_is_pointer(kind)) m->port_pointer_type[p] = kind;
    else if (kind == 1 || kind == 2) m->port_pointer_type[p] = 0;
    else if (launcher_model_source_is_pointer(before)) m->port_pointer_type[p] = before;
    m->s.player_gamepad_identity[p][0] = 0;
    // The saved name stays empty when the pad gave none, while the displayed player_pad_name gets
    // "Gamepad" instead.
    safe_copy(m->s.player_gamepad_name[p], sizeof m->s.player_gamepad_name[p],
              kind == 2 && !empty(pad_name) ? pad_name : "");
    // The nested call for another seat passes kind 0 and so does not enter this branch again.
    if (kind == 2) {
        // On the SNES one pad drives one seat.
        if (is_profile(m, "snes"))
            for (int o = 0; o < 8; ++o)
                if (o != p && m->s.player_src[o] == 2 && m->s.player_gamepad_instance[o] == pad_id + 1)
                    launcher_model_set_source(m, o, 0, 0, nullptr, nullptr);
        m->player_pad_id[p] = pad_id;
        // Stored as id plus one so that 0 can mean no instance: pad id 0 is kept as 1.
        m->s.player_gamepad_instance[p] = pad_id + 1;
        safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], !empty(pad_name) ? pad_name : "Gamepad");
        safe_copy(m->s.player_gamepad_guid[p], sizeof m->s.player_gamepad_guid[p], pad_guid ? pad_guid : "");
    } else {
        m->player_pad_id[p] = 0;
        m->s.player_gamepad_instance[p] = 0;
        m->player_pad_name[p][0] = 0;
        m->s.player_gamepad_guid[p][0] = 0;
    }
    default_pad_mode(m, p);
}

void launcher_model_choose_source(LauncherModel* m, int player, int kind, uint32_t pad_id, const char* pad_name,
                                  const char* pad_guid)
{
    launcher_model_set_source(m, player, kind, pad_id, pad_name, pad_guid);
}

// Stores a mode only if the game offers it and the seat's source can use it; a refused mode leaves
// the old one in place. NeGcon and held analog are tested first because they can be offered beside
// either kind of mode list.
void launcher_model_set_pad_mode(LauncherModel* m, int p, int mode)
{
    if (!m || !seat_ok(p) || !m->pad_mode_supported || !m->pad_mode_selectable) return;
    if ((mode == 3 && launcher_model_negcon_mode_available(m)) ||
        (mode == 4 && launcher_model_analog_hold_mode_available(m))) {
        m->s.pad_mode[p] = mode;
        return;
    }
    const ControllerSpec* c = pad_layout(m);
    if (!two_mode(m)) {
        for (int i = 0; i < c->mode_count; ++i)
            if (c->modes[i].mode == mode) m->s.pad_mode[p] = mode;
        return;
    }
    if (mode == 3) return;
    if (m->s.player_src[p] == 1) {
        if (mode == 2) m->s.pad_mode[p] = 2;
        return;
    }
    // Out-of-range values are pulled into the built-in pair: -1 becomes 0 and then 1 (analog), and
    // 7 becomes 2 (D-pad).
    mode = clampi(mode, 0, 2);
    m->s.pad_mode[p] = mode == 0 ? 1 : mode;
}

// Returns the port holding the paired mouse, counted from 1, or 0 when there is none. Seat 0 is
// tested first, so it wins if both seats have the mouse.
int launcher_model_mouse_pair_port(const LauncherModel* m)
{
    if (!m || !mouse_pair_available(m)) return 0;
    if (m->s.player_src[0] == 3) return 1;
    if (m->s.player_src[1] == 3) return 2;
    return 0;
}

void launcher_model_set_mouse_pair_port(LauncherModel* m, int port)
{
    const int now = launcher_model_mouse_pair_port(m);
    // An active pair and a real change of port are both required, since a swap without them would
    // exchange seats that hold no paired mouse or move it away from the requested port.
    if ((port != 1 && port != 2) || now == 0 || now == port) return;
    swap_seats01(m);
}

int launcher_model_mouse_pair_available(const LauncherModel* m)
{
    return launcher_model_mouse_source_available(m) && m->player_count == 1;
}

// The pad sits in the seat opposite the mouse: mouse in port 1 gives seat 1, mouse in port 2 gives
// seat 0, and -1 means no pair.
int launcher_model_mouse_pair_pad_seat(const LauncherModel* m)
{
    const int port = launcher_model_mouse_pair_port(m);
    return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_cycle_player_src(LauncherModel* m, int player)
{
    if (!m || !seat_ok(player)) return;
    // A pointer port only switches between its device and none. The type survives the none step,
    // so the next call brings the same device back.
    if (const int kind = launcher_model_port_type_pointer(m, player)) {
        launcher_model_set_source(m, player, m->s.player_src[player] == kind ? 0 : kind, 0, nullptr, nullptr);
        return;
    }
    // Other seats go none, keyboard, gamepad and back to none. A pointer source that the game does
    // not offer is first limited to 2, so its next step is none.
    const int src = clampi(m->s.player_src[player], 0, 2);
    m->s.player_src[player] = (src + 1) % 3;
    default_pad_mode(m, player);
}

void launcher_model_set_primary_source(LauncherModel* m, int kind, uint32_t pad_id, const char* pad_name,
                                       const char* pad_guid)
{
    if (!m) return;
    if (!mouse_pair_available(m)) {
        launcher_model_set_source(m, 0, kind, pad_id, pad_name, pad_guid);
        return;
    }
    if (kind == 3) {
        // The mouse already has a seat, and choosing it again must not move it to the other port.
        if (launcher_model_mouse_pair_port(m)) return;
        // Player 1's pad moves to the free seat rather than being dropped.
        if (m->s.player_src[1] == 0 && m->s.player_src[0] != 0) swap_seats01(m);
        launcher_model_set_source(m, 0, 3, 0, nullptr, nullptr);
        return;
    }
    // Any source other than the mouse ends the pairing, so a mouse in seat 1 is released before
    // seat 0 is set.
    if (m->s.player_src[1] == 3) launcher_model_set_source(m, 1, 0, 0, nullptr, nullptr);
    launcher_model_set_source(m, 0, kind, pad_id, pad_name, pad_guid);
    // When seat 1 holds a gamepad with the guid just given to seat 0, it is emptied so that the
    // pad is not left in both seats. Without a guid there is nothing to compare and seat 1 stays.
    if (m->s.player_src[0] == 2 && !empty(pad_guid) && m->s.player_src[1] == 2 &&
        strcmp(m->s.player_gamepad_guid[1], pad_guid) == 0)
        launcher_model_set_source(m, 1, 0, 0, nullptr, nullptr);
}

void launcher_model_set_physical_source(LauncherModel* m, int player, const LauncherPad* pad)
{
    if (!m || !seat_ok(player) || !pad) return;
    launcher_model_set_source(m, player, 2, pad->id, pad->name, pad->guid);
    // Must follow launcher_model_set_source, which clears the identity. "manual" marks a pad that
    // reported none, and launcher_input_resolve then finds it by instance only.
    safe_copy(m->s.player_gamepad_identity[player], sizeof m->s.player_gamepad_identity[player],
              pad->identity[0] ? pad->identity : "manual");
}

// Finds the connected pad for a saved choice and returns its index, or -1. An empty guid or
// identity matches every pad. The exact instance is tried first, then a match by guid and identity
// that must be unique.
int launcher_input_resolve(const LauncherPad* pads, int count, const char* guid, const char* identity,
                           uint32_t instance)
{
    if (!pads || count < 0) return -1;
    if (count > 8) count = 8;
    const bool want_guid = !empty(guid);
    const bool want_identity = !empty(identity) && !is_manual(identity);
    auto fits = [&](const LauncherPad& p) {
        return (!want_guid || strcmp(p.guid, guid) == 0) && (!want_identity || strcmp(p.identity, identity) == 0);
    };
    if (instance)
        for (int i = 0; i < count; ++i)
            if (pads[i].id + 1 == instance && fits(pads[i])) return i;
    // A choice without a stable identity is found by its instance alone.
    if (is_manual(identity) || (instance && empty(identity))) return -1;
    int found = -1, hits = 0;
    for (int i = 0; i < count; ++i)
        if (fits(pads[i])) {
            found = i;
            ++hits;
        }
    // Two pads that both fit can't be told apart, so neither is chosen: one match returns its
    // index, two return -1.
    return hits == 1 ? found : -1;
}

// Pads sharing a name are numbered in list order: with names A, B, A, index 2 gives "A (2)" and
// index 0 gives "A (1)". A bad index leaves an empty string and returns 0. The result is
// snprintf's full length, so it can be larger than cap when the label was cut.
int launcher_input_pad_label(const LauncherPad* pads, int count, int index, char* out, unsigned cap)
{
    if (!out || cap == 0) return 0;
    out[0] = 0;
    if (!pads || index < 0 || index >= count) return 0;
    const char* n = pads[index].name;
    int same = 0, pos = 0;
    for (int i = 0; i < count; ++i)
        if (!strcmp(pads[i].name, n)) {
            ++same;
            if (i <= index) ++pos;
        }
    if (same > 1) return snprintf(out, (size_t)cap, "%s (%d)", n, pos);
    return snprintf(out, (size_t)cap, "%s", *n ? n : "Gamepad");
}

// Binds each visible gamepad seat to a connected pad. Seats are handled in ascending order, so the
// lower seat wins when two resolve to the same pad. With a null list or more than 8 pads nothing
// is changed.
void launcher_model_sync_physical_sources(LauncherModel* m, const LauncherPad* pads, int count)
{
    if (!m || !pads || count < 0 || count > 8) return;
    OstrelLauncherCSettings& s = m->s;
    const int visible = launcher_model_visible_player_count(m);
    // Tracked apart from player_pad_id, because the 0 that an unbound seat is reset to would look
    // the same as a pad whose id is 0.
    bool bound[8] = {};
    for (int p = 0; p < visible && p < 8; ++p) {
        m->player_pad_id[p] = 0;
        if (s.player_src[p] != 2) continue;
        int r = launcher_input_resolve(pads, count, s.player_gamepad_guid[p], s.player_gamepad_identity[p],
                                       s.player_gamepad_instance[p]);
        // A choice known by guid alone is ambiguous when another gamepad seat has the same guid,
        // so this seat stays unbound rather than guess.
        if (r >= 0 && empty(s.player_gamepad_identity[p]) && !s.player_gamepad_instance[p])
            for (int o = 0; o < visible && o < 8; ++o)
                if (o != p && s.player_src[o] == 2 && strcmp(s.player_gamepad_guid[o], s.player_gamepad_guid[p]) == 0)
                    r = -1;
        for (int q = 0; r >= 0 && q < p; ++q)
            if (bound[q] && m->player_pad_id[q] == pads[r].id) r = -1;
        // The source and the saved guid, identity and instance are kept, and only the shown name
        // changes. A later call can therefore bind the seat again when a matching pad returns.
        if (r < 0) {
            safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p],
                      !empty(s.player_gamepad_name[p]) ? s.player_gamepad_name[p] : "Gamepad (choose device)");
            continue;
        }
        const LauncherPad& pad = pads[r];
        bound[p] = true;
        m->player_pad_id[p] = pad.id;
        s.player_gamepad_instance[p] = pad.id + 1;
        // The first successful match fixes an identity for a choice that had none, so later calls
        // no longer depend on the guid alone. An existing identity is not overwritten.
        if (empty(s.player_gamepad_identity[p]))
            safe_copy(s.player_gamepad_identity[p], sizeof s.player_gamepad_identity[p],
                      pad.identity[0] ? pad.identity : "manual");
        safe_copy(s.player_gamepad_name[p], sizeof s.player_gamepad_name[p], pad.name);
        launcher_input_pad_label(pads, count, r, m->player_pad_name[p], (unsigned)sizeof m->player_pad_name[p]);
    }
}

// Names the seat's source for display. Some results point into the model's own buffers, so they
// change with the seat and must not be kept.
const char* launcher_model_player_src_label(const LauncherModel* m, int p)
{
    if (!m || !seat_ok(p)) return kSrcNames[0];
    int src = clampi(m->s.player_src[p], 0, 4);
    if ((src == 3 && !launcher_model_mouse_source_available(m)) ||
        (src == 4 && !launcher_model_guncon_source_available(m)))
        src = 0;
    if (src == 2) {
        // The bare word "Gamepad" is only a fallback, so a more specific saved name or guid is
        // looked for before it is used.
        if (!empty(m->player_pad_name[p]) && strcmp(m->player_pad_name[p], "Gamepad") != 0)
            return m->player_pad_name[p];
        if (is_profile(m, "wii") || is_profile(m, "gamecube"))
            return !empty(m->s.player_gamepad_name[p]) ? m->s.player_gamepad_name[p] : "Gamepad (choose device)";
        if (!empty(m->s.player_gamepad_guid[p])) return m->s.player_gamepad_guid[p];
        return kSrcNames[2];
    }
    // Here the mouse is an addition to player 1's keyboard, separate from the pointer sources 3
    // and 4.
    if (src == 1 && p == 0 && m->has_mouse_controls) return m->s.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    return kSrcNames[src];
}

int launcher_model_active_button_count(const LauncherModel* m, int player)
{
    const ControllerSpec* c = pad_layout(m);
    // Without a profile 12 buttons are assumed. A listed mode that matches the seat's pad mode
    // replaces the layout's count, and the virtual buttons are added after that: 16 plus 4 gives
    // 20, and the total is held to 24.
    int n = c ? c->button_count : 12;
    if (c && c->modes && c->mode_count > 0 && m && seat_ok(player))
        for (int i = 0; i < c->mode_count; ++i)
            if (c->modes[i].mode == m->s.pad_mode[player]) n = c->modes[i].button_count;
    if (m) n += m->virtual_button_count;
    return clampi(n, 0, 24);
}

const char* launcher_model_button_label(const LauncherModel* m, int button)
{
    const ControllerSpec* c = pad_layout(m);
    if (!c || button < 0) return "?";
    if (button < c->button_count) return c->buttons && c->buttons[button].label ? c->buttons[button].label : "?";
    // Virtual buttons are numbered after the layout's own: with 12 real buttons, button 13 is
    // virtual label 1.
    const int v = button - c->button_count;
    if (m->virtual_button_labels && v < m->virtual_button_count && m->virtual_button_labels[v])
        return m->virtual_button_labels[v];
    return "?";
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta)
{
    // The sum is limited, not refused: 95 plus 10 gives 100.
    if (m && seat_ok(player)) m->s.deadzone[player] = clampi(m->s.deadzone[player] + delta, 0, 100);
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int pct)
{
    if (m && seat_ok(player)) m->s.deadzone[player] = clampi(pct, 0, 100);
}

void launcher_model_set_mouse_source(LauncherModel* m, int enabled)
{
    if (!m || !m->has_mouse_controls) return;
    // Player 1 is put on the keyboard whether the mouse is being enabled or disabled, so a gamepad
    // chosen there is dropped in both cases.
    launcher_model_set_source(m, 0, 1, 0, nullptr, nullptr);
    m->s.mouse_enabled = enabled ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float v)
{
    if (m) m->s.mouse_sensitivity = clampf(v, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m)
{
    if (m) m->s.mouse_invert_x = !m->s.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m)
{
    if (m) m->s.mouse_invert_y = !m->s.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button_index)
{
    // There are three bind slots, and a negative button index is stored as -1.
    if (m && which >= 0 && which < 3) m->s.mouse_bind[which] = button_index < 0 ? -1 : button_index;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float v)
{
    if (m && m->has_gyro_controls) m->s.gyro_sensitivity = clampf(v, 0.25f, 4.0f);
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player)
{
    if (!m || !m->settings_bindings || !m->has_default_settings) return;
    // An out-of-range player is moved to the nearest seat instead of being ignored: 9 resets seat
    // 7. Both the keyboard and the gamepad bindings of that one seat are restored.
    const int p = clampi(player, 0, 7);
    memcpy(m->s.player_key_bind[p], m->default_settings.player_key_bind[p], sizeof m->s.player_key_bind[p]);
    memcpy(m->s.player_pad_bind[p], m->default_settings.player_pad_bind[p], sizeof m->s.player_pad_bind[p]);
}
