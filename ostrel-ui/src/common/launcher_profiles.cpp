// The built-in console profiles and the choice among them. The tables are
// constant; the SEGA CD profile is the one derived record, built from the
// Genesis profile on first request and kept for the process.
#include "launcher_profiles.h"

#include <mutex>

namespace {

// Every row of kProfiles points at this one list, so a panel added here appears in each console's
// profile. SystemProfile stores no length for panel lists, which makes the closing nullptr the
// only mark of where one ends.
const char* const kControllerPanels[] = {"controller_config", nullptr};

// Codes in each button table run from 0 with no gaps, in table order, so an entry's code equals
// its index. The length is repeated by hand in the kProfiles row, here 13 for codes 0 to 12; a new
// button needs both edits, since a count that is too large would let a reader run past the array.
const ButtonDef k_saturn_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Start", 4}, {"A", 5}, {"B", 6}, {"C", 7}, {"X", 8}, {"Y", 9}, {"Z", 10}, {"L", 11}, {"R", 12}};
// Panel lists end in nullptr because the profile holds only a pointer to them; leaving it out
// would send a walk off the end of the array.
const char* const k_saturn_dash[] = {"game", "controller", nullptr};
const char* const k_saturn_sett[] = {"video", "audio", "system", nullptr};
// Filter lists have no nullptr at the end, unlike the panel lists. Their length travels as
// pattern_count in RomFilterSpec, so it must be changed together with the array.
const char* const k_saturn_filter[] = {"*.cue"};
// The directions go Left, Up, Right, Down here, so code 1 is Up while in the Saturn table it is
// Down. A code has meaning only together with the profile it came from and can't be carried from
// one console to another.
const ButtonDef k_cdi_buttons[] = {{"Left", 0}, {"Up", 1}, {"Right", 2}, {"Down", 3}, {"Button 1", 4}, {"Button 2", 5}};
const char* const k_cdi_dash[] = {"game", "controller", nullptr};
const char* const k_cdi_sett[] = {"video", "audio", "system", nullptr};
const char* const k_cdi_filter[] = {"*.cue", "*.bin"};
// A stick takes four entries, one per direction, so the two sticks fill codes 12 to 19 and bring
// the table to the 20 given in its profile row.
const ButtonDef k_psvita_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Cross", 4}, {"Circle", 5}, {"Square", 6}, {"Triangle", 7}, {"L", 8}, {"R", 9}, {"Start", 10}, {"Select", 11}, {"Left stick up", 12}, {"Left stick down", 13}, {"Left stick left", 14}, {"Left stick right", 15}, {"Right stick up", 16}, {"Right stick down", 17}, {"Right stick left", 18}, {"Right stick right", 19}};
const char* const k_psvita_dash[] = {"game", "controller", nullptr};
const char* const k_psvita_sett[] = {"video", "audio", nullptr};
const char* const k_psvita_filter[] = {"*.vpk", "*.zip", "*.rar", "*.pup"};
// The directions go clockwise from Up, so Right is 1 and Down is 2, unlike the Up, Down, Left,
// Right order of the tables around it.
const ButtonDef k_psp_buttons[] = {{"Up", 0}, {"Right", 1}, {"Down", 2}, {"Left", 3}, {"Triangle", 4}, {"Circle", 5}, {"Cross", 6}, {"Square", 7}, {"L", 8}, {"R", 9}, {"Start", 10}, {"Select", 11}};
const char* const k_psp_dash[] = {"game", "controller", nullptr};
const char* const k_psp_sett[] = {"system", "audio", nullptr};
const char* const k_psp_filter[] = {"*.iso", "*.prx"};
// Holds the same labels and codes as k_psx_buttons, but as a separate array: a change to one
// doesn't reach the other.
const ButtonDef k_ps2_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Triangle", 4}, {"Circle", 5}, {"Cross", 6}, {"Square", 7}, {"L1", 8}, {"L2", 9}, {"R1", 10}, {"R2", 11}, {"L3", 12}, {"R3", 13}, {"Start", 14}, {"Select", 15}, {"L-Stick Up", 16}, {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19}, {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23}};
const char* const k_ps2_dash[] = {"game", "controller", nullptr};
const char* const k_ps2_sett[] = {"video", "audio", nullptr};
const char* const k_ps2_filter[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
// Matches k_dreamcast_buttons entry for entry. The BIOS and disc profiles each have their own
// copy, so a change meant for both has to be made twice.
const ButtonDef k_dreamcast_bios_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"X", 6}, {"Y", 7}, {"L Trigger", 8}, {"R Trigger", 9}, {"Start", 10}, {"Stick Up", 11}, {"Stick Down", 12}, {"Stick Left", 13}, {"Stick Right", 14}};
const char* const k_dreamcast_bios_dash[] = {"game", "controller", "save", nullptr};
const char* const k_dreamcast_bios_sett[] = {"video", "audio", "input", nullptr};
const char* const k_dreamcast_bios_filter[] = {"*.bin"};
const ButtonDef k_psx_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Triangle", 4}, {"Circle", 5}, {"Cross", 6}, {"Square", 7}, {"L1", 8}, {"L2", 9}, {"R1", 10}, {"R2", 11}, {"L3", 12}, {"R3", 13}, {"Start", 14}, {"Select", 15}, {"L-Stick Up", 16}, {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19}, {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23}};
const char* const k_psx_dash[] = {"game", "controller", "save", nullptr};
const char* const k_psx_sett[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const k_psx_filter[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
// This is the list for normal play, with mode_count 1 in the profile row. The mode number 1
// appears again in k_psx_locked under another label, so a label has to be looked up in the list
// that is in use, not by number alone.
const PadModeDef k_psx_modes[] = {{1, "Auto (DualShock)", 24, "DualShock; the game or F3 switches analog."}};
// A second mode list, reached through locked_modes and counted by locked_mode_count, apart from
// modes and mode_count. The psx row is the only one in kProfiles that sets it; the others give
// nullptr and 0.
const PadModeDef k_psx_locked[] = {{1, "DualShock (Analog)", 24, "Locked by this game: DualShock in analog mode."}, {2, "Digital Pad", 24, "Locked by this game: digital pad, no sticks."}};
const ButtonDef k_snes_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"X", 6}, {"Y", 7}, {"L", 8}, {"R", 9}, {"Start", 10}, {"Select", 11}};
const char* const k_snes_dash[] = {"game", "controller", nullptr};
const char* const k_snes_sett[] = {"video", "audio", "hotkeys", nullptr};
const char* const k_snes_filter[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
// The order is the identity here: the table already runs in the wanted sequence. The array carries
// no length of its own; its 12 entries agree with button_count and with the 3 by 4 grid in the
// profile row.
const int k_snes_order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const ButtonDef k_n64_buttons[] = {{"A", 0}, {"B", 1}, {"Z", 2}, {"Start", 3}, {"D-Pad Up", 4}, {"D-Pad Down", 5}, {"D-Pad Left", 6}, {"D-Pad Right", 7}, {"L", 8}, {"R", 9}, {"C-Up", 10}, {"C-Down", 11}, {"C-Left", 12}, {"C-Right", 13}, {"Stick Up", 14}, {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17}};
const char* const k_n64_dash[] = {"game", "controller", "tpak", nullptr};
const char* const k_n64_sett[] = {"video", "audio", nullptr};
const char* const k_n64_filter[] = {"*.z64", "*.n64", "*.v64"};
// A permutation of 0 to 17 that puts the D-Pad (4 to 7) first, then A, B, Z and Start (0 to 3),
// the stick (14 to 17), the C buttons (10 to 13), and L and R last. Each value must occur once, or
// a button would be doubled and another lost. The 18 entries fill the 3 by 6 grid of the profile
// row.
const int k_n64_order[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
// The first eight entries are exactly the 3-button pad, directions, A, B, C and Start, and the
// 6-button extras X, Y, Z and Mode follow at 8 to 11. Moving an extra forward would break the
// match with the count of 8 in k_genesis_modes.
const ButtonDef k_genesis_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"C", 6}, {"Start", 7}, {"X", 8}, {"Y", 9}, {"Z", 10}, {"Mode", 11}};
const char* const k_genesis_dash[] = {"game", "controller", nullptr};
const char* const k_genesis_sett[] = {"video", "audio", "system", nullptr};
const char* const k_genesis_filter[] = {"*.bin", "*.md", "*.gen", "*.smd"};
// Both modes share k_genesis_buttons and differ in how many entries they count: 8 stops after
// Start, 12 takes in the whole table. Mode numbers start at 0 here, while the PlayStation lists
// start at 1.
const PadModeDef k_genesis_modes[] = {{0, "3-Button", 8, nullptr}, {1, "6-Button", 12, nullptr}};
const ButtonDef k_gba_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"L", 6}, {"R", 7}, {"Start", 8}, {"Select", 9}};
const char* const k_gba_dash[] = {"game", "controller", nullptr};
const char* const k_gba_sett[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
// The pattern "*.bin" also stands in the CD-i, PlayStation, Genesis and Virtual Boy filters, among
// others, so an extension alone can't tell which console an image belongs to.
const char* const k_gba_filter[] = {"*.gba", "*.agb", "*.bin"};
// Counted, not terminated: the profile row passes 5 as screen_kind_count, and there is no nullptr
// to stop at.
const char* const k_gba_screens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const ButtonDef k_nes_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7}};
const char* const k_nes_dash[] = {"game", "controller", nullptr};
const char* const k_nes_sett[] = {"video", "audio", "system", nullptr};
const char* const k_nes_filter[] = {"*.nes"};
// Ends in nullptr because renderer_labels has no count beside it in SystemProfile, unlike
// screen_kind_names. The other rows of kProfiles leave that field null.
const char* const k_nes_renderers[] = {"Accelerated", "Software", nullptr};
const ButtonDef k_gbc_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7}};
const char* const k_gbc_dash[] = {"game", "controller", nullptr};
const char* const k_gbc_sett[] = {"video", "audio", "system", nullptr};
const char* const k_gbc_filter[] = {"*.gb", "*.gbc", "*.sgb"};
// Seven names, matched by the 7 in the profile row. k_gb_screens repeats them in the same order,
// so the same index gives the same name in both Game Boy profiles; keep the two in step if that
// should hold.
const char* const k_gbc_screens[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};
const ButtonDef k_gb_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7}};
const char* const k_gb_dash[] = {"game", "controller", nullptr};
const char* const k_gb_sett[] = {"video", "audio", "system", nullptr};
const char* const k_gb_filter[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const k_gb_screens[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};
const ButtonDef k_nds_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"X", 6}, {"Y", 7}, {"L", 8}, {"R", 9}, {"Start", 10}, {"Select", 11}};
// The panel lists are where a console gains a page of its own: "identity" occurs only here, as
// "tpak" does only in the Nintendo 64 list and "solar" only in the Game Boy Advance settings.
const char* const k_nds_dash[] = {"game", "controller", "identity", nullptr};
const char* const k_nds_sett[] = {"video", "audio", "input", nullptr};
const char* const k_nds_filter[] = {"*.nds", "*.srl"};
// The sticks come first and each goes Left, Right, Up, Down, so code 0 is a stick direction and
// not the D-pad's Up. Each of the L and R shoulders has two entries, the analog travel at 8 and 9
// and the click at 10 and 11, which can thus be told apart.
const ButtonDef k_gamecube_buttons[] = {{"Control Stick Left", 0}, {"Control Stick Right", 1}, {"Control Stick Up", 2}, {"Control Stick Down", 3}, {"C Stick Left", 4}, {"C Stick Right", 5}, {"C Stick Up", 6}, {"C Stick Down", 7}, {"L Analog", 8}, {"R Analog", 9}, {"L Click", 10}, {"R Click", 11}, {"A", 12}, {"B", 13}, {"X", 14}, {"Y", 15}, {"Z", 16}, {"Start", 17}, {"D-pad Left", 18}, {"D-pad Right", 19}, {"D-pad Up", 20}, {"D-pad Down", 21}};
const char* const k_gamecube_dash[] = {"game", "controller", "save", nullptr};
const char* const k_gamecube_sett[] = {"system", nullptr};
const char* const k_gamecube_filter[] = {"*.iso", "*.gcm"};
// The pointer is cut into four directions like a stick, codes 11 to 14, which lets it sit in the
// same flat table as the buttons.
const ButtonDef k_wii_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"1", 4}, {"2", 5}, {"+", 6}, {"-", 7}, {"A", 8}, {"B", 9}, {"HOME", 10}, {"Pointer up", 11}, {"Pointer down", 12}, {"Pointer left", 13}, {"Pointer right", 14}};
const char* const k_wii_dash[] = {"game", "controller", nullptr};
const char* const k_wii_sett[] = {"system", "video", "audio", nullptr};
const char* const k_wii_filter[] = {"*.wad"};
const ButtonDef k_three_ds_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"X", 6}, {"Y", 7}, {"Start", 8}, {"Select", 9}, {"L", 10}, {"R", 11}, {"Circle Pad Up", 12}, {"Circle Pad Down", 13}, {"Circle Pad Left", 14}, {"Circle Pad Right", 15}};
const char* const k_three_ds_dash[] = {"game", "controller", nullptr};
const char* const k_three_ds_sett[] = {"video", "audio", nullptr};
const char* const k_three_ds_filter[] = {"*.3ds", "*.cci"};
const ButtonDef k_three_do_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"C", 6}, {"L", 7}, {"R", 8}, {"Play / Pause", 9}, {"Stop", 10}};
const char* const k_three_do_dash[] = {"game", "controller", nullptr};
const char* const k_three_do_sett[] = {"video", "audio", "system", "hotkeys", nullptr};
const char* const k_three_do_filter[] = {"*.chd"};
const ButtonDef k_smsgg_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Button 1", 4}, {"Button 2", 5}, {"Start / Pause", 6}};
const char* const k_smsgg_dash[] = {"game", "controller", nullptr};
const char* const k_smsgg_sett[] = {"video", "audio", nullptr};
const char* const k_smsgg_filter[] = {"*.sms", "*.gg"};
const ButtonDef k_dreamcast_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"X", 6}, {"Y", 7}, {"L Trigger", 8}, {"R Trigger", 9}, {"Start", 10}, {"Stick Up", 11}, {"Stick Down", 12}, {"Stick Left", 13}, {"Stick Right", 14}};
const char* const k_dreamcast_dash[] = {"game", "controller", "save", nullptr};
const char* const k_dreamcast_sett[] = {"video", "audio", "system", "input", nullptr};
const char* const k_dreamcast_filter[] = {"*.gdi", "*.chd", "*.cdi"};
const ButtonDef k_xbox_buttons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Start", 4}, {"Back", 5}, {"Left Stick", 6}, {"Right Stick", 7}, {"A", 8}, {"B", 9}, {"X", 10}, {"Y", 11}, {"Black", 12}, {"White", 13}, {"Left Trigger", 14}, {"Right Trigger", 15}};
const char* const k_xbox_dash[] = {"game", "controller", nullptr};
const char* const k_xbox_sett[] = {"video", "audio", "hotkeys", nullptr};
const char* const k_xbox_filter[] = {"*.xbe"};
// This pad has two direction crosses, so every direction carries its side in the label: "Left Up"
// is code 0 and "Right Up" is code 4.
const ButtonDef k_vb_buttons[] = {{"Left Up", 0}, {"Left Down", 1}, {"Left Left", 2}, {"Left Right", 3}, {"Right Up", 4}, {"Right Down", 5}, {"Right Left", 6}, {"Right Right", 7}, {"A", 8}, {"B", 9}, {"L", 10}, {"R", 11}, {"Start", 12}, {"Select", 13}};
const char* const k_vb_dash[] = {"game", "controller", nullptr};
const char* const k_vb_sett[] = {"video", "audio", "hotkeys", nullptr};
const char* const k_vb_filter[] = {"*.vb", "*.vboy", "*.bin"};

// Rows are filled by position, so the field order in launcher_profiles.h decides what each number
// means. Most neighbours are plain ints: a value left out or added shifts the rest, often without
// a compile error. In the snes controller, 8, 0, 1 read as max_players 8, has_pad_mode 0,
// binds_per_input 1; in the saturn video group, the 1 in fifteenth place is bios. New fields are
// least risky at the end of a struct, where rows that omit them get zero.
const SystemProfile kProfiles[] = {
    {"saturn", "SEGA SATURN", "saturn", "Disc",
     {k_saturn_buttons, 13, "pad_saturn.jpg", nullptr, nullptr, 2, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     {1, nullptr, 1}, 0x0u, k_saturn_dash, k_saturn_sett, kControllerPanels, nullptr, 0,
     {k_saturn_filter, 1, "Sega Saturn disc image (.cue)"}, nullptr, 1, nullptr, nullptr, 0},
    {"cdi", "PHILIPS CD-I", "cdi", "Disc",
     {k_cdi_buttons, 6, nullptr, nullptr, nullptr, 1, 0, 1, nullptr, 0, 1, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     {1, nullptr, 1}, 0x0u, k_cdi_dash, k_cdi_sett, kControllerPanels, nullptr, 0,
     {k_cdi_filter, 2, "CD-i disc (.cue .bin)"}, nullptr, 1, nullptr, nullptr, 0},
    {"psvita", "PLAYSTATION VITA", nullptr, "Backup",
     {k_psvita_buttons, 20, "pad_vita.tga", nullptr, nullptr, 1, 0, 1, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
     {1, nullptr, 1}, 0x0u, k_psvita_dash, k_psvita_sett, kControllerPanels, nullptr, 0,
     {k_psvita_filter, 4, "Vita original backup or firmware (.vpk .zip .rar .pup)"}, nullptr, 1, nullptr, nullptr, 0},
    {"psp", "PSP", "psp", "Game / VSH",
     {k_psp_buttons, 12, nullptr, nullptr, nullptr, 1, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, nullptr, 1}, 0x0u, k_psp_dash, k_psp_sett, kControllerPanels, nullptr, 0,
     {k_psp_filter, 2, "PSP ISO / VSH module"}, nullptr, 1, nullptr, nullptr, 0},
    {"ps2", "PLAYSTATION 2", "ps2", "Disc",
     {k_ps2_buttons, 24, "pad_ps2.png", nullptr, nullptr, 2, 1, 1, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_ps2_dash, k_ps2_sett, kControllerPanels, nullptr, 0,
     {k_ps2_filter, 5, "PlayStation 2 disc (.iso/.bin)"}, nullptr, 1, nullptr, nullptr, 0},
    {"dreamcast-bios", "DREAMCAST BIOS", "dreamcast", "BIOS",
     {k_dreamcast_bios_buttons, 15, nullptr, nullptr, nullptr, 4, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_HOST_MEMCARD, 1, nullptr},
     {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_dreamcast_bios_dash, k_dreamcast_bios_sett, kControllerPanels, nullptr, 0,
     {k_dreamcast_bios_filter, 1, "Dreamcast BIOS (.bin)"}, nullptr, 1, nullptr, nullptr, 0},
    {"psx", "PLAYSTATION", "psx", "Disc",
     {k_psx_buttons, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8, 1, 2, k_psx_modes, 1, 0, nullptr, 0, 0, 0, 1, k_psx_locked, 2},
     {SAVE_MEMCARD, 2, nullptr},
     {0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0},
     {1, nullptr, 0}, 0xEC391u, k_psx_dash, k_psx_sett, kControllerPanels, nullptr, 0,
     {k_psx_filter, 5, "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)"}, nullptr, 1, "brand_psx.tga", nullptr, 0},
    {"snes", "SUPER NINTENDO", nullptr, "ROM",
     {k_snes_buttons, 12, "pad.tga", nullptr, nullptr, 8, 0, 1, nullptr, 0, 1, k_snes_order, 3, 4, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0xC7FFu, k_snes_dash, k_snes_sett, kControllerPanels, nullptr, 0,
     {k_snes_filter, 4, "SNES ROM (.sfc .smc .fig .swc)"}, nullptr, 0, nullptr, nullptr, 0},
    {"n64", "NINTENDO 64", "n64", "ROM",
     {k_n64_buttons, 18, "pad_n64.tga", nullptr, nullptr, 4, 0, 1, nullptr, 0, 1, k_n64_order, 3, 6, 1, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_n64_dash, k_n64_sett, kControllerPanels, nullptr, 0,
     {k_n64_filter, 3, "N64 ROM (.z64 .n64 .v64)"}, nullptr, 0, nullptr, "wordmark_n64.tga", 0},
    {"genesis", "SEGA GENESIS", "genesis", "ROM",
     {k_genesis_buttons, 12, "pad_genesis.tga", nullptr, nullptr, 6, 1, 1, k_genesis_modes, 2, 1, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
     {0, nullptr, 0}, 0x0u, k_genesis_dash, k_genesis_sett, kControllerPanels, nullptr, 0,
     {k_genesis_filter, 4, "Sega Genesis ROM (.bin/.md/.gen/.smd)"}, nullptr, 0, "brand_genesis.tga", nullptr, 0},
    {"gba", "GAME BOY ADVANCE", "gba", "ROM",
     {k_gba_buttons, 10, "pad_gba.tga", nullptr, nullptr, 1, 0, 1, nullptr, 0, 1, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x3F5u, k_gba_dash, k_gba_sett, kControllerPanels, k_gba_screens, 5,
     {k_gba_filter, 3, "Game Boy Advance ROM (.gba)"}, nullptr, 0, nullptr, nullptr, 0},
    {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM",
     {k_nes_buttons, 8, "pad_nes.tga", nullptr, nullptr, 4, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_nes_dash, k_nes_sett, kControllerPanels, nullptr, 0,
     {k_nes_filter, 1, "NES ROM (.nes)"}, k_nes_renderers, 1, "brand_nes.tga", nullptr, 0},
    {"gbc", "GAME BOY COLOR", "gbc", "ROM",
     {k_gbc_buttons, 8, "pad_gbc.tga", nullptr, nullptr, 1, 0, 2, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_gbc_dash, k_gbc_sett, kControllerPanels, k_gbc_screens, 7,
     {k_gbc_filter, 3, "Game Boy Color ROM (.gbc/.gb)"}, nullptr, 0, "brand_gbc.tga", nullptr, 0},
    {"gb", "GAME BOY", "gb", "ROM",
     {k_gb_buttons, 8, "pad_gb.tga", nullptr, nullptr, 1, 0, 2, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_gb_dash, k_gb_sett, kControllerPanels, k_gb_screens, 7,
     {k_gb_filter, 3, "Game Boy ROM (.gb/.gbc)"}, nullptr, 0, "brand_gb.tga", nullptr, 0},
    {"nds", "NINTENDO DS", "nds", "ROM",
     {k_nds_buttons, 12, "pad_nds.tga", nullptr, nullptr, 1, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_nds_dash, k_nds_sett, kControllerPanels, nullptr, 0,
     {k_nds_filter, 2, "Nintendo DS ROM (.nds .srl)"}, nullptr, 1, "brand_nds.tga", nullptr, 0},
    {"gamecube", "NINTENDO GAMECUBE", "gamecube", "disc image",
     {k_gamecube_buttons, 22, nullptr, nullptr, nullptr, 4, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 1, nullptr, 0},
     {SAVE_HOST_MEMCARD, 2, nullptr},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, nullptr, 1}, 0x0u, k_gamecube_dash, k_gamecube_sett, kControllerPanels, nullptr, 0,
     {k_gamecube_filter, 2, "GameCube disc image"}, nullptr, 1, nullptr, nullptr, 0},
    {"wii", "NINTENDO WII", nullptr, "Game",
     {k_wii_buttons, 15, "pad_wii.tga", nullptr, nullptr, 4, 0, 1, nullptr, 0, 1, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
     {0, nullptr, 0}, 0x0u, k_wii_dash, k_wii_sett, kControllerPanels, nullptr, 0,
     {k_wii_filter, 1, "Original Wii channel (.wad)"}, nullptr, 1, nullptr, nullptr, 0},
    {"3ds", "NINTENDO 3DS", nullptr, "Cartridge",
     {k_three_ds_buttons, 16, nullptr, nullptr, nullptr, 1, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_three_ds_dash, k_three_ds_sett, kControllerPanels, nullptr, 0,
     {k_three_ds_filter, 2, "Nintendo 3DS cartridge (.3ds .cci)"}, nullptr, 1, nullptr, nullptr, 0},
    {"3do", "3DO", nullptr, "Disc",
     {k_three_do_buttons, 11, nullptr, nullptr, nullptr, 1, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x1E7u, k_three_do_dash, k_three_do_sett, kControllerPanels, nullptr, 0,
     {k_three_do_filter, 1, "3DO disc image (.chd)"}, nullptr, 1, nullptr, nullptr, 0},
    {"smsgg", "MASTER SYSTEM", nullptr, "ROM",
     {k_smsgg_buttons, 7, nullptr, nullptr, nullptr, 1, 0, 1, nullptr, 0, 1, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_smsgg_dash, k_smsgg_sett, kControllerPanels, nullptr, 0,
     {k_smsgg_filter, 2, "Master System / Game Gear ROM"}, nullptr, 1, nullptr, nullptr, 0},
    {"dreamcast", "SEGA DREAMCAST", "dreamcast", "Disc",
     {k_dreamcast_buttons, 15, nullptr, nullptr, nullptr, 4, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_HOST_MEMCARD, 1, nullptr},
     {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0},
     {1, nullptr, 0}, 0x0u, k_dreamcast_dash, k_dreamcast_sett, kControllerPanels, nullptr, 0,
     {k_dreamcast_filter, 3, "Dreamcast disc (.gdi, .chd, .cdi)"}, nullptr, 1, nullptr, nullptr, 0},
    {"xbox", "XBOX", "xbox", "XBE",
     {k_xbox_buttons, 16, "pad_xbox.tga", nullptr, nullptr, 4, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_NONE, 0, nullptr},
     {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x0u, k_xbox_dash, k_xbox_sett, kControllerPanels, nullptr, 0,
     {k_xbox_filter, 1, "Xbox executable (.xbe)"}, nullptr, 0, nullptr, nullptr, 0},
    {"vb", "VIRTUAL BOY", "vb", "ROM",
     {k_vb_buttons, 14, "pad_vb.tga", nullptr, nullptr, 4, 0, 1, nullptr, 0, 1, nullptr, 0, 0, 0, 0, nullptr, 0},
     {SAVE_SRAM, 1, nullptr},
     {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, nullptr, 0}, 0x7FFu, k_vb_dash, k_vb_sett, kControllerPanels, nullptr, 0,
     {k_vb_filter, 3, "Virtual Boy ROM (.vb .vboy .bin)"}, nullptr, 1, "brand_vb.tga", nullptr, 0},
};

// Taken from the array itself, so adding a row needs no second edit. The cast to int lets
// launcher_system_profile_at compare it with a signed index without mixing signedness.
constexpr int kProfileCount = (int)(sizeof(kProfiles) / sizeof(kProfiles[0]));

// Looks up a row by its id, not by the platform name: "psx" finds the PlayStation row,
// "PLAYSTATION" finds nothing. The callers below use the result without a null check, so each id
// they pass, and each id in kNameRules, must exist in kProfiles.
const SystemProfile* profile_by_id(const char* id)
{
    // The loop variable is a reference on purpose: the address returned is that of the row in the
    // constant table and stays valid for the whole run, where a copy would die with the loop.
    for (const SystemProfile& p : kProfiles)
        if (lps_streq_ci(p.id, id)) return &p;
    return nullptr;
}

// Ties one or more platform names used by the host to a profile id. Several names can share a
// profile, as "SEGA 32X" and "GENESIS" do.
struct NameRule {
    // Slots without a name are filled with nullptr by the initializer, which is why
    // launcher_system_infer tests each entry. The longest rule uses four of the five; a sixth name
    // would need a larger array.
    const char* names[5];
    const char* profile;  // null: the SEGA CD profile
};

// Order matters: "PLAYSTATION 2" before "PLAYSTATION", "GAME BOY COLOR"
// before "GAME BOY".
const NameRule kNameRules[] = {
    {{"PHILIPS CD-I"}, "cdi"},
    {{"PLAYSTATION VITA"}, "psvita"},
    {{"PSP"}, "psp"},
    {{"PLAYSTATION 2"}, "ps2"},
    {{"DREAMCAST BIOS"}, "dreamcast-bios"},
    {{"PLAYSTATION"}, "psx"},
    {{"SUPER NINTENDO"}, "snes"},
    {{"NINTENDO 64"}, "n64"},
    {{"SEGA GENESIS", "GENESIS", "SEGA 32X"}, "genesis"},
    {{"SEGA CD"}, nullptr},
    {{"GAME BOY ADVANCE"}, "gba"},
    {{"NINTENDO ENTERTAINMENT SYSTEM", "NINTENDO", "FAMICOM", "FAMICOM DISK SYSTEM"}, "nes"},
    {{"GAME BOY COLOR"}, "gbc"},
    {{"GAME BOY"}, "gb"},
    {{"NINTENDO DS"}, "nds"},
    {{"NINTENDO GAMECUBE"}, "gamecube"},
    {{"NINTENDO WII"}, "wii"},
    {{"NINTENDO 3DS"}, "3ds"},
    {{"3DO"}, "3do"},
    {{"MASTER SYSTEM", "GAME GEAR"}, "smsgg"},
    {{"SEGA DREAMCAST"}, "dreamcast"},
    {{"VIRTUAL BOY"}, "vb"},
};

// The same three panels as the Genesis list, but with "system" moved from last place to first. It
// has to outlive the derived profile, which keeps only a pointer to it.
const char* const kSegaCdSettings[] = {"system", "video", "audio", nullptr};

}  // namespace

// Compares whole strings and ignores case for the letters A to Z only; other bytes must match
// exactly, whatever the locale. Returns 1 or 0, not an ordering as strcmp does. "PSX" equals
// "psx", but "ps" and "psp" differ at the third step, where the end of one meets 'p'.
int lps_streq_ci(const char* a, const char* b)
{
    // A null equals nothing, not even another null. The name tests below pass their argument
    // straight in and rely on this.
    if (!a || !b) return 0;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        // The sum is computed as int, hence the cast back. 'S' gives 83 - 65 + 97 = 115, which is
        // 's'.
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        // The difference test must come before the end test. Once past it both characters are
        // equal, so a zero in x means that both strings end here, and neither pointer is moved
        // beyond its terminator.
        if (x != y) return 0;
        if (!x) return 1;
    }
}

// Accepts the short and the long name. Saturn has no entry in kNameRules, so launcher_system_infer
// depends on this test to reach the Saturn profile.
int launcher_console_is_saturn(const char* name)
{
    return lps_streq_ci(name, "saturn") || lps_streq_ci(name, "sega saturn");
}

// Like Saturn, Xbox is missing from kNameRules and is recognised by this test alone. A null name
// gives 0.
int launcher_console_is_xbox(const char* name) { return lps_streq_ci(name, "xbox") || lps_streq_ci(name, "ogxbox"); }

// Builds the record on the first call and hands out the same address on every later one, so
// pointers can be compared. Callers that arrive together wait in call_once until the one doing the
// work has finished, and none sees a half-filled profile.
const SystemProfile* launcher_system_segacd_profile()
{
    static SystemProfile segacd;
    static std::once_flag once;
    std::call_once(once, [] {
        // Copies the fields, not the tables behind them, so buttons, pad modes and filter are
        // shared with Genesis. The id also stays "genesis": looking it up with profile_by_id leads
        // to the Genesis row, and only the platform name or the address tells the two apart. The
        // copy must come first, or it would overwrite the changes below.
        segacd = *profile_by_id("genesis");
        segacd.platform = "SEGA CD";
        segacd.rom_noun = "Disc";
        // The Genesis row has 0 here, a check against the host's fingerprints; the disc goes to
        // the host's verifier instead.
        segacd.verify.mode = 1;
        segacd.verify.image_hash_only = 1;
        // Swaps the pointer in the copy only, so the Genesis settings list stays as it is.
        segacd.panels_settings = kSegaCdSettings;
    });
    return &segacd;
}

// Counts the rows of kProfiles. The SEGA CD record isn't among them, so a listing that should show
// it has to ask launcher_system_segacd_profile as well.
int launcher_system_profile_count() { return kProfileCount; }

const SystemProfile* launcher_system_profile_at(int index)
{
    // Valid indexes are 0 to the count minus 1. Both -1 and the count itself give null, so a
    // caller can also walk upward until null comes back.
    return index >= 0 && index < kProfileCount ? &kProfiles[index] : nullptr;
}

// Tries the platform name first and turns to capabilities only if no name matches. Profile ids
// aren't names here: a platform of "psx" matches no rule, so it ends at the PlayStation profile
// if, say, has_bios is set, and at Super Nintendo otherwise. "sega cd" takes the rule with the
// null profile and gets the derived record.
const SystemProfile* launcher_system_infer(const OstrelLauncherCGameInfo* game)
{
    const char* name = game ? game->platform : nullptr;
    // An empty platform counts as none given and goes straight to the capability test.
    if (name && *name) {
        if (launcher_console_is_saturn(name)) return profile_by_id("saturn");
        // The first rule with an equal name wins. The whole name must match, so "GAME BOY COLOR"
        // is not caught by the "GAME BOY" rule, and "PLAYSTATION 3" matches no rule at all.
        for (const NameRule& r : kNameRules)
            for (const char* n : r.names)
                if (n && lps_streq_ci(n, name)) return r.profile ? profile_by_id(r.profile) : launcher_system_segacd_profile();
        if (launcher_console_is_xbox(name)) return profile_by_id("xbox");
    }
    // Reached with no name or an unknown one. Any one of these flags is enough for the PlayStation
    // profile; a null game skips the test and gets the default below.
    if (game && (game->pad_mode_supported || game->has_window_size || game->has_renderer || game->has_bios ||
                 game->has_supersampling))
        return profile_by_id("psx");
    // The last resort, which keeps the result from being null as long as the snes row stays in
    // kProfiles.
    return profile_by_id("snes");
}
