#pragma once
// The launcher's own copy of what the host's card service reports about
// its two drafts, rebuilt after every successful command so the window
// never holds a pointer into the service; and the file dialog for card and
// single-save files, with the dialog function injectable.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel_launcher_c.h"

namespace cardview {

struct Save {
    std::string name, title, region, game_id, raw_title;
    size_t bytes = 0;
    std::vector<int> blocks;                         // one per block used
    std::vector<std::array<uint32_t, 256>> icons;    // ImGui-packed colours
};

struct Card {
    std::vector<Save> saves;
    std::vector<std::string> errors, warnings;
    std::array<bool, 15> occupied{};
    int free_blocks = 0;
    bool valid_flag = false, editable_flag = false;
    bool valid() const { return valid_flag; }
    bool editable() const { return editable_flag; }
};

struct View {
    struct Snapshot {
        std::filesystem::path path;
        bool readonly = false;
    } snapshot;
    Card card;
    std::string error;
    int selected = -1;
    uint64_t revision = 0;
    bool loaded_flag = false, dirty_flag = false, writable_flag = false;
    bool loaded() const { return loaded_flag; }
    bool dirty() const { return dirty_flag; }
};

struct Drag {
    int source = -1;
    size_t entry = 0;
    uint64_t revision = 0;
};

std::string utf8_bytes(const std::filesystem::path& path);
std::filesystem::path from_utf8(const std::string& text);
// Replaces v with the service's record r; the selection survives only while
// it is still inside the list.
void rebuild(View& v, const OstrelCardView& r);

}  // namespace cardview

namespace cardpicker {

enum Kind { card = 0, save = 1, export_mcs = 2, import_mcs = 3 };

struct Request {
    Kind kind = card;
    std::filesystem::path start;
};

struct Result {
    std::filesystem::path path;
    std::string error;
};

enum : unsigned {
    FLAG_EXPLORER = 1u << 0,
    FLAG_PATH_MUST_EXIST = 1u << 1,
    FLAG_NO_CHANGE_DIR = 1u << 2,
    FLAG_OVERWRITE_PROMPT = 1u << 3,
    FLAG_FILE_MUST_EXIST = 1u << 4,
};

constexpr size_t kFileBufferChars = 32768;

// What a dialog function is given: the fields a system open/save dialog
// takes. The chosen file is written into `file` (UTF-8, NUL-terminated).
struct DialogRecord {
    size_t size = sizeof(DialogRecord);
    void* owner = nullptr;
    std::vector<std::pair<std::string, std::string>> filter;
    char* file = nullptr;
    size_t file_size = 0;
    std::string initial_folder;  // empty = none
    std::string title;
    unsigned flags = 0;
    std::string default_ext;
    bool saving = false;
};

using Dialog = int (*)(DialogRecord*);
using Error = unsigned long (*)();

// The platform's dialog, registered by the host layer; none by default, and
// then `choose` without an injected function says so instead of failing
// silently.
void set_system_dialog(Dialog open_dialog, Dialog save_dialog, Error last_error);
Error system_last_error();

Result choose(const Request& request, Dialog injected, Error last_error);

}  // namespace cardpicker
