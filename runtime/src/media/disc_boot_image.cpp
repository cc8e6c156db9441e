// The boot executable of a disc image: the names the caller knows first,
// then the BOOT path of SYSTEM.CNF; the program text after the header, as
// far as the header says, once its load range is known to lie in RAM.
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

uint32_t le32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The text [t_addr, t_addr + t_size) is copied to guest RAM as it stands:
// it must be in one segment's view of RAM, whole, and in the file.
bool exe_text_fits(const uint8_t* hdr, size_t file_text, uint32_t ram_size, uint32_t* addr, uint32_t* size)
{
    if (std::memcmp(hdr, "PS-X EXE", 8) != 0) return false;
    const uint32_t a = le32(hdr + 0x18), n = le32(hdr + 0x1C);
    const uint32_t seg = a & 0xE0000000u, phys = a & 0x1FFFFFFFu;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return false;
    if ((a & 3) || n == 0 || n > file_text || phys >= ram_size || n > ram_size - phys) return false;
    *addr = a;
    *size = n;
    return true;
}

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
                                  std::string* out_name, uint32_t* out_load_addr, uint32_t ram_size)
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
        uint32_t load_addr = 0, text_len = 0;
        if (got <= kExeHeaderBytes ||
            !exe_text_fits(whole.get(), got - kExeHeaderBytes, ram_size, &load_addr, &text_len))
            return nullptr;
        uint8_t* text = new (std::nothrow) uint8_t[text_len];
        if (!text) return nullptr;
        std::memcpy(text, whole.get() + kExeHeaderBytes, text_len);
        if (out_len) *out_len = text_len;
        if (out_name) *out_name = name;
        if (out_load_addr) *out_load_addr = load_addr;
        return text;
    }
    return nullptr;
}
