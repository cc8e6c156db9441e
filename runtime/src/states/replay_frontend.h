#pragma once
// The replay front end: turns the command line, the environment and the
// recording request into replay actions, and steps the replay session at
// the pad-read boundary of every host frame. It starts a playback or a
// recording at the right frame, stops a recording after a number of
// frames, keeps fast-forward on while a replay plays and can end the
// process with a status a calling script reads: 0 in sync (or recorded),
// 3 out of sync, 4 any other playback end, a refused playback or an
// in-sync one whose verdict file could not be written, 5 a recording that
// was refused or left no file.
//
// Also here: the recording request (set by the built-in plug-in) and the
// check whether the controller set-up can be recorded.
#include <cstddef>
#include <cstdint>

extern "C" {

struct ReplayFrontendConfig {
    const char* play_path;
    const char* verdict_path;
    const char* record_path;
    int record_boot;
    int exit_at_end;
    int fast_play;
    int64_t record_at;      // -1: none
    int64_t record_frames;  // 0: no limit
    int record_boot_anchor;
};

void replay_frontend_configure(const ReplayFrontendConfig* c);
int replay_frontend_configured(void);
uint64_t replay_frontend_frame(void);
// Before player 1's pad is sampled: live is player 1's own input while a
// replay loads or plays, else a released pad. 1: the replay supplies this
// frame's input in b and out (sticks left X, left Y, right X, right Y).
int replay_frontend_prepare(uint16_t live, const uint8_t* sticks, uint16_t* b, uint8_t* out);
// After the pad was sampled into the port, with that input.
void replay_frontend_observe(uint16_t buttons, const uint8_t* sticks);
void replay_frontend_shutdown(void);
void replay_frontend_reset(void);

void replay_recording_request(int enabled);
int replay_recording_requested(void);

// What the controller port reports, for the recording check.
struct ReplaySioView {
    int multitap_active;
    int ports_swapped;
    int device[2];     // SIO_DEVICE_* of each port
    int pad_type[2];   // SIO_PAD_* of each port
    int connected[2];
    int config_capable[2];
    int p2_sticks_visible;  // analog or configuration mode
    uint16_t p2_buttons;
    uint8_t p2_sticks[4];
    uint64_t type_generation;
};
// The view of the running port (filled by the controller port's state).
void replay_sio_view(ReplaySioView* out);
int replay_sio_input_contract_of(const ReplaySioView* v, uint64_t* profile, char* why, size_t cap);
int replay_sio_input_contract(uint64_t* profile, char* why, size_t cap);

// Registers "psx.playable-replays" with the mod runtime before the program
// entry: its activation requests recording, its session reset clears it.
void psx_register_builtin_replay_plugin(void);
}
