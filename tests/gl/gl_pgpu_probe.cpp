// The presentation GPU driven by pgpu_check.py: VRAM A is loaded, snapshot
// A taken, VRAM B written over it and snapshot B taken; the quads of the
// description file are rendered (each material sampling A or B) and the
// output read back as RGBA and written as a PNG.
//
//   gl_pgpu_probe SCALE VRAM_A VRAM_B QUADS OUT_RGBA OUT_PNG
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl/gl_pgpu.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"

namespace {

// Reads exactly `n` bytes from the start of the file; a shorter file fails, while bytes past `n`
// are ignored.
bool load(const char* path, void* out, size_t n)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    const bool ok = std::fread(out, 1, n, f) == n;
    std::fclose(f);
    return ok;
}

// One quad as the description file holds it: 22 little-endian int32.
struct Quad {
    // Filled straight from the file by fread, so the order and width of the fields are the file
    // format: 88 bytes a record, with `pad` keeping the count at 22.
    int32_t x0, y0, x1, y1, u0, v0, r, g, b, flags, texpage, clut_x, clut_y, semi, window, lim[4], snapshot,
        affine, pad;
};

}  // namespace

// The exit status tells which stage failed: 2 arguments or files, 3 the GL context, 4 the
// snapshots, 5 the render, 6 the read-back, 7 the PNG.
int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s SCALE VRAM_A VRAM_B QUADS OUT_RGBA OUT_PNG\n", argv[0]);
        return 2;
    }
    const int scale = std::atoi(argv[1]);
    // Declared before the window, so `a`, which the backend is initialised with, is destroyed
    // after it.
    std::vector<uint16_t> a(1024 * 512), b(1024 * 512);
    if (!load(argv[2], a.data(), a.size() * 2) || !load(argv[3], b.data(), b.size() * 2))
        return 2;
    FILE* qf = std::fopen(argv[4], "rb");
    if (!qf)
        return 2;
    std::vector<Quad> quads;
    Quad q;
    // A record cut short at the end of the file ends the loop and is dropped.
    while (std::fread(&q, sizeof q, 1, qf) == 1)
        quads.push_back(q);
    std::fclose(qf);

    gl_test::GlWindow w(scale);
    if (!w.ok) {
        std::fprintf(stderr, "no GL context: %s\n", w.out.c_str());
        return 3;
    }
    gr_set_backend(GR_BACKEND_OPENGL);
    GL_BACKEND.init(a.data());
    gl_test::reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    const uint64_t snap_a = psx_presentation_gpu_snapshot();
    // Replaces all of VRAM, so a material that names A can only match if it samples the snapshot
    // and not the current contents.
    GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, b.data());
    const uint64_t snap_b = psx_presentation_gpu_snapshot();
    // With equal ids the materials for A and B could not be told apart.
    if (!snap_a || !snap_b || snap_a == snap_b) {
        std::fprintf(stderr, "snapshots %llu %llu\n", (unsigned long long)snap_a, (unsigned long long)snap_b);
        return 4;
    }
    std::vector<PsxPresentationTriangle> tris;
    std::vector<PsxPresentationMaterial> mats;
    for (const Quad& d : quads) {
        PsxPresentationMaterial m{};
        // Any value but 1 or 2 leaves version 0, which the check above keeps distinct from both
        // snapshots.
        m.texture_version = d.snapshot == 1 ? snap_a : d.snapshot == 2 ? snap_b : 0;
        m.flags = (uint32_t)d.flags;
        m.texture_window = (uint32_t)d.window;
        m.texpage = (uint16_t)d.texpage;
        m.clut_x = (uint16_t)d.clut_x;
        m.clut_y = (uint16_t)d.clut_y;
        m.semi = (int16_t)d.semi;
        m.clip[0] = 0, m.clip[1] = 0, m.clip[2] = 1023, m.clip[3] = 511;
        for (int i = 0; i < 4; ++i)
            m.uv_limits[i] = (uint16_t)d.lim[i];
        // Taken before the push, so it is the index of this quad's material, shared by both its
        // triangles.
        const uint32_t res = (uint32_t)mats.size();
        mats.push_back(m);
        const double xs[4] = {(double)d.x0, (double)d.x1, (double)d.x0, (double)d.x1};
        const double ys[4] = {(double)d.y0, (double)d.y0, (double)d.y1, (double)d.y1};
        // One texel per pixel: x0 = 100, x1 = 164 and u0 = 8 give u from 8 to 72.
        const float us[4] = {(float)d.u0, (float)(d.u0 + d.x1 - d.x0), (float)d.u0, (float)(d.u0 + d.x1 - d.x0)};
        const float vs[4] = {(float)d.v0, (float)d.v0, (float)(d.v0 + d.y1 - d.y0), (float)(d.v0 + d.y1 - d.y0)};
        // Corners run top left, top right, bottom left, bottom right; the two triangles share the
        // 1-2 diagonal and wind the same way.
        const int corner[2][3] = {{0, 1, 2}, {1, 3, 2}};
        for (const auto& c : corner) {
            PsxPresentationTriangle t{};
            // Counts from 1 across all quads: the first quad gets 1 and 2, the second 3 and 4.
            t.identity = tris.size() + 1;
            t.resource = res;
            t.flags = d.affine ? PSX_PRESENTATION_TRIANGLE_AFFINE : 0;
            for (int k = 0; k < 3; ++k) {
                PsxPresentationDrawVertex& v = t.vertices[k];
                v.x = xs[c[k]];
                v.y = ys[c[k]];
                // Equal weights: perspective-correct and affine agree.
                v.reciprocal_z = d.affine ? 0.0 : 0.5;
                v.uv[0] = us[c[k]];
                v.uv[1] = vs[c[k]];
                v.color[0] = (float)d.r, v.color[1] = (float)d.g, v.color[2] = (float)d.b, v.color[3] = 0;
            }
            tris.push_back(t);
        }
    }
    if (!psx_presentation_gpu_render(tris.data(), (uint32_t)tris.size(), mats.data(), (uint32_t)mats.size())) {
        std::fprintf(stderr, "render refused\n");
        return 5;
    }
    std::vector<uint8_t> rgba(1024 * 512 * 4);
    if (!psx_presentation_gpu_read_rgba(rgba.data(), rgba.size(), 0, 0, 1024, 512))
        return 6;
    FILE* o = std::fopen(argv[5], "wb");
    if (!o)
        return 2;
    std::fwrite(rgba.data(), 1, rgba.size(), o);
    std::fclose(o);
    // The PNG holds just the top-left 320 x 240, while the raw file above holds the full 1024 x
    // 512.
    if (!psx_presentation_gpu_write_png(argv[6], 0, 0, 320, 240))
        return 7;
    psx_presentation_gpu_release(snap_a);
    psx_presentation_gpu_release(snap_b);
    return 0;
}
