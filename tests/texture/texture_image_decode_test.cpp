// The texture image decoder on ImageMagick's seeds (each named by the size
// ImageMagick reports), on PNGs whose image data inflates far past what
// their header declares (refused without the memory the stream would fill),
// on a JPEG with a Huffman table too long for the decoder's arrays, and on
// JPEGs whose DC terms run past int (checked by the sanitizer build).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peak_rss.h"
#include "texture/texture_image_decode.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const fs::path kSeeds = fs::path(PSX_SOURCE_DIR) / "fuzz" / "corpus" / "texture_image";

Bytes read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& body)
{
    put32(png, uint32_t(body.size()));
    const size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    put32(png, uint32_t(crc32(0, png.data() + at, uInt(png.size() - at))));
}

// A w x h PNG (colour type ct, 8 bits, interlace il) whose image data is
// raw_bytes of zero bytes, deflated by zlib.
Bytes inflating_png(uint32_t w, uint32_t h, uint8_t ct, uint8_t il, size_t raw_bytes)
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, ct, 0, 0, il});
    chunk(png, "IHDR", ihdr);
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    Bytes idat(deflateBound(&z, uLong(raw_bytes)) + 64);
    static const Bytes zeros(1u << 20);
    z.next_out = idat.data();
    z.avail_out = uInt(idat.size());
    for (size_t left = raw_bytes; left > 0;) {
        const size_t n = left < zeros.size() ? left : zeros.size();
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(n);
        left -= n;
        EXPECT_NE(deflate(&z, left ? Z_NO_FLUSH : Z_FINISH), Z_STREAM_ERROR);
    }
    idat.resize(z.total_out);
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", {});
    return png;
}

}  // namespace

TEST(TextureImageDecode, SeedsDecodeToTheSizeImageMagickReports)
{
    int seen = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(kSeeds)) {
        unsigned w = 0, h = 0;
        if (std::sscanf(e.path().filename().c_str(), "%ux%u_", &w, &h) != 2) continue;
        const Bytes bytes = read(e.path());
        DecodedTextureImage img;
        std::string why;
        ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, why)) << e.path() << ": " << why;
        EXPECT_EQ(img.width, w) << e.path();
        EXPECT_EQ(img.height, h) << e.path();
        EXPECT_EQ(img.rgba.size(), size_t(w) * h * 4) << e.path();
        ++seen;
    }
    EXPECT_GE(seen, 8);
}

// Zeros deflate about a thousand to one: a file of a few hundred KiB whose
// stream runs to 384 MiB, for a 16 x 16 or 64 x 64 picture.
TEST(TextureImageDecode, ImageDataPastTheHeaderIsRefusedWithoutFillingMemory)
{
    struct Case {
        const char* what;
        uint32_t w, h;
        uint8_t colour, interlace;
    } cases[] = {
        {"grey", 16, 16, 0, 0},
        {"RGBA", 64, 64, 6, 0},
        {"interlaced RGB", 16, 16, 2, 1},
    };
    for (const Case& c : cases) {
        const Bytes png = inflating_png(c.w, c.h, c.colour, c.interlace, size_t(384) << 20);
        ASSERT_LT(png.size(), size_t(1) << 20) << c.what;
        DecodedTextureImage img;
        std::string why;
        const long held = psx_test::peak_rss_growth_kib([&] {
            EXPECT_FALSE(texture_image_decode(png.data(), png.size(), 64u << 20, img, why)) << c.what;
        });
        EXPECT_TRUE(img.rgba.empty()) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        ASSERT_GE(held, 0);
        EXPECT_LT(held, 32L << 10) << c.what << ": the decode held " << held / 1024 << " MiB";
    }
}

// The 20 x 13 seed with one more table, 300 codes long, that no scan uses:
// stb_image 2.27 would write it past its 256-entry arrays and decode on.
TEST(TextureImageDecode, AHuffmanTableOfOver256CodesIsRefused)
{
    const Bytes bytes = read(kSeeds / "huffman_300_codes.jpg");
    ASSERT_GT(bytes.size(), 700u);
    DecodedTextureImage img;
    std::string why;
    EXPECT_FALSE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, why));
    EXPECT_EQ(why, "malformed JPEG texture image header (a Huffman table of over 256 codes)");
    EXPECT_TRUE(img.rgba.empty());
}

// One grey component whose only DC code, one bit long, stands for a 15-bit
// difference: the zeros stb_image reads past the end add -32767 a block.
// Its sum, its product with the quantiser (16-bit or 8-bit) and the
// progressive scan's shift by 13 each pass int's range within the file's
// blocks; the unit wraps them, and the picture decodes to its size.
TEST(TextureImageDecode, DcTermsPastIntDecodeToTheirSize)
{
    struct Case {
        const char* file;
        uint32_t w, h;
    } const cases[] = {
        {"dc_sum_past_int.jpg", 4096, 2048},
        {"dc_times_16bit_quant.jpg", 16, 8},
        {"dc_times_quant_255.jpg", 160, 128},
        {"progressive_dc_shift.jpg", 32, 24},
    };
    for (const Case& c : cases) {
        const Bytes bytes = read(kSeeds / c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        DecodedTextureImage img;
        std::string why;
        ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, why)) << c.file << ": " << why;
        EXPECT_EQ(img.width, c.w) << c.file;
        EXPECT_EQ(img.height, c.h) << c.file;
        EXPECT_EQ(img.rgba.size(), size_t(c.w) * c.h * 4) << c.file;
    }
}
