// Register moves: what each data and control register keeps and returns.
#include <gtest/gtest.h>

#include <vector>

#include "gte_fixture.h"

namespace {

using namespace Tarnwheel::GTE;

struct RegCase {
    uint8_t reg;
    uint32_t write;
    uint32_t read;
};

// Written to a zeroed register file, one case at a time.
const RegCase k_data_cases[] = {
    {0, 0x8001FFFFu, 0x8001FFFFu},
    {1, 0x12348765u, 0xFFFF8765u},
    {1, 0xFFFF7FFFu, 0x00007FFFu},
    {2, 0xFFFF0001u, 0xFFFF0001u},
    {3, 0x00008000u, 0xFFFF8000u},
    {4, 0x7FFF8000u, 0x7FFF8000u},
    {5, 0xABCD1234u, 0x00001234u},
    {6, 0xDEADBEEFu, 0xDEADBEEFu},
    {7, 0xFFFF8000u, 0x00008000u},
    {8, 0x0001F000u, 0xFFFFF000u},
    {9, 0x00018001u, 0xFFFF8001u},
    {10, 0x12340FFFu, 0x00000FFFu},
    {11, 0x0000FFFFu, 0xFFFFFFFFu},
    {12, 0x80007FFFu, 0x80007FFFu},
    {13, 0x12345678u, 0x12345678u},
    {14, 0xFC00FC00u, 0xFC00FC00u},
    {15, 0x03FF0400u, 0x03FF0400u},
    {16, 0xABCD9876u, 0x00009876u},
    {17, 0xFFFFFFFFu, 0x0000FFFFu},
    {18, 0x00010000u, 0x00000000u},
    {19, 0x80008000u, 0x00008000u},
    {20, 0x01020304u, 0x01020304u},
    {21, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {22, 0x2C808080u, 0x2C808080u},
    {23, 0x55AA55AAu, 0x55AA55AAu},
    {24, 0x80000000u, 0x80000000u},
    {25, 0x7FFFFFFFu, 0x7FFFFFFFu},
    {26, 0xFFFF0000u, 0xFFFF0000u},
    {27, 0x00008000u, 0x00008000u},
    {28, 0x00007FFFu, 0x00007FFFu},
    {28, 0xFFFF8421u, 0x00000421u},
    {29, 0x00007FFFu, 0x00000000u},  // read-only: packed from IR1-IR3 (all 0)
    {30, 0x12345678u, 0x12345678u},
    {31, 0x00000005u, 32u},  // read-only: the count of LZCS = 0
};

TEST(GteRegisters, DataRegistersKeepAndReturnTheirWords)
{
    for (const auto& c : k_data_cases) {
        CPUState cpu = zero_cpu();
        gte_write_data(&cpu, c.reg, c.write);
        EXPECT_EQ(gte_read_data(&cpu, c.reg), c.read) << "data " << int(c.reg) << " <- 0x" << std::hex << c.write;
        // The backing store itself holds the canonical form.
        if (c.reg != 15 && c.reg != 28 && c.reg != 29 && c.reg != 31) {
            EXPECT_EQ(cpu.gte_data[c.reg], c.read) << "data " << int(c.reg);
        }
    }
}

const RegCase k_ctrl_cases[] = {
    {0, 0x8001FFFFu, 0x8001FFFFu},
    {1, 0x7FFF8000u, 0x7FFF8000u},
    {2, 0x00010002u, 0x00010002u},
    {3, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {4, 0x12348000u, 0xFFFF8000u},
    {4, 0xFFFF7FFFu, 0x00007FFFu},
    {5, 0x80000000u, 0x80000000u},
    {6, 0x00012345u, 0x00012345u},
    {7, 0xFFFFF000u, 0xFFFFF000u},
    {8, 0x10002000u, 0x10002000u},
    {11, 0xC000C000u, 0xC000C000u},
    {12, 0x0000C000u, 0xFFFFC000u},
    {13, 0x00000FFFu, 0x00000FFFu},
    {15, 0xFFFFFF00u, 0xFFFFFF00u},
    {16, 0x0F000F00u, 0x0F000F00u},
    {19, 0x80018001u, 0x80018001u},
    {20, 0x55558888u, 0xFFFF8888u},
    {21, 0x00100000u, 0x00100000u},
    {23, 0xFFF00000u, 0xFFF00000u},
    {24, 0x00A00000u, 0x00A00000u},
    {25, 0xFF780000u, 0xFF780000u},
    {26, 0x0000FFFFu, 0xFFFFFFFFu},  // H reads back sign-extended
    {26, 0x00008000u, 0xFFFF8000u},
    {26, 0x00007FFFu, 0x00007FFFu},
    {27, 0x0001FF00u, 0xFFFFFF00u},
    {28, 0x01400000u, 0x01400000u},
    {29, 0x00000155u, 0x00000155u},
    {29, 0xFFFF0155u, 0x00000155u},
    {30, 0x00008000u, 0xFFFF8000u},
    // FLAG: bits 0-11 never stick, bit 31 is derived from 13-18 and 23-30.
    {31, 0xFFFFFFFFu, 0xFFFFF000u},
    {31, 0x00000FFFu, 0x00000000u},
    {31, 0x80000000u, 0x00000000u},
    {31, 0x00001000u, 0x00001000u},
    {31, 0x00002000u, 0x80002000u},
    {31, 0x00040000u, 0x80040000u},
    {31, 0x00080000u, 0x00080000u},
    {31, 0x00400000u, 0x00400000u},
    {31, 0x00800000u, 0x80800000u},
    {31, 0x40000000u, 0xC0000000u},
    {31, 0x00780000u, 0x00780000u},
};

TEST(GteRegisters, ControlRegistersKeepAndReturnTheirWords)
{
    for (const auto& c : k_ctrl_cases) {
        CPUState cpu = zero_cpu();
        gte_write_ctrl(&cpu, c.reg, c.write);
        EXPECT_EQ(gte_read_ctrl(&cpu, c.reg), c.read) << "ctrl " << int(c.reg) << " <- 0x" << std::hex << c.write;
        EXPECT_EQ(cpu.gte_ctrl[c.reg], c.read) << "ctrl " << int(c.reg);
    }
}

TEST(GteRegisters, EveryControlRegisterWithoutAQuirkStoresTheWholeWord)
{
    std::mt19937 rng(7);
    for (uint8_t r = 0; r < 31; ++r) {
        if (r == 4 || r == 12 || r == 20 || r == 26 || r == 27 || r == 29 || r == 30)
            continue;
        CPUState cpu = zero_cpu();
        const uint32_t v = rng();
        gte_write_ctrl(&cpu, r, v);
        EXPECT_EQ(gte_read_ctrl(&cpu, r), v) << "ctrl " << int(r);
    }
}

TEST(GteRegisters, WritesReachOnlyTheirOwnRegister)
{
    // Apart from the derived registers, a write leaves every other word alone.
    std::mt19937 rng(11);
    for (uint8_t r = 0; r < 32; ++r) {
        CPUState cpu = zero_cpu();
        randomize_gte(cpu, rng);
        const CPUState before = cpu;
        gte_write_data(&cpu, r, rng());
        for (uint8_t k = 0; k < 32; ++k) {
            const bool irgb_source = (r >= 9 && r <= 11) || r == 28;
            const bool derived = k == r || (r == 14 && k == 15) || (r == 15 && k >= 12 && k <= 14) ||
                                 (irgb_source && (k == 28 || k == 29)) || (r == 28 && k >= 9 && k <= 11) ||
                                 (r == 30 && k == 31);
            if (!derived) {
                EXPECT_EQ(cpu.gte_data[k], before.gte_data[k]) << "write data " << int(r) << " changed " << int(k);
            }
        }
        EXPECT_EQ(0, std::memcmp(cpu.gte_ctrl, before.gte_ctrl, sizeof cpu.gte_ctrl));
    }
}

TEST(GteRegisters, SxypPushesTheScreenFifo)
{
    CPUState cpu = zero_cpu();
    gte_write_data(&cpu, 15, xy(1, 2));
    gte_write_data(&cpu, 15, xy(3, 4));
    gte_write_data(&cpu, 15, xy(-5, -6));
    EXPECT_EQ(gte_read_data(&cpu, 12), xy(1, 2));
    EXPECT_EQ(gte_read_data(&cpu, 13), xy(3, 4));
    EXPECT_EQ(gte_read_data(&cpu, 14), xy(-5, -6));
    EXPECT_EQ(gte_read_data(&cpu, 15), xy(-5, -6));

    // SXY2 written directly is what SXYP returns; SXY0/SXY1 do not move.
    gte_write_data(&cpu, 14, xy(7, 8));
    EXPECT_EQ(gte_read_data(&cpu, 15), xy(7, 8));
    EXPECT_EQ(gte_read_data(&cpu, 13), xy(3, 4));
}

struct IrgbCase {
    int16_t ir1, ir2, ir3;
    uint32_t irgb;
};

const IrgbCase k_irgb_cases[] = {
    {0, 0, 0, 0x0000},
    {-5, 0, 0, 0x0000},
    {4096, 0, 0, 0x001F},
    {4095, 0, 0, 0x001F},
    {127, 127, 127, 0x0000},
    {128, 0, 0, 0x0001},
    {0x0F80, 0x0F80, 0x0F80, 0x7FFF},
    {0x0080, 0x0100, 0x0180, 0x0C41},
    {0x7FFF, -0x8000, 0x1000, 0x7C1F},
    {-1, 0x0FFF, 0x0800, 0x43E0},
};

TEST(GteRegisters, IrgbAndOrgbPackTheIrRegisters)
{
    for (const auto& c : k_irgb_cases) {
        CPUState cpu = zero_cpu();
        gte_write_data(&cpu, 9, (uint32_t)(int32_t)c.ir1);
        gte_write_data(&cpu, 10, (uint32_t)(int32_t)c.ir2);
        gte_write_data(&cpu, 11, (uint32_t)(int32_t)c.ir3);
        EXPECT_EQ(gte_read_data(&cpu, 28), c.irgb) << c.ir1 << "," << c.ir2 << "," << c.ir3;
        EXPECT_EQ(gte_read_data(&cpu, 29), c.irgb);
        // The working copy packs the same way.
        GTEState g{};
        gte_import_cpu_state(&g, &cpu);
        EXPECT_EQ(gte_mfc2(&g, 28), c.irgb);
        EXPECT_EQ(gte_mfc2(&g, 29), c.irgb);
        CPUState out = zero_cpu();
        gte_export_cpu_state(&out, &g);
        EXPECT_EQ(out.gte_data[28], c.irgb);
        EXPECT_EQ(out.gte_data[29], c.irgb);
    }
}

struct IrgbWriteCase {
    uint32_t write;
    uint32_t ir1, ir2, ir3, irgb;
};

const IrgbWriteCase k_irgb_writes[] = {
    {0x7FFF, 0x0F80, 0x0F80, 0x0F80, 0x7FFF},
    {0x0421, 0x0080, 0x0080, 0x0080, 0x0421},
    {0x001F, 0x0F80, 0, 0, 0x001F},
    {0x7C00, 0, 0, 0x0F80, 0x7C00},
    {0xFFFF8000u, 0, 0, 0, 0},
};

TEST(GteRegisters, IrgbWriteSetsIrFromFiveBitFields)
{
    for (const auto& c : k_irgb_writes) {
        CPUState cpu = zero_cpu();
        gte_write_data(&cpu, 9, 0x1234);
        gte_write_data(&cpu, 28, c.write);
        EXPECT_EQ(gte_read_data(&cpu, 9), c.ir1) << std::hex << c.write;
        EXPECT_EQ(gte_read_data(&cpu, 10), c.ir2);
        EXPECT_EQ(gte_read_data(&cpu, 11), c.ir3);
        EXPECT_EQ(gte_read_data(&cpu, 28), c.irgb);
        EXPECT_EQ(gte_read_data(&cpu, 29), c.irgb);
    }
}

std::vector<uint32_t> all_reads(CPUState& cpu)
{
    std::vector<uint32_t> v;
    for (uint8_t r = 0; r < 32; ++r) {
        v.push_back(gte_read_data(&cpu, r));
        v.push_back(gte_read_ctrl(&cpu, r));
    }
    return v;
}

TEST(GteRegisters, OrgbAndLzcrWritesChangeNothingReadable)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 50; ++i) {
        CPUState cpu = zero_cpu();
        randomize_gte(cpu, rng);
        const auto before = all_reads(cpu);
        gte_write_data(&cpu, 29, rng());
        gte_write_data(&cpu, 31, rng());
        EXPECT_EQ(all_reads(cpu), before);
    }
}

struct LzcCase {
    uint32_t lzcs, lzcr;
};

const LzcCase k_lzc_cases[] = {
    {0x00000000u, 32}, {0xFFFFFFFFu, 32}, {0x40000000u, 1},  {0xBFFFFFFFu, 1}, {0x00000001u, 31},
    {0x00010000u, 15}, {0x80000000u, 1},  {0x7FFFFFFFu, 1},  {0xFFFF0000u, 16}, {0xFFFFFFFEu, 31},
};

TEST(GteRegisters, LzcrCountsLeadingSignBits)
{
    for (const auto& c : k_lzc_cases) {
        CPUState cpu = zero_cpu();
        gte_write_data(&cpu, 30, c.lzcs);
        EXPECT_EQ(gte_read_data(&cpu, 31), c.lzcr) << std::hex << c.lzcs;
        EXPECT_EQ(gte_read_data(&cpu, 30), c.lzcs);
        GTEState g{};
        gte_mtc2(&g, 30, c.lzcs);
        EXPECT_EQ(gte_mfc2(&g, 31), c.lzcr);
        EXPECT_EQ((uint32_t)g.LZCR, c.lzcr);
    }
}

TEST(GteRegisters, HIsUnsignedInsideACommand)
{
    CPUState cpu = zero_cpu();
    gte_write_ctrl(&cpu, 26, 0x0000FFFF);
    EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0xFFFFFFFFu);
    GTEState g{};
    gte_import_cpu_state(&g, &cpu);
    EXPECT_EQ(g.H, 65535);
    EXPECT_EQ(gte_cfc2(&g, 26), 0xFFFFFFFFu);
}

TEST(GteRegisters, RegisterNumbersFrom32ReadZeroAndIgnoreWrites)
{
    std::mt19937 rng(5);
    CPUState cpu = zero_cpu();
    randomize_gte(cpu, rng);
    const CPUState before = cpu;
    for (unsigned r = 32; r < 256; ++r) {
        EXPECT_EQ(gte_read_data(&cpu, (uint8_t)r), 0u);
        EXPECT_EQ(gte_read_ctrl(&cpu, (uint8_t)r), 0u);
        gte_write_data(&cpu, (uint8_t)r, 0xFFFFFFFFu);
        gte_write_ctrl(&cpu, (uint8_t)r, 0xFFFFFFFFu);
    }
    EXPECT_TRUE(same_gte_registers(cpu, before));

    GTEState g{};
    gte_import_cpu_state(&g, &cpu);
    const GTEState gs = g;
    for (unsigned r = 32; r < 256; ++r) {
        EXPECT_EQ(gte_mfc2(&g, (uint8_t)r), 0u);
        EXPECT_EQ(gte_cfc2(&g, (uint8_t)r), 0u);
        gte_mtc2(&g, (uint8_t)r, 0xFFFFFFFFu);
        gte_ctc2(&g, (uint8_t)r, 0xFFFFFFFFu);
    }
    EXPECT_EQ(0, std::memcmp(&g, &gs, sizeof g));
}

TEST(GteRegisters, AnyWriteRestoresTheCanonicalForm)
{
    // A backing store restored from elsewhere may be off-form; the next
    // register write repairs all of it.
    CPUState cpu = zero_cpu();
    cpu.gte_data[1] = 0x00018000u;
    cpu.gte_data[7] = 0xFFFF1234u;
    cpu.gte_data[9] = 0x00000100u;
    cpu.gte_data[14] = xy(10, 20);
    cpu.gte_data[15] = 0xDEADBEEFu;
    cpu.gte_data[17] = 0x12345678u;
    cpu.gte_data[28] = 0x1234u;
    cpu.gte_data[30] = 0x00010000u;
    cpu.gte_data[31] = 0;
    cpu.gte_ctrl[4] = 0x00018000u;
    cpu.gte_ctrl[26] = 0x0000FFFFu;
    gte_write_data(&cpu, 0, 0);

    EXPECT_EQ(cpu.gte_data[1], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_data[7], 0x1234u);
    EXPECT_EQ(cpu.gte_data[15], xy(10, 20));
    EXPECT_EQ(cpu.gte_data[17], 0x5678u);
    EXPECT_EQ(cpu.gte_data[28], 0x0002u);
    EXPECT_EQ(cpu.gte_data[29], 0x0002u);
    EXPECT_EQ(cpu.gte_data[31], 15u);
    EXPECT_EQ(cpu.gte_ctrl[4], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_ctrl[26], 0xFFFFFFFFu);

    CPUState loaded = zero_cpu();
    std::memcpy(loaded.gte_data, cpu.gte_data, sizeof cpu.gte_data);
    loaded.gte_data[3] = 0x0000FFFFu;
    loaded.gte_ctrl[30] = 0x00008000u;
    gte_canonicalize_cpu_state(&loaded);
    EXPECT_EQ(loaded.gte_data[3], 0xFFFFFFFFu);
    EXPECT_EQ(loaded.gte_ctrl[30], 0xFFFF8000u);
}

// A machine just reset holds its register file in the form every write
// and every state load leave: a state saved and put back before the first
// GTE write is the state the machine had.
TEST(GteRegisters, AResetCpuHoldsTheCanonicalStore)
{
    CPUState cpu;
    psx_cpu_state_reset(&cpu);
    CPUState canon = cpu;
    gte_canonicalize_cpu_state(&canon);
    EXPECT_EQ(0, std::memcmp(cpu.gte_data, canon.gte_data, sizeof cpu.gte_data));
    EXPECT_EQ(0, std::memcmp(cpu.gte_ctrl, canon.gte_ctrl, sizeof cpu.gte_ctrl));
    for (uint8_t r = 0; r < 32; ++r) {
        EXPECT_EQ(cpu.gte_data[r], gte_read_data(&cpu, r)) << "data " << int(r);
        EXPECT_EQ(cpu.gte_ctrl[r], gte_read_ctrl(&cpu, r)) << "control " << int(r);
    }
}

TEST(GteRegisters, ImportThenExportKeepsACanonicalStore)
{
    std::mt19937 rng(13);
    for (int i = 0; i < 200; ++i) {
        CPUState cpu = zero_cpu();
        randomize_gte(cpu, rng);
        gte_write_ctrl(&cpu, 31, rng());
        GTEState g{};
        gte_import_cpu_state(&g, &cpu);
        CPUState out = zero_cpu();
        gte_export_cpu_state(&out, &g);
        EXPECT_EQ(0, std::memcmp(out.gte_data, cpu.gte_data, sizeof cpu.gte_data)) << i;
        EXPECT_EQ(0, std::memcmp(out.gte_ctrl, cpu.gte_ctrl, 31 * sizeof(uint32_t))) << i;
        // The working copy leaves the derived bit 31 to the next command.
        EXPECT_EQ(out.gte_ctrl[31], cpu.gte_ctrl[31] & 0x7FFFF000u);
    }
}

TEST(GteRegisters, StateMovesFollowTheSameRulesAsCpuMoves)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 20; ++round) {
        for (uint8_t r = 0; r < 32; ++r) {
            CPUState cpu = zero_cpu();
            randomize_gte(cpu, rng);
            GTEState g{};
            gte_import_cpu_state(&g, &cpu);
            const uint32_t v = rng();
            gte_write_data(&cpu, r, v);
            gte_mtc2(&g, r, v);
            for (uint8_t k = 0; k < 32; ++k)
                ASSERT_EQ(gte_mfc2(&g, k), gte_read_data(&cpu, k)) << "mtc2 " << int(r) << " then read " << int(k);

            const uint32_t c = rng();
            gte_write_ctrl(&cpu, r, c);
            gte_ctc2(&g, r, c);
            for (uint8_t k = 0; k < 32; ++k)
                ASSERT_EQ(gte_cfc2(&g, k), gte_read_ctrl(&cpu, k)) << "ctc2 " << int(r) << " then read " << int(k);
        }
    }
}

TEST(GteRegisters, HlePacketRunsOnlyItsSixCommands)
{
    std::mt19937 rng(19);
    for (uint32_t op = 0; op < 64; ++op) {
        CPUState cpu = zero_cpu();
        randomize_gte(cpu, rng);
        GTEState g{};
        psx_hle_gte_packet_load(g, cpu);
        const GTEState before = g;
        const bool ran = psx_hle_gte_packet_command(g, op);
        const bool listed = op == 0x06 || op == 0x10 || op == 0x12 || op == 0x2A || op == 0x2D || op == 0x2E;
        EXPECT_EQ(ran, listed) << std::hex << op;
        if (!listed) {
            EXPECT_EQ(0, std::memcmp(&g, &before, sizeof g)) << std::hex << op;
        }
    }

    // A run packet gives what the command gives through the CPU record.
    CPUState cpu = zero_cpu();
    gte_write_data(&cpu, 17, 1000);
    gte_write_data(&cpu, 18, 1000);
    gte_write_data(&cpu, 19, 1000);
    gte_write_ctrl(&cpu, 29, 0x155);
    GTEState g{};
    psx_hle_gte_packet_load(g, cpu);
    EXPECT_TRUE(psx_hle_gte_packet_command(g, 0x2D));
    CPUState out = cpu;
    psx_hle_gte_packet_store(out, g);
    EXPECT_EQ(gte_read_data(&out, 7), 249u);
    EXPECT_EQ(gte_read_data(&out, 24), 1023000u);
}

}  // namespace
