// One frame of presentation geometry through one presentation output,
// driven by outputs_check.py: the table of presentation_table.h is built
// into presentation triangles sampling a snapshot of its VRAM, rendered and
// read back; then the same triangles moved by a fraction of a pixel, as an
// in-between picture moves them. Both native pictures are written as RGBA.
//
//   morvane_outputs_probe gl|vk SCALE OUT_WHOLE OUT_MOVED
// Exit status 3: no display for that output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_pgpu.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"
#include "morvane_geometry.h"
#include "morvane_world.h"
#include "presentation_table.h"
#include "vk/vk_geometry.h"
#include "vk/vk_renderer.h"
#include "vk_fixture.h"

using namespace ot_test;

namespace {

constexpr int W = 320, H = 240;

bool write(const char* path, const std::vector<uint8_t>& px)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
    return std::fclose(f) == 0 && ok;
}

// The picture of tris through the active output, or empty.
std::vector<uint8_t> picture(const std::vector<PsxPresentationTriangle>& tris, bool vk)
{
    std::vector<uint8_t> rgba(W * H * 4);
    if (!psx_presentation_gpu_render(tris.data(), (uint32_t)tris.size(), s_mats, s_nmat))
        return {};
    if (vk && vk_renderer_geometry_wait(1000000000ull) < 1)
        return {};
    if (!psx_presentation_gpu_read_rgba(rgba.data(), rgba.size(), 0, 0, W, H))
        return {};
    return rgba;
}

// Builds the table against the active output's snapshot and writes both
// pictures; 0 when done.
int run(bool vk, const char* whole, const char* moved)
{
    const uint64_t snap = psx_presentation_gpu_snapshot();
    if (!snap) {
        std::fprintf(stderr, "no snapshot\n");
        return 1;
    }
    QzView v{};
    v.native_w = W;
    v.out_w = W;
    v.out_h = H;
    v.texture = snap;
    QzState st{};
    qz_world_reset();
    qz_build_begin();
    if (qz_build(&v, &st, QZ_OT_MAIN) != 1 || s_ntri == 0) {
        std::fprintf(stderr, "build failed\n");
        return 1;
    }
    std::vector<PsxPresentationTriangle> tris(s_tris, s_tris + s_ntri);
    const std::vector<uint8_t> a = picture(tris, vk);
    for (PsxPresentationTriangle& t : tris)
        for (auto& p : t.vertices) {
            p.x += 0.3125;
            p.y += 0.6875;
        }
    const std::vector<uint8_t> b = picture(tris, vk);
    psx_presentation_gpu_release(snap);
    if (a.empty() || b.empty()) {
        std::fprintf(stderr, "render or read-back failed\n");
        return 1;
    }
    return write(whole, a) && write(moved, b) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "gl") != 0 && std::strcmp(argv[1], "vk") != 0)) {
        std::fprintf(stderr, "usage: %s gl|vk SCALE OUT_WHOLE OUT_MOVED\n", argv[0]);
        return 2;
    }
    const bool vk = argv[1][0] == 'v';
    const int scale = std::atoi(argv[2]);
    std::vector<uint16_t> vram = start_vram();
    Ot ot;
    build_table(ot);
    std::string why;
    if (!vk) {
        if (!gl_test::display_ready(&why)) {
            std::fprintf(stderr, "no display for GL: %s\n", why.c_str());
            return 3;
        }
        gl_test::GlWindow w(scale);
        if (!w.ok) {
            std::fprintf(stderr, "no GL context: %s\n", w.out.c_str());
            return 3;
        }
        gr_set_backend(GR_BACKEND_OPENGL);
        GL_BACKEND.init(vram.data());
        gl_test::reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        return run(false, argv[3], argv[4]);
    }
    if (!vk_test::display_ready(&why)) {
        std::fprintf(stderr, "no Xvfb/Vulkan: %s\n", why.c_str());
        return 3;
    }
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    b->set_scale(scale);
    gr_set_backend(GR_BACKEND_VULKAN);
    int rc = 1;
    {
        vk_test::VkWindow w;
        if (!w.ok) {
            std::fprintf(stderr, "no Vulkan renderer: %s %s\n", w.out.c_str(), w.err.c_str());
            return 3;
        }
        rc = run(true, argv[3], argv[4]);
        w.shutdown();
    }
    if (vk_test::validation_messages()) {
        std::fprintf(stderr, "validation: %s\n", vk_test::validation_text().c_str());
        return 1;
    }
    return rc;
}
