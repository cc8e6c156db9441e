// input.ini's gamepad profiles. The store is loaded from the file on
// first use (and again when another path is named); a change rewrites
// the lines that no longer read as the store: a value that still reads
// the same is left as the user wrote it, with its comment and line end.
#include "oui_pad_binds.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/host_sdl_lib.h"
#include "launcher_ini_doc.h"
#include "launcher_model_saves.h"

namespace {

// Row count of the fixed arrays below. A spec that declares more inputs is cut to this by
// spec_count, so raise it before adding a console with over 24 inputs.
constexpr int kMaxInputs = 24;

// One remembered controller. It is plain data with no pointers because slots are cleared with
// memset, and an all-zero record is a free slot.
struct PadGuidMap {
    // Holds 39 characters and the NUL. parse_doc and write_ini cut the keys of [gamepads] to 39 as
    // well, so a long key still finds the record it made.
    char guid[40];
    char name[64];
    int name_custom;
    int deadzone_pct;
    char src[kMaxInputs][48];
    int used;
};

// Everything known for one spec. The global row serves controllers without a record of their own
// and is the starting point for each new record.
struct PadStore {
    const OuiPadSpec* spec;
    char global[kMaxInputs][48];
    PadGuidMap maps[OUI_PAD_MAX_MAPS];
    // Zero makes the next ensure_init read the file again; oui_pad_binds_init clears it for just
    // that.
    int init;
    char path[1024];
};

// Static storage starts zeroed, and a null spec marks a free store.
PadStore s_stores[OUI_PAD_MAX_STORES];

// Cuts what does not fit, still ends dst with a NUL, and takes a null src as the empty string.
void copy_str(char* dst, size_t cap, const char* src)
{
    if (!dst || !cap) return;
    snprintf(dst, cap, "%s", src ? src : "");
}

int spec_count(const OuiPadSpec* s) { return s->count < 0 ? 0 : s->count > kMaxInputs ? kMaxInputs : s->count; }

int clamp_pct(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// A source as the store keeps it: the first entry of a list, trimmed,
// lower-case, at most 47 bytes; "none" and "disabled" are unbound. The
// runtime's reader ends a value at "#" or ";", and so does this one.
std::string source_of(const std::string& value)
{
    // With no "#" or ";" the search gives npos and substr keeps the whole value. "DPUP, a ; x"
    // becomes "DPUP, a " here, then "DPUP" at the comma, then "dpup".
    std::string v = value.substr(0, value.find_first_of("#;"));
    // Kept as C text; the runtime takes a name holding a NUL for none.
    if (v.substr(0, v.find(',')).find('\0') != std::string::npos) return "";
    v = lid_lower(lid_trim_controls(v.substr(0, v.find(','))));
    if (v.size() > 47) v.resize(47);
    if (v == "none" || v == "disabled") v.clear();
    return v;
}

// Specs are told apart by address, not by content, so a spec must be one lasting object: a copy of
// it would claim another store. Nothing releases a store once it is claimed.
PadStore* store_for(const OuiPadSpec* spec)
{
    if (!spec) return nullptr;
    for (PadStore& s : s_stores)
        if (s.spec == spec) return &s;
    for (PadStore& s : s_stores)
        if (!s.spec) {
            // Clearing also leaves init at 0, which makes ensure_init load the file for the new
            // store.
            memset(&s, 0, sizeof s);
            s.spec = spec;
            return &s;
        }
    fprintf(stderr, "[pad_binds] no free store for spec %p — raise OUI_PAD_MAX_STORES\n", (const void*)spec);
    return nullptr;
}

// The comparison is exact. Text from the file is lower-cased before it gets here, but the public
// functions pass their guid on as given, so callers must hand in lower-case GUIDs of at most 39
// characters.
PadGuidMap* find_map(PadStore* st, const char* guid)
{
    if (!guid || !*guid) return nullptr;
    for (PadGuidMap& m : st->maps)
        if (m.used && strcmp(m.guid, guid) == 0) return &m;
    return nullptr;
}

// Returns the existing record or sets up a free one; null means an empty GUID or all slots taken,
// and callers then drop the change. The pointer refers into st->maps and goes stale when
// ensure_init reloads.
PadGuidMap* alloc_map(PadStore* st, const char* guid)
{
    if (!guid || !*guid) return nullptr;
    if (PadGuidMap* m = find_map(st, guid)) return m;
    for (PadGuidMap& m : st->maps)
        if (!m.used) {
            memset(&m, 0, sizeof m);
            m.used = 1;
            m.deadzone_pct = st->spec->default_deadzone_pct;
            copy_str(m.guid, sizeof m.guid, guid);
            // A new controller starts with the bindings of the global mapping as they are now.
            // From here on the record has its own copy, so changing one input of a controller
            // leaves [mapping] alone.
            memcpy(m.src, st->global, sizeof m.src);
            return &m;
        }
    return nullptr;
}

// Fills all 24 rows, with empty text past the spec's count, so nothing of an earlier load stays
// behind.
void put_defaults(PadStore* st, char (*src)[48])
{
    const int n = spec_count(st->spec);
    for (int i = 0; i < kMaxInputs; ++i) copy_str(src[i], 48, i < n ? st->spec->defaults[i] : "");
}

// Finds the input a key line names, whatever its case, or -1 for a key the spec does not have. The
// key is lower-cased and cut to 31 bytes but the spec's names are not, so those must be lower-case
// and no longer than that.
int key_index(const OuiPadSpec* spec, const std::string& key)
{
    std::string k = lid_lower(key);
    if (k.size() > 31) k.resize(31);
    for (int i = 0; i < spec_count(spec); ++i)
        if (k == spec->key_names[i]) return i;
    return -1;
}

// Two d-pad directions on the same d-pad button: the one off its own
// default goes back to it (in memory; the file changes with the next edit).
void heal_cardinals(const OuiPadSpec* spec, char (*src)[48])
{
    // The directions are the rows from first up to but not including n, clipped to the spec's
    // inputs. For the PSX spec that is 0 to 3: up, down, left, right.
    const int first = spec->cardinal_first < 0 ? 0 : spec->cardinal_first;
    int n = first + spec->cardinal_count;
    if (n > spec_count(spec)) n = spec_count(spec);
    for (int i = first; i < n; ++i) {
        if (!src[i][0] || strcmp(src[i], spec->defaults[i]) == 0) continue;
        // With up and down both on "dpdown", down is at its own default, so up goes back to
        // "dpup". With the two swapped, neither is at its default, no clash is found and the swap
        // stays.
        for (int j = first; j < n; ++j)
            if (j != i && strcmp(src[j], spec->defaults[j]) == 0 && strcmp(src[i], spec->defaults[j]) == 0) {
                copy_str(src[i], 48, spec->defaults[i]);
                break;
            }
    }
}

// Expects the store to hold the defaults already, since a line only overwrites the value it names.
// When an input has several lines, the last one counts.
void parse_doc(PadStore* st, const LidDoc& doc)
{
    std::string section, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        std::string name;
        if (lid_header(&doc, i, &name)) {
            if (name.size() > 95) name.resize(95);
            // Pads are found by the GUID as C text: one holding a NUL is no pad's.
            section = name.find('\0') != std::string::npos ? std::string() : lid_lower(name);
            // The header alone is enough to register a controller, even with no lines under it.
            // "mapping." with nothing after the dot registers none.
            if (section.compare(0, 8, "mapping.") == 0 && section.size() > 8) alloc_map(st, section.c_str() + 8);
            continue;
        }
        if (!lid_key_value(&doc, i, &key, &value)) continue;
        // A GUID or pad name holding a NUL would be kept cut at it.
        const bool holds_nul = key.find('\0') != std::string::npos || value.find('\0') != std::string::npos;
        // These lines come before the holds_nul test because source_of deals with a NUL itself and
        // turns such a value into unbound.
        if (section == "mapping") {
            const int b = key_index(st->spec, key);
            if (b >= 0) copy_str(st->global[b], 48, source_of(value).c_str());
        } else if (section == "gamepads") {
            if (holds_nul) continue;
            std::string g = lid_lower(key);
            if (g.size() > 39) g.resize(39);
            // A line here creates the record too, so a controller that has a name but no section
            // of its own is remembered, with the global mapping's bindings.
            if (PadGuidMap* m = alloc_map(st, g.c_str())) copy_str(m->name, 64, value.substr(0, 63).c_str());
        } else if (section.compare(0, 8, "mapping.") == 0) {
            PadGuidMap* m = find_map(st, section.c_str() + 8);
            // Null when the section's controller found no free slot; its lines are then passed
            // over.
            if (!m) continue;
            const std::string k = lid_lower(key);
            if (k == "deadzone") {
                // "12\0x" is no whole number, as "12abc" is not.
                if (!holds_nul) m->deadzone_pct = oui_pad_binds_deadzone_text(value.c_str(), m->deadzone_pct);
            } else if (k == "name_custom") {
                // Written as 0 or 1; atoi would take "1x" for 1 and "2" for a flag.
                int flag = 0;
                if (lid_whole(value, 0, 1, &flag))
                    m->name_custom = flag;
                else
                    lid_refuse_value(st->path, key, value, "0 or 1");
            } else if (k == "name") {
                // Fills a gap only: a name already taken from [gamepads] stays, and a [gamepads]
                // line further down still replaces this one.
                if (!m->name[0] && !holds_nul) copy_str(m->name, 64, value.substr(0, 63).c_str());
            } else {
                const int b = key_index(st->spec, key);
                if (b >= 0) copy_str(m->src[b], 48, source_of(value).c_str());
            }
        }
    }
}

// Every public function that needs the store comes through here. The loaded store is reused while
// the same path is passed; a null path stands for input.ini and is read again at each call. Null
// comes back only when store_for has no store to give.
PadStore* ensure_init(const OuiPadSpec* spec, const char* path)
{
    PadStore* st = store_for(spec);
    if (!st) return nullptr;
    const char* p = path ? path : "input.ini";
    if (st->init && path && strcmp(st->path, path) == 0) return st;
    // Defaults go in before the file is read, so keys the file lacks, or a file that cannot be
    // loaded, leave a full set of bindings.
    put_defaults(st, st->global);
    memset(st->maps, 0, sizeof st->maps);
    copy_str(st->path, sizeof st->path, p);
    LidDoc doc;
    if (lid_load(&doc, p, "input.ini")) parse_doc(st, doc);
    // Healing has to wait for the whole file, as it compares the directions with each other.
    heal_cardinals(spec, st->global);
    for (PadGuidMap& m : st->maps)
        if (m.used) heal_cardinals(spec, m.src);
    // Set even when the load failed, so a bad file is not read again at each call with that path.
    st->init = 1;
    return st;
}

// Column where the "=" signs line up: the spec's fixed width if it has one, else the longest key
// name but at least 11, the length of "name_custom".
int key_width(const OuiPadSpec* spec)
{
    if (spec->key_field_width > 0) return spec->key_field_width;
    int w = 11;
    for (int i = 0; i < spec_count(spec); ++i)
        if ((int)strlen(spec->key_names[i]) > w) w = (int)strlen(spec->key_names[i]);
    return w;
}

// Pads the key but does not cut it. At width 9, "deadzone" with 10 gives "deadzone  = 10", while
// "name_custom" is longer than the column and simply pushes its "=" to the right.
std::string kv_line(int width, const char* key, const std::string& value)
{
    char buf[160];
    snprintf(buf, sizeof buf, "%-*s = %s", width, key, value.c_str());
    return buf;
}

std::vector<std::string> mapping_body(const PadStore* st, const char (*src)[48])
{
    std::vector<std::string> body;
    const int w = key_width(st->spec);
    for (int b = 0; b < spec_count(st->spec); ++b) body.push_back(kv_line(w, st->spec->key_names[b], src[b]));
    return body;
}

// Lines of a new [mapping.<guid>] section. The controller's name is left out, since write_ini and
// write_fresh put it under [gamepads].
std::vector<std::string> guid_body(const PadStore* st, const PadGuidMap& m)
{
    const int w = key_width(st->spec);
    std::vector<std::string> body;
    body.push_back(kv_line(w, "deadzone", std::to_string(clamp_pct(m.deadzone_pct))));
    body.push_back(kv_line(w, "name_custom", m.name_custom ? "1" : "0"));
    for (const std::string& l : mapping_body(st, m.src)) body.push_back(l);
    return body;
}

// Used when there is no file yet: the spec's seed text, then names, global mapping and
// controllers. [gamepads] is left out when no controller has a name.
bool write_fresh(const PadStore* st, const char* path)
{
    std::string out = st->spec->file_seed ? st->spec->file_seed : "";
    bool named = false;
    for (const PadGuidMap& m : st->maps) named |= m.used && m.name[0];
    if (named) {
        out += "[gamepads]\n";
        for (const PadGuidMap& m : st->maps)
            if (m.used && m.name[0]) out += std::string(m.guid) + " = " + m.name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    for (const std::string& l : mapping_body(st, st->global)) out += l + "\n";
    out += "\n";
    for (const PadGuidMap& m : st->maps) {
        if (!m.used) continue;
        out += std::string("[mapping.") + m.guid + "]\n";
        for (const std::string& l : guid_body(st, m)) out += l + "\n";
        out += "\n";
    }
    return lm_save_file(path, out.data(), out.size());
}

// Makes the key lines of a mapping section read as src (and, for a
// controller, its dead zone and name flag).
bool sync_section(LidDoc* doc, size_t head, const PadStore* st, const char (*src)[48], const PadGuidMap* m)
{
    bool changed = false;
    const int w = key_width(st->spec);
    // Leaves, replaces or inserts one line. A missing key is inserted even if same is true, so
    // callers that accept a missing key must check for that first. The line is looked up anew each
    // time because an insert shifts the ones after it.
    auto want = [&](const char* key, const std::string& value, bool same) {
        const size_t at = lid_find_key(doc, head, key);
        if (at != kLidNpos && same) return;
        const std::string line = kv_line(w, key, value);
        if (at != kLidNpos)
            lid_replace(doc, at, line);
        else
            lid_insert_in_section(doc, head, line);
        changed = true;
    };
    std::string value;
    auto current = [&](const char* key) {
        const size_t at = lid_find_key(doc, head, key);
        // Cleared first so that a missing key does not show the text of the key asked for before
        // it.
        value.clear();
        if (at != kLidNpos) lid_key_value(doc, at, nullptr, &value);
        return at != kLidNpos;
    };
    if (m) {
        const int dz = clamp_pct(m->deadzone_pct);
        bool have = current("deadzone");
        // A line holding a NUL reads as no number, whatever comes before it.
        want("deadzone", std::to_string(dz),
             have && value.find('\0') == std::string::npos && oui_pad_binds_deadzone_text(value.c_str(), -1) == dz);
        have = current("name_custom");
        int flag = 0;
        // A missing or unreadable flag is written out, unlike a missing binding below.
        want("name_custom", m->name_custom ? "1" : "0",
             have && lid_whole(value, 0, 1, &flag) && (flag != 0) == (m->name_custom != 0));
    }
    for (int b = 0; b < spec_count(st->spec); ++b) {
        const char* key = st->spec->key_names[b];
        const bool have = current(key);
        // A key the section lacks reads as the default (the global mapping
        // for a controller): written only when the store differs.
        const char* fallback = m ? st->global[b] : st->spec->defaults[b];
        // Compared as the reader would take it, so "DPUP, a ; mine" matches a stored "dpup" and
        // keeps its second source and comment.
        const bool same = have ? source_of(value) == src[b] : strcmp(fallback, src[b]) == 0;
        // Without this, want would add a line for each key the section leaves to its fallback.
        if (!have && same) continue;
        want(key, src[b], same);
    }
    return changed;
}

// Brings the file in line with the store. It loads the file afresh instead of keeping a copy, so
// lines the user changed elsewhere in it since the last load survive.
void write_ini(const PadStore* st)
{
    LidDoc doc;
    const char* path = st->path;
    // A file that cannot be loaded is left alone; the change then lives in memory only.
    if (!lid_load(&doc, path, "input.ini")) return;
    if (!doc.existed) {
        write_fresh(st, path);
        return;
    }
    bool changed = false;
    std::string name, key, value;
    // Sections and [gamepads] lines of controllers no longer remembered go.
    for (size_t i = 0; i < doc.lines.size();) {
        if (lid_header(&doc, i, &name)) {
            const std::string l = lid_lower(name);
            if (l.compare(0, 8, "mapping.") == 0 && l.size() > 8 &&
                !find_map(const_cast<PadStore*>(st), l.c_str() + 8)) {
                // The index is not advanced after the erase, because the line that followed the
                // section now stands at i.
                lid_erase(&doc, i, lid_section_end(&doc, i));
                changed = true;
                continue;
            }
        }
        ++i;
    }
    size_t gp = lid_find_section(&doc, "gamepads", true);
    if (gp != kLidNpos) {
        const size_t end = lid_section_end(&doc, gp);
        // Runs backwards from the section's last line to the one below its header, so an erase
        // does not shift lines still to be visited.
        for (size_t i = end; i-- > gp + 1;) {
            if (!lid_key_value(&doc, i, &key, &value)) continue;
            std::string g = lid_lower(key);
            if (g.size() > 39) g.resize(39);
            const PadGuidMap* m = find_map(const_cast<PadStore*>(st), g.c_str());
            // A controller that is remembered but has no name loses its line as well.
            if (!m || !m->name[0]) {
                lid_erase(&doc, i, i + 1);
                changed = true;
            }
        }
    }
    for (const PadGuidMap& m : st->maps) {
        if (!m.used || !m.name[0]) continue;
        // Looked up again for each controller, since an earlier round may have created the section
        // or moved it.
        gp = lid_find_section(&doc, "gamepads", true);
        const std::string line = std::string(m.guid) + " = " + m.name;
        if (gp == kLidNpos) {
            // Above the mappings, as a fresh file has it.
            const size_t mp = lid_find_section(&doc, "mapping", true);
            if (mp == kLidNpos) {
                lid_append_section(&doc, "gamepads", {line});
            } else {
                // The new lines take the line end of the [mapping] header, so a CRLF file stays
                // CRLF here.
                const bool crlf = doc.lines[mp].crlf;
                doc.lines.insert(doc.lines.begin() + (long)mp, {LidLine{"[gamepads]", crlf}, LidLine{line, crlf},
                                                               LidLine{"", crlf}});
            }
            changed = true;
            continue;
        }
        const size_t at = lid_find_key(&doc, gp, m.guid);
        if (at != kLidNpos) {
            lid_key_value(&doc, at, nullptr, &value);
            // Compared over 63 bytes, as much as parse_doc keeps, so a longer name in the file is
            // not cut down just because it was read.
            if (value.substr(0, 63) == m.name) continue;
            lid_replace(&doc, at, line);
        } else {
            lid_insert_in_section(&doc, gp, line);
        }
        changed = true;
    }
    // Searched only now because the [gamepads] step can insert lines above this section.
    size_t mp = lid_find_section(&doc, "mapping", true);
    if (mp == kLidNpos) {
        lid_append_section(&doc, "mapping", mapping_body(st, st->global));
        changed = true;
    } else {
        changed |= sync_section(&doc, mp, st, st->global, nullptr);
    }
    for (const PadGuidMap& m : st->maps) {
        if (!m.used) continue;
        const std::string sec = std::string("mapping.") + m.guid;
        const size_t head = lid_find_section(&doc, sec.c_str(), true);
        if (head == kLidNpos) {
            // A controller without a section gets a complete one, including the inputs that match
            // the global mapping.
            lid_append_section(&doc, sec.c_str(), guid_body(st, m));
            changed = true;
        } else {
            changed |= sync_section(&doc, head, st, m.src, &m);
        }
    }
    // A store that already agrees with the file causes no write, so callers can call write_ini
    // after each change without checking.
    if (changed) lid_save(&doc, path);
}

bool guid_ok(const char* g) { return g && *g; }

}  // namespace

int oui_pad_binds_deadzone_text(const char* text, int fallback)
{
    // atoi would wrap "4294967295" to -1 (so 0) and read "12abc" as 12.
    const char* digits = text && text[0] == '-' ? text + 1 : text;
    // Asks for a digit up front because strtoll would also accept leading blanks and a "+". " 5",
    // "+5" and "-" all give the fallback.
    if (!digits || digits[0] < '0' || digits[0] > '9') return fallback;
    char* end = nullptr;
    // strtoll stops at the ends of long long instead of wrapping, so a number of any length still
    // ends up at 0 or 100 below.
    const long long v = strtoll(text, &end, 10);
    if (*end) return fallback;
    return v < 0 ? 0 : v > 100 ? 100 : int(v);
}

// Out is emptied first, so an unknown kind or a code SDL has no name for gives "", which the store
// takes as unbound.
void oui_pad_source_text(int kind, int code, int axis_dir, char* out, int cap)
{
    if (!out || cap <= 0) return;
    out[0] = 0;
    if (kind == 1) {
        const char* n = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)code);
        if (n) copy_str(out, (size_t)cap, n);
    } else if (kind == 2) {
        const char* n = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)code);
        // The left stick's x axis gives "leftx-" for a negative axis_dir and "leftx+" for a
        // positive one; zero counts as positive.
        if (n) snprintf(out, (size_t)cap, "%s%c", n, axis_dir < 0 ? '-' : '+');
    }
}

// Forces a fresh read even for the path already loaded, which drops what is in memory.
void oui_pad_binds_init(const OuiPadSpec* spec, const char* path)
{
    if (PadStore* st = store_for(spec)) st->init = 0;
    ensure_init(spec, path);
}

// Records a controller with its bindings unchanged, or with the global mapping's if it is new.
void oui_pad_binds_remember(const OuiPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone_pct)
{
    PadStore* st = ensure_init(spec, path);
    if (!st || !guid_ok(guid)) return;
    PadGuidMap* m = alloc_map(st, guid);
    if (!m) return;
    // The placeholder "Gamepad" is not worth storing, and a name marked as custom is kept unless
    // it is empty.
    if (name && *name && strcmp(name, "Gamepad") != 0 && (!m->name_custom || !m->name[0]))
        copy_str(m->name, sizeof m->name, name);
    // A negative value means no opinion and keeps the dead zone there is; in
    // oui_pad_binds_save_profile it means the spec's default.
    if (deadzone_pct >= 0) m->deadzone_pct = clamp_pct(deadzone_pct);
    write_ini(st);
}

// Sets name, flag and dead zone outright, without regard to an earlier custom name. An empty name
// keeps the old one; the bindings are not touched.
void oui_pad_binds_save_profile(const OuiPadSpec* spec, const char* path, const char* guid, const char* name,
                                int name_custom, int deadzone_pct)
{
    PadStore* st = ensure_init(spec, path);
    if (!st || !guid_ok(guid)) return;
    PadGuidMap* m = alloc_map(st, guid);
    if (!m) return;
    if (name && *name) copy_str(m->name, sizeof m->name, name);
    m->name_custom = name_custom ? 1 : 0;
    m->deadzone_pct = clamp_pct(deadzone_pct < 0 ? spec->default_deadzone_pct : deadzone_pct);
    write_ini(st);
}

void oui_pad_binds_rename(const OuiPadSpec* spec, const char* path, const char* guid, const char* name)
{
    PadStore* st = ensure_init(spec, path);
    if (!st || !guid_ok(guid) || !name || !*name) return;
    PadGuidMap* m = alloc_map(st, guid);
    if (!m) return;
    copy_str(m->name, sizeof m->name, name);
    // The flag is what stops oui_pad_binds_remember from putting the device's own name back.
    m->name_custom = 1;
    write_ini(st);
}

// Clearing the record is all that is needed here: write_ini no longer finds the GUID and removes
// its section and its [gamepads] line.
void oui_pad_binds_delete(const OuiPadSpec* spec, const char* path, const char* guid)
{
    PadStore* st = ensure_init(spec, path);
    if (!st) return;
    PadGuidMap* m = find_map(st, guid);
    if (!m) return;
    memset(m, 0, sizeof *m);
    write_ini(st);
}

void oui_pad_binds_label(const OuiPadSpec* spec, const char* path, const char* guid, int b, char* out, int cap)
{
    if (!out || cap <= 0) return;
    out[0] = 0;
    PadStore* st = ensure_init(spec, path);
    const char* src = nullptr;
    // A controller with no record shows the global mapping. A bad index or a missing store leaves
    // src null and reads "(unbound)", like an empty binding.
    if (st && b >= 0 && b < spec_count(spec)) {
        PadGuidMap* m = find_map(st, guid);
        src = m ? m->src[b] : st->global[b];
    }
    copy_str(out, (size_t)cap, src && *src ? src : "(unbound)");
}

// The first change for an unknown controller creates its record from the global mapping, so the
// other inputs keep what oui_pad_binds_label showed before.
void oui_pad_binds_set(const OuiPadSpec* spec, const char* path, const char* guid, int b, int kind, int code,
                       int axis_dir)
{
    PadStore* st = ensure_init(spec, path);
    if (!st || !guid_ok(guid) || b < 0 || b >= spec_count(spec)) return;
    PadGuidMap* m = alloc_map(st, guid);
    if (!m) return;
    char text[48];
    oui_pad_source_text(kind, code, axis_dir, text, sizeof text);
    // Lower-cased because source_of lower-cases what it reads; otherwise sync_section would see a
    // difference and rewrite the line each time.
    copy_str(m->src[b], sizeof m->src[b], lid_lower(text).c_str());
    write_ini(st);
}

// Goes back to the spec's defaults, not to the global mapping. Name and dead zone stay.
void oui_pad_binds_reset(const OuiPadSpec* spec, const char* path, const char* guid)
{
    PadStore* st = ensure_init(spec, path);
    if (!st || !guid_ok(guid)) return;
    PadGuidMap* m = alloc_map(st, guid);
    if (!m) return;
    put_defaults(st, m->src);
    write_ini(st);
}

int oui_pad_binds_known_count(const OuiPadSpec* spec, const char* path)
{
    PadStore* st = ensure_init(spec, path);
    int n = 0;
    if (st)
        for (const PadGuidMap& m : st->maps) n += m.used != 0;
    return n;
}

// Walks the used slots in slot order, returning 1 for a hit and 0 past the end. An index holds
// only until controllers are added or deleted, because a freed slot can be taken again.
int oui_pad_binds_known_at(const OuiPadSpec* spec, const char* path, int index, char* guid_out, int guid_cap,
                           char* name_out, int name_cap)
{
    if (guid_out && guid_cap > 0) guid_out[0] = 0;
    if (name_out && name_cap > 0) name_out[0] = 0;
    PadStore* st = ensure_init(spec, path);
    if (!st || index < 0) return 0;
    for (const PadGuidMap& m : st->maps) {
        // Free slots are skipped without counting. For index 1 the first used slot lowers it to 0
        // and is passed over, and the second one matches.
        if (!m.used || index-- > 0) continue;
        if (guid_out && guid_cap > 0) copy_str(guid_out, (size_t)guid_cap, m.guid);
        if (name_out && name_cap > 0) {
            // A controller without a useful name is shown with the last eight characters of its
            // GUID, to tell several apart; a shorter GUID gives plain "Controller".
            const size_t g = strlen(m.guid);
            if (m.name[0] && strcmp(m.name, "Gamepad") != 0)
                copy_str(name_out, (size_t)name_cap, m.name);
            else if (g < 8)
                copy_str(name_out, (size_t)name_cap, "Controller");
            else
                snprintf(name_out, (size_t)name_cap, "Controller \xE2\x80\xA6%s", m.guid + g - 8);
        }
        return 1;
    }
    return 0;
}

// Gives the stored name as it is, empty for an unknown controller; the made-up "Controller" label
// comes from oui_pad_binds_known_at alone.
void oui_pad_binds_name(const OuiPadSpec* spec, const char* path, const char* guid, char* out, int cap)
{
    if (!out || cap <= 0) return;
    out[0] = 0;
    PadStore* st = ensure_init(spec, path);
    if (PadGuidMap* m = st ? find_map(st, guid) : nullptr) copy_str(out, (size_t)cap, m->name);
}

int oui_pad_binds_name_is_custom(const OuiPadSpec* spec, const char* path, const char* guid)
{
    PadStore* st = ensure_init(spec, path);
    PadGuidMap* m = st ? find_map(st, guid) : nullptr;
    return m && m->name_custom ? 1 : 0;
}

// A controller not remembered gets the spec's default, so spec itself must not be null.
int oui_pad_binds_deadzone(const OuiPadSpec* spec, const char* path, const char* guid)
{
    PadStore* st = ensure_init(spec, path);
    PadGuidMap* m = st ? find_map(st, guid) : nullptr;
    return m ? clamp_pct(m->deadzone_pct) : spec->default_deadzone_pct;
}

// Puts file in the directory of ref, taking both kinds of slash: "cfg/keybinds.ini" and
// "input.ini" give "cfg/input.ini". A ref without a slash, or a null one, gives just file.
void oui_pad_binds_sibling_path(const char* ref, const char* file, char* out, int cap)
{
    if (!out || cap <= 0) return;
    out[0] = 0;
    if (!file || !*file) return;
    size_t cut = 0;
    if (ref)
        for (size_t i = 0; ref[i]; ++i)
            if (ref[i] == '/' || ref[i] == '\\') cut = i + 1;
    // Keeps one byte for the NUL when the directory alone fills the buffer; the file name is then
    // cut too.
    if (cut > (size_t)cap - 1) cut = (size_t)cap - 1;
    if (cut) memcpy(out, ref, cut);
    out[cut] = 0;
    snprintf(out + cut, (size_t)cap - cut, "%s", file);
}

namespace {
// These names are the keys in the user's file, so a renamed entry no longer finds its saved line.
// Their order is the input index b of the public functions.
const char* const kPsxPadKeyName[24] = {"up",    "down",  "left",    "right",   "triangle", "circle",
                                        "cross", "square", "l1",     "l2",      "r1",       "r2",
                                        "l3",    "r3",    "start",   "select",  "ls_up",    "ls_down",
                                        "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// Runs parallel to kPsxPadKeyName: index 4, "triangle", defaults to "y", and index 16, "ls_up", to
// "lefty-". Reorder both or neither.
const char* const kPsxPadDefaults[24] = {"dpup",   "dpdown", "dpleft", "dpright", "y",           "b",
                                         "a",      "x",      "leftshoulder", "lefttrigger", "rightshoulder",
                                         "righttrigger", "leftstick", "rightstick", "start", "back",
                                         "lefty-", "lefty+", "leftx-", "leftx+", "righty-", "righty+",
                                         "rightx-", "rightx+"};
const char* const kPsxProbe[] = {"ls_", "rs_", nullptr};
}  // namespace

// Filled by position: 24 inputs, of which 4 are d-pad directions starting at index 0, a dead zone
// of 10 percent and a key column of 9. The seed text goes only into a file that does not exist
// yet.
const OuiPadSpec kPsxPadSpec = {
    kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9,
    "; Tarnwheel input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n",
    kPsxProbe, 0};

// The PSX functions from here on just fill in kPsxPadSpec, so they all work on the one store that
// belongs to it, and the path rules of ensure_init apply to each.
void oui_psx_pad_binds_init(const char* path) { oui_pad_binds_init(&kPsxPadSpec, path); }
void oui_psx_pad_binds_label(const char* path, const char* guid, int b, char* out, int cap)
{
    oui_pad_binds_label(&kPsxPadSpec, path, guid, b, out, cap);
}
void oui_psx_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir)
{
    oui_pad_binds_set(&kPsxPadSpec, path, guid, b, kind, code, axis_dir);
}
void oui_psx_pad_binds_reset(const char* path, const char* guid) { oui_pad_binds_reset(&kPsxPadSpec, path, guid); }
void oui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone_pct)
{
    oui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone_pct);
}
void oui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone_pct)
{
    oui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, name_custom, deadzone_pct);
}
void oui_psx_pad_binds_rename(const char* path, const char* guid, const char* name)
{
    oui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void oui_psx_pad_binds_delete(const char* path, const char* guid) { oui_pad_binds_delete(&kPsxPadSpec, path, guid); }
int oui_psx_pad_binds_known_count(const char* path) { return oui_pad_binds_known_count(&kPsxPadSpec, path); }
int oui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_cap, char* name_out,
                               int name_cap)
{
    return oui_pad_binds_known_at(&kPsxPadSpec, path, index, guid_out, guid_cap, name_out, name_cap);
}
void oui_psx_pad_binds_name(const char* path, const char* guid, char* out, int cap)
{
    oui_pad_binds_name(&kPsxPadSpec, path, guid, out, cap);
}
int oui_psx_pad_binds_name_is_custom(const char* path, const char* guid)
{
    return oui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int oui_psx_pad_binds_deadzone(const char* path, const char* guid)
{
    return oui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}
