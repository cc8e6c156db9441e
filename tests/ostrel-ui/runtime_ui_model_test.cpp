// The runtime menu model and the standard rows over a fake host that keeps
// values by key and records every callback: sections and folders, the input
// machine, value stepping, confirmations, the status line and the builder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime_ui_model.h"

namespace {

// The callback context for one menu. Tests set the maps to decide what the model can read, and
// look at the lists and counters to see what it called.
struct FakeHost {
    std::map<std::string, int> values;
    // Being in the map disables the row. The number stored with the key is not looked at.
    std::map<std::string, int> disabled;
    std::map<std::string, std::string> texts;
    // Calls in the order they came, sets as "key=value" and actions as the key alone.
    std::vector<std::string> sets, actions;
    // One entry per visibility report, 1 for opened and 0 for closed, so a doubled or missing
    // report shows up.
    std::vector<int> visibility;
    int saves = 0;
    // What fake_action returns. 0 lets a test play a failing action, which is still recorded.
    int action_result = 1;
};

// A null item or a null key gives an empty string, so the maps can be searched without a check.
std::string key_of(const OstrelRuntimeUiItem* item) { return item && item->key ? item->key : ""; }

// A key without a value returns 0 and leaves *out alone. Tests use this to make a row unreadable.
int fake_get(void* c, const OstrelRuntimeUiItem* item, int* out)
{
    auto* h = static_cast<FakeHost*>(c);
    auto it = h->values.find(key_of(item));
    if (it == h->values.end())
        return 0;
    *out = it->second;
    return 1;
}
// Stores the value without checking any range, so a clamp or wrap seen in a test is the model's
// own work.
int fake_set(void* c, const OstrelRuntimeUiItem* item, int value)
{
    auto* h = static_cast<FakeHost*>(c);
    h->values[key_of(item)] = value;
    h->sets.push_back(key_of(item) + "=" + std::to_string(value));
    return 1;
}
int fake_action(void* c, const OstrelRuntimeUiItem* item)
{
    auto* h = static_cast<FakeHost*>(c);
    h->actions.push_back(key_of(item));
    return h->action_result;
}
int fake_enabled(void* c, const OstrelRuntimeUiItem* item)
{
    return static_cast<FakeHost*>(c)->disabled.count(key_of(item)) ? 0 : 1;
}
void fake_save(void* c) { ++static_cast<FakeHost*>(c)->saves; }
void fake_visibility(void* c, int open) { static_cast<FakeHost*>(c)->visibility.push_back(open); }
// snprintf cuts the text to size - 1 characters, so the length a test finds shows how large a
// buffer the model offered.
int fake_get_text(void* c, const OstrelRuntimeUiItem* item, char* out, int size)
{
    auto* h = static_cast<FakeHost*>(c);
    auto it = h->texts.find(key_of(item));
    if (it == h->texts.end())
        return 0;
    std::snprintf(out, static_cast<size_t>(size), "%s", it->second.c_str());
    return 1;
}
int fake_set_text(void* c, const OstrelRuntimeUiItem* item, const char* text)
{
    static_cast<FakeHost*>(c)->texts[key_of(item)] = text;
    return 1;
}

// The values are given by position and must follow the order of the struct's fields, with the
// context first. The host has to outlive the menu that gets its address.
OstrelRuntimeUiCallbacks callbacks_for(FakeHost* h)
{
    return OstrelRuntimeUiCallbacks{h,         fake_get,        fake_set,      fake_action, fake_enabled,
                                    fake_save, fake_visibility, fake_get_text, fake_set_text};
}

// The key is also passed as the label, which lets tests compare shown labels with keys.
OstrelRuntimeUiItem make_item(const char* key, const char* section, int type, int minimum = 0, int maximum = 1,
                              int step = 1, const char* const* choices = nullptr, int choice_count = 0,
                              const int* values = nullptr)
{
    return OstrelRuntimeUiItem{key, section, key, "", type, minimum, maximum, step, choices, choice_count, values};
}

// A menu with its host and items in one object. The config holds the addresses of host and of the
// items' storage, so the object must stay where it is and the vector must not grow.
struct Menu {
    FakeHost host;
    std::vector<OstrelRuntimeUiItem> items;
    OstrelRuntimeUi* ui = nullptr;
    explicit Menu(std::vector<OstrelRuntimeUiItem> list, uint32_t nav = 0) : items(std::move(list))
    {
        OstrelRuntimeUiConfig config{};
        config.items = items.data();
        config.item_count = static_cast<int>(items.size());
        config.callbacks = callbacks_for(&host);
        config.navigation_flags = nav;
        ui = ostrel_runtime_ui_create(&config);
    }
    // Runs before the members are destroyed, so the host is still there when destroying an open
    // menu reports its closing. A test may set ui to null after destroying it by hand.
    ~Menu() { ostrel_runtime_ui_destroy(ui); }
    void press(int input, int repeat = 0) { ostrel_runtime_ui_handle_input(ui, input, 1, repeat); }
    std::vector<std::string> sections() const
    {
        return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
    }
    // Row labels of the current view, sections and folders as "[name]".
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (int r = 0; r < ostrel_runtime_ui_view_row_count(ui); ++r) {
            OstrelRuntimeUiRowView v{};
            EXPECT_EQ(ostrel_runtime_ui_view_row(ui, r, &v), 1);
            // A row without an item is a section or folder, and the brackets keep it apart from an
            // item with the same name.
            out.push_back(v.item ? std::string(v.label) : "[" + std::string(v.label) + "]");
        }
        return out;
    }
    std::string selected() const
    {
        OstrelRuntimeUiRowView v{};
        ostrel_runtime_ui_view_row(ui, ostrel_runtime_ui_view_selected_row(ui), &v);
        return v.label;
    }
};

using Strings = std::vector<std::string>;

// Refused in turn are a null config, one with no items pointer and one with items but a count of
// 0. One item is enough, and the fields left at zero then take the defaults checked here.
TEST(RuntimeUiModel, CreateRefusesEmptyConfigs)
{
    OstrelRuntimeUiItem one = make_item("a", "S", OSTREL_RUNTIME_UI_BOOL);
    OstrelRuntimeUiConfig config{};
    EXPECT_EQ(ostrel_runtime_ui_create(nullptr), nullptr);
    EXPECT_EQ(ostrel_runtime_ui_create(&config), nullptr);
    config.items = &one;
    EXPECT_EQ(ostrel_runtime_ui_create(&config), nullptr);
    config.item_count = 1;
    OstrelRuntimeUi* ui = ostrel_runtime_ui_create(&config);
    ASSERT_NE(ui, nullptr);
    EXPECT_FLOAT_EQ(ui->dim, 150.0f / 255.0f);
    EXPECT_FLOAT_EQ(ui->opacity, 1.0f);
    EXPECT_EQ(ostrel_runtime_ui_is_open(ui), 0);
    ostrel_runtime_ui_destroy(ui);
    // Destroying and sending input to a null menu are both allowed, and the input counts as not
    // handled.
    ostrel_runtime_ui_destroy(nullptr);
    EXPECT_EQ(ostrel_runtime_ui_handle_input(nullptr, OSTREL_RUNTIME_UI_INPUT_TOGGLE, 1, 0), 0);
}

// Sections appear in the order of their first valid item. Paths with an empty part, such as
// "/Display", "Display//Deep" and "Display/", are dropped with their rows. A null or empty section
// falls under Settings.
TEST(RuntimeUiModel, SectionsFoldersAndInvalidPaths)
{
    Menu m({make_item("d1", "Display", OSTREL_RUNTIME_UI_BOOL), make_item("bad1", "/Display", OSTREL_RUNTIME_UI_BOOL),
            make_item("adv1", "Display/Advanced", OSTREL_RUNTIME_UI_BOOL),
            make_item("bad2", "Display//Deep", OSTREL_RUNTIME_UI_BOOL), make_item("a1", "Audio", OSTREL_RUNTIME_UI_BOOL),
            make_item("d2", "Display", OSTREL_RUNTIME_UI_BOOL),
            make_item("adv2", "Display/Advanced", OSTREL_RUNTIME_UI_BOOL),
            make_item("bad3", "Display/", OSTREL_RUNTIME_UI_BOOL), make_item("deep", "Display/Advanced/More", 0),
            make_item("n1", nullptr, OSTREL_RUNTIME_UI_BOOL), make_item("n2", "", OSTREL_RUNTIME_UI_BOOL)});
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(m.sections(), (Strings{"Display", "Audio", "Settings"}));
    EXPECT_EQ(m.rows(), (Strings{"[Display]", "[Audio]", "[Settings]"}));  // no items on the list
    ostrel_runtime_ui_enter_section(m.ui, 0);
    // A folder takes the place of its first item, here between d1 and d2, and adv2 does not list
    // it again.
    EXPECT_EQ(m.rows(), (Strings{"d1", "[Advanced]", "d2"}));
    // Counts the items that lie directly in the section, d1 and d2, and leaves out the folder row
    // between them. The index of d2 is therefore 1 here but 2 on the page.
    EXPECT_EQ(ostrel_runtime_ui_section_item_count(m.ui, 0), 2);
    EXPECT_EQ(key_of(ostrel_runtime_ui_section_item(m.ui, 0, 1)), "d2");
    char folder[4] = "x";
    // A null result with a name in the buffer marks a folder. Past the last row the result is null
    // too, but the name is empty.
    EXPECT_EQ(ostrel_runtime_ui_page_entry(m.ui, 1, folder, sizeof folder), nullptr);
    EXPECT_STREQ(folder, "Adv");  // cut to size - 1
    EXPECT_EQ(ostrel_runtime_ui_page_entry(m.ui, 9, folder, sizeof folder), nullptr);
    EXPECT_STREQ(folder, "");
    ASSERT_EQ(ostrel_runtime_ui_enter_folder(m.ui, 1), 1);
    // The item at "Display/Advanced/More" makes a folder row here without being listed itself.
    EXPECT_EQ(m.rows(), (Strings{"adv1", "adv2", "[More]"}));
    char title[64];
    ostrel_runtime_ui_page_title(m.ui, title, sizeof title);
    EXPECT_STREQ(title, "Display > Advanced");
    // With 12 bytes, "Display" leaves 5, enough for the separator. After that 2 are left, so the
    // folder name is not begun.
    ostrel_runtime_ui_page_title(m.ui, title, 12);
    EXPECT_STREQ(title, "Display > ");  // stops with fewer than 5 bytes left
    EXPECT_EQ(ostrel_runtime_ui_enter_folder(m.ui, 0), 0);  // an item row
    ostrel_runtime_ui_enter_section(m.ui, 2);
    EXPECT_EQ(m.rows(), (Strings{"n1", "n2"}));
}

TEST(RuntimeUiModel, FolderDepthAndBackRestoresTheRow)
{
    // Nine nested folders below one item, the entry folder at row 1.
    std::string path = "S";
    std::vector<std::string> paths;
    for (int i = 0; i < 9; ++i) {
        // Gives S/F0, S/F0/F1 and so on down to F8. The item uses the last one, and the folders on
        // the way exist because of it.
        path += "/F" + std::to_string(i);
        paths.push_back(path);
    }
    // The item keeps a plain pointer to the path's characters, so paths is declared before the
    // menu and outlives it.
    Menu m({make_item("top", "S", 0), make_item("deepest", paths.back().c_str(), 0)});
    ostrel_runtime_ui_open(m.ui);
    m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.ui->in_section, 1);
    m.press(OSTREL_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.ui->row_index, 1);
    for (int level = 0; level < 8; ++level) {
        // Each page on the way down has a single row, the next folder, so ACCEPT enters it without
        // moving first.
        m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
        EXPECT_EQ(m.ui->page_depth, level + 1);
    }
    // A copy, so the comparison after the refused entry cannot compare the menu's buffer with
    // itself.
    const std::string page = m.ui->page;
    // Eight levels are the limit. The ninth entry returns 0 and must leave both the depth and the
    // page as they were.
    EXPECT_EQ(ostrel_runtime_ui_enter_folder(m.ui, 0), 0);  // ninth level
    EXPECT_EQ(m.ui->page_depth, 8);
    EXPECT_EQ(page, m.ui->page);
    for (int level = 8; level > 0; --level)
        m.press(OSTREL_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(m.ui->page, "");
    EXPECT_EQ(m.ui->row_index, 1);  // the folder row that was entered
    // From the section's top page BACK returns to the section list, and the next one closes the
    // menu.
    m.press(OSTREL_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.ui->in_section, 0);
    m.press(OSTREL_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(ostrel_runtime_ui_is_open(m.ui), 0);
}

// The return value tells whether the menu took the input. A closed menu takes a fresh TOGGLE press
// and refuses the others tried here, while an open one also takes releases and repeats.
TEST(RuntimeUiModel, OpenCloseAndVisibility)
{
    Menu m({make_item("a", "S", 0)});
    EXPECT_EQ(ostrel_runtime_ui_handle_input(m.ui, OSTREL_RUNTIME_UI_INPUT_DOWN, 1, 0), 0);
    EXPECT_EQ(ostrel_runtime_ui_handle_input(m.ui, OSTREL_RUNTIME_UI_INPUT_TOGGLE, 1, 1), 0);  // repeat
    EXPECT_EQ(ostrel_runtime_ui_handle_input(m.ui, OSTREL_RUNTIME_UI_INPUT_TOGGLE, 0, 0), 0);  // release
    EXPECT_EQ(ostrel_runtime_ui_handle_input(m.ui, OSTREL_RUNTIME_UI_INPUT_TOGGLE, 1, 0), 1);
    EXPECT_EQ(ostrel_runtime_ui_is_open(m.ui), 1);
    ostrel_runtime_ui_open(m.ui);  // already open: no second report
    EXPECT_EQ(ostrel_runtime_ui_handle_input(m.ui, OSTREL_RUNTIME_UI_INPUT_UP, 0, 0), 1);
    EXPECT_EQ(ostrel_runtime_ui_handle_input(m.ui, OSTREL_RUNTIME_UI_INPUT_TOGGLE, 1, 1), 1);
    EXPECT_EQ(ostrel_runtime_ui_is_open(m.ui), 1);  // repeats do not close
    m.press(OSTREL_RUNTIME_UI_INPUT_TOGGLE);
    EXPECT_EQ(ostrel_runtime_ui_is_open(m.ui), 0);
    // The menu is already closed, so this must add no report to the list checked at the end.
    ostrel_runtime_ui_close(m.ui);
    ASSERT_TRUE(ostrel_runtime_ui_open_section(m.ui, "S"));
    // Names are matched with case. The failed call leaves the menu open in the section it was in.
    EXPECT_FALSE(ostrel_runtime_ui_open_section(m.ui, "s"));
    EXPECT_EQ(m.ui->in_section, 1);
    // The TOGGLE press opens, the second one closes, and open_section opens again. The extra open
    // and close calls leave no trace.
    EXPECT_EQ(m.host.visibility, (std::vector<int>{1, 0, 1}));
}

TEST(RuntimeUiModel, DestroyOfAnOpenMenuReportsClosing)
{
    auto* m = new Menu({make_item("a", "S", 0)});
    FakeHost* host = &m->host;
    ostrel_runtime_ui_open(m->ui);
    std::vector<int> seen;
    // Drops the report from opening, so what is left comes from the destroy call.
    host->visibility.clear();
    ostrel_runtime_ui_destroy(m->ui);
    seen = host->visibility;
    // The menu is gone, so the destructor must not destroy it again. The list was copied first
    // because the host goes with m.
    m->ui = nullptr;
    delete m;
    EXPECT_EQ(seen, (std::vector<int>{0}));
}

// With the skip flag set, UP and DOWN pass over disabled rows and wrap at both ends. Repeated
// presses move as well.
TEST(RuntimeUiModel, NavigationWrapsAndSkipsDisabledRows)
{
    Menu m({make_item("display.fullscreen", "D", OSTREL_RUNTIME_UI_CHOICE, 0, 2),
            make_item("display.window_scale", "D", OSTREL_RUNTIME_UI_INT, 1, 8),
            make_item("last", "D", OSTREL_RUNTIME_UI_BOOL), make_item("other", "E", 0)},
           OSTREL_RUNTIME_UI_NAVIGATION_SKIP_DISABLED);
    m.host.values = {{"display.fullscreen", 1}, {"display.window_scale", 2}, {"last", 0}};
    ostrel_runtime_ui_open(m.ui);
    m.press(OSTREL_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.ui->section_index, 1);  // wraps back
    m.press(OSTREL_RUNTIME_UI_INPUT_DOWN, 1);
    EXPECT_EQ(m.ui->section_index, 0);
    m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.selected(), "display.fullscreen");
    // The host reports this row as enabled. The model itself disables the window scale while
    // display.fullscreen reads nonzero.
    EXPECT_EQ(ostrel_runtime_ui_item_enabled(m.ui, &m.items[1]), 0);  // fullscreen on
    m.press(OSTREL_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.selected(), "last");
    m.press(OSTREL_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.selected(), "display.fullscreen");
    // With fullscreen off, the next DOWN stops at row 1 instead of skipping to row 2.
    m.host.values["display.fullscreen"] = 0;
    m.press(OSTREL_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.selected(), "display.window_scale");
    // Every row disabled: the selection stays.
    m.host.disabled = {{"display.fullscreen", 1}, {"display.window_scale", 1}, {"last", 1}};
    m.press(OSTREL_RUNTIME_UI_INPUT_DOWN);
    m.press(OSTREL_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.selected(), "display.window_scale");
    // The skip flag only steers movement, so a disabled row can still be the selected one.
    // Changing it must not reach the host.
    m.press(OSTREL_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_TRUE(m.host.sets.empty());  // disabled rows do not change
    ostrel_runtime_ui_leave_section(m.ui);
    ostrel_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.ui->row_index, 0);  // none selectable
}

// BOOL flips, INT steps and clamps, CHOICE steps and wraps. set_value and the save run once when
// the value changes, and not at all when it stays the same.
TEST(RuntimeUiModel, ValueSteppingTable)
{
    static const char* const kChoices[] = {"Low", "Mid", "High"};
    static const int kValues[] = {10, 20, 30};
    // Row i steps by 4 within 0 to 10, so 8 goes to 12 and is clamped to 10, and 2 goes to -2 and
    // becomes 0. Row c steps through kValues by index, while row r has no labels and steps through
    // 5 to 7.
    Menu m({make_item("b", "S", OSTREL_RUNTIME_UI_BOOL), make_item("i", "S", OSTREL_RUNTIME_UI_INT, 0, 10, 4),
            make_item("c", "S", OSTREL_RUNTIME_UI_CHOICE, 0, 2, 1, kChoices, 3, kValues),
            make_item("r", "S", OSTREL_RUNTIME_UI_CHOICE, 5, 7, 1), make_item("z", "S", OSTREL_RUNTIME_UI_INT, 0, 3, 0)});
    struct Case {
        int row;
        int input;
        int repeat;
        int start;
        int expected;  // the value afterwards
        bool set;      // set_value called
    } cases[] = {
        {0, OSTREL_RUNTIME_UI_INPUT_ACCEPT, 0, 0, 1, true},
        {0, OSTREL_RUNTIME_UI_INPUT_ACCEPT, 1, 0, 0, false},  // a repeat on a BOOL does nothing
        {0, OSTREL_RUNTIME_UI_INPUT_LEFT, 0, 1, 0, true},
        {1, OSTREL_RUNTIME_UI_INPUT_RIGHT, 1, 8, 10, true},  // clamped
        {1, OSTREL_RUNTIME_UI_INPUT_RIGHT, 1, 10, 10, false},
        {1, OSTREL_RUNTIME_UI_INPUT_LEFT, 0, 2, 0, true},
        {2, OSTREL_RUNTIME_UI_INPUT_RIGHT, 0, 30, 10, true},  // wraps
        {2, OSTREL_RUNTIME_UI_INPUT_LEFT, 0, 10, 30, true},
        {2, OSTREL_RUNTIME_UI_INPUT_RIGHT, 0, 99, 20, true},  // not a choice: from index 0
        {3, OSTREL_RUNTIME_UI_INPUT_RIGHT, 1, 7, 5, true},    // range choices wrap
        {3, OSTREL_RUNTIME_UI_INPUT_LEFT, 0, 5, 7, true},
        {4, OSTREL_RUNTIME_UI_INPUT_RIGHT, 0, 1, 2, true},  // step 0 counts as 1
    };
    ostrel_runtime_ui_open_section(m.ui, "S");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " start " << c.start);
        const std::string key = m.items[static_cast<size_t>(c.row)].key;
        // Written straight into the map, not through fake_set, so that it does not count as a set.
        m.host.values[key] = c.start;
        m.host.sets.clear();
        // The counter runs on over all cases, so the difference is compared.
        const int saves = m.host.saves;
        // All items share one section without folders, so the row index equals the item's index.
        m.ui->row_index = c.row;
        m.press(c.input, c.repeat);
        EXPECT_EQ(m.host.values[key], c.expected);
        EXPECT_EQ(m.host.sets.size(), c.set ? 1u : 0u);
        EXPECT_EQ(m.host.saves - saves, c.set ? 1 : 0);
        if (c.set) {
            EXPECT_STREQ(m.ui->status, "Saved");
            EXPECT_EQ(m.ui->status_frames, 90u);
        }
    }
    // Without a readable value nothing changes.
    m.host.values.erase("i");
    m.host.sets.clear();
    m.ui->row_index = 1;
    m.press(OSTREL_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_TRUE(m.host.sets.empty());
}

// The value text of each row type. BOOL, INT, CHOICE and TEXT show what the host gives, ACTION
// shows a fixed mark, and a value that cannot be read or matched shows "?".
TEST(RuntimeUiModel, ValueTexts)
{
    static const char* const kChoices[] = {"Low", "Mid"};
    static const int kValues[] = {10, 20};
    Menu m({make_item("b", "S", OSTREL_RUNTIME_UI_BOOL), make_item("i", "S", OSTREL_RUNTIME_UI_INT, -5, 5),
            make_item("c", "S", OSTREL_RUNTIME_UI_CHOICE, 0, 1, 1, kChoices, 2, kValues),
            make_item("r", "S", OSTREL_RUNTIME_UI_CHOICE, 3, 4, 1, kChoices, 2),
            make_item("act", "S", OSTREL_RUNTIME_UI_ACTION), make_item("t", "S", OSTREL_RUNTIME_UI_TEXT),
            make_item("gone", "S", OSTREL_RUNTIME_UI_INT)});
    // The 20 is found in kValues at index 1, so it reads Mid. Row r counts from its minimum: 5 - 3
    // = 2, past its two labels. The key "gone" is left out on purpose.
    m.host.values = {{"b", 1}, {"i", -3}, {"c", 20}, {"r", 5}};
    m.host.texts["t"] = "Player";
    ostrel_runtime_ui_open_section(m.ui, "S");
    const char* expected[] = {"On", "-3", "Mid", "?", ">", "Player", "?"};
    for (int r = 0; r < 7; ++r) {
        OstrelRuntimeUiRowView v{};
        ASSERT_EQ(ostrel_runtime_ui_view_row(m.ui, r, &v), 1);
        EXPECT_STREQ(v.value, expected[r]) << "row " << r;
    }
    OstrelRuntimeUiRowView v{};
    EXPECT_EQ(ostrel_runtime_ui_view_row(m.ui, 7, &v), 0);
    // 4 - 3 = 1 picks the second label.
    m.host.values["r"] = 4;
    ostrel_runtime_ui_view_row(m.ui, 3, &v);
    EXPECT_STREQ(v.value, "Mid");
}

// A confirmation takes two calls for the same item. The first shows the prompt and returns 0. The
// second returns 1, provided the prompt's status is still showing.
TEST(RuntimeUiModel, ConfirmationAndStatus)
{
    Menu m({make_item("quit", "S", OSTREL_RUNTIME_UI_ACTION), make_item("other", "S", OSTREL_RUNTIME_UI_ACTION)});
    ostrel_runtime_ui_open_section(m.ui, "S");
    const OstrelRuntimeUiItem* quit = &m.items[0];
    // A null prompt falls back to the standard wording.
    EXPECT_EQ(ostrel_runtime_ui_confirm(m.ui, quit, nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(m.ui->status_frames, 180u);
    // The second call may pass another text, since the item is what has to match. It also clears
    // confirm_item, so the next call has to prompt again.
    EXPECT_EQ(ostrel_runtime_ui_confirm(m.ui, quit, "x"), 1);
    EXPECT_EQ(m.ui->confirm_item, nullptr);
    // Expired with its status: the prompt again.
    EXPECT_EQ(ostrel_runtime_ui_confirm(m.ui, quit, "Sure?"), 0);
    // Stands in for the renderer's countdown reaching zero.
    m.ui->status_frames = 0;
    EXPECT_EQ(ostrel_runtime_ui_confirm(m.ui, quit, "Sure?"), 0);
    // Any later status cancels it.
    ostrel_runtime_ui_set_status(m.ui, "Elsewhere");
    EXPECT_EQ(ostrel_runtime_ui_confirm(m.ui, quit, "Sure?"), 0);
    // Closing clears the pending prompt.
    ostrel_runtime_ui_close(m.ui);
    EXPECT_STREQ(m.ui->status, "");
    EXPECT_EQ(m.ui->status_frames, 0u);

    const std::string sixty(60, 'x');
    ostrel_runtime_ui_set_status(m.ui, sixty.c_str());
    // The status holds 47 characters and its terminator, and longer text is cut.
    EXPECT_EQ(std::string(m.ui->status), sixty.substr(0, 47));
    EXPECT_EQ(m.ui->status_frames, 180u);
    ostrel_runtime_ui_set_status(m.ui, nullptr);
    EXPECT_EQ(m.ui->status_frames, 0u);

    // An action that reports failure shows nothing.
    ostrel_runtime_ui_open_section(m.ui, "S");
    m.ui->row_index = 1;
    // The action runs and is recorded but returns 0, so the status stays empty.
    m.host.action_result = 0;
    m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->status, "");
    m.host.action_result = 1;
    m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT, 1);  // repeats never run actions
    m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->status, "Done");
    EXPECT_EQ(m.ui->status_frames, 90u);
    // Two entries for three presses: the failed run and the last one. The repeat between them must
    // not be there.
    EXPECT_EQ(m.host.actions, (Strings{"other", "other"}));
}

TEST(RuntimeUiModel, TextRowsToastAndBackdrop)
{
    Menu m({make_item("name", "S", OSTREL_RUNTIME_UI_TEXT)});
    // Longer than the edit buffer, so starting the edit has to cut it to 127 characters.
    m.host.texts["name"] = std::string(200, 'n');
    ostrel_runtime_ui_open_section(m.ui, "S");
    EXPECT_EQ(ostrel_runtime_ui_wants_text_input(m.ui), 0);
    m.press(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(ostrel_runtime_ui_wants_text_input(m.ui), 1);
    EXPECT_EQ(std::strlen(m.ui->edit_buffer), 127u);
    // Takes the text as an argument instead of reading the edit buffer, then stores, saves and
    // reports it as a changed value would be.
    EXPECT_EQ(ostrel_runtime_ui_commit_text(m.ui, &m.items[0], "Ann"), 1);
    EXPECT_EQ(m.host.texts["name"], "Ann");
    EXPECT_EQ(m.host.saves, 1);
    EXPECT_STREQ(m.ui->status, "Saved");
    ostrel_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->editing_text, 0);

    // The title is cut to 95 characters and the second text may be null. With both null the toast
    // is taken down.
    ostrel_runtime_ui_set_toast(m.ui, std::string(120, 't').c_str(), nullptr);
    EXPECT_EQ(std::strlen(m.ui->toast_title), 95u);
    EXPECT_EQ(ostrel_runtime_ui_toast_visible(m.ui), 1);
    ostrel_runtime_ui_set_toast(m.ui, nullptr, nullptr);
    EXPECT_EQ(ostrel_runtime_ui_toast_visible(m.ui), 0);

    // Both numbers are held within 0 to 1.
    ostrel_runtime_ui_set_backdrop(m.ui, -1.0f, 2.0f);
    EXPECT_FLOAT_EQ(m.ui->dim, 0.0f);
    EXPECT_FLOAT_EQ(m.ui->opacity, 1.0f);
}

// The standard builder.
OstrelRuntimeUi* standard(uint64_t features, FakeHost* host, const OstrelRuntimeUiItem* extra = nullptr,
                          int extra_count = 0, uint32_t view_modes = 0)
{
    // Fields left at zero ask the builder for its defaults. The result is null when no row comes
    // out, so tests that expect a menu check it first.
    OstrelRuntimeUiStandardConfig config{};
    config.menu.callbacks = callbacks_for(host);
    config.features = features;
    config.view_modes = view_modes;
    config.extra_items = extra;
    config.extra_item_count = extra_count;
    return ostrel_runtime_ui_create_standard(&config);
}

// Looks through the rows that were actually built and returns null when the key is not among them.
const OstrelRuntimeUiItem* find(OstrelRuntimeUi* ui, const char* key)
{
    for (int i = 0; i < ui->config.item_count; ++i)
        if (std::strcmp(ui->config.items[i].key, key) == 0)
            return &ui->config.items[i];
    return nullptr;
}

TEST(RuntimeUiStandard, EmptyAndBackdropOnly)
{
    FakeHost host;
    EXPECT_EQ(ostrel_runtime_ui_create_standard(nullptr), nullptr);
    // Neither features nor extra items give no rows, and a menu without rows is refused.
    EXPECT_EQ(standard(0, &host), nullptr);
    OstrelRuntimeUi* ui = standard(OSTREL_RUNTIME_UI_STANDARD_MENU_BACKDROP, &host);
    ASSERT_NE(ui, nullptr);
    // One feature bit builds two rows, so rows cannot be counted from the bits.
    ASSERT_EQ(ui->config.item_count, 2);
    EXPECT_STREQ(ui->config.items[0].key, "display.menu_dim");
    EXPECT_STREQ(ui->config.items[1].key, "display.menu_opacity");
    EXPECT_EQ(ui->config.items[1].step, 10);
    ASSERT_EQ(ui->section_count, 1);
    EXPECT_STREQ(ui->sections[0], "Display");
    ostrel_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, UnknownBitsBuildNoRows)
{
    FakeHost host;
    // Bits that stand for no row count like no bits at all. Beside a known one they must not leave
    // empty entries in the item list.
    EXPECT_EQ(standard(0xFF00000000000000ull, &host), nullptr);
    OstrelRuntimeUi* ui = standard(0xFF00000000000000ull | OSTREL_RUNTIME_UI_STANDARD_AUDIO, &host);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->config.item_count, 1);  // only what was built
    EXPECT_STREQ(ui->config.items[0].key, "audio.enabled");
    ostrel_runtime_ui_open_section(ui, "Audio");
    EXPECT_EQ(ostrel_runtime_ui_page_entry_count(ui), 1);
    ostrel_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, AllRowsInPlacingOrderWithDefaults)
{
    FakeHost host;
    // Asks for the lowest 22 bits. The list below has 23 keys, because the backdrop bit accounts
    // for both display.menu_dim and display.menu_opacity.
    OstrelRuntimeUi* ui = standard(0x3FFFFF, &host);
    ASSERT_NE(ui, nullptr);
    const Strings keys = {"display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
                          "display.menu_dim", "display.menu_opacity", "graphics.integer_scale",
                          "graphics.linear_filter", "graphics.texture_filter", "graphics.fmv_filter",
                          "graphics.resolution_scale", "graphics.color_correction", "graphics.lcd_ghosting",
                          "audio.enabled", "audio.volume", "system.resume", "system.state_slot", "system.save_state",
                          "system.load_state", "system.pause_in_menu", "system.reset", "system.return_to_launcher",
                          "system.quit"};
    ASSERT_EQ(ui->config.item_count, static_cast<int>(keys.size()));
    // The order is part of the check: it sets the order of the rows and, by first appearance, that
    // of the sections.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(ui->config.items[i].key, keys[i]);
    EXPECT_EQ(Strings(ui->sections, ui->sections + ui->section_count),
              (Strings{"Display", "Graphics", "Audio", "System"}));
    // The config gave no limits, so these are the defaults: 8 for both scales and slots 1 to 10.
    EXPECT_EQ(find(ui, "display.window_scale")->maximum, 8);
    EXPECT_EQ(find(ui, "graphics.resolution_scale")->maximum, 8);
    EXPECT_EQ(find(ui, "system.state_slot")->minimum, 1);
    EXPECT_EQ(find(ui, "system.state_slot")->maximum, 10);
    EXPECT_EQ(find(ui, "audio.volume")->step, 5);
    const OstrelRuntimeUiItem* fmv = find(ui, "graphics.fmv_filter");
    ASSERT_EQ(fmv->choice_count, 4);
    EXPECT_STREQ(fmv->choices[3], "Bicubic");
    const OstrelRuntimeUiItem* view = find(ui, "display.view_mode");
    ASSERT_EQ(view->choice_count, 1);  // view_modes 0: Native alone
    EXPECT_STREQ(view->choices[0], "Native");
    EXPECT_EQ(view->choice_values[0], OSTREL_RUNTIME_UI_VIEW_NATIVE);
    EXPECT_STREQ(find(ui, "system.quit")->description, "Close the game. Press twice.");
    ostrel_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, ViewModesRangesAndExtraRows)
{
    FakeHost host;
    OstrelRuntimeUiItem extra[] = {make_item("graphics.own", "Graphics", OSTREL_RUNTIME_UI_BOOL),
                                   make_item("mods.list", "Mods", OSTREL_RUNTIME_UI_ACTION)};
    OstrelRuntimeUiStandardConfig config{};
    config.menu.callbacks = callbacks_for(&host);
    config.features = OSTREL_RUNTIME_UI_STANDARD_VIEW_MODE | OSTREL_RUNTIME_UI_STANDARD_LINEAR_FILTER |
                      OSTREL_RUNTIME_UI_STANDARD_WINDOW_SCALE | OSTREL_RUNTIME_UI_STANDARD_STATE_SLOT;
    // Only the adaptive bit is set, yet Native is still built and comes first.
    config.view_modes = OSTREL_RUNTIME_UI_VIEW_MODE_ADAPTIVE;
    config.adaptive_view_label = "Fill";
    config.window_scale_max = 3;
    config.state_slot_count = 4;
    config.extra_items = extra;
    config.extra_item_count = 2;
    OstrelRuntimeUi* ui = ostrel_runtime_ui_create_standard(&config);
    // Wiping the array shows that the builder took its own copy of the item records. The strings
    // they point to are literals and stay valid.
    std::memset(extra, 0, sizeof extra);  // the caller's array may go
    ASSERT_NE(ui, nullptr);
    // The extra row for Graphics joins the section already there, and Mods comes after the
    // standard ones.
    EXPECT_EQ(Strings(ui->sections, ui->sections + ui->section_count),
              (Strings{"Display", "Graphics", "System", "Mods"}));
    const OstrelRuntimeUiItem* view = find(ui, "display.view_mode");
    ASSERT_EQ(view->choice_count, 2);
    EXPECT_STREQ(view->choices[0], "Native");
    EXPECT_STREQ(view->choices[1], "Fill");
    EXPECT_EQ(view->choice_values[1], OSTREL_RUNTIME_UI_VIEW_ADAPTIVE);
    EXPECT_EQ(find(ui, "display.window_scale")->maximum, 3);
    EXPECT_EQ(find(ui, "system.state_slot")->maximum, 4);
    ostrel_runtime_ui_open_section(ui, "Graphics");
    OstrelRuntimeUiRowView v{};
    ASSERT_EQ(ostrel_runtime_ui_page_entry_count(ui), 2);
    ostrel_runtime_ui_view_row(ui, 1, &v);
    EXPECT_STREQ(v.label, "graphics.own");  // joins the standard section at its end

    // The view mode steps between its two values.
    host.values["display.view_mode"] = OSTREL_RUNTIME_UI_VIEW_NATIVE;
    ostrel_runtime_ui_open_section(ui, "Display");
    ui->row_index = 0;
    // A caller that does not want the folder name may pass a null buffer of size 0. The check pins
    // down that view mode is the second row.
    ASSERT_STREQ(ostrel_runtime_ui_page_entry(ui, 0, nullptr, 0)->key, "display.window_scale");
    ui->row_index = 1;
    ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    // The host receives the value from choice_values and not the index of the choice.
    EXPECT_EQ(host.values["display.view_mode"], OSTREL_RUNTIME_UI_VIEW_ADAPTIVE);
    ostrel_runtime_ui_destroy(ui);
}

// The launcher row comes first and the quit row second. No status tick runs between the presses,
// so a prompt cannot expire here.
TEST(RuntimeUiStandard, QuitAndReturnNeedTwoPresses)
{
    FakeHost host;
    OstrelRuntimeUi* ui =
        standard(OSTREL_RUNTIME_UI_STANDARD_RETURN_TO_LAUNCHER | OSTREL_RUNTIME_UI_STANDARD_QUIT, &host);
    ASSERT_NE(ui, nullptr);
    ostrel_runtime_ui_open_section(ui, "System");
    ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_STREQ(ui->status, "Press again for the launcher");
    EXPECT_TRUE(host.actions.empty());
    ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
    ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);  // another item: a new prompt
    EXPECT_STREQ(ui->status, "Press again to quit");
    EXPECT_TRUE(host.actions.empty());
    ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    // Moving to quit replaced the pending launcher prompt, so the single action on record is the
    // one confirmed twice in a row.
    EXPECT_EQ(host.actions, (Strings{"system.quit"}));
    EXPECT_STREQ(ui->status, "Done");
    ostrel_runtime_ui_destroy(ui);
}

}  // namespace
