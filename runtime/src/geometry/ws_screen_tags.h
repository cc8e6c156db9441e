#pragma once
// Sprite and screen tags: marks on packets that overlay code and game code
// lay out in screen space. A sprite tag (from the guest's sprite functions)
// gives the x about which a sprite is narrowed; a screen tag also a repeat
// period and source width, or a stretch whose two ends follow different
// anchors. Fresh for their frame and the next two; screen tags hold a guard
// of the command words.
#include <cstdint>

#include "ws_tags.h"

struct CPUState;

struct WsTag {
    uint32_t key;
    uint32_t stamp;
    int32_t anchor_x;
    int32_t repeat_period;
    int32_t source_width;
    int screen_space;
    WsPrepassPacketGuard packet_guard;
    int32_t stretch_left, stretch_right, left_anchor, right_anchor;
};

extern "C" {
// Taggers; prim is the packet header's guest address.
void psx_ws_sprite_tag(CPUState* cpu);
void gpu_ws_tag_screen_prim(uint32_t prim, int anchor);
void gpu_ws_tag_tiled_strip(uint32_t prim, int anchor, int period, int source_width);
void gpu_ws_tag_stretched_prim(uint32_t prim, int left, int right, int left_anchor, int right_anchor);

// Queries on the command being executed.
int psx_ws_prim_is_tagged(void);
int ws_presentation_tagged(uint32_t source);
int ws_tagged_anchor(int32_t* ax);
const WsTag* ws_screen_tag(void);
// A tiled strip has been tagged since start-up.
int ws_tiled_strips_used(void);
int ws_screen_packet_matches(const WsTag* tag);
// Squeezed mode: a screen-tagged quad narrowed about its anchor, or mapped
// linearly between its stretch ends.
void ws_screen_transform_quad(int32_t* vx);
}
