// Live commands over a text file that a developer appends to.
//
// The poll looks at the file's last-write time and size at most every
// 250 ms and reads it (its first 64 KiB) only when either changed. The
// text applied last is kept: when the new text starts with all of it, only
// the complete lines after it are applied; otherwise the file was
// rewritten or cut and every complete line is applied again from the top.
// A line counts once it ends with a line feed, so a line still being
// written is left for a later look.
//
// On such a re-application the one-shot words ("quit", "mark") act only
// where a line is new: a line identical to the one the old text held at
// the same line number was acted on already, and a rewritten file that
// still holds its old "quit" must not end the run a second time. Keys are
// settings and are simply applied again.
#include "diagnostics/live_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_user_file.h"

namespace {

constexpr int kMaxKeys = 64;
constexpr size_t kKeyCap = 64;
constexpr size_t kValueCap = 256;
constexpr size_t kMsgCap = 160;
constexpr size_t kReadCap = 65536;
constexpr size_t kPathCap = 1024;
constexpr uint64_t kPollMs = 250;

struct LiveKey {
    char key[kKeyCap];
    psx_live_handler handler;
};

LiveKey s_keys[kMaxKeys];
int s_nkeys;
void (*s_quit)(void);
int s_state;  // 0 not configured, 1 on, -1 off
char s_path[kPathCap];
uint64_t s_next_ms;
bool s_have_stamp;
int64_t s_stamp_mtime;  // nanoseconds
int64_t s_stamp_size;
char* s_applied;
size_t s_applied_len;
std::string s_last_refusal;

void log_line(uint64_t now_ms, const char* fmt, const char* a, const char* b)
{
    std::fprintf(stderr, "[live] t=%.1fs ", (double)now_ms / 1000.0);
    std::fprintf(stderr, fmt, a ? a : "", b ? b : "");
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

const LiveKey* find_key(const char* key)
{
    for (int i = 0; i < s_nkeys; ++i)
        if (std::strcmp(s_keys[i].key, key) == 0)
            return &s_keys[i];
    return nullptr;
}

bool is_blank(char c) { return std::isspace((unsigned char)c) != 0; }

// Copies [b, e) trimmed at both ends into out (cut to cap - 1); returns the
// trimmed length.
size_t copy_trimmed(const char* b, const char* e, char* out, size_t cap)
{
    while (b < e && is_blank(*b))
        ++b;
    while (e > b && is_blank(e[-1]))
        --e;
    const size_t n = (size_t)(e - b);
    if (out && cap) {
        const size_t m = n < cap - 1 ? n : cap - 1;
        std::memcpy(out, b, m);
        out[m] = 0;
    }
    return n;
}

void apply_line(const char* line, uint64_t now_ms, bool one_shot)
{
    char key[kKeyCap], value[kValueCap];
    const int kind = psx_live_parse_line(line, key, sizeof key, value, sizeof value);
    if (kind == 0)
        return;
    if (kind < 0) {
        char cut[121];
        std::snprintf(cut, sizeof cut, "%s", line);
        log_line(now_ms, "malformed line ignored: %.120s%s", cut, "");
        return;
    }
    if (std::strcmp(key, "quit") == 0) {
        if (!one_shot)
            return;
        if (s_quit) {
            log_line(now_ms, "quit: graceful exit requested%s%s", "", "");
            s_quit();
        } else {
            log_line(now_ms, "quit: no quit handler (ignored)%s%s", "", "");
        }
        return;
    }
    if (std::strcmp(key, "mark") == 0) {
        if (one_shot)
            log_line(now_ms, "mark %s%s", value, "");
        return;
    }
    const LiveKey* k = find_key(key);
    if (!k) {
        log_line(now_ms, "unknown key %s (ignored; value '%s')", key, value);
        return;
    }
    char msg[kMsgCap] = {};
    if (k->handler(value, msg, sizeof msg) == 0) {
        char kv[kKeyCap + kValueCap + 1];
        std::snprintf(kv, sizeof kv, "%s=%s", key, value);
        log_line(now_ms, "%s -> %s", kv, msg);
    } else {
        log_line(now_ms, "%s: bad value '%s' (ignored)", key, value);
    }
}

// The next line of the old applied text from *at (moved past it), or
// false when the old text has no more.
bool next_old_line(size_t* at, const char** b, size_t* len)
{
    if (*at >= s_applied_len)
        return false;
    const char* nl = static_cast<const char*>(std::memchr(s_applied + *at, '\n', s_applied_len - *at));
    const size_t end = nl ? (size_t)(nl - s_applied) : s_applied_len;
    *b = s_applied + *at;
    *len = end - *at;
    if (*len && (*b)[*len - 1] == '\r')
        --*len;
    *at = end + 1;
    return true;
}

// The attributes of the file: false when it is missing or not a regular
// file (said once, until the reason changes).
bool file_stamp(int64_t* mtime, int64_t* size, uint64_t now_ms)
{
    struct stat st {};
    if (::stat(s_path, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        const std::string why = std::string(s_path) + " is not a regular file (" +
                                host_user_file_kind((unsigned)st.st_mode) + ")";
        if (why != s_last_refusal) {
            s_last_refusal = why;
            log_line(now_ms, "live-command file %s%s: not read", why.c_str(), "");
        }
        return false;
    }
    *mtime = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    *size = (int64_t)st.st_size;
    return true;
}

// At most the first 64 KiB, zero-terminated; null when it cannot be read.
char* read_text(size_t* len, uint64_t now_ms)
{
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    const int fd = host_user_file_open(s_path, UINT64_MAX, &size, &result, why);
    if (fd < 0) {
        if (result == HostUserFile::Refused && why != s_last_refusal) {
            s_last_refusal = why;
            log_line(now_ms, "live-command file %s%s: not read", why.c_str(), "");
        }
        return nullptr;
    }
    char* buf = static_cast<char*>(std::malloc(kReadCap + 1));
    if (!buf) {
        ::close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < kReadCap) {
        const ssize_t n = ::read(fd, buf + got, kReadCap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    ::close(fd);
    buf[got] = 0;
    *len = got;
    s_last_refusal.clear();
    return buf;
}

}  // namespace

extern "C" {

int psx_live_register(const char* key, psx_live_handler handler)
{
    if (!key || !key[0] || std::strlen(key) >= kKeyCap || !handler)
        return -1;
    for (int i = 0; i < s_nkeys; ++i)
        if (std::strcmp(s_keys[i].key, key) == 0) {
            s_keys[i].handler = handler;
            return 0;
        }
    if (s_nkeys == kMaxKeys) {
        std::fprintf(stderr, "[live] registry full (%d keys): live key %s NOT registered%c", kMaxKeys, key, '\n');
        std::fflush(stderr);
        return -1;
    }
    std::snprintf(s_keys[s_nkeys].key, kKeyCap, "%s", key);
    s_keys[s_nkeys].handler = handler;
    ++s_nkeys;
    return 0;
}

void psx_live_set_quit_handler(void (*quit)(void)) { s_quit = quit; }

int psx_live_parse_line(const char* line, char* key, size_t key_cap, char* value, size_t value_cap)
{
    if (key && key_cap)
        key[0] = 0;
    if (value && value_cap)
        value[0] = 0;
    if (!line)
        return 0;
    while (*line && is_blank(*line))
        ++line;
    if (!*line || *line == '#' || *line == ';')
        return 0;
    const char* end = line + std::strlen(line);
    const char* eq = std::strchr(line, '=');
    const size_t klen = copy_trimmed(line, eq ? eq : end, key, key_cap);
    const size_t vlen = eq ? copy_trimmed(eq + 1, end, value, value_cap) : 0;
    if (klen == 0 || klen > kKeyCap - 1 || vlen > kValueCap - 1 || klen >= key_cap || (eq && vlen >= value_cap))
        return -1;
    return 1;
}

int psx_live_parse_bool(const char* v)
{
    if (!v)
        return -1;
    for (const char* on : {"1", "on", "ON", "true"})
        if (std::strcmp(v, on) == 0)
            return 1;
    for (const char* off : {"0", "off", "OFF", "false"})
        if (std::strcmp(v, off) == 0)
            return 0;
    return -1;
}

size_t psx_live_resume_offset(const char* old_text, size_t old_len, const char* new_text, size_t new_len)
{
    if (!old_text || !old_len || !new_text || new_len < old_len)
        return 0;
    return std::memcmp(old_text, new_text, old_len) == 0 ? old_len : 0;
}

int psx_live_apply(const char* key, const char* value, char* msg, size_t msg_cap)
{
    if (!key || !value)
        return -2;
    const LiveKey* k = find_key(key);
    if (!k)
        return -2;
    char scratch[kMsgCap];
    if (!msg || !msg_cap) {
        msg = scratch;
        msg_cap = sizeof scratch;
    }
    msg[0] = 0;
    return k->handler(value, msg, msg_cap) == 0 ? 0 : -1;
}

void psx_live_poll(uint64_t now_ms)
{
    if (s_state < 0)
        return;
    if (s_state == 0) {
        const char* p = std::getenv("PSX_LIVE_FILE");
        if (!p || !*p || std::strlen(p) >= kPathCap) {
            s_state = -1;
            std::fprintf(stderr, "[live] live-command file OFF (PSX_LIVE_FILE not set)\n");
            std::fflush(stderr);
            return;
        }
        std::snprintf(s_path, sizeof s_path, "%s", p);
        s_state = 1;
        s_next_ms = now_ms;
        std::fprintf(stderr, "[live] live-command file ON: %s (poll %d ms, %d keys + quit, mark)\n", s_path,
                     (int)kPollMs, s_nkeys);
        std::fflush(stderr);
    }
    if (now_ms < s_next_ms)
        return;
    s_next_ms = now_ms + kPollMs;
    int64_t mtime = 0, size = 0;
    if (!file_stamp(&mtime, &size, now_ms))
        return;
    if (s_have_stamp && mtime == s_stamp_mtime && size == s_stamp_size)
        return;
    size_t len = 0;
    char* text = read_text(&len, now_ms);
    if (!text)
        return;
    s_have_stamp = true;
    s_stamp_mtime = mtime;
    s_stamp_size = size;

    const size_t from = psx_live_resume_offset(s_applied, s_applied_len, text, len);
    const bool reapply = from == 0 && s_applied_len > 0;
    size_t end = from;
    for (size_t i = len; i > from; --i)
        if (text[i - 1] == '\n') {
            end = i;
            break;
        }
    size_t at = from, old_at = 0;
    while (at < end) {
        char* nl = static_cast<char*>(std::memchr(text + at, '\n', end - at));
        const size_t stop = (size_t)(nl - text);
        size_t cut = stop;
        if (cut > at && text[cut - 1] == '\r')
            --cut;
        const char saved = text[cut];
        text[cut] = 0;
        bool one_shot = true;
        if (reapply) {
            const char* ob = nullptr;
            size_t olen = 0;
            if (next_old_line(&old_at, &ob, &olen))
                one_shot = !(olen == cut - at && std::memcmp(ob, text + at, olen) == 0);
        }
        apply_line(text + at, now_ms, one_shot);
        text[cut] = saved;
        at = stop + 1;
    }
    std::free(s_applied);
    s_applied = text;
    s_applied_len = end;
}

int psx_live_key_count(void) { return s_nkeys; }

void psx_live_reset(void)
{
    s_nkeys = 0;
    s_quit = nullptr;
    s_state = 0;
    s_path[0] = 0;
    s_next_ms = 0;
    s_have_stamp = false;
    s_stamp_mtime = s_stamp_size = 0;
    std::free(s_applied);
    s_applied = nullptr;
    s_applied_len = 0;
    s_last_refusal.clear();
}
}
