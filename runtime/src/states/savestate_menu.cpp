// The save-state menu's display state and its image.
#include "states/savestate_menu.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/resident_pages.h"
#include "states/overlay_draw.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"

namespace {

constexpr uint32_t kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
constexpr uint32_t kFooter = 0xFF171B25u;

int s_open, s_selected;
char s_unavailable[96];
// Starts at 1 so the first request for the image draws it. Slot files are read during a redraw, so
// a change on disk shows up once this is set again.
int s_dirty = 1;
uint32_t s_panel[SAVESTATE_MENU_W * SAVESTATE_MENU_H];
uint32_t s_thumbs[SAVESTATE_MENU_SLOTS][kThumbPixels];
// Refreshed for the three visible slots at each redraw, just before draw_slot reads them. Entries
// of the other slots may be out of date.
int s_have_thumb[SAVESTATE_MENU_SLOTS];

// The panel and thumbnails (1.8 MiB) get their pages at start, off the
// main thread: faulting them in would make the menu's first redraw several
// times dearer than the others.
struct Resident {
    Resident()
    {
        diag_resident_pages(s_panel, sizeof s_panel);
        diag_resident_pages(s_thumbs, sizeof s_thumbs);
    }
} s_resident;

// Positional, in the field order of SavestateMenuSource.
const SavestateMenuSource kDefaultSource = {savestate_read_thumb, savestate_slot_mtime, savestate_slot_disc,
                                            savestate_disc_scope};
SavestateMenuSource s_src = kDefaultSource;

void draw_slot(OverlayImage* img, int slot, int first)
{
    const bool sel = slot == s_selected;
    // Rows are 114 pixels apart and 108 high, which leaves a gap of 6. The three visible rows
    // start at 58, 172 and 286; the last ends at 394, above the footer at 410.
    const int y = (slot - first) * 114 + 58;
    overlay_rect(img, 28, y, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
    overlay_rect_outline(img, 28, y, 584, 108, sel ? 0xFFFFD24Du : 0xFF303746u);
    char line[64];
    std::snprintf(line, sizeof line, "SLOT %02d", slot + 1);
    overlay_text(img, 46, y + 18, line, sel ? 0xFFFFD24Du : 0xFFE2E5EBu);
    if (s_have_thumb[slot]) {
        // 136 x 102 keeps the 4:3 shape and leaves 3 pixels above and below within the 108-pixel
        // row.
        overlay_thumb(img, s_thumbs[slot], 146, y + 3, 136, 102, true);
    } else {
        overlay_rect(img, 146, y + 3, 136, 102, 0xFF242A35u);
        overlay_rect_outline(img, 146, y + 3, 136, 102, 0xFF3A4352u);
        overlay_text(img, 197, y + 46, "NEW", 0xFF707887u);
    }
    const uint32_t text = sel ? 0xFFFFFFFFu : 0xFFB2B8C2u;
    time_t t = 0;
    struct tm local {};
    // No save time, a failed conversion or an empty format result all end in "NEW SLOT". The time
    // is shown in the host's local zone.
    if (s_src.slot_mtime(slot, &t) && localtime_r(&t, &local) &&
        std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &local) > 0)
        overlay_text(img, 306, y + 42, line, text);
    else
        overlay_text(img, 306, y + 42, "NEW SLOT", text);
    const int disc = s_src.slot_disc(slot);
    // The disc is named when the state belongs to a different disc from the current one. With disc
    // 1 in scope, a disc 2 state shows "DISC 2" and a disc 1 state shows nothing.
    if (disc > 0 && disc != s_src.disc_scope()) {
        std::snprintf(line, sizeof line, "DISC %d", disc);
        overlay_text(img, 306, y + 62, line, text);
    }
    if (sel)
        overlay_text(img, 524, y + 82, "SELECT", 0xFFFFD24Du);
}

// Draws the whole panel from scratch, so nothing of the previous image has to be erased, and
// clears the dirty mark at the end.
void redraw()
{
    OverlayImage img = {s_panel, SAVESTATE_MENU_W, SAVESTATE_MENU_H};
    overlay_fill(&img, 0xFF0F1118u);
    overlay_rect(&img, 0, 0, 640, 46, kFooter);
    overlay_text(&img, 24, 14, "SAVE STATES", 0xFFFFD24Du, 2);
    char line[96];
    std::snprintf(line, sizeof line, "%s MENU", overlay_hotkey_label(OVERLAY_HOTKEY_SAVE_STATE_MENU, "F7"));
    overlay_text(&img, 432, 18, line, 0xFFB8BDC8u);
    // Puts the selection in the middle row except at the ends of the list. Selected slot index 5
    // gives first 4 and the label "05-07 / 12"; index 0 is held at first 0, and index 11 at first
    // 9, which shows "10-12 / 12".
    int first = s_selected - 1;
    if (first < 0)
        first = 0;
    if (first > SAVESTATE_MENU_SLOTS - 3)
        first = SAVESTATE_MENU_SLOTS - 3;
    // Only the three slots on show: the other nine files are read when
    // the selection scrolls to them.
    for (int slot = first; slot < first + 3; ++slot)
        s_have_thumb[slot] =
            s_src.read_thumb(slot, s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H) == 1 ? 1 : 0;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_MENU_SLOTS);
    overlay_text(&img, 24, 42, line, 0xFF7F8796u);
    for (int slot = first; slot < first + 3; ++slot)
        draw_slot(&img, slot, first);

    overlay_rect(&img, 0, 410, 640, 70, kFooter);
    // While states are unavailable LOAD and SAVE are dimmed and the reason replaces the key
    // legend. Moving and leaving keep their normal colour.
    const bool blocked = s_unavailable[0] != 0;
    const uint32_t text = 0xFFE2E5EBu, dim = 0xFF707887u;
    overlay_glyph(&img, OVERLAY_GLYPH_DPAD, 32, 424, kFooter);
    overlay_text(&img, 56, 428, "SLOT", text);
    overlay_glyph(&img, OVERLAY_GLYPH_CROSS, 132, 424, kFooter);
    overlay_text(&img, 156, 428, "LOAD", blocked ? dim : text);
    overlay_glyph(&img, OVERLAY_GLYPH_SQUARE, 230, 424, kFooter);
    overlay_text(&img, 254, 428, "SAVE", blocked ? dim : text);
    overlay_glyph(&img, OVERLAY_GLYPH_CIRCLE, 328, 424, kFooter);
    overlay_text(&img, 352, 428, "BACK", text);
    if (blocked)
        overlay_text(&img, 32, 454, s_unavailable, 0xFFFFD24Du);
    else
        overlay_text(&img, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u);
    s_dirty = 0;
}

}  // namespace

void savestate_menu_set_source(const SavestateMenuSource* source)
{
    // Starting from the defaults means a null entry also undoes an earlier replacement of that
    // entry.
    s_src = kDefaultSource;
    if (!source)
        return;
    if (source->read_thumb)
        s_src.read_thumb = source->read_thumb;
    if (source->slot_mtime)
        s_src.slot_mtime = source->slot_mtime;
    if (source->slot_disc)
        s_src.slot_disc = source->slot_disc;
    if (source->disc_scope)
        s_src.disc_scope = source->disc_scope;
    s_dirty = 1;
}

extern "C" {

void psx_savestate_menu_set_state(int open, int selected_slot)
{
    const int o = open ? 1 : 0;
    // Clamped before the comparison below, so asking for slot 15 while 11 is selected changes
    // nothing and costs no redraw.
    const int sel = selected_slot < 0 ? 0 : (selected_slot > SAVESTATE_MENU_SLOTS - 1 ? SAVESTATE_MENU_SLOTS - 1
                                                                                       : selected_slot);
    // Opening counts as a change, so a reopened menu reads its visible slots again.
    if (o != s_open || sel != s_selected)
        s_dirty = 1;
    s_open = o;
    s_selected = sel;
}

void psx_savestate_menu_set_unavailable(const char* reason)
{
    // The reason is cut to the stored size before it is compared. A text longer than 95 characters
    // would otherwise differ from the stored one on each call and force a redraw each time.
    char next[sizeof s_unavailable];
    std::snprintf(next, sizeof next, "%s", reason ? reason : "");
    if (std::strcmp(next, s_unavailable) == 0)
        return;
    std::memcpy(s_unavailable, next, sizeof next);
    s_dirty = 1;
}

void psx_savestate_menu_get_state(int* open, int* selected_slot, int* unavailable)
{
    if (open)
        *open = s_open;
    if (selected_slot)
        *selected_slot = s_selected;
    if (unavailable)
        *unavailable = s_unavailable[0] ? 1 : 0;
}

const char* psx_savestate_menu_unavailable_text(void) { return s_unavailable; }

// For use after a slot file was written or the disc changed: neither is noticed here, as the files
// are read just during a redraw.
void psx_savestate_menu_note_slots_changed(void) { s_dirty = 1; }

int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h)
{
    // A closed menu does no drawing and keeps its dirty mark, so the redraw is put off until it is
    // next open.
    if (!s_open) {
        if (pixels)
            *pixels = nullptr;
        if (w)
            *w = 0;
        if (h)
            *h = 0;
        return 0;
    }
    if (s_dirty)
        redraw();
    // The caller gets the panel itself, not a copy. The next redraw overwrites it in place.
    if (pixels)
        *pixels = s_panel;
    if (w)
        *w = SAVESTATE_MENU_W;
    if (h)
        *h = SAVESTATE_MENU_H;
    return 1;
}

int psx_savestate_menu_dirty(void) { return s_dirty; }
}
