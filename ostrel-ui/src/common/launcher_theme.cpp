// Themes are plain values built on demand into the caller's record; the
// only process-wide state is the override record read from theme_game.ini
// (main thread only).
#include "launcher_theme.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/host_user_file.h"
#include "launcher_model_saves.h"

namespace {

// Static storage starts this at zero, so set_mask is 0 and applying the record before any load
// changes nothing. Each load rewrites it in place.
LauncherThemeOverrides g_game_overrides;
// Says that a load was attempted, not that the file existed or held a usable colour.
int g_game_overrides_loaded = 0;

// Pairs a key as written in the ini file with the theme field it replaces. The member pointer lets
// one loop write any of the colours without a switch.
struct OverrideToken {
    const char* key;
    LngColor LauncherTheme::*member;
};

// An entry's position here is also its bit number in set_mask and its index in the override
// record's color array, so "accent" at position 7 is bit 0x80. Parsing and applying both rely on
// that order, and the count of 16 is repeated in their loops and in the record's array size. The
// scanline colour and the metrics have no key and so cannot be overridden.
const OverrideToken k_tokens[16] = {
    {"background", &LauncherTheme::background},     {"background2", &LauncherTheme::background2},
    {"panel", &LauncherTheme::panel},               {"panel_hovered", &LauncherTheme::panel_hovered},
    {"control", &LauncherTheme::control},           {"control_hovered", &LauncherTheme::control_hovered},
    {"border", &LauncherTheme::border},             {"accent", &LauncherTheme::accent},
    {"accent_dim", &LauncherTheme::accent_dim},     {"accent_text", &LauncherTheme::accent_text},
    {"accent2", &LauncherTheme::accent2},           {"text", &LauncherTheme::text},
    {"text_muted", &LauncherTheme::text_muted},     {"good", &LauncherTheme::good},
    {"warn", &LauncherTheme::warn},                 {"focus_ring", &LauncherTheme::focus_ring},
};

// The size limit in bytes handed to the file reader; a larger file is refused whole rather than
// cut short.
constexpr size_t kOverrideFileMax = 65536;

// Folds ASCII letters only and does not depend on the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Name equals word, letters in any case, nothing after it.
bool is_ci(const char* name, const char* word)
{
    // Only name is folded, so word has to be given in lower case. A name shorter than word stops
    // here too, because its terminator differs from the next letter, and nothing past the
    // terminator is read.
    for (; *word; ++name, ++word)
        if (lower(*name) != *word) return false;
    // Rejects longer names: "pspgo" matches all of "psp" but still has a 'g' here.
    return *name == 0;
}

// Name starts with prefix, letters in any case.
bool starts_ci(const char* name, const char* prefix)
{
    // As in is_ci, prefix must be lower case, and a short name fails at its terminator before it
    // can be overrun.
    for (; *prefix; ++name, ++prefix)
        if (lower(*name) != *prefix) return false;
    return true;
}

// A fixed ASCII set compared by value, so the result does not change with the locale and negative
// char values from UTF-8 text are harmless, which isspace does not promise. Including '\r' lets
// files with CRLF line ends parse the same way.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

// Cuts white space from both ends and keeps what is inside. When the text is all white space, a
// reaches b and the result is empty; the a < b checks also keep s[b - 1] from being read on an
// empty string.
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Value of one hex digit in either case, or -1 for any other character, which parse_color uses to
// reject the whole colour.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts exactly #RRGGBB or #RRGGBBAA. The result goes to out only after every digit has been
// checked, so a failed parse leaves out as it was.
bool parse_color(const std::string& v, LngColor* out)
{
    if ((v.size() != 7 && v.size() != 9) || v[0] != '#') return false;
    // Alpha starts opaque because the six-digit form never writes the fourth channel.
    float ch[4] = {0, 0, 0, 1.0f};
    // Steps through digit pairs after the '#'. With 7 characters i takes 0, 2 and 4; with 9 it
    // also takes 6, so v[2 + i] reaches at most index 8 and ch at most index 3.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        const int hi = hexval(v[1 + i]), lo = hexval(v[2 + i]);
        if (hi < 0 || lo < 0) return false;
        // Scales a byte to 0..1. For "#FF8000" the pairs give 255, 128 and 0, which become 1.0,
        // about 0.502 and 0.0.
        ch[i / 2] = (float)(hi * 16 + lo) / 255.0f;
    }
    *out = lng_rgba(ch[0], ch[1], ch[2], ch[3]);
    return true;
}

}  // namespace

// Stores the channels as given, with no clamping; keeping them in 0..1 is up to the caller.
LngColor lng_rgba(float r, float g, float b, float a) { return LngColor{r, g, b, a}; }

// Writes every field of the record, so t may be uninitialised on entry. The other builders start
// from this one, directly or through another preset, and then replace what differs. A field added
// to LauncherTheme therefore needs a value here, or every theme will carry garbage in it. Like all
// the builders it returns t, and t must not be null.
LauncherTheme* launcher_theme_default(LauncherTheme* t)
{
    t->background = lng_rgba(0.039, 0.051, 0.086, 1);
    t->background2 = lng_rgba(0.071, 0.09, 0.145, 1);
    t->panel = lng_rgba(0.078, 0.102, 0.157, 1);
    t->panel_hovered = lng_rgba(0.125, 0.165, 0.243, 1);
    t->control = lng_rgba(0.106, 0.137, 0.208, 1);
    t->control_hovered = lng_rgba(0.145, 0.188, 0.278, 1);
    t->border = lng_rgba(0.169, 0.208, 0.314, 1);
    t->accent = lng_rgba(0.604, 0.361, 1, 1);
    t->accent_dim = lng_rgba(0.431, 0.247, 0.812, 1);
    t->accent_text = lng_rgba(1, 1, 1, 1);
    // Copies the value at this moment. A preset that changes accent afterwards does not move
    // accent2 with it and has to set both if they should match.
    t->accent2 = t->accent;
    t->text = lng_rgba(0.925, 0.933, 0.965, 1);
    t->text_muted = lng_rgba(0.529, 0.565, 0.659, 1);
    t->good = lng_rgba(0.275, 0.89, 0.608, 1);
    t->warn = lng_rgba(0.961, 0.698, 0.235, 1);
    t->focus_ring = lng_rgba(0.22, 0.882, 0.902, 1);
    // Black at 18 percent opacity. No preset replaces it; they turn scanlines on or off through
    // the flag below.
    t->scanline = lng_rgba(0, 0, 0, 0.18);
    t->spacing_xs = 4;
    t->spacing_sm = 8;
    t->spacing_md = 16;
    t->spacing_lg = 24;
    t->radius_sm = 6;
    t->radius_lg = 14;
    t->row_height = 44;
    t->font_body = 18;
    t->font_title = 34;
    t->font_small = 13;
    t->focus_ring_width = 2.5f;
    // The presets use values 0 to 3 here; those that do not set it keep this 0.
    t->background_style = 0;
    t->scanlines = 1;
    return t;
}

// Green palette with scanlines off. accent_text takes the same near-black as background, since the
// default white would be hard to read on the bright lime accent. The good and warn colours, all
// metrics and background_style come from the default.
LauncherTheme* launcher_theme_xbox(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.027, 0.035, 0.027, 1);
    t->background2 = lng_rgba(0.051, 0.067, 0.047, 1);
    t->panel = lng_rgba(0.067, 0.082, 0.063, 1);
    t->panel_hovered = lng_rgba(0.11, 0.145, 0.094, 1);
    t->control = lng_rgba(0.094, 0.114, 0.086, 1);
    t->control_hovered = lng_rgba(0.145, 0.188, 0.114, 1);
    t->border = lng_rgba(0.227, 0.282, 0.196, 1);
    t->accent = lng_rgba(0.608, 0.941, 0.043, 1);
    t->accent_dim = lng_rgba(0.365, 0.647, 0.027, 1);
    t->accent_text = lng_rgba(0.027, 0.035, 0.027, 1);
    t->accent2 = lng_rgba(0.608, 0.941, 0.043, 1);
    t->text = lng_rgba(0.933, 0.949, 0.918, 1);
    t->text_muted = lng_rgba(0.62, 0.667, 0.588, 1);
    t->focus_ring = lng_rgba(0.737, 1, 0.329, 1);
    t->scanlines = 0;
    return t;
}

LauncherTheme* launcher_theme_gamecube(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.039, 0.028, 0.083, 1);
    t->background2 = lng_rgba(0.111, 0.071, 0.205, 1);
    t->panel = lng_rgba(0.074, 0.057, 0.13, 0.74);
    t->panel_hovered = lng_rgba(0.137, 0.103, 0.23, 0.94);
    t->control = lng_rgba(0.145, 0.105, 0.244, 0.92);
    t->control_hovered = lng_rgba(0.222, 0.163, 0.342, 0.95);
    t->border = lng_rgba(0.56, 0.46, 0.78, 0.31);
    t->accent = lng_rgba(0.71, 0.63, 1, 1);
    t->accent_dim = lng_rgba(0.42, 0.33, 0.75, 1);
    t->accent_text = lng_rgba(0.07, 0.04, 0.14, 1);
    t->accent2 = lng_rgba(0.47, 0.77, 0.85, 1);
    t->focus_ring = lng_rgba(0.71, 0.63, 1, 1);
    t->background_style = 2;
    t->scanlines = 0;
    return t;
}

// Blue palette with opaque surfaces. The focus ring repeats accent2 instead of accent, so a
// focused item stands apart from an accented one; change the two together to keep that pairing.
LauncherTheme* launcher_theme_saturn(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.031, 0.051, 0.106, 1);
    t->background2 = lng_rgba(0.077, 0.111, 0.218, 1);
    t->panel = lng_rgba(0.068, 0.092, 0.166, 1);
    t->panel_hovered = lng_rgba(0.116, 0.151, 0.254, 1);
    t->control = lng_rgba(0.095, 0.126, 0.208, 1);
    t->control_hovered = lng_rgba(0.145, 0.191, 0.306, 1);
    t->border = lng_rgba(0.202, 0.262, 0.407, 1);
    t->accent = lng_rgba(0.396, 0.702, 1, 1);
    t->accent_dim = lng_rgba(0.22, 0.482, 0.871, 1);
    t->accent_text = lng_rgba(0.02, 0.07, 0.145, 1);
    t->accent2 = lng_rgba(0.745, 0.663, 1, 1);
    t->text = lng_rgba(0.925, 0.949, 0.984, 1);
    t->text_muted = lng_rgba(0.612, 0.67, 0.788, 1);
    t->focus_ring = lng_rgba(0.745, 0.663, 1, 1);
    t->scanlines = 0;
    return t;
}

// Red on near-black. The inherited warn and good colours are not red, so they remain distinct from
// the accent here.
LauncherTheme* launcher_theme_vb(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.025, 0.02, 0.024, 1);
    t->background2 = lng_rgba(0.075, 0.027, 0.035, 1);
    t->panel = lng_rgba(0.08, 0.067, 0.075, 1);
    t->panel_hovered = lng_rgba(0.145, 0.098, 0.11, 1);
    t->control = lng_rgba(0.137, 0.11, 0.122, 1);
    t->control_hovered = lng_rgba(0.204, 0.137, 0.153, 1);
    t->border = lng_rgba(0.29, 0.153, 0.173, 1);
    t->accent = lng_rgba(0.918, 0.114, 0.153, 1);
    t->accent_dim = lng_rgba(0.584, 0.059, 0.086, 1);
    t->accent_text = lng_rgba(1, 0.965, 0.969, 1);
    t->accent2 = lng_rgba(1, 0.267, 0.294, 1);
    t->text = lng_rgba(0.957, 0.929, 0.937, 1);
    t->text_muted = lng_rgba(0.663, 0.588, 0.608, 1);
    t->focus_ring = lng_rgba(1, 0.443, 0.471, 1);
    t->scanlines = 0;
    return t;
}

// Pale blue translucent surfaces over background_style 2, with a slightly larger radius_lg of 16
// instead of 14. The accent is light, so accent_text is dark. Text colours are inherited from the
// default.
LauncherTheme* launcher_theme_psp(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.025, 0.045, 0.085, 1);
    t->background2 = lng_rgba(0.11, 0.2, 0.3, 1);
    t->panel = lng_rgba(0.12, 0.19, 0.27, 0.72);
    t->panel_hovered = lng_rgba(0.19, 0.28, 0.37, 0.85);
    t->control = lng_rgba(0.2, 0.28, 0.36, 0.82);
    t->control_hovered = lng_rgba(0.27, 0.37, 0.46, 0.95);
    t->border = lng_rgba(0.65, 0.82, 0.95, 0.28);
    t->accent = lng_rgba(0.72, 0.9, 1, 1);
    t->accent_dim = lng_rgba(0.32, 0.6, 0.77, 1);
    t->accent_text = lng_rgba(0.035, 0.08, 0.12, 1);
    t->accent2 = lng_rgba(0.72, 0.9, 1, 1);
    t->focus_ring = lng_rgba(0.65, 0.92, 1, 1);
    t->radius_lg = 16;
    t->background_style = 2;
    t->scanlines = 0;
    return t;
}

// Teal accent with an amber accent2, and the focus ring uses that same amber. Surfaces are opaque
// and background_style stays 0.
LauncherTheme* launcher_theme_cdi(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.025, 0.043, 0.059, 1);
    t->background2 = lng_rgba(0.043, 0.086, 0.106, 1);
    t->panel = lng_rgba(0.055, 0.098, 0.122, 1);
    t->panel_hovered = lng_rgba(0.075, 0.149, 0.176, 1);
    t->control = lng_rgba(0.075, 0.133, 0.157, 1);
    t->control_hovered = lng_rgba(0.102, 0.192, 0.22, 1);
    t->border = lng_rgba(0.153, 0.267, 0.298, 1);
    t->accent = lng_rgba(0.29, 0.855, 0.784, 1);
    t->accent_dim = lng_rgba(0.161, 0.647, 0.592, 1);
    t->accent_text = lng_rgba(0.02, 0.082, 0.086, 1);
    t->accent2 = lng_rgba(0.941, 0.757, 0.388, 1);
    t->text = lng_rgba(0.937, 0.957, 0.949, 1);
    t->text_muted = lng_rgba(0.58, 0.694, 0.706, 1);
    t->focus_ring = lng_rgba(0.941, 0.757, 0.388, 1);
    t->scanlines = 0;
    return t;
}

// Builds on the PSX preset, not directly on the default, so a change there reaches this theme too.
// It keeps PSX's accent2 and its disabled scanlines, and through PSX the default's white
// accent_text and its focus ring. The call must come first, because it rewrites the whole record.
LauncherTheme* launcher_theme_ps2(LauncherTheme* t)
{
    launcher_theme_psx(t);
    t->background = lng_rgba(0.012, 0.028, 0.075, 1);
    t->background2 = lng_rgba(0.025, 0.09, 0.21, 1);
    t->panel = lng_rgba(0.025, 0.055, 0.115, 0.94);
    t->panel_hovered = lng_rgba(0.04, 0.09, 0.18, 0.97);
    t->control = lng_rgba(0.055, 0.105, 0.19, 1);
    t->control_hovered = lng_rgba(0.08, 0.16, 0.29, 1);
    t->border = lng_rgba(0.16, 0.3, 0.49, 0.72);
    t->accent = lng_rgba(0.26, 0.58, 1, 1);
    t->accent_dim = lng_rgba(0.12, 0.32, 0.7, 1);
    t->text = lng_rgba(0.94, 0.96, 1, 1);
    t->text_muted = lng_rgba(0.66, 0.76, 0.9, 1);
    t->background_style = 1;
    return t;
}

// Grey surfaces with an orange accent, and the one preset with background_style 3. The focus ring
// is pale blue so that it contrasts with the accent.
LauncherTheme* launcher_theme_dreamcast(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.055, 0.064, 0.08, 1);
    t->background2 = lng_rgba(0.145, 0.155, 0.18, 1);
    t->panel = lng_rgba(0.115, 0.13, 0.155, 0.91);
    t->panel_hovered = lng_rgba(0.19, 0.21, 0.245, 0.96);
    t->control = lng_rgba(0.195, 0.215, 0.25, 0.95);
    t->control_hovered = lng_rgba(0.265, 0.285, 0.325, 1);
    t->border = lng_rgba(0.52, 0.555, 0.61, 0.43);
    t->accent = lng_rgba(1, 0.365, 0.145, 1);
    t->accent_dim = lng_rgba(0.9, 0.29, 0.08, 1);
    t->accent_text = lng_rgba(0.075, 0.025, 0.015, 1);
    t->accent2 = lng_rgba(1, 0.69, 0.48, 1);
    t->text = lng_rgba(0.96, 0.965, 0.98, 1);
    t->text_muted = lng_rgba(0.68, 0.72, 0.785, 1);
    t->focus_ring = lng_rgba(0.5, 0.8, 1, 1);
    t->radius_lg = 16;
    t->background_style = 3;
    t->scanlines = 0;
    return t;
}

// Also the base of the PS2 preset, so edits here show in both unless PS2 sets the field itself.
// accent_text, focus_ring, good and warn are left at the default.
LauncherTheme* launcher_theme_psx(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.039, 0.047, 0.078, 1);
    t->background2 = lng_rgba(0.063, 0.078, 0.122, 1);
    t->panel = lng_rgba(0.071, 0.094, 0.149, 1);
    t->panel_hovered = lng_rgba(0.11, 0.153, 0.251, 1);
    t->control = lng_rgba(0.086, 0.114, 0.18, 1);
    t->control_hovered = lng_rgba(0.129, 0.176, 0.271, 1);
    t->border = lng_rgba(0.157, 0.196, 0.282, 1);
    t->accent = lng_rgba(0.18, 0.49, 1, 1);
    t->accent_dim = lng_rgba(0.102, 0.353, 0.839, 1);
    // Repeats the accent by hand; without this line accent2 would keep the default's violet.
    t->accent2 = lng_rgba(0.18, 0.49, 1, 1);
    t->text = lng_rgba(0.91, 0.925, 0.961, 1);
    t->text_muted = lng_rgba(0.494, 0.541, 0.639, 1);
    t->scanlines = 0;
    return t;
}

// Indigo palette that replaces the same set of fields as the PSX preset, including an accent2
// equal to accent. White accent_text and the cyan focus ring come from the default.
LauncherTheme* launcher_theme_gba(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.047, 0.043, 0.09, 1);
    t->background2 = lng_rgba(0.082, 0.075, 0.145, 1);
    t->panel = lng_rgba(0.094, 0.086, 0.165, 1);
    t->panel_hovered = lng_rgba(0.145, 0.133, 0.247, 1);
    t->control = lng_rgba(0.118, 0.11, 0.2, 1);
    t->control_hovered = lng_rgba(0.161, 0.149, 0.271, 1);
    t->border = lng_rgba(0.204, 0.188, 0.325, 1);
    t->accent = lng_rgba(0.463, 0.427, 0.945, 1);
    t->accent_dim = lng_rgba(0.325, 0.29, 0.741, 1);
    t->accent2 = lng_rgba(0.463, 0.427, 0.945, 1);
    t->text = lng_rgba(0.922, 0.918, 0.957, 1);
    t->text_muted = lng_rgba(0.525, 0.51, 0.647, 1);
    t->scanlines = 0;
    return t;
}

// Cyan accent with dark accent_text, and a separate blue for accent2. The focus ring is not set,
// so it stays the default cyan, close to this accent.
LauncherTheme* launcher_theme_nds(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.035, 0.043, 0.055, 1);
    t->background2 = lng_rgba(0.059, 0.071, 0.086, 1);
    t->panel = lng_rgba(0.075, 0.086, 0.102, 1);
    t->panel_hovered = lng_rgba(0.114, 0.133, 0.157, 1);
    t->control = lng_rgba(0.094, 0.11, 0.129, 1);
    t->control_hovered = lng_rgba(0.133, 0.165, 0.192, 1);
    t->border = lng_rgba(0.204, 0.235, 0.267, 1);
    t->accent = lng_rgba(0.078, 0.788, 0.886, 1);
    t->accent_dim = lng_rgba(0.047, 0.553, 0.667, 1);
    t->accent_text = lng_rgba(0.02, 0.043, 0.055, 1);
    t->accent2 = lng_rgba(0.329, 0.573, 0.929, 1);
    t->text = lng_rgba(0.925, 0.941, 0.957, 1);
    t->text_muted = lng_rgba(0.557, 0.596, 0.639, 1);
    t->scanlines = 0;
    return t;
}

// Neutral grey surfaces with a red accent and a blue accent2. The default's white accent_text is
// kept for use on the red.
LauncherTheme* launcher_theme_n64(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.075, 0.078, 0.086, 1);
    t->background2 = lng_rgba(0.106, 0.11, 0.122, 1);
    t->panel = lng_rgba(0.098, 0.102, 0.114, 1);
    t->panel_hovered = lng_rgba(0.145, 0.153, 0.169, 1);
    t->control = lng_rgba(0.125, 0.129, 0.145, 1);
    t->control_hovered = lng_rgba(0.176, 0.184, 0.204, 1);
    t->border = lng_rgba(0.204, 0.212, 0.235, 1);
    t->accent = lng_rgba(0.878, 0.227, 0.184, 1);
    t->accent_dim = lng_rgba(0.686, 0.145, 0.114, 1);
    t->accent2 = lng_rgba(0.204, 0.451, 0.878, 1);
    t->text = lng_rgba(0.929, 0.933, 0.945, 1);
    t->text_muted = lng_rgba(0.541, 0.557, 0.596, 1);
    t->scanlines = 0;
    return t;
}

// Leaves scanlines untouched, so the default's 1 stays in force, unlike in most presets. accent2
// is set equal to accent to replace the inherited violet.
LauncherTheme* launcher_theme_nes(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.051, 0.055, 0.063, 1);
    t->background2 = lng_rgba(0.086, 0.094, 0.106, 1);
    t->panel = lng_rgba(0.098, 0.106, 0.118, 1);
    t->panel_hovered = lng_rgba(0.149, 0.161, 0.18, 1);
    t->control = lng_rgba(0.125, 0.137, 0.153, 1);
    t->control_hovered = lng_rgba(0.173, 0.188, 0.212, 1);
    t->border = lng_rgba(0.2, 0.216, 0.239, 1);
    t->accent = lng_rgba(0.898, 0.196, 0.153, 1);
    t->accent_dim = lng_rgba(0.659, 0.118, 0.09, 1);
    t->accent2 = lng_rgba(0.898, 0.196, 0.153, 1);
    t->text = lng_rgba(0.925, 0.925, 0.933, 1);
    t->text_muted = lng_rgba(0.541, 0.557, 0.588, 1);
    return t;
}

// Magenta accent; accent2 is not set and so stays the default violet, as do the white accent_text
// and the cyan focus ring.
LauncherTheme* launcher_theme_gbc(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.055, 0.039, 0.063, 1);
    t->background2 = lng_rgba(0.09, 0.063, 0.102, 1);
    t->panel = lng_rgba(0.102, 0.071, 0.114, 1);
    t->panel_hovered = lng_rgba(0.157, 0.106, 0.176, 1);
    t->control = lng_rgba(0.129, 0.09, 0.145, 1);
    t->control_hovered = lng_rgba(0.18, 0.125, 0.204, 1);
    t->border = lng_rgba(0.235, 0.161, 0.263, 1);
    t->accent = lng_rgba(0.859, 0.239, 0.616, 1);
    t->accent_dim = lng_rgba(0.643, 0.157, 0.451, 1);
    t->text = lng_rgba(0.937, 0.918, 0.945, 1);
    t->text_muted = lng_rgba(0.596, 0.541, 0.62, 1);
    t->scanlines = 0;
    return t;
}

// Olive palette. accent_text equals the dark background value for contrast on the light green
// accent, while accent2 and the focus ring stay at the default.
LauncherTheme* launcher_theme_gb(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.043, 0.055, 0.031, 1);
    t->background2 = lng_rgba(0.071, 0.09, 0.051, 1);
    t->panel = lng_rgba(0.082, 0.102, 0.059, 1);
    t->panel_hovered = lng_rgba(0.122, 0.153, 0.086, 1);
    t->control = lng_rgba(0.098, 0.125, 0.071, 1);
    t->control_hovered = lng_rgba(0.141, 0.176, 0.098, 1);
    t->border = lng_rgba(0.18, 0.22, 0.125, 1);
    t->accent = lng_rgba(0.545, 0.675, 0.059, 1);
    t->accent_dim = lng_rgba(0.376, 0.51, 0.098, 1);
    t->accent_text = lng_rgba(0.043, 0.055, 0.031, 1);
    t->text = lng_rgba(0.914, 0.929, 0.878, 1);
    t->text_muted = lng_rgba(0.545, 0.573, 0.475, 1);
    t->scanlines = 0;
    return t;
}

// Like the NES preset, it keeps scanlines on by not touching the flag.
LauncherTheme* launcher_theme_genesis(LauncherTheme* t)
{
    launcher_theme_default(t);
    t->background = lng_rgba(0.035, 0.047, 0.075, 1);
    t->background2 = lng_rgba(0.059, 0.082, 0.129, 1);
    t->panel = lng_rgba(0.067, 0.094, 0.149, 1);
    t->panel_hovered = lng_rgba(0.106, 0.153, 0.235, 1);
    t->control = lng_rgba(0.082, 0.114, 0.176, 1);
    t->control_hovered = lng_rgba(0.122, 0.173, 0.263, 1);
    t->border = lng_rgba(0.149, 0.204, 0.298, 1);
    t->accent = lng_rgba(0.09, 0.635, 0.902, 1);
    t->accent_dim = lng_rgba(0.055, 0.451, 0.702, 1);
    t->accent2 = lng_rgba(0.09, 0.635, 0.902, 1);
    t->text = lng_rgba(0.914, 0.929, 0.961, 1);
    t->text_muted = lng_rgba(0.498, 0.545, 0.643, 1);
    return t;
}

// The tests run from specific to general and their order matters. "psp" and "ps2" must come before
// the "ps" prefix, and "gba" and "gbc" before "gb", or the shorter prefix would take them. So
// "psx" and "ps1" reach the PSX preset, and "gbc" passes the "gba" test, then matches its own.
// Names compared with strcmp are case-sensitive; those going through is_ci or starts_ci are not. A
// null or unknown name gives the default, so out is filled in every case.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* n)
{
    if (!n) return launcher_theme_default(out);
    if (!strcmp(n, "xbox") || !strcmp(n, "XBOX") || !strcmp(n, "ogxbox")) return launcher_theme_xbox(out);
    if (!strcmp(n, "gamecube")) return launcher_theme_gamecube(out);
    if (!strcmp(n, "saturn")) return launcher_theme_saturn(out);
    if (is_ci(n, "vb")) return launcher_theme_vb(out);
    if (is_ci(n, "psp")) return launcher_theme_psp(out);
    if (is_ci(n, "cdi")) return launcher_theme_cdi(out);
    if (!strcmp(n, "ps2")) return launcher_theme_ps2(out);
    if (!strcmp(n, "dreamcast") || !strcmp(n, "DREAMCAST") || !strcmp(n, "dc")) return launcher_theme_dreamcast(out);
    if (starts_ci(n, "ps")) return launcher_theme_psx(out);
    if (starts_ci(n, "gba")) return launcher_theme_gba(out);
    if (starts_ci(n, "nds")) return launcher_theme_nds(out);
    // Reading n[1] and n[2] stays inside the string: the prefix test proves n[0] is a letter, and
    // n[2] is read only once n[1] is '6'.
    if (starts_ci(n, "n") && n[1] == '6' && n[2] == '4') return launcher_theme_n64(out);
    if (starts_ci(n, "nes")) return launcher_theme_nes(out);
    if (starts_ci(n, "gbc")) return launcher_theme_gbc(out);
    if (starts_ci(n, "gb")) return launcher_theme_gb(out);
    if (starts_ci(n, "ge")) return launcher_theme_genesis(out);
    return launcher_theme_default(out);
}

// The preset has to come first because it rewrites the entire record and would erase overrides
// applied before it. Overrides are included only if the ini file was loaded earlier; otherwise
// this equals launcher_theme_by_name.
LauncherTheme* launcher_theme_for_game(LauncherTheme* out, const char* theme_name)
{
    launcher_theme_by_name(out, theme_name);
    launcher_theme_apply_game_overrides(out);
    return out;
}

// Reads key = #colour lines from the [colors] section and returns how many were accepted. A bad
// line is reported and skipped without stopping the rest. Repeating a key makes the last valid
// line win, yet each one is counted, so the result can exceed the number of bits in set_mask.
int launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* out)
{
    if (!out) return 0;
    // Cleared before text is looked at, so null text gives an empty record and nothing survives
    // from an earlier parse.
    memset(out, 0, sizeof *out);
    if (!text) return 0;
    int accepted = 0;
    bool in_colors = false;
    const char* p = text;
    while (*p) {
        const char* e = strchr(p, '\n');
        // The last line may lack a newline; its length then runs to the terminator, and p lands on
        // that terminator so the loop ends.
        const size_t n = e ? (size_t)(e - p) : strlen(p);
        const std::string line = trim(std::string(p, n));
        p += n + (e ? 1 : 0);
        if (line.empty()) continue;
        if (line[0] == '[') {
            // Any line starting with '[' decides the section afresh, so keys under another heading
            // are ignored until [colors] appears again. Case matters: [Colors] turns reading off.
            in_colors = line.size() == 8 && line.compare(1, 6, "colors") == 0;
            continue;
        }
        // Keys before the first heading are dropped silently here, as are comment lines starting
        // with ';'.
        if (!in_colors || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Removes a trailing comment. The scan starts at 1 so the colour's own '#' is not taken
        // for one, and a later '#' counts only after white space. "#102030 # dark" is cut at index
        // 8 and trimmed to "#102030"; a ';' cuts wherever it stands.
        for (size_t i = 1; i < value.size(); ++i) {
            if (value[i] == ';' || (value[i] == '#' && is_space(value[i - 1]))) {
                value = trim(value.substr(0, i));
                break;
            }
        }
        int index = -1;
        // Keys are compared exactly, in lower case as in the table. An unknown key leaves index at
        // -1.
        for (int k = 0; k < 16; ++k)
            if (key == k_tokens[k].key) index = k;
        LngColor c;
        // c has no value until parse_color succeeds, and it is read only past this check.
        if (index < 0 || !parse_color(value, &c)) {
            fprintf(stderr, "ostrel-ui: theme_game.ini: skipped \"%.*s\"\n", (int)line.size(), line.c_str());
            continue;
        }
        out->color[index] = c;
        out->set_mask |= 1u << index;
        ++accepted;
    }
    return accepted;
}

// Replaces just the colours whose bit is set and leaves the rest of the theme alone. Null for
// either argument does nothing.
void launcher_theme_overrides_apply(const LauncherThemeOverrides* o, LauncherTheme* t)
{
    if (!o || !t) return;
    for (int k = 0; k < 16; ++k)
        if (o->set_mask & (1u << k)) t->*(k_tokens[k].member) = o->color[k];
}

// Replaces the process-wide record and returns the number of accepted lines. A null path, an
// absent file and a refused one all end in parsing empty text, which clears overrides from an
// earlier load instead of keeping them.
int launcher_theme_load_game_overrides(const char* path)
{
    std::string text, why;
    // Read whole, up to the first NUL byte; a file that is not there is
    // empty text, one refused (not a file, over 64 KiB) is said and empty.
    if (path && host_user_file_read_text(path, kOverrideFileMax, text, why) == HostUserFile::Refused) {
        fprintf(stderr, "[launcher] theme overrides not read: %s\n", why.c_str());
        text.clear();
    }
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    // Set on every path, including failure, so a caller checking the flag can avoid trying again.
    g_game_overrides_loaded = 1;
    return launcher_theme_overrides_parse(text.c_str(), &g_game_overrides);
}

// Points at the static record itself: never null, valid for the life of the process, and changed
// in place by the next load.
const LauncherThemeOverrides* launcher_theme_game_overrides(void) { return &g_game_overrides; }

int launcher_theme_game_overrides_loaded(void) { return g_game_overrides_loaded; }

// Can be used on a theme built by any of the preset functions; those functions do not apply the
// overrides themselves.
void launcher_theme_apply_game_overrides(LauncherTheme* t) { launcher_theme_overrides_apply(&g_game_overrides, t); }
