// The TOC fingerprint: a versioned text of the track table, hashed.
#include "media/disc_toc_fingerprint.h"

#include <cstdint>

#include "ostrel_image/image_reader.h"
#include "psx_hash.h"

namespace TarnwheelV4 {

std::string disc_toc_fingerprint_text(ostrel_image::ImageReader& reader)
{
    const int n = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
    std::string text = "tarnwheel-toc-v1\n";
    text += "tracks=" + std::to_string(n) + "\n";
    text += "leadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (int t = 1; t <= n; ++t) {
        text += "t=" + std::to_string(t) + ",a=" + (reader.TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(t)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(t)) + "\n";
    }
    return text;
}

std::string disc_toc_fingerprint(ostrel_image::ImageReader& reader)
{
    const std::string text = disc_toc_fingerprint_text(reader);
    uint8_t digest[32];
    psx_sha256_compute(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace TarnwheelV4
