#pragma once
// The committed plan's disc writes and overlays, applied to every sector
// the CD-ROM shim reads (mod_runtime_patch_disc_sector of
// media/cdrom_image.h). Emulation thread only.
#include <filesystem>
#include <string>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

struct RuntimeMods;

// Which writes and overlays touch each sector, in plan order.
void build_disc_index(RuntimeMods& s);
// The plan's disc guards, checked before the plan is installed: every
// write's expected bytes on the disc that will be mounted (mounted; empty:
// the stock disc s.disc_path) and every overlay's digest of the stock
// range. False with the first failure in error.
bool disc_plan_matches(const RuntimeMods& s, const ModResolution& plan, const std::filesystem::path& mounted,
                       std::string* error);
// The session's disc is mounted: from now on reads are patched.
void mod_runtime_enable_disc_patches();

}  // namespace TarnwheelV4
