// Launcher model init with a four-disc set: each run builds the model from
// a PlayStation description whose discs are 700 MB sparse images, adopts
// disc 1 and switches to disc 4. Prints the mean time per run against the
// 5 ms budget and the bytes the process read during the runs (from
// /proc/self/io), which must stay far below one disc sector per run: the
// model sizes disc images, it never reads them.
//   bench_launcher_model [runs, default 200]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_args.h"
#include "launcher_model.h"
#include "launcher_model_files.h"

namespace {

long long read_bytes()
{
    FILE* f = fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    long long v = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "rchar:", 6) == 0) v = atoll(line + 6);
    fclose(f);
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = (int)bench_arg_count(argc, argv, 1, "runs", 200, 1, INT_MAX, "usage: bench_launcher_model [runs]");
    char dir[] = "/tmp/bench-launcher-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string paths[4];
    OstrelLauncherCDisc discs[4];
    for (int i = 0; i < 4; ++i) {
        paths[i] = std::string(dir) + "/Game (Disc " + std::to_string(i + 1) + ").bin";
        const int fd = open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, 700ll << 20) != 0) return 1;
        close(fd);
        discs[i] = {i + 1, nullptr, paths[i].c_str()};
    }
    if (chdir(dir) != 0) return 1;
    lm_set_running_exe_dir(dir);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.has_bios = 1;
    g.host_persists_paths = 1;
    g.discs = discs;
    g.num_discs = 4;
    auto m = std::make_unique<LauncherModel>();
    const long long before = read_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < runs; ++r) {
        launcher_model_init(m.get(), nullptr, &g, paths[0].c_str());
        launcher_model_select_disc(m.get(), 3);
        launcher_model_release(m.get());
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
    const long long read = read_bytes() - before;
    printf("launcher model init + 4-disc adoption: %.3f ms per run (budget 5 ms, ratio %.2f)\n", ms, ms / 5.0);
    printf("bytes read during %d runs: %lld (%.1f per run; a disc sector is 2352)\n", runs, read,
           (double)read / runs);
    for (const std::string& p : paths) unlink(p.c_str());
    if (chdir("/") == 0) rmdir(dir);
    return ms < 5.0 && read / runs < 2352 ? 0 : 1;
}
