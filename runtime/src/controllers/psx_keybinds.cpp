// Keyboard and mouse to pad buttons for five players, with keybinds.ini.
// Values are key names as host_bind_names.h reads and writes them, the
// launcher's too, so the two programs read one file alike.
#include "psx_keybinds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_appendf.h"
#include "host/host_bind_names.h"
#include "host/host_user_file.h"
#include "host_input.h"
#include "ostrel_atomic_file.h"

namespace {

struct ButtonDef {
    const char* name;
    const char* label;
    uint16_t bit;
    uint32_t def;
};

const ButtonDef s_buttons[PSX_KB_COUNT] = {
    {"up", "Up", 0x0010, 82},           {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},       {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},   {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},           {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},            {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},   {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},     {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},     {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},      {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},  {"rs_right", "R-Stick Right", 0, 0},
};
const char* const s_guncon_names[PSX_GC_COUNT] = {"trigger", "a", "b", "no_light", "offscreen_shot"};
const uint32_t s_guncon_defaults[PSX_GC_COUNT][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};

PsxKeyBinds make_defaults()
{
    PsxKeyBinds k{};
    for (auto& p : k.player)
        for (int i = 0; i < PSX_KB_COUNT; ++i)
            p.code[i] = s_buttons[i].def;
    return k;
}

PsxKeyBinds s_binds = make_defaults();
PsxKeyBinds s_alt_binds{};
uint32_t s_guncon[PSX_GC_COUNT][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};
PsxPlayerBinds s_session_binds[5];
uint8_t s_session_active[5];
char s_ini_path[1024];
uint8_t s_suppressed[5][518];

bool player_ok(int p) { return p >= 1 && p <= 5; }
bool button_ok(int b) { return b >= 0 && b < PSX_KB_COUNT; }

bool held_sc(const uint8_t* keys, uint32_t code)
{
    if (code >= 513 && code <= 517)
        return (host_input_mouse_buttons() >> (code - 513)) & 1;
    if (code >= 1 && code <= 511)
        return keys[code] != 0;
    return false;
}

bool held_code(const uint8_t* keys, int player, uint32_t code)
{
    const bool down = held_sc(keys, code);
    if (code >= 1 && code <= 517 && s_suppressed[player - 1][code]) {
        if (!down)
            s_suppressed[player - 1][code] = 0;
        return false;
    }
    return down;
}

bool held(const uint8_t* keys, int player, int button)
{
    if (s_session_active[player - 1])
        return held_code(keys, player, s_session_binds[player - 1].code[button]);
    const bool a = held_code(keys, player, s_binds.player[player - 1].code[button]);
    const bool b = held_code(keys, player, s_alt_binds.player[player - 1].code[button]);
    return a || b;
}

void trim(char* s)
{
    size_t n = std::strlen(s);
    while (n && std::isspace((unsigned char)s[n - 1]))
        s[--n] = 0;
    size_t i = 0;
    while (s[i] && std::isspace((unsigned char)s[i]))
        ++i;
    if (i)
        std::memmove(s, s + i, n - i + 1);
}

// A binding and its optional second after a comma. Two key names hold a
// comma themselves ("," and "Keypad ,"), so the comma that splits is the
// first with a key name on either side; a value that is one name whole is
// that key. Otherwise the first comma splits, as it always did.
void split_binding(char* value, char** alt)
{
    *alt = nullptr;
    if (!std::strchr(value, ',') || host_bind_known(value))
        return;
    for (char* c = value; (c = std::strchr(c, ',')) != nullptr; ++c) {
        char left[256], right[256];
        std::snprintf(left, sizeof left, "%.*s", (int)(c - value), value);
        std::snprintf(right, sizeof right, "%s", c + 1);
        trim(left);
        trim(right);
        if (host_bind_known(left) && host_bind_known(right)) {
            *c = 0;
            *alt = c + 1;
            return;
        }
    }
    char* c = std::strchr(value, ',');
    *c = 0;
    *alt = c + 1;
}

void derive_ini_path(const char* arg)
{
    if (!arg || !*arg) {
        std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
        return;
    }
    char dir[1024] = "";
    const size_t n = std::strlen(arg);
    struct stat st {};
    if (arg[n - 1] == '/' || arg[n - 1] == '\\') {
        std::snprintf(dir, sizeof dir, "%s", arg);
    } else if (stat(arg, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::snprintf(dir, sizeof dir, "%s/", arg);
    } else {
        size_t cut = 0;
        for (size_t i = 0; i < n; ++i)
            if (arg[i] == '/' || arg[i] == '\\')
                cut = i + 1;
        if (cut > sizeof dir - 1)
            cut = sizeof dir - 1;
        std::memcpy(dir, arg, cut);
        dir[cut] = 0;
    }
    // Cut at the buffer's end, as a long folder would be.
    static const char kName[] = "keybinds.ini";
    size_t len = 0;
    for (const char* c = dir; *c && len < sizeof s_ini_path - 1; ++c)
        s_ini_path[len++] = *c;
    for (const char* c = kName; *c && len < sizeof s_ini_path - 1; ++c)
        s_ini_path[len++] = *c;
    s_ini_path[len] = 0;
}

// The whole file goes through a temporary renamed over it, so a full disk
// or a crash leaves the old bindings and never a cut-short file. A FIFO or
// a device in the file's place is left alone; a link keeps its place and
// the file it names gets the text.
bool publish_ini(const std::string& text)
{
    std::string target = s_ini_path;
    struct stat st {};
    if (::stat(s_ini_path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "tarnwheel: keybinds: %s is not a regular file (%s); not written\n", s_ini_path,
                         host_user_file_kind(unsigned(st.st_mode)));
            return false;
        }
        if (char* real = ::realpath(s_ini_path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (ostrel_atomic_file_store_any_name(target.c_str(), text.data(), text.size()) == 1)
        return true;
    std::fprintf(stderr, "tarnwheel: keybinds: %s not written: %s\n", s_ini_path,
                 std::strerror(ostrel_atomic_file_last_error()));
    return false;
}

void write_ini()
{
    static const char* const kHeader[] = {
        "# Tarnwheel Keyboard Keybinds (keyboard -> DualShock).",
        "# Edit values and restart, or rebind live in the launcher's Controls page.",
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
        "# A key SDL gives no name of its own is written by number: Scancode 158.",
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
        "# Each input accepts an optional SECOND binding after a comma - both",
        "# assert the input:  cross = X, Mouse1",
        "#",
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
        "#",
        "# Every player slot defaults to the same keyboard map. Rebind per slot",
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
    };
    std::string text;
    for (const char* line : kHeader)
        host_appendf(text, "%s\n", line);
    host_appendf(text, "\n");
    char a[64], b[64];
    for (int p = 0; p < 5; ++p) {
        char sec[16];
        std::snprintf(sec, sizeof sec, "player%d", p + 1);
        host_appendf(text, "[%s]\n", sec);
        for (int i = 0; i < PSX_KB_COUNT; ++i) {
            const uint32_t alt = s_alt_binds.player[p].code[i];
            if (alt)
                host_appendf(text, "%-9s = %s, %s\n", s_buttons[i].name,
                    host_bind_name(s_binds.player[p].code[i], a, sizeof a), host_bind_name(alt, b, sizeof b));
            else
                host_appendf(text, "%-9s = %s\n", s_buttons[i].name, host_bind_name(s_binds.player[p].code[i], a, sizeof a));
        }
        host_appendf(text, "\n");
    }
    host_appendf(text, "[guncon]\n");
    host_appendf(text, "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n");
    host_appendf(text, "# aims. a / b are the gun's side buttons (A left side, B right side).\n");
    host_appendf(text, "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n");
    host_appendf(text, "# offscreen_shot: held, no light AND trigger (Grimhollow walks).\n");
    for (int c = 0; c < PSX_GC_COUNT; ++c) {
        if (s_guncon[c][1])
            host_appendf(text, "%-14s = %s, %s\n", s_guncon_names[c], host_bind_name(s_guncon[c][0], a, sizeof a),
                host_bind_name(s_guncon[c][1], b, sizeof b));
        else
            host_appendf(text, "%-14s = %s\n", s_guncon_names[c], host_bind_name(s_guncon[c][0], a, sizeof a));
    }
    host_appendf(text, "\n");
    if (publish_ini(text))
        std::printf("[Keybinds] Wrote %s\n", s_ini_path);
}

// Every load starts from the defaults: a line taken out of the file since
// the last load must not keep the key it gave.
void set_defaults()
{
    s_binds = make_defaults();
    s_alt_binds = PsxKeyBinds{};
    std::memcpy(s_guncon, s_guncon_defaults, sizeof s_guncon);
}

void load_ini(const std::string& text)
{
    set_defaults();
    int section = 0;  // 0 none, 1..5 player, 6 guncon
    for (size_t at = 0; at < text.size();) {
        // No binding line comes near this; a longer one is cut.
        char line[256];
        const size_t from = at;
        at = host_user_file_line(text, at, line, sizeof line);
        // The copy is C text: a NUL inside it hides the rest of the line.
        const bool holds_nul = host_user_file_line_nul(text, from) < sizeof line - 1;
        trim(line);
        if (!line[0] || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            char name[256];
            std::snprintf(name, sizeof name, "%s", line + 1);
            if (char* e = std::strchr(name, ']'))
                *e = 0;
            section = 0;
            // With no ']' before it the NUL is in the name, which then is
            // none of ours ("[guncon\0x]" is not [guncon]).
            if (holds_nul && !std::strchr(line, ']'))
                continue;
            if (std::strcmp(name, "guncon") == 0) {
                section = 6;
            } else if (std::strncmp(name, "player", 6) == 0) {
                const long n = std::strtol(name + 6, nullptr, 10);
                if (n >= 1 && n <= 5)
                    section = (int)n;
            }
            continue;
        }
        char* eq = std::strchr(line, '=');
        if (!eq || !section)
            continue;
        *eq = 0;
        char* key = line;
        char* value = eq + 1;
        trim(key);
        trim(value);
        for (char* c = key; *c; ++c)
            *c = (char)std::tolower((unsigned char)*c);
        char* alt;
        split_binding(value, &alt);
        if (alt) {
            trim(alt);
            trim(value);
        }
        uint32_t primary = host_bind_code(value), second = alt ? host_bind_code(alt) : 0;
        // The '=' came before the NUL, so the value holds it: no key has
        // that name ("Space\0x" is not Space), as the launcher reads it too.
        if (holds_nul)
            primary = second = 0;
        if (section == 6) {
            for (int c = 0; c < PSX_GC_COUNT; ++c)
                if (std::strcmp(key, s_guncon_names[c]) == 0) {
                    s_guncon[c][0] = primary;
                    s_guncon[c][1] = second;
                }
        } else {
            for (int i = 0; i < PSX_KB_COUNT; ++i)
                if (std::strcmp(key, s_buttons[i].name) == 0) {
                    s_binds.player[section - 1].code[i] = primary;
                    s_alt_binds.player[section - 1].code[i] = second;
                }
        }
    }
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

// One code is bound at most once per player after any setter call.
void take_key(int player, int button, bool alt, uint32_t code)
{
    if (!code || !player_ok(player))
        return;
    for (int i = 0; i < PSX_KB_COUNT; ++i) {
        uint32_t& p = s_binds.player[player - 1].code[i];
        uint32_t& a = s_alt_binds.player[player - 1].code[i];
        if (p == code && !(i == button && !alt))
            p = 0;
        if (a == code && !(i == button && alt))
            a = 0;
    }
}

}  // namespace

extern "C" {

void psx_keybinds_init(const char* exe_path)
{
    derive_ini_path(exe_path);
    // A real file is a few KiB.
    constexpr uint64_t kMaxBytes = 1u << 20;
    std::string text, why;
    switch (host_user_file_read_text(s_ini_path, kMaxBytes, text, why)) {
    case HostUserFile::Missing:
        set_defaults();
        write_ini();
        return;
    case HostUserFile::Refused:
        // The defaults play; whatever is in the file's place stays as it is.
        set_defaults();
        std::fprintf(stderr, "tarnwheel: keybinds: %s; using the default keys\n", why.c_str());
        return;
    case HostUserFile::Ok:
        load_ini(text);
        return;
    }
}

void psx_keybinds_save(void)
{
    if (!s_ini_path[0])
        std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    write_ini();
}

const char* psx_keybinds_path(void) { return s_ini_path; }
const PsxKeyBinds* psx_keybinds_get(void) { return &s_binds; }
int psx_keybinds_button_count(void) { return PSX_KB_COUNT; }
const char* psx_keybinds_button_name(int b) { return button_ok(b) ? s_buttons[b].name : "?"; }
const char* psx_keybinds_button_label(int b) { return button_ok(b) ? s_buttons[b].label : "?"; }

uint32_t psx_keybinds_get_button(int player, int b)
{
    return player_ok(player) && button_ok(b) ? s_binds.player[player - 1].code[b] : 0;
}

void psx_keybinds_set_button(int player, int b, uint32_t code)
{
    if (!player_ok(player) || !button_ok(b))
        return;
    take_key(player, b, false, code);
    s_binds.player[player - 1].code[b] = code;
}

uint32_t psx_keybinds_get_button_alt(int player, int b)
{
    if (!button_ok(b))
        return 0;
    return s_alt_binds.player[player_ok(player) ? player - 1 : 0].code[b];
}

void psx_keybinds_set_button_alt(int player, int b, uint32_t code)
{
    if (!button_ok(b))
        return;
    if (!player_ok(player)) {
        s_alt_binds.player[0].code[b] = code;
        return;
    }
    take_key(player, b, true, code);
    s_alt_binds.player[player - 1].code[b] = code;
}

void psx_keybinds_reset_player(int player)
{
    if (!player_ok(player))
        return;
    for (int i = 0; i < PSX_KB_COUNT; ++i) {
        s_binds.player[player - 1].code[i] = s_buttons[i].def;
        s_alt_binds.player[player - 1].code[i] = 0;
    }
}

uint32_t psx_keybinds_guncon_get(int c, int alt)
{
    return (c >= 0 && c < PSX_GC_COUNT) ? s_guncon[c][alt ? 1 : 0] : 0;
}

const char* psx_keybinds_guncon_name(int c) { return (c >= 0 && c < PSX_GC_COUNT) ? s_guncon_names[c] : "?"; }

int psx_keybinds_guncon_held(const uint8_t* keys, int c)
{
    if (!keys || c < 0 || c >= PSX_GC_COUNT)
        return 0;
    const bool a = held_code(keys, 1, s_guncon[c][0]);
    const bool b = held_code(keys, 1, s_guncon[c][1]);
    return a || b;
}

uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player)
{
    if (!keys || !player_ok(player))
        return 0xFFFF;
    uint16_t w = 0xFFFF;
    for (int i = 0; i < PSX_KB_COUNT; ++i)
        if (s_buttons[i].bit && held(keys, player, i))
            w &= (uint16_t)~s_buttons[i].bit;
    return w;
}

void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* out)
{
    if (!keys || !out || !player_ok(player))
        return;
    static const struct {
        int button, byte;
        uint8_t value;
    } kOrder[] = {{PSX_KB_LS_LEFT, 0, 0},   {PSX_KB_LS_RIGHT, 0, 255}, {PSX_KB_LS_UP, 1, 0},
                  {PSX_KB_LS_DOWN, 1, 255}, {PSX_KB_RS_LEFT, 2, 0},    {PSX_KB_RS_RIGHT, 2, 255},
                  {PSX_KB_RS_UP, 3, 0},     {PSX_KB_RS_DOWN, 3, 255}};
    for (const auto& o : kOrder)
        if (held(keys, player, o.button))
            out[o.byte] = o.value;
}

int psx_keybinds_dpad_active(const uint8_t* keys, int player)
{
    if (!keys || !player_ok(player))
        return 0;
    for (int b = PSX_KB_UP; b <= PSX_KB_RIGHT; ++b)
        if (held(keys, player, b))
            return 1;
    return 0;
}

int psx_keybinds_set_session_player(int player, const PsxPlayerBinds* profile)
{
    if (!player_ok(player) || !profile)
        return 0;
    s_session_binds[player - 1] = *profile;
    s_session_active[player - 1] = 1;
    return 1;
}

void psx_keybinds_clear_session_players(void) { std::memset(s_session_active, 0, sizeof s_session_active); }

void psx_keybinds_suppress_control(int player, unsigned code)
{
    if (player_ok(player) && code >= 1 && code <= 517)
        s_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, unsigned code)
{
    if (player_ok(player) && code >= 1 && code <= 517)
        s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, unsigned code)
{
    return player_ok(player) && code >= 1 && code <= 517 ? s_suppressed[player - 1][code] : 0;
}

void psx_keybinds_host_keys(const uint8_t* keys, char* out)
{
    if (!out)
        return;
    if (!keys) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, keys, 512);
    for (int i = 1; i < 512; ++i)
        if (s_suppressed[0][i])
            out[i] = 0;
}

}  // extern "C"
