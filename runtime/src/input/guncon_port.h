#pragma once
// Namco GunCon on the seats whose device is "guncon": the host pointer aims
// and five bound controls act as the gun's buttons. Where the pointer is on
// the picture inside the window becomes what a real gun reports: 8 MHz
// ticks after the start of the line and the scan line.
#include <cstdint>

enum : uint16_t { GUNCON_TRIGGER = 0x2000, GUNCON_A = 0x0008, GUNCON_B = 0x4000 };
enum : uint16_t { GUNCON_OFFSCREEN_X = 1, GUNCON_OFFSCREEN_Y = 10 };

// The per-frame sampler (pad sampling calls it).
void sample_guncon_ports();
bool guncon_seat_configured();
void guncon_cursor_sync(bool on);
uint16_t guncon_host_buttons(int trigger, int a, int b, int no_light, int offscreen_shot, int* out_no_light);
// The picture rectangle of aspect num:den centred in a w x h window.
void guncon_letterbox(int w, int h, int num, int den, int* rx, int* ry, int* rw, int* rh);
// fx, fy: where the pointer is across the picture (0..1); x1, x2, y1, y2 the
// GPU's display range. 1 on the picture, 0 (and the off-screen answer) off it.
int guncon_map_pointer(double fx, double fy, unsigned x1, unsigned x2, unsigned y1, unsigned y2, int pal,
                       uint16_t* gx, uint16_t* gy);
