#pragma once
// The committed identity's building blocks: length-framed texts and the
// content encoding of a file or folder (each file by its SHA-256, a folder
// by its files sorted by relative path), with the package limits.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace OstrelMod {

// What the files of one active mod may hold together.
constexpr uint64_t kMaxContentBytes = 268435456ull;

// The file's SHA-256 as 64 lower-case hex digits, read in 64 KiB chunks
// from a regular file of at most max_bytes; the open never waits, and
// no_follow refuses a link. The error is one line naming the file;
// read_failed, when given, tells a file that opened but could not be read
// to its end from one that could not be opened.
bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string* error,
                 uint64_t max_bytes = kMaxContentBytes, bool no_follow = true, bool* read_failed = nullptr);
// Appends the text's length (8 bytes, least significant first) and bytes.
void identity_text(std::vector<uint8_t>& out, const std::string& text);
// Appends "file" and the digest, or "directory", the file count and each
// file's relative path and digest. Links, other kinds of entry, more than
// 4096 entries, depth above 16, over 256 MiB of files and a file-system
// root are refused.
bool identity_content(const std::filesystem::path& root, std::vector<uint8_t>& out, std::string* error);

}  // namespace OstrelMod
