// Request readers and reply output of the debug server.
//
// A request line is never parsed as a whole: each argument is found by
// walking the line for its quoted key. The walk tracks strings (with their
// backslash escapes) and brackets, so a key is only taken where a key of
// the request stands: outside every string, followed by a colon, and not
// inside a nested object or array. A value text that happens to hold
// "cmd" or "addr" is never read as an argument. Keys compare as decoded
// text, so "pa\u0074h" is "path". A string value is decoded as JSON text
// (escapes, surrogate pairs to UTF-8); one that cannot be decoded whole
// (a raw control byte included, which JSON does not allow in a string),
// or does not fit the caller's room, is refused, never cut.
//
// Integers: after one optional opening quote a minus or a digit starts
// the number, read with automatic base (0x hexadecimal, a leading 0
// octal, else decimal). Every JSON number is thus its decimal value; the
// forms JSON lacks are read the same way by json_get_int and json_get_ll.
//
// Replies are appended line by line to the owner mailbox's reply of the
// running command; outside a command everything sent is dropped.
//
// Every file or folder a client names for the server to write lies in the
// diagnostics folder beside the executable (saves/diagnostics, made 0700
// when missing): a relative name is taken inside it, an absolute one must
// already point into it. The name is checked lexically and again with
// links resolved, so no link on the way leads out; a link that dangles on
// the way, or stands where the file (or its temporary) goes, is refused.
#include "debug_server_protocol.h"

#include "debug_reply_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/host_utf8.h"
#include "ostrel_diagnostics/od_mailbox.h"
#include "playtest_diagnostic_paths.h"

namespace fs = std::filesystem;

namespace {

od_mailbox_reply* s_command_reply;
int s_in_command;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Four hex digits of a \u escape; -1 when they are not.
long hex4(const char* s)
{
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The string body at s (past its opening quote) decoded into out as
// UTF-8: 1, or -1 for a bad escape, \u0000 (C text would end there), a
// lone surrogate, a raw control byte, no closing quote, or more than
// cap - 1 bytes. Other bytes that are not escapes pass as they are: a
// path is only bytes.
int decode_string(const char* s, char* out, size_t cap)
{
    size_t n = 0;
    for (;;) {
        unsigned long cp;
        const char c = *s;
        if ((unsigned char)c < 0x20)
            return -1;
        if (c == '"')
            break;
        if (c != '\\') {
            if (n + 1 >= cap)
                return -1;
            out[n++] = c;
            ++s;
            continue;
        }
        const char e = s[1];
        s += 2;
        switch (e) {
        case '"': cp = '"'; break;
        case '\\': cp = '\\'; break;
        case '/': cp = '/'; break;
        case 'b': cp = '\b'; break;
        case 'f': cp = '\f'; break;
        case 'n': cp = '\n'; break;
        case 'r': cp = '\r'; break;
        case 't': cp = '\t'; break;
        case 'u': {
            const long hi = hex4(s);
            if (hi <= 0 || (hi >= 0xDC00 && hi <= 0xDFFF))
                return -1;
            s += 4;
            cp = (unsigned long)hi;
            if (hi >= 0xD800 && hi <= 0xDBFF) {
                const long lo = s[0] == '\\' && s[1] == 'u' ? hex4(s + 2) : -1;
                if (lo < 0xDC00 || lo > 0xDFFF)
                    return -1;
                s += 6;
                cp = 0x10000 + (((unsigned long)hi - 0xD800) << 10) + ((unsigned long)lo - 0xDC00);
            }
            break;
        }
        default:
            return -1;
        }
        char u[4];
        const size_t k = host_utf8_encode((uint32_t)cp, u);
        if (n + k >= cap)
            return -1;
        std::memcpy(out + n, u, k);
        n += k;
    }
    out[n] = 0;
    return 1;
}

// A bare value (number, true, null) up to the next comma, brace or blank;
// a decimal number comes back as hex (saturated), as the address readers
// take it. -1 when it does not fit in cap - 1 bytes.
int read_token(const char* v, char* out, size_t cap)
{
    const char* e = v;
    bool digits = true;
    while (*e && *e != ',' && *e != '}' && !is_blank(*e)) {
        if (*e < '0' || *e > '9')
            digits = false;
        ++e;
    }
    const size_t len = (size_t)(e - v);
    if (digits && len > 0) {
        errno = 0;
        unsigned long long x = std::strtoull(v, nullptr, 10);
        if (errno == ERANGE)
            x = ULLONG_MAX;
        const int n = std::snprintf(out, cap, "0x%llX", x);
        return n >= 0 && (size_t)n < cap ? 1 : -1;
    }
    if (len >= cap)
        return -1;
    std::memcpy(out, v, len);
    out[len] = 0;
    return 1;
}

// Where the string body at s ends: its closing quote, or the terminator.
const char* string_end(const char* s)
{
    while (*s && *s != '"') {
        if (*s == '\\' && s[1])
            ++s;
        ++s;
    }
    return s;
}

// The key token s..e (its raw body) decodes to key. Decoding stops once
// the text is longer than key; a key that does not decode matches nothing.
bool key_is(const char* s, const char* e, const char* key, size_t klen)
{
    if ((size_t)(e - s) < klen || !*e)
        return false;
    if (!std::memchr(s, '\\', (size_t)(e - s)))
        return (size_t)(e - s) == klen && std::memcmp(s, key, klen) == 0 &&
               std::find_if(s, e, [](char c) { return (unsigned char)c < 0x20; }) == e;
    char small[128];
    std::vector<char> big;
    char* out = small;
    if (klen + 2 > sizeof small) {
        big.resize(klen + 2);
        out = big.data();
    }
    return decode_string(s, out, klen + 2) == 1 && std::strlen(out) == klen && std::memcmp(out, key, klen) == 0;
}

// The integer value of key (see the file's head); false when absent or
// not a number. Out of range saturates at the 64-bit limits.
bool read_integer(const char* json, const char* key, long long* out)
{
    const char* v = json_find_value(json, key);
    if (!v)
        return false;
    if (*v == '"')
        ++v;
    // A lone minus is no number; strtoll would make it 0.
    const char* d = *v == '-' ? v + 1 : v;
    if (*d < '0' || *d > '9')
        return false;
    *out = std::strtoll(v, nullptr, 0);
    return true;
}

fs::path diagnostics_base()
{
    try {
        return (psx_playtest_diagnostic_application_directory() / "saves" / "diagnostics").lexically_normal();
    } catch (const std::exception&) {
        return fs::path();
    }
}

// path at or below base (both normal); base itself only when allowed.
bool within(const fs::path& path, const fs::path& base, bool allow_base)
{
    const fs::path rel = path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
        return false;
    return allow_base || rel != ".";
}

bool is_link(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// weakly_canonical appends a dangling link's name as if it were a plain
// part, so such a link is refused here; so is a link standing where the
// file (or folder) itself goes, or the file's temporary, since opening it
// would follow it.
bool links_stay(const fs::path& base, const fs::path& full, bool folder)
{
    std::vector<fs::path> parts;
    for (const fs::path& part : full.lexically_relative(base))
        if (!part.empty() && part != ".")
            parts.push_back(part);
    fs::path at = base;
    for (size_t i = 0; i < parts.size(); ++i) {
        at /= parts[i];
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
            break;  // nothing further exists yet
        if (S_ISLNK(st.st_mode) && (i + 1 == parts.size() || ::stat(at.c_str(), &st) != 0))
            return false;
    }
    return folder || !is_link(full.string() + ".tmp");
}

std::string confined_path(const char* asked, bool folder)
{
    if (!debug_server_client_path_ok(asked))
        return std::string();
    const fs::path base = diagnostics_base();
    if (base.empty())
        return std::string();
    const fs::path p(asked);
    const fs::path full = (p.is_absolute() ? p : base / p).lexically_normal();
    if (!within(full, base, folder))
        return std::string();
    std::error_code ec;
    if (!fs::is_directory(base, ec)) {
        fs::create_directories(base.parent_path(), ec);
        if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
    }
    const fs::path real_base = fs::weakly_canonical(base, ec);
    if (ec)
        return std::string();
    const fs::path real = fs::weakly_canonical(full, ec);
    if (ec || !within(real.lexically_normal(), real_base.lexically_normal(), folder) ||
        !links_stay(base, full, folder))
        return std::string();
    std::string out = full.string();
    while (folder && out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

}  // namespace

extern "C" {

void debug_server_begin_reply(od_mailbox_reply* reply)
{
    s_command_reply = reply;
    s_in_command = 1;
}

void debug_server_end_reply(void)
{
    s_in_command = 0;
    s_command_reply = nullptr;
}

int debug_server_in_command(void) { return s_in_command; }

void debug_server_send_line(const char* json)
{
    if (!s_in_command || !s_command_reply || !json)
        return;
    od_mailbox_reply_line(s_command_reply, json);
}

void debug_server_send_fmt(const char* fmt, ...)
{
    char buf[65536];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof buf) {
        debug_server_send_line(buf);
        return;
    }
    std::vector<char> big;
    try {
        big.resize((size_t)n + 1);
    } catch (...) {
        return;
    }
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    debug_server_send_line(big.data());
}

namespace {

void destroy_stream(void* obj)
{
    DebugReplyStream* s = static_cast<DebugReplyStream*>(obj);
    s->ops->destroy(s);
}

}  // namespace

int debug_server_send_stream(DebugReplyStream* s)
{
    if (!s)
        return 0;
    if (!s_in_command || !s_command_reply) {
        destroy_stream(s);
        return 0;
    }
    return od_mailbox_reply_attach(s_command_reply, s, destroy_stream);
}

DebugReplyStream* debug_reply_stream_of(const od_mailbox_result* r)
{
    return static_cast<DebugReplyStream*>(od_mailbox_result_attachment(r));
}

size_t debug_reply_stream_read(DebugReplyStream* s, char* buf, size_t cap)
{
    return s && buf && cap >= DEBUG_REPLY_STREAM_MIN_CHUNK ? s->ops->read(s, buf, cap) : 0;
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_err(int id, const char* msg)
{
    char esc[512];
    json_escape_string(esc, sizeof esc, msg);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

const char* json_find_value(const char* json, const char* key)
{
    if (!json || !key)
        return nullptr;
    const size_t klen = std::strlen(key);
    size_t depth = 0;  // open objects and arrays around p
    const char* p = json;
    while (*p) {
        if (*p != '"') {
            if (*p == '{' || *p == '[')
                ++depth;
            else if ((*p == '}' || *p == ']') && depth > 0)
                --depth;
            ++p;
            continue;
        }
        const char* s = p + 1;
        const char* e = string_end(s);
        const char* after = *e ? e + 1 : e;
        const char* q = after;
        while (is_blank(*q))
            ++q;
        if (*q == ':') {
            if (depth <= 1 && key_is(s, e, key, klen)) {
                ++q;
                while (is_blank(*q) || *q == ':')
                    ++q;
                return q;
            }
            // A key of another argument, or of a nested object: its value
            // follows; step over a string value so its text is never taken
            // for a key.
            ++q;
            while (is_blank(*q))
                ++q;
            if (*q == '"') {
                const char* v = string_end(q + 1);
                p = *v ? v + 1 : v;
                continue;
            }
            p = q;
            continue;
        }
        p = after;
    }
    return nullptr;
}

int json_read_str(const char* json, const char* key, char* out, int out_sz)
{
    if (!out || out_sz <= 0)
        return 0;
    const char* v = json_find_value(json, key);
    if (!v)
        return 0;
    const int got = *v == '"' ? decode_string(v + 1, out, (size_t)out_sz) : read_token(v, out, (size_t)out_sz);
    if (got < 0)
        out[0] = 0;
    return got;
}

const char* json_get_str(const char* json, const char* key, char* out, int out_sz)
{
    return json_read_str(json, key, out, out_sz) > 0 ? out : nullptr;
}

long long json_get_ll(const char* json, const char* key, long long def)
{
    long long v;
    return read_integer(json, key, &v) ? v : def;
}

int json_get_int(const char* json, const char* key, int def)
{
    long long v;
    if (!read_integer(json, key, &v))
        return def;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

uint32_t hex_to_u32(const char* s)
{
    if (!s)
        return 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s += 2;
    uint64_t v = 0;
    for (; *s; ++s) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (*s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else
            break;
        v = v * 16 + (uint64_t)d;
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return (uint32_t)v;
}

int json_get_addr(const char* json, const char* key, uint32_t* out)
{
    char buf[32];
    if (!json_get_str(json, key, buf, sizeof buf))
        return 0;
    if (out)
        *out = hex_to_u32(buf);
    return 1;
}

void json_escape_string(char* dst, size_t dst_size, const char* src)
{
    if (!dst || dst_size == 0)
        return;
    if (!src)
        src = "";
    size_t o = 0;
    for (const unsigned char* p = (const unsigned char*)src; *p; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            if (o + 2 >= dst_size)
                break;
            dst[o++] = '\\';
            dst[o++] = (char)c;
        } else if (c < 0x20) {
            if (o + 6 >= dst_size)
                break;
            std::snprintf(dst + o, 7, "\\u%04X", (unsigned)c);
            o += 6;
        } else if (c >= 0x80) {
            // Well-formed UTF-8 passes whole; any other byte (a path is
            // only bytes) becomes its code point so the text stays JSON.
            const size_t n = host_utf8_sequence(p, 4);
            if (n) {
                if (o + n >= dst_size)
                    break;
                std::memcpy(dst + o, p, n);
                o += n;
                p += n - 1;
            } else {
                if (o + 6 >= dst_size)
                    break;
                std::snprintf(dst + o, 7, "\\u%04X", (unsigned)c);
                o += 6;
            }
        } else {
            if (o + 1 >= dst_size)
                break;
            dst[o++] = (char)c;
        }
    }
    dst[o] = 0;
}

void append_hex_bytes(char* buf, size_t bufsz, size_t* pos, const uint8_t* bytes, uint32_t len)
{
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < len && *pos + 3 < bufsz; ++i) {
        buf[(*pos)++] = kHex[bytes[i] >> 4];
        buf[(*pos)++] = kHex[bytes[i] & 15];
    }
    if (*pos < bufsz)
        buf[*pos] = 0;
}

void append_word_array(char* buf, size_t bufsz, size_t* pos, const uint32_t* words, int count)
{
    if (*pos + 2 >= bufsz)
        return;
    buf[(*pos)++] = '[';
    for (int i = 0; i < count && *pos < bufsz - 16; ++i)
        *pos += (size_t)std::snprintf(buf + *pos, bufsz - *pos, "%s\"0x%08X\"", i ? "," : "", words[i]);
    buf[(*pos)++] = ']';
    buf[*pos] = 0;
}

namespace {

// One unsigned 32-bit number with automatic base; advances *p.
bool parse_range_number(const char** p, uint32_t* out)
{
    const char* s = *p;
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s < '0' || *s > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (end == s || errno == ERANGE || v > 0xFFFFFFFFull)
        return false;
    *out = (uint32_t)v;
    s = end;
    while (*s == ' ' || *s == '\t')
        ++s;
    *p = s;
    return true;
}

}  // namespace

int psx_debug_parse_trace_ranges(const char* spec, PSXDebugTraceRange* ranges, int capacity)
{
    if (!spec || !ranges || capacity < 0)
        return -1;
    const char* p = spec;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p)
        return 0;
    int n = 0;
    for (;;) {
        uint32_t lo, hi;
        if (!parse_range_number(&p, &lo) || *p != ',')
            return -1;
        ++p;
        if (!parse_range_number(&p, &hi))
            return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi)
            return -1;
        if (n >= capacity)
            return -2;
        ranges[n++] = {lo, hi};
        if (!*p)
            return n;
        if (*p != ';')
            return -1;
        ++p;
    }
}

int debug_server_client_path_ok(const char* path)
{
    if (!path || !*path || std::strlen(path) >= 512)
        return 0;
    for (const char* p = path; *p; ++p) {
        if ((unsigned char)*p < 0x20)
            return 0;
        const bool start = p == path || p[-1] == '/';
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/'))
            return 0;
    }
    return 1;
}
}

std::string debug_server_diagnostics_folder() { return diagnostics_base().string(); }

std::string debug_server_client_path(const char* asked) { return confined_path(asked, false); }

std::string debug_server_client_folder(const char* asked) { return confined_path(asked, true); }

void debug_reply_put(DebugReplyBuf& b, const char* fmt, ...)
{
    if (b.len + 1 >= b.cap)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(b.p + b.len, b.cap - b.len, fmt, ap);
    va_end(ap);
    if (n > 0)
        b.len += (size_t)n < b.cap - b.len ? (size_t)n : b.cap - b.len - 1;
}

DebugJsonNum debug_json_num(double v, const char* fmt)
{
    DebugJsonNum n;
    if (std::isfinite(v))
        std::snprintf(n.text, sizeof n.text, fmt, v);
    else
        std::snprintf(n.text, sizeof n.text, "null");
    return n;
}
