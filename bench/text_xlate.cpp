// Cost of text translation on a call-heavy run (trampoline passes between
// two table functions): with nothing loaded, with an empty entry hook (an
// upper bound for the untaken branch), and with 60,000 table entries while
// a0 points at a translatable record; and the patch apply's throughput
// over an image of the original's size held in memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dispatch/psx_fntrace.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"
#include "qz_ptbr.h"
#include "xlate/text_xlate.h"

namespace {

// Two tiny functions hand control back and forth through the dispatcher, and the time per
// hand-over is compared between set-ups. main chooses the a0 value in s_a0, run_passes loads the
// countdown in s_remaining, and the run ends when pong writes a pc of 0. The order in main
// matters: the baseline and the empty hook are timed before text_xlate_init, and later figures are
// printed as ratios to that baseline. The patch timing at the end shares none of this state and
// works through mem_read and mem_write.
uint32_t s_remaining;
uint32_t s_a0;

// Loads a0 (gpr[4]) afresh on each pass, so that the next entry sees the chosen pointer again even
// if something replaced it at the entry before.
void ping(CPUState* cpu)
{
    cpu->gpr[4] = s_a0;
    cpu->pc = 0xBFC00010u;
}
void pong(CPUState* cpu)
{
    cpu->gpr[4] = s_a0;
    // Only pong counts, so one count stands for two passes. With s_remaining at 2, the first pong
    // goes back to ping and the second sets pc to 0.
    cpu->pc = --s_remaining ? 0xBFC00000u : 0;
}

// The rows hold the addresses without their segment bits: 0xBFC00010 & 0x1FFFFFFF is 0x1FC00010,
// the row of pong.
const DispatchEntry k_rows[] = {{0x1FC00000u, ping}, {0x1FC00010u, pong}};
const PsxBiosImageInfo k_image = {0, 0, 0, 0, 0, 0x80000u, 0, 0, "", "BENCH", 0};
const PsxBiosBackend k_backend = {&k_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};

void empty_hook(CPUState*, uint32_t) {}

// Returns nanoseconds per pass. passes must be even and at least 2: half of it goes into
// s_remaining, and a zero there would wrap round at pong's first decrement.
double run_passes(CPUState& cpu, uint32_t passes)
{
    s_remaining = passes / 2;
    const auto t0 = std::chrono::steady_clock::now();
    psx_dispatch(&cpu, 0xBFC00000u);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e9 / passes;
}

// Plays an image of zeros: ctx points to the count of bytes left, which each call lowers by what
// it hands out. The last block may be short, and after it the result is 0.
long long mem_read(void* ctx, uint8_t* buf, size_t n)
{
    auto* left = static_cast<uint64_t*>(ctx);
    const size_t k = (size_t)std::min<uint64_t>(n, *left);
    std::memset(buf, 0, k);
    *left -= k;
    return (long long)k;
}
int mem_write(void*, const uint8_t*, size_t) { return 0; }

}  // namespace

extern "C" {
const DispatchEntry* const OpenBIOS_dispatch_table = k_rows;
// Must agree with the number of rows in k_rows.
const uint32_t OpenBIOS_dispatch_table_count = 2;
const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
}

// With the argument "load", only the table load and its reloads run (for
// profiling them).
int main(int argc, char** argv)
{
    const bool load_only = argc > 1 && std::strcmp(argv[1], "load") == 0;
    std::vector<uint8_t> bios(PSX_BIOS_SIZE);
    char err[128];
    if (!memory_init_image(bios.data(), bios.size(), err, sizeof err)) {
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    CPUState cpu;
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    // gpr[29] is the MIPS stack pointer; this value lies 4 KiB below the end of the 2 MB of RAM at
    // 0x80000000.
    cpu.gpr[29] = 0x801FF000u;
    psx_bios_activate(&k_backend);

    // A Shift-JIS record after a terminator, and 60,000 entries, one of them its own.
    uint8_t* ram = memory_get_ram_ptr();
    const uint8_t rec[] = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00};
    std::memcpy(ram + 0x100001, rec, sizeof rec);
    // RAM offset 0x100001 seen through the 0x80000000 segment, so a0 points at the record's first
    // byte and not at the byte before it.
    s_a0 = 0x80100001u;

    const uint32_t passes = load_only ? 8 : 4'000'000;
    // An untimed warm-up, so that first-use costs don't fall on the baseline. With "load" it is 8
    // / 4 = 2 passes, the smallest count run_passes can take.
    run_passes(cpu, passes / 4);
    const double none = run_passes(cpu, passes);
    g_psx_dispatch_entry_hook = empty_hook;
    const double empty = run_passes(cpu, passes);
    // Cleared before the table is loaded, so that the empty hook has no part in the later runs.
    g_psx_dispatch_entry_hook = nullptr;

    const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench_text_xlate";
    std::filesystem::create_directories(root / "translations");
    for (int f = 0; f < 6; ++f) {
        std::ofstream out(root / "translations" / ("t" + std::to_string(f) + ".toml"));
        for (int i = 0; i < 10000; ++i) {
            char line[128];
            // Each source is six bytes, as long as the record's text, and differs from the others
            // by its number: file 1, entry 0 gives 836500002710.
            std::snprintf(line, sizeof line, "[[entry]]\nsrc_hex = \"8365%08x\"\nen = \"Line %d\"\n", f * 10000 + i,
                          i);
            out << line;
        }
        // The one entry whose source equals the record's bytes before the 00; it brings the total
        // to 6 * 10,000 + 1 = 60,001.
        if (f == 0) out << "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\n";
    }
    const auto l0 = std::chrono::steady_clock::now();
    text_xlate_init(root.c_str(), "en");
    const double load_first = std::chrono::duration<double>(std::chrono::steady_clock::now() - l0).count();
    // Reloads (the debug "reload" command), the median of five.
    std::vector<double> reloads;
    for (int i = 0; i < (load_only ? 41 : 5); ++i) {
        char reply[128];
        const auto r0 = std::chrono::steady_clock::now();
        text_xlate_debug_json("reload", reply, sizeof reply);
        reloads.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count());
    }
    // Sorted so that the middle element is the median: index 2 of 5, or index 20 of the 41 taken
    // with "load".
    std::sort(reloads.begin(), reloads.end());
    if (load_only) {
        std::filesystem::remove_all(root);
        std::printf("table load, 60,001 entries in 6 files: %.1f ms (reload %.1f ms)\n", load_first * 1e3,
                    reloads[reloads.size() / 2] * 1e3);
        return 0;
    }
    const double table = run_passes(cpu, passes);
    // Read before s_a0 changes, so the figure printed belongs to the run over the translatable
    // record.
    const uint64_t hits = text_xlate::hits();
    // A small integer in place of a pointer, as many functions get in a0.
    s_a0 = 5;
    const double table_int = run_passes(cpu, passes);
    s_a0 = 0x80100000u + 0x200u;
    // Starts with 83 81, while the sources in the table all start with 83 65, so it differs from
    // them within two bytes.
    std::memcpy(ram + 0x100200, "\x83\x81\x83\x6a\x83\x85\x00", 7);
    const double table_miss = run_passes(cpu, passes);
    // A text whose first bytes start entries' sources ("テ" of 8365...) but
    // which has none of its own.
    s_a0 = 0x80100000u + 0x300u;
    // Shares 83 65 with all the sources, then goes on with 83 81, where the entries have 00 00 or
    // 83 58.
    std::memcpy(ram + 0x100300, "\x83\x65\x83\x81\x83\x6a\x00", 7);
    const double table_near = run_passes(cpu, passes);
    std::filesystem::remove_all(root);
    std::printf("dispatch pass, 60,001 entries, a0 = 5:    %.2f ns (ratio %.4f)\n", table_int, table_int / none);
    std::printf("dispatch pass, 60,001 entries, a0 text without entry: %.2f ns (ratio %.4f)\n", table_miss,
                table_miss / none);
    std::printf("dispatch pass, 60,001 entries, a0 text starting as entries do: %.2f ns (ratio %.4f)\n", table_near,
                table_near / none);

    std::printf("table load, 60,001 entries in 6 files: %.1f ms (reload %.1f ms)\n", load_first * 1e3,
                reloads[reloads.size() / 2] * 1e3);
    std::printf("dispatch pass, nothing loaded:          %.2f ns\n", none);
    std::printf("dispatch pass, empty entry hook:        %.2f ns (ratio %.4f, bounds the untaken branch)\n", empty,
                empty / none);
    std::printf("dispatch pass, 60,001 entries, a0 text: %.2f ns (ratio %.4f, %llu redirections)\n", table,
                table / none, (unsigned long long)hits);

    // The patch over an image of the original's size, in memory.
    std::vector<uint8_t> ppf(60, 0);
    std::memcpy(ppf.data(), "PPF30\x02", 6);
    QzDigests d{};
    std::memset(d.original, '0', 40);
    std::memset(d.translated, '0', 40);
    uint64_t left = kQzImageSize;
    QzIo io{mem_read, mem_write, nullptr, &left, nullptr, nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    qz_ptbr_apply(ppf.data(), ppf.size(), kQzImageSize, &io, &d);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("patch apply with both digests, in memory: %.0f MB/s\n", kQzImageSize / s / 1e6);
    return 0;
}
