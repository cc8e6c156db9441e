#pragma once
// Where the host overlays go over a picture, and drawing them onto an SDL
// 2D renderer for the software presentation path.
#include "host_sdl.h"

enum HostOsdSlot { HOST_OSD_SLOT_TEXT, HOST_OSD_SLOT_VOLUME, HOST_OSD_SLOT_REWIND, HOST_OSD_SLOT_MENU };

extern "C" {

// Overlays grow with the picture: logical height / 480, 1..8.
int host_osd_ui_factor(int area_h);
// The rectangle an image of img_w x img_h in the given slot wants over an
// area of area_w x area_h (slide: the rewind panel's rise, 0..1). It may
// reach outside the area.
HostSdlRect host_osd_layout(int slot, int img_w, int img_h, float slide, int area_w, int area_h);
// The part of a wanted rectangle that lies inside the area (dst) and the
// part of the img_w x img_h image that lands there (src), cut at whole
// image pixels. 0 when nothing of it shows; then nothing may be copied.
int host_osd_fit(HostSdlRect want, int img_w, int img_h, int area_w, int area_h, HostSdlRect* src,
                 HostSdlRect* dst);
// Draws every host overlay onto renderer over what it holds, then tells
// the overlay unit the present carries them. Null renderer: nothing.
void host_osd_draw_sdl(HostSdlRenderer* renderer);
// 1 when the overlays now are exactly what the last draw onto renderer
// put there (the same images, pixels and places): a present may then show
// the picture it showed before without drawing it again.
int host_osd_sdl_same_as_drawn(HostSdlRenderer* renderer);
// Releases the cached textures; before their renderer goes.
void host_osd_sdl_forget(void);
}
