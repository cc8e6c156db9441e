#pragma once
// The host display's vertical-blank timing: the kernel's DRM counter of a
// display device, else the GLX_OML_sync_control counters of the OpenGL
// context current on the calling thread, else unknown.
#include <cstdint>

// Last vertical blank and refresh period in CLOCK_MONOTONIC nanoseconds;
// 1 when known, writing only the non-null outputs; 0 writes nothing.
int host_vblank_query(uint64_t *last_vblank_ns, uint64_t *period_ns);
// "drm", "glx_oml" or "unknown": what the last query could use.
const char *host_vblank_source(void);
// The folder searched for card0 .. card15 (default "/dev/dri"); null
// restores the default and forgets the device found so far.
void host_vblank_set_drm_dir(const char *dir);
