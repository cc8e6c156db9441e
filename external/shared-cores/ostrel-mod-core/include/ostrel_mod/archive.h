#pragma once
// The core's ZIP reader for ".omod" archives: the whole archive in memory,
// stored and deflated entries, at most 4096 entries and 256 MiB expanded.
// A backslash in a stored name is a separator; names equal but for ASCII
// case or runs of slashes, a file where another entry needs a folder, links
// and reparse points are refused.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ostrel::mods {

struct ZipEntry {
    std::string name;  // "/"-separated; a directory keeps its trailing "/"
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};

// A relative path that stays inside the folder it is joined to.
bool safe_archive_name(const std::string& name);

// The files and folders an archive's entries have claimed so far, keyed as
// a case-insensitive file system sees them.
struct ArchivePaths {
    std::set<std::string> entries, files, folders;
};

// Claims a checked name (a directory's without its trailing "/"). Null
// when it is free; otherwise the refusal, to be followed by ": " and the
// name: "duplicate ZIP path" when it writes where another entry did (equal
// but for ASCII case, runs of slashes or "." components), "ZIP path is both a
// file and a folder" when a file stands where another entry needs a folder.
const char* archive_path_claim(ArchivePaths& taken, const std::string& name, bool directory);
bool parse_zip(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>& entries, std::string* error);
// Writes the entries below target; every name is checked again here, so a
// list from anywhere cannot write outside target.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries,
                 const std::filesystem::path& target, std::string* error);

}  // namespace ostrel::mods
