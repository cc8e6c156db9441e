// Binding capture: the model's capture state (what is being captured, the
// Map All walk through every PSX button) and the event filter that turns
// the next suitable key, mouse button or gamepad input into the binding.
// While a capture runs the filter takes every event except the window's
// own (quit, close, resize and the other window events), which still
// reach the shell.
#pragma once

#include <stdint.h>

#include "launcher_gamepads.h"

struct LauncherModel;
union SDL_Event;

// The Map All order: PSX button per step.
extern const int kPsxGamepadBindOrder[24];
// An axis must reach this magnitude to be captured.
enum { LAUNCHER_CAPTURE_AXIS = 20000 };

void launcher_model_begin_capture(LauncherModel* m, int b);
void launcher_model_begin_capture_slot(LauncherModel* m, int b, int slot);
void launcher_model_begin_pad_capture(LauncherModel* m, int b);
void launcher_model_begin_map_all(LauncherModel* m);
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_begin_assist_capture(LauncherModel* m, int action, bool gamepad);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button);
void launcher_model_set_captured_key(LauncherModel* m, int scancode);
void launcher_model_set_captured_pad(LauncherModel* m, int encoded);
void launcher_model_cancel_capture(LauncherModel* m);
void launcher_model_begin_hk_capture(LauncherModel* m, int h);
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_begin_camera_capture(LauncherModel* m, int action);
void launcher_model_cancel_camera_capture(LauncherModel* m);
void launcher_model_reset_assist_bindings(LauncherModel* m);

// The connected pads the filter sees (the shell's poll of this frame),
// then the shell's per-frame part: the release wait ends once the pad
// rests, and a PSX d-pad step binds as soon as the pad holds it.
void launcher_capture_frame(LauncherModel* m, const LauncherPad* pads, int count);
bool try_capture(LauncherModel* m, const SDL_Event* e);
uint32_t selected_capture_pad_instance(const LauncherModel* m);
int button_mask_count(uint32_t mask);
bool is_modifier_scancode(int scancode);
