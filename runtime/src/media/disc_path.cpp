// Disc path resolution: a usable cue sheet is mounted as it is, one that
// cannot be used falls back to a data file, a raw file that a cue sheet
// owns is upgraded to it (so CD audio tracks are there), the rest is
// mounted as picked. Filesystem errors count as "not found".
#include "media/disc_path.h"

#include <system_error>

#include "ostrel_image/cue_sheet.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

fs::path absolute_or_self(const fs::path& p)
{
    if (p.empty() || ostrel_image::host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

bool is_chd(const fs::path& p) { return ostrel_image::path_has_extension_ci(p, ".chd"); }
bool is_cue(const fs::path& p) { return ostrel_image::path_has_extension_ci(p, ".cue"); }

bool is_image_extension(const fs::path& p)
{
    for (const char* ext : kImageExtensions)
        if (ostrel_image::path_has_extension_ci(p, ext)) return true;
    return false;
}

bool exists_file(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

bool same_file_path(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool eq = fs::equivalent(a, b, ec);
        if (!ec) return eq;
    }
    return a.lexically_normal() == b.lexically_normal();
}

std::string quoted(const fs::path& p) { return "\"" + p.filename().string() + "\""; }
std::string quoted_name(const std::string& name) { return "\"" + name + "\""; }

fs::path first_existing_binary(const ostrel_image::CueSheet& sheet)
{
    const size_t di = sheet.data_file_index();
    if (di < sheet.files.size() && sheet.files[di].is_binary && sheet.files[di].exists) return sheet.files[di].path;
    for (const auto& f : sheet.files)
        if (f.is_binary && f.exists) return f.path;
    return {};
}

fs::path find_sibling_image(const fs::path& cue)
{
    for (const char* ext : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        if (exists_file(candidate)) return candidate;
    }
    std::error_code ec;
    const fs::path dir = cue.parent_path();
    if (!fs::is_directory(dir, ec)) return {};
    const std::string stem = cue.stem().string();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.stem().string() == stem && is_image_extension(p)) return p;
    }
    return {};
}

bool cue_owns(const fs::path& cue, const fs::path& image)
{
    const ostrel_image::CueSheet sheet = ostrel_image::parse_cue_sheet(cue);
    if (!sheet.usable()) return false;
    for (const auto& f : sheet.files)
        if (same_file_path(f.path, image)) return true;
    return false;
}

fs::path find_owning_cue(const fs::path& image)
{
    fs::path first = image;
    first.replace_extension(".cue");
    if (exists_file(first) && cue_owns(first, image)) return first;
    std::error_code ec;
    const fs::path dir = image.parent_path();
    if (!fs::is_directory(dir, ec)) return {};
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!is_cue(p) || same_file_path(p, first)) continue;
        if (cue_owns(p, image)) return p;
    }
    return {};
}

fs::path data_file_of(const ostrel_image::CueSheet& sheet, const fs::path& otherwise)
{
    const size_t di = sheet.data_file_index();
    return di < sheet.files.size() ? sheet.files[di].path : otherwise;
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& picked_in)
{
    DiscPathResolution r;
    r.picked = absolute_or_self(picked_in);
    r.mount = r.data = r.picked;
    if (r.picked.empty() || is_chd(r.picked)) return r;

    if (is_cue(r.picked)) {
        const ostrel_image::CueSheet sheet = ostrel_image::parse_cue_sheet(r.picked);
        if (sheet.usable()) {
            r.from_cue = true;
            r.data = data_file_of(sheet, r.picked);
            return r;
        }
        fs::path replacement = first_existing_binary(sheet);
        if (replacement.empty()) replacement = find_sibling_image(r.picked);
        if (!replacement.empty()) {
            r.mount = r.data = absolute_or_self(replacement);
            r.cue_fallback = true;
            r.note = "The cue sheet " + quoted(r.picked) + " does not resolve to a usable BINARY payload; falling back to " +
                     quoted(r.mount) + ". CD audio tracks described by the cue will not be available.";
            return r;
        }
        const std::string name = quoted(r.picked);
        if (!sheet.opened) {
            r.note = "The cue sheet " + name + " could not be read.";
        } else if (sheet.has_non_binary_file()) {
            r.note = "The cue sheet " + name +
                     " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                     "cannot be mounted.";
        } else if (sheet.files.empty()) {
            r.note = "The cue sheet " + name + " names no FILE.";
        } else {
            std::string list;
            for (const auto& f : sheet.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += quoted_name(f.name);
            }
            // Every file is there, so a malformed line is what is wrong.
            r.note = list.empty() ? "The cue sheet " + name + " cannot be used: " +
                                        ostrel_image::cue_unusable_reason(sheet) + "."
                                  : "The cue sheet " + name + " references files that are not next to it: " + list + ".";
        }
        return r;
    }

    if (is_image_extension(r.picked)) {
        const fs::path cue = find_owning_cue(r.picked);
        if (cue.empty()) return r;
        const ostrel_image::CueSheet sheet = ostrel_image::parse_cue_sheet(cue);
        r.mount = absolute_or_self(cue);
        r.data = data_file_of(sheet, r.picked);
        r.from_cue = r.upgraded_to_cue = true;
        if (sheet.tracks.size() > 1)
            r.note = "Mounting " + quoted(r.mount) + " instead of " + quoted(r.picked) + " so the disc's " +
                     std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
        return r;
    }
    return r;
}

}  // namespace TarnwheelV4
