#pragma once
// One translation file as the table loader reads it: the elements of its
// four top-level arrays of tables, each a list of keys whose string and
// integer values are kept (any other value only marked as such).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace text_xlate {

enum class XKind : uint8_t { String, Integer, Other };

struct XItem {
    std::string key;
    XKind kind = XKind::Other;
    std::string str;
    int64_t num = 0;
};

struct XTable {
    std::vector<XItem> items;
    const XItem* find(const char* key, size_t n) const
    {
        for (const XItem& it : items)
            if (it.key.size() == n && std::memcmp(it.key.data(), key, n) == 0) return &it;
        return nullptr;
    }
    const XItem* find(const char* key) const { return find(key, std::strlen(key)); }
    const XItem* find(const std::string& key) const { return find(key.data(), key.size()); }
};

struct XFile {
    std::vector<XTable> entry, glyph_label, vram_patch, msg_sep;
};

// Where a reader hands each [[entry]] table as it completes instead of
// keeping it in the document (its table is reused for the next one); a
// null entry: forget those handed on so far, the document holds them all.
using XEntrySink = void (*)(const XTable* entry, void* ctx);

// The file through the host's user-file rules; false when it is refused or
// is not a TOML document (the loader then skips it), with why (when given)
// naming the file and the reason. With a sink, entries read in the plain
// form go to it, the rest stay in out.entry.
bool xfile_read(const std::filesystem::path& path, XFile& out, XEntrySink sink = nullptr, void* ctx = nullptr,
                std::string* why = nullptr);

// The plain form the capture tools write, read in one pass: [[name]]
// headers and bare keys, one-line strings, decimal, hex, octal and binary
// integers, true and false, comments. False when the text holds anything
// else (the caller then hands it to the TOML library, which decides).
bool xfile_parse_plain(const std::string& text, XFile& out);
// The same with each entry handed to sink (which, on false, has been
// handed some of them).
bool xfile_parse_plain(const std::string& text, XFile& out, XEntrySink sink, void* ctx);

// The four arrays of a document the TOML library read.
void xfile_from_toml(const toml::value& doc, XFile& out);

}  // namespace text_xlate
