// Raw sector reads of a generated 40 MiB Mode 2 image through the mod disc
// layer with a committed plan that patches other sectors, against the same
// reads straight from the image reader (page cache warm, best of five).
// Prints both times and the layer's over the direct one; the goal is a
// ratio of at most 1.02.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/cdrom_image.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_runtime.h"
#include "ostrel_image/image_reader.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

int main()
{
    char templ[] = "/tmp/bench-disc-layer-XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    const fs::path dir(templ);
    const uint32_t sectors = 18000;
    {
        std::ofstream bin(dir / "disc.bin", std::ios::binary);
        std::vector<char> s(2352, 0);
        for (uint32_t lba = 0; lba < sectors; ++lba) {
            for (int i = 1; i < 11; ++i)
                s[i] = char(0xFF);
            s[15] = 2;
            s[24] = char(lba);
            bin.write(s.data(), s.size());
        }
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }
    RuntimeMods& s = mod_runtime_state();
    s.initialized = s.plan_committed = true;
    s.plan.ok = true;
    for (uint32_t i = 0; i < 64; ++i) {
        ModResolution::Write w;
        w.target = ModPatchTarget::DiscUser;
        w.location = uint64_t(sectors + 100 + i) * 2048;
        w.expected = {0};
        w.replacement = {1};
        s.plan.writes.push_back(w);
    }
    build_disc_index(s);
    mod_runtime_enable_disc_patches();

    ostrel_image::ImageReader reader;
    if (!reader.Open((dir / "disc.cue").string())) {
        std::fprintf(stderr, "cannot open the generated image\n");
        return 1;
    }
    std::vector<uint8_t> buf(2352);
    uint64_t sink = 0;
    auto pass = [&](bool layer) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t lba = 0; lba < sectors; ++lba) {
            reader.ReadRawSector(lba, buf.data());
            if (layer)
                mod_runtime_patch_disc_sector(lba, 1, buf.data(), 2352);
            sink += buf[24];
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    pass(false);
    double direct = 1e9, layered = 1e9;
    for (int i = 0; i < 5; ++i) {
        direct = std::min(direct, pass(false));
        layered = std::min(layered, pass(true));
    }
    fs::remove_all(dir);
    std::printf("direct %.3f ms, through the layer %.3f ms, ratio %.3f (goal <= 1.02) [%llu]\n", direct * 1e3,
                layered * 1e3, layered / direct, (unsigned long long)(sink & 1));
    return 0;
}
