// The pieces the first-run setup wizard draws with (the progress modal of
// a preparation job, the multi-disc frame, the platform classifier, a web
// link, a help marker, the disc-slot and BIOS picks; the left-cut path is the widget kit's)
// and the four confirmation modals about rebuilding.
#pragma once

#include <stddef.h>

struct LauncherModel;
struct LauncherTheme;

enum SetupPlatKind { SETUP_PLAT_GENERIC = 0, SETUP_PLAT_PSX = 1, SETUP_PLAT_GBA = 2, SETUP_PLAT_SNES = 3 };

bool setup_plat_contains_ci(const char* hay, const char* needle);
int setup_platform_kind(const char* platform);
void setup_help_marker(const LauncherTheme& th, const char* text);
void setup_url_link(const char* label, const char* url);
void request_disc_slot_picker(LauncherModel* m, int slot, const char* title, const char* const* patterns,
                              int pattern_count, const char* description, bool from_setup);
void request_bios_picker(LauncherModel* m, const char* title, bool from_setup);
// The status cut to two wrapped lines of `wrap` pixels with a trailing
// "…" (whole UTF-8 sequences only) when it is longer.
const char* setup_status_two_lines(const char* status, float wrap, char* out, size_t cap);
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th);
void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& th, const char* const* patterns, int pattern_count,
                           const char* pattern_desc, const char* long_note);
const char* generate_disabled_reason(const LauncherModel* m);
void draw_bios_confirm_modal(LauncherModel* m, const LauncherTheme& th);
void draw_bios_play_modal(LauncherModel* m, const LauncherTheme& th);
void draw_pgo_confirm_modal(LauncherModel* m, const LauncherTheme& th);
void draw_fmv_timing_confirm_modal(LauncherModel* m, const LauncherTheme& th);
