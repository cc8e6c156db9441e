// Hotkey and assist-shortcut rules the pages draw from.
#include "launcher_assist.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "launcher_bind_labels.h"
#include "launcher_model.h"

namespace {

// Works out from the launcher model what the hotkey card and the assist shortcuts show and store.
// The visible mask is built first and handed to the duplicate check, so a hidden hotkey is not
// reported as a clash. Both ways of choosing a fast-forward speed end in one clamped store, and
// the pad rules decide whether the gamepad column applies and how its labels read. Nothing is kept
// here between calls.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !strcmp(m->profile->id, "psx"); }

bool bound_text(const char* t) { return t && *t && strcmp(t, "(unbound)") != 0; }

void store_multiplier(LauncherModel* m, long v)
{
    const long lo = m->assist_fast_forward_min, hi = m->assist_fast_forward_max;
    // A range with min above max counts as no range, and the value is then stored unclamped.
    if (lo <= hi) v = v < lo ? lo : v > hi ? hi : v;
    m->s.assist_fast_forward_multiplier = (int)v;
}

}  // namespace

uint32_t launcher_hotkeys_visible_mask(const LauncherModel* m)
{
    if (!m) return 0;
    // Without a profile the first eleven hotkeys, bits 0 to 10, are shown.
    uint32_t mask = m->profile ? m->profile->hotkeys_mask : 0x7FFu;
    if (m->has_solar_sensor) mask |= (1u << 11) | (1u << 12) | (1u << 13);
    if (m->has_open_launcher_hotkey) mask |= 1u << 16;
    if (m->has_screenshot_hotkey) mask |= 1u << 20;
    return mask;
}

int launcher_hotkey_duplicate(const LauncherModel* m, int h, uint32_t visible)
{
    if (!m || h < 0 || h >= LNG_HK_COUNT || !bound_text(m->hotkeys[h])) return -1;
    // The row waiting for a key press still holds its old text, so it reports no clash.
    if (m->hk_capturing && (int)m->capture_hk == h) return -1;
    for (int o = 0; o < LNG_HK_COUNT; ++o)
        if (o != h && ((visible >> o) & 1u) && !strcmp(m->hotkeys[o], m->hotkeys[h])) return o;
    return -1;
}

bool assist_fast_forward_set_speed(LauncherModel* m, float speed)
{
    if (!m || !isfinite(speed) || m->assist_fast_forward_divisor <= 0) return false;
    const double d = m->assist_fast_forward_divisor;
    double lo = m->assist_fast_forward_min / d, hi = m->assist_fast_forward_max / d;
    double s = speed;
    if (lo <= hi) s = s < lo ? lo : s > hi ? hi : s;
    // With divisor 4 and range 2 to 32, speed 1.3 gives 5.2 and is stored as 5, which is 1.25x.
    store_multiplier(m, lround(s * d));
    return true;
}

void assist_fast_forward_preset(LauncherModel* m, int k)
{
    // A preset past the game's range would ask the host for a speed it
    // refuses; it lands on the range's end instead.
    if (m && m->assist_fast_forward_divisor > 0) store_multiplier(m, (long)k * m->assist_fast_forward_divisor);
}

bool assist_pad_column_available(const LauncherModel* m, const LauncherPad* pads, int count)
{
    if (!m) return false;
    if (!is_psx(m)) return true;
    if (m->s.player_src[0] != 2) return false;
    for (int i = 0; pads && i < count; ++i) {
        // Id 0 means no known pad, so such a seat can match by GUID alone.
        if (pads[i].id && pads[i].id == m->player_pad_id[0]) return true;
        if (m->s.player_gamepad_guid[0][0] && pads[i].guid[0] && !strcmp(pads[i].guid, m->s.player_gamepad_guid[0]))
            return true;
    }
    return false;
}

bool assist_pad_bind_implies_select(const LauncherModel* m, int binding)
{
    return m && is_psx(m) && binding >= 1 && binding <= 999;
}

void assist_pad_label(const LauncherModel* m, int binding, char* out, size_t cap)
{
    if (!out || !cap) return;
    char buf[96];
    settings_pad_label(binding, buf, sizeof buf);
    if (assist_pad_bind_implies_select(m, binding))
        snprintf(out, cap, "select + %s", buf);
    else
        snprintf(out, cap, "%s", buf);
}
