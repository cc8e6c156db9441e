#pragma once
// Donor media a mod needs but cannot ship: the user's own disc or file,
// loaded whole and checked against the size and SHA-256 the manifest
// declares. The loaded bytes do not depend on the container (BIN/CUE, CHD)
// or on an N64 image's byte order.
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

std::string mod_sha256_hex(const uint8_t* data, size_t size);

// Formats "psx-disc" (2048 user bytes of each data-track sector),
// "psx-mode2" (each data-track sector without sync and header, 2336
// bytes), "file" and "n64-rom" (big-endian order). bytes is reset at
// entry and set only on success; error is cleared at entry.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t expected_size,
                    const std::string& expected_sha256, ModBytes& bytes, std::string* error);

}  // namespace TarnwheelV4
