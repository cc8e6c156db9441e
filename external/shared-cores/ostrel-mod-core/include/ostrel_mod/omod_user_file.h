#pragma once
// Opening a file a user supplies or owns. The open never waits (a FIFO in
// place of the file would wait for a writer for ever), only a regular file
// is read, and its size is capped before a byte is read. A refusal is one
// line naming the file and the reason, e.g. "PATH is not a regular file
// (a FIFO)" or "PATH is 2000000 bytes, over the limit of 1048576".
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace OstrelMod {

// TooLarge: a regular file over the cap; Refused: any other refusal.
enum class UserFile { Ok, Missing, TooLarge, Refused };

// The descriptor (blocking again, close-on-exec) and the file's size, or -1
// with why set. no_follow refuses a link in the last component.
int user_file_open(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow, uint64_t& size,
                   UserFile& result, std::string& why);
// The whole file; a file that grows past the cap while read is refused too.
UserFile user_file_read(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow, std::string& out,
                        std::string& why);
UserFile user_file_read(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow,
                        std::vector<uint8_t>& out, std::string& why);

// text with each control byte written as \xNN, for quoting file contents
// in a one-line message.
std::string user_file_printable(const std::string& text);

}  // namespace OstrelMod
