// GP1 commands, GPUSTAT, GP1(10h) information reads, the drawing
// environment commands and the display geometry.
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_snapshot.h"
#include "machine/psx_clock.h"
#include "media/psx_video_timing.h"
#include "recording_table.h"

using rec::call;

namespace {

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

constexpr uint32_t kResetStat = 0x14802000u;

class Gp1Status : public GpuTest {};

TEST_F(Gp1Status, ResetGivesTheConsolesStatusWord)
{
    EXPECT_EQ(gpu_read_gpustat(), kResetStat);
    // Dirty every field that reset restores, then reset through GP1(00h).
    gp0({0xE10007FFu, 0xE6000003u});
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x04000003u);
    gpu_write_gp1(0x080000FFu);
    gp0({0x1F000000u});
    ASSERT_NE(gpu_read_gpustat(), kResetStat);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat(), kResetStat);
}

TEST_F(Gp1Status, EachGp1CommandShowsInTheStatusWord)
{
    const struct {
        const char* name;
        uint32_t word;
        uint32_t stat;
    } cases[] = {
        {"display on", 0x03000000u, kResetStat & ~(1u << 23)},
        {"display off", 0x03000001u, kResetStat},
        {"DMA direction FIFO", 0x04000001u, kResetStat | 1u << 25 | 1u << 29},
        {"DMA direction CPU to GP0", 0x04000002u, kResetStat | 1u << 25 | 2u << 29},
        // Bit 25 follows bit 28 towards the GPU and bit 27 (no read under way) from it.
        {"DMA direction GPUREAD to CPU", 0x04000003u, kResetStat | 3u << 29},
        {"DMA direction off", 0x04000000u, kResetStat},
        {"hres 320", 0x08000001u, kResetStat | 1u << 17},
        {"hres 640", 0x08000003u, kResetStat | 3u << 17},
        {"hres 368", 0x08000040u, kResetStat | 1u << 16},
        {"480 lines without interlace", 0x08000004u, kResetStat | 1u << 19},
        {"PAL", 0x08000008u, kResetStat | 1u << 20},
        {"24-bit", 0x08000010u, kResetStat | 1u << 21},
        {"interlaced: bit 13 follows the field, 0 before any VBlank", 0x08000020u,
         (kResetStat & ~(1u << 13)) | 1u << 22},
        {"reverse flag", 0x08000080u, kResetStat | 1u << 14},
        {"upper bits of the word are not part of the mode", 0x08FFFF00u, kResetStat},
        {"command buffer reset", 0x01000000u, kResetStat},
        {"acknowledge", 0x02000000u, kResetStat},
        {"display area", 0x05012345u, kResetStat},
        {"horizontal range", 0x06C60260u, kResetStat},
        {"vertical range", 0x07040010u, kResetStat},
    };
    for (const auto& c : cases) {
        gpu_write_gp1(0x00000000u);
        gpu_write_gp1(c.word);
        EXPECT_EQ(gpu_read_gpustat(), c.stat) << c.name;
    }
}

TEST_F(Gp1Status, DrawModeAndMaskBitsShowInTheStatusWord)
{
    // Page X 5, Y 1, semi mode 2, 15-bit, dither, draw to display; bits 11
    // and up of E1 are not kept.
    gp0({0xE1FFFE00u | 0x15u | 2u << 5 | 2u << 7 | 1u << 9 | 1u << 10});
    gp0({0xE6000003u});
    EXPECT_EQ(gpu_read_gpustat(), kResetStat | 0x15u | 2u << 5 | 2u << 7 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12);
    GpuDrawingEnvironment env{};
    gpu_get_drawing_environment(&env);
    EXPECT_EQ(env.mode, 0x15u | 2u << 5 | 2u << 7 | 1u << 9 | 1u << 11 | 1u << 12) << "no draw-to-display bit";
    // The rectangle flips of bits 12 and 13 are kept, though GPUSTAT does not show them.
    EXPECT_EQ(env.rect_flip_x, 1u);
    EXPECT_EQ(env.rect_flip_y, 1u);
    gp0({0xE1001000u});
    gpu_get_drawing_environment(&env);
    EXPECT_EQ(env.rect_flip_x, 1u);
    EXPECT_EQ(env.rect_flip_y, 0u);
}

// While the GPU draws, GPUSTAT bits 26 (ready for a command) and 28 (ready
// for a DMA block) read 0, and bit 25 with them while DMA runs towards the
// GPU, for the console's drawing time: a fill 46 cycles and per row 9 and
// one for each eight pixels (the width in sixteens); a rectangle a cycle
// and five per row, half a cycle a pixel, one and a half when blended; a
// copy five a row and one and a half a pixel; a polygon half a cycle a
// pixel of its area, one when textured or shaded, and two per row.
TEST_F(Gp1Status, DrawingKeepsTheReadyBitsClearForItsTime)
{
    open_draw_area();
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t cycles;
    } cases[] = {
        {"fill 320 x 240", {0x02000000u, vertex(0, 0), 240u << 16 | 320u}, 46 + 240 * (9 + 40)},
        {"fill 1 x 10, a width of 16", {0x02000000u, vertex(32, 0), 10u << 16 | 1u}, 46 + 10 * (9 + 2)},
        {"fill 1008 x 511", {0x02000000u, vertex(0, 0), 511u << 16 | 1008u}, 46 + 511 * (9 + 126)},
        {"16 x 16 sprite", {0x7C808080u, vertex(0, 0), 0u}, 16 * 6 + 128},
        {"16 x 16 sprite, blended", {0x7E808080u, vertex(0, 0), 0u}, 16 * 6 + 384},
        {"free rectangle 100 x 3", {0x60000000u, vertex(0, 0), 3u << 16 | 100u}, 3 * 6 + 150},
        {"copy 16 x 16", {0x80000000u, vertex(0, 0), vertex(100, 100), 16u << 16 | 16u}, 16 * 5 + 384},
        {"flat triangle, legs 32", {0x20000000u, vertex(0, 0), vertex(32, 0), vertex(0, 32)}, 256 + 64},
        {"textured triangle, legs 32",
         {0x24808080u, vertex(0, 0), 0u, vertex(32, 0), 0u, vertex(0, 32), 0u}, 512 + 64},
        {"line of 10 pixels", {0x40000000u, vertex(0, 0), vertex(9, 3)}, 10},
    };
    const uint64_t saved = psx_cycle_count;
    const uint32_t ready_bits = 1u << 25 | 1u << 26 | 1u << 28;
    for (const auto& c : cases) {
        gpu_write_gp1(0x04000002u);
        psx_cycle_count += 1000000;  // well past whatever the last case drew
        const uint64_t t0 = psx_cycle_count;
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        EXPECT_EQ(gpu_read_gpustat() & ready_bits, 0u) << c.what << ": busy at once";
        psx_cycle_count = t0 + c.cycles - 1;
        EXPECT_EQ(gpu_read_gpustat() & ready_bits, 0u) << c.what << ": busy to the last cycle";
        psx_cycle_count = t0 + c.cycles;
        EXPECT_EQ(gpu_read_gpustat() & ready_bits, ready_bits) << c.what << ": ready after";
    }
    // A command taken while the GPU draws waits for it; environment words
    // and GP1(00h) take no time, and the reset leaves the GPU ready.
    psx_cycle_count += 1000000;
    const uint64_t t0 = psx_cycle_count;
    gp0({0x02000000u, vertex(0, 0), 16u << 16 | 16u, 0x02000000u, vertex(0, 0), 16u << 16 | 16u, 0xE1000000u});
    psx_cycle_count = t0 + 2 * (46 + 16 * 11) - 1;
    EXPECT_EQ(gpu_read_gpustat() & 1u << 26, 0u) << "the second fill queued after the first";
    psx_cycle_count = t0 + 2 * (46 + 16 * 11);
    EXPECT_NE(gpu_read_gpustat() & 1u << 26, 0u);
    gp0({0x02000000u, vertex(0, 0), 240u << 16 | 320u});
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat(), kResetStat) << "GP1(00h)";
    psx_cycle_count = saved;
}

// GPUSTAT bit 15 is GP0(E1h) bit 11 (or a textured polygon's page bit 11)
// as it was written while GP1(09h) allowed it; GP1(00h) keeps the switch.
TEST_F(Gp1Status, TextureDisableShowsOnlyWhileGp1_09AllowsIt)
{
    auto bit15 = [] { return (gpu_read_gpustat() >> 15) & 1u; };
    gp0({0xE1000800u});
    EXPECT_EQ(bit15(), 0u) << "not allowed after power-on";
    gpu_write_gp1(0x09000001u);
    EXPECT_EQ(bit15(), 0u) << "the next draw mode decides";
    gp0({0xE1000800u});
    EXPECT_EQ(bit15(), 1u);
    open_draw_area();
    gp0({0x24808080u, vertex(0, 0), 0, vertex(8, 0), 0x0000u << 16, vertex(0, 8), 0});
    EXPECT_EQ(bit15(), 0u) << "a polygon page without bit 11";
    gp0({0x24808080u, vertex(0, 0), 0, vertex(8, 0), 0x0800u << 16, vertex(0, 8), 0});
    EXPECT_EQ(bit15(), 1u) << "a polygon page with bit 11";
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(bit15(), 0u);
    gp0({0xE1000800u});
    EXPECT_EQ(bit15(), 1u) << "GP1(00h) keeps GP1(09h)";
    GpuSnapRecord snap{};
    gpu_snap_capture(&snap);
    gpu_write_gp1(0x09000000u);
    gp0({0xE1000800u});
    EXPECT_EQ(bit15(), 0u);
    gpu_snap_apply(snap);
    EXPECT_EQ(bit15(), 1u);
    gp0({0xE1000800u});
    EXPECT_EQ(bit15(), 1u) << "the switch travels in the snapshot";
}

TEST_F(Gp1Status, EnvironmentCommandsReachTheRendererAndReadBack)
{
    gp0({0xE10002FFu, 0xE2FFFFFFu, 0xE3000000u | 5u | 7u << 10, 0xE4000000u | 0x3FFu | 0x3FFu << 10,
         0xE5000000u | 0x400u | 0x7FFu << 11, 0xE6000001u});
    EXPECT_EQ(rec::log, (std::vector<std::string>{
                            call("set_dither", 1),
                            call("set_texture_window", 0xFFFFF),
                            call("set_draw_area", 5, 7, 0, 0),
                            call("set_draw_area", 5, 7, 1023, 1023),
                            call("set_draw_offset", -1024, -1),
                            call("set_mask_bits", 1, 0),
                        }));
    GpuDrawingEnvironment env{};
    gpu_get_drawing_environment(&env);
    EXPECT_EQ(env.texture_window, 0xFFFFFu) << "bits 20-23 of E2 dropped";
    EXPECT_EQ(env.area.left, 5u);
    EXPECT_EQ(env.area.top, 7u);
    EXPECT_EQ(env.area.right, 1023u);
    EXPECT_EQ(env.area.bottom, 1023u) << "10 bits kept, not 9";
    EXPECT_EQ(env.area.offset_x, -1024);
    EXPECT_EQ(env.area.offset_y, -1);
}

TEST_F(Gp1Status, DrawOffsetIsSignedElevenBit)
{
    const struct {
        uint32_t x_bits, y_bits;
        int x, y;
    } cases[] = {{0x400, 0, -1024, 0}, {0x3FF, 0, 1023, 0}, {0, 0x7FF, 0, -1}, {0x7FF, 0x400, -1, -1024}};
    for (const auto& c : cases) {
        gp0({0xE5000000u | c.x_bits | c.y_bits << 11});
        GpuDrawArea a{};
        gpu_get_draw_area(&a);
        EXPECT_EQ(a.offset_x, c.x);
        EXPECT_EQ(a.offset_y, c.y);
    }
}

TEST_F(Gp1Status, InformationReadsThroughGpuread)
{
    gp0({0xE2000000u | 0xABCDEu, 0xE3000000u | 5u | 7u << 10, 0xE4000000u | 300u | 200u << 10,
         0xE5000000u | 0x7F0u | 0x010u << 11});
    const struct {
        uint32_t index;
        uint32_t value;
    } cases[] = {{2, 0xABCDE}, {3, 5u | 7u << 10}, {4, 300u | 200u << 10}, {5, 0x7F0u | 0x010u << 11},
                 {7, 2},       {8, 0}};
    for (const auto& c : cases) {
        gpu_write_gp1(0x10000000u | c.index);
        EXPECT_EQ(gpu_read_gpuread(), c.value) << "index " << c.index;
        EXPECT_EQ(gpu_read_gpuread(), c.value) << "the latch holds";
    }
    // Indices without an answer leave the previous one; so does GP1 0x50,
    // which is GP1(10h) index 0 with bits 30-31 ignored.
    gpu_write_gp1(0x10000007u);
    for (uint32_t w : {0x10000000u, 0x10000001u, 0x10000006u, 0x1000000Fu, 0x50000000u}) {
        gpu_write_gp1(w);
        EXPECT_EQ(gpu_read_gpuread(), 2u) << std::hex << w;
    }
}

TEST_F(Gp1Status, InformationReadsKeepTheUpperBitsOfTheLastValueRead)
{
    // Leave 0xFFFF7FFF as the last word GPUREAD delivered.
    gp0({0xA0000000u, 0, 0x00010002u, 0xFFFF7FFFu, 0xC0000000u, 0, 0x00010002u});
    ASSERT_EQ(gpu_read_gpuread(), 0xFFFF7FFFu);
    gp0({0xE3000000u | 5u | 7u << 10, 0xE5000000u | 1u | 2u << 11});
    gpu_write_gp1(0x10000003u);
    EXPECT_EQ(gpu_read_gpuread(), 0xFFF00000u | 5u | 7u << 10);
    gpu_write_gp1(0x10000005u);
    EXPECT_EQ(gpu_read_gpuread(), 0xFFC00000u | 1u | 2u << 11);
}

TEST_F(Gp1Status, UnnamedGp1CommandsAreIgnoredAndReportedOnce)
{
    gp0({0xE10000FFu});
    const uint32_t before = gpu_read_gpustat();
    testing::internal::CaptureStderr();
    for (uint32_t w : {0x0A000001u, 0x0F123456u, 0x20000000u, 0x3F00FFFFu, 0x4C000000u, 0x0A000001u})
        gpu_write_gp1(w);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpu_read_gpustat(), before);
    EXPECT_EQ(count(err, "tarnwheel: GPU GP1 command 0x0A (word 0x0A000001)"), 1) << err;
    EXPECT_EQ(count(err, "GP1 command 0x0C (word 0x4C000000)"), 1) << "bits 30-31 ignored: " << err;
    EXPECT_EQ(count(err, "tarnwheel: "), 5) << err;
    // The GPU still works.
    open_draw_area();
    gp0({0x68000000u, vertex(1, 2)});
    EXPECT_EQ(rec::draws().size(), 1u);
}

TEST_F(Gp1Status, ResetKeepsAPalConsolePal)
{
    gpu_set_power_on_video_mode(1);
    gpu_init();
    EXPECT_EQ(gpu_read_gpustat() & 1u << 20, 1u << 20);
    gpu_write_gp1(0x08000000u);  // the game asks for NTSC
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat() & 1u << 20, 1u << 20);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    gpu_set_power_on_video_mode(0);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

TEST_F(Gp1Status, RendererHearsOfDisplayModeChangesOnly)
{
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x08000101u);  // bit 8 is not part of the mode
    gpu_write_gp1(0x08000003u);
    EXPECT_EQ(rec::only("display_mode_changed").size(), 2u);
}

TEST_F(Gp1Status, HorizontalResolutionFromModeAndRange)
{
    const struct {
        uint32_t mode, range;
        uint32_t width;
    } cases[] = {
        {0x00, 0xC00200, 256}, {0x01, 0xC00200, 320}, {0x02, 0xC00200, 512}, {0x03, 0xC00200, 640},
        {0x40, 0xC00200, 364},  // 2560 / 7 = 365, + 2, down to a multiple of 4
        {0x40, 0x200200, 368},  // empty range: the nominal width
        {0x01, 0x100200, 320},  // inverted range: nominal
        {0x03, 0x202200, 4},    // 2 cycles: (0 + 2) & ~3 is 0, reported as 4
        {0x03, 0xFFF000, 640},  // 4095 / 4 + 2 rounds to 1024, clamped to 640
        {0x01, 0xA60260, 256},  // 2048 / 8 + 2 = 258, down to 256
    };
    for (const auto& c : cases) {
        gpu_write_gp1(0x08000000u | c.mode);
        gpu_write_gp1(0x06000000u | c.range);
        EXPECT_EQ(gpu_h_display_width(), c.width) << std::hex << c.mode << " " << c.range;
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        EXPECT_EQ(d.width, c.width);
    }
}

TEST_F(Gp1Status, VerticalRangePlacesThePicture)
{
    const struct {
        const char* name;
        uint32_t mode, y1, y2;
        uint32_t height, screen_height, origin;
        int32_t offset;
    } cases[] = {
        {"NTSC 16..256", 0x00, 16, 256, 240, 240, 0, 0},
        {"NTSC 16..256, 480 lines", 0x24, 16, 256, 480, 480, 0, 0},
        {"NTSC 10..250: top cut", 0x00, 10, 250, 234, 234, 0, -3},
        {"NTSC 300..310: below the canvas", 0x00, 300, 310, 0, 0, 0, 0},
        {"NTSC 300..310 in 24-bit", 0x10, 300, 310, 0, 240, 0, 0},
        {"NTSC 24-bit 40..256 keeps its canvas row", 0x10, 40, 256, 216, 240, 24, 12},
        {"PAL 20..308: centre row 163", 0x08, 20, 308, 288, 288, 0, 1},
        {"empty range falls back to 240", 0x00, 100, 100, 240, 240, 0, 0},
    };
    for (const auto& c : cases) {
        gpu_write_gp1(0x08000000u | c.mode);
        gpu_write_gp1(0x07000000u | c.y1 | c.y2 << 10);
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        EXPECT_EQ(d.height, c.height) << c.name;
        EXPECT_EQ(d.screen_height, c.screen_height) << c.name;
        EXPECT_EQ(d.screen_origin_y, c.origin) << c.name;
        EXPECT_EQ(d.screen_offset_y, c.offset) << c.name;
    }
    const PsxDisplayVerticalLayout l = psx_display_vertical_layout(0, 10, 250);
    EXPECT_EQ(l.source_skip_y, 6u);
    EXPECT_EQ(l.source_height, 234u);
    EXPECT_EQ(l.offset_y, -3);
    const PsxDisplayVerticalLayout below = psx_display_vertical_layout(0, 300, 310);
    EXPECT_EQ(below.range_set, 1);
    EXPECT_EQ(below.valid, 0);
}

TEST_F(Gp1Status, DisplayAreaAndRangesReadBack)
{
    gpu_write_gp1(0x05000000u | 1023u | 511u << 10 | 1u << 19);  // bit 19 is beyond Y
    gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
    gpu_write_gp1(0x07000000u | 0x22u | 0x102u << 10);
    gpu_write_gp1(0x08000042u);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    EXPECT_EQ(d.display_x, 1023u);
    EXPECT_EQ(d.display_y, 511u);
    uint32_t x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    EXPECT_EQ(x1, 0x260u);
    EXPECT_EQ(x2, 0xC60u);
    EXPECT_EQ(y1, 0x22u);
    EXPECT_EQ(y2, 0x102u);
    EXPECT_EQ(h1, 2u);
    EXPECT_EQ(h2, 1u);
    gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The read packs the command-set bits once per change: every command that
// sets one of them, a reset and a loaded snapshot must leave the packed word
// equal to the word built field by field.
TEST_F(Gp1Status, PackedStatusWordFollowsEveryWriterOfItsFields)
{
    std::vector<uint8_t> saved;
    const struct {
        const char* name;
        bool gp1;
        std::vector<uint32_t> words;
    } steps[] = {
        {"draw mode", false, {0xE10007FFu}},
        {"mask bits", false, {0xE6000003u}},
        {"texture disable allowed", true, {0x09000001u}},
        {"draw mode with texture disable", false, {0xE1000A5Fu}},
        // A textured triangle's page word becomes the drawing mode's.
        {"textured polygon page", false, {0x24808080u, 0x00000000u, 0x00000000u, 0x01A90010u, 0x00000004u,
                                          0x00000010u, 0x00040000u, 0x00000404u}},
        {"display on", true, {0x03000000u}},
        {"DMA direction", true, {0x04000002u}},
        {"display mode", true, {0x080000FFu}},
        {"display mode again", true, {0x08000024u}},
        {"save", true, {}},
        {"draw mode cleared", false, {0xE1000000u, 0xE6000000u}},
        {"load", true, {}},
        {"reset", true, {0x00000000u}},
        {"load after reset", true, {}},
    };
    for (const auto& st : steps) {
        if (!std::strcmp(st.name, "save")) {
            saved.resize(gpu_snapshot_bytes());
            ASSERT_EQ(gpu_snapshot_write(saved.data()), 1);
        } else if (!std::strncmp(st.name, "load", 4)) {
            ASSERT_EQ(gpu_snapshot_read(saved.data(), saved.size()), 1);
        }
        for (uint32_t w : st.words)
            st.gp1 ? gpu_write_gp1(w) : gpu_write_gp0(w);
        EXPECT_EQ(gpu_read_gpustat(), gpu_gpustat_from_fields()) << st.name;
    }
}

}  // namespace
