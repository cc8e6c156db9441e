// The second process of the shard round trip: boots the same machine, reads
// the shard files the first process wrote, calls the copy function once and
// prints what it found. Interrupt checks are logged through --wrap.
//   shard_replay_child <cache dir> same|changed
#include <cstdio>
#include <cstring>
#include <vector>

#include "shard_machine.h"

extern "C" {
void __real_psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
}

namespace {
std::vector<std::pair<uint64_t, uint32_t>> g_checks;
}

extern "C" void __wrap_psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc)
{
    g_checks.emplace_back(psx_get_cycle_count(), resume_pc);
    __real_psx_check_interrupts_at(cpu, resume_pc);
}

int main(int argc, char** argv)
{
    using namespace shard_machine;
    if (argc != 3)
        return 2;
    static CPUState cpu;
    if (!boot(cpu))
        return 3;
    fill_source(7);
    if (std::strcmp(argv[2], "changed") == 0)
        psx_write_byte_raw(kSrc + 1234, (uint8_t)(psx_read_byte_raw(kSrc + 1234) ^ 0x40));
    ds_init(argv[1], "SHARDGAME");
    ds_set_enabled(1);
    const uint64_t c0 = psx_get_cycle_count();
    g_checks.clear();
    const int r = call(cpu, kCopy, kSrc, kDst, kWords, 0);
    const uint64_t c1 = psx_get_cycle_count();
    std::vector<std::pair<uint64_t, uint32_t>> checks = g_checks;
    DsStats st;
    ds_get_stats(&st);
    std::printf("result %d\n", r);
    std::printf("cycles %llu\n", (unsigned long long)(c1 - c0));
    std::printf("verify_fail %llu\n", (unsigned long long)st.verify_fail);
    std::printf("shards %u\n", st.shards);
    std::printf("ram %08X\n", ram_crc());
    for (int i = 0; i < 32; ++i)
        std::printf("r%d %08X\n", i, cpu.gpr[i]);
    std::printf("hi %08X\nlo %08X\n", cpu.hi, cpu.lo);
    if (r == 1)
        for (const auto& [cyc, pc] : checks)
            std::printf("check %llu %08X\n", (unsigned long long)(cyc - c0), pc);
    return 0;
}
