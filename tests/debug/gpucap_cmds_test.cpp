// The GPU capture and GTE debug commands through a real owner mailbox,
// over transfers, quads and GP1 writes made through the GPU's own ports:
// the opcode counts, the recording's refusals, the transfer histories'
// limits (the first 128 uploads, the last 256 reads oldest first), the
// quad capture's arming, the GTE registers and the empty histories, and
// the GP1 trace's newest entry. Replies are parsed by Python's json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cpu_state.h"
#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_probes.h"
#include "diagnostics/diag_stamps.h"
#include "gpu/gpu.h"
#include "machine/psx_mmio.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

// Builds known GP0 and GP1 traffic word by word and then asks the debug commands what they kept of
// it, so the expected counts, indexes and coordinates follow from the loops that sent the words.
// The first test drives three helpers, a 2 by 1 upload, a read-back of the same size and a shaded
// quad, after gpu_init has emptied the opcode counts. The second test depends on its order: the
// refusals for unset state are asked for before a CPU is registered and before the trace is
// initialized. The CPU pointer and the interrupt registers it changes are put back.
void upload(uint32_t x, uint32_t y)
{
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(1u << 16 | 2u);
    // Two 16-bit pixels fill exactly one data word, the left one in the low half: 0x001F at x and
    // 0x7FFF at x + 1. Without this word the port would take the next command as pixel data.
    gpu_write_gp0(0x7FFF001Fu);
}

void read_back(uint32_t x, uint32_t y)
{
    gpu_write_gp0(0xC0000000u);
    gpu_write_gp0(y << 16 | x);
    // One word holds the whole 2 by 1 block, so the single read after this drains the transfer
    // before the next command.
    gpu_write_gp0(1u << 16 | 2u);
    (void)gpu_read_gpuread();
}

void shaded_quad(int x)
{
    // The top byte, 0x38, is the opcode of an opaque shaded four-point polygon, and the low 24
    // bits are the first vertex's colour. Position and colour words then alternate, y in the high
    // half: (x, 0), (x + 10, 0), (x, 10), (x + 10, 10).
    gpu_write_gp0(0x380000FFu);
    gpu_write_gp0((uint32_t)x);
    gpu_write_gp0(0x0000FF00u);
    gpu_write_gp0((uint32_t)(x + 10));
    gpu_write_gp0(0x00FF0000u);
    gpu_write_gp0(10u << 16 | (uint32_t)x);
    gpu_write_gp0(0x00FFFFFFu);
    gpu_write_gp0(10u << 16 | (uint32_t)(x + 10));
}

TEST(GpuCaptureCommands, OpcodesTransfersAndQuads)
{
    gpu_init();
    EXPECT_TRUE(has(run("{\"cmd\":\"gpu_opcodes\"}"), "\"opcodes\":{}}")) << "nothing sent yet";
    for (int i = 0; i < 130; ++i)
        upload((uint32_t)(2 * i), 20);
    for (int i = 0; i < 300; ++i)
        read_back((uint32_t)(2 * (i % 500)), 21);
    const std::string ops = run("{\"cmd\":\"gpu_opcodes\"}");
    expect_json(ops);
    EXPECT_TRUE(has(ops, "\"opcodes\":{\"0xA0\":130,\"0xC0\":300}}")) << ops;

    const std::string a0 = run("{\"cmd\":\"a0_history\"}");
    expect_json(a0);
    EXPECT_TRUE(has(a0, "\"count\":128,")) << a0.substr(0, 200);
    // Entry 127 is upload 127 at x = 2 * 127 = 254; uploads 128 and 129 came after the history was
    // full.
    EXPECT_TRUE(has(a0, "{\"i\":127,\"x\":254,\"y\":20,\"w\":2,\"h\":1,\"fw0\":\"0x7FFF001F\"")) << "the first 128 kept";
    const std::string c0 = run("{\"cmd\":\"c0_history\"}");
    expect_json(c0);
    EXPECT_TRUE(has(c0, "\"count\":256,\"total\":300,")) << c0.substr(0, 200);
    EXPECT_TRUE(has(c0, "{\"i\":0,\"frame\":")) << c0.substr(0, 200);
    // 300 - 256 = 44 reads were pushed out, so the first one left is number 44, at x = 2 * 44 =
    // 88.
    EXPECT_TRUE(has(c0, "\"x\":88,\"y\":21,")) << "the oldest held is read 44";

    EXPECT_TRUE(has(run("{\"cmd\":\"get_quads\"}"), "\"count\":0,\"quads\":[]}"));
    EXPECT_TRUE(has(run("{\"cmd\":\"capture_quads\",\"id\":5}"), "{\"id\":5,\"ok\":true}"));
    for (int i = 0; i < 40; ++i)
        shaded_quad(i);
    const std::string q = run("{\"cmd\":\"get_quads\"}");
    expect_json(q);
    EXPECT_TRUE(has(q, "\"count\":32,")) << q.substr(0, 200);
    // The first captured quad has x = 0, and its first colour comes back without the opcode byte
    // that shared its word.
    EXPECT_TRUE(has(q, "{\"v\":[0,0,10,0,0,10,10,10],\"c\":[\"0x0000FF\",\"0x00FF00\",\"0xFF0000\",\"0xFFFFFF\"]}"))
        << q.substr(0, 300);
    shaded_quad(50);
    EXPECT_TRUE(has(run("{\"cmd\":\"get_quads\"}"), "\"count\":32,")) << "disarmed: the 41st quad is not taken";
}

TEST(GpuCaptureCommands, RecordingRingsAndGte)
{
    EXPECT_EQ(run("{\"cmd\":\"gr_record_stop\",\"id\":1}"),
              "{\"id\":1,\"ok\":false,\"error\":\"no recording open, or a write failed\"}\n");
    EXPECT_EQ(run("{\"cmd\":\"gr_record_start\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"path required\"}\n");
    EXPECT_EQ(run("{\"cmd\":\"gpu_frame_dump\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}\n");
    const std::string fd = run("{\"cmd\":\"gpu_frame_dump\",\"frame\":3}");
    expect_json(fd);
    EXPECT_TRUE(has(fd, "\"frame\":3,\"count\":0,\"max_words\":12,\"entries\":[]}")) << fd;
    EXPECT_TRUE(has(run("{\"cmd\":\"gpu_ring_stats\"}"),
                    "\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}"));

    EXPECT_EQ(run("{\"cmd\":\"gte_state\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"no cpu\"}\n");
    CPUState cpu{};
    cpu.gte_ctrl[31] = 0x80000000u;
    cpu.gte_data[0] = 0x00100020u;
    debug_server_set_cpu(&cpu);
    const std::string g = run("{\"cmd\":\"gte_state\"}");
    expect_json(g);
    // The last control register prints just before the first data register, so one match pins
    // both.
    EXPECT_TRUE(has(g, "\"0x80000000\"],\"gte_data\":[\"0x00100020\",")) << g;
    // cpu lives on this test's stack, so the server has to let go of the pointer before the test
    // ends.
    debug_server_set_cpu(nullptr);
    for (const char* c : {"{\"cmd\":\"gte_ring_dump\",\"count\":0,\"render\":5}", "{\"cmd\":\"gte_intpl_dump\",\"offset\":-4}",
                          "{\"cmd\":\"gte_frame_stats\"}", "{\"cmd\":\"gte_latch_dump\"}"}) {
        const std::string r = run(c);
        expect_json(r);
        EXPECT_TRUE(has(r, "\"emitted\":0,")) << r;
    }
    EXPECT_TRUE(has(run("{\"cmd\":\"gte_intpl_dump\",\"offset\":-4}"), "\"offset\":0,"));

    EXPECT_EQ(run("{\"cmd\":\"gp1_dump\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"gp1 trace not initialized\"}\n");
    debug_mmio_history_init();
    mmio_trace_write(0x1F801814u, 0x08000001u, 4);
    mmio_trace_write(0x1F801810u, 0xE1000000u, 4);  // GP0: not this trace's
    mmio_trace_write(0x1F801814u, 0x03000000u, 4);
    const std::string last = run("{\"cmd\":\"gp1_dump\",\"newest\":1,\"count\":1}");
    expect_json(last);
    EXPECT_TRUE(has(last, "\"total\":2,\"available\":2,\"entries\":[{\"seq\":1,\"val\":\"0x03000000\"")) << last;
    EXPECT_TRUE(has(last, "],\"emitted\":1}")) << last;
    EXPECT_TRUE(has(run("{\"cmd\":\"gp1_dump\",\"frame_lo\":5}"), "\"entries\":[],\"emitted\":0}"));
    // An MMIO write's entry keeps the interrupt registers as they stood.
    const uint32_t stat = i_stat, mask = i_mask;
    // These registers are process-wide. They hold the test's values for one traced write and are
    // restored before the dump is asked for, so the values in the reply must come from the entry.
    i_stat = 0x00000045u;
    i_mask = 0x0000000Du;
    mmio_trace_write(0x1F801814u, 0x04000002u, 4);
    i_stat = stat;
    i_mask = mask;
    const std::string irq = run("{\"cmd\":\"mmio_dump\",\"newest\":1,\"count\":1}");
    expect_json(irq);
    EXPECT_TRUE(has(irq, "\"val\":\"0x04000002\"")) << irq;
    EXPECT_TRUE(has(irq, "\"i_stat\":\"0x00000045\",\"i_mask\":\"0x0000000D\"")) << irq;

    // The reads the read trace's ranges may take (the CD's and the interrupt
    // registers' from the start, a range armed past both), against those
    // the hook passes by.
    EXPECT_TRUE(has(run("{\"cmd\":\"rtrace_arm\",\"lo\":\"1F802040\",\"hi\":\"1F802044\"}"), "\"ok\":true"));
    // The segment bits are ignored and the width counts: four bytes at 0x1F80106E reach 0x1F801070
    // and may be taken, four at 0x1F80106C end at 0x1F80106F and may not. The armed range stops
    // before its hi. A true is no proof of a hit: the read at 0x1F80203C ends one byte below the
    // armed range and still answers true.
    const struct {
        uint32_t addr;
        uint8_t width;
        bool may;
    } reads[] = {
        {0x1F801070u, 4, true},  {0x9F801074u, 2, true},  {0x1F80106Eu, 4, true},  {0x1F80106Cu, 4, false},
        {0x1F801800u, 1, true},  {0x1F801814u, 4, true},  {0x1F802040u, 4, true},  {0xBF802043u, 1, true},
        {0x1F802044u, 4, false}, {0x1F80203Cu, 4, true},  {0x1F801000u, 4, false}, {0x00001070u, 4, false},
    };
    for (const auto& r : reads)
        EXPECT_EQ(mmio_trace_read_may(r.addr, r.width) != 0, r.may) << std::hex << r.addr;
    mmio_trace_read(0x1F802040u, 0x1234u, 4);
    const std::string armed = run("{\"cmd\":\"rtrace_dump\",\"newest\":1,\"count\":1}");
    EXPECT_TRUE(has(armed, "\"addr\":\"0x1F802040\",\"val\":\"0x00001234\"")) << armed;
}

}  // namespace
