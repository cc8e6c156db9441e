#pragma once
// The host's mod offer applied to a peer's own catalog: the offered
// versions are selected, every offered feature list is switched on with
// its options and everything else the shared simulation could see is
// switched off. Host-only features keep the local choice. Main thread
// only.
//
// Also which features of a plan may stay one player's own in a match, and
// whether a plan's resources can be checked by a peer.
//
// A feature list ("feats") is "," separated tokens; a token is a feature
// id, optionally "=" and options "A~1+B~x" (option id "~" value).
#include <string>
#include <vector>

#include "mods/mod_catalog.h"

struct PsxLobbyMatchCaps;

namespace TarnwheelV4 {

// The feature id before the first "=", and the option list after it.
void feat_token_split(const std::string& token, std::string* name, std::string* opts);
// True for an empty list (every feature is wanted) or a list naming the id.
bool feat_csv_wants(const std::string& feats, const std::string& feature_id);
// Every token names a feature of the package; else false with why.
bool feat_csv_all_known(const ModPackage& package, const std::string& feats, std::string* error);
// Sets the options of the first token for the feature that carries any.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                            const std::string& feats, std::string* error);
// Changes manager's selections to the offer; stops at the first failure,
// leaving what it changed (the caller keeps a copy to restore).
bool apply_host_mod_plan(ModPackageManager& manager, const PsxLobbyMatchCaps& caps, std::string* error);

// The plan's features that only act on this player's view, input or host
// output ("package/feature", ascending): every plug-in of theirs is
// netplay-safe, they write no RAM, overlay no disc data, and their package
// derives no disc.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// Every resource of a plan sent over netplay carries its bytes and a
// SHA-256; else false with the first that does not.
bool netplay_resources_verified(const ModResolution& plan, std::string* error);

}  // namespace TarnwheelV4
