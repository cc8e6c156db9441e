// The game's remaster features: six built-in plug-ins that the mod runtime
// activates only when the committed plan selects them. Up to four of them
// hook the game's ordering-table submit; whichever runs first does the one
// HUD pass of that entry, so the pass never runs twice per frame.
#include "morvane_remaster.h"

#include "cpu_state.h"
#include "frame/host_overlay.h"
#include "mods/mod_commands.h"
#include "mods/mod_plugins.h"
#include "morvane_fps60.h"
#include "morvane_hud.h"
#include "psx_game_menu.h"
#include "psx_memory.h"
#include "startup/mod_services.h"

// Walks the game's submitted primitive lists and decides which hook runs the HUD pass over them.
// The plug-in callbacks switch the flags below, and the submit hooks read them to settle who does
// that pass, in the precedence fps60, hud, hudsmooth, light. qz_walk hands out one packet at a
// time with a flag that tells world primitives from the rest.
int s_enabled, s_hud_enabled, s_hud_smooth, s_light, s_text_hd;

QzSections qz_sections_of(uint32_t main_header)
{
    // Main and world headers lie in parallel, so the offset carries over: the second main header
    // 0x8013319C gives 0x801331FC.
    const uint32_t world = main_header - QZ_OT_MAIN + QZ_OT_WORLD;
    QzSections s;
    s.world_lo = qz_w(world + 4);
    // A resolution past 31 bits cannot be a table; keep the range empty.
    const uint32_t bits = qz_w(world);
    // A tag is 4 bytes, so 10 bits give 1024 tags and a range of 4096 bytes; world_hi is
    // exclusive.
    s.world_hi = bits < 30 ? s.world_lo + (4u << bits) : s.world_lo;
    return s;
}

int qz_world_section(const QzSections& s, uint32_t a, int world)
{
    if (s.world_lo <= a && a < s.world_hi)
        return 1;
    if (QZ_SECTION_END_LO <= a && a <= QZ_SECTION_END_HI)
        return 0;
    // Other empty tags do not end a section, so the packets after them keep the current flag.
    return world;
}

int qz_walk(uint32_t ot, QzPacketFn packet, void* user)
{
    const QzSections sec = qz_sections_of(ot);
    uint32_t a = qz_w(ot + 16);
    int world = 0;
    // The cap ends a walk over a list whose links form a loop.
    for (int nodes = 0; nodes < QZ_MAX_NODES; ++nodes) {
        // Drops the packet size left in the top byte by the link below and restores the guest
        // segment.
        a = (a & 0xFFFFFFu) | 0x80000000u;
        if ((a & 0x1FFFFFu) > 0x1FFFF0u)
            return 0;
        const uint32_t header = qz_w(a);
        const uint32_t words = header >> 24;
        if (words == 0)
            world = qz_world_section(sec, a, world);
        else if (!packet(user, a, words, world))
            return 0;
        // Tested after the packet, so the last node is still delivered. The header was read before
        // the handler ran, so a handler that rewrites the link does not divert this walk.
        if ((header & 0xFFFFFFu) == 0xFFFFFFu)
            return 1;
        a = header;
    }
    return 0;
}

void morvane_widescreen_activate(void) { psx_mod_set_fixed_display_aspect(16, 9); }


void morvane_hud_activate(void) { s_hud_enabled = 1; }
void morvane_hud_reset(void)
{
    // Clearing the table too makes later edge lookups give 0 instead of an old shift.
    s_hud_enabled = 0;
    qz_hud_clear();
}
void morvane_hudsmooth_activate(void) { s_hud_smooth = 1; }
void morvane_hudsmooth_reset(void) { s_hud_smooth = 0; }

// a0 holds the submitted header on entry.
void qz_drawot_entry(CPUState* cpu, uint32_t)
{
    const uint32_t ot = cpu->gpr[4];
    qz_frame_begin();
    // While s_enabled is set the other three hooks skip the HUD pass, so it runs here for any of
    // their features, ahead of the frame pass.
    if (s_hud_enabled || s_hud_smooth || s_light)
        qz_hud_run(ot);
    if (s_enabled)
        qz_frame_pass(ot);
}

void qz_hud_entry(CPUState* cpu, uint32_t)
{
    if (s_hud_enabled && !s_enabled)
        qz_hud_run(cpu->gpr[4]);
}

void qz_hudsmooth_entry(CPUState* cpu, uint32_t)
{
    if (s_hud_smooth && !s_hud_enabled && !s_enabled)
        qz_hud_run(cpu->gpr[4]);
}

void qz_light_entry(CPUState* cpu, uint32_t)
{
    // Outside the test below, so shader upkeep goes on when another hook does the HUD pass.
    qz_light_frame();
    if (s_light && !s_hud_enabled && !s_hud_smooth && !s_enabled)
        qz_hud_run(cpu->gpr[4]);
}

int qz_hud_cmd(const char*, char* reply, int capacity)
{
    qz_hud_report_copy(reply, capacity);
    return 0;
}

void register_morvane_remaster(void)
{
    psx_menu_set_provider(ostrel_ui_psx_menu_provider());
    psx_mod_register_activation_plugin("morvane.widescreen", morvane_widescreen_activate);
    psx_mod_register_activation_plugin("morvane.fps60", morvane_fps60_activate);
    psx_mod_register_function_entry_plugin("morvane.fps60", QZ_GSDRAWOT, qz_drawot_entry);
    psx_mod_register_savestate_plugin("morvane.fps60", morvane_state_loaded);
    psx_mod_register_session_reset_plugin("morvane.fps60", morvane_reset);
    psx_mod_register_activation_plugin("morvane.hud", morvane_hud_activate);
    psx_mod_register_function_entry_plugin("morvane.hud", QZ_GSDRAWOT, qz_hud_entry);
    psx_mod_register_session_reset_plugin("morvane.hud", morvane_hud_reset);
    psx_mod_register_command("qz_hud", qz_hud_cmd);
    psx_mod_register_activation_plugin("morvane.hudsmooth", morvane_hudsmooth_activate);
    psx_mod_register_function_entry_plugin("morvane.hudsmooth", QZ_GSDRAWOT, qz_hudsmooth_entry);
    psx_mod_register_session_reset_plugin("morvane.hudsmooth", morvane_hudsmooth_reset);
    psx_mod_register_activation_plugin("morvane.light", morvane_light_activate);
    psx_mod_register_function_entry_plugin("morvane.light", QZ_GSDRAWOT, qz_light_entry);
    psx_mod_register_session_reset_plugin("morvane.light", morvane_light_reset);
    psx_mod_register_option_changed_plugin("morvane.light", qz_light_option);
    psx_mod_register_activation_plugin("morvane.texthd", morvane_texthd_activate);
    psx_mod_register_function_entry_plugin("morvane.texthd", QZ_GLYPH12_DRAW, qz_glyph12_entry);
    psx_mod_register_function_entry_plugin("morvane.texthd", QZ_GLYPH8_DRAW, qz_glyph8_entry);
    psx_mod_register_session_reset_plugin("morvane.texthd", morvane_texthd_reset);
}
