// The NES keyboard file, read whole and changed line by line.
#include "oui_nes_binds.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher_ini_doc.h"
#include "oui_other_keys.h"

namespace {

const char* const kNesKbKeyName[OUI_NES_INPUTS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kNesDefaultsP1[OUI_NES_INPUTS] = {82, 81, 80, 79, 29, 27, 40, 49};
const int kNesDefaultsP2[OUI_NES_INPUTS] = {26, 22, 4, 7, 14, 15, 49, 229};
const char* const kNesCameraKeyName[OUI_NES_CAMERA] = {"look_up",   "look_down", "look_left",      "look_right",
                                                       "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                                       "sprite_smaller", "sprite_larger", "reset", "toggle"};
const int kNesCameraDefaults[OUI_NES_CAMERA] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_binds[OUI_NES_PLAYERS][OUI_NES_INPUTS];
int s_camera[OUI_NES_CAMERA];
int s_mouse = 1, s_crosshair = 1;
int s_init;
std::string s_path;

bool truthy(const std::string& v)
{
    const std::string l = lid_lower(v.substr(0, 15));
    return l == "true" || l == "1" || l == "yes";
}

void load(const char* path)
{
    for (int p = 0; p < OUI_NES_PLAYERS; ++p)
        for (int i = 0; i < OUI_NES_INPUTS; ++i) s_binds[p][i] = oui_nes_binds_default(p, i);
    memcpy(s_camera, kNesCameraDefaults, sizeof s_camera);
    s_mouse = s_crosshair = 1;
    s_path = path ? path : "";
    s_init = 1;
    LidDoc doc;
    if (!path || !lid_load(&doc, path, "NES keybinds") || !doc.existed) return;
    int section = 0;  // 1..4 player, 5 zapper, 6 camera
    std::string name, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            section = 0;
            for (int p = 1; p <= OUI_NES_PLAYERS; ++p)
                if (name == "player" + std::to_string(p)) section = p;
            if (name == "zapper") section = 5;
            if (name == "camera") section = 6;
            continue;
        }
        if (!section || !lid_key_value(&doc, i, &key, &value)) continue;
        key = lid_lower(key);
        if (section == 5) {
            if (key == "mouse") s_mouse = truthy(value);
            if (key == "crosshair") s_crosshair = truthy(value);
        } else if (section == 6) {
            for (int a = 0; a < OUI_NES_CAMERA; ++a)
                if (key == kNesCameraKeyName[a]) s_camera[a] = oui_key_code(value, false);
        } else {
            for (int b = 0; b < OUI_NES_INPUTS; ++b)
                if (key == kNesKbKeyName[b]) s_binds[section - 1][b] = oui_key_code(value, false);
        }
    }
}

void ensure(const char* path)
{
    if (!s_init || s_path != (path ? path : "")) load(path);
}

bool same_key(const std::string& value, const void* ctx) { return oui_key_code(value, false) == *(const int*)ctx; }

bool same_flag(const std::string& value, const void* ctx) { return truthy(value) == (*(const int*)ctx != 0); }

// Writes the given lines of one section; nothing when they already read so.
void write_keys(const char* path, const char* section, const char* const* keys, const int* codes, const int* defs,
                int n)
{
    LidDoc doc;
    if (!path || !lid_load(&doc, path, "NES keybinds")) return;
    bool changed = false;
    for (int i = 0; i < n; ++i)
        changed |= lid_set_line(&doc, section, false, keys[i], std::string(keys[i]) + " = " + oui_key_name(codes[i]),
                                same_key, &codes[i], codes[i] == defs[i]);
    if (changed) lid_save(&doc, path);
}

}  // namespace

void oui_nes_binds_init(const char* path) { load(path); }

int oui_nes_binds_get(const char* path, int player, int input)
{
    ensure(path);
    if (player < 0 || player >= OUI_NES_PLAYERS || input < 0 || input >= OUI_NES_INPUTS) return 0;
    return s_binds[player][input];
}

void oui_nes_binds_set(const char* path, int player, int input, int code)
{
    ensure(path);
    if (player < 0 || player >= OUI_NES_PLAYERS || input < 0 || input >= OUI_NES_INPUTS) return;
    s_binds[player][input] = code;
    char sec[16];
    snprintf(sec, sizeof sec, "player%d", player + 1);
    const int def = oui_nes_binds_default(player, input);
    write_keys(path, sec, &kNesKbKeyName[input], &s_binds[player][input], &def, 1);
}

int oui_nes_binds_default(int player, int input)
{
    if (input < 0 || input >= OUI_NES_INPUTS) return 0;
    return player == 0 ? kNesDefaultsP1[input] : player == 1 ? kNesDefaultsP2[input] : 0;
}

void oui_nes_binds_reset(const char* path, int player)
{
    ensure(path);
    if (player < 0 || player >= OUI_NES_PLAYERS) return;
    for (int i = 0; i < OUI_NES_INPUTS; ++i) s_binds[player][i] = oui_nes_binds_default(player, i);
    char sec[16];
    snprintf(sec, sizeof sec, "player%d", player + 1);
    int defs[OUI_NES_INPUTS];
    for (int i = 0; i < OUI_NES_INPUTS; ++i) defs[i] = oui_nes_binds_default(player, i);
    write_keys(path, sec, kNesKbKeyName, s_binds[player], defs, OUI_NES_INPUTS);
}

void oui_nes_zapper_get(const char* path, int* mouse, int* crosshair)
{
    ensure(path);
    if (mouse) *mouse = s_mouse;
    if (crosshair) *crosshair = s_crosshair;
}

void oui_nes_zapper_set(const char* path, int mouse, int crosshair)
{
    s_mouse = mouse ? 1 : 0;
    s_crosshair = crosshair ? 1 : 0;
    LidDoc doc;
    if (!path || !lid_load(&doc, path, "NES keybinds")) return;
    bool changed = lid_set_line(&doc, "zapper", false, "mouse", s_mouse ? "mouse = true" : "mouse = false", same_flag,
                                &s_mouse, s_mouse == 1);
    changed |= lid_set_line(&doc, "zapper", false, "crosshair", s_crosshair ? "crosshair = true" : "crosshair = false",
                            same_flag, &s_crosshair, s_crosshair == 1);
    if (changed) lid_save(&doc, path);
}

int oui_nes_camera_bind_get(const char* path, int action)
{
    ensure(path);
    return action >= 0 && action < OUI_NES_CAMERA ? s_camera[action] : 0;
}

void oui_nes_camera_bind_set(const char* path, int action, int code)
{
    ensure(path);
    if (action < 0 || action >= OUI_NES_CAMERA) return;
    s_camera[action] = code;
    write_keys(path, "camera", &kNesCameraKeyName[action], &s_camera[action], &kNesCameraDefaults[action], 1);
}

void oui_nes_camera_bind_reset(const char* path)
{
    ensure(path);
    memcpy(s_camera, kNesCameraDefaults, sizeof s_camera);
    write_keys(path, "camera", kNesCameraKeyName, s_camera, kNesCameraDefaults, OUI_NES_CAMERA);
}
