// Host audio output: the per-frame update with its mute and sink gates, the
// pump from the SPU output ring, the bridge's stream callback and
// diagnostics, and the output statistics.
#include "frame/host_audio_out.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "debug/debug_server_hooks.h"
#include "diagnostics/psx_selfcheck.h"
#include "host/psx_sdl_audio.h"
#include "host_sdl.h"
#include "machine/psx_irq.h"
#include "media/audio_sync.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "media/spu_shadow.h"
#include "ostrel_audio/psx_audio.h"
#include "states/host_osd.h"
#include "states/psx_capture.h"

extern "C" {
// Carries sound from the SPU to the host device. Once a frame sdl_audio_update chooses a gate and,
// unless muted, pumps; sdl_audio_pump takes frames from the SPU ring, gives them to the capture,
// applies fade-in and volume, and passes them to send_frames. From there they go either into the
// device's own queue (legacy mode) or into the bridge, which sdl_drc_callback drains for the
// device. The bridge is shared with that callback, so the other code calls into it under the
// device lock. host_audio_session_open sets up device, bridge and hooks, and
// host_audio_session_close takes them down.
int g_audio_cycle_resync;
// Asks the next playing pump in bridge mode to take the current underrun count as its baseline, so
// underruns from a muted or discarding stretch are not traced as new.
int g_audio_unmute_resync;
int g_turbo_audio_sink_active;
uint64_t g_turbo_audio_sink_frames;
// Counts pumps that found the device queue empty after sound had been queued, so one long gap can
// count several times.
uint64_t g_legacy_underruns;
}

namespace {

// MUTED stops mid-frame pumps and reports the SPU output as suppressed; SINK still drains the ring
// but throws the sound away.
enum AudioGate { AUDIO_GATE_NORMAL = 0, AUDIO_GATE_MUTED = 1, AUDIO_GATE_SINK = 2 };
// Length of a fade, 40 ms at 44100 Hz.
constexpr int kFadeFrames = 1764;
// In bytes: at 4 bytes a stereo frame it is 8820 frames, or 200 ms at 44100 Hz.
constexpr uint32_t kLegacyQueueLimit = 35280;

// Log state kept between bridge events, so that a rate-limited line can still account for what was
// held back. last_log_ms is indexed by event kind and has room for kinds 0 to 3.
struct AudioBridgeDiagnostics {
    double last_pull_ms;
    double last_log_ms[4];
    double underrun_start_ms, underrun_fill_ms;
    uint64_t pending_drops, pending_pushes;
    unsigned suppressed_gaps;
    bool in_underrun;
};

uint32_t sdl_audio_device;
oap_bridge s_drc;
bool s_drc_ready;
AudioBridgeDiagnostics s_drc_diagnostics;
int g_audio_host_rate;
int16_t sdl_audio_buf[4096];
// Frames of fade-in still to play; the gain at that point is 1 minus this over kFadeFrames.
int sdl_audio_fadein_left;
AudioGate s_audio_gate = AUDIO_GATE_NORMAL;
uint64_t audio_stream_clears, audio_host_closes, audio_bridge_inits;
uint64_t s_pace_deadline, s_pace_period;
int s_wall_pace;

void audio_clear_tracked(uint32_t id)
{
    psx_sdl_audio_clear(id);
    ++audio_stream_clears;
}

void audio_close_tracked(uint32_t id)
{
    psx_sdl_audio_close(id);
    ++audio_host_closes;
}

double perf_ms()
{
    const uint64_t f = host_sdl_performance_frequency();
    return f ? (double)host_sdl_performance_counter() * 1000.0 / (double)f : 0.0;
}

double ticks_s() { return psx_sdl_audio_ticks_ms() / 1000.0; }

void audio_bridge_diagnostic(void* user, const oap_bridge* bridge, const oap_diagnostic_event* ev)
{
    auto* d = (AudioBridgeDiagnostics*)user;
    const double now = perf_ms();
    const int kind = (int)ev->kind;
    auto allowed = [&]() {
        if (now - d->last_log_ms[kind] < 250.0)
            return false;
        d->last_log_ms[kind] = now;
        return true;
    };
    switch (ev->kind) {
    case OAP_DIAGNOSTIC_PULL: {
        const double gap = d->last_pull_ms > 0 ? now - d->last_pull_ms : 0.0;
        d->last_pull_ms = now;
        const double req_ms = ev->frames * 1000.0 / bridge->cfg.host_rate;
        // Reported only if over both 30 ms and one and a half requests. For 1024 frames at 48000
        // Hz a request lasts 21.3 ms, so the second limit is 32 ms; for 256 frames it is 8 ms and
        // the 30 ms floor decides.
        if (gap <= 30.0 || gap <= 1.5 * req_ms)
            return;
        if (!allowed()) {
            ++d->suppressed_gaps;
            return;
        }
        std::fprintf(stderr,
                     "[audiodiag] t=%.3fs device request gap=%.1f ms fill=%.1f ms request=%d frames primed=%d "
                     "suppressed_since_last=%u\n",
                     ticks_s(), gap, ev->fill_before_ms, ev->frames, bridge->primed, d->suppressed_gaps);
        d->suppressed_gaps = 0;
        break;
    }
    case OAP_DIAGNOSTIC_OVERFLOW:
        // Added up before the rate limit, so the next line printed also covers the pushes that
        // were held back.
        d->pending_drops += ev->dropped_frames;
        ++d->pending_pushes;
        if (!allowed())
            return;
        std::fprintf(stderr,
                     "[audiodiag] t=%.3fs overflow dropped=%llu frames in %llu push(es); fill before=%.1f ms "
                     "after=%.1f ms\n",
                     ticks_s(), (unsigned long long)d->pending_drops, (unsigned long long)d->pending_pushes,
                     ev->fill_before_ms, ev->fill_after_ms);
        d->pending_drops = d->pending_pushes = 0;
        break;
    case OAP_DIAGNOSTIC_UNDERRUN:
        // Noted even when the line is held back, because the resume line needs the start time and
        // fill.
        d->in_underrun = true;
        d->underrun_start_ms = now;
        d->underrun_fill_ms = ev->fill_before_ms;
        if (!allowed())
            return;
        std::fprintf(stderr,
                     "[audiodiag] t=%.3fs underrun BEGIN: ring ran dry during a %d-frame request; fill at "
                     "request=%.1f ms\n",
                     ticks_s(), ev->frames, ev->fill_before_ms);
        break;
    case OAP_DIAGNOSTIC_RESUME:
        if (!d->in_underrun)
            return;
        d->in_underrun = false;
        if (!allowed())
            return;
        std::fprintf(stderr,
                     "[audiodiag] t=%.3fs playback resumed after underrun: silence=%.1f ms fill at start=%.1f ms "
                     "fill now=%.1f ms\n",
                     ticks_s(), now - d->underrun_start_ms, d->underrun_fill_ms, ev->fill_after_ms);
        break;
    }
    std::fflush(stderr);
}

void send_frames(int16_t* buf, uint32_t n)
{
    if (!sdl_audio_device || n == 0)
        return;
    if (audio_legacy_mode()) {
        // Traced here only in legacy mode; otherwise sdl_drc_callback traces what the device
        // pulled, and doing both would record the sound twice.
        audio_trace_pcm(AUDIO_TAP_HOST, buf, (int)n);
        psx_sdl_audio_queue(sdl_audio_device, buf, n * 4);
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        oap_push(&s_drc, buf, (int)n);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

}  // namespace

extern "C" {

bool audio_legacy_mode(void)
{
    // Read from the environment once, so the mode cannot change between opening a device and
    // feeding it.
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("TARNWHEEL_AUDIO_LEGACY");
        cached = v && v[0] != '0' ? 1 : 0;
    }
    return cached == 1;
}

void host_audio_set_volume(int percent) { host_volume_set(percent); }
void host_audio_fadein_clear(void) { sdl_audio_fadein_left = 0; }
int host_audio_fadein_left(void) { return sdl_audio_fadein_left; }

void host_audio_set_pacing(uint64_t next_deadline, uint64_t frame_period_ticks, int wall_pace)
{
    s_pace_deadline = next_deadline;
    s_pace_period = frame_period_ticks;
    s_wall_pace = wall_pace;
}

// A self-check's resimulated frames were heard once already.
int spu_output_suppressed(void) { return s_audio_gate == AUDIO_GATE_MUTED || psx_selfcheck_resim_active(); }

// Gain moves linearly from g0 and stops one step short of g1, so a following ramp can start at g1
// without repeating it: 4 frames from 0 to 1 get 0, 0.25, 0.5 and 0.75. Nothing clamps the result,
// so gains must stay within 0 to 1.
void sdl_audio_gain_ramp(int16_t* buf, int frames, float g0, float g1)
{
    if (!buf || frames <= 0)
        return;
    const float step = (g1 - g0) / (float)frames;
    float g = g0;
    for (int f = 0; f < frames; ++f) {
        buf[2 * f] = (int16_t)(buf[2 * f] * g);
        buf[2 * f + 1] = (int16_t)(buf[2 * f + 1] * g);
        g += step;
    }
}

// Fills a request of len bytes, 4 to a stereo frame. The device can ask before the bridge is
// ready, and then gets silence.
void sdl_drc_callback(void*, uint8_t* stream, int len)
{
    if (s_drc_ready) {
        oap_pull(&s_drc, (int16_t*)stream, len / 4);
        audio_trace_pcm(AUDIO_TAP_HOST, (const int16_t*)stream, len / 4);
    } else {
        std::memset(stream, 0, (size_t)len);
    }
}

void sdl_audio_pump(bool discard)
{
    static bool had_audio;
    static uint64_t prev_underruns;
    bool host_can_take = true;
    uint32_t host_fill = 0;
    if (!discard && sdl_audio_device) {
        if (audio_legacy_mode()) {
            const uint32_t q = psx_sdl_audio_queued_size(sdl_audio_device);
            if (q == 0 && had_audio) {
                ++g_legacy_underruns;
                audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
            }
            // The ring is still drained below and only the sending is skipped, which lets the
            // device queue shrink while the capture gets its sound.
            if (q > kLegacyQueueLimit) {
                audio_trace_event(AUDIO_EV_PUMP_SKIP, q, 0);
                host_can_take = false;
            }
            host_fill = q;
        } else if (s_drc_ready) {
            // The callback's thread writes the stats as it pulls.
            oap_stats st;
            psx_sdl_audio_lock(sdl_audio_device);
            oap_get_stats(&s_drc, &st);
            psx_sdl_audio_unlock(sdl_audio_device);
            if (g_audio_unmute_resync) {
                prev_underruns = st.underrun_events;
                g_audio_unmute_resync = 0;
            } else if (st.underrun_events > prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, (uint32_t)(st.underrun_events - prev_underruns), 1);
                prev_underruns = st.underrun_events;
            }
            // Milliseconds here but queued bytes in legacy mode; the number goes only to the
            // trace.
            host_fill = (uint32_t)st.last_fill_ms;
        }
    }
    spu_catch_up();
    // Throws away what is waiting in the ring and plays nothing in this pump. Legacy mode also
    // empties the device queue; the bridge only gets a new underrun baseline.
    if (g_audio_cycle_resync) {
        spu_output_flush();
        g_audio_cycle_resync = 0;
        if (audio_legacy_mode() && sdl_audio_device)
            audio_clear_tracked(sdl_audio_device);
        else
            g_audio_unmute_resync = 1;
        return;
    }
    uint32_t n = spu_output_available();
    if (n == 0)
        return;
    // sdl_audio_buf holds 2048 stereo frames. With 3000 waiting, 952 are dropped and up to 2048
    // popped, and a discarding pump counts both parts.
    if (n > 2048) {
        spu_output_drop(n - 2048);
        if (discard)
            g_turbo_audio_sink_frames += n - 2048;
        n = 2048;
    }
    audio_trace_event(AUDIO_EV_RENDER, n, discard ? 0 : host_fill);
    n = spu_output_pop(sdl_audio_buf, n);
    if (discard) {
        g_turbo_audio_sink_frames += n;
        audio_trace_event(AUDIO_EV_SINK_DROP, n, 0);
        return;
    }
    // A capture records what would play, device or not.
    psx_capture_audio(sdl_audio_buf, n);
    if (!sdl_audio_device || !host_can_take)
        return;
    // A fade can span several pumps. With 1764 left and 735 frames in hand the gain runs from 0 to
    // 0.417, and the next pump goes on from there with 1029 left. Frames past the end of the fade
    // keep full gain.
    if (sdl_audio_fadein_left > 0) {
        const int r = sdl_audio_fadein_left < (int)n ? sdl_audio_fadein_left : (int)n;
        sdl_audio_gain_ramp(sdl_audio_buf, r, 1.0f - (float)sdl_audio_fadein_left / kFadeFrames,
                            1.0f - (float)(sdl_audio_fadein_left - r) / kFadeFrames);
        sdl_audio_fadein_left -= r;
    }
    // Applied on top of the fade and after the capture, so a recording ignores the volume setting.
    const int volume = host_volume_get();
    if (volume < 100)
        sdl_audio_gain_ramp(sdl_audio_buf, (int)n, volume / 100.0f, volume / 100.0f);
    if (audio_legacy_mode())
        had_audio = true;
    send_frames(sdl_audio_buf, n);
}

void sdl_audio_pump_midframe(void)
{
    if (s_audio_gate == AUDIO_GATE_MUTED)
        return;
    sdl_audio_pump(s_audio_gate == AUDIO_GATE_SINK);
}

// Hard mute wins over the sink, and the sink over normal play. The statics spot each change of
// state, so a fade is started once per change and not on every frame.
void sdl_audio_update(int hard_mute_active, int turbo_sink_active)
{
    static bool muted, sink_was_active;
    static int hangover;
    audio_trace_note_frame((uint32_t)s_frame_count);
    if (hard_mute_active) {
        if (!muted) {
            // Starts the fade-out at the gain now being heard, so the level does not jump: halfway
            // through a fade-in at volume 50 that is 0.25.
            const float g0 = (1.0f - (float)sdl_audio_fadein_left / kFadeFrames) * host_volume_get() / 100.0f;
            sdl_audio_fadein_left = 0;
            spu_catch_up();
            const uint32_t n = spu_output_pop(sdl_audio_buf, kFadeFrames);
            sdl_audio_gain_ramp(sdl_audio_buf, (int)n, g0, 0.0f);
            audio_trace_event(AUDIO_EV_MUTE, n, 0);
            send_frames(sdl_audio_buf, n);
            muted = true;
        }
        s_audio_gate = AUDIO_GATE_MUTED;
        // Set again on every muted frame, so the countdown starts at the last one. Eight further
        // updates stay silent and the ninth unmutes; a mute that returns meanwhile causes no
        // second fade-out.
        hangover = 8;
        return;
    }
    if (muted) {
        if (hangover > 0) {
            --hangover;
            return;
        }
        muted = false;
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(AUDIO_EV_UNMUTE, kFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    if (turbo_sink_active) {
        if (!sink_was_active) {
            sink_was_active = true;
            audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        s_audio_gate = AUDIO_GATE_SINK;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (sink_was_active) {
        sink_was_active = false;
        // With audio sync on, the return from the sink is left to the bridge; otherwise the plain
        // fade-in covers the jump in the sound.
        if (psx_audio_sync_enabled() && sdl_audio_device && s_drc_ready && !audio_legacy_mode()) {
            psx_sdl_audio_lock(sdl_audio_device);
            oap_resume_after_sink(&s_drc);
            psx_sdl_audio_unlock(sdl_audio_device);
        } else {
            sdl_audio_fadein_left = kFadeFrames;
        }
        audio_trace_event(AUDIO_EV_UNMUTE, kFadeFrames, 2);
        g_audio_unmute_resync = 1;
    }
    s_audio_gate = AUDIO_GATE_NORMAL;
    sdl_audio_pump(false);
}

// Arms only when the underrun count rose since the last call and the frame is at least a whole
// period late, then stays armed until a call comes before its deadline. With deadline 1000 and
// period 100, a new underrun arms at 1100 but not at 1099; once armed, 1050 keeps it and 999
// clears it.
int psx_audio_catchup_update(PsxAudioCatchup* s, int enabled, int other_sink, uint64_t underruns, uint64_t now,
                             uint64_t deadline, uint64_t period)
{
    const uint64_t prev = s->last_underruns;
    // Stored before the early return, so an underrun seen while switched off cannot arm it later.
    s->last_underruns = underruns;
    if (underruns < prev || !enabled || other_sink || !deadline || !period || now < deadline) {
        s->active = 0;
        return 0;
    }
    if (underruns > prev && now - deadline >= period)
        s->active = 1;
    return s->active;
}

// Discards only while the buffer holds its target or more, so catching up does not run it dry:
// with a 180 ms target, 200 ms discards and 150 ms plays.
int psx_audio_catchup_discard(int armed, double fill_ms, double target_ms)
{
    return armed && target_ms > 0 && fill_ms >= target_ms;
}

int sdl_audio_catchup_sink(int other_sink)
{
    static PsxAudioCatchup state;
    if (!sdl_audio_device || !s_drc_ready) {
        state = PsxAudioCatchup{};
        return 0;
    }
    psx_sdl_audio_lock(sdl_audio_device);
    oap_stats st;
    oap_get_stats(&s_drc, &st);
    const double fill = oap_fill_ms(&s_drc), target = s_drc.cfg.target_ms;
    psx_sdl_audio_unlock(sdl_audio_device);
    const int enabled = psx_audio_sync_enabled() && s_wall_pace;
    // The sink flag may stem from this function's own last answer. Counting it as another sink
    // would disarm the catch-up as soon as it began.
    const int other = other_sink || (g_turbo_audio_sink_active && !state.active);
    const int armed = psx_audio_catchup_update(&state, enabled, other, st.underrun_events,
                                               host_sdl_performance_counter(), s_pace_deadline, s_pace_period);
    return psx_audio_catchup_discard(armed, fill, target);
}

// Returns 0 with ms set, 0 meaning off, or -1 with ms untouched. The words for on give 30 ms, and
// "1" is one of them, not a length.
int audio_fast_resume_parse(const char* value, double* ms)
{
    if (!value || !*value) {
        *ms = 0;
        return 0;
    }
    for (const char* on : {"1", "on", "ON", "true"})
        if (!std::strcmp(value, on)) {
            *ms = 30;
            return 0;
        }
    for (const char* off : {"0", "off", "OFF", "false"})
        if (!std::strcmp(value, off)) {
            *ms = 0;
            return 0;
        }
    char* end = nullptr;
    const double v = std::strtod(value, &end);
    // Rejects trailing text such as "50ms"; the negated range makes a NaN fail too.
    if (!end || *end || !(v >= 10 && v <= 1000))
        return -1;
    *ms = v;
    return 0;
}

void audio_fast_resume_describe(double ms, double target, char* msg, size_t cap)
{
    if (ms > 0 && ms < target)
        std::snprintf(msg, cap, "ON (after an underrun resume at %.0f ms fill; normal re-prime %.0f ms)", ms, target);
    else if (ms > 0)
        std::snprintf(msg, cap, "ON but inactive (%.0f ms >= target %.0f ms)", ms, target);
    else
        std::snprintf(msg, cap, "OFF (after an underrun re-prime at target %.0f ms)", target);
}

// Prints at most one line a second, and copies the figures under the lock so that printing does
// not hold up the callback.
void audio_buffer_diagnostics_tick(void)
{
    static double previous;
    if (!psx_audio_sync_diagnostics() || !sdl_audio_device || !s_drc_ready)
        return;
    const double now = perf_ms();
    if (previous != 0 && now - previous < 1000.0)
        return;
    previous = now;
    psx_sdl_audio_lock(sdl_audio_device);
    const double fill = oap_fill_ms(&s_drc), target = s_drc.cfg.target_ms;
    oap_stats st;
    oap_get_stats(&s_drc, &st);
    psx_sdl_audio_unlock(sdl_audio_device);
    std::fprintf(stderr,
                 "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f "
                 "underruns=%llu overflow_frames=%llu device_closes=%llu stream_clears=%llu "
                 "bridge_initializations=%llu\n",
                 now, psx_audio_sync_target(180), target, fill, (unsigned long long)st.underrun_events,
                 (unsigned long long)st.overflow_drops, (unsigned long long)audio_host_closes,
                 (unsigned long long)audio_stream_clears, (unsigned long long)audio_bridge_inits);
}

// Returns 1 when a bridge or device backs the figures, else 0; the outputs are written either way,
// so the pointers must be valid. Without a bridge the fill comes from the queue at 176400 bytes a
// second: 17640 bytes are 100 ms.
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate)
{
    *legacy = audio_legacy_mode();
    *host_rate = g_audio_host_rate;
    if (!audio_legacy_mode() && s_drc_ready) {
        oap_stats st;
        if (sdl_audio_device)
            psx_sdl_audio_lock(sdl_audio_device);
        oap_get_stats(&s_drc, &st);
        if (sdl_audio_device)
            psx_sdl_audio_unlock(sdl_audio_device);
        *fill_ms = st.last_fill_ms;
        *target_ms = s_drc.cfg.target_ms;
        *underruns = st.underrun_events;
        *overflow_drops = st.overflow_drops;
        *correction = st.last_correction;
        return 1;
    }
    *fill_ms = sdl_audio_device ? psx_sdl_audio_queued_size(sdl_audio_device) / 176400.0 * 1000.0 : 0.0;
    *target_ms = 0;
    *underruns = g_legacy_underruns;
    *overflow_drops = 0;
    *correction = 0;
    return sdl_audio_device ? 1 : 0;
}

// A capture run opens no device, yet the hooks at the end are still installed so that mid-frame
// pumps feed the capture.
void host_audio_session_open(int capture_run, int buffer_ms)
{
    audio_trace_init();
    if (!capture_run && host_sdl_init(HOST_SDL_AUDIO)) {
        const bool legacy = audio_legacy_mode();
        PsxSdlAudioSpec want{};
        want.freq = 44100;
        want.format = PSX_AUDIO_S16LE;
        want.channels = 2;
        want.samples = 1024;
        // The bridge is told whatever rate the device reports; legacy sound is queued as it comes,
        // so it needs 44100 Hz.
        want.allow_frequency_change = legacy ? 0 : 1;
        want.callback = legacy ? nullptr : sdl_drc_callback;
        PsxSdlAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (sdl_audio_device) {
            if (!legacy) {
                oap_config cfg;
                oap_config_defaults(&cfg);
                cfg.channels = 2;
                cfg.source_rate = 44100;
                cfg.host_rate = have.freq;
                cfg.target_ms = buffer_ms > 0 ? buffer_ms : 180;
                std::memset(&s_drc_diagnostics, 0, sizeof s_drc_diagnostics);
                // Far enough in the past for the first event of each kind to pass the 250 ms
                // limit.
                for (double& t : s_drc_diagnostics.last_log_ms)
                    t = -1e9;
                cfg.diagnostic = audio_bridge_diagnostic;
                cfg.diagnostic_user = &s_drc_diagnostics;
                spu_shadow_clock_s = ticks_s;
                std::fprintf(stderr, "[audiodiag] bridge init: device %d Hz, %d frames/request, target %.0f ms\n",
                             have.freq, (int)have.samples, cfg.target_ms);
                const char* fr = std::getenv("PSX_X_AUDIO_FAST_RESUME");
                double ms = 0;
                const bool bad = audio_fast_resume_parse(fr, &ms) != 0;
                if (bad)
                    ms = 0;
                cfg.fast_resume_ms = ms;
                if (fr) {
                    char desc[160];
                    audio_fast_resume_describe(ms, cfg.target_ms, desc, sizeof desc);
                    std::fprintf(stderr, "[audio] PSX_X_AUDIO_FAST_RESUME %s%s\n", desc,
                                 bad ? " - bad value ignored" : "");
                }
                // The callback may run as soon as the device exists.
                psx_sdl_audio_lock(sdl_audio_device);
                // Set under the lock, so the callback sees either no bridge or a finished one.
                s_drc_ready = oap_init(&s_drc, &cfg) == 0;
                psx_sdl_audio_unlock(sdl_audio_device);
                if (s_drc_ready)
                    ++audio_bridge_inits;
            }
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(AUDIO_TAP_HOST, (uint32_t)have.freq);
            psx_sdl_audio_resume(sdl_audio_device);
        }
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump_midframe();
}

void host_audio_set_paused(int paused)
{
    if (sdl_audio_device)
        psx_sdl_audio_set_paused(sdl_audio_device, paused ? 1 : 0);
}

// The device goes first, so that no callback can still be pulling from the bridge when it is
// freed. Clearing both marks makes a second call skip these steps.
void host_audio_session_close(void)
{
    if (sdl_audio_device) {
        audio_clear_tracked(sdl_audio_device);
        audio_close_tracked(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        oap_free(&s_drc);
        s_drc_ready = false;
    }
    psx_set_midframe_audio_pump(nullptr);
    spu_set_output_gate(nullptr);
}
}

// Changes the level in the running bridge and hands back the old one. Returns 0 with both outputs
// untouched when there is no device or bridge; ms is not range-checked here.
extern "C" int host_audio_set_fast_resume(double ms, double* old_ms, double* target_ms)
{
    if (!sdl_audio_device || !s_drc_ready)
        return 0;
    // The stream callback reads the bridge on SDL's audio thread.
    psx_sdl_audio_lock(sdl_audio_device);
    *old_ms = s_drc.cfg.fast_resume_ms;
    *target_ms = s_drc.cfg.target_ms;
    s_drc.cfg.fast_resume_ms = ms;
    psx_sdl_audio_unlock(sdl_audio_device);
    return 1;
}
