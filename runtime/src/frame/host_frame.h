#pragma once
// The host's work once per guest VBlank: events, hotkeys and the hold
// loops, input, the turbo-load and movie-skip decisions, fast forward,
// cadence, pacing and the present. The session registers
// sdl_vblank_present as the GPU's VBlank callback.
#include <cstdint>

struct NetplayVblankEpilogue {
    int do_epilogue;  // netplay active this frame
    int skip_pace;    // the body paced already or skipped the present
    int override;     // player 1 input override word, -1 none
};

#include "frame/present_surface.h"  // g_headless, g_host_quit_requested

// Samples the pads again right after the wall-clock wait, so the guest
// reads input that is one wait younger (1, the default).
extern int g_low_latency_input;
// The OpenGL render thread wanted, and the frames it may run behind.
extern int g_render_thread;
extern int g_render_thread_frames;
// The present thread wanted with the render thread.
extern int g_present_thread;
extern int g_present_thread_slots;

extern "C" {

// Turbo loading paces at period / multiplier when it is 2 or more (0: unpaced).
extern int g_turbo_load_wall_multiplier;
// While turbo loading runs, the SPU's output is discarded instead of sent
// to the device (0: sent, and the device's buffer drops what it cannot take).
extern int g_turbo_audio_sink_enabled;

void sdl_vblank_present(void);
void sdl_vblank_present_body(NetplayVblankEpilogue* ep);
// Drains host events in every mode for a quit only (headless, capture);
// false once the session is ending.
bool host_frame_drain_events(void);
// The netplay admit barrier, run after every frame of a match with the
// frame's player 1 override word (-1 none); the session registers it.
void host_frame_set_netplay_barrier(void (*barrier)(int override_word));

// Automatic movie skip: while an MDEC movie plays (with XA audio, or
// without when no_xa), either the game's own end marker is written (the
// halfword end_total at total_table + 2 x the movie id byte at movie_id)
// or Start is held on pad 0; one frame in 30 is presented meanwhile.
struct HostMovieSkipConfig {
    int auto_skip;
    uint32_t total_table;  // guest address; 0 holds Start instead
    uint32_t movie_id;     // guest address of the id byte
    int no_xa;
    int no_xa_hold;        // frames held after a decode without XA (4)
    uint16_t end_total;    // 3
};
// Where the session keeps it (null: off).
void host_frame_set_movie_skip_source(void (*fill)(HostMovieSkipConfig* out));
// The guest address of the table's entry for id, or 0 when that halfword
// would not lie in RAM (a guest byte never steers the write elsewhere).
uint32_t host_movie_skip_entry(uint32_t table, uint8_t id, uint32_t ram_bytes);

// The present-side state a long hold or a new session starts over.
void present_session_reset(void);
}
