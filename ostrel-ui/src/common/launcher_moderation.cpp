// The ignore and block lists. The file is rewritten whole through the
// crash-safe writer, so a crash leaves the old or the new list.
#include "launcher_moderation.h"

#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher_model_saves.h"

namespace {

// One listed account. The key holds at most 39 bytes plus the terminator and is what lookups
// compare; the name holds at most 63 and is only shown.
struct ModEntry {
    char key[40];
    char name[64];
    OstrelModLevel level;
};

constexpr int kMaxEntries = 512;
constexpr long kMaxFileBytes = 1 << 20;

// The first s_count slots are in use, in no lasting order, because a removal moves the last entry.
// Nothing here locks the table.
ModEntry s_entries[kMaxEntries];
int s_count = 0;
char s_path[1024];
bool s_loaded = false;

const char* const kHeader[] = {
    "# Players you have chosen not to hear from, or not to meet.",
    "#",
    "# The key on the left is an opaque account id from the lobby server.",
    "# The name on the right is only a LABEL, so this file is readable --",
    "# it is never matched on, and it is whatever the player was last",
    "# called. Renaming does not escape this list, and nobody inherits an",
    "# entry by taking a name.",
    "#",
    "#   [ignored]  their chat is hidden",
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to",
    "#              pair you",
    "#",
    "# Written by the launcher; safe to edit by hand while it is closed.",
};

// cap must be at least 1, since cap - 1 would wrap round at 0. Longer text is cut and the result
// is always terminated.
void copy_cut(char* dst, size_t cap, const char* src, size_t n)
{
    if (n >= cap) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

int find(const char* account)
{
    if (!account || !account[0]) return -1;
    for (int i = 0; i < s_count; ++i)
        if (strcmp(s_entries[i].key, account) == 0) return i;
    return -1;
}

// A line break would split the entry, "=" ends the key when the file is read, and a leading "["
// reads as a section header.
bool storable(const char* text)
{
    return text && !strpbrk(text, "\r\n=[");
}

}  // namespace

void ostrel_moderation_load(const char* dir)
{
    s_count = 0;
    // Set before the file is opened, so a first run without a file can still save its list.
    s_loaded = true;
    snprintf(s_path, sizeof s_path, "%s/moderation.ini", dir && dir[0] ? dir : ".");
    // Opened without waiting and checked once open: a FIFO put in its place
    // after a check by name would hold the read for ever.
    const int fd = open(s_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        fprintf(stderr, "[launcher] %s: not read (%s)\n", s_path,
                S_ISREG(st.st_mode) ? "larger than 1 MiB" : "not a regular file");
        close(fd);
        return;
    }
    // Non-blocking mode was needed only for the open; the stdio reads below expect an ordinary
    // blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Once this succeeds the stream owns the descriptor and fclose closes it, so close is called
    // only on failure.
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return;
    }
    char line[512];
    OstrelModLevel section = OSTREL_MOD_NONE;
    while (fgets(line, sizeof line, f)) {
        const size_t n = strlen(line);
        // The buffer takes 511 characters. Of a 600-character line the first 511 are parsed and
        // the rest is discarded here.
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            // The rest of an over-long line is not a line of its own.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            // An unknown header sets no level, so the entries under it are skipped until a known
            // header follows.
            section = t == "[ignored]" ? OSTREL_MOD_IGNORED : t == "[blocked]" ? OSTREL_MOD_BLOCKED : OSTREL_MOD_NONE;
            continue;
        }
        if (section == OSTREL_MOD_NONE) continue;
        if (s_count >= kMaxEntries) break;
        // Only the first "=" splits the line: "abc = x=y" gives the key "abc" and the name "x=y".
        // A line without one is a key with an empty name.
        const size_t eq = t.find('=');
        const std::string key = trim(eq == std::string::npos ? t : t.substr(0, eq));
        const std::string name = eq == std::string::npos ? std::string() : trim(t.substr(eq + 1));
        // An over-long key is skipped, not cut, because a shortened key could match a different
        // account.
        if (key.empty() || key.size() >= sizeof s_entries[0].key) continue;
        ModEntry& e = s_entries[s_count++];
        copy_cut(e.key, sizeof e.key, key.data(), key.size());
        copy_cut(e.name, sizeof e.name, name.data(), name.size());
        e.level = section;
    }
    fclose(f);
}

int ostrel_moderation_save(void)
{
    // Before a load there is no path and the table is empty, so there is nothing valid to write.
    if (!s_loaded) return -1;
    std::string out;
    for (const char* h : kHeader) out += std::string(h) + "\n";
    // One pass for each level groups the entries under their header, and a level without entries
    // gets no header.
    for (OstrelModLevel level : {OSTREL_MOD_IGNORED, OSTREL_MOD_BLOCKED}) {
        bool any = false;
        for (int i = 0; i < s_count; ++i) {
            if (s_entries[i].level != level) continue;
            if (!any) out += level == OSTREL_MOD_IGNORED ? "\n[ignored]\n" : "\n[blocked]\n";
            any = true;
            out += std::string(s_entries[i].key) + " = " + s_entries[i].name + "\n";
        }
    }
    return lm_save_file(s_path, out.data(), out.size()) ? 0 : -1;
}

OstrelModLevel ostrel_moderation_level(const char* account)
{
    const int i = find(account);
    return i < 0 ? OSTREL_MOD_NONE : s_entries[i].level;
}

// Blocking includes ignoring: a blocked account answers true here as well.
int ostrel_moderation_is_ignored(const char* account) { return ostrel_moderation_level(account) != OSTREL_MOD_NONE; }
int ostrel_moderation_is_blocked(const char* account) { return ostrel_moderation_level(account) == OSTREL_MOD_BLOCKED; }

// Returns 1 when the list in memory has the wanted level, and 0 when the account or name cannot be
// stored or the table is full.
int ostrel_moderation_set(const char* account, const char* last_seen_name, OstrelModLevel level)
{
    if (!account || !account[0]) return 0;
    // The file keeps one entry a line as "key = name" under "[...]" headers.
    if (!storable(account) || (last_seen_name && !storable(last_seen_name))) return 0;
    if (strlen(account) >= sizeof s_entries[0].key) return 0;
    const int i = find(account);
    if (level == OSTREL_MOD_NONE) {
        // Removing an account that is not listed counts as done, and the file is not rewritten.
        if (i < 0) return 1;
        // The last entry fills the gap: with 5 entries, removing index 1 moves index 4 there and
        // leaves 4. Indices used with ostrel_moderation_get are therefore stale after a removal.
        s_entries[i] = s_entries[--s_count];
    } else {
        ModEntry* e;
        if (i >= 0) {
            e = &s_entries[i];
        } else {
            if (s_count >= kMaxEntries) return 0;
            e = &s_entries[s_count++];
            copy_cut(e->key, sizeof e->key, account, strlen(account));
            e->name[0] = 0;
        }
        // Without a new name an existing entry keeps its earlier label, so a level can be changed
        // for a player whose name is not at hand.
        if (last_seen_name && last_seen_name[0]) {
            // Cut on a character boundary.
            size_t n = strlen(last_seen_name);
            if (n >= sizeof e->name) {
                // A three-byte character starting at byte 62 would be split at 63. Byte 63 is a
                // continuation byte, so n steps back to 62 and the whole character is dropped.
                n = sizeof e->name - 1;
                while (n > 0 && ((unsigned char)last_seen_name[n] & 0xC0) == 0x80) --n;
            }
            copy_cut(e->name, sizeof e->name, last_seen_name, n);
        }
        e->level = level;
    }
    ostrel_moderation_save();
    return 1;
}

int ostrel_moderation_count(void) { return s_count; }

// Each output is optional, and text longer than its buffer is cut to fit.
int ostrel_moderation_get(int index, char* account_out, size_t account_cap, char* name_out, size_t name_cap,
                          OstrelModLevel* level_out)
{
    if (index < 0 || index >= s_count) return 0;
    const ModEntry& e = s_entries[index];
    if (account_out && account_cap) copy_cut(account_out, account_cap, e.key, strlen(e.key));
    if (name_out && name_cap) copy_cut(name_out, name_cap, e.name, strlen(e.name));
    if (level_out) *level_out = e.level;
    return 1;
}

// Joins the blocked keys with ";" and returns the full length without the terminator, even when
// out is null or too small. A result of cap or more means the list is incomplete. For "abc" and
// "defg" with a cap of 6, only "abc" is written and 8 is returned, so 9 bytes are needed.
size_t ostrel_moderation_blocked_list(char* out, size_t cap)
{
    size_t need = 0, written = 0;
    bool full = false;
    if (out && cap) out[0] = 0;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != OSTREL_MOD_BLOCKED) continue;
        const size_t add = strlen(s_entries[i].key) + (need ? 1 : 0);
        if (!full && out && written + add + 1 <= cap) {
            if (need) out[written++] = ';';
            memcpy(out + written, s_entries[i].key, strlen(s_entries[i].key) + 1);
            written += strlen(s_entries[i].key);
        } else {
            // After one key fails to fit, no later, shorter one is added, so the output is a run
            // of whole keys from the start of the list.
            full = true;
        }
        need += add;
    }
    return need;
}
