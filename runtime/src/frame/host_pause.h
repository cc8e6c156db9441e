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

extern "C" {

enum HostMenuExit { HOST_MENU_EXIT_NONE = 0, HOST_MENU_EXIT_QUIT = 1, HOST_MENU_EXIT_LAUNCHER = 2,
                    HOST_MENU_EXIT_RELAUNCH = 3 };

// The overlay menu's request record. The posting side may run on the
// overlay's drawing thread: single values are atomics, the video settings
// sit under a mutex. Serving runs only while a menu is attached (enabled).
void psx_host_menu_set_enabled(int on);
int psx_host_menu_enabled(void);
void psx_host_menu_post_pause(int wanted);
// 1-based disc number.
void psx_host_menu_post_disc(int disc);
void psx_host_menu_post_state(int slot, int save);
void psx_host_menu_post_reload(void);
void psx_host_menu_post_exit(int how);
void psx_host_menu_post_video(const PsxHostVideoSettings* settings);
// The program's arguments, kept for a relaunch.
void psx_host_menu_set_args(int argc, char** argv);
void psx_host_menu_args(int* argc, char*** argv);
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
