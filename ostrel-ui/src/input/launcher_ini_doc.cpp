// Line-held INI files: the launcher's binding files are written by hand
// as often as by the launcher, so an edit touches only the lines it must.
#include "launcher_ini_doc.h"

#include <stdio.h>
#include <string.h>

#include "host/host_number_word.h"
#include "host/host_user_file.h"
#include "launcher_model_saves.h"

namespace {

// The binding files are a few KiB; anything near this is not one.
constexpr uint64_t kMaxIniBytes = 1u << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Text made only of blanks and line ends gives an empty string, as the two indexes meet.
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (blank(s[a]) || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (blank(s[b - 1]) || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

bool empty_line(const std::string& s)
{
    for (char c : s)
        if (!blank(c)) return false;
    return true;
}

// New lines take the ending most lines of the file already have.
bool doc_crlf(const LidDoc* doc)
{
    // Needs a strict majority: with two of four lines in "\r\n", 4 > 4 fails and new lines get
    // "\n". An empty doc also gets "\n".
    size_t crlf = 0;
    for (const LidLine& l : doc->lines) crlf += l.crlf;
    return !doc->lines.empty() && crlf * 2 > doc->lines.size();
}

}  // namespace

// Keeps enough for lid_text to give back the same bytes. "a\r\nb" becomes "a" with crlf set and
// "b" without, and final_eol turns false. A '\r' not followed by '\n' stays in the text.
void lid_parse(LidDoc* doc, const char* data, size_t len)
{
    doc->lines.clear();
    doc->final_eol = true;
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (data[i] != '\n') continue;
        size_t end = i;
        // The end > start test keeps an empty line from looking at the byte before it, which
        // belongs to the previous line or lies before the data.
        const bool crlf = end > start && data[end - 1] == '\r';
        if (crlf) --end;
        doc->lines.push_back({std::string(data + start, end - start), crlf});
        start = i + 1;
    }
    if (start < len) {
        doc->lines.push_back({std::string(data + start, len - start), false});
        doc->final_eol = false;
    }
}

// The doc is emptied first, so after a false return it holds nothing, and saving it would replace
// the refused file with an empty one. A missing file differs from an empty one only in existed.
bool lid_load(LidDoc* doc, const char* path, const char* tag)
{
    *doc = LidDoc{};
    std::string text, why;
    switch (host_user_file_read_text(path, kMaxIniBytes, text, why)) {
    case HostUserFile::Missing:
        return true;
    case HostUserFile::Refused:
        fprintf(stderr, "[launcher] %s: %s; left as it is\n", tag, why.c_str());
        return false;
    case HostUserFile::Ok:
        break;
    }
    lid_parse(doc, text.data(), text.size());
    doc->existed = true;
    return true;
}

std::string lid_text(const LidDoc* doc)
{
    std::string out;
    for (size_t i = 0; i < doc->lines.size(); ++i) {
        out += doc->lines[i].text;
        // Only the last line can go without its line end, so an unedited file without a final
        // newline is not given one.
        if (i + 1 < doc->lines.size() || doc->final_eol) out += doc->lines[i].crlf ? "\r\n" : "\n";
    }
    return out;
}

bool lid_save(const LidDoc* doc, const char* path)
{
    const std::string out = lid_text(doc);
    return lm_save_file(path, out.data(), out.size());
}

// The name is taken as written, without trimming: "[ a ]" gives " a ". With no "]" it runs to the
// end of the line, and text after "]" is ignored.
bool lid_header(const LidDoc* doc, size_t i, std::string* name)
{
    const std::string& t = doc->lines[i].text;
    size_t p = 0;
    while (p < t.size() && blank(t[p])) ++p;
    if (p >= t.size() || t[p] != '[') return false;
    const size_t close = t.find(']', p + 1);
    if (name) *name = t.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
    return true;
}

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". A comment after a value is
// not cut off but stays part of it. key and value may be null, and are left alone on false.
bool lid_key_value(const LidDoc* doc, size_t i, std::string* key, std::string* value)
{
    const std::string t = trim(doc->lines[i].text);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    if (key) *key = trim(t.substr(0, eq));
    if (value) *value = trim(t.substr(eq + 1));
    return true;
}

size_t lid_section_end(const LidDoc* doc, size_t head)
{
    size_t i = head + 1;
    while (i < doc->lines.size() && !lid_header(doc, i, nullptr)) ++i;
    return i;
}

size_t lid_find_section(const LidDoc* doc, const char* name, bool nocase)
{
    std::string n;
    for (size_t i = 0; i < doc->lines.size(); ++i) {
        if (!lid_header(doc, i, &n)) continue;
        if (nocase ? lid_lower(n) == lid_lower(name) : n == name) return i;
    }
    return kLidNpos;
}

// The scan does not stop at the first hit, because with a repeated key the last line is the one
// that counts.
size_t lid_find_key(const LidDoc* doc, size_t head, const char* key)
{
    const std::string want = lid_lower(key);
    size_t hit = kLidNpos;
    std::string k;
    const size_t end = lid_section_end(doc, head);
    for (size_t i = head + 1; i < end; ++i)
        if (lid_key_value(doc, i, &k, nullptr) && lid_lower(k) == want) hit = i;
    return hit;
}

void lid_replace(LidDoc* doc, size_t i, const std::string& text) { doc->lines[i].text = text; }

void lid_insert_in_section(LidDoc* doc, size_t head, const std::string& text)
{
    const size_t end = lid_section_end(doc, head);
    size_t after = head;
    for (size_t i = head + 1; i < end; ++i)
        if (!empty_line(doc->lines[i].text)) after = i;
    bool crlf = doc->lines[after].crlf;
    // A last line without its line end gets one, in the file's style.
    if (after + 1 == doc->lines.size() && !doc->final_eol) {
        crlf = doc_crlf(doc);
        doc->lines[after].crlf = crlf;
        doc->final_eol = true;
    }
    doc->lines.insert(doc->lines.begin() + (long)after + 1, LidLine{text, crlf});
}

size_t lid_append_section(LidDoc* doc, const char* name, const std::vector<std::string>& body)
{
    // The style is taken before anything is added, so the new lines do not sway the count.
    const bool crlf = doc_crlf(doc);
    if (!doc->lines.empty() && !doc->final_eol) {
        doc->lines.back().crlf = crlf;
        doc->final_eol = true;
    }
    if (!doc->lines.empty() && !empty_line(doc->lines.back().text)) doc->lines.push_back({"", crlf});
    // Read after the blank line is added, so that the index returned is the header's own.
    const size_t head = doc->lines.size();
    doc->lines.push_back({std::string("[") + name + "]", crlf});
    for (const std::string& l : body) doc->lines.push_back({l, crlf});
    doc->final_eol = true;
    return head;
}

// An empty or reversed range, or one starting past the end, does nothing, and to is cut to the
// line count. An emptied doc gets final_eol back, as in a fresh one.
void lid_erase(LidDoc* doc, size_t from, size_t to)
{
    if (from >= to || from >= doc->lines.size()) return;
    if (to > doc->lines.size()) to = doc->lines.size();
    doc->lines.erase(doc->lines.begin() + (long)from, doc->lines.begin() + (long)to);
    if (doc->lines.empty()) doc->final_eol = true;
}

// is_default matters only while the key or its section is missing. A line that is present with
// another value is still rewritten, or the old value would stay in force.
bool lid_set_line(LidDoc* doc, const char* section, bool section_nocase, const char* key, const std::string& line,
                  LidSame same, const void* ctx, bool is_default)
{
    const size_t head = lid_find_section(doc, section, section_nocase);
    if (head == kLidNpos && is_default) return false;
    if (head == kLidNpos) {
        lid_append_section(doc, section, {line});
        return true;
    }
    const size_t at = lid_find_key(doc, head, key);
    if (at == kLidNpos) {
        if (is_default) return false;
        lid_insert_in_section(doc, head, line);
        return true;
    }
    std::string value;
    lid_key_value(doc, at, nullptr, &value);
    // Asked before the text is compared, so a line that means the same in the user's own spelling
    // or spacing is kept.
    if (same && same(value, ctx)) return false;
    if (doc->lines[at].text == line) return false;
    lid_replace(doc, at, line);
    return true;
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters pass through untouched.
std::string lid_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// The casts matter where char is signed: bytes from 0x80 up would be negative there, and UTF-8
// letters at either end would be trimmed away.
std::string lid_trim_controls(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (unsigned char)s[a] <= ' ') ++a;
    while (b > a && (unsigned char)s[b - 1] <= ' ') --b;
    return s.substr(a, b - a);
}

bool lid_whole(const std::string& text, int lo, int hi, int* out)
{
    // As C text "12\0x" would end at the NUL and pass for 12.
    int64_t v = 0;
    // out is written only on success, and the cast to int loses nothing because lo and hi are
    // ints.
    std::string why;
    if (text.find('\0') != std::string::npos || !host_number_word("", text.c_str(), lo, hi, &v, why)) return false;
    *out = (int)v;
    return true;
}

void lid_refuse_value(const char* path, const std::string& key, const std::string& value, const char* wants)
{
    // Control characters become '?' so that the value cannot break the message into several lines.
    // The dots appear from 41 bytes on; a value of 40 is shown whole.
    std::string shown = value.substr(0, 40);
    for (char& c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    fprintf(stderr, "[launcher] %s: %.64s wants %s, got '%s%s'; left as it was\n", path, key.c_str(), wants,
            shown.c_str(), value.size() > shown.size() ? "..." : "");
}
