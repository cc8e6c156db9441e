#include "startup/text_image_note.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "host/host_user_file.h"
#include "machine/dirty_ram.h"
#include "media/disc_boot_image.h"
#include "psx_path_utf8.h"
#include "psx_game_dispatch.h"

extern "C" {

uint32_t note_text_source_image_with(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const char* what,
                                     const uint32_t* table, uint32_t count, uint32_t table_phys_lo,
                                     uint32_t table_len)
{
    if (!table || !count || !table_len)
        return 0;
    uint32_t first = 0;
    const uint32_t pages =
        dirty_ram_text_note_source_image(loaded, phys_lo, len, table, count, table_phys_lo, table_len, &first);
    if (!pages)
        return 0;
    std::printf("tarnwheel: text image guard: %u page(s) of the %s differ from the executable this build was "
                "generated from (first 0x%08X); code on those pages runs from RAM\n",
                pages, what ? what : "executable", first | 0x80000000u);
    std::fflush(stdout);
    return pages;
}

uint32_t note_text_source_image(const uint8_t* loaded, uint32_t phys_lo, uint32_t len, const char* what)
{
    uint32_t count = 0, table_lo = 0, table_len = 0;
    const uint32_t* table = psx_game_source_page_crc32(&count, &table_lo, &table_len);
    return note_text_source_image_with(loaded, phys_lo, len, what, table, count, table_lo, table_len);
}

}  // extern "C"

namespace {

// Everything after the 2048-byte PS-X EXE header; false for a file that
// is not there, has nothing after it or is refused (said on stderr: the
// guard's WARNING would otherwise blame a missing file).
bool read_local_text(const std::filesystem::path& path, std::vector<uint8_t>& out)
{
    if (path.empty())
        return false;
    const std::string name = psx_path::utf8(path);
    std::vector<uint8_t> bytes;
    std::string why;
    const HostUserFile got = host_user_file_read(name.c_str(), 0x800000u + 2048, bytes, why);
    if (got == HostUserFile::Missing)
        return false;
    if (got == HostUserFile::Refused) {
        std::fprintf(stderr, "tarnwheel: text image guard: %s\n", why.c_str());
        return false;
    }
    if (bytes.size() <= 2048) {
        std::fprintf(stderr, "tarnwheel: text image guard: %s holds no code after its 2048-byte header\n",
                     name.c_str());
        return false;
    }
    out.assign(bytes.begin() + 2048, bytes.end());
    return true;
}

}  // namespace

void arm_text_image_guard(const std::filesystem::path& exe_path, uint32_t load_address, const std::string& disc_path)
{
    const uint32_t phys = load_address & 0x1FFFFFFFu;
    uint32_t disc_len = 0;
    std::string disc_name;
    const std::unique_ptr<uint8_t[]> disc(
        disc_path.empty() ? nullptr : psx_read_disc_boot_image(psx_path::utf8(exe_path), disc_path, &disc_len, &disc_name));
    std::vector<uint8_t> local;
    if (read_local_text(exe_path, local)) {
        const uint32_t len = uint32_t(local.size());
        dirty_ram_register_text_image(phys, local.data(), len);
        std::printf("tarnwheel: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                    load_address + len);
        std::fflush(stdout);
        // What the guest will run is the disc's copy when there is one.
        if (disc)
            note_text_source_image(disc.get(), phys, disc_len, "mounted disc's boot executable");
        else
            note_text_source_image(local.data(), phys, len, "local boot executable");
        return;
    }
    if (disc) {
        dirty_ram_register_text_image(phys, disc.get(), disc_len);
        std::printf("tarnwheel: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                    load_address + disc_len, disc_name.c_str());
        std::fflush(stdout);
        note_text_source_image(disc.get(), phys, disc_len, "mounted disc's boot executable");
        return;
    }
    std::printf("tarnwheel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 no statically "
                "compiled game function will run; the game's own code is interpreted\n");
    std::fflush(stdout);
}
