// Cold start of the real program: the time from exec to main, to the
// guest's first instruction and to the first presented frame (the first
// VBlank the host frame handles), taken from the program's start-up trace
// (PSX_LAUNCHER_BOOT_TIMING) as its lines arrive on a pipe. Each run is
// headless, to frame 1; prints the median and the best of the runs.
//   bench_cold_start <tarnwheel> <disc> [runs, default 20]
#include <fcntl.h>
#include <signal.h>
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

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
    double main_ms = -1, first_ms = -1, frame_ms = -1;
};

bool run_once(const char* program, const char* disc, const std::string& cards, Times* t)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        setenv("PSX_LAUNCHER_BOOT_TIMING", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("PSX_HEADLESS");
        execl(program, program, "--no-launcher", "--headless", "--disc", disc, "--exit-at-frame", "1",
              "--memcard-dir", cards.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (line.find("[boot-timing]") == 0 && line.find("host:main_enter") != std::string::npos)
            t->main_ms = ms;
        if (line.find("[boot-timing]") == 0 && line.find("guest:first_instruction") != std::string::npos)
            t->first_ms = ms;
        if (line.find("[boot-timing]") == 0 && line.find("guest:first_frame") != std::string::npos) {
            t->frame_ms = ms;
            break;
        }
        line.clear();
    }
    kill(pid, SIGKILL);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return t->main_ms >= 0 && t->first_ms >= 0 && t->frame_ms >= 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_cold_start <tarnwheel> <disc> [runs]";
    if (argc < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    const int runs = (int)bench_arg_count(argc, argv, 3, "runs", 20, 1, INT_MAX, usage);
    char tmpl[] = "/tmp/tw_cold_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string cards = std::string(tmpl) + "/cards";
    char program[4096], disc[4096];
    if (!realpath(argv[1], program) || !realpath(argv[2], disc)) {
        std::fprintf(stderr, "bench_cold_start: cannot find %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    // The program leaves its reports in the working folder.
    if (chdir(tmpl) != 0)
        return 1;
    std::vector<double> to_main, to_first, to_frame;
    for (int i = 0; i < runs; ++i) {
        Times t;
        if (!run_once(program, disc, cards, &t)) {
            std::fprintf(stderr, "bench_cold_start: run %d printed no start-up trace up to the first frame\n",
                         i);
            return 1;
        }
        to_main.push_back(t.main_ms);
        to_first.push_back(t.first_ms);
        to_frame.push_back(t.frame_ms);
    }
    std::printf("cold start over %d runs: exec to main %.2f ms (best %.2f), exec to the first guest instruction "
                "%.2f ms (best %.2f), exec to the first presented frame %.2f ms (best %.2f)\n",
                runs, median(to_main), *std::min_element(to_main.begin(), to_main.end()), median(to_first),
                *std::min_element(to_first.begin(), to_first.end()), median(to_frame),
                *std::min_element(to_frame.begin(), to_frame.end()));
    return 0;
}
