// Card views rebuilt from the service's records, and the card file dialog.
#include "card_view.h"

#include <system_error>

namespace fs = std::filesystem;

namespace cardview {

// u8string gives UTF-8 on every platform, and the bytes are copied one by one because char8_t and
// char strings do not convert to each other.
std::string utf8_bytes(const fs::path& path)
{
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

// Inverse of utf8_bytes. Going through char8_t makes the path read the bytes as UTF-8; a plain
// char string would be read in the system's narrow encoding on Windows.
fs::path from_utf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

static std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Copies every string and pixel, so nothing in v points into r afterwards. The card is replaced
// whole, while v.selected is carried over as a bare index.
void rebuild(View& v, const OstrelCardView& r)
{
    v.snapshot.path = from_utf8(text(r.path));
    v.snapshot.readonly = r.writable == 0;
    v.error = text(r.error);
    v.loaded_flag = r.loaded != 0;
    v.dirty_flag = r.dirty != 0;
    v.writable_flag = r.writable != 0;
    v.revision = r.revision;
    v.card = Card{};
    v.card.valid_flag = r.valid != 0;
    v.card.editable_flag = r.editable != 0;
    v.card.free_blocks = r.free_blocks;
    // The first character is tested too, so an empty message does not count as an error.
    if (r.diagnostics && r.diagnostics[0]) v.card.errors.emplace_back(r.diagnostics);
    // Bit i stands for block i: a used_blocks of 5 (binary 101) marks blocks 0 and 2.
    for (int i = 0; i < 15; ++i) v.card.occupied[(size_t)i] = (r.used_blocks >> i) & 1u;
    if (r.saves) {
        v.card.saves.reserve(r.count);
        for (size_t i = 0; i < r.count; ++i) {
            const OstrelCardSave& in = r.saves[i];
            Save s;
            s.name = text(in.name);
            s.title = text(in.title);
            s.region = text(in.region);
            s.game_id = text(in.game_id);
            s.raw_title = text(in.raw_title);
            s.bytes = in.bytes;
            // in.blocks is a count; the list gets that many zeros, so only its length carries
            // information.
            s.blocks.assign(in.blocks, 0);
            // The record holds three frames; a larger count is not trusted.
            const unsigned frames = in.icon_frames < 3 ? in.icon_frames : 3;
            for (unsigned f = 0; f < frames; ++f) {
                std::array<uint32_t, 256> px{};
                for (size_t p = 0; p < 256; ++p) px[p] = in.icons[f][p];
                s.icons.push_back(px);
            }
            v.card.saves.push_back(std::move(s));
        }
    }
    // With index 4 selected and four saves left, the selection becomes -1. An index still in range
    // stays, even if another save now sits there.
    if (v.selected >= (int)v.card.saves.size()) v.selected = -1;
}

}  // namespace cardview

namespace cardpicker {

static Dialog s_open_dialog = nullptr;
static Dialog s_save_dialog = nullptr;
static Error s_last_error = nullptr;

// A null dialog is allowed and makes choose report an error for that direction.
void set_system_dialog(Dialog open_dialog, Dialog save_dialog, Error last_error)
{
    s_open_dialog = open_dialog;
    s_save_dialog = save_dialog;
    s_last_error = last_error;
}

Error system_last_error() { return s_last_error; }

// Ends in one of three ways: a path, an error text, or both empty when the user cancelled.
// last_error is used as passed, with no fallback to the registered one, so a null makes a failed
// dialog look like a cancel.
Result choose(const Request& request, Dialog injected, Error last_error)
{
    const bool saving = request.kind == save || request.kind == export_mcs;
    const bool single = request.kind == export_mcs || request.kind == import_mcs;
    std::vector<char> file(kFileBufferChars, 0);
    const std::string start = cardview::utf8_bytes(request.start);
    // A start path of up to 32767 bytes fits and leaves a closing NUL; a longer one is dropped,
    // not cut.
    if (start.size() < kFileBufferChars) start.copy(file.data(), start.size());
    std::string folder = cardview::utf8_bytes(request.start.parent_path());
    std::error_code ec;
    // A directory becomes the initial folder and the file name is cleared; for a file such as
    // cards/a.mcd the folder is cards and the name stays filled in.
    if (!request.start.empty() && fs::is_directory(request.start, ec)) {
        folder = start;
        file.assign(kFileBufferChars, 0);
    }

    DialogRecord rec;
    rec.filter = single ? std::vector<std::pair<std::string, std::string>>{{"PS1 single saves", "*.mcs"}, {"All files", "*.*"}}
                        : std::vector<std::pair<std::string, std::string>>{{"PS1 memory cards", "*.mcd;*.mcr;*.mc;*.srm"},
                                                                            {"All files", "*.*"}};
    // Points into the local buffer, so a dialog must not keep it after returning.
    rec.file = file.data();
    rec.file_size = file.size();
    rec.initial_folder = folder;
    switch (request.kind) {
    case card: rec.title = "Open Card"; rec.default_ext = "mcd"; break;
    case save: rec.title = "Save Card As"; rec.default_ext = "mcd"; break;
    case export_mcs: rec.title = "Export PS1 save"; rec.default_ext = "mcs"; break;
    case import_mcs: rec.title = "Import PS1 save"; rec.default_ext = "mcs"; break;
    }
    rec.flags = FLAG_EXPLORER | FLAG_PATH_MUST_EXIST | FLAG_NO_CHANGE_DIR |
                (saving ? FLAG_OVERWRITE_PROMPT : FLAG_FILE_MUST_EXIST);
    rec.saving = saving;

    Dialog dialog = injected ? injected : (saving ? s_save_dialog : s_open_dialog);
    Result out;
    if (!dialog) {
        out.error = "No file dialog is available on this system. No card was changed.";
        return out;
    }
    if (dialog(&rec) != 0) {
        // Forces an end to the text even if the dialog filled the whole buffer.
        file.back() = 0;
        out.path = cardview::from_utf8(std::string(file.data()));
        return out;
    }
    const unsigned long code = last_error ? last_error() : 0;
    // Code 0 means the user closed the dialog, which is no error.
    if (code != 0) out.error = "The Windows file dialog failed (code " + std::to_string(code) + "). No card was changed.";
    return out;
}

}  // namespace cardpicker
