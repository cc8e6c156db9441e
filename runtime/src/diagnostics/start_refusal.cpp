// Start refusal record. Paths lose their folders before they are stored, so
// a report never shows the player's folder names.
#include "start_refusal.h"

#include <stdint.h>
#include <string.h>

#include "host/host_utf8.h"

namespace {

char s_kind[48];
char s_title[96];
char s_message[1024];
char s_row_bios[320];
char s_row_disc[320];

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the path that starts at p ends (exclusive), and its last separator.
// A path may hold spaces: a following word still belongs to it when that
// word reaches another separator. A quote or bracket before the path closes
// it at its partner instead.
size_t path_extent(const char* line, size_t p, size_t end, size_t* last_sep)
{
    char closer = 0;
    if (p > 0) {
        const char b = line[p - 1];
        if (b == '"' || b == '\'') closer = b;
        else if (b == '(') closer = ')';
    }
    *last_sep = static_cast<size_t>(-1);
    size_t i = p;
    if (closer) {
        for (; i < end && line[i] != closer; ++i)
            if (is_separator(line[i])) *last_sep = i;
        return i;
    }
    for (;;) {
        while (i < end && !is_blank(line[i])) {
            if (is_separator(line[i])) *last_sep = i;
            ++i;
        }
        // Does the next word carry on the path?
        size_t j = i;
        while (j < end && is_blank(line[j])) ++j;
        size_t k = j;
        while (k < end && !is_blank(line[k]) && !is_separator(line[k])) ++k;
        if (j == i || j >= end || k >= end || !is_separator(line[k])) return i;
        i = j;
    }
}

// Does a path start at p? On yes, *last_sep is its last separator.
bool path_starts_at(const char* line, size_t p, size_t end, size_t* last_sep)
{
    const char c = line[p];
    bool start = false;
    if (is_alpha(c) && p + 2 < end && line[p + 1] == ':' && is_separator(line[p + 2]) &&
        (p == 0 || !is_alnum(line[p - 1])))
        start = true;
    else if (c == '\\' && p + 1 < end && line[p + 1] == '\\' && (p == 0 || line[p - 1] != '\\'))
        start = true;
    else if (c == '/' && p + 1 < end && line[p + 1] != ' ' && line[p + 1] != '/') {
        const char b = p > 0 ? line[p - 1] : ' ';
        if (p == 0 || b == ' ' || b == '\t' || b == '"' || b == '\'' || b == '(' || b == '=') {
            // Rooted only with a second slash inside the same path.
            const size_t e = path_extent(line, p, end, last_sep);
            return *last_sep != static_cast<size_t>(-1) && *last_sep > p && e > p;
        }
    }
    if (!start) return false;
    path_extent(line, p, end, last_sep);
    return *last_sep != static_cast<size_t>(-1);
}

struct Writer {
    char* dst;
    size_t cap;
    size_t n;
    void put(const char* s, size_t len)
    {
        for (size_t i = 0; i < len && n + 1 < cap; ++i) dst[n++] = s[i];
        dst[n] = 0;
    }
};

void store(char* buf, size_t cap, const char* text) { psx_start_refusal_without_folders(buf, cap, text); }

struct Json {
    char* out;
    size_t cap;
    size_t pos;
    bool ok;
    bool room(size_t n) const { return pos + n < cap; }
    void put_text(const char* s)
    {
        const size_t len = strlen(s);
        if (!ok || !room(len)) {
            ok = false;
            return;
        }
        memcpy(out + pos, s, len + 1);
        pos += len;
    }
    void put_raw(const char* s, size_t len)
    {
        memcpy(out + pos, s, len);
        pos += len;
        out[pos] = 0;
    }
    void put_json_string(const char* s)
    {
        if (!ok || !room(1)) {
            ok = false;
            return;
        }
        put_raw("\"", 1);
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        while (*p && ok) {
            const unsigned char c = *p;
            if (c == '"' || c == '\\' || c == '\n') {
                if (!room(2)) { ok = false; break; }
                const char e[2] = {'\\', c == '\n' ? 'n' : static_cast<char>(c)};
                put_raw(e, 2);
                ++p;
            } else if (c == '\r') {
                ++p;
            } else if (c < 0x20) {
                if (!room(1)) { ok = false; break; }
                put_raw(" ", 1);
                ++p;
            } else if (c < 0x80) {
                if (!room(1)) { ok = false; break; }
                put_raw(reinterpret_cast<const char*>(p), 1);
                ++p;
            } else if (const size_t len = host_utf8_sequence(p, SIZE_MAX)) {
                if (!room(len)) { ok = false; break; }
                put_raw(reinterpret_cast<const char*>(p), len);
                p += len;
            } else {
                if (!room(6)) { ok = false; break; }
                static const char hex[] = "0123456789abcdef";
                const char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                put_raw(e, 6);
                ++p;
            }
        }
        if (!ok || !room(1)) {
            ok = false;
            return;
        }
        put_raw("\"", 1);
    }
    size_t finish()
    {
        if (ok) return pos;
        if (cap > 4) {
            memcpy(out, "null", 5);
            return 4;
        }
        out[0] = 0;
        return 0;
    }
};

size_t put_null(char* out, size_t cap)
{
    if (!out || cap == 0) return 0;
    Json j{out, cap, 0, false};
    return j.finish();
}

size_t render_pair(char* out, size_t cap, const char* const* names, const char* const* values, int count)
{
    if (!out || cap == 0) return 0;
    Json j{out, cap, 0, true};
    out[0] = 0;
    j.put_text("{");
    for (int i = 0; i < count; ++i) {
        if (i) j.put_text(", ");
        j.put_json_string(names[i]);
        j.put_text(": ");
        j.put_json_string(values[i]);
    }
    j.put_text("}");
    return j.finish();
}

}  // namespace

extern "C" {

void psx_start_refusal_without_folders(char* dst, size_t cap, const char* src)
{
    if (!dst || cap == 0) return;
    Writer w{dst, cap, 0};
    dst[0] = 0;
    if (!src) return;
    const char* line = src;
    while (*line) {
        size_t end = 0;
        while (line[end] && line[end] != '\n') ++end;
        size_t from = 0;  // first byte not yet copied
        for (size_t p = 0; p < end;) {
            size_t last_sep;
            if (path_starts_at(line, p, end, &last_sep)) {
                w.put(line + from, p - from);
                from = last_sep + 1;
                p = last_sep + 1;
            } else {
                ++p;
            }
        }
        w.put(line + from, end - from);
        if (line[end] == '\n') {
            w.put("\n", 1);
            line += end + 1;
        } else {
            line += end;
        }
    }
}

void psx_start_refusal_set(const char* kind, const char* title, const char* message)
{
    if (!kind || !kind[0] || s_kind[0]) return;
    size_t n = strlen(kind);
    if (n > sizeof s_kind - 1) n = sizeof s_kind - 1;
    memcpy(s_kind, kind, n);
    s_kind[n] = 0;
    store(s_title, sizeof s_title, title);
    store(s_message, sizeof s_message, message);
}

const char* psx_start_refusal_kind(void) { return s_kind[0] ? s_kind : nullptr; }

void psx_start_refusal_reset(void)
{
    s_kind[0] = s_title[0] = s_message[0] = s_row_bios[0] = s_row_disc[0] = 0;
}

void psx_start_note_launcher(const char* row, const char* text)
{
    if (!row) return;
    if (strcmp(row, "bios") == 0) store(s_row_bios, sizeof s_row_bios, text);
    else if (strcmp(row, "disc") == 0) store(s_row_disc, sizeof s_row_disc, text);
}

size_t psx_start_refusal_json(char* out, size_t cap)
{
    if (!s_kind[0]) return put_null(out, cap);
    const char* names[3] = {"kind", "title", "message"};
    const char* values[3] = {s_kind, s_title, s_message};
    return render_pair(out, cap, names, values, 3);
}

size_t psx_start_launcher_status_json(char* out, size_t cap)
{
    if (!s_row_bios[0] && !s_row_disc[0]) return put_null(out, cap);
    const char* names[2] = {"bios", "disc"};
    const char* values[2] = {s_row_bios, s_row_disc};
    return render_pair(out, cap, names, values, 2);
}

}  // extern "C"
