#pragma once
// Drawing cases the renderers are checked against the software rasteriser
// with, pixel by pixel: the VRAM each starts from and the calls it makes
// through a backend's table.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu_render_backend.h"

namespace draw_cases {

using Run = std::function<void(const GpuRenderBackend&)>;

uint16_t rgb(int r, int g, int b, int stp = 0);
// A pattern of every channel value, a few with the mask bit.
void pattern(uint16_t* v);
// The pattern with 4-, 8- and 15-bit texture pages and palettes.
void textures(uint16_t* v);

constexpr uint16_t kPage4 = 10, kPage8 = 11 | (1 << 7), kPage15 = 12 | 16 | (2 << 7);

struct DiffCase {
    const char* name;
    void (*setup)(uint16_t*);
    Run run;
    // Colour gradients: the hi-res target shades its sub-pixels finer than
    // the native pixels, so those cases agree with the reference at 1x.
    int max_scale = 32;
};

std::vector<DiffCase> cases();

// A renderer's list of the cases it does not yet draw as the software
// rasteriser does: whether name is on it, and the names on it that are no
// case of the table (a list gone stale).
bool listed(const std::vector<const char*>& names, const char* name);
std::vector<std::string> unknown_names(const std::vector<const char*>& names);

}  // namespace draw_cases
