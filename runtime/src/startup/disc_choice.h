#pragma once
// Which disc the session boots and whether it may: the remembered-path
// files beside the executable, the program's share of a disc set, the
// validation with its player-facing warnings and the choice itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/disc_content_hash.h"
#include "media/disc_roster.h"

// The disc set of the game description, filled once at start before any
// disc check and read-only afterwards.
extern TarnwheelV4::DiscRoster g_disc_metadata_roster;   // [game] discs
extern std::vector<std::string> g_disc_serials;          // [game] disc_serials
extern std::vector<int> g_program_discs;                 // [game] program_discs
extern std::vector<std::string> g_disc_netplay_fps;      // netplay_required_disc_fps
extern TarnwheelV4::NetplayDiscExpect g_netplay_disc_expect;

// Wrappers over the lists above.
int roster_index_for_disc(const TarnwheelV4::DiscRoster& roster, const std::filesystem::path& disc);
std::filesystem::path resolve_selected_disc(const TarnwheelV4::DiscRoster& roster, int selected_1based,
                                            const std::filesystem::path& persisted);
// fallback: the game's own serial (the description's id).
std::string expected_serial_for_disc(const std::filesystem::path& disc, const std::string& fallback);
TarnwheelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc);

// The number that scopes save-state slot names: 0 for a one-disc game, the
// selected disc (1-based) of a multi-disc game, or that disc's position in
// the program set when the game is one program of a set.
int save_state_disc_scope(int disc_count, int selected_1based);

// disc.cfg / bios.cfg: one path on the first line, relative to the
// executable's folder when inside it, forward slashes.
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* file_name);
std::filesystem::path read_cached_path(const char* argv0, const char* file_name);
void write_cached_path(const char* argv0, const char* file_name, const std::filesystem::path& path);
// The same in a given folder; false (after saying why on stderr) when the
// file could not be written.
bool write_cached_path_in(const std::filesystem::path& folder, const char* file_name,
                          const std::filesystem::path& path);

std::filesystem::path title_prepare_disc(const std::filesystem::path& path);
// The file to mount for a picked one (a raw file its cue sheet owns
// becomes that cue sheet).
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& remembered,
                                                  const std::filesystem::path& exe_folder);
bool disc_belongs_to_other_program(const std::filesystem::path& disc);

struct DiscValidation {
    bool opened = false;
    bool has_header = false;
    bool id_matches = false;
    std::string detail;
    std::string wrong_disc;  // empty when the disc is acceptable
};
DiscValidation validate_disc_image(const std::filesystem::path& path, const std::string& game_id);
// Shows "Disc Image Not Found" / "Disc Image Warning" or the wrong-disc
// notice; true when the disc may be booted.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& game_id);
void wrong_disc_notice(const std::string& sentence);
// The sentence of the last refused wrong disc; cleared by every launch
// validation. Start-up turns it into the "wrong_disc" refusal.
const std::string& wrong_disc_sentence();

// The game's display name for the picker title.
void disc_choice_set_game_name(const std::string& name);
bool pick_runtime_file(const std::string& title, const char* filter, std::filesystem::path& out,
                       const char* option_name);

// The disc to boot: --disc (override, may be null) alone when given, else
// the configured disc, disc.cfg, the picker. Empty when none; the reason is
// in the player message and wrong_disc_sentence(). Never throws.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured,
                                               const std::string* disc_override, const std::string& game_id,
                                               const char* argv0);
// The image the session mounts (a mod's private disc when there is one).
std::string session_disc_path(const std::filesystem::path& stock_disc);
