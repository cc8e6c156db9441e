#pragma once
// The PSX console's in-game "Game menu": a menu provider the host frame
// loop attaches with its table of host operations. It builds a standard
// runtime menu from what the host offers, answers the menu's callbacks
// through the host, turns changes that cannot apply live into one quick
// restart when the menu closes, and takes SDL input and draws with Dear
// ImGui over the host's OpenGL frame.
//
// One mutex guards all of it. Requests (events, inputs, open and close)
// from any thread are queued under it and worked off by whichever caller
// finds the queue idle; the mutex is released around every host call, so
// a host may call back into the provider, or hold its own lock while it
// does, without deadlock.
#include <mutex>

#include "psx_menu_host.h"
#include "runtime_ui_model.h"

extern "C" {

const PsxMenuProvider* ostrel_ui_psx_menu_provider(void);
// 0 toggles the menu; any other value is a fresh press of that
// OstrelRuntimeUiInput. Nothing without a menu. Any thread.
void ostrel_ui_psx_menu_input(int input);

}  // extern "C"

namespace oui_psx {

std::mutex& lock();
// The current menu, or null; only while lock() is held.
OstrelRuntimeUi* model();
// The toggle or press of ostrel_ui_psx_menu_input, with lock() held by
// the caller; it is worked off before the caller's operation returns.
void input(int in);
// As input, for a press that may be a key repeat.
void press(int in, int repeat);

// The input and drawing unit, called with lock() held by the provider.
// 1 when the menu takes the SDL event (an SDL_Event).
int sdl_event(const void* event);
void draw(int width, int height);
void release_gl();
// The menu closed: the next frame drawn is a first frame again.
void reset_frame_clock();
// The frame time the last draw used, in seconds (tests).
double last_frame_seconds();

}  // namespace oui_psx
