// The launcher library's themes: one record of colours and metrics for
// every surface (launcher window, loading window, both runtime-menu
// renderers), chosen by a short console name, plus per-game colour
// overrides read once per process from theme_game.ini.
#pragma once

#include <stdint.h>

// Channels run from 0 to 1, with alpha 1 opaque. The member order matters, since lng_rgba fills it
// by position.
struct LngColor {
    float r, g, b, a;
};
LngColor lng_rgba(float r, float g, float b, float a);

// Has no default values, so a builder must fill it before use.
struct LauncherTheme {
    LngColor background, background2, panel, panel_hovered, control, control_hovered, border, accent, accent_dim,
        accent_text, accent2, text, text_muted, good, warn, focus_ring, scanline;
    float spacing_xs, spacing_sm, spacing_md, spacing_lg, radius_sm, radius_lg, row_height, font_body, font_title,
        font_small, focus_ring_width;
    // Presets use 0 to 3.
    int background_style;
    // Nonzero in the default theme; many presets clear it.
    int scanlines;
};

// Bit k of set_mask says whether color[k] holds a value; k follows the key table in
// launcher_theme.cpp. Entries with a clear bit must not be used.
struct LauncherThemeOverrides {
    uint32_t set_mask;
    LngColor color[16];
};

// The call for a finished theme: preset by name, then the loaded overrides on top. The builders
// below give the preset alone.
LauncherTheme* launcher_theme_for_game(LauncherTheme* out, const char* theme_name);
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name);
LauncherTheme* launcher_theme_default(LauncherTheme* t);
LauncherTheme* launcher_theme_xbox(LauncherTheme* t);
LauncherTheme* launcher_theme_gamecube(LauncherTheme* t);
LauncherTheme* launcher_theme_saturn(LauncherTheme* t);
LauncherTheme* launcher_theme_vb(LauncherTheme* t);
LauncherTheme* launcher_theme_psp(LauncherTheme* t);
LauncherTheme* launcher_theme_cdi(LauncherTheme* t);
LauncherTheme* launcher_theme_ps2(LauncherTheme* t);
LauncherTheme* launcher_theme_dreamcast(LauncherTheme* t);
LauncherTheme* launcher_theme_psx(LauncherTheme* t);
LauncherTheme* launcher_theme_gba(LauncherTheme* t);
LauncherTheme* launcher_theme_nds(LauncherTheme* t);
LauncherTheme* launcher_theme_n64(LauncherTheme* t);
LauncherTheme* launcher_theme_nes(LauncherTheme* t);
LauncherTheme* launcher_theme_gbc(LauncherTheme* t);
LauncherTheme* launcher_theme_gb(LauncherTheme* t);
LauncherTheme* launcher_theme_genesis(LauncherTheme* t);

// Returns the number of accepted lines, so 0 covers both a missing file and one with nothing
// usable.
int launcher_theme_load_game_overrides(const char* path);
const LauncherThemeOverrides* launcher_theme_game_overrides(void);
int launcher_theme_game_overrides_loaded(void);
void launcher_theme_apply_game_overrides(LauncherTheme* t);
// Works on the caller's record and leaves the process-wide one untouched.
int launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* out);
void launcher_theme_overrides_apply(const LauncherThemeOverrides* o, LauncherTheme* t);
