// Automatic UI on a busy frame: a 256-entry ordering table in guest RAM
// with 6000 world packets spread over its entries and a 48-sprite HUD in
// the last entry that draws, executed node by node as the linked-list DMA
// hands it over (each header and node checked against the prepass as the
// timed walk does). Against the same frame with automatic UI off, the
// frame with the prepass walk, its validation, one packet in eight
// HUD-anchor tagged and the item lookups of every executed packet (and,
// for reference, each of the two alone). The
// configurations run in alternation and each keeps its best time, so load
// on the machine falls on both alike. Goal: at most 1.10 times as long.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_ui_prepass.h"
#include "gpu/gpu.h"
#include "gpu/gpu_dma_port.h"
#include "gpu/gpu_render_backend.h"
#include "psx_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Node {
    uint32_t addr, header;
    std::vector<uint32_t> words;
};

std::vector<Node> busy_list()
{
    std::mt19937 rng(5);
    auto v = [&](int x, int y) { return (uint32_t)(x & 0x7FF) | (uint32_t)(y & 0x7FF) << 16; };
    auto c = [&]() { return (uint32_t)(rng() & 0xFFFFFF); };
    std::vector<std::vector<std::vector<uint32_t>>> slots(256);
    for (int i = 0; i < 6000; ++i) {
        const int x = (int)(rng() % 400) - 40, y = (int)(rng() % 240);
        std::vector<uint32_t> w;
        switch (i % 4) {
        case 0: w = {0x30000000u | c(), v(x, y), c(), v(x + 3, y), c(), v(x, y + 3)}; break;
        case 1: w = {0x28000000u | c(), v(x, y), v(x + 3, y), v(x, y + 3), v(x + 3, y + 3)}; break;
        case 2: w = {0x74808080u, v(x, y), 0u}; break;
        default: w = {0x64808080u, v(x, y), 0u, 4u << 16 | 6u}; break;
        }
        slots[rng() % 250].push_back(std::move(w));
    }
    for (int i = 0; i < 48; ++i)  // HUD: rows of digits at the edges
        slots[252].push_back({0x64808080u, v((i % 2 ? 280 : 8) + (i / 2 % 4) * 8, 8 + (i / 8) * 10),
                              0x7FC00000u, 8u << 16 | 8u});
    std::vector<Node> out;
    uint32_t addr = 0x80040000u;
    for (int s = 0; s < 256; ++s) {
        out.push_back({addr, 0, {}});
        addr += 4;
        for (auto& w : slots[s]) {
            out.push_back({addr, 0, std::move(w)});
            addr += 4 + 4 * (uint32_t)out.back().words.size();
        }
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t next = i + 1 < out.size() ? out[i + 1].addr & 0xFFFFFFu : 0xFFFFFFu;
        out[i].header = (uint32_t)out[i].words.size() << 24 | next;
        psx_write_word_raw(out[i].addr, out[i].header);
        for (size_t k = 0; k < out[i].words.size(); ++k)
            psx_write_word_raw(out[i].addr + 4 + 4 * (uint32_t)k, out[i].words[k]);
    }
    return out;
}

double frame_ms(const std::vector<Node>& list, bool ui, bool tags)
{
    gpu_ws_set_auto_ui_squash(ui ? 1 : 0);
    ++s_frame_count;
    const auto t0 = Clock::now();
    if (tags)
        for (size_t i = 0; i < list.size(); i += 8)
            if (!list[i].words.empty())
                gpu_ws_tag_hud_prim(list[i].addr, 1);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(list.front().addr);
    for (const Node& n : list) {
        gpu_ws_validate_linked_list_header(n.addr, n.header);
        gpu_ws_validate_linked_list_node(n.addr, (uint32_t)n.words.size());
        gpu_submit_gp0_node(n.addr, (uint32_t)n.words.size(), n.words.data());
    }
    gpu_ws_end_linked_list();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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
    const std::vector<Node> list = busy_list();
    double off = 1e9, on = 1e9, ui_only = 1e9, tags_only = 1e9;
    for (int round = 0; round < 30; ++round) {
        off = std::min(off, frame_ms(list, false, false));
        on = std::min(on, frame_ms(list, true, true));
        ui_only = std::min(ui_only, frame_ms(list, true, false));
        tags_only = std::min(tags_only, frame_ms(list, false, true));
    }
    frame_ms(list, true, true);
    WsUiRejectCounters c{};
    ws_ui_prepass_counters(&c);
    std::printf("[BENCH] ws_prepass nodes=%zu items=%u stale=%u off_ms=%.3f ui_and_tags_ms=%.3f ratio=%.3f goal=1.10 "
                "ratio_ui_only=%.3f ratio_tags_only=%.3f\n",
                list.size(), ws_ui_prepass_item_count(), c.stale, off, on, on / off, ui_only / off, tags_only / off);
    return 0;
}
