#pragma once
// A GL context of the renderer on a hidden window of a private Xvfb
// (Mesa's llvmpipe), and the differential run of one case through the GL
// table and through the software rasteriser on equal starting VRAM.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"

namespace gl_test {

// Starts Xvfb and SDL's video on it, once per process.
bool display_ready(std::string* why);

// A hidden window with the attributes the session asks for (PSX_GL_ES
// decides the profile), and the renderer's context on it at `scale`.
struct GlWindow {
    HostSdlWindow* win = nullptr;
    int ok = 0;
    std::string out;  // what the start printed
    explicit GlWindow(int scale = 1);
    ~GlWindow();
};

using Vram = std::vector<uint16_t>;
using Case = std::function<void(const GpuRenderBackend&)>;

// Resets the draw state of a table to the console's power-on values.
void reset_state(const GpuRenderBackend& b);
// Runs the case on GL (VRAM from `setup`, read back at the end) and on the
// software rasteriser; both pictures out.
void run_both(const std::function<void(uint16_t*)>& setup, const Case& c, Vram* gl, Vram* sw);
// The first differing pixel as text, "" when the pictures agree.
std::string first_difference(const Vram& a, const Vram& b, int* count);

}  // namespace gl_test
