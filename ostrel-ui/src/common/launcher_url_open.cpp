/*
 * Checks a link, searches PATH for xdg-open and starts it as a child process with its standard
 * streams on /dev/null. The caller returns at once while a detached thread waits for the child, so
 * success means the program started, not that a page opened.
 */
#include "launcher_url_open.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

extern char** environ;

namespace {

std::string find_opener()
{
    const char* path = getenv("PATH");
    if (!path) return "";
    std::string all = path;
    size_t at = 0;
    // Using <= lets an empty last entry be visited; at then becomes size + 1 and ends the loop.
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(at, end - at);
        at = end + 1;
        if (dir.empty() || dir[0] != '/') continue;  // relative PATH entries name no fixed program
        const std::string cand = dir + "/xdg-open";
        struct stat st;
        // The regular-file test is needed because directories can also pass X_OK.
        if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
    }
    return "";
}

}  // namespace

bool launcher_url_openable(const char* url)
{
    if (!url) return false;
    const bool https = strncmp(url, "https://", 8) == 0, http = strncmp(url, "http://", 7) == 0;
    if (!https && !http) return false;
    const size_t len = strlen(url);
    if (len <= (https ? 8u : 7u) || len > 2048) return false;
    for (const char* p = url; *p; ++p)
        if ((unsigned char)*p <= 0x20 || *p == 0x7f) return false;
    return true;
}

bool launcher_open_url(const char* url)
{
    if (!launcher_url_openable(url)) return false;
    const std::string exe = find_opener();
    if (exe.empty()) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string link = url;
    char* argv[] = {const_cast<char*>(exe.c_str()), link.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
    // Released before rc is tested so that both outcomes free it.
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // The opener may wait on the browser: reap it off the UI thread.
    std::thread([pid] {
        int st;
        // A signal can interrupt the wait; giving up then would leave a zombie process.
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
