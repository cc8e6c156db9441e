/*
 * Turns a console name into launcher settings by filling in a game info record.
 * launcher_profile_apply tries the name checks row by row and runs the profile paired with the
 * first that matches; a few names are handled after the table. A profile writes only its own
 * fields and resets nothing else, so the record should start from known values. The text and
 * arrays it stores are static, so the record never owns or frees them.
 */
#include "launcher_console_profiles.h"

#include <initializer_list>

#include "launcher_profiles.h"

namespace {

// Stops at the first match and returns 0 if there is none. A null name is handed to lps_streq_ci
// as it is.
int any_of(const char* name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (lps_streq_ci(name, n)) return 1;
    return 0;
}

// The three arrays run in parallel: entry 0 of the keys and pads belongs to the first label, entry
// 1 to the second. They are static because the record keeps pointers to them after the profile
// returns.
const char* const kStylusLabels[] = {"Virtual Stylus", "Virtual Stylus Tap"};
const int kStylusKeys[] = {43, 0};
const int kStylusPads[] = {109, 1};

}  // namespace

int lpr_is(const char* a, const char* b) { return lps_streq_ci(a, b); }

// The alias lists from here to launcher_console_is_vb share no entry, so a name matches at most
// one of them. An alias put in two lists would be decided by the order of the checks in
// launcher_profile_apply.
int launcher_console_is_cdi(const char* n) { return any_of(n, {"cdi", "cd-i"}); }
int launcher_console_is_psp(const char* n) { return any_of(n, {"psp"}); }
int launcher_console_is_psvita(const char* n) { return any_of(n, {"psvita", "vita", "playstationvita"}); }
int launcher_console_is_ps2(const char* n) { return any_of(n, {"ps2", "playstation2"}); }
int launcher_console_is_psx(const char* n) { return any_of(n, {"psx", "ps1", "playstation"}); }
int launcher_console_is_snes(const char* n) { return any_of(n, {"snes", "sfc", "supernintendo"}); }
int launcher_console_is_gba(const char* n) { return any_of(n, {"gba", "gameboyadvance"}); }
int launcher_console_is_n64(const char* n) { return any_of(n, {"n64", "nintendo64"}); }
int launcher_console_is_nes(const char* n) { return any_of(n, {"nes", "famicom", "nintendoentertainmentsystem"}); }
int launcher_console_is_genesis(const char* n) { return any_of(n, {"genesis", "megadrive", "md", "segagenesis"}); }
int launcher_console_is_gbc(const char* n) { return any_of(n, {"gbc", "gameboycolor", "cgb"}); }
int launcher_console_is_gb(const char* n) { return any_of(n, {"gb", "gameboy", "dmg"}); }
int launcher_console_is_nds(const char* n) { return any_of(n, {"nds", "nintendods", "ds"}); }
int launcher_console_is_gamecube(const char* n) { return any_of(n, {"gamecube", "gcn"}); }
int launcher_console_is_wii(const char* n) { return any_of(n, {"wii", "nintendowii"}); }
int launcher_console_is_3ds(const char* n) { return any_of(n, {"3ds", "nintendo3ds", "ctr"}); }
int launcher_console_is_3do(const char* n) { return any_of(n, {"3do"}); }
int launcher_console_is_dreamcast(const char* n) { return any_of(n, {"dreamcast", "dc"}); }
int launcher_console_is_vb(const char* n) { return any_of(n, {"vb", "virtualboy"}); }

// Like the other profiles, it uses gi without a null check; only launcher_profile_apply tests it.
void launcher_profile_apply_saturn(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "saturn";
    gi->platform = "SEGA SATURN";
    gi->rom_noun = "Disc";
    gi->num_players = 2;
    gi->has_bios = 1;
}

void launcher_profile_apply_cdi(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "cdi";
    gi->platform = "PHILIPS CD-I";
    gi->rom_noun = "Disc";
    gi->num_players = 1;
    gi->has_bios = 1;
    gi->settings_bindings = 1;
}

void launcher_profile_apply_psp(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "psp";
    gi->platform = "PSP";
    gi->rom_noun = "Game / VSH";
    gi->num_players = 1;
}

// Has no theme of its own and stores null. The zeros are written out so that window size, pad mode
// and widescreen end up off even if the caller had set them.
void launcher_profile_apply_psvita(OstrelLauncherCGameInfo* gi)
{
    gi->theme = nullptr;
    gi->platform = "PLAYSTATION VITA";
    gi->rom_noun = "Backup";
    gi->num_players = 1;
    gi->settings_bindings = 1;
    gi->has_deadzone_pct = 1;
    gi->has_window_size = 0;
    gi->pad_mode_supported = 0;
    gi->widescreen_supported = 0;
}

// Switches most options off explicitly, so values already in the record do not survive.
// has_scanlines, has_vsync and the two _hidden flags are not written and keep what the caller had.
void launcher_profile_apply_ps2(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "ps2";
    gi->platform = "PLAYSTATION 2";
    gi->rom_noun = "Disc";
    gi->pad_mode_supported = 1;
    gi->pad_mode_selectable = 0;
    // Goes with pad_mode_selectable being 0. The PSX profile sets that to 1 and does not write
    // this field, so a 1 left here would remain if both ran on one record.
    gi->locked_pad_mode = 1;
    gi->widescreen_supported = 0;
    gi->aspect_mask = 0;
    gi->has_window_size = 0;
    gi->has_renderer = 0;
    gi->has_supersampling = 0;
    gi->has_antialiasing = 0;
    gi->has_texture_filter = 0;
    gi->has_screen_kind = 0;
    gi->has_fmv_filter = 0;
    gi->has_frame_interp = 0;
    gi->has_spu_hq = 0;
    gi->has_skip_fmv = 0;
    gi->has_turbo_loads = 0;
    gi->has_bios = 0;
    gi->has_rewind_depth = 0;
    gi->has_deadzone_pct = 1;
    gi->num_players = 2;
    gi->hide_rebind = 0;
}

// Differs from the PS2 profile in offering the window size, renderer, turbo loads, BIOS and a
// selectable pad mode. num_players is not written, so the caller's number stands.
void launcher_profile_apply_psx(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "psx";
    gi->platform = "PLAYSTATION";
    gi->rom_noun = "Disc";
    gi->pad_mode_supported = 1;
    gi->pad_mode_selectable = 1;
    gi->widescreen_supported = 0;
    gi->aspect_mask = 0;
    gi->has_window_size = 1;
    gi->has_renderer = 1;
    gi->has_supersampling = 0;
    gi->has_antialiasing = 0;
    gi->has_texture_filter = 0;
    gi->has_screen_kind = 0;
    gi->has_fmv_filter = 0;
    gi->has_frame_interp = 0;
    gi->has_spu_hq = 0;
    gi->has_skip_fmv = 0;
    gi->has_scanlines = 0;
    gi->has_turbo_loads = 1;
    gi->has_bios = 1;
    gi->has_deadzone_pct = 1;
    gi->has_rewind_depth = 0;
    gi->linear_filter_hidden = 1;
    gi->frame_generation_hidden = 1;
    gi->has_vsync = 1;
}

// Sets four fields only. Run after the GBA profile on the same record, it would leave num_players,
// has_scanlines and has_bios at 1.
void launcher_profile_apply_snes(OstrelLauncherCGameInfo* gi)
{
    gi->theme = nullptr;
    gi->platform = "SUPER NINTENDO";
    gi->rom_noun = "ROM";
    gi->widescreen_supported = 1;
}

void launcher_profile_apply_gba(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "gba";
    gi->platform = "GAME BOY ADVANCE";
    gi->rom_noun = "ROM";
    gi->num_players = 1;
    gi->has_screen_kind = 1;
    gi->has_bios = 1;
    gi->has_integer_scale = 1;
    gi->has_scanlines = 1;
}

// The player count is left to the caller here, as in the NES, SNES and Genesis profiles.
void launcher_profile_apply_n64(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "n64";
    gi->platform = "NINTENDO 64";
    gi->rom_noun = "ROM";
    gi->has_renderer = 1;
    gi->has_supersampling = 1;
    gi->has_antialiasing = 1;
}

void launcher_profile_apply_nes(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "nes";
    gi->platform = "NINTENDO ENTERTAINMENT SYSTEM";
    gi->rom_noun = "ROM";
    gi->has_integer_scale = 1;
    gi->hdpack_supported = 1;
    gi->has_renderer = 1;
}

void launcher_profile_apply_genesis(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "genesis";
    gi->platform = "SEGA GENESIS";
    gi->rom_noun = "ROM";
    gi->pad_mode_supported = 1;
    gi->pad_mode_selectable = 1;
    gi->widescreen_supported = 1;
}

// The part the two Game Boy profiles share. It sets neither theme nor platform, so it is not a
// full profile by itself; a change here reaches both.
void launcher_profile_apply_gb_common(OstrelLauncherCGameInfo* gi)
{
    gi->rom_noun = "ROM";
    gi->num_players = 1;
    gi->has_screen_kind = 1;
}

void launcher_profile_apply_gbc(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "gbc";
    gi->platform = "GAME BOY COLOR";
    // Called last, so a field set in both places would take the shared value.
    launcher_profile_apply_gb_common(gi);
}

void launcher_profile_apply_gb(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "gb";
    gi->platform = "GAME BOY";
    launcher_profile_apply_gb_common(gi);
}

void launcher_profile_apply_nds(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "nds";
    gi->platform = "NINTENDO DS";
    gi->rom_noun = "ROM";
    gi->num_players = 1;
    gi->has_supersampling = 1;
    gi->has_antialiasing = 1;
    gi->has_bios = 1;
    gi->has_virtual_stylus = 1;
    gi->settings_bindings = 1;
    gi->assist_binding_labels = kStylusLabels;
    // Must match the length of the label, key and pad arrays above; all three have two entries,
    // and a new binding needs one in each.
    gi->assist_binding_count = 2;
    gi->assist_default_key_bind = kStylusKeys;
    gi->assist_default_pad_bind = kStylusPads;
}

void launcher_profile_apply_gamecube(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "gamecube";
    gi->platform = "NINTENDO GAMECUBE";
    gi->rom_noun = "disc image";
    gi->has_bios = 1;
}

void launcher_profile_apply_wii(OstrelLauncherCGameInfo* gi)
{
    gi->theme = nullptr;
    gi->platform = "NINTENDO WII";
    gi->rom_noun = "Game";
    gi->settings_bindings = 1;
}

void launcher_profile_apply_3ds(OstrelLauncherCGameInfo* gi)
{
    gi->theme = nullptr;
    gi->platform = "NINTENDO 3DS";
    gi->rom_noun = "Cartridge";
    gi->num_players = 1;
    // Clears a BIOS flag the caller may have set; most other profiles without a BIOS leave the
    // field alone.
    gi->has_bios = 0;
}

void launcher_profile_apply_3do(OstrelLauncherCGameInfo* gi)
{
    gi->theme = nullptr;
    gi->platform = "3DO";
    gi->rom_noun = "Disc";
    gi->num_players = 1;
    gi->has_bios = 1;
    // The one profile with a nonzero aspect_mask; PS2 and PSX set it to 0 and the others do not
    // write it.
    gi->aspect_mask = 1;
}

void launcher_profile_apply_dreamcast(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "dreamcast";
    gi->platform = "SEGA DREAMCAST";
    gi->rom_noun = "Disc";
    gi->num_players = 4;
    gi->has_bios = 1;
    gi->has_deadzone_pct = 1;
    gi->has_supersampling = 1;
    gi->settings_bindings = 1;
}

void launcher_profile_apply_xbox(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "xbox";
    gi->platform = "XBOX";
    gi->rom_noun = "XBE";
    gi->num_players = 4;
}

void launcher_profile_apply_vb(OstrelLauncherCGameInfo* gi)
{
    gi->theme = "vb";
    gi->platform = "VIRTUAL BOY";
    gi->rom_noun = "ROM";
}

// Returns 1 when a profile was applied, and 0 for an unknown name or a null record. An unknown
// name still changes the record, so 0 does not mean it was left untouched.
int launcher_profile_apply(const char* name, OstrelLauncherCGameInfo* gi)
{
    if (!gi) return 0;
    // Table order: the first row whose names include name wins.
    static const struct {
        // Each row pairs a check with its profile. All rows have the same types, so the compiler
        // would not notice a check paired with another console's profile.
        int (*is)(const char*);
        void (*apply)(OstrelLauncherCGameInfo*);
    } kRows[] = {
        {launcher_console_is_saturn, launcher_profile_apply_saturn},
        {launcher_console_is_cdi, launcher_profile_apply_cdi},
        {launcher_console_is_psp, launcher_profile_apply_psp},
        {launcher_console_is_psvita, launcher_profile_apply_psvita},
        {launcher_console_is_ps2, launcher_profile_apply_ps2},
        {launcher_console_is_psx, launcher_profile_apply_psx},
        {launcher_console_is_snes, launcher_profile_apply_snes},
        {launcher_console_is_gba, launcher_profile_apply_gba},
        {launcher_console_is_n64, launcher_profile_apply_n64},
        {launcher_console_is_nes, launcher_profile_apply_nes},
        {launcher_console_is_genesis, launcher_profile_apply_genesis},
        {launcher_console_is_gbc, launcher_profile_apply_gbc},
        {launcher_console_is_gb, launcher_profile_apply_gb},
        {launcher_console_is_nds, launcher_profile_apply_nds},
        {launcher_console_is_gamecube, launcher_profile_apply_gamecube},
        {launcher_console_is_wii, launcher_profile_apply_wii},
        {launcher_console_is_3ds, launcher_profile_apply_3ds},
        {launcher_console_is_3do, launcher_profile_apply_3do},
        {launcher_console_is_dreamcast, launcher_profile_apply_dreamcast},
        {launcher_console_is_xbox, launcher_profile_apply_xbox},
    };
    for (const auto& r : kRows)
        if (r.is(name)) {
            // Returning right after the first match keeps a second profile from writing over the
            // first.
            r.apply(gi);
            return 1;
        }
    // Filled in here without a profile function because the platform text depends on which alias
    // was given: "gg" becomes GAME GEAR, while "sms" and "smsgg" both become MASTER SYSTEM.
    if (any_of(name, {"smsgg", "sms", "gg"})) {
        gi->theme = nullptr;
        gi->platform = lps_streq_ci(name, "gg") ? "GAME GEAR" : "MASTER SYSTEM";
        gi->rom_noun = "ROM";
        gi->num_players = 1;
        return 1;
    }
    if (launcher_console_is_vb(name)) {
        launcher_profile_apply_vb(gi);
        return 1;
    }
    // Fallback for an unknown name: a null theme and a general noun. The platform text and every
    // option keep the caller's values.
    gi->theme = nullptr;
    gi->rom_noun = "ROM";
    return 0;
}
