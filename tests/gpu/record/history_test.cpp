// The CPU-VRAM transfer histories, the shaded-quad capture and the empty
// GP0 packet ring, fed through the GP0 port and GPUREAD as a game feeds
// them. The histories live for the process, and each test runs in a
// process of its own (run whole, the program starts a copy for each), so
// every test starts from empty histories.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_render_backend.h"
#include "own_process.h"
#include "psx_memory.h"

namespace {

// Packs a pair as GP0 takes coordinates and sizes, y or height in the high half: xy(16, 1) is
// 0x00010010.
uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

// Entry indexes in the tests are absolute, counted from the first transfer of the test, so nothing
// may send an 0xA0 or 0xC0 packet before the test body.
class History : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!psx_test::fresh_process_or_run_alone())
            GTEST_SKIP() << "ran alone in a fresh process";
        gr_record_set_stop_hook(nullptr);
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        debug_server_set_cpu(nullptr);
        ASSERT_EQ(gpu_get_a0_count(), 0);
        ASSERT_EQ(gpu_get_c0_total(), 0u);
    }
    // A test may register a CPUState on its own stack, and a failed ASSERT can leave the test
    // before it is unregistered, so the pointer is cleared here too.
    void TearDown() override { debug_server_set_cpu(nullptr); }
    static void upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t first)
    {
        for (uint32_t v : {0xA0000000u, xy(x, y), xy(w, h)})
            gpu_write_gp0(v);
        // A word carries two pixels and an odd total is padded to a full word: 3x3 is 9 pixels, so
        // (9 + 1) / 2 = 5 words. With fewer, the next packet would be swallowed as pixel data.
        for (uint32_t i = 0; i < (w * h + 1) / 2; ++i)
            gpu_write_gp0(first + i);
    }
    static void start_read(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        for (uint32_t v : {0xC0000000u, xy(x, y), xy(w, h)})
            gpu_write_gp0(v);
    }
};

TEST_F(History, UploadsKeepTheFirst128WithTheirWordsAndNothingAfter)
{
    // Two uploads more than are kept. Each starts its words at its own multiple of 0x10000 plus 1,
    // and even the smallest size, 3x1, sends the two words checked below.
    for (uint32_t i = 0; i < 130; ++i)
        upload(i * 7 % 1000, i % 500, 3 + i % 5, 1 + i % 3, 0x10000u * i + 1);
    EXPECT_EQ(gpu_get_a0_count(), 128);
    // Entry 77, for example, was sent with x 539, y 77, w 5 and h 3: 15 pixels in 8 words, the
    // first being 0x4D0001.
    for (int i : {0, 1, 77, 127}) {
        int x, y, w, h, words;
        uint32_t fw0, fw1;
        ASSERT_EQ(gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words), 1) << i;
        const uint32_t u = (uint32_t)i;
        EXPECT_EQ(x, (int)(u * 7 % 1000)) << i;
        EXPECT_EQ(y, (int)(u % 500)) << i;
        EXPECT_EQ(w, (int)(3 + u % 5)) << i;
        EXPECT_EQ(h, (int)(1 + u % 3)) << i;
        EXPECT_EQ(words, (int)((w * h + 1) / 2)) << i;
        EXPECT_EQ(fw0, 0x10000u * u + 1) << i;
        EXPECT_EQ(fw1, 0x10000u * u + 2) << i;
    }
    for (int bad : {-1, 128, 129})
        EXPECT_EQ(gpu_get_a0_history(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << bad;
}

TEST_F(History, AnUploadKeepsOnlyItsOwnWords)
{
    upload(0, 0, 2, 1, 0xAAAA0001u);  // one word
    for (uint32_t v : {0x02000000u, 0u, xy(16, 1)})  // a fill after it is no data
        gpu_write_gp0(v);
    int words = 0;
    // The 7 shows that the missing second word is written as 0 and not left alone; had the fill's
    // command word been taken for data, fw1 would be 0x02000000.
    uint32_t fw0 = 0, fw1 = 7;
    ASSERT_EQ(gpu_get_a0_history(0, nullptr, nullptr, nullptr, nullptr, &fw0, &fw1, &words), 1);
    EXPECT_EQ(words, 1);
    EXPECT_EQ(fw0, 0xAAAA0001u);
    EXPECT_EQ(fw1, 0u);
}

TEST_F(History, UploadsStampTheCallSiteRegistersAndStack)
{
    // RAM has to exist before the stack can be planted in it; a zeroed BIOS image will do because
    // no code runs here.
    std::vector<uint8_t> bios(PSX_BIOS_SIZE);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(bios.data(), bios.size(), err, sizeof err), 1) << err;
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_bytes = memory_get_ram_bytes();
    CPUState cpu{};
    // Registers 29 and 31 are sp and ra. The address 0x801FFF00 is the cached view of physical
    // 0x1FFF00, where the loop puts the ten stack words.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80012340u, cpu.gpr[17] = 17, cpu.gpr[18] = 18, cpu.gpr[4] = 4, cpu.gpr[5] = 5;
    for (uint32_t k = 0; k < 10; ++k) {
        const uint32_t v = 0xC0DE0000u + k;
        std::memcpy(ram + (0x1FFF00u + 4 * k), &v, 4);
    }
    debug_server_set_cpu(&cpu);
    g_debug_current_func_addr = 0x80015550u;
    s_frame_count = 42;
    upload(10, 20, 2, 2, 1);
    // The stack runs past the end of RAM: those words read 0.
    cpu.gpr[29] = 0x80000000u + ram_bytes - 8;
    std::memcpy(ram + ram_bytes - 8, "\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    upload(10, 20, 2, 2, 1);

    uint32_t func, sp, ra, s1, stack[10], s2, a0, a1, frame;
    // Entry 0 is read only after sp was moved for the second upload, so the old values prove that
    // the stamps are copies taken before then.
    ASSERT_EQ(gpu_get_a0_extra(0, &func, &sp, &ra, &s1, stack), 1);
    ASSERT_EQ(gpu_get_a0_src(0, &s2, &a0, &a1, &frame), 1);
    EXPECT_EQ(func, 0x80015550u);
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(ra, 0x80012340u);
    EXPECT_EQ(s1, 17u);
    EXPECT_EQ(s2, 18u);
    EXPECT_EQ(a0, 4u);
    EXPECT_EQ(a1, 5u);
    EXPECT_EQ(frame, 42u);
    for (uint32_t k = 0; k < 10; ++k)
        EXPECT_EQ(stack[k], 0xC0DE0000u + k) << k;
    ASSERT_EQ(gpu_get_a0_extra(1, nullptr, nullptr, nullptr, nullptr, stack), 1);
    EXPECT_EQ(stack[0], 1u);
    EXPECT_EQ(stack[1], 2u);
    for (int k = 2; k < 10; ++k)
        EXPECT_EQ(stack[k], 0u) << k;
    // Without a CPU the registers and stack are 0.
    debug_server_set_cpu(nullptr);
    upload(0, 0, 2, 1, 1);
    ASSERT_EQ(gpu_get_a0_extra(2, &func, &sp, &ra, &s1, stack), 1);
    EXPECT_EQ(sp, 0u);
    EXPECT_EQ(stack[0], 0u);
    EXPECT_EQ(gpu_get_a0_src(3, &s2, &a0, &a1, &frame), 0);
}

TEST_F(History, ReadBacksKeepTheLast256OldestFirst)
{
    // Counting from 1 makes x the ordinal of the transfer. The single GPUREAD delivers the one
    // pixel and so completes each transfer before the next begins.
    for (uint32_t i = 1; i <= 300; ++i) {
        start_read(i, i % 512, 1, 1);
        (void)gpu_read_gpuread();
    }
    EXPECT_EQ(gpu_get_c0_count(), 256);
    EXPECT_EQ(gpu_get_c0_total(), 300u);
    int x, y, w, h, reads;
    // Of 300 transfers 256 are kept and 44 dropped, so the oldest entry is number 45.
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, &reads), 1);
    EXPECT_EQ(x, 45) << "index 0 is the 45th transfer";
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, &reads), 1);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(gpu_get_c0_history(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
    EXPECT_EQ(gpu_get_c0_history(-1, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
}

TEST_F(History, AReadBackCountsItsWordsAndClosesWithTheLast)
{
    const uint16_t px[3] = {0x1111, 0x2222, 0x3333};
    gr_vram_transfer_in(40, 50, 3, 1, px);
    s_frame_count = 9;
    start_read(40, 50, 3, 1);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    (void)gpu_read_gpuread();
    // The transfer is over: GPUREAD gives the latch and the entry stays.
    (void)gpu_read_gpuread();
    int x, y, w, h, reads;
    uint32_t fw0, fw1;
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, nullptr, nullptr, nullptr, &fw0, &fw1, &reads), 1);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(fw0, 0x22221111u);
    // Only the low half is checked, since the rectangle has no fourth pixel to fill the high one.
    EXPECT_EQ(fw1 & 0xFFFF, 0x3333u);
    EXPECT_EQ(gpu_get_c0_frame(0), 9u);
    EXPECT_EQ(gpu_get_c0_frame(1), 0u);
}

TEST_F(History, TheShadedQuadCaptureTakes32QuadsAsSentUntilItIsRead)
{
    const GpuSqCapEntry* q = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 0) << "not armed: nothing";
    // Sends one gouraud quad as eight words, colour and vertex in turn, with the 0x38 command
    // above the first colour. The first x is i, which identifies the quad. The last vertex has all
    // 11 bits set in both halves, which is -1 when sign-extended.
    auto quad = [](int i) {
        for (uint32_t v : {0x38000000u | (0x010203u * (uint32_t)i & 0xFFFFFF), xy(i, 1), 0x00A0B0C0u, xy(100, 2),
                           0x00D0E0F0u, xy(3, 100), 0x00112233u, (uint32_t)(0x07FF0000u | 0x7FFu)})
            gpu_write_gp0(v);
    };
    // Sent before arming, so it must not turn up: the first captured quad has x 1, not 0.
    quad(0);
    gpu_arm_shaded_quad_capture();
    for (int i = 1; i <= 33; ++i)
        quad(i);
    // This read also disarms the capture. Of the 33 quads sent since arming the last is dropped,
    // so q[31] is quad 32.
    ASSERT_EQ(gpu_get_shaded_quad_capture(&q), 32);
    EXPECT_EQ(q[0].vx[0], 1);
    EXPECT_EQ(q[0].vy[0], 1);
    EXPECT_EQ(q[0].vx[1], 100);
    EXPECT_EQ(q[0].vx[3], -1) << "vertices as sent, sign-extended";
    EXPECT_EQ(q[0].vy[3], -1);
    EXPECT_EQ(q[0].color[0], 0x010203u);
    EXPECT_EQ(q[0].color[3], 0x112233u);
    EXPECT_EQ(q[31].vx[0], 32);
    // Reading disarmed it: more quads leave the capture as it was.
    quad(40);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 32);
    EXPECT_EQ(q[0].vx[0], 1);
    gpu_arm_shaded_quad_capture();
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 0) << "arming restarts the count";
}

TEST_F(History, TheGp0PacketRingAnswersAsAnEmptyRing)
{
    const uint32_t words[3] = {0x20000000u, 0, 0};
    gp0_ring_record(words, 3);
    EXPECT_EQ(gpu_gp0_ring_total(), 0u);
    EXPECT_EQ(gpu_gp0_ring_capacity(), 0u);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
    GpuGp0RingEntry e[4];
    EXPECT_EQ(gpu_gp0_ring_dump_frame(0, e, 4), 0);
    // Nonzero starts show that the span call writes both values even with no frame to report.
    uint32_t oldest = 7, newest = 7;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(newest, 0u);
    gpu_gp0_ring_frame_span(nullptr, nullptr);
}

}  // namespace
