// The record lives for the process, built on first use.
#include "mods/mod_runtime.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "psx_hash.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

// Hands out the process-wide mod record, a text hash and the cache folder for prepared media. The
// record is a function-local static, so callers share one object by reference.
RuntimeMods& mod_runtime_state()
{
    static RuntimeMods s;
    return s;
}

std::string sha256_text(const std::string& text)
{
    uint8_t digest[32];
    psx_sha256_compute(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

fs::path media_cache_root()
{
    fs::path base;
    // Either variable counts only as an absolute path. A relative XDG_CACHE_HOME falls through to
    // HOME, and with neither the function returns before creating a folder.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = fs::path(home) / ".cache";
    else
        return {};
    const fs::path root = base / "tarnwheel" / "imports";
    std::error_code ec;
    fs::create_directories(root, ec);
    // Private: the cache holds material of the user's own discs.
    ::chmod((base / "tarnwheel").c_str(), 0700);
    ::chmod(root.c_str(), 0700);
    return root;
}

}  // namespace TarnwheelV4
