// The runtime menu model: sections from the items' first path components,
// pages of item and folder rows found by walking the item array, the input
// machine, value stepping through the host's callbacks, two-press
// confirmations and the status line. Renderers count status_frames down.
#include "runtime_ui_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Status durations in frames: at 60 frames a second, 180 is three seconds and 90 one and a half.
constexpr unsigned kStatusLong = 180;
constexpr unsigned kStatusShort = 90;

// Null text gives an empty string, and text that is too long is cut but still terminated.
void copy_text(char* out, size_t size, const char* text)
{
    if (!out || size == 0)
        return;
    std::snprintf(out, size, "%s", text ? text : "");
}

// Null or empty sections belong to "Settings".
const char* item_path(const OstrelRuntimeUiItem* item)
{
    return item->section && item->section[0] ? item->section : "Settings";
}

// Every component must be non-empty: "A/B" passes, while "/A", "A//B" and "A/" fail. Items with a
// malformed path give no section and no folder row.
bool path_valid(const char* path)
{
    if (path[0] == '/')
        return false;
    for (const char* p = path; *p; ++p)
        if (*p == '/' && (p[1] == '/' || p[1] == 0))
            return false;
    return true;
}

// "Video/Scaling" gives 5; a path without a slash gives its whole length.
size_t first_component_length(const char* path)
{
    const char* slash = std::strchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) : std::strlen(path);
}

bool section_valid(const OstrelRuntimeUi* ui) { return ui->section_index >= 0 && ui->section_index < ui->section_count; }

// The full path of the current page; false without a valid section.
bool page_path(const OstrelRuntimeUi* ui, char (&out)[256])
{
    if (!section_valid(ui))
        return false;
    const char* section = ui->sections[ui->section_index];
    // ui->page is relative to the section, so on the section's root page it is empty and the path
    // is the bare section name.
    if (ui->page[0])
        std::snprintf(out, sizeof out, "%s/%s", section, ui->page);
    else
        std::snprintf(out, sizeof out, "%s", section);
    return true;
}

// The folder below path that item lies in (its name and length), or null
// when the item is not below path.
const char* folder_below(const OstrelRuntimeUiItem* item, const char* path, size_t path_len, size_t* name_len)
{
    const char* p = item_path(item);
    // The prefix comparison comes first so that p[path_len] is known to lie within the string. The
    // slash test keeps "Video" from matching "Videos/X".
    if (!path_valid(p) || std::strncmp(p, path, path_len) != 0 || p[path_len] != '/' || p[path_len + 1] == 0)
        return nullptr;
    // For the path "Video", an item in "Video/Scaling/Filter" gives "Scaling" with length 7. The
    // result points into the item's own string, so it is bounded by the length and not by a
    // terminator.
    const char* rest = p + path_len + 1;
    *name_len = first_component_length(rest);
    return rest;
}

// One walk over the items answers the row count and the row-th row.
struct PageRow {
    // A found row has either item or folder set, not both. folder is not terminated at folder_len,
    // so copy it by length.
    const OstrelRuntimeUiItem* item;
    const char* folder;
    size_t folder_len;
};

// Returns the page's full row count whatever wanted is, and writes *found only when wanted is an
// existing row, so callers compare their row with the result before using it. A wanted of -1 just
// counts. Rows follow the item array: sections "Video", "Video/Scaling", "Video", "Video/Scaling"
// on page "Video" give three rows: item 0, folder "Scaling", item 2.
int walk_page(const OstrelRuntimeUi* ui, int wanted, PageRow* found)
{
    char path[256];
    if (!page_path(ui, path))
        return 0;
    const size_t path_len = std::strlen(path);
    const OstrelRuntimeUiItem* items = ui->config.items;
    int rows = 0;
    for (int i = 0; i < ui->config.item_count; ++i) {
        const OstrelRuntimeUiItem* item = &items[i];
        PageRow row{nullptr, nullptr, 0};
        if (std::strcmp(item_path(item), path) == 0) {
            row.item = item;
        } else if (const char* name = folder_below(item, path, path_len, &row.folder_len)) {
            bool seen = false;
            // A folder gets its row at the first item below it; later items in the same folder are
            // recognised by looking back over the earlier ones and add nothing.
            for (int j = 0; j < i && !seen; ++j) {
                size_t len = 0;
                const char* other = folder_below(&items[j], path, path_len, &len);
                seen = other && len == row.folder_len && std::strncmp(other, name, len) == 0;
            }
            if (seen)
                continue;
            row.folder = name;
        } else {
            continue;
        }
        if (rows == wanted && found)
            *found = row;
        ++rows;
    }
    return rows;
}

bool row_selectable(const OstrelRuntimeUi* ui, int row)
{
    PageRow found{nullptr, nullptr, 0};
    if (row < 0 || row >= walk_page(ui, row, &found))
        return false;
    // Folder rows can always be selected. Disabled items are passed over only when the host set
    // the skip flag.
    if (!found.item || !(ui->config.navigation_flags & OSTREL_RUNTIME_UI_NAVIGATION_SKIP_DISABLED))
        return true;
    return ostrel_runtime_ui_item_enabled(ui, found.item) != 0;
}

void select_first_selectable(OstrelRuntimeUi* ui)
{
    const int count = ostrel_runtime_ui_page_entry_count(ui);
    // Row 0 stays selected when the page is empty or no row can be selected.
    ui->row_index = 0;
    for (int r = 0; r < count; ++r)
        if (row_selectable(ui, r)) {
            ui->row_index = r;
            return;
        }
}

// Moves one place by the sign of delta and wraps at both ends: with count 5, index 4 goes down to
// 0 and index 0 goes up to 4.
int wrap(int index, int delta, int count)
{
    if (count <= 0)
        return 0;
    if (delta < 0)
        return index <= 0 ? count - 1 : index - 1;
    return index >= count - 1 ? 0 : index + 1;
}

void show_status(OstrelRuntimeUi* ui, const char* text, unsigned frames)
{
    copy_text(ui->status, sizeof ui->status, text);
    // Empty or null text gets no frames, so it clears the status line instead of showing a blank
    // one.
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_frame_fraction = 0.0f;
    // A new status replaces any confirmation prompt, so the pending confirmation is dropped with
    // it. ostrel_runtime_ui_confirm therefore sets confirm_item after calling this.
    ui->confirm_item = nullptr;
}

void clear_page(OstrelRuntimeUi* ui)
{
    ui->page[0] = 0;
    ui->page_depth = 0;
    ui->row_index = 0;
}

void set_open(OstrelRuntimeUi* ui, int open)
{
    if (ui->open == open)
        return;
    // The new state is stored before the host is told, so a callback that asks whether the menu is
    // open gets the new answer. Setting the same state again makes no call.
    ui->open = open;
    if (ui->config.callbacks.visibility_changed)
        ui->config.callbacks.visibility_changed(ui->config.callbacks.context, open);
}

const char* confirm_prompt_of(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item)
{
    // The prompts run parallel to config.items, so only an item inside that array has an index
    // here. A null prompt means the action runs on the first press.
    if (!ui->owned_confirm_prompts || item < ui->config.items || item >= ui->config.items + ui->config.item_count)
        return nullptr;
    return ui->owned_confirm_prompts[item - ui->config.items];
}

// The index of value among the choices, or -1.
int choice_index(const OstrelRuntimeUiItem* item, int value)
{
    if (item->choice_values) {
        for (int i = 0; i < item->choice_count; ++i)
            if (item->choice_values[i] == value)
                return i;
        return -1;
    }
    // Without a value table, choices are numbered from minimum: with minimum 2 and three choices,
    // value 4 is index 2 and value 5 gives -1. The subtraction is done in 64 bits so that it
    // cannot overflow.
    const long long index = static_cast<long long>(value) - item->minimum;
    return index >= 0 && index < item->choice_count ? static_cast<int>(index) : -1;
}

void value_text(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, char* out, size_t size)
{
    if (item->type == OSTREL_RUNTIME_UI_ACTION) {
        copy_text(out, size, ">");
        return;
    }
    if (item->type == OSTREL_RUNTIME_UI_TEXT) {
        ostrel_runtime_ui_current_text(ui, item, out, static_cast<int>(size));
        return;
    }
    int value = 0;
    // A question mark stands for a value the host cannot supply, and below for one that matches no
    // choice. A choice item without labels falls through to the plain number.
    if (!ostrel_runtime_ui_current_value(ui, item, &value)) {
        copy_text(out, size, "?");
        return;
    }
    if (item->type == OSTREL_RUNTIME_UI_BOOL) {
        copy_text(out, size, value ? "On" : "Off");
    } else if (item->type == OSTREL_RUNTIME_UI_CHOICE && item->choices && item->choice_count > 0) {
        const int index = choice_index(item, value);
        copy_text(out, size, index >= 0 && item->choices[index] ? item->choices[index] : "?");
    } else {
        std::snprintf(out, size, "%d", value);
    }
}

int next_value(const OstrelRuntimeUiItem* item, int current, int direction, int repeat, int* out)
{
    if (item->type == OSTREL_RUNTIME_UI_BOOL) {
        // A held key would flip the switch back and forth, so repeats are ignored. The direction
        // does not matter for two states.
        if (repeat)
            return 0;
        *out = current ? 0 : 1;
        return 1;
    }
    if (item->type == OSTREL_RUNTIME_UI_CHOICE) {
        // Without a choice count, the inclusive range gives the number of choices: 0 to 3 makes
        // four.
        const long long count = item->choice_count > 0
                                    ? item->choice_count
                                    : static_cast<long long>(item->maximum) - item->minimum + 1;
        if (count <= 0)
            return 0;
        long long index;
        if (item->choice_values) {
            // A current value missing from the table counts as index 0, so a step right lands on
            // the second entry and a step left on the last.
            index = 0;
            for (int i = 0; i < item->choice_count; ++i)
                if (item->choice_values[i] == current) {
                    index = i;
                    break;
                }
        } else {
            // With minimum 2, three choices and current 2, a step left makes the index -1. The C++
            // remainder keeps that sign, so adding count and taking the remainder again gives 2,
            // which is value 4.
            index = static_cast<long long>(current) - item->minimum;
        }
        // A value outside the range counts from its own place, brought back in.
        long long next = ((index + (direction < 0 ? -1 : 1)) % count + count) % count;
        *out = item->choice_values ? item->choice_values[next] : static_cast<int>(item->minimum + next);
        return 1;
    }
    // Plain numbers stop at their limits instead of wrapping. With a range of 0 to 10 and step 4,
    // 8 goes right to 10, and then left to 6. The 64-bit sum cannot overflow before it is clamped.
    const long long step = item->step > 0 ? item->step : 1;
    long long v = static_cast<long long>(current) + (direction < 0 ? -step : step);
    if (v < item->minimum)
        v = item->minimum;
    if (v > item->maximum)
        v = item->maximum;
    *out = static_cast<int>(v);
    return 1;
}

}  // namespace

extern "C" {

OstrelRuntimeUi* ostrel_runtime_ui_create(const OstrelRuntimeUiConfig* config)
{
    if (!config || !config->items || config->item_count <= 0)
        return nullptr;
    // The zero fill matters: the menu starts closed on the section list, and the owned_ pointers
    // that are never set stay null, which free accepts.
    auto* ui = static_cast<OstrelRuntimeUi*>(std::calloc(1, sizeof(OstrelRuntimeUi)));
    if (!ui)
        return nullptr;
    // Only the struct is copied. The items array is still the caller's and must stay valid while
    // ui->config points at it.
    ui->config = *config;
    // Each item adds at most one section, so one slot per item is enough.
    ui->sections = static_cast<char**>(std::calloc(static_cast<size_t>(config->item_count), sizeof(char*)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    // Sections appear in the order in which the items first name them, and items of one section
    // need not be adjacent.
    for (int i = 0; i < config->item_count; ++i) {
        const char* path = item_path(&config->items[i]);
        if (!path_valid(path))
            continue;
        const size_t len = first_component_length(path);
        bool known = false;
        for (int s = 0; s < ui->section_count && !known; ++s)
            known = std::strlen(ui->sections[s]) == len && std::strncmp(ui->sections[s], path, len) == 0;
        if (known)
            continue;
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (!name)
            continue;
        std::memcpy(name, path, len);
        name[len] = 0;
        ui->sections[ui->section_count++] = name;
    }
    ui->dim = 150.0f / 255.0f;
    ui->opacity = 1.0f;
    return ui;
}

void ostrel_runtime_ui_destroy(OstrelRuntimeUi* ui)
{
    if (!ui)
        return;
    // Closing comes before any memory is freed, because the visibility callback may run here. The
    // host's callback context must therefore still be alive.
    set_open(ui, 0);
    for (int s = 0; s < ui->section_count; ++s)
        std::free(ui->sections[s]);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_view_choices);
    std::free(ui->owned_view_values);
    std::free(ui->owned_confirm_prompts);
    std::free(ui);
}

int ostrel_runtime_ui_is_open(const OstrelRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void ostrel_runtime_ui_open(OstrelRuntimeUi* ui)
{
    if (!ui)
        return;
    // The menu opens on the section list, but section_index is kept, so the section used last is
    // still highlighted. On a menu that is already open this only returns to the list, without a
    // callback.
    ui->in_section = 0;
    clear_page(ui);
    set_open(ui, 1);
}

void ostrel_runtime_ui_close(OstrelRuntimeUi* ui)
{
    if (!ui)
        return;
    // Text being edited is abandoned, not committed.
    ui->editing_text = 0;
    // Removes the prompt together with its pending confirmation, so after reopening the action
    // needs both presses again. Other status messages are left to run out.
    if (ui->confirm_item)
        show_status(ui, nullptr, 0);
    ui->in_section = 0;
    clear_page(ui);
    set_open(ui, 0);
}

// Returns 1 when the menu took the input. While open it takes everything, releases and unknown
// inputs included; while closed it takes only a fresh press of the toggle.
int ostrel_runtime_ui_handle_input(OstrelRuntimeUi* ui, int input, int pressed, int repeat)
{
    if (!ui)
        return 0;
    ui->pointer_down = 0;
    if (!ui->open) {
        if (input == OSTREL_RUNTIME_UI_INPUT_TOGGLE && pressed && !repeat) {
            ostrel_runtime_ui_open(ui);
            return 1;
        }
        return 0;
    }
    if (!pressed)
        return 1;
    switch (input) {
    case OSTREL_RUNTIME_UI_INPUT_TOGGLE:
        // Ignoring repeats keeps a held toggle key from closing the menu it has just opened.
        if (!repeat)
            ostrel_runtime_ui_close(ui);
        break;
    case OSTREL_RUNTIME_UI_INPUT_BACK:
        if (repeat)
            break;
        // Back goes up one level at a time: out of a folder, then out of the section, then out of
        // the menu. leave_folder returns 0 on a section's root page, which is what leads to
        // leaving the section.
        if (!ui->in_section)
            ostrel_runtime_ui_close(ui);
        else if (!ostrel_runtime_ui_leave_folder(ui))
            ostrel_runtime_ui_leave_section(ui);
        break;
    case OSTREL_RUNTIME_UI_INPUT_UP:
    case OSTREL_RUNTIME_UI_INPUT_DOWN: {
        const int delta = input == OSTREL_RUNTIME_UI_INPUT_UP ? -1 : 1;
        if (!ui->in_section) {
            ui->section_index = wrap(ui->section_index, delta, ui->section_count);
            break;
        }
        const int count = ostrel_runtime_ui_page_entry_count(ui);
        int row = ui->row_index;
        // Tries each row at most once, so the loop ends even when no row can be selected, and the
        // selection then stays where it was.
        for (int n = 0; n < count; ++n) {
            row = wrap(row, delta, count);
            if (row_selectable(ui, row)) {
                ui->row_index = row;
                break;
            }
        }
        break;
    }
    case OSTREL_RUNTIME_UI_INPUT_LEFT:
    case OSTREL_RUNTIME_UI_INPUT_RIGHT:
        // With activate at 0, only values change; folders, actions and text items ignore left and
        // right.
        if (ui->in_section)
            ostrel_runtime_ui_adjust_current(ui, input == OSTREL_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case OSTREL_RUNTIME_UI_INPUT_ACCEPT:
        // Accept passes direction 1, so on a value item it acts like a step right.
        if (ui->in_section)
            ostrel_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat)
            ostrel_runtime_ui_enter_section(ui, ui->section_index);
        break;
    default:
        break;
    }
    return 1;
}

// Acts on the selected row and returns 1 only when something happened: a folder was entered, an
// action ran, text editing began or a value was changed. Showing a confirmation prompt returns 0.
int ostrel_runtime_ui_adjust_current(OstrelRuntimeUi* ui, int direction, int activate, int repeat)
{
    if (!ui || !ui->in_section)
        return 0;
    PageRow row{nullptr, nullptr, 0};
    if (ui->row_index < 0 || ui->row_index >= walk_page(ui, ui->row_index, &row))
        return 0;
    if (!row.item)
        return activate && !repeat ? ostrel_runtime_ui_enter_folder(ui, ui->row_index) : 0;
    const OstrelRuntimeUiItem* item = row.item;
    if (!ostrel_runtime_ui_item_enabled(ui, item))
        return 0;
    const OstrelRuntimeUiCallbacks& cb = ui->config.callbacks;
    if (item->type == OSTREL_RUNTIME_UI_ACTION) {
        if (!activate || repeat || !cb.run_action)
            return 0;
        const char* prompt = confirm_prompt_of(ui, item);
        // The first press only shows the prompt and stops here; a second press while it is still
        // showing lets the action run.
        if (prompt && !ostrel_runtime_ui_confirm(ui, item, prompt))
            return 0;
        if (!cb.run_action(cb.context, item))
            return 0;
        show_status(ui, "Done", kStatusShort);
        return 1;
    }
    if (item->type == OSTREL_RUNTIME_UI_TEXT) {
        if (!activate || repeat)
            return 0;
        // Editing works on a copy of the host's text, which starts empty if the host supplies
        // none. The item itself changes only through ostrel_runtime_ui_commit_text.
        ostrel_runtime_ui_current_text(ui, item, ui->edit_buffer, sizeof ui->edit_buffer);
        ui->editing_text = 1;
        return 1;
    }
    int current = 0;
    if (!cb.set_value || !ostrel_runtime_ui_current_value(ui, item, &current))
        return 0;
    int next = current;
    // A number already at its limit comes back unchanged, so nothing is set, saved or reported.
    if (!next_value(item, current, direction, repeat, &next) || next == current)
        return 0;
    if (!cb.set_value(cb.context, item, next))
        return 0;
    show_status(ui, "Saved", kStatusShort);
    // Saving follows each value the host accepted; a refused one returns above without a status or
    // a save.
    if (cb.save)
        cb.save(cb.context);
    return 1;
}

void ostrel_runtime_ui_enter_section(OstrelRuntimeUi* ui, int section)
{
    if (!ui || section < 0 || section >= ui->section_count)
        return;
    ui->section_index = section;
    ui->in_section = 1;
    // The old page must be cleared first, because the selection below walks whatever page is
    // current.
    clear_page(ui);
    select_first_selectable(ui);
}

int ostrel_runtime_ui_open_section(OstrelRuntimeUi* ui, const char* name)
{
    if (!ui || !name)
        return 0;
    for (int s = 0; s < ui->section_count; ++s)
        if (std::strcmp(ui->sections[s], name) == 0) {
            // Opening resets to the section list, so it has to come before entering the section.
            // An unknown name returns 0 and leaves the menu as it was.
            ostrel_runtime_ui_open(ui);
            ostrel_runtime_ui_enter_section(ui, s);
            return 1;
        }
    return 0;
}

void ostrel_runtime_ui_leave_section(OstrelRuntimeUi* ui)
{
    if (!ui)
        return;
    ui->in_section = 0;
    clear_page(ui);
}

int ostrel_runtime_ui_enter_folder(OstrelRuntimeUi* ui, int page_row)
{
    // The depth limit keeps row_stack within bounds.
    if (!ui || ui->page_depth >= OSTREL_RUNTIME_UI_MAX_DEPTH)
        return 0;
    PageRow row{nullptr, nullptr, 0};
    if (page_row < 0 || page_row >= walk_page(ui, page_row, &row) || row.item || row.folder_len == 0)
        return 0;
    const size_t used = std::strlen(ui->page);
    const size_t sep = used ? 1 : 0;
    // Leaves room for the separator, the name and the terminator; a path that would not fit is
    // refused, not cut, since a cut path would name another page.
    if (used + row.folder_len + sep >= sizeof ui->page)
        return 0;
    // Remembers the row of the folder so that leaving it puts the selection back there.
    ui->row_stack[ui->page_depth++] = ui->row_index;
    if (sep)
        ui->page[used] = '/';
    // From page "Scaling", entering "Filters" gives "Scaling/Filters". The name is copied by
    // length because the item's path may continue after it.
    std::memcpy(ui->page + used + sep, row.folder, row.folder_len);
    ui->page[used + sep + row.folder_len] = 0;
    select_first_selectable(ui);
    return 1;
}

int ostrel_runtime_ui_leave_folder(OstrelRuntimeUi* ui)
{
    if (!ui || !ui->page[0])
        return 0;
    // Drops the last component: "Scaling/Filters" becomes "Scaling", and a single component leaves
    // the section's root page.
    char* slash = std::strrchr(ui->page, '/');
    if (slash)
        *slash = 0;
    else
        ui->page[0] = 0;
    if (ui->page_depth > 0)
        ui->row_index = ui->row_stack[--ui->page_depth];
    else
        ui->row_index = 0;
    return 1;
}

int ostrel_runtime_ui_page_entry_count(const OstrelRuntimeUi* ui) { return ui ? walk_page(ui, -1, nullptr) : 0; }

// Null is returned for a folder row as well as for a row that does not exist; only the folder row
// also fills in the name, cut to fit size.
const OstrelRuntimeUiItem* ostrel_runtime_ui_page_entry(const OstrelRuntimeUi* ui, int row, char* folder, int size)
{
    if (folder && size > 0)
        folder[0] = 0;
    if (!ui || row < 0)
        return nullptr;
    PageRow found{nullptr, nullptr, 0};
    if (row >= walk_page(ui, row, &found))
        return nullptr;
    if (!found.item && folder && size > 0) {
        const size_t n = found.folder_len < static_cast<size_t>(size - 1) ? found.folder_len : size - 1;
        std::memcpy(folder, found.folder, n);
        folder[n] = 0;
    }
    return found.item;
}

void ostrel_runtime_ui_page_title(const OstrelRuntimeUi* ui, char* out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    char path[256];
    if (!ui || !page_path(ui, path))
        return;
    int n = 0;
    // Five free bytes cover the longest step, three characters for a separator, plus the
    // terminator. Plain text therefore ends four short of size: a buffer of 8 holds 4 letters.
    // "Video/Scaling" becomes "Video > Scaling".
    for (const char* p = path; *p && size - n >= 5; ++p) {
        if (*p == '/') {
            std::memcpy(out + n, " > ", 3);
            n += 3;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
}

int ostrel_runtime_ui_section_item_count(const OstrelRuntimeUi* ui, int section)
{
    if (!ui || section < 0 || section >= ui->section_count)
        return 0;
    int count = 0;
    // Compares whole paths, so items inside the section's folders are not counted.
    for (int i = 0; i < ui->config.item_count; ++i)
        count += std::strcmp(item_path(&ui->config.items[i]), ui->sections[section]) == 0;
    return count;
}

const OstrelRuntimeUiItem* ostrel_runtime_ui_section_item(const OstrelRuntimeUi* ui, int section, int row)
{
    if (!ui || section < 0 || section >= ui->section_count || row < 0)
        return nullptr;
    // The && stops before row-- for items of other sections, so row counts down only over this
    // section's own items.
    for (int i = 0; i < ui->config.item_count; ++i)
        if (std::strcmp(item_path(&ui->config.items[i]), ui->sections[section]) == 0 && row-- == 0)
            return &ui->config.items[i];
    return nullptr;
}

int ostrel_runtime_ui_view_row_count(const OstrelRuntimeUi* ui)
{
    if (!ui)
        return 0;
    // Lets a renderer treat the section list and a page's rows as one list, without knowing which
    // level is showing.
    return ui->in_section ? ostrel_runtime_ui_page_entry_count(ui) : ui->section_count;
}

int ostrel_runtime_ui_view_selected_row(const OstrelRuntimeUi* ui)
{
    if (!ui)
        return 0;
    return ui->in_section ? ui->row_index : ui->section_index;
}

int ostrel_runtime_ui_view_row(const OstrelRuntimeUi* ui, int row, OstrelRuntimeUiRowView* out)
{
    if (!ui || !out || row < 0 || row >= ostrel_runtime_ui_view_row_count(ui))
        return 0;
    *out = OstrelRuntimeUiRowView{};
    out->enabled = 1;
    if (!ui->in_section) {
        copy_text(out->label, sizeof out->label, ui->sections[row]);
        return 1;
    }
    // For a folder row this call writes the folder's name into the label and returns null, so the
    // row keeps an empty value and stays enabled. For an item the label is filled in below.
    out->item = ostrel_runtime_ui_page_entry(ui, row, out->label, sizeof out->label);
    if (out->item) {
        copy_text(out->label, sizeof out->label, out->item->label);
        value_text(ui, out->item, out->value, sizeof out->value);
        out->enabled = ostrel_runtime_ui_item_enabled(ui, out->item);
    }
    return 1;
}

int ostrel_runtime_ui_item_enabled(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item)
{
    if (!ui || !item)
        return 0;
    const OstrelRuntimeUiCallbacks& cb = ui->config.callbacks;
    // A fullscreen window has no scale to choose.
    if (item->key && std::strcmp(item->key, "display.window_scale") == 0) {
        // The fullscreen setting is looked up by key among the same items. If it is absent, or the
        // host cannot give its value, the scale stays available. This check comes before the
        // host's own is_enabled.
        for (int i = 0; i < ui->config.item_count; ++i) {
            const OstrelRuntimeUiItem* other = &ui->config.items[i];
            int value = 0;
            if (other->key && std::strcmp(other->key, "display.fullscreen") == 0 &&
                ostrel_runtime_ui_current_value(ui, other, &value) && value != 0)
                return 0;
        }
    }
    // Without an is_enabled callback every remaining item counts as enabled.
    return !cb.is_enabled || cb.is_enabled(cb.context, item) ? 1 : 0;
}

int ostrel_runtime_ui_current_value(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, int* out)
{
    if (!ui || !item || !out || !ui->config.callbacks.get_value)
        return 0;
    return ui->config.callbacks.get_value(ui->config.callbacks.context, item, out) ? 1 : 0;
}

int ostrel_runtime_ui_current_text(const OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (!ui || !item || !ui->config.callbacks.get_text)
        return 0;
    const int ok = ui->config.callbacks.get_text(ui->config.callbacks.context, item, out, size) ? 1 : 0;
    // A host that reports failure may already have written something, so the buffer is emptied
    // again; the last byte is set so that the text is terminated in any case.
    if (!ok)
        out[0] = 0;
    out[size - 1] = 0;
    return ok;
}

// Hands the text to the host, with null passed as an empty string. It leaves editing_text alone,
// so ending the edit is a separate step.
int ostrel_runtime_ui_commit_text(OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, const char* text)
{
    if (!ui || !item || !ui->config.callbacks.set_text)
        return 0;
    const OstrelRuntimeUiCallbacks& cb = ui->config.callbacks;
    if (!cb.set_text(cb.context, item, text ? text : ""))
        return 0;
    show_status(ui, "Saved", kStatusShort);
    if (cb.save)
        cb.save(cb.context);
    return 1;
}

int ostrel_runtime_ui_confirm(OstrelRuntimeUi* ui, const OstrelRuntimeUiItem* item, const char* prompt)
{
    if (!ui || !item)
        return 0;
    // The second press counts only while the prompt still has frames left. Any other status shown
    // in between has already cleared confirm_item.
    if (ui->confirm_item && ui->status_frames != 0) {
        // Items are matched by key and not by address, with a null key read as empty.
        const char* a = ui->confirm_item->key ? ui->confirm_item->key : "";
        const char* b = item->key ? item->key : "";
        if (std::strcmp(a, b) == 0) {
            // The confirmation is used up, so the next press asks again.
            ui->confirm_item = nullptr;
            return 1;
        }
    }
    show_status(ui, prompt ? prompt : "Press again to confirm", kStatusLong);
    // Must follow show_status, which clears this field.
    ui->confirm_item = item;
    return 0;
}

int ostrel_runtime_ui_wants_text_input(const OstrelRuntimeUi* ui) { return ui && ui->open && ui->editing_text ? 1 : 0; }

// Null or empty text clears the line. Either way a pending confirmation is cancelled.
void ostrel_runtime_ui_set_status(OstrelRuntimeUi* ui, const char* text)
{
    if (ui)
        show_status(ui, text, kStatusLong);
}

// The toast has no frame count here: it stays visible while either text is non-empty, and passing
// null or empty for both hides it.
void ostrel_runtime_ui_set_toast(OstrelRuntimeUi* ui, const char* title, const char* body)
{
    if (!ui)
        return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int ostrel_runtime_ui_toast_visible(const OstrelRuntimeUi* ui)
{
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

void ostrel_runtime_ui_set_backdrop(OstrelRuntimeUi* ui, float dim, float opacity)
{
    if (!ui)
        return;
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };  // NaN gives 0
    ui->dim = clamp01(dim);
    ui->opacity = clamp01(opacity);
}

}  // extern "C"
