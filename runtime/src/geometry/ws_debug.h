#pragma once
// The widescreen layer's debug snapshot for the debug server.
#include "ws_scene.h"

extern "C" {
// Fills the snapshot; a null pointer does nothing.
void gpu_ws_get_debug(GpuWsDebug* out);
}
