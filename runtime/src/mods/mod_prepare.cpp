// Preparation works on a copy of the stored selections and installs it
// only when every enabled feature's preparer succeeded and returned
// exactly declared, digest-verified outputs; files a failed preparer wrote
// stay in the cache. A preparer or progress callback that throws fails the
// whole operation with its text.
#include <exception>

#include "mods/mod_archive.h"
#include "mods/mod_catalog.h"
#include "mods/mod_resolvers.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package_id,
                                                    const std::string& feature_id,
                                                    const std::string& option_id) const
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return {};
    auto it = plan.selections.find(package_id);
    return effective_option_value(*package, it == plan.selections.end() ? ModSelection{} : it->second, feature_id,
                                  option_id);
}

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc_path,
                                          const fs::path& cache_root, std::string* error, bool cached_only,
                                          const std::function<bool(float, const std::string&)>& progress)
{
    try {
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> working = selections_;
        auto fail = [&](const std::string& why) {
            set_error(error, why);
            return false;
        };
        for (const auto& entry : packages_) {
            const std::string& id = entry.first;
            const ModPackage* p = selected_package(id);
            if (!p || p->prepare.empty())
                continue;
            bool targeted = false;
            for (const ModTarget& t : p->targets)
                targeted = targeted || t.game_id == "*" || t.game_id == game_id;
            if (!targeted)
                continue;
            auto sel = effective.find(id);
            const ModSelection selection = sel == effective.end() ? ModSelection{} : sel->second;
            for (const ModFeature& f : p->features) {
                if (!is_feature_enabled(*p, selection, f))
                    continue;
                const MediaPreparer* preparer = mod_find_media_preparer(p->prepare);
                if (!preparer)
                    return fail(p->name + ": media preparer is not installed");
                if (progress && !progress(-1.0f, "Preparing " + f.name))
                    return fail("Preparation canceled.");
                ModPrepareContext context;
                context.package = p;
                context.feature_id = f.id;
                context.disc_path = disc_path;
                context.cache_root = cache_root;
                context.application_dir = root_.parent_path();
                context.progress = progress;
                for (const ModResource& r : p->resources) {
                    if (r.feature_id != f.id || !r.input_only || !conditions_match(*p, selection, f.id, r.when))
                        continue;
                    const fs::path path = feature_resource_path(id, f.id, r.id);
                    if (path.empty() && r.required)
                        return fail(p->name + ": select " + r.label);
                    context.inputs[r.id] = path;
                }
                std::map<std::string, fs::path> outputs;
                std::string why;
                const ModMediaPreparer& call = cached_only ? preparer->probe : preparer->prepare;
                if (!call || !call(context, outputs, why))
                    return fail(p->name + ": " + why);
                for (const auto& [name, path] : outputs) {
                    const ModResource* r = find_resource(*p, f.id, name);
                    if (!r || r->input_only || r->sha256.empty() || !conditions_match(*p, selection, f.id, r->when))
                        return fail("preparer returned an undeclared or unverified output");
                    working[id].features[f.id].resources[name] = path.string();
                }
                for (const ModResource& r : p->resources)
                    if (r.feature_id == f.id && !r.input_only && r.required &&
                        conditions_match(*p, selection, f.id, r.when) && !outputs.count(r.id))
                        return fail(p->name + ": preparer omitted " + r.label);
            }
        }
        if (progress && !progress(-1.0f, "Verifying prepared content"))
            return fail("Preparation canceled.");
        selections_ = std::move(working);
        return true;
    } catch (const std::exception& e) {
        set_error(error, e.what());
        return false;
    }
}

}  // namespace TarnwheelV4
