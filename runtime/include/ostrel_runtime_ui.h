#pragma once
// The runtime menu model of the launcher library, as the in-game menu
// bridge uses it: a list of items in sections, driven by menu inputs, that
// asks its owner for values through callbacks and draws itself into an
// ARGB8888 image. The bridge reaches it through a table of entry points,
// so a build or a test can supply its own.
#include <cstdint>

extern "C" {

enum OstrelRuntimeUiItemType {
    OSTREL_RUNTIME_UI_BOOL = 0,
    OSTREL_RUNTIME_UI_INT = 1,
    OSTREL_RUNTIME_UI_CHOICE = 2,
    OSTREL_RUNTIME_UI_ACTION = 3,
    OSTREL_RUNTIME_UI_TEXT = 4
};

// The same values as the bridge's menu inputs.
enum OstrelRuntimeUiInput {
    OSTREL_RUNTIME_UI_INPUT_TOGGLE = 0,
    OSTREL_RUNTIME_UI_INPUT_BACK = 1,
    OSTREL_RUNTIME_UI_INPUT_UP = 2,
    OSTREL_RUNTIME_UI_INPUT_DOWN = 3,
    OSTREL_RUNTIME_UI_INPUT_LEFT = 4,
    OSTREL_RUNTIME_UI_INPUT_RIGHT = 5,
    OSTREL_RUNTIME_UI_INPUT_ACCEPT = 6
};

struct OstrelRuntimeUiItem {
    const char* key;
    const char* section;
    const char* label;
    const char* description;
    int type;
    int minimum, maximum, step;
    const char* const* choices;
    int choice_count;
    const int* choice_values;  // null: the choices are minimum, minimum + step, ...
};

struct OstrelRuntimeUiCallbacks {
    void* context;
    int (*get_value)(void* context, const OstrelRuntimeUiItem* item, int* out_value);
    int (*set_value)(void* context, const OstrelRuntimeUiItem* item, int value);
    int (*run_action)(void* context, const OstrelRuntimeUiItem* item);  // non-zero when done
    int (*is_enabled)(void* context, const OstrelRuntimeUiItem* item);
    void (*save)(void* context);
    void (*visibility_changed)(void* context, int open);
    int (*get_text)(void* context, const OstrelRuntimeUiItem* item, char* out, int cap);
    int (*set_text)(void* context, const OstrelRuntimeUiItem* item, const char* text);
};

// The model copies the record and keeps the item and text pointers.
struct OstrelRuntimeUiConfig {
    const char* title;
    const char* subtitle;
    const OstrelRuntimeUiItem* items;
    int item_count;
    OstrelRuntimeUiCallbacks callbacks;
    const char* theme;
    const char* accept_label;
    const char* back_label;
    uint32_t presentation_flags;
    uint32_t navigation_flags;
};

struct OstrelRuntimeUi;

struct OstrelRuntimeUiApi {
    OstrelRuntimeUi* (*create)(const OstrelRuntimeUiConfig* config);  // null on failure
    void (*destroy)(OstrelRuntimeUi* ui);
    int (*is_open)(OstrelRuntimeUi* ui);
    void (*open)(OstrelRuntimeUi* ui);  // starts at the section list
    void (*close)(OstrelRuntimeUi* ui);
    void (*set_status)(OstrelRuntimeUi* ui, const char* text);  // shown for a while; null clears
    void (*handle_input)(OstrelRuntimeUi* ui, int input, int pressed, int repeat);
    void (*render_argb8888)(OstrelRuntimeUi* ui, uint32_t* pixels, int w, int h, int pitch);
};

}  // extern "C"
