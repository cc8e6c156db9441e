/*
 * Decides once per host frame whether the host runs unpaced through a disc load, and thins out the
 * presents while it does. turbo_load_frame_step feeds the drive's load signals to the gate and
 * keeps the answer in s_active, which turbo_load_frame_skips_present reads afterwards, so the step
 * has to come first in a frame. Switching the feature off clears the gate at once, but s_active
 * lasts until the next step.
 */
#include "frame/turbo_load_frame.h"

#include "dispatch/psx_fntrace.h"
#include "gpu/gpu_display_readout.h"
#include "media/cdrom.h"
#include "media/turbo_loads_gate.h"

namespace {

constexpr int kDefaultReleaseFrames = 6;
constexpr int kPresentEvery = 30;

TurboLoadsGate s_gate;
int s_enabled;
int s_release_frames = kDefaultReleaseFrames;
int s_active;
int s_present_skip;
uint64_t s_turbo_frames;

// A load the gate may count: the game proper reading data, not a movie
// (24-bit display) and not XA audio.
int gate_step()
{
    const int started = fntrace_is_game_started();
    const int media = gpu_display_is_depth24();
    // For a movie or a game not yet started both signals are 0, and the short circuit skips the
    // drive's load queries.
    const int data_read = started && !media && cdrom_data_load_read_now();
    const int load_hold = started && !media && cdrom_load_in_progress() && !cdrom_xa_mode_enabled();
    // Straight after a state load the drive's delays are capped; the
    // load runs unpaced without counting towards the gate.
    if (started && cdrom_savestate_cd_wait_active())
        return 1;
    return turbo_loads_gate_step(&s_gate, data_read, load_hold, s_release_frames);
}

}  // namespace

extern "C" {

void turbo_load_frame_configure(int enabled, int release_frames)
{
    s_enabled = enabled ? 1 : 0;
    s_release_frames = release_frames < 0 ? kDefaultReleaseFrames : release_frames;
    if (!s_enabled)
        turbo_loads_gate_reset(&s_gate);
}

void turbo_load_frame_set_enabled(int enabled)
{
    s_enabled = enabled ? 1 : 0;
    if (!s_enabled)
        turbo_loads_gate_reset(&s_gate);
}

int turbo_load_frame_enabled(void) { return s_enabled; }

uint64_t turbo_load_frame_turbo_frames(void) { return s_turbo_frames; }

int turbo_load_frame_step(void)
{
    cdrom_savestate_boost_vblank();
    int active = 0;
    if (s_enabled)
        active = gate_step();
    else
        turbo_loads_gate_reset(&s_gate);
    s_active = active;
    s_turbo_frames += (uint64_t)active;
    turbo_loads_set_engaged(active);
    return active;
}

int turbo_load_frame_skips_present(void)
{
    if (!s_active)
        return 0;
    // The count moves before the test, so from 0 the first 29 engaged frames are skipped and the
    // 30th, where it wraps to 0, is presented.
    s_present_skip = (s_present_skip + 1) % kPresentEvery;
    return s_present_skip != 0;
}

int turbo_load_frame_window_reads(void) { return s_enabled ? turbo_loads_gate_window_reads(&s_gate) : 0; }

void turbo_load_frame_reset(void)
{
    turbo_loads_gate_reset(&s_gate);
    s_active = s_present_skip = 0;
    turbo_loads_set_engaged(0);
}
}
