// The INI key writer: read whole, find the section (every header of that
// name, any case) and the key line (the last active one in any of them,
// else the first commented out with '#' in the first), replace it or
// insert one line in the first, write
// everything back with "\n" line ends through a flushed temporary renamed
// over the file.
#include "launcher_ini.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher_model_saves.h"

namespace {

// A settings file is small; a huge one is not ours to rewrite.
constexpr size_t kMaxIniBytes = 4u << 20;

bool ieq(const char* a, size_t n, const char* b)
{
    size_t i = 0;
    for (; i < n && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == n && !b[i];
}

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Lines the settings reader skips whole: no header, no key, to it or here.
constexpr size_t kLongLine = 2047;

bool blank_line(const std::string& l)
{
    for (char c : l)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Header name of a line, or false when the line is no header.
bool header_name(const std::string& line, std::string& name)
{
    const char* p = skip_blanks(line.c_str());
    if (*p != '[') return false;
    ++p;
    const char* end = p;
    while (*end && *end != ']') ++end;
    name.assign(p, (size_t)(end - p));
    return true;
}

bool line_is_key_ex(const std::string& line, const char* key, bool allow_commented)
{
    const char* p = skip_blanks(line.c_str());
    if (allow_commented) {
        if (*p != '#') return false;
        p = skip_blanks(p + 1);
    }
    const size_t n = strlen(key);
    std::string head(p, strnlen(p, n));
    if (head.size() != n || !ieq(head.c_str(), n, key)) return false;
    // The readers trim a CR from the key's end as well.
    p += n;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p == '=';
}

}  // namespace

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value)
{
    if (!path || !*path || !section || !key) return false;
    if (!value) value = "";
    std::vector<std::string> lines;
    std::vector<bool> skipped;  // too long for the reader
    uint8_t* data = nullptr;
    size_t len = 0;
    if (lm_read_regular_file(path, kMaxIniBytes, &data, &len)) {
        size_t start = 0;
        for (size_t i = 0; i < len; ++i) {
            if (data[i] != '\n') continue;
            size_t end = i;
            if (end > start && data[end - 1] == '\r') --end;
            lines.emplace_back(reinterpret_cast<const char*>(data) + start, end - start);
            skipped.push_back(i - start >= kLongLine);
            start = i + 1;
        }
        if (start < len) {
            lines.emplace_back(reinterpret_cast<const char*>(data) + start, len - start);
            skipped.push_back(len - start >= kLongLine);
        }
        free(data);
    } else {
        // A file that is there but not readable as a settings file stays.
        // Looked at, not opened: a FIFO there would block an open.
        struct stat st;
        if (lstat(path, &st) == 0) {
            fprintf(stderr, "[launcher] Could not save %s: not a regular settings file of at most %zu bytes\n", path,
                    kMaxIniBytes);
            return false;
        }
    }
    std::string entry = std::string(key) + " = " + value;
    if (entry.size() > 767) entry.resize(767);

    std::string name;
    const auto header_at = [&](size_t i) { return !skipped[i] && header_name(lines[i], name); };
    const auto key_at = [&](size_t i, bool commented) { return !skipped[i] && line_is_key_ex(lines[i], key, commented); };
    // Every header of the section, in file order: the readers go on
    // through a section given twice, so the last value anywhere in them wins.
    std::vector<size_t> heads;
    for (size_t i = 0; i < lines.size(); ++i)
        if (header_at(i) && ieq(name.c_str(), name.size(), section)) heads.push_back(i);
    const size_t head = heads.empty() ? lines.size() : heads.front();
    if (head == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        // At most 95 characters, the closing bracket kept.
        std::string h = std::string("[") + section;
        if (h.size() > 94) h.resize(94);
        h += ']';
        lines.push_back(h);
        lines.push_back(entry);
    } else {
        const auto body_end = [&](size_t h) {
            size_t e = h + 1;
            while (e < lines.size() && !header_at(e)) ++e;
            return e;
        };
        const size_t end = body_end(head);
        // Of a key given twice the readers keep the last, in whichever of
        // the section's bodies: that line is the one replaced. A commented
        // one is the first found in the first body.
        size_t hit = lines.size();
        for (size_t h : heads)
            for (size_t i = h + 1, e = body_end(h); i < e; ++i)
                if (key_at(i, false)) hit = i;
        for (size_t i = head + 1; i < end && hit == lines.size(); ++i)
            if (key_at(i, true)) {
                hit = i;
                break;
            }
        if (hit != lines.size()) {
            lines[hit] = entry;
        } else {
            size_t after = head;
            for (size_t i = head + 1; i < end; ++i)
                if (!blank_line(lines[i])) after = i;
            lines.insert(lines.begin() + (long)after + 1, entry);
        }
    }
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return lm_save_file(path, out.data(), out.size());
}
