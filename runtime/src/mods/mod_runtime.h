#pragma once
// The mod runtime of the running game: one process-wide record holding the
// package catalog beside the executable, the committed plan and the last
// plan offered for commit, the session flags and the disc layer's indexes.
// mod_commit fills it; mod_main_patch and mod_disc_layer carry the plan
// out; mod_disc_files appends replaced files behind the disc. Main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_plan.h"

namespace TarnwheelV4 {

// Sectors appended behind the disc's end: count Mode 2 sectors of 2336
// bytes each (subheader and 2328 bytes, no sync or header).
// One mod CD-DA track in the CD-DA view: count sectors from lba, from a
// resource's raw audio (data) or from the disc's own audio at source_lba.
struct ModAudioTrack {
    uint32_t lba = 0;
    uint32_t count = 0;
    uint32_t source_lba = 0;
    const uint8_t* data = nullptr;
};

struct DiscExtent {
    uint32_t lba = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
};
// Bytes laid over the user-data stream (LBA * 2048 + byte), such as the
// directory record of a replaced file.
struct DerivedDiscPatch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct RuntimeMods {
    ModPackageManager manager{std::filesystem::path()};
    ModResolution plan;        // the committed, running plan
    ModResolution validation;  // the last plan offered, kept when refused
    std::string game_id;
    std::string error;
    std::string exe_sha256;  // of the game executable file, or empty
    std::string disc_sha256;  // of disc_path's content, or empty
    // The stock disc's files that targets name, by ISO path: lowercase hex
    // SHA-256, empty when the file could not be hashed. The source identity
    // says which disc and file state they belong to (empty: not reusable).
    std::string disc_files_source_identity;
    std::map<std::string, std::string> disc_files;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;  // the derived disc to mount, or empty
    uint32_t entry_phys = 0;  // the executable's entry PC & 0x1FFFFFFF
    uint64_t preparation_revision = 1;
    bool cached_prepare = false;
    // Raised while the launcher's preparation runs.
    bool provider_preparing = false;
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
    // A prepared netplay ticket is valid; any change of the plan's inputs
    // clears it.
    bool ticket_ready = false;
    // The state file's digest ("sha256:" + hex) by path, as last written
    // by this process, and whether that record is current.
    std::map<std::filesystem::path, std::string> loaded_catalog;
    bool catalog_stamped = false;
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
    // Sectors appended behind the disc (in LBA order, no gaps) from
    // extent_start on (0: none), directory-record patches and the owned
    // sectors of replaced files the extents point into (mod_disc_files).
    std::vector<DiscExtent> disc_extents;
    std::vector<DerivedDiscPatch> derived_disc_patches;
    std::vector<std::vector<uint8_t>> derived_disc_storage;
    uint32_t extent_start = 0;
    // The mod CD-DA tracks, back to back from LBA 150 of the CD-DA view.
    std::vector<ModAudioTrack> audio_tracks;
    // Plug-ins are being activated; only then may the disc be extended.
    bool activating = false;
    std::string current_plugin;
};

RuntimeMods& mod_runtime_state();

// Lowercase hex SHA-256 of a text.
std::string sha256_text(const std::string& text);
// Where prepared media are cached: $XDG_CACHE_HOME (else ~/.cache)
// joined with "tarnwheel/imports", created private (0700); empty when
// neither variable names a folder.
std::filesystem::path media_cache_root();

}  // namespace TarnwheelV4
