// The bezel artwork reader: a mod names the file, so what is not a regular
// file, a file over the size limit and an image over the dimension limits
// are refused with one line before any pixel is decoded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/bezel_artwork.h"
#include "frame/psx_window_icon.h"
#include "peak_rss.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void put32(std::string& s, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s.push_back((char)(v >> (8 * i)));
}

void chunk(std::string& png, const char* kind, const std::string& data)
{
    put32(png, (uint32_t)data.size());
    png += kind;
    png += data;
    put32(png, 0);  // the decoder does not check chunk sums
}

std::string ihdr(uint32_t w, uint32_t h)
{
    std::string d;
    put32(d, w);
    put32(d, h);
    d += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
    return d;
}

// A whole w x h RGBA PNG of zero pixels, its data in stored deflate blocks:
// a small file that decodes to a large image.
std::string png_rgba(uint32_t w, uint32_t h)
{
    const std::string raw((size_t)(w * 4 + 1) * h, '\0');
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back((char)(n & 0xFF));
        z.push_back((char)(n >> 8));
        z.push_back((char)(~n & 0xFF));
        z.push_back((char)((~n >> 8) & 0xFF));
        z.append(raw, at, n);
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr(w, h));
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

// Only the header: enough for the size, nothing to decode.
std::string png_header(uint32_t w, uint32_t h)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr(w, h));
    return png;
}

std::string write(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

TEST(BezelArtwork, DecodesAPngMadeByAnotherEncoder)
{
    // The window icon's test file, written by Python's zlib.
    const fs::path icon = find_icon_png_in(exe_dir_from_argv0(nullptr));
    ASSERT_FALSE(icon.empty());
    BezelArtwork art;
    std::string why;
    ASSERT_TRUE(bezel_artwork_read(icon.c_str(), art, why)) << why;
    EXPECT_EQ(art.width, 4);
    EXPECT_EQ(art.height, 2);
    ASSERT_EQ(art.rgba.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(art.rgba.begin(), art.rgba.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(art.rgba.end() - 4, art.rgba.end()), (std::vector<uint8_t>{255, 0, 255, 0}));
}

TEST(BezelArtwork, RefusalsNameTheFileAndWhy)
{
    psx_test::TempDir t;
    const fs::path dir = t.path();
    const std::string fifo = (dir / "pipe.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (dir / "big.png").string();
    {
        std::ofstream(big, std::ios::binary) << "x";
        fs::resize_file(big, BEZEL_ARTWORK_MAX_BYTES + 1);
    }
    struct {
        std::string path, why;
    } const cases[] = {
        {dir.string(), dir.string() + " is a directory"},
        {fifo, fifo + " is not a regular file (a FIFO)"},
        {big, big + " is 33554433 bytes, over the limit of 33554432"},
        {write(dir / "text.png", "not an image at all"), (dir / "text.png").string() + " is not a PNG or JPEG image"},
        {write(dir / "empty.png", ""), (dir / "empty.png").string() + " is not a PNG or JPEG image"},
        // A whole, valid image a few tens of KiB long that is too wide.
        {write(dir / "wide.png", png_rgba(9000, 1)),
         (dir / "wide.png").string() + " is 9000x1 pixels, over the limit of 8192 a side and 33177600 pixels"},
        {write(dir / "tall.png", png_header(1, 8193)),
         (dir / "tall.png").string() + " is 1x8193 pixels, over the limit of 8192 a side and 33177600 pixels"},
        {write(dir / "area.png", png_header(8000, 8000)),
         (dir / "area.png").string() + " is 8000x8000 pixels, over the limit of 8192 a side and 33177600 pixels"},
        // Made from an ImageMagick JPEG (the texture fuzz seed).
        {PSX_SOURCE_DIR "/fuzz/corpus/texture_image/huffman_300_codes.jpg",
         PSX_SOURCE_DIR "/fuzz/corpus/texture_image/huffman_300_codes.jpg is a JPEG with a Huffman table of over "
                        "256 codes"},
    };
    for (const auto& c : cases) {
        BezelArtwork art;
        art.width = 7;
        std::string why;
        EXPECT_FALSE(bezel_artwork_read(c.path.c_str(), art, why)) << c.path;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(art.width, 0);
        EXPECT_TRUE(art.rgba.empty());
    }
}

TEST(BezelArtwork, ImagesAtTheLimitsDecode)
{
    psx_test::TempDir t;
    BezelArtwork art;
    std::string why;
    const std::string wide = write(t.path() / "wide.png", png_rgba(8192, 1));
    ASSERT_TRUE(bezel_artwork_read(wide.c_str(), art, why)) << why;
    EXPECT_EQ(art.width, 8192);
    EXPECT_EQ(art.rgba.size(), 8192u * 4);
}

// A 16 x 16 grey PNG of 64 KiB whose data inflates to 64 MiB (the texture
// fuzz seed, made by Python's zlib): refused without the memory it would fill.
TEST(BezelArtwork, ImageDataPastTheHeaderIsRefusedWithoutFillingMemory)
{
    const std::string path = PSX_SOURCE_DIR "/fuzz/corpus/texture_image/inflates_past_header.png";
    ASSERT_TRUE(fs::is_regular_file(path));
    BezelArtwork art;
    std::string why;
    const long held = psx_test::peak_rss_growth_kib([&] { EXPECT_FALSE(bezel_artwork_read(path.c_str(), art, why)); });
    EXPECT_EQ(why.rfind(path + " cannot be decoded", 0), 0u) << why;
    EXPECT_TRUE(art.rgba.empty());
    ASSERT_GE(held, 0);
    EXPECT_LT(held, 32L << 10) << "the decode held " << held / 1024 << " MiB";
}

TEST(BezelArtwork, TheChosenPathGoesThroughTheReaderAndARefusalIsOneLine)
{
    psx_test::TempDir t;
    const std::string wide = write(t.path() / "wide.png", png_rgba(9000, 1));
    BezelArtwork art;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bezel_artwork_load_chosen(art)) << "nothing chosen";
    bezel_artwork_set_path(wide.c_str());
    EXPECT_FALSE(bezel_artwork_load_chosen(art));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: bezel artwork: " + wide + " is 9000x1 pixels, over the limit of 8192 a side and 33177600 "
              "pixels\n");
    const std::string ok = write(t.path() / "ok.png", png_rgba(3, 2));
    bezel_artwork_set_path(ok.c_str());
    ASSERT_TRUE(bezel_artwork_load_chosen(art));
    EXPECT_EQ(art.width, 3);
    EXPECT_EQ(art.height, 2);
}

}  // namespace
