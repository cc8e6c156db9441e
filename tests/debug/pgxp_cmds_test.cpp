// The precision layer's debug commands through a real owner mailbox: the
// store ring's refusal before the first enable, the newest matches oldest
// first, the triangle box and pass filters, the store range and pc
// filters, shadow listings and miss reasons. Replies are parsed by
// Python's json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_wtrace.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/pgxp_stats.h"
#include "psx_memory.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

// The search resumes one character after each hit, so overlapping matches would count as well. The
// patterns passed here, such as the opening of a record, cannot overlap themselves, so the result
// is the number of records listed.
size_t occurrences(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// Packs a MIPS I-type instruction. Only imm is masked to 16 bits, so op must fit 6 bits and rs and
// rt 5 bits each or they spill into the neighbouring field. i_type(43, 0, 8, 0) gives 0xAC080000,
// a store word of register 8.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}

// A fresh process: nothing has armed the layer yet.
TEST(PgxpCommands, StoreRingRefusedBeforeTheFirstEnable)
{
    // Holds only while nothing in the process has enabled the layer, so this test has to stay
    // ahead of those below that call pgxp_set_enabled.
    EXPECT_EQ(run("{\"cmd\":\"pgxp_store_ring\",\"id\":3}"),
              "{\"id\":3,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
    const std::string tris = run("{\"cmd\":\"pgxp_tri_ring\"}");
    EXPECT_NE(tris.find("\"total\":0,\"count\":0,\"tris\":[]}"), std::string::npos) << tris;
}

TEST(PgxpCommands, TrianglesNewestMatchesOldestFirst)
{
    // The total before the loop is also the sequence number the first new record gets, so triangle
    // i is expected at base + i.
    const uint64_t base = pgxp_tri_ring(nullptr, nullptr);
    for (int i = 0; i < 8; ++i) {
        PGXPTriRecord t{};
        // Frames alternate between 100 and 101, which leaves four records for the frame filter
        // below to find.
        t.frame = 100 + (uint32_t)(i % 2);
        t.src_addr = 0x80100000u + 16u * (uint32_t)i;
        t.op = 0x20;
        for (int v = 0; v < 3; ++v) {
            // Triangle 3 has x of -50, -51 and -52. The others start at 10 * i, so triangle 7 has
            // 70 to 72, and no other triangle has a negative x.
            t.raw_x[v] = (int16_t)(i == 3 ? -50 - v : 10 * i + v);
            t.raw_y[v] = (int16_t)(5 * v);
            t.word[v] = 0x00050000u * (uint32_t)v;
            t.vidx[v] = (uint8_t)v;
        }
        pgxp_note_triangle_detail(&t);
    }
    const std::string five = run("{\"cmd\":\"pgxp_tri_ring\",\"count\":5}");
    expect_json(five);
    // The newest five of eight are triangles 3 to 7, and the list must open with the oldest of
    // them, at base + 3.
    EXPECT_NE(five.find("\"count\":5,\"tris\":[{\"seq\":" + std::to_string(base + 3) + ","), std::string::npos) << five;
    EXPECT_EQ(occurrences(five, "{\"seq\":"), 5u);
    EXPECT_LT(five.find("\"a\":\"0x80100030\""), five.find("\"a\":\"0x80100070\"")) << "ascending";
    // "x0" alone: the box is [0, 2047] x [-2048, 2047], so triangle 3 (all
    // x negative) goes.
    const std::string box = run("{\"cmd\":\"pgxp_tri_ring\",\"x0\":0}");
    EXPECT_EQ(occurrences(box, "{\"seq\":"), 7u) << box;
    EXPECT_EQ(box.find("\"a\":\"0x80100030\""), std::string::npos);
    const std::string odd = run("{\"cmd\":\"pgxp_tri_ring\",\"frame\":101}");
    EXPECT_EQ(occurrences(odd, "{\"seq\":"), 4u);
    // "pass" takes its low 8 bits: 256 is pass 0, which every record here is.
    EXPECT_EQ(occurrences(run("{\"cmd\":\"pgxp_tri_ring\",\"pass\":256}"), "{\"seq\":"), 8u);
    // 257 keeps only its low byte, 1, and no record carries that pass.
    EXPECT_EQ(occurrences(run("{\"cmd\":\"pgxp_tri_ring\",\"pass\":257}"), "{\"seq\":"), 0u);
    EXPECT_NE(five.find("\"v\":[[0,\"0x00000000\","), std::string::npos) << five;
}

// The server's history hands PGXP the last store's PC and the frame.
TEST(PgxpCommands, StoresCarryTheServersPcAndFrame)
{
    debug_server_history_init();
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    // The PC and frame are set after the history is initialised, so the reply shows them only if
    // the ring reads both at the time of the store.
    g_debug_last_store_pc = 0x80051234u;
    s_frame_count = 77;
    psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), 0x80010000u, 1);
    const std::string r = run("{\"cmd\":\"pgxp_store_ring\",\"count\":1}");
    EXPECT_NE(r.find("\"f\":77,\"pc\":\"0x80051234\""), std::string::npos) << r;
}

TEST(PgxpCommands, StoreFiltersShadowsAndMisses)
{
    // The total of 6 and the sequence number 1 expected below hold only if the store ring is empty
    // at this point.
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    uint32_t pc = 0x80040000u;
    const uint64_t frame = 9;
    // The layer is handed the addresses of two locals, so changing pc in the loop changes what the
    // next store records. They must be detached before the test returns.
    pgxp_set_trace_sources(&pc, &frame);
    for (uint32_t i = 0; i < 6; ++i) {
        // Stores 0, 2 and 4 come from 0x80040000 and stores 1, 3 and 5 from 0x80040004, while the
        // addresses run from 0x80010000 to 0x80010014.
        pc = 0x80040000u + 4 * (i % 2);
        psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), 0x80010000u + 4 * i, i);
    }
    const std::string all = run("{\"cmd\":\"pgxp_store_ring\"}");
    expect_json(all);
    EXPECT_NE(all.find("\"total\":6,\"count\":6,"), std::string::npos) << all;
    // The upper bound is exclusive, so equal bounds select nothing. The address also reads as
    // hexadecimal without its 0x prefix.
    EXPECT_NE(run("{\"cmd\":\"pgxp_store_ring\",\"addr_lo\":\"80010000\",\"addr_hi\":\"80010000\"}")
                  .find("\"count\":0,\"stores\":[]}"),
              std::string::npos);
    // The range takes in 0x80010004 but not 0x80010008, which leaves store 1 alone, with the
    // second PC and frame 9.
    const std::string four = run("{\"cmd\":\"pgxp_store_ring\",\"addr_lo\":\"0x80010004\",\"addr_hi\":\"0x80010008\"}");
    EXPECT_NE(four.find("\"count\":1,\"stores\":[{\"seq\":1,\"f\":9,\"pc\":\"0x80040004\",\"a\":\"0x80010004\""),
              std::string::npos)
        << four;
    EXPECT_EQ(occurrences(run("{\"cmd\":\"pgxp_store_ring\",\"pc\":\"80040004\"}"), "{\"seq\":"), 3u);
    EXPECT_EQ(occurrences(run("{\"cmd\":\"pgxp_store_ring\",\"frame\":8}"), "{\"seq\":"), 0u);

    // Index 29 with a count of 3 covers registers 29, 30 and 31, whose keys print as 0x1D to 0x1F.
    const std::string gpr = run("{\"cmd\":\"pgxp_shadow\",\"space\":\"gpr\",\"index\":29,\"count\":3}");
    expect_json(gpr);
    EXPECT_NE(gpr.find("{\"key\":\"0x0000001D\""), std::string::npos) << gpr;
    EXPECT_NE(gpr.find("{\"key\":\"0x0000001F\""), std::string::npos) << gpr;
    EXPECT_EQ(occurrences(gpr, "{\"key\""), 3u);
    // Without a space argument the address selects memory shadows, one slot for each 4-byte word.
    const std::string mem = run("{\"cmd\":\"pgxp_shadow\",\"addr\":\"1F800000\",\"count\":2}");
    expect_json(mem);
    EXPECT_NE(mem.find("{\"key\":\"0x1F800000\""), std::string::npos) << mem;
    EXPECT_NE(mem.find("{\"key\":\"0x1F800004\""), std::string::npos) << mem;
    // CPU registers end at 33 (HI and LO follow the 32 general ones).
    EXPECT_EQ(occurrences(run("{\"cmd\":\"pgxp_shadow\",\"space\":\"gpr\",\"index\":32,\"count\":9}"), "{\"key\""), 2u);

    // A null shadow must be listed as a zero word with zero flags and live 0. Reason 7 has no name
    // and prints as a question mark, while 2 prints as mismatch.
    pgxp::note_word_miss(0x80012000u, 0x00140010u, nullptr, 7);
    pgxp::note_word_miss(0x80012004u, 0x00140011u, nullptr, 2);
    const std::string miss = run("{\"cmd\":\"pgxp_miss_ring\",\"count\":100000}");
    expect_json(miss);
    EXPECT_NE(miss.find("\"addr\":\"0x80012000\",\"packet\":\"0x00140010\",\"shadow\":\"0x00000000\",\"flags\":0,"
                        "\"live\":0,\"reason\":\"?\"},{"),
              std::string::npos)
        << miss;
    EXPECT_NE(miss.find("\"reason\":\"mismatch\"}]}"), std::string::npos) << miss;
    // A negative count lists nothing; it is not taken as a request for everything.
    EXPECT_NE(run("{\"cmd\":\"pgxp_miss_ring\",\"count\":-1}").find("\"entries\":[]}"), std::string::npos);
    // Drops the pointers to pc and frame before those locals go out of scope.
    pgxp_set_trace_sources(nullptr, nullptr);
    pgxp_set_cpu_mode(0);
    pgxp_session_end();
}

// Every scratchpad word's shadow at the widest values its fields hold: all
// 256 slots asked for are listed, each as it is.
TEST(PgxpCommands, ShadowListsEverySlotAtItsWidest)
{
    // 256 words of 4 bytes cover the whole 1 KB scratchpad, from 0x1F800000 to 0x1F8003FC.
    for (uint32_t i = 0; i < 256; ++i) {
        PGXPValue& v = *pgxp::pgxp_ptr(0x1F800000u + 4u * i);
        v = PGXPValue{};
        // Odd and even slots get opposite extremes, so a slot listed under its neighbour's key
        // would fail the check. INT32_MIN is also the longest int32_t in decimal, at 11
        // characters.
        v.x16 = i % 2 ? INT32_MAX : INT32_MIN;
        v.y16 = INT32_MIN;
        v.z = 0xFFFFu;
        v.flags = 0xFFFFu;
        v.value = 0xFFFFFFFFu;
    }
    const std::string r = run("{\"cmd\":\"pgxp_shadow\",\"id\":-2147483648,\"addr\":\"1F800000\",\"count\":256}");
    // Comparing list(r) checks the order of the reply's keys as well as their presence.
    debug_test::expect_py(r,
                          "s = r['slots']\n"
                          "assert list(r) == ['id', 'ok', 'slots'] and len(s) == 256, (list(r), len(s))\n"
                          "for i, e in enumerate(s):\n"
                          "    assert e['key'] == '0x%08X' % (0x1F800000 + 4 * i), e\n"
                          "    assert e['value'] == '0xFFFFFFFF' and e['flags'] == 65535 and e['z'] == 65535, e\n"
                          "    assert e['x16'] == (2**31 - 1 if i % 2 else -2**31) and e['y16'] == -2**31, e\n");
    // The shadow slots outlive the test, so the extreme values are cleared from them.
    for (uint32_t i = 0; i < 256; ++i)
        *pgxp::pgxp_ptr(0x1F800000u + 4u * i) = PGXPValue{};
}

}  // namespace
