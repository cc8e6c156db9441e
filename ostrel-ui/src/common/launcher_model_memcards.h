#pragma once
// The launcher-managed memory-card slots: which card file each slot uses,
// whether it is plugged in, fresh cards, and the used-block mask the card
// pages draw.
#include <cstdint>

struct LauncherModel;

int launcher_model_memcard_slot_count(const LauncherModel* m, int profile_slots);
void launcher_model_toggle_memcard(LauncherModel* m, int slot);
void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path);
// Formats a new card at path and selects it: 1 when done; 0 with the reason
// in the slot's `card_path_error` otherwise (an existing file is kept).
int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot);
// Blocks in use among the 15 data blocks of a used-block mask.
int launcher_model_memcard_block_count(uint16_t used);
