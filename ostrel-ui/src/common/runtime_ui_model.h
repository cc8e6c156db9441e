#pragma once
// The in-game runtime menu model: a flat host-owned item array grouped into
// sections and folders by each item's "/"-separated section path, driven by
// seven abstract inputs, with values read and written only through the
// host's callbacks. It draws nothing and allocates nothing after creation;
// rows are found by walking the item array on every query. Also the
// standard builder, which makes a menu from a bit set of shared rows
// followed by the game's own. One thread per menu; no global state.
#include <cstdint>

#include "ostrel_runtime_ui.h"

extern "C" {

enum : uint32_t {
    OSTREL_RUNTIME_UI_PRESENTATION_TOUCH_FRIENDLY = 1,
    OSTREL_RUNTIME_UI_NAVIGATION_SKIP_DISABLED = 1
};

enum { OSTREL_RUNTIME_UI_MAX_DEPTH = 8 };

struct OstrelRuntimeUi {
    OstrelRuntimeUiConfig config;
    char** sections;
    int section_count;
    int section_index;
    int row_index;
    int open;
    int in_section;
    int pointer_down, pointer_target, pointer_row;
    char page[192];
    int page_depth;
    int row_stack[OSTREL_RUNTIME_UI_MAX_DEPTH];
    unsigned status_frames;
    float status_frame_fraction;
    char status[48];
    OstrelRuntimeUiItem* owned_items;
    const char** owned_view_choices;
    int* owned_view_values;
    const char** owned_confirm_prompts;
    const OstrelRuntimeUiItem* confirm_item;
    int editing_text;
    char edit_buffer[128];
    float dim, opacity;
    char toast_title[96];
    char toast_body[320];
};

struct OstrelRuntimeUiRowView {
    const OstrelRuntimeUiItem* item;  // null for sections and folders
    char label[96];
    char value[96];
    int enabled;
};

OstrelRuntimeUi* ostrel_runtime_ui_create(const OstrelRuntimeUiConfig* config);
void ostrel_runtime_ui_destroy(OstrelRuntimeUi* ui);
int ostrel_runtime_ui_is_open(const OstrelRuntimeUi* ui);
void ostrel_runtime_ui_open(OstrelRuntimeUi* ui);
void ostrel_runtime_ui_close(OstrelRuntimeUi* ui);
int ostrel_runtime_ui_handle_input(OstrelRuntimeUi* ui, int input, int pressed, int repeat);
int ostrel_runtime_ui_adjust_current(OstrelRuntimeUi* ui, int direction, int activate, int repeat);
void ostrel_runtime_ui_enter_section(OstrelRuntimeUi* ui, int section);
int ostrel_runtime_ui_open_section(OstrelRuntimeUi* ui, const char* name);
void ostrel_runtime_ui_leave_section(OstrelRuntimeUi* ui);
int ostrel_runtime_ui_enter_folder(OstrelRuntimeUi* ui, int page_row);
int ostrel_runtime_ui_leave_folder(OstrelRuntimeUi* ui);
int ostrel_runtime_ui_page_entry_count(const OstrelRuntimeUi* ui);
// The item of an item row; null for a folder row (its name copied into
// folder) or out of range (folder emptied).
const OstrelRuntimeUiItem* ostrel_runtime_ui_page_entry(const OstrelRuntimeUi* ui, int row, char* folder, int size);
void ostrel_runtime_ui_page_title(const OstrelRuntimeUi* ui, char* out, int size);
int ostrel_runtime_ui_section_item_count(const OstrelRuntimeUi* ui, int section);
const OstrelRuntimeUiItem* ostrel_runtime_ui_section_item(const OstrelRuntimeUi* ui, int section, int row);
int ostrel_runtime_ui_view_row_count(const OstrelRuntimeUi* ui);
int ostrel_runtime_ui_view_selected_row(const OstrelRuntimeUi* ui);
int ostrel_runtime_ui_view_row(const OstrelRuntimeUi* ui, int row, OstrelRuntimeUiRowView* out);
int ostrel_runtime_ui_item_enabled(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item);
int ostrel_runtime_ui_current_value(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, int* out);
int ostrel_runtime_ui_current_text(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, char* out, int size);
int ostrel_runtime_ui_commit_text(OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, const char* text);
int ostrel_runtime_ui_confirm(OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, const char* prompt);
int ostrel_runtime_ui_wants_text_input(const OstrelRuntimeUi* ui);
void ostrel_runtime_ui_set_status(OstrelRuntimeUi* ui, const char* text);
void ostrel_runtime_ui_set_toast(OstrelRuntimeUi* ui, const char* title, const char* body);
int ostrel_runtime_ui_toast_visible(const OstrelRuntimeUi* ui);
void ostrel_runtime_ui_set_backdrop(OstrelRuntimeUi* ui, float dim, float opacity);

// Standard rows, by bit; the order they are placed in is fixed by the
// builder, not by the bits.
typedef uint64_t OstrelRuntimeUiStandardFeatures;
enum : uint64_t {
    OSTREL_RUNTIME_UI_STANDARD_FULLSCREEN = 0x1,
    OSTREL_RUNTIME_UI_STANDARD_WINDOW_SCALE = 0x2,
    OSTREL_RUNTIME_UI_STANDARD_VIEW_MODE = 0x4,
    OSTREL_RUNTIME_UI_STANDARD_WIDESCREEN_HUD = 0x8,
    OSTREL_RUNTIME_UI_STANDARD_INTEGER_SCALE = 0x10,
    OSTREL_RUNTIME_UI_STANDARD_LINEAR_FILTER = 0x20,
    OSTREL_RUNTIME_UI_STANDARD_TEXTURE_FILTER = 0x40,
    OSTREL_RUNTIME_UI_STANDARD_RESOLUTION_SCALE = 0x80,
    OSTREL_RUNTIME_UI_STANDARD_COLOR_CORRECTION = 0x100,
    OSTREL_RUNTIME_UI_STANDARD_LCD_GHOSTING = 0x200,
    OSTREL_RUNTIME_UI_STANDARD_AUDIO = 0x400,
    OSTREL_RUNTIME_UI_STANDARD_VOLUME = 0x800,
    OSTREL_RUNTIME_UI_STANDARD_RESUME = 0x1000,
    OSTREL_RUNTIME_UI_STANDARD_SAVE_STATE = 0x2000,
    OSTREL_RUNTIME_UI_STANDARD_LOAD_STATE = 0x4000,
    OSTREL_RUNTIME_UI_STANDARD_RESET = 0x8000,
    OSTREL_RUNTIME_UI_STANDARD_FMV_FILTER = 0x10000,
    OSTREL_RUNTIME_UI_STANDARD_RETURN_TO_LAUNCHER = 0x20000,
    OSTREL_RUNTIME_UI_STANDARD_QUIT = 0x40000,
    OSTREL_RUNTIME_UI_STANDARD_MENU_BACKDROP = 0x80000,
    OSTREL_RUNTIME_UI_STANDARD_PAUSE_IN_MENU = 0x100000,
    OSTREL_RUNTIME_UI_STANDARD_STATE_SLOT = 0x200000
};

enum : uint32_t {
    OSTREL_RUNTIME_UI_VIEW_MODE_NATIVE = 1,
    OSTREL_RUNTIME_UI_VIEW_MODE_FIXED_16_9 = 2,
    OSTREL_RUNTIME_UI_VIEW_MODE_ADAPTIVE = 4
};

enum OstrelRuntimeUiViewMode {
    OSTREL_RUNTIME_UI_VIEW_NATIVE = 0,
    OSTREL_RUNTIME_UI_VIEW_FIXED_16_9 = 1,
    OSTREL_RUNTIME_UI_VIEW_ADAPTIVE = 2
};

struct OstrelRuntimeUiStandardConfig {
    OstrelRuntimeUiConfig menu;  // items and item_count are replaced
    OstrelRuntimeUiStandardFeatures features;
    uint32_t view_modes;
    const char* native_view_label;
    const char* fixed_view_label;
    const char* adaptive_view_label;
    int window_scale_max;
    int resolution_scale_max;
    const OstrelRuntimeUiItem* extra_items;  // copied; their texts must outlive the menu
    int extra_item_count;
    int state_slot_count;
};

OstrelRuntimeUi* ostrel_runtime_ui_create_standard(const OstrelRuntimeUiStandardConfig* config);

}  // extern "C"
