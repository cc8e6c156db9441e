#pragma once
// Values the interpreter stores in place of a backdrop window's start and
// end columns, and of a backdrop's x at configured store sites, so that
// columns beyond the 4:3 edges are loaded and drawn too
// (ws_backdrop_preload.cpp). The margin g_ws_bd_margin picks the rule.
// Main thread.
#include <cstdint>

extern "C" {
// Set by the interpreter just before it asks for a value; read and cleared
// by every ask.
extern int g_ws_bd_from_interp;

// The automatic preload is configured and native-wide is active.
int psx_ws_backdrop_preload(void);
// Margin -2 (adaptive) when enabled, else 0.
void gpu_ws_set_adaptive_backdrop_preload(int enabled);
// The value for a window start or end whose vanilla value is orig.
uint32_t psx_ws_backdrop_value(uint32_t orig, int is_end, int window_cols);
// ceil(w * r / n) columns (0 when any is <= 0), at most 0x3FFF.
int psx_ws_backdrop_columns(int window_columns, int reveal_pixels, int native_width);
// orig moved outward by margin columns, clamped to 0..0x7FFF.
uint32_t psx_ws_backdrop_bound(uint32_t orig, int is_end, int margin);

// Guest half-word stores of a backdrop's x (at most 16 physical addresses).
void psx_ws_set_backdrop_sites(const uint32_t* pcs, int n);
int psx_ws_is_backdrop_site(uint32_t pc);
// How many are set (the interpreter's exact step asks only then).
extern int g_psx_ws_backdrop_site_n;
// The x stored instead of x at such a site.
int32_t psx_ws_backdrop_x(int32_t x);
// The register value an SH at pc stores: its low half replaced at a site.
uint32_t psx_ws_backdrop_store_half(uint32_t pc, uint32_t value);
}
