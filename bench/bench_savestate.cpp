// Save-state speed: boots a disc (the cube program or the demo), runs it
// for N frames, then at the next resume point times a compressed slot save
// to a file and its load, each repeated; then, over the following frames,
// a raw snapshot per frame into one reused buffer with VRAM rows tracked,
// as rewind takes them. Each figure is printed beside its goal.
//   bench_savestate <bios> <disc> [frames, default 300]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_args.h"
#include "boot_state_machine.h"
#include "gpu/gpu_vram_dirty.h"
#include "states/boot_state.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;
constexpr int kRepeats = 15;
constexpr uint64_t kRawFrames = 60;

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    std::vector<double> save, load, raw;
    long file_bytes = -1;
    bool failed = false;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double most(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_savestate <bios> <disc> [frames]";
    if (argc < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    const uint64_t frames = (uint64_t)bench_arg_count(argc, argv, 3, "frames", 300, 1, INT64_MAX, usage);
    char why[256] = {};
    if (!bs_machine::boot(argv[1], argv[2], why, sizeof why)) {
        std::fprintf(stderr, "bench_savestate: %s\n", why);
        return 1;
    }
    char dir[] = "/tmp/bench-savestate-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_savestate: mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/slot.pst";
    const uint32_t bios = memory_get_bios_checksum();

    Figures f;
    uint8_t* buf = nullptr;
    size_t cap = 0;
    uint64_t raw_until = 0;
    bs_machine::g_on_frame = [&](uint64_t frame) {
        if (frame == frames) {
            bs_machine::at_next_resume([&](CPUState* cpu, uint32_t pc) {
                CPUState c = *cpu;
                c.pc = pc;
                for (int i = 0; i < kRepeats && !f.failed; ++i) {
                    auto t0 = std::chrono::steady_clock::now();
                    f.failed |= !boot_state_save(&c, bios, kEntry, path.c_str());
                    f.save.push_back(ms_since(t0));
                    t0 = std::chrono::steady_clock::now();
                    f.failed |= !boot_state_load(path.c_str(), bios, kEntry, cpu);
                    f.load.push_back(ms_since(t0));
                    bs_machine::after_load(cpu);
                }
                struct stat st;
                if (stat(path.c_str(), &st) == 0)
                    f.file_bytes = (long)st.st_size;
                gpu_vram_dirty_set_tracking(1);
                raw_until = frame + 1 + kRawFrames;
            });
        } else if (raw_until && frame < raw_until) {
            bs_machine::at_next_resume([&](CPUState* cpu, uint32_t pc) {
                CPUState c = *cpu;
                c.pc = pc;
                size_t len = 0;
                const auto t0 = std::chrono::steady_clock::now();
                f.failed |= !boot_state_capture_raw(&c, bios, kEntry, &buf, &cap, &len);
                f.raw.push_back(ms_since(t0));
            });
        }
    };
    // The first raw snapshot copies all of VRAM into the mirror; the rest
    // copy the rows drawn since.
    bs_machine::run(frames + 2 + kRawFrames);
    unlink(path.c_str());
    rmdir(dir);
    std::free(buf);
    if (f.failed || f.save.empty() || f.raw.size() < 2) {
        std::fprintf(stderr, "bench_savestate: a save or load failed (or the guest stopped early)\n");
        return 1;
    }
    std::printf("slot save to a file: %.2f ms median, %.2f ms worst of %zu (goal < 30 ms); %.1f KiB on disk (goal < 2 MiB)\n",
                median(f.save), most(f.save), f.save.size(), f.file_bytes / 1024.0);
    std::printf("slot load from the file: %.2f ms median, %.2f ms worst of %zu (goal < 20 ms)\n", median(f.load),
                most(f.load), f.load.size());
    const std::vector<double> later(f.raw.begin() + 1, f.raw.end());
    std::printf("raw snapshot into a reused buffer: %.3f ms median, %.3f ms worst of %zu frames, first %.3f ms "
                "(goal < 1.5 ms)\n",
                median(later), most(later), later.size(), f.raw[0]);
    return 0;
}
