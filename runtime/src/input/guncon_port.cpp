// The light gun from the host pointer.
//
// The picture is the aspect's rectangle centred in the window (as the
// presenter letterboxes it). A pointer across it at fraction fx lands
// x1 + fx (x2 - x1) GPU video clocks into the line (the GPU's horizontal
// display range, or the standard's 600..3160 NTSC, 624..3184 PAL when the
// range is empty); at 53.693175 MHz NTSC or 53.203425 MHz PAL that is a
// time, which the gun counts in 8 MHz ticks, less 11. The line is the
// display's first line y1 plus the row fy picks of the range's visible
// height (the standard's 16 + 240 or 20 + 288 lines when the range is
// unusable). Off the picture, with "no light" held, or while the gun may
// not aim, the gun reports x 1, y 10: it sees no light.
#include "input/guncon_port.h"

#include <cmath>
#include <cstdint>

#include "controllers/psx_keybinds.h"
#include "controllers/sio_pad.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "host/host_mouse.h"
#include "host_sdl.h"
#include "input/input_gate.h"
#include "input/mouse_ports.h"
#include "input/player_devices.h"
#include "media/psx_video_timing.h"

namespace {

bool s_cursor_on;

bool guncon_seat(int s) { return g_players[s].kind == PLAYER_GUNCON; }

}  // namespace

bool guncon_seat_configured() { return guncon_seat(0) || guncon_seat(1); }

void guncon_cursor_sync(bool on)
{
    if (on == s_cursor_on)
        return;
    host_mouse_show_crosshair(on ? 1 : 0);
    s_cursor_on = on;
}

uint16_t guncon_host_buttons(int trigger, int a, int b, int no_light, int offscreen_shot, int* out_no_light)
{
    uint16_t w = 0xFFFF;
    if (trigger || offscreen_shot)
        w &= (uint16_t)~GUNCON_TRIGGER;
    if (a)
        w &= (uint16_t)~GUNCON_A;
    if (b)
        w &= (uint16_t)~GUNCON_B;
    if (out_no_light)
        *out_no_light = (offscreen_shot || no_light) ? 1 : 0;
    return w;
}

void guncon_letterbox(int w, int h, int num, int den, int* rx, int* ry, int* rw, int* rh)
{
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    int64_t width = w, height = (int64_t)w * den / num;
    if (height > h) {
        height = h;
        width = (int64_t)h * num / den;
    }
    if (rx) *rx = (int)((w - width) / 2);
    if (ry) *ry = (int)((h - height) / 2);
    if (rw) *rw = (int)width;
    if (rh) *rh = (int)height;
}

int guncon_map_pointer(double fx, double fy, unsigned x1, unsigned x2, unsigned y1, unsigned y2, int pal,
                       uint16_t* gx, uint16_t* gy)
{
    if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1)) {
        if (gx) *gx = GUNCON_OFFSCREEN_X;
        if (gy) *gy = GUNCON_OFFSCREEN_Y;
        return 0;
    }
    if (x1 >= x2) {
        x1 = pal ? 624 : 600;
        x2 = pal ? 3184 : 3160;
    }
    const double clock_mhz = pal ? 53.203425 : 53.693175;
    const double ticks = std::round((x1 + fx * (double)(x2 - x1)) * 8.0 / clock_mhz) - 11;  // half away from zero
    const double x = ticks < 2 ? 2 : ticks > 65535 ? 65535 : ticks;
    const PsxDisplayVerticalLayout l = psx_display_vertical_layout(pal, y1, y2);
    unsigned top = y1, height = l.source_height;
    if (!l.valid || height == 0) {
        top = pal ? 20 : 16;
        height = pal ? 288 : 240;
    }
    unsigned row = (unsigned)(fy * height);
    if (row > height - 1)
        row = height - 1;
    if (gx) *gx = (uint16_t)x;
    if (gy) *gy = (uint16_t)(top + row);
    return 1;
}

void sample_guncon_ports()
{
    HostSdlWindow* window = input_game_window();
    if (input_headless() || !guncon_seat_configured() || !window)
        return;
    const bool menu = input_gate_savestate_menu_open() || input_gate_ui_capture() || input_gate_rewind_open();
    const bool live = host_sdl_window_input_focus(window) && !input_gate_netplay() && !menu && !g_mouse_captured;
    guncon_cursor_sync(live);
    uint16_t buttons = 0xFFFF, x = GUNCON_OFFSCREEN_X, y = GUNCON_OFFSCREEN_Y;
    if (live) {
        int px = 0, py = 0;
        host_mouse_window_state(&px, &py);
        int n = 0;
        const uint8_t* keys = host_sdl_keyboard_state(&n);
        int held[PSX_GC_COUNT];
        for (int c = 0; c < PSX_GC_COUNT; ++c)
            held[c] = n >= 512 ? psx_keybinds_guncon_held(keys, c) : 0;
        int no_light = 0;
        buttons = guncon_host_buttons(held[PSX_GC_TRIGGER], held[PSX_GC_A], held[PSX_GC_B], held[PSX_GC_NO_LIGHT],
                                      held[PSX_GC_OFFSCREEN_SHOT], &no_light);
        int w = 0, h = 0, num = 4, den = 3, rx, ry, rw, rh;
        host_sdl_window_size(window, &w, &h);
        input_gate_display_aspect(&num, &den);
        guncon_letterbox(w, h, num, den, &rx, &ry, &rw, &rh);
        if (rw > 0 && rh > 0 && !no_light) {
            uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            gpu_get_crtc_debug(&x1, &x2, &y1, &y2, nullptr, nullptr);
            const double fx = (double)(px - rx) / rw, fy = (double)(py - ry) / rh;
            guncon_map_pointer(fx, fy, x1, x2, y1, y2, psx_video_timing_is_pal(), &x, &y);
        }
    }
    for (int s = 0; s < 2; ++s)
        if (guncon_seat(s))
            sio_set_guncon_state(s, buttons, x, y);
}
