// The replay front end, the recording request and the controller check.
#include "states/replay_frontend.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "mods/mod_plugins.h"
#include "states/replay_host.h"
#include "states/replay_session.h"

namespace {

// All ones, so the first increment in replay_frontend_prepare wraps to 0 and the first configured
// boundary is frame 0.
constexpr uint64_t kNoFrame = ~uint64_t(0);

struct Frontend {
    bool configured = false;
    std::string play_path, record_file, recorded_to;
    uint64_t frame = kNoFrame;
    bool boot = false, boot_anchor = false;
    int prev_state = -1;  // the session state at the end of the last boundary
    // A limit of 0 or less means the recording is not cut off by length.
    int64_t limit = 0, recorded = 0;
    int64_t record_at = -1;
    bool fast = false, exit_at_end = false;
    // -1 means no host setting is held; any other value is owed back to the host by
    // restore_fast_forward.
    int saved_ff = -1;
};

Frontend s_fe;
// Kept outside s_fe, so replay_frontend_reset leaves a pending request alone.
int s_record_request;

void exit_with(int status, const char* origin) { replay_host_exit(status, origin); }

bool exists(const std::string& p)
{
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// Safe to call repeatedly: it acts only while a saved setting is held, then marks it as given
// back.
void restore_fast_forward()
{
    if (s_fe.saved_ff >= 0) {
        replay_host_set_fast_forward(s_fe.saved_ff);
        s_fe.saved_ff = -1;
    }
}

bool recording_state(int st) { return st == REPLAY_ARMING || st == REPLAY_RECORDING; }
bool playing_state(int st) { return st == REPLAY_LOADING || st == REPLAY_PLAYING; }

// A refused recording: the path is forgotten; with exit-at-end, status 5.
// Returns false when the process was asked to end.
bool record_refused()
{
    s_fe.recorded_to.clear();
    s_fe.record_file.clear();
    if (s_fe.exit_at_end) {
        exit_with(5, "replay_not_recorded");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Only the first call counts. Later ones are ignored until replay_frontend_reset, and
// replay_frontend_shutdown also closes the door by setting the configured flag.
void replay_frontend_configure(const ReplayFrontendConfig* c)
{
    if (!c || s_fe.configured)
        return;
    s_fe.configured = true;
    s_fe.play_path = c->play_path ? c->play_path : "";
    s_fe.record_file = c->record_path ? c->record_path : "";
    // Playback takes precedence over recording from boot. A named file with a start frame also
    // turns the boot start off: with record_at 300, recording begins when the frame counter
    // reaches 300 instead of at 0.
    s_fe.boot = s_fe.play_path.empty() && c->record_boot && (s_fe.record_file.empty() || c->record_at < 0);
    s_fe.boot_anchor = c->record_boot_anchor != 0;
    s_fe.record_at = c->record_at;
    s_fe.limit = c->record_frames;
    s_fe.exit_at_end = c->exit_at_end != 0;
    s_fe.fast = c->fast_play != 0;
    replay_session_set_verdict_path(c->verdict_path);
}

int replay_frontend_configured(void) { return s_fe.configured ? 1 : 0; }
uint64_t replay_frontend_frame(void) { return s_fe.frame; }

int replay_frontend_prepare(uint16_t live, const uint8_t* sticks, uint16_t* b, uint8_t* out)
{
    if (!s_fe.configured)
        return 0;
    ++s_fe.frame;
    if (!s_fe.play_path.empty()) {
        // The path is copied and cleared before the attempt, so a file is tried once and a failure
        // does not repeat on every frame.
        const std::string path = s_fe.play_path;
        s_fe.play_path.clear();
        if (!replay_session_play_file(path.c_str()) && s_fe.exit_at_end) {
            exit_with(4, "replay_not_played");
            return 0;
        }
    }
    if (s_fe.boot && s_fe.frame == 0) {
        std::string path = s_fe.record_file;
        if (path.empty()) {
            char buf[1024] = "";
            replay_host_boot_path(buf, sizeof buf);
            path = buf;
        }
        // Stays false when no path could be found, so that case takes the same refusal route as a
        // recorder that would not start.
        bool ok = false;
        if (path.empty()) {
            replay_host_osd("Replay not recorded: no save folder for this game", 2600);
        } else {
            s_fe.recorded_to = path;
            s_fe.recorded = 0;
            ok = s_fe.boot_anchor ? replay_session_record_to(path.c_str())
                                  : replay_session_record_power_on(path.c_str());
        }
        if (!ok && !record_refused())
            return 0;
    } else if (!s_fe.record_file.empty() && s_fe.record_at >= 0 && s_fe.frame == uint64_t(s_fe.record_at)) {
        s_fe.recorded_to = s_fe.record_file;
        s_fe.recorded = 0;
        if (!replay_session_record_to(s_fe.record_file.c_str()) && !record_refused())
            return 0;
    }
    // Read after the starts above, so a session that began in this call is already handled at this
    // boundary.
    const int st = replay_session_state();
    if (recording_state(st)) {
        // Without this seed, a recording that ends within its first boundary would leave
        // prev_state negative, and replay_frontend_observe would not see an end to report.
        if (s_fe.prev_state < 0)
            s_fe.prev_state = st;
        // While recording, this call only prepares. The input itself is handed over in
        // replay_frontend_observe, so 0 is returned and b and out stay untouched.
        replay_session_prepare_record_boundary();
        return 0;
    }
    if (playing_state(st))
        return replay_session_boundary(live, sticks, b, out);
    return 0;
}

void replay_frontend_observe(uint16_t buttons, const uint8_t* sticks)
{
    if (!s_fe.configured)
        return;
    int st = replay_session_state();
    if (recording_state(st)) {
        replay_session_boundary(buttons, sticks, nullptr, nullptr);
        // The state is tested after the boundary call, so boundaries that leave the session arming
        // do not count. With a limit of 2, the first counted boundary gives 1 and the second gives
        // 2, which stops the recording.
        if (replay_session_state() == REPLAY_RECORDING && s_fe.limit > 0 && ++s_fe.recorded >= s_fe.limit)
            replay_session_stop_record();
        st = replay_session_state();
    }
    if (s_fe.fast) {
        if (playing_state(st)) {
            // Saved on the first playing boundary only; a later save would pick up the forced 1
            // and lose the user's setting.
            if (s_fe.saved_ff < 0)
                s_fe.saved_ff = replay_host_fast_forward();
            replay_host_set_fast_forward(1);
        } else {
            restore_fast_forward();
        }
    }
    // The end is a transition: something was active at the last boundary and the session is idle
    // now. A recording gives 0 if its file exists, else 5; a playback gives 0 in sync, 3 out of
    // sync, 4 for any other result.
    if (s_fe.exit_at_end && s_fe.prev_state > 0 && st == REPLAY_IDLE) {
        const bool was_recording = recording_state(s_fe.prev_state);
        int status;
        if (was_recording) {
            status = exists(s_fe.recorded_to) ? 0 : 5;
        } else {
            const ReplayResult r = replay_session_last_result();
            status = r == REPLAY_RESULT_IN_SYNC ? 0 : r == REPLAY_RESULT_OUT_OF_SYNC ? 3 : 4;
        }
        // Updated before the exit request, so if that call returns, the next boundary does not
        // report the same end again.
        s_fe.prev_state = st;
        // The caller reads the verdict file: in sync without it is no success.
        if (status == 0 && !was_recording && replay_session_verdict_lost()) {
            exit_with(4, "replay_verdict_not_written");
            return;
        }
        exit_with(status, "replay_end");
        return;
    }
    s_fe.prev_state = st;
}

void replay_frontend_shutdown(void)
{
    replay_session_shutdown();
    restore_fast_forward();
    s_fe.configured = true;
    s_fe.boot = s_fe.boot_anchor = false;
    s_fe.play_path.clear();
    s_fe.record_file.clear();
    s_fe.recorded_to.clear();
    // Forgetting the last state keeps a later observe from taking this shutdown for a finished
    // replay and asking for an exit.
    s_fe.prev_state = -1;
    replay_session_set_verdict_path(nullptr);
}

void replay_frontend_reset(void)
{
    // Must come before the struct is overwritten, since it gives back the fast-forward setting
    // held in saved_ff.
    replay_frontend_shutdown();
    s_fe = Frontend{};
}

void replay_recording_request(int enabled) { s_record_request = enabled ? 1 : 0; }
int replay_recording_requested(void) { return s_record_request; }

void replay_sio_view(ReplaySioView* v)
{
    *v = ReplaySioView{};
    v->multitap_active = sio_multitap_active();
    v->ports_swapped = sio_get_pads_swapped();
    for (int p = 0; p < 2; ++p) {
        v->device[p] = sio_get_port_device(p);
        v->pad_type[p] = sio_get_pad_analog(p);
        v->connected[p] = sio_get_pad_connected(p);
        v->config_capable[p] = sio_get_pad_config_capable(p);
    }
    v->p2_sticks_visible = sio_get_pad_analog(1) == SIO_PAD_DUALSHOCK || sio_get_pad_config_mode(1);
    v->p2_buttons = uint16_t(sio_get_pad_buttons_slot(1));
    sio_get_pad_sticks(1, v->p2_sticks);
    v->type_generation = sio_pad_host_type_generation();
}

// Works from the view alone. Returns 1 and fills profile when the layout can be recorded;
// otherwise returns 0, puts the reason in why and leaves profile unwritten.
int replay_sio_input_contract_of(const ReplaySioView* v, uint64_t* profile, char* why, size_t cap)
{
    auto refuse = [&](const char* text) {
        if (why && cap)
            std::snprintf(why, cap, "%s", text);
        return 0;
    };
    if (v->multitap_active || v->ports_swapped)
        return refuse("this controller layout is not supported");
    for (int p = 0; p < 2; ++p)
        if (v->device[p] != SIO_DEVICE_CONTROLLER || v->pad_type[p] > SIO_PAD_DUALSHOCK)
            return refuse("special peripherals are not supported");
    if (v->connected[1]) {
        // Buttons are active low, so 0xFFFF means none pressed, and 128 is a centred stick. A
        // connected second pad is accepted only while idle; the sticks count only when the view
        // marks them visible.
        bool idle = v->p2_buttons == 0xFFFF;
        if (v->p2_sticks_visible)
            for (int i = 0; i < 4; ++i)
                idle = idle && v->p2_sticks[i] == 128;
        if (!idle)
            return refuse("Player 2 input is not recorded");
    }
    // The low four bits hold connection and config capability for both ports, the type generation
    // sits above them. Only port 1 connected and capable with generation 3 gives 1 + 2 + 48 = 51.
    uint64_t w = 0;
    w |= v->connected[0] ? 1u : 0u;
    w |= v->config_capable[0] ? 2u : 0u;
    w |= v->connected[1] ? 4u : 0u;
    w |= v->config_capable[1] ? 8u : 0u;
    w |= v->type_generation << 4;
    if (profile)
        *profile = w;
    return 1;
}

int replay_sio_input_contract(uint64_t* profile, char* why, size_t cap)
{
    ReplaySioView v;
    replay_sio_view(&v);
    return replay_sio_input_contract_of(&v, profile, why, cap);
}

// Runs when the program is loaded, before main, so both callbacks are registered without anyone
// calling this function.
__attribute__((constructor)) void psx_register_builtin_replay_plugin(void)
{
    // A feature naming the plug-in records its session; a new session
    // starts without the request.
    psx_mod_register_activation_plugin("psx.playable-replays", [] { replay_recording_request(1); });
    psx_mod_register_session_reset_plugin("psx.playable-replays", [] { replay_recording_request(0); });
}
}
