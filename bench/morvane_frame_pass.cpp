// The 60 fps frame pass over a full ordering table in guest RAM: the
// collect walk, the match against the previous frame and the build walk,
// for two alternating frames of 24,000 nodes (world quads and sprites, a
// HUD, empty tags) whose world moves against a moving camera. Prints the
// time per game frame (goal: under 2 ms) and the allocations made during
// the passes (goal: none); then the same for the whole frame pass of the
// submit hook, publication included, over a stand-in presentation GPU.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gpu/gpu.h"
#include "morvane_fps60.h"
#include "morvane_geometry.h"
#include "morvane_remaster.h"
#include "morvane_world.h"
#include "mods/mod_commands.h"
#include "psx_memory.h"

namespace {

unsigned long long s_allocations;

void put(uint32_t a, uint32_t w) { std::memcpy(g_psx_ram + (a & 0x1FFFFCu), &w, 4); }
uint32_t vtx(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }

struct Builder {
    uint32_t free = 0x80010000u, last = 0;
    int nodes = 0;
    void link(uint32_t node, uint32_t words)
    {
        put(node, words << 24 | 0xFFFFFFu);
        if (last) {
            uint32_t h;
            std::memcpy(&h, g_psx_ram + (last & 0x1FFFFCu), 4);
            put(last, (h & 0xFF000000u) | (node & 0xFFFFFFu));
        } else {
            put(QZ_OT_MAIN + 16, node);
        }
        last = node;
        ++nodes;
    }
    void node(const uint32_t* w, uint32_t n)
    {
        link(free, n);
        for (uint32_t i = 0; i < n; ++i)
            put(free + 4 + 4 * i, w[i]);
        free += 4 * (n + 1);
    }
    void tag(uint32_t at) { link(at, 0); }
};

constexpr uint32_t kWorldTags = 0x80140000u;

// One frame's table; `shift` moves the world by that many pixels.
int build_frame(int shift)
{
    std::memset(g_psx_ram, 0, 0x200000);
    put(QZ_OT_MAIN, 4);
    put(QZ_OT_MAIN + 4, 0x80148000u);
    put(QZ_OT_WORLD, 12);
    put(QZ_OT_WORLD + 4, kWorldTags);
    Builder b;
    const uint32_t env[] = {0xE1000000u | 8 | 1 << 7, 0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u};
    b.node(env, 4);
    b.tag(kWorldTags + 4);
    // 4,000 textured world quads on 16 tiles, in sprites of four adjacent nodes.
    for (int i = 0; i < 4000; ++i) {
        const int x = (i * 37) % 300 + shift + ((i / 4) % 3 == 0 ? shift : 0), y = (i * 11) % 200;
        const uint32_t u = (uint32_t)(i % 16) * 16;
        const uint32_t q[] = {0x2C808080u, vtx(x, y), (uint32_t)((i / 4) % 4) << 16 | u, vtx(x + 16, y),
                              (8u | 1u << 7) << 16 | (u + 16), vtx(x, y + 16), 16u << 8 | u,
                              vtx(x + 16, y + 16), 16u << 8 | (u + 16)};
        b.node(q, 9);
        if (i % 4 == 3)
            b.tag(kWorldTags + 8 + (uint32_t)i + 1);
    }
    // 2,000 world sprites as textured rectangles, four parts each.
    for (int i = 0; i < 2000; ++i) {
        const uint32_t r[] = {0x7C808080u, vtx((i * 13) % 300 + shift, (i * 7) % 220),
                              (uint32_t)((i / 4) % 64) << 16 | (uint32_t)(i % 8) * 16};
        b.node(r, 3);
        if (i % 4 == 3)
            b.tag(kWorldTags + 0x1000u + (uint32_t)i + 1);
    }
    b.tag(0x80133300u);
    // The HUD: 1,000 rectangles and 1,000 flat triangles.
    for (int i = 0; i < 1000; ++i) {
        const uint32_t r[] = {0x64808080u, vtx(8 + (i % 40), 200), 0, 16u | 16u << 16};
        b.node(r, 4);
        const uint32_t t[] = {0x20202020u, vtx(i % 300, 10), vtx(i % 300 + 10, 10), vtx(i % 300, 20)};
        b.node(t, 4);
    }
    while (b.nodes < 24000)
        b.tag(0x80160000u + 4u * (uint32_t)b.nodes);
    return b.nodes;
}

struct Frame {
    std::vector<uint8_t> ram;
};

double s_phase_ms[3];

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double pass(const QzView& v, int cam_x, int* ok)
{
    const auto t0 = std::chrono::steady_clock::now();
    QzState st{};
    st.area[2] = 1023;
    st.area[3] = 511;
    qz_collect_begin();
    int good = qz_build(&v, &st, QZ_OT_MAIN);
    qz_collect_end();
    good = good && !s_rec_over;
    s_phase_ms[0] += since(t0);
    const auto tm = std::chrono::steady_clock::now();
    qz_match(cam_x, 0, 1);
    s_phase_ms[1] += since(tm);
    const auto tb = std::chrono::steady_clock::now();
    std::memset(&st, 0, sizeof st);
    st.area[2] = 1023;
    st.area[3] = 511;
    qz_build_begin();
    good = good && qz_build(&v, &st, QZ_OT_MAIN) && qz_build_consistent();
    s_phase_ms[2] += since(tb);
    *ok = good;
    return since(t0);
}

uint64_t stub_snapshot(void) { return 1; }
int stub_render(const PsxPresentationTriangle*, uint32_t, const PsxPresentationMaterial*, uint32_t) { return 1; }
void stub_release(uint64_t) {}
uint64_t stub_version(void) { return 1; }
void stub_sync(const char*) {}
void stub_display(GpuDisplayInfo* d)
{
    *d = GpuDisplayInfo{};
    d->display_y = 256;
    d->width = 320;
    d->height = 240;
}
void stub_env(GpuDrawingEnvironment* e)
{
    *e = GpuDrawingEnvironment{};
    e->area.right = 1023;
    e->area.bottom = 511;
}

// The camera of frame f: its x translation follows the world's shift.
void put_camera(int tx)
{
    const int16_t m[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 0};
    std::memcpy(g_psx_ram + (QZ_CAMERA & 0x1FFFFFu), m, sizeof m);
    const int32_t t[3] = {tx, 0, 1000};
    std::memcpy(g_psx_ram + ((QZ_CAMERA + 20) & 0x1FFFFFu), t, sizeof t);
}

}  // namespace

void* operator new(size_t n)
{
    ++s_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main()
{
    std::vector<uint8_t> frames[2];
    int nodes = 0;
    for (int f = 0; f < 2; ++f) {
        nodes = build_frame(f * 2);
        put_camera(f * 2);
        frames[f].assign(g_psx_ram, g_psx_ram + 0x200000);
    }
    QzView v{};
    v.native_w = 320;
    v.out_w = 320;
    v.out_h = 240;
    v.texture = 1;
    constexpr int kFrames = 400;
    std::vector<double> ms;
    ms.reserve(kFrames);
    qz_world_reset();
    int failed = 0;
    const unsigned long long before = s_allocations;
    for (int i = 0; i < kFrames; ++i) {
        std::memcpy(g_psx_ram, frames[i & 1].data(), 0x200000);
        int ok = 0;
        ms.push_back(pass(v, (i & 1) ? 2 : -2, &ok));
        failed += !ok;
    }
    const unsigned long long allocs = s_allocations - before - 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("frame pass over %d nodes: %u world records, %u triangles, %u materials\n", nodes, s_nrec[s_cur],
                s_ntri, s_nmat);
    std::printf("per game frame: median %.3f ms, p99 %.3f ms, max %.3f ms (goal under 2 ms)\n",
                sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back());
    std::printf("mean per frame: collect walk %.3f ms, match %.3f ms, build walk %.3f ms\n", s_phase_ms[0] / kFrames,
                s_phase_ms[1] / kFrames, s_phase_ms[2] / kFrames);
    std::printf("refused frames: %d; operator new calls during the passes: %llu\n", failed, allocs);

    // The submit hook's frame pass: both walks, the match, the render call
    // and the publication's copy.
    const QzGpuOps ops = {stub_snapshot, stub_render, stub_release, stub_version, stub_sync, stub_display, stub_env};
    qz_fps60_set_ops(&ops);
    qz_world_reset();
    s_enabled = 1;
    std::vector<double> hook_ms;
    hook_ms.reserve(kFrames);
    const uint64_t built_before = psx_mod_counter_get("morvane.fps60.built");
    const unsigned long long hook_before = s_allocations;
    for (int i = 0; i < kFrames; ++i) {
        std::memcpy(g_psx_ram, frames[i & 1].data(), 0x200000);
        const auto t0 = std::chrono::steady_clock::now();
        qz_frame_begin();
        qz_frame_pass(QZ_OT_MAIN);
        hook_ms.push_back(since(t0));
    }
    const unsigned long long hook_allocs = s_allocations - hook_before;
    const uint64_t built = psx_mod_counter_get("morvane.fps60.built") - built_before;
    std::sort(hook_ms.begin(), hook_ms.end());
    std::printf("qz_frame_pass: median %.3f ms, p99 %.3f ms, max %.3f ms (goal under 2 ms); published %llu of %d\n",
                hook_ms[hook_ms.size() / 2], hook_ms[hook_ms.size() * 99 / 100], hook_ms.back(),
                (unsigned long long)built, kFrames);
    std::printf("operator new calls during qz_frame_pass: %llu\n", hook_allocs);
    qz_fps60_set_ops(nullptr);
    const bool hook_ok = hook_allocs == 0 && built + 2 >= (uint64_t)kFrames && hook_ms[hook_ms.size() / 2] < 2.0;
    return failed == 0 && allocs == 0 && sorted[sorted.size() / 2] < 2.0 && hook_ok ? 0 : 1;
}
