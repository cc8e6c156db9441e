// A texture pack's image bytes through the probe and the decoder (PNG and
// JPEG by stb_image, WebP by libwebp). Whatever is accepted has the size the
// probe read, within the limits and the budget, and for PNG the size in its
// IHDR, for WebP the size libwebp's own header read gives; a refusal leaves
// the image empty with one line of reason. The seeds were made by
// ImageMagick's convert (each named by the size it reports).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <webp/decode.h>

#include "texture/texture_image_decode.h"

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void check_refusal(const DecodedTextureImage& img, const std::string& error)
{
    if (img.width || img.height || !img.rgba.empty() || error.empty() || error.find('\n') != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks a budget below the fixed limit now and then.
    const size_t budget = size && data[0] < 16 ? (size_t)data[0] << 16 : (size_t)kTextureImageMaxDecoded;
    TextureImageProbe probe;
    std::string probe_error;
    const bool probed = texture_image_probe(data, size, budget, probe, probe_error);
    DecodedTextureImage img;
    std::string error;
    const bool decoded = texture_image_decode(data, size, budget, img, error);
    if (!probed) {
        if (decoded || error != probe_error || probe.width || probe.height) std::abort();
        check_refusal(img, error);
        return 0;
    }
    if (probe.width < 1 || probe.height < 1 || probe.width > kTextureImageMaxSide ||
        probe.height > kTextureImageMaxSide || (uint64_t)probe.width * probe.height * 4 > budget)
        std::abort();
    if (probe.format == TextureImageFormat::Png &&
        (size < 24 || be32(data + 16) != probe.width || be32(data + 20) != probe.height))
        std::abort();
    if (probe.format == TextureImageFormat::WebP) {
        int w = 0, h = 0;
        if (!WebPGetInfo(data, size, &w, &h) || (uint32_t)w != probe.width || (uint32_t)h != probe.height)
            std::abort();
    }
    if (!decoded) {
        check_refusal(img, error);
        return 0;
    }
    if (img.width != probe.width || img.height != probe.height || img.rgba.size() != (size_t)img.width * img.height * 4)
        std::abort();
    return 0;
}
