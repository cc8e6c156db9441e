// The players' seats as the controller pages see them: which seats and
// tabs are shown, the port types a seat may take (pad modes, the PS1
// Mouse, the GunCon), what drives each seat (none, keyboard, gamepad,
// mouse, GunCon) with its label, the buttons of the seat's pad and the
// simple per-seat settings.
#pragma once

#include <stdint.h>

#include "launcher_model.h"
#include "launcher_pad.h"

struct LauncherPortType {
    int pad_mode;  // -1 for a pointer type
    int pointer;   // 0 for a pad type, else 3 (mouse) or 4 (GunCon)
    const char* label;
    const char* help;  // may be null
};

enum { LAUNCHER_PORT_TYPES_MAX = 12 };

// Seats and tabs
int launcher_model_visible_player_count(const LauncherModel* m);
int launcher_model_player_tabs(const LauncherModel* m);
int launcher_model_player_tab(const LauncherModel* m);
void launcher_model_set_player_tab(LauncherModel* m, int player);
int launcher_model_controller_port(const LauncherModel* m, int tab);
const OstrelLauncherCFixedController* launcher_model_fixed_controller(const LauncherModel* m, int port);
int launcher_model_dashboard_tabbed(const LauncherModel* m);
void launcher_model_open_config(LauncherModel* m, int player);

// Sources and port types
int launcher_model_mouse_source_available(const LauncherModel* m);
int launcher_model_guncon_source_available(const LauncherModel* m);
int launcher_model_source_is_pointer(int kind);
int launcher_model_port_types(const LauncherModel* m, LauncherPortType* out, int max);
int launcher_model_port_type_pointer(const LauncherModel* m, int player);
int launcher_model_port_type_index(const LauncherModel* m, int player);
const char* launcher_model_port_type_label(const LauncherModel* m, int player);
const char* launcher_model_port_type_unavailable(const LauncherModel* m, int player, int index);
void launcher_model_set_port_type(LauncherModel* m, int player, int index);
int launcher_model_pointer_free_for(const LauncherModel* m, int player);
void launcher_model_set_source(LauncherModel* m, int player, int kind, uint32_t pad_id, const char* pad_name,
                               const char* pad_guid);
void launcher_model_choose_source(LauncherModel* m, int player, int kind, uint32_t pad_id, const char* pad_name,
                                  const char* pad_guid);
void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode);
// A one-player game with the PS1 Mouse: the mouse's port (1 or 2, 0 when
// not paired), and moving it to the other port (the two seats trade).
int launcher_model_mouse_pair_available(const LauncherModel* m);
int launcher_model_mouse_pair_port(const LauncherModel* m);
void launcher_model_set_mouse_pair_port(LauncherModel* m, int port);
// The seat holding the pad beside the paired mouse: 1, 0, or -1 unpaired.
int launcher_model_mouse_pair_pad_seat(const LauncherModel* m);
// A pointer port toggles its device on and off; any other steps
// None, Keyboard, Gamepad.
void launcher_model_cycle_player_src(LauncherModel* m, int player);
// Player 1's source; under mouse pairing the mouse and the pad share the
// two seats between them.
void launcher_model_set_primary_source(LauncherModel* m, int kind, uint32_t pad_id, const char* pad_name,
                                       const char* pad_guid);
const char* launcher_model_player_src_label(const LauncherModel* m, int player);

// Physical pads: a seat takes a listed pad (remembering its identity, or
// "manual" without one), and the stored choices are found again among the
// pads connected now.
void launcher_model_set_physical_source(LauncherModel* m, int player, const LauncherPad* pad);
void launcher_model_sync_physical_sources(LauncherModel* m, const LauncherPad* pads, int count);
// Index of the pad a stored choice names; -1 when none or ambiguous.
int launcher_input_resolve(const LauncherPad* pads, int count, const char* guid, const char* identity,
                           uint32_t instance);
// The pad's name, with " (k)" when several pads of the table share it.
int launcher_input_pad_label(const LauncherPad* pads, int count, int index, char* out, unsigned capacity);

// Pad layout
int launcher_model_active_button_count(const LauncherModel* m, int player);
const char* launcher_model_button_label(const LauncherModel* m, int button);

// Simple settings
void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* m, int player, int pct);
void launcher_model_set_mouse_source(LauncherModel* m, int enabled);
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float v);
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button_index);
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float v);

// Bindings kept in the settings record: the seat's 24 keys and 24 pad
// inputs back to the defaults.
void launcher_model_reset_player_bindings(LauncherModel* m, int player);
