#pragma once
// The mod runtime of the running game: one process-wide record holding the
// package catalog beside the executable, the committed plan and the last
// plan offered for commit, the session flags and the disc layer's indexes.
// mod_commit fills it; mod_main_patch and mod_disc_layer carry the plan
// out. Main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_plan.h"

namespace TarnwheelV4 {

struct RuntimeMods {
    ModPackageManager manager{std::filesystem::path()};
    ModResolution plan;        // the committed, running plan
    ModResolution validation;  // the last plan offered, kept when refused
    std::string game_id;
    std::string error;
    std::string exe_sha256;  // of the game executable file, or empty
    std::string disc_sha256;  // of disc_path's content, or empty
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;  // the derived disc to mount, or empty
    uint32_t entry_phys = 0;  // the executable's entry PC & 0x1FFFFFFF
    uint64_t preparation_revision = 1;
    bool cached_prepare = false;
    bool initialized = false;
    // Initialisation was attempted and failed (its reason in
    // initialize_error): the player's mods could not be read, so a commit
    // refuses instead of starting the game without them.
    bool initialize_failed = false;
    std::string initialize_error;
    bool plan_committed = false;
    // The executable writes were applied this session, or their
    // application was refused; a refusal is kept apart so that a later
    // state load checks the plan instead of forcing its bytes.
    bool main_applied = false;
    bool main_refused = false;
    bool netplay_view_plan = false;
    // The disc layer (mod_disc_layer): which plan writes and overlays
    // touch each sector, raw (2352-byte) and user-data (2048-byte)
    // addressing; patches reach reads once the session's disc is mounted.
    std::map<uint32_t, std::vector<uint64_t>> raw_disc_index, user_disc_index;
    std::map<uint32_t, std::vector<uint64_t>> raw_overlay_index, user_overlay_index;
    // One bit per LBA any of the four indexes lists, so a read of a sector
    // no patch touches costs one bit test.
    std::vector<uint64_t> touched_lbas;
    bool disc_enabled = false;
    bool disc_guard_failed = false;
};

RuntimeMods& mod_runtime_state();

// Lowercase hex SHA-256 of a text.
std::string sha256_text(const std::string& text);
// Where prepared media are cached: $XDG_CACHE_HOME (else ~/.cache)
// joined with "tarnwheel/imports", created private (0700); empty when
// neither variable names a folder.
std::filesystem::path media_cache_root();

}  // namespace TarnwheelV4
