/*
 * Builds manifest text from small pieces, writes it into a mods folder and fills match records to
 * go with it. A test starts with header, whose keys must precede any table in TOML, appends the
 * feature, option and plug-in tables it needs, and hands the text to put_package. The record side
 * is separate: offer turns a list of Pkg into the fixed-size record. Strings are pasted in without
 * escaping, so ids must not contain quotes or backslashes.
 */
#pragma once
// Mods trees written as a player's folder would hold them, and match
// records as the lobby would carry a host's offer.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "netplay/psx_lobby.h"
#include "test_support.h"

namespace mod_tree {

inline std::string header(const std::string& id, const std::string& version, int format = 11)
{
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + "\"\n\n[[target]]\ngame_id = \"*\"\n";
}

inline std::string feature(const std::string& id, bool on = false)
{
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n";
}

// The range is fixed at 1 to 8 but def is not checked against it, so 9 writes a default outside
// the range.
inline std::string int_option(const std::string& feature_id, const std::string& id, int def = 2)
{
    return "\n[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 1\nmax = 8\ndefault = " + std::to_string(def) + "\n";
}

inline std::string plugin(const std::string& feature_id, const std::string& id, const std::string& netplay = "")
{
    // An empty netplay value leaves the key out altogether.
    return "\n[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" +
           (netplay.empty() ? std::string() : "netplay = \"" + netplay + "\"\n");
}

inline void put_package(const std::filesystem::path& mods, const std::string& id, const std::string& version,
                        const std::string& text)
{
    const std::filesystem::path dir = mods / "installed" / id / version;
    std::filesystem::create_directories(dir);
    psx_test::write_text(dir / "manifest.toml", text);
}

struct Pkg {
    std::string id, ver, feats;
};

inline PsxLobbyMatchCaps offer(const std::vector<Pkg>& pkgs, const std::string& fp, int valid = 1)
{
    PsxLobbyMatchCaps caps;
    // Clears the unused entries too; snprintf then cuts overlong text to its field and terminates
    // it.
    std::memset(&caps, 0, sizeof caps);
    caps.valid = valid;
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fp.c_str());
    caps.mod_count = int(pkgs.size());
    for (size_t i = 0; i < pkgs.size() && i < 12; ++i) {
        std::snprintf(caps.mods[i].id, sizeof caps.mods[i].id, "%s", pkgs[i].id.c_str());
        std::snprintf(caps.mods[i].ver, sizeof caps.mods[i].ver, "%s", pkgs[i].ver.c_str());
        std::snprintf(caps.mods[i].feats, sizeof caps.mods[i].feats, "%s", pkgs[i].feats.c_str());
    }
    return caps;
}

// Upper-case digits fail, so this also checks the letter case of a digest.
inline bool hex64(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace mod_tree
