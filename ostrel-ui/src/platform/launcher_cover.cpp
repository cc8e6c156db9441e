/*
 * Fetches a disc's cover picture from a URL template, checks it and stores it, either directly or
 * on a background thread. Serials are normalised and tried in turn; each download goes to a
 * temporary next to the destination, and only a body with an acceptable PNG or JPEG header is
 * saved. The background job wraps the same fetch, then decodes the stored picture. One job record
 * behind a mutex links worker and callers: start fills it, the worker publishes into it, and the
 * caller polls and takes the result and the image.
 */
#include "launcher_cover.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_new_file.h"
#include "host/host_user_file.h"
#include "launcher_model_saves.h"
#include "launcher_platform.h"

extern char** environ;

namespace {

constexpr const char* kDefaultTool = "/usr/bin/curl";
constexpr long kMinCoverBytes = 1024;
constexpr long kMaxCoverBytes = 8388608;
constexpr int kMinSide = 64, kMaxSide = 4096;

// Guards only the tool path, which the worker reads while another thread may set it.
std::mutex s_tool_lock;
std::string s_tool = kDefaultTool;
std::atomic<uint64_t> s_decodes{0};

// The single job slot, read and written under s_job_lock. Text is held in fixed buffers so that
// the worker can copy the whole request and let go of the lock.
struct CoverJob {
    char tmpl[400];
    char serials[4][16];
    int n;
    char dest[1025];
    LauncherCoverFetchFn fetch;
    void* ctx;
    char used[16];
    // One of the codes launcher_cover_state_text explains; meaningful once state is 2.
    int result;
    // 0 is idle, 1 is running and 2 is done.
    int state;
    // Set once per completed job and cleared by the caller that takes it, apart from state, which
    // stays at 2.
    int finished;
    // Owned by the slot until it is taken; a picture nobody took is freed when the next job
    // publishes.
    uint8_t* image;
    int image_w, image_h;
};

std::mutex s_job_lock;
CoverJob s_job = {};

std::string tool_path()
{
    std::lock_guard<std::mutex> g(s_tool_lock);
    return s_tool;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Leaves out '?', '%', ':' and '@', so an accepted URL has no query, escape, port or user part.
bool url_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; }

// Cuts src to cap - 1 characters and always terminates dst; null becomes empty. cap must be at
// least 1.
void copy_text(char* dst, size_t cap, const char* src)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

bool plain_https_url(const char* url)
{
    if (!url || strncmp(url, "https://", 8) != 0) return false;
    const size_t len = strlen(url);
    // 447 characters is what the 448 byte URL buffer in the fetch loop can hold.
    if (len <= 8 || len > 447) return false;
    for (size_t i = 8; i < len; ++i)
        if (!url_char(url[i])) return false;
    return true;
}

// Runs the tool with stdout into out_fd and reads back what it writes on
// stderr (at most cap - 1 bytes, into err); true when it finished within
// 30 seconds with exit status 0.
bool run_tool(const std::string& tool, const std::vector<std::string>& args, int out_fd, char* err, size_t cap)
{
    err[0] = 0;
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 actions below give it
    // descriptors 1 and 2, which stay open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end, or the pipe would not reach its end when the child
    // exits.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return false;
    }
    // Without this a read would block while the tool is silent, and the time limit below would not
    // be checked.
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    size_t got = 0;
    const auto drain = [&] {
        for (;;) {
            char b[64];
            const ssize_t n = read(pipe_fds[0], b, sizeof b);
            if (n <= 0) return;
            // Bytes past the buffer are still read and dropped, so a talkative tool cannot stall
            // on a full pipe.
            for (ssize_t i = 0; i < n && got + 1 < cap; ++i) err[got++] = b[i];
            err[got] = 0;
        }
    };
    int status = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        drain();
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            // Collects what was written between the last read and the exit.
            drain();
            close(pipe_fds[0]);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (w < 0 && errno != EINTR) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 30) {
            kill(pid, SIGKILL);
            // Waits for the killed child so that it does not remain as a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        struct timespec nap = {0, 20 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
    close(pipe_fds[0]);
    return false;
}

// Accepts exactly three digits at the start: "200" gives 200, while "2001" and text give 0. The
// checks stop at the first character that is not a digit, so a short string is not read past its
// end.
int status_code(const char* b)
{
    if (!is_digit(b[0]) || !is_digit(b[1]) || !is_digit(b[2]) || is_digit(b[3])) return 0;
    return (b[0] - '0') * 100 + (b[1] - '0') * 10 + (b[2] - '0');
}

unsigned be16(const uint8_t* p) { return (unsigned)p[0] << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Walks the JPEG segments up to the frame header, which holds the size. The caller must have
// checked the two start bytes. Each length is tested against the buffer before use, and the step
// limit bounds the walk.
bool jpeg_size(const uint8_t* d, size_t size, int* w, int* h)
{
    size_t off = 2;
    for (int steps = 0; steps < 4096; ++steps) {
        if (off + 2 > size || d[off] != 0xFF) return false;
        const uint8_t m = d[off + 1];
        // Extra 0xFF bytes may pad a marker, so only one byte is skipped and the next is read
        // again.
        if (m == 0xFF) {
            off += 1;
            continue;
        }
        // These markers stand alone with no length field.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            off += 2;
            continue;
        }
        // Reaching the image data or the end before a frame header means there is no size to be
        // had.
        if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return false;
        if (off + 4 > size) return false;
        const unsigned len = be16(d + off + 2);
        // The length counts its own two bytes but not the marker, so the segment ends at off + 2 +
        // len.
        if (len < 2 || off + 2 + len > size) return false;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (len < 8) return false;
            const uint8_t* s = d + off + 4;
            const unsigned comps = s[5];
            // The header is 8 bytes plus 3 for each component, so a picture with three components
            // must say 17.
            if (comps < 1 || comps > 4 || len != 8 + 3 * comps) return false;
            *h = (int)be16(s + 1);
            *w = (int)be16(s + 3);
            return true;
        }
        // The remaining frame types it lists are refused; 0xC4 is left out because it holds
        // Huffman tables and is skipped like other segments.
        if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF))
            return false;
        off += 2 + len;
    }
    return false;
}

void remove_file(const std::string& p) { unlink(p.c_str()); }

// The whole regular file at fd from its start, refused past the size cap.
bool read_cover(int fd, std::vector<uint8_t>* d)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kMinCoverBytes || st.st_size > kMaxCoverBytes)
        return false;
    d->resize((size_t)st.st_size);
    size_t got = 0;
    while (got < d->size()) {
        // Reads at explicit offsets, so the descriptor's own position neither matters nor changes.
        ssize_t r = pread(fd, d->data() + got, d->size() - got, (off_t)got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    // A file that shrank after fstat leaves fewer bytes, which is why check_bytes tests the
    // minimum again.
    d->resize(got);
    return true;
}

// The file at path for reading when it is still the one open at fd (the
// temporary is write-only); -1 when anything else stands at the name now.
int reopen_for_reading(const std::string& path, int fd)
{
    struct stat made, now;
    // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from hanging on a FIFO.
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return -1;
    if (fstat(fd, &made) != 0 || fstat(in, &now) != 0 || made.st_dev != now.st_dev || made.st_ino != now.st_ino) {
        close(in);
        return -1;
    }
    return in;
}

// Judges the picture by its header alone and does not decode pixels. Both sides must lie within 64
// to 4096, and w and h are written only on success.
bool check_bytes(const std::vector<uint8_t>& d, int* w, int* h)
{
    const size_t got = d.size();
    if ((long)got < kMinCoverBytes) return false;
    int iw = 0, ih = 0;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got >= 24 && memcmp(d.data(), kPng, 8) == 0) {
        // The first PNG chunk must be IHDR with 13 bytes of data; width and height follow at
        // offsets 16 and 20.
        if (be32(d.data() + 8) != 13 || memcmp(d.data() + 12, "IHDR", 4) != 0) return false;
        const uint32_t pw = be32(d.data() + 16), ph = be32(d.data() + 20);
        if (pw > (uint32_t)kMaxSide || ph > (uint32_t)kMaxSide) return false;
        iw = (int)pw;
        ih = (int)ph;
    } else if (got >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        if (!jpeg_size(d.data(), got, &iw, &ih)) return false;
    } else {
        return false;
    }
    if (iw < kMinSide || iw > kMaxSide || ih < kMinSide || ih > kMaxSide) return false;
    if (w) *w = iw;
    if (h) *h = ih;
    return true;
}

// Decodes a cover that passed the check; the size must be the checked one.
uint8_t* decode_checked(const char* path, int want_w, int want_h, int* w, int* h)
{
    int iw = 0, ih = 0;
    uint8_t* px = launcher_image_load_rgba(path, &iw, &ih);
    // Counts attempts, including those that fail.
    s_decodes.fetch_add(1);
    // The path is opened anew for decoding, so the file may no longer be the one that was checked;
    // a different size shows that.
    if (px && (iw != want_w || ih != want_h)) {
        launcher_image_free(px);
        px = nullptr;
    }
    if (px) {
        *w = iw;
        *h = ih;
    }
    return px;
}

// Copies the request under the lock, fetches and decodes without it so that polling does not wait
// for the network, then publishes everything under the lock again.
void worker()
{
    char tmpl[400], serials[4][16], dest[1025], used[16];
    int n;
    LauncherCoverFetchFn fetch;
    void* ctx;
    {
        std::lock_guard<std::mutex> g(s_job_lock);
        memcpy(tmpl, s_job.tmpl, sizeof tmpl);
        memcpy(serials, s_job.serials, sizeof serials);
        memcpy(dest, s_job.dest, sizeof dest);
        n = s_job.n;
        fetch = s_job.fetch;
        ctx = s_job.ctx;
    }
    const int state = launcher_cover_fetch_sync(tmpl, serials, n, dest, fetch, ctx, used);
    uint8_t* image = nullptr;
    int iw = 0, ih = 0;
    if (state == 2) {
        int cw = 0, ch = 0;
        // A picture that cannot be decoded leaves the image null, while the state still reports
        // that the cover was saved.
        if (launcher_cover_check_file(dest, &cw, &ch)) image = decode_checked(dest, cw, ch, &iw, &ih);
    }
    std::lock_guard<std::mutex> g(s_job_lock);
    if (s_job.image) launcher_image_free(s_job.image);
    s_job.image = image;
    s_job.image_w = iw;
    s_job.image_h = ih;
    s_job.result = state;
    memcpy(s_job.used, used, sizeof used);
    s_job.finished = 1;
    s_job.state = 2;
}

}  // namespace

// Brings a serial to the form of four capitals, a hyphen and five digits: "abcd_123.45" and
// "ABCD12345" both become "ABCD-12345". Anything else, trailing characters included, returns 0
// with out empty.
int launcher_cover_serial(const char* in, char out[11])
{
    if (out) out[0] = 0;
    if (!in || !out) return 0;
    char letters[4], digits[5];
    const char* p = in;
    for (int i = 0; i < 4; ++i, ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
        letters[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    if (*p == '-' || *p == '_') ++p;
    for (int i = 0; i < 5; ++i, ++p) {
        if (!is_digit(*p)) return 0;
        digits[i] = *p;
        // A dot is accepted only after the third digit; p moves onto it here and the loop's own
        // step moves past it.
        if (i == 2 && p[1] == '.') ++p;
    }
    if (*p) return 0;
    memcpy(out, letters, 4);
    out[4] = '-';
    memcpy(out + 5, digits, 5);
    out[10] = 0;
    return 1;
}

bool launcher_cover_template_ok(const char* tmpl)
{
    if (!tmpl || strncmp(tmpl, "https://", 8) != 0) return false;
    const size_t len = strlen(tmpl);
    // The limit matches the job's 400 byte buffer. The first character after the scheme must be a
    // letter or digit, so the placeholder cannot begin the host name.
    if (len >= 400 || !is_alnum(tmpl[8]) || !strstr(tmpl, "{serial}")) return false;
    for (size_t i = 8; i < len;) {
        if (strncmp(tmpl + i, "{serial}", 8) == 0) {
            i += 8;
            continue;
        }
        if (!url_char(tmpl[i])) return false;
        ++i;
    }
    return true;
}

// Replaces each placeholder with the serial, which makes the text two characters longer every
// time. A result that does not fit is refused, not cut, and out is then empty.
int launcher_cover_url(const char* tmpl, const char* serial, char* out, size_t cap)
{
    if (!out || !cap) return 0;
    out[0] = 0;
    if (!tmpl || !serial) return 0;
    std::string url;
    for (const char* p = tmpl; *p;) {
        if (strncmp(p, "{serial}", 8) == 0) {
            url += serial;
            p += 8;
        } else {
            url += *p++;
        }
    }
    if (url.size() + 1 > cap) return 0;
    memcpy(out, url.c_str(), url.size() + 1);
    return 1;
}

bool launcher_cover_fetch_offered(const char* tmpl, bool have_boxart)
{
    return !have_boxart && launcher_cover_template_ok(tmpl);
}

// Returns 1 for an acceptable stored cover. Failures are reported on stderr except for a file that
// does not exist.
int launcher_cover_check_file(const char* path, int* w, int* h)
{
    if (!path || !*path) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // No cover stored is no news.
        if (errno != ENOENT) fprintf(stderr, "[launcher] cover not shown: %s: %s\n", path, strerror(errno));
        return 0;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    std::vector<uint8_t> d;
    const bool read = read_cover(fd, &d);
    close(fd);
    if (read && check_bytes(d, w, h)) return 1;
    if (!stated || !S_ISREG(st.st_mode))
        fprintf(stderr, "[launcher] cover not shown: %s is not a regular file (%s)\n", path,
                stated ? host_user_file_kind((unsigned)st.st_mode) : strerror(errno));
    else if (st.st_size < kMinCoverBytes || st.st_size > kMaxCoverBytes)
        fprintf(stderr, "[launcher] cover not shown: %s is %lld bytes, outside %ld to %ld\n", path,
                (long long)st.st_size, kMinCoverBytes, kMaxCoverBytes);
    else
        fprintf(stderr, "[launcher] cover not shown: %s is not a PNG or JPEG picture of %d to %d pixels a side\n",
                path, kMinSide, kMaxSide);
    return 0;
}

void launcher_cover_set_tool_path(const char* path)
{
    std::lock_guard<std::mutex> g(s_tool_lock);
    s_tool = path && *path ? path : kDefaultTool;
}

bool launcher_cover_tool_available(void)
{
    const std::string t = tool_path();
    struct stat st;
    // stat follows links, so a link to an executable regular file counts as available.
    return stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(t.c_str(), X_OK) == 0;
}

// Returns 0 for a body written to fd, 1 when the source answers 404, 2 for other failures and 3
// when the tool is missing. Custom fetch functions must use the same codes, since
// launcher_cover_fetch_sync acts on them.
int launcher_cover_fetch_curl(void*, const char* url, int fd)
{
    if (!launcher_cover_tool_available()) return 3;
    if (!plain_https_url(url) || fd < 0) return 2;
    const std::string tool = tool_path();
    // The body goes to the descriptor and the status to a pipe: curl opens
    // no file by name, so nothing planted at a name is written through.
    const std::vector<std::string> args = {"-s",           "-L",     "--max-time", "20",
                                           "--proto",      "=https", "--proto-redir", "=https",
                                           "-w",           "%{stderr}%{http_code}", url};
    char err[16];
    const bool ran = run_tool(tool, args, fd, err, sizeof err);
    const int status = status_code(err);
    if (ran && status == 200) return 0;
    return ran && status == 404 ? 1 : 2;
}

const char* launcher_cover_state_text(int state)
{
    switch (state) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    case 9: return "This game does not name a place to fetch covers from.";
    default: return "";
    }
}

// Tries the serials in order until one yields a picture and returns a code from 2 to 9 as
// launcher_cover_state_text explains them. Serials that are malformed or repeat an earlier one are
// passed over.
int launcher_cover_fetch_sync(const char* tmpl, const char (*serials)[16], int n, const char* dest,
                              LauncherCoverFetchFn fetch, void* ctx, char used[16])
{
    if (used) used[0] = 0;
    if (!dest || !*dest || strlen(dest) >= 1025) return 8;
    if (!launcher_cover_template_ok(tmpl)) return 9;
    if (!fetch) fetch = launcher_cover_fetch_curl;
    const std::string part = std::string(dest) + ".part";
    std::vector<std::string> seen;
    int attempts = 0;
    bool bad_picture = false, failure = false, tool_missing = false;
    for (int i = 0; serials && i < n && !tool_missing; ++i) {
        char norm[11];
        if (!launcher_cover_serial(serials[i], norm)) continue;
        bool dup = false;
        for (const std::string& s : seen) dup = dup || s == norm;
        if (dup) continue;
        seen.emplace_back(norm);
        char url[448];
        if (!launcher_cover_url(tmpl, norm, url, sizeof url)) continue;
        ++attempts;
        // Made afresh: a left-over temporary or a link planted at the name
        // is removed, never written through.
        FILE* f = host_temp_create(part.c_str(), 1);
        if (!f) {
            fprintf(stderr, "[launcher] Could not save %s: its temporary %s cannot be made (%s)\n", dest, part.c_str(),
                    strerror(errno));
            return 8;
        }
        const int r = fetch(ctx, url, fileno(f));
        std::vector<uint8_t> body;
        // Has to happen while f is open, because its descriptor is what the reopened file is
        // compared with.
        const int in = r == 0 ? reopen_for_reading(part, fileno(f)) : -1;
        const bool picture = in >= 0 && read_cover(in, &body) && check_bytes(body, nullptr, nullptr);
        if (in >= 0) close(in);
        fclose(f);
        // The temporary goes away on success and failure alike; the bytes to be saved are already
        // in body.
        remove_file(part);
        if (picture) {
            if (!lm_save_file(dest, body.data(), body.size())) return 8;
            // Reports the serial as the caller spelled it, not the normalised form.
            if (used) copy_text(used, 16, serials[i]);
            return 2;
        }
        if (r == 0) {
            bad_picture = true;
        } else if (r == 3) {
            tool_missing = true;
        } else if (r != 1) {
            failure = true;
        }
    }
    // With no picture found, the most telling result wins: if one serial got a 404 and another
    // timed out, the answer is 4, not 3.
    if (attempts == 0) return 6;
    if (bad_picture) return 5;
    if (failure) return 4;
    if (tool_missing) return 7;
    return 3;
}

// Fills the slot and starts the worker; returns 0 when a job is running, dest is unusable or no
// thread can be made. At most four distinct serials are kept, already normalised. ctx is passed on
// as a bare pointer and must stay valid until the job is done.
int launcher_cover_job_start(const char* tmpl, const char (*serials)[16], int n, const char* dest,
                             LauncherCoverFetchFn fetch, void* ctx)
{
    if (!dest || !*dest || strlen(dest) > 1024) return 0;
    std::lock_guard<std::mutex> g(s_job_lock);
    if (s_job.state == 1) return 0;
    int k = 0;
    for (int i = 0; serials && i < n && k < 4; ++i) {
        char norm[11];
        if (!launcher_cover_serial(serials[i], norm)) continue;
        bool dup = false;
        for (int j = 0; j < k; ++j) dup = dup || strcmp(s_job.serials[j], norm) == 0;
        if (!dup) copy_text(s_job.serials[k++], 16, norm);
    }
    s_job.n = k;
    if (tmpl && strlen(tmpl) < 400)
        copy_text(s_job.tmpl, sizeof s_job.tmpl, tmpl);
    else
        s_job.tmpl[0] = 0;
    copy_text(s_job.dest, sizeof s_job.dest, dest);
    s_job.fetch = fetch ? fetch : launcher_cover_fetch_curl;
    s_job.ctx = ctx;
    s_job.used[0] = 0;
    s_job.result = 4;
    s_job.finished = 0;
    s_job.state = 1;
    try {
        // The lock is still held, so the worker waits at its first step until this function
        // returns.
        std::thread(worker).detach();
    } catch (const std::exception&) {
        s_job.state = 0;
        return 0;
    }
    return 1;
}

// Returns 0 when idle, 1 while running and the result code from then on. used is written only once
// the job is done.
int launcher_cover_job_poll(char used[16])
{
    std::lock_guard<std::mutex> g(s_job_lock);
    if (s_job.state == 2) {
        if (used) memcpy(used, s_job.used, 16);
        return s_job.result;
    }
    return s_job.state;
}

// Reading clears the flag, so each finished job is reported once, however often this is called per
// frame.
bool launcher_cover_job_take_finished(void)
{
    std::lock_guard<std::mutex> g(s_job_lock);
    const bool f = s_job.finished != 0;
    s_job.finished = 0;
    return f;
}

// Hands the pixels to the caller, who must release them with launcher_image_free. A second call
// gives null and leaves w and h untouched.
uint8_t* launcher_cover_job_take_image(int* w, int* h)
{
    std::lock_guard<std::mutex> g(s_job_lock);
    uint8_t* px = s_job.image;
    if (px) {
        if (w) *w = s_job.image_w;
        if (h) *h = s_job.image_h;
    }
    s_job.image = nullptr;
    return px;
}

uint64_t launcher_cover_decode_count(void) { return s_decodes.load(); }
