// Memory over a long run: the real program, headless, through N frames
// (default 36000, ten minutes of play), with its resident size taken at
// frames 600 and 1200 and at the end, and the growth since frame 600. The
// frames come through the program's frame hash switch (a line per guest
// VBlank on a pipe), so each reading is taken as that frame ends.
//   bench_resident <tarnwheel> <bios> <disc> [frames]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_args.h"

namespace {

long resident_kib(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", (int)pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? (long)(resident * (unsigned long)sysconf(_SC_PAGESIZE) / 1024) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_resident <tarnwheel> <bios> <disc> [frames, default 36000]";
    if (argc < 4) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    // The run needs 1200 frames at least.
    const unsigned long frames = (unsigned long)bench_arg_count(argc, argv, 4, "frames", 36000, 1200, INT64_MAX, usage);
    // The run starts in a folder of its own: the paths must not be relative.
    std::string path[3];
    for (int k = 0; k < 3; ++k) {
        char* full = realpath(argv[1 + k], nullptr);
        if (!full) {
            std::fprintf(stderr, "bench_resident: cannot find %s\n", argv[1 + k]);
            return 2;
        }
        path[k] = full;
        std::free(full);
    }
    char dir[] = "/tmp/bench_resident.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_resident: mkdtemp");
        return 1;
    }
    const std::string log = std::string(dir) + "/log.txt", cards = std::string(dir) + "/cards";
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("bench_resident: pipe");
        return 1;
    }
    const std::string exit_at = std::to_string(frames);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], 3) < 0)
            _exit(127);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (chdir(dir) != 0)
            _exit(127);
        setenv("PSX_TEST_FRAME_HASHES", "/dev/fd/3", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("PSX_HEADLESS");
        const char* args[] = {path[0].c_str(), "--no-launcher", "--headless", "--bios", path[1].c_str(), "--disc",
                              path[2].c_str(),
                              "--memcard-dir", cards.c_str(), "--exit-at-frame", exit_at.c_str(), nullptr};
        execv(path[0].c_str(), const_cast<char* const*>(args));
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    long at600 = -1, at1200 = -1, last = -1, peak = -1;
    unsigned long seen = 0;
    char line[256];
    while (in && std::fgets(line, sizeof line, in)) {
        unsigned long n = 0;
        if (std::sscanf(line, "frame %lu", &n) != 1)
            continue;
        seen = n;
        if (n == 600)
            at600 = resident_kib(pid);
        else if (n == 1200)
            at1200 = resident_kib(pid);
        if (n >= 600 && n % 600 == 0) {
            const long now = resident_kib(pid);
            peak = now > peak ? now : peak;
        }
        if (n >= frames)
            last = resident_kib(pid);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seen < frames || at600 < 0 || at1200 < 0 || last < 0) {
        std::fprintf(stderr, "bench_resident: the run ended at frame %lu of %lu (status %d); see %s\n", seen, frames,
                     status, log.c_str());
        return 1;
    }
    std::printf("frames: %lu in %.1f s (%.1fx real time at 60 Hz)\n", frames, secs, frames / 60.0 / secs);
    std::printf("resident: frame 600 %ld KiB, frame 1200 %ld KiB (%+ld), frame %lu %ld KiB (%+ld since 600), "
                "highest at a 600th frame %ld KiB\n",
                at600, at1200, at1200 - at600, frames, last, last - at600, peak);
    const bool flat = last - at600 <= 1024 && last - at600 >= -1024;
    std::printf("%s: the end is %s 1 MiB of frame 600\n", flat ? "flat" : "grows", flat ? "within" : "outside");
    std::string rm = std::string("rm -rf ") + dir;
    (void)std::system(rm.c_str());
    return 0;
}
