// Software rasteriser throughput: nanoseconds per pixel of each kind of
// primitive at scale 1 and 4, and whole frames of mixed primitives sent
// through the GP0 port: a typical 320 x 240 frame (about 200 thousand
// pixels) and a heavy 640 x 480 one, each as a share of a 60 Hz frame.
// Every figure is the best of several runs, so other load on the machine
// shows less.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_args.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/software/gpu_sw_internal.h"
#include "gpu/software/gpu_sw_renderer.h"

namespace {

// The thread's own CPU time: on a shared machine the wall clock also counts
// the time other programs held the core.
double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}
double since(double t0) { return cpu_now() - t0; }

uint32_t s_seed = 12345;
int rnd(int range)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (int)((s_seed >> 8) % (uint32_t)range);
}

uint32_t vtx(int x, int y) { return (uint32_t)(y & 0x7FF) << 16 | (uint32_t)(x & 0x7FF); }

// A 256 x 256 texture of each depth with its palettes, so every fetch reads
// real texels.
void upload_textures()
{
    std::vector<uint16_t> px((size_t)1024 * 512);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint16_t)((i * 2654435761u) >> 16) | 1;
    gr_vram_transfer_in(0, 0, 1024, 512, px.data());
}

enum Kind { FLAT, GOURAUD, TEXTURED, NEUTRAL, SHADED_TEX, SEMI_TEX, DITHERED_TEX, RECT4, RECT8, RECT15, RECT_MOD,
            TEX4, TEX15 };

// The texture page of a kind's triangles: 8-bit unless the kind names a depth.
uint16_t tri_page(Kind k) { return (uint16_t)(8 | (k == TEX4 ? 0 : k == TEX15 ? 2 : 1) << 7); }

// Pairs of right triangles that tile a 24 x 24 square exactly, or one
// 24 x 24 rectangle, so the pixel count is known: 576 a draw.
void draw_one(Kind k, int x, int y)
{
    const int s = 24;
    const uint16_t tp = tri_page(k);  // page x 512
    switch (k) {
    case FLAT:
        gr_draw_flat_triangle(x, y, x + s, y, x, y + s, 0x1234);
        gr_draw_flat_triangle(x, y + s, x + s, y, x + s, y + s, 0x4321);
        break;
    case GOURAUD:
        gr_draw_gouraud_triangle(x, y, 0x0000FF, x + s, y, 0x00FF00, x, y + s, 0xFF0000);
        gr_draw_gouraud_triangle(x, y + s, 0xFF0000, x + s, y, 0x00FF00, x + s, y + s, 0xFFFFFF);
        break;
    case TEXTURED:
    case NEUTRAL:
    case SEMI_TEX:
    case DITHERED_TEX:
    case TEX4:
    case TEX15:
        gr_set_color_modulation(k == NEUTRAL ? 128 : 120, k == NEUTRAL ? 128 : 100, k == NEUTRAL ? 128 : 140, 0);
        gr_set_semi_transparency(k == SEMI_TEX, 1);
        gr_draw_textured_triangle(x, y, 0, 0, x + s, y, 40, 0, x, y + s, 0, 40, 0, 480, tp);
        gr_draw_textured_triangle(x, y + s, 0, 40, x + s, y, 40, 0, x + s, y + s, 40, 40, 0, 480, tp);
        break;
    case SHADED_TEX:
        gr_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + s, y, 40, 0, 0x4080C0, x, y + s, 0, 40, 0xC08040,
                                         0, 480, tp, 0);
        gr_draw_shaded_textured_triangle(x, y + s, 0, 40, 0xC08040, x + s, y, 40, 0, 0x4080C0, x + s, y + s, 40, 40,
                                         0x808080, 0, 480, tp, 0);
        break;
    case RECT4:
    case RECT8:
    case RECT15:
    case RECT_MOD:
        gr_set_color_modulation(k == RECT_MOD ? 100 : 128, 128, k == RECT_MOD ? 160 : 128, 0);
        gr_draw_textured_rect(x, y, s, s, 8, 8, 0, 480,
                              (uint16_t)(k == RECT15 ? 8 | 2 << 7 : k == RECT8 ? 8 | 1 << 7 : 8));
        break;
    }
}

// "count=N": exactly N frames (or N batches of primitives), timed once, so
// two builds can be compared by the whole process's time for the same work.
int s_count = 0;

void bench_kind(const char* name, Kind k, int scale)
{
    gr_set_scale(scale);
    gr_set_draw_area(0, 0, 639, 479);
    gr_set_semi_transparency(0, 0);
    gr_set_dither(k == DITHERED_TEX || k == GOURAUD);
    double best = 1e30;
    for (int run = 0; run < (s_count > 0 ? 1 : 5); ++run) {
        uint64_t draws = 0;
        double t = 0;
        const double t0 = cpu_now();
        while (s_count > 0 ? draws < (uint64_t)s_count * 128 : (t = since(t0)) < 0.12) {
            for (int i = 0; i < 128; ++i)
                draw_one(k, rnd(600), rnd(440));
            draws += 128;
        }
        t = since(t0);
        best = std::min(best, t / (double)(draws * 576));
    }
    gr_set_dither(0);
    gr_set_semi_transparency(0, 0);
    std::printf("%-24s scale %d: %7.2f ns a native pixel (%6.1f Mpixels/s)\n", name, scale, best * 1e9, 1e-6 / best);
}

// One console-like frame: a clear, a textured backdrop of 16 x 16 tiles,
// 1200 textured and 400 Gouraud polygons of 12 to 40 pixels, 60 of them
// semi-transparent, 150 sprites, 60 lines, all through GP0.
std::vector<uint32_t> frame_stream()
{
    std::vector<uint32_t> w;
    w.insert(w.end(), {0xE3000000u, 0xE4000000u | 639u | 479u << 10, 0xE5000000u, 0x02101010u, 0u,
                       480u << 16 | 640u});
    w.push_back(0xE1000000u | 8u | 1u << 7);
    for (int y = 0; y < 480; y += 16)
        for (int x = 0; x < 640; x += 16)
            w.insert(w.end(), {0x7C808080u, vtx(x, y), (480u << 6) << 16 | (uint32_t)(x & 0xF0) << 8 | (uint32_t)y});
    const uint32_t clut = (480u << 6) << 16, tpage = (uint32_t)(8 | 1 << 7) << 16;
    for (int i = 0; i < 1200; ++i) {
        const int x = rnd(600), y = rnd(440), s = 12 + rnd(28);
        const uint32_t op = i % 20 == 0 ? 0x2E000000u : 0x2C000000u;  // some semi-transparent
        w.insert(w.end(), {op | 0x808080u, vtx(x, y), clut, vtx(x + s, y + rnd(4)), tpage | 0x0020u, vtx(x + rnd(4), y + s),
                           0x2000u, vtx(x + s, y + s), 0x2020u});
    }
    for (int i = 0; i < 400; ++i) {
        const int x = rnd(600), y = rnd(440), s = 12 + rnd(28);
        w.insert(w.end(), {0x30000000u | (uint32_t)rnd(0xFFFFFF), vtx(x, y), (uint32_t)rnd(0xFFFFFF),
                           vtx(x + s, y + 3), (uint32_t)rnd(0xFFFFFF), vtx(x + 2, y + s)});
    }
    for (int i = 0; i < 150; ++i)
        w.insert(w.end(), {0x7C808080u, vtx(rnd(620), rnd(460)), clut | (uint32_t)rnd(0xFFFF)});
    for (int i = 0; i < 60; ++i)
        w.insert(w.end(), {0x40FFFFFFu, vtx(rnd(640), rnd(480)), vtx(rnd(640), rnd(480))});
    return w;
}

// A typical frame of a 320 x 240 game: a clear, a backdrop of 16 x 16
// tiles (76800 pixels), 320 textured and 80 Gouraud quads of 8 to 24
// pixels a side (about 110 thousand pixels), 40 sprites and 30 lines.
std::vector<uint32_t> typical_stream()
{
    std::vector<uint32_t> w;
    w.insert(w.end(), {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u, 0x02101010u, 0u,
                       240u << 16 | 320u});
    w.push_back(0xE1000200u | 8u | 1u << 7);  // dithering on, as most games leave it
    for (int y = 0; y < 240; y += 16)
        for (int x = 0; x < 320; x += 16)
            w.insert(w.end(), {0x7C808080u, vtx(x, y), (480u << 6) << 16 | (uint32_t)(x & 0xF0) << 8 | (uint32_t)y});
    const uint32_t clut = (480u << 6) << 16, tpage = (uint32_t)(8 | 1 << 7) << 16;
    for (int i = 0; i < 320; ++i) {
        const int x = rnd(300), y = rnd(220), s = 8 + rnd(17);
        const uint32_t op = i % 16 == 0 ? 0x2E000000u : i % 3 ? 0x2C000000u : 0x3C000000u;
        if (op == 0x3C000000u)
            w.insert(w.end(), {op | 0x808080u, vtx(x, y), clut, 0x606060u, vtx(x + s, y + rnd(4)), tpage | 0x0020u,
                               0xA0A0A0u, vtx(x + rnd(4), y + s), 0x2000u, 0x808080u, vtx(x + s, y + s), 0x2020u});
        else
            w.insert(w.end(), {op | 0x707880u, vtx(x, y), clut, vtx(x + s, y + rnd(4)), tpage | 0x0020u,
                               vtx(x + rnd(4), y + s), 0x2000u, vtx(x + s, y + s), 0x2020u});
    }
    for (int i = 0; i < 80; ++i) {
        const int x = rnd(300), y = rnd(220), s = 8 + rnd(17);
        w.insert(w.end(), {0x38000000u | (uint32_t)rnd(0xFFFFFF), vtx(x, y), (uint32_t)rnd(0xFFFFFF), vtx(x + s, y + 2),
                           (uint32_t)rnd(0xFFFFFF), vtx(x + 1, y + s), (uint32_t)rnd(0xFFFFFF), vtx(x + s, y + s)});
    }
    for (int i = 0; i < 40; ++i)
        w.insert(w.end(), {0x7C808080u, vtx(rnd(300), rnd(220)), clut | (uint32_t)rnd(0xFFFF)});
    for (int i = 0; i < 30; ++i)
        w.insert(w.end(), {0x40FFFFFFu, vtx(rnd(320), rnd(240)), vtx(rnd(320), rnd(240))});
    return w;
}

void bench_frame(const char* name, const std::vector<uint32_t>& words, int scale)
{
    gr_set_scale(scale);
    if (s_count > 0) {
        const double t0 = cpu_now();
        for (int f = 0; f < s_count; ++f)
            for (uint32_t w : words)
                gpu_write_gp0(w);
        std::printf("%s, scale %d: %8.3f ms a frame over %d frames\n", name, scale, since(t0) * 1e3 / s_count,
                    s_count);
        return;
    }
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        int frames = 0;
        double t = 0;
        const double t0 = cpu_now();
        while ((t = since(t0)) < 0.25 || frames < 2) {
            for (uint32_t w : words)
                gpu_write_gp0(w);
            ++frames;
        }
        best = std::min(best, t / frames);
    }
    std::printf("%s, scale %d: %8.3f ms a frame, %.3f of a 60 Hz frame\n", name, scale, best * 1e3,
                best * 60.0);
}

// Quads of random size s (8..24) drawn as two triangles tiling s x s.
void bench_small(const std::string& name, Kind k)
{
    gr_set_scale(1);
    gr_set_draw_area(0, 0, 639, 479);
    gr_set_semi_transparency(0, 0);
    gr_set_dither(k == DITHERED_TEX || k == GOURAUD || k == SHADED_TEX);
    const uint16_t tp = tri_page(k);
    double best = 1e30;
    for (int run = 0; run < (s_count > 0 ? 1 : 5); ++run) {
        uint64_t pixels = 0, batches = 0;
        double t = 0;
        const double t0 = cpu_now();
        while (s_count > 0 ? batches++ < (uint64_t)s_count : (t = since(t0)) < 0.12) {
            for (int i = 0; i < 128; ++i) {
                const int x = rnd(600), y = rnd(440), s = 8 + rnd(17);
                pixels += (uint64_t)(s * s);
                if (k == FLAT) {
                    gr_draw_flat_triangle(x, y, x + s, y, x, y + s, 0x1234);
                    gr_draw_flat_triangle(x, y + s, x + s, y, x + s, y + s, 0x4321);
                } else if (k == GOURAUD) {
                    gr_draw_gouraud_triangle(x, y, 0x2040FF, x + s, y, 0x30FF10, x, y + s, 0xFF2030);
                    gr_draw_gouraud_triangle(x, y + s, 0xFF2030, x + s, y, 0x30FF10, x + s, y + s, 0xC0C0C0);
                } else if (k == SHADED_TEX) {
                    gr_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + s, y, 32, 0, 0x4080C0, x, y + s, 0, 32,
                                                     0xC08040, 0, 480, tp, 0);
                    gr_draw_shaded_textured_triangle(x, y + s, 0, 32, 0xC08040, x + s, y, 32, 0, 0x4080C0, x + s,
                                                     y + s, 32, 32, 0x808080, 0, 480, tp, 0);
                } else {
                    gr_set_color_modulation(k == NEUTRAL ? 128 : 112, k == NEUTRAL ? 128 : 120, 128, 0);
                    gr_set_semi_transparency(k == SEMI_TEX, 1);
                    gr_draw_textured_triangle(x, y, 0, 0, x + s, y, 32, 0, x, y + s, 0, 32, 0, 480, tp);
                    gr_draw_textured_triangle(x, y + s, 0, 32, x + s, y, 32, 0, x + s, y + s, 32, 32, 0, 480, tp);
                }
            }
        }
        t = since(t0);
        best = std::min(best, t / (double)pixels);
    }
    gr_set_dither(0);
    gr_set_semi_transparency(0, 0);
    std::printf("%-30s scale 1: %7.2f ns a pixel\n", name.c_str(), best * 1e9);
}

// A 320 x 240 backdrop of a slow gradient, undithered and opaque (a sky
// behind a scene), its corners' colours a few steps apart, as two Gouraud
// triangles: nanoseconds a pixel.
void bench_backdrop(const char* name)
{
    gr_set_scale(1);
    gr_set_draw_area(0, 0, 639, 479);
    gr_set_semi_transparency(0, 0);
    gr_set_dither(0);
    double best = 1e30;
    for (int run = 0; run < (s_count > 0 ? 1 : 5); ++run) {
        uint64_t frames = 0;
        double t = 0;
        const double t0 = cpu_now();
        while (s_count > 0 ? frames < (uint64_t)s_count : (t = since(t0)) < 0.12) {
            gr_draw_gouraud_triangle(0, 0, 0x301008, 320, 0, 0x401830, 0, 240, 0x200818);
            gr_draw_gouraud_triangle(320, 0, 0x401830, 0, 240, 0x200818, 320, 240, 0x182858);
            ++frames;
        }
        t = since(t0);
        best = std::min(best, t / ((double)frames * 320 * 240));
    }
    std::printf("%-30s scale 1: %7.2f ns a pixel\n", name, best * 1e9);
}

}  // namespace

// "frames" as an argument skips the per-kind figures; "only=TEXT" runs
// just the figures whose name holds TEXT (for a profiler).
int main(int argc, char** argv)
{
    // "narrow" as an argument keeps the spans at four pixels even where the
    // CPU has the eight-pixel ones.
    bool frames_only = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        frames_only |= a == "frames";
        if (a == "narrow")
            sw::g.simd_wide = 0;
        if (a.rfind("only=", 0) == 0)
            only = a.substr(5);
        if (a.rfind("count=", 0) == 0)
            s_count = (int)bench_arg_whole(a.c_str() + 6, "count=", 1, 1000000,
                                           "usage: bench_sw_raster [frames] [narrow] [only=NAME] [count=N]");
    }
    auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    upload_textures();
    const struct {
        const char* name;
        Kind k;
    } kinds[] = {{"flat triangle", FLAT},
                 {"gouraud triangle, dither", GOURAUD},
                 {"textured triangle", TEXTURED},
                 {"textured, neutral", NEUTRAL},
                 {"textured, semi-transp.", SEMI_TEX},
                 {"textured, dithered", DITHERED_TEX},
                 {"shaded-textured", SHADED_TEX},
                 {"rectangle 4-bit", RECT4},
                 {"rectangle 8-bit", RECT8},
                 {"rectangle 15-bit", RECT15},
                 {"rectangle modulated", RECT_MOD},
                 {"textured 4-bit", TEX4},
                 {"textured 15-bit", TEX15}};
    for (int scale : {1, 4})
        for (const auto& k : kinds)
            if (!frames_only && wanted(k.name))
                bench_kind(k.name, k.k, scale);
    gpu_init();
    upload_textures();
    const std::vector<uint32_t> typical = typical_stream(), mixed = frame_stream();
    if (wanted("typical 320x240 frame, scale 1"))
        bench_frame("typical 320x240 frame", typical, 1);
    if (wanted("mixed 640x480 frame, scale 1"))
        bench_frame("mixed 640x480 frame", mixed, 1);
    if (wanted("typical 320x240 frame, scale 4"))
        bench_frame("typical 320x240 frame", typical, 4);
    // Quads of 8 to 24 pixels a side, as most of a typical frame's
    // polygons: per-primitive and per-row set-up weigh as in a game.
    for (const auto& k : kinds)
        if (!frames_only && (k.k < RECT4 || k.k >= TEX4) && wanted(std::string("small ") + k.name))
            bench_small(std::string("small ") + k.name, k.k);
    if (!frames_only && wanted("gouraud backdrop, no dither"))
        bench_backdrop("gouraud backdrop, no dither");
    gr_set_scale(1);
    return 0;
}
