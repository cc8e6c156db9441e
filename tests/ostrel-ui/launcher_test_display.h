#pragma once
// A private Xvfb for a launcher window test program (-displayfd, no TCP,
// no reset between clients), stopped by its pid when the object goes, and
// by the kernel when the test program ends without that (a display kept for
// the whole program is never destroyed).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace launcher_test {

class Display {
public:
    Display()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            char fd[16];
            snprintf(fd, sizeof fd, "%d", fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {0};
        size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0) break;
            got += (size_t)n;
            if (memchr(buf, '\n', got)) break;
        }
        close(fds[0]);
        const int num = atoi(buf);
        if (got > 0 && buf[0] >= '0' && buf[0] <= '9') name_ = ":" + std::to_string(num);
    }
    ~Display()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A window test's launcher on display d: the X11 driver with Mesa's
// software GL, a 1000 x 700 work area and the system's own scale.
inline void use_display(const Display& d)
{
    setenv("DISPLAY", d.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LNG_FORCE_USABLE_BOUNDS", "1000x700", 1);
    unsetenv("LNG_FORCE_SCALE");
}

}  // namespace launcher_test
