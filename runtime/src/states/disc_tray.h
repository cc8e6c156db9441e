#pragma once
// The disc tray: changing the disc of a multi-disc game while it runs (from
// the game menu, a hotkey, the debug server or a mod's disc request), with
// a log of the last 32 changes. Main thread only.
#include <cstdint>

extern "C" {

enum PsxDiscTrayResult {
    PSX_DISC_TRAY_OK = 0,
    PSX_DISC_TRAY_ERR_NO_ROSTER = 1,
    PSX_DISC_TRAY_ERR_RANGE = 2,
    PSX_DISC_TRAY_ERR_NETPLAY = 3,
    PSX_DISC_TRAY_ERR_OPEN_FAILED = 4
};

enum PsxDiscTrayOrigin {
    PSX_DISC_TRAY_ORIGIN_MENU = 1,
    PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT = 2,
    PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT = 3,
    PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT = 4,
    PSX_DISC_TRAY_ORIGIN_DEBUG_MENU = 5,
    PSX_DISC_TRAY_ORIGIN_AUTO = 6
};

struct PsxDiscTrayEvent {
    uint64_t seq;    // the event's number from 0
    uint64_t cycle;  // guest cycle counter at the change
    int32_t origin;
    int32_t requested;  // 1-based; 0 re-inserts the current disc
    int32_t from_disc, to_disc;  // 0 for a single-disc game
    int32_t result;
    int32_t rewind_dropped;
};

enum { PSX_DISC_TRAY_LOG_SIZE = 32 };

// Called after the mounted disc changed to another one.
typedef void (*PsxDiscTrayHostHook)(void* context, int disc, const char* image_path);

// What a change asks of the layers that keep history per disc: the rewind
// history is dropped (returns how many entries went) and the save-state
// menu rereads its slot files. A null entry is not called.
struct PsxDiscTrayServices {
    int (*rewind_drop)(void);
    void (*slots_changed)(void);
};
void psx_disc_tray_set_services(const PsxDiscTrayServices* services);

int psx_disc_tray_disc_count(void);
int psx_disc_tray_mounted_disc(void);
const char* psx_disc_tray_disc_path(int disc);
int psx_disc_tray_cycle(int disc, int origin);
// A mod's disc request, once per host frame: -1 when nothing was done, else
// the change's result. One attempt per distinct request.
int psx_disc_tray_auto_poll(int requested, int ready);
void psx_disc_tray_reset_session(void);
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context);
// out: the ring (event s at s mod 32); returns the count ever logged.
uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** out);
const char* psx_disc_tray_result_name(int result);
const char* psx_disc_tray_origin_name(int origin);

}  // extern "C"
