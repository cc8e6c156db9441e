// The launcher binding model over the PSX stores. Labels are rebuilt from
// the stores after every change this unit makes, so a key taken from
// another slot shows at once.
#include "launcher_binds.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "host/host_keymap.h"
#include "host/host_sdl_lib.h"
#include "launcher_bind_labels.h"
#include "launcher_binds_consoles.h"
#include "launcher_ini.h"
#include "launcher_ini_doc.h"
#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_model_seats.h"
#include "oui_nes_binds.h"
#include "oui_pad_binds.h"
#include "oui_n64_binds.h"
#include "oui_psx_binds.h"

namespace {

// Loads, shows and edits the launcher's key, gamepad and hotkey bindings. launcher_binds_load
// comes first: it sets the three paths here, which the later calls use instead of taking their
// own. An edit goes to the store behind one of these paths or to the settings record, and the
// label texts in the model follow. PSX and PS2 profiles use the oui_psx stores, other consoles are
// handed to the lb_console functions, and a model with settings_bindings can keep plain codes in
// its settings. Pad bindings belong to a GUID, not to a seat, so a gamepad seat needs one before
// its buttons can be stored.
std::string s_config = "config.ini";
std::string s_keybinds = "keybinds.ini";
std::string s_pad = "input.ini";
// Holds the folder text that launcher_binds_kb_profiles_dir returns. The next call overwrites it,
// so a caller that keeps the path must copy it.
char s_dir_buf[1024];

// The position is the hotkey index, the same number as its bit in the visible mask: SolarBrighter
// is 11 and Screenshot is 20. An entry moved here must move in kHotkeyDef too.
const char* const kHotkeyKey[LNG_HK_COUNT] = {
    "Fullscreen",    "Reset",         "Pause",        "PauseDimmed", "Turbo",        "WindowBigger",
    "WindowSmaller", "VolumeUp",      "VolumeDown",   "DisplayPerf", "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive",     "Rewind",       "SaveStateMenu", "OpenLauncher", "TurboToggle",
    "QuickSave",     "QuickLoad",     "Screenshot"};
// Default key texts by the same index. An empty text means that the action has no key until one is
// set.
const char* const kHotkeyDef[LNG_HK_COUNT] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",        "Tab",  "",
                                              "",           "Keypad +", "Keypad -", "F",     "R",    "",
                                              "",           "",       "F8",       "F7",       "Ctrl+L", "F9",
                                              "F5",         "Shift+F5", "PrintScreen"};
// These names also appear in kHotkeyKey, so one KeyMap line feeds both the hotkey text and the
// assist scancode.
const char* const kAssistKey[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
// SDL scancodes in the order of kAssistKey: F8, F7, Tab and F9, the same keys kHotkeyDef gives
// those actions.
const int kAssistDefault[4] = {65, 64, 43, 66};

// Compares without regard to case for ASCII letters only, so the result does not depend on the
// locale.
bool ieq(const std::string& a, const char* b)
{
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_id(const LauncherModel* m, const char* id)
{
    return m && m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}
// PS2 shares the PSX binding tables. Code that concerns the assist keys or the PSX seat upkeep
// asks the narrower is_psx instead.
bool is_psx_table(const LauncherModel* m) { return is_id(m, "psx") || is_id(m, "ps2"); }
bool is_psx(const LauncherModel* m) { return is_id(m, "psx"); }

// Copies and cuts at cap - 1 bytes.
void put(char* dst, size_t cap, const char* src)
{
    if (!cap) return;
    // A null source is treated as empty text, so the destination is still terminated.
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// "Gamepad" is a placeholder, not a name: it counts as missing, so that a remembered or fallback
// name can replace it.
bool named(const char* n) { return n && *n && strcmp(n, "Gamepad") != 0; }

// Capped at 4, the length of kAssistKey and kAssistDefault, which the callers index with it.
int assist_count(const LauncherModel* m) { return m->assist_binding_count < 4 ? m->assist_binding_count : 4; }

void reload_player(LauncherModel* m, int p)
{
    if (!is_psx_table(m)) {
        lb_console_reload_player(m, p);
        return;
    }
    for (int b = 0; b < OUI_PSX_KB_INPUTS; ++b) {
        // Seats beyond the keyboard players have no keys in the store. They get code 0, which
        // settings_key_label turns into "(unbound)".
        const int32_t k0 = p < OUI_PSX_KB_PLAYERS ? oui_psx_binds_get_slot(s_keybinds.c_str(), p, b, 0) : 0;
        const int32_t k1 = p < OUI_PSX_KB_PLAYERS ? oui_psx_binds_get_slot(s_keybinds.c_str(), p, b, 1) : 0;
        put(m->binds[p][b], sizeof m->binds[p][b], settings_key_label(k0));
        put(m->binds_alt[p][b], sizeof m->binds_alt[p][b], settings_key_label(k1));
        // Pad labels are looked up by the seat's GUID, so two seats holding the same GUID show the
        // same buttons.
        oui_psx_pad_binds_label(s_pad.c_str(), m->s.player_gamepad_guid[p], b, m->pad_binds[p][b],
                                sizeof m->pad_binds[p][b]);
    }
}

void reload_all(LauncherModel* m)
{
    for (int p = 0; p < 8; ++p) reload_player(m, p);
    lb_console_reload_camera(m);
}

// A KeyMap key the runtime reads itself.
bool runtime_action(const std::string& key)
{
    for (int a = 0; a < HOST_KEYMAP_ACTION_COUNT; ++a)
        if (ieq(key, host_keymap_action_name(a))) return true;
    return false;
}

// Fills in the defaults first and then lets the KeyMap lines replace them in file order, so the
// last line for an action wins and an action without a line keeps its default.
void reload_hotkeys(LauncherModel* m)
{
    for (int h = 0; h < LNG_HK_COUNT; ++h) put(m->hotkeys[h], sizeof m->hotkeys[h], kHotkeyDef[h]);
    const bool psx = is_psx(m);
    if (psx)
        for (int a = 0; a < assist_count(m); ++a) m->s.assist_key_bind[a] = m->default_assist_key_bind[a] = kAssistDefault[a];
    LidDoc doc;
    // A missing or unreadable file is no error here; the defaults set above stand.
    if (!lid_load(&doc, s_config.c_str(), "config.ini") || !doc.existed) return;
    bool in_keymap = false;
    std::string name, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            // Recomputed at each header, so keys under other sections are skipped and a second
            // KeyMap section is read as well.
            in_keymap = ieq(name, "KeyMap");
            continue;
        }
        if (!in_keymap || !lid_key_value(&doc, i, &key, &value)) continue;
        // The value is taken whole, as the runtime takes it: "#" and
        // "Keypad #" are keys, so a '#' in it begins no comment.
        // The runtime reads the value as C text; holding a NUL it gives no
        // key there, and the action keeps its default ("F11\0x" is not F11).
        const bool holds_nul = value.find('\0') != std::string::npos;
        // For the runtime's own actions, a value it reads no key from keeps
        // the default there ("F1 # old" is no key), so it does here.
        const int reads = holds_nul ? 0 : runtime_action(key) ? host_keymap_value_reading(value.c_str()) : 1;
        for (int h = 0; h < LNG_HK_COUNT; ++h)
            if (ieq(key, kHotkeyKey[h])) {
                // By now reads is 0 for a value that keeps the default, negative for one that
                // means no key, and positive for text to show as written. Names the runtime does
                // not list get 1 unless the value holds a NUL.
                const bool none = reads < 0 || value.empty() || ieq(value, "None") || ieq(value, "(unbound)");
                put(m->hotkeys[h], sizeof m->hotkeys[h], reads == 0 ? kHotkeyDef[h] : none ? "(unbound)" : value.c_str());
            }
        if (!psx) continue;
        for (int a = 0; a < assist_count(m); ++a)
            if (ieq(key, kAssistKey[a])) {
                int sc = reads == 0 ? kAssistDefault[a] : 0;
                // An assist shortcut is one scancode and cannot hold a combination or a list.
                // "F10" becomes 67, while "Ctrl+F8" becomes 0, unbound, although the hotkey text
                // above still shows it.
                if (reads > 0 && value.find_first_of("+,") == std::string::npos && !value.empty()) {
                    const SDL_Scancode c = SDL_GetScancodeFromName(value.c_str());
                    sc = c == SDL_SCANCODE_UNKNOWN ? 0 : (int)c;
                }
                // The default field stays as it was, so the built-in key remains known after the
                // file has replaced the current one.
                m->s.assist_key_bind[a] = sc;
            }
    }
}

// Checks the 1-based player number the public calls take; the seat arrays use player - 1.
bool player_ok(int player) { return player >= 1 && player <= 8; }

bool has_guid(const LauncherModel* m, int p) { return m->s.player_gamepad_guid[p][0] != 0; }

// A seat becomes a gamepad seat on the given pad, or a keyboard seat.
void seat_take_pad(LauncherModel* m, int p, uint32_t id, const char* name, const char* guid)
{
    m->s.player_src[p] = 2;
    put(m->s.player_gamepad_guid[p], sizeof m->s.player_gamepad_guid[p], guid);
    // Stored one higher than the id so that 0 can mean no instance: pad id 0 is kept as 1.
    // player_pad_id below holds the id unchanged.
    m->s.player_gamepad_instance[p] = id + 1;
    m->player_pad_id[p] = id;
    put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
}

void seat_to_keyboard(LauncherModel* m, int p)
{
    m->s.player_src[p] = 1;
    // has_guid looks at this text alone, so a GUID left behind would make
    // launcher_binds_reset_player reset the pad's buttons instead of the keys.
    m->s.player_gamepad_guid[p][0] = 0;
    m->s.player_gamepad_instance[p] = 0;
    m->player_pad_id[p] = 0;
    m->player_pad_name[p][0] = 0;
}

// Looks at the seats below upto, leaving out p itself. Passing 8 checks the whole table, passing p
// just the earlier seats. An empty or null GUID is not taken by anyone.
bool guid_taken_by_other(const LauncherModel* m, int p, const char* guid, int upto)
{
    for (int o = 0; o < upto; ++o)
        if (o != p && m->s.player_src[o] == 2 && guid && *guid && strcmp(m->s.player_gamepad_guid[o], guid) == 0)
            return true;
    return false;
}

const OuiKbAdapter* kb_adapter(const LauncherModel* m)
{
    // Keyboard profiles work on the keybinds file, so a model that keeps its bindings in the
    // settings record gets no adapter.
    if (!m || !m->profile || !m->profile->id || m->settings_bindings) return nullptr;
    return oui_psx_kb_adapter(m->profile->id);
}

}  // namespace

const char* launcher_binds_config_path(void) { return s_config.c_str(); }
const char* launcher_binds_keybinds_path(void) { return s_keybinds.c_str(); }
const char* launcher_binds_pad_path(void) { return s_pad.c_str(); }

const char* launcher_binds_hotkey_key(int h) { return h >= 0 && h < LNG_HK_COUNT ? kHotkeyKey[h] : "?"; }
const char* launcher_binds_hotkey_default(int h) { return h >= 0 && h < LNG_HK_COUNT ? kHotkeyDef[h] : ""; }

// Makes a name out of the GUID for a pad that has none. A GUID of 8 or more characters is shown by
// its last 8, so one ending in 00006800 reads "Controller", an ellipsis and 00006800; a shorter
// one is shown whole.
void launcher_binds_fallback_pad_name(const char* guid, char* out, int cap)
{
    if (!out || cap <= 0) return;
    const size_t n = guid ? strlen(guid) : 0;
    if (!n)
        snprintf(out, (size_t)cap, "Controller");
    else if (n < 8)
        snprintf(out, (size_t)cap, "Controller %s", guid);
    else
        snprintf(out, (size_t)cap, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

// Points the unit at its files and fills the model from them. The paths are set before the null
// check, so they change even when there is no model to fill.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path)
{
    launcher_model_set_zapper_store(launcher_binds_set_zapper);
    s_config = config_path && *config_path ? config_path : "config.ini";
    s_keybinds = keybinds_path && *keybinds_path ? keybinds_path : lb_default_file(lb_console(m));
    char pad[1024];
    // The pad file is input.ini beside the keybinds file, so s_keybinds has to be settled first.
    oui_pad_binds_sibling_path(s_keybinds.c_str(), "input.ini", pad, sizeof pad);
    s_pad = pad;
    if (!m) return;
    if (is_psx_table(m)) {
        // The stores are set up before any label is read from them; reload_all below depends on
        // that order.
        oui_psx_binds_init(s_keybinds.c_str());
        oui_psx_pad_binds_init(s_pad.c_str());
        launcher_binds_hydrate_psx_pad_names(m);
    } else if (m && !m->settings_bindings) {
        lb_console_load(m, s_keybinds.c_str());
    }
    reload_all(m);
    reload_hotkeys(m);
}

// Rebuilds the button and camera labels from the stores. Hotkey texts are left alone, since they
// are read from the config file at load.
void launcher_binds_refresh(LauncherModel* m)
{
    if (m) reload_all(m);
}

void launcher_binds_set_button(LauncherModel* m, int player, int input, int scancode)
{
    if (m && m->settings_bindings && !is_psx(m)) {
        // Bindings kept in the settings record: no file, no label.
        if (player_ok(player) && input >= 0 && input < 24 && scancode >= 0 && scancode <= 517)
            m->s.player_key_bind[player - 1][input] = scancode;
        // Returns even when the value was out of range, so a model with settings bindings does not
        // fall through to a keybinds file.
        return;
    }
    if (m && !is_psx_table(m)) {
        lb_console_set_key(m, player, input, 0, scancode);
        return;
    }
    launcher_binds_set_button_slot(m, player, input, 0, scancode);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int input, int slot, int scancode)
{
    // Among the consoles outside the PSX tables, only LB_GB takes a key slot here; the check below
    // drops the call for the others.
    if (m && !is_psx_table(m) && lb_console(m) == LB_GB) {
        lb_console_set_key(m, player, input, slot, scancode);
        return;
    }
    if (!m || !is_psx_table(m) || !player_ok(player) || input < 0 || input >= OUI_PSX_KB_INPUTS) return;
    oui_psx_binds_set_slot(s_keybinds.c_str(), player - 1, input, slot, scancode);
    reload_player(m, player - 1);
}

void launcher_binds_reset_player(LauncherModel* m, int player)
{
    if (!m || !player_ok(player)) return;
    if (!is_psx_table(m)) {
        lb_console_reset_player(m, player);
        return;
    }
    const int p = player - 1;
    // The GUID picks the device to reset: a seat with one gets its pad's bindings reset, and a
    // seat without one its keyboard keys.
    if (has_guid(m, p))
        oui_psx_pad_binds_reset(s_pad.c_str(), m->s.player_gamepad_guid[p]);
    else
        oui_psx_binds_reset(s_keybinds.c_str(), p);
    reload_player(m, p);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player)
{
    if (!m || !is_psx_table(m)) return;
    oui_psx_binds_save(s_keybinds.c_str());
    if (player_ok(player)) reload_player(m, player - 1);
}

// Writes text such as "Ctrl+Shift+F5", or an empty string for keycode 0 or a key SDL has no name
// for. The callers take empty as no key.
void launcher_binds_format_hotkey(int32_t keycode, uint16_t mods, char* out, int cap)
{
    if (!out || cap <= 0) return;
    out[0] = 0;
    if (!keycode) return;
    const char* name = SDL_GetKeyName((SDL_Keycode)keycode);
    if (!name || !*name) return;
    char buf[96];
    // Each mask covers the left and right modifier together, so either side gives the same text.
    // Mods 0x0041 is left Ctrl with left Shift, and F5 then reads "Ctrl+Shift+F5".
    snprintf(buf, sizeof buf, "%s%s%s%s", (mods & 0x00C0) ? "Ctrl+" : "", (mods & 0x0300) ? "Alt+" : "",
             (mods & 0x0003) ? "Shift+" : "", name);
    snprintf(out, (size_t)cap, "%s", buf);
}

void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int32_t keycode, uint16_t mods)
{
    if (!m || hotkey < 0 || hotkey >= LNG_HK_COUNT) return;
    char text[64];
    launcher_binds_format_hotkey(keycode, mods, text, sizeof text);
    // The file gets "None" and the model "(unbound)" for the same state; reload_hotkeys maps the
    // one to the other on the next load.
    launcher_ini_kv_write(s_config.c_str(), "KeyMap", kHotkeyKey[hotkey], text[0] ? text : "None");
    put(m->hotkeys[hotkey], sizeof m->hotkeys[hotkey], text[0] ? text : "(unbound)");
}

void launcher_binds_set_assist_key(LauncherModel* m, int action, int scancode)
{
    if (!m || !is_psx(m) || action < 0 || action >= assist_count(m)) return;
    const char* name = scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)scancode) : "";
    // The file holds the key's name and the model its scancode; reload_hotkeys turns the name back
    // into the number.
    launcher_ini_kv_write(s_config.c_str(), "KeyMap", kAssistKey[action], name && *name ? name : "None");
    m->s.assist_key_bind[action] = scancode;
}

// Stores one pad binding: kind 0 clears it, 1 is a button, and 2 is half of an axis with axis_dir
// giving the side. Where it goes depends on the profile: the settings record, the console's own
// store, or the PSX pad file.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int input, int kind, int code, int axis_dir)
{
    if (!m || !player_ok(player)) return;
    const int p = player - 1;
    if (m->settings_bindings && !is_psx(m)) {
        // Bindings kept in the settings: the input core's code.
        if (input < 0 || input >= 24) return;
        // The code has the form settings_pad_label reads. Button 3 becomes 4, and the positive
        // half of axis 2 becomes 100 + 4 + 1 = 105. A kind, code or direction outside the ranges
        // returns and leaves the old binding in place.
        int v;
        if (kind == 0)
            v = 0;
        else if (kind == 1 && code >= 0 && code <= 31)
            v = code + 1;
        else if (kind == 2 && code >= 0 && code <= 5 && (axis_dir == -1 || axis_dir == 1))
            v = 100 + 2 * code + (axis_dir > 0);
        else
            return;
        m->s.player_pad_bind[p][input] = v;
        return;
    }
    if (!is_psx_table(m)) {
        lb_console_set_pad(m, player, input, kind, code, axis_dir);
        return;
    }
    // The pad file is keyed by GUID, so without one there is nowhere to put the binding.
    if (input < 0 || input >= OUI_PSX_KB_INPUTS || !has_guid(m, p)) return;
    const char* guid = m->s.player_gamepad_guid[p];
    oui_psx_pad_binds_set(s_pad.c_str(), guid, input, kind, code, axis_dir);
    oui_psx_pad_binds_remember(s_pad.c_str(), guid, m->player_pad_name[p], -1);
    oui_psx_pad_binds_label(s_pad.c_str(), guid, input, m->pad_binds[p][input], sizeof m->pad_binds[p][input]);
}

void launcher_binds_set_pad_button_slot(LauncherModel* m, int player, int input, int slot, int kind, int code,
                                        int axis_dir)
{
    // A nonzero result means the console's slot store took the call. Otherwise slot 0 falls back
    // to the plain setter, and any other slot is dropped.
    if (m && !is_psx_table(m) && lb_console_set_pad_slot(m, player, input, slot, kind, code, axis_dir)) return;
    if (slot == 0) launcher_binds_set_pad_button(m, player, input, kind, code, axis_dir);
}

// Gives each PSX gamepad seat that has a GUID but no usable name the one remembered in the pad
// file, or else a name made from the GUID. Names already in the model are kept.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m)
{
    if (!m || !is_psx(m)) return;
    for (int p = 0; p < 8; ++p) {
        if (m->s.player_src[p] != 2 || !has_guid(m, p) || named(m->player_pad_name[p])) continue;
        char name[64];
        oui_psx_pad_binds_name(s_pad.c_str(), m->s.player_gamepad_guid[p], name, sizeof name);
        if (!named(name)) launcher_binds_fallback_pad_name(m->s.player_gamepad_guid[p], name, sizeof name);
        put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
    }
}

// Brings the visible gamepad seats in line with the connected pads: a seat without a GUID is given
// a pad, and then its name and id follow that pad. It can run often, as it writes the file only
// when a name differs.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int count)
{
    if (!m || !is_psx(m)) return;
    if (!pads) count = 0;
    const int visible = launcher_model_visible_player_count(m);
    const char* path = s_pad.c_str();
    for (int p = 0; p < visible; ++p) {
        if (m->s.player_src[p] != 2) continue;
        if (!has_guid(m, p)) {
            if (count > 0) {
                // The search prefers a pad with a GUID that no other gamepad seat holds. If there
                // is none, the first pad is used, even if that means sharing it.
                int pick = 0;
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] && !guid_taken_by_other(m, p, pads[i].guid, 8)) {
                        pick = i;
                        break;
                    }
                seat_take_pad(m, p, pads[pick].id, pads[pick].name, pads[pick].guid);
            } else {
                // With nothing connected, the seat takes the first remembered pad that no other
                // seat uses, so its bindings can be shown and edited while the pad is away.
                const int known = oui_psx_pad_binds_known_count(path);
                for (int k = 0; k < known; ++k) {
                    char guid[40], name[64];
                    oui_psx_pad_binds_known_at(path, k, guid, sizeof guid, nullptr, 0);
                    if (guid_taken_by_other(m, p, guid, 8)) continue;
                    oui_psx_pad_binds_name(path, guid, name, sizeof name);
                    if (!named(name)) launcher_binds_fallback_pad_name(guid, name, sizeof name);
                    seat_take_pad(m, p, 0, name, guid);
                    // seat_take_pad has just stored 0 + 1 here, which would claim a live instance
                    // for a pad that is not connected.
                    m->s.player_gamepad_instance[p] = 0;
                    break;
                }
            }
            // The chosen pad may itself have no GUID, and everything below looks things up by it.
            if (!has_guid(m, p)) continue;
        }
        const char* guid = m->s.player_gamepad_guid[p];
        const LauncherPad* live = nullptr;
        for (int i = 0; i < count && !live; ++i)
            if (strcmp(pads[i].guid, guid) == 0) live = &pads[i];
        char remembered[64];
        oui_psx_pad_binds_name(path, guid, remembered, sizeof remembered);
        if (!live) {
            // For an absent pad the remembered name comes first, then the name the seat already
            // has, and last one made from the GUID.
            if (named(remembered))
                put(m->player_pad_name[p], sizeof m->player_pad_name[p], remembered);
            else if (!named(m->player_pad_name[p]))
                launcher_binds_fallback_pad_name(guid, m->player_pad_name[p], sizeof m->player_pad_name[p]);
            // Id 0 marks the pad as not connected; assist_pad_column_available does not match on
            // it.
            m->player_pad_id[p] = 0;
            continue;
        }
        m->player_pad_id[p] = live->id;
        // A custom name beats the name the device reports, so plugging the pad in does not undo a
        // rename.
        if (oui_psx_pad_binds_name_is_custom(path, guid)) {
            put(m->player_pad_name[p], sizeof m->player_pad_name[p], remembered);
        } else if (named(live->name) && strcmp(live->name, m->player_pad_name[p]) != 0) {
            put(m->player_pad_name[p], sizeof m->player_pad_name[p], live->name);
            // Written only when the name changes, not every frame.
            if (strcmp(remembered, live->name) != 0) oui_psx_pad_binds_remember(path, guid, live->name, -1);
        }
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index)
{
    if (!m || !is_psx_table(m)) return;
    // Takes a 0-based seat, unlike the calls with a 1-based player, and clamps it to the table: -1
    // becomes 0 and 9 becomes 7.
    const int p = player_index < 0 ? 0 : player_index > 7 ? 7 : player_index;
    if (m->s.player_src[p] != 2 || !has_guid(m, p)) return;
    char name[64];
    oui_psx_pad_binds_name(s_pad.c_str(), m->s.player_gamepad_guid[p], name, sizeof name);
    if (named(name)) put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
    // The deadzone goes from the pad file to the seat here; launcher_binds_save_psx_gamepad
    // carries it the other way.
    m->s.deadzone[p] = oui_psx_pad_binds_deadzone(s_pad.c_str(), m->s.player_gamepad_guid[p]);
    reload_player(m, p);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player)
{
    if (!m || !is_psx_table(m) || !player_ok(player)) return;
    const int p = player - 1;
    if (m->s.player_src[p] != 2 || !has_guid(m, p)) return;
    const char* guid = m->s.player_gamepad_guid[p];
    char name[64];
    if (named(m->player_pad_name[p]))
        put(name, sizeof name, m->player_pad_name[p]);
    else
        launcher_binds_fallback_pad_name(guid, name, sizeof name);
    // Read before the save and passed back in, so that saving does not change whether the name
    // counts as custom.
    const int custom = oui_psx_pad_binds_name_is_custom(s_pad.c_str(), guid);
    // The settings may hold any number, but the profile gets 0 to 100: 130 is saved as 100 and -5
    // as 0.
    const int dz = m->s.deadzone[p] < 0 ? 0 : m->s.deadzone[p] > 100 ? 100 : m->s.deadzone[p];
    oui_psx_pad_binds_save_profile(s_pad.c_str(), guid, name, custom, dz);
    put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
    reload_player(m, p);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name)
{
    if (!m || !is_psx_table(m) || !player_ok(player) || !name || !*name) return;
    const int p = player - 1;
    if (!has_guid(m, p)) return;
    oui_psx_pad_binds_rename(s_pad.c_str(), m->s.player_gamepad_guid[p], name);
    put(m->player_pad_name[p], sizeof m->player_pad_name[p], name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player)
{
    if (!m || !is_psx_table(m) || !player_ok(player)) return;
    const int p = player - 1;
    if (!has_guid(m, p)) return;
    // A copy is needed because seat_to_keyboard clears the GUID text of the matching seats inside
    // the loop. Compared with the seat's own array, the seats after it would no longer match.
    char guid[40];
    put(guid, sizeof guid, m->s.player_gamepad_guid[p]);
    oui_psx_pad_binds_delete(s_pad.c_str(), guid);
    for (int o = 0; o < 8; ++o)
        if (m->s.player_src[o] == 2 && strcmp(m->s.player_gamepad_guid[o], guid) == 0) seat_to_keyboard(m, o);
    // Several seats may have used the pad, so all labels are rebuilt and not just this player's.
    reload_all(m);
}

// Goes over all eight seats, not just the visible ones, and saves a profile for each gamepad seat
// with a GUID, so its name and deadzone are in the pad file before launch.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int count)
{
    if (!m || !is_psx(m)) return;
    if (!pads) count = 0;
    const char* path = s_pad.c_str();
    for (int p = 0; p < 8; ++p) {
        if (m->s.player_src[p] != 2) continue;
        if (!has_guid(m, p) && count > 0) {
            int pick = 0;
            for (int i = 0; i < count; ++i)
                if (!pads[i].guid[0] || !guid_taken_by_other(m, p, pads[i].guid, p)) {
                    pick = i;
                    break;
                }
            seat_take_pad(m, p, pads[pick].id, pads[pick].name, pads[pick].guid);
        }
        if (!has_guid(m, p)) continue;
        const char* guid = m->s.player_gamepad_guid[p];
        const int custom = oui_psx_pad_binds_name_is_custom(path, guid);
        char name[64];
        // A custom name is taken from the file. Otherwise the connected pad's own name wins over
        // the one in the model, which wins over the fallback.
        if (custom) {
            oui_psx_pad_binds_name(path, guid, name, sizeof name);
            if (!name[0]) launcher_binds_fallback_pad_name(guid, name, sizeof name);
        } else {
            if (named(m->player_pad_name[p]))
                put(name, sizeof name, m->player_pad_name[p]);
            else
                launcher_binds_fallback_pad_name(guid, name, sizeof name);
            for (int i = 0; i < count; ++i)
                if (strcmp(pads[i].guid, guid) == 0 && pads[i].name[0]) {
                    put(name, sizeof name, pads[i].name);
                    put(m->player_pad_name[p], sizeof m->player_pad_name[p], pads[i].name);
                    // Refreshed together with the name, since the id held by the seat may belong
                    // to an earlier connection.
                    m->player_pad_id[p] = pads[i].id;
                    break;
                }
        }
        const int dz = m->s.deadzone[p] < 0 ? 0 : m->s.deadzone[p] > 100 ? 100 : m->s.deadzone[p];
        oui_psx_pad_binds_save_profile(path, guid, name, custom, dz);
    }
}

int launcher_binds_psx_known_count(void) { return oui_psx_pad_binds_known_count(s_pad.c_str()); }

int launcher_binds_psx_known_at(int index, char* guid, int guid_cap, char* name, int name_cap)
{
    return oui_psx_pad_binds_known_at(s_pad.c_str(), index, guid, guid_cap, name, name_cap);
}

int launcher_binds_psx_name_is_custom(const char* guid)
{
    return guid && *guid ? oui_psx_pad_binds_name_is_custom(s_pad.c_str(), guid) : 0;
}

int launcher_binds_kb_profiles_supported(const LauncherModel* m, int player)
{
    const OuiKbAdapter* a = kb_adapter(m);
    // Two limits apply: the adapter's own player count and the model's eight seats.
    return a && player >= 1 && player <= a->players && player <= 8 ? 1 : 0;
}

const char* launcher_binds_kb_profiles_dir(const LauncherModel* m)
{
    // Cleared first, so a profile without an adapter returns an empty string and not the folder of
    // an earlier call.
    s_dir_buf[0] = 0;
    if (const OuiKbAdapter* a = kb_adapter(m)) oui_kbp_dir(a, s_dir_buf, sizeof s_dir_buf);
    return s_dir_buf;
}

int launcher_binds_kb_profile_list(const LauncherModel* m, char (*names)[OUI_KBP_NAME_MAX + 1], int max)
{
    // The list belongs to the console and not to a seat, so support is asked for player 1.
    if (!launcher_binds_kb_profiles_supported(m, 1)) return 0;
    return oui_kbp_list(launcher_binds_kb_profiles_dir(m), names, max);
}

int launcher_binds_kb_profile_in_use(const LauncherModel* m, int player, char* out, int cap)
{
    // Emptied before the support check, so the caller can show the text whatever the result.
    if (out && cap > 0) out[0] = 0;
    if (!launcher_binds_kb_profiles_supported(m, player)) return 0;
    return oui_kbp_in_use(kb_adapter(m), launcher_binds_kb_profiles_dir(m), s_keybinds.c_str(), player - 1, out, cap);
}

// A fingerprint of the player's keys in the keybinds file, for telling whether they have changed.
// It is 0 where profiles are not supported.
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel* m, int player)
{
    if (!launcher_binds_kb_profiles_supported(m, player)) return 0;
    return oui_kbp_fingerprint(kb_adapter(m), s_keybinds.c_str(), player - 1);
}

OuiKbpResult launcher_binds_kb_profile_save_as(LauncherModel* m, int player, const char* name, int replace)
{
    // An unsupported player or console is reported as OUI_KBP_IO, so callers see it as a failed
    // file operation.
    if (!launcher_binds_kb_profiles_supported(m, player)) return OUI_KBP_IO;
    return oui_kbp_save_as(kb_adapter(m), launcher_binds_kb_profiles_dir(m), name, s_keybinds.c_str(), player - 1,
                           replace);
}

OuiKbpResult launcher_binds_kb_profile_load(LauncherModel* m, int player, const char* name)
{
    if (!launcher_binds_kb_profiles_supported(m, player)) return OUI_KBP_IO;
    const OuiKbpResult r =
        oui_kbp_load(kb_adapter(m), launcher_binds_kb_profiles_dir(m), name, s_keybinds.c_str(), player - 1);
    // Runs whatever the result, so the labels match the store after a failed load too.
    reload_all(m);
    return r;
}

OuiKbpResult launcher_binds_kb_profile_rename(LauncherModel* m, const char* from, const char* to)
{
    if (!launcher_binds_kb_profiles_supported(m, 1)) return OUI_KBP_IO;
    return oui_kbp_rename(launcher_binds_kb_profiles_dir(m), from, to);
}

OuiKbpResult launcher_binds_kb_profile_delete(LauncherModel* m, const char* name)
{
    if (!launcher_binds_kb_profiles_supported(m, 1)) return OUI_KBP_IO;
    return oui_kbp_delete(launcher_binds_kb_profiles_dir(m), name);
}

int launcher_binds_load_keyboard_file(LauncherModel* m, int player, const char* path)
{
    if (!launcher_binds_kb_profiles_supported(m, player)) return 0;
    const int r = oui_kbp_load_file(kb_adapter(m), s_keybinds.c_str(), player - 1, path);
    reload_all(m);
    return r;
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int type, int id)
{
    if (!m || lb_console(m) != LB_N64 || !player_ok(player) || input < 0 || input >= 18 || slot < 0 || slot > 1) return;
    // Type 1 goes to device 0 on any seat. Other types go to device 1 on a gamepad seat and to
    // device 0 on the rest.
    const int device = type == 1 ? 0 : m->s.player_src[player - 1] == 2 ? 1 : 0;
    oui_n64_binds_set(s_keybinds.c_str(), device, input, slot, type, id);
    // The N64 store is addressed by device and not by player, so one change can alter the labels
    // of several seats.
    reload_all(m);
}

void launcher_binds_refresh_camera(LauncherModel* m)
{
    if (m) lb_console_reload_camera(m);
}

void launcher_binds_set_camera(LauncherModel* m, int action, int scancode)
{
    // Camera keys exist for LB_NES alone; other consoles and actions out of range leave the file
    // untouched.
    if (!m || lb_console(m) != LB_NES || action < 0 || action >= OUI_NES_CAMERA) return;
    oui_nes_camera_bind_set(s_keybinds.c_str(), action, scancode);
    lb_console_reload_camera(m);
}

void launcher_binds_reset_camera(LauncherModel* m)
{
    if (!m || lb_console(m) != LB_NES) return;
    oui_nes_camera_bind_reset(s_keybinds.c_str());
    lb_console_reload_camera(m);
}

// Takes no model because launcher_binds_load hands it to the launcher model as a callback. It
// writes to the current keybinds path, so a later load redirects it as well.
void launcher_binds_set_zapper(int mouse, int crosshair) { oui_nes_zapper_set(s_keybinds.c_str(), mouse, crosshair); }
