// The NES runner's keyboard file: four players of eight keys, the Zapper
// switches and twelve camera keys. Loading never writes; each change
// rewrites only its own lines, crash-safely.
#pragma once

#include <stdint.h>

enum { OUI_NES_PLAYERS = 4, OUI_NES_INPUTS = 8, OUI_NES_CAMERA = 12 };

void oui_nes_binds_init(const char* path);
int oui_nes_binds_get(const char* path, int player, int input);
void oui_nes_binds_set(const char* path, int player, int input, int code);
int oui_nes_binds_default(int player, int input);
void oui_nes_binds_reset(const char* path, int player);
void oui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void oui_nes_zapper_set(const char* path, int mouse, int crosshair);
int oui_nes_camera_bind_get(const char* path, int action);
void oui_nes_camera_bind_set(const char* path, int action, int code);
void oui_nes_camera_bind_reset(const char* path);
