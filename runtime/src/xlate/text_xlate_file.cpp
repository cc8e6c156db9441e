// Translation files are read in one pass when they are in the plain form
// the capture tools write: the TOML library takes about 45 us an entry, so
// a 60,000-entry table held start-up for almost three seconds. The plain
// reader accepts only what it can read exactly as the library does; the
// first construct outside that form (a float, an array, a quoted or dotted
// key, a multi-line string, a [table] header, a duplicate key, a byte that
// is not UTF-8 ...) hands the whole text to the library, so both paths give
// the same document and the library alone decides what is an error.
#include "text_xlate_file.h"

#include <cstring>
#include <limits>

#include "host/host_user_file.h"
#include "host/host_utf8.h"
#include "toml_file.h"

namespace text_xlate {

namespace {

// Length of the UTF-8 sequence at p, 0 when it is not a valid scalar value
// (overlong forms, surrogates and values past U+10FFFF are refused).
size_t utf8_len(const unsigned char* p, const unsigned char* end)
{
    const unsigned c = p[0];
    size_t n;
    uint32_t cp, min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07, min = 0x10000;
    else return 0;
    if ((size_t)(end - p) < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void put_utf8(std::string& out, uint32_t cp)
{
    char u[4];
    out.append(u, host_utf8_encode(cp, u));
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte classes, one load a byte: bare key characters, and printable ASCII
// a string takes as it stands (not a quote or a backslash).
struct ByteClasses {
    bool bare[256] = {}, plain[256] = {};
    constexpr ByteClasses()
    {
        for (int c = 0; c < 256; ++c) {
            bare[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            plain[c] = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '\'';
        }
    }
};
constexpr ByteClasses kClass;

inline bool bare(unsigned char c) { return kClass.bare[c]; }

// A character TOML forbids raw in strings and comments.
bool control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

struct Reader {
    const unsigned char* p;
    const unsigned char* end;

    bool at_end() const { return p >= end; }
    void skip_ws()
    {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
    }
    // What may follow a value or header: blanks, a comment, the line's end.
    bool line_end()
    {
        skip_ws();
        if (p < end && *p == '#') {
            ++p;
            while (p < end && *p != '\n') {
                if (*p == '\r' && p + 1 < end && p[1] == '\n') break;
                if (control(*p)) return false;
                const size_t n = utf8_len(p, end);
                if (!n) return false;
                p += n;
            }
        }
        if (p == end) return true;
        if (*p == '\n') {
            ++p;
            return true;
        }
        if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            p += 2;
            return true;
        }
        return false;
    }
    bool key(std::string& out)
    {
        const unsigned char* s = p;
        while (p < end && bare(*p)) ++p;
        const size_t n = (size_t)(p - s);
        // A reused item mostly holds the same key already.
        if (out.size() != n || std::memcmp(out.data(), s, n) != 0) out.assign((const char*)s, n);
        return n > 0;
    }
    // A value ends at a blank, a comment or the line's end.
    bool value_ends() const
    {
        return p == end || *p == ' ' || *p == '\t' || *p == '#' || *p == '\n' || *p == '\r';
    }
    bool basic_string(std::string& out)
    {
        ++p;
        if (end - p >= 2 && p[0] == '"' && p[1] == '"') return false;  // three-quoted
        while (p < end) {
            const unsigned char c = *p;
            if (c == '"') {
                ++p;
                return true;
            }
            if (c == '\\') {
                if (++p >= end) return false;
                const unsigned char e = *p++;
                switch (e) {
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'u':
                case 'U': {
                    const int digits = e == 'u' ? 4 : 8;
                    if (end - p < digits) return false;
                    uint32_t cp = 0;
                    for (int k = 0; k < digits; ++k) {
                        const int h = hex_value(p[k]);
                        if (h < 0) return false;
                        cp = cp << 4 | (uint32_t)h;
                    }
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
                    p += digits;
                    put_utf8(out, cp);
                    break;
                }
                default: return false;
                }
                continue;
            }
            if (!text_char(out)) return false;
        }
        return false;
    }
    // One raw character of a string: not a control character, whole UTF-8.
    // A run of printable ASCII up to the next quote or backslash is taken
    // at once (hex sources and plain text are all such runs).
    bool text_char(std::string& out)
    {
        const unsigned char* s = p;
        while (p < end && kClass.plain[*p]) ++p;
        if (p > s) {
            out.append((const char*)s, (size_t)(p - s));
            return true;
        }
        if (control(*p)) return false;
        const size_t n = utf8_len(p, end);
        if (!n) return false;
        out.append((const char*)p, n);
        p += n;
        return true;
    }
    bool literal_string(std::string& out)
    {
        ++p;
        if (end - p >= 2 && p[0] == '\'' && p[1] == '\'') return false;  // three-quoted
        while (p < end) {
            const unsigned char c = *p;
            if (c == '\'') {
                ++p;
                return true;
            }
            if (!text_char(out)) return false;
        }
        return false;
    }
    // Digits of one base with single underscores between them.
    bool digits(int base, uint64_t limit, uint64_t& v)
    {
        v = 0;
        bool any = false, under = false;
        while (p < end) {
            const unsigned char c = *p;
            if (c == '_') {
                if (!any || under) return false;
                under = true;
                ++p;
                continue;
            }
            const int d = hex_value(c);
            if (d < 0 || d >= base) break;
            if (v > (limit - (uint64_t)d) / (uint64_t)base) return false;
            v = v * (uint64_t)base + (uint64_t)d;
            any = true, under = false;
            ++p;
        }
        return any && !under;
    }
    bool integer(int64_t& out)
    {
        constexpr uint64_t kMax = (uint64_t)std::numeric_limits<int64_t>::max();
        bool neg = false, sign = false;
        if (*p == '+' || *p == '-') neg = *p == '-', sign = true, ++p;
        if (p >= end || *p < '0' || *p > '9') return false;
        uint64_t v = 0;
        if (*p == '0' && end - p >= 2 && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
            if (sign) return false;
            const int base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
            p += 2;
            if (!digits(base, kMax, v)) return false;
        } else if (*p == '0') {
            ++p;  // a lone zero: "01" and "0_1" are not integers
        } else if (!digits(10, neg ? kMax + 1 : kMax, v)) {
            return false;
        }
        if (!value_ends()) return false;
        out = neg ? (int64_t)(0 - v) : (int64_t)v;
        return true;
    }
    bool word(const char* w)
    {
        const unsigned char* s = p;
        for (; *w; ++w, ++p)
            if (p >= end || *p != (unsigned char)*w) {
                p = s;
                return false;
            }
        if (value_ends()) return true;
        p = s;
        return false;
    }
    bool value(XItem& it)
    {
        if (p >= end) return false;
        const unsigned char c = *p;
        if (c == '"' || c == '\'') {
            it.kind = XKind::String;
            return c == '"' ? basic_string(it.str) : literal_string(it.str);
        }
        if (c == 't' || c == 'f') {
            it.kind = XKind::Other;
            return word(c == 't' ? "true" : "false");
        }
        if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
            it.kind = XKind::Integer;
            return integer(it.num);
        }
        return false;
    }
};

std::vector<XTable>* array_for(XFile& f, const std::string& name)
{
    if (name == "entry") return &f.entry;
    if (name == "glyph_label") return &f.glyph_label;
    if (name == "vram_patch") return &f.vram_patch;
    if (name == "msg_sep") return &f.msg_sep;
    return nullptr;
}

}  // namespace

bool xfile_parse_plain(const std::string& text, XFile& out, XEntrySink sink, void* ctx)
{
    out = XFile{};
    Reader r{(const unsigned char*)text.data(), (const unsigned char*)text.data() + text.size()};
    XTable root, other, entry;
    XTable* cur = &root;
    bool in_entry = false;  // cur is the entry on its way to the sink
    // The entry's items so far: it reuses those the last one left (and
    // their strings' room), holding just these when handed on.
    size_t entry_n = 0;
    std::string name;  // an array's, kept from header to header
    const auto hand_on = [&] {
        entry.items.resize(entry_n);
        sink(&entry, ctx);
    };
    while (!r.at_end()) {
        r.skip_ws();
        if (r.at_end()) break;
        if (*r.p == '[') {
            if (r.end - r.p < 2 || r.p[1] != '[') return false;  // a [table] header
            r.p += 2;
            r.skip_ws();
            if (!r.key(name)) return false;
            r.skip_ws();
            if (r.end - r.p < 2 || r.p[0] != ']' || r.p[1] != ']') return false;
            r.p += 2;
            if (!r.line_end()) return false;
            if (root.find(name)) return false;  // a key and an array of one name
            if (in_entry) hand_on();
            in_entry = false;
            std::vector<XTable>* arr = array_for(out, name);
            if (arr == &out.entry && sink) {
                entry_n = 0;
                cur = &entry;
                in_entry = true;
            } else if (arr) {
                arr->emplace_back();
                cur = &arr->back();
                cur->items.reserve(2);  // a source and its text, mostly
            } else {
                other.items.clear();
                cur = &other;
            }
            continue;
        }
        if (*r.p == '#' || *r.p == '\n' || *r.p == '\r') {
            if (!r.line_end()) return false;
            continue;
        }
        const size_t before = in_entry ? entry_n : cur->items.size();
        if (before == cur->items.size()) cur->items.emplace_back();
        XItem& it = cur->items[before];
        it.kind = XKind::Other;
        it.str.clear();
        it.num = 0;
        if (!r.key(it.key)) return false;
        r.skip_ws();
        if (r.at_end() || *r.p != '=') return false;
        ++r.p;
        r.skip_ws();
        if (!r.value(it) || !r.line_end()) return false;
        for (size_t i = 0; i < before; ++i)
            if (cur->items[i].key == it.key) return false;
        if (in_entry) ++entry_n;
    }
    if (in_entry) hand_on();
    return true;
}

bool xfile_parse_plain(const std::string& text, XFile& out) { return xfile_parse_plain(text, out, nullptr, nullptr); }

void xfile_from_toml(const toml::value& doc, XFile& out)
{
    out = XFile{};
    if (!doc.is_table()) return;
    for (const auto& kv : doc.as_table()) {
        std::vector<XTable>* arr = array_for(out, kv.first);
        if (!arr || !kv.second.is_array()) continue;
        for (const toml::value& e : kv.second.as_array()) {
            if (!e.is_table()) continue;
            XTable t;
            for (const auto& m : e.as_table()) {
                XItem it;
                it.key = m.first;
                if (m.second.is_string()) {
                    it.kind = XKind::String;
                    it.str = m.second.as_string();
                } else if (m.second.is_integer()) {
                    it.kind = XKind::Integer;
                    it.num = m.second.as_integer();
                }
                t.items.push_back(std::move(it));
            }
            arr->push_back(std::move(t));
        }
    }
}

bool xfile_read(const std::filesystem::path& path, XFile& out, XEntrySink sink, void* ctx, std::string* why_out)
{
    std::string text, why;
    auto refuse = [&] {
        // The library's syntax errors quote the source over several lines;
        // the first says where and what.
        if (why_out) *why_out = why.substr(0, why.find('\n'));
        return false;
    };
    if (host_user_file_read_text(path.c_str(), TarnwheelV4::kTomlMaxBytes, text, why) != HostUserFile::Ok)
        return refuse();
    if (xfile_parse_plain(text, out, sink, ctx)) return true;
    if (sink) sink(nullptr, ctx);  // what the plain pass handed on is void
    toml::value doc;
    if (TarnwheelV4::toml_text_read(text, path.string(), doc, why) != TarnwheelV4::TomlRead::Ok) return refuse();
    xfile_from_toml(doc, out);
    return true;
}

}  // namespace text_xlate
