#include "machine_fixture.h"

#include <algorithm>

#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/mdec.h"
#include "psx_memory.h"

// The GPU and the MDEC keep their registers across a new BIOS image, as a
// session starts them on its own; each test starts them from power-on.
class Mmio : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        gpu_init();
        mdec_power_on();
    }
};

TEST_F(Mmio, InterruptStatusAcknowledge)
{
    i_stat = 0x0005;
    const uint64_t acks = g_vblank_ack_count;
    psx_write_half(0x1F801070u, 0xFFFE);
    EXPECT_EQ(i_stat, 0x0004u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
    // Writing 1s never sets a bit.
    psx_write_word(0x1F801070u, 0xFFFFFFFFu);
    EXPECT_EQ(i_stat, 0x0004u);
    // A byte store writes the whole register: 0xFF in bits 8-15, zeros
    // elsewhere, so bits 0-7 are acknowledged as well.
    i_stat = 0x0704;
    psx_write_byte(0x1F801071u, 0xFF);
    EXPECT_EQ(i_stat, 0x0700u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
}

TEST_F(Mmio, InterruptMaskWritesAndTrace)
{
    psx_write_word(0x1F801074u, 0xFFFFFFFFu);
    EXPECT_EQ(i_mask, 0x7FFu);
    psx_write_word(0x1F801074u, 0);
    const int set_before = memory_get_imask_bit7_set_count();
    int idx = 0, count = 0;
    memory_get_imask_trace(&idx, &count);
    psx_write_byte(0x1F801074u, 0x80);
    EXPECT_EQ(i_mask, 0x80u);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set_before + 1);
    int idx2 = 0, count2 = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&idx2, &count2);
    EXPECT_EQ(count2, count + 1);
    const ImaskTraceEntry& e = ring[idx];
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.old_mask, 0u);
    EXPECT_EQ(e.new_mask, 0x80u);
    EXPECT_EQ(e.bit7_set, 1);
    EXPECT_EQ(psx_read_half(0x1F801074u), 0x80u);
    EXPECT_EQ(psx_read_byte(0x1F801075u), 0u);
}

TEST_F(Mmio, CauseIp2FollowsStatusAndMask)
{
    i_stat = 0;
    psx_write_word(0x1F801074u, 0x1);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    psx_irq_raise(0, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
    psx_write_half(0x1F801070u, 0xFFFE);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
    psx_irq_raise(3, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0u) << "line 3 is masked";
    psx_irq_set_cause_ptr(nullptr);
}

TEST_F(Mmio, OpenBusAndWidthRules)
{
    struct Case {
        const char* what;
        uint32_t addr;
        int width;
        bool write;
        bool counted_open;
    };
    const Case cases[] = {
        {"16-bit CD-ROM write", 0x1F801800u, 2, true, true},
        {"16-bit GP0 write reaches the port", 0x1F801810u, 2, true, false},
        {"8-bit GP1 write reaches the port", 0x1F801814u, 1, true, false},
        {"8-bit timer read", 0x1F801100u, 1, false, true},
        {"8-bit SIO1 read", 0x1F801050u, 1, false, true},
        {"32-bit read above RAM size", 0x1F801062u, 4, false, true},
        {"32-bit read past mem ctrl", 0x1F80103Du, 4, false, true},
        {"gap between timers and CD-ROM", 0x1F801200u, 4, false, true},
        {"last 4 KiB of the window", 0x1F803800u, 2, false, true},
        {"8-bit SPU read", 0x1F801C00u, 1, false, true},
        {"32-bit expansion 2 read", 0x1F802000u, 4, false, false},
        {"16-bit expansion 2 read", 0x1F802000u, 2, false, true},
        {"32-bit GPUSTAT read", 0x1F801814u, 4, false, false},
        {"16-bit SPU write", 0x1F801C00u, 2, true, false},
    };
    for (const auto& c : cases) {
        const uint64_t r = g_io_openbus_reads, w = g_io_openbus_writes;
        if (c.write) {
            if (c.width == 4)
                mmio_write32(c.addr, 0x1234);
            else if (c.width == 2)
                mmio_write16(c.addr, 0x1234);
            else
                mmio_write8(c.addr, 0x12);
        } else {
            if (c.width == 4)
                (void)mmio_read32(c.addr);
            else if (c.width == 2)
                (void)mmio_read16(c.addr);
            else
                (void)mmio_read8(c.addr);
        }
        const uint64_t got = c.write ? g_io_openbus_writes - w : g_io_openbus_reads - r;
        EXPECT_EQ(got, c.counted_open ? 1u : 0u) << c.what;
    }
    // Expansion region 2 word and byte accesses are not counted at all.
    const uint64_t n = g_mmio_access_count;
    (void)mmio_read32(0x1F802041u);
    mmio_write8(0x1F802041u, 1);
    EXPECT_EQ(g_mmio_access_count, n);
}

// Nothing is fitted in the expansion regions: their undriven bus reads all
// ones at every width.
TEST_F(Mmio, EmptyExpansionRegionsReadAllOnes)
{
    for (const uint32_t a : {0x1F000000u, 0x1F000100u, 0x1F7FFFFCu, 0x1F802000u, 0x1F802020u, 0x1F802FFCu}) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        EXPECT_EQ(psx_read_word(a), 0xFFFFFFFFu);
        EXPECT_EQ(psx_read_half(a + 2), 0xFFFFu);
        EXPECT_EQ(psx_read_byte(a + 1), 0xFFu);
        EXPECT_EQ(psx_read_word(a | 0xA0000000u), 0xFFFFFFFFu) << "through KSEG1";
    }
}

// Byte and halfword stores to the on-chip registers write the whole word,
// the data in the lane the address gives and zeros elsewhere.
TEST_F(Mmio, SubWordStoresWriteTheWholeRegister)
{
    struct Case {
        const char* what;
        uint32_t addr;
        int width;
        uint32_t value;
        uint32_t reg;  // the aligned register read back
        uint32_t expect;
    };
    const Case cases[] = {
        {"memory control, byte 1", 0x1F801009u, 1, 0x5A, 0x1F801008u, 0x00005A00u},
        {"memory control, half 2", 0x1F80100Au, 2, 0x1234, 0x1F801008u, 0x12340000u},
        {"RAM size, byte 0", 0x1F801060u, 1, 0x88, 0x1F801060u, 0x00000088u},
        {"interrupt mask, byte 1", 0x1F801075u, 1, 0x03, 0x1F801074u, 0x00000300u},
        {"interrupt mask, half 0", 0x1F801074u, 2, 0x0001, 0x1F801074u, 0x00000001u},
        {"DMA address, byte 2", 0x1F8010A2u, 1, 0x12, 0x1F8010A0u, 0x00120000u},
        {"DMA priority, half 2", 0x1F8010F2u, 2, 0x0765, 0x1F8010F0u, 0x07650000u},
        {"timer target, half 0", 0x1F801128u, 2, 0x4321, 0x1F801128u, 0x4321u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_write_word(c.reg, 0xFFFFFFFFu & (c.reg == 0x1F801074u ? 0x7FFu : c.reg == 0x1F8010F0u ? 0x7FFFFFFFu : 0xFFFFu));
        if (c.width == 1)
            psx_write_byte(c.addr, (uint8_t)c.value);
        else
            psx_write_half(c.addr, (uint16_t)c.value);
        EXPECT_EQ(psx_read_word(c.reg), c.expect);
    }
}

// The GPU and MDEC ports take a byte or halfword store as the whole word
// the bus carries: the source register shifted to the address's lane.
TEST_F(Mmio, SubWordStoresReachTheGpuAndMdecPorts)
{
    struct Case {
        const char* what;
        uint32_t addr;
        int width;
        uint32_t reg;
        uint32_t status_addr, status_mask, expect;
    };
    constexpr uint32_t kGpuStat = 0x1F801814u, kMdecStat = 0x1F801824u;
    const Case cases[] = {
        {"GP1 halfword 2: display on", 0x1F801816u, 2, 0x0300u, kGpuStat, 1u << 23, 0},
        {"GP1 byte 0, upper bits: display off", 0x1F801814u, 1, 0x03000001u, kGpuStat, 1u << 23, 1u << 23},
        {"GP1 byte 3: display on", 0x1F801817u, 1, 0x03u, kGpuStat, 1u << 23, 0},
        {"GP0 byte 0, upper bits: texture page", 0x1F801810u, 1, 0xE100000Fu, kGpuStat, 0xFu, 0xFu},
        {"GP0 halfword 2: texture page 0", 0x1F801812u, 2, 0xE100u, kGpuStat, 0xFu, 0},
        {"MDEC control halfword 0, upper bits: data-in request", 0x1F801824u, 2, 0x40000000u, kMdecStat, 1u << 28,
         1u << 28},
        {"MDEC control byte 3: requests off", 0x1F801827u, 1, 0x00u, kMdecStat, 1u << 28, 0},
        {"MDEC control byte 3: data-in request", 0x1F801827u, 1, 0x40u, kMdecStat, 1u << 28, 1u << 28},
    };
    psx_write_word(0x1F801814u, 0x03000001u);
    psx_write_word(0x1F801824u, 0x80000000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t open = g_io_openbus_writes;
        if (c.width == 1)
            mmio_write8_reg(c.addr, c.reg);
        else
            mmio_write16_reg(c.addr, c.reg);
        EXPECT_EQ(g_io_openbus_writes, open);
        EXPECT_EQ(mmio_read32(c.status_addr) & c.status_mask, c.expect);
    }
}

TEST_F(Mmio, PlainRegistersAndLanes)
{
    psx_write_word(0x1F801060u, 0x00000B88u);
    EXPECT_EQ(psx_read_half(0x1F801062u), 0u);
    psx_write_half(0x1F801062u, 0xABCD);
    EXPECT_EQ(psx_read_word(0x1F801060u), 0xABCD0000u) << "the whole word, the lower half zero";
    EXPECT_EQ(mmio_read16(0x1F801062u), 0xABCDu) << "16-bit read above returns the upper half";
    EXPECT_EQ(mmio_read32(0x1F801062u), 0u);
    psx_write_byte(0x1F801009u, 0x5A);
    EXPECT_EQ(psx_read_word(0x1F801008u), 0x5A00u);

    uint32_t rec[18];
    memory_control_get(rec);
    EXPECT_EQ(rec[2], 0x5A00u);
    EXPECT_EQ(rec[16], 0xABCD0000u);
    rec[0] = 0x1F000000u;
    rec[17] = 0x804u;
    memory_control_set(rec);
    EXPECT_EQ(psx_read_word(0x1F801000u), 0x1F000000u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x804u);
}

TEST_F(Mmio, DeviceRouting)
{
    // SPU: a word is two halfword registers.
    psx_write_word(0x1F801D80u, 0x22221111u);
    EXPECT_EQ(psx_read_half(0x1F801D80u), 0x1111u);
    EXPECT_EQ(psx_read_half(0x1F801D82u), 0x2222u);
    EXPECT_EQ(psx_read_word(0x1F801D80u), 0x22221111u);
    // Timers: a byte store writes the whole register, shifted to its lane.
    psx_write_half(0x1F801108u, 0x1234);
    psx_write_byte(0x1F801109u, 0xAB);
    EXPECT_EQ(psx_read_half(0x1F801108u), 0xAB00u);
    psx_write_half(0x1F80110Au, 0x5678);
    EXPECT_EQ(psx_read_half(0x1F801108u), 0u) << "the upper half's data falls outside the 16-bit target";
    // DMA: a halfword store writes the whole address register...
    psx_write_word(0x1F8010A0u, 0x00112233u);
    psx_write_half(0x1F8010A2u, 0x0044);
    EXPECT_EQ(psx_read_word(0x1F8010A0u), 0x00440000u);
    // ...but the block-control register takes single lanes.
    psx_write_word(0x1F8010A4u, 0x00112233u);
    psx_write_half(0x1F8010A6u, 0x0044);
    EXPECT_EQ(psx_read_word(0x1F8010A4u), 0x00442233u);
    EXPECT_EQ(psx_read_byte(0x1F8010A5u), 0x22u);
    // CD-ROM ports fold every 4 bytes onto the four ports.
    psx_write_byte(0x1F801800u, 2);
    EXPECT_EQ(psx_read_byte(0x1F801804u) & 3u, 2u);
    // SIO: a byte write goes to the aligned register.
    psx_write_byte(0x1F80104Au, 0x0F);
    EXPECT_EQ(psx_read_half(0x1F801048u), 0x0Fu) << "byte at 0x1F80104A reached port 0x1F801048";
    // Idle devices: GPUSTAT after reset, MDEC status idle.
    EXPECT_EQ(psx_read_word(0x1F801814u), 0x14802000u);
    EXPECT_EQ(psx_read_word(0x1F801824u), 0x80040000u);
}

// A 32-bit read of a timer register (a lone 16-bit port) takes its upper
// half from the lines' last value: a store drives the whole word, a read
// only the lanes of its width at its address.
TEST_F(Mmio, LoneHalfwordPortsReadTheBusInTheirUpperHalf)
{
    struct Step {
        const char* what;
        void (*drive)();
        uint32_t upper;
    };
    const Step steps[] = {
        {"a word store", [] { psx_write_word(0x1F801108u, 0xABCD0005u); }, 0xABCD},
        {"a halfword store at offset 2: its bus word", [] { psx_write_half(0x1F80111Au, 0x1234); }, 0x1234},
        {"a word read of DPCR", [] { (void)psx_read_word(0x1F8010F0u); }, 0x0765},
        {"a halfword read of the lower lane leaves the upper", [] { (void)psx_read_half(0x1F801C00u); }, 0x0765},
        {"a word read of I_STAT", [] { (void)psx_read_word(0x1F801070u); }, 0},
        {"a byte read at offset 3", [] { (void)psx_read_byte(0x1F8010F3u); }, 0x0700},
        {"another timer word read", [] { (void)psx_read_word(0x1F801104u); }, 0x0700},
    };
    for (const Step& s : steps) {
        s.drive();
        EXPECT_EQ(psx_read_word(0x1F801100u) >> 16, s.upper) << s.what;
        EXPECT_EQ(psx_read_word(0x1F801100u) & 0xFFFFu, psx_read_half(0x1F801100u)) << s.what;
    }
}

// Far behind on the CPU's drawing, the GPU takes its next word once it is
// back within its backlog: the store holds the CPU until then, so the GPU
// is never more than the backlog and a command behind, and each copy is
// drawn once. Words and halfwords alike.
TEST_F(Mmio, Gp0StoresWaitForAGpuFarBehind)
{
    const uint32_t copy[4] = {0x80000000u, 0, 0, 0};  // all of VRAM
    const uint32_t cost = gpu_busy_command_cycles(copy, 4, 1024, 512);
    const uint32_t limit = GPU_BUSY_BACKLOG_CYCLES;
    for (const bool halves : {false, true}) {
        SCOPED_TRACE(halves ? "halfwords" : "words");
        gpu_init();
        psx_cycles_reset_for_boot();
        uint64_t nop, fill, draw, env, copies0, copies;
        gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copies0);
        const uint64_t t0 = psx_get_cycle_count();
        uint64_t worst = 0;
        constexpr uint32_t kCopies = 40;
        for (uint32_t n = 0; n < kCopies; ++n)
            for (const uint32_t w : copy) {
                if (halves)
                    psx_write_half(0x1F801812u, w >> 16);  // the port takes the shifted word (low half 0)
                else
                    psx_write_word(0x1F801810u, w);
                const uint64_t ready = gpu_busy_ready_cycle(), now = psx_get_cycle_count();
                worst = std::max<uint64_t>(worst, ready > now ? ready - now : 0);
            }
        gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copies);
        EXPECT_EQ(copies - copies0, kCopies);
        EXPECT_LE(worst, (uint64_t)limit + cost);
        // The stores past the backlog waited for the copies before them.
        EXPECT_GE(psx_get_cycle_count() - t0, (uint64_t)kCopies * cost - limit - cost);
        EXPECT_LE(psx_get_cycle_count() - t0, (uint64_t)kCopies * cost - limit + cost);
    }
}
