// CPU-VRAM uploads and downloads, fills and copies, including the wrap at
// the right and bottom edges of VRAM.
#include <string>
#include <vector>

#include "recording_table.h"

using rec::call;

namespace {

uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

class Transfer : public GpuTest {
protected:
    // Uploads w x h pixels at (x, y), pixel i carrying value pixel(i).
    template <class F>
    static void upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, F pixel)
    {
        gp0({0xA0000000u, xy(x, y), xy(w, h)});
        const uint32_t n = w * h;
        for (uint32_t i = 0; i < n; i += 2)
            gpu_write_gp0((uint32_t)pixel(i) | (uint32_t)(i + 1 < n ? pixel(i + 1) : 0xEEEE) << 16);
    }
    static std::vector<uint32_t> download(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        gp0({0xC0000000u, xy(x, y), xy(w, h)});
        std::vector<uint32_t> out((w * h + 1) / 2);
        for (uint32_t& v : out)
            v = gpu_read_gpuread();
        return out;
    }
    static uint16_t pat(uint32_t i) { return (uint16_t)(0x1000 + i * 3); }
};

TEST_F(Transfer, UploadAcrossBothEdgesReadsBackTheSameWords)
{
    std::vector<uint32_t> sent;
    gp0({0xA0000000u, xy(1020, 510), xy(8, 4)});
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t w = (uint32_t)pat(2 * i) | (uint32_t)pat(2 * i + 1) << 16;
        sent.push_back(w);
        gpu_write_gp0(w);
    }
    EXPECT_EQ(download(1020, 510, 8, 4), sent);
    // The rectangle wrapped: columns 1020-1023 then 0-3 of rows 510, 511, 0, 1.
    const uint32_t rows[4] = {510, 511, 0, 1};
    const int cols[8] = {1020, 1021, 1022, 1023, 0, 1, 2, 3};
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 8; ++c)
            EXPECT_EQ(gpu_vram_peek(cols[c], (int)rows[r]), pat(r * 8 + c)) << r << "," << c;
    // The renderer received the rectangle once, as it stands in VRAM.
    EXPECT_EQ(rec::only("vram_transfer_in"), std::vector<std::string>{call("vram_transfer_in", 1020, 510, 8, 4)});
    ASSERT_EQ(rec::last_upload.size(), 32u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(rec::last_upload[i], pat(i));
    EXPECT_EQ(rec::only("vram_upload_open"),
              (std::vector<std::string>{call("vram_upload_open", 1), call("vram_upload_open", 0)}));
}

TEST_F(Transfer, OddUploadDropsTheHighHalfOfItsLastWord)
{
    gp0({0xA0000000u, xy(10, 10), xy(3, 1), 0x22221111u, 0x44443333u});
    EXPECT_EQ(gpu_vram_peek(12, 10), 0x3333u);
    EXPECT_EQ(gpu_vram_peek(13, 10), 0u) << "the high half of the last word is not written";
    EXPECT_EQ(rec::only("vram_transfer_in").size(), 1u);
    // The next word is a command again.
    open_draw_area();
    gp0({0x68000000u, xy(1, 1)});
    EXPECT_EQ(rec::draws().size(), 1u);
}

TEST_F(Transfer, UploadOfSizeZeroIsAllOfVram)
{
    gp0({0xA0000000u, 0, 0});
    for (uint32_t i = 0; i + 1 < 262144; ++i)
        gpu_write_gp0(0x20000000u);  // looks like a command, is pixel data
    EXPECT_TRUE(rec::only("vram_transfer_in").empty());
    gpu_write_gp0(0x7FFF7FFFu);
    EXPECT_EQ(rec::only("vram_transfer_in"), std::vector<std::string>{call("vram_transfer_in", 0, 0, 1024, 512)});
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x7FFFu);
    EXPECT_EQ(gpu_vram_peek(0, 0), 0x0000u);
}

TEST_F(Transfer, MaskBitsApplyToUploadedPixels)
{
    gp0({0xA0000000u, xy(0, 0), xy(4, 1), 0x80010002u, 0x00030004u});  // pixel 1 has bit 15
    gp0({0xE6000002u});                                                   // check only
    gp0({0xA0000000u, xy(0, 0), xy(4, 1), 0x11111111u, 0x11111111u});
    EXPECT_EQ(gpu_vram_peek(0, 0), 0x1111u);
    EXPECT_EQ(gpu_vram_peek(1, 0), 0x8001u) << "a masked pixel is kept";
    EXPECT_EQ(gpu_vram_peek(2, 0), 0x1111u) << "and the column still advances";
    gp0({0xE6000001u});  // set only
    gp0({0xA0000000u, xy(0, 1), xy(2, 1), 0x00050006u});
    EXPECT_EQ(gpu_vram_peek(0, 1), 0x8006u);
    EXPECT_EQ(gpu_vram_peek(1, 1), 0x8005u);
}

TEST_F(Transfer, DownloadOfThreePixelsTakesTwoWords)
{
    upload(40, 7, 4, 1, pat);
    gp0({0xC0000000u, xy(40, 7), xy(3, 1)});
    EXPECT_EQ(gpu_read_gpustat() & 1u << 27, 1u << 27) << "ready to send VRAM";
    EXPECT_EQ(gpu_read_gpuread(), (uint32_t)pat(0) | (uint32_t)pat(1) << 16);
    EXPECT_EQ(gpu_read_gpustat() & 1u << 27, 1u << 27);
    // The high half is the pixel after the rectangle on the same row.
    EXPECT_EQ(gpu_read_gpuread(), (uint32_t)pat(2) | (uint32_t)pat(3) << 16);
    EXPECT_EQ(gpu_read_gpustat() & 1u << 27, 0u);
    gpu_write_gp1(0x10000007u);
    EXPECT_EQ(gpu_read_gpuread(), 2u) << "GPUREAD answers from the latch again";
}

// Every word of an upload and a download against a pixel-by-pixel model of
// the transfer: the pixel order, both edges' wrap, the mask bits (checked
// against what stood before), an odd count's dropped and overread halves.
// The widths around two pixels a word meet every way a word can end a row.
TEST_F(Transfer, WordsMatchAPixelByPixelModelOfTheTransfer)
{
    const struct {
        uint32_t x, y, w, h, mask;  // mask: GP0(E6h) bits
    } cases[] = {
        {0, 0, 1, 1, 0},      {3, 2, 1, 5, 0},      {10, 4, 2, 3, 0},     {10, 4, 3, 3, 0},
        {17, 9, 4, 2, 0},     {17, 9, 5, 3, 0},     {100, 30, 16, 4, 0},  {101, 31, 17, 3, 0},
        {1021, 7, 6, 2, 0},   {1022, 510, 5, 4, 0}, {1023, 511, 3, 3, 0}, {600, 200, 64, 2, 0},
        {40, 40, 7, 3, 1},    {40, 40, 7, 3, 2},    {40, 40, 8, 3, 3},    {1020, 100, 9, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " mask " << c.mask);
        // What stands before: a pattern with bit 15 set on every third pixel.
        gp0({0xE6000000u});
        upload(0, 0, 1024, 512, [](uint32_t i) { return (uint16_t)((i * 7 + 3) & 0x7FFF) | (i % 3 ? 0 : 0x8000); });
        std::vector<uint16_t> model(1024 * 512);
        for (uint32_t i = 0; i < model.size(); ++i)
            model[i] = (uint16_t)((i * 7 + 3) & 0x7FFF) | (i % 3 ? 0 : 0x8000);
        gp0({0xE6000000u | c.mask});
        const uint32_t n = c.w * c.h;
        auto at = [&](uint32_t i) { return ((c.y + i / c.w) & 511) * 1024 + ((c.x + i % c.w) & 1023); };
        auto pix = [&](uint32_t i) { return (uint16_t)(0x1234 + i * 5) & 0x7FFF; };
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t& m = model[at(i)];
            if (!((c.mask & 2) && (m & 0x8000)))
                m = (uint16_t)(pix(i) | ((c.mask & 1) ? 0x8000 : 0));
        }
        upload(c.x, c.y, c.w, c.h, pix);
        // The next word is a command again.
        EXPECT_EQ(gpu_read_gpustat() >> 26 & 1u, 1u);
        for (uint32_t yy = 0; yy < c.h + 2; ++yy)
            for (uint32_t xx = 0; xx < c.w + 2; ++xx) {
                const uint32_t px = (c.x + xx - 1) & 1023, py = (c.y + yy - 1) & 511;
                ASSERT_EQ(gpu_vram_peek((int)px, (int)py), model[py * 1024 + px]) << px << "," << py;
            }
        gp0({0xC0000000u, xy(c.x, c.y), xy(c.w, c.h)});
        for (uint32_t k = 0; k < (n + 1) / 2; ++k) {
            ASSERT_EQ(gpu_read_gpustat() >> 27 & 1u, 1u) << "word " << k;
            const uint32_t lo = model[at(2 * k)];
            // The last pixel's high half reads the next column of its row.
            const uint32_t hi = 2 * k + 1 < n ? model[at(2 * k + 1)]
                                              : model[((c.y + c.h - 1) & 511) * 1024 + ((c.x + c.w) & 1023)];
            ASSERT_EQ(gpu_read_gpuread(), lo | hi << 16) << "word " << k;
        }
        EXPECT_EQ(gpu_read_gpustat() >> 27 & 1u, 0u) << "the download ended with its last word";
    }
}

TEST_F(Transfer, FillDecodesAsTheConsoleRoundsIt)
{
    const struct {
        uint32_t pos, size;
        int x, y, w, h;
    } cases[] = {
        {xy(0x3FF, 0x1FF), xy(1, 1), 1008, 511, 16, 1},   // X rounded down to 16; width up to 16
        {xy(0x012, 0x3FF), xy(0x3F1, 0x3FF), 16, 511, 1024, 511},
        {xy(0, 0), xy(0x3FF, 0), 0, 0, 1024, 0},
        {xy(0, 0), xy(0, 5), 0, 0, 0, 5},                 // width 0 stays 0
        {xy(0xFC20, 0xFE00), xy(0xFC10, 0xFE07), 32, 0, 16, 7},  // bits above the fields dropped
    };
    for (const auto& c : cases) {
        rec::clear();
        gp0({0x02FFFFFFu, c.pos, c.size});
        EXPECT_EQ(rec::only("fill_rect"), std::vector<std::string>{call("fill_rect", c.x, c.y, c.w, c.h, 0x7FFF)})
            << std::hex << c.pos << " " << c.size;
    }
}

TEST_F(Transfer, FillWrapsAtTheEdgesAndIgnoresAreaOffsetAndMask)
{
    gp0({0xE3000000u | 100u | 100u << 10, 0xE4000000u | 200u | 200u << 10, 0xE5000000u | 50u | 50u << 11,
         0xE6000003u});
    rec::clear();
    gp0({0x020000FFu, xy(1008, 510), xy(32, 4)});
    EXPECT_EQ(rec::only("fill_rect"), std::vector<std::string>{call("fill_rect", 1008, 510, 32, 4, 0x1F)});
    for (int y : {510, 511, 0, 1})
        for (int x : {1008, 1023, 0, 15})
            EXPECT_EQ(gpu_vram_peek(x, y), 0x001Fu) << x << "," << y;
    EXPECT_EQ(gpu_vram_peek(16, 0), 0u);
    EXPECT_EQ(gpu_vram_peek(1007, 510), 0u);
    EXPECT_EQ(gpu_vram_peek(1008, 2), 0u);
}

TEST_F(Transfer, CopyWrapsAtTheEdges)
{
    upload(1020, 510, 8, 4, pat);
    gp0({0x80000000u, xy(1020, 510), xy(100, 100), xy(8, 4)});
    EXPECT_EQ(rec::only("copy_rect"), std::vector<std::string>{call("copy_rect", 1020, 510, 100, 100, 8, 4)});
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(gpu_vram_peek(100 + (int)(i % 8), 100 + (int)(i / 8)), pat(i)) << i;
    // And back out across the edges to a new place.
    gp0({0x80000000u, xy(100, 100), xy(1022, 511), xy(8, 4)});
    EXPECT_EQ(gpu_vram_peek(1022, 511), pat(0));
    EXPECT_EQ(gpu_vram_peek(1023, 511), pat(1));
    EXPECT_EQ(gpu_vram_peek(0, 511), pat(2));
    EXPECT_EQ(gpu_vram_peek(5, 2), pat(31));
}

TEST_F(Transfer, CopySizesAndOverlap)
{
    gp0({0x80000000u, 0, 0, 0});
    gp0({0x80000000u, 0, 0, xy(0x400, 0x200)});
    gp0({0x80000000u, 0, 0, xy(0x401, 0x201)});
    EXPECT_EQ(rec::only("copy_rect"), (std::vector<std::string>{call("copy_rect", 0, 0, 0, 0, 1024, 512),
                                                                call("copy_rect", 0, 0, 0, 0, 1024, 512),
                                                                call("copy_rect", 0, 0, 0, 0, 1, 1)}));
    // Source and destination overlap in one row: the row is read first.
    upload(0, 300, 16, 1, pat);
    gp0({0x80000000u, xy(0, 300), xy(8, 300), xy(16, 1)});
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gpu_vram_peek(8 + i, 300), pat((uint32_t)i)) << i;
}

TEST_F(Transfer, CopyHonoursTheMaskBits)
{
    upload(0, 20, 2, 1, [](uint32_t i) { return (uint16_t)(i ? 0x8000 : 0x0001); });
    upload(0, 21, 2, 1, [](uint32_t) { return (uint16_t)0x0123; });
    gp0({0xE6000002u, 0x80000000u, xy(0, 21), xy(0, 20), xy(2, 1)});
    EXPECT_EQ(gpu_vram_peek(0, 20), 0x0123u);
    EXPECT_EQ(gpu_vram_peek(1, 20), 0x8000u) << "masked destination kept";
    gp0({0xE6000001u, 0x80000000u, xy(0, 21), xy(0, 22), xy(1, 1)});
    EXPECT_EQ(gpu_vram_peek(0, 22), 0x8123u);
}

TEST_F(Transfer, CommandBufferResetAbandonsAnUpload)
{
    gp0({0xA0000000u, xy(0, 0), xy(16, 16), 0x12341234u});
    gpu_write_gp1(0x01000000u);
    EXPECT_EQ(rec::only("vram_upload_open"),
              (std::vector<std::string>{call("vram_upload_open", 1), call("vram_upload_open", 0)}));
    EXPECT_TRUE(rec::only("vram_transfer_in").empty());
    open_draw_area();
    gp0({0x68000000u, xy(1, 1)});
    EXPECT_EQ(rec::draws().size(), 1u) << "the next word is a command";
    // A half-collected command is dropped the same way.
    gp0({0x20000000u, xy(0, 0)});
    gpu_write_gp1(0x01000000u);
    rec::clear();
    gp0({0x68000000u, xy(2, 2)});
    EXPECT_EQ(rec::draws(), std::vector<std::string>{call("draw_flat_rect", 2, 2, 1, 1, 0)});
}

TEST_F(Transfer, PeekOutsideVramIsZero)
{
    upload(0, 0, 2, 1, pat);
    EXPECT_EQ(gpu_vram_peek(0, 0), pat(0));
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0u);
    EXPECT_EQ(gpu_vram_peek(-1, 0), 0u);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0u);
    EXPECT_EQ(gpu_get_vram_bytes(), 1048576u);
    EXPECT_EQ(gpu_get_vram_ptr()[1], pat(1));
}

TEST_F(Transfer, PowerOnClearsVramAndGp1ResetDoesNot)
{
    upload(5, 5, 2, 1, pat);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_vram_peek(5, 5), pat(0));
    gpu_init();
    EXPECT_EQ(gpu_vram_peek(5, 5), 0u);
}

}  // namespace
