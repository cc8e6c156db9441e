#pragma once
// Console presets of the launcher's game record: theme, banner, the word for
// the game medium, players and which settings rows exist. A profile writes
// only the fields it names; the host then overwrites what its title decides.
#include "ostrel_launcher_c.h"

// 1 when a profile matched name (whole text, A-Z case-insensitive). 0 for a
// null record (nothing written) or no match (theme cleared, rom_noun "ROM").
int launcher_profile_apply(const char* name, OstrelLauncherCGameInfo* gi);

// Same as lps_streq_ci.
int lpr_is(const char* a, const char* b);

int launcher_console_is_cdi(const char* name);
int launcher_console_is_psp(const char* name);
int launcher_console_is_psvita(const char* name);
int launcher_console_is_ps2(const char* name);
int launcher_console_is_psx(const char* name);
int launcher_console_is_snes(const char* name);
int launcher_console_is_gba(const char* name);
int launcher_console_is_n64(const char* name);
int launcher_console_is_nes(const char* name);
int launcher_console_is_genesis(const char* name);
int launcher_console_is_gbc(const char* name);
int launcher_console_is_gb(const char* name);
int launcher_console_is_nds(const char* name);
int launcher_console_is_gamecube(const char* name);
int launcher_console_is_wii(const char* name);
int launcher_console_is_3ds(const char* name);
int launcher_console_is_3do(const char* name);
int launcher_console_is_dreamcast(const char* name);
int launcher_console_is_vb(const char* name);

void launcher_profile_apply_saturn(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_cdi(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_psp(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_psvita(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_ps2(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_psx(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_snes(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_gba(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_n64(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_nes(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_genesis(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_gb_common(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_gbc(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_gb(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_nds(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_gamecube(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_wii(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_3ds(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_3do(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_dreamcast(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_xbox(OstrelLauncherCGameInfo* gi);
void launcher_profile_apply_vb(OstrelLauncherCGameInfo* gi);
