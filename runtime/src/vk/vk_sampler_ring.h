#pragma once
// The GPU side of the sampler thread: the ring of offscreen images the
// samples are rendered into (the geometry output's renders on the sampler
// thread land in the sample's image), the present of a serviced slot through the
// present thread, and the frame dumps ("ut%02d.csv" with
// "ut%02d_%03d.ppm" files in the PSX_X_VK_UT_DUMP folder). Sampler thread,
// except the install and the release at renderer shutdown.
#include <cstdint>

namespace vkr {

// Gives the sampler thread this ring (after bring-up).
void ut_ring_install(void);
// Releases the ring and the present frames (the thread was joined).
void ut_destroy(void);

}  // namespace vkr
