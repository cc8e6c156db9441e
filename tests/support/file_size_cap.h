// A full disk without a small file system: body runs in a child process
// whose files cannot grow past `bytes` (a write beyond falls short, then
// fails with EFBIG; SIGXFSZ is ignored), so buffered bytes fail where a
// full disk would fail them. The child's stdout and stderr go to `log`,
// opened before the cap, and must stay shorter than it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace psx_test {

// The body's result as the child's exit status; -1 when the child did not
// end normally.
inline int run_with_file_cap(rlim_t bytes, const std::string& log, const std::function<int()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(99);
        setvbuf(stdout, nullptr, _IONBF, 0);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0)
            _exit(98);
        const int r = body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(r);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// As run_with_file_cap, with what the body writes on stderr handed back in
// told: through a pipe, which the cap does not reach, so a cap may be
// smaller than the message. The body must say less than a pipe holds.
inline int run_with_file_cap_told(rlim_t bytes, const std::string& log, std::string* told,
                                  const std::function<int()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const int r = run_with_file_cap(bytes, log, [&] {
        close(fds[0]);
        if (dup2(fds[1], 2) < 0)
            return 97;
        close(fds[1]);
        return body();
    });
    close(fds[1]);
    told->clear();
    char b[512];
    ssize_t n;
    while ((n = read(fds[0], b, sizeof b)) > 0)
        told->append(b, (size_t)n);
    close(fds[0]);
    return r;
}

}  // namespace psx_test
