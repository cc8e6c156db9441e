// The one reader of TOML files: the host's file rules, then a nesting
// check over the raw text, then the TOML library with every exception it
// can raise caught.
#include "toml_file.h"

#include <cstdint>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/host_user_file.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

bool starts(const std::string& s, size_t at, char c, size_t count)
{
    if (at + count > s.size()) return false;
    for (size_t k = 0; k < count; ++k)
        if (s[at + k] != c) return false;
    return true;
}

// Past the string that opens at s[at] (basic or literal, one line or
// three-quoted), counting the newlines it holds. A one-line string that is
// not closed stops before its newline; the parser reports it.
size_t string_end(const std::string& s, size_t at, size_t& line)
{
    const char quote = s[at];
    const bool basic = quote == '"';
    const bool multi = starts(s, at, quote, 3);
    size_t i = at + (multi ? 3 : 1);
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            if (!multi) return i;
            ++line;
        } else if (basic && c == '\\') {
            // The escaped character is text, even a quote; a backslash at
            // the end of a line joins the next one in a three-quoted string
            // only.
            if (i + 1 < s.size() && s[i + 1] == '\n') {
                if (!multi) return i + 1;
                ++line;
            }
            i += 2;
            continue;
        } else if (c == quote) {
            if (!multi) return i + 1;
            if (starts(s, i, quote, 3)) {
                // Up to two more quotes are the last characters of the text.
                i += 3;
                for (int extra = 0; extra < 2 && i < s.size() && s[i] == quote; ++extra) ++i;
                return i;
            }
        }
        ++i;
    }
    return i;
}

bool bare_key_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Past the key that starts at s[at] (bare, quoted or dotted, with blanks
// around the dots), setting parts to its number of parts: "a.'b.c'.d" has
// three. parts is 0 when no key starts there; the parser then reports it.
size_t key_end(const std::string& s, size_t at, size_t& line, int& parts)
{
    parts = 0;
    size_t i = at;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            i = string_end(s, i, line);
        } else if (i < s.size() && bare_key_char(s[i])) {
            while (i < s.size() && bare_key_char(s[i])) ++i;
        } else {
            return i;
        }
        // Counting stops once past any limit we use; the rest of the key
        // is walked only to find where it ends.
        if (parts < INT32_MAX) ++parts;
        size_t j = i;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (j >= s.size() || s[j] != '.') return i;
        i = j + 1;
    }
}

// The first place where the text nests deeper than limit, and how.
//
// Arrays and inline tables count a level each (brackets in strings and
// comments do not). Keys count too: the TOML library builds a table for
// each part of a dotted key or a [table] header, and frees and copies them
// recursively as it does arrays. So a key's depth is the parts of the
// header above it plus its own, and inside an inline table each part of a
// dotted key past the first is one more table around its value.
struct Nesting {
    size_t line = 0;  // from 1; 0 when nothing is too deep
    bool keys = false;
};

Nesting nesting_past(const std::string& s, int limit)
{
    Nesting past;
    size_t line = 1;
    size_t i = 0;
    // Per open array or inline table: what it is, and the tables a dotted
    // key made around the value being read in it.
    struct Level {
        char open;
        int extra;
    };
    std::vector<Level> open;
    int depth = 0;         // open levels plus their keys' extra tables
    int header_parts = 0;  // of the last [table] or [[array]] header
    bool line_start = true;
    bool want_key = false;  // inside an inline table, before a key
    // The library skips a byte-order mark; the first key follows it.
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    const auto too_deep = [&](bool keys) {
        past.line = line;
        past.keys = keys;
        return past;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            if (open.empty()) line_start = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (line_start && open.empty()) {
            line_start = false;
            if (c == '[') {
                // A header: its parts are the depth of the keys under it.
                const bool array = starts(s, i, '[', 2);
                int parts = 0;
                const size_t after = key_end(s, i + (array ? 2 : 1), line, parts);
                if (parts > 0) {
                    header_parts = parts;
                    if (header_parts > limit) return too_deep(true);
                    i = after;
                    // Past the closing brackets; anything else is the
                    // parser's to report.
                    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
                    for (int k = 0; k < (array ? 2 : 1) && i < s.size() && s[i] == ']'; ++k) ++i;
                    continue;
                }
            } else {
                int parts = 0;
                const size_t after = key_end(s, i, line, parts);
                if (parts > 0) {
                    if (int64_t(header_parts) + parts > limit) return too_deep(true);
                    i = after;
                    continue;
                }
            }
        }
        if (want_key) {
            want_key = false;
            int parts = 0;
            const size_t after = key_end(s, i, line, parts);
            if (parts > 0) {
                Level& top = open.back();
                depth -= top.extra;
                top.extra = parts - 1 > limit ? limit + 1 : parts - 1;
                depth += top.extra;
                if (depth > limit) return too_deep(true);
                i = after;
                continue;
            }
        }
        if (c == '"' || c == '\'') {
            i = string_end(s, i, line);
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > limit) return too_deep(false);
            open.push_back({c, 0});
            want_key = c == '{';
        } else if ((c == ']' || c == '}') && !open.empty()) {
            depth -= 1 + open.back().extra;
            open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().open == '{') {
            want_key = true;
        }
        ++i;
    }
    return past;
}

// The line of the first byte that is not UTF-8 (RFC 3629: no overlong
// forms, surrogates or code points past U+10FFFF); 0 when all of it is.
// The TOML library reads out of its buffer when it reports a bad sequence
// in a string, so it never sees one.
size_t bad_utf8_line(const std::string& s)
{
    size_t line = 1;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            if (c == '\n') ++line;
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return line;
        }
        if (i + n >= s.size()) return line;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char t = (unsigned char)s[i + k];
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return line;
        }
        i += n + 1;
    }
    return 0;
}

}  // namespace

TomlRead toml_text_read(const std::string& text, const std::string& name, toml::value& doc, std::string& why)
{
    if (const Nesting past = nesting_past(text, kTomlMaxNesting); past.line) {
        why = name + (past.keys ? ": table headers and dotted keys" : ": arrays and inline tables") +
              " nest deeper than " + std::to_string(kTomlMaxNesting) + " levels (line " + std::to_string(past.line) +
              ")";
        return TomlRead::Syntax;
    }
    if (const size_t bad = bad_utf8_line(text)) {
        why = name + ": not UTF-8 text (line " + std::to_string(bad) + ")";
        return TomlRead::Syntax;
    }
    try {
        std::istringstream in(text);
        doc = toml::parse(in, name);
        why.clear();
        return TomlRead::Ok;
    } catch (const toml::syntax_error& e) {
        why = name + ": TOML syntax error: " + e.what();
    } catch (const std::exception& e) {
        // Every error the library raises is a std::exception; all of them
        // come from the text.
        why = name + ": cannot be read as TOML (" + e.what() + ")";
    }
    return TomlRead::Syntax;
}

TomlRead toml_file_read(const fs::path& path, toml::value& doc, std::string& why, uint64_t max_bytes)
{
    std::string text;
    switch (host_user_file_read_text(path.c_str(), max_bytes, text, why)) {
    case HostUserFile::Ok:
        break;
    case HostUserFile::Missing:
        return TomlRead::Missing;
    case HostUserFile::Refused:
        return TomlRead::Refused;
    }
    return toml_text_read(text, path.string(), doc, why);
}

toml::value toml_file_load(const fs::path& path, uint64_t max_bytes)
{
    toml::value doc;
    std::string why;
    if (toml_file_read(path, doc, why, max_bytes) != TomlRead::Ok) throw std::runtime_error(why);
    return doc;
}

std::string toml_one_line(const std::string& text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace TarnwheelV4
