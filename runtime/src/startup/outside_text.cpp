#include "startup/outside_text.h"

#include "host/host_utf8.h"

std::string startup_printable(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = p[i];
        size_t len = 1;
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else if (c >= 0x80 && (len = host_utf8_sequence(p + i, text.size() - i)) != 0) {
            out.append(reinterpret_cast<const char*>(p + i), len);
        } else {
            len = 1;
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        i += len;
    }
    return out;
}
