// Whole-machine speed: boots a disc from the reset vector through the
// built-in BIOS (RAM, BIOS image, devices, the interpreted BIOS backend, as
// the session sets them up), runs it headless for N frames and prints the
// host time, frames per second, the guest clock as a multiple of the
// console's 33.8688 MHz and the host instructions (user space, from the
// CPU's counter) per guest instruction the interpreter ran.
//   bench_machine <bios> <disc or -> [frames, default 600] [--plain-step]
// The set mode runs each disc in a child process of its own, so every one
// starts from a machine as fresh as a session's, and ends with the slowest:
//   bench_machine --set <bios> <frames> <disc>... [--plain-step] [--runs N]
// A short run's ratio moves with the host's load and clock, so --runs
// runs each disc N times and prints the median run with the spread.
// --kernel-watch (either mode) sends every kernel-area store through the
// full path, to measure what the in-place path saves. --mod-hooks arms a
// plug-in with 100 function-entry hooks and 1,000 instruction hooks at
// addresses the guest never runs, to measure what armed hooks cost.
// --pgxp and --pgxp-cpu run with precision tracking armed (in CPU mode
// with the second), to measure what tracking costs a whole program.
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "controllers/memcard.h"
#include "controllers/sio.h"
#include "cpu_state.h"
#include "machine/dirty_ram.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "geometry/pgxp.h"
#include "gpu/gpu.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_bios_interp.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "startup/session_hooks.h"
#include "mods/mod_activation.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_hooks.h"

namespace {

uint64_t s_frames;
uint64_t s_exit_at;
bool s_kernel_watch;
bool s_mod_hooks;
int s_pgxp = -1;  // -1: off; else tracking armed, in CPU mode when 1

void bench_entry(CPUState*, uint32_t) {}

void arm_mod_hooks()
{
    // A RAM mirror above 2 MiB: no dispatch or fetch ever names it.
    const char* only = std::getenv("BENCH_MOD_HOOKS_ONLY");
    for (uint32_t i = 0; i < 100 && !(only && *only == 'i'); ++i)
        psx_mod_register_function_entry_plugin("bench.hooks", 0x80600000u + 16 * i, bench_entry);
    for (uint32_t i = 0; i < 1000 && !(only && *only == 'e'); ++i)
        psx_mod_register_instruction_plugin("bench.hooks", 0x80700000u + 4 * i, 0xFFFFFFFFu, bench_entry);
    mod_runtime_register_hooks();
    const char* ids[] = {"bench.hooks"};
    mod_runtime_activate_plugins(ids, 1);
}

void on_vblank()
{
    if (++s_frames >= s_exit_at)
        psx_request_return_to_lobby();
}

bool read_bios(const char* path, std::vector<uint8_t>* out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->resize(PSX_BIOS_SIZE);
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    ::close(fd);
    return got == out->size();
}

// The user-space instructions this process runs between start and stop,
// threads it starts meanwhile included; -1 where the kernel refuses the
// counter (no PMU in a guest, perf_event_paranoid above 2).
struct HostCounter {
    int fd = -1;
    void start()
    {
        perf_event_attr a{};
        a.size = sizeof a;
        a.type = PERF_TYPE_HARDWARE;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.disabled = 1;
        a.inherit = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd = (int)syscall(SYS_perf_event_open, &a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    int64_t stop()
    {
        if (fd < 0)
            return -1;
        ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
        uint64_t v = 0;
        const bool ok = ::read(fd, &v, sizeof v) == (ssize_t)sizeof v;
        ::close(fd);
        fd = -1;
        return ok ? (int64_t)v : -1;
    }
};

// One disc's run, as the set mode's child hands it back through a pipe.
struct RunResult {
    int status;  // 0 ran its frames, 1 could not start, 2 the guest stopped early
    uint64_t frames, cycles, guest_insns;
    int64_t host_insns;
    double secs;
    uint32_t pc;
};

double real_time_ratio(const RunResult& r) { return r.secs > 0 ? (double)r.cycles / r.secs / 33868800.0 : 0.0; }

double host_per_guest(const RunResult& r)
{
    return r.host_insns >= 0 && r.guest_insns ? (double)r.host_insns / (double)r.guest_insns : 0.0;
}

// Boots disc (nullptr: none) on the BIOS image and runs frames frames.
RunResult run_disc(const std::vector<uint8_t>& image, const char* disc, uint64_t frames, bool plain, FILE* err_out)
{
    RunResult res{};
    res.status = 1;
    res.host_insns = -1;
    s_frames = 0;
    s_exit_at = frames;
    char err[256];
    if (!memory_init_image(image.data(), image.size(), err, sizeof err)) {
        std::fprintf(err_out, "bench_machine: cannot use the BIOS image: %s\n", err);
        return res;
    }
    static CPUState cpu;
    // The hooks the lower layers call up through, as the session wires them.
    session_register_hooks();
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_cycles_reset_for_boot();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    sio_init();
    spu_init();
    cdrom_init(disc);
    gpu_init();
    gpu_set_vblank_callback(on_vblank);
    if (disc && !cdrom_has_disc()) {
        std::fprintf(err_out, "bench_machine: cannot open the disc image %s: %s\n", disc, cdrom_disc_open_error());
        return res;
    }
    const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size(), 1, "BENCH");
    if (!backend || !psx_bios_activate(backend)) {
        std::fprintf(err_out, "bench_machine: no BIOS backend for the image\n");
        return res;
    }
    psx_bios_hle_configure(0, 0);
    dirty_ram_interp_set_plain_step(plain ? 1 : 0);
    dirty_ram_set_kernel_store_watch_all(s_kernel_watch ? 1 : 0);
    if (s_mod_hooks)
        arm_mod_hooks();
    if (s_pgxp >= 0) {
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(s_pgxp);
    }

    uint64_t native0 = 0, interp0 = 0;
    psx_execution_counts(&native0, &interp0, nullptr);
    HostCounter host;
    host.start();
    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(&cpu);
    res.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    res.host_insns = host.stop();
    uint64_t native = 0, interp = 0;
    psx_execution_counts(&native, &interp, nullptr);
    res.guest_insns = (native - native0) + (interp - interp0);
    res.frames = s_frames;
    res.cycles = psx_get_cycle_count();
    res.pc = cpu.pc;
    res.status = s_frames < s_exit_at ? 2 : 0;
    return res;
}

// Runs one disc in a child process; the result comes back through a pipe.
RunResult run_in_child(const std::vector<uint8_t>& image, const char* disc, uint64_t frames, bool plain)
{
    RunResult res{};
    res.status = 1;
    res.host_insns = -1;
    int fds[2];
    if (::pipe(fds) != 0)
        return res;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return res;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The guest's console and the devices' notes stay out of the table;
        // the run's own complaints still reach the terminal.
        const int err = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        FILE* const err_out = err >= 0 ? ::fdopen(err, "w") : nullptr;
        const RunResult r = run_disc(image, disc, frames, plain, err_out ? err_out : stderr);
        const bool sent = ::write(fds[1], &r, sizeof r) == (ssize_t)sizeof r;
        std::fflush(nullptr);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    RunResult got{};
    size_t have = 0;
    while (have < sizeof got) {
        const ssize_t n = ::read(fds[0], (char*)&got + have, sizeof got - have);
        if (n <= 0)
            break;
        have += (size_t)n;
    }
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (have == sizeof got)
        return got;
    if (WIFSIGNALED(wstatus))
        std::fprintf(stderr, "bench_machine: %s: the run ended on signal %d\n", disc ? disc : "(no disc)",
                     WTERMSIG(wstatus));
    return res;
}

// The disc's file name without its folder.
const char* disc_name(const char* disc)
{
    if (!disc)
        return "(no disc)";
    const char* slash = std::strrchr(disc, '/');
    return slash ? slash + 1 : disc;
}

// The run whose ratio is the median of runs (the lower middle of an even
// count), with the lowest and highest ratios beside it.
RunResult median_run(std::vector<RunResult>& runs, double* low, double* high)
{
    std::sort(runs.begin(), runs.end(),
              [](const RunResult& a, const RunResult& b) { return real_time_ratio(a) < real_time_ratio(b); });
    *low = real_time_ratio(runs.front());
    *high = real_time_ratio(runs.back());
    return runs[(runs.size() - 1) / 2];
}

int run_set(const std::vector<uint8_t>& image, uint64_t frames, const std::vector<const char*>& discs, bool plain,
            unsigned repeat)
{
    double lowest = 0;
    const char* slowest = nullptr;
    int failed = 0;
    for (const char* disc : discs) {
        std::vector<RunResult> runs;
        RunResult r{};
        for (unsigned i = 0; i < repeat; ++i) {
            r = run_in_child(image, disc, frames, plain);
            if (r.status != 0)
                break;
            runs.push_back(r);
        }
        if (r.status == 1) {
            std::printf("%-28s did not run\n", disc_name(disc));
            ++failed;
            continue;
        }
        char spread[48] = "";
        if (r.status == 0 && runs.size() > 1) {
            double low = 0, high = 0;
            r = median_run(runs, &low, &high);
            std::snprintf(spread, sizeof spread, "  median of %zu, %.2f-%.2f", runs.size(), low, high);
        }
        const double ratio = real_time_ratio(r);
        char per[32] = "n/a";
        if (r.host_insns >= 0)
            std::snprintf(per, sizeof per, "%.1f", host_per_guest(r));
        std::printf("%-26s %7.2f x real time  %5s host insns / guest insn  %5.1f ns / guest insn  %6.1f M guest "
                    "insns  %llu frames in %.2f s%s%s\n",
                    disc_name(disc), ratio, per, r.guest_insns ? r.secs * 1e9 / (double)r.guest_insns : 0.0,
                    (double)r.guest_insns / 1e6, (unsigned long long)r.frames, r.secs,
                    r.status == 2 ? " (the guest stopped early)" : "", spread);
        std::fflush(stdout);
        if (r.status == 2)
            ++failed;
        if (!slowest || ratio < lowest) {
            lowest = ratio;
            slowest = disc;
        }
    }
    if (slowest)
        std::printf("lowest: %.2f x real time, %s%s\n", lowest, disc_name(slowest), plain ? " (exact step)" : "");
    return failed ? 1 : 0;
}
}  // namespace

const char* const kUsage =
    "usage: bench_machine <bios> <disc or -> [frames] [--plain-step] [--kernel-watch] [--mod-hooks] [--pgxp|--pgxp-cpu]\n"
    "       bench_machine --set <bios> <frames> <disc>... [--plain-step] [--kernel-watch] [--mod-hooks]"
    " [--pgxp|--pgxp-cpu] [--runs N]";

int main(int argc, char** argv)
{
    bool plain = false;
    unsigned repeat = 1;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain-step") == 0)
            plain = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            repeat = (unsigned)bench_arg_whole(argv[++i], "--runs", 1, 1000, kUsage);
        }
        else if (std::strcmp(argv[i], "--kernel-watch") == 0)
            s_kernel_watch = true;
        else if (std::strcmp(argv[i], "--mod-hooks") == 0)
            s_mod_hooks = true;
        else if (std::strcmp(argv[i], "--pgxp") == 0)
            s_pgxp = 0;
        else if (std::strcmp(argv[i], "--pgxp-cpu") == 0)
            s_pgxp = 1;
        else
            args.push_back(argv[i]);
    }
    const bool set = !args.empty() && std::strcmp(args[0], "--set") == 0;
    if (set ? args.size() < 4 : args.size() < 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    if (set)
        args.erase(args.begin());
    std::vector<uint8_t> image;
    if (!read_bios(args[0], &image)) {
        std::fprintf(stderr, "bench_machine: cannot use the BIOS image %s\n", args[0]);
        return 1;
    }
    if (set) {
        const uint64_t frames = (uint64_t)bench_arg_whole(args[1], "frames", 1, INT64_MAX, kUsage);
        return run_set(image, frames, std::vector<const char*>(args.begin() + 2, args.end()), plain, repeat);
    }
    const char* disc = std::strcmp(args[1], "-") == 0 ? nullptr : args[1];
    const uint64_t frames = args.size() > 2 ? (uint64_t)bench_arg_whole(args[2], "frames", 1, INT64_MAX, kUsage) : 600;
    const RunResult r = run_disc(image, disc, frames, plain, stderr);
    if (r.status == 1)
        return 1;
    if (r.status == 2) {
        std::fprintf(stderr, "bench_machine: the guest stopped at frame %llu (pc 0x%08X)\n",
                     (unsigned long long)r.frames, r.pc);
        return 1;
    }
    const double secs = r.secs;
    std::printf("frames: %llu in %.3f s (%.1f fps), guest cycles %.3f x 33.8688 MHz%s\n",
                (unsigned long long)r.frames, secs, secs > 0 ? r.frames / secs : 0.0, real_time_ratio(r),
                plain ? " (exact step)" : "");
    if (r.host_insns >= 0)
        std::printf("instructions: %.1f M guest, %.1f M host, %.1f host per guest\n", (double)r.guest_insns / 1e6,
                    (double)r.host_insns / 1e6, host_per_guest(r));
    else
        std::printf("instructions: %.3f M guest, %.1f ns each (no host instruction counter)\n",
                    (double)r.guest_insns / 1e6, r.guest_insns ? secs * 1e9 / (double)r.guest_insns : 0.0);
    // Device services per emulated second, by the deadline that asked for each.
    const double emulated = (double)r.cycles / 33868800.0;
    static const char* const kSource[PSX_HR_DEADLINE_COUNT] = {"vblank", "timer", "cd",     "dma",     "sio",
                                                               "spu",    "cap",   "sample", "unknown", "early"};
    std::printf("services: %.0f per emulated second;", emulated > 0 ? psx_device_service_calls / emulated : 0.0);
    for (int i = 0; i < PSX_HR_DEADLINE_COUNT; ++i)
        std::printf(" %s %.0f", kSource[i], emulated > 0 ? psx_hr_service_deadlines[i] / emulated : 0.0);
    std::printf("; on I/O access %.0f\n",
                emulated > 0 ? psx_hr_service_requests[PSX_HR_REQUEST_MMIO] / emulated : 0.0);
    return 0;
}
