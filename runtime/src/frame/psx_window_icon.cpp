#include "frame/psx_window_icon.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "host/host_stb_guard.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "host/host_user_file.h"

namespace fs = std::filesystem;

namespace {

fs::path parent_of_absolute(const char* p)
{
    if (!p || !*p)
        return {};
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(p), ec);
    return ec ? fs::path() : abs.parent_path();
}

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

}  // namespace

fs::path exe_dir_from_argv0(const char* argv0)
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // A result that fills the buffer may be cut short.
    if (n > 0 && (size_t)n < sizeof buf) {
        const fs::path dir = fs::path(std::string(buf, (size_t)n)).parent_path();
        if (!dir.empty())
            return dir;
    }
    if (fs::path dir = parent_of_absolute(std::getenv("APPIMAGE")); !dir.empty())
        return dir;
    if (fs::path dir = parent_of_absolute(argv0); !dir.empty())
        return dir;
    if (const char* base = host_sdl_base_path(); *base) {
        fs::path dir = fs::path(base);
        // SDL's base path ends with a separator.
        return dir.has_filename() ? dir : dir.parent_path();
    }
    return fs::path(".");
}

fs::path find_icon_png_in(const fs::path& dir)
{
    for (const fs::path& p : {dir / "assets" / "tarnwheel.png", dir / "tarnwheel.png",
                              dir / ".." / "assets" / "tarnwheel.png"})
        if (is_regular(p))
            return p;
    return {};
}

fs::path find_icon_png(const char* argv0) { return find_icon_png_in(exe_dir_from_argv0(argv0)); }

extern "C" {

const char* psx_window_icon_path(const char* argv0)
{
    static const std::string path = find_icon_png(argv0).string();
    return path.c_str();
}

int psx_apply_window_icon_file(HostSdlWindow* window, const char* path)
{
    if (!window || !path || !*path)
        return -1;
    // An icon is a few hundred KiB at most; the limit keeps a stray file out.
    std::vector<uint8_t> bytes;
    std::string why;
    const HostUserFile got = host_user_file_read(path, 16u << 20, bytes, why);
    if (got == HostUserFile::Refused)
        std::fprintf(stderr, "tarnwheel: window icon: %s\n", why.c_str());
    if (got != HostUserFile::Ok)
        return -1;
    if (bytes.empty())
        return -1;
    int w = 0, h = 0, channels = 0;
    // The header says the size; a picture too big for an icon is refused
    // before the decoder allocates for it.
    constexpr int kMaxSide = 1024;
    if (!stbi_info_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &channels))
        return -1;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        std::fprintf(stderr, "tarnwheel: window icon: %s is %dx%d pixels, over the limit of %dx%d\n", path, w, h,
                     kMaxSide, kMaxSide);
        return -1;
    }
    unsigned char* rgba;
    {
        const HostStbAllocCap cap(host_stb_alloc_cap_for(w, h, bytes.size()));
        rgba = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &channels, 4);
    }
    int rc = -1;
    if (rgba && w > 0 && h > 0)
        rc = host_sdl_set_window_icon_rgba(window, rgba, w, h);
    stbi_image_free(rgba);
    return rc;
}

void psx_apply_window_icon(HostSdlWindow* window, const char* argv0)
{
    if (!window)
        return;
    psx_apply_window_icon_file(window, psx_window_icon_path(argv0));
}

}  // extern "C"
