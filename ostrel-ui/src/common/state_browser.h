#pragma once
// A save-state slot browser for a host that presents frames in memory:
// the host describes its slots through callbacks and feeds the pad each
// frame; the browser draws a fixed 640 x 480 ARGB8888 panel with an 8 x 8
// font and asks the host to load or save the chosen slot. It never touches
// a save state itself. One caller; nothing is allocated after create.
#include <stddef.h>
#include <stdint.h>

extern "C" {

enum OstrelStateBrowserGlyph {
    OSTREL_STATE_BROWSER_GLYPH_DPAD = 0,
    OSTREL_STATE_BROWSER_GLYPH_CROSS = 1,
    OSTREL_STATE_BROWSER_GLYPH_SQUARE = 2,
    OSTREL_STATE_BROWSER_GLYPH_CIRCLE = 3,
    OSTREL_STATE_BROWSER_GLYPH_KEY = 4
};

enum OstrelStateBrowserAction {
    OSTREL_STATE_BROWSER_ACTION_NONE = -1,
    OSTREL_STATE_BROWSER_PREV = 0,
    OSTREL_STATE_BROWSER_NEXT = 1,
    OSTREL_STATE_BROWSER_LOAD = 2,
    OSTREL_STATE_BROWSER_SAVE = 3,
    OSTREL_STATE_BROWSER_BACK = 4
};

enum OstrelStateBrowserOp { OSTREL_STATE_BROWSER_OP_LOAD = 0, OSTREL_STATE_BROWSER_OP_SAVE = 1 };

enum OstrelStateBrowserCloseReason {
    OSTREL_STATE_BROWSER_CLOSED_BACK = 0,
    OSTREL_STATE_BROWSER_CLOSED_REQUESTED = 1,
    OSTREL_STATE_BROWSER_CLOSED_HOST = 2
};

enum {
    OSTREL_STATE_BROWSER_HELD_PREV = 1,
    OSTREL_STATE_BROWSER_HELD_NEXT = 2,
    OSTREL_STATE_BROWSER_HELD_LOAD = 4,
    OSTREL_STATE_BROWSER_HELD_SAVE = 8,
    OSTREL_STATE_BROWSER_HELD_BACK = 16,
    OSTREL_STATE_BROWSER_HELD_TOGGLE = 32
};

enum { OSTREL_STATE_BROWSER_W = 640, OSTREL_STATE_BROWSER_H = 480, OSTREL_STATE_BROWSER_MAX_HINTS = 6 };

struct OstrelStateBrowserSlotInfo {
    int occupied;
    int64_t saved_unix;  // seconds since 1970; 0 or less: no time
    char label[32];
    char detail[48];
};

struct OstrelStateBrowserCallbacks {
    void* context;
    int (*slot_info)(void* context, int slot, OstrelStateBrowserSlotInfo* out);
    // width x height pixels, 0x00RRGGBB or ARGB (alpha ignored)
    int (*read_thumbnail)(void* context, int slot, uint32_t* pixels, int width, int height);
    int (*request)(void* context, int slot, OstrelStateBrowserOp op);  // non-zero: accepted
    void (*closed)(void* context, OstrelStateBrowserCloseReason reason);  // optional
};

struct OstrelStateBrowserHint {
    OstrelStateBrowserGlyph glyph;
    const char* key;
    const char* label;
    OstrelStateBrowserAction action;
};

struct OstrelStateBrowserConfig {
    int api_version;  // 1
    int slot_count;   // 1..99
    int thumb_width, thumb_height;
    const char* title;  // null: "SAVE STATES"
    const OstrelStateBrowserHint* hints;
    size_t hint_count;
    const char* footer_text;
    OstrelStateBrowserCallbacks callbacks;
};

struct OstrelStateBrowserHintCopy {
    int glyph;
    char key[4];
    char label[16];
    int action;
};

struct OstrelStateBrowser {
    OstrelStateBrowserCallbacks callbacks;
    int slot_count;
    int thumb_w, thumb_h;  // 0 when thumbnails are off
    char title[32];
    char footer_text[96];
    OstrelStateBrowserHintCopy hints[OSTREL_STATE_BROWSER_MAX_HINTS];
    int hint_count;
    int open;
    int selected;
    int dirty;
    int need_refresh;
    char unavailable[96];
    char status[96];
    char key_label[32];
    int latched_dir;
    int ignore_toggle_release;
    int prev_load, prev_save, prev_cancel, prev_toggle;
    int held_dir;
    uint32_t last_step_ms;
    OstrelStateBrowserSlotInfo* info;
    int* have_info;
    uint32_t* thumbs;
    int* have_thumb;
    uint32_t* panel;
};

OstrelStateBrowser* ostrel_state_browser_create(const OstrelStateBrowserConfig* config);
void ostrel_state_browser_destroy(OstrelStateBrowser* b);
void ostrel_state_browser_open(OstrelStateBrowser* b);
void ostrel_state_browser_close(OstrelStateBrowser* b);
int ostrel_state_browser_is_open(const OstrelStateBrowser* b);
int ostrel_state_browser_selected_slot(const OstrelStateBrowser* b);
int ostrel_state_browser_press(OstrelStateBrowser* b, OstrelStateBrowserAction action);
int ostrel_state_browser_select_slot(OstrelStateBrowser* b, int slot);
void ostrel_state_browser_poll(OstrelStateBrowser* b, unsigned held, uint32_t now_ms);
void ostrel_state_browser_set_unavailable(OstrelStateBrowser* b, const char* reason);
void ostrel_state_browser_set_status(OstrelStateBrowser* b, const char* text);
void ostrel_state_browser_set_open_key_label(OstrelStateBrowser* b, const char* label);
// The reason, or null when none is set.
const char* ostrel_state_browser_unavailable(const OstrelStateBrowser* b);
void ostrel_state_browser_invalidate(OstrelStateBrowser* b);
// The 640 x 480 panel, redrawn first when needed; null (0 x 0) while closed.
const uint32_t* ostrel_state_browser_image(OstrelStateBrowser* b, int* width, int* height);
// The panel fitted 4:3 into the caller's frame, the rest filled.
void ostrel_state_browser_render_argb8888(OstrelStateBrowser* b, void* pixels, int width, int height,
                                          int pitch_bytes);
// The font's 8 rows of a character 32..90 (tests).
const uint8_t* ostrel_state_browser_glyph(int c);

}  // extern "C"
