#pragma once
// PNG files for the texture tests (zlib-compressed, 8-bit RGBA) and a
// blob reader that shows the tracking blob's records.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texture_test {

std::vector<uint8_t> png_bytes(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba);
// A w x h PNG whose pixel (x, y) is (x, y, seed, 255) modulo 256.
void write_png(const std::filesystem::path& path, uint32_t w, uint32_t h, uint8_t seed = 0);
void touch(const std::filesystem::path& path);

struct BlobFragment {
    uint16_t x, y, w, h, sx, sy;
};
struct BlobUpload {
    uint64_t serial;
    uint32_t hash;
    uint16_t w, h;
    std::vector<BlobFragment> fragments;
};
struct Blob {
    uint64_t next_serial = 0;
    std::vector<BlobUpload> uploads;
};
// Reads a blob the writer made (no checks: the tests compare it).
Blob read_blob(const uint8_t* data, size_t size);
// Writes one from records (for crafted blobs).
std::vector<uint8_t> make_blob(const Blob& b, uint32_t version = 1, uint32_t reserved = 0, int count_delta = 0);

}  // namespace texture_test
