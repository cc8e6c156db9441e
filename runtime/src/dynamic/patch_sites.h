#pragma once
// Instruction patch sites of the game description: immediates a mod may
// replace per selection group, and registers limited before a draw-distance
// instruction runs. The interpreter asks only while a live flag is set.
#include <cstdint>

struct CPUState;

struct TarnModImmediateSite {
    uint32_t address;
    uint32_t expected;
    uint32_t group;
    uint32_t count;
    uint16_t values[15];
};

struct PSXDrawDistanceClampSite {
    uint32_t address;
    uint32_t expected;
    uint32_t reg;
    int32_t max;
};

extern "C" {
extern int g_psx_mod_immediate_live;
extern int g_psx_draw_distance_clamp_live;
extern uint32_t g_psx_draw_distance_clamp;
// Either live flag: the interpreter's one test on its hot path.
extern int g_psx_patch_sites_live;

int psx_mod_immediate_set_sites(const TarnModImmediateSite* sites, int count);
int psx_mod_immediate_site_count(void);
uint32_t psx_mod_immediate_select(uint32_t group);
uint32_t psx_mod_immediate_selector(uint32_t group);
int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector);
void psx_mod_immediate_reset(void);
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void);
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t insn);

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count);
int psx_draw_distance_clamp_site_count(void);
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t insn);
int psx_mod_set_draw_distance_clamp(int enabled);
int psx_mod_draw_distance_clamp_enabled(void);
uint32_t psx_draw_distance_clamp_value(uint32_t value, int32_t max);
// Before an interpreted instruction: the word to execute in place of the
// fetched one, with a clamp site's register limited.
uint32_t psx_patch_sites_before(CPUState* cpu, uint32_t pc, uint32_t word);
}
