// The boot executable of a disc image: the names the caller knows first,
// then the BOOT path of SYSTEM.CNF; the program text after the header.
#include "media/disc_boot_image.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ostrel_image/image_reader.h"

namespace {

constexpr uint32_t kExeHeaderBytes = 2048;
constexpr size_t kBootPathMax = 64;
// Nothing larger fits in guest RAM (8 MiB at most); a bigger directory
// entry is a broken image, not something to allocate for.
constexpr uint32_t kExeMaxBytes = 8 * 1024 * 1024 + kExeHeaderBytes;

std::string last_component(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string last_two_components(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos || sep == 0) return {};
    const size_t prev = path.find_last_of("/\\", sep - 1);
    const std::string dir = path.substr(prev == std::string::npos ? 0 : prev + 1, sep - (prev == std::string::npos ? 0 : prev + 1));
    const std::string name = path.substr(sep + 1);
    if (dir.empty() || name.empty()) return {};
    return dir + "/" + name;
}

}  // namespace

std::string psx_disc_boot_path_from_system_cnf(ostrel_image::ImageReader& reader)
{
    uint8_t buf[2048] = {};
    const size_t n = reader.ReadFile("SYSTEM.CNF", buf, sizeof buf - 1);
    if (n == 0) return {};
    const std::string text(reinterpret_cast<const char*>(buf), n);
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    size_t i = at + 6;
    while (i < text.size() && (text[i] == '\\' || text[i] == '/')) ++i;
    std::string out;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ';' || c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\0') break;
        out += c == '\\' ? '/' : c;
        if (out.size() > kBootPathMax) break;
    }
    return out;
}

uint8_t* psx_read_disc_boot_image(const std::string& exe_path, const std::string& disc_path, uint32_t* out_len,
                                  std::string* out_name)
{
    if (disc_path.empty()) return nullptr;
    ostrel_image::ImageReader reader;
    if (!reader.Open(disc_path)) return nullptr;

    std::vector<std::string> candidates;
    if (!exe_path.empty()) {
        candidates.push_back(last_component(exe_path));
        const std::string two = last_two_components(exe_path);
        if (!two.empty()) candidates.push_back(two);
    }
    const std::string boot = psx_disc_boot_path_from_system_cnf(reader);
    if (!boot.empty()) {
        candidates.push_back(boot);
        if (boot.find('/') != std::string::npos) candidates.push_back(last_component(boot));
    }

    for (const std::string& name : candidates) {
        ostrel_image::ISOFileEntry entry;
        if (name.empty() || !reader.FindFile(name, entry) || entry.is_directory) continue;
        if (entry.size <= kExeHeaderBytes || entry.size > kExeMaxBytes) return nullptr;
        std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[entry.size]);
        if (!whole) return nullptr;
        const size_t got = reader.ReadFile(entry, 0, whole.get(), entry.size);
        if (got <= kExeHeaderBytes) return nullptr;
        const size_t text_len = got - kExeHeaderBytes;
        uint8_t* text = new (std::nothrow) uint8_t[text_len];
        if (!text) return nullptr;
        std::memcpy(text, whole.get() + kExeHeaderBytes, text_len);
        if (out_len) *out_len = uint32_t(text_len);
        if (out_name) *out_name = name;
        return text;
    }
    return nullptr;
}
