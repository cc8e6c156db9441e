#pragma once
// The TOC fingerprint: SHA-256 (lower-case hex) over a short text of the
// track layout, the same for every container of one dump.
#include <string>

namespace ostrel_image {
class ImageReader;
}

namespace TarnwheelV4 {

// The reader must be open.
std::string disc_toc_fingerprint(ostrel_image::ImageReader& reader);
// The text that is hashed (one line each, "\n" ended).
std::string disc_toc_fingerprint_text(ostrel_image::ImageReader& reader);

}  // namespace TarnwheelV4
