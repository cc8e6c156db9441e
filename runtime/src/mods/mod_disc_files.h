#pragma once
// The game's ISO 9660 files as the game sees them: whole-file replacement
// by plug-ins (new sectors appended behind the disc, the directory record
// pointed at them) and lookups and reads through the effective view of the
// disc (appended sectors, replaced files and the plan's patches included).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ostrel_image/image_reader.h"

namespace TarnwheelV4 {

// Largest file replaced or read: 360000 sectors of 2048 bytes.
constexpr uint32_t kModDiscFileLimit = 737280000u;

// The whole effective file at path, padded to whole 2048-byte sectors; lba
// and size are its first LBA and exact size. max_bytes 0: no limit. On
// failure padded is empty and error (when given) says "<path>: <why>".
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& padded,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// Lowercase hexadecimal SHA-256 of the stock file at path (the disc's own
// ISO 9660 tree, no mod changes) of an opened disc. False, with out empty,
// for an absent entry, a directory, a file larger than the disc or a short
// read.
bool disc_file_sha256(ostrel_image::ImageReader& disc, const std::string& path, std::string& out);

// One per thread: while a session is open, reads of one disc share one
// opened image.
struct ModDiscReadSessionState {
    unsigned depth = 0;
    std::string mount;
    std::unique_ptr<ostrel_image::ImageReader> reader;
};
ModDiscReadSessionState& mod_disc_read_session_state();

class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession&) = delete;
    ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};

// The reader for the disc at mount: fresh, opened, outside a session; the
// session's cached reader inside one. Null when the image does not open.
ostrel_image::ImageReader* mod_disc_read_reader(const std::string& mount, ostrel_image::ImageReader& fresh);

// A stable identity of a host file, for keeping what was learnt from it.
// None is known on any host: identity is cleared and the answer is false.
bool host_file_identity(const std::filesystem::path& path, std::string& identity);

}  // namespace TarnwheelV4

extern "C" {
// Plug-in services; 1 on success, 0 with nothing changed on failure.
// Only during plug-in activation: the file at path gets bytes as its new
// contents; *first_lba is the first of its new sectors.
int psx_mod_replace_disc_file(const char* path, const uint8_t* bytes, uint32_t size, uint32_t* first_lba);
// The whole effective file into buffer; buffer null and capacity 0 only
// report *size.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* size);
// The effective file's first LBA and size.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
// The mounted disc's 1-based number in the game's roster; 0 without a
// resolver (a single-disc game).
int psx_mod_mounted_disc(void);

// What a long file read calls before each 2 MiB it reads and once at its
// end, so a watchdog sees the main thread busy, not stuck; null: nothing.
typedef void (*ModProgressHook)(void);
void mod_runtime_set_progress_hook(ModProgressHook hook);
ModProgressHook mod_runtime_progress_hook(void);
// The disc the drive holds, for a game with a roster of discs: its path
// and 1-based number (either may be null). Without a path resolver files
// are read from the committed disc.
typedef const char* (*ModMountedDiscPath)(void);
typedef int (*ModMountedDiscIndex)(void);
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPath path, ModMountedDiscIndex index);
}
