// The controller pages' link to the bindings for one launcher run: the
// pads polled this frame, and the hooks through which the shell loads the
// bindings, polls the pads, lets a capture take events and prepares the
// bindings for a launch.
#pragma once

#include "launcher_gamepads.h"

const LauncherPad* controller_pads(void);
int controller_pad_count(void);
void controller_input_install(void);
void controller_input_uninstall(void);
