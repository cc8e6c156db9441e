// Every TOML file we read (game.toml, settings.toml, game_options.toml, BIOS
// profiles, mod files) comes through here. The file must be a regular file
// (the open never blocks on a FIFO) of at most max_bytes, and its arrays and
// inline tables, and the tables its dotted keys and headers make, may nest
// at most kTomlMaxNesting deep: the TOML library descends once per level on
// the thread's stack, so a file of a few thousand brackets or key parts
// would otherwise end the program. Nothing here throws except
// toml_file_load, which throws only std::runtime_error.
#pragma once

#include <toml.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace TarnwheelV4 {

constexpr uint64_t kTomlMaxBytes = 4u << 20;
constexpr int kTomlMaxNesting = 32;

// Missing: nothing at the path. Refused: something the file reader will not
// take (a directory, a FIFO, too big, unreadable). Syntax: the text itself is
// not a document we read (not TOML, or nested too deep), so a copy of it
// can be set aside.
enum class TomlRead { Ok, Missing, Refused, Syntax };

// Ok puts the document in doc. Otherwise why is one text that starts with
// the path ("PATH is a directory", "PATH: TOML syntax error: ...").
TomlRead toml_file_read(const std::filesystem::path& path, toml::value& doc, std::string& why,
                        uint64_t max_bytes = kTomlMaxBytes);

// The same rules for text already in memory; name stands in for the path.
TomlRead toml_text_read(const std::string& text, const std::string& name, toml::value& doc, std::string& why);

// The loaders' form: the document, or a std::runtime_error carrying why (a
// missing file included).
toml::value toml_file_load(const std::filesystem::path& path, uint64_t max_bytes = kTomlMaxBytes);

// A why above, or a TOML library's exception text, as one line: every run
// of blanks becomes one space, none at either end (the library's messages
// run over several lines).
std::string toml_one_line(const std::string& text);

}  // namespace TarnwheelV4
