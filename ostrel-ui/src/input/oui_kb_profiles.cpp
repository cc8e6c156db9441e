// Named keyboard profiles in a folder of small INI files. Names are
// checked before any file is touched (no device names, no path
// characters), a save goes through a flushed temporary renamed into
// place, and the "which profile is this" answer is cached per player.
#include "oui_kb_profiles.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_input.h"
#include "launcher_ini_doc.h"
#include "launcher_model_saves.h"
#include "oui_psx_binds.h"

namespace {

// Saves, loads, renames and deletes keyboard profiles and tells which one matches a player's
// current keys. The console's own key store is reached only through an adapter, whose optional
// hooks replace the generic file reader, writer and comparisons. Names typed by a user are
// checked, then looked up in the folder listing without regard to case, and the listed spelling is
// used to reach the file. This counter goes up after operations that may change files or keys,
// which makes the cached answers of oui_kbp_in_use stale.
uint32_t s_generation = 1;

// One remembered answer with all it depended on: the generation, a hash of the keys, the console
// and both paths. An empty found is an answer too, meaning that no profile matches, so valid is
// needed to tell it from an unused entry.
struct KbpUseCache {
    int valid;
    uint32_t generation;
    uint32_t keys;
    char console[24];
    char dir[1024];
    char path[1024];
    char found[33];
};
// Indexed by player; adapter_ok refuses players from 8 up, which keeps the index in range.
KbpUseCache s_use[8];

// Folds ASCII only and ignores the locale, so names compare alike on each system.
char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int kbp_compare(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        // Bytes are compared as unsigned, so those above 127 sort after ASCII whether or not char
        // is signed.
        const unsigned char x = (unsigned char)fold(*a), y = (unsigned char)fold(*b);
        if (x != y || !x) return (int)x - (int)y;
    }
}

// Names that differ only in case fall back to a plain comparison. This gives "Foo" and "foo" a
// fixed order, so a lookup picks the same one whatever order the folder is read in.
bool kbp_order(const std::string& a, const std::string& b)
{
    const int c = kbp_compare(a.c_str(), b.c_str());
    return c ? c < 0 : a < b;
}

// The limits here are what the fixed buffers elsewhere rely on: 32 buttons of 2 slots fill exactly
// the 64 entries of the key arrays. The hooks tested are the required ones; the others are checked
// for null where they are used.
bool adapter_ok(const OuiKbAdapter* a, int player)
{
    return a && a->id && a->get && a->default_key && a->apply && a->button_ids && a->buttons >= 1 &&
           a->buttons <= 32 && (a->slots == 1 || a->slots == 2) && player >= 0 && player < a->players && player < 8;
}

bool ends_ini(const char* n, size_t len)
{
    return len >= 4 && fold(n[len - 4]) == '.' && fold(n[len - 3]) == 'i' && fold(n[len - 2]) == 'n' &&
           fold(n[len - 1]) == 'i';
}

// Gives the names without their extension, sorted. A missing or unreadable folder gives an empty
// list, the same as a folder with no profiles.
std::vector<std::string> kbp_files(const char* dir)
{
    std::vector<std::string> names;
    if (!dir || !*dir) return names;
    DIR* d = opendir(dir);
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if ((int)names.size() >= OUI_KBP_MAX_FILES) break;
        const size_t len = strlen(e->d_name);
        // Lengths 5 to 36 are a name of 1 to 32 characters plus the four of ".ini".
        if (len < 5 || len > 36 || !ends_ini(e->d_name, len)) continue;
        const std::string full = std::string(dir) + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed, while a folder named
        // "x.ini" is not.
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name(e->d_name, len - 4);
        // Files whose names could not be saved from here are left out. That includes
        // "default.ini", as the check answers protected and not OK, so the built-in entry has no
        // double.
        if (oui_kbp_check_name(name.c_str()) == OUI_KBP_OK) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), kbp_order);
    return names;
}

// Returns the name as spelled on disk. Callers must build the path from that one, since on a
// case-sensitive file system the typed spelling may name no file.
bool kbp_find(const char* dir, const char* name, std::string* listed)
{
    for (const std::string& n : kbp_files(dir))
        if (kbp_compare(n.c_str(), name) == 0) {
            *listed = n;
            return true;
        }
    return false;
}

std::string profile_path(const char* dir, const std::string& name) { return std::string(dir) + "/" + name + ".ini"; }

// Creates each parent in turn: for "/a/b" first "/a", then "/a/b". Results are ignored because an
// existing folder also makes mkdir fail; a folder that is really absent shows up when the profile
// is written.
void make_dirs(const char* dir)
{
    const size_t n = strlen(dir);
    if (n > 1023) return;
    std::string p(dir);
    // Starting at 1 passes over the leading slash, which would otherwise give an empty path.
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
    mkdir(dir, 0755);
}

// Flattens the keys as input * slots + slot, the layout that apply, the profile reader and the
// comparisons share. With two slots, input 3 slot 1 lands at 7.
void keys_of(const OuiKbAdapter* a, const char* keys_path, int player, int32_t* keys)
{
    for (int i = 0; i < a->buttons; ++i)
        for (int s = 0; s < a->slots; ++s) keys[i * a->slots + s] = a->get(a, keys_path, player, i, s);
}

void defaults_of(const OuiKbAdapter* a, int player, int32_t* keys)
{
    for (int i = 0; i < a->buttons; ++i)
        for (int s = 0; s < a->slots; ++s) keys[i * a->slots + s] = a->default_key(a, player, i, s);
}

bool op_is_default(const OuiKbAdapter* a, const char* keys_path, int player)
{
    if (a->is_default) return a->is_default(a, keys_path, player) != 0;
    int32_t cur[64], def[64];
    keys_of(a, keys_path, player, cur);
    defaults_of(a, player, def);
    // Only the entries in use are compared, as the rest of both arrays is never filled.
    return memcmp(cur, def, sizeof(int32_t) * (size_t)(a->buttons * a->slots)) == 0;
}

// Mouse names come first and only for the "snes" adapter. Code 0 and codes without a name give
// "None".
const char* kbp_name_of(const OuiKbAdapter* a, int32_t code)
{
    if (a->id && strcmp(a->id, "snes") == 0)
        if (const char* m = oui_mouse_bind_name(code)) return m;
    if (code >= 1 && code <= 511) {
        const char* n = host_input_scancode_name((int)code);
        if (n && *n) return n;
    }
    return "None";
}

// The reverse of kbp_name_of for hand-edited files too. The host's key names are tried first, then
// mouse names for "snes", then the short aliases; text that none of them knows gives 0, which is
// also how "None" ends up unbound.
int32_t kbp_scancode_of(const OuiKbAdapter* a, const std::string& name)
{
    if (name.empty()) return 0;
    if (const int sc = host_input_scancode_from_name(name.c_str())) return sc;
    // The lowered copy is needed because oui_mouse_bind_parse and the alias table compare lower
    // case only.
    std::string l = name.substr(0, 39);
    for (char& c : l) c = fold(c);
    if (a->id && strcmp(a->id, "snes") == 0)
        if (const int32_t m = oui_mouse_bind_parse(l.c_str())) return m;
    static const struct {
        const char* alias;
        int32_t code;
    } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},    {"space", 44}, {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226}, {"ralt", 230},
                    {"backslash", 49}, {"escape", 41}, {"esc", 41},  {"backspace", 42}};
    for (const auto& k : kAliases)
        if (l == k.alias) return k.code;
    return 0;
}

// Writes the section as [player1] whichever player is saved. kbp_generic_read falls back to that
// section, so a profile saved by player 3 can be loaded by any player.
bool kbp_generic_save(const OuiKbAdapter* a, const char* keys_path, int player, const char* dst)
{
    char head[512];
    snprintf(head, sizeof head,
             "# %s keyboard profile: one player's keys. The file name is the\n# profile's name. Values are SDL key "
             "names, which name a key by its\n# place on the keyboard; \"None\" leaves an input unbound%s.\n\n"
             "[player1]\n",
             a->id, a->slots == 2 ? "; a second name after a comma is the alternate key" : "");
    std::string out = head;
    for (int i = 0; i < a->buttons; ++i) {
        char line[200];
        const int32_t k0 = a->get(a, keys_path, player, i, 0);
        const int32_t k1 = a->slots == 2 ? a->get(a, keys_path, player, i, 1) : 0;
        // The comma is written only for a bound alternate. The reader takes a line without one as
        // an unbound alternate, so both forms read back as they were.
        if (a->slots == 2 && k1 >= 1)
            snprintf(line, sizeof line, "%-9s = %s, %s\n", a->button_ids[i], kbp_name_of(a, k0), kbp_name_of(a, k1));
        else
            snprintf(line, sizeof line, "%-9s = %s\n", a->button_ids[i], kbp_name_of(a, k0));
        out += line;
    }
    return lm_write_file_atomic(dst, out.data(), out.size(), 0);
}

// The player 1..8 of a "[player<n>]" header, else 0. Only digits count,
// so "player1x" is none and a long number cannot wrap into range; blanks
// around them are a hand-written "[player 1]".
int header_player(const std::string& name)
{
    if (name.compare(0, 6, "player") != 0) return 0;
    // For "player 1" both positions are 7, leaving "1". A bare "player" has nothing after position
    // 6 and gives 0.
    const size_t a = name.find_first_not_of(" \t", 6), b = name.find_last_not_of(" \t");
    int n = 0;
    return a != std::string::npos && lid_whole(name.substr(a, b + 1 - a), 1, 8, &n) ? n : 0;
}

// Reads the whole file into one candidate row per player and picks a row at the end, so the order
// of sections does not matter. out is written only on success.
bool kbp_generic_read(const OuiKbAdapter* a, int player, const char* src, int32_t* out)
{
    LidDoc doc;
    if (!src || !*src || !lid_load(&doc, src, "keyboard profile") || !doc.existed) return false;
    const int per = a->buttons * a->slots;
    int32_t cand[8][64];
    int count[8] = {0};
    bool present[8] = {false};
    // Inputs the file doesn't mention keep their defaults. Rows past the adapter's player count
    // are filled from player 0, so the adapter is not asked for a player it doesn't have.
    for (int n = 0; n < 8; ++n) defaults_of(a, n < a->players ? n : 0, cand[n]);
    int cur = -1;
    std::string name, key, value;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (lid_header(&doc, i, &name)) {
            // Dropped before the new header is judged, so that lines under a refused one don't run
            // into the previous player.
            cur = -1;
            const int n = doc.lines[i].text.find(']') == std::string::npos ? 0 : header_player(name);
            if (n == 0) {
                fprintf(stderr, "[launcher] keyboard profile %s: [%.40s] names no player from 1 to 8; its lines are "
                        "skipped\n", src, name.c_str());
                continue;
            }
            cur = n - 1;
            present[cur] = true;
            continue;
        }
        if (cur < 0 || !lid_key_value(&doc, i, &key, &value)) continue;
        int input = -1;
        for (int b = 0; b < a->buttons && input < 0; ++b)
            if (kbp_compare(a->button_ids[b], key.c_str()) == 0) input = b;
        if (input < 0) continue;
        const size_t comma = value.find(',');
        // Without a comma substr takes the whole value. For "Q, Tab" the comma is at 1: "Q"
        // becomes the primary and the text after the comma the alternate.
        cand[cur][input * a->slots] = kbp_scancode_of(a, lid_trim_controls(value.substr(0, comma)));
        // A missing alternate is set to 0 and not left at its default, so a file naming one key
        // yields one key.
        if (a->slots == 2)
            cand[cur][input * 2 + 1] = comma == std::string::npos ? 0 : kbp_scancode_of(a, lid_trim_controls(value.substr(comma + 1)));
        ++count[cur];
    }
    // The player's own section wins over player 1's even when it holds no known input, and the
    // next test then refuses the file. At least one recognised line is needed, which keeps
    // unrelated INI files from passing as a profile of defaults.
    const int from = player < 8 && present[player] ? player : present[0] ? 0 : -1;
    if (from < 0 || !count[from]) return false;
    memcpy(out, cand[from], sizeof(int32_t) * (size_t)per);
    return true;
}

// On the generic way the file is read in full before apply is called, so a file that is no profile
// changes no key.
bool op_load_file(const OuiKbAdapter* a, const char* keys_path, int player, const char* src)
{
    if (a->load_file) return a->load_file(a, keys_path, player, src) != 0;
    int32_t keys[64];
    if (!kbp_generic_read(a, player, src, keys)) return false;
    a->apply(a, keys_path, player, keys);
    return true;
}

// Missing inputs were filled with defaults by the reader, so a short profile matches only when the
// keys it leaves out are at their defaults.
bool op_matches_file(const OuiKbAdapter* a, const char* keys_path, int player, const char* src)
{
    if (a->matches_file) return a->matches_file(a, keys_path, player, src) != 0;
    int32_t keys[64], cur[64];
    if (!kbp_generic_read(a, player, src, keys)) return false;
    keys_of(a, keys_path, player, cur);
    return memcmp(keys, cur, sizeof(int32_t) * (size_t)(a->buttons * a->slots)) == 0;
}

// The PSX table of the launcher behind the adapter interface.
int32_t psx_get(const OuiKbAdapter*, const char* path, int player, int input, int slot)
{
    return oui_psx_binds_get_slot(path, player, input, slot);
}
int32_t psx_default(const OuiKbAdapter*, int player, int input, int slot)
{
    return oui_psx_binds_default_key(player, input, slot);
}
// Splits the flat pairs into two rows: input b has its primary at b * 2 and its alternate at b * 2
// + 1.
void psx_apply(const OuiKbAdapter*, const char* path, int player, const int32_t* keys)
{
    int32_t prim[OUI_PSX_KB_INPUTS], alt[OUI_PSX_KB_INPUTS];
    for (int b = 0; b < OUI_PSX_KB_INPUTS; ++b) {
        prim[b] = keys[b * 2];
        alt[b] = keys[b * 2 + 1];
        // As three single edits would leave it: the alternate takes a key
        // it shares with the primary.
        if (alt[b] && alt[b] == prim[b]) prim[b] = 0;
    }
    // One write for the whole row, rather than 72.
    oui_psx_binds_set_row(path, player, prim, alt);
}
void psx_reset(const OuiKbAdapter*, const char* path, int player) { oui_psx_binds_reset(path, player); }
int psx_save_file(const OuiKbAdapter*, const char* path, int player, const char* dst)
{
    return oui_psx_binds_save_profile(path, player, dst);
}
int psx_load_file(const OuiKbAdapter*, const char* path, int player, const char* src)
{
    return oui_psx_binds_load_profile(path, player, src);
}
int psx_matches_file(const OuiKbAdapter*, const char* path, int player, const char* src)
{
    return oui_psx_binds_matches_profile(path, player, src);
}
int psx_is_default(const OuiKbAdapter*, const char* path, int player) { return oui_psx_binds_is_default(path, player); }

// The order is the input number passed to the oui_psx_binds calls, and the strings are the keys of
// the generic file format, so neither can change alone.
const char* const kPsxKbpIds[24] = {"up",    "down",  "left",    "right",   "triangle", "circle",
                                    "cross", "square", "l1",     "l2",      "r1",       "r2",
                                    "l3",    "r3",    "start",   "select",  "ls_up",    "ls_down",
                                    "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

const OuiKbAdapter kPsxAdapter = {"psx",     "TARNWHEEL_KEYBOARD_PROFILES_DIR", nullptr, nullptr, 5, 24, 2,
                                  kPsxKbpIds, psx_get, psx_default, psx_apply, psx_reset, psx_save_file,
                                  psx_load_file, psx_matches_file, psx_is_default};
// Shares the hooks of the other adapter, and so the same key table; the id gives it a profile
// folder of its own.
const OuiKbAdapter kPs2Adapter = {"ps2",     nullptr,   nullptr,     nullptr,   5, 24, 2,
                                  kPsxKbpIds, psx_get, psx_default, psx_apply, psx_reset, psx_save_file,
                                  psx_load_file, psx_matches_file, psx_is_default};

}  // namespace

// Chooses the profile folder without creating it. The adapter's own variable names the folder
// itself, while the general variable and the home folders name a parent to which the console's id
// is added. Returns 0 with an empty out when no base is found.
int oui_kbp_dir(const OuiKbAdapter* a, char* out, int cap)
{
    if (!out || cap <= 0) return 0;
    out[0] = 0;
    if (!a || !a->id || !*a->id) return 0;
    std::string dir;
    const char* v;
    if (a->env_alias && (v = getenv(a->env_alias)) && *v) {
        dir = v;
    } else if ((v = getenv("OSTREL_UI_KEYBOARD_PROFILES_DIR")) && *v) {
        dir = std::string(v) + "/" + a->id;
    } else {
        const char* xdg = getenv("XDG_CONFIG_HOME");
        const char* home = getenv("HOME");
        // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
        if (xdg && xdg[0] == '/')
            dir = xdg;
        else if (home && *home)
            dir = std::string(home) + "/.config";
        else
            return 0;
        dir += std::string("/ostrel-ui/keyboard-profiles/") + a->id;
    }
    // A path that doesn't fit is refused and not cut, since a cut path would name another folder.
    if (dir.empty() || dir.size() >= (size_t)cap) return 0;
    snprintf(out, (size_t)cap, "%s", dir.c_str());
    return 1;
}

// Decides whether a name may become a file name. Slashes are outside the permitted characters, so
// a name can't lead out of the folder. Protected is kept apart from bad, as "default" is well
// formed but belongs to the built-in entry.
OuiKbpResult oui_kbp_check_name(const char* name)
{
    const size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > OUI_KBP_NAME_MAX) return OUI_KBP_BAD_NAME;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        strchr("()-._+", c) != nullptr;
        if (!ok) return OUI_KBP_BAD_NAME;
    }
    // A leading dot would hide the file and would also let ".." through; blanks and dots at the
    // end are lost on some systems.
    if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return OUI_KBP_BAD_NAME;
    // Windows reserves device names whatever follows the first dot, so only the part before it is
    // judged: "com1.old" has the stem "com1" and is refused, while "console" has seven characters
    // and passes.
    const char* dot = strchr(name, '.');
    const size_t stem = dot ? (size_t)(dot - name) : n;
    // Zero filled, so a stem of up to four characters is always terminated for strcmp.
    char s[8] = {0};
    if (stem <= 4) {
        for (size_t i = 0; i < stem; ++i) s[i] = fold(name[i]);
        if (!strcmp(s, "con") || !strcmp(s, "prn") || !strcmp(s, "aux") || !strcmp(s, "nul")) return OUI_KBP_BAD_NAME;
        if (stem == 4 && (!strncmp(s, "com", 3) || !strncmp(s, "lpt", 3)) && s[3] >= '0' && s[3] <= '9')
            return OUI_KBP_BAD_NAME;
    }
    if (kbp_compare(name, "default") == 0) return OUI_KBP_PROTECTED;
    return OUI_KBP_OK;
}

// Returns the number of rows filled. Row 0 is the built-in entry, which has no file, so even an
// empty folder gives one row, and max counts that row too.
int oui_kbp_list(const char* dir, char (*names)[OUI_KBP_NAME_MAX + 1], int max)
{
    if (!names || max <= 0) return 0;
    int n = 0;
    snprintf(names[n++], OUI_KBP_NAME_MAX + 1, "Default");
    for (const std::string& f : kbp_files(dir)) {
        if (n >= max) break;
        snprintf(names[n++], OUI_KBP_NAME_MAX + 1, "%s", f.c_str());
    }
    return n;
}

// Returns the name's own error before looking at the adapter or folder, so the user hears first
// about what they typed.
OuiKbpResult oui_kbp_save_as(const OuiKbAdapter* a, const char* dir, const char* name, const char* keys_path,
                             int player, int replace)
{
    const OuiKbpResult r = oui_kbp_check_name(name);
    if (r != OUI_KBP_OK) return r;
    if (!adapter_ok(a, player) || !dir || !*dir) return OUI_KBP_IO;
    std::string listed, target;
    if (kbp_find(dir, name, &listed)) {
        if (!replace) return OUI_KBP_EXISTS;
        // Replacing keeps the spelling on disk: saving "foo" over "Foo.ini" writes "Foo.ini" and
        // adds no second file that differs only in case.
        target = profile_path(dir, listed);
    } else {
        target = profile_path(dir, name);
        make_dirs(dir);
    }
    if (target.size() + 4 >= 1032) return OUI_KBP_IO;
    // Both writers publish through a flushed temporary renamed over the
    // target, so a failed save leaves the old profile whole.
    const bool ok = a->save_file ? a->save_file(a, keys_path, player, target.c_str()) != 0
                                 : kbp_generic_save(a, keys_path, player, target.c_str());
    if (!ok) return OUI_KBP_IO;
    // The profile's content may now match other keys, so cached answers have to be worked out
    // again.
    ++s_generation;
    return OUI_KBP_OK;
}

// Puts a profile's keys into the player's row. "Default" is handled before the name check, which
// would answer protected, and needs no folder.
OuiKbpResult oui_kbp_load(const OuiKbAdapter* a, const char* dir, const char* name, const char* keys_path, int player)
{
    if (!adapter_ok(a, player)) return OUI_KBP_IO;
    if (name && kbp_compare(name, "default") == 0) {
        if (a->reset) {
            a->reset(a, keys_path, player);
        } else {
            int32_t def[64];
            defaults_of(a, player, def);
            a->apply(a, keys_path, player, def);
        }
        ++s_generation;
        // Neither reset nor apply reports a result, so success is judged by reading the keys back.
        return op_is_default(a, keys_path, player) ? OUI_KBP_OK : OUI_KBP_IO;
    }
    if (oui_kbp_check_name(name) != OUI_KBP_OK) return OUI_KBP_BAD_NAME;
    std::string listed;
    if (!kbp_find(dir, name, &listed)) return OUI_KBP_NOT_FOUND;
    const bool ok = op_load_file(a, keys_path, player, profile_path(dir, listed).c_str());
    // Raised even after a failure, because a load hook may have changed keys before it gave up.
    ++s_generation;
    return ok ? OUI_KBP_OK : OUI_KBP_NOT_A_PROFILE;
}

// Loads from a path given directly, so neither the name rules nor the folder listing apply.
int oui_kbp_load_file(const OuiKbAdapter* a, const char* keys_path, int player, const char* src)
{
    if (!adapter_ok(a, player) || !src || !*src) return 0;
    const bool ok = op_load_file(a, keys_path, player, src);
    ++s_generation;
    return ok ? 1 : 0;
}

// The built-in entry can be neither source nor target: from is tested here, to by the name check.
OuiKbpResult oui_kbp_rename(const char* dir, const char* from, const char* to)
{
    if (from && kbp_compare(from, "default") == 0) return OUI_KBP_PROTECTED;
    const OuiKbpResult r = oui_kbp_check_name(to);
    if (r != OUI_KBP_OK) return r;
    if (oui_kbp_check_name(from) != OUI_KBP_OK) return OUI_KBP_BAD_NAME;
    std::string old_listed, other;
    if (!kbp_find(dir, from, &old_listed)) return OUI_KBP_NOT_FOUND;
    // rename would silently replace an existing target, so this test has to come first. It is
    // skipped when the names differ only in case, since the lookup would find the profile itself
    // and changing "foo" to "Foo" would be refused.
    if (kbp_compare(from, to) != 0 && kbp_find(dir, to, &other)) return OUI_KBP_EXISTS;
    const std::string src = profile_path(dir, old_listed), dst = profile_path(dir, to);
    if (dst.size() >= 1024) return OUI_KBP_IO;
    if (src == dst) return OUI_KBP_OK;
    const bool ok = rename(src.c_str(), dst.c_str()) == 0;
    ++s_generation;
    return ok ? OUI_KBP_OK : OUI_KBP_IO;
}

// Only the file goes; the keys a player loaded from it stay as they are, and oui_kbp_in_use then
// looks for another match.
OuiKbpResult oui_kbp_delete(const char* dir, const char* name)
{
    if (name && kbp_compare(name, "default") == 0) return OUI_KBP_PROTECTED;
    if (oui_kbp_check_name(name) != OUI_KBP_OK) return OUI_KBP_BAD_NAME;
    std::string listed;
    if (!kbp_find(dir, name, &listed)) return OUI_KBP_NOT_FOUND;
    const bool ok = unlink(profile_path(dir, listed).c_str()) == 0;
    ++s_generation;
    return ok ? OUI_KBP_OK : OUI_KBP_IO;
}

// For callers that change profile files or keys by another way than the functions here.
void oui_kbp_invalidate(void) { ++s_generation; }

// A 32-bit FNV-1a hash over the player's keys in input and slot order. It lets oui_kbp_in_use
// notice edited keys without keeping a copy of them.
uint32_t oui_kbp_fingerprint(const OuiKbAdapter* a, const char* keys_path, int player)
{
    uint32_t h = 0x811C9DC5u;
    if (!adapter_ok(a, player)) return 0;
    for (int i = 0; i < a->buttons; ++i)
        for (int s = 0; s < a->slots; ++s) {
            const uint32_t k = (uint32_t)a->get(a, keys_path, player, i, s);
            for (int byte = 0; byte < 4; ++byte) {
                // Bytes are taken from the lowest up by shifting, so the result doesn't depend on
                // the machine's byte order.
                h ^= (k >> (8 * byte)) & 0xFF;
                h *= 16777619u;
            }
        }
    return h;
}

// Writes the matching profile's name and returns 1, or leaves out empty and returns 0. The keys
// are read on each call, but the profile files are opened only when something the answer depends
// on has changed.
int oui_kbp_in_use(const OuiKbAdapter* a, const char* dir, const char* keys_path, int player, char* out, int cap)
{
    if (out && cap > 0) out[0] = 0;
    if (!adapter_ok(a, player)) return 0;
    if (!dir) dir = "";
    if (!keys_path) keys_path = "";
    const uint32_t keys = oui_kbp_fingerprint(a, keys_path, player);
    KbpUseCache& c = s_use[player];
    // All parts must agree. A folder or key path too long for its field is stored cut and never
    // compares equal, so such a case is worked out anew each time and gets no wrong answer.
    if (!(c.valid && c.generation == s_generation && c.keys == keys && !strcmp(c.console, a->id) &&
          !strcmp(c.dir, dir) && !strcmp(c.path, keys_path))) {
        std::string found;
        // Defaults are tested before any file, so a saved profile that equals them is reported as
        // "Default". Among equal profiles the first in sorted order wins.
        if (op_is_default(a, keys_path, player)) {
            found = "Default";
        } else {
            for (const std::string& n : kbp_files(dir))
                if (op_matches_file(a, keys_path, player, profile_path(dir, n).c_str())) {
                    found = n;
                    break;
                }
        }
        // Stored even when nothing matched, so a player with unsaved keys doesn't cause the folder
        // to be read again on each call.
        c.valid = 1;
        c.generation = s_generation;
        c.keys = keys;
        snprintf(c.console, sizeof c.console, "%s", a->id);
        snprintf(c.dir, sizeof c.dir, "%s", dir);
        snprintf(c.path, sizeof c.path, "%s", keys_path);
        snprintf(c.found, sizeof c.found, "%s", found.c_str());
    }
    if (out && cap > 0) snprintf(out, (size_t)cap, "%s", c.found);
    return c.found[0] ? 1 : 0;
}

// The base code itself is no button: base + 1 is index 0, "Mouse1". Returns null for other codes,
// which lets kbp_name_of go on to the keyboard names.
const char* oui_mouse_bind_name(int32_t code)
{
    static const char* const kNames[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    return code > OUI_MOUSE_BIND_BASE && code <= OUI_MOUSE_BIND_BASE + OUI_MOUSE_BIND_COUNT
               ? kNames[code - OUI_MOUSE_BIND_BASE - 1]
               : nullptr;
}

int32_t oui_mouse_bind_parse(const char* l)
{
    // Expects lower case and exactly one digit. For "mouse" the terminator is below '1' and ends
    // the test before l[6] is read; "mouse10" is refused by l[6].
    if (!l || strncmp(l, "mouse", 5) != 0 || l[5] < '1' || l[5] > '5' || l[6]) return 0;
    return OUI_MOUSE_BIND_BASE + (l[5] - '0');
}

// Returns a pointer to a constant adapter that lasts for the whole program, so the caller must not
// free it; null for other ids.
const OuiKbAdapter* oui_psx_kb_adapter(const char* id)
{
    if (!id) return nullptr;
    if (!strcmp(id, "psx")) return &kPsxAdapter;
    if (!strcmp(id, "ps2")) return &kPs2Adapter;
    return nullptr;
}
