// Key names of keybinds.ini, shared so both programs read a file alike.
#include "host_bind_names.h"

#include <cstdio>
#include <cstring>

#include "host_input.h"

namespace {

// Translates between key names and numeric codes. Both readers, host_bind_code and
// host_bind_known, go through lookup, which tries the scancode names of host_input first, then
// this alias table, then "mouse1" to "mouse5". Aliases must be written in lower case, since only
// the name looked up is lowered before the exact compare.
const struct {
    const char* alias;
    uint32_t code;
} kAliases[] = {{"enter", 40},      {"return", 40},      {"tab", 43},          {"space", 44},     {"lshift", 225},
                {"rshift", 229},    {"lctrl", 224},      {"rctrl", 228},       {"lalt", 226},     {"ralt", 230},
                {"backslash", 49},  {"escape", 41},      {"esc", 41},          {"backspace", 42}, {"none", 0},
                {"lmb", 513},       {"mouse left", 513}, {"mmb", 514},         {"mouse middle", 514},
                {"rmb", 515},       {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517}};

bool lookup(const char* v, uint32_t* out)
{
    *out = 0;
    if (!v || !*v)
        return false;
    if (const int sc = host_input_scancode_from_name(v)) {
        *out = (uint32_t)sc;
        return true;
    }
    // No alias is near this long; a longer name is none of them.
    char l[32];
    if (std::strlen(v) >= sizeof l)
        return false;
    std::snprintf(l, sizeof l, "%s", v);
    for (char* c = l; *c; ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
    for (const auto& a : kAliases)
        if (std::strcmp(l, a.alias) == 0) {
            *out = a.code;
            return true;
        }
    // l[6] is read only once l[5] is a digit, so the test stays within the text. "Mouse3" gives
    // 512 + 3 = 515, the same code as "rmb".
    if (std::strncmp(l, "mouse", 5) == 0 && l[5] >= '1' && l[5] <= '5' && l[6] == 0) {
        *out = 512u + (uint32_t)(l[5] - '0');
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

const char* host_bind_name(uint32_t code, char* buf, int cap)
{
    if (code >= 513 && code <= 517 && buf && cap > 0) {
        std::snprintf(buf, (size_t)cap, "Mouse%u", code - 512);
        return buf;
    }
    // Codes 0, 512 and 518 take the empty string and end as "None", and so does a mouse code that
    // came without a buffer.
    const char* n = code >= 1 && code <= 511 ? host_input_scancode_file_name((int)code, buf, cap) : "";
    return *n ? n : "None";
}

uint32_t host_bind_code(const char* name)
{
    uint32_t code;
    lookup(name, &code);
    return code;
}

int host_bind_known(const char* name)
{
    uint32_t code;
    return lookup(name, &code) ? 1 : 0;
}
}
