// Screenshots of the finished window, read just before the swap.
//
// A request names a file relative to the screenshot folder (a debugger or a
// mod may set it), so every file is made inside that folder only, under a
// temporary name that is renamed over the wanted one once the whole PNG is
// written: a failed allocation or write leaves no cut-short PNG behind.
//
// PSX_PRESENT_SHOT_BURST (0..240) turns a request into a burst of that
// many consecutive swaps, kept raw in memory and encoded after the last one
// as BASE_00_r_f0.png, BASE_01_r_f0.png, ...; a resize or a lack of memory
// ends the burst early and the request reports failure. With
// PSX_PRESENT_SHOT_GENERATED set, single requests are left for the
// generated-frame path. Both are read at the first swap.
#include "gl/gl_shot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "gl/gl_internal.h"
#include "host/host_new_file.h"
#include "host/present_shot.h"
#include "png_writer.h"

namespace {

constexpr int kBurstMax = 240;

int s_gen_only = -1;
int s_burst = -1;
int s_b_i;
int s_b_w, s_b_h;
uint8_t** s_b_px;
char* s_b_kind;
uint64_t s_b_flip[kBurstMax];
char s_b_path[512];

void flip_rows(uint8_t* rgb, int w, int h)
{
    const size_t row = (size_t)w * 3;
    uint8_t* tmp = static_cast<uint8_t*>(std::malloc(row));
    if (!tmp)
        return;
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* a = rgb + (size_t)y * row;
        uint8_t* b = rgb + (size_t)(h - 1 - y) * row;
        std::memcpy(tmp, a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp, row);
    }
    std::free(tmp);
}

// Bottom-up window rows as packed RGB at the front of buf, which holds
// w*h*4 bytes. RGBA is the one read format OpenGL ES guarantees for the
// window (an RGB read there fails and leaves buf as it was).
void read_window_rows(int w, int h, uint8_t* buf)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buf);
    const size_t n = (size_t)w * h;
    for (size_t i = 0; i < n; ++i) {
        buf[i * 3] = buf[i * 4];
        buf[i * 3 + 1] = buf[i * 4 + 1];
        buf[i * 3 + 2] = buf[i * 4 + 2];
    }
}

// Bottom-up rows from GL into a buffer whose first w*h*3 bytes are them.
uint8_t* read_raw(int w, int h)
{
    uint8_t* buf = static_cast<uint8_t*>(std::malloc((size_t)w * h * 4));
    if (!buf)
        return nullptr;
    read_window_rows(w, h, buf);
    return buf;
}

// A PNG inside the screenshot folder, through a temporary name.
int write_shot(const char* name, const uint8_t* rgb, int w, int h)
{
    char folder[512];
    present_shot_folder(folder, sizeof folder);
    const std::string tmp = std::string(name) + ".tmp";
    HostNewFile f;
    std::string why;
    if (!host_new_file_in(folder, tmp.c_str(), 1, &f, why)) {
        std::printf("tarnwheel: screenshot refused: %s\n", why.c_str());
        std::fflush(stdout);
        return 0;
    }
    int ok = png_write_rgb(f.stream, rgb, (uint32_t)w, (uint32_t)h) != 0;
    ok = ok && std::fflush(f.stream) == 0 && !std::ferror(f.stream);
    const size_t dot = f.leaf.rfind(".tmp");
    const std::string leaf = dot == std::string::npos ? f.leaf : f.leaf.substr(0, dot);
    if (ok)
        ok = renameat(f.dir_fd, f.leaf.c_str(), f.dir_fd, leaf.c_str()) == 0;
    if (!ok) {
        host_new_file_discard(&f);
        return 0;
    }
    return host_new_file_close(&f) == 0;
}

void read_switches()
{
    if (s_gen_only >= 0)
        return;
    const char* g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_gen_only = g && g[0] && g[0] != '0';
    const char* b = std::getenv("PSX_PRESENT_SHOT_BURST");
    long n = 0;
    if (b && *b) {
        char* end = nullptr;
        n = std::strtol(b, &end, 10);
        if (*end || n < 0)
            n = 0;
    }
    s_burst = n > kBurstMax ? kBurstMax : (int)n;
    if (s_burst) {
        s_b_px = static_cast<uint8_t**>(std::calloc((size_t)s_burst, sizeof *s_b_px));
        s_b_kind = static_cast<char*>(std::calloc((size_t)s_burst, 1));
        if (!s_b_px || !s_b_kind) {
            std::free(s_b_px);
            std::free(s_b_kind);
            s_b_px = nullptr;
            s_b_kind = nullptr;
            s_burst = 0;
        }
    }
}

void burst_capture(int ww, int wh)
{
    uint8_t* px = ww == s_b_w && wh == s_b_h ? read_raw(ww, wh) : nullptr;
    if (!px) {
        s_b_i = s_burst;  // ends early; the missing frames fail the request
        return;
    }
    s_b_px[s_b_i] = px;
    s_b_kind[s_b_i] = 'r';
    s_b_flip[s_b_i] = 0;
    ++s_b_i;
}

void burst_finish()
{
    int ok = 1;
    for (int i = 0; i < s_burst; ++i) {
        if (!s_b_px[i]) {
            ok = 0;
            continue;
        }
        flip_rows(s_b_px[i], s_b_w, s_b_h);
        char name[600];
        const int n = std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_b_path, i, s_b_kind[i],
                                    (unsigned long long)s_b_flip[i]);
        if (n <= 0 || (size_t)n >= sizeof name || !write_shot(name, s_b_px[i], s_b_w, s_b_h))
            ok = 0;
        std::free(s_b_px[i]);
        s_b_px[i] = nullptr;
    }
    s_b_i = 0;
    present_shot_done(ok);
}

}  // namespace

uint8_t* gl_read_window_rgb(int w, int h, uint8_t* buf, size_t* cap)
{
    const size_t bytes = (size_t)w * 4 * h;
    if (*cap < bytes) {
        uint8_t* p = static_cast<uint8_t*>(std::realloc(buf, bytes));
        if (!p)
            return nullptr;
        buf = p;
        *cap = bytes;
    }
    read_window_rows(w, h, buf);
    flip_rows(buf, w, h);
    return buf;
}

void gl_shot_serve(int ww, int wh)
{
    read_switches();
    if (s_b_i > 0) {
        burst_capture(ww, wh);
        if (s_b_i >= s_burst)
            burst_finish();
        return;
    }
    if (s_burst > 0) {
        if (!present_shot_take(s_b_path, sizeof s_b_path))
            return;
        if (ww <= 0 || wh <= 0) {
            present_shot_done(0);
            return;
        }
        s_b_w = ww;
        s_b_h = wh;
        burst_capture(ww, wh);
        if (s_b_i >= s_burst)
            burst_finish();
        return;
    }
    if (s_gen_only)
        return;
    char path[512];
    if (!present_shot_take(path, sizeof path))
        return;
    if (ww <= 0 || wh <= 0) {
        present_shot_done(0);
        return;
    }
    size_t cap = 0;
    uint8_t* buf = gl_read_window_rgb(ww, wh, nullptr, &cap);
    const int ok = buf && write_shot(path, buf, ww, wh);
    std::free(buf);
    present_shot_done(ok);
}

int gl_shot_busy() { return s_b_i > 0 || present_shot_pending(); }

void gl_shot_release()
{
    if (s_b_i > 0) {
        for (int i = 0; i < s_burst; ++i) {
            std::free(s_b_px[i]);
            s_b_px[i] = nullptr;
        }
        s_b_i = 0;
        present_shot_done(0);
    }
}
