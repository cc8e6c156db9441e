#pragma once
// Start-up initialisation of the mod runtime and the plan commit: the
// catalog beside the executable is scanned and the selections read once;
// the session start commits the selected plan for its disc or refuses.
// Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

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
bool install_plan(RuntimeMods& s, ModResolution plan, bool save_selection, std::string* error);
bool preparation_continues(float fraction, const std::string& text, std::string* error);
// Runs commit with progress as this thread's progress callback.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const ModPrepareProgress& progress);

}  // namespace TarnwheelV4
