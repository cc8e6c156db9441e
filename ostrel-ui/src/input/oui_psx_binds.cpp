// The launcher's PSX key table and its two files: keybinds.ini (shared
// with the runtime's reader, key names by host_bind_names.h as the runtime
// takes them) and one-player keyboard profiles. A rebind
// rewrites the lines that no longer read as the table and leaves every
// other line, comment, line end and section (the runtime's [guncon]
// among them) as it was.
#include "oui_psx_binds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/host_bind_names.h"
#include "launcher_ini_doc.h"
#include "launcher_model_saves.h"

namespace {

constexpr int P = OUI_PSX_KB_PLAYERS, N = OUI_PSX_KB_INPUTS;

const char* const kPsxKbKeyName[N] = {"up",    "down",  "left",    "right",   "triangle", "circle",
                                      "cross", "square", "l1",     "l2",      "r1",       "r2",
                                      "l3",    "r3",    "start",   "select",  "ls_up",    "ls_down",
                                      "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
const int32_t kPsxDefaults[N] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21, 23, 28, 40, 229,
                                 82, 81, 80, 79, 0, 0,  0,  0};

struct Table {
    int32_t prim[P][N];
    int32_t alt[P][N];
};

Table s_t;
int s_init;
std::string s_path;
int s_host_players;
int32_t s_host_defaults[P][N];

bool player_ok(int p) { return p >= 0 && p < P; }
bool input_ok(int b) { return b >= 0 && b < N; }

int32_t default_primary(int p, int b) { return p < s_host_players ? s_host_defaults[p][b] : kPsxDefaults[b]; }

void default_rows(Table* t)
{
    for (int p = 0; p < P; ++p)
        for (int b = 0; b < N; ++b) {
            t->prim[p][b] = default_primary(p, b);
            t->alt[p][b] = 0;
        }
}

// The player a section header selects (1..5), 0 for none.
int section_player(const std::string& name)
{
    // The runtime reads the name as C text; holding a NUL it is none of ours.
    if (name.compare(0, 6, "player") != 0 || name.find('\0') != std::string::npos) return 0;
    size_t i = 6;
    long n = 0;
    if (i >= name.size() || name[i] < '0' || name[i] > '9') return 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && n < 100) n = n * 10 + (name[i++] - '0');
    return n >= 1 && n <= P ? (int)n : 0;
}

int input_of(const std::string& key)
{
    const std::string k = lid_lower(key);
    for (int b = 0; b < N; ++b)
        if (k == kPsxKbKeyName[b]) return b;
    return -1;
}

// A name some key has ("None" too: it reads as unbound).
bool known_name(const std::string& v) { return host_bind_known(v.c_str()) != 0; }

// A binding and its optional second after a comma. Two key names hold a
// comma themselves ("," and "Keypad ,"): a value that is one name whole is
// that key, else the first comma with a key name on either side splits,
// else the first comma, as the runtime's reader takes it.
void split_value(const std::string& value, std::string* first, std::string* second, bool* has_second)
{
    size_t comma = value.find(',');
    if (comma != std::string::npos && known_name(lid_trim_controls(value))) {
        comma = std::string::npos;
    } else {
        for (size_t c = comma; c != std::string::npos; c = value.find(',', c + 1))
            if (known_name(lid_trim_controls(value.substr(0, c))) &&
                known_name(lid_trim_controls(value.substr(c + 1)))) {
                comma = c;
                break;
            }
    }
    *has_second = comma != std::string::npos;
    *first = lid_trim_controls(value.substr(0, comma));
    *second = *has_second ? lid_trim_controls(value.substr(comma + 1)) : std::string();
}

// Reads the player sections of doc into t; returns the native-only lines
// read. Bit p of *present is set when a section selected player p + 1.
int parse_doc(const LidDoc& doc, Table* t, unsigned* present)
{
    int native = 0, cur = 0;
    std::string name, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            cur = section_player(name);
            if (cur && present) *present |= 1u << (cur - 1);
            continue;
        }
        if (!cur || !lid_key_value(&doc, i, &key, &value)) continue;
        const int b = input_of(key);
        if (b < 0) continue;
        std::string a, c;
        bool two;
        // Names go on as C text: one holding a NUL is no key's ("Space\0x"
        // is not Space), and the runtime leaves such a value unbound too.
        if (value.find('\0') != std::string::npos) value.clear();
        split_value(value, &a, &c, &two);
        t->prim[cur - 1][b] = psx_kb_name_to_scancode(a.c_str());
        t->alt[cur - 1][b] = two ? psx_kb_name_to_scancode(c.c_str()) : 0;
        native += psx_kb_key_is_native_only(b);
    }
    return native;
}

// Unbound keys are written empty, so no reader takes them for a default.
std::string key_value(int32_t code)
{
    if (!code) return "";
    char buf[64];
    return psx_kb_scancode_to_name(code, buf, sizeof buf);
}

std::string format_line(int b, int32_t prim, int32_t alt)
{
    char line[160];
    if (alt)
        snprintf(line, sizeof line, "%-9s = %s, %s", kPsxKbKeyName[b], key_value(prim).c_str(), key_value(alt).c_str());
    else
        snprintf(line, sizeof line, "%-9s = %s", kPsxKbKeyName[b], key_value(prim).c_str());
    return line;
}

// A name that reads as unbound must say so; a misspelt key is rewritten.
int32_t strict_code(const std::string& name, bool* ok)
{
    const int32_t c = psx_kb_name_to_scancode(name.c_str());
    if (!c && !name.empty() && lid_lower(name) != "none") *ok = false;
    return c;
}

bool line_reads_as(const std::string& value, int32_t prim, int32_t alt)
{
    std::string a, c;
    bool two, ok = true;
    split_value(value, &a, &c, &two);
    const int32_t pa = strict_code(a, &ok);
    const int32_t pc = two ? strict_code(c, &ok) : 0;
    return ok && pa == prim && pc == alt;
}

const char* const kFileHeader[] = {
    "# Tarnwheel Keyboard Keybinds (keyboard -> DualShock).",
    "# Written by ostrel-ui's launcher (psx_keybinds-compatible format);",
    "# also read/regenerated by the game's own runtime. Edit values and",
    "# restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names, or \"None\" to leave an input unbound.",
    "# A key SDL gives no name of its own is written by number: Scancode 158.",
};

void player_body(const Table& t, int p, std::string* out)
{
    for (int b = 0; b < N; ++b) {
        *out += format_line(b, t.prim[p][b], t.alt[p][b]);
        *out += '\n';
    }
}

bool write_fresh(const char* path)
{
    std::string out;
    for (const char* l : kFileHeader) out += std::string(l) + "\n";
    out += "\n";
    for (int p = 0; p < P; ++p) {
        char sec[32];
        snprintf(sec, sizeof sec, "[player%d]\n", p + 1);
        out += sec;
        player_body(s_t, p, &out);
        out += "\n";
    }
    return lm_save_file(path, out.data(), out.size());
}

// Brings the file in line with the table, touching only lines that read
// otherwise (for the players given by mask).
bool write_ini(const char* path, unsigned mask)
{
    LidDoc doc;
    if (!lid_load(&doc, path, "keybinds.ini")) return false;
    if (!doc.existed) return write_fresh(path);
    bool changed = false;
    for (int p = 0; p < P; ++p) {
        if (!(mask & (1u << p))) continue;
        size_t last_head = kLidNpos;
        std::string name, key, value;
        for (size_t i = 0; i < doc.lines.size(); ++i)
            if (lid_header(&doc, i, &name) && section_player(name) == p + 1) last_head = i;
        std::vector<std::string> missing;
        for (int b = 0; b < N; ++b) {
            const int32_t prim = s_t.prim[p][b], alt = s_t.alt[p][b];
            // The last line of the input in any of the player's sections
            // is the one a reader keeps.
            size_t hit = kLidNpos;
            int cur = 0;
            for (size_t i = 0; i < doc.lines.size(); ++i) {
                if (lid_header(&doc, i, &name)) {
                    cur = section_player(name);
                    continue;
                }
                if (cur == p + 1 && lid_key_value(&doc, i, &key, &value) && input_of(key) == b) hit = i;
            }
            if (hit != kLidNpos) {
                lid_key_value(&doc, hit, &key, &value);
                if (!line_reads_as(value, prim, alt)) {
                    lid_replace(&doc, hit, format_line(b, prim, alt));
                    changed = true;
                }
            } else if (prim != default_primary(p, b) || alt) {
                missing.push_back(format_line(b, prim, alt));
            }
        }
        if (missing.empty()) continue;
        changed = true;
        if (last_head != kLidNpos) {
            for (const std::string& l : missing) lid_insert_in_section(&doc, last_head, l);
        } else {
            char sec[16];
            snprintf(sec, sizeof sec, "player%d", p + 1);
            std::vector<std::string> body;
            for (int b = 0; b < N; ++b) body.push_back(format_line(b, s_t.prim[p][b], s_t.alt[p][b]));
            lid_append_section(&doc, sec, body);
        }
    }
    return !changed || lid_save(&doc, path);
}

// A file that is not a PSX key file (no native-only line) or cannot be
// read plays the defaults; either way the file is left for the user.
void load(const char* path)
{
    default_rows(&s_t);
    s_path = path ? path : "";
    s_init = 1;
    LidDoc doc;
    if (!path || !lid_load(&doc, path, "keybinds.ini") || !doc.existed) return;
    Table t;
    default_rows(&t);
    if (parse_doc(doc, &t, nullptr) > 0) s_t = t;
}

void ensure(const char* path)
{
    if (!s_init || s_path != (path ? path : "")) load(path);
}

void take_key(int p, int b, int slot, int32_t code)
{
    if (!code) return;
    if (slot == 1 && s_t.prim[p][b] == code) s_t.prim[p][b] = 0;
    if (slot != 1 && s_t.alt[p][b] == code) s_t.alt[p][b] = 0;
}

// Rows of player p as a profile file gives them; false when src is no
// PSX profile.
bool read_profile_row(const char* src, int p, int32_t* prim, int32_t* alt)
{
    if (!src || !*src) return false;
    LidDoc doc;
    if (!lid_load(&doc, src, "keyboard profile") || !doc.existed) return false;
    Table t;
    default_rows(&t);
    unsigned present = 0;
    const int native = parse_doc(doc, &t, &present);
    int from = (present & (1u << p)) ? p : (present & 1u) ? 0 : -1;
    if (from < 0 || native == 0) return false;
    for (int b = 0; b < N; ++b) {
        prim[b] = t.prim[from][b];
        alt[b] = t.alt[from][b];
    }
    return true;
}

}  // namespace

const char* oui_psx_binds_key(int b) { return input_ok(b) ? kPsxKbKeyName[b] : "?"; }

int psx_kb_key_is_native_only(int b) { return (b >= 4 && b <= 8) || b == 10 || (b >= 16 && b <= 23); }

const char* psx_kb_scancode_to_name(int32_t code, char* buf, int cap)
{
    return host_bind_name(code < 0 ? 0u : (uint32_t)code, buf, cap);
}

int32_t psx_kb_name_to_scancode(const char* v) { return (int32_t)host_bind_code(v); }

void oui_psx_binds_init(const char* path) { load(path); }

int32_t oui_psx_binds_get(const char* path, int player, int b) { return oui_psx_binds_get_slot(path, player, b, 0); }

int32_t oui_psx_binds_get_slot(const char* path, int player, int b, int slot)
{
    ensure(path);
    if (!player_ok(player) || !input_ok(b)) return 0;
    return slot == 1 ? s_t.alt[player][b] : s_t.prim[player][b];
}

void oui_psx_binds_set(const char* path, int player, int b, int32_t code)
{
    oui_psx_binds_set_slot(path, player, b, 0, code);
}

void oui_psx_binds_set_slot(const char* path, int player, int b, int slot, int32_t code)
{
    ensure(path);
    if (!player_ok(player) || !input_ok(b)) return;
    take_key(player, b, slot, code);
    (slot == 1 ? s_t.alt : s_t.prim)[player][b] = code;
    write_ini(path, 1u << player);
}

void oui_psx_binds_set_row(const char* path, int player, const int32_t* primary, const int32_t* alternate)
{
    ensure(path);
    if (!player_ok(player) || !primary || !alternate) return;
    for (int b = 0; b < N; ++b) {
        s_t.prim[player][b] = primary[b];
        s_t.alt[player][b] = alternate[b];
    }
    write_ini(path, 1u << player);
}

void oui_psx_binds_save(const char* path)
{
    ensure(path);
    write_ini(path, (1u << P) - 1);
}

void oui_psx_binds_reset(const char* path, int player)
{
    ensure(path);
    if (!player_ok(player)) return;
    for (int b = 0; b < N; ++b) {
        s_t.prim[player][b] = default_primary(player, b);
        s_t.alt[player][b] = 0;
    }
    write_ini(path, 1u << player);
}

int32_t oui_psx_binds_default_key(int player, int b, int slot)
{
    if (!player_ok(player) || !input_ok(b) || slot == 1) return 0;
    return default_primary(player, b);
}

int oui_psx_binds_is_default(const char* path, int player)
{
    ensure(path);
    if (!player_ok(player)) return 0;
    for (int b = 0; b < N; ++b)
        if (s_t.prim[player][b] != default_primary(player, b) || s_t.alt[player][b]) return 0;
    return 1;
}

int oui_psx_binds_save_profile(const char* path, int player, const char* dst)
{
    ensure(path);
    if (!dst || !*dst || !player_ok(player)) return 0;
    std::string out =
        "# tarnwheel keyboard profile: one player's keys (keyboard -> DualShock).\n"
        "# The file name is the profile's name. Values are SDL key names, which\n"
        "# name a key by its place on the keyboard, or Scancode N for a key SDL\n"
        "# has no name of its own for; \"None\" leaves an input unbound; a\n"
        "# second name after a comma is the alternate key.\n"
        "\n[player1]\n";
    player_body(s_t, player, &out);
    return lm_write_file_atomic(dst, out.data(), out.size(), 0) ? 1 : 0;
}

int oui_psx_binds_load_profile(const char* path, int player, const char* src)
{
    ensure(path);
    if (!player_ok(player)) return 0;
    int32_t prim[N], alt[N];
    if (!read_profile_row(src, player, prim, alt)) return 0;
    oui_psx_binds_set_row(path, player, prim, alt);
    return 1;
}

int oui_psx_binds_matches_profile(const char* path, int player, const char* src)
{
    ensure(path);
    if (!player_ok(player)) return 0;
    int32_t prim[N], alt[N];
    if (!read_profile_row(src, player, prim, alt)) return 0;
    for (int b = 0; b < N; ++b)
        if (prim[b] != s_t.prim[player][b] || alt[b] != s_t.alt[player][b]) return 0;
    return 1;
}

void oui_psx_binds_host_defaults(const int32_t* codes, int players)
{
    s_host_players = 0;
    if (codes && players >= 1 && players <= P) {
        s_host_players = players;
        for (int p = 0; p < players; ++p)
            for (int b = 0; b < N; ++b) {
                const int32_t c = codes[p * N + b];
                s_host_defaults[p][b] = c >= 1 && c <= 511 ? c : 0;
            }
    }
    s_init = 0;
}

int oui_psx_binds_check_saved(const char* path)
{
    LidDoc doc;
    if (!path || !lid_load(&doc, path, "keybinds.ini") || !doc.existed) return 0;
    Table t;
    for (int p = 0; p < P; ++p)
        for (int b = 0; b < N; ++b) {
            t.prim[p][b] = -1;
            t.alt[p][b] = 0;
        }
    if (parse_doc(doc, &t, nullptr) == 0) return 0;
    const int players = s_host_players ? s_host_players : P;
    for (int p = 0; p < players; ++p)
        for (int b = 0; b < N; ++b)
            if (t.prim[p][b] != s_t.prim[p][b]) return 0;
    return 1;
}
