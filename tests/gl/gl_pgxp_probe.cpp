// Runs the projected-triangle code for pgxp_check.py, which checks the
// results with numpy:
//   clip IN OUT   IN: count (int32), window (4 doubles), then per triangle
//                 3 x 8 doubles; OUT: per triangle the count (int32) and
//                 12 x 8 doubles.
//   persp OUT     draws projected triangles at 1x on llvmpipe and writes
//                 the 1024 x 512 VRAM words.
//   depth IN OUT  draws depth-tested precise triangles with PGXP depth on;
//                 IN: scale, count, perspective colour (int32 each), then
//                 per triangle kind (0 flat, 1 textured, 2 gouraud, 3
//                 textured with a u per vertex over a page whose red is
//                 u / 8), three values (int32: a 15-bit colour, 24-bit
//                 colours per vertex for gouraud, u per vertex for kind 3)
//                 and 3 x (x, y, z) doubles. OUT at scale 1: the VRAM words;
//                 above: width, height (int32) and the ARGB pixels of the
//                 display read-out of (0, 0, 320, 240), read once before
//                 drawing too (with PSX_GL_HIRES_WINDOW=1 that makes the
//                 window tile the triangles are replayed into).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_pgxp.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/software/gpu_sw_renderer.h"

namespace {

int clip(const char* in, const char* out)
{
    FILE* f = std::fopen(in, "rb");
    if (!f)
        return 2;
    int32_t n = 0;
    double win[4];
    if (std::fread(&n, 4, 1, f) != 1 || n < 0 || n > 1000000 || std::fread(win, 8, 4, f) != 4) {
        std::fclose(f);
        return 2;
    }
    std::vector<PSXProjectedVertex> tris((size_t)n * 3);
    const size_t got = std::fread(tris.data(), sizeof(PSXProjectedVertex), tris.size(), f);
    std::fclose(f);
    if (got != tris.size())
        return 2;
    FILE* o = std::fopen(out, "wb");
    if (!o)
        return 2;
    for (int i = 0; i < n; ++i) {
        PSXProjectedVertex res[12];
        std::memset(res, 0, sizeof res);
        const int32_t c = psx_projective_clip_triangle(&tris[(size_t)i * 3], res, win[0], win[1], win[2], win[3]);
        std::fwrite(&c, 4, 1, o);
        std::fwrite(res, sizeof res, 1, o);
    }
    std::fclose(o);
    return 0;
}

// A 15-bit page at (512, 0) whose texel (u, v) holds u in bits 0-7 and
// v & 63 in bits 8-13 (bit 14 keeps it from being transparent); raw, so
// the word lands in VRAM as it is.
int persp(const char* out)
{
    std::string why;
    if (!gl_test::display_ready(&why)) {
        std::fprintf(stderr, "no display: %s\n", why.c_str());
        return 77;
    }
    gl_test::GlWindow w(1);
    if (!w.ok)
        return 3;
    std::vector<uint16_t> v(1024 * 512, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            v[y * 1024 + 512 + x] = (uint16_t)(x | (y & 63) << 8 | 0x4000);
    GL_BACKEND.init(v.data());
    gl_test::reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    const uint16_t page = 8 | (2 << 7);
    // Screen (10, 300), (250, 320), (60, 500) at depths 1, 4, 2; the
    // homogeneous x, y are the screen point times the depth.
    const double sx[3] = {10, 250, 60}, sy[3] = {300, 320, 500}, z[3] = {1, 4, 2};
    const double u[3] = {0, 250, 20}, vv[3] = {0, 40, 60};
    PSXProjectedVertex t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = {sx[i] * z[i], sy[i] * z[i], z[i], u[i], vv[i], 0.5, 0.5, 0.5};
    gl_renderer_draw_projected_triangle(t, page, 0, 0, 1, -1, 1);
    gl_renderer_sync_cpu();
    FILE* o = std::fopen(out, "wb");
    if (!o)
        return 2;
    std::fwrite(v.data(), 2, v.size(), o);
    std::fclose(o);
    return 0;
}

struct DepthTri {
    int32_t kind, colour, c1, c2;
    double p[3][3];
};

// Textured triangle k samples texel (k, 0) of a raw 15-bit page at
// (512, 0) holding its colour; every vertex has that texel, so the
// picture shows which triangle won each pixel.
int depth(const char* in, const char* out)
{
    FILE* f = std::fopen(in, "rb");
    if (!f)
        return 2;
    int32_t scale = 0, n = 0, cpersp = 0;
    if (std::fread(&scale, 4, 1, f) != 1 || std::fread(&n, 4, 1, f) != 1 || std::fread(&cpersp, 4, 1, f) != 1 ||
        scale < 1 || scale > 4 || n < 0 || n > 256) {
        std::fclose(f);
        return 2;
    }
    std::vector<DepthTri> tris((size_t)n);
    for (DepthTri& t : tris)
        if (std::fread(&t.kind, 4, 1, f) != 1 || std::fread(&t.colour, 4, 1, f) != 1 || std::fread(&t.c1, 4, 1, f) != 1 ||
            std::fread(&t.c2, 4, 1, f) != 1 || std::fread(t.p, 8, 9, f) != 9) {
            std::fclose(f);
            return 2;
        }
    std::fclose(f);
    std::string why;
    if (!gl_test::display_ready(&why)) {
        std::fprintf(stderr, "no display: %s\n", why.c_str());
        return 77;
    }
    gl_test::GlWindow w(scale);
    if (!w.ok)
        return 3;
    std::vector<uint16_t> v(1024 * 512, 0);
    for (int k = 0; k < n; ++k)
        v[512 + k] = (uint16_t)(tris[(size_t)k].colour & 0x7FFF);
    // Kind 3 samples a second raw page at (512, 256) whose red is u / 8.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            v[(size_t)(256 + y) * 1024 + 512 + x] = (uint16_t)(x >> 3 | 1 << 10);
    GL_BACKEND.init(v.data());
    gl_test::reset_state(GL_BACKEND);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_color_perspective(cpersp);
    // A read-out first: with the high-resolution window it makes the tile
    // the triangles are then replayed into.
    std::vector<uint32_t> px((size_t)320 * 240 * scale * scale);
    int ow = 0, oh = 0;
    if (scale > 1)
        (void)gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), (int)px.size(), &ow, &oh);
    const uint16_t page = 8 | (2 << 7);
    auto fx = [](double c) { return (int32_t)std::lround(c * 65536.0); };
    for (int k = 0; k < n; ++k) {
        const DepthTri& t = tris[(size_t)k];
        int ix[3], iy[3];
        for (int i = 0; i < 3; ++i)
            ix[i] = (int)std::lround(t.p[i][0]), iy[i] = (int)std::lround(t.p[i][1]);
        GL_BACKEND.set_precise_triangle(1, fx(t.p[0][0]), fx(t.p[0][1]), fx(t.p[1][0]), fx(t.p[1][1]), fx(t.p[2][0]),
                                        fx(t.p[2][1]));
        GL_BACKEND.set_depth_triangle(1, (float)t.p[0][2], (float)t.p[1][2], (float)t.p[2][2]);
        if (t.kind == 0)
            GL_BACKEND.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], (uint16_t)t.colour);
        else if (t.kind == 3)
            GL_BACKEND.draw_textured_triangle(ix[0], iy[0], t.colour, 0, ix[1], iy[1], t.c1, 0, ix[2], iy[2], t.c2, 0, 0,
                                              0, page | 16);
        else if (t.kind == 2)
            GL_BACKEND.draw_gouraud_triangle(ix[0], iy[0], (uint32_t)t.colour, ix[1], iy[1], (uint32_t)t.c1, ix[2],
                                             iy[2], (uint32_t)t.c2);
        else
            GL_BACKEND.draw_textured_triangle(ix[0], iy[0], k, 0, ix[1], iy[1], k, 0, ix[2], iy[2], k, 0, 0, 0, page);
    }
    gl_renderer_sync_cpu();
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_color_perspective(0);
    FILE* o = std::fopen(out, "wb");
    if (!o)
        return 2;
    if (scale == 1) {
        std::fwrite(v.data(), 2, v.size(), o);
    } else {
        if (gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), (int)px.size(), &ow, &oh) <= 0) {
            std::fclose(o);
            return 4;
        }
        const int32_t dims[2] = {ow, oh};
        std::fwrite(dims, 4, 2, o);
        std::fwrite(px.data(), 4, (size_t)ow * oh, o);
    }
    std::fclose(o);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "clip") == 0)
        return clip(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "persp") == 0)
        return persp(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "depth") == 0)
        return depth(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s clip IN OUT | persp OUT | depth IN OUT\n", argv[0]);
    return 2;
}
