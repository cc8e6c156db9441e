// The renderer dispatcher, the software table's VRAM operations and the
// VRAM dirty-row record.
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_vram_dirty.h"
#include "recording_table.h"

using rec::call;

namespace {

int s_stops;
int count_stop()
{
    ++s_stops;
    return 1;
}

class Render : public GpuTest {};

TEST_F(Render, GpuTablesAreOfferedAndOtherRequestsFallBack)
{
    // The OpenGL and Vulkan tables are always offered (the session checks
    // their contexts); asking for one makes it the table.
    testing::internal::CaptureStdout();
    gr_set_backend(GR_BACKEND_OPENGL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: renderer = opengl (opengl)\n");
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gr_backend_table(), gl_backend_get());
    testing::internal::CaptureStdout();
    gr_set_backend(GR_BACKEND_VULKAN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: renderer = vulkan (vulkan)\n");
    EXPECT_EQ(gr_backend(), GR_BACKEND_VULKAN);
    ASSERT_NE(vk_backend_get(), nullptr);
    EXPECT_EQ(gr_backend_table(), vk_backend_get());
    const struct {
        int request;
        const char* printed;
    } cases[] = {
        {GR_BACKEND_SOFTWARE, ""},
        {7, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        gr_set_backend((GrBackend)c.request);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.request;
        EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
        EXPECT_EQ(gr_backend_is_software(), 1);
        EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    }
    gr_refresh_backend();
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
}

TEST_F(Render, SwitchingClosesARecordingFirstEvenToTheSameRenderer)
{
    s_stops = 0;
    gr_record_set_stop_hook(count_stop);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(s_stops, 2);
    gr_record_set_stop_hook(nullptr);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(s_stops, 2);
}

TEST_F(Render, EmptyOptionalFieldsMakeTheirWrappersNoOps)
{
    // The software table with every optional field emptied.
    static GpuRenderBackend bare = SW_BACKEND;
    bare.set_precise_triangle = nullptr;
    bare.set_perspective_triangle = nullptr;
    bare.set_dither = nullptr;
    bare.wide_configure = nullptr;
    bare.wide_set_view = nullptr;
    bare.wide_set_target = nullptr;
    bare.wide_disable_target = nullptr;
    bare.wide_clear = nullptr;
    bare.wide_clear_margins = nullptr;
    bare.render_wide_display = nullptr;
    bare.wide_dump_full = nullptr;
    bare.set_depth_triangle = nullptr;
    bare.hd_texture_note = nullptr;
    bare.vram_upload_open = nullptr;
    bare.wide_feedback_rect = nullptr;
    bare.display_mode_changed = nullptr;
    bare.set_prim_smooth = nullptr;
    gr_backend_table_replace(&bare);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    gr_set_dither(1);
    gr_set_depth_triangle(1, 1.0f, 2.0f, 3.0f);
    gr_set_prim_smooth(1);
    gr_wide_configure(400, 40);
    gr_wide_set_view(1, 0, 0, 0);
    gr_wide_set_target(0);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    gr_wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    gr_display_mode_changed();
    gr_vram_upload_set_open(1);
    EXPECT_EQ(gr_wide_supported(), 0);
    uint32_t px[4];
    int ow = 0, oh = 0;
    EXPECT_EQ(gr_render_wide_display(px, 16, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(px, 4, &ow, &oh, 0), 0);
    // An upload still lands without the open/close pair.
    const uint16_t data[2] = {0x1234, 0x5678};
    gr_vram_upload_begin(10, 10, 2, 1);
    gr_vram_upload_commit(10, 10, 2, 1, data);
    EXPECT_EQ(gpu_vram_peek(11, 10), 0x5678u);
}

TEST_F(Render, SoftwareFillIgnoresMaskBitsAndWraps)
{
    gr_backend_table_replace(&SW_BACKEND);
    gr_set_mask_bits(1, 1);
    gr_vram_write(1020, 5, 0x8000);
    gr_fill_rect(1020, 5, 8, 1, 0x0042);
    for (int x : {1020, 1023, 0, 3})
        EXPECT_EQ(gr_vram_read(x, 5), 0x0042u) << x;
    EXPECT_EQ(gr_vram_read(4, 5), 0u);
}

TEST_F(Render, SoftwareTransfersWrapAndReadOutConvertsTo32Bit)
{
    gr_backend_table_replace(&SW_BACKEND);
    std::vector<uint16_t> in(16 * 16);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (uint16_t)i;
    gr_vram_transfer_in(1020, 0, 16, 16, in.data());
    EXPECT_EQ(gr_vram_read(1023, 0), 3u);
    EXPECT_EQ(gr_vram_read(0, 0), 4u);
    EXPECT_EQ(gr_vram_read(11, 15), 255u);
    std::vector<uint16_t> out(16 * 16);
    gr_vram_transfer_out(1020, 0, 16, 16, out.data());
    EXPECT_EQ(out, in);

    gr_vram_write(0, 100, 0x7FFF);
    gr_vram_write(1, 100, 0x801F);
    uint32_t px[2] = {};
    EXPECT_EQ(gr_render_display(px, 8, 0, 100, 2, 1), 2);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[1], 0xFFFF0000u);
    uint32_t hi[2] = {};
    EXPECT_EQ(gr_render_display_hires(hi, 8, 0, 100, 2, 1), 2);
    EXPECT_EQ(hi[0], px[0]);
    EXPECT_EQ(hi[1], px[1]);
}

TEST_F(Render, DirtyRowsWhileTrackingIsOff)
{
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_row_impl(3);  // marks, but the answers ignore it
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
}

TEST_F(Render, DirtyRowsWhileTracking)
{
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u) << "everything counts as dirty until the first clear";
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gpu_vram_dirty_mark_rows(510, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    const uint64_t* m = gpu_vram_dirty_mask();
    EXPECT_EQ(m[7] >> 62, 3u);
    EXPECT_EQ(m[0] & 3u, 3u);
    gpu_vram_dirty_mark_rect(0, 100, 0, 10);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u) << "w = 0 marks nothing";
    gpu_vram_dirty_mark_rows(0, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    // The GPU's own writes mark rows: an upload and a fill.
    gpu_vram_dirty_clear();
    gp0({0xA0000000u, 200u << 16, 0x00020001u, 0x11112222u});  // 1 x 2: one word
    gp0({0x02000000u, 300u << 16, 0x00010010u});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
    EXPECT_EQ((m[200 >> 6] >> (200 & 63)) & 1u, 1u);
    EXPECT_EQ((m[201 >> 6] >> (201 & 63)) & 1u, 1u);
    EXPECT_EQ((m[300 >> 6] >> (300 & 63)) & 1u, 1u);
    gpu_init();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u) << "power-on clears VRAM and marks it all";
    gpu_vram_dirty_set_tracking(0);
}

// Ranges are marked a word at a time: each must mark exactly its rows,
// wrapping past row 511, across word edges and in whole words.
TEST_F(Render, DirtyRowRangesMarkExactlyTheirRows)
{
    const struct {
        uint32_t y0, h;
    } cases[] = {{0, 1}, {63, 1}, {63, 2}, {64, 64}, {0, 64}, {1, 127}, {100, 300}, {448, 64},
                 {500, 12}, {505, 20}, {511, 511}, {600, 5}, {1023, 3}, {7, 0}};
    gpu_vram_dirty_set_tracking(1);
    for (const auto& c : cases) {
        gpu_vram_dirty_clear();
        gpu_vram_dirty_mark_rows(c.y0, c.h);
        uint64_t want[8] = {};
        for (uint32_t i = 0; i < c.h; ++i) {
            const uint32_t y = (c.y0 + i) & 511;
            want[y >> 6] |= 1ull << (y & 63);
        }
        const uint64_t* m = gpu_vram_dirty_mask();
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(m[k], want[k]) << "rows " << c.y0 << " + " << c.h << ", word " << k;
        // The same rows as a mask, over rows already marked.
        gpu_vram_dirty_mark_row_impl(200);
        gpu_vram_dirty_mark_mask(want);
        want[200 >> 6] |= 1ull << (200 & 63);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(m[k], want[k]) << "mask of rows " << c.y0 << " + " << c.h << ", word " << k;
    }
    gpu_vram_dirty_set_tracking(0);
}

// Row stamps: after a point, exactly the rows marked since are above it,
// whichever way they were marked; marking everything and switching
// tracking on put every row above every earlier point.
TEST_F(Render, RowStampsTellTheRowsChangedSinceAPoint)
{
    const struct {
        uint32_t y0, h;
    } cases[] = {{0, 1}, {63, 2}, {64, 64}, {1, 127}, {500, 12}, {505, 20}, {511, 511}, {600, 5}, {7, 0}};
    gpu_vram_dirty_set_tracking(1);
    const uint32_t* const st = gpu_vram_dirty_row_stamps();
    for (const auto& c : cases) {
        uint64_t want[8] = {};
        for (uint32_t i = 0; i < c.h; ++i) {
            const uint32_t y = (c.y0 + i) & 511;
            want[y >> 6] |= 1ull << (y & 63);
        }
        for (int way = 0; way < 3; ++way) {
            const uint32_t point = gpu_vram_dirty_stamp_next();
            if (way == 0)
                gpu_vram_dirty_mark_rows(c.y0, c.h);
            else if (way == 1)
                gpu_vram_dirty_mark_mask(want);
            else
                for (uint32_t i = 0; i < c.h && i < 512; ++i)
                    gpu_vram_dirty_mark_row((c.y0 + i) & 511);
            for (uint32_t y = 0; y < 512; ++y)
                EXPECT_EQ(st[y] > point, ((want[y >> 6] >> (y & 63)) & 1) != 0)
                    << "rows " << c.y0 << " + " << c.h << " marked way " << way << ", row " << y;
        }
    }
    uint32_t point = gpu_vram_dirty_stamp_next();
    gpu_vram_dirty_mark_all();
    for (uint32_t y = 0; y < 512; ++y)
        EXPECT_GT(st[y], point) << y;
    point = gpu_vram_dirty_stamp_next();
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_row(9);  // unseen while off
    gpu_vram_dirty_set_tracking(1);
    for (uint32_t y = 0; y < 512; ++y)
        EXPECT_GT(st[y], point) << y;
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(Render, DirtyVerifySwitchIsReadOnce)
{
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", "yes", 1);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), 1);
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", "0", 1);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), 1);
    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
}

}  // namespace
