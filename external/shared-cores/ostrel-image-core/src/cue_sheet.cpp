#include "ostrel_image/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#include "byte_source.h"

namespace ostrel_image {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char upper_char(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = upper_char(c);
    return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_char(a[i]) != upper_char(b[i]))
            return false;
    return true;
}

std::string first_word(std::string_view s, size_t from = 0) {
    size_t i = from;
    while (i < s.size() && is_space(s[i]))
        ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j]))
        ++j;
    return std::string(s.substr(i, j - i));
}

// A scanner with the matching rules of the sheet's line patterns: numbers
// may be preceded by whitespace, literals must follow at once.
class Scan {
public:
    explicit Scan(std::string_view s) : s_(s) {}

    bool keyword(std::string_view kw) {
        skip_space();
        if (s_.substr(pos_, kw.size()) != kw)
            return false;
        pos_ += kw.size();
        return true;
    }
    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Values beyond +-10^12 are clamped; every caller range-checks.
    bool number(int64_t& v) {
        skip_space();
        size_t p = pos_;
        bool neg = false;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-'))
            neg = s_[p++] == '-';
        size_t digits = p;
        int64_t value = 0;
        while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
            if (value < 1000000000000LL)
                value = value * 10 + (s_[p] - '0');
            ++p;
        }
        if (p == digits)
            return false;
        pos_ = p;
        v = neg ? -value : value;
        return true;
    }
    bool word(std::string& out, size_t max_len) {
        skip_space();
        size_t p = pos_;
        while (p < s_.size() && !is_space(s_[p]) && p - pos_ < max_len)
            ++p;
        if (p == pos_)
            return false;
        out = std::string(s_.substr(pos_, p - pos_));
        pos_ = p;
        return true;
    }
    // mm:ss:ff; text gets the characters the time was read from.
    bool time(int64_t t[3], std::string& text) {
        skip_space();
        size_t start = pos_;
        if (!number(t[0]) || !literal(':') || !number(t[1]) || !literal(':') || !number(t[2]))
            return false;
        text = std::string(s_.substr(start, pos_ - start));
        return true;
    }

private:
    void skip_space() {
        while (pos_ < s_.size() && is_space(s_[pos_]))
            ++pos_;
    }
    std::string_view s_;
    size_t pos_ = 0;
};

bool time_to_sectors(const int64_t t[3], uint32_t& sectors) {
    if (t[0] < 0 || t[1] < 0 || t[1] >= 60 || t[2] < 0 || t[2] >= 75)
        return false;
    int64_t total = t[0] * 4500 + t[1] * 75 + t[2];
    if (total > int64_t(UINT32_MAX))
        return false;
    sectors = uint32_t(total);
    return true;
}

std::string line_error(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// The FILE name and type; false when the line names no file.
static bool parse_file_line(const std::string& line, size_t file_kw_pos, std::string& out_name,
                            std::string& out_type, std::string& why) {
    size_t after = file_kw_pos + 4;
    size_t rest = std::string::npos;
    size_t quote = line.find('"', after);
    if (quote != std::string::npos) {
        size_t close = line.find('"', quote + 1);
        if (close == std::string::npos) {
            why = "FILE name has no closing quote";
            return false;
        }
        if (close == quote + 1) {
            why = "FILE has an empty file name";
            return false;
        }
        out_name = line.substr(quote + 1, close - quote - 1);
        rest = close + 1;
    } else {
        out_name = first_word(line, after);
        if (out_name.empty()) {
            why = "FILE has no file name";
            return false;
        }
        rest = line.find(out_name, after) + out_name.size();
    }
    // The track is opened by its name as C text: a NUL would open the file
    // named by the part before it.
    if (out_name.find('\0') != std::string::npos) {
        why = "FILE name holds a NUL byte";
        return false;
    }
    out_type = first_word(line, rest);
    return true;
}

bool CueSheet::usable() const {
    if (!opened || !valid || files.empty() || tracks.empty())
        return false;
    for (const auto& f : files)
        if (!(f.is_binary || f.is_motorola) || !f.exists)
            return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const auto& f : files)
        if (!f.is_binary)
            return true;
    return false;
}

size_t CueSheet::data_file_index() const {
    for (const auto& t : tracks)
        if (!t.is_audio && t.file_index < files.size())
            return t.file_index;
    return 0;
}

std::string cue_unusable_reason(const CueSheet& sheet) {
    if (!sheet.opened)
        return sheet.errors.empty() ? "cannot be read" : sheet.errors.front();
    if (!sheet.valid)
        return sheet.errors.empty() ? "has a malformed line" : sheet.errors.front();
    if (sheet.files.empty())
        return "names no FILE";
    if (sheet.tracks.empty())
        return "has no TRACK with an INDEX 01";
    for (const auto& f : sheet.files)
        if (!(f.is_binary || f.is_motorola))
            return "FILE \"" + f.name + "\" is of type " + (f.type.empty() ? "(none)" : f.type) +
                   "; only BINARY and MOTOROLA files can be read";
    for (const auto& f : sheet.files)
        if (!f.exists)
            return "FILE \"" + f.name + "\" not found (looked for " + f.path.string() + ")";
    return {};
}

CueSheet parse_cue_text(std::string_view text, const std::filesystem::path& dir) {
    CueSheet sheet;
    sheet.opened = true;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")  // UTF-8 byte order mark
        text.remove_prefix(3);

    int cur_number = -1;
    bool cur_audio = false;
    uint32_t cur_size = 0;
    std::string cur_type;
    uint32_t cur_index00 = 0;
    bool cur_has_index00 = false;
    uint32_t cur_pregap = 0;
    int last_added = -1;

    auto fail = [&](int line_no, const std::string& what) {
        sheet.valid = false;
        sheet.errors.push_back(line_error(line_no, what));
    };

    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string up = upper_ascii(line);
        const std::string word = first_word(up);

        if (word == "FILE") {
            std::string name, type, why;
            if (parse_file_line(line, up.find("FILE"), name, type, why)) {
                CueFileRef ref;
                ref.name = name;
                ref.path = resolve_cue_relative_file(dir, name);
                ref.type = type;
                ref.is_binary = equal_ci(type, "BINARY");
                ref.is_motorola = equal_ci(type, "MOTOROLA");
                std::error_code ec;
                ref.exists = std::filesystem::exists(ref.path, ec) && !ec &&
                             !std::filesystem::is_directory(ref.path, ec);
                sheet.files.push_back(std::move(ref));
            } else {
                fail(line_no, why);
            }
            cur_number = -1;
            cur_has_index00 = false;
            cur_index00 = 0;
            cur_pregap = 0;
            last_added = -1;
            continue;
        }

        {
            Scan s(up);
            int64_t number;
            std::string type;
            if (s.keyword("TRACK") && s.number(number) && s.word(type, 31)) {
                std::string number_text = std::to_string(number);
                if (number <= 0 || number >= 100)
                    fail(line_no, "TRACK number " + number_text + " is outside 1 to 99");
                cur_number = number < -1 ? -1 : number > 1000 ? 1000 : int(number);
                cur_audio = type.find("AUDIO") != std::string::npos;
                cur_type = type;
                cur_size = 0;
                if (cur_audio) {
                    cur_size = 2352;
                } else if (size_t slash = type.find('/'); slash != std::string::npos) {
                    int64_t size = 0;
                    Scan sz(std::string_view(type).substr(slash + 1));
                    if (sz.number(size) && (size == 2048 || size == 2336 || size == 2352))
                        cur_size = uint32_t(size);
                }
                cur_has_index00 = false;
                cur_index00 = 0;
                cur_pregap = 0;
                last_added = -1;
                continue;
            }
        }
        {
            Scan s(up);
            int64_t t[3];
            std::string ttext;
            if (s.keyword("PREGAP") && s.time(t, ttext)) {
                uint32_t sectors;
                if (!time_to_sectors(t, sectors))
                    fail(line_no, "PREGAP time " + ttext + " is not a valid mm:ss:ff time");
                else if (cur_number > 0)
                    cur_pregap = sectors;
                continue;
            }
        }
        {
            Scan s(up);
            int64_t t[3];
            std::string ttext;
            if (s.keyword("POSTGAP") && s.time(t, ttext)) {
                uint32_t sectors;
                if (!time_to_sectors(t, sectors))
                    fail(line_no, "POSTGAP time " + ttext + " is not a valid mm:ss:ff time");
                else if (last_added >= 0 && !sheet.tracks.empty() &&
                         sheet.tracks.back().number == last_added)
                    sheet.tracks.back().postgap = sectors;
                continue;
            }
        }
        {
            Scan s(up);
            int64_t index, t[3];
            std::string ttext;
            if (s.keyword("INDEX") && s.number(index) && s.time(t, ttext)) {
                if (cur_number <= 0 || sheet.files.empty())
                    continue;
                uint32_t sectors;
                if (!time_to_sectors(t, sectors)) {
                    fail(line_no, "INDEX time " + ttext + " is not a valid mm:ss:ff time");
                    continue;
                }
                if (index == 0) {
                    cur_index00 = sectors;
                    cur_has_index00 = true;
                } else if (index == 1) {
                    CueTrackRef track;
                    track.number = cur_number;
                    track.is_audio = cur_audio;
                    track.file_index = sheet.files.size() - 1;
                    track.index01 = sectors;
                    track.index00 = cur_index00;
                    track.has_index00 = cur_has_index00;
                    track.pregap = cur_pregap;
                    track.sector_size = cur_size;
                    track.type = cur_type;
                    sheet.tracks.push_back(track);
                    last_added = cur_number;
                    cur_number = -1;
                }
                continue;
            }
        }
        // A statement this parser reads that matched none of its forms.
        if (word == "TRACK")
            fail(line_no, "TRACK needs a number and a type");
        else if (word == "PREGAP" || word == "POSTGAP")
            fail(line_no, word + " needs a time mm:ss:ff");
        else if (word == "INDEX")
            fail(line_no, "INDEX needs an index number and a time mm:ss:ff");
        // Anything else (REM, CATALOG, FLAGS, TITLE, ...) is ignored.
    }
    return sheet;
}

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path) {
    ByteSource file;
    std::string why;
    if (!file.OpenFile(cue_path, why)) {
        CueSheet sheet;
        sheet.errors.push_back(why);
        return sheet;
    }
    if (file.Size() > kCueSheetMaxBytes) {
        CueSheet sheet;
        sheet.errors.push_back("larger than 1 MiB; not a cue sheet");
        return sheet;
    }
    std::string text(size_t(file.Size()), '\0');
    if (!file.ReadAt(0, text.data(), text.size())) {
        CueSheet sheet;
        sheet.errors.push_back("read error");
        return sheet;
    }
    return parse_cue_text(text, cue_path.parent_path());
}

std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& dir,
                                                const std::string& name) {
    std::string fixed = name;
    for (char& c : fixed)
        if (c == '\\')
            c = '/';
    std::filesystem::path named(fixed);
    std::filesystem::path candidate = host_path_is_absolute(named) ? named : dir / named;
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && !ec)
        return candidate;
    const std::filesystem::path parent = candidate.parent_path();
    const std::string want = candidate.filename().string();
    ec.clear();
    std::filesystem::path listed = parent.empty() ? std::filesystem::path(".") : parent;
    if (!std::filesystem::is_directory(listed, ec) || ec)
        return candidate;
    std::filesystem::directory_iterator it(listed, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string have = it->path().filename().string();
        if (equal_ci(have, want))
            return parent / it->path().filename();
    }
    return candidate;
}

bool path_has_extension_ci(const std::filesystem::path& p, const char* dotted_ext) {
    return equal_ci(p.extension().string(), dotted_ext ? dotted_ext : "");
}

}  // namespace ostrel_image
