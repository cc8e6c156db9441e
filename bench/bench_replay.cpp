// Replays' host-time cost: the same headless run of a disc for N frames,
// steered by the same input script, three ways: plain, recording a replay
// from power-on (a checkpoint every 60 frames, a state digest every 60),
// and playing that replay back. Runs alternate; each mode's median CPU
// time (user + system of the child) is compared with the plain run's.
//   bench_replay <tarnwheel> <disc> <game.toml> [frames, default 3600] [runs of each, default 5]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_args.h"

namespace {

namespace fs = std::filesystem;

struct Run {
    double cpu_s = -1, wall_s = -1;
    int status = -1;
};

// The child's CPU time; args after the program's own.
Run run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& dir)
{
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        for (char** e = environ; *e;)
            if (std::strncmp(*e, "PSX_", 4) == 0)
                unsetenv(std::string(*e, std::strchr(*e, '=') - *e).c_str());
            else
                ++e;
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const std::string& kv : env)
            putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return r;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return r;
}

double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double median(const std::vector<double>& in)
{
    std::vector<double> v = in;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_replay <tarnwheel> <disc> <game.toml> [frames] [runs]";
    if (argc < 4) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    const std::string tw = fs::absolute(argv[1]).string(), disc = fs::absolute(argv[2]).string(),
                      game = fs::absolute(argv[3]).string();
    const int frames = (int)bench_arg_count(argc, argv, 4, "frames", 3600, 1, INT_MAX, usage);
    const int runs = (int)bench_arg_count(argc, argv, 5, "runs", 5, 1, INT_MAX, usage);
    const fs::path work = fs::temp_directory_path() / ("bench_replay_" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string script = (work / "script.txt").string();
    {
        FILE* f = std::fopen(script.c_str(), "w");
        static const char* words[] = {"-", "RIGHT", "RIGHT+CROSS", "DOWN", "LEFT+UP", "UP", "LEFT", "DOWN+CROSS"};
        for (int i = 0; i < frames; i += 90)
            std::fprintf(f, "%d %s\n", i, words[(i / 90) % 8]);
        std::fclose(f);
    }
    auto base_args = [&](const std::string& dir) {
        return std::vector<std::string>{"--no-launcher", "--headless", "--disc", disc, "--game", game,
                                        "--memcard-dir", dir + "/cards"};
    };
    std::vector<double> plain, record, play, plain_wall, record_wall, play_wall;
    for (int i = 0; i < runs; ++i) {
        const std::string dir = (work / ("run" + std::to_string(i))).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string file = dir + "/bench.psxrpl";

        std::vector<std::string> a = base_args(dir);
        a.insert(a.end(), {"--input-script", script, "--exit-at-frame", std::to_string(frames)});
        const Run p = run(tw, a, {}, dir);

        a = base_args(dir);
        a.insert(a.end(), {"--input-script", script});
        const Run r = run(tw, a,
                          {"PSX_REPLAY_RECORD_FILE=" + file, "PSX_REPLAY_RECORD_BOOT=1",
                           "PSX_REPLAY_RECORD_FRAMES=" + std::to_string(frames), "PSX_REPLAY_EXIT_AT_END=1"},
                          dir);

        a = base_args(dir);
        a.insert(a.end(), {"--replay", file, "--replay-verdict", dir + "/verdict.json"});
        const Run q = run(tw, a, {"PSX_REPLAY_EXIT_AT_END=1"}, dir);
        if (p.status != 0 || r.status != 0 || q.status != 0) {
            std::fprintf(stderr, "bench_replay: run %d ended with %d / %d / %d (plain / record / play)\n", i, p.status,
                         r.status, q.status);
            return 1;
        }
        plain.push_back(p.cpu_s);
        record.push_back(r.cpu_s);
        play.push_back(q.cpu_s);
        plain_wall.push_back(p.wall_s);
        record_wall.push_back(r.wall_s);
        play_wall.push_back(q.wall_s);
        std::printf("run %d: CPU plain %.3f s, record %.3f s, play %.3f s; wall %.3f, %.3f, %.3f s\n", i, p.cpu_s,
                    r.cpu_s, q.cpu_s, p.wall_s, r.wall_s, q.wall_s);
    }
    fs::remove_all(work);
    const auto report = [&](const char* what, const std::vector<double>& a, const std::vector<double>& b,
                            const std::vector<double>& c) {
        // The least of each is the least disturbed by other work on the
        // machine; the median is printed beside it.
        for (int k = 0; k < 2; ++k) {
            const auto pick = k ? median : least;
            const double mp = pick(a), mr = pick(b), mq = pick(c);
            std::printf("frames %d, %s %s: plain %.3f s, record %.3f s (ratio %.4f, %+.2f %%), "
                        "play %.3f s (ratio %.4f, %+.2f %%); goal under +3 %%\n",
                        frames, k ? "median" : "least", what, mp, mr, mr / mp, (mr / mp - 1) * 100, mq, mq / mp,
                        (mq / mp - 1) * 100);
        }
    };
    report("host CPU time", plain, record, play);
    report("wall time", plain_wall, record_wall, play_wall);
    return 0;
}
