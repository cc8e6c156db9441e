#pragma once
// The PSX start-from list: the player's save states and recorded replays
// of this game found below the save folder, each checked by its header so
// that only files this game and build can use are offered, handed to the
// launcher model; and the launch variables that tell the runtime which one
// to load.
#include <stdint.h>

#include "launcher_model_start.h"

struct PsxStartVar {
    const char* name;
    char value[520];
};

// 1 when the build's code-generation hash was found.
int psx_start_codegen_hash(const char* product_dir, uint32_t* hash);
// Entries written to out (states first, then replays; at most cap).
int psx_start_scan(const char* save_root, const char* product_dir, LauncherStartEntry* out, int cap,
                   LauncherStartNotes* notes);
// Scans (save_root null: "<product_dir>/saves") and installs the list.
void psx_start_from_load(LauncherModel* m, const char* product_dir, const char* save_root);
// "PSX_LOAD_SLOT" and "PSX_REPLAY_FILE" for the current choice; both empty
// for a netplay launch or power-on.
void psx_start_from_vars(const LauncherModel* m, int netplay_launch, PsxStartVar out[2]);
// Sets the non-empty ones; an empty one is removed only when this code set
// it earlier.
void psx_start_from_apply(const LauncherModel* m, int netplay_launch);
// Removes whichever of the two this code set (a restart or relaunch must
// start at power-on).
void psx_start_from_clear(void);
