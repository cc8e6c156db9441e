// The runtime menu's software renderer: the open menu (or only its toast)
// drawn into a 32-bit ARGB8888 buffer with filled rectangles, outlines and
// a built-in 5 x 7 font at an integer scale from the target height, and
// pointer input hit-tested against the same layout. Integer arithmetic on
// the caller's buffer only: nothing is allocated and nothing cleared.
#pragma once

#include <stdint.h>

#include "runtime_ui_model.h"

extern "C" {

enum {
    OSTREL_RUNTIME_UI_POINTER_NONE = 0,
    OSTREL_RUNTIME_UI_POINTER_ROW = 1,
    OSTREL_RUNTIME_UI_POINTER_MINUS = 2,
    OSTREL_RUNTIME_UI_POINTER_PLUS = 3,
    OSTREL_RUNTIME_UI_POINTER_BACK = 4,
    OSTREL_RUNTIME_UI_POINTER_UP = 5,
    OSTREL_RUNTIME_UI_POINTER_DOWN = 6,
    OSTREL_RUNTIME_UI_POINTER_CLOSE = 7
};

struct RuntimeRect {
    int32_t x, y, w, h;
};

struct RuntimeLayout {
    int scale, pad, touch, header_extra, list_y, footer_y, row_h, visible;
    RuntimeRect panel;
    RuntimeRect footer[4];
    int count, first;
};

void ostrel_runtime_ui_render_argb8888(OstrelRuntimeUi* ui, uint32_t* pixels, int width, int height, int pitch);
int ostrel_runtime_ui_handle_pointer(OstrelRuntimeUi* ui, int width, int height, int x, int y, int pressed);
// The layout a frame of width x height is drawn with (for tests and hosts).
RuntimeLayout ostrel_runtime_ui_layout(const OstrelRuntimeUi* ui, int width, int height);
// The rectangle of list line n in that layout.
RuntimeRect ostrel_runtime_ui_line_rect(const RuntimeLayout* l, int n);

}  // extern "C"
