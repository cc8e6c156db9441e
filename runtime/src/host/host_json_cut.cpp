// Cutting back an object to whole top-level members: only a comma at depth
// one outside any string ends a member that is complete.
#include "host/host_json_cut.h"

#include <cstring>

namespace {

// Where a byte of JSON text stands: inside a string or not, and the depth
// of the brackets around it.
struct JsonPlace {
    int depth = 0;
    bool in_str = false, esc = false;
    // True when c is structure (outside any string, not its quote).
    bool step(char c)
    {
        if (in_str) {
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                in_str = false;
            return false;
        }
        if (c == '"') {
            in_str = true;
            return false;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        return true;
    }
};

}  // namespace

extern "C" {

size_t host_json_close_cut(char* buf, size_t cap, size_t len)
{
    static const char kTail[] = "\"truncated\":true}";
    const size_t tail = sizeof kTail - 1;
    if (!buf || cap == 0)
        return 0;
    if (len >= cap)
        len = cap - 1;
    JsonPlace at;
    bool whole = false;
    size_t keep = 0;  // bytes kept before the tail; 0: none found yet
    for (size_t i = 0; i < len; ++i) {
        const char c = buf[i];
        if (!at.step(c))
            continue;
        if ((c == '}' || c == ']') && at.depth == 0 && i + 1 == len)
            whole = true;
        else if (c == ',' && at.depth == 1 && i + 1 + tail < cap)
            keep = i + 1;
        if (at.depth == 1 && i == 0)
            keep = keep ? keep : 1;  // just past the opening brace
    }
    const int depth = at.depth;
    const bool in_str = at.in_str;
    // Blanks and a newline after a whole object are its own.
    if (!whole) {
        size_t end = len;
        while (end > 0 && (buf[end - 1] == '\n' || buf[end - 1] == ' '))
            --end;
        whole = end > 0 && buf[end - 1] == '}' && depth == 0 && !in_str && buf[0] == '{';
    }
    if (whole) {
        buf[len] = 0;
        return len;
    }
    // Not even the opening brace written: the object is all cut.
    if (len == 0 || buf[0] != '{')
        keep = 1;
    if (keep + tail >= cap) {
        buf[0] = 0;
        return 0;
    }
    buf[0] = '{';
    std::memcpy(buf + keep, kTail, tail + 1);
    return keep + tail;
}

size_t host_json_close_cut_members(char* buf, size_t cap, size_t len, int last_whole)
{
    static const char kTail[] = "\"truncated\":true";
    const size_t tail = sizeof kTail - 1;
    if (!buf || cap == 0)
        return 0;
    if (len >= cap) {
        len = cap - 1;
        last_whole = 0;
    }
    // keep: the longest run of whole members that leaves room for the tail.
    size_t keep = 0;
    if (last_whole && len + 1 + tail < cap)
        keep = len;
    JsonPlace at;
    for (size_t i = 0; i < len && keep != len; ++i)
        if (at.step(buf[i]) && buf[i] == ',' && at.depth == 0 && i + 1 + tail < cap)
            keep = i;
    if (keep == 0 && tail >= cap) {
        buf[0] = 0;
        return 0;
    }
    if (keep)
        buf[keep++] = ',';
    std::memcpy(buf + keep, kTail, tail + 1);
    return keep + tail;
}
}
