#pragma once
// What the host shows over the game picture: one transient message, a
// status line, two diagnostics lines and a volume bar, drawn into 32-bit
// 0xAARRGGBB images (rows top to bottom, pitch = width * 4) that the
// presenters compose over the frame. It also says when a present is owed
// to show or to remove one of them. Main thread only; nothing allocated.
#include <cstddef>
#include <cstdint>

enum {
    HOST_OSD_TEXT = 256,        // message and status line, with the zero
    HOST_OSD_DIAG_LINE = 64,    // each diagnostics line, with the zero
    HOST_OSD_WRAP_COLUMNS = 38, // characters per line of a message
    HOST_OSD_IMG_MAX_W = 1032,
    HOST_OSD_IMG_MAX_H = 64,
    HOST_OSD_VOL_W = 32,
    HOST_OSD_VOL_H = 240,
    HOST_OSD_DEFAULT_MS = 2000,
};

enum : uint32_t {
    HOST_OSD_BACKGROUND = 0xFF202020u,
    HOST_OSD_INK = 0xFFFFFFFFu,  // text and bar fill
    HOST_OSD_FRAME = 0xFFE0E0E0u,
};

// The other overlays owned elsewhere (the rewind panel, the slot menu and
// the host menu); each member may be null.
struct HostOsdPanels {
    int (*rewind_needs_present)(void);
    int (*slot_menu_needs_present)(void);
    // 1 and the image while the panel shows; slide 0..1 is how far it has
    // risen from the bottom edge.
    int (*rewind_image)(const uint32_t** px, int* w, int* h, float* slide);
    int (*host_menu_image)(const uint32_t** px, int* w, int* h);
};

extern "C" {

// Shows text (cut to 255 bytes) for ms milliseconds, 2000 when ms is 0 or
// less, in place of the current message; null or empty is ignored. The
// text is also written to stderr.
void host_osd_push(const char* text, int ms);
// A non-empty text becomes the status line; null or empty clears it.
void host_osd_set_status(const char* text);
// Two diagnostics lines (null = empty), each cut to 63 bytes.
void host_osd_set_diagnostics(const char* first, const char* second);
// The volume bar at percent (clamped to 0..100) for ms (2000 when 0 or less).
void host_osd_show_volume(int percent, int ms);
int host_volume_get(void);
// Stores the percent clamped to 0..100; shows nothing.
void host_volume_set(int percent);
// Adds delta, clamps, shows the bar for 2000 ms; the new percent.
int host_volume_adjust(int delta);

// 1 when an overlay is showing or one has gone and a present without it
// is still owed.
int host_osd_needs_present(void);
// The text image while a message, the status or the diagnostics show:
// 1 and the image; else 0, null and zero sizes. The pixels stay valid
// until the next call that re-draws the image. Each output may be null.
int host_osd_image(const uint32_t** px, int* w, int* h);
// The 32 x 240 volume bar while it shows; as host_osd_image otherwise.
int host_osd_volume_image(const uint32_t** px, int* w, int* h);
// A present carried the overlays: once nothing is active any more, no
// clearing present is owed.
void host_osd_present_done(void);
// The message layout's word wrap into three lines of at most 38
// characters; the number of lines. *truncated (may be null) is 1 when the
// third line was cut and ends in "...".
int host_osd_wrap(const char* text, char l1[39], char l2[39], char l3[39], int* truncated);

// The message pushed last ("" when none is pending) and the tick its time
// runs out at.
const char* host_osd_message(void);
uint32_t host_osd_message_deadline(void);
// The millisecond tick everything is timed by (null: the host's monotonic
// clock, cut to 32 bits).
void host_osd_set_clock(uint32_t (*now_ms)(void));
uint32_t host_osd_now(void);
void host_osd_set_panels(const HostOsdPanels* panels);
const HostOsdPanels* host_osd_panels(void);
// Back to the state at start (one session runs per process; for tests).
void host_osd_reset(void);
}
