#pragma once
// Which mod plan a peer commits for a netplay session: the host's offer
// from the lobby's match record applied to the local catalog, the local
// selection unchanged (direct, LAN) with its portable fingerprint as the
// session's, or only the features that act on this player's own view. A
// registered title profile takes every path over. A failed commit gives
// the manager and the session fingerprint back as they were. Main thread
// only.
#include <filesystem>
#include <string>

struct PsxLobbyMatchCaps;

namespace TarnwheelV4 {

// Against the lobby's match record (psx_lobby_match_caps).
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
// Against the given record; null or not valid: none was published.
bool mod_runtime_commit_for_netplay_offer(const std::filesystem::path& disc, const PsxLobbyMatchCaps* caps,
                                          std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
// Keeps the view features of the user's selection (with host_only_features
// only the host-only ones); a plan without any, or one that does not
// install, leaves the vanilla clear standing.
bool commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool host_only_features);

}  // namespace TarnwheelV4
