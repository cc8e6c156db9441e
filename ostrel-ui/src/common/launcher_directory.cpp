/*
 * Turns a folder given as text into a file: URL, or into a reason why it cannot be one.
 * launcher_directory_url makes the text absolute and checks that the folder exists, then
 * launcher_directory_path_url normalises and encodes it. Failures, including exceptions from the
 * path library, come back as false with error set and url empty.
 */
#include "launcher_directory.h"

#include <stdio.h>

#include <system_error>

namespace fs = std::filesystem;

std::string launcher_directory_utf8_bytes(const fs::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

std::string launcher_directory_path_url(const fs::path& path)
{
    const std::string raw = path.native();
    const bool network = raw.size() >= 2 && (raw[0] == '/' || raw[0] == '\\') && (raw[1] == '/' || raw[1] == '\\');
    std::string s = launcher_directory_utf8_bytes(path.lexically_normal());
    for (char& c : s)
        if (c == '\\') c = '/';
    if (network && s.compare(0, 2, "//") != 0) s = (s.size() && s[0] == '/' ? "/" : "//") + s;
    std::string url;
    if (s.compare(0, 2, "//") == 0)
        url = "file:";
    else if (!s.empty() && s[0] == '/')
        url = "file://";
    else
        url = "file:///";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = (unsigned char)s[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        // A colon stays only as the second character before a slash, as in "C:/x"; elsewhere it
        // becomes %3A.
        if (plain || (c == ':' && i == 1 && s.size() > 2 && s[2] == '/')) {
            url += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

bool launcher_directory_url(const char* text, std::string& url, std::string& error)
{
    url.clear();
    error.clear();
    if (!text || !*text) {
        error = "No folder selected.";
        return false;
    }
    try {
        // The char8_t text makes the path constructor read the bytes as UTF-8 whatever the locale.
        fs::path p(std::u8string(reinterpret_cast<const char8_t*>(text)));
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        if (!ec) {
            const bool dir = fs::is_directory(abs, ec);
            if (!ec && dir) {
                url = launcher_directory_path_url(abs);
                return true;
            }
        }
        error = ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "The selected folder does not exist.";
        return false;
    } catch (const std::exception& e) {
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}
