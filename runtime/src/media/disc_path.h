#pragma once
// Which file to mount for a disc image the user picked, and which file
// holds its data track. Never fails, never prints: a deviation from the
// pick is explained in note.
#include <filesystem>
#include <string>

namespace TarnwheelV4 {

struct DiscPathResolution {
    std::filesystem::path picked;  // made absolute (as given when that fails)
    std::filesystem::path mount;   // what ImageReader::Open is given
    std::filesystem::path data;    // the file of the data track
    bool from_cue = false;         // mount is a usable cue sheet
    bool upgraded_to_cue = false;  // a raw file was replaced by its cue sheet
    bool cue_fallback = false;     // an unusable cue sheet fell back to a data file
    std::string note;              // for the user; empty when nothing to say
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& picked);

}  // namespace TarnwheelV4
