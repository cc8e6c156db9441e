// The system-media card that replaces the game panel for hosts that start
// from console system media (a NAND backup or extracted system folder, a
// game WAD, console key files), its console-keys row, the placeholder
// channel-grid art, and two small helpers other game-page blocks share.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_system_media(LauncherModel* m, const LauncherTheme& th, float width);
void draw_system_media_keys(LauncherModel* m, const LauncherTheme& th);
void request_system_media(LauncherModel* m, bool folder, bool backup);
void channel_grid_art(float width, float height);
// On the same line, a disabled "(?)" whose hover tooltip is `text`.
void media_help(const char* text);
// The part of `path` after its last '/' or '\' (the whole path without).
const char* oui_basename(const char* path);
