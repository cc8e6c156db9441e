// A mod package's manifest.toml: the first byte picks the reader (even:
// the runtime's TOML manifest, odd: the shared core's line manifest), the
// rest is the file. A refusal is one line naming the file; an accepted
// package holds only valid ids, hashes, option defaults within their
// rules and paths that stay inside the package.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "mods/mod_package.h"
#include "ostrel_mod/catalog.h"

namespace fs = std::filesystem;

namespace {

// The initializer of a function-local static runs once, on the first call, so the folder is made a
// single time and each input overwrites the same file. Inputs must therefore run one after another
// within a process; separate processes get folders of their own.
const fs::path& manifest_path()
{
    static const fs::path path = [] {
        char t[] = "/tmp/mod_manifest_fuzz_XXXXXX";
        // mkdtemp replaces the X's in the array itself, which is why t is a writable array and
        // holds the real folder name afterwards.
        if (!mkdtemp(t))
            std::abort();
        return fs::path(t) / "manifest.toml";
    }();
    return path;
}

// Ends the process by abort, which libFuzzer reports as a crash on the current input. The detail
// prints only up to its first NUL byte.
[[noreturn]] void fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// Compares path text only and resolves no symbolic links. With root /p, /p/a/../b becomes b and
// passes, /p/../x becomes ../x and fails, and /p itself becomes "." and passes. An empty result
// means no relative path exists, as between a relative and an absolute path.
bool inside(const fs::path& root, const fs::path& p)
{
    const fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

void runtime_manifest(const fs::path& path)
{
    using namespace TarnwheelV4;
    ModPackage pkg;
    std::string error;
    if (!mod_read_manifest(path, pkg, &error)) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (error.rfind(path.string() + ": ", 0) != 0 || error.find_first_of("\r\n") != std::string::npos)
            fault("refusal", error);
        return;
    }
    if (!error.empty())
        fault("accepted with an error", error);
    if (!valid_id(pkg.id) || pkg.features.empty())
        fault("package id", pkg.id);
    std::set<std::string> ids;
    for (const ModFeature& f : pkg.features) {
        // insert().second is false for an id already in the set, so a repeated feature id faults
        // just like an invalid one.
        if (!valid_id(f.id) || !ids.insert(f.id).second)
            fault("feature id", f.id);
        // An empty status file passes as not given; otherwise an empty result from
        // relative_status_file counts as a rejected path.
        if (!f.status_file.empty() && relative_status_file(f.status_file).empty())
            fault("status file", f.status_file);
    }
    for (const ModTarget& t : pkg.targets)
        for (const auto& [file, digest] : t.disc_files)
            if (relative_status_file(file).empty() || !valid_sha256(digest))
                fault("disc file", file);
    for (const ModOption& o : pkg.options) {
        if (!find_feature(pkg, o.feature_id) || !valid_id(o.id))
            fault("option id", o.id);
        if (!valid_option_value(o, o.default_value))
            fault("option default", o.id + " = " + o.default_value);
        // Equal bounds pass, leaving a single legal value.
        if (o.type == ModOptionType::Integer && (o.min_value > o.max_value || o.step < 1))
            fault("option range", o.id);
    }
    for (const ModResource& r : pkg.resources)
        if (!valid_id(r.id) || (!r.sha256.empty() && !valid_sha256(r.sha256)))
            fault("resource", r.id);
    for (const ModOverlay& o : pkg.overlays)
        if (!o.file.empty() && !inside(pkg.root, o.file))
            fault("overlay file", o.file.string());
    for (const ModDerivedDisc& d : pkg.derived_discs)
        if (!inside(pkg.root, d.patch))
            fault("derived disc patch", d.patch.string());
}

void core_manifest(const fs::path& path)
{
    OstrelMod::Package pkg;
    std::string error;
    if (!OstrelMod::read_manifest(path, pkg, &error)) {
        // Lines end at line feeds; a carriage return inside a key is quoted
        // back as it stands.
        if (error.empty() || error.find('\n') != std::string::npos)
            fault("core refusal", error);
        return;
    }
    if (!OstrelMod::valid_id(pkg.id) || !OstrelMod::valid_id(pkg.version) || pkg.features.empty() ||
        pkg.targets.empty())
        fault("core package", pkg.id);
    for (const OstrelMod::Target& t : pkg.targets)
        if (!OstrelMod::valid_sha256(t.rom_sha256))
            fault("core target", t.rom_sha256);
    for (const OstrelMod::Option& o : pkg.options) {
        std::string why;
        if (!OstrelMod::validate_option_value(o, o.default_value, &why))
            fault("core option default", o.id + ": " + why);
    }
    for (const OstrelMod::Resource& r : pkg.resources)
        if (!OstrelMod::valid_id(r.id) || (!r.sha256.empty() && !OstrelMod::valid_sha256(r.sha256)))
            fault("core resource", r.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no reader to pick, and size - 1 would wrap around to a huge
    // length.
    if (size == 0)
        return 0;
    const fs::path& path = manifest_path();
    {
        // The inner scope closes the stream, and so flushes it, before a reader opens the file.
        // Truncation keeps the tail of a longer earlier input out of this one.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), (std::streamsize)(size - 1));
        if (!out)
            std::abort();
    }
    if (data[0] & 1)
        core_manifest(path);
    else
        runtime_manifest(path);
    return 0;
}
