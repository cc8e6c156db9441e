// Strict UTF-8 for the native-text catalog (see native_text.h).
#include "native_text.h"

namespace TarnwheelV4 {

bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error)
{
    out.clear();
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = (uint8_t)text[i];
        size_t more;
        uint32_t cp, min;
        if (c >= 0x01 && c <= 0x7F) more = 0, cp = c, min = 0;
        else if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1Fu, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0Fu, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07u, min = 0x10000;
        else {
            out.clear();
            error = "Invalid UTF-8 text";
            return false;
        }
        if (n - i - 1 < more) {
            out.clear();
            error = "Truncated UTF-8 text";
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const uint8_t t = (uint8_t)text[i + k];
            if (t < 0x80 || t > 0xBF) {
                out.clear();
                error = "Invalid UTF-8 continuation";
                return false;
            }
            cp = cp << 6 | (t & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.clear();
            error = "Invalid Unicode scalar";
            return false;
        }
        out.push_back(cp);
        i += more + 1;
    }
    return true;
}

}  // namespace TarnwheelV4
