// Background compilation. The command runs through /bin/sh -c, started by
// posix_spawn in its own process group (so shutdown can end the whole
// pipeline with one signal), under setpriv --pdeathsig where available (so
// it dies with us) and at a lowered priority. The PSX_OVERLAY_* variables
// and TMP go into the child's environment only: the running program's own
// environment is never changed (setenv is not thread-safe).
//
// A watch thread reads the child's stdout and stderr (one pipe), assembles
// lines of at most 1023 characters, keeps the last 8192 bytes, queues
// announced libraries and records the result line. A prepare thread checks
// and maps each announced library (three tries, 100 ms apart) off the
// emulation thread; at most one prepared image waits, and none is prepared
// while one is being committed. The emulation thread's poll commits one
// image per frame and, once the preparations ended after the child's
// output, decides the run: success needs exit code 0, a result line with no
// failed unit, and no parse, drop or load failure. Failures back off 1 s,
// 2 s, 4 s ... up to 300 s.
#include "autocompile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/host_span_ring.h"
#include "overlay_loader.h"

extern char** environ;

namespace {

constexpr size_t kCmdMax = 8191;
constexpr size_t kTail = 8192;
constexpr size_t kLineMax = 1023;
constexpr size_t kPathMax = 768;
// Announced libraries waiting for the worker: a child that announces faster
// than they are prepared cannot grow memory without bound (the rest are
// counted as dropped; the next rescan finds them in the cache).
constexpr size_t kPublishQueueMax = 4096;
constexpr int AC_PREPARE_ATTEMPTS = 3;
constexpr int AC_PREPARE_RETRY_MS = 100;
constexpr uint32_t AC_PUBLISH_READY_LIMIT = 1;

enum { AC_IDLE = 0, AC_RUNNING = 1, AC_DONE = 2 };

std::string s_cmd, s_cwd, s_cache_dir, s_captures;
int s_session_interpreted;
std::atomic<int> s_state;
std::thread s_watch_thread, s_prepare_thread;
std::atomic<pid_t> s_pid;

std::mutex s_out_lock;
std::string s_out;
std::string s_child_line;
bool s_child_line_overflow;
AutocompileStatus s_st;
std::condition_variable s_publish_cv;
struct PublishItem {
    OverlayPreparedImage* image;
    std::string path;
};
std::deque<std::string> s_publish_raw;
std::deque<PublishItem> s_publish_ready;
bool s_publish_preparing, s_publish_commit_active, s_publish_stop, s_publish_input_done;
uint32_t s_publish_prepare_count, s_publish_prepare_fail, s_publish_prepare_retry, s_publish_prepare_giveup;
uint64_t s_publish_prepare_total_us, s_publish_prepare_max_us, s_publish_prepare_last_us;

uint32_t s_runs, s_fails, s_consecutive_fails, s_rescans, s_stopped_at_quit, s_runs_with_result;
// Under s_out_lock.
uint32_t s_units_ok, s_units_failed, s_units_skipped, s_ready_highwater;
uint64_t s_retry_not_before_ms;
std::atomic<int> s_exit_code{-1};

const AutocompilePublisher kLoaderPublisher = {overlay_loader_prepare_published, overlay_loader_commit_published,
                                               overlay_loader_discard_prepared, overlay_loader_rescan};
AutocompilePublisher s_pub = kLoaderPublisher;

uint64_t now_ms()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* skip_ws(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')
        ++p;
    return p;
}

bool number(const char*& p, uint32_t* out)
{
    p = skip_ws(p);
    if (*p < '0' || *p > '9')
        return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (uint32_t)(*p++ - '0');
        if (v > 0xFFFFFFFFull)
            v = 0xFFFFFFFFull;
    }
    *out = (uint32_t)v;
    return true;
}

bool word(const char*& p, const char* w)
{
    p = skip_ws(p);
    const size_t n = std::strlen(w);
    if (std::strncmp(p, w, n) != 0)
        return false;
    p += n;
    return true;
}

void note_failure()
{
    ++s_fails;
    if (s_consecutive_fails < 31)
        ++s_consecutive_fails;
    const uint32_t n = s_consecutive_fails;
    const uint32_t shift = n > 1 ? std::min<uint32_t>(n - 1, 18) : 0;
    uint64_t wait = 1000ull << shift;
    if (wait > 300000)
        wait = 300000;
    s_retry_not_before_ms = now_ms() + wait;
    autocompile_report_broken_once();
}

// Under s_out_lock.
void take_line(const std::string& line)
{
    compile_report_line_locked(line.c_str());
    uint32_t ok, failed, skipped;
    if (autocompile_parse_result_line(line.c_str(), &ok, &failed, &skipped)) {
        s_st.shard_ok = ok;
        s_st.shard_fail = failed;
        s_st.shard_skipped = skipped;
        s_st.result_seen = 1;
        return;
    }
    static const char kPub[] = "PSX_SHARD_PUBLISHED ";
    if (line.compare(0, sizeof kPub - 1, kPub) == 0 && line.size() > sizeof kPub - 1) {
        const std::string path = line.substr(sizeof kPub - 1);
        if (path.size() >= kPathMax)
            ++s_st.parse_fail_run;
        else if (s_publish_raw.size() >= kPublishQueueMax)
            ++s_st.drops_run;
        else {
            try {
                s_publish_raw.push_back(path);
                ++s_st.published_run;
                s_publish_cv.notify_all();
            } catch (...) {
                ++s_st.drops_run;
            }
        }
    }
}

void append_output(const char* p, size_t n)
{
    std::lock_guard<std::mutex> lock(s_out_lock);
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (s_child_line_overflow)
                ++s_st.parse_fail_run;
            else
                take_line(s_child_line);
            s_child_line.clear();
            s_child_line_overflow = false;
        } else if (s_child_line.size() < kLineMax) {
            s_child_line += c;
        } else {
            s_child_line_overflow = true;
        }
    }
    s_out.append(p, n);
    if (s_out.size() > kTail)
        s_out.erase(0, s_out.size() - kTail);
}

void watch(int fd, pid_t pid)
{
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        append_output(buf, (size_t)n);
    }
    close(fd);
    int status = 0, code = -1;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // An exit status that could not be read is no success.
    if (got == pid && WIFEXITED(status))
        code = WEXITSTATUS(status);
    host_span_record(HSPAN_AC_CHILD, 0, 0, (unsigned)code);
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (!s_child_line.empty() || s_child_line_overflow)
            ++s_st.parse_fail_run;
        s_child_line.clear();
        s_child_line_overflow = false;
        s_pid.store(0);
    }
    s_exit_code.store(code);
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_publish_input_done = true;
    s_publish_cv.notify_all();
}

uint64_t mono_us()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Prepares announced libraries in order until the child's output ended and
// the queue is empty (the run is then done) or the run is stopped.
void prepare_main()
{
    std::unique_lock<std::mutex> lk(s_out_lock);
    for (;;) {
        s_publish_cv.wait(lk, [] { return s_publish_stop || !s_publish_raw.empty() || s_publish_input_done; });
        s_publish_cv.wait(lk, [] {
            return s_publish_stop || s_publish_raw.empty() ||
                   (s_publish_ready.size() < AC_PUBLISH_READY_LIMIT && !s_publish_commit_active);
        });
        if (s_publish_stop || s_publish_raw.empty())
            break;
        const std::string path = s_publish_raw.front();
        s_publish_raw.pop_front();
        s_publish_preparing = true;
        lk.unlock();
        OverlayPreparedImage* image = nullptr;
        uint64_t last_us = 0;
        for (int a = 0; a < AC_PREPARE_ATTEMPTS; ++a) {
            const uint64_t t0 = host_span_begin(), u0 = mono_us();
            image = s_pub.prepare ? s_pub.prepare(path.c_str()) : nullptr;
            last_us = mono_us() - u0;
            host_span_end(HSPAN_AC_PREPARE_IMAGE, t0, image ? 1u : 0u);
            if (image || a + 1 == AC_PREPARE_ATTEMPTS)
                break;
            lk.lock();
            ++s_publish_prepare_retry;
            const bool stopped = s_publish_cv.wait_for(lk, std::chrono::milliseconds(AC_PREPARE_RETRY_MS),
                                                       [] { return s_publish_stop; });
            lk.unlock();
            if (stopped)
                break;
        }
        lk.lock();
        s_publish_preparing = false;
        ++s_publish_prepare_count;
        s_publish_prepare_last_us = last_us;
        s_publish_prepare_total_us += last_us;
        s_publish_prepare_max_us = std::max(s_publish_prepare_max_us, last_us);
        s_publish_cv.notify_all();
        if (image) {
            s_publish_cv.wait(lk, [] { return s_publish_stop || s_publish_ready.size() < AC_PUBLISH_READY_LIMIT; });
            if (s_publish_stop) {
                lk.unlock();
                if (s_pub.discard)
                    s_pub.discard(image);
                return;
            }
            s_publish_ready.push_back(PublishItem{image, path});
            s_ready_highwater = std::max(s_ready_highwater, (uint32_t)s_publish_ready.size());
        } else {
            ++s_publish_prepare_fail;
            ++s_publish_prepare_giveup;
            ++s_st.load_fail_run;
        }
    }
    const bool stopped = s_publish_stop;
    lk.unlock();
    if (!stopped)
        s_state.store(AC_DONE);
}

// Under s_out_lock: drops what a run left unprepared or uncommitted.
void publication_discard_locked()
{
    s_publish_raw.clear();
    for (PublishItem& it : s_publish_ready)
        if (s_pub.discard)
            s_pub.discard(it.image);
    s_publish_ready.clear();
    s_publish_cv.notify_all();
}

void join_threads()
{
    if (s_prepare_thread.joinable())
        s_prepare_thread.join();
    if (s_watch_thread.joinable())
        s_watch_thread.join();
}

// The child's environment: ours without TMP, TEMP, TMPDIR and PSX_OVERLAY_*,
// then the overlay variables and, with a cache folder, its tmp folder.
bool child_env(std::vector<std::string>& env)
{
    for (char** e = environ; e && *e; ++e) {
        const char* v = *e;
        if (!strncasecmp(v, "TMP=", 4) || !strncasecmp(v, "TEMP=", 5) || !strncmp(v, "TMPDIR=", 7) ||
            !strncmp(v, "PSX_OVERLAY_", 12))
            continue;
        env.emplace_back(v);
    }
    if (!s_cache_dir.empty()) {
        env.push_back("PSX_OVERLAY_CACHE_DIR=" + s_cache_dir);
        const std::string tmp = s_cache_dir + "/tmp";
        mkdir(tmp.c_str(), 0700);
        struct stat st;
        if (stat(tmp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        env.push_back("TMP=" + tmp);
        env.push_back("TEMP=" + tmp);
        env.push_back("TMPDIR=" + tmp);
    }
    if (!s_captures.empty())
        env.push_back("PSX_OVERLAY_CAPTURES=" + s_captures);
    env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    env.push_back("PSX_OVERLAY_FLAVOR=0");
    env.push_back("PSX_OVERLAY_ARCH_ABI=linux-x64");
    return true;
}

bool pending_publication()
{
    std::lock_guard<std::mutex> lock(s_out_lock);
    return !s_publish_raw.empty() || !s_publish_ready.empty() || s_publish_preparing || s_publish_commit_active;
}

void account_result()
{
    if (!s_st.result_seen)
        return;
    ++s_runs_with_result;
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_units_ok += s_st.shard_ok;
    s_units_failed += s_st.shard_fail;
    s_units_skipped += s_st.shard_skipped;
}

void finish_run()
{
    join_threads();
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (!s_st.result_seen) {
            const size_t at = s_out.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                std::string line = s_out.substr(at, 255);
                line = line.substr(0, line.find('\n'));
                uint32_t ok, failed, skipped;
                if (autocompile_parse_result_line(line.c_str(), &ok, &failed, &skipped)) {
                    s_st.shard_ok = ok;
                    s_st.shard_fail = failed;
                    s_st.shard_skipped = skipped;
                    s_st.result_seen = 1;
                }
            }
        }
    }
    account_result();
    s_state.store(AC_IDLE);
    if (s_pub.rescan)
        s_pub.rescan();
    ++s_rescans;
    const bool ok = s_exit_code.load() == 0 && s_st.result_seen && s_st.shard_fail == 0 && s_st.parse_fail_run == 0 &&
                    s_st.load_fail_run == 0 && s_st.drops_run == 0;
    if (ok) {
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
    } else {
        note_failure();
    }
}

// A word of the command: quoted up to the closing quote, else up to the
// next blank; at most 259 characters.
std::string command_word(const char* p)
{
    std::string w;
    if (*p == '"') {
        for (++p; *p && *p != '"' && w.size() < 259; ++p)
            w += *p;
    } else {
        for (; *p && *p != ' ' && *p != '\t' && w.size() < 259; ++p)
            w += *p;
    }
    return w;
}

bool exists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string on_path(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    for (const char* p = path ? path : ""; *p;) {
        const char* e = std::strchr(p, ':');
        const std::string dir(p, e ? (size_t)(e - p) : std::strlen(p));
        // An empty entry would mean the working folder: never searched.
        if (!dir.empty()) {
            const std::string full = dir + "/" + name;
            struct stat st;
            if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
                return full;
        }
        if (!e)
            break;
        p = e + 1;
    }
    return std::string();
}

// What can be told before any run: a command whose program or whose named
// paths do not exist fails every time.
void check_configuration()
{
    const std::string first = command_word(skip_ws(s_cmd.c_str()));
    // A shell assignment in front of the program names no program.
    if (!first.empty() && first.find('=') == std::string::npos) {
        const std::string found = on_path(first);
        if (!found.empty()) {
            std::printf("tarnwheel: overlay autocompile interpreter: %s\n", found.c_str());
        } else {
            autocompile_set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run "
                                     "will fail and overlay execution will stay in the interpreter.",
                                     first.c_str());
            std::printf("tarnwheel: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every "
                        "compile run will fail.\n",
                        first.c_str());
        }
    }
    for (const char* option : {"--durureiler", "--runtime-include"}) {
        const size_t at = s_cmd.find(option);
        if (at == std::string::npos)
            continue;
        const char* p = s_cmd.c_str() + at + std::strlen(option);
        while (*p == ' ' || *p == '\t' || *p == '=')
            ++p;
        const std::string value = command_word(p);
        if (value.empty())
            continue;
        const std::string resolved = value[0] == '/' || s_cwd.empty() ? value : s_cwd + "/" + value;
        if (exists(resolved))
            continue;
        autocompile_set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). "
                                 "Every compile will fail and overlay execution will stay in the interpreter. Fix the "
                                 "path in [runtime] overlay_autocompile_cmd, or build the durureiler where it points.",
                                 option, value.c_str(), resolved.c_str());
        std::printf("tarnwheel: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n  Every "
                    "overlay compile will fail and execution will stay in the interpreter.\n  Query the debug server's "
                    "autocompile_status (\"degraded_reason\") to see this without a console.\n",
                    option, value.c_str(), resolved.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int autocompile_parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped)
{
    if (!line || std::strncmp(line, "PSX_SHARD_RESULT", 16) != 0)
        return 0;
    const char* p = line + 16;
    uint32_t a, b, c;
    if (!word(p, "ok=") || !number(p, &a) || !word(p, "failed=") || !number(p, &b) || !word(p, "skipped=") ||
        !number(p, &c))
        return 0;
    for (;;) {
        const char* q = p;
        while (*q == ' ' || *q == '\t' || *q == '\r')
            ++q;
        if (!*q)
            break;
        if (q == p)
            return 0;
        const char* k = q;
        while ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9') || *q == '_')
            ++q;
        if (q == k || *q != '=')
            return 0;
        const char* d = ++q;
        while (*q >= '0' && *q <= '9')
            ++q;
        if (q == d)
            return 0;
        p = q;
    }
    if (ok)
        *ok = a;
    if (failed)
        *failed = b;
    if (skipped)
        *skipped = c;
    return 1;
}

void autocompile_set_publisher(const AutocompilePublisher* publisher)
{
    s_pub = publisher ? *publisher : kLoaderPublisher;
}

void autocompile_configure(const char* command, const char* cwd)
{
    if (s_session_interpreted)
        return;
    const size_t n = command ? std::strlen(command) : 0;
    if (n > kCmdMax) {
        std::fprintf(stderr,
                     "tarnwheel: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     n, kCmdMax);
        s_cmd.clear();
    } else {
        s_cmd = command ? command : "";
    }
    s_cwd = cwd ? cwd : "";
    if (!s_cmd.empty())
        check_configuration();
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures)
{
    if (s_session_interpreted)
        return;
    s_cache_dir = cache_dir ? cache_dir : "";
    s_captures = captures ? captures : "";
}

int autocompile_configured(void) { return !s_session_interpreted && !s_cmd.empty(); }
int autocompile_busy(void) { return s_state.load() != AC_IDLE; }
uint32_t autocompile_failure_count(void) { return s_fails; }
pid_t autocompile_child_pid(void) { return s_pid.load(); }
int autocompile_session_interpreted_sealed(void) { return s_session_interpreted; }

int autocompile_request(void)
{
    if (!autocompile_configured() || s_state.load() != AC_IDLE)
        return 0;
    if (s_retry_not_before_ms && now_ms() < s_retry_not_before_ms)
        return 0;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (s_publish_preparing || s_publish_commit_active)
            return 0;
        publication_discard_locked();
    }
    const uint64_t t0 = host_span_begin();
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_out.clear();
        s_child_line.clear();
        s_child_line_overflow = false;
        s_st = AutocompileStatus{};
        s_publish_stop = s_publish_input_done = s_publish_commit_active = false;
        s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
        s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
        s_ready_highwater = 0;
        compile_report_begin_run_locked();
    }
    s_exit_code.store(-1);
    std::vector<std::string> env;
    int fds[2] = {-1, -1};
    if (!child_env(env) || pipe2(fds, O_CLOEXEC) != 0) {
        note_failure();
        return 0;
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const bool pdeath = access("/usr/bin/setpriv", X_OK) == 0;
    std::vector<const char*> argv;
    if (pdeath)
        argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
    argv.push_back("/bin/sh");
    argv.push_back("-c");
    argv.push_back(s_cmd.c_str());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    if (!s_cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, s_cwd.c_str());
    sigset_t none, def;
    sigemptyset(&none);
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTERM);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &def);
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, &at, const_cast<char* const*>(argv.data()), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        note_failure();
        return 0;
    }
    // Below our own priority, for the whole group it starts.
    setpriority(PRIO_PROCESS, (id_t)pid, 10);
    s_pid.store(pid);
    s_state.store(AC_RUNNING);
    ++s_runs;
    bool prepare_started = false;
    try {
        s_prepare_thread = std::thread(prepare_main);
        prepare_started = true;
        s_watch_thread = std::thread(watch, fds[0], pid);
    } catch (...) {
        if (prepare_started) {
            {
                std::lock_guard<std::mutex> lock(s_out_lock);
                s_publish_stop = true;
                s_publish_cv.notify_all();
            }
            s_prepare_thread.join();
        }
        kill(-pid, SIGKILL);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        s_pid.store(0);
        s_state.store(AC_IDLE);
        note_failure();
        return 0;
    }
    host_span_end(HSPAN_AC_REQUEST, t0, 0);
    return 1;
}

void autocompile_poll_main(void)
{
    if (s_session_interpreted || s_cmd.empty())
        return;
    OverlayPreparedImage* image = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (!s_publish_ready.empty()) {
            image = s_publish_ready.front().image;
            s_publish_ready.pop_front();
            s_publish_commit_active = true;
        }
    }
    if (image) {
        // The loader takes the image whatever it decides.
        const int r = s_pub.commit ? s_pub.commit(image) : 0;
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (r <= 0 && r != -2)
            ++s_st.load_fail_run;
        s_publish_commit_active = false;
        s_publish_cv.notify_all();
        ++s_rescans;
        return;
    }
    if (s_state.load() == AC_DONE && !pending_publication()) {
        const uint64_t t0 = host_span_begin();
        finish_run();
        host_span_end(HSPAN_AC_DONE_JOIN, t0, 0);
    }
}

void autocompile_shutdown(void)
{
    const int state = s_state.load();
    if (state == AC_IDLE && !s_watch_thread.joinable() && !s_prepare_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_publish_stop = true;
        s_publish_cv.notify_all();
        if (const pid_t pid = s_pid.load())
            kill(-pid, SIGKILL);
    }
    join_threads();
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        publication_discard_locked();
    }
    if (state == AC_RUNNING)
        ++s_stopped_at_quit;
    account_result();
    s_st.result_seen = 0;
    s_state.store(AC_IDLE);
}

int autocompile_session_set_interpreted(int sealed)
{
    sealed = sealed ? 1 : 0;
    if (sealed == s_session_interpreted)
        return 1;
    if (s_state.load() != AC_IDLE || s_watch_thread.joinable() || s_prepare_thread.joinable() || s_pid.load() ||
        pending_publication())
        return 0;
    s_session_interpreted = sealed;
    return 1;
}

int autocompile_toolchain_available(void)
{
    static int s_cached = -1;
    if (s_cached >= 0)
        return s_cached;
    s_cached = 0;
    const char* path = std::getenv("PATH");
    for (const char* p = path ? path : ""; *p && !s_cached;) {
        const char* e = std::strchr(p, ':');
        const size_t n = e ? (size_t)(e - p) : std::strlen(p);
        if (n > 0 && n < 480) {
            for (const char* cc : {"gcc", "cc", "clang"}) {
                char full[512];
                std::snprintf(full, sizeof full, "%.*s/%s", (int)n, p, cc);
                struct stat st;
                if (stat(full, &st) == 0 && S_ISREG(st.st_mode) && access(full, X_OK) == 0) {
                    s_cached = 1;
                    break;
                }
            }
        }
        if (!e)
            break;
        p = e + 1;
    }
    return s_cached;
}

int autocompile_check_toolchain_hash(const char* include_dir, uint32_t runtime_hash)
{
    if (!include_dir || !*include_dir || !runtime_hash)
        return 1;
    char file[600];
    std::snprintf(file, sizeof file, "%s/overlay_codegen_hash.h", include_dir);
    struct stat st;
    if (stat(file, &st) != 0)
        return 1;
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "tarnwheel: %s is not a regular file; the toolchain's codegen hash is not checked\n", file);
        return 1;
    }
    const int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 1;
    char text[1024];
    size_t n = 0;
    for (ssize_t r; n < sizeof text - 1 && (r = read(fd, text + n, sizeof text - 1 - n)) != 0;) {
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        n += (size_t)r;
    }
    close(fd);
    text[n] = 0;
    const char* at = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
    if (!at)
        return 1;
    const char* q = skip_ws(at + 24);
    if (*q < '0' || *q > '9')
        return 1;
    char* end = nullptr;
    const unsigned long named = std::strtoul(q, &end, 0);
    if (end == q || named == runtime_hash)
        return 1;
    autocompile_set_degraded(
        "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
        "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
        "Restage overlay_toolchain/ from the framework this runtime was built against (tarnwheel_cli.py rebuild, or "
        "tools/release_stage.py).",
        file, named, runtime_hash);
    return 0;
}

static void autocompile_get_status_locked(AutocompileStatus* out);

void autocompile_get_status(AutocompileStatus* out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> lock(s_out_lock);
    autocompile_get_status_locked(out);
}

static int autocompile_with_output_lock(int try_only, void (*fn)(void*), void* ctx)
{
    std::unique_lock<std::mutex> lock(s_out_lock, std::defer_lock);
    if (try_only) {
        if (!lock.try_lock())
            return 0;
    } else {
        lock.lock();
    }
    fn(ctx);
    return 1;
}

static size_t autocompile_output_tail_locked(char* out, size_t max)
{
    const size_t n = std::min(max, s_out.size());
    std::memcpy(out, s_out.data() + s_out.size() - n, n);
    return n;
}

static void autocompile_totals_locked(AutocompileTotals* out)
{
    out->units_ok = s_units_ok;
    out->units_failed = s_units_failed;
    out->units_skipped = s_units_skipped;
    out->runs_with_result = s_runs_with_result;
    out->publish_ready = (uint32_t)s_publish_ready.size();
    out->publish_ready_highwater = s_ready_highwater;
    out->publish_preparing = s_publish_preparing ? 1u : 0u;
    out->prepare_count = s_publish_prepare_count;
    out->prepare_fail = s_publish_prepare_fail;
    out->prepare_retry = s_publish_prepare_retry;
    out->prepare_giveup = s_publish_prepare_giveup;
    out->prepare_total_us = s_publish_prepare_total_us;
    out->prepare_max_us = s_publish_prepare_max_us;
    out->prepare_last_us = s_publish_prepare_last_us;
}

static void autocompile_get_status_locked(AutocompileStatus* out)
{
    *out = s_st;
    out->state = s_state.load();
    out->runs = s_runs;
    out->fails = s_fails;
    out->consecutive_fails = s_consecutive_fails;
    out->rescans = s_rescans;
    out->runs_stopped_at_quit = s_stopped_at_quit;
    out->runs_with_result = s_runs_with_result;
    out->exit_code = s_exit_code.load();
    out->retry_not_before_ms = s_retry_not_before_ms;
}

namespace {
const CompileReportSource kReportSource = {autocompile_with_output_lock, autocompile_output_tail_locked,
                                           autocompile_totals_locked,    autocompile_get_status_locked,
                                           autocompile_get_status,       autocompile_configured};
[[maybe_unused]] const bool s_report_source = (compile_report_set_source(&kReportSource), true);
}  // namespace
