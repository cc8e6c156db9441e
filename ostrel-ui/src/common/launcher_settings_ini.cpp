// One table maps INI keys to settings fields, so a key the launcher reads
// is exactly a key it writes. It is built once, in table order: bindings,
// host shortcuts, then the plain rows. The reader takes the first offered
// row that matches; the writer goes through the INI key writer, which
// keeps every other line of the user's file.
#include "launcher_settings_ini.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher_ini.h"
#include "launcher_model_saves.h"

namespace {

// A row's kind picks both its parser in parse_value and its text form in format_value, so a new
// kind needs a case in each unless plain decimal numbers suit it. TEXT never reaches either
// function, since load and save copy it as characters.
enum ValueKind { NUMBER = 0, BOOLEAN = 1, TEXT = 2, OUTPUT = 3, VSYNC = 4, SNES_ASPECT = 5, VIEW_MODE = 6, RESOLUTION = 7 };
// ALWAYS rows may still be refused in offered() by their kind, as ViewMode and InternalResolution
// are.
enum Offer { ALWAYS, FLAG, WII_ONLY };

// Rows reach the settings struct through raw byte offsets, so nothing checks a field's type: every
// kind but TEXT must point at an int. `flag` counts only when `offer` is FLAG, and `min` and `max`
// are not looked at for TEXT.
struct Setting {
    const char* section;
    const char* key;
    size_t field;  // byte offset in OstrelLauncherCSettings
    size_t size;   // 4 for ints, the array length for text
    Offer offer;
    size_t flag;  // byte offset of an int flag in OstrelLauncherCGameInfo
    ValueKind kind;
    long long min, max;
};

constexpr size_t kMaxConfigBytes = 4u << 20;

// Filled once by build_table and only read after that. Its section and key pointers refer to
// string literals or to texts in g_names, so g_names must keep its elements for as long as the
// rows are used.
std::vector<Setting> g_rows;
std::vector<std::string> g_names;  // owns the generated section and key texts

// The pointer stays good only while g_names does not reallocate: a short std::string may hold its
// characters inside itself, and these would move with it.
const char* keep(const std::string& s)
{
    g_names.push_back(s);
    return g_names.back().c_str();
}

#define S_INT(f) offsetof(OstrelLauncherCSettings, f), sizeof(int)
#define S_TEXT(f) offsetof(OstrelLauncherCSettings, f), sizeof(((OstrelLauncherCSettings*)nullptr)->f)
#define G_FLAG(f) offsetof(OstrelLauncherCGameInfo, f)

void build_table()
{
    // A filled table is the sign that the work is done, so each entry point may call this without
    // adding rows twice.
    if (!g_rows.empty()) return;
    // The loops below keep 426 texts: 8 section names, 384 binding keys, 18 for players 3 to 8 and
    // 16 identity and name keys. Raise the reserve before adding rows that would pass 600.
    g_names.reserve(600);  // texts are referenced by pointer: no reallocation
    const size_t kb = offsetof(OstrelLauncherCSettings, player_key_bind);
    const size_t pb = offsetof(OstrelLauncherCSettings, player_pad_bind);
    const size_t bindings = G_FLAG(settings_bindings);
    for (int n = 0; n < 8; ++n) {
        const char* sec = keep("BindingsP" + std::to_string(n + 1));
        for (int i = 0; i < 24; ++i) {
            // The bindings are addressed as one run of 24 ints per player. Key3 of BindingsP2 has
            // n = 1 and i = 3, so it lies (24 + 3) * 4 = 108 bytes into the array.
            const size_t el = (size_t)(n * 24 + i) * sizeof(int);
            g_rows.push_back({sec, keep("Key" + std::to_string(i)), kb + el, 4, FLAG, bindings, NUMBER, 0, 517});
            g_rows.push_back({sec, keep("Pad" + std::to_string(i)), pb + el, 4, FLAG, bindings, NUMBER, 0, INT_MAX});
        }
    }
    const size_t ak = offsetof(OstrelLauncherCSettings, assist_key_bind);
    const size_t ap = offsetof(OstrelLauncherCSettings, assist_pad_bind);
    // The flag here is a count, and offered() takes any nonzero value as on.
    const size_t assist = G_FLAG(assist_binding_count);
    g_rows.push_back({"HostShortcuts", "Key0", ak, 4, FLAG, assist, NUMBER, 0, 517});
    g_rows.push_back({"HostShortcuts", "Pad0", ap, 4, FLAG, assist, NUMBER, 0, INT_MAX});
    g_rows.push_back({"HostShortcuts", "Key1", ak + 4, 4, FLAG, assist, NUMBER, 0, 517});
    g_rows.push_back({"HostShortcuts", "Pad1", ap + 4, 4, FLAG, assist, NUMBER, 0, INT_MAX});
    // DisplayAspect and ViewMode both store into aspect_index. offered() refuses ViewMode when
    // has_snes_display_aspect is set and DisplayAspect when it is not, so the two never compete
    // for the field.
    const Setting plain[] = {
        {"Graphics", "WindowScale", S_INT(window_scale), ALWAYS, 0, NUMBER, 1, 8},
        {"Graphics", "Fullscreen", S_INT(fullscreen), ALWAYS, 0, NUMBER, 0, 2},
        {"Graphics", "IgnoreAspectRatio", S_INT(ignore_aspect), ALWAYS, 0, BOOLEAN, 0, 1},
        {"Graphics", "LinearFiltering", S_INT(linear_filter), ALWAYS, 0, BOOLEAN, 0, 1},
        {"Graphics", "OutputMethod", S_INT(output_method), ALWAYS, 0, OUTPUT, 0, 2},
        {"Graphics", "Shader", S_TEXT(shader_path), FLAG, G_FLAG(has_shader), TEXT, 0, 0},
        {"Graphics", "DisplayAspect", S_INT(aspect_index), FLAG, G_FLAG(has_snes_display_aspect), SNES_ASPECT, 0, 2},
        {"Graphics", "ViewMode", S_INT(aspect_index), ALWAYS, 0, VIEW_MODE, 0, 0},
        {"Graphics", "InternalResolution", S_INT(internal_resolution), ALWAYS, 0, RESOLUTION, -1, INT_MAX},
        {"Graphics", "FrameBlend", S_INT(frame_blend), FLAG, G_FLAG(has_frame_blend), BOOLEAN, 0, 1},
        {"Graphics", "VSync", S_INT(vsync), FLAG, G_FLAG(has_vsync), VSYNC, 1, 3},
        {"Graphics", "Renderer", S_TEXT(renderer_id), FLAG, G_FLAG(has_renderer), TEXT, 0, 0},
        {"Sound", "EnableAudio", S_INT(enable_audio), ALWAYS, 0, BOOLEAN, 0, 1},
        {"Sound", "AudioFreq", S_INT(audio_freq), ALWAYS, 0, NUMBER, 8000, 96000},
        {"Sound", "Volume", S_INT(volume), ALWAYS, 0, NUMBER, 0, 100},
        {"Sound", "Msu1Enabled", S_INT(msu1_enabled), FLAG, G_FLAG(msu1_supported), BOOLEAN, 0, 1},
        {"Sound", "Msu1Dir", S_TEXT(msu1_dir), FLAG, G_FLAG(msu1_supported), TEXT, 0, 0},
        {"General", "SkipLauncher", S_INT(skip_launcher), ALWAYS, 0, BOOLEAN, 0, 1},
        {"General", "RunAhead", S_INT(run_ahead), FLAG, G_FLAG(has_run_ahead), NUMBER, 0, 4},
        {"Rewind", "Enabled", S_INT(rewind_enabled), FLAG, G_FLAG(has_rewind_depth), BOOLEAN, 0, 1},
        {"Rewind", "Depth", S_INT(rewind_depth), FLAG, G_FLAG(has_rewind_depth), NUMBER, 1, 600},
        {"Rewind", "Interval", S_INT(rewind_interval), FLAG, G_FLAG(has_rewind_depth), NUMBER, 1, 60},
        {"Controller", "SourceP1", offsetof(OstrelLauncherCSettings, player_src), 4, ALWAYS, 0, NUMBER, 0, 2},
        {"Controller", "SourceP2", offsetof(OstrelLauncherCSettings, player_src) + 4, 4, ALWAYS, 0, NUMBER, 0, 2},
        {"GamepadMap", "Deadzone", offsetof(OstrelLauncherCSettings, deadzone), 4, ALWAYS, 0, NUMBER, 0, 100},
        {"GamepadMap", "DeadzoneP2", offsetof(OstrelLauncherCSettings, deadzone) + 4, 4, ALWAYS, 0, NUMBER, 0, 100},
        {"Controller", "GuidP1", offsetof(OstrelLauncherCSettings, player_gamepad_guid), 40, ALWAYS, 0, TEXT, 0, 0},
        {"Controller", "GuidP2", offsetof(OstrelLauncherCSettings, player_gamepad_guid) + 40, 40, ALWAYS, 0, TEXT, 0, 0},
    };
    for (const Setting& s : plain) g_rows.push_back(s);
    // Players 1 and 2 have their rows in the plain table for every supported platform; these add
    // players 3 to 8, for the Wii only. The steps of 4 and 40 bytes must match the element sizes
    // of the arrays in the settings struct.
    for (int n = 2; n < 8; ++n) {
        const std::string p = std::to_string(n + 1);
        g_rows.push_back({"Controller", keep("SourceP" + p), offsetof(OstrelLauncherCSettings, player_src) + 4 * (size_t)n, 4,
                          WII_ONLY, 0, NUMBER, 0, 2});
        g_rows.push_back({"GamepadMap", keep("DeadzoneP" + p), offsetof(OstrelLauncherCSettings, deadzone) + 4 * (size_t)n, 4,
                          WII_ONLY, 0, NUMBER, 0, 100});
        g_rows.push_back({"Controller", keep("GuidP" + p), offsetof(OstrelLauncherCSettings, player_gamepad_guid) + 40 * (size_t)n,
                          40, WII_ONLY, 0, TEXT, 0, 0});
    }
    // Identity and name start again at player 1, because the plain table has no such rows for the
    // first two players.
    for (int n = 0; n < 8; ++n) {
        const std::string p = std::to_string(n + 1);
        g_rows.push_back({"Controller", keep("IdentityP" + p),
                          offsetof(OstrelLauncherCSettings, player_gamepad_identity) + 65 * (size_t)n, 65, WII_ONLY, 0, TEXT, 0, 0});
        g_rows.push_back({"Controller", keep("NameP" + p),
                          offsetof(OstrelLauncherCSettings, player_gamepad_name) + 64 * (size_t)n, 64, WII_ONLY, 0, TEXT, 0, 0});
    }
}

// Folds only A to Z, so the result does not depend on the locale. Both texts must end together:
// "Key1" does not match "Key10".
bool ieq(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return !*a && !*b;
}

bool is_wii(const OstrelLauncherCGameInfo* g) { return g && g->platform && ieq(g->platform, "NINTENDO WII"); }

// Reads the int at a G_FLAG offset by copying its bytes, so no pointer to int has to be formed
// from a computed address. `g` must not be null.
int gi_flag(const OstrelLauncherCGameInfo* g, size_t off)
{
    int v;
    memcpy(&v, reinterpret_cast<const char*>(g) + off, sizeof v);
    return v;
}

bool resolutions_listed(const OstrelLauncherCGameInfo* g)
{
    return g->has_supersampling && g->num_internal_resolutions > 0 && g->internal_resolution_values &&
           g->internal_resolution_labels;
}

// Needs a list that resolutions_listed has accepted, because the value array is read without a
// null check. Both callers get here only after offered() has let the RESOLUTION row through.
bool resolution_offered(const OstrelLauncherCGameInfo* g, long long v)
{
    for (int i = 0; i < g->num_internal_resolutions; ++i)
        if (g->internal_resolution_values[i] == v) return true;
    return false;
}

// Load and save both ask this, so a row the game does not offer is neither read from the file nor
// written to it. The order matters: the platform tests come before the flag, and so a game with
// assist bindings still gets no HostShortcuts rows unless it is a Wii one.
bool offered(const Setting& r, const OstrelLauncherCGameInfo* g)
{
    if (r.offer == WII_ONLY) return is_wii(g);
    if (!is_wii(g) && (r.kind == VIEW_MODE || strcmp(r.section, "HostShortcuts") == 0)) return false;
    if (r.kind == VIEW_MODE) return !g->has_snes_display_aspect && g->num_aspect_labels > 0 && g->aspect_labels;
    if (r.kind == RESOLUTION) return resolutions_listed(g);
    return r.offer == ALWAYS || gi_flag(g, r.flag) != 0;
}

// The upper bound of ViewMode depends on the game: with 3 aspect labels the valid indexes are 0 to
// 2. offered() has already ruled out an empty label list, which would give -1.
long long row_max(const Setting& r, const OstrelLauncherCGameInfo* g)
{
    return r.kind == VIEW_MODE ? g->num_aspect_labels - 1 : r.max;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Takes a decimal number only when it fills the whole text, so "12x" and "" fail. `out` is left
// alone on failure.
bool parse_number(const std::string& v, long long lo, long long hi, int* out)
{
    if (v.empty()) return false;
    // strtoll reports overflow through errno but never clears it, so an old error would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long n = strtoll(v.c_str(), &end, 10);
    // The range is tested while the value is still a long long. The bounds in the table all fit an
    // int, so the narrowing that follows loses nothing.
    if (errno || !end || *end || end == v.c_str() || n < lo || n > hi) return false;
    *out = (int)n;
    return true;
}

// Returns false for a value the row does not accept. `out` may have been written even then, as
// with a resolution that parses but is not in the game's list, so callers must use it only on
// true.
bool parse_value(const Setting& r, const OstrelLauncherCGameInfo* g, const std::string& v, int* out)
{
    const char* t = v.c_str();
    switch (r.kind) {
    case BOOLEAN:
        if (ieq(t, "true")) return *out = 1, true;
        if (ieq(t, "false")) return *out = 0, true;
        return parse_number(v, 0, 1, out);
    case OUTPUT:
        if (ieq(t, "SDL")) return *out = 0, true;
        if (ieq(t, "SDL-Software")) return *out = 1, true;
        if (ieq(t, "OpenGL")) return *out = 2, true;
        return false;
    // The file's numbers are not the field's: "1" is stored as 1, "0" as 2 and "adaptive" as 3.
    // format_value turns them back the same way.
    case VSYNC:
        if (ieq(t, "adaptive")) return *out = 3, true;
        if (ieq(t, "0") || ieq(t, "false")) return *out = 2, true;
        if (ieq(t, "1") || ieq(t, "true")) return *out = 1, true;
        return false;
    // Several spellings are read for each choice, but only the ratio is written, so "CRT" becomes
    // 0 and would go back as "4:3".
    case SNES_ASPECT:
        if (ieq(t, "4:3") || ieq(t, "CRT") || ieq(t, "0")) return *out = 0, true;
        if (ieq(t, "8:7") || ieq(t, "SquarePixels") || ieq(t, "1")) return *out = 1, true;
        if (ieq(t, "1:1") || ieq(t, "SquareFrame") || ieq(t, "2")) return *out = 2, true;
        return false;
    case RESOLUTION: return parse_number(v, r.min, r.max, out) && resolution_offered(g, *out);
    default: return parse_number(v, r.min, row_max(r, g), out);
    }
}

// Gives a text that parse_value reads back as the same value, for values within the row's range.
// The last branch of each choice also catches whatever is left, so save checks the range before
// calling.
std::string format_value(const Setting& r, int v)
{
    switch (r.kind) {
    case BOOLEAN: return v ? "1" : "0";
    case OUTPUT: return v == 0 ? "SDL" : v == 1 ? "SDL-Software" : "OpenGL";
    case VSYNC: return v == 2 ? "0" : v == 3 ? "adaptive" : "1";
    case SNES_ASPECT: return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
    default: return std::to_string(v);
    }
}

// The fallback name is relative, so it is looked up in the process's current directory.
const char* config_path(const OstrelLauncherCGameInfo* g)
{
    return g->config_path && *g->config_path ? g->config_path : "config.ini";
}

// Stores one key's value in its field. A key that is unknown, not offered or badly written leaves
// the field as it was, so the caller's defaults survive. When a key appears twice in the file, the
// later accepted value stands.
void apply_line(OstrelLauncherCSettings* s, const OstrelLauncherCGameInfo* g, const std::string& section,
                const std::string& key, const std::string& raw)
{
    // A key holding a NUL is none of the table's, as the writer finds keys.
    if (key.find('\0') != std::string::npos) return;
    for (const Setting& r : g_rows) {
        if (!ieq(r.section, section.c_str()) || !ieq(r.key, key.c_str()) || !offered(r, g)) continue;
        char* field = reinterpret_cast<char*>(s) + r.field;
        if (r.kind == TEXT) {
            // The field ends at a NUL: what is before it, trimmed, as the
            // writer would give it back (a CR left before the NUL is not).
            // One still holding a CR the writer would never write back, so
            // it is not taken, as one too long is not.
            const std::string t = trim(raw.substr(0, raw.find('\0')));
            // The strict comparison leaves room for the terminator: a 40-byte GUID field takes up
            // to 39 characters. A longer text is dropped, not cut.
            if (t.size() < r.size && t.find('\r') == std::string::npos) memcpy(field, t.c_str(), t.size() + 1);
            return;
        }
        std::string v = raw;
        // Trailing comments are cut from these values only, so "80 ; loud" gives 80. Text values
        // return above and keep '#' and ';', which can be part of a path.
        const size_t c = v.find_first_of("#;");
        if (c != std::string::npos) v = trim(v.substr(0, c));
        int n;
        if (parse_value(r, g, v, &n)) memcpy(field, &n, sizeof n);
        return;
    }
}

}  // namespace

int launcher_settings_row_count(void)
{
    build_table();
    return (int)g_rows.size();
}

int launcher_settings_supported(const OstrelLauncherCGameInfo* game)
{
    return game && game->platform && (ieq(game->platform, "SUPER NINTENDO") || ieq(game->platform, "NINTENDO WII"));
}

// Overlays the file on `s`, which must already hold the defaults, since keys absent from the file
// change nothing. It reads the whole file first and then walks it line by line, carrying the
// current section along.
void launcher_settings_load(OstrelLauncherCSettings* s, const OstrelLauncherCGameInfo* g)
{
    if (!s || !launcher_settings_supported(g)) return;
    build_table();
    uint8_t* data = nullptr;
    size_t len = 0;
    const char* path = config_path(g);
    if (!lm_read_regular_file(path, kMaxConfigBytes, &data, &len)) {
        // Looked at, not opened: a FIFO there would block an open.
        struct stat st;
        // A path where nothing exists fails here too and stays silent, as on a first start without
        // a settings file.
        if (lstat(path, &st) == 0) {
            fprintf(stderr, "[launcher] %s is not a regular settings file of at most %zu bytes; ignoring it\n", path,
                    kMaxConfigBytes);
        }
        return;
    }
    std::string section;
    bool in_section = false;
    size_t start = 0;
    while (start < len) {
        size_t end = start;
        while (end < len && data[end] != '\n') ++end;
        const size_t n = end - start;
        const std::string raw(reinterpret_cast<const char*>(data) + start, n);
        start = end + 1;
        // The longest line taken has 2046 bytes, counting a CR but not the newline.
        if (n + 1 >= 2048) continue;  // a line that does not fit is skipped whole
        // A CR after the leading blanks makes the line none to the INI key
        // writer and the runtime's reader: none here either.
        const size_t lead = raw.find_first_not_of(" \t");
        if (lead != std::string::npos && raw[lead] == '\r') continue;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // The name is taken as the INI key writer and the runtime's
            // KeyMap reader take it: untrimmed, so "[ Sound ]" is no
            // Sound to any of them, and without its closing bracket it
            // runs to the line's end (less the CR of a CRLF).
            std::string head = raw.substr(lead + 1);
            if (end < len && !head.empty() && head.back() == '\r') head.pop_back();
            const size_t close = head.find(']');
            in_section = true;
            // Without a bracket `close` is npos, and substr then takes the rest of the text.
            section = head.substr(0, close);
            if (section.size() > 63) section.resize(63);
            continue;
        }
        const size_t eq = line.find('=');
        // Keys before the first section header belong to no section and are dropped.
        if (eq == std::string::npos || !in_section) continue;
        // Only the first '=' separates key and value, so a value may contain more of them.
        apply_line(s, g, section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    free(data);
}

// `before` holds the values to compare with, normally those from before the user's edits. Only
// offered rows that differ from it are written, each by its own call, so an unchanged setting
// keeps its spelling in the file.
void launcher_settings_save(const OstrelLauncherCSettings* s, const OstrelLauncherCSettings* before,
                            const OstrelLauncherCGameInfo* g)
{
    if (!s || !before || !launcher_settings_supported(g)) return;
    build_table();
    const char* path = config_path(g);
    for (const Setting& r : g_rows) {
        if (!offered(r, g)) continue;
        const char* now = reinterpret_cast<const char*>(s) + r.field;
        const char* was = reinterpret_cast<const char*>(before) + r.field;
        if (r.kind == TEXT) {
            // The terminator checks must come first, because strcmp and strpbrk would run past a
            // field without one. A CR or LF in the value would break the one-line form of the
            // entry, so such a text is not written.
            if (!memchr(now, 0, r.size) || !memchr(was, 0, r.size) || strcmp(now, was) == 0 || strpbrk(now, "\r\n"))
                continue;
            launcher_ini_kv_write(path, r.section, r.key, now);
            continue;
        }
        int v, old;
        memcpy(&v, now, sizeof v);
        memcpy(&old, was, sizeof old);
        // A value outside the row's range, or a resolution the game does not list, is skipped and
        // the file keeps its old entry.
        if (v == old || v < r.min || v > row_max(r, g) || (r.kind == RESOLUTION && !resolution_offered(g, v))) continue;
        launcher_ini_kv_write(path, r.section, r.key, format_value(r, v).c_str());
    }
    // These two keys have no row in the table, so load ignores them. They follow the source of
    // players 1 and 2 when it changes: 2 writes "true", 0 or 1 writes "false".
    for (int p = 0; p < 2; ++p) {
        if (s->player_src[p] == before->player_src[p]) continue;
        launcher_ini_kv_write(path, "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                              s->player_src[p] == 2 ? "true" : "false");
    }
}
