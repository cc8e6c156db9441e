// The services keep their state in file-static records; the launcher and
// the program entry call them from the main thread only, so none locks.
#include "launcher_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

// ---- boot timing ----------------------------------------------------------

int s_timing = -1;  // undecided until the first mark
// Nanosecond readings of the first and the latest mark, meaningful only while s_timing is 1.
unsigned long long s_base, s_prev;

// The monotonic clock is not moved by changes to the system time, so differences stay usable. 0
// stands for a failed reading.
unsigned long long counter_ns()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec;
}

// Any text that does not begin with '0' turns timing on. The second variable is read only when the
// first is unset or empty, so a first one of "0" keeps timing off whatever the second says.
void timing_decide()
{
    const char* v = getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v) v = getenv("LNG_BOOT_TIMING");
    s_timing = v && *v && *v != '0';
    if (s_timing) {
        s_base = s_prev = counter_ns();
        // Without a working clock, timing stays off for the rest of the process.
        if (s_base == 0) s_timing = 0;
    }
}

// ---- assets folder ----------------------------------------------------------

constexpr size_t kPathCap = 4096;
// A cache of one entry: the folder exactly as the caller gave it, and what it resolved to. Both
// are meaningful only once s_assets_valid is set.
char s_assets_in[kPathCap], s_assets_out[kPathCap];
bool s_assets_valid;

// ---- game version ---------------------------------------------------------

char s_version[128];

// ---- mod text paths -------------------------------------------------------

struct TextPath {
    // Serves only as an identity to compare; the registry never looks behind the pointer.
    const void* provider;
    std::string package, feature, option;
    OstrelLauncherCModTextPathV1 info;
};
std::vector<TextPath> s_paths;
constexpr size_t kMaxPaths = 128;

// Accepts at most 95 characters, and strnlen reads no further than 96 bytes even when the
// terminator is missing.
bool id_ok(const char* id, bool may_be_empty)
{
    if (!id) return false;
    const size_t n = strnlen(id, 96);
    return n < 96 && (may_be_empty || n > 0);
}

// Checks that each text ends inside its array before it is copied with strlen. A filter without
// patterns is accepted, an empty pattern is not.
bool info_ok(const OstrelLauncherCModTextPathV1* info)
{
    if (info->pattern_count < 0 || info->pattern_count > 8) return false;
    if (!memchr(info->filter_description, 0, sizeof info->filter_description)) return false;
    for (int i = 0; i < info->pattern_count; ++i) {
        const char* p = info->patterns[i];
        if (!memchr(p, 0, 64) || !p[0]) return false;
    }
    return true;
}

// The result points into s_paths, so it must not be kept across a push_back or an erase.
TextPath* find_path(const void* provider, const char* package, const char* feature, const char* option)
{
    for (TextPath& e : s_paths)
        if (e.provider == provider && e.package == package && e.feature == feature && e.option == option) return &e;
    return nullptr;
}

}  // namespace

int launcher_boot_timing_mark(const char* tag)
{
    if (s_timing < 0) timing_decide();
    if (!s_timing) return 0;
    const unsigned long long now = counter_ns();
    const double total = (double)(now - s_base) / 1e6;
    const double delta = (double)(now - s_prev) / 1e6;
    // The reading was taken before printing, so the time spent on the output counts toward the
    // next mark's delta.
    s_prev = now;
    fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", delta, total, tag && *tag ? tag : "?");
    return fflush(stderr);
}

size_t launcher_assets_dir_resolve(const char* assets_dir, char* out, size_t cap)
{
    // Cleared before any check, so every failure leaves an empty string when there is room for
    // one.
    if (out && cap) out[0] = 0;
    if (!assets_dir || !*assets_dir) return 0;
    // The same text as last time is answered without touching the disk, so an "assets" folder
    // created in between is not noticed until another folder has been resolved.
    if (!(s_assets_valid && strcmp(assets_dir, s_assets_in) == 0)) {
        const size_t n = strlen(assets_dir);
        if (n >= kPathCap) return 0;
        char dir[kPathCap];
        memcpy(dir, assets_dir, n + 1);
        size_t len = n;
        while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) dir[--len] = 0;
        // The 8 bytes are "/assets" and its terminator. "/opt/game//" is first cut to "/opt/game"
        // and becomes "/opt/game/assets" if that is a folder. The cut stops at one character, so
        // "/" stays.
        if (len + 8 < kPathCap) {
            char probe[kPathCap];
            snprintf(probe, sizeof probe, "%s/assets", dir);
            struct stat st;
            if (stat(probe, &st) == 0 && S_ISDIR(st.st_mode)) memcpy(dir, probe, len + 8);
        }
        memcpy(s_assets_in, assets_dir, n + 1);
        snprintf(s_assets_out, sizeof s_assets_out, "%s", dir);
        s_assets_valid = true;
    }
    const size_t len = strlen(s_assets_out);
    // The cache is already filled here, so a retry with a larger buffer needs no new probe.
    if (!out || len >= cap) return 0;
    memcpy(out, s_assets_out, len + 1);
    return len;
}

// Compacts argv in place; `kept` never passes `i`, so no unread argument is overwritten. The last
// switch wins, and everything from "--" on is kept as it is: {game, --launcher, a.iso, --,
// --no-launcher} returns 1 and leaves 4 arguments.
int ostrel_launcher_parse_cli_args(int* argc, char** argv)
{
    if (!argc || !argv || *argc <= 0) return 0;
    // Done before anything moves, so a list with a null entry is left untouched.
    for (int i = 1; i < *argc; ++i)
        if (!argv[i]) return 0;
    int mode = 0, kept = 1, i = 1;
    for (; i < *argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--") == 0) break;
        if (strcmp(a, "--no-launcher") == 0 || strcmp(a, "--skip-launcher") == 0)
            mode = 2;
        else if (strcmp(a, "--launcher") == 0)
            mode = 1;
        else
            argv[kept++] = argv[i];
    }
    for (; i < *argc; ++i) argv[kept++] = argv[i];
    // When no switch was removed this is argv[argc], so the array needs that extra slot, as the
    // one given to main has.
    argv[kept] = nullptr;
    *argc = kept;
    return mode;
}

// A forced launcher overrides the saved setting; with no switch the saved setting decides.
int ostrel_launcher_cli_should_skip(int mode, int saved_skip_launcher)
{
    return mode == 2 || (mode != 1 && saved_skip_launcher);
}

// Keeps at most 127 characters. The returned pointer is the shared buffer, so its text changes
// with the next call.
const char* ostrel_launcher_set_game_version(const char* text)
{
    snprintf(s_version, sizeof s_version, "%s", text ? text : "");
    return s_version;
}

const char* ostrel_launcher_get_game_version(void) { return s_version; }

int ostrel_launcher_register_mod_text_path_v1(const void* provider, const char* package, const char* feature,
                                              const char* option, const OstrelLauncherCModTextPathV1* info)
{
    if (!feature) feature = "";
    if (!provider || !id_ok(package, false) || !id_ok(option, false) || !id_ok(feature, true)) return 0;
    if (info && !info_ok(info)) return 0;
    TextPath* e = find_path(provider, package, feature, option);
    if (!info) {
        // Removing an entry that was never registered also counts as success.
        if (e) s_paths.erase(s_paths.begin() + (e - s_paths.data()));
        return 1;
    }
    if (!e) {
        // The limit applies to new keys only; an existing entry can still be replaced when the
        // registry is full.
        if (s_paths.size() >= kMaxPaths) return 0;
        s_paths.push_back(TextPath{provider, package, feature, option, {}});
        e = &s_paths.back();
    }
    // Zeroing first supplies the terminators, since the copies below leave them out, and clears
    // patterns left from a longer earlier list.
    memset(&e->info, 0, sizeof e->info);
    memcpy(e->info.filter_description, info->filter_description, strlen(info->filter_description));
    e->info.pattern_count = info->pattern_count;
    for (int i = 0; i < info->pattern_count; ++i)
        memcpy(e->info.patterns[i], info->patterns[i], strlen(info->patterns[i]));
    return 1;
}

int ostrel_launcher_get_mod_text_path_v1(const void* provider, const char* package, const char* feature,
                                         const char* option, OstrelLauncherCModTextPathV1* out)
{
    if (out) memset(out, 0, sizeof *out);
    if (!feature) feature = "";
    if (!out || !provider || !id_ok(package, false) || !id_ok(option, false) || !id_ok(feature, true)) return 0;
    const TextPath* e = find_path(provider, package, feature, option);
    if (!e) return 0;
    *out = e->info;
    return 1;
}

// Runs backwards because an erase shifts the later elements down, and those have been visited
// already.
void ostrel_launcher_unregister_mod_text_paths(const void* provider)
{
    for (size_t i = s_paths.size(); i-- > 0;)
        if (s_paths[i].provider == provider) s_paths.erase(s_paths.begin() + (long)i);
}

int launcher_mod_text_path_set(const OstrelLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* option, const char* value)
{
    // The value may have at most 127 characters; a longer one is refused before the provider is
    // called.
    if (!provider || !package || !option || !value || strnlen(value, 128) >= 128) return 0;
    if (feature && *feature)
        return provider->feature_set_option &&
                       provider->feature_set_option(provider->ctx, package, feature, option, value)
                   ? 1
                   : 0;
    return provider->set_option && provider->set_option(provider->ctx, package, option, value) ? 1 : 0;
}

bool launcher_mod_feature_concealed(const OstrelLauncherCModProvider* mods, const OstrelLauncherCModFeature* feature)
{
    return mods && feature && feature->hidden && mods->hide_hidden_features;
}

bool launcher_mod_feature_listed(const OstrelLauncherCModProvider* mods, const OstrelLauncherCModFeature* feature)
{
    if (!feature) return false;
    if (strncmp(feature->package_id, "psx.runtime.settings", sizeof feature->package_id) == 0) return false;
    // A hidden feature is still listed while it is enabled, unless the provider asks for hidden
    // ones to be concealed.
    return !feature->hidden || (feature->enabled && !launcher_mod_feature_concealed(mods, feature));
}

// Answers true whenever it cannot tell or the provider conceals nothing. Otherwise one feature
// that is not concealed is enough to keep the package; only a package whose features are all
// concealed drops out.
bool launcher_mod_package_listed(const OstrelLauncherCModProvider* mods, const char* package_id)
{
    if (!mods || !package_id || !mods->feature_count || !mods->feature_get || !mods->hide_hidden_features)
        return true;
    const int n = mods->feature_count(mods->ctx);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        if (!mods->feature_get(mods->ctx, i, &f)) continue;
        if (strncmp(f.package_id, package_id, sizeof f.package_id) != 0) continue;
        any = true;
        if (!launcher_mod_feature_concealed(mods, &f)) return true;
    }
    return !any;  // a package without features stays listed
}

int launcher_mod_listed_feature_count(const OstrelLauncherCModProvider* mods)
{
    if (!mods || !mods->feature_count || !mods->feature_get) return 0;
    const int n = mods->feature_count(mods->ctx);
    int listed = 0;
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        if (mods->feature_get(mods->ctx, i, &f) && launcher_mod_feature_listed(mods, &f)) ++listed;
    }
    return listed;
}
