#pragma once
// Fence pacing (PSX_X_VK_FENCE_PACE): instead of waiting for the queue to
// go idle before every present, the renderer keeps a second set of the
// host-written per-frame resources (vertex rings, work command pool, blit
// descriptor sets, staging buffers in use) and lets one frame run on the
// GPU while the CPU records the next. Main thread.
namespace vkr {

// 1 when fence pacing is on; decided at the first call after bring-up.
int fp_active(void);
// The GPU step of a present: with pacing, fence the work so far, wait
// (bounded) for the previous frame, swap the resource sets; without it,
// wait for the queue to go idle. 0 when the device did not answer.
int fp_present_sync(void);
// Releases the second set (renderer teardown, after the GPU went idle).
void fp_destroy(void);

}  // namespace vkr
