#pragma once
// The runtime menu drawn with Dear ImGui inside the caller's ImGui frame:
// a centred window with the section list, the current page's rows, a
// footer with the key hint, status and Resume, and the toast. Sized from
// the display, coloured by the menu's theme, texts translated. Keeps no
// state of its own but two integers in the window's ImGui storage.
#include "runtime_ui_model.h"

extern "C" {

void ostrel_runtime_ui_render_imgui(OstrelRuntimeUi* ui);

}  // extern "C"

// The geometry a display of width x height gets (tests and hosts).
struct RuntimeUiImguiMetrics {
    float desktop_scale, metric_scale, margin;
    float window_x, window_y, window_w, window_h;
    int wide, touch;
};
RuntimeUiImguiMetrics ostrel_runtime_ui_imgui_metrics(const OstrelRuntimeUi* ui, float width, float height,
                                                      float theme_row_height);
// The value text of an item row as this renderer shows it (translated).
void ostrel_runtime_ui_imgui_value_text(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, char* out,
                                        int size);
// Advances the status countdown by f frames.
void ostrel_runtime_ui_imgui_status_tick(OstrelRuntimeUi* ui, float frames);
