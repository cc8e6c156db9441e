// HD video decode rate: a 30 fps movie of 1920x1080 JPEG frames is walked
// frame by frame as fast as the six decode workers deliver each frame's
// image; prints how many times faster than the movie plays that is (the
// goal is at least 2). The pack is written to a temporary folder first.
//
//   bench_fmv_hd [frames]   (default 90, three seconds of movie)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_args.h"
#include "gl/gl_fmv_hd.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kW = 1920, kH = 1080, kSrcW = 64, kSrcH = 48;

// Frame f: gradients and a moving pattern for a video-like decode cost;
// the top-left eight 64-pixel cells hold the bits of f, black or white.
void write_frame(const std::string& path, int f)
{
    std::vector<uint8_t> rgb((size_t)kW * kH * 3);
    uint32_t x32 = 0x9E3779B9u * (uint32_t)(f + 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
            uint8_t* p = &rgb[((size_t)y * kW + x) * 3];
            const int wave = ((x + 4 * f) / 24 + y / 24) & 1 ? 40 : 0;
            p[0] = (uint8_t)((x * 255 / kW + wave) & 255);
            p[1] = (uint8_t)((y * 255 / kH + (x32 & 15)) & 255);
            p[2] = (uint8_t)(((x + y + 8 * f) / 8) & 255);
            if (y < 64 && x < 8 * 64)
                p[0] = p[1] = p[2] = (f >> (x / 64)) & 1 ? 255 : 0;
        }
    stbi_write_jpg(path.c_str(), kW, kH, 3, rgb.data(), 90);
}

int marker(const uint8_t* rgba)
{
    int f = 0;
    for (int b = 0; b < 8; ++b)
        if (rgba[((size_t)32 * kW + b * 64 + 32) * 4] > 128)
            f |= 1 << b;
    return f;
}

void put32(std::string& s, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s.push_back((char)(v >> (8 * k)));
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = (int)bench_arg_count(argc, argv, 1, "frames", 90, 2, 250, "usage: bench_fmv_hd [frames]");
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("bench_fmv_hd_" + std::to_string(getpid()));
    fs::create_directories(root / "movie" / "frames");
    std::printf("writing %d frames of %dx%d JPEG...\n", frames, kW, kH);
    std::fflush(stdout);
    for (int f = 0; f < frames; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "%06d.jpg", f);
        write_frame((root / "movie" / "frames" / name).string(), f);
    }
    // One-cell signatures: source frame f is a flat grey of level f.
    std::string idx = "FMVHD003";
    const uint32_t head[12] = {(uint32_t)frames, 1, 1, 1, 30, 1, kSrcW, kSrcH, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t v : head)
        put32(idx, v);
    put32(idx, 0);
    put32(idx, 0x40000000u);
    for (int f = 0; f < frames; ++f)
        idx.push_back((char)f);
    for (int f = 0; f < frames; ++f)
        put32(idx, (uint32_t)(100 + 10 * f));
    FILE* fi = std::fopen((root / "movie" / "index.bin").c_str(), "wb");
    FILE* fl = std::fopen((root / "liste.txt").c_str(), "wb");
    if (!fi || !fl)
        return 1;
    std::fwrite(idx.data(), 1, idx.size(), fi);
    std::fputs("movie\n", fl);
    std::fclose(fi);
    std::fclose(fl);
    setenv("PSX_FMV_HD_DIR", root.c_str(), 1);

    std::vector<uint32_t> src((size_t)kSrcW * kSrcH);
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t polls = 0;
    int shown = 0;
    for (int f = 0; f < frames; ++f) {
        for (uint32_t& p : src)
            p = 0xFF000000u | (uint32_t)f * 0x010101u;
        FmvHdTimeline tl{};
        tl.cycle = 1000 + (uint64_t)f * 33868800 / 30;
        tl.frame = (uint64_t)f * 2;
        tl.epoch = 1;
        tl.stream_generation = 1;
        tl.stream_lba = 100;
        tl.delivered_lba = 100 + 10 * f + 5;
        tl.decode_serial = (uint32_t)f + 1;
        for (;;) {
            FmvHdImage img{};
            ++polls;
            if (gpu_fmv_hd_lookup(src.data(), kSrcW, kSrcH, 0, &tl, &img) && img.w == kW && img.h == kH &&
                marker(img.rgba) == (f & 255)) {
                ++shown;
                break;
            }
            usleep(200);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gpu_fmv_hd_shutdown();
    fs::remove_all(root);
    const double play = frames / 30.0;
    std::printf("fmv_hd: %d frames of %dx%d in %.3f s (%llu polls); the movie plays %.3f s\n", shown, kW, kH, secs,
                (unsigned long long)polls, play);
    std::printf("ratio %.2f (goal >= 2)\n", play / secs);
    return 0;
}
