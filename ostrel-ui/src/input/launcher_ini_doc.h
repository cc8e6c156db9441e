// A hand-edited INI file held line by line, so that changing one key
// rewrites that line only: comments, blank lines, unknown sections, the
// order of everything and each line's own ending ("\n" or "\r\n") stay as
// the user left them. Saving replaces the whole file crash-safely.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct LidLine {
    std::string text;  // without its line end
    bool crlf;
};

struct LidDoc {
    std::vector<LidLine> lines;
    bool final_eol = true;  // the last line ended with a line end
    bool existed = false;   // a file was read
};

// Reads path into doc. A missing file gives an empty doc and true; a file
// that is not a regular file, too large or unreadable gives false, with
// one line saying which file and why written to stderr under tag.
bool lid_load(LidDoc* doc, const char* path, const char* tag);
// Reads text (as a file's bytes) into doc.
void lid_parse(LidDoc* doc, const char* data, size_t len);
std::string lid_text(const LidDoc* doc);
// Writes the doc over path through the crash-safe writer; a failure is
// told on stderr in one line and leaves the old file.
bool lid_save(const LidDoc* doc, const char* path);

// Section name of line i (text after "[" up to "]", leading blanks
// skipped); false when the line is no header.
bool lid_header(const LidDoc* doc, size_t i, std::string* name);
// Key and value of an active key line ("key = value"; "#" and ";" lines
// are comments): key trimmed, value trimmed at both ends.
bool lid_key_value(const LidDoc* doc, size_t i, std::string* key, std::string* value);
// One past the last line of the section whose header is at line head.
size_t lid_section_end(const LidDoc* doc, size_t head);
// The first header named name (ASCII case ignored when nocase), or npos.
size_t lid_find_section(const LidDoc* doc, const char* name, bool nocase);
// The last active line of key (compared lower-case) in the section whose
// header is at head, or npos.
size_t lid_find_key(const LidDoc* doc, size_t head, const char* key);

// Replaces line i's text, keeping its line end.
void lid_replace(LidDoc* doc, size_t i, const std::string& text);
// Puts text after the last non-blank line of the section at head.
void lid_insert_in_section(LidDoc* doc, size_t head, const std::string& text);
// Appends a section: a blank line first when the file ends with text, then
// the header and body lines. Returns the header's index.
size_t lid_append_section(LidDoc* doc, const char* name, const std::vector<std::string>& body);
// Removes the lines [from, to).
void lid_erase(LidDoc* doc, size_t from, size_t to);

constexpr size_t kLidNpos = (size_t)-1;

// Makes key of section read as line: the key's last active line is
// replaced unless same(value) says it already reads right; a missing key
// is inserted (its section appended when missing) unless is_default says
// a reader takes the missing key for this value anyway. True when the doc
// changed.
typedef bool (*LidSame)(const std::string& value, const void* ctx);
bool lid_set_line(LidDoc* doc, const char* section, bool section_nocase, const char* key, const std::string& line,
                  LidSame same, const void* ctx, bool is_default = false);

// ASCII lower case (keys and sources compare so).
std::string lid_lower(std::string s);
// s without the spaces and control characters at either end.
std::string lid_trim_controls(const std::string& s);

// The decimal number text names when it is all digits (a '-' first where
// lo allows) and within lo..hi; atoi would read "12abc" as 12, "abc" as 0
// and wrap "4294967298" to 2.
bool lid_whole(const std::string& text, int lo, int hi, int* out);
// Says in one line on stderr that the value of key in the file at path is
// refused and why ("wants ..."), the value shown cut short; what was in
// place stays.
void lid_refuse_value(const char* path, const std::string& key, const std::string& value, const char* wants);
