#pragma once
// The game's own message format: translated UTF-8 text checked strictly
// before it is laid out into glyph words. Not called by the running game
// yet.
#include <cstdint>
#include <string>
#include <vector>

namespace TarnwheelV4 {

// Strict decoding into code points: no NUL, no overlong forms, no
// surrogates, nothing above U+10FFFF. False with one of "Invalid UTF-8
// text", "Truncated UTF-8 text", "Invalid UTF-8 continuation", "Invalid
// Unicode scalar" in error.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error);

}  // namespace TarnwheelV4
