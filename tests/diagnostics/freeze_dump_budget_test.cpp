// The freeze dump budget: section writers that write all they may; the
// bytes of every dump and of the process stay inside the caps. Its own
// program, since the process's budget is spent by it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_dump.h"
#include "diagnostics/freeze_dump_policy.h"
#include "diagnostics/freeze_hb_ring.h"
#include "freeze_fake_machine.h"

namespace {


// Section writers that write as much as they are allowed, each entry as
// long as its format's longest text.
uint32_t s_asked[FREEZE_SECTION_COUNT];
template <int I, int Bytes>
void greedy(FILE* f, uint32_t max)
{
    s_asked[I] = max;
    std::string entry = "{\"pad\":\"" + std::string(Bytes - 12, 'a') + "\"}";
    std::fputc('[', f);
    for (uint32_t i = 0; i < max; ++i) {
        if (i)
            std::fputc(',', f);
        std::fputs(entry.c_str(), f);
    }
    std::fputc(']', f);
}

TEST(FreezeDump, BudgetCapsEveryDumpAndTheProcess)
{
    uint32_t caps[FREEZE_SECTION_COUNT];
    freeze_dump_section_caps(~0ull, caps);
    const uint32_t full[] = {262144, 65536, 3600, 65536, 65536, 65536, 65536, 262144};
    for (int i = 0; i < FREEZE_SECTION_COUNT; ++i)
        EXPECT_EQ(caps[i], full[i]) << "an unlimited budget keeps the table's maxima, section " << i;
    freeze_dump_section_caps(0, caps);
    for (int i = 0; i < FREEZE_SECTION_COUNT; ++i)
        EXPECT_EQ(caps[i], 0u);

    enter_fresh_dir("budget");
    install_sources();
    FreezeDumpSections sections{};
    sections.write[0] = greedy<0, 160>;
    sections.write[1] = greedy<1, 720>;
    sections.write[2] = greedy<2, 520>;
    sections.write[3] = greedy<3, 170>;
    sections.write[4] = greedy<4, 560>;
    sections.write[5] = greedy<5, 440>;
    sections.write[6] = greedy<6, 230>;
    sections.write[7] = greedy<7, 260>;
    freeze_dump_set_sections(&sections);
    std::vector<int> written;
    for (int i = 0; i < 12; ++i)
        written.push_back(freeze_dump_write(100 + i, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0));
    freeze_dump_set_sections(nullptr);
    EXPECT_EQ(std::vector<int>(written.begin(), written.begin() + 6), std::vector<int>(6, 1));
    EXPECT_EQ(written.back(), 0) << "the process's bytes are spent";
    uint64_t total = 0;
    for (const std::string& d : dumps()) {
        FILE* f = std::fopen(d.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        EXPECT_LE((uint64_t)size, FREEZE_DUMP_BYTES_CAP) << d;
        if (d.find("_100_") != std::string::npos) {
            EXPECT_GT((uint64_t)size, FREEZE_DUMP_BYTES_CAP / 2) << d << ": the budget is used, not wasted";
        }
        total += (uint64_t)size;
    }
    EXPECT_LE(total, FREEZE_DUMP_PROCESS_BYTES_CAP);
    EXPECT_EQ(total, freeze_dump_process_bytes());
    for (const std::string& d : dumps()) {
        if (d.find("_100_") != std::string::npos) {
            EXPECT_EQ(py(d, "d[\"caps\"][\"wtrace_all\"] == len(d[\"wtrace_all\"]) > 1000, "
                            "all(len(d[k]) == d[\"caps\"][c] for k, c in ((\"wtrace\", \"wtrace\"), "
                            "(\"frame_history\", \"frames\"), (\"dirty_block\", \"dirty_block\")))"),
                      "True True");
        }
    }
}

}  // namespace
