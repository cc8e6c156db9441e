#pragma once
// The content digest of a disc (SHA-256 of its data file, or of every raw
// sector of a CHD) and the check against the original discs a build
// accepts. Digests and fingerprints are 64 lower-case hex digits.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnwheelV4 {

// What netplay requires of a disc.
struct NetplayDiscExpect {
    bool require_cue = false;
    int required_tracks = 0;  // below 1: no requirement
    bool has_required_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: no requirement
};

// Filled once at start from the game description; empty: no requirement.
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();

// Called every 16 MiB hashed (done, total bytes); true goes on, false
// stops the hash with an error.
using DiscHashProgress = bool (*)(void* user, uint64_t done, uint64_t total);

bool disc_content_sha256(const std::filesystem::path& path, std::string& out, std::string* error,
                         DiscHashProgress progress = nullptr, void* progress_user = nullptr);
bool required_disc_content_matches(const std::filesystem::path& path, const std::vector<std::string>& expected,
                                   std::string* error, const std::vector<std::string>& expected_fps,
                                   DiscHashProgress progress = nullptr, void* progress_user = nullptr);
// Against required_disc_sha256() and required_disc_fps().
bool required_original_disc_matches(const std::filesystem::path& path, std::string* error,
                                    DiscHashProgress progress = nullptr, void* progress_user = nullptr);

}  // namespace TarnwheelV4
