#pragma once
// A freshly reset GPU behind the software table, driven through GP0 words,
// with the drawing area over all of VRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/software/gpu_sw_renderer.h"

class SwRaster : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_record_set_stop_hook(nullptr);
        gr_set_backend(GR_BACKEND_SOFTWARE);
        reset_renderer_modes();
        gpu_set_power_on_video_mode(0);
        gpu_init();
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
    }
    void TearDown() override { reset_renderer_modes(); }

public:

    // What gpu_init leaves alone: scale, wide surfaces and the modes.
    static void reset_renderer_modes()
    {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_disable_target();
        sw_wide_set_view(0, 0, 0, 0);
        sw_set_faithful_authority(0);
        sw_set_texture_filter(0);
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        sw_set_video_dithering(1);
    }

    static void gp0(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            gpu_write_gp0(w);
    }
    static uint32_t vtx(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
    static uint32_t wh(int w, int h) { return (uint32_t)h << 16 | (uint32_t)w; }
    // A 15-bit colour as the 24-bit command colour that truncates back to it.
    static uint32_t c24(uint16_t c)
    {
        return (uint32_t)(c & 31) << 3 | (uint32_t)((c >> 5) & 31) << 11 | (uint32_t)((c >> 10) & 31) << 19;
    }
    static uint16_t px(int x, int y) { return gpu_vram_peek(x, y); }
    // All of VRAM as random pixels, so every texel read and every blend
    // meets something.
    static std::vector<uint16_t> random_vram(std::mt19937& rng)
    {
        std::vector<uint16_t> v((size_t)1024 * 512);
        for (auto& p : v)
            p = (uint16_t)rng();
        return v;
    }

    // CPU-to-VRAM upload through GP0 A0, two pixels a word.
    static void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels)
    {
        gp0({0xA0000000u, vtx(x, y), wh(w, h)});
        for (size_t i = 0; i < pixels.size(); i += 2) {
            const uint32_t lo = pixels[i], hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
            gpu_write_gp0(lo | hi << 16);
        }
    }
    static void draw_area(int x1, int y1, int x2, int y2)
    {
        gp0({0xE3000000u | (uint32_t)x1 | (uint32_t)y1 << 10, 0xE4000000u | (uint32_t)x2 | (uint32_t)y2 << 10});
    }
    // E1 with the texture page, semi-transparency mode and colour depth.
    static void draw_mode(int page_x, int page_y, int semi_mode, int depth, int dither = 0)
    {
        gp0({0xE1000000u | (uint32_t)page_x | (uint32_t)page_y << 4 | (uint32_t)semi_mode << 5 |
             (uint32_t)depth << 7 | (uint32_t)dither << 9});
    }
    static uint16_t tpage(int page_x, int page_y, int semi_mode, int depth)
    {
        return (uint16_t)(page_x | page_y << 4 | semi_mode << 5 | depth << 7);
    }
    static uint32_t clut(int x, int y) { return (uint32_t)(x / 16) | (uint32_t)y << 6; }

    // Pixels of a block whose value is not `background`.
    static std::vector<std::pair<int, int>> drawn(int x0, int y0, int w, int h, uint16_t background = 0)
    {
        std::vector<std::pair<int, int>> out;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (px(x, y) != background)
                    out.emplace_back(x, y);
        return out;
    }
};

// Output of a command run through popen; the exit status in *status.
inline std::string run_command(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

inline std::string temp_path(const char* name)
{
    return ::testing::TempDir() + "sw_raster_" + std::to_string(::getpid()) + "_" + name;
}
