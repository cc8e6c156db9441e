// Whole-machine speed: boots a disc from the reset vector through the
// built-in BIOS (RAM, BIOS image, devices, the interpreted BIOS backend, as
// the session sets them up), runs it headless for N frames and prints the
// host time, frames per second and the guest clock as a multiple of the
// console's 33.8688 MHz.
//   bench_machine <bios> <disc or -> [frames, default 600] [--plain-step] [--kernel-watch]
// --kernel-watch sends every kernel-area store through the full path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/memcard.h"
#include "controllers/sio.h"
#include "cpu_state.h"
#include "machine/dirty_ram.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "gpu/gpu.h"
#include "machine/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_bios_interp.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

uint64_t s_frames;
uint64_t s_exit_at;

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_machine <bios> <disc or -> [frames] [--plain-step] [--kernel-watch]\n");
        return 2;
    }
    const char* disc = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    s_exit_at = argc > 3 && argv[3][0] != '-' ? std::strtoull(argv[3], nullptr, 0) : 600;
    bool plain = false, kernel_watch = false;
    for (int i = 3; i < argc; ++i) {
        plain |= std::strcmp(argv[i], "--plain-step") == 0;
        kernel_watch |= std::strcmp(argv[i], "--kernel-watch") == 0;
    }

    std::vector<uint8_t> image;
    char err[256];
    if (!read_bios(argv[1], &image) || !memory_init_image(image.data(), image.size(), err, sizeof err)) {
        std::fprintf(stderr, "bench_machine: cannot use the BIOS image %s\n", argv[1]);
        return 1;
    }
    static CPUState cpu;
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
        std::fprintf(stderr, "bench_machine: cannot open the disc image %s: %s\n", disc, cdrom_disc_open_error());
        return 1;
    }
    const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size(), 1, "BENCH");
    if (!backend || !psx_bios_activate(backend)) {
        std::fprintf(stderr, "bench_machine: no BIOS backend for the image\n");
        return 1;
    }
    psx_bios_hle_configure(0, 0);
    dirty_ram_interp_set_plain_step(plain ? 1 : 0);
    dirty_ram_set_kernel_store_watch_all(kernel_watch ? 1 : 0);

    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(&cpu);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s_frames < s_exit_at) {
        std::fprintf(stderr, "bench_machine: the guest stopped at frame %llu (pc 0x%08X)\n",
                     (unsigned long long)s_frames, cpu.pc);
        return 1;
    }
    std::printf("frames: %llu in %.3f s (%.1f fps), guest cycles %.3f x 33.8688 MHz%s\n",
                (unsigned long long)s_frames, secs, secs > 0 ? s_frames / secs : 0.0,
                secs > 0 ? (double)psx_get_cycle_count() / secs / 33868800.0 : 0.0, plain ? " (exact step)" : "");
    // Device services per emulated second, by the deadline that asked for each.
    const double emulated = (double)psx_get_cycle_count() / 33868800.0;
    static const char* const kSource[PSX_HR_DEADLINE_COUNT] = {"vblank", "timer", "cd",     "dma",     "sio",
                                                               "spu",    "cap",   "sample", "unknown", "early"};
    std::printf("services: %.0f per emulated second;", emulated > 0 ? psx_device_service_calls / emulated : 0.0);
    for (int i = 0; i < PSX_HR_DEADLINE_COUNT; ++i)
        std::printf(" %s %.0f", kSource[i], emulated > 0 ? psx_hr_service_deadlines[i] / emulated : 0.0);
    std::printf("; on I/O access %.0f\n",
                emulated > 0 ? psx_hr_service_requests[PSX_HR_REQUEST_MMIO] / emulated : 0.0);
    return 0;
}
