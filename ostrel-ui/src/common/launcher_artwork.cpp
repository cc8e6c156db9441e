/*
 * Finds a game's pictures on disk and does the sums for stepping through and fitting them. A
 * serial must pass as a plain folder name before it is joined to the home folder; the image files
 * there are then filtered by type and size and sorted by rank. Trouble with the disk gives scan an
 * empty or shorter list, not an exception. No state is shared, so the functions can be called in
 * any order.
 */
#include "launcher_artwork.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace launcher_artwork {

// Touches ASCII letters only, so the result does not depend on the locale.
std::string lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

std::string utf8_bytes(const fs::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

// Slashes and colons fail the character check and a leading dot is refused, so neither ".." nor a
// longer path can lead out of the home folder.
bool supported(const std::string& serial)
{
    if (serial.empty() || serial.size() > 64 || serial[0] == '.') return false;
    for (char c : serial) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

fs::path folder(const fs::path& home, const std::string& serial)
{
    if (!supported(serial)) return fs::path();
    std::error_code ec;
    fs::path abs = fs::absolute(home / serial, ec);
    if (ec) return fs::path();
    return abs.lexically_normal();
}

fs::path root(const fs::path& executable_directory)
{
    fs::path d = executable_directory.lexically_normal();
    if (!d.empty() && d.filename().empty()) d = d.parent_path();
    return d / "artwork";
}

// The tests run in order, so "Disc-Back.png" ranks 1, as a back, not 2.
int rank(const fs::path& path)
{
    const std::string name = lower(path.filename().string());
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

Catalog scan(const fs::path& home, const std::string& serial)
{
    Catalog out;
    if (!supported(serial)) return out;
    try {
        const fs::path dir = folder(home, serial);
        if (dir.empty()) return out;
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) return out;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            // A failed step ends the listing but keeps the images found so far.
            if (ec) break;
            std::error_code sec;
            // Does not follow links, so a link to a picture is skipped.
            const fs::file_status st = it->symlink_status(sec);
            if (sec || !fs::is_regular_file(st)) continue;
            const std::string ext = lower(it->path().extension().string());
            if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
            const auto size = it->file_size(sec);
            if (sec || size > kMaxImageBytes) continue;
            out.images.push_back(it->path());
        }
        std::sort(out.images.begin(), out.images.end(), [](const fs::path& a, const fs::path& b) {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb) return ra < rb;
            // Directory order is unspecified; the path bytes settle ties the same way each time.
            return utf8_bytes(a) < utf8_bytes(b);
        });
    } catch (const std::exception&) {
        // Drops a list that may be incomplete or half sorted.
        out.images.clear();
    }
    return out;
}

// Keeps the proportions: 400x200 in 100x100 gives 100x50. Small pictures are enlarged.
std::pair<float, float> fit(float w, float h, float max_w, float max_h)
{
    if (w <= 0 || h <= 0 || max_w <= 0 || max_h <= 0) return {0.0f, 0.0f};
    const float s = std::min(max_w / w, max_h / h);
    return {w * s, h * s};
}

size_t step(size_t current, size_t count, int direction)
{
    if (count == 0) return 0;
    // Adding count first keeps the unsigned value from wrapping: from 0 of 5, back goes to 4.
    if (direction < 0) return (current + count - 1) % count;
    return (current + 1) % count;
}

}  // namespace launcher_artwork
