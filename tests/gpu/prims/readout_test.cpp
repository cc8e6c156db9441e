// Display read-out: 24-bit pictures byte by byte, the uploaded-span limit,
// rows past the end of VRAM, the staged canvas and the 15-bit conversion.
#include <vector>

#include "gpu/gpu_display_readout.h"
#include "sw_fixture.h"

namespace {

class Readout : public SwRaster {
protected:
    // 24-bit pixel i of a row: red i, green 2i, blue 255 - i.
    static std::vector<uint16_t> rgb_row(int pixels)
    {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < pixels; ++i) {
            bytes.push_back((uint8_t)i);
            bytes.push_back((uint8_t)(2 * i));
            bytes.push_back((uint8_t)(255 - i));
        }
        if (bytes.size() & 1)
            bytes.push_back(0);
        std::vector<uint16_t> out;
        for (size_t k = 0; k < bytes.size(); k += 2)
            out.push_back((uint16_t)(bytes[k] | bytes[k + 1] << 8));
        return out;
    }
    static void mode24() { gpu_write_gp1(0x08000000u | 0x10u | 0x01u); }  // 24-bit, 320 wide
    static GpuDisplayInfo info()
    {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        return d;
    }
};

TEST_F(Readout, TwentyFourBitPixelsAreThreeBytesRedGreenBlue)
{
    mode24();
    gpu_write_gp1(0x05000000u | 0u | 10u << 10);  // display at (0, 10)
    const std::vector<uint16_t> row = rgb_row(16);  // 24 VRAM pixels
    upload(0, 10, (int)row.size(), 1, row);
    const GpuDisplayInfo d = info();
    ASSERT_EQ(d.depth24, 1);
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t r, g, b;
        gpu_display_pixel_rgb(&d, i, 0, &r, &g, &b);
        EXPECT_EQ(r, i) << i;
        EXPECT_EQ(g, 2 * i) << i;
        EXPECT_EQ(b, 255 - i) << i;
        EXPECT_EQ(gpu_display_pixel_argb(&d, i, 0), 0xFF000000u | i << 16 | (2 * i) << 8 | (255 - i)) << i;
    }
    // Pixel 1 straddles VRAM pixels 1 and 2: bytes 3, 4, 5.
    EXPECT_EQ(gpu_vram_peek(1, 10), 0x0100 | 255);
    std::vector<uint32_t> out(20, 0x12345678u);
    EXPECT_EQ(gpu_depth24_present_row(&d, 0, out.data(), 20), 20);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], 0xFF000000u | i << 16 | (2 * i) << 8 | (255 - i)) << i;
}

TEST_F(Readout, RowStartingNearTheRightEdgeEndsInBlack)
{
    mode24();
    gpu_write_gp1(0x05000000u | 1000u);
    std::vector<uint16_t> white(24, 0xFFFF);
    upload(1000, 0, 24, 1, white);
    const GpuDisplayInfo d = info();
    std::vector<uint32_t> out(40, 0);
    gpu_depth24_present_row(&d, 0, out.data(), 40);
    // base 2000: (2045 - 2000) / 3 + 1 = 16 pixels fit.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(out[i], i < 16 ? 0xFFFFFFFFu : 0xFF000000u) << i;
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&d, 15, 0, &r, &g, &b);
    EXPECT_EQ(r, 255);
    gpu_display_pixel_rgb(&d, 16, 0, &r, &g, &b);
    EXPECT_EQ(r | g | b, 0);
}

TEST_F(Readout, UploadedSpanLimitsTheRgbWidth)
{
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 640u);  // 15-bit: the width as given
    mode24();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);  // nothing uploaded yet
    upload(0, 0, 300, 1, std::vector<uint16_t>(300, 0));
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 200u);
    EXPECT_EQ(gpu_depth24_rgb_limit(300, 640), 0u);
    upload(0, 1, 1024, 1, std::vector<uint16_t>(1024, 0));
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 640u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 0), 0u);
    // A depth change resets the span.
    gpu_write_gp1(0x08000001u);
    mode24();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
}

TEST_F(Readout, HeightChangeHoldsPresentationForThreeVblanks)
{
    mode24();
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    upload(0, 0, 300, 1, std::vector<uint16_t>(300, 0));
    gpu_write_gp1(0x07000000u | 16u | 240u << 10);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
    upload(0, 0, 300, 1, std::vector<uint16_t>(300, 0));  // held: does not widen
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
    std::vector<int> skips;
    for (int i = 0; i < 5; ++i) {
        gpu_vblank_tick();
        skips.push_back(gpu_depth24_present_hold_tick());
    }
    EXPECT_EQ(skips, (std::vector<int>{1, 1, 1, 0, 0}));
    upload(0, 0, 300, 1, std::vector<uint16_t>(300, 0));
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 200u);
}

TEST_F(Readout, StagedCanvasCutsTheMarginAndTheUnuploadedColumns)
{
    mode24();
    std::vector<uint16_t> white(1024, 0xFFFF);
    for (int y = 0; y < 240; ++y)
        upload(0, y, 1024, 1, white);
    const GpuDisplayInfo d = info();
    ASSERT_EQ(d.screen_height, 240u);
    ASSERT_EQ(d.height, 240u);
    std::vector<uint32_t> canvas(320 * 240, 0);
    EXPECT_EQ(gpu_depth24_stage_scanout(&d, canvas.data(), 320, 8), 240);
    for (int x = 0; x < 320; ++x)
        EXPECT_EQ(canvas[100 * 320 + x], x < 312 ? 0xFFFFFFFFu : 0xFF000000u) << x;
    // An upload span that ends at column 150 leaves 100 pixels.
    gpu_write_gp1(0x08000001u);
    mode24();
    upload(0, 0, 150, 1, std::vector<uint16_t>(150, 0xFFFF));
    EXPECT_EQ(gpu_depth24_stage_scanout(&d, canvas.data(), 320, 8), 240);
    EXPECT_EQ(canvas[99], 0xFFFFFFFFu);
    EXPECT_EQ(canvas[100], 0xFF000000u);
    EXPECT_EQ(gpu_depth24_stage_scanout(&d, canvas.data(), 0, 8), 0);
    EXPECT_EQ(gpu_depth24_stage_scanout(nullptr, canvas.data(), 320, 8), 0);
}

TEST_F(Readout, FifteenBitPixelsWidenAndWrap)
{
    const struct {
        uint16_t pixel;
        uint8_t r, g, b;
    } cases[] = {{0x7FFF, 255, 255, 255}, {0x0421, 8, 8, 8}, {0xFFFF, 255, 255, 255},
                 {0x001F, 255, 0, 0},     {0x03E0, 0, 255, 0}, {0x7C00, 0, 0, 255}, {0x0010, 132, 0, 0}};
    gpu_set_screen_kind(7);  // out of range: raw
    for (const auto& c : cases) {
        uint8_t r, g, b;
        gpu_rgb555_to_rgb888(c.pixel, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.pixel;
        EXPECT_EQ(g, c.g) << c.pixel;
        EXPECT_EQ(b, c.b) << c.pixel;
    }
    upload(0, 0, 1, 1, {0x001F});
    gpu_write_gp1(0x05000000u | 1023u | 511u << 10);
    const GpuDisplayInfo d = info();
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&d, 1, 1, &r, &g, &b);  // wraps to (0, 0)
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
}

// The row read-out gives what the pixel read-out gives, in both depths,
// on the raw screen and through a screen model's colour table, with the
// display placed so that columns and rows wrap.
TEST_F(Readout, RowsGiveThePixelsOneByOne)
{
    std::vector<uint16_t> words(1024 * 512);
    uint32_t seed = 12345;
    for (uint16_t& w : words) {
        seed = seed * 1103515245u + 12345u;
        w = (uint16_t)(seed >> 12);
    }
    upload(0, 0, 1024, 512, words);
    const struct {
        uint32_t gp1_mode, x, y;
    } places[] = {{0x08000001u, 0, 0}, {0x08000001u, 1000, 500}, {0x08000011u, 0, 10},
                  {0x08000011u, 900, 505}, {0x08000013u, 1023, 511}};
    std::vector<uint32_t> xs;
    for (uint32_t x = 0; x < 640; x += 3)
        xs.push_back(x);
    xs.push_back(1023);
    for (const int screen : {0, 1, 3})
    for (const auto& p : places) {
        gpu_set_screen_kind(screen);
        gpu_write_gp1(p.gp1_mode);
        gpu_write_gp1(0x05000000u | p.x | p.y << 10);
        const GpuDisplayInfo d = info();
        std::vector<uint32_t> row(xs.size());
        for (uint32_t y : {0u, 1u, 11u, 239u, 511u}) {
            gpu_display_row_argb(&d, y, xs.data(), (uint32_t)xs.size(), row.data());
            for (size_t i = 0; i < xs.size(); ++i)
                ASSERT_EQ(row[i], gpu_display_pixel_argb(&d, xs[i], y))
                    << "screen " << screen << " mode " << std::hex << p.gp1_mode << std::dec << " at " << p.x << ","
                    << p.y << " column " << xs[i] << " row " << y;
        }
    }
    gpu_set_screen_kind(0);
}

}  // namespace
