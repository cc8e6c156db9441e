#pragma once
// The mod selection from inside the game: the pause menu and the
// presentation settings save it, switch features and set their options,
// and ask which features are selected and which run. A change goes through
// the launcher's change transaction (registered by start-up), which saves
// the state file and re-checks the plan; the running plan is never
// touched. Main thread only.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "mods/mod_catalog.h"

namespace TarnwheelV4 {

struct RuntimeMods;

// One change to the package manager: true when it held, else false with
// its error text.
using ModChangeStep = std::function<bool(ModPackageManager&, std::string*)>;
// Runs one step as a transaction: 1 done, 0 failed (the runtime's error
// text says why).
using ModChangeTransaction = int (*)(const ModChangeStep& step);
void mod_runtime_set_change_transaction(ModChangeTransaction transaction);

// Records the digest ("sha256:" + hex) of the state file under its path in
// files, or forgets the path when the file is absent; false when the file
// could not be hashed or its existence not told.
bool record_selection_file(RuntimeMods& s, std::map<std::filesystem::path, std::string>& files);

// Whether every texture resource of the feature names an installed pack
// (a feature whose "replacements" option is "false" needs none). fresh
// checks again; otherwise a verdict from before is reused.
bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string* error,
                           bool fresh);

// The install verdict (ok, message) of the pack folder at path for the
// texture game id: checked once, then kept until the verdicts are
// forgotten.
std::pair<bool, std::string> texture_install_verdict(const std::string& game, const std::string& path);
// Forgets every kept verdict (a pack folder was chosen anew).
void texture_install_forget(void);

// The changes themselves, also reached by the launcher's table.
int feature_enable_impl(const char* package_id, const char* feature_id, int enabled);
int feature_set_option_impl(const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);

}  // namespace TarnwheelV4

int psx_mod_save_selection(void);
// 1 done, 0 failed.
int psx_mod_feature_enable(const char* package_id, const char* feature_id, int enabled);
int psx_mod_feature_set_option(const char* package_id, const char* feature_id, const char* option_id,
                               const char* value);
// Enabled in the current selection / part of the running plan.
int psx_mod_feature_selected(const char* package_id, const char* feature_id);
int psx_mod_feature_active(const char* package_id, const char* feature_id);
