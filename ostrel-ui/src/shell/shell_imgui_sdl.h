// SDL events into ImGui's input state, through the host's SDL layer (the
// program opens SDL at run time, so ImGui's own SDL back end, which links
// SDL, is not used). A press and its release that arrive within one frame
// are kept apart by a frame, so a quick click or key still registers. Game
// controller buttons and the left stick feed ImGui's navigation inputs.
#pragma once

#include <SDL.h>

void shell_sdl_init(SDL_Window* window);
void shell_sdl_shutdown();
// Returns whether ImGui took the event.
bool shell_sdl_process_event(const SDL_Event& e);
// Display size, time step and modifier state for the coming frame.
void shell_sdl_new_frame();
