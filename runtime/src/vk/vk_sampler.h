#pragma once
// The switches of the sampler mode (PSX_X_VK_UNLOCKED_THREAD and its
// settings) and the frame-dump request. Without display-rate pairs the
// sampler thread itself never starts; the mode still makes the host frame
// loop leave in-between frames alone, gives the swapchain three more
// images and puts the present thread on its sorted variant.
#include <cstdint>

namespace vkr {

// Reads the switches once (prints the state line); 1 when the mode is on.
int ut_read_env(void);
// The settings as read: divisor 1..8, cap in Hz (0 none), lead in ms,
// compositor timing on.
int ut_div(void);
double ut_cap_hz(void);
double ut_lead_ms(void);
int ut_dwm(void);
// Turns the mode off for the rest of the process (the thread could not
// be made).
void ut_disable(void);
// The dump switch (read once), its folder, and the frames requested
// (taken: the request is then 0).
int ut_dump_on(void);
const char* ut_dump_dir(void);
int ut_dump_take(void);

}  // namespace vkr

extern "C" {
// 1 while the sampler mode is on (the host frame loop then presents no
// in-between frames itself).
int vk_renderer_ut_active(void);
// The live key: captures the next n sampler presents (at most 480) into
// the folder PSX_X_VK_UT_DUMP names; -1 for a negative n. Writes what it
// did into msg (cap bytes).
int vk_renderer_ut_dump_request(int n, char* msg, int cap);
// Frames requested and not yet taken by a dump.
int vk_renderer_ut_dump_pending(void);
}
