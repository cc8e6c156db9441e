/*
 * Keeps one chosen image path and turns the file behind it into RGBA pixels. Reading passes a
 * chain of gates: file size, JPEG Huffman tables, header, dimensions and the full decode. The
 * first gate that fails sets why and leaves the result empty. The decoder is compiled in here as
 * static functions, without its own file access, so the bytes come from the host reader.
 */
#include "frame/bezel_artwork.h"

#include <cstdio>

#include "host/host_stb_guard.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "host/host_user_file.h"

namespace {

std::string s_path;

}  // namespace

void bezel_artwork_set_path(const char* path) { s_path = path ? path : ""; }

const std::string& bezel_artwork_path() { return s_path; }

bool bezel_artwork_read(const char* path, BezelArtwork& out, std::string& why)
{
    // Cleared before the first check, so a refusal never leaves an earlier picture in out.
    out = BezelArtwork{};
    std::vector<uint8_t> bytes;
    if (host_user_file_read(path, BEZEL_ARTWORK_MAX_BYTES, bytes, why) != HostUserFile::Ok)
        return false;
    int w = 0, h = 0, channels = 0;
    if (!host_stb_jpeg_tables_fit(bytes.data(), bytes.size())) {
        why = std::string(path) + " is a JPEG with a Huffman table of over 256 codes";
        return false;
    }
    // The header alone gives the size, so an image too large to hold is
    // refused before a pixel buffer is made for it.
    if (bytes.empty() || !stbi_info_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &channels)) {
        why = std::string(path) + " is not a PNG or JPEG image";
        return false;
    }
    // The sides are checked before the product, which is taken in 64 bits so it cannot wrap.
    if (w <= 0 || h <= 0 || (uint32_t)w > BEZEL_ARTWORK_MAX_SIDE || (uint32_t)h > BEZEL_ARTWORK_MAX_SIDE ||
        (uint64_t)w * (uint64_t)h > BEZEL_ARTWORK_MAX_PIXELS) {
        char text[160];
        std::snprintf(text, sizeof text, " is %dx%d pixels, over the limit of %u a side and %u pixels", w, h,
                      (unsigned)BEZEL_ARTWORK_MAX_SIDE, (unsigned)BEZEL_ARTWORK_MAX_PIXELS);
        why = std::string(path) + text;
        return false;
    }
    int dw = 0, dh = 0;
    unsigned char* rgba;
    {
        // The allocation cap lasts for this block only, around the decode.
        const HostStbAllocCap cap(host_stb_alloc_cap_for(w, h, bytes.size()));
        // The 4 asks for RGBA whatever the file holds, which the size of the copy below relies on.
        rgba = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &dw, &dh, &channels, 4);
    }
    // The copy uses the header's size, so a decode of another size is refused. Freeing a null
    // pointer is harmless here.
    if (!rgba || dw != w || dh != h) {
        stbi_image_free(rgba);
        why = std::string(path) + " cannot be decoded (" + (stbi_failure_reason() ? stbi_failure_reason() : "?") + ")";
        return false;
    }
    out.width = w;
    out.height = h;
    out.rgba.assign(rgba, rgba + (size_t)w * (size_t)h * 4);
    stbi_image_free(rgba);
    return true;
}

bool bezel_artwork_load_chosen(BezelArtwork& out)
{
    if (s_path.empty()) {
        out = BezelArtwork{};
        return false;
    }
    std::string why;
    if (bezel_artwork_read(s_path.c_str(), out, why))
        return true;
    std::fprintf(stderr, "tarnwheel: bezel artwork: %s\n", why.c_str());
    return false;
}
