#pragma once
// Start-up initialisation of the mod runtime and the plan commit: the
// catalog beside the executable is scanned and the selections read once;
// the session start commits the selected plan for its disc or refuses.
// Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "mods/mod_catalog.h"
#include "mods/mod_plan.h"

namespace TarnwheelV4 {

struct RuntimeMods;

// Progress of a preparation: (fraction, text) -> false cancels.
using ModPrepareProgress = std::function<bool(float, const std::string&)>;

bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& exe_path, std::string* error);
// Checks the required disc, hashes it, prepares resources, resolves and
// installs the plan. Without an initialisation mods are off and the commit
// succeeds doing nothing; after a failed one it refuses.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool save_selection);
// verify_netplay: the plan must also be one a peer can check (resources
// with digests) and resolve like the session's agreed fingerprint.
bool install_plan(RuntimeMods& s, ModResolution plan, bool save_selection, bool verify_netplay, std::string* error);
// Resources of manager (null: the runtime's) prepared for disc; with
// require_disc_identity the disc is hashed first when its digest is unknown.
bool prepare_resources(const std::filesystem::path& disc, std::string* error, bool require_disc_identity,
                       ModPackageManager* manager);
// The resolver's plan for the runtime's game and disc over manager's
// selections (its pointers point into manager's catalog).
ModResolution resolve_with_disc_files(const ModPackageManager& manager, RuntimeMods& s, bool deferred);
// Measures disc afresh into disc_sha256.
bool verify_title_loading_disc(RuntimeMods& s, const std::filesystem::path& disc, std::string* error);
// Measures disc unless it is the known one; an unreadable disc leaves the
// digest empty.
void note_disc(RuntimeMods& s, const std::filesystem::path& disc);

// The fingerprint a netplay session agreed on (empty: none).
void mod_runtime_set_session_plan_fp(const std::string& fp);
const std::string& mod_runtime_session_plan_fp();
// The fingerprint this machine would commit for disc, installing nothing;
// empty when the plan does not resolve or a peer could not check it.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
// An empty session fingerprint passes; else the portable one must equal it.
bool mod_runtime_verify_session_plan_fp(std::string* error);
bool preparation_continues(float fraction, const std::string& text, std::string* error);
// Runs commit with progress as this thread's progress callback.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const ModPrepareProgress& progress);

}  // namespace TarnwheelV4
