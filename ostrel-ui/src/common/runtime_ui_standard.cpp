// The standard runtime menu: the shared display, graphics, audio and system
// rows a game names by bit, placed in a fixed order, then the game's own
// rows. Only known bits build rows, so item_count is what was built. The
// menu owns the built arrays; values still go through the host's callbacks.
#include <cstdlib>
#include <cstring>

#include "runtime_ui_model.h"

namespace {

// Builds a menu from a feature mask in two passes over one static table: the first counts the rows
// that will exist, the second copies them into a zeroed array and adjusts the ranges and choices
// that depend on the config. The game's extra rows are appended, and the array goes through a copy
// of the caller's menu config to ostrel_runtime_ui_create. Only once that succeeds are the
// allocations recorded in the returned menu; until then this code owns them and frees them on
// failure.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Says where a row's limits come from. kFixed keeps the table's numbers, and the other kinds make
// the build loop replace the maximum or, for kViewMode, the choice list.
enum RangeKind { kFixed, kWindowScale, kResolutionScale, kStateSlot, kViewMode };

// Template for one built-in row. The bit need not be unique: the menu backdrop bit appears in two
// entries, so that single feature yields both the dimming and the opacity row. A null confirm
// means the row gets no confirmation prompt.
struct StandardRow {
    uint64_t bit;
    const char* key;
    const char* section;
    const char* label;
    const char* description;
    int type;
    int minimum, maximum, step;
    RangeKind range;
    const char* const* choices;
    int choice_count;
    const char* confirm;
};

constexpr int B = OSTREL_RUNTIME_UI_BOOL, I = OSTREL_RUNTIME_UI_INT, C = OSTREL_RUNTIME_UI_CHOICE,
              A = OSTREL_RUNTIME_UI_ACTION;

// In placing order.
const StandardRow kRows[] = {
    {OSTREL_RUNTIME_UI_STANDARD_FULLSCREEN, "display.fullscreen", "Display", "Fullscreen",
     "Choose windowed or fullscreen output.", C, 0, 2, 1, kFixed, kFullscreenChoices, 3, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_WINDOW_SCALE, "display.window_scale", "Display", "Window scale",
     "Resize the window in native-size steps.", I, 1, 8, 1, kWindowScale, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_VIEW_MODE, "display.view_mode", "Display", "View mode",
     "Native, fixed widescreen, or live window aspect.", C, 0, 2, 1, kViewMode, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_WIDESCREEN_HUD, "display.widescreen_hud", "Display", "Edge HUD",
     "Anchor status groups to widescreen edges.", B, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_MENU_BACKDROP, "display.menu_dim", "Display", "Game dimming",
     "How dark the game gets behind a menu.", I, 0, 100, 10, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_MENU_BACKDROP, "display.menu_opacity", "Display", "Menu opacity",
     "How solid the menus' backgrounds are.", I, 0, 100, 10, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_INTEGER_SCALE, "graphics.integer_scale", "Graphics", "Integer scaling",
     "Snap output to whole native-pixel multiples.", B, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_LINEAR_FILTER, "graphics.linear_filter", "Graphics", "Linear filter",
     "Smooth the final game image.", B, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_TEXTURE_FILTER, "graphics.texture_filter", "Graphics", "Texture filtering",
     "Choose nearest or linear sampling.", C, 0, 1, 1, kFixed, kTextureFilterChoices, 2, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_FMV_FILTER, "graphics.fmv_filter", "Graphics", "FMV filtering",
     "Choose how full-motion video is scaled up.", C, 0, 3, 1, kFixed, kFmvFilterChoices, 4, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_RESOLUTION_SCALE, "graphics.resolution_scale", "Graphics", "Resolution scale",
     "Set the internal rendering resolution.", I, 1, 8, 1, kResolutionScale, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_COLOR_CORRECTION, "graphics.color_correction", "Graphics", "Color correction",
     "Use display-aware handheld color correction.", B, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_LCD_GHOSTING, "graphics.lcd_ghosting", "Graphics", "LCD ghosting",
     "Simulate the original LCD response.", B, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_AUDIO, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", B, 0,
     1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_VOLUME, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", I, 0, 100,
     5, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_RESUME, "system.resume", "System", "Resume game",
     "Close settings and return to the game.", A, 0, 0, 0, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_STATE_SLOT, "system.state_slot", "System", "State slot",
     "The slot Save state and Load state use.", I, 1, 10, 1, kStateSlot, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_SAVE_STATE, "system.save_state", "System", "Save state", "Save the current state.",
     A, 0, 0, 0, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_LOAD_STATE, "system.load_state", "System", "Load state",
     "Load the current state slot.", A, 0, 0, 0, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_PAUSE_IN_MENU, "system.pause_in_menu", "System", "Pause in menu",
     "Hold the game while a menu is open.", B, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_RESET, "system.reset", "System", "Reset game", "Reset the emulated machine.", A, 0, 0,
     0, kFixed, nullptr, 0, nullptr},
    {OSTREL_RUNTIME_UI_STANDARD_RETURN_TO_LAUNCHER, "system.return_to_launcher", "System", "Return to launcher",
     "Close the game, open the launcher. Press twice.", A, 0, 0, 0, kFixed, nullptr, 0,
     "Press again for the launcher"},
    {OSTREL_RUNTIME_UI_STANDARD_QUIT, "system.quit", "System", "Quit game", "Close the game. Press twice.", A, 0, 0,
     0, kFixed, nullptr, 0, "Press again to quit"},
};

// Treats zero and negative config values as unset, so a zero-filled config gets the fallback: 0
// with fallback 8 gives 8, while 1 stays 1.
int at_least_one(int value, int fallback) { return value < 1 ? fallback : value; }

}  // namespace

extern "C" {

// Returns null for a null config, for a menu that would have no rows, and when an allocation or
// the menu's own creation fails. Labels and extra rows are taken over by pointer or shallow copy,
// so the strings behind them stay the caller's.
OstrelRuntimeUi* ostrel_runtime_ui_create_standard(const OstrelRuntimeUiStandardConfig* config)
{
    if (!config)
        return nullptr;
    const uint64_t features = config->features;
    // A null array or a count of zero or less both mean no extra rows, which keeps the later copy
    // from reading a null pointer.
    const int extra = config->extra_items && config->extra_item_count > 0 ? config->extra_item_count : 0;
    int count = extra;
    // Adds one per matching table entry, not per set bit. The backdrop bit alone therefore gives
    // 2, and a mask holding only bits absent from the table gives 0, which without extra rows ends
    // in the null return below.
    for (const StandardRow& row : kRows)
        count += (features & row.bit) != 0;
    if (count == 0)
        return nullptr;

    auto* items = static_cast<OstrelRuntimeUiItem*>(std::calloc(static_cast<size_t>(count), sizeof(OstrelRuntimeUiItem)));
    // These start as null so that the shared cleanup can free all of them no matter which
    // allocation failed.
    const char** prompts = nullptr;
    const char** view_choices = nullptr;
    int* view_values = nullptr;
    bool ok = items != nullptr;
    // Prompts run parallel to the items, one slot per row, with null for rows that need none. This
    // condition has to name each feature whose table row has a confirm text, because the build
    // loop writes to prompts without checking that it was allocated.
    if (ok && (features & (OSTREL_RUNTIME_UI_STANDARD_RETURN_TO_LAUNCHER | OSTREL_RUNTIME_UI_STANDARD_QUIT))) {
        prompts = static_cast<const char**>(std::calloc(static_cast<size_t>(count), sizeof *prompts));
        ok = prompts != nullptr;
    }
    int view_count = 0;
    if (ok && (features & OSTREL_RUNTIME_UI_STANDARD_VIEW_MODE)) {
        view_choices = static_cast<const char**>(std::calloc(3, sizeof *view_choices));
        view_values = static_cast<int*>(std::calloc(3, sizeof *view_values));
        ok = view_choices && view_values;
        // Native is added whatever the host asked for, so the view mode row has at least one
        // choice.
        const uint32_t modes = config->view_modes | OSTREL_RUNTIME_UI_VIEW_MODE_NATIVE;
        const struct {
            uint32_t mode;
            const char* label;
            const char* fallback;
            int value;
        } kModes[] = {
            {OSTREL_RUNTIME_UI_VIEW_MODE_NATIVE, config->native_view_label, "Native", OSTREL_RUNTIME_UI_VIEW_NATIVE},
            {OSTREL_RUNTIME_UI_VIEW_MODE_FIXED_16_9, config->fixed_view_label, "16:9 fixed",
             OSTREL_RUNTIME_UI_VIEW_FIXED_16_9},
            {OSTREL_RUNTIME_UI_VIEW_MODE_ADAPTIVE, config->adaptive_view_label, "Adaptive",
             OSTREL_RUNTIME_UI_VIEW_ADAPTIVE},
        };
        // Packs the offered modes without gaps and keeps their values alongside. Native plus
        // adaptive gives the labels Native and Adaptive at indexes 0 and 1, and view_values holds
        // the mode value for each index, since index 1 is no longer the fixed view.
        for (const auto& m : kModes)
            if (ok && (modes & m.mode)) {
                view_choices[view_count] = m.label ? m.label : m.fallback;
                view_values[view_count++] = m.value;
            }
    }

    int built = 0;
    // Uses the same bit test as the counting pass, so built cannot run past the allocated count.
    // After a failed allocation each row is skipped and nothing is written.
    for (const StandardRow& row : kRows) {
        if (!ok || !(features & row.bit))
            continue;
        OstrelRuntimeUiItem& it = items[built];
        it = OstrelRuntimeUiItem{row.key, row.section, row.label, row.description, row.type, row.minimum, row.maximum,
                                 row.step, row.choices, row.choice_count, nullptr};
        if (row.range == kWindowScale)
            it.maximum = at_least_one(config->window_scale_max, 8);
        else if (row.range == kResolutionScale)
            it.maximum = at_least_one(config->resolution_scale_max, 8);
        else if (row.range == kStateSlot)
            it.maximum = at_least_one(config->state_slot_count, 10);
        else if (row.range == kViewMode) {
            it.choices = view_choices;
            it.choice_count = view_count;
            it.choice_values = view_values;
        }
        // Must come before built is advanced, so that the prompt lands at the same index as its
        // item.
        if (row.confirm)
            prompts[built] = row.confirm;
        ++built;
    }
    if (ok && extra) {
        std::memcpy(items + built, config->extra_items, static_cast<size_t>(extra) * sizeof *items);
        built += extra;
    }

    OstrelRuntimeUi* ui = nullptr;
    if (ok) {
        // Works on a copy because the caller's config is const; any items and item_count it
        // already holds are replaced by the built array.
        OstrelRuntimeUiConfig menu = config->menu;
        menu.items = items;
        menu.item_count = built;
        ui = ostrel_runtime_ui_create(&menu);
    }
    // The one cleanup path for failed allocations and a failed create.
    if (!ui) {
        std::free(items);
        std::free(prompts);
        std::free(view_choices);
        std::free(view_values);
        return nullptr;
    }
    // Ownership passes to the menu here, so the arrays must stay allocated: the menu was created
    // on top of items.
    ui->owned_items = items;
    ui->owned_view_choices = view_choices;
    ui->owned_view_values = view_values;
    ui->owned_confirm_prompts = prompts;
    return ui;
}

}  // extern "C"
