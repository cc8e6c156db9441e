// BIOS phase report: counts the interpreter's per-address table by BIOS
// region and prints one line, at the game-entry marker or at exit.
#include "dispatch/bios_phase_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_fntrace.h"

namespace {

constexpr size_t kLineCap = 384;

int s_lines;
bool s_installed;
void (*s_next_entry_hook)(void);

void print_line(const char* end, bool with_counts)
{
    BiosPhaseCounts counts;
    if (with_counts)
        bios_phase_count_table(g_dirty_ram_pc_table, PSX_DIRTY_RAM_PC_TABLE_SIZE, &counts);
    char line[kLineCap];
    if (bios_phase_format(line, sizeof line, end, s_frame_count, with_counts ? &counts : nullptr) < 0)
        return;
    std::printf("%s\n", line);
    std::fflush(stdout);
    ++s_lines;
}

void entry_hook()
{
    bios_phase_on_game_entry();
    if (s_next_entry_hook)
        s_next_entry_hook();
}

}  // namespace

extern "C" {

int bios_phase_place(uint32_t phys)
{
    phys &= 0x1FFFFFFFu;
    if (phys < 0x10000u)
        return BIOS_PHASE_KERNEL;
    if (phys >= 0x30000u && phys <= 0x5AFFFu)
        return BIOS_PHASE_SHELL;
    if (phys >= 0x5B000u && phys <= 0x97FEFu)
        return BIOS_PHASE_SHELL_TAIL;
    return BIOS_PHASE_OTHER;
}

void bios_phase_count_table(const DirtyRamPcEntry* table, size_t size, BiosPhaseCounts* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    for (size_t i = 0; table && i < size; ++i) {
        const DirtyRamPcEntry& e = table[i];
        if (!e.pc || !e.hits)
            continue;
        const uint32_t phys = e.pc & 0x1FFFFFFFu;
        const int r = bios_phase_place(phys);
        out->disp[r] += e.hits;
        if (!out->pcs[r]) {
            out->lo[r] = out->hi[r] = phys;
        } else {
            if (phys < out->lo[r])
                out->lo[r] = phys;
            if (phys > out->hi[r])
                out->hi[r] = phys;
        }
        ++out->pcs[r];
    }
}

int bios_phase_format(char* out, size_t cap, const char* end, uint64_t frame, const BiosPhaseCounts* counts)
{
    if (!out || !cap)
        return -1;
    const char* word = end ? end : "?";
    int n;
    if (!counts) {
        n = std::snprintf(out, cap, "tarnwheel: bios phase: end=%s frame=%llu", word, (unsigned long long)frame);
    } else {
        char rom[32] = "none";
        if (counts->pcs[BIOS_PHASE_SHELL])
            std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", counts->lo[BIOS_PHASE_SHELL] - 0x30000u + 0x1FC18000u,
                          counts->hi[BIOS_PHASE_SHELL] - 0x30000u + 0x1FC18000u);
        const uint64_t sum = counts->disp[0] + counts->disp[1] + counts->disp[2] + counts->disp[3];
        n = std::snprintf(out, cap,
                          "tarnwheel: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                          "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                          word, (unsigned long long)frame, (unsigned long long)sum,
                          (unsigned long long)counts->disp[0], (unsigned long long)counts->disp[1],
                          (unsigned long long)counts->disp[2], (unsigned long long)counts->disp[3],
                          counts->pcs[BIOS_PHASE_SHELL], rom);
    }
    if (n < 0 || (size_t)n >= cap) {
        out[0] = 0;
        return -1;
    }
    return n;
}

void bios_phase_on_game_entry(void)
{
    if (s_lines == 0)
        print_line("game_entry", true);
}

void bios_phase_on_exit(void)
{
    // A run that ended before the guest was booted (a refused start, the
    // help text) has no boot to tell of.
    if (s_lines || !debug_cpu_ptr)
        return;
    if (fntrace_is_game_started())
        print_line("latch_without_entry", false);
    else
        print_line("exit_no_game_entry", true);
}

int bios_phase_report_lines(void) { return s_lines; }

void bios_phase_report_install(void)
{
    if (s_installed)
        return;
    s_installed = true;
    s_next_entry_hook = g_fntrace_game_entry_hook;
    g_fntrace_game_entry_hook = entry_hook;
    std::atexit(bios_phase_on_exit);
}
}
