// The disc verdict block of the game panel and the setup wizard: icon and
// headline, the disc selector of a multi-disc set, the checklist (serial,
// region, ISO header, SBI file, tracks) with a mark per line, and the
// coloured disc note; with the check/cross mark and key/value row the
// game panel shares. It only draws: the verification is the model's.
#pragma once

#include "launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;
struct LngColor;

// The icons the frame loop loads (id 0 when a file could not be loaded).
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
// A wrong-disc note's request that the dashboard scroll it into view (the
// shell holds these).
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float availw, bool disc_selector,
                        bool reveal_note);
void state_mark(bool ok, const LauncherTheme& th, const LngColor* cross);
void kv_row(const char* k, const char* v, const LauncherTheme& th, bool show_mark, bool ok, const LngColor* cross);
const LauncherTexture& verdict_texture(int verdict);
void draw_disc_selector(LauncherModel* m, const LauncherTheme& th, float availw, bool inset);
