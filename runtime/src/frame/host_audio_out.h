#pragma once
// Host audio output: pops the SPU output ring on the main thread, shapes it
// (fade-in, mute tail, volume) and hands it to the host audio bridge, which
// SDL's audio thread pulls through the stream callback; or, in legacy mode,
// queues it to the device directly.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxAudioCatchup {
    uint64_t last_underruns;
    int active;
};

// Session start (audio part): opens the device and builds the bridge. With
// capture_run no device is opened. buffer_ms is the user's audio buffer.
void host_audio_session_open(int capture_run, int buffer_ms);
// Shutdown: closes the device and frees the bridge.
void host_audio_session_close(void);
// Pauses (1) or resumes the audio device while the game is held.
void host_audio_set_paused(int paused);
// Host volume in percent (0..100): the one host_volume_get reads.
void host_audio_set_volume(int percent);
// A presentation reset: no fade-in left to play; the fade-in's frames left.
void host_audio_fadein_clear(void);
int host_audio_fadein_left(void);
// The host frame's pacing, read by the catch-up decider.
void host_audio_set_pacing(uint64_t next_deadline, uint64_t frame_period_ticks, int wall_pace);

void sdl_audio_update(int hard_mute_active, int turbo_sink_active);
int sdl_audio_catchup_sink(int other_sink);
void sdl_audio_pump(bool discard_output);
void sdl_audio_pump_midframe(void);
int spu_output_suppressed(void);
void sdl_audio_gain_ramp(int16_t* buf, int frames, float g0, float g1);
bool audio_legacy_mode(void);
int psx_audio_catchup_update(PsxAudioCatchup* s, int enabled, int other_sink, uint64_t underruns, uint64_t now,
                             uint64_t deadline, uint64_t period);
int psx_audio_catchup_discard(int armed, double fill_ms, double target_ms);
void sdl_drc_callback(void* userdata, uint8_t* stream, int len);
int audio_fast_resume_parse(const char* value, double* ms);
void audio_fast_resume_describe(double ms, double target, char* msg, size_t cap);
void audio_buffer_diagnostics_tick(void);
// The bridge's fast-resume fill, changed under the audio stream lock: 1
// with the old value and the bridge target; 0 without a device and bridge.
int host_audio_set_fast_resume(double ms, double* old_ms, double* target_ms);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

extern int g_audio_cycle_resync;
extern int g_audio_unmute_resync;
extern int g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
}
