// Primitive tags on a busy frame: 6000 packets in guest RAM executed node
// by node as the linked-list DMA hands them over, with no packet tagged
// (the GPU still asks for each packet's roles) against one packet in eight
// tagged that frame, a HUD-heavy share (a HUD anchor and a smooth role each,
// written before the frame as game code would), with every packet's HUD
// anchor looked up as the executors do. The goal is at most 1.10 times as
// long; every packet tagged is printed for reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "psx_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Packet {
    uint32_t addr;
    std::vector<uint32_t> words;
};

std::vector<Packet> busy_frame()
{
    std::mt19937 rng(3);
    auto v = [&](int x, int y) { return (uint32_t)(x & 0x7FF) | (uint32_t)(y & 0x7FF) << 16; };
    auto c = [&]() { return (uint32_t)(rng() & 0xFFFFFF); };
    std::vector<Packet> out;
    uint32_t addr = 0x80040000u;
    for (int i = 0; i < 6000; ++i) {
        const int x = (int)(rng() % 400) - 40, y = (int)(rng() % 240);
        Packet p{addr, {}};
        switch (i % 4) {
        case 0: p.words = {0x30000000u | c(), v(x, y), c(), v(x + 3, y), c(), v(x, y + 3)}; break;
        case 1: p.words = {0x28000000u | c(), v(x, y), v(x + 3, y), v(x, y + 3), v(x + 3, y + 3)}; break;
        case 2: p.words = {0x74808080u, v(x, y), 0u}; break;
        default: p.words = {0x64808080u, v(x, y), 0u, 4u << 16 | 6u}; break;
        }
        const uint32_t next = addr + 4 + 4 * (uint32_t)p.words.size();
        psx_write_word_raw(addr, (uint32_t)p.words.size() << 24 | (next & 0xFFFFFFu));
        for (size_t k = 0; k < p.words.size(); ++k)
            psx_write_word_raw(addr + 4 + 4 * (uint32_t)k, p.words[k]);
        addr = next;
        out.push_back(std::move(p));
    }
    return out;
}

// One frame; every: tag one packet in every `every` (0 = none, and no
// lookups).
double frame_ms(const std::vector<Packet>& frame, size_t every)
{
    int anchor = 0, projected = 0;
    uint64_t hits = 0;
    ++s_frame_count;
    const auto t0 = Clock::now();
    for (size_t i = 0; every && i < frame.size(); i += every) {
        gpu_ws_tag_hud_prim(frame[i].addr, 1);
        gpu_tag_smooth_primitive(frame[i].addr);
    }
    for (const Packet& p : frame) {
        gpu_submit_gp0_node(p.addr, (uint32_t)p.words.size(), p.words.data());
        if (every)
            hits += (uint64_t)ws_explicit_hud_anchor_at(p.addr + 4, p.words.data(), (int)p.words.size(), &anchor,
                                                        &projected);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (every && hits == 0)
        std::printf("[BENCH] ws_tags: no tag was found\n");
    return ms;
}

}  // namespace

int main()
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE1000000u | 8u | (2u << 7)})
        gpu_write_gp0(w);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    const std::vector<Packet> frame = busy_frame();
    // The three run in alternation, each keeping its best, so load on the
    // machine falls on all alike.
    double untagged = 1e9, hud = 1e9, all = 1e9;
    for (int round = 0; round < 30; ++round) {
        untagged = std::min(untagged, frame_ms(frame, 0));
        hud = std::min(hud, frame_ms(frame, 8));
        all = std::min(all, frame_ms(frame, 1));
    }
    std::printf("[BENCH] ws_tags packets=%zu untagged_ms=%.3f hud_eighth_ms=%.3f ratio_hud_eighth=%.3f goal=1.10 "
                "all_tagged_ms=%.3f ratio_all_tagged=%.3f\n",
                frame.size(), untagged, hud, hud / untagged, all, all / untagged);
    return 0;
}
