#pragma once
// Screenshots of the OpenGL renderer's finished window: single shots and
// bursts of consecutive swaps, each PNG written inside the screenshot
// folder under a temporary name and renamed.
#include <cstddef>
#include <cstdint>

// The whole drawable as RGB, first row at the top, into buf (grown to fit,
// *cap its size); null when it cannot be had (buf is then still owned by
// the caller).
uint8_t* gl_read_window_rgb(int w, int h, uint8_t* buf, size_t* cap);

// Serves a pending screenshot request (or the burst in progress) from the
// window as it stands, just before the swap.
void gl_shot_serve(int ww, int wh);

// A request waits or a burst is under way: the next present must draw.
int gl_shot_busy();

// Frees a burst left unfinished at shutdown, answering its request with 0.
void gl_shot_release();
