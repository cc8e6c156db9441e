#pragma once
// Recognising widescreen sites in interpreted code that the game
// description cannot list (overlays loaded at run time): the column window
// of a scrolling 2D backdrop and functions with screen-space culling. Each
// verdict is cached per pc until the code generation or the word changes.
#include <cstdint>

enum { WS_BD_NONE = 0, WS_BD_START = 1, WS_BD_END = 2 };

struct WsBackdropSite {
    uint32_t pc;
    int kind;
    int window_cols;
};

extern "C" {
int ws_backdrop_site_kind(uint32_t pc, int* cols_out);
int psx_ws_backdrop_kind_at(const uint32_t* words, int n, uint32_t base_pc, uint32_t pc, int* cols_out);
int psx_ws_find_backdrop_windows(const uint32_t* words, int n, uint32_t base_pc, WsBackdropSite* out, int max_sites);
int ws_cull_site(uint32_t pc);
int ws_cull_bltz_site(uint32_t pc);

// Helpers of the window scan (indices into words).
int psx_ws_bd_written_reg(uint32_t w);
int psx_ws_bd_predecessor(const uint32_t* words, int boundary, int lo);
int psx_ws_bd_constant(const uint32_t* words, int before, int lo, int reg, int depth, uint32_t* value_out);
int psx_ws_bd_camera(const uint32_t* words, int before, int lo, int reg, int depth);
}
