// A 4-bit texture and its palette uploaded through the GPU dispatcher onto
// the OpenGL renderer (llvmpipe under a private Xvfb), drawn once with the
// texture pack given and once after the session ended; both pictures, at
// 4x, go to files for texture_gl_check.py to compare with the pack's PNG
// and with the native texels.
// With "thread" the GPU work runs on the renderer's render thread, and the
// upload reports travel in its stream.
//   texture_gl_draw PACK TEXTURE.raw PALETTE.raw OUT_HD OUT_NATIVE [thread]
// With "replay" a GPU call recording of a guest program's run (PSXGRR1) is
// replayed onto the renderer with the pack open, and the 320 x 240 area at
// the top left of VRAM read back at 4x:
//   texture_gl_draw replay PACK RECORDING OUT
#include <cstdio>
#include <cstring>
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

// Reads little-endian 16-bit words. An odd last byte is dropped, and a file that cannot be opened
// gives an empty vector, which main turns away by its size check.
std::vector<uint16_t> words_of(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> w(b.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = (uint16_t)(b[2 * i] | (b[2 * i + 1] << 8));
    return w;
}

// Reads the 16 x 16 area at (x, 100) and saves it as raw 32-bit pixels without a header. At 4x it
// must come back as exactly 64 x 64, otherwise nothing is written and the result is false.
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

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit an int. The caller makes sure four bytes are there.
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Argument words per record code of the recording.
constexpr int kArgs[34] = {0, 1, 1, 2, 2, 1, 4, 7, 4, 5, 6, 7, 9, 15, 19, 5, 9,
                           11, 5, 6, 6, 6, 3, 3, 4, 4, 4, 4, 2, 0, 2, 4, 1, 0};

// Runs a recording as a stream of records: a code byte, its argument words from kArgs and, for two
// codes, pixels. An unknown code or a record cut short gives false, but the calls before it have
// already been made.
bool replay(const std::vector<uint8_t>& b)
{
    if (b.size() < 16 || std::memcmp(b.data(), "PSXGRR1", 8) != 0)
        return false;
    // The word at byte 12 is the length of a block to skip behind the 16-byte header; with 8
    // there, the records start at byte 24.
    size_t at = 16 + u32_at(b, 12);
    // Nineteen is the largest count in kArgs, that of code 14; a longer record needs a larger
    // array.
    uint32_t a[19];
    std::vector<uint16_t> px, out;
    while (at < b.size()) {
        const uint8_t code = b[at++];
        // The code is tested first, because it indexes kArgs in the second half of the condition.
        if (code > 33 || at + 4u * kArgs[code] > b.size())
            return false;
        for (int k = 0; k < kArgs[code]; ++k, at += 4)
            a[k] = u32_at(b, at);
        // The same words seen as signed, for coordinates and offsets that can be negative; colours
        // and 16-bit values are taken from a.
        const int* s = reinterpret_cast<const int*>(a);
        // Both codes carry width x height 16-bit words behind their arguments. Only 24 uses them
        // below, but those of 25 must be stepped over too, or the next code would be read from the
        // middle of the pixels. A 4 x 16 block takes 128 bytes.
        if (code == 24 || code == 25) {
            const size_t n = (size_t)s[2] * (size_t)s[3];
            if (at + 2 * n > b.size())
                return false;
            px.resize(n);
            // Copied rather than pointed at, since a record can start at an odd offset and the
            // renderer takes 16-bit words.
            std::memcpy(px.data(), b.data() + at, 2 * n);
            at += 2 * n;
        }
        switch (code) {
        // Code 0 ends the replay, and whatever follows it is ignored. Data that runs out exactly
        // between two records also counts as success.
        case 0: return true;
        case 3: gr_set_semi_transparency(s[0], s[1]); break;
        case 4: gr_set_mask_bits(s[0], s[1]); break;
        case 5: gr_set_texture_window(a[0]); break;
        case 6: gr_set_color_modulation(s[0], s[1], s[2], s[3]); break;
        case 9: gr_fill_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 10: gr_copy_rect(s[0], s[1], s[2], s[3], s[4], s[5]); break;
        case 11: gr_draw_flat_triangle(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6]); break;
        case 12: gr_draw_gouraud_triangle(s[0], s[1], a[2], s[3], s[4], a[5], s[6], s[7], a[8]); break;
        case 13:
            gr_draw_textured_triangle(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                                      (uint16_t)a[12], (uint16_t)a[13], (uint16_t)a[14]);
            break;
        case 14:
            gr_draw_shaded_textured_triangle(s[0], s[1], s[2], s[3], a[4], s[5], s[6], s[7], s[8], a[9], s[10], s[11],
                                             s[12], s[13], a[14], (uint16_t)a[15], (uint16_t)a[16], (uint16_t)a[17],
                                             s[18]);
            break;
        case 15: gr_draw_flat_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 16:
            gr_draw_textured_rect(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6], (uint16_t)a[7], (uint16_t)a[8]);
            break;
        case 18: gr_draw_line(s[0], s[1], s[2], s[3], a[4]); break;
        case 19: gr_draw_shaded_line(s[0], s[1], a[2], s[3], s[4], a[5]); break;
        case 22: gr_vram_write(s[0], s[1], (uint16_t)a[2]); break;
        // The read is made for its effect on the renderer; the value is dropped.
        case 23: (void)gr_vram_read(s[0], s[1]); break;
        case 24: gr_vram_transfer_in(s[0], s[1], s[2], s[3], px.data()); break;
        case 26: gr_set_draw_area(s[0], s[1], s[2], s[3]); break;
        case 28: gr_set_draw_offset(s[0], s[1]); break;
        // Codes without a case do nothing, but their arguments are already consumed, so the stream
        // stays in step.
        default: break;
        }
    }
    return true;
}

// Sets up the window, the backend and the pack, in that order, then replays, reads back and prints
// the counters. Returns 0 on success and 1 after a printed reason.
int replay_main(const char* pack, const char* recording, const char* out_path)
{
    gl_test::GlWindow w(4);
    if (!w.ok) {
        std::printf("FAIL: no GL context: %s\n", w.out.c_str());
        return 1;
    }
    std::ifstream in(recording, std::ios::binary);
    const std::vector<uint8_t> rec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gl_test::Vram vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    gl_test::reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    char err[512];
    // The pack opens before the replay, so that the recording's uploads and draws are made with it
    // in place.
    if (!gpu_hd_textures_configure(pack, 1, 0, err, sizeof err)) {
        std::printf("FAIL: configure: %s\n", err);
        return 1;
    }
    if (!replay(rec)) {
        std::printf("FAIL: the recording does not read\n");
        return 1;
    }
    // 320 x 240 at 4x is 1280 x 960 pixels, the size the read-back must report.
    std::vector<uint32_t> px(320 * 4 * 240 * 4);
    int ow = 0, oh = 0;
    gl_renderer_sync_cpu();
    if (gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), (int)px.size(), &ow, &oh) <= 0 || ow != 1280 ||
        oh != 960) {
        std::printf("FAIL: no read-back\n");
        return 1;
    }
    std::ofstream(out_path, std::ios::binary).write((const char*)px.data(), (std::streamsize)(px.size() * 4));
    GpuHdTextureDiag d{};
    // The counters are fetched before the shutdown below ends the session.
    gpu_hd_textures_get_diag(&d);
    std::printf("matched %llu ready %llu applied %llu\n", (unsigned long long)d.matched_draws,
                (unsigned long long)d.ready_draws, (unsigned long long)d.applied_draws);
    gpu_hd_textures_shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Replay takes five arguments, counting the program name, and the plain run six or seven, so
    // the count alone keeps them apart.
    if (argc == 5 && std::string(argv[1]) == "replay") {
        std::string why;
        if (!gl_test::display_ready(&why)) {
            std::printf("skip: no display for GL: %s\n", why.c_str());
            return 77;
        }
        return replay_main(argv[2], argv[3], argv[4]);
    }
    if (argc != 6 && argc != 7)
        return 2;
    const bool threaded = argc == 7 && std::string(argv[6]) == "thread";
    std::string why;
    if (!gl_test::display_ready(&why)) {
        std::printf("skip: no display for GL: %s\n", why.c_str());
        // 77 is the usual exit code for a skipped test; 1 stands for a failure and 2 for bad
        // arguments or input.
        return 77;
    }
    gl_test::GlWindow w(4);
    if (!w.ok) {
        std::printf("FAIL: no GL context: %s\n", w.out.c_str());
        return 1;
    }
    const std::vector<uint16_t> tex = words_of(argv[2]), pal = words_of(argv[3]);
    // Four 4-bit texels share a word, so 4 words by 16 rows make a 16 x 16 texture; its palette
    // has 16 entries.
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
    // The thread starts once the backend and the pack are ready and before the first upload, so
    // both uploads and both draws go through it.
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
    // The palette is a single row of 16 words at column 0, row 480, the place the draws name as
    // their palette.
    gr_vram_upload_begin(0, 480, 16, 1);
    for (int x = 0; x < 16; ++x)
        vram[480 * 1024 + x] = pal[(size_t)x];
    gr_vram_upload_commit(0, 480, 16, 1, pal.data());
    gr_set_color_modulation(128, 128, 128, 1);
    // The low four bits count columns of 64 words, and 10 * 64 = 640 is where the texture was
    // uploaded.
    const uint16_t page = 10;  // column 640, 4-bit
    gr_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 480, page);
    if (!read_back(100, argv[4])) {
        std::printf("FAIL: no read-back\n");
        return 1;
    }
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    char listing[512];
    // Asks one column and one row inside the upload, not at its corner, so the listing shows that
    // the whole area is tracked.
    const int n = gpu_hd_textures_debug_uploads_at(641, 1, listing, sizeof listing);
    std::printf("render thread %d, uploads at the texture %d %s queries %llu\n", gl_renderer_render_thread_active(), n,
                listing, (unsigned long long)d.draw_queries);
    std::printf("matched %llu ready %llu applied %llu uploads %llu\n", (unsigned long long)d.matched_draws,
                (unsigned long long)d.ready_draws, (unsigned long long)d.applied_draws,
                (unsigned long long)d.gl_uploads);
    gpu_hd_textures_shutdown();
    // The same texture and palette are still in VRAM, so only the ended session differs from the
    // first draw. At x = 200 the picture is clear of the first, which ends at 116.
    gr_draw_textured_rect(200, 100, 16, 16, 0, 0, 0, 480, page);
    if (!read_back(200, argv[5])) {
        std::printf("FAIL: no read-back\n");
        return 1;
    }
    // Stopped only after the second read-back, so both pictures are made in the same threading
    // mode.
    if (threaded)
        gl_renderer_render_thread_stop();
    std::printf("errors %u\n", (unsigned)gl_renderer_gl_error_count());
    return 0;
}
