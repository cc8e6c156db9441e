#pragma once
// Title netplay profiles: when a mod of the game registered one, the plan
// a netplay session commits is built from it: the simulation plug-in, and
// the settings the host dictates, the title's loading path, or content
// features both peers verify by digest. The identities the peers compare
// are computed here. Main thread only.
#include <filesystem>
#include <map>
#include <string>

#include "mods/mod_catalog.h"
#include "netplay/psx_lobby.h"

struct TarnModNetplayProfile;

namespace TarnwheelV4 {

// Commits the registered profile's plan against the lobby's match record;
// without a profile the vanilla clear.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
// Against the given record (null or not valid: none published).
bool mod_runtime_commit_netplay_offer(const std::filesystem::path& disc, const PsxLobbyMatchCaps* caps,
                                      std::string* error);
// The options identity / content offer identity the offer yields.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string* fingerprint,
                                              std::string* error);
bool mod_runtime_netplay_profile_content_fingerprint(const PsxLobbyMatchCaps& caps,
                                                     const std::filesystem::path& disc, std::string* fingerprint,
                                                     std::string* error);

// The offer split into its one settings package and its content packages.
bool split_profile_offer(const TarnModNetplayProfile& profile, const PsxLobbyMatchCaps& caps,
                         PsxLobbyMatchCaps* settings, PsxLobbyMatchCaps* content, std::string* error);
// source with every package off but the profile's loading feature.
ModPackageManager title_loading_selection(const ModPackageManager& source);

}  // namespace TarnwheelV4
