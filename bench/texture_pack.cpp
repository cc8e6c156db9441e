// Texture replacement's cost on the draw path and the preload's scaling.
//  1. A frame of 2,000 textured rectangles, with a pack of 10,000
//     replacements open and 64 tracked textures that match none of them,
//     against the same frame with no pack (goal: under 5 % more): on the
//     OpenGL renderer (llvmpipe under a private Xvfb), which asks for a
//     replacement per draw, and, as the bare cost of the asking, on the
//     software rasteriser with the same requests made beside it.
//  2. A matched draw served from the decode cache: allocations per draw
//     (goal: none).
//  3. Preloading 1,000 PNGs of 256 x 256 on 4 threads against 1 (goal: at
//     least 3 times faster).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_gl.h"
#include "texture/gpu_hd_textures.h"
#include "texture/hd_texture_pack.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;

namespace {

// Times texture replacement on the software and GL renderers, then counts allocations on cached
// draws and times the preload. The parts run in sequence over one temporary directory, and each
// opens its own pack and closes it before the next. Textures are uploaded again after a pack is
// configured, so that they are tracked with that pack open. The software raster and the texture
// tracker both work on g_vram, which has to be set again after the GL part. This counter is atomic
// because the replaced operator new also serves the preload's threads.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counting every allocation; the matching deletes free what malloc gave.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n)
{
    // Array forms and standard containers are counted too, as by default they end up here; direct
    // calls to malloc are not.
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure, so a request for 0 bytes asks
    // for 1.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint16_t> g_vram(1024 * 512);

// Draws one frame in software and returns its milliseconds; with ask, each draw is preceded by the
// request the GL path would make.
double frame_ms(bool ask)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        const int tex = i % 64;
        // x stays below 300 and y below 220, so the 16 x 16 rectangles remain inside 320 x 240 and
        // never draw over the textures from column 512 on or the palette in row 480.
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        const uint16_t page = (uint16_t)(8 + (tex / 16));  // 4-bit pages at columns 512..704
        if (ask) {
            GpuHdTextureImage im{};
            const int u0 = (tex % 4) * 64;
            // First and last texel of the rectangle, both inclusive: tex 1 gives u from 64 to 79
            // and v from 0 to 15.
            const int limits[4] = {u0, 0, u0 + 15, 15};
            gpu_hd_textures_acquire_gl_draw(page, 0, 480, limits, 0, 0, &im);
            // Runs on every round, served or not; im is zeroed beforehand, so a miss doesn't leave
            // it with undefined contents.
            gpu_hd_textures_release_image(&im);
        }
        SW_BACKEND.draw_textured_rect(x, y, 16, 16, (tex % 4) * 64, 0, 0, 480, page);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the fastest of 15 frames, since interruptions by the system can only add time.
double best_frame(bool ask)
{
    double best = 1e9;
    for (int k = 0; k < 15; ++k) {
        const double ms = frame_ms(ask);
        best = ms < best ? ms : best;
    }
    return best;
}

void upload_textures()
{
    for (int t = 0; t < 64; ++t) {
        // Sixteen words hold 64 texels at 4 bits, which is why the draws step u by 64. Texture 17
        // goes to column 512 + 64 + 16 = 592, the place that page 9 (column 576) with u = 64
        // reads.
        const int x = 512 + (t / 16) * 64 + (t % 4) * 16, y = ((t / 4) % 4) * 16;
        std::vector<uint16_t> w(16 * 16);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = (uint16_t)(t * 977 + i * 13 + 1);
        SW_BACKEND.vram_transfer_in(x, y, 16, 16, w.data());
        gpu_hd_textures_begin_upload(x, y, 16, 16);
        gpu_hd_textures_track_upload(x, y, 16, 16, w.data());
    }
}

// The same frame on the GL renderer through the GPU dispatcher, read out
// at the end; best of several.
double gl_frame_ms()
{
    std::vector<uint32_t> shown(320 * 240);
    auto frame = [&] {
        for (int i = 0; i < 2000; ++i) {
            const int tex = i % 64;
            const int x = (i * 37) % 300, y = (i * 53) % 220;
            gr_draw_textured_rect(x, y, 16, 16, (tex % 4) * 64, 0, 0, 480, (uint16_t)(8 + tex / 16));
        }
        int w = 0, h = 0;
        // GL may queue draws and return early; asking for the pixels makes the clock cover the
        // drawing itself.
        gl_renderer_read_display_hires(0, 0, 320, 240, shown.data(), (int)shown.size(), &w, &h);
    };
    // Untimed frames, so that first-use work in the renderer stays out of the best time.
    for (int i = 0; i < 3; ++i)
        frame();
    double best = 1e9;
    for (int k = 0; k < 10; ++k) {
        const auto t0 = Clock::now();
        frame();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        best = ms < best ? ms : best;
    }
    return best;
}

// Leaves GL_BACKEND as the active table when it gets a context, so the caller has to put back the
// backend it needs. Without a display or a context it prints a line and the other parts still run.
void gl_part(const fs::path& pack)
{
    // The last argument of 0 keeps a driver that the caller has already set in the environment.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start() || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::printf("gl frame: no display\n");
        bench_xvfb::stop();
        return;
    }
    // At scale 1 the display read back is 320 x 240, the size of the buffer in gl_frame_ms.
    GL_BACKEND.set_scale(1);
    HostSdlWindow* win = session_gl_open_window();
    if (win && gl_renderer_init_context(win)) {
        // Local to this block but handed to the renderer, so it must live until
        // gl_renderer_shutdown below.
        std::vector<uint16_t> vram(1024 * 512, 0);
        gr_backend_table_replace(&GL_BACKEND);
        gr_init(vram.data());
        gr_set_draw_area(0, 0, 319, 239);
        gr_set_color_modulation(128, 128, 128, 1);
        gl_renderer_restage_vram_after_savestate();
        // Palette for the 4-bit textures at (0, 480). No colour is 0, which the PlayStation treats
        // as transparent, so every texel gets drawn.
        for (int i = 0; i < 16; ++i)
            gr_vram_write(i, 480, (uint16_t)(0x1000 + i * 99));
        // Sends the same 64 textures as upload_textures, but through the dispatcher's begin and
        // commit calls, so they reach the GL renderer.
        auto upload = [] {
            for (int t = 0; t < 64; ++t) {
                const int x = 512 + (t / 16) * 64 + (t % 4) * 16, y = ((t / 4) % 4) * 16;
                std::vector<uint16_t> w(16 * 16);
                for (size_t i = 0; i < w.size(); ++i)
                    w[i] = (uint16_t)(t * 977 + i * 13 + 1);
                gr_vram_upload_begin(x, y, 16, 16);
                gr_vram_upload_commit(x, y, 16, 16, w.data());
            }
        };
        upload();
        const double none = gl_frame_ms();
        char err[512];
        if (gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err)) {
            // Repeated with the pack open, so that its frames have tracked textures to compare
            // with the replacements.
            upload();
            const double with_pack = gl_frame_ms();
            std::printf("gl frame of 2000 textured draws: %.3f ms without a pack, %.3f ms with 10000 replacements; "
                        "ratio %.3f (goal < 1.05)\n",
                        none, with_pack, with_pack / none);
            gpu_hd_textures_shutdown();
        }
        // Torn down in reverse order: the renderer while its window still exists, then the window,
        // SDL, and last the X server they ran on.
        gl_renderer_shutdown();
    } else {
        std::printf("gl frame: no GL context\n");
    }
    if (win)
        host_sdl_destroy_window(win);
    host_sdl_quit();
    bench_xvfb::stop();
}

}  // namespace

int main()
{
    const fs::path root = fs::temp_directory_path() / ("bench_texture_pack_" + std::to_string(getpid()));
    fs::create_directories(root / "big");
    SW_BACKEND.init(g_vram.data());
    SW_BACKEND.set_draw_area(0, 0, 1023, 511);
    // 128 is the neutral level on the PlayStation: texture colours pass unchanged.
    SW_BACKEND.set_color_modulation(128, 128, 128, 1);
    for (int i = 0; i < 16; ++i)
        g_vram[480 * 1024 + i] = (uint16_t)(0x1000 + i * 99);
    gpu_hd_textures_set_vram(g_vram.data());

    // 1. Draws that match nothing.
    char name[64];
    for (uint32_t i = 0; i < 10000; ++i) {
        // Names are texture hash, then palette hash. The odd multiplier spreads the first half
        // over 32 bits without repeats: 9E3779B9-00000000, then 3C6EF372-00000001.
        std::snprintf(name, sizeof name, "%08X-%08X.png", 0x9E3779B9u * (i + 1), i);
        texture_test::touch(root / "big" / name);
    }
    // Done before the baseline too, so both software timings draw the same texels.
    upload_textures();
    const double none = best_frame(false);
    char err[512];
    if (!gpu_hd_textures_configure((root / "big").c_str(), 1, 0, err, sizeof err)) {
        std::printf("configure: %s\n", err);
        return 1;
    }
    upload_textures();
    const double with_pack = best_frame(true);
    std::printf("software frame of 2000 textured draws: %.3f ms without a pack, %.3f ms with 10000 replacements "
                "asked beside it; ratio %.3f\n",
                none, with_pack, with_pack / none);
    gpu_hd_textures_shutdown();
    gl_part(root / "big");
    // The GL renderer drew with the software raster on its own VRAM.
    gr_backend_table_replace(&SW_BACKEND);
    // gl_part's own VRAM no longer exists, so both the raster and the tracker are pointed back at
    // g_vram before anything draws or hashes.
    SW_BACKEND.init(g_vram.data());
    gpu_hd_textures_set_vram(g_vram.data());

    // 2. A matched draw from the decode cache.
    fs::create_directories(root / "one");
    std::vector<uint16_t> w(16 * 16);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = (uint16_t)(7 + i * 13);
    // The file name has to carry the hashes of the words uploaded below and of the palette in row
    // 480; a change to either without the other turns every draw into a miss.
    const uint32_t th = hd_texture_crc32_words_le(w.data(), w.size());
    const uint32_t ph = hd_texture_hash_clut(g_vram.data(), g_vram.size(), 0, 480, 0);
    std::snprintf(name, sizeof name, "%08X-%08X.png", th, ph);
    texture_test::write_png(root / "one" / name, 256, 256);
    if (!gpu_hd_textures_configure((root / "one").c_str(), 1, 0, err, sizeof err)) {
        std::printf("configure: %s\n", err);
        return 1;
    }
    SW_BACKEND.vram_transfer_in(512, 0, 16, 16, w.data());
    gpu_hd_textures_track_upload(512, 0, 16, 16, w.data());
    // The whole texture in texels: 16 words of 4 texels give u from 0 to 63, and 16 rows give v
    // from 0 to 15.
    const int limits[4] = {0, 0, 63, 15};
    GpuHdTextureImage im{};
    // Adds up both loops, hence 4 + 10,000 = 10,004 in the report. A lower figure means the
    // allocation count may include draws that were not served.
    int got = 0;
    for (int i = 0; i < 4; ++i) {  // the first ones fill the free lists
        got += gpu_hd_textures_acquire_gl_draw(8, 0, 480, limits, 0, 0, &im);
        gpu_hd_textures_release_image(&im);
    }
    // Taken after the first four draws, so their allocations stay out; the difference is read
    // before printf can add any.
    const uint64_t before = g_allocations.load();
    for (int i = 0; i < 10000; ++i) {
        got += gpu_hd_textures_acquire_gl_draw(8, 0, 480, limits, 0, 0, &im);
        gpu_hd_textures_release_image(&im);
    }
    const uint64_t allocs = g_allocations.load() - before;
    std::printf("matched draws from the cache: %d of 10004 served, %.3f allocations per draw (goal 0)\n", got,
                (double)allocs / 10000.0);
    gpu_hd_textures_shutdown();

    // 3. Preload on 4 threads against 1.
    fs::create_directories(root / "many");
    for (uint32_t i = 0; i < 1000; ++i) {
        std::snprintf(name, sizeof name, "%08X-00000000.png", i + 1);
        // The cast wraps, so image 256 gets the same seed as image 0; the names still differ.
        texture_test::write_png(root / "many" / name, 256, 256, (uint8_t)i);
    }
    double ms[2];
    const uint32_t threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        // A new pack for each thread count, so the second run can't profit from images the first
        // one decoded.
        HdTexturePack* pack = nullptr;
        hd_texture_pack_create((root / "many").c_str(), &pack, nullptr, 0);
        HdTexturePreloadResult r{};
        const auto t0 = Clock::now();
        // 512u << 20 is 512 MiB, well above the 250 MiB that 1,000 images of 256 x 256 take at
        // four bytes a pixel.
        hd_texture_pack_preload(pack, 512u << 20, threads[k], &r);
        ms[k] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("preload on %u thread(s): %d/%d images in %.1f ms\n", threads[k], r.loaded, r.requested, ms[k]);
        hd_texture_pack_destroy(pack);
    }
    // One-thread time over four-thread time: 400 ms against 100 ms would print 4.00.
    std::printf("preload speed-up on 4 threads: %.2f (goal >= 3)\n", ms[0] / ms[1]);
    fs::remove_all(root);
    return 0;
}
