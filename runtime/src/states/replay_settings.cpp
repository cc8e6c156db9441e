// The replay settings text and its strict reading.
#include "states/replay_settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both bounds are inclusive. The mods setting is text and has no entry, so find_key returns null
// for it.
struct Key {
    const char* name;
    int lo, hi;
};

// The ranges are the settings' own: the drive's speed divisors (0
// instant), its instant-read budget (0 leaves it), switches, the
// turbo-load wall multiplier (0 uncapped); the divisors and the multiplier
// reach the largest a mod may choose.
const Key kKeys[] = {
    {"cd_speed", 0, 1024},        {"cd_instant_rate", 0, 4096}, {"turbo_loads", 0, 1},
    {"turbo_load_wall", 0, 1024}, {"p1_connected", 0, 1},       {"p1_config_capable", 0, 1},
    {"cd_game_speed", 0, 1024},   {"auto_skip_fmv", 0, 1},      {"idle_skip", 0, 1},
    {"p1_analog", 0, 1},          {"p2_connected", 0, 1},       {"p2_config_capable", 0, 1},
    {"p2_analog", 0, 1},
};

const Key* find_key(const std::string& k)
{
    for (const Key& key : kKeys)
        if (k == key.name)
            return &key;
    return nullptr;
}

// A whole decimal number within lo..hi.
bool strict_number(const std::string& v, int lo, int hi, int* out)
{
    size_t i = 0;
    bool neg = false;
    if (i < v.size() && v[i] == '-') {
        neg = true;
        ++i;
    }
    // Refuses an empty value, a lone minus and more than ten digits; ten digits reach at most
    // 9999999999, so n cannot overflow below.
    if (i == v.size() || v.size() - i > 10)
        return false;
    long long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9')
            return false;
        n = n * 10 + (v[i] - '0');
    }
    if (neg)
        n = -n;
    // Checked before narrowing to int; a refusal leaves *out untouched. For cd_speed, 1024 passes,
    // 1025 and -1 fail, and -0 passes as 0.
    if (n < lo || n > hi)
        return false;
    *out = int(n);
    return true;
}

}  // namespace

extern "C" {

void replay_settings_format(const ReplaySettings* s, char* out, size_t cap)
{
    if (!out || !cap)
        return;
    // Writes at most cap bytes including the terminator, so a longer text is cut.
    std::snprintf(out, cap,
                  "cd_speed=%d\ncd_instant_rate=%d\nturbo_loads=%d\nturbo_load_wall=%d\np1_connected=%d\n"
                  "p1_config_capable=%d\nmods=%s\ncd_game_speed=%d\nauto_skip_fmv=%d\nidle_skip=%d\np1_analog=%d\n"
                  "p2_connected=%d\np2_config_capable=%d\np2_analog=%d\n",
                  s->cd_speed, s->cd_instant_rate, s->turbo_loads, s->turbo_load_wall, s->p1_connected,
                  s->p1_config_capable, s->mods, s->cd_game_speed, s->auto_skip_fmv, s->idle_skip, s->p1_analog,
                  s->p2_connected, s->p2_config_capable, s->p2_analog);
}

// Returns 0 and leaves lo and hi untouched for a null or unknown key, mods included; either
// pointer may be null.
int replay_settings_range(const char* key, int* lo, int* hi)
{
    const Key* k = key ? find_key(key) : nullptr;
    if (!k)
        return 0;
    if (lo)
        *lo = k->lo;
    if (hi)
        *hi = k->hi;
    return 1;
}

// Checks the whole text before the first call to fn, so a refused text causes no callbacks. A null
// fn makes this a check only; null text counts as empty and returns 1.
int replay_settings_walk(const char* text, ReplaySettingsLine fn, void* user, char* why, size_t why_cap)
{
    struct Line {
        std::string key, value;
        const Key* known;
        bool is_mods;
        int number;
    };
    std::vector<Line> lines;
    for (const char* p = text ? text : ""; *p;) {
        const char* end = std::strchr(p, '\n');
        const std::string line(p, end ? size_t(end - p) : std::strlen(p));
        p = end ? end + 1 : p + line.size();
        // Splits at the first '=', so mods=a=b keeps a=b as its value. Lines without one, blank
        // lines included, are skipped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        Line l{line.substr(0, eq), line.substr(eq + 1), nullptr, false, 0};
        l.known = find_key(l.key);
        l.is_mods = l.key == "mods";
        // Unknown keys and mods skip this check and keep number 0.
        if (l.known && !strict_number(l.value, l.known->lo, l.known->hi, &l.number)) {
            if (why && why_cap)
                std::snprintf(why, why_cap, "%.40s=%.40s is not a whole number from %d to %d", l.key.c_str(),
                              l.value.c_str(), l.known->lo, l.known->hi);
            return 0;
        }
        lines.push_back(l);
    }
    // Lines go out in text order, duplicates included. The flag is 0 only for unknown keys, and
    // the strings belong to lines, so they last no longer than this walk.
    if (fn)
        for (const Line& l : lines)
            fn(user, l.key.c_str(), l.known || l.is_mods ? 1 : 0, l.number, l.value.c_str());
    return 1;
}
}
