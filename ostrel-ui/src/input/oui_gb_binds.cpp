// Game Boy keys: "keyboard.<action>.<slot>=key:<code>" lines anywhere in
// the file; a value that is neither that with a code of 0 to 511 nor
// "none" is told and passed over. After a load a key bound twice stays
// with one binding: the one the user chose over a default, else slot 0,
// else the lower action.
#include "oui_gb_binds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher_ini_doc.h"

namespace {

// Keeps one table of keys in memory for one preferences file at a time. The calls that take a path
// first go through ensure, which loads when nothing is loaded yet or the path differs, and then
// read or change the table. A change frees the key from its other bindings before it is stored,
// and write_prefs then compares all slots with the file. A null path keeps changes in memory only.
// Code 0 means unbound and is the one code that several slots may share.
const char* const kGbActionName[OUI_GB_ACTIONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kGbDefaults[OUI_GB_ACTIONS][OUI_GB_SLOTS] = {{82, 26}, {81, 22}, {80, 4},  {79, 7},
                                                      {29, 13}, {27, 14}, {40, 0},  {42, 229}};

int s_binds[OUI_GB_ACTIONS][OUI_GB_SLOTS];
int s_init;
std::string s_path;

const char* path_or_default(const char* p) { return p && *p ? p : "runtime_prefs.ini"; }

std::string key_of(int a, int s) { return std::string("keyboard.") + kGbActionName[a] + "." + std::to_string(s); }

void take_key(int code, int keep_a, int keep_s)
{
    for (int a = 0; a < OUI_GB_ACTIONS; ++a)
        for (int s = 0; s < OUI_GB_SLOTS; ++s)
            if (s_binds[a][s] == code && !(a == keep_a && s == keep_s)) s_binds[a][s] = 0;
}

// Settles keys bound more than once after a load. For each bound slot it looks through the whole
// table for the best holder of that code, then clears the others.
void sanitise()
{
    for (int a = 0; a < OUI_GB_ACTIONS; ++a)
        for (int s = 0; s < OUI_GB_SLOTS; ++s) {
            const int code = s_binds[a][s];
            if (!code) continue;
            int ka = a, ks = s;
            for (int b = 0; b < OUI_GB_ACTIONS; ++b)
                for (int t = 0; t < OUI_GB_SLOTS; ++t) {
                    if ((b == ka && t == ks) || s_binds[b][t] != code) continue;
                    // A binding counts as claimed when it differs from its own default. If up slot
                    // 0 is set to 4 while left slot 1 still has its default 4, up is claimed and
                    // left is not, so up keeps the key and left slot 1 becomes 0.
                    const bool claimed = code != kGbDefaults[b][t], keeper_claimed = code != kGbDefaults[ka][ks];
                    if ((claimed && !keeper_claimed) ||
                        (claimed == keeper_claimed && (t < ks || (t == ks && b < ka)))) {
                        ka = b;
                        ks = t;
                    }
                }
            take_key(code, ka, ks);
        }
}

// The code a value names: "key:<0..511>" or "none" (0); false for others.
bool code_of(const std::string& v, int* code)
{
    if (v == "none") {
        *code = 0;
        return true;
    }
    // The prefix is tested first, so substr(4) is reached only by text of at least four
    // characters.
    return v.compare(0, 4, "key:") == 0 && lid_whole(v.substr(4), 0, 511, code);
}

void load(const char* path)
{
    memcpy(s_binds, kGbDefaults, sizeof s_binds);
    s_path = path_or_default(path);
    s_init = 1;
    LidDoc doc;
    // With a null path no file is read and the defaults stand.
    if (path && lid_load(&doc, s_path.c_str(), "runtime_prefs.ini") && doc.existed) {
        std::string key, value;
        for (size_t i = 0; i < doc.lines.size(); ++i) {
            if (!lid_key_value(&doc, i, &key, &value)) continue;
            for (int a = 0; a < OUI_GB_ACTIONS; ++a)
                for (int s = 0; s < OUI_GB_SLOTS; ++s)
                    if (key == key_of(a, s) && !code_of(value, &s_binds[a][s]))
                        lid_refuse_value(s_path.c_str(), key, value, "key:<code> with a code from 0 to 511, or none");
        }
    }
    sanitise();
}

// Switching to another path drops the table in memory and loads that file's keys.
void ensure(const char* path)
{
    if (!s_init || s_path != path_or_default(path)) load(path);
}

std::string line_of(int a, int s)
{
    return s_binds[a][s] ? key_of(a, s) + "=key:" + std::to_string(s_binds[a][s]) : key_of(a, s) + "=none";
}

// Compares by meaning and not by text, so a line reading "key:0" already stands for an unbound
// slot and is not rewritten as "none".
bool same_code(const std::string& v, const void* ctx)
{
    int code = 0;
    return code_of(v, &code) && code == *(const int*)ctx;
}

// Lines belong to no section here: the first line of a key anywhere is
// the one replaced, a missing one goes to the end.
void write_prefs()
{
    LidDoc doc;
    // Leaving here when the file can't be loaded keeps it from being replaced by a document built
    // from nothing.
    if (!lid_load(&doc, s_path.c_str(), "runtime_prefs.ini")) return;
    bool changed = false;
    std::string key, value;
    for (int a = 0; a < OUI_GB_ACTIONS; ++a)
        for (int s = 0; s < OUI_GB_SLOTS; ++s) {
            const std::string k = key_of(a, s);
            size_t hit = kLidNpos;
            // The search stops at the first match, so value still holds that line's text when
            // same_code reads it below.
            for (size_t i = 0; i < doc.lines.size() && hit == kLidNpos; ++i)
                if (lid_key_value(&doc, i, &key, &value) && key == k) hit = i;
            if (hit != kLidNpos && same_code(value, &s_binds[a][s])) continue;
            // A missing line reads as the default.
            if (hit == kLidNpos && s_binds[a][s] == kGbDefaults[a][s]) continue;
            if (hit != kLidNpos) {
                lid_replace(&doc, hit, line_of(a, s));
            } else {
                // An added line takes the line ending of the last line, so a CRLF file stays CRLF.
                const bool crlf = !doc.lines.empty() && doc.lines.back().crlf;
                if (!doc.lines.empty() && !doc.final_eol) doc.lines.back().crlf = crlf;
                doc.final_eol = true;
                doc.lines.push_back({line_of(a, s), crlf});
            }
            changed = true;
        }
    if (changed) lid_save(&doc, s_path.c_str());
}

bool ok(int a, int s) { return a >= 0 && a < OUI_GB_ACTIONS && s >= 0 && s < OUI_GB_SLOTS; }

}  // namespace

// Loads even when the path is unchanged, so edits made to the file outside are picked up.
void oui_gb_binds_init(const char* path) { load(path); }

int oui_gb_binds_get_slot(const char* path, int action, int slot)
{
    ensure(path);
    return ok(action, slot) ? s_binds[action][slot] : 0;
}

int oui_gb_binds_get(const char* path, int action) { return oui_gb_binds_get_slot(path, action, 0); }

void oui_gb_binds_set_slot(const char* path, int action, int slot, int code)
{
    ensure(path);
    if (!ok(action, slot) || code < 0 || code > 511) return;
    // Unbinding skips this, as 0 is not a key to be taken. A slot that loses its key here is
    // written as "none" by the same write_prefs call.
    if (code) take_key(code, action, slot);
    s_binds[action][slot] = code;
    if (path) write_prefs();
}

void oui_gb_binds_set(const char* path, int action, int code) { oui_gb_binds_set_slot(path, action, 0, code); }

int oui_gb_binds_default(int action, int slot) { return ok(action, slot) ? kGbDefaults[action][slot] : 0; }

void oui_gb_binds_reset(const char* path)
{
    // Needed even though the table is overwritten next: it sets s_path, which decides the file
    // write_prefs changes.
    ensure(path);
    memcpy(s_binds, kGbDefaults, sizeof s_binds);
    if (path) write_prefs();
}
