#pragma once
// Audio trace: four PCM taps of the audio path that keep their last
// 131,072 stereo frames (about three seconds), an event ring of the last
// 16,384 events with running counters, and WAV dumps of any tap.
#include <cstdint>

extern "C" {

enum {
    AUDIO_TAP_SPU_OUT = 0,
    AUDIO_TAP_CD_IN = 1,
    AUDIO_TAP_HOST = 2,
    AUDIO_TAP_VOICES = 3,
    AUDIO_TAP_COUNT = 4,
};
enum {
    AUDIO_EV_NONE = 0,
    AUDIO_EV_REG_WRITE = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_PUMP_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA_WRITE = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
    AUDIO_EV_DMA_READ = 11,
};
// Small enough to be resident from the start (2.5 MiB in all): a trace
// that kept minutes would grow the process for minutes.
constexpr uint32_t AUDIO_TAP_FRAMES = 1u << 17;
constexpr uint32_t AUDIO_EVENT_RING = 1u << 14;

struct AudioTraceEvent {
    uint64_t seq;
    uint64_t sample_idx;
    uint32_t frame;
    uint16_t kind;
    uint16_t reserved;
    uint32_t a, b;
};
struct AudioTraceStats {
    uint64_t tap_frames[4], tap_nonzero[4], tap_audible[4];
    int32_t tap_peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;
    uint64_t mute_events, unmute_events, events_total;
};

void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* stereo, int frames);
void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max);
// Frames written, or -1. start < 0 begins at the oldest frame held; count 0
// means all frames from there. The path comes from the caller's own switch.
int64_t audio_trace_dump_wav(int tap, const char* path, int64_t start, uint64_t count);
}
