// Installing a mod package archive against Info-ZIP's unzip extracting the
// same archive: 100 MiB in 1,000 deflated entries (Python's zipfile, level
// 6, data a quarter random and three quarters repetitive). Prints both
// times and unzip's time over ours; the goal is a ratio of at least 0.5.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_catalog.h"

namespace fs = std::filesystem;

int main()
{
    char templ[] = "/tmp/bench-mod-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    const std::string make =
        "python3 -c \"\n"
        "import os, random, sys, zipfile\n"
        "random.seed(1)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
        "    z.writestr('manifest.toml', 'format_version = 1\\\\nid = \\\\\\\"bench.pkg\\\\\\\"\\\\nversion = \\\\\\\"1.0.0\\\\\\\"\\\\n"
        "name = \\\\\\\"Bench\\\\\\\"\\\\n[[target]]\\\\ngame_id = \\\\\\\"*\\\\\\\"\\\\n')\n"
        "    for i in range(1000):\n"
        "        n = 104857\n"
        "        data = os.urandom(n // 4) + (b'texture %d row ' % i) * ((n - n // 4) // 16)\n"
        "        z.writestr('assets/%03d/file%04d.bin' % (i % 37, i), data[:n])\n"
        "\" " + (dir / "pkg.zip").string();
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the archive\n");
        return 1;
    }
    using clock = std::chrono::steady_clock;
    double ours = 1e9, theirs = 1e9;
    for (int run = 0; run < 3; ++run) {
        fs::remove_all(dir / "mods");
        fs::remove_all(dir / "unzipped");
        TarnwheelV4::ModPackageManager m(dir / "mods");
        std::string error;
        const auto t0 = clock::now();
        if (!m.install_archive(dir / "pkg.zip", nullptr, nullptr, &error)) {
            std::fprintf(stderr, "install failed: %s\n", error.c_str());
            return 1;
        }
        const auto t1 = clock::now();
        const std::string unzip = "unzip -q -o " + (dir / "pkg.zip").string() + " -d " + (dir / "unzipped").string();
        if (std::system(unzip.c_str()) != 0) return 1;
        const auto t2 = clock::now();
        ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
        theirs = std::min(theirs, std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf("install 100 MiB / 1000 entries: ours %.3f s, unzip %.3f s, ratio %.2f (goal >= 0.50)\n", ours,
                theirs, theirs / ours);
    fs::remove_all(dir);
    return 0;
}
