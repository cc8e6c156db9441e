#pragma once
// The committed identity's building blocks: length-framed texts and the
// content encoding of a file or folder (each file by its SHA-256, a folder
// by its files sorted by relative path), with the package limits.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace OstrelMod {

// The file's SHA-256 as 64 lower-case hex digits, read in 64 KiB chunks.
bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string* error);
// Appends the text's length (8 bytes, least significant first) and bytes.
void identity_text(std::vector<uint8_t>& out, const std::string& text);
// Appends "file" and the digest, or "directory", the file count and each
// file's relative path and digest. Links, other kinds of entry, more than
// 4096 entries, depth above 16, over 256 MiB of files and a file-system
// root are refused.
bool identity_content(const std::filesystem::path& root, std::vector<uint8_t>& out, std::string* error);

}  // namespace OstrelMod
