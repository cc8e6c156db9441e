#pragma once
// The built-in in-game menu ("Game menu"): a disc page for multi-disc
// games, the host's display and volume settings when the host frame offers
// them, and a resume entry, over the launcher library's runtime menu model.
// Also the one menu image the presenters ask for. Main thread only.
#include <cstdint>

#include "ostrel_runtime_ui.h"

extern "C" {

enum PsxRuntimeMenuSetting {
    PSX_MENU_SETTING_FULLSCREEN = 0,
    PSX_MENU_SETTING_WINDOW_SCALE = 1,
    PSX_MENU_SETTING_VOLUME = 2,
    PSX_MENU_SETTING_COUNT = 3
};

enum PsxRuntimeMenuInput {
    PSX_MENU_TOGGLE = 0,
    PSX_MENU_BACK = 1,
    PSX_MENU_UP = 2,
    PSX_MENU_DOWN = 3,
    PSX_MENU_LEFT = 4,
    PSX_MENU_RIGHT = 5,
    PSX_MENU_ACCEPT = 6
};

struct PsxRuntimeMenuHost {
    void* context;
    int (*get)(void* context, int setting, int* out_value);  // non-zero on success
    int (*set)(void* context, int setting, int value);
    int (*enabled)(void* context, int setting);  // optional
};

enum { PSX_RUNTIME_MENU_W = 640, PSX_RUNTIME_MENU_H = 480 };

// The model's entry points; null selects the build's own, which has no
// model (creation fails, so there is no menu).
void psx_runtime_menu_set_model_api(const OstrelRuntimeUiApi* api);

// Counts only with get and set; anything less clears the host. Whether the
// setting items exist is decided by the next init.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
void psx_runtime_menu_init(void);
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
void psx_runtime_menu_input(int input, int repeat);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_selected_disc(void);
int psx_runtime_menu_insert(void);
void psx_runtime_menu_set_fallback_enabled(int enabled);
OstrelRuntimeUi* psx_runtime_menu_model(void);
// The items of the current menu (for the renderer and the debug server).
int psx_runtime_menu_items(const OstrelRuntimeUiItem** out);
const char* psx_runtime_menu_subtitle(void);
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* w, int* h);

// The save-state slot menu's image, registered by the layer that has one;
// without it the host menu image is the runtime menu's alone.
typedef int (*PsxSlotMenuImageFn)(const uint32_t** pixels, int* w, int* h);
void psx_host_menu_set_slot_menu_image(PsxSlotMenuImageFn fn);
int psx_host_menu_overlay_image(const uint32_t** pixels, int* w, int* h);

}  // extern "C"
