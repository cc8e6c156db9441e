// The 2D background column refill and its hooks, driven as the other
// engine's translated code drives them, over guest RAM laid out by an
// independent Python model that also gives the ring expected after each
// pass; the pass's preconditions as a case table; validation counting
// mismatches planted in the ring; the view layers and the host arena.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "geometry/ws_bg2d_refill.h"
#include "geometry/ws_debug.h"
#include "gpu/gpu_render_backend.h"
#include "psx_memory.h"
#include "ws_support.h"

namespace {

// Guest addresses handed to gpu_ws_bg2d_configure in SetUp. kMapSize and kStride are addresses
// too, not a size and a stride. The model writes its regions for the same layout, so a change here
// has to be made there as well.
constexpr uint32_t kLayerBase = 0x80010000u, kRingBase = 0x80020000u, kMapSize = 0x80030000u,
                   kStride = 0x80030010u;
// 12288 bytes, the whole range that ring() copies and the tests compare.
constexpr uint32_t kRingBytes = 3 * 64 * 64;

// A halfword written over a correctly refilled ring. Each plant must raise the mismatch count by
// one, so it has to hit a validated cell of its own with a value that differs from the right one.
struct Plant {
    uint32_t addr;
    uint16_t value;
};

// One case from the model. refill_cols, validate_total and ring are expected results; the
// remaining fields are inputs that load() applies, apart from plants, which the test writes after
// the refill.
struct Scenario {
    int shift, enabled, mask, links, native_cols, refill_cols, validate_total;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> regions;
    std::vector<uint8_t> ring;
    std::vector<Plant> plants;
};

// Turns a guest address into a host pointer. The mask drops the segment bits, so 0x80010000 and
// 0xA0010000 reach the same byte; from 0x1F800000 upwards the scratchpad is used. There is no
// range check, so the caller must keep the whole access inside the memory.
uint8_t* guest(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F800000u)
        return memory_get_scratchpad_ptr() + (p - 0x1F800000u);
    return memory_get_ram_ptr() + p;
}

// Copied with memcpy, so the address needs no particular alignment on the host.
uint16_t half(uint32_t addr)
{
    uint16_t v;
    std::memcpy(&v, guest(addr), 2);
    return v;
}

void put_half(uint32_t addr, uint16_t v) { std::memcpy(guest(addr), &v, 2); }

// Runs the Python model, reads its binary output into memory and decodes it in file order. A
// failed run or a bad header records a test failure and returns an empty list, so callers check
// the size before they index it.
std::vector<Scenario> load_model()
{
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::string out = ::testing::TempDir() + "bg2d_model_" + std::to_string(getpid()) + ".bin";
    const std::string cmd = std::string(PSX_PYTHON3) + " '" + PSX_BG2D_MODEL + "' '" + out + "'";
    std::vector<Scenario> all;
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "model failed: " << cmd;
        return all;
    }
    std::ifstream f(out, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    size_t at = 0;
    // Past the end this yields 0 but still advances, so a truncated file ends with the position
    // beyond its size and fails the check at the bottom.
    auto u32 = [&] {
        uint32_t v = 0;
        if (at + 4 <= b.size())
            std::memcpy(&v, &b[at], 4);
        at += 4;
        return v;
    };
    // Same rule for a block: a short one comes back empty, while the position moves by the full
    // length.
    auto bytes = [&](uint32_t n) {
        std::vector<uint8_t> v;
        if (at + n <= b.size())
            v.assign(b.begin() + (long)at, b.begin() + (long)(at + n));
        at += n;
        return v;
    };
    if (b.size() < 8 || std::memcmp(b.data(), "BG2D", 4) != 0) {
        ADD_FAILURE() << "model output unreadable";
        return all;
    }
    at = 4;
    const uint32_t n = u32();
    // The position test ends the loop when the data runs out, even if the count asks for more
    // scenarios.
    for (uint32_t i = 0; i < n && at < b.size(); ++i) {
        Scenario s;
        // The order of these pointers is the file format: seven words, read in turn. Reordering
        // them breaks the match with the model.
        int* fields[] = {&s.shift, &s.enabled, &s.mask, &s.links, &s.native_cols, &s.refill_cols, &s.validate_total};
        for (int* p : fields)
            *p = (int)u32();
        const uint32_t nr = u32();
        for (uint32_t r = 0; r < nr; ++r) {
            // The two initialisers run left to right, so the address is read before the length.
            const uint32_t addr = u32(), len = u32();
            s.regions.emplace_back(addr, bytes(len));
        }
        // This word is read only to step over it; the ring's length follows.
        u32();
        s.ring = bytes(u32());
        const uint32_t np = u32();
        for (uint32_t k = 0; k < np; ++k) {
            Plant p;
            p.addr = u32();
            p.value = (uint16_t)u32();
            s.plants.push_back(p);
        }
        all.push_back(std::move(s));
    }
    // Catches both trailing bytes and a short file, so a format change made on one side alone
    // shows up here.
    EXPECT_EQ(at, b.size());
    return all;
}

// Fixture for the refill tests. SetUp fixes the guest layout, the frame number and the view
// settings, load() then puts one model scenario on top, and ring() takes a snapshot to compare
// with.
class Bg2d : public ws_test::WsLayer {
protected:
    void SetUp() override
    {
        WsLayer::SetUp();
        // 1 MiB is enough for the fixed layout, whose highest address is 0x30010 in physical
        // terms.
        if (memory_get_ram_bytes() < 0x100000u)
            GTEST_SKIP() << "no guest RAM";
        saved_frame_ = s_frame_count;
        // A known frame number lets the tests check the frame stamps written by the refill and by
        // the layer records.
        s_frame_count = 5000;
        wide(2);
        // 84 is the spacing of the layer records, which set_layer in the view test relies on; 1500
        // is the cap probed with 1499 and 1500 below.
        gpu_ws_bg2d_configure(kLayerBase, kRingBase, kMapSize, kStride, 64, 3, 84, 1500);
        gpu_ws_bg2d_set_parent_links(1);
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_qvx6_set_freshfix(1);
        ws_view_independent_mask = 0;
        ws_view_layer = -1;
        g_bg2d_native_cols = 21;
        // Differs from frame 5000, so the first hook in a test sees a new frame and refills.
        g_qvx6_refill_frame = 0xFFFFFFFFu;
    }
    void TearDown() override
    {
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        ws_view_independent_mask = 0;
        ws_view_layer = -1;
        s_frame_count = saved_frame_;
        WsLayer::TearDown();
    }
    // Copies a scenario's regions into guest memory and applies its view settings. The ASSERT
    // returns from load() only: the calling test goes on, with the remaining regions and settings
    // not applied.
    static void load(const Scenario& s)
    {
        for (const auto& r : s.regions) {
            const uint32_t p = r.first & 0x1FFFFFFFu;
            // The scratchpad ends at 0x1F800400, so a region at 0x1F8003F0 has room for 16 bytes.
            const size_t room = p >= 0x1F800000u ? 0x1F800400u - p : memory_get_ram_bytes() - p;
            ASSERT_LE(r.second.size(), room) << "a region past the end of its memory at " << std::hex << r.first;
            std::memcpy(guest(r.first), r.second.data(), r.second.size());
        }
        gpu_ws_set_manual_view_anchor(s.enabled, s.shift);
        ws_view_independent_mask = (uint32_t)s.mask;
        gpu_ws_bg2d_set_parent_links(s.links);
        g_bg2d_native_cols = s.native_cols;
    }
    static std::vector<uint8_t> ring() { return std::vector<uint8_t>(guest(kRingBase), guest(kRingBase) + kRingBytes); }
    uint64_t saved_frame_ = 0;
};

TEST_F(Bg2d, NativeWideAt320GivesFourColumnsEachSide)
{
    ASSERT_TRUE(ws_native_wide_active());
    ASSERT_EQ(ws_disp_w(), 320);
    ASSERT_EQ(ws_nw_offset(), 53);
    // 53 extra pixels need (53 + 15) / 16 = 4 columns of 16 pixels.
    EXPECT_EQ(ws_bg2d_left_cols(), 4);
    EXPECT_EQ(ws_bg2d_right_cols(), 4);
    // Expected values follow from 4 columns, or 64 pixels, a side: 21 + 8 = 29 columns; 10 - 4 =
    // 6; 2 - 4 = -2, which wraps to 62 with 64 columns and to 30 under mask 31; 100 - 64 = 36; -8
    // - 64 = -72; 100 + 64 = 164. Without a host arena the buffer base passes through unchanged.
    struct Case {
        const char* what;
        int got, want;
    } cases[] = {
        {"cols", psx_ws_qvx6_bg_cols(21), 29},
        {"startcol", psx_ws_qvx6_bg_startcol(10), 6},
        {"startcol wraps", psx_ws_qvx6_bg_startcol(2), 62},
        {"startcol mask", psx_ws_bg2d_startcol(2, 31), 30},
        {"startx", psx_ws_qvx6_bg_startx(100), 36},
        {"stream left", psx_ws_qvx6_bg_stream_left(-8), -72},
        {"stream right", psx_ws_qvx6_bg_stream_right(100), 164},
        {"under wide cap", psx_ws_qvx6_bg_undercap(1499), 1},
        {"at wide cap", psx_ws_qvx6_bg_undercap(1500), 0},
        {"past native cap", psx_ws_qvx6_bg_undercap(1200), 1},
        {"bufbase", (int)psx_ws_qvx6_bg_bufbase(0x800A0000u), (int)0x800A0000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(g_bg2d_native_cols, 21);
}

// A display wider than 384, a host arena, or no native-wide: the 4:3 loop.
TEST_F(Bg2d, HooksFallBackToNativeLoop)
{
    struct Case {
        const char* what;
        int hres, mode, arena;
    } cases[] = {{"640 wide", 3, 2, 0}, {"host arena", 1, 2, 1}, {"squeezed", 1, 1, 0}, {"off", 1, 0, 0}};
    for (const Case& c : cases) {
        // The first field selects the display width: 3 gives the 640 case and 1 the 320 one.
        ws_test::show_display((uint32_t)c.hres);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x80100000u : 0, c.arena ? 4096 : 0);
        EXPECT_EQ(psx_ws_qvx6_bg_cols(21), 21) << c.what;
        EXPECT_EQ(psx_ws_qvx6_bg_startcol(2), 2) << c.what;
        EXPECT_EQ(psx_ws_qvx6_bg_startx(100), 100) << c.what;
        EXPECT_EQ(psx_ws_qvx6_bg_stream_right(100), 100) << c.what;
        // In the native loop the cap is 1000 rather than the configured 1500, so 999 is still
        // under it and 1000 is not.
        EXPECT_EQ(psx_ws_qvx6_bg_undercap(999), 1) << c.what;
        EXPECT_EQ(psx_ws_qvx6_bg_undercap(1000), 0) << c.what;
    }
}

TEST_F(Bg2d, HostArenaNeedsAlignmentAndOneRecord)
{
    // The base is stored as a physical address in every row, but the size becomes 0 when the base
    // is off a 32-byte boundary, as at 0x80100010, or when less than one 32-byte record fits, as
    // with size 31.
    struct Case {
        uint32_t base, size, want_base, want_size;
    } cases[] = {
        {0x80100000u, 4096, 0x00100000u, 4096}, {0xA0100020u, 32, 0x00100020u, 32}, {0x80100000u, 31, 0x00100000u, 0},
        {0x80100010u, 4096, 0x00100010u, 0},    {0x80100000u, 0, 0x00100000u, 0},
    };
    for (const Case& c : cases) {
        gpu_ws_bg2d_set_host_arena(c.base, c.size);
        EXPECT_EQ(g_bg2d_host_base, c.want_base) << std::hex << c.base;
        EXPECT_EQ(g_bg2d_host_size, c.want_size) << std::hex << c.base << " " << c.size;
    }
}

// The pass against the model: every ring byte, the count of columns filled,
// then validation finding exactly the mismatches planted.
TEST_F(Bg2d, RefillMatchesModelAndValidationCountsPlants)
{
    const std::vector<Scenario> all = load_model();
    // Stops here on an empty or partial model, which would otherwise let the loop pass with little
    // or nothing checked.
    ASSERT_EQ(all.size(), 12u);
    for (size_t i = 0; i < all.size(); ++i) {
        const Scenario& s = all[i];
        load(s);
        ASSERT_EQ(ws_view_enabled(), s.enabled) << i;
        // A direct call does the work every time, although the frame number stays at 5000 across
        // all scenarios; the once-per-frame limit belongs to the hooks.
        psx_ws_qvx6_bg_refill_all();
        const std::vector<uint8_t> got = ring();
        ASSERT_EQ(got.size(), s.ring.size());
        // diff counts the differing bytes, and first is set only while that count is still zero,
        // so the message names the earliest one.
        size_t diff = 0, first = 0;
        for (size_t k = 0; k < got.size(); ++k)
            if (got[k] != s.ring[k] && !diff++)
                first = k;
        EXPECT_EQ(diff, 0u) << "scenario " << i << " first differing ring byte " << first;
        EXPECT_EQ(gpu_ws_qvx6_refill_cols(), s.refill_cols) << i;
        // Starts at -1 so that a validation that leaves the output untouched cannot pass for zero
        // mismatches.
        int bad = -1;
        EXPECT_EQ(gpu_ws_qvx6_validate(&bad), s.validate_total) << i;
        EXPECT_EQ(bad, 0) << i;
        // Planted only after the unspoilt ring has validated with 0 mismatches. The total must
        // stay the same, since plants change what the cells hold and not how many are checked.
        for (const Plant& p : s.plants)
            put_half(p.addr, p.value);
        EXPECT_EQ(gpu_ws_qvx6_validate(&bad), s.validate_total) << i;
        EXPECT_EQ(bad, (int)s.plants.size()) << i;
        // The mismatch output is optional.
        EXPECT_EQ(gpu_ws_qvx6_validate(nullptr), s.validate_total) << i;
    }
}

// Each precondition alone keeps the ring and the last count; all of them
// met, the same layout is refilled.
TEST_F(Bg2d, RefillPreconditions)
{
    const std::vector<Scenario> all = load_model();
    ASSERT_FALSE(all.empty());
    struct Case {
        const char* what;
        int hres, num, den, mode, arena, freshfix, refills;
    } cases[] = {
        {"all met", 1, 16, 9, 2, 0, 1, 1},   {"host arena", 1, 16, 9, 2, 1, 1, 0}, {"freshfix off", 1, 16, 9, 2, 0, 0, 0},
        {"squeezed", 1, 16, 9, 1, 0, 1, 0},  {"mode off", 1, 16, 9, 0, 0, 1, 0},  {"640 wide", 3, 16, 9, 2, 0, 1, 0},
        {"4:3 offset 0", 1, 4, 3, 2, 0, 1, 0},
    };
    // Display and mode are set before load(), and the arena after it, so each row differs from the
    // first in a single condition.
    for (const Case& c : cases) {
        ws_test::show_display((uint32_t)c.hres);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        load(all[0]);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x80100000u : 0, c.arena ? 4096 : 0);
        gpu_ws_qvx6_set_freshfix(c.freshfix);
        // A marker that is no column count: finding it again proves the pass returned before it
        // stored a result.
        g_qvx6_refill_cols = -7;
        // Taken after load(), since that may itself write to the ring.
        const std::vector<uint8_t> before = ring();
        psx_ws_qvx6_bg_refill_all();
        if (c.refills) {
            // Without this check, a ring that already held the expected bytes would let a pass
            // that does nothing succeed.
            EXPECT_NE(before, all[0].ring) << "the pass has work to do";
            EXPECT_EQ(ring(), all[0].ring) << c.what;
            EXPECT_EQ(gpu_ws_qvx6_refill_cols(), all[0].refill_cols) << c.what;
        } else {
            EXPECT_EQ(ring(), before) << c.what;
            EXPECT_EQ(gpu_ws_qvx6_refill_cols(), -7) << c.what;
        }
    }
}

// The hooks refill once per host frame, whichever hook comes first.
TEST_F(Bg2d, RefillRunsOncePerFrameFromHooks)
{
    const std::vector<Scenario> all = load_model();
    ASSERT_FALSE(all.empty());
    load(all[0]);
    g_qvx6_refill_frame = 0xFFFFFFFFu;
    // Called for its side effect; the returned column does not matter here.
    psx_ws_qvx6_bg_startcol(0);
    EXPECT_EQ(ring(), all[0].ring);
    EXPECT_EQ(g_qvx6_refill_frame, 5000u);
    const uint32_t cell = kRingBase + 2 * 64 * 5;  // a cell the pass rewrites
    // If the right value were 0x1234 already, its survival below would not show that the second
    // hook skipped the refill.
    ASSERT_NE(half(cell), 0x1234);
    put_half(cell, 0x1234);
    psx_ws_qvx6_bg_cols(21);
    EXPECT_EQ(half(cell), 0x1234) << "second hook in the same frame";
    // Moving to the next frame reopens the refill, which must then overwrite the marker.
    ++s_frame_count;
    psx_ws_qvx6_bg_cols(21);
    EXPECT_EQ(ring(), all[0].ring) << "next frame";
}

// Layer views: an independent layer whose map covers the wide frame keeps
// its origin inside the map; a follower takes the global view; with a host
// arena a narrow map is centred with pads.
TEST_F(Bg2d, LayerViewsAndViewLayerRecords)
{
    uint8_t* r0 = guest(kLayerBase);
    std::memset(r0, 0, 84 * 3);
    // Writes just the record fields this test needs: scroll x at offset 10, first and last meta
    // column at 77 and 78, and the parent byte at 82, where 0x80 marks a layer without a parent
    // and 0 names layer 0. A meta column is 256 pixels wide.
    auto set_layer = [](int layer, int16_t sx, uint8_t first, uint8_t last, uint8_t parent) {
        uint8_t* r = guest(kLayerBase + 84u * (uint32_t)layer);
        std::memcpy(r + 10, &sx, 2);
        r[77] = first;
        r[78] = last;
        r[82] = parent;
    };
    set_layer(0, 20, 0, 3, 0x80);   // map 0..1024, 20 px from its left edge
    set_layer(1, 300, 0, 3, 0x00);  // follows layer 0
    set_layer(2, 100, 1, 1, 0x80);  // one meta column: 256..512
    // The global view takes the 53 pixel offset plus this shift of 30, which gives the left extent
    // of 83 expected below.
    gpu_ws_set_manual_view_anchor(1, 30);
    WsViewAnchor v{};
    EXPECT_EQ(gpu_ws_bg2d_get_view(0, &v), 320);
    EXPECT_EQ(v.left, 83) << "no mask bit: the global view";
    // From here all three mask bits are set, but only layers without a parent get a view of their
    // own. The record stores the address in physical form.
    gpu_ws_bg2d_begin_view_layer(0, 0x80123456u, 0b111);
    EXPECT_EQ(ws_view_layer, 0);
    EXPECT_EQ(ws_view_layers[0].begin, 0x00123456u);
    EXPECT_EQ(ws_view_layers[0].frame, 5000u);
    // The map has only 20 pixels to the left of the scroll position, so left drops from 83 to 20.
    // The two sides share 106 extra pixels, which leaves 86 on the right, or (86 + 15) / 16 = 6
    // columns, and the shift becomes 20 - 53 = -33.
    EXPECT_EQ(ws_bg2d_left_cols(), 2) << "origin clamped to 20: (20 + 15) / 16";
    EXPECT_EQ(ws_bg2d_right_cols(), 6) << "right 86";
    gpu_ws_bg2d_end_view_layer(0, 0x80123500u);
    EXPECT_EQ(ws_view_layer, -1);
    EXPECT_EQ(ws_view_layers[0].end, 0x00123500u);
    EXPECT_EQ(ws_view_layers[0].view.left, 20);
    EXPECT_EQ(ws_view_layers[0].view.right, 86);
    EXPECT_EQ(ws_view_layers[0].view.shift, -33);
    // Layer 1 has its mask bit set too, yet it keeps the global 83 and 30 because its parent is
    // layer 0.
    ASSERT_EQ(gpu_ws_bg2d_get_view(1, &v), 320);
    EXPECT_EQ(v.left, 83);
    EXPECT_EQ(v.shift, 30);
    ASSERT_EQ(gpu_ws_bg2d_get_view(2, &v), 320);
    EXPECT_EQ(v.pad_left, 0) << "no host arena: a narrow map keeps the view";
    // Read after the earlier begin call for layer 0, so the checks below see only the calls made
    // with the host arena set.
    const uint32_t gen = g_bg2d_host_generation;
    gpu_ws_bg2d_set_host_arena(0x80100000u, 4096);
    gpu_ws_bg2d_begin_view_layer(0, 0x80100004u, 0b111);
    EXPECT_EQ(g_bg2d_host_generation, gen + 1);
    gpu_ws_bg2d_begin_view_layer(1, 0x80100004u, 0b111);
    EXPECT_EQ(g_bg2d_host_generation, gen + 1) << "only layer 0 counts";
    ASSERT_EQ(gpu_ws_bg2d_get_view(2, &v), 320);
    // frame 426, map 256 wide: pads 85 and 85; scroll 100 < 256 = lo.
    EXPECT_EQ(v.pad_left, 85);
    EXPECT_EQ(v.pad_right, 85);
    // Comes to -124. The native picture's right edge lies at 100 + 320 = 420 in the map, which
    // ends at 512, so 92 pixels remain on the right and none are used on the left.
    EXPECT_EQ(v.shift, 100 - 256 + 85 - 53);
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.right, 512 - 420);
    EXPECT_EQ(ws_bg2d_left_cols(), 0) << "host arena: no extra columns";
    EXPECT_EQ(gpu_ws_bg2d_get_view(0, nullptr), 0);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.bg2d_generations, g_bg2d_host_generation);
}

struct MarginClear {
    int base_x, y, h, color, sides;
};
// Global because the backend entry is a plain function pointer, with no argument through which a
// test could pass its own list.
std::vector<MarginClear> s_clears;
void note_clear(int base_x, int y, int h, uint16_t color, int sides) { s_clears.push_back({base_x, y, h, color, sides}); }

// Stage set-up clears the reveal margins of every known framebuffer, full
// height and both sides, once per frame, only with clearing on in
// native-wide and no host arena.
TEST_F(Bg2d, StageInitClearsRevealMarginsOncePerFrame)
{
    // Only the margin clear is replaced in a copy of the current table, so the other backend calls
    // keep working. The copy is a local, so the real table has to be installed again before it
    // goes out of scope.
    const GpuRenderBackend* real = gr_backend_table();
    GpuRenderBackend fake = *real;
    fake.wide_clear_margins = note_clear;
    gr_backend_table_replace(&fake);
    ws_note_display_base(0);
    ws_note_display_base(320);
    uint32_t bases[4];
    const int n = ws_fb_bases(bases, 4);
    // The two bases noted above guarantee at least two; others may be known already, so the
    // expected counts use n rather than 2.
    ASSERT_GE(n, 2);
    // Row order matters: "same frame" relies on the row before it having cleared in the current
    // frame, and "next frame" on advancing past that.
    struct Case {
        const char* what;
        int clear_reveal, mode, arena, next_frame;
        size_t want;
    } cases[] = {
        {"clearing off", 0, 2, 0, 1, 0},       {"squeezed", 1, 1, 0, 1, 0}, {"cleared", 1, 2, 0, 1, (size_t)n},
        {"same frame", 1, 2, 0, 0, 0},         {"host arena", 1, 2, 1, 1, 0}, {"next frame", 1, 2, 0, 1, (size_t)n},
    };
    for (const Case& c : cases) {
        s_clears.clear();
        gpu_ws_set_clear_reveal(c.clear_reveal);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x80100000u : 0, c.arena ? 4096 : 0);
        s_frame_count += (uint64_t)c.next_frame;
        psx_ws_qvx6_bg_stage_init();
        EXPECT_EQ(s_clears.size(), c.want) << c.what;
        for (size_t i = 0; i < s_clears.size() && i < (size_t)n; ++i) {
            const MarginClear& m = s_clears[i];
            EXPECT_EQ(m.base_x, (int)bases[i]) << c.what;
            EXPECT_TRUE(m.y == 0 && m.h == 512 && m.color == 0 && m.sides == 3) << c.what;
        }
    }
    // Blanking a shown display clears them too; blanking a blank one, or
    // showing it, does not.
    struct Gp1 {
        const char* what;
        int clear_reveal;
        uint32_t first, second;
        size_t want;
    } gp1[] = {
        {"blank a shown display", 1, 0x03000000u, 0x03000001u, (size_t)n},
        {"blank a blank display", 1, 0x03000001u, 0x03000001u, 0},
        {"show", 1, 0x03000001u, 0x03000000u, 0},
        {"clearing off", 0, 0x03000000u, 0x03000001u, 0},
    };
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The frame number is not advanced here although the last stage set-up already cleared in this
    // frame, so the first row also shows that blanking is not held back by the once-per-frame
    // limit.
    for (const Gp1& c : gp1) {
        gpu_ws_set_clear_reveal(c.clear_reveal);
        gpu_write_gp1(c.first);
        s_clears.clear();
        gpu_write_gp1(c.second);
        EXPECT_EQ(s_clears.size(), c.want) << c.what;
    }
    gpu_ws_set_clear_reveal(0);
    gr_backend_table_replace(real);
}

}  // namespace
