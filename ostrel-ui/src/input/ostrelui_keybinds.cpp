// The generic host key table and its file.
#include "ostrelui_keybinds.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "host_input.h"
#include "launcher_ini_doc.h"
#include "launcher_model_saves.h"

namespace {

// Holds the keyboard codes of up to eight players, loads and saves them as key names in an ini
// file, and turns a key state array into a button mask. An input's index in s_buttons ties it all
// together: it selects the name in the file, the field in a player's record and the bit in the
// mask. An init call chooses the path and loads it; setters and resets change memory alone until
// save is called. Saving loads the file again and edits its lines, leaving it untouched when
// nothing has changed.
struct ButtonDef {
    const char* name;
    size_t offset;
};

// The order is the input number used by callers and by kBits, so entries cannot be moved without
// renumbering those.
const ButtonDef s_buttons[OSTRELUI_KB_INPUTS + 1] = {
    {"a", offsetof(PlayerBinds, a)},         {"b", offsetof(PlayerBinds, b)},
    {"x", offsetof(PlayerBinds, x)},         {"y", offsetof(PlayerBinds, y)},
    {"l", offsetof(PlayerBinds, l)},         {"r", offsetof(PlayerBinds, r)},
    {"start", offsetof(PlayerBinds, start)}, {"select", offsetof(PlayerBinds, select)},
    {"up", offsetof(PlayerBinds, up)},       {"down", offsetof(PlayerBinds, down)},
    {"left", offsetof(PlayerBinds, left)},   {"right", offsetof(PlayerBinds, right)},
    {"l2", offsetof(PlayerBinds, l2)},       {"r2", offsetof(PlayerBinds, r2)},
    {"l3", offsetof(PlayerBinds, l3)},       {"r3", offsetof(PlayerBinds, r3)},
    {nullptr, 0}};
// Values follow the field order of PlayerBinds, and 0 means unbound, as for the last two.
const PlayerBinds s_default_binds = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// The first two players share the same keys. The extra players come out of k{} as zeros, so they
// start unbound.
KeyBinds make_defaults()
{
    KeyBinds k{};
    k.p1 = k.p2 = s_default_binds;
    return k;
}

KeyBinds s_binds = make_defaults();
char s_ini_path[4096];
// Cleared when a given path is too long, which turns save into a no-op until an init call
// succeeds.
int s_ini_path_valid = 1;
// Bit p - 3 is set when the loaded file had a section for player p (3..8): player 5 is bit 2.
unsigned s_extra_named;

// A player outside 2..8 gets player 1's record, so the result is never null.
PlayerBinds* record(int player)
{
    if (player == 2) return &s_binds.p2;
    if (player >= 3 && player <= 8) return &s_binds.extra[player - 3];
    return &s_binds.p1;
}

// Reaches the field by its byte offset. input must be a valid index, as nothing is checked here.
uint32_t& field(PlayerBinds* r, int input) { return *(uint32_t*)((char*)r + s_buttons[input].offset); }

bool input_ok(int i) { return i >= 0 && i < OSTRELUI_KB_INPUTS; }

uint32_t name_to_code(const std::string& v)
{
    // Names go on as C text: "Space\0x" is no key's name, not Space.
    if (v.empty() || v.find('\0') != std::string::npos) return 0;
    // The host's names are tried first and the aliases after. A name unknown to both gives 0, the
    // same code as "none".
    if (const int sc = host_input_scancode_from_name(v.c_str())) return (uint32_t)sc;
    const std::string l = lid_lower(v.substr(0, 31));
    // Mouse buttons lie above the 512 keyboard codes: "Mouse3" becomes 512 + 3 = 515.
    if (l.size() == 6 && l.compare(0, 5, "mouse") == 0 && l[5] >= '1' && l[5] <= '5') return 512u + (uint32_t)(l[5] - '0');
    static const struct {
        const char* alias;
        uint32_t code;
    } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},      {"space", 44},  {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},  {"backslash", 49}, {"escape", 41},
                    {"esc", 41},    {"backspace", 42}, {"none", 0}};
    for (const auto& a : kAliases)
        if (l == a.alias) return a.code;
    return 0;
}

// The reverse of name_to_code, with 515 giving "Mouse3". A code without a name is written as
// "None" and so loads as unbound.
std::string code_name(uint32_t code)
{
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char* n = host_input_scancode_name((int)code);
    return n && *n ? n : "None";
}

// The player a section selects, 0 for none.
int section_player(const std::string& n)
{
    if (n == "player1") return 1;
    if (n == "player2") return 2;
    if (n.size() == 7 && n.compare(0, 6, "player") == 0 && n[6] >= '3' && n[6] <= '8') return n[6] - '0';
    return 0;
}

std::string line_of(int input, uint32_t code)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%-7s = %s", s_buttons[input].name, code_name(code).c_str());
    return buf;
}

// Every load starts from the defaults, so a line taken out of the file
// since the last load keeps no key.
void load_current_ini()
{
    s_binds = make_defaults();
    s_extra_named = 0;
    LidDoc doc;
    if (!lid_load(&doc, s_ini_path, "keybinds.ini") || !doc.existed) return;
    int cur = 0;
    std::string name, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            // An unknown section gives 0, and its lines are then skipped up to the next header.
            cur = section_player(name);
            if (cur >= 3) s_extra_named |= 1u << (cur - 3);
            continue;
        }
        if (!cur || !lid_key_value(&doc, i, &key, &value)) continue;
        key = lid_lower(key);
        // When a key is repeated for a player, the last line wins. A value that names no key
        // unbinds the input instead of leaving its default.
        for (int b = 0; b < OSTRELUI_KB_INPUTS; ++b)
            if (key == s_buttons[b].name) field(record(cur), b) = name_to_code(value);
    }
    printf("[Keybinds] Loaded %s\n", s_ini_path);
}

// Compares codes instead of text, so another spelling of the same key counts as equal. ctx points
// to the wanted code.
bool same_code(const std::string& value, const void* ctx)
{
    const uint32_t want = *(const uint32_t*)ctx;
    const uint32_t got = name_to_code(value);
    // An unbound key must say so; a name that reads as nothing is rewritten.
    return got == want && (got || value.empty() || lid_lower(value) == "none");
}

}  // namespace

void ostrelui_keybinds_init(const char* exe_path)
{
    const char* cut = nullptr;
    for (const char* c = exe_path; c && *c; ++c)
        if (*c == '/' || *c == '\\') cut = c;
    // The 14 covers the separator, the twelve characters of "keybinds.ini" and the terminator. For
    // "/opt/app/run" the cut is at 8, so nine characters are kept and the path is
    // "/opt/app/keybinds.ini"; without a separator the bare name is used.
    if (cut && (size_t)(cut - exe_path) + 14 < sizeof s_ini_path)
        snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", (int)(cut - exe_path + 1), exe_path);
    else
        snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    s_ini_path_valid = 1;
    load_current_ini();
}

void ostrelui_keybinds_init_path(const char* path)
{
    if (!path || !*path) {
        ostrelui_keybinds_init(nullptr);
        return;
    }
    // 4095 characters and the terminator fill s_ini_path exactly. The binds in memory stay as they
    // were on this path, since nothing is loaded.
    if (strlen(path) > 4095) {
        s_ini_path[0] = 0;
        s_ini_path_valid = 0;
        fprintf(stderr, "[Keybinds] Host keyboard-bind path is too long\n");
        return;
    }
    snprintf(s_ini_path, sizeof s_ini_path, "%s", path);
    s_ini_path_valid = 1;
    load_current_ini();
}

const KeyBinds* ostrelui_keybinds_get(void) { return &s_binds; }
int ostrelui_keybinds_button_count(void) { return OSTRELUI_KB_INPUTS; }
const char* ostrelui_keybinds_button_name(int i) { return input_ok(i) ? s_buttons[i].name : "?"; }
uint32_t ostrelui_keybinds_get_button(int player, int i) { return input_ok(i) ? field(record(player), i) : 0; }

void ostrelui_keybinds_set_button(int player, int i, uint32_t code)
{
    if (input_ok(i)) field(record(player), i) = code;
}

uint32_t ostrelui_keybinds_default_button(int player, int i)
{
    if (!input_ok(i)) return 0;
    if (player >= 3 && player <= 8) return 0;
    // field needs a record it may write to, so the constant defaults are copied first.
    PlayerBinds d = s_default_binds;
    return field(&d, i);
}

void ostrelui_keybinds_reset_player(int player)
{
    PlayerBinds* r = record(player);
    *r = (player >= 3 && player <= 8) ? PlayerBinds{} : s_default_binds;
}

void ostrelui_keybinds_save(void)
{
    if (!s_ini_path_valid) return;
    // Covers a save made before an init call, when the path is still empty.
    if (!s_ini_path[0]) snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    LidDoc doc;
    if (!lid_load(&doc, s_ini_path, "keybinds.ini")) return;
    const bool fresh = !doc.existed;
    if (fresh) {
        static const char* const kHeader[] = {
            "# Controller Keybinds",
            "# Edit values to customize. Restart the game to apply.",
            "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
            "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
            "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
            "#",
            "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
            "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
            "#",
            "# Both players default to the same keys. Only a player whose Input",
            "# source is Keyboard reads them, so this is not a conflict unless you",
            "# put BOTH players on the keyboard -- rebind one if you do.",
            ""};
        for (const char* l : kHeader) doc.lines.push_back({l, false});
    }
    bool changed = fresh;
    for (int p = 1; p <= OSTRELUI_KB_PLAYERS; ++p) {
        char sec[16];
        snprintf(sec, sizeof sec, "player%d", p);
        PlayerBinds* r = record(p);
        bool bound = false;
        for (int b = 0; b < OSTRELUI_KB_INPUTS; ++b) bound |= field(r, b) != 0;
        const bool has = lid_find_section(&doc, sec, false) != kLidNpos;
        // Players 3 to 8 get no section while they have no keys and had none when the file was
        // loaded.
        if (!has && p >= 3 && !bound && !((s_extra_named >> (p - 3)) & 1u)) continue;
        if (!has && !fresh) {
            // A section the file lacks reads as nothing: written whole only
            // when it holds something a reader would otherwise miss.
            bool differs = p >= 3;
            for (int b = 0; b < OSTRELUI_KB_INPUTS && !differs; ++b)
                differs = field(r, b) != ostrelui_keybinds_default_button(p, b);
            if (!differs) continue;
        }
        std::vector<std::string> body;
        for (int b = 0; b < OSTRELUI_KB_INPUTS; ++b) body.push_back(line_of(b, field(r, b)));
        if (!has) {
            lid_append_section(&doc, sec, body);
            changed = true;
            continue;
        }
        for (int b = 0; b < OSTRELUI_KB_INPUTS; ++b)
            changed |= lid_set_line(&doc, sec, false, s_buttons[b].name, body[(size_t)b], same_code, &field(r, b),
                                    field(r, b) == ostrelui_keybinds_default_button(p, b));
    }
    if (changed && lid_save(&doc, s_ini_path)) printf("[Keybinds] Wrote %s\n", s_ini_path);
}

uint16_t ostrelui_keybinds_read_player(const uint8_t* keys, int player)
{
    if (!keys) return 0;
    // Pairs of input index and mask bit: up (8) and a (0) held together give 0x080 | 0x008 =
    // 0x088. Inputs from 12 on have no bit here.
    static const struct {
        int input;
        uint16_t bit;
    } kBits[] = {{5, 0x001}, {4, 0x002}, {2, 0x004}, {0, 0x008}, {11, 0x010}, {10, 0x020},
                 {9, 0x040}, {8, 0x080}, {6, 0x100}, {7, 0x200}, {3, 0x400}, {1, 0x800}};
    uint16_t mask = 0;
    PlayerBinds* r = record(player);
    for (const auto& k : kBits) {
        const uint32_t c = field(r, k.input);
        // keys must have at least 512 entries. The range leaves out 0, which is unbound, and the
        // mouse codes 513 to 517, which lie beyond the array.
        if (c >= 1 && c <= 511 && keys[c]) mask |= k.bit;
    }
    return mask;
}
