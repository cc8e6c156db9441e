#pragma once
// Primitive tags: marks that game code, mods and overlay code put on GPU
// packets in guest memory before the GPU draws them (a HUD element and its
// edge, a full-screen mask, a repeating or feedback rectangle, a world,
// smooth or lit polygon), and the lookups the executors make while a packet
// runs. Each table is a small open-addressed hash keyed by a packet key and
// stamped with the host frame; a mark lives for its frame and the next two.
// Content marks carry a guard of the packet's command words, so a mark left
// on an address whose packet was rebuilt with other words is ignored.
#include <cstdint>

struct WsPrepassPacketGuard {
    uint32_t word_count;
    uint64_t fingerprint;
};

struct WsHudAnchorTag {
    uint32_t command_addr;
    uint32_t frame;
    int8_t anchor;
    uint8_t used;
    uint8_t projected;
    WsPrepassPacketGuard guard;
};

struct WsRadialScreenMaskTag {
    WsHudAnchorTag packet;
    float scale;
};

struct WsRepeatRectTag {
    uint32_t command_addr;
    uint32_t frame;
    int32_t period;
    uint8_t used;
    WsPrepassPacketGuard guard;
};

struct WsPrimitiveRole {
    uint32_t key;
    uint32_t stamp;
    int8_t hud_edge;
    uint8_t world;
    uint8_t smooth;
    uint8_t lit;
};

struct GpuWsTagStats {
    uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
    uint32_t last_tag_frame, last_hit_frame;
};

enum { WS_ANCHOR_TAG_COUNT = 4096, WS_REPEAT_TAG_COUNT = 256 };

extern "C" {
// Guards of command words.
uint64_t ws_prepass_packet_fingerprint(const uint32_t* words, uint32_t n);
WsPrepassPacketGuard ws_prepass_packet_guard(const uint32_t* words, uint32_t n);
int ws_prepass_packet_matches(const WsPrepassPacketGuard* guard, const uint32_t* words, uint32_t n);

// A packet's command words at command_addr (guest RAM or the mod GPU-DMA
// memory, read without side effects): their count 1..12, or 0 when the
// address or the command cannot be tagged.
int ws_hud_command_words(uint32_t command_addr, uint32_t* words, int* count);

// Anchor tables (count entries, a power of two).
int ws_hud_anchor_clamp(int anchor);
void ws_hud_anchor_insert_stored(WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, int anchor,
                                 int projected, const WsPrepassPacketGuard* guard, uint32_t frame);
void ws_hud_anchor_insert(WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, int anchor,
                          const WsPrepassPacketGuard* guard, uint32_t frame);
void ws_hud_anchor_insert_projected(WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, int anchor,
                                    const WsPrepassPacketGuard* guard, uint32_t frame);
// 1 hit, 0 no tag, -1 stale, -2 guard mismatch.
int ws_hud_anchor_lookup_result_ex(const WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr,
                                   const uint32_t* words, uint32_t word_count, uint32_t frame, int* anchor,
                                   int* projected);
int ws_hud_anchor_lookup_result(const WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr,
                                const uint32_t* words, uint32_t word_count, uint32_t frame, int* anchor);
int ws_hud_anchor_lookup(const WsHudAnchorTag* tags, uint32_t count, uint32_t command_addr, const uint32_t* words,
                         uint32_t word_count, uint32_t frame, int* anchor);
void ws_hud_anchor_clear(WsHudAnchorTag* tags, uint32_t count);

// Radial masks (4096 entries) and repeat rectangles (256 entries).
void ws_radial_mask_insert(WsRadialScreenMaskTag* tags, uint32_t key, const WsPrepassPacketGuard* guard,
                           uint32_t frame, float scale);
int ws_radial_mask_lookup(const WsRadialScreenMaskTag* tags, uint32_t key, const uint32_t* words, uint32_t count,
                          uint32_t frame, float* scale);
void ws_radial_mask_clear(WsRadialScreenMaskTag* tags);
void ws_repeat_rect_tag_insert(WsRepeatRectTag* tags, uint32_t command_addr, int32_t period,
                               const WsPrepassPacketGuard* guard, uint32_t frame);
int32_t ws_repeat_rect_tag_lookup(const WsRepeatRectTag* tags, uint32_t command_addr, const uint32_t* words,
                                  uint32_t word_count, uint32_t frame);
void ws_repeat_rect_tag_clear(WsRepeatRectTag* tags);

// Statistics: -2 guard_mismatch, -1 stale, 1 hit; 0 counts nothing.
void ws_tag_stats_note_lookup(GpuWsTagStats* stats, int result);
void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background);
void gpu_ws_get_role_stats(GpuWsTagStats* hud, GpuWsTagStats* world);

// Tagging entry points; prim is the packet header's guest address, the
// command follows at prim + 4. A rejected call changes nothing but the
// statistics.
void gpu_ws_tag_hud_prim(uint32_t prim, int anchor);
void gpu_ws_tag_hud_prim_projected(uint32_t prim, int anchor);
void gpu_ws_tag_background_prim(uint32_t prim);
void gpu_ws_tag_black_reveal_rect(uint32_t prim);
void gpu_ws_tag_repeat_rect(uint32_t prim, int period);
void gpu_ws_tag_feedback_rect(uint32_t prim);
void gpu_ws_tag_screen_mask_quad(uint32_t prim);
void gpu_ws_tag_reveal_edge_quad(uint32_t prim, int edges);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t prim, float scale);
void gpu_ws_tag_hud_primitive(uint32_t primitive, int edge);
void gpu_ws_tag_world_primitive(uint32_t primitive, int is_world);
void gpu_tag_smooth_primitive(uint32_t primitive);
void gpu_tag_lit_primitive(uint32_t primitive);

// The tables' lookups for a command whose first word came from source
// (0xFFFFFFFF when not from guest memory).
int ws_explicit_hud_anchor_at(uint32_t source, const uint32_t* words, int word_count, int* anchor, int* projected);
int ws_background_tag_at(uint32_t source, const uint32_t* words, int word_count);
// A background tag was written since the last GPU reset.
int ws_background_tags_in_use(void);
int ws_reveal_clear_tag_at(uint32_t source, const uint32_t* words, int word_count);
int ws_screen_mask_tag_at(uint32_t source, const uint32_t* words, int word_count);
int ws_reveal_edge_tag_at(uint32_t source, const uint32_t* words, int word_count, int* anchor);
int ws_radial_mask_tag_at(uint32_t source, const uint32_t* words, int word_count, float* scale);
int32_t ws_repeat_rect_tag_at(uint32_t source, const uint32_t* words, int word_count);
int ws_feedback_rect_tag_at(uint32_t source, const uint32_t* words, int word_count);
// Roles of the packet whose first command word is at source.
const WsPrimitiveRole* ws_role_at(uint32_t source);
int ws_tagged_world_primitive_at(uint32_t source);
int ws_tagged_hud_edge_at(uint32_t source);
// 0 without a role, else smooth plus 2 x lit.
int ws_tagged_smooth_primitive_at(uint32_t source);

// GTE screen points of the last 8 frames, on while a mod asks for them.
void gpu_ws_set_gte_sxy_tracking(int on);
int gpu_ws_gte_sxy_tracking(void);
void gpu_ws_note_gte_sxy(int32_t x, int32_t y);
int gpu_ws_gte_sxy_recent(int32_t x, int32_t y);

// GPU reset and snapshot reads: the anchor, radial and repeat tables are
// emptied; packet roles and screen points only age.
void ws_tags_clear_for_gpu_reset(void);
}
