#pragma once
// Automatic UI re-layout, first half: when a linked list starts, one walk
// over it (drawing nothing) collects the small screen-aligned primitives of
// the last ordering-table slot that draws, keeps the panels one slot earlier
// that frame or touch them, groups them and gives each item an anchor. Every
// walked node is remembered with a guard of its payload; the DMA's own walk
// checks each header and node against them and drops the result at the
// first difference. The executors look items up by packet key.
// The DMA entry points are declared in gpu/gpu_dma_port.h.
#include <cstdint>

#include "ws_tags.h"
#include "ws_ui_groups.h"

struct WsUiPrepassItem {
    WsUiGroupItem group;
    uint32_t src_addr;  // packet key of the first command word
    uint16_t ot_rank;
    int32_t y, h;
    int32_t display_offset_x;  // drawing offset x minus the target framebuffer's x
    uint8_t op;
    uint8_t full_draw_area;
    uint8_t shared_split_ui;
    uint8_t enclosed_only;
    int32_t anchor_y;
    WsPrepassPacketGuard packet_guard;
};

struct WsUiRejectCounters {
    uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale, backing, enclosed;
};

struct WsUiRankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

enum { WS_UI_PREPASS_ITEMS = 2048, WS_UI_PREPASS_NODES = 8192 };

extern "C" {
// Result readers.
uint32_t ws_ui_prepass_item_count(void);
const WsUiPrepassItem* ws_ui_prepass_items(void);
uint16_t ws_ui_prepass_result_rank(void);
int ws_auto_ui_dense_menu(void);
// The first item whose packet key is key, or null.
const WsUiPrepassItem* ws_ui_prepass_find_item(uint32_t key);
void ws_ui_prepass_counters(WsUiRejectCounters* out);
// Invalidations per reason 1..5 (entry 0 unused) and the last node key.
void ws_ui_prepass_stale_why(uint32_t out[6], uint32_t* addr);
uint32_t ws_ui_prepass_rankdrops(WsUiRankDrop out[8]);
// The debug report: a JSON key list without braces; its length.
int psx_ws_ui_groups_json(char* buf, int cap);

// The result is dropped: reason 1 an executed packet differs from its item,
// 2 a walked node was not seen, 3 its header differs, 4 its payload length,
// 5 its payload words.
void ws_ui_prepass_invalidate_stale_why(int why, uint32_t addr);
// Everything back to no result (the auto-UI switch changed).
void ws_ui_prepass_reset(void);
// Tests: 0 keeps every candidate until the table fills or the walk ends,
// the plain form that the early drops must agree with (every list walked
// the full way, none rank first).
void ws_ui_prepass_set_early_drops(int on);
// Tests: 1 when the last timed walk classified only the ranks that can
// hold the result (the counters then come from its copies when asked).
int ws_ui_prepass_rank_first(void);

// Helpers shared with the executors' transforms.
int ws_axis_aligned_quad(const int32_t* vx, const int32_t* vy);
uint32_t ws_auto_ui_group_key_words(const uint32_t* words, uint32_t op, int32_t y, int32_t h);
int ws_ui_untextured_op(uint32_t op);
int ws_ui_encloses(const WsUiPrepassItem* panel, const WsUiPrepassItem* ui);
int ws_ui_attached(const WsUiPrepassItem* a, const WsUiPrepassItem* b);
}
