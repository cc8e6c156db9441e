#pragma once
// Player 1's pad at the replay boundary of each host frame: before the
// pads are sampled the replay front end is configured (once) and asked
// whether a replay supplies this frame's input; after sampling, what port 1
// holds is handed back to it, which records it while a recording runs.
// The developer input recording drives port 1 itself while a segment plays.
#include <cstdint>
#include <string>

// The player-1 pad the replay front end decided for the current frame.
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];

// The command line's replay words, set by start-up before the guest runs
// (null when not given).
void replay_pad_capture_set_command_line(const char* play_path, const char* verdict_path, int fast);

// Once a frame before the pads are sampled; override is player 1's debug
// override word, -1 for none; headless as the host frame runs.
void replay_frame_boundary(int override_word, int headless);
// Player 1's own input while a replay plays (neutral headless without the
// host pad layer).
void replay_live_p1(int override_word, int headless, uint16_t* buttons, uint8_t sticks[4]);
// Port 1 gets the replay's input, port 2 a released pad.
void apply_replay_p1_to_sio(void);
// The developer recording's part of the frame: true while a segment plays
// (port 1 is then left to it and not sampled).
bool replay_pad_into_sio(void);
// Once a frame after sampling.
void replay_record_sampled_input(void);

// A mod fingerprint reduced to its bytes 33 to 126, at most 200 of them;
// "none" when nothing remains. replay_mods_fingerprint: that of the
// committed mod plan ("none" without one).
std::string replay_mods_fingerprint_of(const char* text);
std::string replay_mods_fingerprint(void);
