// Genesis key and pad bindings, "[input.p<n>]" sections of "key.<input>"
// and "pad.<input>" lines. A value the launcher would not write (a key
// code past 0..517, "button:" past 0..31, "axis:" past 0..5, trailing
// text) is told and passed over, and the setters keep to those ranges, so
// what is written reads back.
#include "oui_genesis_binds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher_ini_doc.h"

namespace {

// Holds the keys and pad inputs of all Genesis players in memory for one settings file, and writes
// them back one player at a time. The calls that take a path go through ensure, which loads the
// file on first use or when the path changes; setters then check the range, store the value and
// call write_player. A pad binding has kind 0 for none, 1 for a button and 2 for an axis, and
// axis_dir has a meaning only for an axis. Parsing and printing must stay a matching pair, since
// both the load and the test for unchanged lines rest on them.
struct GenPadBind {
    int kind, code, axis_dir;
};

const char* const kGenKeyName[OUI_GEN_INPUTS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                 "C",  "Start", "X",   "Y",     "Z", "Mode"};
const int kGenDefaultKeyP1[OUI_GEN_INPUTS] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int kGenDefaultKeyP2[OUI_GEN_INPUTS] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const int kGenDefaultPad[OUI_GEN_INPUTS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int s_key[OUI_GEN_PLAYERS][OUI_GEN_INPUTS];
GenPadBind s_pad[OUI_GEN_PLAYERS][OUI_GEN_INPUTS];
int s_init;
std::string s_path;

const char* path_or_default(const char* p) { return p && *p ? p : "settings.ini"; }

// Scancodes and the mouse buttons 513..517; SDL's pad buttons and axes.
constexpr int kMaxKey = 517, kMaxButton = 31, kMaxAxis = 5;
const char* const kKeyWants = "a key code from 0 to 517";
const char* const kPadWants = "button:<0..31>, axis:<0..5> with :+ or :-, or none";

// "button:<n>", "axis:<n>" with an optional ":+" or ":-", or "none";
// false for any other text.
bool parse_pad(const std::string& v, GenPadBind* out)
{
    int code = 0;
    if (v == "none") {
        *out = {0, 0, 0};
        return true;
    }
    if (v.compare(0, 7, "button:") == 0) {
        if (!lid_whole(v.substr(7), 0, kMaxButton, &code)) return false;
        *out = {1, code, 0};
        return true;
    }
    if (v.compare(0, 5, "axis:") != 0) return false;
    // The search starts at 5 to pass over the colon of "axis:" itself. For "axis:3:-" it finds
    // position 6, leaving "-" as the direction and "3" as the number.
    const size_t colon = v.find(':', 5);
    const std::string dir = colon == std::string::npos ? "" : v.substr(colon + 1);
    // Without a second colon, colon - 5 is still a huge count, so substr takes the rest of the
    // text. "axis:3" is then axis 3 in the plus direction, while "axis:3:" is refused for its
    // empty direction.
    if ((colon != std::string::npos && dir != "+" && dir != "-") || !lid_whole(v.substr(5, colon - 5), 0, kMaxAxis, &code))
        return false;
    *out = {2, code, dir == "-" ? -1 : 1};
    return true;
}

// Each kind is held to its own range; the code of an unbound input plays no part.
bool pad_ok(int kind, int code)
{
    return (kind != 1 || (code >= 0 && code <= kMaxButton)) && (kind != 2 || (code >= 0 && code <= kMaxAxis));
}

// An axis is printed with its sign even for plus, so a binding read from "axis:3" prints as
// "axis:3:+". same_pad treats the two as equal, which keeps the shorter line from being rewritten.
std::string pad_text(const GenPadBind& b)
{
    char buf[32];
    if (b.kind == 1)
        snprintf(buf, sizeof buf, "button:%d", b.code);
    else if (b.kind == 2)
        snprintf(buf, sizeof buf, "axis:%d:%c", b.code, b.axis_dir < 0 ? '-' : '+');
    else
        snprintf(buf, sizeof buf, "none");
    return buf;
}

// Each player gets the same default pad layout, while default keys differ by player.
void defaults(int p)
{
    for (int i = 0; i < OUI_GEN_INPUTS; ++i) {
        s_key[p][i] = oui_genesis_binds_default_key(p, i);
        s_pad[p][i] = {1, kGenDefaultPad[i], 0};
    }
}

void load(const char* path)
{
    // Defaults go in before the file is read, so a missing file, section or line leaves them
    // standing.
    for (int p = 0; p < OUI_GEN_PLAYERS; ++p) defaults(p);
    s_path = path_or_default(path);
    s_init = 1;
    LidDoc doc;
    if (!lid_load(&doc, s_path.c_str(), "settings.ini") || !doc.existed) return;
    int cur = -1;
    std::string name, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            // Closing the section first keeps lines under an unknown or unclosed header from being
            // credited to the player above.
            cur = -1;
            if (doc.lines[i].text.find(']') == std::string::npos) continue;
            // Sections count players from 1 and the arrays from 0: "input.p1" fills row 0.
            for (int p = 0; p < OUI_GEN_PLAYERS; ++p)
                if (name == "input.p" + std::to_string(p + 1)) cur = p;
            continue;
        }
        if (cur < 0 || !lid_key_value(&doc, i, &key, &value)) continue;
        for (int b = 0; b < OUI_GEN_INPUTS; ++b) {
            if (key == std::string("key.") + kGenKeyName[b] && !lid_whole(value, 0, kMaxKey, &s_key[cur][b]))
                lid_refuse_value(s_path.c_str(), key, value, kKeyWants);
            if (key == std::string("pad.") + kGenKeyName[b] && !parse_pad(value, &s_pad[cur][b]))
                lid_refuse_value(s_path.c_str(), key, value, kPadWants);
        }
    }
}

void ensure(const char* path)
{
    if (!s_init || s_path != path_or_default(path)) load(path);
}

// The void pointer must point to an int: this is handed to lid_set_line as its comparison, with
// the address of the key as context.
bool same_int(const std::string& v, const void* ctx)
{
    int code = 0;
    return lid_whole(v, 0, kMaxKey, &code) && code == *(const int*)ctx;
}

bool same_pad(const std::string& v, const void* ctx)
{
    GenPadBind a;
    const GenPadBind& b = *(const GenPadBind*)ctx;
    if (!parse_pad(v, &a)) return false;
    // Only what matters for the kind is compared: nothing more for none, the code for a button,
    // the code and direction for an axis.
    return a.kind == b.kind && (a.kind == 0 || (a.code == b.code && (a.kind != 2 || a.axis_dir == b.axis_dir)));
}

// Writes one player's section from memory. The other players' sections are not visited, so editing
// player 2 leaves the lines of player 1 alone.
void write_player(int p)
{
    LidDoc doc;
    if (!lid_load(&doc, s_path.c_str(), "settings.ini")) return;
    const std::string sec = "input.p" + std::to_string(p + 1);
    bool changed = false;
    for (int b = 0; b < OUI_GEN_INPUTS; ++b) {
        const std::string k = std::string("key.") + kGenKeyName[b];
        // The last argument tells whether the key equals its default, which is what a load gives
        // for an absent line. The |= keeps an earlier change on record when later lines need none.
        changed |= lid_set_line(&doc, sec.c_str(), false, k.c_str(), k + " = " + std::to_string(s_key[p][b]), same_int,
                                &s_key[p][b], s_key[p][b] == oui_genesis_binds_default_key(p, b));
    }
    for (int b = 0; b < OUI_GEN_INPUTS; ++b) {
        const std::string k = std::string("pad.") + kGenKeyName[b];
        const GenPadBind def = {1, kGenDefaultPad[b], 0};
        // The default is turned into text and parsed again so that same_pad can compare it by the
        // same rules as a line of the file.
        changed |= lid_set_line(&doc, sec.c_str(), false, k.c_str(), k + " = " + pad_text(s_pad[p][b]), same_pad,
                                &s_pad[p][b], same_pad(pad_text(def), &s_pad[p][b]));
    }
    if (changed) lid_save(&doc, s_path.c_str());
}

bool ok(int p, int i) { return p >= 0 && p < OUI_GEN_PLAYERS && i >= 0 && i < OUI_GEN_INPUTS; }

}  // namespace

void oui_genesis_binds_init(const char* path) { load(path); }

int oui_genesis_binds_get_key(const char* path, int player, int input)
{
    ensure(path);
    return ok(player, input) ? s_key[player][input] : 0;
}

void oui_genesis_binds_get_pad(const char* path, int player, int input, int* kind, int* code, int* axis_dir)
{
    ensure(path);
    // An invalid player or input reads as unbound, and each result pointer may be null.
    const GenPadBind b = ok(player, input) ? s_pad[player][input] : GenPadBind{0, 0, 0};
    if (kind) *kind = b.kind;
    if (code) *code = b.code;
    if (axis_dir) *axis_dir = b.axis_dir;
}

void oui_genesis_binds_set_key(const char* path, int player, int input, int code)
{
    ensure(path);
    if (!ok(player, input) || code < 0 || code > kMaxKey) return;
    s_key[player][input] = code;
    write_player(player);
}

void oui_genesis_binds_set_pad(const char* path, int player, int input, int kind, int code, int axis_dir)
{
    ensure(path);
    if (!ok(player, input) || !pad_ok(kind, code)) return;
    // The direction is brought to -1 or 1 for an axis and 0 otherwise, so an axis set with
    // direction 0 is stored as plus, just as a load would read it.
    s_pad[player][input] = {kind, code, kind == 2 ? (axis_dir < 0 ? -1 : 1) : 0};
    write_player(player);
}

// Only the first two players have default keys; the others start unbound.
int oui_genesis_binds_default_key(int player, int input)
{
    if (input < 0 || input >= OUI_GEN_INPUTS) return 0;
    return player == 0 ? kGenDefaultKeyP1[input] : player == 1 ? kGenDefaultKeyP2[input] : 0;
}

void oui_genesis_binds_reset(const char* path, int player)
{
    // Loading first matters: the write that follows needs s_path, and the other players' rows must
    // match this file.
    ensure(path);
    if (player < 0 || player >= OUI_GEN_PLAYERS) return;
    defaults(player);
    write_player(player);
}
