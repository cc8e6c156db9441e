// Table providers of the GPU renderers not in this build. The Vulkan
// renderer is not built, so a request for it falls back to the software
// table; the OpenGL renderer's provider is its own unit's (gl/).
#include "gpu_render_backend.h"

extern "C" {
const GpuRenderBackend* vk_backend_get(void) { return nullptr; }
}
