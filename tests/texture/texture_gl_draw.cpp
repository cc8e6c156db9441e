// A 4-bit texture and its palette uploaded through the GPU dispatcher onto
// the OpenGL renderer (llvmpipe under a private Xvfb), drawn once with the
// texture pack given and once after the session ended; both pictures, at
// 4x, go to files for texture_gl_check.py to compare with the pack's PNG
// and with the native texels.
// With "thread" the GPU work runs on the renderer's render thread, and the
// upload reports travel in its stream.
//   texture_gl_draw PACK TEXTURE.raw PALETTE.raw OUT_HD OUT_NATIVE [thread]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"
#include "texture/gpu_hd_textures.h"

namespace {

std::vector<uint16_t> words_of(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> w(b.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = (uint16_t)(b[2 * i] | (b[2 * i + 1] << 8));
    return w;
}

bool read_back(int x, const char* path)
{
    std::vector<uint32_t> px(64 * 64);
    int ow = 0, oh = 0;
    gl_renderer_sync_cpu();
    if (gl_renderer_read_display_hires(x, 100, 16, 16, px.data(), (int)px.size(), &ow, &oh) <= 0 || ow != 64 || oh != 64)
        return false;
    std::ofstream(path, std::ios::binary).write((const char*)px.data(), (std::streamsize)(px.size() * 4));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
        return 2;
    const bool threaded = argc == 7 && std::string(argv[6]) == "thread";
    std::string why;
    if (!gl_test::display_ready(&why)) {
        std::printf("skip: no display for GL: %s\n", why.c_str());
        return 77;
    }
    gl_test::GlWindow w(4);
    if (!w.ok) {
        std::printf("FAIL: no GL context: %s\n", w.out.c_str());
        return 1;
    }
    const std::vector<uint16_t> tex = words_of(argv[2]), pal = words_of(argv[3]);
    if (tex.size() != 4 * 16 || pal.size() != 16)
        return 2;
    gl_test::Vram vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    gl_test::reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    char err[512];
    if (!gpu_hd_textures_configure(argv[1], 1, 0, err, sizeof err)) {
        std::printf("FAIL: configure: %s\n", err);
        return 1;
    }
    if (threaded && gl_renderer_render_thread_start(1) != 1) {
        std::printf("FAIL: no render thread\n");
        return 1;
    }
    // As the GPU core does: the words land in its VRAM while the upload is
    // open, then the renderer gets them.
    gr_vram_upload_begin(640, 0, 4, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 4; ++x)
            vram[(size_t)y * 1024 + 640 + x] = tex[(size_t)y * 4 + x];
    gr_vram_upload_commit(640, 0, 4, 16, tex.data());
    gr_vram_upload_begin(0, 480, 16, 1);
    for (int x = 0; x < 16; ++x)
        vram[480 * 1024 + x] = pal[(size_t)x];
    gr_vram_upload_commit(0, 480, 16, 1, pal.data());
    gr_set_color_modulation(128, 128, 128, 1);
    const uint16_t page = 10;  // column 640, 4-bit
    gr_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 480, page);
    if (!read_back(100, argv[4])) {
        std::printf("FAIL: no read-back\n");
        return 1;
    }
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    char listing[512];
    const int n = gpu_hd_textures_debug_uploads_at(641, 1, listing, sizeof listing);
    std::printf("render thread %d, uploads at the texture %d %s queries %llu\n", gl_renderer_render_thread_active(), n,
                listing, (unsigned long long)d.draw_queries);
    std::printf("matched %llu ready %llu applied %llu uploads %llu\n", (unsigned long long)d.matched_draws,
                (unsigned long long)d.ready_draws, (unsigned long long)d.applied_draws,
                (unsigned long long)d.gl_uploads);
    gpu_hd_textures_shutdown();
    gr_draw_textured_rect(200, 100, 16, 16, 0, 0, 0, 480, page);
    if (!read_back(200, argv[5])) {
        std::printf("FAIL: no read-back\n");
        return 1;
    }
    if (threaded)
        gl_renderer_render_thread_stop();
    std::printf("errors %u\n", (unsigned)gl_renderer_gl_error_count());
    return 0;
}
