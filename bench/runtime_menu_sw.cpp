// Software frames of the standard runtime menu at 640x480 (the built-in
// game menu's image): the mean time per frame against the 1.5 ms budget
// (over ten times the 60 Hz frame budget), and the allocations made after
// the menu was created, counted by a malloc hook, which must be zero.
//   bench_runtime_menu_sw [frames, default 2000]
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_args.h"
#include "runtime_ui_model.h"
#include "runtime_ui_software.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<long> g_allocs{0};
}

extern "C" void* malloc(size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

int get_value(void*, const OstrelRuntimeUiItem*, int* out)
{
    *out = 1;
    return 1;
}
int set_value(void*, const OstrelRuntimeUiItem*, int) { return 1; }

}  // namespace

int main(int argc, char** argv)
{
    const int frames = (int)bench_arg_count(argc, argv, 1, "frames", 2000, 1, INT_MAX, "usage: bench_runtime_menu_sw [frames]");
    OstrelRuntimeUiStandardConfig sc{};
    sc.menu.title = "PSX Game Menu";
    sc.menu.subtitle = "Settings";
    sc.menu.theme = "psx";
    sc.menu.callbacks.get_value = get_value;
    sc.menu.callbacks.set_value = set_value;
    sc.features = ~0ull;
    sc.view_modes = 7;
    sc.window_scale_max = 8;
    sc.resolution_scale_max = 8;
    sc.state_slot_count = 10;
    OstrelRuntimeUi* ui = ostrel_runtime_ui_create_standard(&sc);
    if (!ui) {
        fprintf(stderr, "menu not created\n");
        return 2;
    }
    std::vector<uint32_t> image(640 * 480);
    ostrel_runtime_ui_open(ui);
    ostrel_runtime_ui_enter_section(ui, 0);
    ostrel_runtime_ui_set_toast(ui, "Saved", "State 1 saved");
    const long before = g_allocs.load();
    // Only the render is timed: the background fill is the caller's.
    double total = 0;
    for (int i = 0; i < frames; ++i) {
        for (uint32_t& p : image) p = 0xFF10151Cu;
        ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
        const auto t0 = std::chrono::steady_clock::now();
        ostrel_runtime_ui_render_argb8888(ui, image.data(), 640, 480, 640 * 4);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    const double ms = total / frames;
    const long allocs = g_allocs.load() - before;
    printf("software menu frame 640x480: %.3f ms (budget 1.5 ms, ratio %.2f; 60 Hz frame 16.7 ms, %.0fx)\n", ms,
           ms / 1.5, 16.667 / ms);
    printf("allocations after create over %d frames: %ld\n", frames, allocs);
    ostrel_runtime_ui_destroy(ui);
    return ms < 1.5 && allocs == 0 ? 0 : 1;
}
