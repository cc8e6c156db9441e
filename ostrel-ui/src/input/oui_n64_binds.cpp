// input.cfg of the N64 runner, edited line by line.
#include "oui_n64_binds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher_ini_doc.h"
#include "launcher_model_saves.h"
#include "oui_other_keys.h"

namespace {

struct N64Field {
    int type, id;
};

const char* const kN64InputKey[OUI_N64_INPUTS] = {
    "A",       "B",      "Z",       "START",   "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",
    "R",       "C_UP",   "C_DOWN",  "C_LEFT",  "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDevName[OUI_N64_DEVICES] = {"kb", "pad"};
const char* const kTypeText[8] = {"none", "key:", "button:", "axis+:", "axis-:", "joybtn:", "joyaxis+:", "joyaxis-:"};

constexpr N64Field K(int id) { return {OUI_N64_FIELD_KEY, id}; }
constexpr N64Field B(int id) { return {OUI_N64_FIELD_PAD_BUTTON, id}; }
constexpr N64Field AP(int id) { return {OUI_N64_FIELD_PAD_AXIS_P, id}; }
constexpr N64Field AN(int id) { return {OUI_N64_FIELD_PAD_AXIS_N, id}; }
constexpr N64Field NONE = {OUI_N64_FIELD_NONE, -1};

const N64Field kDefaults[OUI_N64_DEVICES][OUI_N64_INPUTS][OUI_N64_SLOTS] = {
    {{K(27), NONE}, {K(29), NONE}, {K(225), K(44)}, {K(40), K(88)}, {K(82), NONE}, {K(81), NONE},
     {K(80), NONE}, {K(79), NONE}, {K(20), NONE},   {K(8), NONE},   {K(12), NONE}, {K(14), NONE},
     {K(13), NONE}, {K(15), NONE}, {K(26), NONE},   {K(22), NONE},  {K(4), NONE},  {K(7), NONE}},
    {{B(0), NONE},  {B(1), NONE},  {AP(4), AP(5)},  {B(6), NONE},   {B(11), NONE}, {B(12), NONE},
     {B(13), NONE}, {B(14), NONE}, {B(9), NONE},    {B(10), NONE},  {AN(3), NONE}, {AP(3), NONE},
     {AN(2), NONE}, {AP(2), NONE}, {AN(1), NONE},   {AP(1), NONE},  {AN(0), NONE}, {AP(0), NONE}}};

N64Field s_binds[OUI_N64_DEVICES][OUI_N64_INPUTS][OUI_N64_SLOTS];
int s_init;
std::string s_path;

const char* path_or_default(const char* p) { return p && *p ? p : "input.cfg"; }

bool ok(int d, int i, int s) { return d >= 0 && d < OUI_N64_DEVICES && i >= 0 && i < OUI_N64_INPUTS && s >= 0 && s < 2; }

std::string field_text(const N64Field& f)
{
    if (f.type <= 0 || f.type > 7) return "none";
    return kTypeText[f.type] + std::to_string(f.id);
}

// The field a text names; false for text that names none.
bool parse_field(const std::string& v, N64Field* out)
{
    if (v == "none") {
        *out = NONE;
        return true;
    }
    for (int t = 7; t >= 1; --t) {
        const size_t n = strlen(kTypeText[t]);
        if (v.compare(0, n, kTypeText[t]) != 0 || v.size() == n) continue;
        // strtol stops at a NUL as at the end: "key29\0x" is not key29.
        if (v.find('\0') != std::string::npos) return false;
        char* end = nullptr;
        const long id = strtol(v.c_str() + n, &end, 10);
        if (*end || id < 0 || id > 1023) return false;
        *out = {t, (int)id};
        return true;
    }
    return false;
}

std::string key_of(int d, int i, int s) { return std::string(kDevName[d]) + "." + kN64InputKey[i] + "." + std::to_string(s); }

// What the reader takes from doc, over the defaults; last[d][i][s] is the
// line that set the field (npos for none).
void read_doc(const LidDoc& doc, N64Field (*t)[OUI_N64_INPUTS][OUI_N64_SLOTS], size_t (*last)[OUI_N64_INPUTS][OUI_N64_SLOTS])
{
    memcpy(t, kDefaults, sizeof kDefaults);
    for (int d = 0; d < OUI_N64_DEVICES; ++d)
        for (int i = 0; i < OUI_N64_INPUTS; ++i) last[d][i][0] = last[d][i][1] = kLidNpos;
    for (size_t n = 0; n < doc.lines.size(); ++n) {
        const std::string& t_ = doc.lines[n].text;
        if (t_.empty() || t_[0] == '#') continue;
        const size_t eq = t_.find('=');
        if (eq == std::string::npos) continue;
        const std::string left = t_.substr(0, eq);
        const size_t d1 = left.find('.'), d2 = left.rfind('.');
        if (d1 == std::string::npos || d1 == d2) continue;
        const std::string dev = left.substr(0, d1), input = left.substr(d1 + 1, d2 - d1 - 1), slot = left.substr(d2 + 1);
        const int d = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
        int i = -1;
        for (int k = 0; k < OUI_N64_INPUTS; ++k)
            if (input == kN64InputKey[k]) i = k;
        const int sl = slot == "0" ? 0 : slot == "1" ? 1 : -1;
        N64Field f;
        if (!ok(d, i, sl) || !parse_field(t_.substr(eq + 1), &f)) continue;
        t[d][i][sl] = f;
        last[d][i][sl] = n;
        // A primary line clears the alternate: an alternate follows it.
        if (sl == 0) {
            t[d][i][1] = NONE;
            last[d][i][1] = kLidNpos;
        }
    }
}

void load(const char* path)
{
    memcpy(s_binds, kDefaults, sizeof s_binds);
    s_path = path_or_default(path);
    s_init = 1;
    LidDoc doc;
    if (!lid_load(&doc, s_path.c_str(), "input.cfg") || !doc.existed) return;
    static size_t last[OUI_N64_DEVICES][OUI_N64_INPUTS][OUI_N64_SLOTS];
    read_doc(doc, s_binds, last);
}

void ensure(const char* path)
{
    if (!s_init || s_path != path_or_default(path)) load(path);
}

void write_file()
{
    LidDoc doc;
    if (!lid_load(&doc, s_path.c_str(), "input.cfg")) return;
    if (!doc.existed) {
        std::string out =
            "# Vellacord input bindings - managed by the launcher's\n"
            "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
            "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
            "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
        for (int d = 0; d < OUI_N64_DEVICES; ++d)
            for (int i = 0; i < OUI_N64_INPUTS; ++i)
                for (int s = 0; s < OUI_N64_SLOTS; ++s) out += key_of(d, i, s) + "=" + field_text(s_binds[d][i][s]) + "\n";
        lm_save_file(s_path.c_str(), out.data(), out.size());
        return;
    }
    bool changed = false;
    static N64Field view[OUI_N64_DEVICES][OUI_N64_INPUTS][OUI_N64_SLOTS];
    static size_t last[OUI_N64_DEVICES][OUI_N64_INPUTS][OUI_N64_SLOTS];
    // A new primary line clears its alternate, so a pass can leave work
    // for the next; two passes settle every field.
    for (int pass = 0; pass < 3; ++pass) {
        read_doc(doc, view, last);
        bool dirty = false;
        for (int d = 0; d < OUI_N64_DEVICES; ++d)
            for (int i = 0; i < OUI_N64_INPUTS; ++i)
                for (int sl = 0; sl < OUI_N64_SLOTS; ++sl) {
                    const N64Field& want = s_binds[d][i][sl];
                    const N64Field& got = view[d][i][sl];
                    if (got.type == want.type && (want.type == 0 || got.id == want.id)) continue;
                    const std::string line = key_of(d, i, sl) + "=" + field_text(want);
                    if (last[d][i][sl] != kLidNpos) {
                        lid_replace(&doc, last[d][i][sl], line);
                    } else {
                        const bool crlf = !doc.lines.empty() && doc.lines.back().crlf;
                        if (!doc.lines.empty() && !doc.final_eol) doc.lines.back().crlf = crlf;
                        doc.final_eol = true;
                        doc.lines.push_back({line, crlf});
                    }
                    dirty = changed = true;
                }
        if (!dirty) break;
    }
    if (changed) lid_save(&doc, s_path.c_str());
}

}  // namespace

void oui_n64_binds_init(const char* path) { load(path); }

void oui_n64_binds_get(const char* path, int device, int input, int slot, int* type, int* id)
{
    ensure(path);
    const N64Field f = ok(device, input, slot) ? s_binds[device][input][slot] : NONE;
    if (type) *type = f.type;
    if (id) *id = f.type ? f.id : -1;
}

void oui_n64_binds_set(const char* path, int device, int input, int slot, int type, int id)
{
    ensure(path);
    if (!ok(device, input, slot)) return;
    s_binds[device][input][slot] = type > 0 && type <= 7 && id >= 0 ? N64Field{type, id} : NONE;
    write_file();
}

void oui_n64_binds_default(int device, int input, int slot, int* type, int* id)
{
    const N64Field f = ok(device, input, slot) ? kDefaults[device][input][slot] : NONE;
    if (type) *type = f.type;
    if (id) *id = f.type ? f.id : -1;
}

void oui_n64_binds_reset_device(const char* path, int device)
{
    ensure(path);
    if (device < 0 || device >= OUI_N64_DEVICES) return;
    memcpy(s_binds[device], kDefaults[device], sizeof s_binds[device]);
    write_file();
}

void oui_n64_binds_label(int type, int id, char* out, int cap)
{
    if (!out || cap <= 0) return;
    static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",  "Back", "Guide", "Start", "L3",
                                             "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kAxisP[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kAxisN[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    std::string s;
    switch (type) {
    case OUI_N64_FIELD_KEY: {
        const std::string n = oui_key_name(id);
        s = n != "None" ? n : "Key " + std::to_string(id);
        break;
    }
    case OUI_N64_FIELD_PAD_BUTTON: s = id >= 0 && id < 15 ? kButtons[id] : "Button"; break;
    case OUI_N64_FIELD_PAD_AXIS_P: s = id >= 0 && id < 6 ? kAxisP[id] : "Axis+"; break;
    case OUI_N64_FIELD_PAD_AXIS_N: s = id >= 0 && id < 6 ? kAxisN[id] : "Axis-"; break;
    case OUI_N64_FIELD_JOY_BUTTON: s = "Btn " + std::to_string(id); break;
    case OUI_N64_FIELD_JOY_AXIS_P: s = "Axis " + std::to_string(id) + "+"; break;
    case OUI_N64_FIELD_JOY_AXIS_N: s = "Axis " + std::to_string(id) + "-"; break;
    default: s = "(unbound)"; break;
    }
    snprintf(out, (size_t)cap, "%s", s.c_str());
}
