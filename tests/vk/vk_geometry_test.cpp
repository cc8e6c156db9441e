// The geometry output on lavapipe under Xvfb with the validation layer:
// snapshots and their references, what a render refuses, presentation
// triangles (flat and textured from a snapshot) read back against the
// software rasteriser drawing the same triangles, readiness and its alias,
// and the provider's choice of the displayed picture.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_pgpu.h"
#include "gpu/gpu_render_backend.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_present.h"
#include "vk/vk_renderer.h"
#include "vk_fixture.h"

namespace {
using vk_test::Faults;
using vk_test::VkWindow;

// The do-while makes the macro one statement. GTEST_SKIP returns from the function it stands in,
// so this belongs in the test body itself and ahead of any renderer setup; in a helper it would
// leave just the helper.
#define NEED_DISPLAY()                                      \
    do {                                                    \
        std::string why;                                    \
        if (!vk_test::display_ready(&why))                  \
            GTEST_SKIP() << "no Xvfb/Vulkan here: " << why; \
    } while (0)

// Worked out: 8 steps of 64 pixels give x 512, 16 is the bit for y 256, and 2 in bits 7-8 selects
// 15-bit texels, 0x118 together.
constexpr uint16_t kPage15 = 8 | 16 | (2 << 7);  // 15-bit page at (512, 256)

// Takes the table as a parameter so that the software rasteriser and the Vulkan backend start from
// identical drawing state; a setting changed for one alone would show up as differing pixels.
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

// A snapshot id of 0 gives an untextured material, any other id a raw textured one sampling that
// snapshot. The clip corners are inclusive: 1023 is accepted here, while 1024 is refused in the
// render test.
PsxPresentationMaterial material(uint64_t snapshot)
{
    PsxPresentationMaterial m{};
    m.texture_version = snapshot;
    m.flags = snapshot ? PSX_PRESENTATION_MAT_TEXTURED | PSX_PRESENTATION_MAT_RAW : 0;
    m.texpage = kPage15;
    m.semi = -1;
    m.clip[0] = 0, m.clip[1] = 0, m.clip[2] = 1023, m.clip[3] = 511;
    m.uv_limits[0] = 0, m.uv_limits[1] = 0, m.uv_limits[2] = 255, m.uv_limits[3] = 255;
    return m;
}

// Each row of p is x, y, u, v, and the three vertices share one colour, so nothing is shaded
// across the triangle. The material argument is an index into the array passed to the render call,
// not a snapshot id.
PsxPresentationTriangle triangle(uint32_t material, const int (*p)[4], const float rgb[3])
{
    PsxPresentationTriangle t{};
    t.resource = material;
    t.flags = PSX_PRESENTATION_TRIANGLE_AFFINE;
    for (int k = 0; k < 3; ++k) {
        t.vertices[k].x = p[k][0];
        t.vertices[k].y = p[k][1];
        t.vertices[k].uv[0] = (float)p[k][2];
        t.vertices[k].uv[1] = (float)p[k][3];
        for (int c = 0; c < 3; ++c)
            t.vertices[k].color[c] = rgb[c];
    }
    return t;
}

// Owns the VRAM array whose address goes to the backend. The tests declare it outside the window's
// block, so the array outlives the renderer.
struct Fixture {
    std::vector<uint16_t> vram;
    const GpuRenderBackend* b;
    Fixture() : vram(1024 * 512), b(vk_backend_get())
    {
        // Unsigned arithmetic wraps modulo 2^32, then the product is shifted and cut to 16 bits,
        // giving a repeatable pattern: i = 1 yields 0xC6EF.
        for (int i = 0; i < 1024 * 512; ++i)
            vram[i] = (uint16_t)(i * 2654435761u >> 11);
        b->init(vram.data());
        // At scale 1 an output pixel is a VRAM pixel, so coordinates in the tests can be compared
        // without conversion.
        b->set_scale(1);
        reset_state(b);
    }
};

TEST(VkGeometry, SnapshotsAndTheirReferences)
{
    NEED_DISPLAY();
    Fixture fx;
    {
        // The inner block destroys the window before the validation messages are counted below, so
        // complaints raised during teardown fail the test too.
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        uint64_t id[4];
        for (auto& v : id) {
            v = vk_geometry_snapshot();
            EXPECT_NE(v, 0u);
        }
        EXPECT_NE(id[0], id[1]);
        // With four snapshots held, the next request answers 0 and does not evict one of them.
        EXPECT_EQ(vk_geometry_snapshot(), 0u) << "a fifth while four are held";
        EXPECT_EQ(vk_geometry_retain(0), 0);
        EXPECT_EQ(vk_geometry_retain(id[3] + 100), 0) << "never issued";
        // The snapshot itself counts as one reference and this retain makes two, so the first
        // release keeps the picture and the second frees it; after that the id can no longer be
        // retained.
        EXPECT_EQ(vk_geometry_retain(id[1]), 1);
        vk_geometry_release(id[1]);
        vk_geometry_release(id[1]);  // now free
        EXPECT_EQ(vk_geometry_retain(id[1]), 0);
        // The freed place can be taken again, but under a new, higher id, so a stale copy of id[1]
        // cannot match the new picture.
        const uint64_t again = vk_geometry_snapshot();
        EXPECT_GT(again, id[3]);
        w.shutdown();
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A flat triangle and a raw textured quad (two triangles sampling a
// snapshot of a 15-bit picture) equal the software rasteriser's drawing of
// the same primitives, read back from the output; a refused render leaves
// the output as it was.
TEST(VkGeometry, RenderedTrianglesMatchTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    std::vector<uint16_t> tex(64 * 64);
    // The mask keeps bit 15 clear: i = 1000 gives 37000, stored as 4232.
    for (int i = 0; i < 64 * 64; ++i)
        tex[i] = (uint16_t)((i * 37) & 0x7FFF);
    // 248 is 31 << 3, so this red is exactly the 5-bit colour 0x001F that the software rasteriser
    // draws below.
    const float grey[3] = {128, 128, 128}, red[3] = {248, 0, 0};
    const int flat[3][4] = {{20, 30, 0, 0}, {120, 40, 0, 0}, {40, 140, 0, 0}};
    // The quad is 64 pixels wide with u running from 0 to 64, one texel a pixel; the right and
    // bottom edges are exclusive. The two halves share the diagonal from (264, 20) to (200, 84),
    // where a gap or a different fill rule would show.
    const int q0[3][4] = {{200, 20, 0, 0}, {264, 20, 64, 0}, {200, 84, 0, 64}};
    const int q1[3][4] = {{264, 20, 64, 0}, {264, 84, 64, 64}, {200, 84, 0, 64}};
    // The software rasteriser's picture of the same primitives on black.
    static std::vector<uint16_t> sw(1024 * 512);
    SW_BACKEND.init(sw.data());
    reset_state(&SW_BACKEND);
    SW_BACKEND.vram_transfer_in(512, 256, 64, 64, tex.data());
    // The final 1, where reset_state passes 0, is the counterpart of the raw flag in material():
    // texels are taken without modulation.
    SW_BACKEND.set_color_modulation(128, 128, 128, 1);
    SW_BACKEND.draw_textured_triangle(200, 20, 0, 0, 264, 20, 64, 0, 200, 84, 0, 64, 0, 0, kPage15);
    SW_BACKEND.draw_textured_triangle(264, 20, 64, 0, 264, 84, 64, 64, 200, 84, 0, 64, 0, 0, kPage15);
    SW_BACKEND.draw_flat_triangle(20, 30, 120, 40, 40, 140, 0x001F);
    Fixture fx;  // after: the two tables share the software rasteriser's target
    {
        Faults f;
        f.sync_validation = true;
        VkWindow w(f);
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        fx.b->vram_transfer_in(512, 256, 64, 64, tex.data());
        const uint64_t snap = vk_geometry_snapshot();
        ASSERT_NE(snap, 0u);
        // Drawing after the snapshot is not in it.
        fx.b->draw_flat_rect(512, 256, 64, 64, 0x7FFF);
        const PsxPresentationMaterial mats[2] = {material(0), material(snap)};
        // The first argument picks from mats: 1 is the snapshot, 0 the flat material. The quad and
        // the flat triangle do not overlap, so drawing order cannot affect the comparison.
        const PsxPresentationTriangle tris[3] = {triangle(1, q0, grey), triangle(1, q1, grey),
                                                 triangle(0, flat, red)};
        ASSERT_EQ(vk_geometry_render(tris, 3, mats, 2), 1);
        const uint64_t v = vk_geometry_output_version();
        // Snapshots and outputs are numbered from one rising sequence, so an output is newer than
        // the snapshot it sampled.
        EXPECT_GT(v, snap);
        EXPECT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
        EXPECT_EQ(vk_geometry_output_ready(v), 1);
        // Refused: a material index past the array, too many triangles, a
        // clip outside VRAM, a snapshot never taken.
        std::vector<PsxPresentationTriangle> many(64001, tris[2]);
        // The array is filled with a triangle that is valid by itself, which leaves the count as
        // the one reason to refuse.
        EXPECT_EQ(vk_geometry_render(many.data(), 64001, mats, 2), 0);
        EXPECT_EQ(vk_geometry_render(tris, 3, mats, 1), 0);
        PsxPresentationMaterial bad[2] = {material(0), material(snap)};
        bad[0].clip[2] = 1024;
        EXPECT_EQ(vk_geometry_render(tris, 3, bad, 2), 0);
        // Material 0 is made valid again so that the unknown snapshot alone causes the next
        // refusal.
        bad[0] = material(0);
        bad[1].texture_version = snap + 1000;
        EXPECT_EQ(vk_geometry_render(tris, 3, bad, 2), 0);
        // An unchanged version shows that the refusals did not replace the output; the readback
        // below still compares the first accepted render.
        EXPECT_EQ(vk_geometry_output_version(), v);

        std::vector<uint8_t> rgba(300 * 160 * 4);
        EXPECT_EQ(vk_geometry_read_rgba(rgba.data(), rgba.size() - 1, 0, 0, 300, 160), 0);
        // 2147483600 + 300 is past the largest int, so a bounds check that simply added x and w
        // would overflow; the next line does the same for y and h.
        EXPECT_EQ(vk_geometry_read_rgba(rgba.data(), rgba.size(), 2147483600, 0, 300, 160), 0);
        EXPECT_EQ(vk_geometry_read_rgba(rgba.data(), rgba.size(), 0, 2147483600, 300, 160), 0);
        ASSERT_EQ(vk_geometry_read_rgba(rgba.data(), rgba.size(), 0, 0, 300, 160), 1);
        int differ = 0, first = -1;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 300; ++x) {
                const uint16_t k = sw[(size_t)y * 1024 + x];
                const uint8_t* p = &rgba[((size_t)y * 300 + x) * 4];
                // Channels are widened by a plain shift, 31 becoming 248 and not 255, and alpha is
                // not compared. The increment sits behind the mismatch test, so differ counts bad
                // pixels and first keeps the earliest.
                if ((p[0] != (uint8_t)((k & 31) << 3) || p[1] != (uint8_t)((k >> 5 & 31) << 3) ||
                     p[2] != (uint8_t)((k >> 10 & 31) << 3)) &&
                    differ++ == 0)
                    first = y * 300 + x;
            }
        EXPECT_EQ(differ, 0) << "first at (" << first % 300 << "," << first / 300 << ")"
                             << (first >= 0 ? " got " + std::to_string(rgba[first * 4]) + "," +
                                                  std::to_string(rgba[first * 4 + 1]) + "," +
                                                  std::to_string(rgba[first * 4 + 2]) + " want " +
                                                  std::to_string(sw[(size_t)(first / 300) * 1024 + first % 300])
                                            : std::string());
        vk_geometry_invalidate();
        EXPECT_EQ(vk_geometry_output_ready(v), 0);
        w.shutdown();
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A target with a buffer of its own size (as the sampler's ring images
// have): the record puts the textured vertices right after the target's
// untextured area, inside the buffer, and the picture is drawn.
TEST(VkGeometry, TexturedVerticesFollowTheTargetsOwnUntexturedArea)
{
    NEED_DISPLAY();
    const float grey[3] = {128, 128, 128}, red[3] = {248, 0, 0};
    const int flat[3][4] = {{20, 30, 0, 0}, {120, 40, 0, 0}, {40, 140, 0, 0}};
    const int q0[3][4] = {{200, 20, 0, 0}, {264, 20, 64, 0}, {200, 84, 0, 64}};
    const int q1[3][4] = {{264, 20, 64, 0}, {264, 84, 64, 64}, {200, 84, 0, 64}};
    Fixture fx;
    {
        Faults f;
        f.sync_validation = true;
        VkWindow w(f);
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        const uint64_t snap = vk_geometry_snapshot();
        ASSERT_NE(snap, 0u);
        const PsxPresentationMaterial mats[2] = {material(0), material(snap)};
        const PsxPresentationTriangle tris[3] = {triangle(1, q0, grey), triangle(1, q1, grey),
                                                 triangle(0, flat, red)};
        // Room for 3000 vertices of each kind: the untextured area comes first, and the textured
        // one starts at kVerts * sizeof(Vert).
        constexpr uint32_t kVerts = 3000;
        const VkDeviceSize bytes = kVerts * (VkDeviceSize)(sizeof(vkr::Vert) + sizeof(vkr::TexVert));
        vkr::VkGeometryImage color{}, ds{};
        ASSERT_EQ(vkr::create_geometry_image(&color, VK_FORMAT_R8G8B8A8_UNORM, 1,
                                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                             VK_IMAGE_ASPECT_COLOR_BIT),
                  1);
        ASSERT_EQ(vkr::create_geometry_image(&ds, vkr::s_ds_format, 1,
                                             VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                 VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                             VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT),
                  1);
        // The order must follow the render pass's attachments, colour and then depth-stencil; the
        // depth image uses the renderer's own format so that it fits that pass.
        const VkImageView views[2] = {color.view, ds.view};
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = vkr::s_rpass;
        fci.attachmentCount = 2;
        fci.pAttachments = views;
        fci.width = 1024;
        fci.height = 512;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        ASSERT_EQ(vkr::p_vkCreateFramebuffer(vkr::s_dev, &fci, nullptr, &fb), VK_SUCCESS);
        VkBuffer buf = VK_NULL_HANDLE;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        void* map = nullptr;
        ASSERT_EQ(vkr::create_buffer_mapped(bytes, &buf, &mem, &map), 1);
        // The values expected below are all nonzero, so with the buffer cleared they can come only
        // from the recording.
        std::memset(map, 0, (size_t)bytes);
        const vkr::VkGeomTarget t{&color, &ds, fb, buf, (unsigned char*)map, kVerts, 0, 1};
        int check = -1;
        // Validation fills in check, which the recording takes as input, so the two calls must
        // stay in this order.
        ASSERT_EQ(vkr::geometry_validate(t, tris, 3, mats, 2, &check), 1);
        VkCommandBuffer cb = vkr::begin_oneshot();
        ASSERT_NE(cb, (VkCommandBuffer)VK_NULL_HANDLE);
        vkr::vram_pass_close();
        vkr::geometry_record(cb, t, tris, 3, mats, check);
        vkr::end_oneshot(cb);
        // The GPU has to be finished with the framebuffer, buffer and images before they are
        // destroyed below.
        vkr::vk_gpu_sync_internal();
        const vkr::Vert* v = (const vkr::Vert*)map;
        const vkr::TexVert* tv = (const vkr::TexVert*)((const unsigned char*)map + kVerts * sizeof(vkr::Vert));
        // The two quad halves fill tv[0] to tv[5]: tv[1] is the corner (264, 20) with u 64, and
        // tv[5] the last corner of q1, (200, 84).
        EXPECT_EQ(tv[0].v[0], 200.0f);
        EXPECT_EQ(tv[1].v[0], 264.0f);
        EXPECT_EQ(tv[5].v[1], 84.0f);
        EXPECT_EQ(tv[1].v[2], 64.0f) << "u";
        // The flat triangle is third in the list and sits at v[6] to v[8]: its place follows its
        // number in the list, not the count of untextured triangles before it.
        EXPECT_EQ(v[6].x, 20.0f);
        EXPECT_EQ(v[8].y, 140.0f);
        vkr::p_vkDestroyFramebuffer(vkr::s_dev, fb, nullptr);
        vkr::p_vkUnmapMemory(vkr::s_dev, mem);
        vkr::p_vkDestroyBuffer(vkr::s_dev, buf, nullptr);
        vkr::p_vkFreeMemory(vkr::s_dev, mem, nullptr);
        vkr::destroy_geometry_image(&color);
        vkr::destroy_geometry_image(&ds);
        w.shutdown();
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A negative s_crop_w makes the provider echo the width it was asked for; another value simulates
// a crop that does not fit. s_calls runs on for the whole process.
int s_calls, s_crop_w = -1;
int provider(void*, int x, int y, int w, int h, int repeated, int crop[4])
{
    ++s_calls;
    EXPECT_EQ(repeated, 1);
    crop[0] = x;
    crop[1] = y;
    crop[2] = s_crop_w < 0 ? w : s_crop_w;
    crop[3] = h;
    return 1;
}

// The output replaces the display area only from the second presentation
// of the same area on, not with 4:3 forced, and not for a crop of another
// size; extra presents repeat it; an alias answers readiness for the
// version it stands for.
TEST(VkGeometry, TheProviderChoosesTheDisplayedPicture)
{
    NEED_DISPLAY();
    Fixture fx;
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        // Set before rendering, because changing the provider makes an existing output stale.
        vk_geometry_set_provider(provider, nullptr);
        const PsxPresentationMaterial m = material(0);
        const float red[3] = {248, 0, 0};
        const int p[3][4] = {{0, 0, 0, 0}, {320, 0, 0, 0}, {0, 240, 0, 0}};
        const PsxPresentationTriangle t = triangle(0, p, red);
        ASSERT_EQ(vk_geometry_render(&t, 1, &m, 1), 1);
        const uint64_t v = vk_geometry_output_version();
        ASSERT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 0) << "the area was not known yet";
        EXPECT_EQ(s_calls, 0);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 1);
        EXPECT_EQ(s_calls, 1);
        // Extra presents between guest frames show the same output again,
        // only while its version is the one asked for.
        EXPECT_EQ(vk_renderer_last_generated_version(), v);
        EXPECT_EQ(vk_renderer_geometry_output(), v);
        // Of the three extra presents below, the two with a version other than v must submit
        // nothing, so the count rises by one.
        const uint64_t submitted = vk_renderer_presents_submitted();
        EXPECT_EQ(vk_renderer_present_geometry_extra(v + 1), 0);
        EXPECT_EQ(vk_renderer_present_geometry_extra(0), 0);
        EXPECT_EQ(vk_renderer_present_geometry_extra(v), 1);
        EXPECT_EQ(vk_renderer_presents_submitted(), submitted + 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 0) << "4:3 forced";
        // The forced present broke the run of repeats, so this one counts as the first again and
        // shows VRAM.
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 0) << "not repeated after a forced one";
        s_crop_w = 300;
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 0) << "a crop of another size";
        s_crop_w = -1;
        // Unlike the forced present, the rejected crop did not break the run, so the output
        // returns at once.
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 1);
        EXPECT_EQ(vk_geometry_output_ready(v + 50), 0);
        vk_renderer_geometry_alias(v + 50, v);
        EXPECT_EQ(vk_geometry_output_ready(v + 50), 1);
        vk_geometry_set_provider(nullptr, nullptr);
        EXPECT_EQ(vk_geometry_output_ready(v), 0);
        w.shutdown();
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// The callback gets a null user pointer and reads its triangle and material from here. They point
// at locals of the test, so they are good only while that test runs.
uint64_t s_ready_id;
const PsxPresentationTriangle* s_ready_tri;
const PsxPresentationMaterial* s_ready_mat;
void on_snapshot(void*, uint64_t id)
{
    s_ready_id = id;
    ASSERT_EQ(psx_presentation_gpu_render(s_ready_tri, 1, s_ready_mat, 1), 1);
}

// With Vulkan the presentation GPU's operations are the geometry
// output's; an asynchronous snapshot hands its id to the callback at once.
TEST(VkGeometry, ThePresentationInterfaceForwardsToVulkan)
{
    NEED_DISPLAY();
    Fixture fx;
    // The backend choice is global and is put back to software at the end, outside the window's
    // block.
    gr_set_backend(GR_BACKEND_VULKAN);
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        const uint64_t snap = psx_presentation_gpu_snapshot();
        ASSERT_NE(snap, 0u);
        EXPECT_EQ(psx_presentation_gpu_retain(snap), 1);
        psx_presentation_gpu_release(snap);
        const PsxPresentationMaterial m = material(0);
        const float green[3] = {0, 248, 0};
        const int p[3][4] = {{0, 0, 0, 0}, {64, 0, 0, 0}, {0, 64, 0, 0}};
        const PsxPresentationTriangle t = triangle(0, p, green);
        ASSERT_EQ(psx_presentation_gpu_render(&t, 1, &m, 1), 1);
        const uint64_t v = psx_presentation_gpu_output_version();
        EXPECT_EQ(v, vk_geometry_output_version());
        ASSERT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
        EXPECT_EQ(psx_presentation_gpu_output_ready(v), 1);
        uint8_t px[4];
        ASSERT_EQ(psx_presentation_gpu_read_rgba(px, sizeof px, 2, 2, 1, 1), 1);
        EXPECT_EQ(px[0], 0);
        EXPECT_EQ(px[1], 248);
        EXPECT_EQ(px[2], 0);
        EXPECT_EQ(psx_presentation_gpu_snapshot_async(nullptr, nullptr), 0);
        // These must be set before the asynchronous call, since the callback renders before that
        // call returns.
        s_ready_tri = &t;
        s_ready_mat = &m;
        ASSERT_EQ(psx_presentation_gpu_snapshot_async(on_snapshot, nullptr), 1);
        // The chain v < snapshot < new output shows that the callback's render ran inside the
        // call, after its snapshot was taken.
        EXPECT_GT(s_ready_id, v);
        EXPECT_GT(psx_presentation_gpu_output_version(), s_ready_id);
        // The receiver of the id owns that reference and has to release it.
        vk_geometry_release(s_ready_id);
        psx_presentation_gpu_set_provider(provider, nullptr);
        EXPECT_EQ(psx_presentation_gpu_output_version(), 0u) << "a new provider makes the output stale";
        ASSERT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
        // The provider change dropped the earlier output, so a fresh render is needed before the
        // two presents; the second of them is the repeat that can show it.
        ASSERT_EQ(psx_presentation_gpu_render(&t, 1, &m, 1), 1);
        ASSERT_GE(vk_renderer_geometry_wait(1000000000ull), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(vk_renderer_last_present_generated(), 1);
        psx_presentation_gpu_set_provider(nullptr, nullptr);
        w.shutdown();
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

}  // namespace
