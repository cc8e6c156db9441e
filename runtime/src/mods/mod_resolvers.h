#pragma once
// The package manager's side registries: built-in resolvers (a package's
// resolver "builtin:NAME") and media preparers (a package's prepare id).
// Both are filled before main and read afterwards; nothing in this build
// registers either, so they serve code that is added later and tests.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;

using ModPrepareProgress = std::function<bool(float fraction, const std::string& text)>;

struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature_id;
    std::filesystem::path disc_path;
    std::filesystem::path cache_root;
    std::filesystem::path application_dir;
    std::map<std::string, std::filesystem::path> inputs;
    ModPrepareProgress progress;
};

using ModMediaPreparer = std::function<bool(const ModPrepareContext& context,
                                            std::map<std::string, std::filesystem::path>& outputs,
                                            std::string& error)>;

struct MediaPreparer {
    ModMediaPreparer prepare;
    ModMediaPreparer probe;
};

bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver);
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& name);
void mod_clear_builtin_resolvers_for_tests();

bool mod_register_media_preparer(const std::string& name, ModMediaPreparer prepare, ModMediaPreparer probe);
const MediaPreparer* mod_find_media_preparer(const std::string& name);

}  // namespace TarnwheelV4
