#pragma once
// Scripted capture: a run without a player that writes the presented frames
// as numbered PNG or PPM files and the audio as a WAV file, with pad input
// from a text script, ending at a chosen frame. Configured only from the
// command line; every entry point runs on the thread that presents.
#include <cstdint>

// 1 when argv[*i] is a capture option taken with its value (*i then points
// at the value); 0 when it is not one, or is refused (message on stderr).
int psx_capture_parse_arg(int argc, char** argv, int* i);

int psx_capture_requested(void);
int psx_capture_active(void);
int psx_capture_failed(void);
// The --capture-size request; 0 x 0 when none. Either pointer may be null.
void psx_capture_size(int* w, int* h);
// The --load-state path, or null.
const char* psx_capture_load_state_path(void);
// The frame number of the VBlank being handled.
uint64_t psx_capture_frame_index(void);

// Starts the run: loads the script, creates the output folder, opens the WAV.
void psx_capture_begin(void);
// 0 without a script; else the scripted pad words (active low) of port 1
// and port 2 (-1 for port 2 when the script never names it), and 1.
int psx_capture_input(int* p1, int* p2);
// 1 while a presented frame may still be written: presenters then read the
// picture back and store it.
int psx_capture_wants_readback(void);
// Keeps a copy of the presented picture (w x h RGB, top row first).
void psx_capture_store_frame(const uint8_t* rgb, int w, int h);
// Once per guest VBlank; 1 when the run must end now.
int psx_capture_vblank(void);
// Interleaved stereo 44.1 kHz samples for the WAV.
void psx_capture_audio(const int16_t* stereo, uint32_t frames);
// Completes an active run once (WAV header, the closing line on stdout).
void psx_capture_finish(void);

// Tests: back to the state of a process that parsed nothing.
void psx_capture_reset(void);
