#pragma once
// Shared by the widescreen tests: a GPU showing a 320- or 640-wide display,
// the layer configured for 16:9 in a given mode, and Python as the outside
// reference for floating-point results.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "geometry/ws_wide_cone.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"

namespace ws_test {

inline std::string run_python(const std::string& script, int* status)
{
    const std::string path = ::testing::TempDir() + "ws_py_" + std::to_string(getpid()) + ".py";
    {
        std::ofstream f(path, std::ios::trunc);
        f << script;
    }
    std::string out;
    FILE* p = popen(("python3 '" + path + "'").c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    *status = pclose(p);
    std::remove(path.c_str());
    return out;
}

// GP1(08h) horizontal resolution: 1 = 320, 3 = 640 with the reset range.
inline void show_display(uint32_t hres)
{
    gpu_init();
    gpu_reset_state(1);
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000000u | hres);
}

class WsLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        show_display(1);
        reset_layer();
    }
    void TearDown() override { reset_layer(); }
    static void reset_layer()
    {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
        gpu_ws_set_local_split_native_wide(0, 0, 0);
        gpu_ws_cull_sites_reset();
        gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                               0, 0, 0, nullptr, nullptr, nullptr);
        ws_reset_scene_history();
    }
    // 16:9 in the given mode, every scene counted as gameplay.
    static void wide(int mode)
    {
        gpu_ws_configure(16, 9, 0, 0, mode);
        gpu_ws_set_full_2d(1);
    }
};

}  // namespace ws_test
