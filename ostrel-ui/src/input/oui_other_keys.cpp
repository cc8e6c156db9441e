// Scancode names shared by the other consoles' tables.
#include "oui_other_keys.h"

#include "host_input.h"

std::string oui_key_name(int code)
{
    if (code < 1 || code > 511) return "None";
    const char* n = host_input_scancode_name(code);
    return n && *n ? n : "None";
}

int oui_key_code(const std::string& name, bool alt_aliases)
{
    // Names go on as C text: "Space\0x" is no key's name, not Space.
    if (name.empty() || name.find('\0') != std::string::npos) return 0;
    if (const int sc = host_input_scancode_from_name(name.c_str())) return sc;
    std::string l = name.substr(0, 31);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    static const struct {
        const char* alias;
        int code;
    } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},   {"backslash", 49}, {"escape", 41},
                    {"esc", 41},    {"backspace", 42}};
    for (const auto& a : kAliases)
        if (l == a.alias) return a.code;
    if (alt_aliases && l == "lalt") return 226;
    if (alt_aliases && l == "ralt") return 230;
    return 0;
}
