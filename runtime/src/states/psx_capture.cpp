// Scripted capture: options, the run's frame counting, frame files, the WAV
// file and the pad input script.
#include "states/psx_capture.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "png_writer.h"

namespace {

constexpr uint64_t kNoLimit = ~0ull;
constexpr size_t kPathMax = 1024;

char s_out_dir[kPathMax], s_wav_path[kPathMax], s_script_path[kPathMax], s_state_path[kPathMax];
int s_req_w, s_req_h;
uint64_t s_from, s_to = kNoLimit, s_every = 1, s_exit_at = kNoLimit;
int s_ppm;

int s_requested, s_active, s_failed, s_finished;
uint64_t s_vb, s_cur, s_frames_written;

uint8_t* s_rgb;
int s_rgb_w, s_rgb_h, s_have_frame;

FILE* s_wav;
uint64_t s_wav_frames;
int s_wav_started, s_wav_stopped;

struct InputEv {
    uint64_t frame;
    uint16_t word;
};
InputEv* s_ev[2];
size_t s_ev_n[2], s_ev_cap[2], s_ev_pos[2];
int s_have_script;
uint16_t s_hold[2] = {0xFFFF, 0xFFFF};

struct Button {
    const char* name;
    uint16_t bit;
};
const Button k_buttons[] = {
    {"SELECT", 0x0001}, {"L3", 0x0002},       {"R3", 0x0004},     {"START", 0x0008},  {"UP", 0x0010},
    {"RIGHT", 0x0020},  {"DOWN", 0x0040},     {"LEFT", 0x0080},   {"L2", 0x0100},     {"R2", 0x0200},
    {"L1", 0x0400},     {"R1", 0x0800},       {"TRIANGLE", 0x1000}, {"TRI", 0x1000},  {"T", 0x1000},
    {"CIRCLE", 0x2000}, {"O", 0x2000},        {"CROSS", 0x4000},  {"X", 0x4000},      {"SQUARE", 0x8000},
    {"SQ", 0x8000},     {"S", 0x8000},
};

int starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

void copy_text(char* dst, const char* src)
{
    std::strncpy(dst, src, kPathMax - 1);
    dst[kPathMax - 1] = 0;
}

// Unsigned decimal; reading stops at the first character that is not a digit.
uint64_t read_u64(const char* s)
{
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = v * 10 + (uint64_t)(*s - '0');
    return v;
}

int parse_size(const char* s, int* w, int* h)
{
    char* end = nullptr;
    if (!std::isdigit((unsigned char)*s))
        return 0;
    const unsigned long a = std::strtoul(s, &end, 10);
    if (*end != 'x' && *end != 'X')
        return 0;
    const char* t = end + 1;
    if (!std::isdigit((unsigned char)*t))
        return 0;
    const unsigned long b = std::strtoul(t, &end, 10);
    if (*end != 0 || a < 64 || a > 16384 || b < 64 || b > 16384)
        return 0;
    *w = (int)a;
    *h = (int)b;
    return 1;
}

void fail() { s_failed = 1; }

void ev_push(int port, uint64_t frame, uint16_t word)
{
    if (s_ev_n[port] == s_ev_cap[port]) {
        const size_t cap = s_ev_cap[port] ? s_ev_cap[port] * 2 : 256;
        auto* grown = static_cast<InputEv*>(std::realloc(s_ev[port], cap * sizeof(InputEv)));
        if (!grown) {
            std::fprintf(stderr, "tarnwheel capture: out of memory\n");
            std::exit(2);
        }
        s_ev[port] = grown;
        s_ev_cap[port] = cap;
    }
    s_ev[port][s_ev_n[port]++] = InputEv{frame, word};
}

int load_script(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "tarnwheel capture: cannot open --input-script %s\n", path);
        return 0;
    }
    char line[512];
    int line_no = 0;
    int ok = 1;
    while (ok && std::fgets(line, sizeof line, f)) {
        ++line_no;
        if (char* hash = std::strchr(line, '#'))
            *hash = 0;
        char* p = line;
        while (*p && std::isspace((unsigned char)*p))
            ++p;
        if (!*p)
            continue;
        if (!std::isdigit((unsigned char)*p)) {
            std::fprintf(stderr, "tarnwheel capture: %s:%d: expected frame number\n", path, line_no);
            ok = 0;
            break;
        }
        const uint64_t frame = read_u64(p);
        while (std::isdigit((unsigned char)*p))
            ++p;
        while (*p && std::isspace((unsigned char)*p))
            ++p;
        int port = 0;
        if (std::isdigit((unsigned char)p[0]) && p[1] == ':') {
            port = p[0] == '2' ? 1 : 0;
            p += 2;
        }
        uint16_t word = 0xFFFF;
        while (*p) {
            while (*p && (std::isspace((unsigned char)*p) || *p == '+' || *p == ','))
                ++p;
            if (!*p)
                break;
            char name[16];
            size_t n = 0;
            while (*p && !std::isspace((unsigned char)*p) && *p != '+' && *p != ',') {
                if (n < 15)
                    name[n++] = (char)std::toupper((unsigned char)*p);
                ++p;
            }
            name[n] = 0;
            if (std::strcmp(name, "-") == 0 || std::strcmp(name, "NONE") == 0)
                continue;
            uint16_t bit = 0;
            for (const Button& b : k_buttons)
                if (std::strcmp(name, b.name) == 0)
                    bit = b.bit;
            if (!bit) {
                std::fprintf(stderr, "tarnwheel capture: %s:%d: unknown button '%s'\n", path, line_no, name);
                ok = 0;
                break;
            }
            word = (uint16_t)(word & ~bit);
        }
        if (ok)
            ev_push(port, frame, word);
    }
    std::fclose(f);
    if (ok)
        s_have_script = 1;
    return ok;
}

// Every prefix ending at a separator, then the whole path; errors (and
// folders that exist) are ignored: writing the first frame reports a
// folder that could not be made.
void make_dirs(const char* path)
{
    const size_t len = std::strlen(path);
    if (len >= kPathMax)
        return;
    char buf[kPathMax];
    for (size_t i = 1; i < len; ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        std::memcpy(buf, path, i);
        buf[i] = 0;
        if (i == 2 && buf[1] == ':')
            continue;
        ::mkdir(buf, 0777);
    }
    ::mkdir(path, 0777);
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

int wav_header(FILE* f, uint32_t data_bytes)
{
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, data_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    h[20] = 1, h[21] = 0;  // PCM
    h[22] = 2, h[23] = 0;  // channels
    put_le32(h + 24, 44100);
    put_le32(h + 28, 176400);
    h[32] = 4, h[33] = 0;
    h[34] = 16, h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_bytes);
    return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

void write_frame(uint64_t f)
{
    char path[kPathMax + 32];
    std::snprintf(path, sizeof path, "%s/frame_%06llu.%s", s_out_dir, (unsigned long long)f, s_ppm ? "ppm" : "png");
    const uint8_t* rgb = s_rgb;
    int w = s_rgb_w, h = s_rgb_h;
    uint8_t* black = nullptr;
    if (!s_have_frame) {
        w = s_req_w ? s_req_w : 640;
        h = s_req_h ? s_req_h : 480;
        black = static_cast<uint8_t*>(std::calloc((size_t)w * (size_t)h, 3));
        if (!black) {
            std::fprintf(stderr, "tarnwheel capture: cannot allocate first frame\n");
            fail();
            return;
        }
        rgb = black;
    }
    int ok = 0;
    if (FILE* out = std::fopen(path, "wb")) {
        if (s_ppm) {
            const size_t bytes = (size_t)w * (size_t)h * 3;
            ok = std::fprintf(out, "P6\n%d %d\n255\n", w, h) > 0 && std::fwrite(rgb, 1, bytes, out) == bytes;
        } else {
            ok = png_write_rgb(out, rgb, (uint32_t)w, (uint32_t)h);
        }
        ok = (std::fclose(out) == 0) && ok;
    }
    std::free(black);
    if (!ok) {
        std::fprintf(stderr, "tarnwheel capture: cannot write '%s'\n", path);
        fail();
        return;
    }
    ++s_frames_written;
}

const char* or_none(const char* s) { return s[0] ? s : "(none)"; }

}  // namespace

int psx_capture_parse_arg(int argc, char** argv, int* i)
{
    if (!argv || !i || *i < 0 || *i >= argc || !argv[*i])
        return 0;
    const char* a = argv[*i];
    const int known = std::strcmp(a, "--capture-out") == 0 || std::strcmp(a, "--capture-size") == 0 ||
                      std::strcmp(a, "--capture-from") == 0 || std::strcmp(a, "--capture-to") == 0 ||
                      std::strcmp(a, "--capture-every") == 0 || std::strcmp(a, "--capture-format") == 0 ||
                      std::strcmp(a, "--capture-wav") == 0 || std::strcmp(a, "--input-script") == 0 ||
                      std::strcmp(a, "--load-state") == 0 || std::strcmp(a, "--exit-at-frame") == 0;
    if (!known) {
        if (starts_with(a, "--capture-"))
            std::fprintf(stderr, "tarnwheel capture: unknown option %s\n", a);
        return 0;
    }
    if (*i + 1 >= argc || !argv[*i + 1]) {
        std::fprintf(stderr, "tarnwheel capture: %s needs a value\n", a);
        return 0;
    }
    const char* v = argv[*i + 1];
    if (std::strcmp(a, "--capture-size") == 0) {
        int w = 0, h = 0;
        if (!parse_size(v, &w, &h)) {
            std::fprintf(stderr, "tarnwheel capture: bad --capture-size '%s' (want WxH)\n", v);
            return 0;
        }
        s_req_w = w;
        s_req_h = h;
    } else if (std::strcmp(a, "--capture-out") == 0) {
        copy_text(s_out_dir, v);
    } else if (std::strcmp(a, "--capture-from") == 0) {
        s_from = read_u64(v);
    } else if (std::strcmp(a, "--capture-to") == 0) {
        s_to = read_u64(v);
    } else if (std::strcmp(a, "--capture-every") == 0) {
        s_every = read_u64(v);
        if (s_every == 0)
            s_every = 1;
    } else if (std::strcmp(a, "--capture-format") == 0) {
        s_ppm = std::strcmp(v, "ppm") == 0;
    } else if (std::strcmp(a, "--capture-wav") == 0) {
        copy_text(s_wav_path, v);
    } else if (std::strcmp(a, "--input-script") == 0) {
        copy_text(s_script_path, v);
    } else if (std::strcmp(a, "--load-state") == 0) {
        copy_text(s_state_path, v);
    } else {
        s_exit_at = read_u64(v);
    }
    s_requested = 1;
    ++*i;
    return 1;
}

int psx_capture_requested(void) { return s_requested; }
int psx_capture_active(void) { return s_active; }
int psx_capture_failed(void) { return s_failed; }

void psx_capture_size(int* w, int* h)
{
    if (w)
        *w = s_req_w;
    if (h)
        *h = s_req_h;
}

const char* psx_capture_load_state_path(void) { return s_state_path[0] ? s_state_path : nullptr; }

uint64_t psx_capture_frame_index(void) { return s_cur; }

void psx_capture_begin(void)
{
    if (!s_requested || s_active || s_failed)
        return;
    if (s_script_path[0] && !load_script(s_script_path)) {
        fail();
        return;
    }
    if (s_out_dir[0])
        make_dirs(s_out_dir);
    if (s_wav_path[0]) {
        s_wav = std::fopen(s_wav_path, "wb");
        if (!s_wav || !wav_header(s_wav, 0)) {
            std::fprintf(stderr, "tarnwheel capture: cannot start WAV '%s': %s\n", s_wav_path, std::strerror(errno));
            if (s_wav)
                std::fclose(s_wav);
            s_wav = nullptr;
            fail();
            return;
        }
    }
    s_active = 1;
    std::printf("tarnwheel capture: out=%s size=%dx%d from=%llu to=%llu every=%llu wav=%s script=%s\n",
                or_none(s_out_dir), s_req_w, s_req_h, (unsigned long long)s_from,
                (unsigned long long)(s_to == kNoLimit ? 0 : s_to), (unsigned long long)s_every, or_none(s_wav_path),
                or_none(s_script_path));
}

int psx_capture_input(int* p1, int* p2)
{
    if (!s_have_script)
        return 0;
    for (int port = 0; port < 2; ++port)
        while (s_ev_pos[port] < s_ev_n[port] && s_ev[port][s_ev_pos[port]].frame <= s_cur)
            s_hold[port] = s_ev[port][s_ev_pos[port]++].word;
    if (p1)
        *p1 = s_hold[0];
    if (p2)
        *p2 = s_ev_n[1] ? s_hold[1] : -1;
    return 1;
}

int psx_capture_wants_readback(void)
{
    return s_active && s_out_dir[0] && s_vb + 1 >= s_from && (s_to == kNoLimit || s_vb <= s_to + 2);
}

void psx_capture_store_frame(const uint8_t* rgb, int w, int h)
{
    if (!rgb || w <= 0 || h <= 0) {
        std::fprintf(stderr, "tarnwheel capture: presented-frame readback failed\n");
        fail();
        return;
    }
    const size_t bytes = (size_t)w * (size_t)h * 3;
    if (w != s_rgb_w || h != s_rgb_h || !s_rgb) {
        auto* grown = static_cast<uint8_t*>(std::realloc(s_rgb, bytes));
        if (!grown) {
            std::fprintf(stderr, "tarnwheel capture: cannot allocate frame buffer\n");
            fail();
            return;
        }
        s_rgb = grown;
        s_rgb_w = w;
        s_rgb_h = h;
    }
    std::memcpy(s_rgb, rgb, bytes);
    s_have_frame = 1;
}

int psx_capture_vblank(void)
{
    if (s_failed)
        return 1;
    if (!s_active)
        return 0;
    s_cur = s_vb++;
    if (s_cur > 0) {
        const uint64_t f = s_cur - 1;
        if (s_out_dir[0] && f >= s_from && f <= s_to && (f - s_from) % s_every == 0)
            write_frame(f);
        if (s_wav && f >= s_to)
            s_wav_stopped = 1;
    }
    if (s_cur >= s_from)
        s_wav_started = 1;
    if (s_failed)
        return 1;
    const uint64_t end = s_to < s_exit_at ? s_to : s_exit_at;
    return end != kNoLimit && end < s_cur;
}

void psx_capture_audio(const int16_t* stereo, uint32_t frames)
{
    if (!s_active || s_failed || !s_wav || !s_wav_started || s_wav_stopped || !stereo || frames == 0)
        return;
    uint8_t buf[4096];
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = frames - done < sizeof buf / 4 ? frames - done : (uint32_t)(sizeof buf / 4);
        for (uint32_t k = 0; k < 2 * n; ++k) {
            const uint16_t s = (uint16_t)stereo[2 * (size_t)done + k];
            buf[2 * k] = (uint8_t)s;
            buf[2 * k + 1] = (uint8_t)(s >> 8);
        }
        const size_t wrote = std::fwrite(buf, 1, (size_t)n * 4, s_wav);
        s_wav_frames += wrote / 4;
        if (wrote != (size_t)n * 4) {
            std::fprintf(stderr, "tarnwheel capture: WAV sample write failed\n");
            fail();
            return;
        }
        done += n;
    }
}

void psx_capture_finish(void)
{
    if (!s_active || s_finished)
        return;
    s_finished = 1;
    if (s_wav) {
        const uint64_t bytes = s_wav_frames * 4;
        const uint32_t data = bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : (uint32_t)bytes;
        int ok = std::fseek(s_wav, 0, SEEK_SET) == 0 && wav_header(s_wav, data);
        ok = (std::fclose(s_wav) == 0) && ok;
        s_wav = nullptr;
        if (!ok) {
            std::fprintf(stderr, "tarnwheel capture: WAV finalization failed\n");
            fail();
        }
    }
    std::printf("tarnwheel capture: done frames_written=%llu audio_samples=%llu present_size=%dx%d handlers=%llu\n",
                (unsigned long long)s_frames_written, (unsigned long long)s_wav_frames, s_rgb_w, s_rgb_h,
                (unsigned long long)s_vb);
    std::fflush(stdout);
}

void psx_capture_reset(void)
{
    if (s_wav)
        std::fclose(s_wav);
    s_wav = nullptr;
    s_out_dir[0] = s_wav_path[0] = s_script_path[0] = s_state_path[0] = 0;
    s_req_w = s_req_h = 0;
    s_from = 0;
    s_to = kNoLimit;
    s_every = 1;
    s_exit_at = kNoLimit;
    s_ppm = 0;
    s_requested = s_active = s_failed = s_finished = 0;
    s_vb = s_cur = s_frames_written = 0;
    std::free(s_rgb);
    s_rgb = nullptr;
    s_rgb_w = s_rgb_h = s_have_frame = 0;
    s_wav_frames = 0;
    s_wav_started = s_wav_stopped = 0;
    for (int p = 0; p < 2; ++p) {
        std::free(s_ev[p]);
        s_ev[p] = nullptr;
        s_ev_n[p] = s_ev_cap[p] = s_ev_pos[p] = 0;
        s_hold[p] = 0xFFFF;
    }
    s_have_script = 0;
}
