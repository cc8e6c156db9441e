#pragma once
// UI anchor grouping: HUD items that belong together (the digits of a
// counter, a frame and its contents) are grouped and every item takes its
// group's anchor: the left edge (0), the centre (width / 2), the right edge
// (width), or in place the group's own centre.
#include <cstdint>

struct WsUiGroupItem {
    uint32_t key;
    int32_t x, width;
    int32_t y, height;
    int32_t anchor;  // result
    uint32_t root;   // result: index of the group's representative
};

extern "C" {
// At most 2048 items are grouped (the prepass's cap); items past it are
// anchored by their own bounds.
void ws_ui_group_assign(WsUiGroupItem* items, uint32_t count, int32_t display_width, int dense_menu, int in_place);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t width, int32_t display_width);
}
