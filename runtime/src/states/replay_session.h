#pragma once
// The replay session: records player 1's input frame by frame into a
// playable replay and plays one back, judging at the end whether the run
// reproduced the recording. One process-wide state machine on the main
// thread, stepped by the replay front end at the pad-read boundary of each
// host frame: just before player 1's pad is sampled (prepare) and just
// after (boundary). Everything it needs of the program comes through the
// replay host (replay_host.h); it holds no emulator knowledge.
//
// A recording starts at power-on (the memory-card images are stored; the
// guest must still be at boot) or from an anchor save state taken at the
// next safe point and stored in the file. It takes a checkpoint of RAM and
// the clock at frame 1 and every 60 frames, and a state digest every 60;
// the saved file ends at the last checkpoint. Playback restores the start,
// feeds the recorded input, compares the digests as they come due and at
// the end compares its own checkpoint with the file's END checkpoint.
#include <cstddef>
#include <cstdint>

extern "C" {

enum ReplayState {
    REPLAY_IDLE = 0,
    REPLAY_ARMING = 1,
    REPLAY_RECORDING = 2,
    REPLAY_LOADING = 3,
    REPLAY_PLAYING = 4,
};

enum ReplayResult {
    REPLAY_RESULT_NONE = 0,
    REPLAY_RESULT_IN_SYNC = 1,
    REPLAY_RESULT_OUT_OF_SYNC = 2,
    REPLAY_RESULT_TAKEN_OVER = 3,
    REPLAY_RESULT_FAILED = 4,
};

// The recording's limits.
constexpr uint32_t REPLAY_MAX_STEPS = 65536;
constexpr uint32_t REPLAY_MAX_DIGESTS = 16668;
constexpr size_t REPLAY_MAX_ANCHOR = 8388608;

ReplayState replay_session_state(void);
ReplayResult replay_session_last_result(void);
// 1 when the verdict file of the last playback could not be written.
int replay_session_verdict_lost(void);
int replay_session_owns_p1(void);
unsigned replay_session_digests_checked(void);
int replay_session_first_divergence(uint32_t* frame, unsigned* parts);
void replay_session_set_verdict_path(const char* path);
int replay_session_play_file(const char* path);
int replay_session_record_to(const char* path);
int replay_session_record_power_on(const char* path);
void replay_session_stop_record(void);
void replay_session_prepare_record_boundary(void);
// Sticks are left X, left Y, right X, right Y; buttons active low.
int replay_session_boundary(uint16_t live, const uint8_t* live_sticks, uint16_t* out_buttons, uint8_t* out_sticks);
void replay_session_checkpoint_at_boundary(void);
void replay_session_on_state_restore(void);
void replay_session_shutdown(void);
}
