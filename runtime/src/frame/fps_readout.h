#pragma once
// The FPS readout: off unless PSX_FPS_TELEMETRY is set, non-empty and not
// "0..." (read once), flipped by its hotkey. While on, once a second the
// window title gets "[Game %.0f fps %.2fx]" and the present cadence after
// the title the window had before, the on-screen status line says the
// rate, and stderr gets an "[FPS]" line (headless runs too; during netplay
// with PSX_NETPLAY_TIMING it also gives the guest and barrier time per
// admitted frame). The first frame only records the reference. Main
// thread only.
#include <cstdint>

extern "C" {

int fps_telemetry_enabled(void);
void fps_telemetry_toggle(void);
// Once per host frame, with the host frame count.
void fps_readout_frame(uint64_t frame_count);
// Forgets the reference and the saved title (the title stays as it is).
void fps_readout_reset(void);
}
