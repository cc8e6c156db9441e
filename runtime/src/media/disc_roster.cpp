// Disc roster logic: matching picked paths to set positions, the program's
// own discs, serial keys and the wrong-disc sentence.
#include "media/disc_roster.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

const char* const kTerritoryPrefixes[] = {"SCUS", "SLUS", "SCES", "SLES", "SCED", "SLED",
                                          "SCPS", "SLPS", "SLPM", "SCPM", "ESPM"};

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string folded_stem(const fs::path& p) { return disc_roster_fold(p.stem().string()); }

std::string collect_alnum_upper(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string disc_roster_fold(const std::string& value)
{
    std::string out = value;
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string disc_roster_key(const fs::path& p)
{
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    a = a.lexically_normal();
    a.replace_extension();
    return disc_roster_fold(a.generic_string());
}

int disc_roster_index(const DiscRoster& roster, const fs::path& disc)
{
    if (disc.empty()) return -1;
    const std::string key = disc_roster_key(disc);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_roster_key(roster[i]) == key) return int(i);
    const std::string stem = folded_stem(disc);
    int found = -1;
    for (size_t i = 0; i < roster.size(); ++i) {
        if (folded_stem(roster[i]) != stem) continue;
        if (found >= 0) return -1;
        found = int(i);
    }
    return found;
}

fs::path disc_roster_selected(const DiscRoster& roster, int selected_1based, const fs::path& persisted)
{
    const int idx = selected_1based - 1;
    if (roster.size() >= 2 && idx >= 0 && size_t(idx) < roster.size() && idx != disc_roster_index(roster, persisted))
        return roster[size_t(idx)];
    return persisted;
}

DiscRoster disc_roster_program_subset(const DiscRoster& set_roster, const std::vector<int>& program_discs)
{
    if (program_discs.empty()) return set_roster;
    DiscRoster out;
    for (int p : program_discs)
        if (p >= 1 && size_t(p) <= set_roster.size()) out.push_back(set_roster[size_t(p - 1)]);
    return out;
}

bool disc_roster_program_owns(const std::vector<int>& program_discs, int set_position_1based)
{
    if (program_discs.empty()) return true;
    for (int p : program_discs)
        if (p == set_position_1based) return true;
    return false;
}

bool disc_roster_program_foreign(const DiscRoster& set_roster, const std::vector<int>& program_discs,
                                 const fs::path& disc)
{
    if (program_discs.empty()) return false;
    const int idx = disc_roster_index(set_roster, disc);
    if (idx < 0) return false;
    return !disc_roster_program_owns(program_discs, idx + 1);
}

int disc_roster_program_set_position(const std::vector<int>& program_discs, int own_1based)
{
    if (program_discs.empty()) return 0;
    if (own_1based >= 1 && size_t(own_1based) <= program_discs.size()) return program_discs[size_t(own_1based - 1)];
    return program_discs.front();
}

std::string disc_roster_value(const DiscRoster& roster, const std::vector<std::string>& values, const fs::path& disc,
                              const std::string& fallback)
{
    const int idx = disc_roster_index(roster, disc);
    if (idx >= 0 && size_t(idx) < values.size() && !values[size_t(idx)].empty()) return values[size_t(idx)];
    return fallback;
}

std::string disc_roster_expected_serial(const DiscRoster& roster, const std::vector<std::string>& serials,
                                        const fs::path& disc, const std::string& fallback)
{
    if (serials.empty()) return fallback;
    return disc_roster_value(roster, serials, disc, std::string());
}

std::string disc_roster_expected_serial(const DiscRoster& roster, const std::vector<std::string>& serials,
                                        const std::vector<int>& program_discs, const fs::path& disc,
                                        const std::string& fallback)
{
    if (!serials.empty() && disc_roster_program_foreign(roster, program_discs, disc)) return fallback;
    return disc_roster_expected_serial(roster, serials, disc, fallback);
}

std::string disc_roster_serial_key(const std::string& serial)
{
    const size_t semi = serial.find(';');
    std::string c = collect_alnum_upper(semi == std::string::npos ? serial : serial.substr(0, semi));
    bool territory = false;
    if (c.size() >= 4)
        for (const char* t : kTerritoryPrefixes)
            if (c.compare(0, 4, t) == 0) territory = true;
    if (c.size() == 10 && territory && is_alpha(c[4])) c.erase(4, 1);
    bool shape = c.size() >= 9;
    for (size_t i = 0; shape && i < 9; ++i) shape = i < 4 ? is_alpha(c[i]) : is_digit(c[i]);
    if (shape) return c.substr(0, 4) + "-" + c.substr(4, 5);
    return disc_roster_fold(serial);
}

DiscSetSerial disc_roster_judge_serial(const std::vector<std::string>& serials, size_t discs_in_set,
                                       const std::string& read)
{
    if (serials.empty() || serials.size() < discs_in_set) return DiscSetSerial::NotJudged;
    for (const auto& s : serials)
        if (s.empty()) return DiscSetSerial::NotJudged;
    if (read.empty()) return DiscSetSerial::NotListed;
    const std::string key = disc_roster_serial_key(read);
    for (const auto& s : serials)
        if (disc_roster_serial_key(s) == key) return DiscSetSerial::Listed;
    return DiscSetSerial::NotListed;
}

DiscSetSerial disc_roster_outside_list(const DiscRoster& roster, const std::vector<std::string>& serials,
                                       const fs::path& disc, bool serial_expected, bool readable,
                                       const std::string& read)
{
    if (serial_expected || !readable || disc_roster_index(roster, disc) >= 0) return DiscSetSerial::NotJudged;
    return disc_roster_judge_serial(serials, roster.size(), read);
}

bool disc_roster_wrong_disc(DiscSetSerial judgement) { return judgement == DiscSetSerial::NotListed; }

std::string disc_roster_serial_list(const std::vector<std::string>& serials)
{
    std::string out;
    for (const auto& s : serials) {
        if (s.empty()) continue;
        const std::string key = disc_roster_serial_key(s);
        if (!out.empty()) out += ", ";
        out += (key.size() == 10 && key[4] == '-') ? key : s;
    }
    return out;
}

std::string disc_roster_wrong_disc_sentence(const std::string& read, const std::string& needs)
{
    if (read.empty())
        return needs.empty() ? std::string() : "No serial was found on this disc. This build needs " + needs + ".";
    if (needs.empty()) return "This disc is " + read + ". This build is made for another disc.";
    return "This disc is " + read + ". This build needs " + needs + ".";
}

}  // namespace TarnwheelV4
