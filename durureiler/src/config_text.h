// Small text helpers shared by the configuration readers.
#pragma once

#include "host_path.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace TarnwheelV4::config_text {

// Every reader fault is one runtime_error carrying one text.
[[noreturn]] inline void fail(const std::string& text) { throw std::runtime_error(text); }

// A path the file names, under the project root. A NUL would end the name
// the file is opened by, naming another file, so it is refused.
inline std::filesystem::path resolve_named(const std::filesystem::path& root, const std::string& text,
                                           const std::string& field)
{
    if (text.find('\0') != std::string::npos) fail(field + " must not contain a NUL byte");
    return host_resolve(root, text);
}

inline std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace TarnwheelV4::config_text
