/*
 * Turns a pick request into either a native dialog, answered before ui_pick returns, or a browser
 * inside the launcher that stays open across frames. The browser lives in the single global
 * g_picker, which the action functions change and the listing function reads. Listings come from a
 * one-folder cache that is checked against the disk on each call. Confirming, adding, using a
 * folder and cancelling all end in one of the two finish functions, which reset g_picker before
 * they call the requester back. Everything works on unguarded globals, so calls must come from one
 * thread.
 */
#include "launcher_pick.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "launcher_dialogs.h"
#include "launcher_model.h"

namespace fs = std::filesystem;

BuiltinPickerState g_picker;
// Set when a native dialog reports an error rather than a choice or a cancel. From then on the
// built-in browser is offered even if a native picker is available.
bool g_native_picker_failed = false;
// Receives the native dialog's result and is passed straight to on_pick. The next native pick
// overwrites it, so a callback that needs the path later must copy it.
char g_pick_buf[1024];

namespace {

// Holds one listing together with everything it depends on: folder, mode, patterns and the
// folder's two timestamps. A difference in any of them makes the entries stale.
struct ListingCache {
    bool valid = false;
    std::string directory;
    PickMode mode = OpenFile;
    std::vector<std::string> patterns;
    struct timespec mtime = {0, 0}, ctime = {0, 0};
    bool failed = false;
    std::vector<PickerEntry> entries;
};
ListingCache s_cache;
uint64_t s_listing_reads = 0;

// Copies at most cap - 1 bytes and always terminates. cap must be at least 1, since cap - 1 would
// wrap around for 0.
void copy_text(char* dst, size_t cap, const std::string& src)
{
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// The error_code overload turns an unreadable path into false instead of an exception; is_folder
// does the same.
bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Refills the cache from disk using the mode and patterns in g_picker. The caller stores the
// matching key fields, so call it only through builtin_picker_listing.
void read_listing(const std::string& dir)
{
    ++s_listing_reads;
    s_cache.entries.clear();
    s_cache.failed = false;
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir), ec);
    if (ec) {
        s_cache.failed = true;
        return;
    }
    const bool folders_only = g_picker.mode == Folder;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        // status follows symbolic links, so a link to a folder is listed as a folder and a link to
        // a file as a file.
        fs::file_status st = it->status(sec);
        if (sec) continue;  // type unreadable (a dangling link, say)
        PickerEntry e;
        e.path = it->path();
        e.name = e.path.filename().string();
        e.directory = fs::is_directory(st);
        if (!e.directory) {
            // Only regular files: a FIFO or device would hang whoever opens it.
            if (folders_only || !fs::is_regular_file(st) || !picker_matches(e.path, g_picker.patterns)) continue;
        }
        s_cache.entries.push_back(std::move(e));
    }
    // The lower-cased names are made once per entry instead of in every comparison. Each key
    // carries the index of its entry, so the entries must stay in place until the sort is done.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(s_cache.entries.size());
    for (size_t i = 0; i < s_cache.entries.size(); ++i) keys.emplace_back(lower_ascii(s_cache.entries[i].name), i);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const PickerEntry& ea = s_cache.entries[a.second];
        const PickerEntry& eb = s_cache.entries[b.second];
        if (ea.directory != eb.directory) return ea.directory;
        if (a.first != b.first) return a.first < b.first;
        // Names that differ only in case still get a fixed order: "Rom" comes before "rom",
        // because upper-case letters have smaller byte values.
        return ea.name < eb.name;
    });
    std::vector<PickerEntry> sorted;
    sorted.reserve(keys.size());
    for (auto& k : keys) sorted.push_back(std::move(s_cache.entries[k.second]));
    s_cache.entries.swap(sorted);
}

// Enters a folder: the selection and any message belong to the old one.
void enter(const std::string& folder)
{
    // selected_many is left alone, so files checked in several folders add up to one pick.
    copy_text(g_picker.directory, sizeof g_picker.directory, folder);
    g_picker.selected[0] = 0;
    g_picker.error[0] = 0;
    g_picker.overwrite_armed = false;
}

}  // namespace

// Changes only A to Z and leaves other bytes as they are, so UTF-8 names stay intact and the
// result does not depend on the locale.
std::string lower_ascii(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

// A leading star means "ends with", without regard to ASCII case: "*.bin" accepts "GAME.BIN".
// Without it the whole name must match. A star anywhere else is an ordinary character, apart from
// "*.*", which accepts everything, as do an empty pattern and an empty list.
bool picker_matches(const fs::path& p, const std::vector<std::string>& patterns)
{
    if (patterns.empty()) return true;
    const std::string name = lower_ascii(p.filename().string());
    for (const std::string& raw : patterns) {
        const std::string pat = lower_ascii(raw);
        if (pat.empty() || pat == "*" || pat == "*.*") return true;
        if (pat.size() >= 2 && pat[0] == '*') {
            const size_t n = pat.size() - 1;
            if (name.size() >= n && name.compare(name.size() - n, n, pat, 1, n) == 0) return true;
        } else if (name == pat) {
            return true;
        }
    }
    return false;
}

bool builtin_picker_matches(const fs::path& p) { return picker_matches(p, g_picker.patterns); }

// Both ui_pick and the offer test ask this, so returning true would send every pick to the
// built-in browser and stop it being offered as an alternative.
bool prefer_builtin_file_picker() { return false; }

bool builtin_file_picker_should_be_offered()
{
    if (prefer_builtin_file_picker()) return false;
    if (g_native_picker_failed) return true;
    return !launcher_native_file_picker_available();
}

// Tries the hint, the current ROM, the folder of the AppImage, HOME and the working directory, in
// that order. The result may be a file, and HOME is returned unchecked, so open_builtin_picker
// sorts out both cases.
std::string builtin_picker_initial_path(const LauncherModel* m, const char* hint)
{
    if (hint && *hint && (is_regular(hint) || is_folder(hint))) return hint;
    if (m && m->rom_full[0] && is_regular(m->rom_full)) return m->rom_full;
    const char* app = getenv("OSTREL_APPIMAGE_PATH");
    if (app && *app) {
        fs::path parent = fs::path(app).parent_path();
        if (!parent.empty() && is_folder(parent)) return parent.string();
    }
    const char* home = getenv("HOME");
    if (home && *home) return home;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

void open_builtin_picker(LauncherModel* m, PickRequest&& req)
{
    // Starting from a fresh state keeps messages, checked files and an armed overwrite of an
    // earlier pick out of this one.
    g_picker = BuiltinPickerState();
    g_picker.active = true;
    g_picker.mode = req.mode;
    g_picker.from_setup = req.from_setup;
    g_picker.patterns = req.patterns;
    std::vector<const char*> pats;
    // These pointers refer to strings in g_picker.patterns, which must not change until the label
    // has been made.
    for (const std::string& p : g_picker.patterns) pats.push_back(p.c_str());
    char label[768];
    launcher_file_filter_label(req.description.c_str(), pats.empty() ? nullptr : pats.data(), (int)pats.size(),
                               label, sizeof label);
    g_picker.description = label;
    g_picker.on_pick = std::move(req.on_pick);
    g_picker.on_pick_many = std::move(req.on_pick_many);
    g_picker.allow_folder = req.allow_folder;
    const char* title = req.title.c_str();
    if (!*title) title = req.mode == Folder ? "Select folder" : req.mode == SaveFile ? "Save file" : "Select file";
    copy_text(g_picker.title, sizeof g_picker.title, title);

    std::string start = builtin_picker_initial_path(m, req.start_path.c_str());
    // A file is split into folder and selection: "/roms/a.bin" opens "/roms" with the full path
    // preselected. Folder mode drops the file and keeps its folder.
    if (!start.empty() && is_regular(start)) {
        if (g_picker.mode != Folder) copy_text(g_picker.selected, sizeof g_picker.selected, start);
        start = fs::path(start).parent_path().string();
    }
    if (start.empty() || !is_folder(start)) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        start = ec ? std::string() : cwd.string();
    }
    copy_text(g_picker.directory, sizeof g_picker.directory, start);
    g_picker.focus_path = true;
}

// Several files at once are always picked in the built-in browser. For the other modes a native
// result of 1 is a choice and 0 a cancel, and both finish here; any other value falls through to
// the browser with the same request.
void ui_pick(LauncherModel* m, PickRequest req)
{
    if (req.mode != OpenFiles && !prefer_builtin_file_picker() && launcher_native_file_picker_available()) {
        std::vector<const char*> pats;
        for (const std::string& p : req.patterns) pats.push_back(p.c_str());
        const char* const* list = pats.empty() ? nullptr : pats.data();
        const char* title = req.title.empty() ? nullptr : req.title.c_str();
        const char* desc = req.description.c_str();
        int r = -1;
        g_pick_buf[0] = 0;
        if (req.mode == OpenFile)
            r = launcher_try_pick_file(title, list, (int)pats.size(), desc, g_pick_buf, sizeof g_pick_buf);
        else if (req.mode == SaveFile)
            r = launcher_try_pick_save_file(title, list, (int)pats.size(), desc, g_pick_buf, sizeof g_pick_buf);
        else
            r = launcher_try_pick_folder_in(title, req.start_path.empty() ? nullptr : req.start_path.c_str(),
                                            g_pick_buf, sizeof g_pick_buf);
        if (r == 1 || r == 0) {
            if (req.on_pick) req.on_pick(r == 1 ? g_pick_buf : nullptr);
            return;
        }
        g_native_picker_failed = true;
    }
    // req is moved only here, after the last use of the pointers into its strings.
    open_builtin_picker(m, std::move(req));
}

void builtin_picker_finish(const char* path)
{
    std::function<void(const char*)> done = std::move(g_picker.on_pick);
    // path may point into g_picker, whose buffers the reset below clears, so the text is copied
    // first.
    std::string keep = path ? path : "";
    g_picker = BuiltinPickerState();
    if (done) done(path ? keep.c_str() : nullptr);
}

void builtin_picker_finish_many(const std::vector<std::string>& paths)
{
    std::function<void(const std::vector<std::string>&)> done = std::move(g_picker.on_pick_many);
    // Copied for the same reason: the caller may pass g_picker.selected_many itself.
    std::vector<std::string> keep = paths;
    g_picker = BuiltinPickerState();
    if (done) done(keep);
}

// Only marks the cache; the disk is read at the next call of builtin_picker_listing.
void builtin_picker_refresh() { s_cache.valid = false; }

uint64_t builtin_picker_listing_reads() { return s_listing_reads; }

// The returned reference is to the cache itself, and a later call may replace its contents, so do
// not keep entries from one frame to the next.
const std::vector<PickerEntry>& builtin_picker_listing()
{
    const std::string dir = g_picker.directory;
    struct stat st;
    // The timestamps are taken before the folder is read. A change during the read then leaves a
    // newer time on disk than in the cache, and the next call reads again.
    const bool have_stat = stat(dir.c_str(), &st) == 0;
    const bool stale = !s_cache.valid || s_cache.directory != dir || s_cache.mode != g_picker.mode ||
                       s_cache.patterns != g_picker.patterns || !have_stat ||
                       !same_time(s_cache.mtime, st.st_mtim) || !same_time(s_cache.ctime, st.st_ctim);
    if (stale) {
        s_cache.directory = dir;
        s_cache.mode = g_picker.mode;
        s_cache.patterns = g_picker.patterns;
        s_cache.mtime = have_stat ? st.st_mtim : timespec{0, 0};
        s_cache.ctime = have_stat ? st.st_ctim : timespec{0, 0};
        read_listing(dir);
        // A missing folder is looked at again next frame: it may appear.
        s_cache.valid = have_stat;
    }
    if (s_cache.failed && !g_picker.error[0])
        copy_text(g_picker.error, sizeof g_picker.error, "Unable to open this folder.");
    return s_cache.entries;
}

void builtin_picker_go(const std::string& folder) { enter(folder); }

// Stays put at the root, whose parent is itself, and for a relative path of one part such as
// "roms", whose parent is empty.
void builtin_picker_up()
{
    fs::path p(g_picker.directory);
    // "/a/b/" names the same folder as "/a/b": its parent is "/a".
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return;
    enter(parent.string());
}

void builtin_picker_home()
{
    const char* home = getenv("HOME");
    if (home && *home) enter(home);
}

// The field edits g_picker.directory directly, so the text is already in place and only the
// message needs updating.
void builtin_picker_directory_entered()
{
    if (!is_folder(g_picker.directory))
        copy_text(g_picker.error, sizeof g_picker.error, "That folder does not exist or cannot be opened.");
    else
        g_picker.error[0] = 0;
}

void builtin_picker_click(const PickerEntry& e)
{
    if (e.directory) {
        enter(e.path.string());
        return;
    }
    // Stores the path with its folder, so the choice no longer depends on the directory field when
    // that held an absolute path.
    copy_text(g_picker.selected, sizeof g_picker.selected, e.path.string());
    g_picker.error[0] = 0;
    g_picker.overwrite_armed = false;
}

// Checking a path twice adds it once, and unchecking an absent one does nothing. The paths keep
// the order in which they were checked.
void builtin_picker_toggle_many(const std::string& path, bool checked)
{
    auto& v = g_picker.selected_many;
    auto it = std::find(v.begin(), v.end(), path);
    if (checked && it == v.end()) v.push_back(path);
    if (!checked && it != v.end()) v.erase(it);
}

// The warning was about the old name, so an edited name has to be confirmed anew.
void builtin_picker_selected_edited() { g_picker.overwrite_armed = false; }

const char* builtin_picker_confirm_label()
{
    switch (g_picker.mode) {
    case Folder: return "Use this folder";
    case SaveFile: return g_picker.overwrite_armed ? "Overwrite" : "Save here";
    default: return "Use selected file";
    }
}

bool builtin_picker_confirm()
{
    if (g_picker.mode == Folder) {
        if (is_folder(g_picker.directory)) {
            std::string dir = g_picker.directory;
            builtin_picker_finish(dir.c_str());
            return true;
        }
        copy_text(g_picker.error, sizeof g_picker.error, "Open an existing folder first.");
        return false;
    }
    fs::path sel(g_picker.selected);
    if (g_picker.mode == SaveFile) {
        // A text ending in a slash, such as "saves/", names no file and is refused like an empty
        // one.
        if (sel.empty() || !sel.has_filename()) {
            copy_text(g_picker.error, sizeof g_picker.error, "Type a file name to save as.");
            return false;
        }
        // A relative name is taken from the shown folder: "slot1.sav" in "/saves" becomes
        // "/saves/slot1.sav".
        fs::path target = sel.is_absolute() ? sel : fs::path(g_picker.directory) / sel;
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = g_picker.directory;
        if (!is_folder(folder)) {
            copy_text(g_picker.error, sizeof g_picker.error, "That folder does not exist.");
            return false;
        }
        std::error_code ec;
        // Replacing a file takes two presses: the first arms the warning and changes the button's
        // label, the second passes this test. Changing the name, the selection or the folder
        // disarms it.
        if (fs::exists(target, ec) && !g_picker.overwrite_armed) {
            g_picker.overwrite_armed = true;
            copy_text(g_picker.error, sizeof g_picker.error,
                      "That file already exists. Press Overwrite to replace it.");
            return false;
        }
        std::string t = target.string();
        builtin_picker_finish(t.c_str());
        return true;
    }
    // An empty selection stays empty, because joining it would yield the folder itself.
    fs::path file = sel.empty() || sel.is_absolute() ? sel : fs::path(g_picker.directory) / sel;
    // The patterns are tested here too, since a typed name need not come from the filtered
    // listing.
    if (!file.empty() && is_regular(file) && builtin_picker_matches(file)) {
        std::string t = file.string();
        builtin_picker_finish(t.c_str());
        return true;
    }
    if (g_picker.description.empty())
        copy_text(g_picker.error, sizeof g_picker.error, "Select an existing file of the right type.");
    else
        copy_text(g_picker.error, sizeof g_picker.error,
                  std::string("Select an existing file matching: ") + g_picker.description);
    return false;
}

bool builtin_picker_add_selected()
{
    if (g_picker.selected_many.empty()) return false;
    std::vector<std::string> chosen = g_picker.selected_many;
    builtin_picker_finish_many(chosen);
    return true;
}

// Reports the folder through the same callback as checked files, as a list with one path, so a
// requester that sets allow_folder must expect a folder there.
bool builtin_picker_use_folder()
{
    if (!g_picker.allow_folder) return false;
    std::vector<std::string> chosen{g_picker.directory};
    builtin_picker_finish_many(chosen);
    return true;
}

void builtin_picker_cancel()
{
    // Each mode must finish through the callback it uses, or the requester would not hear of the
    // cancel.
    if (g_picker.mode == OpenFiles)
        builtin_picker_finish_many({});
    else
        builtin_picker_finish(nullptr);
}
