// SNES pad map and profiles, changed line by line in config.ini.
#include "launcher_snes_pads.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher_binds.h"
#include "launcher_ini_doc.h"
#include "launcher_model.h"
#include "launcher_model_seats.h"
#include "oui_pad_binds.h"

namespace {

// Keeps each player's twelve gamepad tokens in config.ini and copies them to and from profiles
// stored under the pad's GUID. Reads and writes go through section_value and set_value, which load
// the file anew on each call, so a write has to come before the read that depends on it. Binding
// reads the whole map, changes one token and writes all twelve back. The hydrate function matches
// connected pads to seats in the model, and a seat that gets its first pad also has that pad's
// profile applied. Players are numbered from 1 in the file and in most calls, but from 0 in the
// model's arrays.
const char* const kDefaults[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                   "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Turns a page input into its position in the file's token order. Page input 4 (a) is token 6,
// whose default is "B"; page input 10 (start) is token 5 and 11 (select) is token 4.
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Setting bit 0x20 folds ASCII letters to lower case: 'A' (0x41) and 'a' (0x61) both give 0x61.
bool ieq(const std::string& a, const char* b)
{
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Values go on as C text, which would end at the NUL: "12\0x" is not 12.
bool holds_nul(const std::string& v) { return v.find('\0') != std::string::npos; }

// Player 1 has no number in its key: 1 gives "Controls", 2 gives "ControlsP2".
std::string map_key(int player) { return player == 1 ? "Controls" : "ControlsP" + std::to_string(player); }

// The line of the first value of key in any section of that name (names
// compared in any case), or npos.
size_t first_value_line(const LidDoc& doc, const std::string& section, const std::string& key)
{
    // Set again at every header, so sections that repeat the name are searched as if they were
    // one.
    bool in = false;
    std::string name, k;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            in = ieq(name, section.c_str());
            continue;
        }
        if (in && lid_key_value(&doc, i, &k, nullptr) && ieq(k, key.c_str())) return i;
    }
    return kLidNpos;
}

// True says that the key's line was found and read, not that it holds anything; callers test the
// value for emptiness themselves.
bool section_value(const char* config, const std::string& section, const std::string& key, std::string* out)
{
    LidDoc doc;
    if (!lid_load(&doc, config, "config.ini") || !doc.existed) return false;
    const size_t at = first_value_line(doc, section, key);
    return at != kLidNpos && lid_key_value(&doc, at, nullptr, out);
}

// The value goes where section_value reads it: over the first line of the
// key, however many follow; a key set nowhere goes into the section.
void set_value(const char* config, const std::string& section, const std::string& key, const std::string& value)
{
    LidDoc doc;
    if (!lid_load(&doc, config, "config.ini")) return;
    const std::string line = key + " = " + value;
    const size_t at = first_value_line(doc, section, key);
    if (at != kLidNpos) {
        // An identical line skips the save, so repeating a setting does not rewrite the file.
        if (doc.lines[at].text == line) return;
        lid_replace(&doc, at, line);
        lid_save(&doc, config);
    } else if (lid_set_line(&doc, section.c_str(), true, key.c_str(), line, nullptr, nullptr)) {
        lid_save(&doc, config);
    }
}

std::string joined(const char (*tokens)[48])
{
    std::string s;
    for (int i = 0; i < 12; ++i) s += (i ? ", " : "") + std::string(tokens[i]);
    // Twelve terminated tokens of up to 47 characters and eleven two-character separators make at
    // most 586, so this limit is not reached by them.
    if (s.size() > 767) s.resize(767);
    return s;
}

// The GUID is cut at 84 characters, which keeps the section name within 95. Reading and writing
// must both build the name here to meet in the same section.
std::string profile_section(const char* guid) { return std::string("Controller.") + std::string(guid).substr(0, 84); }

// Copies as much as fits and terminates it; a null src gives an empty string. cap must be at least
// 1, since cap - 1 would wrap at 0, and the two buffers must not overlap.
void put(char* dst, size_t cap, const char* src)
{
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// Checks the player's range for its callers, which then index the model with player - 1. The GUID
// returned points into the model, and a seat without one counts as a failure.
bool guid_of(const LauncherModel* m, int player, const char** guid)
{
    if (!m || player < 1 || player > 8 || !m->s.player_gamepad_guid[player - 1][0]) return false;
    *guid = m->s.player_gamepad_guid[player - 1];
    return true;
}

// Refreshes the model's labels from the map now in config.ini. The player must already be known to
// be 1..8, because labels would stay unset otherwise.
void relabel(LauncherModel* m, int player)
{
    char labels[12][32];
    snes_gamepad_labels(launcher_binds_config_path(), player, labels);
    for (int i = 0; i < 12; ++i) put(m->pad_binds[player - 1][i], sizeof m->pad_binds[player - 1][i], labels[i]);
}

}  // namespace

// A kind 1 code indexes the table. Kind 2 yields a token for codes 4 and 5 when axis_dir is not
// negative; other captures give null, which snes_gamepad_bind refuses.
const char* snes_gamepad_token_for_capture(int kind, int code, int axis_dir)
{
    static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                             "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    if (kind == 1 && code >= 0 && code < 15) return kButtons[code];
    if (kind == 2 && axis_dir >= 0 && code == 4) return "L2";
    if (kind == 2 && axis_dir >= 0 && code == 5) return "R2";
    return nullptr;
}

// A token with no label of its own is returned as the same pointer, so the result may live no
// longer than the argument.
const char* snes_gamepad_label(const char* t)
{
    if (!t || !*t) return "(unbound)";
    const std::string s = t;
    if (ieq(s, "DpadUp")) return "D-Pad Up";
    if (ieq(s, "DpadDown")) return "D-Pad Down";
    if (ieq(s, "DpadLeft")) return "D-Pad Left";
    if (ieq(s, "DpadRight")) return "D-Pad Right";
    if (ieq(s, "L1") || ieq(s, "Lb")) return "L1";
    if (ieq(s, "R1") || ieq(s, "Rb")) return "R1";
    return t;
}

bool snes_gamepad_map_read(const char* config, int player, char (*tokens)[48])
{
    if (player < 1 || player > 8) return false;
    // Defaults go in first, so a short line keeps them for the rest: "A, B" sets tokens 0 and 1
    // and leaves 2 to 11 at their defaults.
    for (int i = 0; i < 12; ++i) put(tokens[i], 48, kDefaults[i]);
    std::string v;
    if (!section_value(config, "GamepadMap", map_key(player), &v)) return true;
    // Text from a '#' on is a remark, not part of the last token.
    v = v.substr(0, v.find('#'));
    size_t at = 0;
    // The test admits at == v.size() so that a trailing comma yields one more, empty token: "A,"
    // leaves token 1 unbound.
    for (int i = 0; i < 12 && at <= v.size(); ++i) {
        const size_t comma = v.find(',', at);
        std::string t = trim(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        // "A\0x" is no button's token, and not A.
        if (holds_nul(t)) t.clear();
        put(tokens[i], 48, t.c_str());
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

void snes_gamepad_map_write(const char* config, int player, const char (*tokens)[48])
{
    if (player >= 1 && player <= 8) set_value(config, "GamepadMap", map_key(player), joined(tokens));
}

bool snes_gamepad_bind(const char* config, int player, int page_input, int kind, int code, int axis_dir)
{
    if (page_input < 0 || page_input >= 12) return false;
    // Kind 0 clears the input by storing an empty token, which is different from null, the sign of
    // a control that cannot be bound.
    const char* token = kind == 0 ? "" : snes_gamepad_token_for_capture(kind, code, axis_dir);
    if (!token) return false;
    char tokens[12][48];
    if (!snes_gamepad_map_read(config, player, tokens)) return false;
    // The page's index must be translated first: page input 8 (l) changes token 10, not token 8.
    put(tokens[kSnesUiToGamepadConfig[page_input]], 48, token);
    snes_gamepad_map_write(config, player, tokens);
    return true;
}

// Resets the player's map line alone; the pad's profile keeps its stored Controls.
void snes_gamepad_reset(const char* config, int player)
{
    char tokens[12][48];
    for (int i = 0; i < 12; ++i) put(tokens[i], 48, kDefaults[i]);
    snes_gamepad_map_write(config, player, tokens);
}

void snes_gamepad_labels(const char* config, int player, char (*out)[32])
{
    char tokens[12][48];
    if (!snes_gamepad_map_read(config, player, tokens)) return;
    for (int i = 0; i < 12; ++i) put(out[i], 32, snes_gamepad_label(tokens[kSnesUiToGamepadConfig[i]]));
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player)
{
    const char* guid;
    if (!guid_of(m, player, &guid)) return 0;
    std::string v;
    const std::string sec = profile_section(guid);
    // Either value is enough. Deleting a profile blanks both, so a deleted one is reported as
    // absent even though its section remains.
    return (section_value(launcher_binds_config_path(), sec, "Controls", &v) && !v.empty()) ||
                   (section_value(launcher_binds_config_path(), sec, "Name", &v) && !v.empty())
               ? 1
               : 0;
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player)
{
    const char* guid;
    if (!guid_of(m, player, &guid)) return;
    const char* cfg = launcher_binds_config_path();
    const std::string sec = profile_section(guid);
    std::string v;
    // A profile without Controls leaves the player's current map as it is.
    if (section_value(cfg, sec, "Controls", &v) && !v.empty()) set_value(cfg, "GamepadMap", map_key(player), v);
    // Read as input.ini's deadzone is: "12abc" or a wrapping number keeps the default.
    int dz = 10;
    if (section_value(cfg, sec, "Deadzone", &v) && !holds_nul(v)) dz = oui_pad_binds_deadzone_text(v.c_str(), dz);
    m->s.deadzone[player - 1] = dz;
    if (section_value(cfg, sec, "Name", &v) && !v.empty() && !holds_nul(v))
        put(m->player_pad_name[player - 1], sizeof m->player_pad_name[player - 1], v.c_str());
    // Has to come last, as the labels are read back from the map written above.
    relabel(m, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player)
{
    const char* guid;
    if (!guid_of(m, player, &guid)) return;
    const char* cfg = launcher_binds_config_path();
    const std::string sec = profile_section(guid);
    char tokens[12][48];
    // guid_of has limited the player to 1..8, so the read fills all twelve tokens, with defaults
    // where the file has none.
    snes_gamepad_map_read(cfg, player, tokens);
    set_value(cfg, sec, "Controls", joined(tokens));
    const int dz = m->s.deadzone[player - 1];
    // Stored within 0..100: -5 is written as 0 and 140 as 100. The model's own value is not
    // changed.
    set_value(cfg, sec, "Deadzone", std::to_string(dz < 0 ? 0 : dz > 100 ? 100 : dz));
    if (m->player_pad_name[player - 1][0]) set_value(cfg, sec, "Name", m->player_pad_name[player - 1]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name)
{
    const char* guid;
    if (!guid_of(m, player, &guid) || !name || !*name) return;
    const std::string sec = profile_section(guid);
    set_value(launcher_binds_config_path(), sec, "Name", name);
    set_value(launcher_binds_config_path(), sec, "NameCustom", "1");
    // The model is updated too, so the new name shows without reading the file again. It is cut to
    // the model's buffer, while the file is given the whole name.
    put(m->player_pad_name[player - 1], sizeof m->player_pad_name[player - 1], name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player)
{
    const char* guid;
    if (!guid_of(m, player, &guid)) return;
    const std::string sec = profile_section(guid);
    // The values are blanked rather than the lines removed. The player's current map and the name
    // in the model stay as they are.
    for (const char* k : {"Controls", "Name", "Deadzone"}) set_value(launcher_binds_config_path(), sec, k, "");
    set_value(launcher_binds_config_path(), sec, "NameCustom", "0");
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPad* pads, int count)
{
    if (!m || !m->profile || !m->profile->id || strcmp(m->profile->id, "snes") != 0) return;
    if (!pads || count < 0) count = 0;
    if (count > LAUNCHER_MAX_PADS) count = LAUNCHER_MAX_PADS;
    const int players = m->player_count < 8 ? m->player_count : 8;
    // Shared by the passes below: taken stops two seats from getting one pad, and has_pad marks
    // the seats already served. The first pass must finish for all seats before the second starts,
    // or a seat without a pad could take one that a later seat holds.
    bool taken[LAUNCHER_MAX_PADS] = {};
    bool has_pad[8] = {};
    // Players keep the pad they hold.
    for (int p = 0; p < players; ++p) {
        if (m->s.player_src[p] != 2) continue;
        const uint32_t inst = m->s.player_gamepad_instance[p];
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i)
            if (!taken[i] && inst && pads[i].id + 1 == inst && strcmp(pads[i].guid, m->s.player_gamepad_guid[p]) == 0)
                found = i;
        if (found >= 0) {
            taken[found] = has_pad[p] = true;
            m->player_pad_id[p] = pads[found].id;
        } else {
            // The GUID is kept when the instance is dropped, so the next pass can find the same
            // pad again once it is back.
            m->s.player_gamepad_instance[p] = 0;
            m->player_pad_id[p] = 0;
        }
    }
    // The others take the first free pad of their GUID, or any with a GUID.
    for (int p = 0; p < players; ++p) {
        if (m->s.player_src[p] != 2 || has_pad[p]) continue;
        const char* guid = m->s.player_gamepad_guid[p];
        for (int i = 0; i < count; ++i) {
            if (taken[i] || !pads[i].guid[0] || (guid[0] && strcmp(guid, pads[i].guid) != 0)) continue;
            taken[i] = has_pad[p] = true;
            // A seat with no GUID adopts the pad completely, including its profile. A seat that
            // already has one just gets the new instance and id, and its map is left alone.
            if (!guid[0]) {
                launcher_model_set_source(m, p, 2, pads[i].id, pads[i].name, pads[i].guid);
                launcher_binds_apply_snes_pad_profile(m, p + 1);
            } else {
                m->s.player_gamepad_instance[p] = pads[i].id + 1;
                m->player_pad_id[p] = pads[i].id;
            }
            break;
        }
    }
    // Names: the profile's, else the matched pad's.
    const char* cfg = launcher_binds_config_path();
    for (int p = 0; p < players; ++p) {
        if (m->s.player_src[p] != 2 || !m->s.player_gamepad_guid[p][0]) continue;
        std::string name;
        if (section_value(cfg, profile_section(m->s.player_gamepad_guid[p]), "Name", &name) && !name.empty() &&
            !holds_nul(name)) {
            put(m->player_pad_name[p], sizeof m->player_pad_name[p], name.c_str());
            continue;
        }
        // has_pad is needed beside the id: a seat that lost its pad has id 0, which would
        // otherwise match a real pad with id 0.
        for (int i = 0; i < count; ++i)
            if (has_pad[p] && pads[i].id == m->player_pad_id[p] && pads[i].name[0])
                put(m->player_pad_name[p], sizeof m->player_pad_name[p], pads[i].name);
    }
}
