/*
 * Replaces the running process with a fresh image of itself, and separately quotes arguments for a
 * Windows command line. A relaunch builds the argument list first, so unusable arguments fail
 * before anything is released; then it runs the registered release hook, marks the descriptors and
 * calls execv. The drop rule and the hook are plain static pointers, so they must be set before
 * the relaunch that relies on them.
 */
#include "frame/self_relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

PsxRelaunchDropFn s_drop;
void (*s_before_exec)(void);

bool needs_quotes(const char* a)
{
    if (!*a)
        return true;
    for (const char* p = a; *p; ++p)
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '"')
            return true;
    return false;
}

// Counts every byte, stored or not, so one pass over the argument serves both measuring and
// writing.
struct QuoteOut {
    char* out;
    size_t cap;
    size_t pos = 0;
    // The last byte stays free for the terminator.
    void put(char c)
    {
        if (out && pos + 1 < cap)
            out[pos] = c;
        ++pos;
    }
    void put_n(char c, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put(c);
    }
};

}  // namespace

extern "C" {

// As an example, the four characters x, space, y, backslash come out as seven: two quotes, the
// three plain characters and the backslash doubled.
size_t psx_win_cmdline_quote(const char* arg, char* out, size_t cap)
{
    const char* a = arg ? arg : "";
    QuoteOut q{out, cap};
    if (!needs_quotes(a)) {
        for (const char* p = a; *p; ++p)
            q.put(*p);
    } else {
        q.put('"');
        const char* p = a;
        for (;;) {
            // A run of backslashes is counted first, because what follows it decides how many are
            // written.
            size_t n = 0;
            while (*p == '\\') {
                ++n;
                ++p;
            }
            if (!*p) {
                q.put_n('\\', 2 * n);
                break;
            }
            if (*p == '"') {
                q.put_n('\\', 2 * n + 1);
                q.put('"');
            } else {
                q.put_n('\\', n);
                q.put(*p);
            }
            ++p;
        }
        q.put('"');
    }
    // Truncated output still ends in a zero: with cap 4 and a length of 10, it goes to index 3.
    if (out && cap > 0)
        out[q.pos < cap - 1 ? q.pos : cap - 1] = 0;
    return q.pos;
}

char* psx_win_cmdline_join(int argc, const char* const* argv)
{
    // One byte for the terminator, plus each argument with a separator. The last argument needs no
    // separator, so one byte stays spare.
    size_t total = 1;
    for (int i = 0; i < argc; ++i)
        total += psx_win_cmdline_quote(argv ? argv[i] : nullptr, nullptr, 0) + 1;
    char* line = static_cast<char*>(std::malloc(total));
    if (!line)
        return nullptr;
    size_t pos = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line[pos++] = ' ';
        // Each call writes a terminator that the next separator overwrites.
        pos += psx_win_cmdline_quote(argv ? argv[i] : nullptr, line + pos, total - pos);
    }
    line[pos] = 0;
    return line;
}

void psx_relaunch_set_drop_rule(PsxRelaunchDropFn fn) { s_drop = fn; }

void psx_relaunch_set_before_exec(void (*fn)(void)) { s_before_exec = fn; }

int psx_relaunch_mark_cloexec(void)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return 0;
#endif
    // Kernels without the flag: one descriptor at a time.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    // The listing's own descriptor is skipped, since closedir closes it before the exec.
    const int own = ::dirfd(d);
    int rc = 0;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Entries that are not plain numbers, such as the dot directories, are skipped here too.
        if (end == e->d_name || *end || fd <= 2 || fd == own)
            continue;
        const int flags = ::fcntl((int)fd, F_GETFD);
        // A failure is remembered but the loop goes on, so the remaining descriptors still get
        // marked.
        if (flags < 0 || ::fcntl((int)fd, F_SETFD, flags | FD_CLOEXEC) != 0)
            rc = -1;
    }
    ::closedir(d);
    return rc;
}

void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_n)
{
    if (extra_n < 0 || !extra)
        extra_n = 0;
    const std::vector<std::string> args = psx_relaunch_arguments(argc, argv, extra, extra_n);
    if (args.empty()) {
        errno = EINVAL;
        return;
    }
    // These pointers borrow the strings in args, which must stay unchanged until execv; the null
    // ends the vector.
    std::vector<char*> ptrs;
    ptrs.reserve(args.size() + 1);
    for (const std::string& a : args)
        ptrs.push_back(const_cast<char*>(a.c_str()));
    ptrs.push_back(nullptr);
    // Exec discards unwritten stdio buffers. The second flush, after the hook, catches what the
    // hook itself printed.
    std::fflush(nullptr);
    if (s_before_exec)
        s_before_exec();
    std::fflush(nullptr);
    if (psx_relaunch_mark_cloexec() != 0) {
        // A descriptor that cannot be marked would leak into the new image.
        errno = EBADF;
        return;
    }
    ::execv("/proc/self/exe", ptrs.data());
}

void psx_relaunch_self(int argc, char** argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }
}

std::vector<std::string> psx_relaunch_arguments(int argc, char** argv, const char* const* extra, int extra_n)
{
    std::vector<std::string> out;
    if (argc < 1 || !argv || !argv[0])
        return out;
    if (extra_n < 0 || !extra)
        extra_n = 0;
    out.emplace_back(argv[0]);
    // The rule sees original indexes and is never asked about argv[0]. A result of 2 skips a
    // switch and its value; a count past the end just ends the loop.
    for (int i = 1; i < argc && argv[i];) {
        const int drop = s_drop ? s_drop(argc, argv, i, extra, extra_n) : 0;
        if (drop > 0) {
            i += drop;
            continue;
        }
        out.emplace_back(argv[i]);
        ++i;
    }
    for (int i = 0; i < extra_n; ++i)
        if (extra[i])
            out.emplace_back(extra[i]);
    return out;
}
