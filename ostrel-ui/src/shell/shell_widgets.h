// The front end's small drawing kit, shared by every page: unit and colour
// conversions, panels and transparent containers, the tracked caption,
// aspect-keeping image boxes, left elision, the dashboard card grid, glow
// and gradient boxes, the call-to-action button, and path helpers for the
// asset lookup. Lengths are logical units; ImGui works in them too and the
// display scale enters only through the font atlas.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher_pick.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

struct LauncherModel;
struct LauncherPanel;

// The theme of the running front end (null outside a run).
extern const LauncherTheme* g_th;
// The running front end's theme, else the default one.
const LauncherTheme& ui_theme();

float px(float logical);
ImVec4 col(const LngColor& c);
// (r, g, b, a * c.a) packed, after ImGui's global style alpha.
ImU32 imcol(const LngColor& c, float a);
ImTextureID tid(const LauncherTexture& t);
const char* ui_text(const char* en);

bool begin_container(const char* id, ImVec2 size, bool border, ImGuiWindowFlags wflags);
void end_container();
// A bordered panel: a child window when it fills the height, otherwise a
// framed group as tall as its content. end_panel always follows.
bool begin_panel(const char* id, float logical_w, bool fill_h, bool no_scroll);
void end_panel();
// The width left on the current line inside the innermost panel.
float panel_avail_width();

void eyebrow(const char* s);
void eyebrow_tracked(const char* s);
void image_fit(const LauncherTexture& t, float box_w, float box_h);
void image_fit_centered(const LauncherTexture& t, float box_w, float box_h, float avail_w);
char* elide_left(const char* s, float max_w, char* out, size_t cap);
float dash_card_width(float availw, float gap, int count);
int dash_card_columns(float availw, float gap, float cardw, int count);
void glow_rect(ImDrawList* dl, ImVec2 mn, ImVec2 mx, float rounding, const LngColor& c, float intensity, int layers);
void grad_rect(ImDrawList* dl, ImVec2 mn, ImVec2 mx, float rounding, const LngColor& top, const LngColor& bot);
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow);
// The Mods entry: drawn disabled until a valid disc is chosen, saying so
// when hovered; true only when pressed while enabled.
bool oui_mods_button_tooltip(bool enabled);
bool oui_mods_button(bool enabled, const char* label, ImVec2 size);
const LauncherPanel* find_composed(const char* const* ids, const char* id, const LauncherModel* m);
bool is_ps2_host(const LauncherModel* m);

std::string normalized_path(const char* path);
bool is_absolute_path(const std::string& path);
float& div_coord(float& v, float s);

// One file or one folder through ui_pick: the native dialog where it
// works, else the built-in browser; on_pick gets null on a cancel.
void ui_pick_file(LauncherModel* m, const char* title, const std::vector<std::string>& patterns,
                  const char* description, std::function<void(const char*)> on_pick);
void ui_pick_folder(LauncherModel* m, const char* title, std::function<void(const char*)> on_pick);
// Like a file pick, but for a file to create.
void ui_pick_save_file(LauncherModel* m, const char* title, const std::vector<std::string>& patterns,
                       const char* description, std::function<void(const char*)> on_pick);
