// One launcher frame's normal UI: a borderless window over the viewport
// with the themed background, the header (brand, title, navigation), an
// accent rule, the page of the current view in the body, the footer, then
// every modal in a fixed order.
#pragma once

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

struct OuiPlayerTabsLook {
    ImU32 tab, tab_hovered, tab_selected, border, text, text_selected, accent, dot_on, dot_off;
    float height, gap, rounding;
};

void draw_ui(LauncherModel* m, const LauncherTheme& th, int logical_w, int logical_h);
OuiPlayerTabsLook dash_tabs_look(const LauncherTheme& th);
// Paints the theme's backdrop for a rectangle into the background list.
void draw_crt_background(ImVec2 origin, ImVec2 size);

// The header's images, loaded by the frame loop (zero when absent).
struct ShellHeaderArt {
    LauncherTexture brand, wordmark;
};
void shell_set_header_art(const ShellHeaderArt& art);
// The body's height for a window: what is left under the header and above
// the 92-unit footer, at least 80.
float shell_body_height(float remaining);
