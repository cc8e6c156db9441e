// The other consoles' binding stores behind the binding model.
#include "launcher_binds_consoles.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "host/host_sdl_lib.h"
#include "launcher_bind_labels.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_snes_pads.h"
#include "oui_console_pads.h"
#include "oui_gb_binds.h"
#include "oui_genesis_binds.h"
#include "oui_n64_binds.h"
#include "oui_nes_binds.h"
#include "ostrelui_keybinds.h"

namespace {

// Routes binding edits and label refreshes to one console's store, chosen on every call by
// lb_console from the profile id. An edit goes to the store first, then lb_console_reload_player
// reads the store back into the model's label texts, so the screen shows what was kept. Public
// calls number players from 1 while the model's arrays start at 0, hence the player - 1 in the
// edits. The GBA and the N64 also keep pad bindings in a second file, keyed by the player's
// gamepad GUID. A true result means the console is handled here, even when the edit itself was
// refused.
void put(char* dst, size_t cap, const char* src)
{
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

const char* path() { return launcher_binds_keybinds_path(); }

bool is_gba(const LauncherModel* m) { return m && m->profile && m->profile->id && !strcmp(m->profile->id, "gba"); }

// Worked out from the current keybinds path on each call, so it follows a change of that path;
// n64_pad_path does the same.
std::string gba_pad_path()
{
    char p[1024];
    oui_pad_binds_sibling_path(path(), "input.ini", p, sizeof p);
    return p;
}

std::string n64_pad_path()
{
    char p[1024];
    oui_n64_pad_binds_path(path(), p, sizeof p);
    return p;
}

// Kind 1 is a button, kind 2 an axis with its direction as a trailing sign, and any other kind is
// unbound. An axis SDL calls leftx with dir -1 reads "leftx-", and an axis without a name reads
// "axis-".
void genesis_pad_label(int kind, int code, int dir, char* out, size_t cap)
{
    const char* n = nullptr;
    if (kind == 1) {
        n = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)code);
        put(out, cap, n && *n ? n : "(unbound)");
    } else if (kind == 2) {
        n = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)code);
        snprintf(out, cap, "%s%c", n && *n ? n : "axis", dir < 0 ? '-' : '+');
    } else {
        put(out, cap, "(unbound)");
    }
}

// Shown position k of the page maps to entry k here, which is the index in the generic host table.
// Position 0 uses index 8 and position 4 uses index 0. The GBA row leaves out indexes 2 and 3 and
// the 3DO row leaves out 3, so the three tables can't be swapped.
const int kSnesPositions[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
const int kGbaPositions[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
const int k3doPositions[11] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};

// The generic table's index of each shown position of the console.
const int* positions(const LauncherModel* m, int* count)
{
    // Reads the profile without a check: callers come here only after lb_console gave LB_GENERIC,
    // which needs a profile with an id.
    const char* id = m->profile->id;
    if (!strcmp(id, "gba")) {
        *count = 10;
        return kGbaPositions;
    }
    if (!strcmp(id, "3do")) {
        *count = 11;
        return k3doPositions;
    }
    *count = 12;
    // SNES keeps all 12 positions. Other consoles shrink to their button count, with a negative
    // count taken as 0; a count above 12 stays at 12, so the table is never read past its end. Six
    // buttons give the indexes 8, 9, 10, 11, 0, 1.
    if (strcmp(id, "snes") != 0 && m->profile->controller.button_count < 12)
        *count = m->profile->controller.button_count < 0 ? 0 : m->profile->controller.button_count;
    return kSnesPositions;
}

// Setting bit 0x20 folds ASCII letter case, which is enough for the letters and spaces of the
// names compared here. Both strings must end together, so a mere prefix does not match.
bool ci_is(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return !*a && !*b;
}

}  // namespace

// The order of the tests matters: the named stores are tried first, and whatever is left falls to
// the generic table.
LbConsole lb_console(const LauncherModel* m)
{
    const char* id = m && m->profile ? m->profile->id : nullptr;
    if (!id) return LB_OTHER;
    if (!strcmp(id, "psx") || !strcmp(id, "ps2")) return LB_PSX;
    // A NES profile with settings_bindings skips this store and ends as LB_OTHER further down, so
    // none of the edits here touch a file for it.
    if (!strcmp(id, "nes") && !m->settings_bindings) return LB_NES;
    if (!strcmp(id, "genesis")) return LB_GENESIS;
    if (!strcmp(id, "gb") || !strcmp(id, "gbc")) return LB_GB;
    if (!strcmp(id, "n64")) return LB_N64;
    if (m->settings_bindings || ci_is(id, "saturn") || ci_is(id, "sega saturn")) return LB_OTHER;
    return LB_GENERIC;
}

const char* lb_default_file(LbConsole c)
{
    switch (c) {
    case LB_GENESIS: return "settings.ini";
    case LB_GB: return "runtime_prefs.ini";
    case LB_N64: return "input.cfg";
    default: return "keybinds.ini";
    }
}

void lb_console_load(LauncherModel* m, const char* p)
{
    switch (lb_console(m)) {
    case LB_NES: {
        oui_nes_binds_init(p);
        // Both switches start on, and these values stand wherever the getter leaves them
        // unwritten.
        int mouse = 1, cross = 1;
        oui_nes_zapper_get(p, &mouse, &cross);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = cross != 0;
        break;
    }
    case LB_GENESIS: oui_genesis_binds_init(p); break;
    case LB_GB: oui_gb_binds_init(p); break;
    case LB_N64:
        oui_n64_binds_init(p);
        // The N64 has two files to set up: keys and device fields in the named file, per-pad
        // profiles in the one beside it.
        oui_pad_binds_init(&kN64PadSpec, n64_pad_path().c_str());
        break;
    case LB_GENERIC:
        ostrelui_keybinds_init_path(p);
        if (is_gba(m)) oui_pad_binds_init(&kOuiGbaPadSpec, gba_pad_path().c_str());
        break;
    default: break;
    }
}

// Takes p from 0, unlike the edit calls. It only reads stores and rewrites label texts, so it can
// be called again at any time, and the edits use it as their last step.
void lb_console_reload_player(LauncherModel* m, int p)
{
    const LbConsole c = lb_console(m);
    if (c == LB_GENERIC) {
        int n = 0;
        const int* pos = positions(m, &n);
        // The host table counts players from 1, hence p + 1, while the label rows count from 0.
        for (int k = 0; k < n; ++k)
            put(m->binds[p][k], sizeof m->binds[p][k], settings_key_label((int)ostrelui_keybinds_get_button(p + 1, pos[k])));
        if (is_gba(m) && p == 0) {
            const std::string pad = gba_pad_path();
            // One pad profile holds both slots in a single run of 20 inputs: 0 to 9 are the
            // primary ones and 10 to 19 the alternates. Input 3 has its alternate at 13.
            for (int k = 0; k < 10; ++k) {
                oui_pad_binds_label(&kOuiGbaPadSpec, pad.c_str(), m->s.player_gamepad_guid[0], k, m->pad_binds[0][k],
                                    sizeof m->pad_binds[0][k]);
                oui_pad_binds_label(&kOuiGbaPadSpec, pad.c_str(), m->s.player_gamepad_guid[0], k + 10,
                                    m->pad_binds_alt[0][k], sizeof m->pad_binds_alt[0][k]);
            }
        }
        if (!strcmp(m->profile->id, "snes")) {
            char labels[12][32];
            // SNES pad labels come from config.ini, not from the keybinds file that holds its
            // keys.
            snes_gamepad_labels(launcher_binds_config_path(), p + 1, labels);
            for (int k = 0; k < 12; ++k) put(m->pad_binds[p][k], sizeof m->pad_binds[p][k], labels[k]);
        }
        return;
    }
    // The console test sits in the loop condition, so PSX and LB_OTHER profiles run no pass and
    // keep the labels they have.
    for (int b = 0; c != LB_PSX && c != LB_OTHER && b < 24; ++b) {
        // Inputs or players the store doesn't have keep key 0, so their rows get the label of key
        // 0 instead of stale text.
        int k0 = 0, k1 = 0;
        switch (c) {
        case LB_NES:
            if (b < OUI_NES_INPUTS && p < OUI_NES_PLAYERS) k0 = oui_nes_binds_get(path(), p, b);
            break;
        case LB_GENESIS:
            if (b < OUI_GEN_INPUTS && p < OUI_GEN_PLAYERS) {
                k0 = oui_genesis_binds_get_key(path(), p, b);
                int kind, code, dir;
                oui_genesis_binds_get_pad(path(), p, b, &kind, &code, &dir);
                genesis_pad_label(kind, code, dir, m->pad_binds[p][b], sizeof m->pad_binds[p][b]);
            }
            break;
        case LB_GB:
            if (b < OUI_GB_ACTIONS && p == 0) {
                k0 = oui_gb_binds_get_slot(path(), b, 0);
                k1 = oui_gb_binds_get_slot(path(), b, 1);
            }
            break;
        case LB_N64:
            if (b < OUI_N64_INPUTS) {
                // The keyboard is one device for every player.
                int type, id;
                // Device 0 is the keyboard, so each player's row shows the same keys; the pad
                // label differs by the player's own GUID.
                oui_n64_binds_get(path(), 0, b, 0, &type, &id);
                oui_n64_binds_label(type, id, m->binds[p][b], sizeof m->binds[p][b]);
                oui_n64_pad_binds_source(n64_pad_path().c_str(), m->s.player_gamepad_guid[p], b, m->pad_binds[p][b],
                                         sizeof m->pad_binds[p][b]);
                // Both labels are already written. Going on to the shared lines below would
                // replace the key label with that of key 0.
                continue;
            }
            break;
        default: break;
        }
        put(m->binds[p][b], sizeof m->binds[p][b], settings_key_label(k0));
        if (c == LB_GB) put(m->binds_alt[p][b], sizeof m->binds_alt[p][b], settings_key_label(k1));
    }
}

void lb_console_reload_camera(LauncherModel* m)
{
    if (lb_console(m) != LB_NES) return;
    for (int a = 0; a < OUI_NES_CAMERA; ++a)
        put(m->camera_binds[a], sizeof m->camera_binds[a], settings_key_label(oui_nes_camera_bind_get(path(), a)));
}

// The input is the shown position and sc 0 clears the binding. False is returned only for consoles
// without a store here, which tells the caller to handle the key itself.
bool lb_console_set_key(LauncherModel* m, int player, int input, int slot, int sc)
{
    const int p = player - 1;
    switch (lb_console(m)) {
    case LB_NES:
        if (slot == 0 && p >= 0 && p < 8 && input >= 0 && input < OUI_NES_INPUTS) oui_nes_binds_set(path(), p, input, sc);
        break;
    case LB_GENESIS:
        if (slot == 0 && p >= 0 && p < OUI_GEN_PLAYERS && input >= 0 && input < OUI_GEN_INPUTS)
            oui_genesis_binds_set_key(path(), p, input, sc);
        break;
    case LB_GB:
        // The Game Boy store has no player index, so only player 1 may write to it.
        if (p == 0 && input >= 0 && input < OUI_GB_ACTIONS) oui_gb_binds_set_slot(path(), input, slot, sc);
        break;
    case LB_N64:
        // Clearing needs both halves of the field changed: scancode 0 becomes the type
        // OUI_N64_FIELD_NONE with id -1.
        if (p >= 0 && p < 8 && input >= 0 && input < OUI_N64_INPUTS)
            oui_n64_binds_set(path(), 0, input, slot, sc ? OUI_N64_FIELD_KEY : OUI_N64_FIELD_NONE, sc ? sc : -1);
        // The keyboard device is shared, so one edit changes the labels of all eight players.
        for (int o = 0; o < 8; ++o) lb_console_reload_player(m, o);
        return true;
    case LB_GENERIC: {
        int n = 0;
        const int* pos = positions(m, &n);
        if (slot != 0 || p < 0 || p >= 8 || input < 0 || input >= n) return true;
        // The shown position becomes a table index here, for example input 4 writes index 0. The
        // reload reads through the same table, so both sides must keep using it.
        ostrelui_keybinds_set_button(player, pos[input], (uint32_t)sc);
        ostrelui_keybinds_save();
        break;
    }
    default: return false;
    }
    if (p >= 0 && p < 8) lb_console_reload_player(m, p);
    return true;
}

bool lb_console_reset_player(LauncherModel* m, int player)
{
    const int p = player - 1;
    switch (lb_console(m)) {
    case LB_NES: oui_nes_binds_reset(path(), p); break;
    case LB_GENESIS: oui_genesis_binds_reset(path(), p); break;
    case LB_GB:
        if (p == 0) oui_gb_binds_reset(path());
        break;
    case LB_GENERIC:
        if (is_gba(m) && p == 0 && m->s.player_src[0] == 2) {
            // A pad player's reset is its pad profile's alone.
            if (m->s.player_gamepad_guid[0][0])
                oui_pad_binds_reset(&kOuiGbaPadSpec, gba_pad_path().c_str(), m->s.player_gamepad_guid[0]);
            // Returns before the keyboard reset below, so the player's keys stay as they were.
            for (int o = 0; o < 8; ++o) lb_console_reload_player(m, o);
            return true;
        }
        ostrelui_keybinds_reset_player(player);
        ostrelui_keybinds_save();
        // SNES pad bindings sit in another file, so a reset has to clear both the keys and the
        // pad.
        if (!strcmp(m->profile->id, "snes")) snes_gamepad_reset(launcher_binds_config_path(), player);
        break;
    case LB_N64:
        // A player on a known pad resets that pad's profile and device 1 of the binding file;
        // otherwise only the keyboard, device 0, is reset. Other players can share either one, so
        // all labels are reloaded.
        if (m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0]) {
            oui_pad_binds_reset(&kN64PadSpec, n64_pad_path().c_str(), m->s.player_gamepad_guid[p]);
            oui_n64_binds_reset_device(path(), 1);
        } else {
            oui_n64_binds_reset_device(path(), 0);
        }
        for (int o = 0; o < 8; ++o) lb_console_reload_player(m, o);
        return true;
    default: return false;
    }
    lb_console_reload_player(m, p);
    return true;
}

bool lb_console_set_pad(LauncherModel* m, int player, int input, int kind, int code, int axis_dir)
{
    const int p = player - 1;
    switch (lb_console(m)) {
    case LB_GENESIS:
        if (p < OUI_GEN_PLAYERS && input >= 0 && input < OUI_GEN_INPUTS) {
            oui_genesis_binds_set_pad(path(), p, input, kind, code, axis_dir);
            lb_console_reload_player(m, p);
        }
        return true;
    case LB_GENERIC:
        if (is_gba(m)) return lb_console_set_pad_slot(m, player, input, 0, kind, code, axis_dir);
        // Among the generic consoles only the GBA and SNES have pad bindings here; false leaves
        // the others to the caller.
        if (strcmp(m->profile->id, "snes") != 0) return false;
        if (p >= 0 && p < 8 && snes_gamepad_bind(launcher_binds_config_path(), player, input, kind, code, axis_dir))
            lb_console_reload_player(m, p);
        return true;
    case LB_N64: {
        // Pad bindings are filed under the GUID, so without one there is nothing to write to. The
        // call still counts as handled.
        if (input < 0 || input >= OUI_N64_INPUTS || !m->s.player_gamepad_guid[p][0]) return true;
        const std::string pad = n64_pad_path();
        oui_n64_pad_binds_set(pad.c_str(), m->s.player_gamepad_guid[p], input, kind, code, axis_dir);
        oui_pad_binds_remember(&kN64PadSpec, pad.c_str(), m->s.player_gamepad_guid[p], m->player_pad_name[p], -1);
        // An axis needs its direction in the field type, as the field holds only a type and an id:
        // axis 1 pushed to -1 becomes OUI_N64_FIELD_PAD_AXIS_N with id 1.
        const int type = kind == 1   ? OUI_N64_FIELD_PAD_BUTTON
                         : kind == 2 ? (axis_dir > 0 ? OUI_N64_FIELD_PAD_AXIS_P : OUI_N64_FIELD_PAD_AXIS_N)
                                     : OUI_N64_FIELD_NONE;
        // The same binding is written a second time, as a field of device 1 in the N64 file. The
        // profile and the device must change together, as the reset above also treats them.
        oui_n64_binds_set(path(), 1, input, 0, type, type ? code : -1);
        lb_console_reload_player(m, p);
        return true;
    }
    default: return false;
    }
}

bool lb_console_set_pad_slot(LauncherModel* m, int player, int input, int slot, int kind, int code, int axis_dir)
{
    if (!is_gba(m)) return false;
    if (player != 1 || input < 0 || input >= 10 || slot < 0 || slot > 1 || !m->s.player_gamepad_guid[0][0])
        return true;
    const std::string pad = gba_pad_path();
    const char* guid = m->s.player_gamepad_guid[0];
    // Slot 1 is shifted by ten to match how the reload reads it: input 3 in slot 1 is stored as
    // 13.
    oui_pad_binds_set(&kOuiGbaPadSpec, pad.c_str(), guid, input + 10 * slot, kind, code, axis_dir);
    oui_pad_binds_remember(&kOuiGbaPadSpec, pad.c_str(), guid, m->player_pad_name[0], -1);
    for (int o = 0; o < 8; ++o) lb_console_reload_player(m, o);
    return true;
}

namespace {

bool n64_pad_player(const LauncherModel* m, int player)
{
    return m && lb_console(m) == LB_N64 && player >= 1 && player <= 8 && m->s.player_src[player - 1] == 2 &&
           m->s.player_gamepad_guid[player - 1][0];
}

}  // namespace

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player)
{
    if (!n64_pad_player(m, player)) return;
    const int p = player - 1;
    const char* guid = m->s.player_gamepad_guid[p];
    const std::string pad = n64_pad_path();
    char name[64];
    // "Gamepad" is treated as no name, so the profile gets a name built from the GUID instead.
    if (m->player_pad_name[p][0] && strcmp(m->player_pad_name[p], "Gamepad") != 0)
        put(name, sizeof name, m->player_pad_name[p]);
    else
        launcher_binds_fallback_pad_name(guid, name, sizeof name);
    // Read before saving and handed back, so a save keeps the mark of a name that was chosen by
    // hand.
    const int custom = oui_pad_binds_name_is_custom(&kN64PadSpec, pad.c_str(), guid);
    // The deadzone is kept within 0 to 100, so 140 is saved as 100 and -5 as 0.
    const int dz = m->s.deadzone[p] < 0 ? 0 : m->s.deadzone[p] > 100 ? 100 : m->s.deadzone[p];
    oui_pad_binds_save_profile(&kN64PadSpec, pad.c_str(), guid, name, custom, dz);
    put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
    lb_console_reload_player(m, p);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name)
{
    // An empty name is refused, so a profile can't lose its name this way.
    if (!name || !*name || !m || lb_console(m) != LB_N64 || player < 1 || player > 8) return;
    const int p = player - 1;
    if (!m->s.player_gamepad_guid[p][0]) return;
    oui_pad_binds_rename(&kN64PadSpec, n64_pad_path().c_str(), m->s.player_gamepad_guid[p], name);
    put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player)
{
    if (!m || lb_console(m) != LB_N64 || player < 1 || player > 8) return;
    const int p = player - 1;
    if (!m->s.player_gamepad_guid[p][0]) return;
    // A copy is needed because the loop below empties the player's own GUID, and later players are
    // still compared with it.
    char guid[40];
    put(guid, sizeof guid, m->s.player_gamepad_guid[p]);
    oui_pad_binds_delete(&kN64PadSpec, n64_pad_path().c_str(), guid);
    // Several players may use the same pad, so each of them goes back to source 1 with every trace
    // of the pad removed.
    for (int o = 0; o < 8; ++o)
        if (m->s.player_src[o] == 2 && strcmp(m->s.player_gamepad_guid[o], guid) == 0) {
            m->s.player_src[o] = 1;
            m->s.player_gamepad_guid[o][0] = 0;
            m->s.player_gamepad_instance[o] = 0;
            m->player_pad_id[o] = 0;
            m->player_pad_name[o][0] = 0;
        }
    // Runs after the GUIDs are cleared, since the pad labels are looked up by them.
    for (int o = 0; o < 8; ++o) lb_console_reload_player(m, o);
}
