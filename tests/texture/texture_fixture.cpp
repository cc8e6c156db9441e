/*
 * Builds PNG images and tracking blobs byte by byte for the texture tests, and reads blobs back
 * into records. For a PNG, the pixels are laid out in rows, compressed and wrapped in chunks with
 * big-endian numbers. Blob fields are little-endian and go through one pair of helpers, whatever
 * the host's byte order. The blob reader and writer walk the fields in the same order, so a change
 * to one needs the same change in the other.
 */
#include "texture_fixture.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace texture_test {

namespace {

void be32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i)
        v.push_back((uint8_t)(x >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    be32(out, (uint32_t)data.size());
    // The checksum covers the type and the data but not the length, so the two are joined first.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, (uint32_t)crc32(0, body.data(), (uInt)body.size()));
}

template <class T>
void le(std::vector<uint8_t>& v, T x)
{
    // Widening to 64 bits keeps the shifts valid for every field size; a 16-bit 0x0102 is stored
    // as 02 01.
    for (size_t i = 0; i < sizeof(T); ++i)
        v.push_back((uint8_t)((uint64_t)x >> (8 * i)));
}

template <class T>
T take(const uint8_t*& p)
{
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        x |= (uint64_t)p[i] << (8 * i);
    // Moves the caller's pointer past the field. Nothing is checked here, so sizeof(T) bytes must
    // be left.
    p += sizeof(T);
    return (T)x;
}

}  // namespace

std::vector<uint8_t> png_bytes(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // Eight bits a channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    raw.reserve((size_t)(w * 4 + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // PNG puts a filter byte before each row, and 0 means unfiltered, so a row takes 4 * w + 1
        // bytes.
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + (ptrdiff_t)((size_t)y * w * 4),
                   rgba.begin() + (ptrdiff_t)((size_t)(y + 1) * w * 4));
    }
    // n goes in as the room available and comes back as the compressed length, to which z is then
    // cut.
    uLongf n = compressBound((uLong)raw.size());
    std::vector<uint8_t> z(n);
    if (compress2(z.data(), &n, raw.data(), (uLong)raw.size(), 1) != Z_OK)
        throw std::runtime_error("compress2 failed");
    z.resize(n);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

void write_png(const std::filesystem::path& path, uint32_t w, uint32_t h, uint8_t seed)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)x, p[1] = (uint8_t)y, p[2] = seed, p[3] = 255;
        }
    const std::vector<uint8_t> bytes = png_bytes(w, h, px);
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Leaves an empty file; an existing one is truncated.
void touch(const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << ""; }

Blob read_blob(const uint8_t* data, size_t size)
{
    Blob b;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    // Steps over the magic number and the version; the later skip of four passes the reserved
    // word.
    p += 8;
    b.next_serial = take<uint64_t>(p);
    const uint32_t n = take<uint32_t>(p);
    p += 4;
    for (uint32_t i = 0; i < n && p < end; ++i) {
        BlobUpload u;
        u.serial = take<uint64_t>(p);
        u.hash = take<uint32_t>(p);
        u.w = take<uint16_t>(p);
        u.h = take<uint16_t>(p);
        const uint32_t nf = take<uint32_t>(p);
        for (uint32_t k = 0; k < nf; ++k) {
            BlobFragment f;
            f.x = take<uint16_t>(p), f.y = take<uint16_t>(p), f.w = take<uint16_t>(p), f.h = take<uint16_t>(p);
            f.sx = take<uint16_t>(p), f.sy = take<uint16_t>(p);
            u.fragments.push_back(f);
        }
        b.uploads.push_back(u);
    }
    return b;
}

std::vector<uint8_t> make_blob(const Blob& b, uint32_t version, uint32_t reserved, int count_delta)
{
    std::vector<uint8_t> v;
    le<uint32_t>(v, 0x31544448u);
    le<uint32_t>(v, version);
    le<uint64_t>(v, b.next_serial);
    // A nonzero count_delta makes the header disagree with the records: two uploads and a delta of
    // 1 announce three.
    le<uint32_t>(v, (uint32_t)((int)b.uploads.size() + count_delta));
    le<uint32_t>(v, reserved);
    for (const BlobUpload& u : b.uploads) {
        le<uint64_t>(v, u.serial);
        le<uint32_t>(v, u.hash);
        le<uint16_t>(v, u.w);
        le<uint16_t>(v, u.h);
        le<uint32_t>(v, (uint32_t)u.fragments.size());
        for (const BlobFragment& f : u.fragments) {
            le<uint16_t>(v, f.x), le<uint16_t>(v, f.y), le<uint16_t>(v, f.w), le<uint16_t>(v, f.h);
            le<uint16_t>(v, f.sx), le<uint16_t>(v, f.sy);
        }
    }
    return v;
}

}  // namespace texture_test
