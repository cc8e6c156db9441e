// The artwork catalog: the user's own scans of the game (front, back, disc
// label, others) in a folder per disc serial, ranked and ordered, and the
// arithmetic the gallery steps and fits its pictures with.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace launcher_artwork {

struct Catalog {
    std::vector<std::filesystem::path> images;
};

// Pictures larger than this are left out of a catalog.
constexpr unsigned long long kMaxImageBytes = 33554432ull;

bool supported(const std::string& serial);
std::filesystem::path folder(const std::filesystem::path& home, const std::string& serial);
std::filesystem::path root(const std::filesystem::path& executable_directory);
Catalog scan(const std::filesystem::path& home, const std::string& serial);
int rank(const std::filesystem::path& path);
std::pair<float, float> fit(float w, float h, float max_w, float max_h);
size_t step(size_t current, size_t count, int direction);
std::string lower(const std::string& text);
std::string utf8_bytes(const std::filesystem::path& path);

}  // namespace launcher_artwork
