// Rewind's cost: each run boots the disc in a child process and runs it
// for N frames, rewind off, on at its default interval and depth (the
// interrupt check's maintenance poll takes the snapshots, as in a
// session), and on with every snapshot written whole (no VRAM row
// tracking, no buffer built on: what each capture cost before it copied
// only what changed); the runs alternate, and the median host times are
// compared (goal: under 5 % more with rewind). Every run does what a
// session does beside the guest whether rewind is on or not: the audio
// output takes the sound of each frame (else a snapshot, which brings the
// sound chip up to date, would render sound the run without rewind never
// renders), and the pages made resident at start are committed. Then the save-state menu's redraw
// with all twelve slots holding thumbnails (goal: under 2 ms).
//   bench_rewind <bios> <disc> [frames, default 600] [off|on|whole|""] [runs of each, default 5]
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "boot_state_machine.h"
#include "diagnostics/resident_pages.h"
#include "gpu/gpu_vram_dirty.h"
#include "media/spu.h"
#include "states/boot_state.h"
#include "states/psx_netplay.h"
#include "states/rewind.h"
#include "states/savestate_menu.h"
#include "states/savestate_slots.h"
#include "states/snap_ring.h"

namespace {

constexpr int kPairs = 5;  // runs of each mode, unless a fifth argument says
constexpr int kRedraws = 200;

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct RunResult {
    double ms;
    double cpu_ms;  // the guest thread's own CPU time: what a busy machine's other work does not add
    uint32_t snaps;
    uint32_t captures;
    double capture_median_ms, capture_total_ms;
    double filling_total_ms;  // of the captures while the ring filled
    double first_ms;          // the first capture's
    double pages_median;  // 4 KiB pages and VRAM rows a capture copied
};

std::vector<double> g_capture_ms, g_capture_pages;

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}
uint32_t g_newest;

// The interrupt check's rewind step, timed when it took a snapshot.
void timed_poll(CPUState* cpu, uint32_t pc)
{
    const auto t0 = std::chrono::steady_clock::now();
    psx_rewind_poll(cpu, pc);
    const uint32_t n = psx_rewind_snap_count();
    const uint32_t newest = n ? psx_rewind_tick_at(n - 1) : 0;
    if (newest != g_newest) {
        g_capture_ms.push_back(ms_since(t0));
        g_capture_pages.push_back(boot_state_last_raw_pages_copied());
        g_newest = newest;
    }
}

struct WholeCtx {
    const CPUState* cpu;
    uint32_t bios, entry;
};

int whole_raw(void* ctx, uint32_t, uint8_t** buffer, size_t* capacity, size_t* size)
{
    const WholeCtx* c = static_cast<const WholeCtx*>(ctx);
    return boot_state_capture_raw(c->cpu, c->bios, c->entry, buffer, capacity, size);
}

// The ring capture without stamps: each snapshot written whole.
int whole_capture(RbeSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios, uint32_t entry)
{
    WholeCtx ctx{cpu, bios, entry};
    return rbe_snap_ring_capture(ring, tick, whole_raw, &ctx);
}

enum Mode { kOff, kOn, kWhole };
const char* const kModeNames[] = {"off", "on", "whole"};

// One run in a child: its host time and the snapshots it holds at the end.
bool run_child(const char* bios, const char* disc, uint64_t frames, Mode mode, RunResult* out)
{
    const bool rewind = mode != kOff;
    int fd[2];
    if (pipe(fd) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        char why[256] = {};
        RunResult r{-1, 0, 0, 0, 0, 0, 0, 0, 0};
        if (bs_machine::boot(bios, disc, why, sizeof why)) {
            diag_resident_pages_commit();
            diag_resident_pages_start_done();
            bs_machine::g_on_frame = [](uint64_t) { spu_catch_up(); };
            if (rewind) {
                setenv("PSX_REWIND", "1", 1);
                psx_rewind_configure(memory_get_bios_checksum(), 0x80010000u);
                if (mode == kWhole) {
                    gpu_vram_dirty_set_tracking(0);
                    const RewindRunHooks run = {whole_capture, nullptr, nullptr, nullptr, nullptr, nullptr};
                    psx_rewind_set_run_hooks(&run);
                }
                const PsxIrqCheckHooks hooks = {bs_machine::poll, nullptr, timed_poll, nullptr,
                                                nullptr,          nullptr, nullptr,         nullptr};
                psx_irq_check_set_hooks(&hooks);
                bs_machine::g_on_frame = [](uint64_t) {
                    spu_catch_up();
                    psx_rewind_note_frame();
                };
            }
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = thread_cpu_ms();
            bs_machine::run(frames);
            r.ms = ms_since(t0);
            r.cpu_ms = thread_cpu_ms() - c0;
            r.snaps = psx_rewind_snap_count();
            r.captures = uint32_t(g_capture_ms.size());
            r.capture_median_ms = median(g_capture_ms);
            r.pages_median = median(g_capture_pages);
            r.first_ms = g_capture_ms.empty() ? 0 : g_capture_ms[0];
            for (size_t i = 0; i < g_capture_ms.size(); ++i) {
                r.capture_total_ms += g_capture_ms[i];
                if (i < r.snaps)
                    r.filling_total_ms += g_capture_ms[i];
            }
        } else {
            std::fprintf(stderr, "bench_rewind: %s\n", why);
        }
        (void)!write(fd[1], &r, sizeof r);
        _exit(0);
    }
    close(fd[1]);
    RunResult r{-1, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool got = pid > 0 && read(fd[0], &r, sizeof r) == ssize_t(sizeof r);
    close(fd[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    *out = r;
    return got && r.ms >= 0;
}

bool bench_menu(double* med, double* worst)
{
    char dir[] = "/tmp/bench-rewind-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    savestate_configure(dir, 0x1234u, 0x80010000u, "openbios", 0);
    char path[600];
    std::vector<uint8_t> thumb(SAVESTATE_THUMB_BYTES, 0x5A);
    std::memcpy(thumb.data(), "PSTH", 4);
    const uint32_t dims[2] = {SAVESTATE_THUMB_W, SAVESTATE_THUMB_H};
    std::memcpy(thumb.data() + 4, dims, 8);
    for (int slot = 0; slot < 12; ++slot) {
        if (!savestate_thumb_path(slot, path, sizeof path))
            return false;
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
        (void)!std::system(("mkdir -p '" + folder + "'").c_str());
        FILE* f = std::fopen(path, "wb");
        if (!f)
            return false;
        std::fwrite(thumb.data(), 1, thumb.size(), f);
        std::fclose(f);
    }
    // A session commits the resident pages at start and opens the menu
    // long after: so here too.
    diag_resident_pages_commit();
    diag_resident_pages_start_done();
    for (int waited = 0; !diag_resident_pages_committed() && waited < 5000; ++waited)
        usleep(1000);
    std::vector<double> times;
    psx_savestate_menu_set_state(1, 4);
    for (int i = 0; i < kRedraws; ++i) {
        psx_savestate_menu_note_slots_changed();
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (psx_savestate_menu_overlay_image(&px, &w, &h) != 1)
            return false;
        times.push_back(ms_since(t0));
    }
    (void)!std::system((std::string("rm -rf '") + dir + "'").c_str());
    *med = median(times);
    *worst = *std::max_element(times.begin(), times.end());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_rewind <bios> <disc> [frames] [off|on|whole] [pairs]";
    if (argc < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    const uint64_t frames = (uint64_t)bench_arg_count(argc, argv, 3, "frames", 600, 1, INT64_MAX, usage);
    // "off", "on" or "whole" as a fourth argument: that mode alone (for
    // profiles).
    const char* only = argc > 4 ? argv[4] : "";
    const int pairs = (int)bench_arg_count(argc, argv, 5, "pairs", kPairs, 1, INT_MAX, usage);
    std::vector<double> times[3], cpu[3];
    RunResult last[3]{};
    for (int i = 0; i < pairs; ++i)
        for (const Mode mode : {kOff, kOn, kWhole}) {
            if (*only && std::strcmp(only, kModeNames[mode]) != 0)
                continue;
            RunResult r{};
            if (!run_child(argv[1], argv[2], frames, mode, &r)) {
                std::fprintf(stderr, "bench_rewind: a run failed\n");
                return 1;
            }
            times[mode].push_back(r.ms);
            cpu[mode].push_back(r.cpu_ms);
            last[mode] = r;
        }
    const double m_off = median(times[kOff]);
    double pct = 0;
    // The guest runs unpaced here, many times faster than the console; in
    // a session each frame takes 1/60 s of host time.
    const double paced_ms = double(frames) * 1000.0 / 60.0;
    for (const Mode mode : {kOn, kWhole}) {
        if (times[mode].empty())
            continue;
        const double m = median(times[mode]);
        const double p = m_off > 0 ? (m / m_off - 1.0) * 100.0 : 0;
        if (mode == kOn)
            pct = p;
        const RunResult& r = last[mode];
        std::printf("rewind %-5s: %llu frames  off %.1f ms  on %.1f ms  (+%.2f %%%s)  %u snapshots held\n",
                    kModeNames[mode], (unsigned long long)frames, m_off, m, p, mode == kOn ? ", goal < 5 %" : "",
                    r.snaps);
        const double c_off = median(cpu[kOff]), c = median(cpu[mode]);
        std::printf("rewind %-5s guest thread CPU: off %.1f ms  on %.1f ms  (+%.2f %%)\n", kModeNames[mode], c_off, c,
                    c_off > 0 ? (c / c_off - 1.0) * 100.0 : 0);
        std::printf("rewind %-5s captures: %u, median %.3f ms, total %.1f ms (%.1f ms while the ring filled, "
                    "the first %.1f ms; %.2f %% of the same frames paced at 60 Hz), median %.0f pages and rows "
                    "copied\n",
                    kModeNames[mode], r.captures, r.capture_median_ms, r.capture_total_ms, r.filling_total_ms,
                    r.first_ms, r.capture_total_ms / paced_ms * 100.0, r.pages_median);
    }
    double med = 0, worst = 0;
    if (!bench_menu(&med, &worst)) {
        std::fprintf(stderr, "bench_rewind: the menu redraw could not be set up\n");
        return 1;
    }
    std::printf("slot menu redraw: median %.3f ms  worst %.3f ms over %d (goal < 2 ms)\n", med, worst, kRedraws);
    return pct < 5.0 && med < 2.0 ? 0 : 1;
}
