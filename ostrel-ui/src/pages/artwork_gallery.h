// The game's cover on the game pages: the gallery of the user's scans for
// the current disc serial (step through, enlarge), the centred box art or
// its placeholder cartridge, the user's own launcher-cover.jpg, and the
// download button with its status line (cover fetch, PSX profile only).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "launcher_artwork.h"
#include "launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;

struct ArtworkGallery {
    std::string serial;
    launcher_artwork::Catalog catalog;
    std::vector<LauncherTexture> textures;
    size_t index = 0;
    bool enlarged = false;
    void clear();
};

// Pictures kept while the sum of their pixels stays within this.
constexpr long long kArtworkPixelBudget = 33554432;

extern ArtworkGallery g_artwork;
// The built-in box art the pages show; the user's cover replaces it.
extern LauncherTexture g_boxart;
extern std::string g_cover_path;
extern char g_cover_line[200];
extern double g_cover_line_until;
extern int g_cover_tool;

bool cover_applies(const LauncherModel* m);
void cover_show(const LauncherModel* m);
void draw_artwork_gallery(LauncherModel* m, float height, float width);
// The theme the box art and gallery draw with when none is passed (the
// shell's current theme; the default theme until it is set).
void artwork_set_theme(const LauncherTheme* th);
void hero_boxart_centered(const LauncherTexture& t, float box_h, float avail_w, const LauncherTheme* th = nullptr);
void draw_cover_line(const LauncherTheme& th, ImVec2 slot_min, ImVec2 slot_max, float x0, float x1);
void draw_cover_buttons(LauncherModel* m, const LauncherTheme& th, ImVec2 corner, float availw);
bool corner_button(const char* id, float side, bool enabled, const LauncherTheme& th);
void cover_say(const char* text);
int cover_serials(LauncherModel* m, char out[][16]);
std::string artwork_home(const LauncherModel* m);
std::string user_file(const LauncherModel* m, const char* leaf);
// The folder the artwork folder sits in when the game names none: the
// executable's folder unless the shell set the assets' parent folder.
void artwork_set_base_folder(const char* folder);
// Takes a cover the fetch worker decoded and shows it (true when it did).
bool cover_adopt_fetched(void);
