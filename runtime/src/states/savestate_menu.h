#pragma once
// The save-state menu: a full-screen 640 x 480 panel showing three of the
// twelve user slots at a time, each with its thumbnail, save time and, in
// multi-disc games, its disc, plus a legend of the controls. The host frame
// opens it, moves the selection and turns keys into requests; this unit
// keeps the display state and draws the image. Main thread only.
#include <cstdint>
#include <ctime>

enum { SAVESTATE_MENU_W = 640, SAVESTATE_MENU_H = 480, SAVESTATE_MENU_SLOTS = 12 };

// Where the menu reads the slots; tests replace them. A null entry keeps
// the default: savestate_read_thumb (checked: a damaged file counts as
// none), savestate_slot_mtime, savestate_slot_disc, savestate_disc_scope.
struct SavestateMenuSource {
    int (*read_thumb)(int slot, uint32_t* out_argb, uint32_t out_w, uint32_t out_h);
    int (*slot_mtime)(int slot, time_t* out_time);
    int (*slot_disc)(int slot);
    int (*disc_scope)(void);
};
void savestate_menu_set_source(const SavestateMenuSource* source);

extern "C" {
// selected_slot is clamped to 0..11; a change marks the image for redraw.
void psx_savestate_menu_set_state(int open, int selected_slot);
// The reason save states cannot be used now (null or empty: they can);
// at most 95 characters are kept.
void psx_savestate_menu_set_unavailable(const char* reason);
void psx_savestate_menu_get_state(int* open, int* selected_slot, int* unavailable);
// The notice as drawn ("" when there is none).
const char* psx_savestate_menu_unavailable_text(void);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
// The 640 x 480 image while open (redrawn when marked); else null, 0, 0, 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
// 1 while a redraw is due (tests, the debug server).
int psx_savestate_menu_dirty(void);
}
