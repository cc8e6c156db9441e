// A state load while the Vulkan renderer draws, on lavapipe under Xvfb with
// the validation layer: the state's VRAM goes in as the loader puts it (the
// GPU registers, then one whole transfer), then the session's loaded hook of
// a slot or rewind load or of a rollback snapshot runs. What was drawn
// between the save and the load, and the presentation output rendered from
// it, must be gone: the packed GPU image equals the software rasteriser's
// VRAM of the state pixel for pixel, before and after a later draw, for a
// 15-bit display and for a 24-bit one holding a movie frame.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "startup/savestate_notify.h"
#include "startup/session_hooks.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"
#include "vk_fixture.h"

namespace {
using vk_test::VkWindow;
using vkr::s_depth24_skip_up;

constexpr int kPixels = 1024 * 512;
constexpr int kScale = 2;

// A 320 x 240 display at VRAM (0, 0), 24-bit or 15-bit.
void display_320x240(int d24)
{
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    gpu_write_gp1(0x08000000u | 0x01u | (d24 ? 0x10u : 0u));
}

void reset_state(const GpuRenderBackend* b)
{
    b->set_draw_area(0, 0, 1023, 511);
    b->set_draw_offset(0, 0);
    b->set_mask_bits(0, 0);
    b->set_semi_transparency(0, 0);
    b->set_texture_window(0);
    b->set_color_modulation(128, 128, 128, 0);
    b->set_texture_filter(0);
}

void scene_a(const GpuRenderBackend* b)
{
    b->fill_rect(0, 0, 1024, 512, 0x0842);
    b->draw_flat_triangle(10, 10, 300, 40, 60, 230, 0x4210);
    b->fill_rect(600, 100, 200, 150, 0x7C1F);
    b->set_mask_bits(1, 0);
    b->draw_flat_rect(640, 120, 40, 40, 0x03FF);
    b->set_mask_bits(0, 0);
}

// Drawn after the save and left in the batches when the load comes.
void scene_b(const GpuRenderBackend* b)
{
    b->fill_rect(0, 0, 1024, 512, 0x03E0);
    b->draw_flat_rect(20, 20, 200, 100, 0x001F);
    b->draw_flat_triangle(500, 10, 900, 60, 650, 400, 0x7FFF);
}

void later_draw(const GpuRenderBackend* b) { b->draw_flat_triangle(100, 100, 700, 130, 300, 480, 0x1234); }

void movie(std::vector<uint16_t>* v)
{
    v->resize(480 * 240);
    for (size_t i = 0; i < v->size(); ++i)
        (*v)[i] = (uint16_t)(i * 2654435761u >> 17);
}

// The software rasteriser's VRAM of the state.
std::vector<uint16_t> software_state(int depth24)
{
    static std::vector<uint16_t> vram;
    vram.assign(kPixels, 0);
    SW_BACKEND.init(vram.data());
    reset_state(&SW_BACKEND);
    scene_a(&SW_BACKEND);
    if (depth24) {
        std::vector<uint16_t> frame;
        movie(&frame);
        SW_BACKEND.vram_transfer_in(0, 0, 480, 240, frame.data());
    }
    return vram;
}

std::string difference(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got)
{
    int n = 0;
    std::string first;
    for (int i = 0; i < kPixels; ++i)
        if (want[i] != got[i]) {
            if (!n) {
                char t[128];
                std::snprintf(t, sizeof t, "(%d,%d): want %04x got %04x", i % 1024, i / 1024, want[i], got[i]);
                first = t;
            }
            ++n;
        }
    return n ? first + " (" + std::to_string(n) + " pixels differ)" : "";
}

// A presentation output rendered from a snapshot of what is drawn now.
uint64_t render_output(void)
{
    PsxPresentationMaterial m{};
    m.semi = -1;
    m.clip[2] = 1023, m.clip[3] = 511;
    PsxPresentationTriangle t{};
    const int p[3][2] = {{0, 0}, {300, 0}, {0, 200}};
    for (int k = 0; k < 3; ++k) {
        t.vertices[k].x = (float)p[k][0];
        t.vertices[k].y = (float)p[k][1];
        for (int c = 0; c < 3; ++c)
            t.vertices[k].color[c] = 200;
    }
    t.flags = PSX_PRESENTATION_TRIANGLE_AFFINE;
    if (!vk_geometry_render(&t, 1, &m, 1))
        return 0;
    (void)vk_renderer_geometry_wait(1000000000ull);
    return vk_geometry_output_version();
}

struct Case {
    const char* name;
    int depth24;          // the display at the save and the load
    void (*loaded)(void);  // the session's hook after the load
};

TEST(VkStateLoad, LoadedVramReplacesWhatWasDrawnSince)
{
    std::string why;
    if (!vk_test::display_ready(&why))
        GTEST_SKIP() << "no Xvfb/Vulkan here: " << why;
    session_register_hooks();
    const Case cases[] = {{"15-bit slot load", 0, psx_frontend_on_savestate_loaded},
                          {"24-bit movie slot load", 1, psx_frontend_on_savestate_loaded},
                          {"15-bit rollback snapshot", 0, psx_frontend_on_rb_snap_loaded},
                          {"24-bit movie rollback snapshot", 1, psx_frontend_on_rb_snap_loaded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_init();
        display_320x240(0);
        const std::vector<uint16_t> state = software_state(c.depth24);
        static std::vector<uint16_t> drawn;
        drawn = state;
        SW_BACKEND.init(drawn.data());
        reset_state(&SW_BACKEND);
        later_draw(&SW_BACKEND);
        static std::vector<uint16_t> vram;
        vram.assign(kPixels, 0);
        const GpuRenderBackend* b = vk_backend_get();
        gr_set_backend(GR_BACKEND_VULKAN);
        gr_init(vram.data());
        b->set_scale(kScale);
        reset_state(b);
        {
            VkWindow w;
            ASSERT_EQ(w.ok, 1) << w.out << w.err;
            vk_renderer_restage_vram_after_savestate();
            scene_a(b);
            if (c.depth24) {
                // The movie frame lands in the CPU copy only.
                display_320x240(1);
                std::vector<uint16_t> frame;
                movie(&frame);
                gr_vram_transfer_in(0, 0, 480, 240, frame.data());
            }
            std::vector<uint16_t> saved(kPixels);
            gr_vram_transfer_out(0, 0, 1024, 512, saved.data());
            ASSERT_EQ(difference(state, saved), "") << "the Vulkan picture before the save";

            display_320x240(0);
            scene_b(b);
            ASSERT_NE(render_output(), 0u);

            // The load: the GPU registers, then VRAM, then the hook.
            display_320x240(c.depth24);
            gr_vram_transfer_in(0, 0, 1024, 512, state.data());
            c.loaded();
            EXPECT_EQ(vk_geometry_output_version(), 0u) << "the output drawn before the load is still current";
            EXPECT_EQ(s_depth24_skip_up, c.depth24);

            // Back to 15-bit: the GPU image is what the read-back packs.
            display_320x240(0);
            std::vector<uint16_t> got(kPixels);
            gr_vram_transfer_out(0, 0, 1024, 512, got.data());
            EXPECT_EQ(difference(state, got), "") << "read-back after the load";
            // A draw lands on the loaded picture on both renderers.
            later_draw(b);
            gr_vram_transfer_out(0, 0, 1024, 512, got.data());
            EXPECT_EQ(difference(drawn, got), "") << "read-back after a draw on the loaded state";
            w.shutdown();
        }
        gr_set_backend(GR_BACKEND_SOFTWARE);
        b->set_scale(1);
        vk_renderer_set_cpu_vram(nullptr);
        EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
        vk_test::clear_validation();
    }
}

}  // namespace
