// File pick requests and the launcher's own file browser state: every
// file or folder choice is one PickRequest handed to ui_pick, which uses
// the native dialog where it works and otherwise opens the built-in
// browser held in g_picker. The browser's listing is kept per folder and
// read again only when the folder changes on disk or a refresh is asked
// for, so a large folder costs one read, not one per frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;

enum PickMode { OpenFile = 0, OpenFiles = 1, SaveFile = 2, Folder = 3 };

struct PickRequest {
    PickMode mode = OpenFile;
    std::string title;
    std::vector<std::string> patterns;
    std::string description;
    std::string start_path;
    bool from_setup = false;
    std::function<void(const char*)> on_pick;
    bool allow_folder = false;
    std::function<void(const std::vector<std::string>&)> on_pick_many;
};

struct BuiltinPickerState {
    bool active = false;
    bool from_setup = false;
    bool focus_path = false;
    PickMode mode = OpenFile;
    char title[96] = "Select file";
    char directory[1024] = {};
    char selected[1024] = {};
    char error[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string description;
    std::function<void(const char*)> on_pick;
    bool allow_folder = false;
    std::vector<std::string> selected_many;
    std::function<void(const std::vector<std::string>&)> on_pick_many;
};

struct PickerEntry {
    std::filesystem::path path;
    bool directory;
    std::string name;  // the file name as shown, UTF-8
};

extern BuiltinPickerState g_picker;
extern bool g_native_picker_failed;
extern char g_pick_buf[1024];

void ui_pick(LauncherModel* m, PickRequest req);
void open_builtin_picker(LauncherModel* m, PickRequest&& req);
bool builtin_file_picker_should_be_offered();
bool prefer_builtin_file_picker();
std::string builtin_picker_initial_path(const LauncherModel* m, const char* hint);

std::string lower_ascii(const std::string& s);
bool picker_matches(const std::filesystem::path& p, const std::vector<std::string>& patterns);
bool builtin_picker_matches(const std::filesystem::path& p);

// Finishing takes the completion out, resets g_picker, then calls it (a
// null path or an empty list means cancelled), so it may open a new pick.
void builtin_picker_finish(const char* path);
void builtin_picker_finish_many(const std::vector<std::string>& paths);

// The entries of g_picker.directory as the browser shows them: folders,
// and outside Folder mode the accepted files; folders first, then by
// lower-cased name. Read again when the folder, the mode or the patterns
// differ from the cached listing, when the folder's change time moved, or
// after builtin_picker_refresh. An unreadable folder lists nothing and
// sets "Unable to open this folder." when no error is shown yet.
const std::vector<PickerEntry>& builtin_picker_listing();
void builtin_picker_refresh();
// How many times the listing was read from disk (for the cache tests).
uint64_t builtin_picker_listing_reads();

// The browser's actions, as its buttons and rows call them.
void builtin_picker_go(const std::string& folder);  // enter a folder: clears selected and error
void builtin_picker_up();
void builtin_picker_home();
void builtin_picker_directory_entered();  // Enter in the folder field
void builtin_picker_click(const PickerEntry& e);
void builtin_picker_toggle_many(const std::string& path, bool checked);
void builtin_picker_selected_edited();  // any edit of the file-name field
// The confirm button of OpenFile, SaveFile and Folder modes; true when it
// finished the pick.
bool builtin_picker_confirm();
// OpenFiles mode: "Add selected" (nothing when none is checked) and "Use
// this folder"; true when they finished the pick.
bool builtin_picker_add_selected();
bool builtin_picker_use_folder();
void builtin_picker_cancel();
// The confirm button's label for the current mode and warning.
const char* builtin_picker_confirm_label();
