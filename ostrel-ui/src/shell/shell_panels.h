// The panel registry through which the dashboard, settings and controller
// pages compose their panels, and the registry of page and modal drawers
// the view router calls. Pages built elsewhere plug in by registering their
// drawer; until then a view shows a placeholder panel with its title.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

struct LauncherPanel {
    const char* id;
    LngView view;
    int slot;
    int (*available)(const LauncherModel* m);  // null: always
    void (*draw)(LauncherModel* m, const LauncherTheme* th);
};

// The rows, ending with a row whose id is null.
const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* p, const LauncherModel* m);
// Replaces a row's drawer (null restores the placeholder); false for an
// unknown id.
bool launcher_panel_set_draw(const char* id, void (*draw)(LauncherModel* m, const LauncherTheme* th));

// One page per view, drawn inside the body.
typedef void (*LauncherViewDraw)(LauncherModel* m, const LauncherTheme& th, int logical_w);
void launcher_view_register(LngView view, LauncherViewDraw draw);  // null: the placeholder
LauncherViewDraw launcher_view_drawer(LngView view);
// A view's own footer row, drawn under the footer's top rule: the row's
// left edge x, its top cta_y (window-local), the button height and the
// usable width. Only the netplay and lobby views have one.
typedef void (*LauncherFooterDraw)(LauncherModel* m, const LauncherTheme& th, float x, float cta_y, float button_h,
                                   float width);
void launcher_footer_register(LngView view, LauncherFooterDraw draw);
LauncherFooterDraw launcher_footer_drawer(LngView view);
// The title a placeholder shows for a view ("" for none).
const char* launcher_view_title(LngView view);

// The modals, drawn in this order after the footer; each draws only when
// its own state asks for it.
enum LauncherModalSlot {
    LNG_MODAL_CONTENT_IMPORT = 0,
    LNG_MODAL_SETUP_WIZARD,
    LNG_MODAL_BIOS_CONFIRM,
    LNG_MODAL_BIOS_PLAY,
    LNG_MODAL_PGO_CONFIRM,
    LNG_MODAL_FMV_TIMING_CONFIRM,
    LNG_MODAL_BUILTIN_PICKER,
    LNG_MODAL_SKIP,
    LNG_MODAL_NETPLAY_PLAYER,
    LNG_MODAL_NETPLAY_NETWORK,
    LNG_MODAL_NETPLAY_HOST,
    LNG_MODAL_NETPLAY_PASSWORD,
    LNG_MODAL_NETPLAY_DIRECT,
    LNG_MODAL_NETPLAY_AUTOMATCH,
    LNG_MODAL_NETPLAY_MODERATION,
    LNG_MODAL_NETPLAY_REPORT,
    LNG_MODAL_RESTORE_DEFAULTS,
    LNG_MODAL_SAVE_IMPORT_CONFIRM,
    LNG_MODAL_SAVE_CLEAR_CONFIRM,
    LNG_MODAL_CARD_MANAGER,
    LNG_MODAL__COUNT
};
typedef void (*LauncherModalDraw)(LauncherModel* m, const LauncherTheme& th);
void launcher_modal_register(LauncherModalSlot slot, LauncherModalDraw draw);
LauncherModalDraw launcher_modal_drawer(LauncherModalSlot slot);

// A titled panel saying the page is not built in; what unregistered views
// and panels draw.
void launcher_placeholder_panel(const char* id, const char* title);
