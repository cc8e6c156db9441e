// The host key map: the "KeyMap" section of config.ini over built-in
// defaults, and the questions the host frame asks of it.
#include "host_keymap.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_sdl_lib.h"
#include "host_user_file.h"

namespace {

// config.ini is a few kilobytes; anything near this is not ours.
constexpr uint64_t kConfigMaxBytes = 1u << 20;

// Indexed by the HostKeymapAction values, so the order must follow the enum: entry 12,
// "QuickLoad", belongs to HOST_KEYMAP_QUICK_LOAD. find_action compares the file's keys with these
// words, so a renamed entry stops matching lines already written in a config.ini.
const char* const kNames[HOST_KEYMAP_ACTION_COUNT] = {
    "Fullscreen", "Turbo",         "VolumeUp",   "VolumeDown",   "DisplayPerf", "Rewind",
    "SaveStateMenu", "Scanlines",  "TurboToggle", "CaptureMark", "OpenLauncher", "QuickSave",
    "QuickLoad",  "AnalogMode",    "MouseCapture", "SwapControllerPorts",
};

// Both codes are stored because the readers differ: an event may match on either one, while
// host_keymap_down looks only at the scan code.
struct DefaultBind {
    int action;
    int32_t keycode, scancode;
    uint16_t mods;
};

// SDL builds the key code of a key without a character from its scan code with bit 30 set:
// fkey(65) is 0x40000041, F8. The keypad volume keys go through it as well.
constexpr int32_t fkey(int scancode) { return int32_t(0x40000000 | scancode); }

// In the order they are added; within an action, first binding first.
const DefaultBind kDefaults[] = {
    {HOST_KEYMAP_ANALOG_MODE, fkey(60), 60, 0},
    {HOST_KEYMAP_FULLSCREEN, 13, 40, HOST_KEYMAP_ALT},
    {HOST_KEYMAP_FULLSCREEN, 'f', 9, HOST_KEYMAP_CTRL},
    {HOST_KEYMAP_TURBO, 9, 43, 0},
    {HOST_KEYMAP_VOLUME_UP, fkey(87), 87, 0},
    {HOST_KEYMAP_VOLUME_DOWN, fkey(86), 86, 0},
    {HOST_KEYMAP_DISPLAY_PERF, 'f', 9, 0},
    {HOST_KEYMAP_REWIND, fkey(65), 65, 0},
    {HOST_KEYMAP_SAVE_STATE_MENU, fkey(64), 64, 0},
    {HOST_KEYMAP_QUICK_SAVE, fkey(62), 62, 0},
    {HOST_KEYMAP_QUICK_LOAD, fkey(62), 62, HOST_KEYMAP_SHIFT},
    {HOST_KEYMAP_SCANLINES, fkey(63), 63, 0},
    {HOST_KEYMAP_TURBO_TOGGLE, fkey(66), 66, 0},
    {HOST_KEYMAP_MOUSE_CAPTURE, fkey(67), 67, HOST_KEYMAP_CTRL},
    {HOST_KEYMAP_OPEN_LAUNCHER, 'l', 15, HOST_KEYMAP_CTRL},
    {HOST_KEYMAP_OPEN_LAUNCHER, fkey(67), 67, 0},
    {HOST_KEYMAP_CAPTURE_MARK, 'm', 16, HOST_KEYMAP_CTRL},
    {HOST_KEYMAP_SWAP_CONTROLLER_PORTS, fkey(63), 63, HOST_KEYMAP_CTRL},
};

// host_keymap_load fills this and the matchers read it. Entries of binds at or past count mean
// nothing. A zero count with a zero explicit_unbound means "not set", which the load turns into
// the defaults.
HostKeyAction s_actions[HOST_KEYMAP_ACTION_COUNT];

// Widens either half of a modifier pair to both bits and drops the rest, such as Caps Lock and Num
// Lock: left Shift alone, 0x0001, becomes 0x0003. Both sides of a comparison go through it, so a
// lock key cannot stop a shortcut.
uint16_t canonical(uint16_t mod)
{
    mod &= 0x03C3;
    uint16_t out = 0;
    if (mod & HOST_KEYMAP_SHIFT)
        out |= HOST_KEYMAP_SHIFT;
    if (mod & HOST_KEYMAP_CTRL)
        out |= HOST_KEYMAP_CTRL;
    if (mod & HOST_KEYMAP_ALT)
        out |= HOST_KEYMAP_ALT;
    return out;
}

bool valid(int action) { return action >= 0 && action < HOST_KEYMAP_ACTION_COUNT; }

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::strchr(" \t\r\n", s[b]))
        ++b;
    while (e > b && std::strchr(" \t\r\n", s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Equal lengths are required first, so a mere prefix does not count. The casts matter because
// tolower is undefined for a negative char, which a non-ASCII byte can be.
bool same_text(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// s changes only on a match, so a caller can try one prefix after another on the same text.
bool take_prefix(std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (s.size() < n || !same_text(s.substr(0, n), prefix))
        return false;
    s.erase(0, n);
    return true;
}

int find_action(const std::string& key)
{
    for (int i = 0; i < HOST_KEYMAP_ACTION_COUNT; ++i)
        if (same_text(key, kNames[i]))
            return i;
    return -1;
}

// Fills a from value; what went wrong with the entry goes to why.
void parse_into(HostKeyAction& a, std::string value, std::string& why)
{
    // Each entry starts afresh, so a repeated key in the file replaces the earlier line whole,
    // even with a value that cannot be read: "Turbo=F5" followed by "Turbo=xyz" ends on the
    // default key.
    a.count = 0;
    a.explicit_unbound = 0;
    if (value.size() > 255)
        value.resize(255);
    bool unbound_asked = false;
    auto note = [&why](const std::string& text) { why += (why.empty() ? "" : ", ") + text; };
    size_t at = 0;
    // For "F5,F6" the tokens start at 0 and 3; the last one sets at to 6, past the size of 5, and
    // the loop ends. An empty value makes one pass with an empty token.
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            comma = value.size();
        std::string token = trim(value.substr(at, comma - at));
        at = comma + 1;
        if (token.empty())
            continue;
        // The wish to unbind is only remembered here, since keys in the same list win over it:
        // "None, F5" binds F5, while "None, xyz" leaves a complaint in why and so keeps the
        // default.
        if (same_text(token, "(unbound)") || same_text(token, "None")) {
            unbound_asked = true;
            continue;
        }
        uint16_t mods = 0;
        // Modifiers come off the front in any order: "Ctrl+Shift+F5" gives 0x00C3 and leaves "F5",
        // and "Ctrl++" leaves the plus key. Blanks before the plus are not accepted, so "Ctrl +
        // F5" ends up as an unknown key name.
        for (;;) {
            if (take_prefix(token, "Shift+"))
                mods |= HOST_KEYMAP_SHIFT;
            else if (take_prefix(token, "Ctrl+"))
                mods |= HOST_KEYMAP_CTRL;
            else if (take_prefix(token, "Alt+"))
                mods |= HOST_KEYMAP_ALT;
            else
                break;
        }
        const std::string name = trim(token);
        const SDL_Keycode kc = name.empty() ? SDLK_UNKNOWN : SDL_GetKeyFromName(name.c_str());
        if (kc == SDLK_UNKNOWN) {
            note("unknown key '" + name + "'");
            continue;
        }
        // The first four keys stay in force; only the surplus is reported, without the "keeping
        // the default" ending, because count is not zero.
        if (a.count == HOST_KEYMAP_MAX_BINDS) {
            note("more than 4 keys, '" + name + "' dropped");
            continue;
        }
        HostKeyBind& b = a.binds[a.count++];
        b.keycode = kc;
        // This may be 0 for a key SDL knows by its character but not by a scan code name, such as
        // "+". Such a binding still matches events by key code, but host_keymap_down cannot see
        // it.
        b.scancode = SDL_GetScancodeFromName(name.c_str());
        b.mods = mods;
    }
    // Only an unbinding the user wrote leaves the action without a key; a
    // value we could not read keeps the default, and says so.
    if (a.count == 0 && unbound_asked && why.empty())
        a.explicit_unbound = 1;
    else if (a.count == 0)
        why = why.empty() ? "empty value; keeping the default" : why + "; keeping the default";
}

void parse_value(const char* file, const std::string& key, int action, const std::string& value)
{
    std::string why;  // what went wrong with this entry, said in one line
    parse_into(s_actions[action], value, why);
    if (!why.empty())
        std::fprintf(stderr, "host_keymap: %s: %s: %s\n", file, key.c_str(), why.c_str());
}

void read_file(const char* path)
{
    std::string text, why;
    const HostUserFile r = host_user_file_read_text(path, kConfigMaxBytes, text, why);
    if (r == HostUserFile::Missing)
        return;
    // A refused file acts like a missing one: the table is still clear at this point, so the load
    // gives every action its defaults.
    if (r != HostUserFile::Ok) {
        std::fprintf(stderr, "host_keymap: %s; using the default keys\n", why.c_str());
        return;
    }
    bool in_section = false;
    char buf[512];
    for (size_t at = 0; at < text.size();) {
        const size_t from = at;
        at = host_user_file_line(text, at, buf, sizeof buf);
        // The copy is C text: a NUL inside it hides the rest of the line.
        const bool holds_nul = host_user_file_line_nul(text, from) < sizeof buf - 1;
        const char* p = buf;
        while (*p == ' ' || *p == '\t')
            ++p;
        // Comment marks count only at the start of a line. In "Turbo = F5 ; fast" the tail stays
        // in the value and makes the key name unknown.
        if (!*p || *p == ';' || *p == '#' || *p == '\r' || *p == '\n')
            continue;
        if (*p == '[') {
            const char* end = std::strchr(p, ']');
            const std::string name = end ? std::string(p + 1, end) : std::string(p + 1);
            // With no ']' before it the NUL is in the name: "[KeyMap\0x]".
            in_section = same_text(name, "KeyMap") && !(holds_nul && !end);
            continue;
        }
        if (!in_section)
            continue;
        // The first '=' splits the line, so the value may itself be the '=' key, as in "Turbo =
        // =".
        const char* eq = std::strchr(p, '=');
        if (!eq)
            continue;
        const std::string key = trim(std::string(p, eq));
        const int action = find_action(key);
        if (action < 0)
            continue;
        // The '=' came before the NUL, so the value holds it: "F11\0x" is
        // not F11. Read as a value that gives no key.
        if (holds_nul) {
            // An earlier good line for the same action is wiped too, as parse_into would do, so
            // that the message about the default holds true.
            s_actions[action].count = 0;
            s_actions[action].explicit_unbound = 0;
            std::fprintf(stderr, "host_keymap: %s: %s: the value holds a NUL byte; keeping the default\n", path,
                         key.c_str());
            continue;
        }
        parse_value(path, key, action, trim(std::string(eq + 1)));
    }
}

bool bind_matches(const HostKeyBind& b, int32_t keycode, int32_t scancode, uint16_t mod)
{
    // The modifiers must be the same set, not merely include the binding's. That keeps F5 (quick
    // save) apart from Shift+F5 (quick load), which share one key.
    if (canonical(mod) != canonical(b.mods))
        return false;
    // Either code is enough, so a default still works by position when the layout gives that key
    // another character. A scan code of 0 means unknown and must not match a binding whose own
    // scan code is unknown.
    return keycode == b.keycode || (scancode > 0 && scancode == b.scancode);
}

// Characters that share a key on a US layout share a word. A null return means the character is
// shown as it is.
const char* word_for(char c)
{
    switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
    }
}

// Appends text to out[0..cap) at *len, always terminated.
void put(char* out, int cap, int* len, const char* text)
{
    // One byte is held back for the terminator; text that does not fit is cut. With cap 4, "Ctrl+"
    // becomes "Ctr".
    for (; *text && *len < cap - 1; ++text)
        out[(*len)++] = *text;
    out[*len] = 0;
}

}  // namespace

extern "C" {

void host_keymap_load(const char* config_ini_path)
{
    // Clearing first lets a second load forget the old bindings, and gives the defaults loop below
    // its "not set" state.
    std::memset(s_actions, 0, sizeof s_actions);
    if (config_ini_path && config_ini_path[0])
        read_file(config_ini_path);
    for (int action = 0; action < HOST_KEYMAP_ACTION_COUNT; ++action) {
        HostKeyAction& a = s_actions[action];
        // Defaults are all or nothing for an action: one key from the file replaces both
        // Fullscreen defaults. An explicit unbinding must stay empty.
        if (a.count || a.explicit_unbound)
            continue;
        for (const DefaultBind& d : kDefaults)
            if (d.action == action && a.count < HOST_KEYMAP_MAX_BINDS)
                a.binds[a.count++] = HostKeyBind{d.keycode, d.scancode, d.mods};
    }
}

int host_keymap_match_event(int action, int32_t keycode, int32_t scancode, uint16_t mod)
{
    if (!valid(action))
        return 0;
    const HostKeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; ++i)
        if (bind_matches(a.binds[i], keycode, scancode, mod))
            return 1;
    return 0;
}

// Passing scan code 0 turns off the scan code test in bind_matches, leaving the key code alone to
// decide.
int host_keymap_match(int action, int32_t keycode, uint16_t mod) { return host_keymap_match_event(action, keycode, 0, mod); }

int host_keymap_down(int action, const uint8_t* keys, uint16_t mod)
{
    if (!valid(action) || !keys)
        return 0;
    const HostKeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBind& b = a.binds[i];
        // The range keeps the index inside the 512-entry array and skips bindings whose scan code
        // is unknown.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && canonical(mod) == canonical(b.mods))
            return 1;
    }
    return 0;
}

const char* host_keymap_label(int action, char* out, int cap)
{
    if (!out || cap <= 0)
        return "";
    out[0] = 0;
    if (!valid(action))
        return out;
    const HostKeyAction& a = s_actions[action];
    int len = 0;
    if (a.count == 0) {
        // After a load these two actions have a key or are explicitly unbound, so this text serves
        // a label asked for before the load.
        if (!a.explicit_unbound && action == HOST_KEYMAP_REWIND)
            put(out, cap, &len, "F8");
        else if (!a.explicit_unbound && action == HOST_KEYMAP_SAVE_STATE_MENU)
            put(out, cap, &len, "F7");
        return out;
    }
    // Only the first binding is shown, which makes the order of kDefaults visible: Fullscreen
    // reads "Alt+RETURN", not "Ctrl+F".
    const HostKeyBind& b = a.binds[0];
    if (b.mods & HOST_KEYMAP_CTRL)
        put(out, cap, &len, "Ctrl+");
    if (b.mods & HOST_KEYMAP_ALT)
        put(out, cap, &len, "Alt+");
    if (b.mods & HOST_KEYMAP_SHIFT)
        put(out, cap, &len, "Shift+");
    const char* name = SDL_GetKeyName(b.keycode);
    std::string text = name ? name : "";
    if (text.size() == 1 && word_for(text[0]))
        text = word_for(text[0]);
    if (text.empty())
        text = "?";
    // The output keeps to 0x20 through 'Z' (0x5A). The word lookup has to come first, since a lone
    // '[' is 0x5B and would turn into '?' here. A name outside ASCII gets one '?' per byte.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x5A)
            c = '?';
    }
    put(out, cap, &len, text.c_str());
    return out;
}

int host_keymap_value_reading(const char* value)
{
    // Works on a local entry with the parser the load uses, so the answer agrees with what the
    // file would give and the live table stays untouched.
    HostKeyAction a{};
    std::string why;
    parse_into(a, trim(value ? value : ""), why);
    return a.count ? 1 : a.explicit_unbound ? -1 : 0;
}

const char* host_keymap_action_name(int action) { return valid(action) ? kNames[action] : nullptr; }
const HostKeyAction* host_keymap_action(int action) { return valid(action) ? &s_actions[action] : nullptr; }

}  // extern "C"
