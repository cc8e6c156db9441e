// Resolving a plan of 20 packages with 200 guarded writes each (4,000 in
// all, half on the executable and half on the disc, none overlapping, so
// the merge compares every pair). Prints the best of five resolutions and
// 50 ms over it; the goal is a ratio of at least 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_catalog.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

int main()
{
    char templ[] = "/tmp/bench-resolve-XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    const fs::path root = fs::path(templ) / "mods";
    for (int p = 0; p < 20; ++p) {
        char id[32];
        std::snprintf(id, sizeof id, "bench.pkg%02d", p);
        const fs::path dir = root / "installed" / id / "1.0.0";
        fs::create_directories(dir);
        std::ofstream m(dir / "manifest.toml");
        m << "format_version = 15\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"" << id
          << "\"\n\n[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
        for (int w = 0; w < 200; ++w) {
            const unsigned at = unsigned(p * 200 + w) * 8;
            if (w % 2)
                m << "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " << 0x80010000u + at
                  << "\nexpected = \"00000000\"\nreplace = \"01020304\"\n";
            else
                m << "\n[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " << at
                  << "\nexpected = \"0000\"\nreplace = \"0a0b\"\n";
        }
    }
    ModPackageManager manager(root);
    std::string error;
    if (!manager.scan(&error) || !manager.scan_errors().empty()) {
        std::fprintf(stderr, "scan failed: %s\n", error.c_str());
        return 1;
    }
    using clock = std::chrono::steady_clock;
    double best = 1e9;
    size_t writes = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = clock::now();
        const ModResolution plan = manager.resolve("G", "", std::string(64, 'a'), false, {});
        const double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        if (!plan.ok) {
            std::fprintf(stderr, "plan failed: %s\n", plan.errors.empty() ? "" : plan.errors[0].c_str());
            return 1;
        }
        writes = plan.writes.size();
        best = std::min(best, ms);
    }
    fs::remove_all(templ);
    std::printf("resolve: %zu writes in %.2f ms (goal 50 ms); ratio %.2f\n", writes, best, 50.0 / best);
    return 0;
}
