// The replay's code set. Recording: the observer hears each library a
// rescan adds to the index ('I'), the end of each rescan ('R') and each
// library a publication commit loads ('L'), by unit line, the library's
// path below the game's cache folder. Playback: admission lists the
// recorded units; while it is on only those load (lazy loads, commits the
// replay asks for), the background compiler's own commits are refused and
// ordinary rescans wait for the replay's.
#include "overlay_codeset.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "overlay_internal.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"

namespace ovl {
namespace {

// Tracks overlay libraries by their unit lines and compares those lines ignoring case, so a
// recorded name and a path on disk can match. Admission state lives in file-level variables: the
// loader asks unit_admitted and rescan_held, while the extern "C" calls change the list. A replay
// begins admission, adds its units, then loads them or runs its own rescan, and ends admission to
// lift the limits. Units must be added after the begin call, since beginning empties the list.
constexpr size_t kLineCap = 768;

OverlayCodeObserver s_code_observer;
bool s_admit_on;
char** s_admit;
int s_admit_n, s_admit_cap;
// True only for the duration of overlay_loader_admit_rescan, which is how rescan_held tells the
// replay's own rescan from an ordinary one.
bool s_rescan_admitted;

bool line_of(const char* path, char* out)
{
    return path && unit_line(path, game_id(), out, kLineCap);
}

bool admitted_line(const char* line)
{
    for (int i = 0; i < s_admit_n; ++i)
        if (strcasecmp(s_admit[i], line) == 0)
            return true;
    return false;
}

// The unit in this platform's form, when it may name a file of the cache.
bool local_unit(const char* unit, char* out)
{
    // Refusing ".." keeps a recorded name from climbing out of the cache folder once unit_path
    // joins it on.
    return g_active && unit && *unit && !std::strstr(unit, "..") && overlay_loader_unit_local(unit, out, kLineCap);
}

bool loaded_with_line(const char* line)
{
    char have[kLineCap];
    for (int i = 0; i < loaded_path_count(); ++i)
        if (line_of(loaded_path_at(i), have) && strcasecmp(have, line) == 0)
            return true;
    return false;
}

bool unit_path(const char* local, char* out, size_t cap)
{
    const int n = std::snprintf(out, cap, "%s/%s/%s", cache_dir(), game_id(), local);
    // snprintf returns the length it wanted, so a result of cap or more means the path was cut
    // short and must not be opened.
    return n > 0 && (size_t)n < cap;
}

}  // namespace

// With admission off everything passes; with it on, a path that yields no unit line is refused
// like an unlisted one.
int unit_admitted(const char* path)
{
    if (!s_admit_on)
        return 1;
    char line[kLineCap];
    return line_of(path, line) && admitted_line(line) ? 1 : 0;
}

void code_observer_note(char ev, const char* path)
{
    if (!s_code_observer)
        return;
    // An event without a library goes out with a null line, whereas a path that has no unit line
    // is dropped without a call.
    if (!path) {
        s_code_observer(ev, nullptr);
        return;
    }
    char line[kLineCap];
    if (line_of(path, line))
        s_code_observer(ev, line);
}

int rescan_held() { return s_admit_on && !s_rescan_admitted ? 1 : 0; }
int admitting() { return s_admit_on ? 1 : 0; }

void codeset_reset()
{
    overlay_loader_admit_end();
    s_code_observer = nullptr;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

void overlay_loader_set_code_observer(OverlayCodeObserver fn) { s_code_observer = fn; }

void overlay_loader_admit_begin(void)
{
    overlay_loader_admit_end();
    s_admit_on = true;
}

// Returns 1 when the unit is listed, including when it already was, and 0 when the name is
// unusable or memory runs out.
int overlay_loader_admit(const char* unit)
{
    char local[kLineCap];
    if (!unit || !overlay_loader_unit_local(unit, local, sizeof local))
        return 0;
    if (admitted_line(local))
        return 1;
    if (s_admit_n == s_admit_cap) {
        const int cap = s_admit_cap ? s_admit_cap * 2 : 256;
        // Grows 256, 512, 1024 and so on; the result is held apart because a failed realloc leaves
        // the old list valid and still owned here.
        char** grown = (char**)std::realloc(s_admit, sizeof(char*) * (size_t)cap);
        if (!grown)
            return 0;
        s_admit = grown;
        s_admit_cap = cap;
    }
    char* copy = strdup(local);
    if (!copy)
        return 0;
    s_admit[s_admit_n++] = copy;
    return 1;
}

void overlay_loader_admit_end(void)
{
    for (int i = 0; i < s_admit_n; ++i)
        std::free(s_admit[i]);
    std::free(s_admit);
    s_admit = nullptr;
    s_admit_n = s_admit_cap = 0;
    s_admit_on = false;
}

int overlay_loader_admitting(void) { return s_admit_on ? 1 : 0; }

int overlay_loader_admit_rescan(void)
{
    s_rescan_admitted = true;
    const int r = overlay_loader_rescan();
    s_rescan_admitted = false;
    return r;
}

int overlay_loader_unit_present(const char* unit)
{
    char local[kLineCap], path[1600];
    if (!local_unit(unit, local))
        return 0;
    if (loaded_with_line(local))
        return 1;
    if (!unit_path(local, path, sizeof path))
        return 0;
    // O_NONBLOCK keeps the open from hanging on a FIFO, and fstat then judges the very file that
    // was opened.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? 1 : 0;
}

// Returns 1 when loaded, 0 when the unit is absent, and -1 when it is present but could not be
// loaded now.
int overlay_loader_load_unit(const char* unit)
{
    if (!overlay_loader_unit_present(unit))
        return 0;
    char local[kLineCap], path[1600];
    // The result can be ignored because overlay_loader_unit_present has just accepted the same
    // name.
    local_unit(unit, local);
    if (loaded_with_line(local))
        return 1;
    if (!overlay_loads_allowed() || !unit_path(local, path, sizeof path))
        return -1;
    return commit_prepared(overlay_loader_prepare_published(path), 1) > 0 ? 1 : -1;
}

// The caller frees the returned text, one unit per line. Null means inactive or out of memory,
// with the count left at 0; no units gives an empty string.
char* overlay_loader_code_set_lines(uint32_t* count)
{
    if (count)
        *count = 0;
    if (!g_active)
        return nullptr;
    std::string text;
    uint32_t n = 0;
    char line[kLineCap], other[kLineCap];
    for (int i = 0; i < cache_index_size(); ++i)
        if (line_of(cache_index_path(i), line)) {
            text += line;
            text += '\n';
            ++n;
        }
    // Adds loaded libraries the index lacks: index A, B with loaded b, C gives A, B, C and a count
    // of 3.
    for (int k = 0; k < loaded_path_count(); ++k) {
        if (!line_of(loaded_path_at(k), line))
            continue;
        bool indexed = false;
        for (int i = 0; i < cache_index_size() && !indexed; ++i)
            indexed = line_of(cache_index_path(i), other) && strcasecmp(line, other) == 0;
        if (!indexed) {
            text += line;
            text += '\n';
            ++n;
        }
    }
    char* out = (char*)std::malloc(text.size() + 1);
    if (!out)
        return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (count)
        *count = n;
    return out;
}

}  // extern "C"
