#pragma once
// The display ring's capture hook: the host frame calls it once per guest
// VBlank, after the debug poll and before the frame counter advances.

extern "C" {
void debug_server_record_display_frame(void);
}
