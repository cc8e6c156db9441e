// Texture image probe and decode.
//
// Three containers, told apart by their leading bytes in a fixed order:
// the PNG signature, then FF D8 (JPEG), then "RIFF" .. "WEBP". Every image
// passes the same limits before a pixel is allocated: 1 byte to 64 MiB
// encoded, 1 to 8192 pixels per side, and width x height x 4 at most the
// caller's budget and 64 MiB; no allocation of stb_image's may pass what
// that size needs (host_stb_guard.h). Animated WebP is refused. No state is
// kept and stb_image's global options are never touched (rows come out top
// first), so any number of threads may call in at once.
#include "texture/texture_image_decode.h"

#include <cstring>
#include <new>

#include "host/host_stb_guard.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#include <webp/decode.h>

namespace {

bool fail(std::string& error, const char* message)
{
    error = message;
    return false;
}

uint32_t png_be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

bool probe_impl(const uint8_t* encoded, size_t encoded_size, size_t decoded_budget, TextureImageProbe& probe,
                std::string& error)
{
    if (!encoded || encoded_size == 0)
        return fail(error, "texture image is empty");
    if (encoded_size > kTextureImageMaxEncoded)
        return fail(error, "texture image exceeds 64 MiB encoded limit");
    int w = 0, h = 0, comp = 0;
    static const uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (encoded_size >= 8 && std::memcmp(encoded, png_sig, 8) == 0) {
        probe.format = TextureImageFormat::Png;
        if (!stbi_info_from_memory(encoded, (int)encoded_size, &w, &h, &comp)) {
            // stb_image also refuses headers past a gigabyte of pixels; say
            // which limit such a header breaks rather than call it malformed.
            if (encoded_size >= 24 && std::memcmp(encoded + 12, "IHDR", 4) == 0 &&
                (png_be32(encoded + 16) > kTextureImageMaxSide || png_be32(encoded + 20) > kTextureImageMaxSide))
                return fail(error, "texture image dimensions exceed 8192 pixels per side");
            return fail(error, "malformed PNG texture image header");
        }
    } else if (encoded_size >= 2 && encoded[0] == 0xFF && encoded[1] == 0xD8) {
        probe.format = TextureImageFormat::Jpeg;
        if (!host_stb_jpeg_tables_fit(encoded, encoded_size))
            return fail(error, "malformed JPEG texture image header (a Huffman table of over 256 codes)");
        if (!stbi_info_from_memory(encoded, (int)encoded_size, &w, &h, &comp))
            return fail(error, "malformed JPEG texture image header");
    } else if (encoded_size >= 12 && std::memcmp(encoded, "RIFF", 4) == 0 && std::memcmp(encoded + 8, "WEBP", 4) == 0) {
        probe.format = TextureImageFormat::WebP;
        WebPBitstreamFeatures f;
        std::memset(&f, 0, sizeof f);
        if (WebPGetFeatures(encoded, encoded_size, &f) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (f.has_animation)
            return fail(error, "animated WebP texture images are unsupported");
        w = f.width;
        h = f.height;
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w <= 0 || h <= 0 || w > (int)kTextureImageMaxSide || h > (int)kTextureImageMaxSide)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    const uint64_t bytes = (uint64_t)w * (uint64_t)h * 4u;
    if (bytes > (uint64_t)decoded_budget || bytes > kTextureImageMaxDecoded)
        return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    probe.width = (uint32_t)w;
    probe.height = (uint32_t)h;
    return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* encoded, size_t encoded_size, size_t decoded_budget,
                         TextureImageProbe& probe, std::string& error)
{
    probe = TextureImageProbe{};
    error.clear();
    TextureImageProbe local;
    if (!probe_impl(encoded, encoded_size, decoded_budget, local, error))
        return false;
    probe = local;
    return true;
}

bool texture_image_decode(const uint8_t* encoded, size_t encoded_size, size_t decoded_budget,
                          DecodedTextureImage& image, std::string& error)
{
    image = DecodedTextureImage{};
    error.clear();
    TextureImageProbe probe;
    if (!probe_impl(encoded, encoded_size, decoded_budget, probe, error))
        return false;
    const size_t bytes = (size_t)probe.width * probe.height * 4u;
    DecodedTextureImage local;
    local.width = probe.width;
    local.height = probe.height;
    try {
        if (probe.format == TextureImageFormat::WebP) {
            local.rgba.resize(bytes);
            if (!WebPDecodeRGBAInto(encoded, encoded_size, local.rgba.data(), local.rgba.size(),
                                    (int)(probe.width * 4u)))
                return fail(error, "malformed WebP texture image payload");
        } else {
            int w = 0, h = 0, comp = 0;
            stbi_uc* px;
            {
                const HostStbAllocCap cap(host_stb_alloc_cap_for((int)probe.width, (int)probe.height, encoded_size));
                px = stbi_load_from_memory(encoded, (int)encoded_size, &w, &h, &comp, 4);
            }
            if (!px)
                return fail(error, "malformed PNG/JPEG texture image payload");
            struct Free {
                stbi_uc* p;
                ~Free() { stbi_image_free(p); }
            } guard{px};
            if ((uint32_t)w != probe.width || (uint32_t)h != probe.height)
                return fail(error, "texture dimensions changed during decode");
            local.rgba.assign(px, px + bytes);
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "texture image allocation failed");
    }
    image = std::move(local);
    return true;
}
