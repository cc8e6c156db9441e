#pragma once
// The ZIP subset mod packages travel in: stored and deflated entries, no
// encryption, no ZIP64, no links, at most 4,096 entries and 256 MiB
// expanded. Every refusal is one short message through `error` (which may
// be null).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace TarnwheelV4 {

constexpr uint64_t kModArchiveMaxBytes = 0x10000000;  // archive, and expanded total
constexpr uint32_t kModArchiveMaxEntries = 4096;

struct ZipEntry {
    std::string name;  // as stored; a directory keeps its trailing "/"
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};

void set_error(std::string* out, const std::string& value);

// The whole regular file at path (at most kModArchiveMaxBytes).
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);

bool parse_zip(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>& entries, std::string* error);

// A relative path that stays inside the folder it is joined to: no empty
// text, no leading "/", no drive prefix, no backslash, no NUL, no ".."
// part and no empty last part; at most 512 bytes.
bool safe_archive_name(const std::string& name);

// Expands entry e and checks its CRC-32.
bool zip_input_bytes(const std::vector<uint8_t>& bytes, const ZipEntry& e, std::vector<uint8_t>& output,
                     std::string* error);

// Writes every entry under target, a folder that must not exist yet (its
// parents are created). All or nothing: the entries go into a hidden
// sibling (".NAME.unpacking-PID-N") renamed to target once each file is
// durably written; on a refusal it is removed and target never appears.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries,
                 const std::filesystem::path& target, std::string* error);

// Removes what a killed writer left in parent: entries named prefix, then
// the PID of a process that no longer runs (".NAME.unpacking-PID-N").
void remove_dead_unpackings(const std::filesystem::path& parent, const std::string& prefix);

// Renames the complete folder from to to (which must not exist) and syncs
// both parents, so the new name outlives a crash.
bool publish_folder(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

// Named members (no folder part) of exact expanded size, from anywhere in
// the archive; output is replaced only on success.
bool read_zip_inputs(const std::filesystem::path& archive, const std::map<std::string, uint32_t>& required,
                     std::map<std::string, std::vector<uint8_t>>& output, std::string* error);

}  // namespace TarnwheelV4
