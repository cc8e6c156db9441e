// Both maps are function-local statics, so registrations from static
// constructors of any unit find them built.
#include "mods/mod_resolvers.h"

namespace TarnwheelV4 {

namespace {

std::map<std::string, ModBuiltinResolver>& resolvers()
{
    static std::map<std::string, ModBuiltinResolver> m;
    return m;
}

std::map<std::string, MediaPreparer>& preparers()
{
    static std::map<std::string, MediaPreparer> m;
    return m;
}

}  // namespace

// The first registration of a name wins: a second one returns false and leaves the first in place,
// as does an invalid name or an empty function.
bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver)
{
    if (!valid_id(name) || !resolver)
        return false;
    return resolvers().emplace(name, std::move(resolver)).second;
}

// The pointer stays good while more resolvers are added, because map nodes do not move, but not
// past the clearing function below.
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& name)
{
    auto it = resolvers().find(name);
    return it == resolvers().end() ? nullptr : &it->second;
}

void mod_clear_builtin_resolvers_for_tests() { resolvers().clear(); }

// Only prepare is required. probe may be empty, so callers must test it before calling it.
bool mod_register_media_preparer(const std::string& name, ModMediaPreparer prepare, ModMediaPreparer probe)
{
    if (!valid_id(name) || !prepare)
        return false;
    return preparers().emplace(name, MediaPreparer{std::move(prepare), std::move(probe)}).second;
}

const MediaPreparer* mod_find_media_preparer(const std::string& name)
{
    auto it = preparers().find(name);
    return it == preparers().end() ? nullptr : &it->second;
}

}  // namespace TarnwheelV4
