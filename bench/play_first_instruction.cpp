// Play to the first guest instruction: the real program opens its launcher
// (on a private Xvfb when no DISPLAY is set), the Play button is clicked
// through the X server, and the time from the launcher's action to the
// session's first guest instruction is read from the program's own start-up
// trace (PSX_LAUNCHER_BOOT_TIMING, one clock for both marks). The goal is
// under 100 ms. Prints the median and the best of the runs. The program
// runs as a copy in a scratch folder, which keeps the files a launch writes.
//   bench_play_first_instruction <tarnwheel> <disc> [runs, default 5]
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
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_xvfb.h"

namespace {

// The launcher window is named after the game.
constexpr const char* kTitle = " - Launcher$";

// The "total N ms" of a trace line.
double total_ms(const std::string& line)
{
    const size_t at = line.find("total");
    return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + 5);
}

std::string command_output(const std::string& cmd)
{
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f))
            out += buf;
        pclose(f);
    }
    return out;
}

// Clicks Play: the button sits at the launcher window's lower right.
bool click_play()
{
    const std::string win =
        command_output(std::string("xdotool search --onlyvisible --name '") + kTitle + "' 2>/dev/null");
    const long id = std::atol(win.c_str());
    if (id <= 0)
        return false;
    const std::string geo = command_output("xdotool getwindowgeometry " + std::to_string(id));
    int w = 0, h = 0;
    const size_t g = geo.find("Geometry:");
    if (g == std::string::npos || std::sscanf(geo.c_str() + g, "Geometry: %dx%d", &w, &h) != 2)
        return false;
    const std::string move = "xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(w - 130) +
                             " " + std::to_string(h - 62) + " click 1";
    return std::system(move.c_str()) == 0;
}

bool run_once(const char* program, const char* disc, const std::string& dir, double* ms)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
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
        setenv("OSTREL_UI_LANGUAGE", "en", 1);
        unsetenv("PSX_NO_LAUNCHER");
        execl(program, program, "--launcher", "--disc", disc, "--memcard-dir",
              (dir + "/cards").c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    double play = -1, first = -1;
    bool clicked = false;
    std::thread clicker;
    while (read(fds[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("[boot-timing]", 0) == 0) {
            if (!clicked && line.find("oui:first_swap") != std::string::npos) {
                clicked = true;
                // The window is drawn; a moment for the X server to map it.
                clicker = std::thread([pid] {
                    int i = 0;
                    while (i < 50 && !click_play()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        ++i;
                    }
                    // No Play button to press: end the run rather than wait.
                    if (i == 50)
                        kill(pid, SIGKILL);
                });
            }
            if (line.find("oui:action_requested") != std::string::npos)
                play = total_ms(line);
            if (line.find("guest:first_instruction") != std::string::npos) {
                first = total_ms(line);
                break;
            }
        }
        line.clear();
    }
    if (clicker.joinable())
        clicker.join();
    kill(pid, SIGKILL);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (play < 0 || first < 0)
        return false;
    *ms = first - play;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_play_first_instruction <tarnwheel> <disc> [runs]";
    if (argc < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    const int runs = (int)bench_arg_count(argc, argv, 3, "runs", 5, 1, INT_MAX, usage);
    char tmpl[] = "/tmp/tw_play_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    char program[4096], disc[4096];
    if (!realpath(argv[1], program) || !realpath(argv[2], disc)) {
        std::fprintf(stderr, "bench_play_first_instruction: cannot find %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    if (!bench_xvfb::start("1280x1024x24")) {
        std::fprintf(stderr, "bench_play_first_instruction: no X server\n");
        return 1;
    }
    // A launch writes settings.toml, bios.cfg and disc.cfg beside the
    // program: a copy in the scratch folder takes them.
    const std::string copy = std::string(tmpl) + "/tarnwheel";
    const std::string cp = "cp '" + std::string(program) + "' '" + copy + "'";
    if (std::system(cp.c_str()) != 0) {
        std::fprintf(stderr, "bench_play_first_instruction: cannot copy %s\n", program);
        bench_xvfb::stop();
        return 1;
    }
    // The built-in BIOS the copy looks for beside itself.
    const std::string bios = std::string(program).substr(0, std::string(program).rfind('/')) + "/bios";
    if (symlink(bios.c_str(), (std::string(tmpl) + "/bios").c_str()) != 0)
        std::perror("bench_play_first_instruction: bios folder");
    std::snprintf(program, sizeof program, "%s", copy.c_str());
    if (chdir(tmpl) != 0)
        return 1;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        double t = 0;
        if (!run_once(program, disc, tmpl, &t)) {
            std::fprintf(stderr, "bench_play_first_instruction: run %d did not go from Play to the guest (kept: %s)\n",
                         i, tmpl);
            bench_xvfb::stop();
            return 1;
        }
        ms.push_back(t);
    }
    bench_xvfb::stop();
    // The copy is large: the scratch folder goes.
    if (chdir("/") == 0)
        (void)std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    std::sort(ms.begin(), ms.end());
    std::printf("Play to the first guest instruction over %d runs: median %.1f ms, best %.1f ms (goal: under "
                "100 ms)\n",
                runs, ms[ms.size() / 2], ms.front());
    return 0;
}
