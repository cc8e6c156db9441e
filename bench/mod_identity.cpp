// The content identity of a 64 MiB package folder (16 files of 4 MiB)
// against sha256sum over the same files, both from the page cache (one
// warm-up run each). Prints both times and sha256sum's time over ours;
// the goal is a ratio of at least 0.8.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel_mod/mod_identity.h"

namespace fs = std::filesystem;

int main()
{
    char templ[] = "/tmp/bench-identity-XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    const fs::path dir = fs::path(templ) / "pkg";
    fs::create_directories(dir);
    std::vector<char> block(4 << 20);
    uint32_t x = 1;
    for (int f = 0; f < 16; ++f) {
        for (char& c : block) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        std::ofstream(dir / ("part" + std::to_string(f) + ".bin"), std::ios::binary).write(block.data(), block.size());
    }
    using clock = std::chrono::steady_clock;
    const std::string cmd = "sha256sum " + (dir / "*.bin").string() + " > /dev/null";
    double ours = 1e9, theirs = 1e9;
    for (int run = 0; run < 4; ++run) {
        auto t0 = clock::now();
        std::vector<uint8_t> stream;
        std::string error;
        if (!OstrelMod::identity_content(dir, stream, &error)) {
            std::fprintf(stderr, "identity failed: %s\n", error.c_str());
            return 1;
        }
        const double a = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        t0 = clock::now();
        if (std::system(cmd.c_str()) != 0)
            return 1;
        const double b = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        if (run > 0) {
            ours = std::min(ours, a);
            theirs = std::min(theirs, b);
        }
    }
    fs::remove_all(templ);
    std::printf("identity: %.1f ms, sha256sum: %.1f ms over 64 MiB; ratio %.2f (goal 0.8)\n", ours, theirs,
                theirs / ours);
    return 0;
}
