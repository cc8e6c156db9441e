// The in-game menu over the runtime menu model: which items it has, the
// model's value callbacks, the disc change it offers and the image it draws.
#include "runtime_menu.h"

#include <cstdio>
#include <cstring>

#include "disc_tray.h"
#include "psx_netplay.h"

namespace {

// This build carries no menu model: creation fails and every other entry
// is never reached.
OstrelRuntimeUi* inert_create(const OstrelRuntimeUiConfig*) { return nullptr; }
void inert_ui(OstrelRuntimeUi*) {}
int inert_is_open(OstrelRuntimeUi*) { return 0; }
void inert_status(OstrelRuntimeUi*, const char*) {}
void inert_input(OstrelRuntimeUi*, int, int, int) {}
void inert_render(OstrelRuntimeUi*, uint32_t*, int, int, int) {}
// The initialiser is positional, so it must keep the field order of OstrelRuntimeUiApi. inert_ui
// fills the three entries that take just the model: destroy, open and close.
const OstrelRuntimeUiApi kInert = {inert_create, inert_ui,     inert_is_open, inert_ui,
                                   inert_ui,     inert_status, inert_input,   inert_render};

const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kScaleChoices[] = {"1x", "2x", "3x", "4x"};

// Two disc items, three host settings and the resume entry make 6, the fullest menu init can
// build. add_item relies on this bound, so a new item needs a larger value here.
constexpr int kMaxItems = 6;
constexpr uint32_t kBackground = 0xFF10151C;

OstrelRuntimeUiApi s_api = kInert;
PsxRuntimeMenuHost s_host;
bool s_host_set;
OstrelRuntimeUi* s_ui;
// The disc picked in the menu, counted from 1. It may differ from the mounted disc until the
// insert action hands it to the tray.
int s_selected_disc;
// The model's config points at this buffer. Opening the menu and a failed insert rewrite it in
// place.
char s_subtitle[64];
char s_status[128];
int s_fallback_enabled = 1;
OstrelRuntimeUiItem s_items[kMaxItems];
int s_item_count;
uint32_t s_image[PSX_RUNTIME_MENU_W * PSX_RUNTIME_MENU_H];
PsxSlotMenuImageFn s_slot_menu_image;

// The setting an item stands for, or -1.
int setting_of(const OstrelRuntimeUiItem* item)
{
    if (!item || !item->key)
        return -1;
    // The index found here is passed to the host as the setting number, so the keys must stay in
    // the order of PsxRuntimeMenuSetting.
    static const char* const keys[PSX_MENU_SETTING_COUNT] = {"display.fullscreen", "display.window_scale",
                                                             "audio.volume"};
    for (int i = 0; i < PSX_MENU_SETTING_COUNT; ++i)
        if (std::strcmp(item->key, keys[i]) == 0)
            return i;
    return -1;
}

bool multi_disc() { return psx_disc_tray_disc_count() >= 2; }

// A setting counts as enabled unless the host supplies an enabled callback that says otherwise.
// The disc items need at least two discs and no running netplay session; the resume entry falls
// through to 1.
int cb_enabled(void*, const OstrelRuntimeUiItem* item)
{
    const int setting = setting_of(item);
    if (setting >= 0)
        return s_host_set && s_host.enabled ? (s_host.enabled(s_host.context, setting) != 0) : 1;
    if (item && item->key && std::strncmp(item->key, "media.", 6) == 0)
        return multi_disc() && !psx_netplay_active();
    return 1;
}

// Settings are read from the host. Any other item reports the selected disc, which is the value
// behind "media.disc".
int cb_get(void*, const OstrelRuntimeUiItem* item, int* out)
{
    const int setting = setting_of(item);
    if (setting >= 0)
        return s_host_set && out ? s_host.get(s_host.context, setting, out) != 0 : 0;
    if (out)
        *out = s_selected_disc;
    return 1;
}

int cb_set(void* context, const OstrelRuntimeUiItem* item, int value)
{
    const int setting = setting_of(item);
    if (setting < 0)
        return psx_runtime_menu_select_disc(value);
    // The enabled test is repeated on the write, so a setting the host has switched off is refused
    // even if the model still sends a value for it.
    if (!s_host_set || !cb_enabled(context, item))
        return 0;
    return s_host.set(s_host.context, setting, value) != 0;
}

int cb_action(void*, const OstrelRuntimeUiItem* item)
{
    if (item && item->key && std::strcmp(item->key, "media.insert") == 0)
        return psx_runtime_menu_insert();
    // Every action other than the insert means resume, which just closes the menu.
    psx_runtime_menu_close();
    return 1;
}

void add_item(const char* key, const char* section, const char* label, const char* description, int type,
              int minimum, int maximum, int step, const char* const* choices, int choice_count)
{
    OstrelRuntimeUiItem& it = s_items[s_item_count++];
    it = OstrelRuntimeUiItem{key, section, label, description, type, minimum, maximum, step,
                             choices, choice_count, nullptr};
}

void show_status(const char* text)
{
    std::snprintf(s_status, sizeof s_status, "%s", text);
    s_api.set_status(s_ui, s_status);
}

}  // namespace

extern "C" {

void psx_runtime_menu_set_model_api(const OstrelRuntimeUiApi* api)
{
    // The model was made by the table in force, so that table must destroy it before the new one
    // is stored. After this there is no menu until the next init.
    if (s_ui)
        s_api.destroy(s_ui);
    s_ui = nullptr;
    s_api = api ? *api : kInert;
}

void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host)
{
    // The flag guards the calls through s_host: get and set are known to be present while it is
    // set, but enabled may still be null and is tested where it is used.
    s_host_set = host && host->get && host->set;
    s_host = s_host_set ? *host : PsxRuntimeMenuHost{};
}

// Builds the item list from the disc count and host as they are now, so discs and host must be in
// place first. Three discs without a host give 3 items; one disc with a host gives 4. With neither
// there is nothing to offer but a resume, so no model is created.
void psx_runtime_menu_init(void)
{
    if (s_ui)
        s_api.destroy(s_ui);
    s_ui = nullptr;
    s_selected_disc = 0;
    s_fallback_enabled = 1;
    s_item_count = 0;
    s_subtitle[0] = s_status[0] = 0;
    const int discs = psx_disc_tray_disc_count();
    const bool settings = s_host_set;
    if (discs < 2 && !settings)
        return;
    if (discs >= 2) {
        add_item("media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
                 OSTREL_RUNTIME_UI_INT, 1, discs, 1, nullptr, 0);
        add_item("media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
                 OSTREL_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0);
    }
    if (settings) {
        add_item("display.fullscreen", "Display", "Fullscreen", "Windowed, borderless or exclusive fullscreen.",
                 OSTREL_RUNTIME_UI_CHOICE, 0, 2, 1, kFullscreenChoices, 3);
        add_item("display.window_scale", "Display", "Window size",
                 "Window width in steps of 320 pixels; windowed mode only.", OSTREL_RUNTIME_UI_CHOICE, 1, 4, 1,
                 kScaleChoices, 4);
        add_item("audio.volume", "Audio", "Volume", "Host output volume.", OSTREL_RUNTIME_UI_INT, 0, 100, 5, nullptr,
                 0);
    }
    add_item("system.resume", "Game", "Resume", "Return to your game without changing discs.",
             OSTREL_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0);
    OstrelRuntimeUiConfig config{};
    config.title = "Game menu";
    config.subtitle = s_subtitle;
    config.items = s_items;
    config.item_count = s_item_count;
    config.callbacks.get_value = cb_get;
    config.callbacks.set_value = cb_set;
    config.callbacks.run_action = cb_action;
    config.callbacks.is_enabled = cb_enabled;
    config.theme = "psx";
    config.accept_label = "Enter / Cross";
    config.back_label = "Esc / Circle";
    s_ui = s_api.create(&config);
    // Keeps the count in step with the missing model; the other entry points take a null s_ui as
    // "no menu".
    if (!s_ui)
        s_item_count = 0;
}

// Returns 0 without touching the model when there is no menu, the fallback is switched off or
// netplay is running.
int psx_runtime_menu_open(void)
{
    if (!s_ui || !s_fallback_enabled || psx_netplay_active())
        return 0;
    s_selected_disc = psx_disc_tray_mounted_disc();
    if (multi_disc()) {
        if (s_selected_disc <= 0)
            std::snprintf(s_subtitle, sizeof s_subtitle, "No disc inserted");
        else
            std::snprintf(s_subtitle, sizeof s_subtitle, "Mounted: Disc %d", s_selected_disc);
    } else {
        std::snprintf(s_subtitle, sizeof s_subtitle, "Paused");
    }
    // Done after the subtitle, which needs the real drive state. With two discs and an empty drive
    // the subtitle reads "No disc inserted" while the selection starts at disc 1.
    if (s_selected_disc <= 0)
        s_selected_disc = 1;
    s_api.open(s_ui);
    s_status[0] = 0;
    // Clears the message a failed insert may have left from the last time the menu was open.
    s_api.set_status(s_ui, nullptr);
    return 1;
}

void psx_runtime_menu_close(void)
{
    if (s_ui)
        s_api.close(s_ui);
}

int psx_runtime_menu_is_open(void) { return s_ui && s_api.is_open(s_ui) ? 1 : 0; }

void psx_runtime_menu_input(int input, int repeat)
{
    // The range test depends on PSX_MENU_TOGGLE being the lowest input value and PSX_MENU_ACCEPT
    // the highest.
    if (!s_ui || input < PSX_MENU_TOGGLE || input > PSX_MENU_ACCEPT)
        return;
    s_api.handle_input(s_ui, input, 1, repeat);
}

// Records the choice without touching the drive. It is refused while the menu is closed, during
// netplay and outside 1 to the disc count: with 2 discs, 0 and 3 both return 0.
int psx_runtime_menu_select_disc(int disc)
{
    if (!psx_runtime_menu_is_open() || disc < 1 || disc > psx_disc_tray_disc_count() || psx_netplay_active())
        return 0;
    s_selected_disc = disc;
    return 1;
}

int psx_runtime_menu_selected_disc(void) { return s_selected_disc; }

// Asks the tray for the selected disc. Success closes the menu so the game resumes; failure leaves
// it open with a message, so the player can pick again.
int psx_runtime_menu_insert(void)
{
    if (!psx_runtime_menu_is_open())
        return 0;
    const int result = psx_disc_tray_cycle(s_selected_disc, PSX_DISC_TRAY_ORIGIN_MENU);
    if (result == PSX_DISC_TRAY_OK) {
        psx_runtime_menu_close();
        return 1;
    }
    // The subtitle was written when the menu opened, so it is corrected if the drive is empty
    // after the failed change.
    if (psx_disc_tray_mounted_disc() <= 0)
        std::snprintf(s_subtitle, sizeof s_subtitle, "No disc inserted");
    show_status(result == PSX_DISC_TRAY_ERR_OPEN_FAILED
                    ? "Could not open that disc. Check its image files and try again."
                    : "Disc changes are unavailable in this game mode.");
    return 0;
}

void psx_runtime_menu_set_fallback_enabled(int enabled)
{
    s_fallback_enabled = enabled ? 1 : 0;
    // Switching the fallback off also closes an open menu; switching it on opens nothing.
    if (!enabled)
        psx_runtime_menu_close();
}

OstrelRuntimeUi* psx_runtime_menu_model(void) { return s_ui; }

int psx_runtime_menu_items(const OstrelRuntimeUiItem** out)
{
    if (out)
        *out = s_items;
    // The array keeps its address for the whole run, but its entries count as a menu just while a
    // model exists.
    return s_ui ? s_item_count : 0;
}

const char* psx_runtime_menu_subtitle(void) { return s_subtitle; }

int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* w, int* h)
{
    if (!psx_runtime_menu_is_open() || !pixels || !w || !h)
        return 0;
    // The image is cleared on every call because the model draws over what the last call left.
    for (uint32_t& p : s_image)
        p = kBackground;
    // The last argument is the row pitch in bytes: 640 pixels of 4 bytes make 2560.
    s_api.render_argb8888(s_ui, s_image, PSX_RUNTIME_MENU_W, PSX_RUNTIME_MENU_H, PSX_RUNTIME_MENU_W * 4);
    *pixels = s_image;
    *w = PSX_RUNTIME_MENU_W;
    *h = PSX_RUNTIME_MENU_H;
    return 1;
}

void psx_host_menu_set_slot_menu_image(PsxSlotMenuImageFn fn) { s_slot_menu_image = fn; }

int psx_host_menu_overlay_image(const uint32_t** pixels, int* w, int* h)
{
    // The runtime menu takes precedence; the slot menu is asked when the runtime menu has no image
    // to give.
    if (psx_runtime_menu_overlay_image(pixels, w, h))
        return 1;
    return s_slot_menu_image ? s_slot_menu_image(pixels, w, h) : 0;
}

}  // extern "C"
