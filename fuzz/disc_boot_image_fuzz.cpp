// The boot executable reader of a disc over arbitrary EXE bytes, put on a
// small ISO9660 disc (SYSTEM.CNF naming it) written to one temp file; and
// the SYSTEM.CNF BOOT path over the same bytes. The file named is given,
// every byte after its 2048-byte header, exactly when it is longer than
// the header; a refusal leaves the outputs as they were.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/disc_boot_image.h"
#include "ostrel_image/image_reader.h"

namespace {

// One value serves as both the ISO9660 block size and the length of the executable's header, so
// data + kSector is where the text begins.
constexpr uint32_t kSector = 2048;
constexpr uint32_t kExeLba = 20;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "boot image fuzz: %s\n", what);
        std::abort();
    }
}

// Writes ISO9660's both-byte-order number: little-endian in bytes 0-3, then big-endian in 4-7.
// Block 20 becomes 14 00 00 00 00 00 00 14.
void both_endian(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(v >> (8 * i));
        at[7 - i] = uint8_t(v >> (8 * i));
    }
}

void put_record(std::vector<uint8_t>& img, size_t& at, const std::string& id, uint32_t lba, uint32_t size, uint8_t flags)
{
    // Records take an even length: 33 fixed bytes plus the name, rounded up. A one-byte name gives
    // 34, PSX.EXE;1 (9 bytes) gives 42.
    const size_t len = (33 + id.size() + 1) & ~size_t(1);
    uint8_t* r = img.data() + at;
    r[0] = uint8_t(len);
    both_endian(r + 2, lba);
    both_endian(r + 10, size);
    r[25] = flags;
    r[28] = 1;
    r[32] = uint8_t(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    at += len;
}

// Sectors 16 and 17 the volume descriptors, 18 the root, 19 SYSTEM.CNF,
// 20 on the executable.
std::vector<uint8_t> iso_with(const std::string& cnf, const uint8_t* exe, size_t exe_size)
{
    const size_t exe_sectors = (exe_size + kSector - 1) / kSector;
    // An empty executable still gets one zeroed sector, so block 20 lies inside the image: 0 bytes
    // make 21 sectors, 2049 bytes make 22.
    std::vector<uint8_t> img((kExeLba + std::max<size_t>(exe_sectors, 1)) * kSector, 0);
    uint8_t* pvd = img.data() + 16 * kSector;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The root's own record sits at byte 156 of the primary descriptor; flag 2 marks a directory.
    size_t at = 16 * kSector + 156;
    put_record(img, at, std::string(1, '\0'), 18, kSector, 2);
    uint8_t* term = img.data() + 17 * kSector;
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    at = 18 * kSector;
    // Names 0 and 1 are the directory itself and its parent; the root is its own parent, so both
    // point at block 18.
    put_record(img, at, std::string(1, '\0'), 18, kSector, 2);
    put_record(img, at, std::string(1, '\1'), 18, kSector, 2);
    put_record(img, at, "PSX.EXE;1", kExeLba, uint32_t(exe_size), 0);
    put_record(img, at, "SYSTEM.CNF;1", 19, uint32_t(cnf.size()), 0);
    std::memcpy(img.data() + 19 * kSector, cnf.data(), std::min<size_t>(cnf.size(), kSector));
    // check_boot_path passes a null exe with size 0, and memcpy may not be given a null pointer
    // even for no bytes.
    if (exe_size)
        std::memcpy(img.data() + kExeLba * kSector, exe, exe_size);
    return img;
}

const std::string& disc_path()
{
    static std::string path;
    if (path.empty()) {
        // mkdtemp fills in the X's in place, so this must be a writable array.
        char dir[] = "/tmp/boot_image_fuzz.XXXXXX";
        check(mkdtemp(dir) != nullptr, "no temp folder");
        path = std::string(dir) + "/disc.iso";
    }
    return path;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // O_TRUNC drops the previous input's disc, so a shorter one leaves no old tail.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0 && write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size(), "temp file write failed");
    close(fd);
}

void check_boot_image(const uint8_t* data, size_t size)
{
    write_file(disc_path(), iso_with("BOOT = cdrom:\\PSX.EXE;1\r\n", data, size));
    // Marker values: a refusal must hand both back unchanged. An input of 2048 bytes is refused,
    // 2049 gives a text of length 1.
    uint32_t len = 7;
    std::string name = "untouched";
    uint8_t* text = psx_read_disc_boot_image("", disc_path(), &len, &name);
    check((text != nullptr) == (size > kSector), "given other than when the file is longer than its header");
    if (!text) {
        check(len == 7 && name == "untouched", "a refusal changed the outputs");
        return;
    }
    check(name == "PSX.EXE", "another file than the one named");
    check(len == size - kSector, "a length other than the file's past its header");
    // The length was checked just above, so this compare stays inside data.
    check(std::memcmp(text, data + kSector, len) == 0, "text other than the file's");
    delete[] text;
}

void check_boot_path(const uint8_t* data, size_t size)
{
    const std::string cnf(reinterpret_cast<const char*>(data), std::min<size_t>(size, kSector));
    ostrel_image::ImageReader reader;
    std::string error;
    check(reader.OpenMemory(iso_with(cnf, nullptr, 0), ostrel_image::MemoryImageKind::Raw, error), "disc not opened");
    const std::string boot = psx_disc_boot_path_from_system_cnf(reader);
    check(boot.size() <= 65, "a boot path longer than its cap");
    // The length 6 leaves out the literal's own NUL, so one is appended to make NUL a stop as
    // well.
    check(boot.find_first_of(std::string(";\r\n \t\\", 6) + '\0') == std::string::npos, "a boot path with a stop");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    check_boot_image(data, size);
    check_boot_path(data, size);
    return 0;
}
