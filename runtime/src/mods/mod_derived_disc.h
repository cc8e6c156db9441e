#pragma once
// A plan's derived disc: the stock image with a package's VCDIFF delta
// applied by the xdelta3 decoder, built once per plan fingerprint into the
// mods root's "cache" folder and mounted instead of the stock disc.
#include <filesystem>
#include <string>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

struct RuntimeMods;

// out: the disc to mount, empty for a plan without a derived disc.
bool materialize_derived_disc(const RuntimeMods& s, const ModResolution& plan, std::filesystem::path& out,
                              std::string* error);
// The single raw image behind a disc path (the first FILE of a cue sheet).
std::filesystem::path raw_image_path(const std::filesystem::path& path, std::string* error);
// Runs the decoder from an argv (no shell) with a time limit; false with
// the reason.
bool run_xdelta_decode(const std::filesystem::path& executable, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output, int timeout_ms,
                       std::string* error);
// The derived disc of the committed plan, or empty.
const std::filesystem::path& mod_runtime_effective_disc_path();

}  // namespace TarnwheelV4
