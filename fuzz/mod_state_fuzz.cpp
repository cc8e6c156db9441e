// The mods' state.toml: the first byte picks the reader (even: the
// runtime's TOML state, odd: the shared core's line state), the rest is
// the file. What is read saves to a file that reads back to the same
// saved text; a refusal is one line naming the file and keeps nothing of
// what was read before the fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "fuzz_files.h"
#include "mods/mod_catalog.h"
#include "ostrel_mod/state.h"

namespace fs = std::filesystem;

namespace {

const fs::path& state_root() { return fuzz_folder("mod_state_fuzz"); }

std::string get(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

[[noreturn]] void fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void runtime_state(const fs::path& root)
{
    using TarnwheelV4::ModPackageManager;
    const fs::path path = root / "state.toml";
    ModPackageManager m(root);
    std::string error;
    if (!m.load_state(&error)) {
        if (error.rfind(path.string(), 0) != 0 || error.find_first_of("\r\n") != std::string::npos)
            fault("refusal", error);
        // Nothing of the refused file is kept: it saves as an empty state.
        if (!m.selections().empty() || !m.save_state(&error) || get(path) != "format_version = 2\n")
            fault("refusal kept state", get(path));
        return;
    }
    if (!m.save_state(&error))
        fault("save", error);
    const std::string first = get(path);
    ModPackageManager again(root);
    if (!again.load_state(&error))
        fault("saved state refused", error + "\n" + first);
    if (!again.save_state(&error))
        fault("save", error);
    const std::string second = get(path);
    if (first != second)
        fault("saved state reads back otherwise", first + "\n----\n" + second);
}

void core_state(const fs::path& root)
{
    OstrelMod::Selections s;
    std::string error;
    const auto feature_of = [](const std::string&, const std::string& resource) {
        return resource.size() > 1 ? std::string("f") : std::string();
    };
    if (!OstrelMod::load_state(root, s, &error, feature_of)) {
        if (error.empty() || error.find_first_of("\r\n") != std::string::npos)
            fault("core refusal", error);
        return;
    }
    if (!OstrelMod::save_state(root, s, &error))
        fault("core save", error);
    const std::string first = get(root / "state.toml");
    OstrelMod::Selections back;
    if (!OstrelMod::load_state(root, back, &error, feature_of) || !OstrelMod::save_state(root, back, &error))
        fault("core reload", error);
    const std::string second = get(root / "state.toml");
    if (first != second)
        fault("core saved state reads back otherwise", first + "\n----\n" + second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const fs::path& root = state_root();
    fuzz_put(root / "state.toml", data + 1, size - 1);
    if (data[0] & 1)
        core_state(root);
    else
        runtime_state(root);
    return 0;
}
