#pragma once
// A renderer table that writes each call it receives as one line of text
// ("draw_line 0 0 10 0 31") and forwards VRAM work to the software table,
// plus the fixture that puts a freshly reset GPU behind it.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "bus/psx_mmio.h"

namespace rec {

extern std::vector<std::string> log;
// gpu_gp0_command_source() at each draw call, in order.
extern std::vector<uint32_t> draw_sources;
// The pixels of the last vram_transfer_in.
extern std::vector<uint16_t> last_upload;

const GpuRenderBackend* table();
void clear();
// The calls whose name starts with prefix, in order.
std::vector<std::string> only(const char* prefix);
inline std::vector<std::string> draws() { return only("draw_"); }

inline void append(std::string& s, long long v) { s += " " + std::to_string(v); }
inline void append(std::string& s, double v)
{
    char b[32];
    std::snprintf(b, sizeof b, " %g", v);
    s += b;
}
inline void append(std::string& s, float v) { append(s, (double)v); }
template <class T>
inline void append(std::string& s, T v)
{
    append(s, (long long)v);
}

// The line the table writes for a call of `name` with these arguments.
template <class... A>
std::string call(const char* name, A... a)
{
    std::string s = name;
    (append(s, a), ...);
    return s;
}

}  // namespace rec

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_record_set_stop_hook(nullptr);
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gr_backend_table_replace(rec::table());
        gpu_set_power_on_video_mode(0);
        gpu_init();
        i_stat = 0;
        rec::clear();
    }
    void TearDown() override { gr_backend_table_replace(&SW_BACKEND); }

    static void gp0(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            gpu_write_gp0(w);
    }
    // Drawing area over all of VRAM, offset 0; the log starts empty.
    static void open_draw_area()
    {
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
        rec::clear();
    }
    static uint32_t vertex(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
};
