// The walk reads every file named manifest.toml with the package reader,
// so a manifest the catalog would refuse is an error here too; a walk
// error ends that root but not the audit.
#include "mods/mod_plugin_audit.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "mods/mod_package.h"
#include "mods/mod_plugins.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& roots)
{
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const std::string& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code kind_ec;
            if (it->path().filename() != "manifest.toml" || !it->is_regular_file(kind_ec))
                continue;
            ModPackage package;
            std::string error;
            if (!mod_read_manifest(it->path(), package, &error)) {
                audit.errors.push_back(it->path().string() + ": " + error);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin& p : package.plugins)
                declared.insert(p.id);
        }
        if (ec)
            audit.errors.push_back(root + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id))
            audit.undeclared.push_back(id);
    return audit;
}

int mod_plugin_audit_report(const std::vector<std::string>& roots)
{
    const ModPluginAudit audit = mod_audit_registered_plugins(roots);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), mod_registered_plugin_ids().size());
    for (const std::string& e : audit.errors)
        std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared)
        std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

}  // namespace TarnwheelV4
