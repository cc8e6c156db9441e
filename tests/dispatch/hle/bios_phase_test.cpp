// The BIOS phase report: regions, the count of a table and the line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispatch/bios_phase_report.h"

namespace {

TEST(BiosPhase, Regions)
{
    const std::pair<uint32_t, int> cases[] = {
        {0x0000FFFCu, BIOS_PHASE_KERNEL}, {0x80000080u, BIOS_PHASE_KERNEL},     {0x00010000u, BIOS_PHASE_OTHER},
        {0x00020000u, BIOS_PHASE_OTHER},  {0xA0030000u, BIOS_PHASE_SHELL},      {0x0005AFFFu, BIOS_PHASE_SHELL},
        {0x0005B000u, BIOS_PHASE_SHELL_TAIL}, {0x00097FEFu, BIOS_PHASE_SHELL_TAIL}, {0x00097FF0u, BIOS_PHASE_OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bios_phase_place(c.first), c.second) << std::hex << c.first;
}

TEST(BiosPhase, CountsAndTheLine)
{
    std::vector<DirtyRamPcEntry> table(8);
    table[0] = DirtyRamPcEntry{0x00000100u, 5, 0, 0, 0, 0, 0};
    table[1] = DirtyRamPcEntry{0x00030000u, 2, 0, 0, 0, 0, 0};
    table[2] = DirtyRamPcEntry{0x00031000u, 3, 0, 0, 0, 0, 0};
    table[3] = DirtyRamPcEntry{0x00020000u, 7, 0, 0, 0, 0, 0};
    table[4] = DirtyRamPcEntry{0x00060000u, 0, 0, 0, 0, 0, 0};  // no hits: not counted
    BiosPhaseCounts c;
    bios_phase_count_table(table.data(), table.size(), &c);
    EXPECT_EQ(c.disp[BIOS_PHASE_SHELL], 5u);
    EXPECT_EQ(c.pcs[BIOS_PHASE_SHELL], 2u);
    EXPECT_EQ(c.pcs[BIOS_PHASE_SHELL_TAIL], 0u);
    char line[384];
    const int n = bios_phase_format(line, sizeof line, "game_entry", 42, &c);
    EXPECT_EQ(n, (int)std::strlen(line));
    EXPECT_STREQ(line, "tarnwheel: bios phase: end=game_entry frame=42 disp_interp=17 kernel=5 shell=5 shell_tail=0 "
                       "other=7 shell_pcs=2 shell_rom=0x1FC18000-0x1FC19000");
    bios_phase_format(line, sizeof line, nullptr, 3, nullptr);
    EXPECT_STREQ(line, "tarnwheel: bios phase: end=? frame=3");
    BiosPhaseCounts none;
    bios_phase_count_table(nullptr, 0, &none);
    bios_phase_format(line, sizeof line, "exit_no_game_entry", 0, &none);
    EXPECT_NE(std::string(line).find("shell_pcs=0 shell_rom=none"), std::string::npos);
    char tiny[10] = "xxxxxxxxx";
    EXPECT_EQ(bios_phase_format(tiny, sizeof tiny, "x", 0, nullptr), -1);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(bios_phase_format(nullptr, 10, "x", 0, nullptr), -1);
    EXPECT_EQ(bios_phase_format(tiny, 0, "x", 0, nullptr), -1);
}

}  // namespace
