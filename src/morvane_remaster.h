#pragma once
// The game's remaster features as built-in mod plug-ins, the game's fixed
// guest addresses and the walk over its frame data: an ordering-table
// header (20 bytes: +0 resolution in bits, +4 tag array, +16 first node)
// and a list of nodes, each a header word (bits 24-31 packet words, bits
// 0-23 the next node, 0xFFFFFF the end) followed by its packet. Guest
// thread only.
#include <cstdint>
#include <cstring>

#include "psx_memory.h"

struct CPUState;

enum : uint32_t {
    QZ_GSDRAWOT = 0x800A8D48u,  // submits an ordering table; a0 = its header
    QZ_OT_MAIN = 0x80133188u,   // first main header; the second is 20 bytes on
    QZ_OT_WORLD = 0x801331E8u,  // first world header (main header + 0x60)
    QZ_CAMERA = 0x800E4F2Cu,    // view matrix: 3 x 3 int16 at +0, 3 int32 at +20
    QZ_SECTION_END_LO = 0x80133278u,
    QZ_SECTION_END_HI = 0x801344E7u,
    QZ_GLYPH12_DRAW = 0x80014D68u,
    QZ_GLYPH8_DRAW = 0x80014CBCu,
};

constexpr int QZ_MAX_NODES = 24000;

// Feature state, 0 or 1; written only by the plug-ins' callbacks.
extern int s_enabled;      // morvane.fps60
extern int s_hud_enabled;  // morvane.hud
extern int s_hud_smooth;   // morvane.hudsmooth
extern int s_light;        // morvane.light
extern int s_text_hd;      // morvane.texthd

// Registers the six features, their hooks and the "qz_hud" command and
// attaches the launcher's in-game menu; once per process. Turns nothing on.
void register_morvane_remaster(void);

// The guest word at (a & 0x1FFFFC) straight from RAM: no bus, no watchers,
// no cycles (RAM is a static array, so it always exists).
inline uint32_t qz_w(uint32_t a)
{
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (a & 0x1FFFFCu), 4);
    return w;
}

// The world section a walk is in: world_lo, world_hi are the tag range of
// the world table that belongs to main header `main_header`.
struct QzSections {
    uint32_t world_lo, world_hi;
};
QzSections qz_sections_of(uint32_t main_header);
// At an empty tag at address a: 1 inside the world tags, 0 inside the
// section-end range, else the flag unchanged.
int qz_world_section(const QzSections& s, uint32_t a, int world);

// The node walk shared by the passes over a submitted table. `packet` gets
// each non-empty node (its address, its packet words, the world flag) and
// returns 0 to stop the walk. 1 when the list's end was reached; 0 when
// the packet handler stopped it, an address left RAM or QZ_MAX_NODES
// nodes passed without an end.
typedef int (*QzPacketFn)(void* user, uint32_t node, uint32_t words, int world);
int qz_walk(uint32_t ot, QzPacketFn packet, void* user);

// The passes the entry hooks run, in the order the hooks' rule gives
// (the HUD pass: morvane_hud.h).
void qz_frame_pass(uint32_t ot);
void qz_light_frame(void);

// Callbacks as the plug-in registry calls them.
void morvane_widescreen_activate(void);
void morvane_fps60_activate(void);
void morvane_reset(void);
void morvane_state_loaded(void);
void morvane_hud_activate(void);
void morvane_hud_reset(void);
void morvane_hudsmooth_activate(void);
void morvane_hudsmooth_reset(void);
void morvane_light_activate(void);
void morvane_light_reset(void);
void morvane_texthd_activate(void);
void morvane_texthd_reset(void);
void qz_drawot_entry(CPUState* cpu, uint32_t address);
void qz_hud_entry(CPUState* cpu, uint32_t address);
void qz_hudsmooth_entry(CPUState* cpu, uint32_t address);
void qz_light_entry(CPUState* cpu, uint32_t address);
void qz_glyph12_entry(CPUState* cpu, uint32_t address);
void qz_glyph8_entry(CPUState* cpu, uint32_t address);
int qz_light_option(const char* option_id, const char* value);
int qz_hud_cmd(const char* args, char* reply, int capacity);
