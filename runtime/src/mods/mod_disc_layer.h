#pragma once
// The committed plan's disc writes and overlays, applied to every sector
// the CD-ROM shim reads (mod_runtime_patch_disc_sector of
// media/cdrom_image.h). Emulation thread only.
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

struct RuntimeMods;
struct DiscExtent;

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
// Applies the plan's writes and overlays and the directory patches to one
// sector as read (raw: 2352 bytes, else 2048 user bytes); a raw sector that
// changed gets its EDC and ECC anew. Does not wait for the disc to be
// mounted. False when nothing changed.
bool patch_committed_disc_sector(uint32_t lba, bool raw_sector, uint8_t* bytes, uint32_t size);
// The appended extent holding lba, or null; seen whether or not the disc
// is mounted yet.
const DiscExtent* disc_extent_at(const RuntimeMods& s, uint32_t lba);
// Marks the sectors [first, last] as touched, so the shim's reads of them
// take the patching path.
void mark_touched_lbas(RuntimeMods& s, uint32_t first, uint32_t last);
// Empties the extents, the directory patches and their stored sectors,
// and the mod CD-DA tracks.
void clear_disc_extents(RuntimeMods& s);

}  // namespace TarnwheelV4
