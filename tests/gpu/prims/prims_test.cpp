// One GP0 packet of each primitive family drawn into VRAM by the software
// rasteriser, compared pixel by pixel with a map of what the console draws;
// and a list of nodes walked word by word against whole-node submission.
#include <cstring>
#include <string>
#include <vector>

#include "bus/dma_gpu_ll.h"
#include "sw_fixture.h"

namespace {

constexpr uint16_t R = 0x001F, G = 0x03E0, B = 0x7C00;

// Texel (u, v) of the 15-bit test texture at (512, 0).
uint16_t texel(int u, int v) { return (uint16_t)((u & 31) | (v & 31) << 5 | 0x4000); }

uint64_t vram_hash()
{
    const uint16_t* v = gpu_get_vram_ptr();
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < 1024 * 512; ++i) {
        h ^= v[i];
        h *= 1099511628211ull;
    }
    return h;
}

class Prims : public SwRaster {
protected:
    void SetUp() override
    {
        SwRaster::SetUp();
        std::vector<uint16_t> t(32 * 32);
        for (int v = 0; v < 32; ++v)
            for (int u = 0; u < 32; ++u)
                t[v * 32 + u] = texel(u, v);
        upload(512, 0, 32, 32, t);
        draw_mode(8, 0, 0, 2);  // sprites sample page (512, 0), 15-bit
    }
    static uint32_t page() { return (uint32_t)tpage(8, 0, 0, 2) << 16; }
    static uint32_t uv(int u, int v) { return (uint32_t)u | (uint32_t)v << 8; }
};

// The map covers the block from (100, 100): '.' untouched, 'r', 'g', 'b' the
// pure colours, 'T' the texel at the pixel's offset plus the sprite's (u, v)
// origin (tu, tv) -- every textured case maps u = x - 100 + tu.
struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int tu, tv;
    std::vector<std::string> map;
};

uint32_t V(int x, int y) { return SwRaster::vtx(100 + x, 100 + y); }
uint32_t C(uint16_t c) { return SwRaster::c24(c); }

TEST_F(Prims, EachFamilyDrawsTheConsolesPixels)
{
    const uint32_t pg = page();
    const Case cases[] = {
        // Right and bottom edges are outside: x + y < 4 only.
        {"flat triangle", {0x20000000u | C(R), V(0, 0), V(4, 0), V(0, 4)}, 0, 0,
         {"rrrr.", "rrr..", "rr...", "r....", "....."}},
        {"Gouraud triangle of one colour",
         {0x30000000u | C(G), V(0, 0), C(G), V(4, 0), C(G), V(0, 4)}, 0, 0,
         {"gggg.", "ggg..", "gg...", "g....", "....."}},
        // Neutral modulation 0x80 keeps the texel; raw ignores the colour.
        {"textured triangle", {0x24808080u, V(0, 0), uv(0, 0), V(4, 0), pg | uv(4, 0), V(0, 4), uv(0, 4)}, 0, 0,
         {"TTTT.", "TTT..", "TT...", "T....", "....."}},
        {"raw textured triangle", {0x25123456u, V(0, 0), uv(0, 0), V(4, 0), pg | uv(4, 0), V(0, 4), uv(0, 4)}, 0,
         0, {"TTTT.", "TTT..", "TT...", "T....", "....."}},
        // Two triangles (0,1,2) and (1,2,3) meet without a gap or overlap seam.
        {"flat quad", {0x28000000u | C(B), V(0, 0), V(4, 0), V(0, 4), V(4, 4)}, 0, 0,
         {"bbbb.", "bbbb.", "bbbb.", "bbbb.", "....."}},
        {"raw textured quad",
         {0x2D000000u, V(0, 0), uv(0, 0), V(4, 0), pg | uv(4, 0), V(0, 4), uv(0, 4), V(4, 4), uv(4, 4)}, 0, 0,
         {"TTTT.", "TTTT.", "TTTT.", "TTTT.", "....."}},
        {"Gouraud quad of one colour",
         {0x38000000u | C(R), V(1, 1), C(R), V(3, 1), C(R), V(1, 3), C(R), V(3, 3)}, 0, 0,
         {".....", ".rr..", ".rr..", ".....", "....."}},
        // Lines include both end points.
        {"line", {0x40000000u | C(R), V(0, 0), V(3, 3)}, 0, 0, {"r....", ".r...", "..r..", "...r.", "....."}},
        {"poly-line and terminator, then a dot",
         {0x48000000u | C(G), V(0, 0), V(3, 0), V(3, 3), 0x55555555u, 0x68000000u | C(B), V(0, 4)}, 0, 0,
         {"gggg.", "...g.", "...g.", "...g.", "b...."}},
        {"shaded poly-line of one colour",
         {0x58000000u | C(B), V(0, 0), C(B), V(0, 2), C(B), V(2, 2), 0x55555555u}, 0, 0,
         {"b....", "b....", "bbb..", ".....", "....."}},
        {"variable rectangle", {0x60000000u | C(R), V(1, 1), wh(3, 2)}, 0, 0,
         {".....", ".rrr.", ".rrr.", ".....", "....."}},
        {"dot", {0x68000000u | C(G), V(2, 2)}, 0, 0, {".....", ".....", "..g..", ".....", "....."}},
        {"8x8 rectangle", {0x70000000u | C(B), V(0, 0)}, 0, 0,
         {"bbbbbbbb.", "bbbbbbbb.", "bbbbbbbb.", "bbbbbbbb.", "bbbbbbbb.", "bbbbbbbb.", "bbbbbbbb.",
          "bbbbbbbb.", "........."}},
        {"16x16 rectangle", {0x78000000u | C(R), V(0, 0)}, 0, 0,
         std::vector<std::string>(16, std::string(16, 'r') + ".")},
        {"variable sprite", {0x65000000u, V(0, 0), uv(5, 7), wh(3, 2)}, 5, 7, {"TTT.", "TTT.", "...."}},
        {"1x1 sprite", {0x6D000000u, V(1, 1), uv(9, 3)}, 8, 2, {"....", ".T..", "...."}},
        {"8x8 sprite", {0x75000000u, V(0, 0), uv(2, 1)}, 2, 1,
         std::vector<std::string>(8, std::string(8, 'T') + ".")},
        {"16x16 sprite", {0x7D808080u, V(0, 0), uv(16, 16)}, 16, 16,
         std::vector<std::string>(16, std::string(16, 'T') + ".")},
    };
    for (const Case& c : cases) {
        gp0({0x02000000u, V(0, 0), wh(32, 32)});
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        for (size_t y = 0; y < c.map.size(); ++y) {
            for (size_t x = 0; x < c.map[y].size(); ++x) {
                uint16_t want = 0;
                switch (c.map[y][x]) {
                case 'r': want = R; break;
                case 'g': want = G; break;
                case 'b': want = B; break;
                case 'T': want = texel((int)x + c.tu, (int)y + c.tv); break;
                default: break;
                }
                EXPECT_EQ(px(100 + (int)x, 100 + (int)y), want) << c.name << " at " << x << "," << y;
            }
        }
        // Nothing beyond the map either (the fill covers 32 x 32).
        int outside = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if ((y >= (int)c.map.size() || x >= (int)c.map[0].size()) && px(100 + x, 100 + y))
                    ++outside;
        EXPECT_EQ(outside, 0) << c.name;
    }
}

// Flat rectangles clamp an oversize size word; textured ones keep 10 x 9
// bits. Textured cases sample a solid page at (512, 0) and are counted below
// it, from row 256.
TEST_F(Prims, RectangleSizeWordLimits)
{
    const struct {
        const char* name;
        std::vector<uint32_t> words;
        bool textured;
        size_t pixels;
    } cases[] = {
        {"flat 1024 x 512", {0x60000000u | C(R), vtx(0, 0), wh(1024, 512)}, false, 1023u * 511u},
        {"flat 0 x 10", {0x60000000u | C(R), vtx(0, 0), wh(0, 10)}, false, 0},
        {"flat 10 x 0", {0x60000000u | C(R), vtx(0, 0), wh(10, 0)}, false, 0},
        {"textured 1024 x 512", {0x65000000u, vtx(0, 256), uv(0, 0), wh(1024, 512)}, true, 0},
        {"textured 1023 x 2", {0x65000000u, vtx(0, 300), uv(0, 0), wh(1023, 2)}, true, 1023u * 2u},
    };
    for (const auto& c : cases) {
        // Width field 1023 rounds up to all 1024 columns.
        gp0({0x02000000u, vtx(0, 0), wh(1023, 511), 0x02000000u, vtx(0, 511), wh(1023, 1)});
        if (c.textured)
            gp0({0x02FFFFFFu, vtx(512, 0), wh(256, 256)});
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        const size_t n = c.textured ? drawn(0, 256, 1024, 256).size() : drawn(0, 0, 1024, 512).size();
        EXPECT_EQ(n, c.pixels) << c.name;
    }
}

TEST_F(Prims, GouraudVertexKeepsItsOwnColour)
{
    gp0({0x30000000u | C(R), V(0, 0), C(G), V(8, 0), C(B), V(0, 8)});
    EXPECT_EQ(px(100, 100), R);
    // Green rises along the top edge, blue down the left edge.
    EXPECT_LT(px(101, 100) >> 5 & 31, px(106, 100) >> 5 & 31);
    EXPECT_LT(px(100, 101) >> 10 & 31, px(100, 106) >> 10 & 31);
}

// A list as ordering tables build it: commands split across nodes, a
// poly-line, a transfer and empty nodes, walked a word a cycle versus
// submitted a node at a time.
struct List {
    std::vector<uint32_t> ram;  // word index = address / 4
};

uint32_t ll_read(void* o, uint32_t a) { return static_cast<List*>(o)->ram[(a & 0xFFFFFF) / 4]; }
void ll_emit(void*, uint32_t addr, uint32_t word)
{
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}

TEST_F(Prims, WalkerAndWholeNodesDrawTheSameVram)
{
    const std::vector<std::vector<uint32_t>> nodes = {
        {},
        {0x2C808080u, V(0, 0), uv(0, 0), V(12, 0), page() | uv(12, 0)},  // first half of a textured quad
        {V(0, 12), uv(0, 12), V(12, 12), uv(12, 12)},
        {0x48000000u | C(G), V(20, 0), V(30, 5), V(20, 10), 0x55555555u, 0x70000000u | C(R), V(0, 20)},
        {0xA0000000u, V(40, 0), wh(3, 3), 0x00010002u, 0x00030004u},
        {0x00050006u, 0x00070008u, 0x00000009u, 0x30000000u | C(R), V(0, 30), C(G), V(16, 30), C(B), V(0, 46)},
        {},
    };
    List list;
    list.ram.assign(1, 0);
    std::vector<uint32_t> heads;
    for (const auto& n : nodes) {
        heads.push_back((uint32_t)list.ram.size() * 4);
        list.ram.push_back(0);
        list.ram.insert(list.ram.end(), n.begin(), n.end());
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        list.ram[heads[i] / 4] = (uint32_t)nodes[i].size() << 24 | (i + 1 < nodes.size() ? heads[i + 1] : 0xFFFFFFu);

    const std::vector<uint16_t> start(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
    for (size_t i = 0; i < nodes.size(); ++i)
        gpu_submit_gp0_node(heads[i], (uint32_t)nodes[i].size(), nodes[i].data());
    const uint64_t direct = vram_hash();
    EXPECT_EQ(px(105, 105), texel(5, 5));
    EXPECT_EQ(px(140, 100), 2);
    EXPECT_EQ(px(100, 120), R);

    std::memcpy(gpu_get_vram_ptr(), start.data(), start.size() * 2);
    ASSERT_NE(vram_hash(), direct);
    DMAGPULinkedList walk;
    DMAGPULinkedListOps ops{};
    ops.read_word = ll_read;
    ops.emit_word = ll_emit;
    dma_gpu_ll_start(&walk, heads[0], 0x40000);
    uint32_t cycles = 0;
    while (walk.active) {
        dma_gpu_ll_advance(&walk, 1, &ops, &list);
        ++cycles;
    }
    EXPECT_EQ(vram_hash(), direct);
    // One cycle per word moved, headers included.
    uint32_t words = 0;
    for (const auto& n : nodes)
        words += 1 + (uint32_t)n.size();
    EXPECT_EQ(walk.total_words, words);
    EXPECT_EQ(cycles, words);
}

}  // namespace
