#pragma once
// Holding the game between two guest VBlanks while the runtime menu, the
// save-state menu, the rewind browser or any holder of the host pause
// stack has the player's attention, and the pause service: the per-frame
// bridge to the in-game overlay menu, which posts its requests here.
//
// A hold loop runs inside the host frame, so no guest code runs while it
// does. Each pass drains SDL's events itself, feeds the menu, shows the
// last picture again (the held texture of the software present, or black),
// and sleeps 8 ms (1 ms headless): the window stays responsive and
// presents about 120 times a second at little cost. On entry the local
// mouse is released; the runtime menu and the host pause also pause the
// audio device (the save-state and rewind loops let the bridge run dry).
// On exit the input guard is armed so the key that closed the menu does
// not reach the game, and after the runtime menu or a host pause the
// presentation and audio resynchronise as after a state load.
//
// A window quit inside a loop ends the session as one in the frame does.
// An exit posted by the overlay menu (quit, back to the launcher, relaunch
// into the game) stops the session the same way; the session, once shut
// down, takes the request (host_menu_take_exit) and relaunches.
#include <cstdint>

struct PsxHostVideoSettings;
struct PsxMenuProvider;

extern "C" {

enum HostMenuExit { HOST_MENU_EXIT_NONE = 0, HOST_MENU_EXIT_QUIT = 1, HOST_MENU_EXIT_LAUNCHER = 2,
                    HOST_MENU_EXIT_RELAUNCH = 3 };

// The overlay menu's request record. The posting side may run on the
// overlay's drawing thread: single values are atomics, the video settings
// sit under a mutex. Serving runs only while a menu is attached (enabled).
void psx_host_menu_set_enabled(int on);
// The menu provider attached to the window (null: the registered one is
// asked whether the menu is open).
void psx_host_menu_set_attached(const PsxMenuProvider* provider);
int psx_host_menu_enabled(void);
void psx_host_menu_post_pause(int wanted);
// 1-based disc number.
void psx_host_menu_post_disc(int disc);
void psx_host_menu_post_state(int slot, int save);
void psx_host_menu_post_reload(void);
void psx_host_menu_post_exit(int how);
void psx_host_menu_post_video(const PsxHostVideoSettings* settings);

// The launcher's settings page as the in-game menu posts it: both seats'
// device kind (0 none, 1 keyboard, 2 gamepad), gamepad GUID and SDL
// instance, pad mode and dead zone in percent, and the volume in percent.
// A later post replaces one not yet served.
struct PsxHostLauncherSettings {
    int player_src[2];
    char player_gamepad_guid[2][64];
    int player_gamepad_instance[2];
    int pad_mode[2];
    int deadzone_percent[2];
    int volume;
};
void psx_host_menu_post_launcher(const PsxHostLauncherSettings* settings);
// One mod setting of a package's feature: an empty (or null) option
// switches the feature on when value is "true" and off otherwise; else the
// feature's option takes value. Posts are served in posting order; false
// when the package or feature is missing, an id is longer than a mod id
// may be (96 bytes), the value longer than 255 bytes, or the list already
// holds 256 posts.
bool psx_host_menu_post_mod_setting(const char* package, const char* feature, const char* option,
                                    const char* value);

// Where the served settings go. With no sink (the default) they are taken
// and dropped, so a post never lingers into a later session.
struct HostMenuSettingsSink {
    // Applies the launcher's choices to the running session and its
    // settings file.
    void (*apply_launcher)(const PsxHostLauncherSettings* settings);
    void (*set_feature)(const char* package, const char* feature, int on);
    // Sets the option and applies it live.
    void (*set_option)(const char* package, const char* feature, const char* option, const char* value);
    // Stores the mod selection, once after each served list.
    void (*save_selection)(void);
};
void host_pause_set_settings_sink(const HostMenuSettingsSink* sink);
// The program's arguments, kept for a relaunch.
void psx_host_menu_set_args(int argc, char** argv);
void psx_host_menu_args(int* argc, char*** argv);
// 1 while the overlay menu holds a host pause.
int psx_host_menu_pause_held(void);
// A detached menu leaves nothing behind: its pause is popped, its pause
// and exit requests are dropped.
void psx_host_menu_release(void);
// The exit the service carried out (HostMenuExit), taken once.
int host_menu_take_exit(void);

// What the pause service reaches in the layers above; each may be null.
struct HostPauseSessionHooks {
    void (*refresh_snapshot)(void);
    void (*session_service)(void);
    void (*apply_video_live)(const PsxHostVideoSettings* settings);
    void (*reload_bindings)(void);
};
void host_pause_set_session_hooks(const HostPauseSessionHooks* hooks);
// The presentation reset after a long hold (the host frame's).
void host_pause_set_resync(void (*resync)(void));

void host_pause_service(void);
void runtime_menu_host_loop(void);
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);
void host_pause_loop(void);

// The rewind browser's input from player 1's pad, stick and keys.
void rewind_poll_nav(uint32_t now_ms);
// The paused picture: the last software present again (black without one).
void rewind_pause_present(void);
// Steam desktop echo, then the overlay's input sink; true when taken.
bool host_pause_event(const void* host_sdl_event);

// Passes of the hold loops so far, and how long each sleeps (tests).
uint64_t host_pause_passes(void);
void host_pause_set_sleep_ms(unsigned ms);
// Back to the state at start (tests).
void host_pause_reset(void);
}
