#pragma once
// Texture image probe and decode (texture_image_decode.cpp): PNG and JPEG
// through stb_image, WebP through libwebp, recognised by their leading
// bytes. The probe reads the header alone, so a caller can refuse an image
// or charge its RGBA size to a budget before any pixel memory exists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TextureImageFormat : uint32_t { Png = 0, Jpeg = 1, WebP = 2 };

struct TextureImageProbe {
    uint32_t width = 0;
    uint32_t height = 0;
    TextureImageFormat format = TextureImageFormat::Png;
};

// width x height x 4 bytes, rows top first, R G B A, no padding.
struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Fixed limits shared by probe and decode.
constexpr size_t kTextureImageMaxEncoded = 0x4000000;  // 64 MiB
constexpr uint32_t kTextureImageMaxSide = 8192;
constexpr uint64_t kTextureImageMaxDecoded = 0x4000000;  // 64 MiB of RGBA

// True when the image may be decoded within decoded_budget RGBA bytes; on
// failure probe reads 0 x 0 Png and error holds one sentence.
bool texture_image_probe(const uint8_t* encoded, size_t encoded_size, size_t decoded_budget,
                         TextureImageProbe& probe, std::string& error);
// The probe, then the pixels; on failure image stays empty.
bool texture_image_decode(const uint8_t* encoded, size_t encoded_size, size_t decoded_budget,
                          DecodedTextureImage& image, std::string& error);
