#pragma once
// The HUD edge table: which screen edge each anchored HUD command (named by
// its command address) went to in the last HUD pass, for the generated
// 60 fps frames to shift the same commands. And the last pass's group
// report, read by the "qz_hud" command from any thread.
#include <cstdint>

constexpr int QZ_HUD_SLOTS = 2048;

// Empties the table and the report.
void qz_hud_clear(void);
// Stores edge (-1, 0, +1) for command address p; dropped when the table is full.
void qz_hud_put(uint32_t p, int edge);
// The stored edge of p, 0 when it has none.
int qz_hud_edge_of(uint32_t p);

// The report as the command returns it, truncated to capacity (and
// terminated); nothing for a null buffer or a capacity below 1.
void qz_hud_report_copy(char* out, int capacity);
void qz_hud_report_set(const char* text);
