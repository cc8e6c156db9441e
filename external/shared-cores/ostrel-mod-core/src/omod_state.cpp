// The file is written through the persistence core's crash-safe writer
// (a fresh temporary, synced, renamed; the mode of the replaced file kept),
// so a full disk is reported instead of publishing a cut file; a state
// path that is a link is refused (lstat), so the write cannot be
// redirected. The reader opens without waiting, takes only a regular file
// of at most 1 MiB and keeps going over lines it does not understand.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ostrel_atomic_file.h"
#include "ostrel_mod/omod_user_file.h"
#include "ostrel_mod/state.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

// Far above what a catalog's selections write, and what the runtime's own
// text readers allow.
constexpr uint64_t kMaxStateBytes = 1u << 20;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// lstat looks at the link itself. A path that does not exist is not a link, so a first save gets
// through.
bool is_link(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Once a is found, find_last_not_of must find a character too, so the length needs no second
// check. Text of whitespace alone gives an empty string.
std::string trim(const std::string& text)
{
    const char* ws = " \t\n\v\f\r";
    const size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos)
        return {};
    return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

// Cuts at the first # outside quotes. Inside quotes a backslash skips the next character, so \"
// does not end the string. In path = "a#b" # note the first # is kept and the second starts the
// comment.
std::string strip_comment(const std::string& line)
{
    bool in_string = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (in_string && line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '"')
            in_string = !in_string;
        else if (line[i] == '#' && !in_string)
            return line.substr(0, i);
    }
    return line;
}

// Takes the five escapes quote_toml writes and refuses others. out is assigned at the end, so a
// failed parse leaves it alone.
bool parse_string(const std::string& text, std::string& out)
{
    const std::string t = trim(text);
    if (t.size() < 2 || t.front() != '"' || t.back() != '"')
        return false;
    // Strings are shown, matched and handed on as C text, which a NUL would
    // end early; no escape writes one.
    if (t.find('\0') != std::string::npos)
        return false;
    std::string s;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i] != '\\') {
            s += t[i];
            continue;
        }
        if (i + 2 >= t.size())
            return false;  // would escape the closing quote
        switch (t[++i]) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        default: return false;
        }
    }
    out = std::move(s);
    return true;
}

bool parse_bool(const std::string& text, bool& out)
{
    const std::string t = trim(text);
    if (t != "true" && t != "false")
        return false;
    out = t == "true";
    return true;
}

// parse_string undoes this for text without a NUL; a"b becomes "a\"b". Line breaks must be escaped
// because load_state works line by line, and a raw one would split the value.
std::string quote_toml(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}

bool save_state(const fs::path& root, const Selections& selections, std::string* error)
{
    std::error_code root_ec;
    fs::create_directories(root, root_ec);
    const fs::path path = root / "state.toml";
    if (is_link(path))
        return fail(error, "Mod state paths cannot be links");
    std::string text = "format_version = 1\n";
    for (const auto& [id, p] : selections)
        text += "\n[[package]]\nid = " + quote_toml(id) + "\nversion = " + quote_toml(p.version) + "\n";
    for (const auto& [id, p] : selections)
        for (const auto& [fid, f] : p.features) {
            // The reader forgets its ids at each double-bracket header, so a feature table repeats
            // package_id, and a resource table repeats both package_id and feature_id.
            text += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) +
                    "\nenabled = " + (f.enabled ? "true" : "false") + "\n";
            if (!f.values.empty()) {
                text += "\n[feature.values]\n";
                for (const auto& [k, v] : f.values)
                    text += k + " = " + quote_toml(v) + "\n";
            }
            // An empty path is left out, so a resource that load_state met without a path line
            // drops out of the file at the next save.
            for (const auto& [rid, rpath] : f.resources)
                if (!rpath.empty())
                    text += "\n[[resource]]\npackage_id = " + quote_toml(id) + "\nfeature_id = " + quote_toml(fid) +
                            "\nid = " + quote_toml(rid) + "\npath = " + quote_toml(rpath) + "\n";
        }
    // The _any_name writer: the mods folder is the user's and may have any name.
    const auto why = [] { return std::string(" (") + std::strerror(ostrel_atomic_file_last_error()) + ")"; };
    OstrelAtomicFile* file = ostrel_atomic_file_begin_any_name(path.c_str(), text.size());
    if (!file)
        return fail(error, "cannot write mod state: " + user_file_printable(path.string()) + why());
    // A full disk shows at the flush; only the rename is left after it.
    if (!ostrel_atomic_file_write(file, text.data(), text.size()) || !ostrel_atomic_file_flush(file)) {
        // Taken before the abort, which could replace the last error.
        const std::string reason = why();
        ostrel_atomic_file_abort(file);
        return fail(error, "cannot finish writing mod state: " + user_file_printable(path.string()) + reason);
    }
    if (ostrel_atomic_file_commit(file) != 1)
        return fail(error, std::string("cannot publish mod state: ") + std::strerror(ostrel_atomic_file_last_error()));
    if (root_ec)
        return fail(error, "cannot publish mod state: " + root_ec.message());
    return true;
}

// Feeds the file to handle line by line; handle keeps its place in section, pkg, feat and res. A
// missing file is a success with nothing selected, while a failed read returns false with
// selections already cleared. feature_of may be empty.
bool load_state(const fs::path& root, Selections& selections, std::string* error,
                const std::function<std::string(const std::string&, const std::string&)>& feature_of)
{
    selections.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    // symlink_status sees the link itself, so a dangling link is not taken for a missing file; the
    // read below then reports it.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return true;
    std::string text, why;
    if (user_file_read(path, kMaxStateBytes, false, text, why) != UserFile::Ok)
        return fail(error, "cannot read mod state: " + why);
    enum class Section { None, Package, Feature, Values, Resource } section = Section::None;
    std::string pkg, feat, res;
    auto handle = [&](const std::string& in) {
        const std::string line = trim(strip_comment(in));
        if (line.empty())
            return;
        if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
            section = line == "[[package]]" ? Section::Package
                      : line == "[[feature]]" ? Section::Feature
                                              : Section::Resource;
            // Ids must not carry over, or a table lacking its own would write into the package or
            // feature before it.
            pkg.clear(), feat.clear(), res.clear();
            return;
        }
        // Unlike the headers above, this one keeps pkg and feat, because the values belong to the
        // feature table they follow.
        if (line == "[feature.values]") {
            section = Section::Values;
            return;
        }
        // Splits at the first =, so a quoted value may hold more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        std::string s;
        bool b = false;
        switch (section) {
        case Section::None: break;
        // id must come first, since a version line is ignored while pkg is empty. The bare
        // selections[pkg] creates the entry, so a package with an id and nothing else is kept.
        case Section::Package:
            if (key == "id" && parse_string(value, s))
                pkg = s, selections[pkg];
            else if (key == "version" && !pkg.empty() && parse_string(value, s))
                selections[pkg].version = s;
            break;
        // Both tables name a package and a feature, but the feature's key is id in one and
        // feature_id in the other. With the package already known, the feature's entry is created
        // at once.
        case Section::Feature:
        case Section::Resource:
            if (key == "package_id" && parse_string(value, s)) {
                pkg = s, selections[pkg];
            } else if (key == (section == Section::Feature ? "id" : "feature_id") && parse_string(value, s)) {
                feat = s;
                if (!pkg.empty())
                    selections[pkg].features[feat];
            } else if (section == Section::Feature && key == "enabled" && !pkg.empty() && !feat.empty() &&
                       parse_bool(value, b)) {
                // has_enabled records that the file stated a value, which enabled alone could not
                // show.
                FeatureSelection& fs_ = selections[pkg].features[feat];
                fs_.enabled = b;
                fs_.has_enabled = true;
            } else if (section == Section::Resource && key == "id" && parse_string(value, s)) {
                res = s;
                // A resource table may lack feature_id. Then feature_of, if given, finds the
                // feature from package and resource id; an empty answer leaves feat empty and the
                // resource is dropped. A feature_id line must precede id to prevent this lookup.
                if (!pkg.empty() && feat.empty() && feature_of) {
                    feat = feature_of(pkg, res);
                    if (!feat.empty())
                        selections[pkg].features[feat];
                }
                // emplace keeps a path already stored for this id; the path line below assigns and
                // so replaces it.
                if (!pkg.empty() && !feat.empty())
                    selections[pkg].features[feat].resources.emplace(res, std::string());
            } else if (section == Section::Resource && key == "path" && !pkg.empty() && !feat.empty() &&
                       !res.empty() && parse_string(value, s)) {
                selections[pkg].features[feat].resources[res] = s;
            }
            break;
        case Section::Values:
            if (!pkg.empty() && !feat.empty() && parse_string(value, s))
                selections[pkg].features[feat].values[key] = s;
            break;
        }
    };
    // nl ends up one past the line break, or at the end of text for an unterminated last line, so
    // at grows each round. trim drops the break with any carriage return, so CRLF files read
    // alike.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        nl = nl == std::string::npos ? text.size() : nl + 1;
        handle(text.substr(at, nl - at));
        at = nl;
    }
    return true;
}

}  // namespace OstrelMod
