// The debug server's request readers over one request line: every reader
// with keys the line holds and keys it does not, into tight and roomy
// buffers. A key found is one of the request object's own (not nested)
// and decodes to the key asked. A value read is NUL-terminated inside its
// buffer and equals a plain JSON decode of the text; a refused one leaves
// the buffer empty; a bigger buffer never changes a value a smaller one
// took; json_get_int and json_get_ll read the same number. The client path
// checks never hand out a name outside the diagnostics folder, and what
// the escaper writes reads back as the text it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_server_protocol.h"

namespace {

namespace fs = std::filesystem;

const int kSizes[] = {1, 2, 3, 4, 7, 8, 16, 32, 64, 512, 8192};

bool utf8_ok(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        size_t n;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char t = (unsigned char)s[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

void put_utf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | cp >> 6);
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | cp >> 12);
        out += (char)(0x80 | (cp >> 6 & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | cp >> 18);
        out += (char)(0x80 | (cp >> 12 & 0x3F));
        out += (char)(0x80 | (cp >> 6 & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

long hex4(const char* s)
{
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = s[i];
        if (!std::strchr("0123456789abcdefABCDEF", c) || !c)
            return -1;
        v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// The value at v as JSON decodes it; false when it cannot be taken whole.
// *ascii_only: the text held no raw byte past ASCII, so the value must
// be well-formed UTF-8 whatever its escapes.
bool decode_value(const char* v, std::string& out, bool* ascii_only)
{
    out.clear();
    *ascii_only = true;
    if (*v != '"') {
        const char* e = v;
        while (*e && *e != ',' && *e != '}' && *e != ' ' && *e != '\t' && *e != '\r' && *e != '\n')
            ++e;
        const std::string tok(v, e);
        if (!tok.empty() && tok.find_first_not_of("0123456789") == std::string::npos) {
            unsigned long long x = 0;
            for (char c : tok) {
                const unsigned d = (unsigned)(c - '0');
                x = x > (~0ull - d) / 10 ? ~0ull : x * 10 + d;
            }
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llX", x);
            out = hex;
        } else {
            out = tok;
        }
        for (unsigned char c : out)
            if (c >= 0x80)
                *ascii_only = false;
        return true;
    }
    for (const char* s = v + 1;;) {
        const char c = *s;
        // JSON has no raw control byte in a string.
        if ((unsigned char)c < 0x20)
            return false;
        if (c == '"')
            return true;
        if (c != '\\') {
            if ((unsigned char)c >= 0x80)
                *ascii_only = false;
            out += c;
            ++s;
            continue;
        }
        const char* simple = std::strchr("\"\\/bfnrt", s[1]);
        if (s[1] && simple) {
            out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
            s += 2;
            continue;
        }
        if (s[1] != 'u')
            return false;
        const long hi = hex4(s + 2);
        if (hi <= 0 || (hi >= 0xDC00 && hi <= 0xDFFF))
            return false;
        s += 6;
        if (hi >= 0xD800 && hi <= 0xDBFF) {
            const long lo = s[0] == '\\' && s[1] == 'u' ? hex4(s + 2) : -1;
            if (lo < 0xDC00 || lo > 0xDFFF)
                return false;
            s += 6;
            put_utf8(out, 0x10000 + ((unsigned long)(hi - 0xD800) << 10) + (unsigned long)(lo - 0xDC00));
        } else {
            put_utf8(out, (unsigned long)hi);
        }
    }
}

// The line up to at, walked as JSON text: the nesting of objects and
// arrays there (outside strings, never below 0) and the opening quote of
// the last string closed before it (null when none).
size_t depth_before(const char* line, const char* at, const char** last_string)
{
    size_t depth = 0;
    *last_string = nullptr;
    for (const char* p = line; p < at; ++p) {
        if (*p == '{' || *p == '[') {
            ++depth;
        } else if ((*p == '}' || *p == ']') && depth) {
            --depth;
        } else if (*p == '"') {
            const char* open = p++;
            while (p < at && *p != '"')
                p += *p == '\\' && p + 1 < at ? 2 : 1;
            if (p >= at)
                break;
            *last_string = open;
        }
    }
    return depth;
}

void check_reads(const char* line, size_t line_len, const char* key)
{
    const char* v = json_find_value(line, key);
    if (v) {
        if (v < line || v > line + line_len)
            std::abort();
        // A key of the request itself, not of a nested value, that decodes
        // to key.
        const char* key_at = nullptr;
        if (depth_before(line, v, &key_at) > 1 || !key_at)
            std::abort();
        std::string text;
        bool ascii_only;
        if (!decode_value(key_at, text, &ascii_only) || text != key)
            std::abort();
        // Only blanks and colons between the key's colon and the value.
        const char* q = v;
        while (q > line && std::strchr(" \t\r\n:", q[-1]) && q[-1] != ':')
            --q;
        if (q == line || q[-1] != ':')
            std::abort();
    }
    std::string want;
    bool ascii_only = true;
    const bool decodes = v && decode_value(v, want, &ascii_only);
    if (decodes && want.find('\0') != std::string::npos)
        std::abort();
    std::string taken;
    int taken_at = 0;
    for (const int sz : kSizes) {
        std::vector<char> buf((size_t)sz, '\x7f');
        char* out = buf.data();
        const int got = json_read_str(line, key, out, sz);
        if (!v) {
            if (got != 0 || std::memchr(out, 0, (size_t)sz))
                std::abort();
            if (json_get_str(line, key, out, sz))
                std::abort();
            continue;
        }
        if (!std::memchr(out, 0, (size_t)sz))
            std::abort();
        const std::string value(out);
        if (got == -1) {
            if (out[0] != 0 || (decodes && want.size() < (size_t)sz) || (taken_at && taken_at < sz))
                std::abort();
        } else if (got == 1) {
            if (!decodes || value != want || value.size() >= (size_t)sz)
                std::abort();
            if (ascii_only && !utf8_ok(value))
                std::abort();
            if (taken_at && value != taken)
                std::abort();
            if (!taken_at) {
                taken = value;
                taken_at = sz;
            }
        } else {
            std::abort();
        }
        const char* s = json_get_str(line, key, out, sz);
        if ((s != nullptr) != (got == 1) || (s && s != out))
            std::abort();
    }

    const int defs[] = {-7, 0, 2147483647};
    for (const int def : defs) {
        const int i = json_get_int(line, key, def);
        const long long ll = json_get_ll(line, key, def);
        if (!v && (i != def || ll != def))
            std::abort();
        // One reading, two widths.
        if (i != (ll > 2147483647LL ? 2147483647 : ll < -2147483648LL ? (int)-2147483648LL : (int)ll))
            std::abort();
        // Not a number, so the default: no digit after an optional quote
        // and minus.
        if (v) {
            const char* d = v + (*v == '"');
            d += *d == '-';
            if ((*d < '0' || *d > '9') && i != def)
                std::abort();
        }
    }
    uint32_t addr = 0x12345678;
    const int has = json_get_addr(line, key, &addr);
    char small[32];
    const int want_has = json_read_str(line, key, small, sizeof small) > 0;
    if (has != want_has || (has && addr != hex_to_u32(small)) || (!has && addr != 0x12345678))
        std::abort();
}

// A name taken by the client path checks: inside base, normal, no ".."
// component, and what a relative name asked for.
void check_confined(const std::string& asked, const std::string& got, const fs::path& base, bool folder)
{
    if (got.empty())
        return;
    if (!debug_server_client_path_ok(asked.c_str()))
        std::abort();
    const fs::path p(got);
    if (!p.is_absolute())
        std::abort();
    const fs::path rel = p.lexically_relative(base);
    if (rel.empty() || *rel.begin() == ".." || (!folder && rel == "."))
        std::abort();
    for (const fs::path& name : p)
        if (name == "..")
            std::abort();
    if (folder && got.size() > 1 && got.back() == '/')
        std::abort();
    fs::path want = fs::path(asked).is_absolute() ? fs::path(asked) : base / asked;
    want = want.lexically_normal();
    std::string w = want.string();
    while (folder && w.size() > 1 && w.back() == '/')
        w.pop_back();
    if (w != got)
        std::abort();
}

void check_path(const std::string& asked, bool touch_disk)
{
    const int ok = debug_server_client_path_ok(asked.c_str());
    if (ok) {
        if (asked.empty() || asked.size() >= 512)
            std::abort();
        for (unsigned char c : asked)
            if (c < 0x20)
                std::abort();
        size_t at = 0;
        for (;;) {
            const size_t end = asked.find('/', at);
            if (asked.compare(at, end == std::string::npos ? std::string::npos : end - at, "..") == 0)
                std::abort();
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    if (!touch_disk)
        return;
    static const fs::path base = debug_server_diagnostics_folder();
    if (base.empty())
        return;
    check_confined(asked, debug_server_client_path(asked.c_str()), base, false);
    check_confined(asked, debug_server_client_folder(asked.c_str()), base, true);
}

// What the escaper writes: NUL-terminated, a JSON string body of UTF-8,
// a prefix of what more room gives; read back it is the text when that
// was UTF-8.
void check_escape(const std::string& text)
{
    const size_t sizes[] = {1, 2, 7, 64, 4096};
    std::string longer;
    for (size_t i = sizeof sizes / sizeof sizes[0]; i-- > 0;) {
        std::vector<char> dst(sizes[i], '\x7f');
        json_escape_string(dst.data(), dst.size(), text.c_str());
        if (!std::memchr(dst.data(), 0, dst.size()))
            std::abort();
        const std::string esc(dst.data());
        if (!utf8_ok(esc))
            std::abort();
        for (size_t k = 0; k < esc.size(); ++k) {
            const unsigned char c = (unsigned char)esc[k];
            if (c < 0x20 || c == '"')
                std::abort();
            if (c == '\\') {
                const char e = k + 1 < esc.size() ? esc[k + 1] : 0;
                if (e == 'u' ? hex4(esc.c_str() + k + 2) < 0 : e != '"' && e != '\\')
                    std::abort();
                k += e == 'u' ? 5 : 1;
            }
        }
        if (i + 1 < sizeof sizes / sizeof sizes[0] && longer.compare(0, esc.size(), esc) != 0)
            std::abort();
        if (i + 1 == sizeof sizes / sizeof sizes[0] && text.size() * 6 < sizes[i] && utf8_ok(text)) {
            const std::string req = "{\"k\":\"" + esc + "\"}";
            std::vector<char> back(4096);
            if (json_read_str(req.c_str(), "k", back.data(), (int)back.size()) != 1 || text != back.data())
                std::abort();
        }
        longer = esc;
    }
}

void check_ranges(const std::string& spec)
{
    PSXDebugTraceRange r[4];
    const int n = psx_debug_parse_trace_ranges(spec.c_str(), r, 4);
    if (n < -2 || n > 4)
        std::abort();
    for (int i = 0; i < n; ++i)
        if (r[i].lo >= r[i].hi || r[i].hi > 0x1FFFFFFFu)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The line as the I/O thread hands it over: C text, so it ends at the
    // first NUL; the copy is exact so a read past it is caught.
    char* line = static_cast<char*>(std::malloc(size + 1));
    if (!line)
        return 0;
    if (size)
        std::memcpy(line, data, size);
    line[size] = 0;
    const size_t line_len = std::strlen(line);

    std::vector<std::string> keys = {"cmd", "id", "path", "addr", "hex", "count", "note", "x", ""};
    // Quoted texts of the line itself: its keys, its values, and one cut
    // short, so a key that is a prefix of another is tried.
    for (const char* p = std::strchr(line, '"'); p && keys.size() < 16;) {
        const char* e = p + 1;
        while (*e && *e != '"') {
            if (*e == '\\' && e[1])
                ++e;
            ++e;
        }
        if (e - p - 1 <= 64) {
            keys.emplace_back(p + 1, e);
            if (e - p > 2)
                keys.emplace_back(p + 1, e - 1);
            // And as a key written with escapes reads.
            std::string decoded;
            bool ascii_only;
            if (*e && decode_value(p, decoded, &ascii_only) && decoded != std::string(p + 1, e))
                keys.push_back(decoded);
        }
        p = *e ? std::strchr(e + 1, '"') : nullptr;
    }
    for (const std::string& key : keys)
        check_reads(line, line_len, key.c_str());

    // The values of a few keys as the text a command goes on with.
    int paths = 0;
    for (const std::string& key : keys) {
        char value[1024];
        if (json_read_str(line, key.c_str(), value, sizeof value) != 1)
            continue;
        check_path(value, paths++ < 3);
        check_escape(value);
        check_ranges(value);
        (void)hex_to_u32(value);
    }
    if (line_len < 1024) {
        check_path(line, true);
        check_escape(line);
        check_ranges(line);
    }
    std::free(line);
    return 0;
}
