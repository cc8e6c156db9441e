#pragma once
// Post-load probe (PSX_POST_LOAD_PROBE starting with "1"): for the 300
// host frames after a state load, one stderr line per frame of what the
// guest, the interrupt path, the devices and the presenter did; frames in
// which the game sent no GP0 word are stalls, whose program counters are
// collected; a summary closes it. Main thread, at the end of the frame.
#include <cstdint>

extern "C" {

enum { POST_LOAD_PROBE_FRAMES = 300, POST_LOAD_PROBE_PCS = 8 };

// Arms the probe from the present moment (every baseline taken now, the
// clock's advance counting switched on) and prints the armed line. A load
// during a probe starts it over.
void post_load_probe_arm(void);
// Frames still to probe; 0 when idle.
int post_load_probe_frames_left(void);
// One probe frame; nothing when no frames are left. turbo: the turbo-loads
// gate was engaged this frame; reached: the frame got as far as its present.
void post_load_probe_on_vblank(int turbo, int reached);
void post_load_probe_stall_pc_note(uint32_t pc);
void post_load_probe_live_pc_note(uint32_t pc);
void post_load_probe_stall_pc_dump(const char* why);
void post_load_probe_live_pc_dump(const char* why);
}

// Runs the probe frame on every way out of the frame body.
struct PostLoadProbeScope {
    int turbo = 0;
    int reached = 0;
    PostLoadProbeScope() = default;
    ~PostLoadProbeScope() { post_load_probe_on_vblank(turbo, reached); }
    PostLoadProbeScope(const PostLoadProbeScope&) = delete;
    PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;
};
