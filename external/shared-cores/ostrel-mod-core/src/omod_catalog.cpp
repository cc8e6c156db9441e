// The catalog's rules and operations. Links are found with lstat and never
// followed by the scan; the newest installed version is chosen by version
// precedence, so 10.0.0 is newer than 9.0.0. Asking whether a feature is
// enabled records its default in the selections, which the commit then
// writes to the state file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "ostrel_mod/catalog.h"
#include "ostrel_mod/mod_identity.h"
#include "ostrel_mod/omod_sha256.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

thread_local Runtime* active_runtime = nullptr;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool reserved_stem(std::string stem)
{
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

struct SemVer {
    int64_t part[3] = {};
    std::string suffix;
    bool valid = false;
};

SemVer parse_semver(const std::string& text)
{
    SemVer v;
    const size_t dash = text.find('-');
    const std::string core = text.substr(0, dash);
    if (dash != std::string::npos)
        v.suffix = text.substr(dash + 1);
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = at;
        while (end < core.size() && core[end] >= '0' && core[end] <= '9')
            ++end;
        if (end == at)
            return v;
        int64_t n = 0;
        for (size_t k = at; k < end; ++k) {
            if (n > (INT64_MAX - (core[k] - '0')) / 10)
                return v;
            n = n * 10 + (core[k] - '0');
        }
        v.part[i] = n;
        at = end;
        if (i < 2) {
            if (at >= core.size() || core[at] != '.')
                return v;
            ++at;
        }
    }
    v.valid = at == core.size();
    return v;
}

// What the runtime's own image hash allows: a whole disc image, any format.
constexpr uint64_t kMaxDigestBytes = uint64_t(64) << 30;

// The commit's and the resource check's own digest, with their texts.
bool digest_file(const fs::path& path, std::string& hex, std::string* error)
{
    std::string why;
    bool read_failed = false;
    if (!sha256_file(path, hex, &why, kMaxDigestBytes, false, &read_failed))
        return fail(error, (read_failed ? "Original image or resource read failed: "
                                        : "Cannot read original image or resource: ") +
                               why);
    return true;
}

void diagnose(Validation& v, const std::string& package, const std::string& feature, const std::string& rp,
              const std::string& rf, const std::string& resource, const std::string& message)
{
    v.ok = false;
    v.diagnostics.push_back({package, feature, rp, rf, resource, message});
}

}  // namespace

ContextScope::ContextScope(Runtime* r) : previous(active_runtime) { active_runtime = r; }
ContextScope::~ContextScope() { active_runtime = previous; }

Runtime& state()
{
    if (!active_runtime)
        throw std::logic_error("no active mod context");
    return *active_runtime;
}

bool valid_id(const std::string& text)
{
    const size_t n = text.size();
    if (n < 1 || n > 96 || text.front() == '.' || text.back() == '.')
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return !reserved_stem(text.substr(0, text.find('.')));
}

bool valid_sha256(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool safe_archive_name(const std::string& input)
{
    if (input.empty() || input.size() > 512 || input[0] == '/' || input[0] == '\\')
        return false;
    if (input.size() >= 2 && ((input[0] >= 'a' && input[0] <= 'z') || (input[0] >= 'A' && input[0] <= 'Z')) &&
        input[1] == ':')
        return false;
    for (unsigned char c : input)
        if (c < 0x20 || std::strchr("\\:*?\"<>|", c))
            return false;
    std::string name = input;
    if (name.back() == '/')
        name.pop_back();
    if (name.empty() || name.back() == '/')
        return false;
    for (size_t start = 0; start < name.size();) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        const std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
            continue;  // a run of slashes is one separator
        if (part == "." || part == ".." || part.back() == '.' || part.back() == ' ')
            return false;
        if (reserved_stem(part.substr(0, part.find('.'))))
            return false;
    }
    return true;
}

bool is_link(const fs::path& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool inside(const fs::path& parent, const fs::path& child)
{
    std::error_code ec;
    const fs::path p = fs::canonical(parent, ec);
    if (ec)
        return false;
    const fs::path c = fs::weakly_canonical(child, ec);
    if (ec)
        return false;
    const fs::path rel = c.lexically_relative(p);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

int compare_versions(const std::string& a, const std::string& b)
{
    const SemVer x = parse_semver(a), y = parse_semver(b);
    if (!x.valid || !y.valid)
        return a.compare(b);
    for (int i = 0; i < 3; ++i)
        if (x.part[i] != y.part[i])
            return x.part[i] < y.part[i] ? -1 : 1;
    if (x.suffix.empty() != y.suffix.empty())
        return x.suffix.empty() ? 1 : -1;
    return x.suffix.compare(y.suffix);
}

bool scan(Runtime& r, std::string* error)
{
    r.packages.clear();
    std::error_code ec;
    fs::create_directories(r.root, ec);
    if (ec)
        return fail(error, "cannot create mods root: " + ec.message());
    const fs::path dir = r.root / "packages";
    if (is_link(dir))
        return fail(error, "package catalog must be inside the mods directory");
    fs::create_directories(dir, ec);
    if (ec)
        return fail(error, "cannot create mods directory: " + ec.message());
    if (!inside(r.root, dir))
        return fail(error, "package catalog must be inside the mods directory");
    for (fs::directory_iterator pit(dir, ec), end; !ec && pit != end; pit.increment(ec)) {
        if (is_link(pit->path()))
            return fail(error, "package directories cannot be links");
        if (!pit->is_directory())
            continue;
        fs::directory_iterator vit(pit->path(), ec);
        for (; !ec && vit != end; vit.increment(ec)) {
            if (is_link(vit->path()))
                return fail(error, "package versions cannot be links");
            if (!vit->is_directory())
                continue;
            const fs::path manifest = vit->path() / "manifest.toml";
            if (is_link(manifest))
                return fail(error, "manifest cannot be a link");
            std::error_code mec;
            if (!fs::is_regular_file(fs::symlink_status(manifest, mec)))
                continue;
            Package package;
            if (!read_manifest(manifest, package, error))
                return false;
            if (package.id != pit->path().filename().string() || package.version != vit->path().filename().string())
                return fail(error, "package directory does not match manifest: " + manifest.string());
            package.root = vit->path();
            r.packages[package.id][package.version] = std::move(package);
        }
        if (ec)
            break;
    }
    if (ec)
        return fail(error, "cannot scan mods directory: " + ec.message());
    return true;
}

const Package* selected_package(const Runtime& r, const std::string& id)
{
    const auto p = r.packages.find(id);
    if (p == r.packages.end() || p->second.empty())
        return nullptr;
    const auto s = r.selections.find(id);
    if (s != r.selections.end() && !s->second.version.empty()) {
        const auto v = p->second.find(s->second.version);
        if (v != p->second.end())
            return &v->second;
    }
    const Package* best = nullptr;
    for (const auto& [version, package] : p->second)
        if (!best || compare_versions(version, best->version) > 0)
            best = &package;
    return best;
}

PackageSelection& package_selection(Runtime& r, const Package& package)
{
    PackageSelection& s = r.selections[package.id];
    if (s.version.empty())
        s.version = package.version;
    return s;
}

bool feature_enabled(Runtime& r, const Package& package, const Feature& feature)
{
    FeatureSelection& f = package_selection(r, package).features[feature.id];
    if (!f.has_enabled)
        f.enabled = feature.default_enabled;
    return f.enabled;
}

std::string option_value(Runtime& r, const Package& package, const Feature& feature, const Option& option)
{
    const FeatureSelection& f = package_selection(r, package).features[feature.id];
    const auto v = f.values.find(option.id);
    return v != f.values.end() ? v->second : option.default_value;
}

std::string resource_path(Runtime& r, const Package& package, const Feature& feature, const Resource& resource)
{
    const FeatureSelection& f = package_selection(r, package).features[feature.id];
    const auto v = f.resources.find(resource.id);
    return v != f.resources.end() ? v->second : std::string();
}

bool target_matches(const Package& package, const Runtime& r)
{
    for (const Target& t : package.targets)
        if (t.game_id == r.game_id && t.rom_sha256 == r.rom_sha256)
            return true;
    return false;
}

const Feature* find_feature(const Package& package, const std::string& feature_id)
{
    for (const Feature& f : package.features)
        if (f.id == feature_id)
            return &f;
    return nullptr;
}

const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id)
{
    for (const Option& o : package.options)
        if (o.feature_id == feature_id && o.id == option_id)
            return &o;
    return nullptr;
}

const Resource* find_resource(const Package& package, const std::string& feature_id,
                              const std::string& resource_id)
{
    for (const Resource& res : package.resources)
        if (res.feature_id == feature_id && res.id == resource_id)
            return &res;
    return nullptr;
}

bool resource_is_directory(const Resource& resource)
{
    return resource.format == "directory" || resource.format == "folder";
}

bool validate_option_value(const Option& option, const std::string& value, std::string* error)
{
    if (option.type == OptionType::Boolean) {
        if (value == "true" || value == "false")
            return true;
        return fail(error, option.label + " must be true or false");
    }
    if (option.type == OptionType::Choice) {
        for (const Choice& c : option.choices)
            if (c.value == value)
                return true;
        return fail(error, option.label + " has an unknown choice");
    }
    int64_t n = 0;
    if (!parse_int(value, n) || n < option.min_value || n > option.max_value || option.step <= 0 ||
        (uint64_t(n) - uint64_t(option.min_value)) % uint64_t(option.step) != 0)
        return fail(error, option.label + " is outside its allowed range");
    return true;
}

bool validate_resource_file(const Resource& resource, const std::string& path_text, std::string* status)
{
    const bool directory = resource_is_directory(resource);
    if (path_text.empty()) {
        if (!resource.required) {
            if (status)
                *status = "Not selected";
            return true;
        }
        return fail(status, directory ? "Required: select a folder" : "Required: select a file");
    }
    const fs::path path(path_text);
    std::error_code ec;
    const fs::file_status s = fs::status(path, ec);
    if (directory) {
        if (ec || !fs::is_directory(s))
            return fail(status, "Folder not found");
    } else {
        if (ec || !fs::is_regular_file(s))
            return fail(status, "File not found");
        if (resource.size != 0) {
            const uint64_t size = fs::file_size(path, ec);
            if (ec || size != resource.size)
                return fail(status, "File size does not match");
        }
    }
    if (!resource.sha256.empty()) {
        std::string hex;
        if (!digest_file(path, hex, nullptr) || hex != resource.sha256)
            return fail(status, "Resource SHA-256 does not match");
        if (status)
            *status = "SHA-256 verified";
        return true;
    }
    if (status)
        *status = "Selected";
    return true;
}

Validation validate(Runtime& r)
{
    Validation v;
    std::map<std::string, ResolvedPlugin> claims;
    for (const auto& [id, versions] : r.packages) {
        const Package* package = selected_package(r, id);
        if (!package)
            continue;
        for (const Feature& feature : package->features) {
            if (!feature_enabled(r, *package, feature))
                continue;
            if (!target_matches(*package, r)) {
                diagnose(v, id, feature.id, "", "", "target:" + r.game_id,
                         "This feature does not support the selected stock ROM.");
                continue;
            }
            for (const std::string& req : feature.requirements) {
                const size_t slash = req.find('/');
                const Package* other = selected_package(r, req.substr(0, slash));
                const Feature* f = other ? find_feature(*other, req.substr(slash + 1)) : nullptr;
                if (!f || !feature_enabled(r, *other, *f))
                    diagnose(v, id, feature.id, "", "", "requires:" + req, "Required feature is not enabled.");
            }
            for (const Resource& res : package->resources) {
                if (res.feature_id != feature.id)
                    continue;
                std::string status;
                if (!validate_resource_file(res, resource_path(r, *package, feature, res), &status))
                    diagnose(v, id, feature.id, "", "", "resource:" + res.id, status);
            }
            for (const std::string& plugin : feature.plugins) {
                const auto reg = r.plugins.find(plugin);
                if (reg == r.plugins.end() || !reg->second.activation) {
                    diagnose(v, id, feature.id, "", "", "plugin:" + plugin,
                             "The executable does not provide this trusted plugin.");
                    continue;
                }
                ResolvedPlugin rp;
                rp.id = plugin;
                rp.package_id = id;
                rp.feature_id = feature.id;
                rp.callback = reg->second.activation;
                rp.root = package->root;
                for (const Resource& res : package->resources)
                    if (res.feature_id == feature.id)
                        rp.resources[res.id] = resource_path(r, *package, feature, res);
                for (const Option& o : package->options)
                    if (o.feature_id == feature.id)
                        rp.options[o.id] = option_value(r, *package, feature, o);
                const std::string key = reg->second.resource.empty() ? "plugin:" + plugin
                                                                     : "exclusive:" + reg->second.resource;
                const auto held = claims.find(key);
                if (held != claims.end()) {
                    const char* why = "Two enabled features claim the same plugin or exclusive resource.";
                    diagnose(v, id, feature.id, held->second.package_id, held->second.feature_id, key, why);
                    diagnose(v, held->second.package_id, held->second.feature_id, id, feature.id, key, why);
                    continue;
                }
                claims.emplace(key, std::move(rp));
            }
        }
    }
    for (auto& [key, plugin] : claims)
        v.plugins.push_back(std::move(plugin));
    return v;
}

bool committed_mod_identity(Runtime& r, uint8_t out[32], std::string* error)
{
    try {
        std::vector<uint8_t> stream;
        identity_text(stream, "vb-active-mods-v1");
        identity_text(stream, r.game_id);
        identity_text(stream, r.rom_sha256);
        for (const auto& [id, versions] : r.packages) {
            const Package* package = selected_package(r, id);
            if (!package)
                continue;
            bool any = false;
            for (const Feature& f : package->features)
                any = feature_enabled(r, *package, f) || any;
            if (!any)
                continue;
            identity_text(stream, "package");
            identity_text(stream, id);
            identity_text(stream, package->version);
            if (!identity_content(package->root, stream, error))
                return false;
            for (const Feature& f : package->features) {
                if (!feature_enabled(r, *package, f))
                    continue;
                identity_text(stream, "feature");
                identity_text(stream, f.id);
                for (const Option& o : package->options)
                    if (o.feature_id == f.id) {
                        identity_text(stream, "option");
                        identity_text(stream, o.id);
                        identity_text(stream, option_value(r, *package, f, o));
                    }
                for (const Resource& res : package->resources)
                    if (res.feature_id == f.id) {
                        identity_text(stream, "resource");
                        identity_text(stream, res.id);
                        const std::string path = resource_path(r, *package, f, res);
                        if (path.empty())
                            identity_text(stream, "unselected");
                        else if (!identity_content(fs::path(path), stream, error))
                            return false;
                    }
            }
        }
        omod_sha256_compute(stream.data(), stream.size(), out);
        return true;
    } catch (...) {
        return fail(error, "Cannot allocate or inspect active mod identity");
    }
}

bool mod_runtime_initialize(const fs::path& root, const std::string& game_id, const std::string& rom_sha256,
                            std::string* error)
{
    internal_mod_runtime_deactivate();
    Runtime& r = state();
    Runtime fresh;
    fresh.plugins = std::move(r.plugins);
    fresh.resets = std::move(r.resets);
    r = std::move(fresh);
    r.root = root;
    r.game_id = game_id;
    r.rom_sha256 = rom_sha256;
    auto failed = [&](const std::string& why) {
        r.error = why;
        return fail(error, why);
    };
    if (game_id.empty() || !valid_sha256(rom_sha256))
        return failed("Invalid mod target identity");
    std::string why;
    if (!scan(r, &why))
        return failed(why);
    const auto feature_of = [&r](const std::string& package_id, const std::string& resource_id) {
        const Package* p = selected_package(r, package_id);
        if (p)
            for (const Feature& f : p->features)
                for (const Resource& res : p->resources)
                    if (res.feature_id == f.id && res.id == resource_id)
                        return f.id;
        return std::string();
    };
    if (!load_state(r.root, r.selections, &why, feature_of))
        return failed(why);
    r.validation = validate(r);
    r.initialized = true;
    r.error.clear();
    return true;
}

bool mod_runtime_commit(const std::string& rom_path, std::string* error)
{
    Runtime& r = state();
    auto failed = [&](const std::string& why) {
        r.error = why;
        return fail(error, why);
    };
    if (!r.initialized || rom_path.empty())
        return failed("A verified original ROM is required before activating mods.");
    std::string hex, why;
    if (!digest_file(fs::path(rom_path), hex, &why))
        return failed(why);
    if (hex != r.rom_sha256)
        return failed("The selected ROM does not match this mod catalog target.");
    r.validation = validate(r);
    if (!r.validation.ok)
        return failed("Resolve the highlighted mod conflicts before Play.");
    uint8_t identity[32] = {};
    if (!committed_mod_identity(r, identity, &why) || !save_state(r.root, r.selections, &why))
        return failed(why);
    r.committed = r.validation;
    std::memcpy(r.committed_identity, identity, 32);
    r.committed_ready = true;
    r.error.clear();
    return true;
}

}  // namespace OstrelMod

using namespace OstrelMod;

extern "C" {

int internal_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha256)
{
    return mod_runtime_initialize(fs::path(root ? root : "mods"), game_id ? game_id : "",
                                  rom_sha256 ? rom_sha256 : "", nullptr);
}

int internal_mod_runtime_commit_c(const char* rom_path) { return mod_runtime_commit(rom_path ? rom_path : "", nullptr); }

void internal_mod_runtime_identity_c(uint8_t* out)
{
    if (out)
        std::memcpy(out, state().committed_identity, 32);
}

const char* internal_mod_runtime_last_error_c(void) { return state().error.c_str(); }

int internal_mod_enable(const char* package_id, const char* feature_id, int enabled)
{
    if (!package_id || !feature_id)
        return 0;
    Runtime& r = state();
    const Package* p = selected_package(r, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f) {
        r.error = "Unknown package feature.";
        return 0;
    }
    FeatureSelection& s = package_selection(r, *p).features[f->id];
    s.enabled = enabled != 0;
    s.has_enabled = true;
    r.validation = validate(r);
    r.error.clear();
    return 1;
}

int internal_mod_set_option(const char* package_id, const char* feature_id, const char* option_id, const char* value)
{
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    Runtime& r = state();
    const Package* p = selected_package(r, package_id);
    const Option* o = p ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o) {
        r.error = "Unknown feature option.";
        return 0;
    }
    std::string why;
    if (!validate_option_value(*o, value, &why)) {
        r.error = why;
        return 0;
    }
    package_selection(r, *p).features[feature_id].values[option_id] = value;
    r.validation = validate(r);
    r.error.clear();
    return 1;
}

}
