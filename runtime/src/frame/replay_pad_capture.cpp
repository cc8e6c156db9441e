// The replay boundary of the host frame and the developer recording's hold
// on port 1.
#include "frame/replay_pad_capture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "controllers/sio_pad.h"
#include "input/input_injection.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "mods/mod_plugins.h"
#include "states/input_replay.h"
#include "states/replay_frontend.h"
#include "states/replay_session.h"

uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {128, 128, 128, 128};

namespace {

const char* s_cli_play;
const char* s_cli_verdict;
int s_cli_fast;

const char* env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool env_is(const char* name, const char* value)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

int64_t env_i64(const char* name, int64_t fallback)
{
    const char* v = env_text(name);
    if (!v)
        return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end == v || *end) {
        std::fprintf(stderr, "tarnwheel: %s=%s is not a whole number; ignored\n", name, v);
        return fallback;
    }
    return n;
}

void configure_once()
{
    if (replay_frontend_configured())
        return;
    ReplayFrontendConfig c{};
    c.play_path = s_cli_play ? s_cli_play : env_text("PSX_REPLAY_FILE");
    c.verdict_path = s_cli_verdict ? s_cli_verdict : env_text("PSX_REPLAY_VERDICT");
    c.record_path = env_text("PSX_REPLAY_RECORD_FILE");
    if (env_is("PSX_REPLAY_RECORD_BOOT", "0"))
        c.record_boot = 0;
    else
        c.record_boot = replay_recording_requested() || env_is("PSX_REPLAY_RECORD_BOOT", "1") ? 1 : 0;
    c.exit_at_end = env_is("PSX_REPLAY_EXIT_AT_END", "1") ? 1 : 0;
    c.fast_play = s_cli_fast || env_is("PSX_REPLAY_FAST", "1") ? 1 : 0;
    c.record_at = env_i64("PSX_REPLAY_RECORD_AT", -1);
    c.record_frames = env_i64("PSX_REPLAY_RECORD_FRAMES", 0);
    c.record_boot_anchor = 0;
    replay_frontend_configure(&c);
}

}  // namespace

void replay_pad_capture_set_command_line(const char* play_path, const char* verdict_path, int fast)
{
    s_cli_play = play_path;
    s_cli_verdict = verdict_path;
    s_cli_fast = fast;
}

void replay_live_p1(int override_word, int headless, uint16_t* buttons, uint8_t sticks[4])
{
    *buttons = 0xFFFF;
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
    if (override_word >= 0) {
        *buttons = uint16_t(override_word);
        return;
    }
    if (headless && !host_pad_layer_active())
        return;
    PsxNetPad pad;
    if (!pad_ext_resolve(pad_ext_main_hooks(), 0, &pad))
        return;
    *buttons = pad.buttons;
    sticks[0] = pad.lx;
    sticks[1] = pad.ly;
    sticks[2] = pad.rx;
    sticks[3] = pad.ry;
}

void replay_frame_boundary(int override_word, int headless)
{
    configure_once();
    uint16_t live = 0xFFFF;
    uint8_t sticks[4] = {128, 128, 128, 128};
    const int st = replay_session_state();
    if (st == REPLAY_LOADING || st == REPLAY_PLAYING)
        replay_live_p1(override_word, headless, &live, sticks);
    uint16_t b = 0xFFFF;
    uint8_t out[4] = {128, 128, 128, 128};
    if (replay_frontend_prepare(live, sticks, &b, out)) {
        g_replay_p1_buttons = b;
        std::memcpy(g_replay_p1_sticks, out, 4);
    }
}

void apply_replay_p1_to_sio(void)
{
    sio_set_pad_state_slot(1, 0xFFFF);
    sio_set_pad_sticks(1, 128, 128, 128, 128);
    sio_set_pad_state_slot(0, g_replay_p1_buttons);
    sio_set_pad_sticks(0, g_replay_p1_sticks[0], g_replay_p1_sticks[1], g_replay_p1_sticks[2], g_replay_p1_sticks[3]);
}

bool replay_pad_into_sio(void)
{
    uint8_t type = 0;
    if (input_replay_playing(&type)) {
        sio_set_pad_connected(0, 1);
        if (type != SIO_PAD_DIGITAL)
            sio_set_pad_config_capable(0, 1);
        sio_request_pad_type(0, type);
        return true;
    }
    if (input_replay_recording())
        sio_set_pad_connected(0, 1);
    return false;
}

void replay_record_sampled_input(void)
{
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    replay_frontend_observe(uint16_t(sio_get_pad_buttons_slot(0)), st);
}

std::string replay_mods_fingerprint_of(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p && out.size() < 200; ++p)
        if (uint8_t(*p) >= 33 && uint8_t(*p) <= 126)
            out += *p;
    return out.empty() ? "none" : out;
}

std::string replay_mods_fingerprint(void) { return replay_mods_fingerprint_of(mod_runtime_fingerprint().c_str()); }
