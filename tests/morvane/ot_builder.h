#pragma once
// Ordering tables written into guest RAM the way the game lays them out:
// a main header at QZ_OT_MAIN whose list runs through nodes placed from a
// free address on, a world header at QZ_OT_WORLD with its tag array, and
// empty tags placed at chosen addresses (inside the world tags to enter
// the world section, inside the section-end range to leave it).
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "morvane_remaster.h"
#include "psx_memory.h"

namespace ot_test {

inline void put(uint32_t a, uint32_t w) { std::memcpy(g_psx_ram + (a & 0x1FFFFCu), &w, 4); }
inline uint32_t vtx(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }

// The world tag array: 1 << 4 tags at this address.
constexpr uint32_t kWorldTags = 0x80140000u;
constexpr uint32_t kSectionEnd = 0x80133300u;  // inside the section-end range

struct Ot {
    uint32_t header = QZ_OT_MAIN;
    uint32_t free = 0x80150000u;
    uint32_t last = 0;  // the node whose link the next node fills

    explicit Ot(uint32_t free_at = 0x80150000u) : free(free_at)
    {
        std::memset(g_psx_ram, 0, 0x200000);
        put(QZ_OT_MAIN + 0, 4);
        put(QZ_OT_MAIN + 4, 0x80148000u);
        put(QZ_OT_WORLD + 0, 4);
        put(QZ_OT_WORLD + 4, kWorldTags);
    }
    void link(uint32_t node, uint32_t words)
    {
        put(node, words << 24 | 0xFFFFFFu);
        if (last) {
            uint32_t h;
            std::memcpy(&h, g_psx_ram + (last & 0x1FFFFCu), 4);
            put(last, (h & 0xFF000000u) | (node & 0xFFFFFFu));
        } else {
            put(header + 16, node);
        }
        last = node;
    }
    // A node of these packet words; its address.
    uint32_t node(std::initializer_list<uint32_t> words) { return node(std::vector<uint32_t>(words)); }
    uint32_t node(const std::vector<uint32_t>& words)
    {
        const uint32_t a = free;
        link(a, (uint32_t)words.size());
        for (size_t i = 0; i < words.size(); ++i)
            put(a + 4 + 4 * (uint32_t)i, words[i]);
        free += 4 * ((uint32_t)words.size() + 1);
        return a;
    }
    void tag(uint32_t at) { link(at, 0); }
    void enter_world() { tag(kWorldTags + 8); }
    void leave_world() { tag(kSectionEnd); }
};

}  // namespace ot_test
