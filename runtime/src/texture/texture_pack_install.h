#pragma once
// The install check of a texture pack folder the user picked
// (texture_pack_install.cpp): find the one pack in it meant for the game,
// open it, and read, decode and measure every replacement image. Nothing
// on disk is changed.
#include <cstddef>

extern "C" {

// 1 with the pack folder's absolute path in resolved when every check
// passes; 0 otherwise. message always gets one verdict line.
int gpu_hd_textures_validate_install(const char* input, const char* game, char* resolved, size_t resolved_cap,
                                     char* message, size_t cap);

}  // extern "C"
