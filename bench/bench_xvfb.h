#pragma once
// A private X server for the window benchmarks when no DISPLAY is set:
// Xvfb picks a free display number and reports it on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_xvfb {

inline pid_t& server()
{
    static pid_t pid = -1;
    return pid;
}

// screen: Xvfb's "WxHxD" text.
inline bool start(const char* screen = "1024x768x24")
{
    if (std::getenv("DISPLAY"))
        return true;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    server() = fork();
    if (server() == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char fd[16];
        std::snprintf(fd, sizeof fd, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        num += c;
    close(fds[0]);
    if (num.empty())
        return false;
    setenv("DISPLAY", (":" + num).c_str(), 1);
    return true;
}

inline void stop()
{
    if (server() > 0) {
        kill(server(), SIGTERM);
        waitpid(server(), nullptr, 0);
        server() = -1;
    }
}

}  // namespace bench_xvfb
