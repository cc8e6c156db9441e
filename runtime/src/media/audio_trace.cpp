// Audio trace: PCM taps, event ring and WAV dumps. All storage is static;
// appending never allocates or blocks.
#include "media/audio_trace.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/resident_pages.h"

namespace {

struct PcmTap {
    int16_t pcm[2 * AUDIO_TAP_FRAMES];
    uint64_t head, nonzero, audible;
    int32_t peak;
};

PcmTap s_taps[AUDIO_TAP_COUNT];
uint32_t s_tap_rate[AUDIO_TAP_COUNT] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[AUDIO_EVENT_RING];
uint64_t s_event_head;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
uint32_t s_queue_hiwater, s_queue_lowater = 0xFFFFFFFFu;
uint32_t s_noted_frame;

// The taps and the event ring are resident from the start (see resident_pages.h).
struct Resident {
    Resident()
    {
        diag_resident_pages(s_taps, sizeof s_taps);
        diag_resident_pages(s_events, sizeof s_events);
    }
} s_resident;

void put_u16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put_u32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i)); }

}  // namespace

// 44-byte PCM header: 16-bit stereo at rate.
static int wav_write_header(FILE* fp, uint32_t data_bytes, uint32_t rate)
{
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, data_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 2);
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 4);
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
    return std::fwrite(h, 1, sizeof h, fp) == sizeof h;
}

extern "C" {

void audio_trace_init(void)
{
    for (PcmTap& t : s_taps) {
        t.head = t.nonzero = t.audible = 0;
        t.peak = 0;
    }
    s_event_head = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(int tap, uint32_t rate)
{
    if (tap < 0 || tap >= AUDIO_TAP_COUNT || rate == 0)
        return;
    s_tap_rate[tap] = rate;
}

uint32_t audio_trace_tap_rate(int tap) { return tap < 0 || tap >= AUDIO_TAP_COUNT ? 44100u : s_tap_rate[tap]; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

void audio_trace_pcm(int tap, const int16_t* stereo, int frames)
{
    if (tap < 0 || tap >= AUDIO_TAP_COUNT || !stereo || frames <= 0)
        return;
    PcmTap& t = s_taps[tap];
    for (int f = 0; f < frames; ++f) {
        const uint32_t slot = (uint32_t)((t.head + (uint64_t)f) & (AUDIO_TAP_FRAMES - 1));
        const int16_t l = stereo[2 * f], r = stereo[2 * f + 1];
        t.pcm[2 * slot] = l;
        t.pcm[2 * slot + 1] = r;
        const int32_t al = l < 0 ? -(int32_t)l : l, ar = r < 0 ? -(int32_t)r : r;
        const int32_t m = al > ar ? al : ar;
        if (m != 0)
            ++t.nonzero;
        if (m > 256)
            ++t.audible;
        if (m > t.peak)
            t.peak = m;
    }
    t.head += (uint64_t)frames;
}

void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b)
{
    AudioTraceEvent& e = s_events[s_event_head & (AUDIO_EVENT_RING - 1)];
    e.seq = s_event_head;
    e.sample_idx = s_taps[AUDIO_TAP_SPU_OUT].head;
    e.frame = s_noted_frame;
    e.kind = (uint16_t)kind;
    e.reserved = 0;
    e.a = a;
    e.b = b;
    ++s_event_head;
    switch (kind) {
    case AUDIO_EV_RENDER:
        ++s_pump_calls;
        if (b > s_queue_hiwater)
            s_queue_hiwater = b;
        if (b < s_queue_lowater)
            s_queue_lowater = b;
        break;
    case AUDIO_EV_PUMP_SKIP: ++s_pump_skips; break;
    case AUDIO_EV_UNDERRUN: ++s_underruns; break;
    case AUDIO_EV_MUTE: ++s_mute_events; break;
    case AUDIO_EV_UNMUTE: ++s_unmute_events; break;
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < AUDIO_TAP_COUNT; ++i) {
        out->tap_frames[i] = s_taps[i].head;
        out->tap_nonzero[i] = s_taps[i].nonzero;
        out->tap_audible[i] = s_taps[i].audible;
        out->tap_peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    out->queue_lowater = s_pump_calls ? s_queue_lowater : 0;
    out->mute_events = s_mute_events;
    out->unmute_events = s_unmute_events;
    out->events_total = s_event_head;
}

uint64_t audio_trace_tap_total(int tap) { return tap < 0 || tap >= AUDIO_TAP_COUNT ? 0 : s_taps[tap].head; }
uint64_t audio_trace_events_total(void) { return s_event_head; }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max)
{
    if (!out || max == 0)
        return 0;
    const uint64_t held = s_event_head < AUDIO_EVENT_RING ? s_event_head : AUDIO_EVENT_RING;
    const uint32_t n = (uint32_t)(held < max ? held : max);
    const uint64_t first = s_event_head - n;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = s_events[(first + i) & (AUDIO_EVENT_RING - 1)];
    return n;
}

int64_t audio_trace_dump_wav(int tap, const char* path, int64_t start, uint64_t count)
{
    if (tap < 0 || tap >= AUDIO_TAP_COUNT || !path || !*path)
        return -1;
    const PcmTap& t = s_taps[tap];
    const uint64_t total = t.head;
    const uint64_t held = total < AUDIO_TAP_FRAMES ? total : AUDIO_TAP_FRAMES;
    if (held == 0)
        return -1;
    const uint64_t oldest = total - held;
    uint64_t begin, avail;
    if (start < 0) {
        begin = oldest;
    } else {
        begin = (uint64_t)start > oldest ? (uint64_t)start : oldest;
        if (begin >= total)
            return -1;
    }
    avail = total - begin;
    uint64_t frames = (count == 0 || count > avail) ? avail : count;
    if (frames > AUDIO_TAP_FRAMES)
        frames = AUDIO_TAP_FRAMES;
    FILE* fp = std::fopen(path, "wbe");
    if (!fp)
        return -1;
    int ok = wav_write_header(fp, (uint32_t)(frames * 4), s_tap_rate[tap]);
    const uint32_t slot = (uint32_t)(begin & (AUDIO_TAP_FRAMES - 1));
    const uint64_t first = frames < AUDIO_TAP_FRAMES - slot ? frames : AUDIO_TAP_FRAMES - slot;
    // The ring holds host-endian int16; the file wants little-endian, which
    // is what every supported host is.
    if (ok)
        ok = std::fwrite(&t.pcm[2 * slot], 4, (size_t)first, fp) == first;
    if (ok && frames > first)
        ok = std::fwrite(&t.pcm[0], 4, (size_t)(frames - first), fp) == frames - first;
    if (std::fclose(fp) != 0)
        ok = 0;
    return ok ? (int64_t)frames : -1;
}
}
