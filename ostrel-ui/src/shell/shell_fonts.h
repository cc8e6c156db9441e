// Assets, fonts and scaling: asset names to file paths, the theme as ImGui's
// style, the font atlas for a display scale (base font with the Japanese
// and symbol fonts merged, plus the colour emoji sprites), and the logical
// display and mouse scaling when the platform's pixels are not its units.
#pragma once

#include <string>

#include <SDL.h>
#include <imgui.h>

#include "launcher_theme.h"

struct LauncherPlatform;

std::string asset(const char* rel);
// The font files the atlas is built from: the asset when it exists, else
// the system's copy from the Debian font packages (empty when neither).
// A font that is there but refused is passed over as a missing one is.
struct LauncherFontFiles {
    std::string base, japanese, symbols, emoji;
};
LauncherFontFiles launcher_font_files();
// Whether path names a font file the launcher would read: a regular file
// of at most 64 MiB. A refusal says in one line which file and why.
bool launcher_font_file_usable(const std::string& path);

void apply_theme_style(const LauncherTheme& th);
// This ImGui rasterises at the configuration's pixel size: the density
// multiplies the logical size held in SizePixels (1 when not above 0).
void set_raster_density(ImFontConfig& cfg, float density);
void merge_font_if_present(const char* path, float size, float density, const ImWchar* ranges);
// Rebuilds the atlas at `scale` pixels per unit; the font is drawn at
// 1 / scale so lengths stay logical. Needs the OpenGL3 back end.
void apply_scale(const LauncherTheme& th, float scale, const char* font_path, const char* jp_font_path,
                 const char* symbols_font_path, const char* emoji_font_path);
void apply_logical_display(const LauncherPlatform* p);
void scale_mouse_event(SDL_Event& e, float input_scale);
