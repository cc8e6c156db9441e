// Native overlay dispatch: a guest loop calling a 40-instruction routine
// 200 times per run, timed three ways: interpreted with no overlay cache,
// with a validated library for the routine (native), and with a cache whose
// only library covers another address (a miss on every entry). Prints the
// host time per run of each, the native speed-up over the interpreter and
// what the miss adds to the interpreted run, in percent. Also the routine
// alone, called straight with the runtime's callbacks: the least a native
// call can take, so interpreted / routine alone bounds the speed-up; and
// the loop with a library whose routine only returns: the loop's own words
// and a call's cost around the routine (native less that is what the
// routine adds; the two overlap in the processor, so their sum is more
// than native).
//   bench_overlay [runs, default 4000] [interp|miss|native|empty: that one only]
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bench_boot.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

namespace {

constexpr uint32_t kLoop = 0x80100000u, kStop = 0x80180000u;
constexpr const char* kTag = "cg18_729ed52c_gc00000000_f0";

CPUState g_cpu;
std::vector<uint8_t> g_loop;

std::vector<uint8_t> slurp(const std::string& path)
{
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

void put(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "bench_overlay: cannot write %s\n", path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    chmod(path.c_str(), mode);
}

// A cache below root holding fixture library lib for region start at
// entry, with the manifest's CRC of the routine's bytes.
std::string make_cache(const std::string& root, uint32_t entry, const char* lib = "faithful")
{
    std::string dir = root;
    mkdir(dir.c_str(), 0755);
    for (const char* part : {"/cache", "/GAME", "/gcc", "/linux-x64"}) {
        dir += part;
        mkdir(dir.c_str(), 0755);
    }
    dir += std::string("/") + kTag;
    mkdir(dir.c_str(), 0755);
    const uint32_t crc = overlay_crc32(0, g_loop.data() + 0x100, 0xA0);
    char stem[64], man[128];
    std::snprintf(stem, sizeof stem, "/%08x_%08x", entry & 0x1FFF0000u, crc);
    std::snprintf(man, sizeof man, "F %08X %08x\nR %08X A0\n", entry, crc, entry);
    put(dir + stem + ".so", slurp(std::string(PSX_OVL_DIR) + "/fixture_" + lib + ".so"), 0755);
    const std::string m = man;
    put(dir + stem + ".ranges", std::vector<uint8_t>(m.begin(), m.end()), 0644);
    return root + "/cache";
}

void load_loop()
{
    for (size_t i = 0; i + 4 <= g_loop.size(); i += 4)
        psx_write_word_raw(kLoop + (uint32_t)i, (uint32_t)g_loop[i] | (uint32_t)g_loop[i + 1] << 8 |
                                                    (uint32_t)g_loop[i + 2] << 16 | (uint32_t)g_loop[i + 3] << 24);
}

void run_once()
{
    g_cpu.gpr[31] = 0;
    g_cpu.pc = kLoop;
    for (int n = 0; n < 4096 && g_cpu.pc != kStop; ++n)
        if (!dirty_ram_dispatch(&g_cpu, g_cpu.pc, kStop) || g_cpu.pc == 0)
            break;
}

double time_runs(int runs)
{
    run_once();  // warm: caches, lazy load, validation
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        run_once();
    return bench_seconds_since(t0) / runs;
}

// Seconds a run of 200 calls takes the fixture's routine called straight
// (its own copy of the library, given the runtime's callbacks); 0 where it
// does not load.
double time_routine_alone(int runs)
{
    void* const h = dlopen((std::string(PSX_OVL_DIR) + "/fixture_faithful.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return 0;
    auto init = reinterpret_cast<void (*)(const OverlayCallbacks*)>(dlsym(h, "overlay_init"));
    auto fn = reinterpret_cast<void (*)(CPUState*)>(dlsym(h, "func_80100100"));
    auto flush = reinterpret_cast<void (*)()>(dlsym(h, "overlay_flush_cycles"));
    const OverlayCallbacks* const cb = overlay_loader_callbacks();
    if (!init || !fn || !flush || !cb)
        return 0;
    init(cb);
    auto run = [&] {
        for (uint32_t n = 200; n; --n) {
            g_cpu.gpr[4] = n;
            fn(&g_cpu);
            flush();
            g_cpu.gpr[5] = g_cpu.gpr[2];
        }
    };
    run();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        run();
    return bench_seconds_since(t0) / runs;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = (int)bench_arg_count(argc, argv, 1, "runs", 4000, 1, INT_MAX, "usage: bench_overlay [runs] [way]");
    // One way alone (for a profiler's count per run); the others take no time.
    const std::string only = argc > 2 ? argv[2] : "";
    auto timed = [&](const char* way) { return only.empty() || only == way ? time_runs(runs) : 1.0; };
    g_loop = slurp(std::string(PSX_OVL_DIR) + "/loop.bin");
    if (g_loop.size() < 0x1A0) {
        std::fprintf(stderr, "bench_overlay: %s/loop.bin missing (build overlay_fixtures)\n", PSX_OVL_DIR);
        return 1;
    }
    bench_boot_bare(&g_cpu, "bench_overlay");
    load_loop();
    static std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    psx_bios_activate(psx_bios_interp_backend_for_image(img.data(), img.size(), 0, "BENCH"));
    char root[] = "/tmp/bench_overlay_XXXXXX";
    if (!mkdtemp(root))
        return 1;
    const std::string hit = make_cache(std::string(root) + "/hit", kLoop + 0x100);
    const std::string miss = make_cache(std::string(root) + "/miss", 0x80110100u);
    const std::string empty = make_cache(std::string(root) + "/empty", kLoop + 0x100, "empty");

    overlay_loader_shutdown_for_tests();
    const double interp = timed("interp");
    overlay_loader_init(miss.c_str(), "GAME", 0);
    const double missed = timed("miss");
    const int miss_any = g_overlay_loader_any;
    overlay_loader_shutdown_for_tests();
    overlay_loader_init(hit.c_str(), "GAME", 0);
    const double native = timed("native");
    const double alone = only.empty() ? time_routine_alone(runs) : 0;
    OverlayLoaderStats s;
    overlay_loader_stats(&s);
    overlay_loader_shutdown_for_tests();
    overlay_loader_init(empty.c_str(), "GAME", 0);
    const double bare = timed("empty");
    overlay_loader_shutdown_for_tests();
    std::string rm = std::string("rm -rf ") + root;
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "bench_overlay: %s left behind\n", root);

    std::printf("per run of 200 calls: interpreted %.2f us, miss %.2f us (loader active: %d), native %.2f us "
                "(%llu native calls)\n",
                interp * 1e6, missed * 1e6, miss_any, native * 1e6, (unsigned long long)s.native);
    std::printf("native_vs_interpreted %.2f\n", interp / native);
    std::printf("miss_overhead_percent %.2f\n", (missed / interp - 1.0) * 100.0);
    if (alone > 0) {
        std::printf("routine alone %.2f us a run: the most native_vs_interpreted can be is %.2f\n", alone * 1e6,
                    interp / alone);
        std::printf("loop with an empty routine %.2f us a run: the routine adds %.2f us\n", bare * 1e6,
                    (native - bare) * 1e6);
    }
    return 0;
}
