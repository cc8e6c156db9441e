#pragma once
// The HUD edge table: which screen edge each anchored HUD command (named by
// its command address) went to in the last HUD pass, for the generated
// 60 fps frames to shift the same commands. And the last pass's group
// report, read by the "qz_hud" command from any thread.
#include <cstdint>

constexpr int QZ_HUD_SLOTS = 2048;
constexpr int QZ_MAX_HUD = 1024;
constexpr int QZ_HUD_REPORT = 1024;

// One screen-space polygon or rectangle of the last pass: its first
// command word, its box in frame coordinates, its union-find parent and,
// at a group's root, the group's edge.
struct QzHud {
    uint32_t p;
    int16_t x0, y0, x1, y1;
    int16_t group;
    int8_t edge;
};

// The HUD pass over main header ot: tags lit and smooth primitives as the
// features ask, and in native-wide output with "morvane.hud" groups the
// HUD, anchors the panels and fills the table and the report.
void qz_hud_run(uint32_t ot);
// The box of a polygon or rectangle command at p moved by (ox, oy); 0 for
// any other command.
int qz_hud_box(uint32_t p, uint32_t op, int ox, int oy, int* box);
int qz_hud_root(int i);
int qz_hud_count(void);
const QzHud* qz_hud_records(void);

// Empties the table and the records (the report stays).
void qz_hud_clear(void);
// Stores edge (-1, 0, +1) for command address p; dropped when the table is full.
void qz_hud_put(uint32_t p, int edge);
// The stored edge of p, 0 when it has none.
int qz_hud_edge_of(uint32_t p);

// The report as the command returns it, truncated to capacity (and
// terminated); nothing for a null buffer or a capacity below 1.
void qz_hud_report_copy(char* out, int capacity);
void qz_hud_report_set(const char* text);
