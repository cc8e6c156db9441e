#pragma once
// The disc set of a game and the set positions this program boots: pure
// functions over the lists of the game description (roster of disc paths,
// expected serials, 1-based program positions). No state of their own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnwheelV4 {

enum class DiscSetSerial : int32_t { NotJudged = 0, Listed = 1, NotListed = 2 };

using DiscRoster = std::vector<std::filesystem::path>;

std::string disc_roster_fold(const std::string& value);
// Absolute, normalised, extension removed, forward slashes, upper-cased.
std::string disc_roster_key(const std::filesystem::path& p);
// Roster index of the disc: by key, else by a unique file stem; -1 when
// absent or ambiguous.
int disc_roster_index(const DiscRoster& roster, const std::filesystem::path& disc);
std::filesystem::path disc_roster_selected(const DiscRoster& roster, int selected_1based,
                                           const std::filesystem::path& persisted);
DiscRoster disc_roster_program_subset(const DiscRoster& set_roster, const std::vector<int>& program_discs);
bool disc_roster_program_owns(const std::vector<int>& program_discs, int set_position_1based);
bool disc_roster_program_foreign(const DiscRoster& set_roster, const std::vector<int>& program_discs,
                                 const std::filesystem::path& disc);
int disc_roster_program_set_position(const std::vector<int>& program_discs, int own_1based);
std::string disc_roster_value(const DiscRoster& roster, const std::vector<std::string>& values,
                              const std::filesystem::path& disc, const std::string& fallback);
std::string disc_roster_expected_serial(const DiscRoster& roster, const std::vector<std::string>& serials,
                                        const std::vector<int>& program_discs, const std::filesystem::path& disc,
                                        const std::string& fallback);
std::string disc_roster_expected_serial(const DiscRoster& roster, const std::vector<std::string>& serials,
                                        const std::filesystem::path& disc, const std::string& fallback);
// "SLUS_091.73;1", "slus-09173" -> "SLUS-09173"; other texts folded as they are.
std::string disc_roster_serial_key(const std::string& serial);
DiscSetSerial disc_roster_judge_serial(const std::vector<std::string>& serials, size_t discs_in_set,
                                       const std::string& read);
DiscSetSerial disc_roster_outside_list(const DiscRoster& roster, const std::vector<std::string>& serials,
                                       const std::filesystem::path& disc, bool serial_expected, bool readable,
                                       const std::string& read);
bool disc_roster_wrong_disc(DiscSetSerial judgement);
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
std::string disc_roster_wrong_disc_sentence(const std::string& read, const std::string& needs);

}  // namespace TarnwheelV4
